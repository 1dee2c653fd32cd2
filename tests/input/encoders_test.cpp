// The texts that cross to the core for mouse and pointer input: keys in their fixed order, values
// as texts, modifiers last, the wheel and trackpad written literally.
#include <cmath>
#include <gtest/gtest.h>

#include "core_fixture.h"
#include "models/input_messages.h"

namespace im = input_messages;

namespace {
// The fields stand in the order control, shift, alt, command, which is also the order of their
// keys in the texts.
const im::Modifiers none{};
const im::Modifiers ctrlAlt{true, false, true, false};
const im::Modifiers all{true, true, true, true};
}  // namespace

// Texts are compared character by character, so key order and spacing count: the wheel and
// trackpad texts have a space after each colon and comma, the others have none. A modifier that is
// not held leaves no key behind.
TEST(InputMessages, EveryVariantWritesItsKeysInOrder) {
  struct Case {
    const char *name;
    QString text;
    const char *expected;
  };
  // Coordinates lose their fraction towards zero: 100.9 becomes 100 and -3.7 becomes -3. A point
  // that is not a number becomes 0. The wheel sends the opposite sign of its delta, on the
  // stronger axis. Its Mac steps depend on both the delta and the microseconds since the last
  // event: 120 after 20000 gives 3 steps, while 500 after 90000 gives 1. A pinch sends thousandths
  // of the scale change: (1.25 - 1.0) * 1000 = 250.
  const std::vector<Case> cases{
      {"move without button", im::pointerMouse(QString(), 0, 100.9, -3.7, none),
       R"({"buttons":"","type":"","x":"100","y":"-3"})"},
      {"drag far out, a point that is not a number", im::pointerMouse(QString(), 1, 123456789.7, std::nan(""), none),
       R"({"buttons":"left","type":"","x":"123456789","y":"0"})"},
      {"down of the left button: position zero", im::pointerMouse(QStringLiteral("down"), 1, 50, 60, none),
       R"({"buttons":"left","type":"down","x":"0","y":"0"})"},
      {"two buttons at once name none", im::pointerMouse(QStringLiteral("down"), 3, 0, 0, none),
       R"({"buttons":"","type":"down","x":"0","y":"0"})"},
      {"up of forward with control and alt", im::pointerMouse(QStringLiteral("up"), 16, 0, 0, ctrlAlt),
       R"({"buttons":"forward","type":"up","x":"0","y":"0","ctrl":"true","alt":"true"})"},
      {"button tap", im::buttonMouse(QStringLiteral("down"), QStringLiteral("wheel"), none),
       R"({"type":"down","buttons":"wheel"})"},
      {"absolute move with every modifier", im::moveMouse(1920.5, 7, all),
       R"({"x":"1920","y":"7","ctrl":"true","shift":"true","alt":"true","command":"true"})"},
      {"touch scroll", im::touchScroll(QStringLiteral("123"), -1, none), R"({"id":"123","type":"wheel","y":"-1"})"},
      {"touch scroll without a peer id", im::touchScroll(QString(), 1, none), R"({"id":"","type":"wheel","y":"1"})"},
      {"relative move", im::relativeMove(-4, 9, none), R"({"type":"move_relative","x":"-4","y":"9"})"},
      {"relative mode on", im::relativeModeOn(none),
       R"({"relative_mouse_mode":"1","type":"move_relative","x":"0","y":"0"})"},
      {"relative mode off: a single key", im::relativeModeOff(none), R"({"relative_mouse_mode":"0"})"},
      {"wheel: horizontal delta 3 beats vertical 1", im::wheel(3, 1, false, 0), R"({"type": "wheel", "x": "-1", "y": "0"})"},
      {"wheel: half a step is no step", im::wheel(0, 0.5, false, 0), R"({"type": "wheel", "x": "0", "y": "0"})"},
      {"wheel: a tie counts the vertical axis", im::wheel(-2, 2, false, 0), R"({"type": "wheel", "x": "0", "y": "-1"})"},
      {"wheel: negative vertical", im::wheel(0, -1.2, false, 0), R"({"type": "wheel", "x": "0", "y": "1"})"},
      {"wheel: fast Mac wheel below 40 ms", im::wheel(0, 120, true, 20000), R"({"type": "wheel", "x": "0", "y": "-3"})"},
      {"wheel: Mac wheel from 40 ms", im::wheel(0, 200, true, 50000), R"({"type": "wheel", "x": "0", "y": "-2"})"},
      {"wheel: slow Mac wheel", im::wheel(0, 10, true, 50000), R"({"type": "wheel", "x": "0", "y": "-1"})"},
      {"wheel: Mac wheel after 80 ms", im::wheel(0, 500, true, 90000), R"({"type": "wheel", "x": "0", "y": "-1"})"},
      {"trackpad", *im::trackpad(3, -2), R"({"type": "trackpad", "x": "3", "y": "-2"})"},
      {"pinch step", *im::pointerScale(1.25, 1.0, false), R"({"k":"touch","v":{"t":"scale","v":250}})"},
      {"pinch end", *im::pointerScale(1.0, 1.0, true), R"({"k":"touch","v":{"t":"scale","v":0}})"},
      {"pan start with control", im::pointerPan(QStringLiteral("pan_start"), 10, 20, {true, false, false, false}),
       R"({"k":"touch","v":{"t":"pan_start","v":{"x":10,"y":20}},"ctrl":"true"})"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.text, QString::fromUtf8(c.expected)) << c.name;
}

// These encoders return an optional, and an empty one tells the caller to send nothing. The table
// above dereferences its results directly because those inputs do produce a text.
TEST(InputMessages, NothingToSendGivesNone) {
  EXPECT_FALSE(im::trackpad(0, 0));
  // A change of 0.0004 is 0.4 thousandths, which leaves no whole step. The last argument matters:
  // at the end of a pinch a zero is sent, as the "pinch end" case shows.
  EXPECT_FALSE(im::pointerScale(1.0004, 1.0, false));  // below a thousandth
  // Buttons are single bits: 1 is left, 8 is back and 16 is forward. No bit gives an empty name,
  // and so do two bits together, such as 3.
  EXPECT_EQ(im::buttonName(0), QString());
  EXPECT_EQ(im::buttonName(8), QStringLiteral("back"));
}
