/*
 * Builds the General settings cards and wires their controls to the options kept by the core. The
 * tab is made in one pass: the constructor finds or creates the stop-service flag, then the
 * refresh lets build() assemble the cards from the current build switches and options. Cards whose
 * data comes from a coroutine are returned as empty cards or holders and filled later, so their
 * place in the column is fixed from the start. A control stores its value first and then rebuilds
 * its card, the whole tab or the windows, depending on how far the change shows. Coroutines and
 * delayed callbacks hold QPointer or weak_ptr handles and test them after waiting, because a
 * rebuild can delete the widgets they came from.
 */
#include "general_tab.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QTimer>
#include <qcoro/qcorofuture.h>

#include "utils/json_limits.h"
#include "common/my_theme.h"
#include "common/option_helpers.h"
#include "common/translate.h"
#include "common/ui_helpers.h"
#include "common/widgets/switch_box.h"
#include "common/widgets/audio_input.h"
#include "common/widgets/refresh_wrapper.h"
#include "desktop/pages/desktop_tab_page.h"
#include "desktop/pages/settings/about_tab.h"
#include "desktop/pages/settings/desktop_setting_page.h"
#include "desktop/pages/settings/settings_hooks.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/native_model.h"
#include "utils/task_helpers.h"
#include "models/user_model.h"
#include "models/ffi_model.h"
#include "models/session_ffi.h"
#include "window_context.h"

namespace {

// Where the folder picker opens for `path`: the folder itself, or the nearest folder above it that
// exists (the recording folder is made only by the first recording); the home folder when none
// does. Without it the picker opened in the program's working folder.
QString existingFolderAtOrAbove(const QString &path) {
  // An empty path goes straight to the home folder; made absolute it would name the working folder
  // instead.
  if (!path.isEmpty()) {
    // With /home/u/Videos/rec missing and /home/u/Videos present, the first pass climbs one step
    // and the second returns /home/u/Videos.
    for (QString at = QDir::cleanPath(QFileInfo(path).absoluteFilePath());;) {
      if (QFileInfo(at).isDir()) return at;
      const QString above = QFileInfo(at).absolutePath();
      // A root is its own parent, so an unchanged path means there is nothing left to climb.
      // Without this break a missing drive would loop forever.
      if (above == at) break;
      at = above;
    }
  }
  return QDir::homePath();
}

// Shared by three places that must agree: the check box in otherCard, the write that clears it
// when the main toolbar option goes off, and the object name searched by scrollToMinToolbar.
const QString kMinToolbarKey = QStringLiteral("allow-monitor-switch-min-toolbar");

// The build switches, asked each time a card is built; a failed question counts as off.
struct GeneralBuild {
  bool incomingOnly = false;
  bool outgoingOnly = false;
  bool customClient = false;
  bool disableAccount = false;
  bool installed = false;
};

// The switches are read in order inside one try, so the first exception leaves that switch and the
// ones after it at false, while those already read keep their answers. If isCustomClient throws,
// incomingOnly and outgoingOnly are still right, but installed stays false.
GeneralBuild readGeneralBuild(cv::WindowContext &ctx) {
  GeneralBuild b;
  try {
    CorvaneImpl &core = PlatformFFI::of(ctx).bind();
    b.incomingOnly = core.isIncomingOnly();
    b.outgoingOnly = core.isOutgoingOnly();
    b.customClient = core.isCustomClient();
    b.disableAccount = core.isDisableAccount();
    b.installed = core.mainIsInstalled();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to read a build switch: ") + errorText(e));
  }
  return b;
}

// A failed lookup counts as not fixed, so the control stays usable instead of being locked by an
// error.
bool generalFixed(cv::WindowContext &ctx, const QString &key) {
  try {
    return isOptionFixed(ctx, key);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("isOptionFixed failed: ") + errorText(e));
    return false;
  }
}

// An option that is unset and one that could not be read both come back empty; callers treat the
// two alike, and only the log tells them apart.
QString localOptionOrEmpty(cv::WindowContext &ctx, const QString &key) {
  try {
    return PlatformFFI::of(ctx).bind().mainGetLocalOption(key);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("reading ") + key + QStringLiteral(" failed: ") + errorText(e));
    return {};
  }
}

QLabel *smallDimmedText(const QString &text, QWidget *parent) {
  auto *label = new QLabel(text, parent);
  label->setWordWrap(true);
  QFont f = label->font();
  // One point smaller than the label's font, but not below 6: 9 becomes 8. A font sized in pixels
  // reports -1 here and ends at 6 as well.
  f.setPointSizeF(std::max(6.0, f.pointSizeF() - 1));
  label->setFont(f);
  setDimmed(label, true);
  return label;
}

// Always "Y" or "N", whatever the build.
std::function<QCoro::Task<>(QString, bool)> yesNoLocalSetter(cv::WindowContext &ctx) {
  // The setter is stored in a check box and may be called after the context is gone, hence the
  // guarded pointer; in that case nothing is written.
  QPointer<cv::WindowContext> alive(&ctx);
  return [alive](QString key, bool on) -> QCoro::Task<> {
    if (!alive) co_return;
    co_await PlatformFFI::of(*alive).bind().mainSetLocalOption(key, on ? QStringLiteral("Y") : QStringLiteral("N"));
  };
}

// A folder path that opens the folder when it exists, else plain text.
class SettingsFolderLabel : public QLabel {
 public:
  // Whether the folder exists is passed in by the caller and not looked up again, so the underline
  // and the hand cursor show the state at the time the card was built.
  SettingsFolderLabel(const QString &path, bool exists, QWidget *parent) : QLabel(path, parent), path_(path), exists_(exists) {
    // A folder name may contain characters that QLabel would otherwise detect as rich text, so
    // that detection is turned off and the path shows literally.
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setObjectName(QStringLiteral("cvRecordingFolder"));
    if (exists) {
      QFont f = font();
      f.setUnderline(true);
      setFont(f);
      setCursor(Qt::PointingHandCursor);
    }
  }

 protected:
  void mouseReleaseEvent(QMouseEvent *event) override {
    // exists_ can be out of date by the time of the click; openRecordingFolder checks the disk
    // again before opening.
    if (exists_ && event->button() == Qt::LeftButton) GeneralTab::openRecordingFolder(path_);
    QLabel::mouseReleaseEvent(event);
  }

 private:
  QString path_;
  bool exists_;
};

}  // namespace

// ---- helpers ----

SettingsRebuildable::SettingsRebuildable(std::function<QWidget *()> builder, QWidget *parent)
    : QWidget(parent), builder_(std::move(builder)) {
  auto *lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  rebuild();
}

// With an empty builder the holder starts without content. recordingCard and wallpaperRow use it
// that way and call setContent once their data is there.
void SettingsRebuildable::rebuild() { setContent(builder_ ? builder_() : nullptr); }

// Replaces what the holder shows; null leaves it empty, which is how a card hides itself while
// keeping its place in the column.
void SettingsRebuildable::setContent(QWidget *widget) {
  if (content_) {
    // The old content may hold the very button whose click led to this rebuild, so it is hidden at
    // once but deleted only when control returns to the event loop. Deleting it here could destroy
    // a widget still running its own signal.
    content_->hide();
    content_->deleteLater();
  }
  content_ = widget;
  if (widget) layout()->addWidget(widget);
}

// The selected tab has to be read before the reload, since the page that knows it may not survive.
// When no settings page is registered, the General tab is opened.
void reloadAllWindowsKeepingSettings(cv::WindowContext &ctx) {
  SettingsTabKey shown = SettingsTabKey::general;
  if (auto page = ctx.registry().find<QPointer<DesktopSettingPage>>(QStringLiteral("settingPageController")); page && *page)
    shown = (*page)->selectedTab();
  reloadAllWindows(ctx);
  DesktopTabPage::onAddSetting(ctx, shown);
}

// Holds the folder picker and the folder opener as replaceable functions. The one static instance
// is returned by reference, so a replaced member takes effect for later calls from every tab;
// callers test the members, so either may be empty.
GeneralTabSeams &GeneralTab::seams() {
  static GeneralTabSeams s{
      [](QWidget *parent, const QString &start) {
        return pickFolderInTheme(parent, start, QStringLiteral("cvRecordingFolderPicker"));
      },
      [](const QUrl &url) { return QDesktopServices::openUrl(url); }};
  return s;
}

bool GeneralTab::openRecordingFolder(const QString &path) {
  // Only an existing directory, and only as a file: address: a regular file would be run or
  // opened by whatever the desktop associates with it.
  const QFileInfo info(path);
  // The path is checked at the moment of opening, not when the card was built, so a folder removed
  // in between is refused and logged.
  if (path.isEmpty() || !info.exists() || !info.isDir()) {
    cv::log(QStringLiteral("not opening a recording folder that is not a directory"));
    return false;
  }
  // The URL is built from the absolute path, so a relative one is resolved against the working
  // folder first. An empty opener gives false.
  return seams().openFolder && seams().openFolder(QUrl::fromLocalFile(info.absoluteFilePath()));
}

// ---- tab ----

GeneralTab::GeneralTab(cv::WindowContext &ctx, QWidget *parent)
    : SettingsTabFrame(ctx, parent), serviceAction_(std::make_shared<cv::Observable<bool>>(true)) {
  setObjectName(QStringLiteral("cvGeneralTab"));
  // The registered flag is shared, so a change made elsewhere reaches the service card through its
  // binding.
  serviceStopped_ = ctx.registry().find<cv::Observable<bool>>(QStringLiteral("stop-service"));
  if (!serviceStopped_) {
    // Without the home page (tests, other windows): read the option once.
    bool stopped = false;
    try {
      stopped = PlatformFFI::of(ctx).bind().mainGetOptionSync(QStringLiteral("stop-service")) == QLatin1String("Y");
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("reading stop-service failed: ") + errorText(e));
    }
    // A flag made here belongs to this tab alone: it keeps the value read once. A failed read
    // leaves it at false, which the card shows as running.
    serviceStopped_ = std::make_shared<cv::Observable<bool>>(stopped);
  }
  // Must stay last, because the service card dereferences serviceStopped_ while the tab is being
  // built.
  refresh();
}

void GeneralTab::build(QVBoxLayout *column) {
  // The order of this list is the order on screen. A card function returns null when its card does
  // not apply to this build or machine, and that entry is skipped.
  for (QWidget *card : {serviceCard(), themeCard(), languageCard(), hwcodecCard(), audioCard(), recordingCard(),
                        static_cast<QWidget *>(new WaylandCard(context())), otherCard()})
    if (card) column->addWidget(card);
}

// Asks for a start or stop and locks the card's controls for serviceActionMs. Requests made during
// that time are dropped, so a double click cannot send two. The card itself changes its text only
// when serviceStopped_ does.
void GeneralTab::serviceRequest(bool start) {
  if (!serviceAction_->value()) return;
  serviceAction_->set(false);
  start_service(context(), start);
  // The timer has no receiver object and fires even if the tab was deleted meanwhile; the weak
  // pointer then finds nothing and the callback does nothing.
  std::weak_ptr<cv::Observable<bool>> flag = serviceAction_;
  QTimer::singleShot(serviceActionMs, [flag] {
    if (auto f = flag.lock()) f->set(true);
  });
}

QWidget *GeneralTab::serviceCard() {
  cv::WindowContext &ctx = context();
  if (readGeneralBuild(ctx).outgoingOnly) return nullptr;
  bool hideStop = false;
  try {
    hideStop = PlatformFFI::of(ctx).bind().mainGetBuildinOption(QStringLiteral("hide-stop-service")) == QLatin1String("Y");
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to read a build switch: ") + errorText(e));
  }
  // The card is built by a function so that a change of either flag redraws just this card and not
  // the whole tab. hideStop is read once, outside the builder, and stays the same across those
  // redraws.
  auto *holder = new SettingsRebuildable([this, hideStop]() -> QWidget * {
    cv::WindowContext &c = context();
    // The option says stopped and the card speaks of running, so the value is inverted here once
    // and used below for the text, the switch and the extra button.
    const bool running = !serviceStopped_->value();
    // Where stopping is hidden, a running service shows no card at all. Once the service is
    // stopped the card appears, so it can still be started.
    if (hideStop && running) return nullptr;
    auto *card = new SettingsCard(c, QStringLiteral("Start on boot"));
    card->setObjectName(QStringLiteral("cvServiceCard"));
    auto *row = new QWidget;
    auto *lay = new QHBoxLayout(row);
    lay->setContentsMargins(0, 0, 0, 0);
    auto *texts = new QVBoxLayout;
    texts->addWidget(new QLabel(translate(c, running ? QStringLiteral("Service is running")
                                                     : QStringLiteral("Service is not running")),
                                row));
    texts->addWidget(smallDimmedText(
        translate(c, QStringLiteral("Keeps this PC reachable after a reboot even with nobody logged in")), row));
    lay->addLayout(texts, 1);
    auto *toggle = new SwitchBox(row);
    toggle->setObjectName(QStringLiteral("cvServiceSwitch"));
    toggle->setChecked(running);
    toggle->setEnabled(serviceAction_->value());
    // clicked fires for the user's action but not for setChecked, so putting the switch back below
    // does not start another request.
    connect(toggle, &QCheckBox::clicked, toggle, [this, toggle, running](bool on) {
      // The switch follows the stored option (the home page's poll), not the click.
      const QSignalBlocker block(toggle);
      toggle->setChecked(running);
      serviceRequest(on);
    });
    lay->addWidget(toggle);
    card->addChild(row);
    if (!running) {
      card->addChild(settingsButton(c, QStringLiteral("Enable service"), [this] { serviceRequest(true); }, {},
                                    serviceAction_->value()));
      card->addChild(smallDimmedText(
          translate(c, QStringLiteral("Temporarily disable your antivirus before installing, otherwise the service "
                                      "installation may fail. You can turn it back on as soon as the installation "
                                      "finishes.")),
          card));
    }
    return card;
  });
  // Both flags redraw the card: serviceStopped_ for the text and the switch position,
  // serviceAction_ for whether the controls are enabled.
  serviceStopped_->bind(holder, [holder](const bool &) { holder->rebuild(); });
  serviceAction_->bind(holder, [holder](const bool &) { holder->rebuild(); });
  return holder;
}

QWidget *GeneralTab::themeCard() {
  cv::WindowContext &ctx = context();
  const ThemeMode pref = MyTheme::of(ctx).getThemeModePreference();
  const QString group = toShortString(pref);
  const bool fixed = generalFixed(ctx, QStringLiteral("theme"));
  auto *card = new SettingsCard(ctx, QStringLiteral("Theme"));
  card->setObjectName(QStringLiteral("cvThemeCard"));
  const std::pair<QString, QString> radios[] = {{QStringLiteral("Light"), QStringLiteral("light")},
                                                {QStringLiteral("Dark"), QStringLiteral("dark")},
                                                {QStringLiteral("Follow System"), QStringLiteral("system")}};
  QPointer<GeneralTab> self(this);
  for (const auto &[label, value] : radios) {
    // Left empty when the theme is fixed, so the radios still show the current choice but have no
    // action behind them.
    std::function<void()> choose;
    if (!fixed)
      choose = [self, value = value] {
        if (!self) return;
        // The coroutine takes its data as parameters because parameters are kept in the
        // coroutine's own frame, while captures live in the lambda object, which is gone once this
        // handler returns. The other local coroutines here follow the same pattern.
        auto apply = [](QPointer<GeneralTab> tab, QString v) -> QCoro::Task<> {
          co_await MyTheme::of(tab->context()).changeDarkMode(themeModeFromText(v));
          // The tab may have been deleted while the theme change was awaited, so it is tested
          // before the rebuild that moves the radio mark.
          if (tab) tab->refresh();
        };
        spawnLogged(apply(self, value), QStringLiteral("changeDarkMode"));
      };
    auto *radio = new SettingsRadio(ctx, label, group == value, choose);
    radio->setObjectName(QStringLiteral("cvTheme_") + value);
    card->addChild(radio);
  }
  return card;
}

// Returns the card with no box in it and adds the box when the language list arrives. If the call
// throws, the card stays empty; if the answer is not a list, the box offers just the default
// entry.
QWidget *GeneralTab::languageCard() {
  cv::WindowContext &ctx = context();
  auto *card = new SettingsCard(ctx, QStringLiteral("Language"));
  card->setObjectName(QStringLiteral("cvLanguageCard"));
  auto load = [](QPointer<SettingsCard> card, QPointer<cv::WindowContext> alive) -> QCoro::Task<> {
    QString answer;
    try {
      answer = co_await PlatformFFI::of(*alive).bind().mainGetLangs();
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("main_get_langs failed: ") + errorText(e));
      co_return;
    }
    if (!card || !alive) co_return;
    cv::WindowContext &c = *alive;
    const nlohmann::json list = parseBoundedJsonOrDiscarded(answer.toStdString());
    QStringList codes;
    QHash<QString, QString> names;
    if (list.is_array()) {
      for (const auto &pair : list) {
        // Expects pairs such as ["de", "Deutsch"]. An entry of another shape is skipped by itself,
        // and the rest of the list is still used.
        if (!pair.is_array() || pair.size() < 2 || !pair[0].is_string() || !pair[1].is_string()) continue;
        const QString code = QString::fromStdString(pair[0].get<std::string>());
        if (!names.contains(code)) codes << code;
        names[code] = QString::fromStdString(pair[1].get<std::string>());  // a repeated code takes the later name
      }
    } else {
      cv::log(QStringLiteral("the language list is not a JSON list"));
    }
    // The default entry comes first, and keys and values are filled in step because the box
    // matches them by position.
    QStringList keys{defaultOptionLang(c)};
    QStringList values{translate(c, QStringLiteral("Default"))};
    for (const QString &code : codes) {
      keys << code;
      values << names.value(code);
    }
    const QString stored = localOptionOrEmpty(c, QStringLiteral("lang"));
    // A stored code that the list does not contain, or an empty one, selects the default entry.
    auto *box = new ComboBox(keys, values, keys.contains(stored) ? stored : defaultOptionLang(c),
                             [alive](const QString &key) {
                               auto change = [](QPointer<cv::WindowContext> a, QString k) -> QCoro::Task<> {
                                 co_await PlatformFFI::of(*a).bind().mainSetLocalOption(QStringLiteral("lang"), k);
                                 if (!a) co_return;
                                 // Runs after the write has finished, because the rebuilt language
                                 // card reads the stored code back and would otherwise show the
                                 // previous one.
                                 reloadAllWindowsKeepingSettings(*a);
                                 forgetLogged(PlatformFFI::of(*a).bind().mainChangeLanguage(k),
                                              QStringLiteral("main_change_language"));
                               };
                               if (alive) spawnLogged(change(alive, key), QStringLiteral("language change"));
                             },
                             !generalFixed(c, QStringLiteral("lang")));
    box->setObjectName(QStringLiteral("cvLanguageBox"));
    box->setContentsMargins(15, 0, 0, 0);
    card->addChild(box);
  };
  spawnLogged(load(QPointer<SettingsCard>(card), QPointer<cv::WindowContext>(&ctx)), QStringLiteral("language list"));
  return card;
}

QWidget *GeneralTab::hwcodecCard() {
  cv::WindowContext &ctx = context();
  bool has = false;
  try {
    CorvaneImpl &core = PlatformFFI::of(ctx).bind();
    // Either kind of support is enough for the card, and the second question is asked only when
    // the first says no. A failed question counts as no support, which drops the card.
    has = core.mainHasHwcodec() || core.mainHasVram();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("reading the hardware codecs failed: ") + errorText(e));
  }
  if (!has) return nullptr;
  OptionCheckBoxArgs args;
  QPointer<cv::WindowContext> alive(&ctx);
  args.update = [alive](bool on) {
    // Only switching the option on starts a check, and it is not waited for; switching it off
    // needs none.
    if (on && alive) forgetLogged(PlatformFFI::of(*alive).bind().mainCheckHwcodec(), QStringLiteral("main_check_hwcodec"));
  };
  auto *card = new SettingsCard(ctx, QStringLiteral("Hardware Codec"),
                                {new OptionCheckBox(ctx, QStringLiteral("Enable hardware codec"),
                                                    QStringLiteral("enable-hwcodec"), args)});
  card->setObjectName(QStringLiteral("cvHwcodecCard"));
  return card;
}

QWidget *GeneralTab::audioCard() {
  cv::WindowContext &ctx = context();
  if (readGeneralBuild(ctx).outgoingOnly) return nullptr;
  QPointer<GeneralTab> self(this);
  QPointer<cv::WindowContext> alive(&ctx);
  // AudioInput supplies the devices, the current one and the setter; the function given here only
  // turns them into a card.
  return new AudioInput(
      ctx,
      [self, alive](const QStringList &devices, const QString &current,
                    std::function<void(const QString &)> setDevice) -> QWidget * {
        if (!alive) return nullptr;
        auto *box = new ComboBox(devices, devices, current, [self, setDevice](const QString &device) {
          // The device is set before the refresh, so the rebuilt card is made after the choice was
          // handed over.
          setDevice(device);
          if (self) self->refresh();
        });
        box->setObjectName(QStringLiteral("cvAudioInputBox"));
        box->setContentsMargins(15, 0, 0, 0);
        auto *card = new SettingsCard(*alive, QStringLiteral("Audio Input Device"), {box});
        card->setObjectName(QStringLiteral("cvAudioCard"));
        return card;
      },
      false, false);
}

// Returns an empty holder and fills it from a coroutine. The rows depend on the build: installed
// with both directions gives Incoming (service folder) and Outgoing (user folder); not installed
// gives one Directory row with the user folder; installed and incoming only gives one Directory
// row with the service folder and no Change button.
QWidget *GeneralTab::recordingCard() {
  cv::WindowContext &ctx = context();
  const GeneralBuild b = readGeneralBuild(ctx);
  auto *holder = new SettingsRebuildable({});
  auto load = [](QPointer<GeneralTab> self, QPointer<SettingsRebuildable> holder, GeneralBuild b) -> QCoro::Task<> {
    QString userDir;
    QString serviceDir;
    try {
      CorvaneImpl &core = PlatformFFI::of(self->context()).bind();
      userDir = core.mainVideoSaveDirectory(false);
      if (b.installed) serviceDir = core.mainVideoSaveDirectory(true);
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("reading the recording folders failed: ") + errorText(e));
      // Without the folders there is nothing reliable to show, so the holder stays empty and the
      // whole card is missing.
      co_return;
    }
    const bool userExists = QFileInfo(userDir).isDir();
    const bool serviceExists = b.installed && QFileInfo(serviceDir).isDir();
    // From here on the coroutine may resume after a rebuild has replaced the tab's content, so
    // both the tab and the holder are tested before they are used.
    co_await cv::sleepFor(0);
    if (!self || !holder) co_return;
    cv::WindowContext &c = self->context();
    auto *card = new SettingsCard(c, QStringLiteral("Recording"));
    card->setObjectName(QStringLiteral("cvRecordingCard"));
    if (!b.outgoingOnly)
      card->addChild(new OptionCheckBox(c, QStringLiteral("Automatically record incoming sessions"),
                                        QStringLiteral("allow-auto-record-incoming")));
    if (!b.incomingOnly) {
      OptionCheckBoxArgs local;
      local.isServer = false;
      card->addChild(new OptionCheckBox(c, QStringLiteral("Automatically record outgoing sessions"),
                                        QStringLiteral("allow-auto-record-outgoing"), local));
    }
    // Captures the context by reference, which is fine because it is called only further down in
    // this same coroutine, with no wait in between.
    auto folderRow = [&c](const QString &label, const QString &path, bool exists, QWidget *button) {
      auto *row = new QWidget;
      row->setObjectName(QStringLiteral("cvRecordingRow"));
      auto *lay = new QHBoxLayout(row);
      lay->setContentsMargins(15, 0, 0, 0);
      auto *name = new QLabel(translate(c, label) + QStringLiteral(":"), row);
      name->setObjectName(QStringLiteral("cvRecordingRowLabel"));
      lay->addWidget(name);
      lay->addWidget(new SettingsFolderLabel(path, exists, row), 1);
      if (button) lay->addWidget(button);
      return row;
    };
    // The service folder has no Change button; the option behind the button, video-save-directory,
    // belongs to the user folder's row.
    if (b.installed && !b.outgoingOnly)
      card->addChild(folderRow(b.incomingOnly ? QStringLiteral("Directory") : QStringLiteral("Incoming"), serviceDir,
                               serviceExists, nullptr));
    if (!(b.installed && b.incomingOnly)) {
      auto *change = new QPushButton(translate(c, QStringLiteral("Change")));
      change->setObjectName(QStringLiteral("cvRecordingChange"));
      change->setEnabled(!generalFixed(c, QStringLiteral("video-save-directory")));
      QPointer<GeneralTab> tab = self;
      QObject::connect(change, &QPushButton::clicked, change, [tab, userDir, change] {
        if (!tab || !GeneralTab::seams().pickFolder) return;
        const QString chosen = GeneralTab::seams().pickFolder(change, existingFolderAtOrAbove(userDir));
        // An empty answer means that no folder was chosen, so the stored one is kept.
        if (chosen.isEmpty()) return;
        auto store = [](QPointer<GeneralTab> t, QString path) -> QCoro::Task<> {
          co_await PlatformFFI::of(t->context()).bind().mainSetLocalOption(QStringLiteral("video-save-directory"), path);
          if (t) t->refresh();
        };
        spawnLogged(store(tab, chosen), QStringLiteral("video-save-directory"));
      });
      // The label names a direction only when both rows are shown. An outgoing-only build, or one
      // that is not installed, has a single row and calls it Directory.
      const bool plainDirectory = !b.installed || b.outgoingOnly;
      card->addChild(folderRow(plainDirectory ? QStringLiteral("Directory") : QStringLiteral("Outgoing"), userDir,
                               userExists, change));
    }
    holder->setContent(card);
  };
  spawnLogged(load(QPointer<GeneralTab>(this), QPointer<SettingsRebuildable>(holder), b), QStringLiteral("recording folders"));
  return holder;
}

// The holder takes its place in the card at once, so the row appears in the right position even
// though the answer comes later. An unsupported system or a failed question leaves it empty.
QWidget *GeneralTab::wallpaperRow() {
  auto *holder = new SettingsRebuildable({});
  holder->setObjectName(QStringLiteral("cvWallpaperRow"));
  auto load = [](QPointer<GeneralTab> self, QPointer<SettingsRebuildable> holder) -> QCoro::Task<> {
    bool supported = false;
    try {
      supported = co_await PlatformFFI::of(self->context()).bind().mainSupportRemoveWallpaper();
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("main_support_remove_wallpaper failed: ") + errorText(e));
    }
    if (!self || !holder || !supported) co_return;
    cv::WindowContext &c = self->context();
    auto *row = new QWidget;
    auto *lay = new QHBoxLayout(row);
    lay->setContentsMargins(0, 0, 0, 0);
    OptionCheckBoxArgs args;
    QPointer<GeneralTab> tab = self;
    // The Test button exists only while the option is on, so a change rebuilds the tab to add or
    // remove it.
    args.update = [tab](bool) {
      if (tab) tab->refresh();
    };
    const QString key = QStringLiteral("allow-remove-wallpaper");
    lay->addWidget(new OptionCheckBox(c, QStringLiteral("Remove wallpaper during incoming sessions"), key, args), 1);
    bool on = false;
    try {
      on = mainGetBoolOptionSync(c, key);
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("reading ") + key + QStringLiteral(" failed: ") + errorText(e));
    }
    if (on) {
      QPointer<cv::WindowContext> alive(&c);
      // The same 5 goes to the button's countdown and to the wallpaper test; change them together
      // or the two no longer match.
      lay->addWidget(new SettingsCountDownButton(c, QStringLiteral("Test"), 5, [alive] {
        if (alive) forgetLogged(PlatformFFI::of(*alive).bind().mainTestWallpaper(5), QStringLiteral("main_test_wallpaper"));
      }));
    }
    holder->setContent(row);
  };
  spawnLogged(load(QPointer<GeneralTab>(this), QPointer<SettingsRebuildable>(holder)), QStringLiteral("wallpaper support"));
  return holder;
}

// Returns null when WebRTC is switched off, and otcherCard then adds no row. A failed read counts
// as on, so the row is shown.
QWidget *GeneralTab::relayDelayRow() {
  cv::WindowContext &ctx = context();
  const QString key = QStringLiteral("relay-fallback-delay");
  const QString stored = localOptionOrEmpty(ctx, key);
  bool webrtc = true;
  try {
    webrtc = mainGetLocalBoolOptionSync(ctx, QStringLiteral("enable-webrtc"));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("reading enable-webrtc failed: ") + errorText(e));
  }
  if (!webrtc) return nullptr;
  const bool usable = !generalFixed(ctx, key);
  auto *field = new QLineEdit(stored);
  field->setObjectName(QStringLiteral("cvRelayDelayField"));
  field->setFixedWidth(80);
  field->setPlaceholderText(QStringLiteral("2.5"));
  field->setEnabled(usable);
  // A keystroke that would break the pattern is refused; the field never empties itself.
  field->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("^([0-9]|[1-9][0-9])(\\.[0-9]?)?$")), field));
  auto *apply = new QPushButton(translate(ctx, QStringLiteral("Apply")));
  apply->setObjectName(QStringLiteral("cvRelayDelayApply"));
  auto *box = new QWidget;
  auto *lay = new QHBoxLayout(box);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(field);
  lay->addWidget(apply);
  // Holds the value last stored and is shared by the handlers below, so Apply can tell an edited
  // field from an unchanged one without asking the core again.
  auto applied = std::make_shared<QString>(stored);
  // Apply is visible only while the text differs from the stored value, and enabled only for text
  // that may be stored. With 2.5 stored, typing 2. shows it disabled and 2.8 enables it; 0 and 0.0
  // stay disabled. An empty field is not a number, so it is not taken for zero and can be applied.
  auto refreshApply = [field, apply, applied, usable] {
    const QString edited = field->text().trimmed();
    apply->setVisible(edited != applied->trimmed());
    bool isNumber = false;
    const double v = edited.toDouble(&isNumber);
    const bool zero = isNumber && v == 0;
    apply->setEnabled(usable && !edited.endsWith(QLatin1Char('.')) && !zero);
  };
  refreshApply();
  QObject::connect(field, &QLineEdit::textChanged, apply, [refreshApply](const QString &) { refreshApply(); });
  // Return in the field applies it, as the button beside it would.
  QObject::connect(field, &QLineEdit::returnPressed, apply, [apply] {
    // The pattern accepts 2. and 0, so Return can arrive while Apply is disabled; this test keeps
    // such text from being stored. A hidden button means there is no change to store.
    if (!apply->isHidden() && apply->isEnabled()) apply->click();
  });
  QPointer<cv::WindowContext> alive(&ctx);
  QObject::connect(apply, &QPushButton::clicked, apply, [alive, field, applied, refreshApply, key] {
    const QString text = field->text().trimmed();
    auto store = [](QPointer<cv::WindowContext> a, QPointer<QLineEdit> f, std::shared_ptr<QString> applied,
                    std::function<void()> done, QString key, QString text) -> QCoro::Task<> {
      if (!a) co_return;
      co_await PlatformFFI::of(*a).bind().mainSetLocalOption(key, text);
      // If the write throws, the lines below are skipped: the old value stays in applied and the
      // button remains available for another try.
      if (!f) co_return;
      // The field is put back to the text that was stored, so anything typed during the write is
      // replaced. This can run refreshApply with the old applied value, which is why done()
      // follows once applied is updated.
      if (f->text() != text) f->setText(text);
      *applied = text;
      done();
    };
    spawnLogged(store(alive, QPointer<QLineEdit>(field), applied, refreshApply, key, text), key);
  });
  auto *row = subLabeledWidget(ctx, QStringLiteral("Relay fallback delay in seconds"), box, usable);
  row->setObjectName(QStringLiteral("cvRelayDelayRow"));
  row->setToolTip(translate(ctx, QStringLiteral("relay-fallback-delay-tip")));
  return row;
}

QWidget *GeneralTab::otherCard() {
  cv::WindowContext &ctx = context();
  const GeneralBuild b = readGeneralBuild(ctx);
  auto *card = new SettingsCard(ctx, QStringLiteral("Other"));
  card->setObjectName(QStringLiteral("cvOtherCard"));
  QPointer<GeneralTab> self(this);
  QPointer<cv::WindowContext> alive(&ctx);
  auto refreshTab = [self](bool) {
    if (self) self->refresh();
  };
  auto reloadAll = [alive](bool) {
    if (alive) reloadAllWindowsKeepingSettings(*alive);
  };
  // Adds one check box to the card. isServer is written over whatever args carried, so it has to
  // be given with each call and not set in args.
  auto box = [&](const QString &label, const QString &key, bool isServer, OptionCheckBoxArgs args = {}) {
    args.isServer = isServer;
    card->addChild(new OptionCheckBox(ctx, label, key, std::move(args)));
  };
  auto withTip = [](const QString &tip) {
    OptionCheckBoxArgs a;
    a.tip = tip;
    return a;
  };
  // Adds the explicit Y or N setter to the given arguments and keeps the rest, so it can be
  // combined with withTip.
  auto yesNo = [&](OptionCheckBoxArgs a = {}) {
    a.optSetter = yesNoLocalSetter(ctx);
    return a;
  };

  if (!b.incomingOnly) box(QStringLiteral("Confirm before closing multiple tabs"), QStringLiteral("enable-confirm-closing-tabs"), false);
  if (!b.incomingOnly) {
    OptionCheckBoxArgs a;
    a.update = reloadAll;
    box(QStringLiteral("allow-remote-toolbar-docking-any-edge"), QStringLiteral("allow-multi-edge-toolbar-dock"), false, a);
  }
  if (!b.outgoingOnly) box(QStringLiteral("Adaptive bitrate"), QStringLiteral("enable-abr"), true);
  if (!b.outgoingOnly) card->addChild(wallpaperRow());
  if (!b.incomingOnly) {
    box(QStringLiteral("Open connection in new tab"), QStringLiteral("enable-open-new-connections-in-tabs"), false);
    box(QStringLiteral("Reuse one connection for port forwarding"), QStringLiteral("enable-port-forward-mux"), false,
        withTip(QStringLiteral("port-forward-mux-tip")));
    OptionCheckBoxArgs texture = yesNo(withTip(QStringLiteral("texture_render_tip")));
    // The box shows the renderer state reported by the core instead of the plain option value;
    // without a context it reads as off.
    texture.optGetter = [alive] { return alive && PlatformFFI::of(*alive).bind().mainGetUseTextureRender(); };
    box(QStringLiteral("Use texture rendering"), QStringLiteral("use-texture-render"), false, texture);
    box(QStringLiteral("Use D3D rendering"), QStringLiteral("allow-d3d-render"), false, withTip(QStringLiteral("d3d_render_tip")));
  }
  if (!b.customClient) box(QStringLiteral("Check for software update on startup"), QStringLiteral("enable-check-update"), false);
  // Auto update needs an installed program as well, while the startup check above is offered
  // without one.
  if (!b.customClient && b.installed) box(QStringLiteral("Auto update"), QStringLiteral("allow-auto-update"), true);
  if (!b.outgoingOnly) box(QStringLiteral("Capture screen using DirectX"), QStringLiteral("enable-directx-capture"), true);
  if (!b.incomingOnly) {
    box(QStringLiteral("Enable TCP hole punching"), QStringLiteral("enable-tcp-punch"), false);
    box(QStringLiteral("Enable UDP hole punching"), QStringLiteral("enable-udp-punch"), false, yesNo());
    box(QStringLiteral("Enable IPv6 P2P connection"), QStringLiteral("enable-ipv6-punch"), false, yesNo());
    OptionCheckBoxArgs webrtc = yesNo();
    // The delay row right below depends on this option, so the tab is rebuilt for it to appear or
    // go away.
    webrtc.update = refreshTab;
    box(QStringLiteral("Enable WebRTC P2P connection"), QStringLiteral("enable-webrtc"), false, webrtc);
    if (QWidget *delay = relayDelayRow()) card->addChild(delay);
    box(QStringLiteral("Sync clipboard between sessions"), QStringLiteral("allow-sync-clipboard-between-sessions"), false,
        withTip(QStringLiteral("sync-clipboard-between-sessions-tip")));
    box(QStringLiteral("keep-awake-during-outgoing-sessions-label"), QStringLiteral("keep-awake-during-outgoing-sessions"),
        false, yesNo());
  }
  if (!b.disableAccount) {
    OptionCheckBoxArgs note;
    // Switching the note on needs a signed-in user, so the login dialog is awaited first;
    // switching it off skips the question. A missing user model counts as signed out.
    note.optSetter = [alive](QString key, bool on) -> QCoro::Task<> {
      if (!alive) co_return;
      if (on) {
        const auto global = alive->registry().find<FFI>();
        const bool signedIn = global && global->userModel() && global->userModel()->isLogin();
        if (!signedIn) {
          const bool ok = co_await SettingsHooks::of(*alive).loginDialog(*alive);
          if (!ok || !alive) co_return;  // nothing stored: the box shows the stored value again
        }
      }
      co_await mainSetLocalBoolOption(*alive, key, on);
    };
    box(QStringLiteral("note-at-conn-end-tip"), QStringLiteral("allow-ask-for-note"), false, note);
  }
  {
    OptionCheckBoxArgs main;
    main.update = [self, alive](bool on) {
      auto after = [](QPointer<GeneralTab> tab, QPointer<cv::WindowContext> a, bool on) -> QCoro::Task<> {
        if (!a) co_return;
        // The minimized-toolbar option depends on this one, so it is cleared before the rebuild.
        // Otherwise it would stay on in the store while its box is no longer shown.
        if (!on) co_await mainSetLocalBoolOption(*a, kMinToolbarKey, false);
        if (tab) tab->refresh();
        if (!a) co_return;
        reloadAllWindowsKeepingSettings(*a);
        if (!on) co_return;
        // Lets the reload settle before scrolling. The page is then looked up again in the
        // registry, because the tab this handler started from may have been replaced by the
        // reload.
        co_await cv::sleepFor(0);
        if (!a) co_return;
        if (auto page = a->registry().find<QPointer<DesktopSettingPage>>(QStringLiteral("settingPageController")); page && *page)
          if (auto *general = qobject_cast<GeneralTab *>((*page)->pageOf(SettingsTabKey::general)))
            general->scrollToMinToolbar();
      };
      spawnLogged(after(self, alive, on), QStringLiteral("monitor switch"));
    };
    box(QStringLiteral("Show monitor switch button on the main toolbar"), QStringLiteral("allow-monitor-switch-main-toolbar"),
        false, main);
  }
  bool mainOn = false;
  try {
    mainOn = mainGetLocalBoolOptionSync(ctx, QStringLiteral("allow-monitor-switch-main-toolbar"));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("reading allow-monitor-switch-main-toolbar failed: ") + errorText(e));
  }
  // The dependent box is shown only while the main toolbar option is on, indented beneath it. A
  // failed read counts as off and hides it.
  if (mainOn) {
    OptionCheckBoxArgs a;
    a.isServer = false;
    a.update = reloadAll;
    auto *minBox = new OptionCheckBox(ctx, QStringLiteral("Show on the minimized toolbar"), kMinToolbarKey, a);
    minBox->setContentsMargins(30, 0, 0, 0);
    card->addChild(minBox);
  }
  return card;
}

// Called after the monitor switch is turned on, to bring the newly shown box into view. It finds
// the box by object name and does nothing when there is no content or no such box. The vertical
// margin of half the viewport places it near the middle and not at the very edge.
void GeneralTab::scrollToMinToolbar() {
  if (!content()) return;
  if (auto *w = content()->findChild<QWidget *>(QStringLiteral("cvOption_") + kMinToolbarKey))
    ensureWidgetVisible(w, 0, viewport()->height() / 2);
}
