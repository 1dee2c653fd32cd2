// The sign-in dialogs shown for real in the main window's overlay, against the stand-in core and
// the loopback account server.
#pragma once

#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "common/widgets/dialog_fields.h"

#include "../account/account_fixture.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "overlay_host.h"

namespace logintest {

using nlohmann::json;

class LoginTest : public accounttest::AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    w->widget->show();
  }
  void TearDown() override {
    if (global) dialogs().dismissAll();
    cvtest::drainPendingTasks(100);
    AccountTest::TearDown();
  }

  OverlayDialogManager &dialogs() { return sessionDialogs(*global); }
  cv::OverlayHost *host() { return cv::OverlayHost::existing(w->widget.get()); }
  template <typename W>
  W *shown(const QString &name) {
    auto *h = host();
    if (!h) return nullptr;
    const auto all = h->findChildren<W *>(name);
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if ((*it)->isVisibleTo(h)) return *it;
    return nullptr;
  }
  template <typename W>
  QList<W *> allShown(const QString &name) {
    QList<W *> out;
    if (auto *h = host())
      for (W *x : h->findChildren<W *>(name))
        if (x->isVisibleTo(h)) out << x;
    return out;
  }
  QPushButton *button(const QString &text) {
    auto *h = host();
    if (!h) return nullptr;
    for (auto *b : h->findChildren<QPushButton *>())
      if (b->text() == text && b->isVisibleTo(h)) return b;
    return nullptr;
  }
  // The error line under a field (its DialogTextField's "cvFieldError").
  QString errorUnder(const QString &editName) {
    auto *edit = shown<QLineEdit>(editName);
    if (!edit) return QStringLiteral("<no field>");
    for (QWidget *p = edit->parentWidget(); p; p = p->parentWidget())
      if (auto *error = p->findChild<QLabel *>(QStringLiteral("cvFieldError"), Qt::FindDirectChildrenOnly))
        return error->isVisibleTo(p) ? error->text() : QString();
    return QStringLiteral("<no error line>");
  }
  static void key(QWidget *target, int k) {
    QKeyEvent down(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, k, Qt::NoModifier);
    QApplication::sendEvent(target, &up);
  }
  // The event loop for `ms`, then until the core and it are quiet (cvtest::drainPendingTasks): the
  // time covers what comes from outside the core (a loopback server's answer), the settling what
  // follows from it however slowly a busy machine runs.
  static void settle(int ms = 50) { cvtest::drainPendingTasks(ms); }
  // Types into a field as a user would (through key events).
  void typeInto(const QString &editName, const QString &text) {
    auto *edit = shown<QLineEdit>(editName);
    ASSERT_NE(edit, nullptr) << editName.toStdString();
    edit->setFocus();
    QTest::keyClicks(edit, text);
  }
  void clearField(const QString &editName) {
    auto *edit = shown<QLineEdit>(editName);
    ASSERT_NE(edit, nullptr) << editName.toStdString();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
  }
  int coreCallCount(const std::string &op) { return static_cast<int>(core().callsOf(op).size()); }
};

}  // namespace logintest
