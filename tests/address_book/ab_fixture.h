// The address-book dialogs, tag chips and panels shown for real in the main window's overlay, signed
// in to the loopback account server, over the stand-in core.
#pragma once

#include <QMouseEvent>
#include <QComboBox>
#include <QPlainTextEdit>

#include "../login/login_fixture.h"
#include "models/ab_model.h"
#include "models/peer_tab_model.h"
#include "utils/task_helpers.h"
#include "common/widgets/ab_dialogs.h"
#include "common/widgets/address_book_tag.h"
#include "common/widgets/popup_menu.h"

namespace abtest {

using nlohmann::json;

class AbUiTest : public logintest::LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    signIn();
    user().userName->set(QStringLiteral("demo"));
  }
  AbModel &ab() { return *global->abModel(); }
  // The list pull and the book pulls it started.
  void pull() {
    sessiontest::run(ab().pullAb(ForcePullAb::listAndCurrent), 20000);
    cvtest::waitUntil([this] {
      for (const auto &entry : ab().addressBooks())
        if (entry.second->pulling) return false;
      return true;
    }, 30000);
  }
  json book(const std::string &name, json fields = json::object()) {
    fields["cmd"] = "ab_book";
    fields["name"] = name;
    return control(fields)["book"];
  }
  std::string guidOf(const std::string &name) { return book(name)["guid"].get<std::string>(); }
  void clearRequests() { control({{"cmd", "requests"}, {"clear", true}}); }
  // Returns once a request the steps before it started has reached the server: the core's work and
  // answers are followed to their end (such a request has been handed to the window's network
  // access by then), then one sent after it over the same transport is answered. A check that
  // something was NOT sent comes after this.
  void requestsHaveGoneOut() {
    cvtest::settle();
    sessiontest::run(roundTrip(w->ctx, QUrl(server.base() + QStringLiteral("/api/test-marker"))));
  }
  static QCoro::Task<> roundTrip(cv::WindowContext &ctx, QUrl url) { co_await HttpService::get(ctx, std::move(url)); }
  std::vector<json> requestsOf(const std::string &method, const std::string &prefix) {
    std::vector<json> out;
    for (const auto &r : requests())
      if (r["method"] == method && r["path"].get<std::string>().rfind(prefix, 0) == 0) out.push_back(r);
    return out;
  }
  QStringList toasts(bool error) {
    QStringList out;
    for (const auto &r : prompts->of(cvtest::RecordingPrompts::Kind::toast))
      if (r.toast.error == error) out << r.toast.text;
    return out;
  }
  void click(QWidget *w, Qt::MouseButton button = Qt::LeftButton) {
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, button, Qt::NoModifier, w->rect().center());
  }
  void clickButton(const QString &objectName) {
    auto *b = shown<QPushButton>(objectName);
    ASSERT_NE(b, nullptr) << objectName.toStdString();
    QTest::mouseClick(b, Qt::LeftButton);
  }
  // The rows of the open popup menu, once one is open.
  QList<QPushButton *> menuButtons() {
    QList<QPushButton *> out;
    QWidget *barrier = nullptr;
    cvtest::waitUntil([&] { return (barrier = openPopupBarrier(w->widget.get())) != nullptr; }, 30000);
    if (!barrier) return out;
    // The entries' own rows (the menu wraps each in an item of its own).
    for (auto *row : barrier->findChildren<QPushButton *>())
      if (row->property("cvInteractive").toBool()) out << row;
    return out;
  }
  QStringList menuRows() {
    QStringList out;
    for (auto *row : menuButtons())
      if (auto *label = row->findChild<QLabel *>()) out << label->text();
    return out;
  }
  void pressMenuRow(const QString &text) {
    for (auto *row : menuButtons())
      if (auto *label = row->findChild<QLabel *>(); label && label->text() == text) {
        QTest::mouseClick(row, Qt::LeftButton);
        return;
      }
    FAIL() << "no menu row " << text.toStdString();
  }
  bool dialogShown(const QString &objectName) { return shown<QWidget>(objectName) != nullptr; }
  bool waitGone(const QString &objectName) { return cvtest::waitUntil([&] { return !dialogShown(objectName); }, 30000); }
  bool waitShown(const QString &objectName) { return cvtest::waitUntil([&] { return dialogShown(objectName); }, 30000); }
};

}  // namespace abtest
