// A refresh button whose arrow makes one full turn for each press and keeps turning while
// `spinning` is on: the peer panel's reload of the address books and accessible devices.
#pragma once

#include <QIcon>
#include <QToolButton>
#include <functional>

class QVariantAnimation;

class RefreshWidget : public QToolButton {
  Q_OBJECT
 public:
  static constexpr int kTurnMs = 200;

  explicit RefreshWidget(std::function<void()> onPressed, QWidget *parent = nullptr);

  // While on, a turn that ends starts the next one; turning it on adds a turn.
  void setSpinning(bool spinning);
  bool spinning() const { return spinning_; }
  // The arrow, drawn turned by the current angle.
  void setArrow(const QIcon &icon);

  // Whether a turn is running, the turns still to make after it, and the turns made so far.
  bool turning() const;
  int pendingTurns() const { return pending_; }
  int turnsMade() const { return made_; }
  // The angle the arrow is drawn at now, in degrees (0 at rest).
  qreal angle() const { return angle_; }

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  void addTurn();
  void startTurn();
  void turnEnded();

  std::function<void()> onPressed_;
  QIcon arrow_;
  QVariantAnimation *turn_;
  qreal angle_ = 0;
  int pending_ = 0;
  int made_ = 0;
  bool spinning_ = false;
};
