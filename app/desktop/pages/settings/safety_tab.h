// The Security tab: what a connecting peer may do, how connections are accepted and authenticated,
// and who may connect at all. An installed program opens it locked: the content shows but takes no
// input until the lock card's unlock succeeds, and stays unlocked until the settings page closes.
// Every value is read from the core on each build; nothing is kept between builds.
#pragma once

#include <QPointer>

#include "desktop/pages/settings/setting_widgets.h"

class ServerModel;

// A check box and its translated label whose state belongs to someone else: a click or a tap on
// the row reports the wanted value, and the box keeps showing `value` until setValue(). The box and
// the row can be enabled apart (a fixed option may disable the box while the row still opens its
// editor). `extra` (may be null) stands between the box and the label.
class SettingsToggleRow : public QWidget {
  Q_OBJECT
 public:
  SettingsToggleRow(cv::WindowContext &ctx, const QString &label, bool value, std::function<void(bool wanted)> onToggle,
                    bool rowEnabled, bool boxEnabled, QWidget *extra = nullptr, QWidget *parent = nullptr);
  QCheckBox *checkBox() const { return box_; }
  QLabel *label() const { return label_; }
  bool value() const { return value_; }
  void setValue(bool value);

 protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

 private:
  bool value_;
  bool rowEnabled_;
  std::function<void(bool)> onToggle_;
  QCheckBox *box_;
  QLabel *label_;
  QWidget *extra_;
};

class SafetyTab : public SettingsTabFrame {
  Q_OBJECT
 public:
  explicit SafetyTab(cv::WindowContext &ctx, QWidget *parent = nullptr);

  bool locked() const { return locked_; }
  // What the lock card's successful unlock does: unlocked for the life of this tab.
  void unlock();
  // The column of cards, disabled as a whole while locked.
  QWidget *cards() const { return cards_; }

 protected:
  void build(QVBoxLayout *column) override;

 private:
  QWidget *permissions();
  QWidget *password();
  QWidget *passwordCard();
  QWidget *tfa();
  QWidget *changeId();
  QWidget *more();
  QWidget *numberRow(const QString &label, const QString &key, const QString &hint, const QString &name);
  QWidget *whitelistRow(bool ids);
  QWidget *unlockPinRow();
  void refreshLater();

  bool locked_;
  QPointer<ServerModel> server_;
  QPointer<QWidget> cards_;
};
