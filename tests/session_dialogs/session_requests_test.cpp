// What the session model asks for when the core reports a screenshot, a print job or the end of a
// connection that keeps an audit record; and a screenshot saved as PNG by the simulated peer.
#include <QImage>
#include <QListWidget>
#include <QTemporaryDir>

#include "common/widgets/printer_job_dialog.h"
#include "dialogs_fixture.h"
#include "models/ffi_model.h"
#include "models/peer_info.h"
#include "recording_prompts.h"

namespace {

using dialogtest::DialogsTest;
using nlohmann::json;
using Kind = cvtest::RecordingPrompts::Kind;

// Posts core events to the session model and checks which prompt it asks for and what it tells the
// core once that prompt is answered. SetUp puts a recording object in place of the window's
// prompts, so it must run before an event is posted; a test then answers by running the callbacks
// stored in the recorded request. Results are read from the core's call log and from local
// options. Two tests go further: one takes a picture from a simulated peer, and one opens the real
// printer dialog.
class SessionRequestsTest : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    fake = std::make_shared<cvtest::RecordingPrompts>();
    SessionPrompts::install(w->ctx, fake);
    model = ffi->ffiModel();
  }
  void post(const json &event) { sessiontest::run(model->dispatch(event, ffi->sessionId, ffi->id)); }
  // Gives the action texts in the order the core received them, and an empty list while none has
  // arrived, so it can be polled until it matches.
  QStringList handled() {
    QStringList out;
    for (const auto &c : callsFor("session_handle_screenshot", ffi->sessionId))
      out << QString::fromStdString(c["action"].get<std::string>());
    return out;
  }
  // Waits for the write to finish, so an event posted next already sees the new option.
  void setLocal(const char *key, const char *value) {
    cvtest::await(PlatformFFI::of(w->ctx).bind().mainSetLocalOption(QString::fromUtf8(key), QString::fromUtf8(value)));
  }
  QString local(const char *key) { return PlatformFFI::of(w->ctx).bind().mainGetLocalOption(QString::fromUtf8(key)); }

  std::shared_ptr<cvtest::RecordingPrompts> fake;
  // A plain pointer obtained from ffi: use it only while ffi is alive, which ends in the base
  // TearDown.
  FfiModel *model = nullptr;
};

TEST_F(SessionRequestsTest, ScreenshotDecisionAndItsThreeWays) {
  EXPECT_EQ(screenshotFileName(12900), QStringLiteral("screenshot_12.png")) << "whole seconds, the fraction dropped";

  // An error from the core: a box with only Close.
  post({{"name", "screenshot"}, {"msg", "Display gone"}});
  auto *box = fake->lastShown();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->kind, Kind::messageBox);
  EXPECT_EQ(box->box.type, QStringLiteral("custom-nook-nocancel-hasclose"));
  EXPECT_EQ(box->box.text, QStringLiteral("Display gone"));

  struct Case {
    const char *button;
    const char *savePath;     // what the file chooser answers
    const char *coreReply;    // the core's answer to a save
    // The actions sent are "1" for the clipboard, "2" for giving up and "0:" followed by the path
    // for a save. A file chooser closed without a path counts as giving up, so the third row
    // expects "2" as well.
    QStringList actions;      // what the core was told
    bool errorBox;
  } cases[] = {
      {"Copy to clipboard", "", "", {QStringLiteral("1")}, false},
      {"Cancel", "", "", {QStringLiteral("2")}, false},
      {"Save as...", "", "", {QStringLiteral("2")}, false},
      {"Save as...", "/tmp/shot.png", "", {QStringLiteral("0:/tmp/shot.png")}, false},
      {"Save as...", "/tmp/shot.png", "disk full", {QStringLiteral("0:/tmp/shot.png")}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.button) + " " + c.savePath + " " + c.coreReply);
    fake->clear();
    core().clearCalls();
    // Scripted replies stay until cleared, so without this the reply of one row could reach
    // another.
    core().clearScripts();
    if (*c.coreReply) core().script("session_handle_screenshot", {{"value", c.coreReply}});
    fake->nextSavePath = QString::fromUtf8(c.savePath);
    // A running timer stands for a screenshot still being waited for. Its 30 seconds are far
    // longer than the pass should take, so if it is gone after the event, the event removed it.
    model->screenshotTimer = model->makeSingleShot(30000, [] {});
    post({{"name", "screenshot"}, {"msg", ""}});
    EXPECT_FALSE(model->screenshotTimer) << "the toolbar entry is enabled again";
    auto *shown = fake->lastShown();
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->kind, Kind::choice);
    EXPECT_EQ(shown->choice.tag, QStringLiteral("custom-nook-nocancel-hasclose-Take screenshot-Take screenshot"));
    EXPECT_FALSE(shown->choice.keyboardCloses);
    QStringList labels;
    for (const auto &a : shown->choice.actions) labels << a.label;
    ASSERT_EQ(labels, (QStringList{QStringLiteral("Save as..."), QStringLiteral("Copy to clipboard"), QStringLiteral("Cancel")}));
    // Runs the callback of the matching label, as a click on that button would.
    for (const auto &a : shown->choice.actions)
      if (a.label == QString::fromUtf8(c.button)) a.run();
    EXPECT_TRUE(cvtest::waitUntil([&] { return handled() == c.actions; })) << handled().join(QLatin1Char(',')).toStdString();
    settle(50);
    // Read again, because the newest request may no longer be the choice. After "disk full" it
    // must be an error box with that same text; in the other rows no such box may be the last
    // request.
    const auto *last = fake->lastShown();
    const bool errorBox = last && last->kind == Kind::messageBox &&
                          last->box.type == QStringLiteral("custom-nook-nocancel-hasclose-error") &&
                          last->box.text == QString::fromUtf8(c.coreReply);
    EXPECT_EQ(errorBox, c.errorBox);
    if (QLatin1String(c.button) == QLatin1String("Save as...")) {
      ASSERT_FALSE(fake->of(Kind::saveFile).isEmpty());
      // Only the start of the suggested name is compared, since the rest is made from the time.
      EXPECT_TRUE(fake->of(Kind::saveFile).first().sessions.startsWith(QStringLiteral("screenshot_")));
    }
  }
}

TEST_F(SessionRequestsTest, SavedScreenshotIsAPngOfTheShownDisplay) {
  rgbaFrames();
  // The display is 320 by 200, an easily recognised size that the saved picture must have at the
  // end.
  startWith({{"peer", "shot-peer"}, {"displays", json::array({json::array({320, 200})})}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return simState() == "connected"; }));
  QTemporaryDir dir;
  // The temporary directory is new, so the file cannot exist before the save and its appearance is
  // proof of one.
  fake->nextSavePath = dir.filePath(QStringLiteral("s.png"));
  // Wait for a frame, then take the picture as the toolbar does.
  cvtest::settle();
  cvtest::await(PlatformFFI::of(w->ctx).bind().sessionTakeScreenshot(ffi->sessionId, 0));
  ASSERT_TRUE(cvtest::waitUntil([&] {
    for (const auto &r : fake->of(Kind::choice))
      if (r.choice.title == QStringLiteral("Take screenshot")) return true;
    return false;
  }));
  // The first action is "Save as...", an order that the test above asserts.
  for (const auto &r : fake->of(Kind::choice))
    if (r.choice.title == QStringLiteral("Take screenshot")) r.choice.actions.first().run();
  ASSERT_TRUE(cvtest::waitUntil([&] { return QFile::exists(fake->nextSavePath); }));
  // The file can exist before its content is complete, so pending work is finished before the
  // picture is read.
  cvtest::settle();
  QImage png(fake->nextSavePath);
  // A file that cannot be read as an image gives an empty QImage, so the size check covers that
  // failure too.
  EXPECT_EQ(png.size(), QSize(320, 200));
}

// Each row sets the options, posts a job, answers it and compares the reply and the options.
// Cancel with "don't show again" stores "dismiss" but no printer. A job with a malformed id or
// path still brings up the prompt, but its submit returns false and nothing is sent or stored.
TEST_F(SessionRequestsTest, PrintJobAnswersAndTheOptionsItStores) {
  struct Case {
    const char *name;
    json event;
    const char *storedAction;
    PrinterJobChoice choice;
    bool submit;  // OK (else Cancel)
    bool accepted;
    // An empty text and null differ here. In the first row a reply is sent with an empty printer
    // name, although the choice names "Label Printer", because the chosen printer was not
    // selected.
    const char *sentPrinter;  // null: nothing sent
    const char *action, *selected, *autoPrint;  // the options afterwards
  } cases[] = {
      {"default printer, nothing ticked", {{"id", 7}, {"path", "/jobs/7"}}, "dismiss",
       {QString(), QStringLiteral("Label Printer"), false, false}, true, true, "", "dismiss", "", ""},
      {"don't show again with the chosen printer", {{"id", 8}, {"path", "/jobs/8"}}, "",
       {QStringLiteral("selected"), QStringLiteral("Label Printer"), false, true}, true, true, "Label Printer",
       "selected", "Label Printer", "Y"},
      {"don't show again, then Cancel", {{"id", 9}, {"path", "/jobs/9"}}, "",
       {QStringLiteral("selected"), QStringLiteral("Office Printer"), false, true}, false, true, nullptr, "dismiss", "", ""},
      {"a job id that is not an integer", {{"id", "x"}, {"path", "/jobs/x"}}, "",
       {QString(), QString(), true, false}, true, false, nullptr, "", "", ""},
      {"a path that is not a text", {{"id", 3}, {"path", 3}}, "", {QString(), QString(), true, false}, true, false,
       nullptr, "", "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // All three options are reset in each pass, since the second row stores values that would
    // otherwise spoil the rows after it.
    setLocal("printer-incomming-job-action", c.storedAction);
    setLocal("printer-selected-name", "");
    setLocal("allow-printer-auto-print", "");
    fake->clear();
    core().clearCalls();
    json event = c.event;
    event["name"] = "printer_request";
    post(event);
    const auto jobs = fake->of(Kind::printerJob);
    ASSERT_EQ(jobs.size(), 1);
    const PrinterJobPrompt &job = jobs[0].printer;
    EXPECT_EQ(job.printerNames, (QStringList{QStringLiteral("Office Printer"), QStringLiteral("Label Printer")}));
    // A stored "dismiss" must not become the starting choice: the first row stores it and still
    // expects an empty action.
    EXPECT_TRUE(job.initial.action.isEmpty() || job.initial.action == QStringLiteral("selected"));
    if (c.submit) {
      EXPECT_EQ(job.submit(c.choice), c.accepted);
    } else {
      job.cancel(c.choice);
    }
    settle(50);
    const auto sent = callsFor("session_printer_response", ffi->sessionId);
    if (c.sentPrinter) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0]["printerName"], c.sentPrinter);
      EXPECT_EQ(sent[0]["id"], c.event["id"]);
      EXPECT_EQ(sent[0]["path"], c.event["path"]);
    } else {
      EXPECT_TRUE(sent.empty());
    }
    EXPECT_EQ(local("printer-incomming-job-action"), QString::fromUtf8(c.action));
    EXPECT_EQ(local("printer-selected-name"), QString::fromUtf8(c.selected));
    EXPECT_EQ(local("allow-printer-auto-print"), QString::fromUtf8(c.autoPrint));
  }
}

// "Gone" is not among the installed printers, so the prompt starts with "Office Printer" and its
// action is emptied. An unknown action is emptied too, but leaves a printer that exists as it was.
TEST_F(SessionRequestsTest, AChosenPrinterThatIsGoneFallsBackToTheFirstOne) {
  const struct {
    const char *action, *printer;
    const char *initialAction, *initialPrinter;
  } cases[] = {
      {"selected", "Gone", "", "Office Printer"},
      {"selected", "Label Printer", "selected", "Label Printer"},
      {"weird", "Label Printer", "", "Label Printer"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.action) + "/" + c.printer);
    setLocal("printer-incomming-job-action", c.action);
    setLocal("printer-selected-name", c.printer);
    fake->clear();
    post({{"name", "printer_request"}, {"id", 1}, {"path", "/p"}});
    const auto jobs = fake->of(Kind::printerJob);
    ASSERT_EQ(jobs.size(), 1);
    const PrinterJobPrompt &job = jobs[0].printer;
    EXPECT_EQ(job.initial.action, QString::fromUtf8(c.initialAction));
    EXPECT_EQ(job.initial.printer, QString::fromUtf8(c.initialPrinter));
    settle(50);
    // The prompt is not answered here, so the new name must be stored while the prompt is being
    // prepared. The wait allows for a write that finishes later.
    if (QLatin1String(c.printer) == QLatin1String("Gone")) {
      EXPECT_TRUE(cvtest::waitUntil([&] { return local("printer-selected-name") == QStringLiteral("Office Printer"); }))
          << "the fallback is stored";
    }
  }
}

TEST_F(SessionRequestsTest, PrintDialogListAndSaveSettingsBox) {
  // Even an empty list is 90 high, and 8 and 10 printers both give 240, so a long list stops
  // growing.
  for (auto [n, h] : {std::pair{0, 90}, std::pair{3, 90}, std::pair{8, 240}, std::pair{10, 240}})
    EXPECT_EQ(printerListHeight(n), h) << n;
  PrinterJobPrompt job;
  job.initial = {QStringLiteral("selected"), QStringLiteral("P2"), false, false};
  for (int i = 1; i <= 10; ++i) job.printerNames << QStringLiteral("P%1").arg(i);
  QList<bool> stored;
  // The callbacks hold references to locals of this test, so the dialog must be closed before the
  // test returns. OK does that, and the last check confirms it.
  job.saveSettingsChanged = [&](bool on) { stored << on; };
  PrinterJobChoice answered;
  job.submit = [&](const PrinterJobChoice &c) {
    answered = c;
    return true;
  };
  showPrinterJobDialog(dialogs(), job);
  settle();
  auto *list = shown<QListWidget>(QStringLiteral("cvPrinterList"));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->height(), 240);
  // Names are numbered from 1 and rows from 0, so row 1 is "P2", the printer the prompt starts
  // with.
  EXPECT_EQ(list->item(1)->background().color(), QColor::fromRgba(0xFF4A7ABD));
  auto *save = shown<QAbstractButton>(QStringLiteral("cvPrinterSaveSettings"));
  save->click();
  save->click();
  EXPECT_EQ(stored, (QList<bool>{true, false})) << "each change is stored at once, so two leave it as it was";
  // Rows react only while the chosen printer is used.
  shown<QAbstractButton>(QStringLiteral("cvPrinterDefault"))->click();
  // With the default printer in use, the highlight fades to about half opacity, 128 of 255; the
  // tolerance of 1 allows for rounding.
  EXPECT_NEAR(list->item(1)->background().color().alpha(), 128, 1);
  emit list->itemClicked(list->item(4));
  shown<QAbstractButton>(QStringLiteral("cvPrinterSelected"))->click();
  emit list->itemClicked(list->item(5));
  button(QStringLiteral("OK"))->click();
  // Row 5 is the sixth name, "P6", clicked after the chosen printer was switched on again.
  EXPECT_EQ(answered.printer, QStringLiteral("P6"));
  EXPECT_EQ(answered.action, QStringLiteral("selected"));
  EXPECT_TRUE(dialogs().tags().isEmpty());
}

TEST_F(SessionRequestsTest, EndingMessagesAskForTheNoteInPlaceOfTheirBox) {
  cvtest::await(PlatformFFI::of(w->ctx).bind().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QStringLiteral("Y")));
  // The audit address, the audit id and the option above are the same for the whole loop, so only
  // the message and the peer information decide between the note and another prompt.
  core().script("session_get_audit_server_sync", {{"value", "http://x/api/audit/conn"}});
  core().script("session_get_audit_guid", {{"value", "G"}});
  struct Case {
    const char *type, *title;
    bool retry;
    bool peerInfoSet;
    // A plain error asks for the note at once, but with a retry its box stays and the note comes
    // after OK. A relay hint leads to the note only if the peer information was already set;
    // otherwise the user gets the choice.
    Kind shown;
  } cases[] = {
      {"error", "Connection Error", false, false, Kind::connEndNote},
      {"error", "Connection Error", true, false, Kind::messageBox},
      {"restarting-error", "Other", false, false, Kind::messageBox},
      {"relay-hint", "Connection Error", false, true, Kind::connEndNote},
      {"relay-hint", "Connection Error", false, false, Kind::choice},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.type) + (c.retry ? " retry" : ""));
    fake->clear();
    model->peerInfo()->isSet.set(c.peerInfoSet);
    model->handleMsgBox({{"type", c.type}, {"title", c.title}, {"text", "Reset"}, {"link", ""},
                         {"hasRetry", c.retry ? "true" : "false"}},
                        ffi->sessionId);
    settle(20);
    // Searches the whole list of requests, not just the last, because another one may have been
    // recorded after the expected prompt.
    bool found = false;
    for (const auto &r : fake->requests)
      if (r.kind == c.shown) found = true;
    QStringList kinds;
    for (const auto &r : fake->requests) kinds << QString::number(static_cast<int>(r.kind));
    EXPECT_TRUE(found) << kinds.join(QLatin1Char(',')).toStdString();
    if (c.shown == Kind::messageBox && c.retry && fake->lastShown()) {
      EXPECT_TRUE(fake->lastShown()->box.onSubmit) << "its OK asks for the note";
    }
  }
  // Empties the option again so that the setting does not outlive this test.
  cvtest::await(PlatformFFI::of(w->ctx).bind().mainSetLocalOption(QStringLiteral("allow-ask-for-note"), QString()));
}

}  // namespace
