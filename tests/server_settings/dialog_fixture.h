// A main window over the stand-in core with a global session object (whose dialog manager the
// dialogs use) and recorded toasts; helpers to find the open dialog and its fields.
#pragma once

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "../session/session_fixture.h"
#include "common/widgets/dialog_fields.h"
#include "models/session_ffi.h"
#include "recording_prompts.h"

namespace securitytest {

// Sets up what a dialog needs and finds its way around the one that is open. dialogNamed stores
// the dialog it finds in current, and child, button, buttonLabelled, errorOf's callers and closed
// work from there. A test must therefore call dialogNamed after opening a dialog, and again after
// each reopening.
class DialogTest : public sessiontest::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    w = &window(0, DesktopType::main);
    prompts = std::make_shared<cvtest::RecordingPrompts>();
    SessionPrompts::install(w->ctx, prompts);
    global = FFI::create(w->ctx);
    w->ctx.registry().put(global, {}, true);
    w->widget->show();
    QApplication::setActiveWindow(w->widget.get());
  }
  void TearDown() override {
    // Lets pending tasks finish while the global session object and the window still exist.
    cvtest::drainPendingTasks(50);
    global.reset();
    SessionTest::TearDown();
  }
  CorvaneImpl &bind() { return PlatformFFI::of(w->ctx).bind(); }
  void setGlobal(const char *key, const QString &value) {
    cvtest::await(bind().mainSetOption(QString::fromUtf8(key), value));
  }
  QString globalOption(const char *key) { return cvtest::await(bind().mainGetOption(QString::fromUtf8(key))); }

  // The visible dialog with that object name, once it is there.
  QWidget *dialogNamed(const char *name) {
    QWidget *dialog = nullptr;
    cvtest::waitUntil([&] {
      // A closed dialog may linger with the same name until it is deleted, so hidden ones are
      // passed over. On a timeout the result and current are both null.
      for (QWidget *d : w->widget->findChildren<QWidget *>(QString::fromLatin1(name)))
        if (d->isVisible()) dialog = d;
      return dialog != nullptr;
    });
    current = dialog;
    return dialog;
  }
  template <typename T = QLineEdit>
  T *child(const char *name) {
    return current ? current->findChild<T *>(QString::fromLatin1(name)) : nullptr;
  }
  QPushButton *button(const char *name) { return child<QPushButton>(name); }
  QPushButton *buttonLabelled(const QString &text) {
    if (current)
      for (QPushButton *b : current->findChildren<QPushButton *>())
        if (b->text() == text) return b;
    return nullptr;
  }
  static QString errorOf(QLineEdit *edit) {
    DialogTextField *f = nullptr;
    // Climbs from the edit to the text field widget around it. A hidden error label counts as no
    // error.
    for (QWidget *p = edit; p && !f; p = p->parentWidget()) f = qobject_cast<DialogTextField *>(p);
    return f && !f->errorLabel()->isHidden() ? f->errorLabel()->text() : QString();
  }
  bool closed() {
    // A dialog counts as closed when it is hidden or already deleted; the QPointer turns null in
    // the second case.
    return cvtest::waitUntil([&] { return !current || !current->isVisible(); }, 30000);
  }
  QStringList toasts() const {
    QStringList out;
    for (const auto &r : prompts->of(cvtest::RecordingPrompts::Kind::toast)) out << r.toast.text;
    return out;
  }
  void click(QPushButton *b) {
    ASSERT_TRUE(b);
    QTest::mouseClick(b, Qt::LeftButton);
  }

  sessiontest::Window *w = nullptr;
  std::shared_ptr<cvtest::RecordingPrompts> prompts;
  std::shared_ptr<FFI> global;
  QPointer<QWidget> current;
};

}  // namespace securitytest
