// Session dialogs shown for real in a window's overlay, against the stand-in core.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "../session/session_fixture.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "models/session_ffi.h"
#include "overlay_host.h"

namespace dialogtest {

using nlohmann::json;

class DialogsTest : public sessiontest::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    w = &window(1);
    w->widget->show();
    ffi = FFI::create(w->ctx);
    ffi->id = QStringLiteral("dialog-peer");
  }
  void TearDown() override {
    if (ffi) {
      dialogs().dismissAll();
      if (started && !ffi->closed) sessiontest::run(ffi->close());
    }
    ffi.reset();
    cvtest::drainPendingTasks(50);
    SessionTest::TearDown();
  }

  OverlayDialogManager &dialogs() { return sessionDialogs(*ffi); }
  QString sid() const { return ffi->sessionId.toString(QUuid::WithoutBraces); }
  cv::OverlayHost *host() { return cv::OverlayHost::existing(w->widget.get()); }
  template <typename W>
  W *shown(const QString &name) {
    auto *h = host();
    if (!h) return nullptr;
    for (W *x : h->findChildren<W *>(name))
      if (x->isVisibleTo(h)) return x;
    return nullptr;
  }
  QPushButton *button(const QString &text) {
    auto *h = host();
    if (!h) return nullptr;
    for (auto *b : h->findChildren<QPushButton *>())
      if (b->text() == text && b->isVisibleTo(h)) return b;
    return nullptr;
  }
  QStringList buttons() {
    QStringList out;
    if (auto *h = host())
      for (auto *b : h->findChildren<QPushButton *>())
        if (b->isVisibleTo(h)) out << b->text();
    return out;
  }
  // A key pressed and released on the widget (through the application, so dialog frames see it).
  static void key(QWidget *target, int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent down(QEvent::KeyPress, k, mods);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, k, mods);
    QApplication::sendEvent(target, &up);
  }
  // The event loop for `ms`, then until the core and it are quiet (cvtest::drainPendingTasks): the
  // time covers what comes from outside the core (a loopback server's answer), the settling what
  // follows from it however slowly a busy machine runs.
  static void settle(int ms = 30) { cvtest::drainPendingTasks(ms); }

  // Starts the session with a simulated peer that the test describes first.
  void startWith(const json &peer) {
    json command = peer;
    command["cmd"] = "peer";
    ASSERT_TRUE(sim(command)["ok"]) << command.dump();
    initSharedStates(w->ctx, QString::fromStdString(peer["peer"].get<std::string>()));
    ffi->start(QString::fromStdString(peer["peer"].get<std::string>()));
    started = true;
  }
  std::string simState() {
    const json all = sim({{"cmd", "sessions"}});
    for (const auto &s : all["sessions"])
      if (s.value("session_id", "") == sid().toStdString()) return s.value("state", "");
    return {};
  }

  sessiontest::Window *w = nullptr;
  bool started = false;
  std::shared_ptr<FFI> ffi;
};

}  // namespace dialogtest
