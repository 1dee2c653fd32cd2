// The records remote-desktop windows exchange about themselves: their JSON and its strict reading.
#include <gtest/gtest.h>

#include "models/remote_window_coords.h"

using nlohmann::json;

namespace {

// The text is compared whole, so key order and number format both count: 3 must come out as 3.0.
TEST(RemoteWindowCoordsTest, WrittenAsRealsInAFixedOrderAndReadBack) {
  RemoteWindowCoords c;
  // Built from two corners but written as position and size, so 100 to 1100 becomes a width of
  // 1000.
  c.windowRect = QRectF(QPointF(100, 50), QPointF(1100, 850));
  c.canvas.x = -12.5;
  c.canvas.y = 3;
  c.canvas.scale = 0.5;
  c.canvas.scrollX = 0.25;
  c.canvas.scrollStyle = ScrollStyle::scrollbar;
  c.canvas.size = QSizeF(1300, 712);
  c.cursor.offset = QPointF(25, 40);
  c.remoteRect = QRectF(0, 0, 1920, 1080);
  // Set to a value other than zero so that its absence from the text and the zero after reading
  // mean something.
  c.relativeOffset = QPointF(7, 7);
  const std::string text = c.toJson().dump();
  EXPECT_EQ(text,
            R"({"canvas":{"x":-12.5,"y":3.0,"scale":0.5,"scrollX":0.25,"scrollY":0.0,"scrollStyle":"scrollbar",)"
            R"("size":{"w":1300.0,"h":712.0}},"cursor":{"offset_x":25.0,"offset_y":40.0},)"
            R"("windowRect":{"l":100.0,"t":50.0,"w":1000.0,"h":800.0},"remoteRect":{"l":0.0,"t":0.0,"w":1920.0,"h":1080.0}})");
  // A plain json object sorts its keys, so reading goes by name and does not depend on the written
  // order.
  const RemoteWindowCoords back = RemoteWindowCoords::fromJson(json::parse(text));
  EXPECT_EQ(back.windowRect, c.windowRect);
  EXPECT_EQ(back.remoteRect, c.remoteRect);
  EXPECT_EQ(back.canvas.scrollStyle, ScrollStyle::scrollbar);
  EXPECT_EQ(back.canvas.size, c.canvas.size);
  EXPECT_EQ(back.cursor.offset, c.cursor.offset);
  EXPECT_EQ(back.relativeOffset, QPointF(0, 0));  // the collector's business, not the record's
}

TEST(RemoteWindowCoordsTest, AnythingButNumbersUnderEveryKeyIsRejected) {
  // A complete record that reads without an error, so each failure below comes from the one change
  // made to it.
  const json good = json::parse(
      R"({"canvas":{"x":0.0,"y":0.0,"scale":1.0,"scrollX":0.0,"scrollY":0.0,"scrollStyle":"nonsense","size":{"w":1.0,"h":1.0}},)"
      R"("cursor":{"offset_x":0.0,"offset_y":0.0},"windowRect":{"l":0.0,"t":0.0,"w":1.0,"h":1.0},)"
      R"("remoteRect":{"l":0.0,"t":0.0,"w":1.0,"h":1.0}})");
  // A style name that names no style reads as scrollauto.
  EXPECT_EQ(RemoteWindowCoords::fromJson(good).canvas.scrollStyle, ScrollStyle::scrollauto);
  struct Case {
    const char *name;
    // Path of the changed value. When removing, its parent is looked up and the last part erased:
    // "/canvas/scale" erases "scale" from "/canvas".
    json::json_pointer at;
    json value;
    // When true, the key is erased and the value is ignored.
    bool remove;
  };
  const std::vector<Case> cases = {
      {"a text", json::json_pointer("/cursor/offset_x"), "1.0", false},
      {"a missing key", json::json_pointer("/canvas/scale"), nullptr, true},
      {"a missing record", json::json_pointer("/remoteRect"), nullptr, true},
      {"a size that is no object", json::json_pointer("/canvas/size"), json::array({1.0, 1.0}), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    json bad = good;
    if (c.remove) bad[c.at.parent_pointer()].erase(c.at.back());
    else bad[c.at] = c.value;
    // The JSON library's own exceptions do not derive from std::invalid_argument, so one that
    // slipped through would fail here.
    EXPECT_THROW(RemoteWindowCoords::fromJson(bad), std::invalid_argument);
  }
  EXPECT_THROW(RemoteWindowCoords::fromJson(json::array()), std::invalid_argument);
  // Another writer's whole numbers are numbers all the same.
  json whole = good;
  // Stored as integers, a different JSON number type from the reals in the good record.
  whole["windowRect"]["l"] = 100;
  whole["canvas"]["scale"] = 2;
  const RemoteWindowCoords read = RemoteWindowCoords::fromJson(whole);
  EXPECT_EQ(read.windowRect.left(), 100);
  EXPECT_EQ(read.canvas.scale, 2);
}

}  // namespace
