// The in-app update against the stand-in core, which really fetches the installer, its signed
// manifest and the signature from a loopback server: the address rules, the poll's tolerance of bad
// answers, the verified download that ends in the self-pressing prompt and "update-me", and the
// tampered, unsigned, wrongly keyed or older file that ends in the error dialog with nothing run.
#include <sodium.h>

#include <QTest>

#include "../shell_start/shell_test_util.h"
#include "core_fixture.h"
#include "loopback_http.h"
#include "models/native_model.h"
#include "utils/task_helpers.h"
#include "models/update_download_controller.h"

using nlohmann::json;

namespace {

// Takes the place of the dialogs. It notes what the controller shows as short texts and keeps the
// callbacks, so a test presses a button by calling one. Progress values are stored without an
// event, so the number of polls does not change the list.
struct RecordingUpdateView : UpdateDownloadView {
  QStringList events;
  std::function<void()> onCancel, onDownload, onRetry, onOk;
  std::optional<qint64> total;
  qint64 downloaded = 0;
  void showFileNameError(const QString &text, const QString &) override { events << QStringLiteral("file-error:") + text; }
  void showProgress(std::function<void()> cancel) override {
    events << QStringLiteral("progress");
    onCancel = std::move(cancel);
  }
  void setProgress(std::optional<qint64> t, qint64 d) override {
    total = t;
    downloaded = d;
  }
  void closeProgress() override { events << QStringLiteral("closed"); }
  void showError(std::function<void()> download, std::function<void()> retry) override {
    events << QStringLiteral("error");
    onDownload = std::move(download);
    onRetry = std::move(retry);
  }
  void showUpdatePrompt(int seconds, std::function<void()> ok) override {
    // The seconds of the count-down become part of the event, so waiting for "prompt:5" checks
    // them as well.
    events << QStringLiteral("prompt:") + QString::number(seconds);
    onOk = std::move(ok);
  }
};

// Plays the release side: a key pair of its own, an installer text, and a server that builds the
// manifest and signature on request. The core is told the public half of the key and downloads
// from there, so a test breaks one piece by changing a member before it calls handleUpdate.
class UpdateDownloadTest : public cvtest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // sodium_init returns 1 when the library was already set up by an earlier test, and only a
    // negative value is a failure.
    ASSERT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
    PlatformFFI::of(window).setSystemInfo(std::make_shared<shelltest::FakeSystemInfo>());
    shelltest::runTask(PlatformFFI::of(window).init(QStringLiteral("main")));
    // 32 bytes repeated 300 times give 9600 bytes, the size that the progress and the core's
    // record are compared with.
    payload = QByteArray("#!/bin/sh\necho installing 1.5.0\n").repeated(300);
    setKey(pk);
    server.handler = [this](const cvtest::LoopbackHttp::Request &r) -> std::optional<cvtest::LoopbackHttp::Reply> {
      // Without a reply the request stays open, which keeps a download running for as long as a
      // test needs it.
      if (hang) return std::nullopt;
      const QByteArray name = r.path.mid(r.path.lastIndexOf('/') + 1);
      // The manifest and its signature are named after the installer, so "a.deb.manifest.sig"
      // leads back to "a.deb", the name that the manifest must state.
      const QByteArray file = name.contains(".manifest") ? name.left(name.indexOf(".manifest")) : name;
      if (r.path.endsWith(".manifest.sig")) {
        if (!signature) return cvtest::LoopbackHttp::Reply{404, {}};
        // Signed at the moment of the request, so the signature fits the manifest as the current
        // case has arranged it.
        return cvtest::LoopbackHttp::Reply{200, signature->isNull() ? sign(manifestOf(file)) : *signature};
      }
      if (r.path.endsWith(".manifest")) {
        if (!manifestServed) return cvtest::LoopbackHttp::Reply{404, {}};
        return cvtest::LoopbackHttp::Reply{200, manifestOf(file)};
      }
      // Only the served bytes can differ here; the manifest keeps the digest of payload. Setting
      // served therefore makes a file that does not match its manifest.
      return cvtest::LoopbackHttp::Reply{200, served.isNull() ? payload : served};
    };
    // A null array and not an empty optional: the latter would mean that the signature is missing
    // and gets a 404.
    signature = QByteArray();
    view = std::make_shared<RecordingUpdateView>();
    controller = std::make_unique<UpdateDownloadController>(window, view);
    // Short intervals keep the tests quick. They must be set before handleUpdate starts the
    // polling.
    controller->pollIntervalMs = 20;
    controller->cancelCheckMs = 20;
  }
  void TearDown() override {
    // The controller goes first so that it starts nothing new; what is already waiting then runs
    // out before the core's update settings are blanked.
    controller.reset();
    cvtest::drainPendingTasks(100);
    sim({{"cmd", "update"}, {"url", ""}, {"version", ""}, {"public_key", ""}});
    CoreTest::TearDown();
  }

  // Hands the core the release page, the offered version and the release key in hex. The buffer
  // has two digits for each byte and one place for the closing zero. A failed assertion here
  // leaves only this helper, not the calling test.
  void setKey(const unsigned char *key) {
    char hex[crypto_sign_PUBLICKEYBYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, key, crypto_sign_PUBLICKEYBYTES);
    ASSERT_TRUE(sim({{"cmd", "update"}, {"url", release().toStdString()}, {"version", "1.5.0"}, {"public_key", hex}})["ok"]);
  }
  // What the release key signs for a file: its version, name and SHA-256.
  QByteArray manifestOf(const QByteArray &file) const {
    unsigned char digest[crypto_hash_sha256_BYTES];
    // The digest is always taken from payload, also when other bytes are served.
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(payload.constData()), payload.size());
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return QByteArray::fromStdString(json{{"version", manifestVersion.toStdString()},
                                          {"file", (manifestFile.isEmpty() ? file : manifestFile).toStdString()},
                                          {"sha256", hex}}
                                         .dump());
  }
  QByteArray sign(const QByteArray &data) {
    QByteArray sig(crypto_sign_BYTES, '\0');
    // A detached signature has a fixed length, so the buffer is sized beforehand and no length is
    // asked back.
    crypto_sign_detached(reinterpret_cast<unsigned char *>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(data.constData()), data.size(), sk);
    return sig;
  }
  QString release() const { return server.base() + QStringLiteral("/releases/tag/1.5.0"); }
  // The core's recorded calls for one key, in the order they were made, so tests can check the
  // count as well as the values.
  std::vector<json> setCommon(const std::string &key) {
    std::vector<json> out;
    for (const json &c : core().callsOf("main_set_common"))
      if (c.value("key", "") == key) out.push_back(c);
    return out;
  }
  // Looks at the whole list, so an event from an earlier round would satisfy it at once. Tests
  // with several rounds clear the events first.
  bool waitFor(const QString &event, int ms = 10000) {
    return cvtest::waitUntil([&] { return view->events.contains(event); }, ms);
  }

  cv::WindowContext window;
  cvtest::LoopbackHttp server;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  // A null served means that payload itself is sent.
  QByteArray payload, served;
  // Nothing: no signature; a null array: the manifest's own; else served as it is.
  std::optional<QByteArray> signature;
  QString manifestVersion = QStringLiteral("1.5.0");  // the running version is 1.4.0
  QByteArray manifestFile;                             // empty: the file's own name
  bool manifestServed = true;
  bool hang = false;
  // Shared with the controller, so the view and its stored callbacks live on when a test drops the
  // controller.
  std::shared_ptr<RecordingUpdateView> view;
  std::unique_ptr<UpdateDownloadController> controller;
};

// The two helpers are independent: downloadBaseOf only rewrites the address and judges no host, so
// refused pages still have a base here. It is releasePageAllowed that must turn them down.
TEST(UpdateAddressRules, ReleasePagesAndDownloadBases) {
  struct Case {
    const char *page;
    std::optional<const char *> base;  // nothing: no "/tag/" segment before the version
    bool allowed;                      // on the release host "corvane.com"
  };
  // An address that ends in "/tag/" has no version after it and gives no base, though its host is
  // allowed. The look-alike starts with the right name but belongs to another domain, so the whole
  // host must be compared.
  const Case cases[] = {
      {"https://corvane.com/releases/tag/1.2.0", "https://corvane.com/releases/download/1.2.0", true},
      // Only the segment before the version changes, not "tag" elsewhere in the address.
      {"https://corvane.com/tagged/releases/tag/1.2.0", "https://corvane.com/tagged/releases/download/1.2.0", true},
      {"https://corvane.com/releases/1.2.0", std::nullopt, true},
      {"https://corvane.com/releases/tag/", std::nullopt, true},
      // Plain http, another host, a user name, a look-alike host: never.
      {"http://corvane.com/releases/tag/1.2.0", "http://corvane.com/releases/download/1.2.0", false},
      {"https://evil.example/releases/tag/1.2.0", "https://evil.example/releases/download/1.2.0", false},
      {"https://corvane.com.evil.example/releases/tag/1.2.0", "https://corvane.com.evil.example/releases/download/1.2.0", false},
      {"https://user@corvane.com/releases/tag/1.2.0", "https://user@corvane.com/releases/download/1.2.0", false},
      // A local test server may use http.
      {"http://127.0.0.1:8080/releases/tag/1.2.0", "http://127.0.0.1:8080/releases/download/1.2.0", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.page);
    const auto base = downloadBaseOf(QString::fromUtf8(c.page));
    EXPECT_EQ(base.has_value(), c.base.has_value());
    // If only one side has a value, the line above has already reported it, and nothing empty is
    // read here.
    if (base && c.base) {
      EXPECT_EQ(*base, QString::fromUtf8(*c.base));
    }
    EXPECT_EQ(releasePageAllowed(QString::fromUtf8(c.page), QStringLiteral("corvane.com")), c.allowed);
  }
}

// Separates two kinds of trouble. A failure means that the answer could not be read, which the
// poll tolerates for a while; an error is a reason that the core states itself.
TEST(UpdateAddressRules, DownloadDataAnswers) {
  struct Case {
    const char *answer;
    bool failure;
    const char *error;
    std::optional<qint64> total, downloaded;
  };
  // The total may be missing, null or a text and then simply counts as unknown. The downloaded
  // size is required: without a number there the answer is a failure. The "error:" prefix gives a
  // reason even though the rest is no JSON.
  const Case cases[] = {
      {R"({"total_size":10,"downloaded_size":4,"error":null})", false, "", 10, 4},
      {R"({"total_size":null,"downloaded_size":0})", false, "", std::nullopt, 0},
      {R"({"total_size":"10","downloaded_size":0})", false, "", std::nullopt, 0},  // a text is no size
      {R"({"total_size":10,"downloaded_size":"4"})", true, "", 10, std::nullopt},
      {R"({"total_size":10})", true, "", 10, std::nullopt},
      {R"({"downloaded_size":1,"error":"disk full"})", false, "disk full", std::nullopt, 1},
      {"error:Downloader not found", false, "Downloader not found", std::nullopt, std::nullopt},
      {"<html>", true, "", std::nullopt, std::nullopt},
      {"[1,2]", true, "", std::nullopt, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer);
    const DownloadData d = parseDownloadData(QString::fromUtf8(c.answer));
    EXPECT_EQ(!d.failure.isEmpty(), c.failure);
    EXPECT_EQ(d.error, QString::fromUtf8(c.error));
    EXPECT_EQ(d.totalSize, c.total);
    // After a failure the downloaded size has no meaning, so it is not compared. The total is, and
    // in the fourth case it is still 10.
    if (!c.failure) {
      EXPECT_EQ(d.downloadedSize, c.downloaded);
    }
  }
}

// The full path of a good update: the address is built, the core fetches and verifies the file,
// the prompt appears, and its OK starts the update. The core's own record is checked next to the
// view's events.
TEST_F(UpdateDownloadTest, AVerifiedDownloadEndsInThePromptThatRunsTheUpdate) {
  controller->handleUpdate(release());
  // The "/tag/" segment has turned into "/download/", and the installer's name is added after the
  // version.
  EXPECT_EQ(controller->downloadUrl(), server.base() + QStringLiteral("/releases/download/1.5.0/taveron-1.5.0-x86_64.deb"));
  ASSERT_TRUE(waitFor(QStringLiteral("prompt:5"))) << view->events.join(QLatin1Char(' ')).toStdString();
  EXPECT_EQ(view->total, qint64(payload.size()));
  EXPECT_EQ(view->downloaded, qint64(payload.size()));
  // The finished download is released in the core exactly once, before the user has answered.
  EXPECT_EQ(setCommon("remove-downloader").size(), 1u);
  EXPECT_TRUE(setCommon("update-me").empty()) << "nothing runs before the prompt is answered";

  json state = sim({{"cmd", "update_state"}});
  ASSERT_EQ(state["downloads"].size(), 1u);
  EXPECT_TRUE(state["downloads"][0]["verified"]);
  EXPECT_EQ(state["downloads"][0]["size"], payload.size());
  // The expected digest is worked out here from the payload, not taken from the manifest that the
  // core has read.
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(payload.constData()), payload.size());
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  EXPECT_EQ(state["downloads"][0]["sha256"], hex);
  EXPECT_EQ(state["downloads"][0]["version"], "1.5.0");

  view->onOk();  // the prompt's OK (pressed by its count-down in the window)
  // The core acts on "update-me" asynchronously; its entry stays null until then.
  ASSERT_TRUE(cvtest::waitUntil([&] { return !sim({{"cmd", "update_state"}})["update_me"].is_null(); }));
  state = sim({{"cmd", "update_state"}});
  // The address must be the one that was downloaded, and the core must have run it as a verified
  // file.
  EXPECT_EQ(state["update_me"], (json{{"url", controller->downloadUrl().toStdString()}, {"verified", true}, {"ran", true}}));
}

// Spoils one thing per round and expects the core's precise reason. The view sees the same error
// dialog in all rounds, so only the core's record shows that the right check stopped the file.
TEST_F(UpdateDownloadTest, AFileThatDoesNotVerifyEndsInTheErrorDialogWithNothingRun) {
  unsigned char otherPk[crypto_sign_PUBLICKEYBYTES], otherSk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(otherPk, otherSk);
  struct Case {
    const char *name;
    // Runs after the loop has put everything back to a good release, so it changes only what its
    // case is about.
    std::function<void()> arrange;
    const char *error;  // the core's reason
  };
  const char *noSignature = "The download has no signature";
  const char *mismatch = "The download does not match its signed manifest";
  const char *notNewer = "The update is not newer than the running version";
  const char *badSignature = "The download's signature does not match";
  // A right signature over the wrong thing does not help: signing the installer instead of the
  // manifest gives the same reason as a foreign key. The version must be strictly newer than
  // 1.4.0, so 1.3.9 and 1.4.0 are both refused although their manifests are properly signed. A
  // manifest for another file name counts as a mismatch even when the digest fits.
  const Case cases[] = {
      {"tampered file", [&] { served = payload + "rm -rf ~\n"; }, mismatch},
      {"no signature", [&] { signature.reset(); }, noSignature},
      {"signature of another key", [&] { setKey(otherPk); }, badSignature},
      {"garbage signature", [&] { signature = QByteArray(crypto_sign_BYTES, 'x'); }, badSignature},
      {"the file's own signature, no manifest", [&] {
         // With a 404 for the manifest the core reports a missing signature, although a signature
         // file is served.
         manifestServed = false;
         signature = sign(payload);
       }, noSignature},
      {"the file's own signature for its manifest", [&] { signature = sign(payload); }, badSignature},
      {"an older signed build", [&] { manifestVersion = QStringLiteral("1.3.9"); }, notNewer},
      {"the running version, signed again", [&] { manifestVersion = QStringLiteral("1.4.0"); }, notNewer},
      {"a manifest of another file", [&] { manifestFile = "taveron-1.5.0-aarch64.deb"; }, mismatch},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Puts back every setting that a case may have changed, the key included, so no case inherits
    // the previous one's damage.
    served = QByteArray();
    signature = QByteArray();
    manifestVersion = QStringLiteral("1.5.0");
    manifestFile.clear();
    manifestServed = true;
    setKey(pk);
    // Otherwise the "error" of the round before would end the wait below at once.
    view->events.clear();
    core().clearCalls();
    c.arrange();
    controller->handleUpdate(release());
    ASSERT_TRUE(waitFor(QStringLiteral("error"))) << view->events.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(view->events.contains(QStringLiteral("prompt:5")));
    EXPECT_TRUE(setCommon("update-me").empty());
    // Even asked directly, the core runs no file that did not verify.
    cvtest::await(PlatformFFI::of(window).bind().mainSetCommon(QStringLiteral("update-me"), controller->downloadUrl()));
    const json state = sim({{"cmd", "update_state"}});
    EXPECT_FALSE(state["update_me"]["ran"]);
    EXPECT_FALSE(state["update_me"]["verified"]);
    json latest;  // ids are numbers in text, listed in text order
    // The core still lists the downloads of earlier rounds. The highest id is this round's, and it
    // is compared as a number because in text order "10" comes before "9".
    for (const json &d : state["downloads"])
      if (latest.is_null() || std::stoll(d["id"].get<std::string>()) > std::stoll(latest["id"].get<std::string>()))
        latest = d;
    ASSERT_FALSE(latest.is_null());
    EXPECT_EQ(latest["error"], c.error);
  }
}

// Feeds the poll scripted answers instead of a real download. Three unreadable answers are
// accepted and the fourth ends in the error dialog, while a total of 0 is an error at once.
TEST_F(UpdateDownloadTest, ThePollToleratesThreeBadAnswersAndAZeroSizeFails) {
  struct Case {
    const char *name;
    std::vector<json> answers;  // of main_get_common_sync after the file name
    const char *outcome;
    int failures;
    bool removed;
  };
  const json bad = {{"value", "<html>busy</html>"}, {"once", true}};
  const json half = {{"value", R"({"total_size":10,"downloaded_size":5,"error":null})"}, {"once", true}};
  // In the second case a good answer comes between the bad ones and the count still reaches 4, so
  // progress does not reset it. Giving up this way leaves the downloader in the core, whereas a
  // size of 0 and a complete download remove it. An answer without "once" stays in force for later
  // polls.
  const Case cases[] = {
      {"three bad, then complete", {bad, bad, bad, {{"value", R"({"total_size":10,"downloaded_size":10})"}}}, "prompt:5", 3, true},
      {"three bad, progress, a fourth bad", {bad, bad, half, bad, {{"value", "not json"}}}, "error", 4, false},
      {"size 0", {{{"value", R"({"total_size":0,"downloaded_size":0})"}}}, "error", 0, true},
      {"missing total keeps going", {half, {{"value", R"({"downloaded_size":3})"}, {"once", true}},
                                     {{"value", R"({"total_size":10,"downloaded_size":10})"}}}, "prompt:5", 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The last answer of a round has no "once" and would otherwise carry over into the next.
    core().clearScripts();
    core().clearCalls();
    view->events.clear();
    // The first synchronous question is for the installer's name. It uses up this answer, so the
    // polls start with the case's own list.
    core().script("main_get_common_sync", {{"value", "taveron-1.5.0-x86_64.deb"}, {"once", true}});
    for (const json &a : c.answers) core().script("main_get_common_sync", a);
    controller->handleUpdate(release());
    ASSERT_TRUE(waitFor(QString::fromUtf8(c.outcome))) << view->events.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(controller->dataFailCount(), c.failures);
    EXPECT_EQ(setCommon("remove-downloader").size(), c.removed ? 1u : 0u);
    // Both outcomes must stop the timer, or polls would go on behind the dialog.
    EXPECT_FALSE(controller->polling());
  }
}

// Covers the two moments for a cancel: before the core has reported the download's id, and while
// the polling is running. In both the progress dialog closes and no error follows.
TEST_F(UpdateDownloadTest, CancelStopsTheDownloadAlsoBeforeItsIdIsKnown) {
  hang = true;  // the server never answers: the download runs until cancelled
  // Cancelled at once: the core is told the empty id, and then the id its event brings.
  controller->handleUpdate(release());
  // Works right after handleUpdate because the progress view gets its callback before the download
  // has an id.
  view->onCancel();
  ASSERT_TRUE(waitFor(QStringLiteral("closed")));
  ASSERT_TRUE(cvtest::waitUntil([&] { return setCommon("cancel-downloader").size() == 2; }));
  // The first call went out when no id was known yet. Only the second, made when the id arrives,
  // can really stop that download.
  EXPECT_EQ(setCommon("cancel-downloader")[0]["value"], "");
  EXPECT_NE(setCommon("cancel-downloader")[1]["value"], "");
  EXPECT_FALSE(controller->polling());

  // Cancelled while polling: the first check finds the downloader gone.
  core().clearCalls();
  view->events.clear();
  controller->handleUpdate(release());
  // Polling starts only with a known id, so from here on the cancel can name the download.
  ASSERT_TRUE(cvtest::waitUntil([&] { return controller->polling(); }));
  view->onCancel();
  ASSERT_TRUE(waitFor(QStringLiteral("closed")));
  // Counted before the next line, which asks through the same call and would make it two.
  EXPECT_EQ(core().callsOf("main_get_common").size(), 1u);
  EXPECT_EQ(cvtest::await(PlatformFFI::of(window).bind().mainGetCommon(QStringLiteral("download-data-") +
                                                                        controller->downloadId())),
            QStringLiteral("error:Downloader not found"));
  EXPECT_FALSE(view->events.contains(QStringLiteral("error")));
}

// The download dialog belongs to the view, which may outlive the controller (the page that owns
// the controller closes first): its Cancel then closes the dialog and calls nothing of the
// controller.
TEST_F(UpdateDownloadTest, CancelAfterTheControllerIsGoneOnlyClosesTheDialog) {
  // The download stays unfinished, so the dialog is still open when the controller goes.
  hang = true;
  controller->handleUpdate(release());
  ASSERT_TRUE(waitFor(QStringLiteral("progress")));
  ASSERT_TRUE(view->onCancel);
  // From here on the callback kept by the view must not touch the controller, which no longer
  // exists.
  controller.reset();
  core().clearCalls();
  view->onCancel();
  EXPECT_TRUE(view->events.contains(QStringLiteral("closed")));
  // Gives a late call the chance to arrive, so that the empty list below means something.
  cvtest::settle();
  EXPECT_TRUE(setCommon("cancel-downloader").empty());
}

// Refusals happen before anything is asked of the core: the user sees a file error, and neither a
// download nor a single request follows.
TEST_F(UpdateDownloadTest, RefusedAddressesDownloadNothing) {
  // The last address points to the test's own server, whose pages are accepted elsewhere. It is
  // the ";rm" after the version that makes it unusable.
  for (const QString &page : {QStringLiteral("https://evil.example/releases/tag/1.2.0"),
                              QStringLiteral("http://corvane.com/releases/tag/1.2.0"),
                              QString(server.base() + QStringLiteral("/releases/tag/1.5.0;rm"))}) {
    SCOPED_TRACE(page.toStdString());
    view->events.clear();
    controller->handleUpdate(page);
    // The refusal comes within the call, so no wait is needed. Exactly one event also means that
    // no progress dialog was opened.
    ASSERT_EQ(view->events.size(), 1);
    EXPECT_TRUE(view->events[0].startsWith(QStringLiteral("file-error:")));
  }
  EXPECT_TRUE(setCommon("download-new-version").empty());
  EXPECT_TRUE(server.requests.isEmpty());
}

}  // namespace
