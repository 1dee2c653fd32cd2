/*
 * Builds the rows of the Display menu from the session's state and hands them to the toolbar
 * button. rows() is a coroutine that runs the sections in order, all appending to one vector;
 * after a wait it checks that the window's context still exists before using it.
 * makeDisplayMenuButton() ties a button to the state: a build that ends while the menu is open
 * stores its rows, marks them fresh and has the button rebuild from them. Rows whose choice
 * changes what the menu must show call requestRebuild(), which starts such a build again.
 */
#include "desktop/widgets/display_menu.h"

#include <QCoroFuture>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <cmath>

#include "common/translate.h"
#include "common/widgets/line_edit_fit.h"
#include "desktop/widgets/close_toolbar_menu.h"
#include "desktop/widgets/edge_thickness_control.h"
#include "desktop/widgets/screen_adjustor.h"
#include "log.h"
#include "models/canvas_model.h"
#include "models/display_menu_entries.h"
#include "models/ffi_model.h"
#include "models/native_model.h"
#include "models/peer_info.h"
#include "models/peer_states.h"
#include "models/resolutions_menu_model.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"
#include "window_context.h"

namespace {

// A missing callback is passed on as an empty function, not as a wrapper that would look callable.
// A toggle without a value is shown unchecked.
ToolbarMenuEntry displayCheckRow(const TToggleMenu &m) {
  std::function<void(bool)> changed;
  if (m.onChanged) changed = [f = m.onChanged](bool v) { f(v); };
  return CkbMenuButton(m.child, m.value.value_or(false), changed);
}

ToolbarMenuEntry displayRadioRow(const TRadioMenu &m, bool closes = true) {
  std::function<void(const QVariant &)> chosen;
  if (m.onChanged) chosen = [f = m.onChanged](const QVariant &v) { f(v.toString()); };
  return RdoMenuButton(m.child, m.value, m.groupValue, chosen, closes);
}

// A row holding a widget; the menu makes it afresh each time it is built.
ToolbarMenuEntry displayWidgetRow(std::function<QWidget *(QWidget *parent)> make) {
  return MenuWidgetRow([make] { return make(nullptr); });
}

// A disabled row is expressed by a null action, so the action given is dropped when `enabled` is
// false.
ToolbarMenuEntry displayActionRow(QString label, std::function<void()> action, bool enabled = true) {
  return ToolbarMenuButton(std::move(label), enabled ? std::move(action) : nullptr);
}

// The custom resolution's two fields as a small form inside the menu: Tab and Shift+Tab go from one
// field to the other, and Enter applies the size typed. Left to the menu, Tab moved its highlight
// away from the fields (the digits typed next were lost) and Enter chose whatever row the
// highlight stood on, such as another resolution than the one typed.
class ResolutionFieldKeys : public QObject {
 public:
  // The object is a child of the width field and is deleted with it, so the caller keeps no
  // pointer. The fields are held by QPointer because one of them can go before the other.
  ResolutionFieldKeys(QLineEdit *width, QLineEdit *height, std::function<void()> apply)
      : QObject(width), width_(width), height_(height), apply_(std::move(apply)) {
    width->installEventFilter(this);
    height->installEventFilter(this);
  }

 protected:
  // Returning true ends the key's journey here: neither the field nor the widgets above it get it.
  // Returning false lets it go on as usual.
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    // Shift is missing from this list on purpose of the case below, where Shift+Tab has to arrive.
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    switch (key->key()) {
      case Qt::Key_Tab:
      case Qt::Key_Backtab: {
        // Shift+Tab can come as Key_Backtab or as Key_Tab with Shift held. With two fields both
        // directions lead to the other one, and just the focus reason differs.
        const bool back = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
        QLineEdit *to = watched == width_ ? height_ : width_;
        if (to) to->setFocus(back ? Qt::BacktabFocusReason : Qt::TabFocusReason);
        return true;
      }
      case Qt::Key_Return:
      case Qt::Key_Enter:
        if (apply_) apply_();
        return true;
      default: return false;
    }
  }

 private:
  QPointer<QLineEdit> width_, height_;
  std::function<void()> apply_;
};

// Runs a builder's source; a failure leaves its section empty and is logged.
template <typename T>
QCoro::Task<std::vector<T>> displaySection(QCoro::Task<std::vector<T>> task, const char *name) {
  // Without this catch a failing source would end rows() itself, and the sections after it would
  // be lost too.
  try {
    co_return co_await std::move(task);
  } catch (const std::exception &e) {
    cv::log(QString::fromLatin1(name) + QStringLiteral(" failed: ") + QString::fromUtf8(e.what()));
    co_return std::vector<T>{};
  }
}

}  // namespace

DisplayMenuState::DisplayMenuState(QString peerId, std::shared_ptr<FFI> ffi, std::function<void(bool)> setFullscreen)
    : peerId_(std::move(peerId)), ffi_(ffi), setFullscreen_(std::move(setFullscreen)) {}

// Defined here, where ScreenAdjustor and ResolutionsMenuModel are complete types; the header
// merely declares them, and the unique_ptr needs the full type to delete its object.
DisplayMenuState::~DisplayMenuState() = default;

// Made at first use and then kept, so that every build and the resolution model share one
// adjustor. Its callback copies setFullscreen_ instead of capturing `this`, so it stays valid if a
// holder of the shared pointer outlives this state.
const std::shared_ptr<ScreenAdjustor> &DisplayMenuState::screenAdjustor() {
  if (!adjustor_) {
    auto setter = setFullscreen_;
    adjustor_ = std::make_shared<ScreenAdjustor>(ffi_.lock(), [setter] {
      if (setter) setter(false);
    });
  }
  return adjustor_;
}

// The model is made once and lives as long as this state, which lets a typed custom size survive
// the rebuilding of the rows that show it.
ResolutionsMenuModel &DisplayMenuState::resolutions() {
  if (!resolutions_) {
    auto ffi = ffi_.lock();
    resolutions_ = std::make_unique<ResolutionsMenuModel>(ffi, peerId_, screenAdjustor());
    QPointer<QWidget> window = ffi ? ffi->context().window() : nullptr;
    // The function is kept by the model and can run after the window has gone, hence the guarded
    // pointer. No window or no screen gives no size.
    resolutions_->waylandScreenSize = [window]() -> std::optional<QSize> {
      if (!window || !window->screen()) return std::nullopt;
      const QRect frame = window->screen()->geometry();
      return QSize(frame.width(), frame.height());
    };
  }
  return *resolutions_;
}

QCoro::Task<std::vector<ToolbarMenuEntry>> DisplayMenuState::rows(QPointer<QWidget> view) {
  std::vector<ToolbarMenuEntry> out;
  auto ffi = ffi_.lock();
  if (!ffi) co_return out;
  // Keeps this state alive across the waits below: if the caller let go of it meanwhile, `this`
  // would dangle when the coroutine resumes.
  auto keep = shared_from_this();
  // Resolution, virtual displays, cursor toggles and privacy mode are added for the default
  // connection type alone; the other sections do not depend on it.
  const bool remoteControl = ffi->connType == ConnType::defaultConn;
  const QString id = peerId_;
  // The session may outlive its window while it closes: nothing more is asked once the window is gone.
  QPointer<cv::WindowContext> window(&ffi->context());

  // 1. Fit the window to the remote display.
  co_await screenAdjustor()->adjustWindow(
      view, [&out](QString label, std::function<void()> press) { out.push_back(displayActionRow(std::move(label), std::move(press))); },
      [&out] { out.push_back(MenuDivider()); });
  if (!window) co_return out;
  // 2. View style and the custom scale controls; 3. scroll style.
  co_await viewStyleSection(out);
  if (!window) co_return out;
  co_await scrollStyleSection(out);
  ffi = ffi_.lock();
  if (!ffi || !window) co_return out;
  cv::WindowContext &ctx = ffi->context();

  // 4. Image quality; 5. codec.
  std::vector<ToolbarMenuEntry> quality;
  for (const auto &m : co_await displaySection(toolbarImageQuality(id, ffi), "toolbarImageQuality")) quality.push_back(displayRadioRow(m));
  if (!window) co_return out;
  if (!quality.empty()) out.push_back(SubmenuButton(translate(ctx, QStringLiteral("Image Quality")), quality));
  std::vector<ToolbarMenuEntry> codecs;
  for (const auto &m : co_await displaySection(toolbarCodec(ffi), "toolbarCodec")) codecs.push_back(displayRadioRow(m));
  if (!window) co_return out;
  if (!codecs.empty()) out.push_back(SubmenuButton(translate(ctx, QStringLiteral("Codec")), codecs));
  ffi = ffi_.lock();
  if (!ffi || !window) co_return out;

  // 6. Resolution; 7. virtual displays; 8. cursor toggles.
  if (remoteControl) {
    resolutionSection(out);
    virtualDisplaySection(out);
    const auto cursor = co_await displaySection(toolbarCursor(id, ffi), "toolbarCursor");
    if (!window) co_return out;
    if (!cursor.empty()) {
      out.push_back(MenuDivider());
      for (const auto &m : cursor) out.push_back(displayCheckRow(m));
    }
  }
  // 9. A divider; 10. display toggles.
  out.push_back(MenuDivider());
  for (const auto &m : co_await displaySection(toolbarDisplayToggle(id, ffi), "toolbarDisplayToggle")) out.push_back(displayCheckRow(m));
  // 11. Privacy mode.
  if (window && ffi_.lock() && remoteControl) privacySection(out);
  co_return out;
}

QCoro::Task<> DisplayMenuState::viewStyleSection(std::vector<ToolbarMenuEntry> &out) {
  auto ffi = ffi_.lock();
  if (!ffi) co_return;
  const auto styles = co_await displaySection(toolbarViewStyle(ffi), "toolbarViewStyle");
  if (styles.empty()) co_return;
  // The radios share one group value, so the first one tells which style is in force.
  const QString current = styles.front().groupValue;
  std::weak_ptr<DisplayMenuState> self = weak_from_this();
  for (const auto &m : styles) {
    // True just for a change from another style to custom. When custom is already in force, its
    // row closes the menu as the other radios do, since no new controls have to appear.
    const bool toCustom = m.value == QLatin1String("custom") && current != QLatin1String("custom");
    ToolbarMenuEntry row = displayRadioRow(m, !toCustom);
    if (toCustom && row.onSelected) {
      // The menu stays open and shows the custom scale controls once the style is set.
      row.onSelected = [f = m.onChanged, v = m.value, self, weakFfi = ffi_](const QVariant &) {
        auto sid = weakFfi.lock();
        f(v);
        if (!sid) return;
        // The value read is ignored. The request is sent after f(v), and its reply is the cue to
        // rebuild; the new build then reads the style again and finds custom in force.
        PlatformFFI::of(sid->context()).bind().sessionGetViewStyle(sid->sessionId).then([self](std::optional<QString>) {
          if (auto s = self.lock()) s->requestRebuild();
        });
      };
    }
    out.push_back(std::move(row));
  }
  if (current != QLatin1String("custom")) {
    out.push_back(MenuDivider());
    co_return;
  }
  if (customScaleRow) {
    std::weak_ptr<FFI> weakFfi = ffi_;
    auto builder = customScaleRow;
    // The menu calls this whenever it makes the row, possibly after the session has ended, so both
    // pointers are weak and locked at that moment. An empty widget stands in when there is no
    // session or the builder returns null, so the row has a widget in either case.
    out.push_back(displayWidgetRow([builder, weakFfi, self](QWidget *parent) -> QWidget * {
      auto f = weakFfi.lock();
      QWidget *w = f ? builder(f, [self] {
        if (auto s = self.lock()) s->requestRebuild();
      }, parent) : nullptr;
      return w ? w : new QWidget(parent);
    }));
    out.push_back(MenuDivider());
  }
}

QCoro::Task<> DisplayMenuState::scrollStyleSection(std::vector<ToolbarMenuEntry> &out) {
  auto ffi = ffi_.lock();
  if (!ffi) co_return;
  // `bind` belongs to the window's context, which can end while a reply is on its way (the
  // session object itself may live on a little longer): each call after a wait asks it again.
  QPointer<cv::WindowContext> window(&ffi->context());
  const QUuid sid = ffi->sessionId;
  QString view, scroll;
  std::optional<int32_t> thickness;
  // One handler covers the three reads: if any of them fails, the whole section is left out,
  // without a divider.
  try {
    view = (co_await PlatformFFI::of(*window).bind().sessionGetViewStyle(sid)).value_or(QString());
    if (!window) co_return;
    // No stored style is the canvas's scroll-auto, so that row is the one checked.
    scroll = (co_await PlatformFFI::of(*window).bind().sessionGetScrollStyle(sid)).value_or(QStringLiteral("scrollauto"));
    if (!window) co_return;
    thickness = co_await PlatformFFI::of(*window).bind().sessionGetEdgeScrollEdgeThickness(sid);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("scrollStyle failed: ") + QString::fromUtf8(e.what()));
    co_return;
  }
  ffi = ffi_.lock();
  // Scroll styles are offered for the original and custom view styles. With any other style the
  // section adds nothing at all.
  if (!ffi || !window || (view != QLatin1String("original") && view != QLatin1String("custom"))) co_return;
  const bool overflow = ffi->canvasModel()->imageOverflow().value();
  const bool edge = scroll == QLatin1String("scrolledge");
  std::weak_ptr<DisplayMenuState> self = weak_from_this();
  std::weak_ptr<FFI> weakFfi = ffi_;
  // Makes the action for one style. The order matters: the style is sent to the core, and its
  // reply starts the canvas update and asks for a rebuild. Both objects are looked up again at
  // each step because either can end before the reply comes.
  const auto choose = [self, weakFfi](QString value) {
    return [self, weakFfi, value] {
      auto f = weakFfi.lock();
      if (!f) return;
      // The canvas reads the style only once the core has it.
      PlatformFFI::of(f->context()).bind().sessionSetScrollStyle(f->sessionId, value).then([self, weakFfi] {
        if (auto f2 = weakFfi.lock()) spawnLogged(f2->canvasModel()->updateScrollStyle(), QStringLiteral("updateScrollStyle"));
        if (auto s = self.lock()) s->requestRebuild();
      });
    };
  };
  // The third member tells whether choosing the row closes the menu. It stays open where the
  // thickness slider may have to appear or go: with scrollauto in force, Scrollbar closes the menu
  // and ScrollEdge does not; with scrolledge in force, none of the three closes it.
  const struct {
    const char *label, *value;
    bool closes;
  } styles[] = {{"ScrollAuto", "scrollauto", !edge}, {"Scrollbar", "scrollbar", !edge}, {"ScrollEdge", "scrolledge", false}};
  cv::WindowContext &ctx = ffi->context();
  for (const auto &s : styles) {
    std::function<void(const QVariant &)> chosen;
    // While the image fits the view, the radios get no callback; they are still listed, with the
    // current style marked.
    if (overflow) chosen = [f = choose(QString::fromLatin1(s.value))](const QVariant &) { f(); };
    out.push_back(RdoMenuButton(translate(ctx, QString::fromLatin1(s.label)), QString::fromLatin1(s.value), scroll, chosen,
                                s.closes));
  }
  if (edge) {
    // Without a value from the core the slider shows the canvas's default.
    const double value = thickness ? *thickness : 100;
    // Unlike the radios, the slider asks for no rebuild, which would replace this widget with a
    // new one while it is being dragged.
    out.push_back(displayWidgetRow([weakFfi, value](QWidget *parent) -> QWidget * {
      return new EdgeThicknessControl(value, [weakFfi](double x) {
        auto f = weakFfi.lock();
        if (!f) return;
        // Rounded once, so that the core and the canvas get the same whole number: 99.6 is 100 for
        // both.
        const int t = static_cast<int>(std::lround(x));
        // Every step goes to the core; the canvas takes it once the core has it.
        PlatformFFI::of(f->context()).bind().sessionSetEdgeScrollEdgeThickness(f->sessionId, t).then([weakFfi, t] {
          if (auto f2 = weakFfi.lock()) f2->canvasModel()->updateEdgeScrollEdgeThickness(t);
        });
      }, std::nullopt, parent);
    }));
  }
  out.push_back(MenuDivider());
}

void DisplayMenuState::resolutionSection(std::vector<ToolbarMenuEntry> &out) {
  auto ffi = ffi_.lock();
  if (!ffi) return;
  ResolutionsMenuModel &model = resolutions();
  // The flag is set before the call, so later builds of this state do not load the local
  // resolution again.
  if (!localResolutionRead_) {
    localResolutionRead_ = true;
    model.loadLocalResolution();
  }
  if (!model.visible()) return;
  cv::WindowContext &ctx = ffi->context();
  std::weak_ptr<DisplayMenuState> self = weak_from_this();
  // Wraps an action for use in a row. Rows can outlive this state, so the `model` reference above
  // must not be captured; the wrapper keeps a weak pointer and fetches the model when the row is
  // chosen, doing nothing if the state has gone.
  const auto withModel = [self](std::function<void(ResolutionsMenuModel &)> action) {
    return [self, action] {
      if (auto s = self.lock()) action(s->resolutions());
    };
  };
  std::vector<ToolbarMenuEntry> rows;
  const bool original = model.showOriginal() && model.originalRow();
  if (original) rows.push_back(displayActionRow(model.originalLabel(), withModel([](ResolutionsMenuModel &m) { m.chooseOriginal(); })));
  if (model.showFitLocal())
    rows.push_back(displayActionRow(model.fitLocalLabel(), withModel([](ResolutionsMenuModel &m) { m.chooseFitLocal(); })));
  const QString group = model.groupValue();
  if (model.isVirtual()) {
    // A radio with the two fields: digits only, at most four each.
    ToolbarMenuEntry custom = displayWidgetRow([self, group, label = translate(ctx, QStringLiteral("resolution_custom_tip"))](
                                                       QWidget *parent) -> QWidget * {
      auto *row = new QWidget(parent);
      auto *lay = new QHBoxLayout(row);
      lay->setContentsMargins(16, 2, 16, 2);
      auto *radio = new QPushButton(label, row);
      radio->setCheckable(true);
      radio->setChecked(group == QLatin1String("custom"));
      radio->setFlat(true);
      auto s = self.lock();
      // `setter` is a pointer to a member function of the model, which lets one lambda build both
      // the width and the height field.
      const auto field = [&](const QString &text, auto setter) {
        auto *edit = new QLineEdit(text, row);
        edit->setFrame(false);
        edit->setMaxLength(4);
        // Four digits whole: a fixed 48 pixels showed "1920" as "l920", scrolled by its padding.
        fitLineEditToText(edit, [] { return QStringLiteral("0000"); }, true);
        // The hint merely guides on-screen keyboards and input methods; the validator below is
        // what turns other characters away.
        edit->setInputMethodHints(Qt::ImhDigitsOnly);
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}")), edit));
        // textEdited is emitted for the user's edits and not for text set by code. Each edit goes
        // straight to the model, so nothing has to be read from the fields when the size is
        // applied.
        QObject::connect(edit, &QLineEdit::textEdited, edit, [self, setter](const QString &t) {
          if (auto st = self.lock()) (st->resolutions().*setter)(t);
        });
        return edit;
      };
      // Must come before the two field() calls, whose starting texts are the width and height it
      // prepares.
      if (s) s->resolutions().startCustomFields();  // from the shown size at their first use
      lay->addWidget(radio);
      QLineEdit *width = field(s ? s->resolutions().customWidth() : QString(), &ResolutionsMenuModel::setCustomWidth);
      lay->addWidget(width);
      auto *x = new QLabel(QStringLiteral(" x "), row);
      x->setTextFormat(Qt::PlainText);
      lay->addWidget(x);
      QLineEdit *height = field(s ? s->resolutions().customHeight() : QString(), &ResolutionsMenuModel::setCustomHeight);
      lay->addWidget(height);
      // Shared by a click on the radio and by Enter in either field. It passes no size, because
      // the model has had it from the edits.
      const auto choose = [self, row] {
        if (auto st = self.lock()) st->resolutions().onChanged(QStringLiteral("custom"));
        closeToolbarMenuOf(row);
      };
      QObject::connect(radio, &QPushButton::clicked, row, choose);
      new ResolutionFieldKeys(width, height, choose);
      return row;
    });
    rows.push_back(std::move(custom));
  }
  // The divider parts the special rows from the list of sizes. It is left out when there are none,
  // as it would then be the submenu's first row.
  if (original || model.showFitLocal() || model.isVirtual()) rows.push_back(MenuDivider());
  // Each row's action captures its own copy of the value, since the loop's reference is gone by
  // the time a row is chosen.
  for (const QString &value : model.supportedValues()) {
    rows.push_back(RdoMenuButton(value, value, group, [f = withModel([value](ResolutionsMenuModel &m) { m.onChanged(value); })](
                                                          const QVariant &) { f(); }));
  }
  out.push_back(SubmenuButton(translate(ctx, QStringLiteral("Resolution")), std::move(rows)));
}

void DisplayMenuState::virtualDisplaySection(std::vector<ToolbarMenuEntry> &out) {
  auto ffi = ffi_.lock();
  if (!ffi || !showVirtualDisplayMenu(ffi)) return;
  const VirtualDisplayMenu menu = getVirtualDisplayMenuChildren(ffi, peerId_);
  std::vector<ToolbarMenuEntry> rows;
  for (const auto &m : menu.displays) rows.push_back(displayCheckRow(m));
  // This kind gets a minus row, the current count and a plus row. The count has a null action, so
  // it serves as a label; minus and plus are disabled when the menu model gives them no callback.
  if (menu.kind == VirtualDisplayMenu::Kind::thirdParty) {
    rows.push_back(displayActionRow(QStringLiteral("\u2212"), menu.minus, static_cast<bool>(menu.minus)));
    rows.push_back(ToolbarMenuButton(QString::number(menu.count), nullptr));
    rows.push_back(displayActionRow(QStringLiteral("+"), menu.plus, static_cast<bool>(menu.plus)));
  }
  rows.push_back(MenuDivider());
  rows.push_back(displayActionRow(menu.plugOutAllLabel, menu.plugOutAll, static_cast<bool>(menu.plugOutAll)));
  out.push_back(SubmenuButton(translate(ffi->context(), QStringLiteral("Virtual display")), std::move(rows)));
}

void DisplayMenuState::privacySection(std::vector<ToolbarMenuEntry> &out) {
  auto ffi = ffi_.lock();
  if (!ffi) return;
  cv::WindowContext &ctx = ffi->context();
  auto state = PrivacyModeState::find(ctx, peerId_);
  const QString key = state ? state->value() : QString();
  FfiModel *model = ffi->ffiModel();
  // A non-empty key passes this test and the next by itself. With an empty key, the peer must have
  // the feature and keyboard() must hold, or the section is left out.
  if (!(model->peerInfo()->features.privacyMode || !key.isEmpty())) return;
  if (!(model->keyboard() || !key.isEmpty())) return;
  const auto entries = toolbarPrivacyMode(key, ffi);
  // A single entry becomes a plain toggle among the display toggles above it; two or more get a
  // divider and a submenu of their own; none adds nothing.
  if (entries.size() == 1) {
    out.push_back(displayCheckRow(entries.front()));
  } else if (entries.size() > 1) {
    std::vector<ToolbarMenuEntry> rows;
    // Taken by value, since the label is changed for showing alone: "A&B" becomes "A&&B", and the
    // entry in `entries` stays as it was.
    for (auto m : entries) {
      // The labels come from the peer: an "&" in them is text, not a shortcut mark.
      m.child.replace(QLatin1Char('&'), QStringLiteral("&&"));
      rows.push_back(displayCheckRow(m));
    }
    out.push_back(MenuDivider());
    out.push_back(SubmenuButton(translate(ctx, QStringLiteral("Privacy mode")), std::move(rows)));
  }
}

namespace {

// The rows last built, and whether the button's next read takes them as they are.
struct DisplayMenuRows {
  std::vector<ToolbarMenuEntry> entries;
  // Set by fillDisplayMenu() just before it has the button rebuild, and cleared by the button's
  // builder when it takes the rows.
  bool fresh = false;
  // The number of the newest build started, by which an older one that ends later knows that it
  // has been overtaken.
  int generation = 0;
};

// The parameters are taken by value because the coroutine goes on after its caller has returned;
// references could dangle after the first wait.
QCoro::Task<> fillDisplayMenu(std::shared_ptr<DisplayMenuState> state, std::shared_ptr<DisplayMenuRows> rows,
                              QPointer<IconSubmenuButton> button) {
  // If build 1 is still waiting when build 2 starts, the shared number becomes 2. Build 1 then
  // finds 1 != 2 and drops its rows, so the later request wins whichever ends first.
  const int generation = ++rows->generation;
  auto built = co_await state->rows(button ? button->window() : nullptr);
  if (!button || generation != rows->generation) co_return;
  rows->entries = std::move(built);
  if (!button->menuOpen()) co_return;  // kept for the next opening
  // Must be set before rebuild(). Otherwise the builder would take the call for an opening and
  // start another build, which would end here again, and so on for as long as the menu is open.
  rows->fresh = true;
  button->rebuild();
}

}  // namespace

// The button's builder holds the state strongly, so the state lives at least as long as that
// function does.
IconSubmenuButton *makeDisplayMenuButton(const QString &tooltip, std::shared_ptr<DisplayMenuState> state) {
  auto ffi = state->session();
  auto rows = std::make_shared<DisplayMenuRows>();
  auto *button = new IconSubmenuButton(
      ffi,
      [state, rows](IconSubmenuButton &b) {
        if (rows->fresh) {
          rows->fresh = false;
        } else {
          // Opening: show what was built last and build afresh.
          spawnLogged(fillDisplayMenu(state, rows, &b), QStringLiteral("Display menu"));
        }
        // At an opening these are the rows of the last finished build; the build just started
        // replaces them once it is done.
        return rows->entries;
      },
      tooltip, QStringLiteral("assets/display.svg"));
  button->setObjectName(QStringLiteral("cvToolbar_display"));
  QPointer<IconSubmenuButton> guard(button);
  // The state owns this function, so it captures the state weakly: a shared pointer would form a
  // cycle, and the state would never be freed. The button is guarded too, as the state can outlive
  // it.
  state->rebuild = [weak = std::weak_ptr<DisplayMenuState>(state), rows, guard] {
    if (auto s = weak.lock(); s && guard) spawnLogged(fillDisplayMenu(s, rows, guard), QStringLiteral("Display menu"));
  };
  // Built once ahead, so that the first opening has rows at once.
  spawnLogged(fillDisplayMenu(state, rows, guard), QStringLiteral("Display menu"));
  return button;
}
