/*
 * Builds the settings tab where the user picks defaults, stored through the core, for view style,
 * scrolling, image quality, codec, trackpad speed, privacy mode and a list of yes/no options. Each
 * card reads its stored value while it is being built, and a change is written back
 * asynchronously. Most writes end in refresh(), so the new choice shows because the cards are
 * built again from what is stored, not because a control updates itself. The edge thickness and
 * trackpad controls skip that step and keep showing their own value. Options reported as fixed or
 * read-only are shown but cannot be changed.
 */
#include "display_tab.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <cmath>
#include <qcoro/qcorofuture.h>

#include "common/option_helpers.h"
#include "common/translate.h"
#include "common/widgets/trackpad_speed_widget.h"
#include "desktop/widgets/edge_thickness_control.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/native_model.h"
#include "utils/task_helpers.h"
#include "utils/json_limits.h"
#include "window_context.h"

namespace {

// Tells whether the option is locked against changes. A lookup that throws is logged and counts as
// not fixed, so the control stays usable.
bool displayFixed(cv::WindowContext &ctx, const QString &key) {
  try {
    return isOptionFixed(ctx, key);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("isOptionFixed failed: ") + errorText(e));
    return false;
  }
}

// A stored number, or `fallback` when the text does not read as one.
double displayNumber(const QString &text, double fallback) {
  bool ok = false;
  const double v = text.trimmed().toDouble(&ok);
  return ok && std::isfinite(v) ? v : fallback;
}

// A row of the other defaults: check box and label; a tap on the row toggles too.
class DefaultOptionRow : public QWidget {
 public:
  DefaultOptionRow(cv::WindowContext &ctx, const QString &label, bool on, bool readOnly, std::function<void(bool)> change)
      : change_(std::move(change)), on_(on), readOnly_(readOnly) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 0, 0);
    box_ = new QCheckBox(this);
    box_->setObjectName(QStringLiteral("cvDefaultBox"));
    box_->setChecked(on);
    box_->setEnabled(!readOnly);
    row->addWidget(box_);
    row->addWidget(new QLabel(translate(ctx, label), this), 1);
    // Qt has already flipped the box when clicked arrives. The handler puts it back to the stored
    // state and goes through toggle(), so the box never shows a value that has not been written.
    connect(box_, &QCheckBox::clicked, this, [this] {
      const QSignalBlocker block(box_);
      box_->setChecked(on_);
      toggle();
    });
  }

 protected:
  // Accepting the press makes this row receive the matching release; QWidget's default would
  // ignore it and pass it on to the parent.
  void mousePressEvent(QMouseEvent *event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent *event) override {
    // Only a left release inside the row counts, so dragging off the row before letting go cancels
    // the tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) toggle();
    QWidget::mouseReleaseEvent(event);
  }

 private:
  // Asks for the opposite of the stored state and leaves on_ alone. A row with on_ true calls
  // change_(false).
  void toggle() {
    if (!readOnly_ && change_) change_(!on_);
  }
  std::function<void(bool)> change_;
  // The state the row was built with; it never changes during the row's life, because a successful
  // write replaces the row through a refresh.
  bool on_;
  bool readOnly_;
  QCheckBox *box_;
};

}  // namespace

DisplayTab::DisplayTab(cv::WindowContext &ctx, QWidget *parent) : SettingsTabFrame(ctx, parent) {
  setObjectName(QStringLiteral("cvDisplayTab"));
  refresh();
}

// Reads a stored user default. A failure is logged and gives an empty string, which matches no
// radio value and makes displayNumber use its fallback.
QString DisplayTab::defaultOf(const QString &key) {
  try {
    return PlatformFFI::of(context()).bind().mainGetUserDefaultOption(key);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("reading the default ") + key + QStringLiteral(" failed: ") + errorText(e));
    return {};
  }
}

// Starts the write and returns before it is finished. Pass rebuild as false for a control that
// must survive its own change, such as a slider being dragged.
void DisplayTab::writeDefault(const QString &key, const QString &value, bool rebuild) {
  // The lambda captures nothing and takes everything as parameters, because a coroutine copies its
  // parameters into its frame, while captures would die with the local lambda object.
  auto write = [](QPointer<DisplayTab> self, QString k, QString v, bool rebuild) -> QCoro::Task<> {
    co_await PlatformFFI::of(self->context()).bind().mainSetUserDefaultOption(k, v);
    // The tab may have been destroyed during the await, so the guarded pointer is tested again
    // before use.
    if (self && rebuild) self->refresh();
  };
  spawnLogged(write(QPointer<DisplayTab>(this), key, value, rebuild), key);
}

void DisplayTab::build(QVBoxLayout *column) {
  const QList<std::pair<QString, QString>> view{{QStringLiteral("Scale original"), QStringLiteral("original")},
                                                {QStringLiteral("Scale adaptive"), QStringLiteral("adaptive")}};
  // The order of this list is the order on screen. privacyModeImpl() may return nullptr, which the
  // loop skips.
  for (QWidget *card : {radioCard(QStringLiteral("Default View Style"), QStringLiteral("view_style"), view),
                        scrollStyle(), imageQuality(), codec(), trackpadSpeed(), privacyModeImpl(), other()})
    if (card) column->addWidget(card);
}

// Builds one card of exclusive choices, each a label and the value stored for it, with an optional
// extra widget under the radios. If the stored value matches none of them, no radio is selected.
QWidget *DisplayTab::radioCard(const QString &title, const QString &key, const QList<std::pair<QString, QString>> &radios,
                               QWidget *below) {
  cv::WindowContext &ctx = context();
  const QString group = defaultOf(key);
  const bool fixed = displayFixed(ctx, key);
  auto *card = new SettingsCard(ctx, title);
  card->setObjectName(QStringLiteral("cvCard_") + key);
  QPointer<DisplayTab> self(this);
  for (const auto &[label, value] : radios) {
    // Stays empty for a fixed option, so the radio is created without an action.
    std::function<void()> choose;
    if (!fixed)
      choose = [self, key, value = value] {
        if (self) self->writeDefault(key, value);
      };
    auto *radio = new SettingsRadio(ctx, label, group == value, choose);
    radio->setObjectName(QStringLiteral("cvRadio_") + value);
    card->addChild(radio);
  }
  if (below) card->addChild(below);
  return card;
}

QWidget *DisplayTab::scrollStyle() {
  cv::WindowContext &ctx = context();
  QWidget *slider = nullptr;
  // The thickness slider exists only while edge scrolling is the stored style. Choosing that radio
  // writes the value and refreshes the tab, which brings the slider in; choosing another removes
  // it the same way.
  if (defaultOf(QStringLiteral("scroll_style")) == QLatin1String("scrolledge")) {
    const QString key = QStringLiteral("edge-scroll-edge-thickness");
    std::function<void(double)> changed;
    QPointer<DisplayTab> self(this);
    if (!displayFixed(ctx, key))
      changed = [self, key](double v) {
        // No rebuild: it would end the drag; the slider shows the value it wrote.
        if (self) self->writeDefault(key, QString::number(std::lround(v)), false);
      };
    // A missing or unreadable thickness starts at 100. Dragging to 42.6 stores "43", since the
    // callback rounds to a whole number.
    auto *control = new EdgeThicknessControl(displayNumber(defaultOf(key), 100), changed);
    control->setObjectName(QStringLiteral("cvEdgeThickness"));
    slider = control;
  }
  return radioCard(QStringLiteral("Default Scroll Style"), QStringLiteral("scroll_style"),
                   {{QStringLiteral("ScrollAuto"), QStringLiteral("scrollauto")},
                    {QStringLiteral("Scrollbar"), QStringLiteral("scrollbar")},
                    {QStringLiteral("ScrollEdge"), QStringLiteral("scrolledge")}},
                   slider);
}

QWidget *DisplayTab::imageQuality() {
  QWidget *custom = nullptr;
  // Works like the scroll style slider: the extra controls appear only when "custom" is the stored
  // quality.
  if (defaultOf(QStringLiteral("image_quality")) == QLatin1String("custom")) custom = customImageQualitySetting(context());
  return radioCard(QStringLiteral("Default Image Quality"), QStringLiteral("image_quality"),
                   {{QStringLiteral("Good image quality"), QStringLiteral("best")},
                    {QStringLiteral("Balanced"), QStringLiteral("balanced")},
                    {QStringLiteral("Optimize reaction time"), QStringLiteral("low")},
                    {QStringLiteral("Custom"), QStringLiteral("custom")}},
                   custom);
}

// Reads the core's JSON report and returns the codecs marked true, h264 before h265. The error
// text is written only on failure, so the caller must pass in an empty string to tell the cases
// apart.
QStringList DisplayTab::hardwareCodecs(const QString &report, QString *error) {
  QStringList codecs;
  const nlohmann::json doc = parseBoundedJsonOrDiscarded(report.toStdString());
  // Returns what was collected so far, not an empty list: {"h264": true, "h265": 1} sets the error
  // and still yields h264.
  auto fail = [&](const QString &why) {
    if (error) *error = why;
    return codecs;
  };
  if (!doc.is_object()) return fail(QStringLiteral("not a JSON object"));
  for (const char *key : {"h264", "h265"}) {
    const auto it = doc.find(key);
    if (it == doc.end()) continue;  // missing counts as false
    if (!it->is_boolean()) return fail(QStringLiteral("\"") + QLatin1String(key) + QStringLiteral("\" is not a boolean"));
    if (it->get<bool>()) codecs << QString::fromLatin1(key);
  }
  return codecs;
}

QWidget *DisplayTab::codec() {
  QList<std::pair<QString, QString>> radios{{QStringLiteral("Auto"), QStringLiteral("auto")},
                                            {QStringLiteral("VP8"), QStringLiteral("vp8")},
                                            {QStringLiteral("VP9"), QStringLiteral("vp9")},
                                            {QStringLiteral("AV1"), QStringLiteral("av1")}};
  QString report;
  try {
    report = PlatformFFI::of(context()).bind().mainSupportedHwdecodings();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("main_supported_hwdecodings failed: ") + errorText(e));
  }
  QString error;
  const QStringList hw = hardwareCodecs(report, &error);
  if (!error.isEmpty()) cv::log(QStringLiteral("failed to parse supported hwdecodings, err=") + error);
  // The hardware codecs follow the four fixed choices, which are offered whatever the report says.
  // "h264" is labelled "H264" but stored in lower case.
  for (const QString &c : hw) radios.append({c.toUpper(), c});
  return radioCard(QStringLiteral("Default Codec"), QStringLiteral("codec-preference"), radios);
}

QWidget *DisplayTab::trackpadSpeed() {
  cv::WindowContext &ctx = context();
  const QString key = QStringLiteral("trackpad-speed");
  const auto parsed = TrackpadSpeedWidget::parseSpeed(defaultOf(key));
  // A stored speed that does not parse starts the widget at 100.
  auto value = std::make_shared<cv::Observable<int>>(parsed.value_or(100));
  TrackpadSpeedWidget::Callbacks callbacks;
  // The callback guards the window context and not the tab, because it needs nothing from the tab:
  // it writes the speed without a refresh, and the widget goes on showing its own value.
  QPointer<cv::WindowContext> alive(&ctx);
  callbacks.onDebouncer = [alive, key](int speed) {
    if (alive) forgetLogged(PlatformFFI::of(*alive).bind().mainSetUserDefaultOption(key, QString::number(speed)), key);
  };
  auto *widget = new TrackpadSpeedWidget(value, std::move(callbacks));
  widget->setObjectName(QStringLiteral("cvTrackpadSpeed"));
  // A fixed speed cannot be changed here either.
  widget->setEnabled(!displayFixed(ctx, key));
  auto *card = new SettingsCard(ctx, QStringLiteral("Default trackpad speed"), {widget});
  card->setObjectName(QStringLiteral("cvCard_trackpad-speed"));
  return card;
}

// Turns the report into key and label pairs, all or nothing: one malformed entry sets the error
// and drops the whole list. An empty array is valid and gives an empty list without an error.
QList<std::pair<QString, QString>> DisplayTab::privacyModeImpls(const QString &report, QString *error) {
  QList<std::pair<QString, QString>> impls;
  const nlohmann::json doc = parseBoundedJsonOrDiscarded(report.toStdString());
  if (!doc.is_array()) {
    if (error) *error = QStringLiteral("not a JSON list");
    return {};
  }
  for (const auto &entry : doc) {
    // Elements after the second are ignored, so ["a", "b", 3] is accepted as the pair a, b.
    if (!entry.is_array() || entry.size() < 2 || !entry[0].is_string() || !entry[1].is_string()) {
      if (error) *error = QStringLiteral("an entry is not a [key, label] pair");
      return {};
    }
    impls.append({QString::fromStdString(entry[0].get<std::string>()), QString::fromStdString(entry[1].get<std::string>())});
  }
  return impls;
}

QWidget *DisplayTab::privacyModeImpl() {
  cv::WindowContext &ctx = context();
  QString report;
  QString selected;
  const QString key = QStringLiteral("privacy-mode-impl-key");
  try {
    CorvaneImpl &core = PlatformFFI::of(ctx).bind();
    report = core.mainSupportedPrivacyModeImpls();
    selected = core.mainGetOptionSync(key);
    // With no stored choice, the core's default implementation is shown as selected; it is not
    // written until the user picks one.
    if (selected.isEmpty()) selected = core.mainDefaultPrivacyModeImpl();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("reading the privacy modes failed: ") + errorText(e));
  }
  QString error;
  const auto impls = privacyModeImpls(report, &error);
  if (!error.isEmpty()) {
    cv::log(QStringLiteral("failed to parse supported privacy mode impls, err=") + error);
    return nullptr;
  }
  // With fewer than two implementations there is nothing to choose, so the card is left out.
  if (impls.size() < 2) return nullptr;
  // A fixed implementation key cannot be chosen here.
  const bool fixed = displayFixed(ctx, key);
  auto *card = new SettingsCard(ctx, QStringLiteral("Privacy mode"));
  card->setObjectName(QStringLiteral("cvCard_privacy-mode-impl-key"));
  QPointer<DisplayTab> self(this);
  for (const auto &[implKey, label] : impls) {
    std::function<void()> choose;
    if (!fixed)
      choose = [self, key, implKey = implKey] {
        // This has its own write because the choice is a regular option set with mainSetOption,
        // not a user default as in writeDefault().
        auto write = [](QPointer<DisplayTab> tab, QString k, QString v) -> QCoro::Task<> {
          co_await PlatformFFI::of(tab->context()).bind().mainSetOption(k, v);
          if (tab) tab->refresh();
        };
        if (self) spawnLogged(write(self, key, implKey), key);
      };
    auto *radio = new SettingsRadio(ctx, label, implKey == selected, choose);
    radio->setObjectName(QStringLiteral("cvPrivacyImpl_") + implKey);
    card->addChild(radio);
  }
  return card;
}

QWidget *DisplayTab::other() {
  cv::WindowContext &ctx = context();
  auto *card = new SettingsCard(ctx, QStringLiteral("Other Default Options"));
  card->setObjectName(QStringLiteral("cvCard_other_defaults"));
  const bool customClient = isCustomClient(ctx);
  QPointer<DisplayTab> self(this);
  for (const auto &entry : otherDefaultSettings()) {
    // Stays empty if the read fails, so the row appears unticked; only the exact text "Y" counts
    // as on.
    QString value;
    try {
      value = getOtherDefaultSettingOption(ctx, entry.key);
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("reading the default ") + entry.key + QStringLiteral(" failed: ") + errorText(e));
    }
    const QString key = entry.key;
    auto *row = new DefaultOptionRow(ctx, entry.label, value == QLatin1String("Y"), isOtherDefaultSettingReadOnly(ctx, key),
                                     [self, key, customClient](bool on) {
                                       auto write = [](QPointer<DisplayTab> tab, QString k, QString v) -> QCoro::Task<> {
                                         co_await setOtherDefaultSettingOption(tab->context(), k, v);
                                         if (tab) tab->refresh();
                                       };
                                       // Turning a row on stores "Y". The text for off depends on
                                       // the key and on whether this is a custom client, so it
                                       // comes from otherDefaultOffText() and is not a constant.
                                       if (self)
                                         spawnLogged(write(self, key, on ? QStringLiteral("Y") : otherDefaultOffText(key, customClient)),
                                                     key);
                                     });
    row->setObjectName(QStringLiteral("cvDefault_") + key);
    card->addChild(row);
  }
  return card;
}
