// One client's card in the connection-manager window: the header (avatar, name, id, kind, status
// with the connected time, side-page button), the permission board and the control panel. Every
// control acts only after checkClickTime lets the press through, from the pointer and from the
// keyboard alike (Space, Enter); while the local option "allow-remote-cm-modification" is off, the
// guarded controls take no keyboard focus (a remote controller's keys reach this window too).
#pragma once

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "common/cm_layout.h"
#include "models/client.h"
#include "observable.h"
#include "window_context.h"

class ServerModel;

// The local option "allow-remote-cm-modification", read afresh at every use.
bool allowRemoteCMModification(cv::WindowContext &context);

// A button of a card: every activation (pointer, Enter, Space) runs the action through
// checkClickTime for the client's connection.
class CmGuardedButton : public QPushButton {
  Q_OBJECT
 public:
  CmGuardedButton(cv::WindowContext &context, int connId, const QString &text, std::function<void()> action,
                  QWidget *parent = nullptr);
  // The press as it happened, before the guard: used by controls that open at the pointer.
  std::function<void(QPoint globalPos)> onTapDown;
  // The whole label; a button narrower than it shows it elided, with the whole label as tooltip,
  // so that two buttons side by side always fit the narrow window.
  QString fullText() const { return fullText_; }
  QSize minimumSizeHint() const override;

 protected:
  void mousePressEvent(QMouseEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  void fitText();
  QPointer<cv::WindowContext> context_;
  int connId_;
  QString fullText_;
};

// One line of the header: scaled down to fit its width (not below 6 points), and elided only when
// even that is too wide.
class CmFitLabel : public QLabel {
  Q_OBJECT
 public:
  CmFitLabel(double pointSize, QWidget *parent = nullptr);
  void setFullText(const QString &text);
  QString fullText() const { return full_; }
  // Asks for the room of the whole text at full size; makes do with less.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent *e) override;

 private:
  void refit();
  QString full_;
  double pointSize_;
};

// The avatar's fall-back: the first character of the name ("?" for none), white and bold, on the
// name's colour.
class CmInitialAvatar : public QWidget {
  Q_OBJECT
 public:
  CmInitialAvatar(const QString &name, int size, QWidget *parent = nullptr);
  QString initial() const { return initial_; }

 protected:
  void paintEvent(QPaintEvent *) override;

 private:
  QString initial_;
  QColor color_;
};

class CmHeader : public QWidget {
  Q_OBJECT
 public:
  CmHeader(cv::WindowContext &context, std::shared_ptr<Client> client, QWidget *parent = nullptr);

  // Seconds connected so far; counts while the client is authorized and connected.
  int connectedSeconds() const { return seconds_.value(); }
  QTimer *ticker() const { return ticker_; }
  CmFitLabel *nameLabel() const { return name_; }
  CmFitLabel *idLabel() const { return id_; }
  CmFitLabel *kindLabel() const { return kind_; }
  CmFitLabel *statusLabel() const { return status_; }
  CmFitLabel *timeLabel() const { return time_; }
  QWidget *avatar() const { return avatar_; }
  CmGuardedButton *sidePageButton() const { return sideButton_; }
  // Brings the texts and the button in line with the client.
  void refresh();

 protected:
  void paintEvent(QPaintEvent *) override;
  void showEvent(QShowEvent *) override;

 private:
  cv::WindowContext &context_;
  std::shared_ptr<Client> client_;
  cv::Observable<int> seconds_{0};
  QTimer *ticker_;
  QWidget *avatar_;
  CmFitLabel *name_;
  CmFitLabel *id_;
  CmFitLabel *kind_;
  CmFitLabel *status_;
  CmFitLabel *time_;
  CmGuardedButton *sideButton_;
  bool selectedOnce_ = false;
};

// The permission tiles of a remote-control or camera client.
class PrivilegeBoard : public QWidget {
  Q_OBJECT
 public:
  PrivilegeBoard(cv::WindowContext &context, std::shared_ptr<Client> client, QWidget *parent = nullptr);
  // The tile of a permission name ("keyboard", ...), or null when the board has none.
  CmGuardedButton *tile(const QString &name) const;
  QList<CmGuardedButton *> tiles() const { return tiles_; }
  bool changesAllowed() const { return changesAllowed_; }

 private:
  void paintTile(CmGuardedButton *tile, const CmPermissionTile &which);

  cv::WindowContext &context_;
  std::shared_ptr<Client> client_;
  bool changesAllowed_ = true;
  QList<CmGuardedButton *> tiles_;
};

class CmControlPanel : public QWidget {
  Q_OBJECT
 public:
  CmControlPanel(cv::WindowContext &context, std::shared_ptr<Client> client, QWidget *parent = nullptr);
  // The button shown for `which`, or null.
  CmGuardedButton *button(CmButton which) const;
  QList<CmButton> shown() const { return shown_; }

 private:
  void act(CmButton which, QPoint at);
  void openMicrophoneMenu(QPoint globalPos);

  cv::WindowContext &context_;
  std::shared_ptr<Client> client_;
  QList<CmButton> shown_;
  QList<QPair<CmButton, CmGuardedButton *>> buttons_;
};

// The object name of a panel button ("cvCmButton_accept", ...).
QString cmButtonObjectName(CmButton which);

// The card of one tab, rebuilt whenever the server model notifies. A control of the card that has
// the keys keeps them through a rebuild; when the rebuilt card has no such control any more (Accept
// pressed), they go to the client's tab, never to another control that a next Space would press.
class CmClientCard : public QWidget {
  Q_OBJECT
 public:
  CmClientCard(cv::WindowContext &context, std::shared_ptr<Client> client, QWidget *parent = nullptr);
  const std::shared_ptr<Client> &client() const { return client_; }
  CmHeader *header() const { return header_; }
  PrivilegeBoard *board() const { return board_; }
  CmControlPanel *panel() const { return panel_; }

 private:
  void rebuild();
  // The keys to the strip's tab of this card; false when there is none to take them.
  bool giveKeysToTab();

  cv::WindowContext &context_;
  std::shared_ptr<Client> client_;
  CmHeader *header_;
  QWidget *body_ = nullptr;
  PrivilegeBoard *board_ = nullptr;
  CmControlPanel *panel_ = nullptr;
};

QWidget *buildConnectionCard(cv::WindowContext &context, std::shared_ptr<Client> client);
