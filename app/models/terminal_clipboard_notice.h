// The terminal window's one clipboard notice: when a remote program's clipboard write (OSC 52) was
// held back because the user has not decided yet, or the system clipboard refused it, the window
// shows one notice that either asks for consent or offers to retry. The coordinator keeps which
// request the notice stands for and whether a button's action or the notice's close is running, so
// two presses never act on one request. No widgets: the window draws it.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <vector>

// Where a held-back write came from: one per terminal tab.
struct TerminalClipboardNoticeSource {
  QString peerId;
  QString tabKey;
  int terminalId = 0;
  bool operator==(const TerminalClipboardNoticeSource &) const = default;
};

template <typename Source>
struct TerminalClipboardNoticeRequest {
  Source source;
  QString text;
  // The notice asks the user to decide the option; otherwise it only offers to retry this write.
  bool asksPermission = false;
};

// Whether a window may take clipboard requests at all: the option can be changed here, or it is "Y".
inline bool canHandleTerminalClipboardWriteRequest(bool canConfigure, const QString &option) {
  return canConfigure || option == QLatin1String("Y");
}

template <typename Source = TerminalClipboardNoticeSource>
class TerminalClipboardNoticeCoordinator {
 public:
  using Request = TerminalClipboardNoticeRequest<Source>;

  const std::optional<Request> &current() const { return current_; }
  bool isShowing() const { return isShowing_; }
  bool isBusy() const { return isBusy_; }

  // Called on every notified change (not by `clear`).
  void addListener(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

  // A held-back write. Answers the request to show when no notice is showing yet; while one shows,
  // it takes the newest text (keeping its kind) and nothing is answered. Nothing either when the
  // source may not write now, the option is "N" (or anything but "Y" and empty), or an action runs.
  std::optional<Request> recordBlocked(const std::function<bool(const Source &)> &mayWrite, const QString &option,
                                       const Source &source, const QString &text) {
    if (!mayWrite || !mayWrite(source)) return std::nullopt;
    if (option != QLatin1String("Y") && !option.isEmpty()) return std::nullopt;
    if (isShowing_ && isBusy_) return std::nullopt;
    const bool asks = isShowing_ && current_ ? current_->asksPermission : option.isEmpty();
    current_ = Request{source, text, asks};
    if (isShowing_) {
      notify();
      return std::nullopt;
    }
    isShowing_ = true;
    notify();
    return current_;
  }

  std::optional<Request> currentForSource(const Source &source) const {
    if (current_ && current_->source == source) return current_;
    return std::nullopt;
  }

  // Starts a button's action on the shown request.
  std::optional<Request> claimCurrentAction() {
    if (!isShowing_ || isBusy_ || !current_) return std::nullopt;
    isBusy_ = true;
    notify();
    return current_;
  }
  void releaseAction() {
    if (!isBusy_) return;
    isBusy_ = false;
    notify();
  }
  // Starts closing the shown notice; false when none shows.
  bool beginClose() {
    if (!isShowing_) return false;
    isBusy_ = true;
    notify();
    return true;
  }
  void clear() {
    current_.reset();
    isShowing_ = false;
    isBusy_ = false;
  }

 private:
  void notify() {
    // A listener may add listeners; walk a copy.
    const auto listeners = listeners_;
    for (const auto &l : listeners) l();
  }

  std::optional<Request> current_;
  bool isShowing_ = false;
  bool isBusy_ = false;
  std::vector<std::function<void()>> listeners_;
};
