// Blocking local input while a remote user drives the mouse: the gate that says whether the local
// settings may be blocked at all, the check of the core's latest mouse input, and the wrapper that
// holds a view while blocked.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

#include "observable.h"
#include "window_context.h"

using BlockFlag = std::shared_ptr<cv::Observable<bool>>;
// Whether blocking may happen at all; asked each time the pointer enters.
using BlockGate = std::function<QCoro::Task<bool>()>;

// Whether the local settings may be blocked: the control permissions decide when they say
// anything; otherwise the access mode ("view" yes, "full" no) and, for any other mode, whether
// remote changes of the configuration are allowed (then no).
QCoro::Task<bool> canBeBlocked(cv::WindowContext &context);
// The gate above, bound to a window.
BlockGate canBeBlockedGate(cv::WindowContext &context);

// A gate that answers false clears the flag. Otherwise the core notes its latest mouse input now;
// 120 ms later the flag is set when that input came less than 120 ms before the check, and is
// cleared when it is older.
QCoro::Task<> shouldBeBlocked(cv::WindowContext &context, BlockFlag flag, BlockGate use = {});

// Holds `content`. While the flag is set the content takes neither pointer input nor focus and,
// with `dim`, lies under a black layer at half opacity. The pointer entering runs shouldBeBlocked;
// leaving clears the flag.
class RemoteBlock : public QWidget {
  Q_OBJECT
 public:
  RemoteBlock(cv::WindowContext &context, BlockFlag flag, QWidget *content, bool dim, BlockGate use = {},
              QWidget *parent = nullptr);

  QWidget *content() const { return content_; }
  // Takes the content when the block was made without one: a content made inside the block is
  // styled once, where one made first and moved in would be styled again.
  void setContent(QWidget *content);
  const BlockFlag &flag() const { return flag_; }
  // The layer over the content while blocked (transparent without dimming).
  QWidget *shield() const { return shield_; }
  bool isBlocked() const { return flag_->value(); }

 protected:
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  void apply(bool blocked);

  cv::WindowContext &context_;
  BlockFlag flag_;
  QPointer<QWidget> content_;
  QWidget *shield_ = nullptr;
  BlockGate use_;
  // Focus policies taken away while blocked, given back afterwards.
  QList<QPair<QPointer<QWidget>, Qt::FocusPolicy>> focusPolicies_;
};

RemoteBlock *buildRemoteBlock(cv::WindowContext &context, BlockFlag flag, QWidget *content, bool dim,
                              BlockGate use = {}, QWidget *parent = nullptr);
