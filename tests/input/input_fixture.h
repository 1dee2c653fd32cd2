// A session with a quiet simulated peer, and helpers that play key events into its input model
// and read what reached the core and the peer.
#pragma once

#include <QKeyEvent>
#include <optional>

#include "models/ffi_model.h"
#include "models/input_model.h"
#include "common/state_model.h"
#include "../session/session_fixture.h"

namespace inputtest {

using sessiontest::json;

// X key codes (kernel code + 8) of the keys the tests press.
namespace scan {
inline constexpr quint32 a = 38, q = 24, x = 53, h = 43, e = 26, l = 46, o = 32;
inline constexpr quint32 shiftLeft = 50, shiftRight = 62, altLeft = 64, altRight = 108;
inline constexpr quint32 guiLeft = 133, guiRight = 134;
}  // namespace scan

// Runs a task that answers a value to its end.
template <typename T>
T runValue(QCoro::Task<T> task) {
  std::optional<T> out;
  auto wrap = [&out](QCoro::Task<T> t) -> QCoro::Task<> { out = co_await std::move(t); };
  sessiontest::run(wrap(std::move(task)));
  return *out;
}

class InputTest : public sessiontest::QuietPeerTest {
 protected:
  static inline const QString kPeer = QStringLiteral("input-peer");
  InputTest() : QuietPeerTest(kPeer) {}

  void SetUp() override {
    QuietPeerTest::SetUp();
    ctx = &window(1).ctx;
    ffi = startQuiet(*ctx);
    input().lockKeys = [this] { return locks; };
  }
  void TearDown() override {
    if (ffi) sessiontest::run(ffi->close());
    ffi.reset();
    QuietPeerTest::TearDown();
  }

  InputModel &input() { return *ffi->inputModel(); }
  std::string sid() const { return ffi->sessionId.toString(QUuid::WithoutBraces).toStdString(); }

  // One key event through the model's key handler, as the focus scope hands it on.
  void key(QEvent::Type type, int qtKey, quint32 scanCode, const QString &text = {}, bool autoRepeat = false) {
    QKeyEvent ev(type, qtKey, Qt::NoModifier, scanCode, 0, 0, text, autoRepeat);
    input().handleKeyEvent(ev);
  }
  void press(int qtKey, quint32 scanCode, const QString &text = {}) { key(QEvent::KeyPress, qtKey, scanCode, text); }
  void release(int qtKey, quint32 scanCode) { key(QEvent::KeyRelease, qtKey, scanCode); }

  // The key events the core received for this session: {character, usbHid, lockModes, downOrUp}.
  std::vector<json> sentKeys() { return callsFor("session_handle_ui_key_event", ffi->sessionId); }
  // (usage, down) pairs of the sent key events.
  std::vector<std::pair<int, bool>> sentUsages() {
    std::vector<std::pair<int, bool>> out;
    for (const auto &c : sentKeys()) out.emplace_back(c["usbHid"].get<int>(), c["downOrUp"].get<bool>());
    return out;
  }
  // What the simulated peer recorded, once it has handled `count` key events.
  json peerInput(uint64_t keyEvents) {
    json state;
    cvtest::waitUntil([&] {
      state = sim({{"cmd", "input"}, {"session_id", sid()}});
      return state.value("key_event_count", uint64_t(0)) >= keyEvents;
    });
    return state;
  }
  void setInputSource(const QString &source) {
    core().script("main_get_input_source", {{"value", source.toStdString()}});
    StateGlobal::instance(*ctx).getInputSource(true);
    core().clearScripts();
  }

  cv::WindowContext *ctx = nullptr;
  std::shared_ptr<FFI> ffi;
  cv::LockKeys locks;
};

}  // namespace inputtest
