// The building blocks every settings tab is made of: a titled card, a check box bound to a boolean
// option, a radio row, buttons, an indented labelled row, the lock card of the guarded tabs, a
// drop-down over parallel key and value lists, the wallpaper test's count-down button, and the
// scrolling tab frame that rebuilds itself. Labels given to them are translation keys.
//
// Also here: the on/off defaults of new sessions that the Display tab lists, with the routines
// that read, write and lock them, and the settings page's custom-quality control.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace cv {
class WindowContext;
}

// A label's colour: the window text, at 60 % opacity while disabled.
void setDimmed(QLabel *label, bool dimmed);

// A card: the translated title (20 pt) over its children, 540 px wide at most, with a left and
// top margin of 15 px.
class SettingsCard : public QWidget {
  Q_OBJECT
 public:
  SettingsCard(cv::WindowContext &ctx, const QString &title, const QList<QWidget *> &children = {},
               QWidget *parent = nullptr);
  void addChild(QWidget *child);
  QLabel *title() const { return title_; }
  QWidget *body() const { return body_; }

 private:
  QLabel *title_;
  QWidget *body_;
  QVBoxLayout *column_;
};

struct OptionCheckBoxArgs {
  // Called with the stored value read back after a change (not inverted).
  std::function<void(bool)> update;
  bool reverse = false;
  bool enabled = true;
  // true: the global option store; false: the local one.
  bool isServer = true;
  // Replace the store's reader and writer when given; the writer is awaited.
  std::function<bool()> optGetter;
  std::function<QCoro::Task<>(QString key, bool value)> optSetter;
  // Shown instead of the stored value; the box is then disabled.
  std::optional<bool> fakeValue;
  QString tip;
};

// A check box and its translated label, bound to a boolean option. A change writes, waits for the
// write, reads the option again and only then shows the stored value, so a writer that stores
// nothing leaves the box as it was.
class OptionCheckBox : public QWidget {
  Q_OBJECT
 public:
  OptionCheckBox(cv::WindowContext &ctx, const QString &label, const QString &key, OptionCheckBoxArgs args = {},
                 QWidget *parent = nullptr);

  QCheckBox *checkBox() const { return box_; }
  QLabel *label() const { return label_; }
  const QString &key() const { return key_; }
  // The value the box shows now.
  bool shownValue() const { return shown_; }
  bool fixed() const { return fixed_; }
  // Whether a click or a tap on the row changes anything.
  bool reacts() const { return args_.enabled && !fixed_; }

 protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

 private:
  bool read();
  QCoro::Task<> change(bool shownValue);
  void show(bool value);

  cv::WindowContext &ctx_;
  QString key_;
  OptionCheckBoxArgs args_;
  bool fixed_ = false;
  bool shown_ = false;
  QCheckBox *box_;
  QLabel *label_;
};

// A radio row: the button and its translated label (15 pt). It keeps no state: a tap calls
// `onChanged`, and the caller rebuilds it with the new group value. Without `onChanged` it is
// disabled and its label dimmed.
class SettingsRadio : public QWidget {
  Q_OBJECT
 public:
  SettingsRadio(cv::WindowContext &ctx, const QString &label, bool selected, std::function<void()> onChanged,
                QWidget *parent = nullptr);
  QRadioButton *button() const { return button_; }
  QLabel *label() const { return label_; }

 protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

 private:
  void tap();
  bool selected_;
  std::function<void()> onChanged_;
  QRadioButton *button_;
  QLabel *label_;
};

// A raised button with the translated label, indented 15 px; disabled without an action.
QWidget *settingsButton(cv::WindowContext &ctx, const QString &label, std::function<void()> action,
                        const QString &tip = {}, bool enabled = true, const QString &styleSheet = {});
// The raised "Set permanent password" button, indented 48 px, opening the set-password dialog.
QWidget *subButton(cv::WindowContext &ctx, bool enabled);
// A row indented 48 px: the translated label, ": ", 10 px, then the child (which enables itself).
QWidget *subLabeledWidget(cv::WindowContext &ctx, const QString &label, QWidget *child, bool enabled);

// Asks the system for administrator rights; false when refused or when asking failed.
QCoro::Task<bool> callMainCheckSuperUserPermission(cv::WindowContext &ctx);

// The lock card of a guarded tab: shown while locked, one button with the translated label. A
// press asks for the unlock PIN when the core holds one and the build allows PINs, else for
// administrator rights, and calls `onUnlock` on success.
class SettingsLock : public QWidget {
  Q_OBJECT
 public:
  SettingsLock(cv::WindowContext &ctx, bool locked, const QString &label, std::function<void()> onUnlock,
               QWidget *parent = nullptr);
  QPushButton *button() const { return button_; }
  QCoro::Task<> unlock();

 private:
  cv::WindowContext &ctx_;
  std::function<void()> onUnlock_;
  QPushButton *button_;
};

// A drop-down over parallel `keys` (stored) and `values` (shown). A key not among `keys` shows
// the first entry. Choosing the entry shown changes nothing; another calls `onChanged` with the
// key of the first entry that shows the chosen value.
class ComboBox : public QWidget {
  Q_OBJECT
 public:
  ComboBox(QStringList keys, QStringList values, const QString &initialKey, std::function<void(const QString &)> onChanged,
           bool enabled = true, QWidget *parent = nullptr);
  QComboBox *box() const { return box_; }
  QString shownValue() const { return shown_; }

 private:
  void chosen(int index);
  QStringList keys_;
  QStringList values_;
  QString shown_;
  std::function<void(const QString &)> onChanged_;
  QComboBox *box_;
};

// The wallpaper test's button: pressed, it calls the action (not awaited), is disabled and counts
// "5 s" down to "0 s" once a second, then shows its label again.
class SettingsCountDownButton : public QPushButton {
  Q_OBJECT
 public:
  SettingsCountDownButton(cv::WindowContext &ctx, const QString &label, int seconds, std::function<void()> action,
                          QWidget *parent = nullptr);
  bool counting() const { return counting_; }
  int remaining() const { return remaining_; }
  // Tests shorten the second.
  void setTickInterval(int ms) { timer_.setInterval(ms); }

 private:
  void press();
  void tick();
  QString label_;
  int seconds_;
  std::function<void()> action_;
  bool counting_ = false;
  int remaining_;
  QTimer timer_;
};

// The scrolling frame of a tab. `refresh()` builds the tab's content again from the stores: every
// value, switch and fixed flag is read anew and edits not applied are dropped. The scroll position
// is kept. The old content goes once control has returned to the event loop, so a control may
// refresh its own tab.
class SettingsTabFrame : public QScrollArea {
  Q_OBJECT
 public:
  explicit SettingsTabFrame(cv::WindowContext &ctx, QWidget *parent = nullptr);
  // Builds the content anew, at the scroll position the old one had.
  void refresh();
  cv::WindowContext &context() const { return ctx_; }
  // The column the current content was built in.
  QWidget *content() const { return content_; }

 signals:
  void refreshed();

 protected:
  // Adds the cards to `column`; called by refresh().
  virtual void build(QVBoxLayout *column) = 0;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  cv::WindowContext &ctx_;
  QPointer<QWidget> content_;
  int pendingScroll_ = -1;  // the position still to restore, -1 when none
  QDeadlineTimer restoreUntil_;
};

// ---- The defaults of new sessions ----

struct OtherDefaultSetting {
  QString label;  // translation key
  QString key;
};
// The on/off defaults in the order the Display tab lists them.
const QList<OtherDefaultSetting> &otherDefaultSettings();
// "allow-terminal-clipboard-write" lives in the local options, every other key in the defaults.
QString getOtherDefaultSettingOption(cv::WindowContext &ctx, const QString &key);
// "allow-terminal-clipboard-write" stores "Y" or "N" only; every other key stores `value`.
QCoro::Task<> setOtherDefaultSettingOption(cv::WindowContext &ctx, QString key, QString value);
bool isOtherDefaultSettingReadOnly(cv::WindowContext &ctx, const QString &key);
// The text a default stores when its box is cleared.
QString otherDefaultOffText(const QString &key, bool customClient);

// The custom-quality control configured from the defaults of new sessions.
QWidget *customImageQualitySetting(cv::WindowContext &ctx);
