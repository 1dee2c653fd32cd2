// The selection of a terminal view and whether the view's own pointer handling is suspended
// (while a remote program takes the drags as mouse reports). Points are absolute lines, so the
// selection stays on its text while lines scroll away.
#pragma once

#include <QObject>
#include <optional>

#include "terminal/terminal_emulator.h"

namespace cv {

class TerminalController : public QObject {
  Q_OBJECT
 public:
  struct Selection {
    TerminalPoint base, extent;
    bool collapsed() const { return base == extent; }
    TerminalPoint start() const { return extent < base ? extent : base; }
    TerminalPoint end() const { return extent < base ? base : extent; }
  };

  const std::optional<Selection> &selection() const { return selection_; }
  bool hasSelection() const { return selection_.has_value() && !selection_->collapsed(); }
  void setSelection(TerminalPoint base, TerminalPoint extent) {
    selection_ = Selection{base, extent};
    emit changed();
  }
  void clearSelection() {
    if (!selection_) return;
    selection_.reset();
    emit changed();
  }
  // The selected text of the emulator's active buffer; empty without a selection.
  QString selectedText(const TerminalEmulator &terminal) const {
    if (!hasSelection()) return {};
    return terminal.textBetween(selection_->start(), selection_->end());
  }

  bool pointerInputSuspended() const { return suspended_; }
  void setSuspendPointerInput(bool on) { suspended_ = on; }

 signals:
  void changed();

 private:
  std::optional<Selection> selection_;
  bool suspended_ = false;
};

}  // namespace cv
