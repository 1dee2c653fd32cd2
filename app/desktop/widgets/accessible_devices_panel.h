// The accessible-devices tab of the peer panel: on the left the account's device groups and users
// (with one search box per window), on the right the devices the account may reach, narrowed to the
// selected group or user and to the search. Without a signed-in user it offers the sign-in; a network
// error of the account replaces it with the retry panel; the first pull shows a spinner.
//
// The devices are the peer panel's own peers view of the tab, whose model gets
// `accessibleDeviceShown` as its filter.
#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "common/kivs/account_payloads.h"
#include "common/widgets/peers_view.h"
#include "models/peer_model.h"

class GroupModel;
class QAction;
class QLineEdit;
class QListWidget;
class QStackedLayout;
class UserModel;
namespace cv {
class WindowContext;
}

// What the left column lists for a search text: matching groups, then matching users with their labels.
struct AccessibleListing {
  QList<DeviceGroupPayload> groups;
  QList<UserPayload> users;
  QStringList userLabels;  // one per user
};
AccessibleListing accessibleListing(const QList<DeviceGroupPayload> &groups, const QList<UserPayload> &users,
                                    const QString &search);

// Whether a device passes the search and the selection of the left column.
bool accessibleDeviceShown(const Peer &device, const QList<DeviceGroupPayload> &groups, const QList<UserPayload> &users,
                           const QString &search, const QString &selectedName, bool selectedIsGroup);
// The same against the window's group model.
bool accessibleDeviceShown(const GroupModel &model, const Peer &device);

// The avatar letter: the first user-perceived character of the label, upper-cased; empty for none.
QString avatarLetter(const QString &label);

class AccessibleDevicesPanel : public QWidget {
  Q_OBJECT
 public:
  // Takes the tab's peers view (none: no devices are shown) into its body and filters its model.
  AccessibleDevicesPanel(cv::WindowContext &ctx, PeersView *devices, QWidget *parent = nullptr);

  // What is shown: "login", "network-error", "loading" or "lists".
  QString shownState() const;
  QLineEdit *searchField() const { return search_; }
  QAction *searchIcon() const { return searchIcon_; }
  // The left column: one row per listed group, then per listed user.
  QListWidget *itemList() const { return items_; }
  // The devices' view (its model holds the devices shown).
  PeersView *devicesView() const { return devices_; }

 protected:
  // The rows' highlight follows the theme.
  void changeEvent(QEvent *event) override;

 private:
  void refreshState();
  void scheduleLists();
  void rebuildItems();
  void refreshDevices();
  void itemClicked(int row);

  cv::WindowContext &ctx_;
  QPointer<UserModel> user_;
  QPointer<GroupModel> group_;
  QStackedLayout *stack_ = nullptr;
  QWidget *loginPage_ = nullptr;
  QWidget *errorPage_ = nullptr;
  QWidget *loadingPage_ = nullptr;
  QWidget *listsPage_ = nullptr;
  QLineEdit *search_ = nullptr;
  QAction *searchIcon_ = nullptr;
  QListWidget *items_ = nullptr;
  QPointer<PeersView> devices_;
  AccessibleListing listing_;
  bool listsScheduled_ = false;
};
