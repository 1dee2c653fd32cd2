// The entry routine: which window the launch arguments ask for, and what each window sets up.
#include <QListView>
#include <QTimer>
#include <QWidget>

#include "common/my_theme.h"
#include "common/widgets/autocomplete_popup.h"
#include "main_entry.h"
#include "models/ab_model.h"
#include "models/group_model.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "shell_test_util.h"

using nlohmann::json;
using shelltest::LogRecorder;
using shelltest::runTask;

namespace {

// Follows launch arguments from the decision about the kind of window to what the entry routine
// sets up for it. The first tests check the decision and the theme events through tables, with no
// window. The EntryTest cases run corvaneMain on a context with a real widget, then read the
// outcome from WindowEnv, the registry, the log and the core's recorded calls. That call list
// carries on from one window to the next within a test, so it is cleared where a later window's
// calls are counted.
QStringList args(std::initializer_list<const char *> list) {
  QStringList out;
  for (const char *a : list) out << QString::fromUtf8(a);
  return out;
}

}  // namespace

TEST(LaunchKindTest, ArgumentsDecideTheKindOfWindow) {
  struct Case {
    QStringList args;
    LaunchKind::Kind kind;
    // None for the installer and for a sub-window whose type does not name a session kind.
    std::optional<DesktopType> desktop;
    // The installer still counts as "main", while a sub-window of no known kind has an empty type.
    QString appType;
    std::optional<int> windowId = std::nullopt;
    // A sub-window whose type is missing, out of range (6 or -1) or not a number ("1" in quotes)
    // is Unknown rather than an error. Other kinds of window have no window type at all.
    std::optional<WindowType> windowType = std::nullopt;
  };
  const QString main = QStringLiteral("main");
  // "--cm" and "multi_window" count only as the first argument, so "--connect --cm" opens the main
  // window. "--install" counts in any position, but a leading "--cm" wins over it. Arguments must
  // match in full: "--cmx" and "--installer" are ignored.
  const std::vector<Case> cases = {
      {{}, LaunchKind::MainWindow, DesktopType::main, main},
      {args({"--cm"}), LaunchKind::ConnectionManager, DesktopType::cm, QStringLiteral("cm")},
      {args({"--cm", "--install"}), LaunchKind::ConnectionManager, DesktopType::cm, QStringLiteral("cm")},
      {args({"--connect", "--cm"}), LaunchKind::MainWindow, DesktopType::main, main},
      {args({"--cmx"}), LaunchKind::MainWindow, DesktopType::main, main},
      {args({"--connect", "123", "--install"}), LaunchKind::Installer, std::nullopt, main},
      {args({"--install"}), LaunchKind::Installer, std::nullopt, main},
      {args({"--installer"}), LaunchKind::MainWindow, DesktopType::main, main},
      {args({"--connect", "multi_window"}), LaunchKind::MainWindow, DesktopType::main, main},
      {args({"multi_window", "2", ""}), LaunchKind::SubWindow, std::nullopt, QString(), 2, WindowType::Unknown},
      {args({"multi_window", "4"}), LaunchKind::SubWindow, std::nullopt, QString(), 4, WindowType::Unknown},
      {args({"multi_window", "3", R"({"type":1})"}), LaunchKind::SubWindow, DesktopType::remote,
       QStringLiteral("remote"), 3, WindowType::RemoteDesktop},
      {args({"multi_window", "5", R"({"type":2})"}), LaunchKind::SubWindow, DesktopType::fileTransfer,
       QStringLiteral("file transfer"), 5, WindowType::FileTransfer},
      {args({"multi_window", "5", R"({"type":3})"}), LaunchKind::SubWindow, DesktopType::viewCamera,
       QStringLiteral("view camera"), 5, WindowType::ViewCamera},
      {args({"multi_window", "5", R"({"type":4})"}), LaunchKind::SubWindow, DesktopType::portForward,
       QStringLiteral("port forward"), 5, WindowType::PortForward},
      {args({"multi_window", "5", R"({"type":5,"id":"x"})"}), LaunchKind::SubWindow, DesktopType::terminal,
       QStringLiteral("terminal"), 5, WindowType::Terminal},
      {args({"multi_window", "6", R"({"type":0})"}), LaunchKind::SubWindow, std::nullopt, QString(), 6, WindowType::Main},
      {args({"multi_window", "6", R"({"type":6})"}), LaunchKind::SubWindow, std::nullopt, QString(), 6,
       WindowType::Unknown},
      {args({"multi_window", "6", R"({"type":-1})"}), LaunchKind::SubWindow, std::nullopt, QString(), 6,
       WindowType::Unknown},
      {args({"multi_window", "6", R"({"type":"1"})"}), LaunchKind::SubWindow, std::nullopt, QString(), 6,
       WindowType::Unknown},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
    const LaunchKind k = decideLaunchKind(c.args);
    EXPECT_EQ(k.kind, c.kind);
    EXPECT_EQ(k.desktopType, c.desktop);
    EXPECT_EQ(k.appType, c.appType);
    EXPECT_EQ(k.windowId, c.windowId);
    EXPECT_EQ(k.windowType, c.windowType);
    if (c.kind == LaunchKind::SubWindow) {
      // The id is added to the parameters even when the JSON argument is empty or left out.
      EXPECT_EQ(k.params["windowId"], *c.windowId);
    }
  }

  const LaunchKind remote = decideLaunchKind(args({"multi_window", "3", R"({"type":1,"id":"123"})"}));
  // The caller's own fields are kept and the id from the second argument joins them.
  EXPECT_EQ(remote.params, (json{{"type", 1}, {"id", "123"}, {"windowId", 3}}));

  // A missing or non-numeric id, broken JSON and JSON that is not an object are refused with an
  // exception, unlike an empty JSON argument or an unknown type.
  for (const QStringList &bad : {args({"multi_window"}), args({"multi_window", "x", "{}"}),
                                 args({"multi_window", "3", "{bad"}), args({"multi_window", "3", "[1]"})}) {
    SCOPED_TRACE(bad.join(QLatin1Char(' ')).toStdString());
    EXPECT_THROW(decideLaunchKind(bad), std::invalid_argument);
  }
}

TEST(LaunchKindTest, ThemeEventsSelectAMode) {
  // An empty "dark" selects the system mode, but an event without the field selects none, so the
  // current mode can stay.
  const std::vector<std::pair<json, std::optional<QString>>> cases = {
      {json{{"name", "theme"}, {"dark", "dark"}}, QStringLiteral("dark")},
      {json{{"name", "theme"}, {"dark", "light"}}, QStringLiteral("light")},
      {json{{"name", "theme"}, {"dark", ""}}, QStringLiteral("system")},
      {json{{"name", "theme"}, {"dark", "system"}}, QStringLiteral("system")},
      {json{{"name", "theme"}}, std::nullopt},
  };
  for (const auto &[event, mode] : cases) EXPECT_EQ(themeModeOfEvent(event), mode) << event.dump();
}

class EntryTest : public cvtest::CoreTest {
 protected:
  // Starts a window the way the runner does: a context with its top-level widget attached.
  struct Window : QObject {
    // Members are destroyed in reverse order, so the context is still there while the widget and
    // its children go.
    cv::WindowContext context;
    QWidget widget;
    bool shown = false;  // the start-up showed the window (the connection manager hides it again
                         // at its first poll that finds no client)
    explicit Window(int id = 0) : context(id) {
      context.attach(&widget);
      // The filter catches the Show event itself, so a window hidden again later still counts as
      // shown.
      widget.installEventFilter(this);
      // Put in place before corvaneMain runs, so start-up finds the fake from the beginning.
      PlatformFFI::of(context).setSystemInfo(std::make_shared<shelltest::FakeSystemInfo>());
    }
    bool eventFilter(QObject *, QEvent *e) override {
      if (e->type() == QEvent::Show) shown = true;
      // False lets the event go on to the widget; true would swallow it.
      return false;
    }
  };
};

TEST_F(EntryTest, EachKindOfWindowRecordsItselfAndStarts) {
  struct Case {
    QStringList args;
    std::optional<DesktopType> desktop;
    std::string streamType;
    bool eventHandlers;  // "theme" and "language" are handled in every window but the main window
  };
  const std::vector<Case> cases = {
      {{}, DesktopType::main, "main", false},
      {args({"--cm"}), DesktopType::cm, "cm", true},
      {args({"--install"}), std::nullopt, "main", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.streamType + " " + c.args.join(QLatin1Char(' ')).toStdString());
    // The calls read by position and counted below must be this round's own.
    core().clearCalls();
    LogRecorder log;
    Window w;
    runTask(corvaneMain(w.context, c.args));

    const WindowEnv &env = WindowEnv::of(w.context);
    EXPECT_EQ(env.kBootArgs, c.args);
    EXPECT_EQ(env.currentDesktopType, c.desktop);
    EXPECT_FALSE(env.currentWindowId.has_value());
    // The installer has no desktop type, yet it listens to the core under "main".
    EXPECT_EQ(core().callsOf("start_global_event_stream").at(0)["appType"], c.streamType);
    EXPECT_EQ(core().callsOf("cm_init").size(), c.desktop == DesktopType::cm ? 1u : 0u);
    EXPECT_EQ(core().callsOf("main_init").size(), 1u);
    EXPECT_TRUE(w.shown);

    // The global session object stays for the window's life.
    auto ffi = w.context.registry().find<FFI>();
    ASSERT_TRUE(ffi);
    EXPECT_EQ(ffi->sessionId.version(), QUuid::Random);
    EXPECT_FALSE(w.context.registry().remove<FFI>());
    EXPECT_EQ(log.startingWith(QStringLiteral("_globalFFI init")).size(), 2);

    PlatformFFI &pf = PlatformFFI::of(w.context);
    EXPECT_EQ(runTask(pf.tryHandle(json{{"name", "theme"}, {"dark", "dark"}})), c.eventHandlers);
    EXPECT_EQ(runTask(pf.tryHandle(json{{"name", "language"}})), c.eventHandlers);
    if (c.eventHandlers) {
      // Asking for value(0) gives an empty text when nothing was logged, so the check fails
      // instead of reading past the list.
      EXPECT_EQ(log.startingWith(QStringLiteral("change theme mode: ")).value(0), QStringLiteral("change theme mode: dark"));
      EXPECT_EQ(MyTheme::of(w.context).appliedMode(), ThemeMode::dark);
      // An event without "dark" is handled and changes nothing.
      EXPECT_TRUE(runTask(pf.tryHandle(json{{"name", "theme"}})));
      EXPECT_EQ(MyTheme::of(w.context).appliedMode(), ThemeMode::dark);
      EXPECT_TRUE(MyTheme::isDark(&w.widget));
      // Still one line after two theme events: the one without "dark" reached the handler but
      // applied no mode.
      EXPECT_EQ(log.startingWith(QStringLiteral("change theme mode: ")).size(), 1);
    }
  }
}

TEST_F(EntryTest, TheMainWindowIsTitledWithTheApplicationName) {
  // Start-up reads the name, so the script has to be there before corvaneMain is called.
  core().script("main_get_app_name_sync", {{"value", "Taveron Test"}});
  Window w;
  runTask(corvaneMain(w.context, {}));
  EXPECT_EQ(w.widget.windowTitle(), QStringLiteral("Taveron Test"));
}

// The main view was mounted at once, while the address-book and accessible-devices caches were
// still being read: it showed empty lists first. It waits for both, whichever comes last.
TEST_F(EntryTest, TheMainViewIsMountedOnceBothAccountCachesAreRead) {
  struct Case {
    const char *name;
    // One cache answers 400 ms late and the other at once. Between them the two cases catch a view
    // that waits for only one of the caches, whichever that is.
    int groupDelayMs, abDelayMs;
  } cases[] = {{"the devices' cache comes last", 400, 0}, {"the address books' cache comes last", 0, 400}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The stored options are the core's: set through a context of the test's own.
    cv::WindowContext setter(99);
    PlatformFFI::of(setter).setBind(std::make_unique<CorvaneImpl>(setter, core().lookup()));
    auto &bridge = PlatformFFI::of(setter).bind();
    Window w;
    const QString token = QStringLiteral("tok-entry-cache");
    // Awaited, so the token is stored before the window's start-up looks for it.
    cvtest::await(bridge.mainSetLocalOption(QStringLiteral("access_token"), token));
    // The refresh after the caches asks nobody.
    cvtest::await(bridge.mainSetOption(QStringLiteral("api-server"), QStringLiteral("http://127.0.0.1:1")));
    // Both cached answers carry a digest of the token rather than the token itself. It is made
    // from the token just stored, so the caches belong to the signed-in account.
    const std::string digest = accountCacheTokenDigest(token).toStdString();
    core().script("main_load_group",
                  {{"value", json{{"access_token", digest}, {"peers", json::array({{{"id", "cached-device"}}})}}.dump()},
                   {"delay_ms", c.groupDelayMs}});
    core().script("main_load_ab", {{"value", json{{"access_token", digest},
                                                  {"ab_entries", json::array({{{"name", "My address book"},
                                                                               {"guid", "g-1"},
                                                                               {"peers", json::array({{{"id", "cached-peer"}}})}}})}}
                                                 .dump()},
                                   {"delay_ms", c.abDelayMs}});
    // What the lists held when the view first appeared.
    std::optional<std::pair<qsizetype, qsizetype>> atMount;
    QTimer watch;
    // With an interval of 0 the timer fires on each pass of the event loop, which keeps the gap
    // between the mounting and the reading as short as possible.
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      // Only the first sight of the root widget is recorded. Lists that filled up after the
      // mounting would otherwise hide that they were empty at first.
      if (atMount || !w.widget.findChild<QWidget *>(QStringLiteral("cvWindowRoot"))) return;
      const auto ffi = w.context.registry().find<FFI>();
      atMount.emplace(ffi->groupModel()->peers->value().size(), ffi->abModel()->allPeers().size());
    });
    watch.start();
    runTask(corvaneMain(w.context, {}), 15000);
    // The view may appear after the entry routine's task has ended, so the watch goes on until it
    // has seen it.
    ASSERT_TRUE(cvtest::waitUntil([&] { return atMount.has_value(); }));
    EXPECT_EQ(atMount->first, 1) << "the devices' cache";
    EXPECT_EQ(atMount->second, 1) << "the address books' cache";
    watch.stop();
    // The options live in the core, not in the window. Script, token and server are reset so that
    // the next round starts signed out.
    core().clearScripts();
    cvtest::await(bridge.mainSetLocalOption(QStringLiteral("access_token"), QString()));
    cvtest::await(bridge.mainSetOption(QStringLiteral("api-server"), QString()));
  }
}

// The ID field's suggestions drew their tag dots in colours made from the names, not in the
// address book's colours of those tags, as the cards do.
TEST_F(EntryTest, TheSuggestionsDrawTagDotsInTheBooksColours) {
  Window w;
  runTask(corvaneMain(w.context, {}), 15000);
  auto *popup = w.widget.findChild<AutocompletePopup *>();
  ASSERT_NE(popup, nullptr);
  auto *delegate = qobject_cast<AutocompletePeerDelegate *>(popup->listView()->itemDelegate());
  // The cast gives null for a delegate of another class, so this check must come before the
  // delegate is used.
  ASSERT_NE(delegate, nullptr);
  // The colour callback has to be set before the loop below calls it.
  ASSERT_TRUE(bool(delegate->tagColor)) << "no colour from the book";
  AbModel *ab = w.context.registry().find<FFI>()->abModel();
  for (const char *tag : {"work", "home", "lab"}) {
    SCOPED_TRACE(tag);
    const QString name = QString::fromLatin1(tag);
    // The book gives a tag's colour as a number. All 32 bits are compared, so the alpha must agree
    // as well.
    EXPECT_EQ(delegate->tagColor(name).rgba(), QRgb(quint32(ab->getCurrentAbTagColor(name))));
  }
}

TEST_F(EntryTest, ASubWindowRecordsItsIdAndStartsOnlyKnownKinds) {
  {
    Window w;
    runTask(corvaneMain(w.context, args({"multi_window", "3", R"({"type":1})"})));
    const WindowEnv &env = WindowEnv::of(w.context);
    EXPECT_EQ(env.currentWindowId, 3);
    EXPECT_EQ(w.context.windowId(), 3);
    EXPECT_EQ(env.currentWindowType, WindowType::RemoteDesktop);
    EXPECT_EQ(env.currentDesktopType, DesktopType::remote);
    // The wait allows main_init to arrive after the entry routine's task has ended.
    ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("main_init").empty(); }));
    // A sub-window's stream is named by its type and id together, so two remote windows do not
    // share a name.
    EXPECT_EQ(core().callsOf("start_global_event_stream").at(0)["appType"], "remote,3");
  }
  // The second window must start no stream at all, so the first one's call may not remain in the
  // list.
  core().clearCalls();
  {
    Window w;
    runTask(corvaneMain(w.context, args({"multi_window", "2", ""})));
    const WindowEnv &env = WindowEnv::of(w.context);
    EXPECT_EQ(env.currentWindowId, 2);
    EXPECT_EQ(env.currentWindowType, WindowType::Unknown);
    EXPECT_FALSE(env.currentDesktopType.has_value());
    // Gives pending core work and queued events a chance to run. Without that, an empty call list
    // could just mean that the start had not happened yet.
    core().flush();
    QCoreApplication::processEvents();
    EXPECT_TRUE(core().callsOf("start_global_event_stream").empty());
    EXPECT_FALSE(w.widget.isVisible());
  }
}

TEST_F(EntryTest, LaunchArgumentsAreLoggedWithoutSecrets) {
  LogRecorder log;
  Window w;
  // One window gets its password as a separate argument, the other inside the JSON text, so both
  // forms are covered.
  runTask(corvaneMain(w.context, args({"--connect", "123", "--password", "hunter2", "--install"})));
  Window sub(7);
  runTask(corvaneMain(sub.context, args({"multi_window", "7", R"({"type":1,"password":"hunter3","connToken":"tok-9"})"})));
  const QStringList lines = log.startingWith(QStringLiteral("launch args: "));
  ASSERT_EQ(lines.size(), 2);
  // Goes through every line logged, not only the two with the launch arguments, since start-up
  // could write the values elsewhere too.
  for (const QString &line : log.lines()) {
    EXPECT_FALSE(line.contains(QStringLiteral("hunter"))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("tok-9"))) << line.toStdString();
  }
  // The switch stays readable and only the value after it is hidden. The comparison stops before
  // that value, so it does not depend on what is written in its place.
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("launch args: [--connect, 123, --password, ")));
}

TEST_F(EntryTest, WithoutTheCoreLibraryTheWindowStaysHiddenAndStartUpFails) {
  const QByteArray saved = qgetenv("CORVANE_CORE_LIBRARY");
  qputenv("CORVANE_CORE_LIBRARY", "/nonexistent/folder/libcorvane.so");
  Window w;
  // A failed expectation lets the test go on, so the environment is put back below in either case.
  EXPECT_THROW(runTask(corvaneMain(w.context, {})), CoreBridgeError);
  // An unset variable and an empty one both read as empty here, and either is put back by
  // unsetting it.
  if (saved.isEmpty())
    qunsetenv("CORVANE_CORE_LIBRARY");
  else
    qputenv("CORVANE_CORE_LIBRARY", saved);
  EXPECT_FALSE(w.widget.isVisible());
  // The failure comes before the session object is registered, so no code can find one that has no
  // core behind it.
  EXPECT_FALSE(w.context.registry().has<FFI>());
}
