/*
 * Joins one tab to a terminal on a peer connection that other tabs may share. The constructor
 * takes the connection, makes and registers the model and builds the view; work that has to wait
 * for layout runs on later turns of the event loop. There afterFirstFrame either opens the
 * terminal or shows the connecting box. Size reports from the model then drive the page: they give
 * the padding its cell height, unlock the focus and release an open that was waiting. dispose
 * takes it all down once, view first and connection last.
 */
#include "desktop/pages/terminal_page.h"

#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "common/translate.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "common/widgets/terminal_mouse_interaction.h"
#include "common/widgets/terminal_shortcuts.h"
#include "common/close_connection.h"
#include "desktop/widgets/tab_controller.h"
#include "log.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"
#include "models/terminal_connection_manager.h"
#include "models/terminal_model.h"
#include "terminal/terminal_view.h"
#include "window_context.h"

TerminalPage::TerminalPage(cv::WindowContext &ctx, TerminalPageParams params, DesktopTabController *tabController,
                           std::function<void(const QString &)> onClipboardWriteBlocked,
                           std::function<void(const QString &)> onClipboardWriteSucceeded, QWidget *parent)
    : QWidget(parent), ctx_(ctx), params_(std::move(params)), tabController_(tabController) {
  setObjectName(QStringLiteral("cvTerminalPage_") + params_.tabKey);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  // Model callbacks have no context object through which Qt could drop them, so they check this
  // pointer, which turns null when the page is destroyed.
  QPointer<TerminalPage> self(this);
  if (tabController_)
    connect(tabController_, &DesktopTabController::changed, this, [self] {
      if (self && self->isVisible() && self->isSelectedTab()) self->requestFocusIfSelected();
    });

  // dispose gives this share back through releaseConnection under the same params_.id, so the id
  // must not change in between.
  ffi_ = TerminalConnectionManager::getConnection(ctx_, params_.id, params_.password.value_or(QString()),
                                                  params_.isSharedPassword, params_.forceRelay, params_.connToken,
                                                  params_.isTerminalAdmin);
  model_ = std::make_shared<TerminalModel>(ffi_, params_.terminalId);
  if (model_->peerId.isEmpty()) model_->peerId = params_.id;
  model_->onClipboardWriteBlocked = std::move(onClipboardWriteBlocked);
  model_->onClipboardWriteSucceeded = std::move(onClipboardWriteSucceeded);
  cv::log(QStringLiteral("[TerminalPage] Terminal model created for terminal ") + QString::number(params_.terminalId));
  // Focus needs one column and one row, while a waiting open needs two rows: a report of 80x1
  // unlocks the focus but leaves the open waiting.
  model_->onTerminalResized = [self](int cols, int rows, int, int cellHeight) {
    if (!self) return;
    self->cellHeight_ = cellHeight;
    if (!self->canFocus_ && cols > 0 && rows > 0) {
      self->canFocus_ = true;
      if (auto *v = self->view()) v->setFocusPolicy(Qt::StrongFocus);
      self->requestFocusIfSelected();
    }
    if (self->openWhenSized_ && rows >= 2) self->openIfWaiting();
    // The padding follows the cell height.
    QTimer::singleShot(0, self, [self] {
      if (self) self->applyPadding();
    });
  };
  ffi_->registerTerminalModel(params_.terminalId, model_);
  model_->onTerminalClosed = [self] {
    // The remote program has ended: nothing to send and no note to show, the tab just goes.
    if (!self || !self->tabController_) return;
    // The key and the controller are copied because the page may be gone when the timer fires. The
    // delay also keeps the tab from closing inside the model's own callback.
    const QString key = self->params_.tabKey;
    QPointer<DesktopTabController> tabs = self->tabController_;
    QTimer::singleShot(0, tabs, [tabs, key] {
      if (tabs) tabs->closeBy(key);
    });
  };

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  TerminalModel *m = model_.get();
  // A weak reference keeps the right-button handler from holding the model alive after dispose.
  std::weak_ptr<TerminalModel> weakModel = model_;
  interaction_ = new TerminalMouseInteraction(
      m->terminal(), m->terminalController(),
      [weakModel] {
        if (auto model = weakModel.lock())
          spawnLogged(terminalSecondaryTap(model->terminal(), model->terminalController()),
                      QStringLiteral("[TerminalPage] right button"));
      },
      0, this);
  // The view refuses the focus until onTerminalResized reports a real size and switches it to
  // StrongFocus.
  interaction_->view()->setFocusPolicy(Qt::NoFocus);
  interaction_->view()->setPadding(padding());
  layout->addWidget(interaction_);

  QTimer::singleShot(0, this, [self] {
    if (self) self->afterFirstFrame();
  });
}

TerminalPage::~TerminalPage() { dispose(); }

cv::TerminalView *TerminalPage::view() const { return interaction_ ? interaction_->view() : nullptr; }

QMargins TerminalPage::padding() const {
  // The rows are counted in the view's viewport, inside its frame.
  const int height = interaction_ ? interaction_->view()->viewport()->height() : this->height();
  const QMarginsF p = terminalPadding(height, cellHeight_);
  // Whole pixels: the rows below the top padding still fit.
  return QMargins(static_cast<int>(std::floor(p.left())), static_cast<int>(std::floor(p.top())),
                  static_cast<int>(std::floor(p.right())), static_cast<int>(std::floor(p.bottom())));
}

// The padding depends on both the viewport height and the cell height, so this runs after a resize
// of the page and after a size report from the model.
void TerminalPage::applyPadding() {
  if (auto *v = view()) v->setPadding(padding());
}

void TerminalPage::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  applyPadding();
}

void TerminalPage::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  // requestFocusIfSelected gives up on a hidden page, so becoming visible has to ask again.
  requestFocusIfSelected();
}

void TerminalPage::afterFirstFrame() {
  if (disposed_ || !ffi_) return;
  if (tabController_ && tabController_->onSelected) tabController_->onSelected(params_.id);
  // With a count above 1 this terminal is not the connection's first, so the page opens it here;
  // otherwise it goes on to the connecting box.
  if (TerminalConnectionManager::hasConnection(ctx_, params_.id) &&
      TerminalConnectionManager::getTerminalCount(ctx_, params_.id) > 1) {
    // The shell starts with the size the view will have: a page not laid out yet waits for its
    // first real size (or half a second, whichever comes first).
    if (model_->terminal()->viewHeight() >= 2) {
      spawnLogged(model_->openTerminal(), QStringLiteral("[TerminalPage] open terminal"));
    } else {
      openWhenSized_ = true;
      QPointer<TerminalPage> self(this);
      // The timer and onTerminalResized both lead to openIfWaiting, and whichever comes first uses
      // up the flag.
      QTimer::singleShot(500, this, [self] {
        if (self) self->openIfWaiting();
      });
    }
    return;
  }
  // The busy box never covers a dialog the session already shows (a password box that came first).
  if (!sessionDialogs(*ffi_).tags().isEmpty()) return;
  cv::WindowContext *c = &ctx_;
  sessionDialogs(*ffi_).showLoading(translate(ctx_, QStringLiteral("Connecting...")), [c] { closeConnection(*c); });
}

void TerminalPage::openIfWaiting() {
  // The exchange clears the flag before anything else is checked, so a second call cannot open the
  // terminal twice.
  if (!std::exchange(openWhenSized_, false) || disposed_ || !model_) return;
  spawnLogged(model_->openTerminal(), QStringLiteral("[TerminalPage] open terminal"));
}

bool TerminalPage::isSelectedTab() const {
  if (!tabController_) return false;
  const int s = tabController_->selected();
  const auto &tabs = tabController_->tabs();
  // The range check covers an empty tab list and a negative selection; the key then decides
  // whether the tab is this page's.
  return s >= 0 && s < tabs.size() && tabs[s].key == params_.tabKey;
}

void TerminalPage::requestFocusIfSelected() {
  if (disposed_ || !isVisible() || !canFocus_) return;
  QPointer<TerminalPage> self(this);
  QTimer::singleShot(0, this, [self] {
    // The conditions are tested again because the page may have been hidden, disposed or
    // deselected since the timer was set.
    if (!self || self->disposed_ || !self->isVisible() || !self->canFocus_) return;
    cv::TerminalView *v = self->view();
    if (!v || v->hasFocus() || !self->isSelectedTab()) return;
    v->setFocus(Qt::OtherFocusReason);
  });
}

void TerminalPage::dispose() {
  if (std::exchange(disposed_, true)) return;
  if (tabController_) disconnect(tabController_, nullptr, this, nullptr);
  // The view goes before the emulator it draws.
  delete interaction_;
  // From here view() returns null, which applyPadding and the focus code check for.
  interaction_ = nullptr;
  if (ffi_) ffi_->unregisterTerminalModel(params_.terminalId);
  if (model_) model_->dispose();
  model_.reset();
  ffi_.reset();
  TerminalConnectionManager::releaseConnection(ctx_, params_.id);
}
