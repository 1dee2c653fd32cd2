// The address-book tab of the peer panel. Signed out it offers the sign-in; while the account server
// cannot be reached it shows the retry panel; otherwise the current book: a loading bar, the pull and
// push error banners, and a row of the side column (book selector, tag header with its menu, tag
// chips, permission badges) beside the tab's peers view, which shows only the peers that match the
// tags selected in the book. Everything it shows is read from the window's AbModel and UserModel
// and follows them; the panel keeps only the anchor of its menu.
#pragma once

#include <QFrame>
#include <QLineEdit>
#include <QListWidget>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

#include "observable.h"

class AbModel;
class AbTagsView;
class BaseAb;
class PeerPanelState;
class PeersView;
class QHBoxLayout;
class QProgressBar;
class QStackedLayout;
class QToolButton;
class UserModel;
namespace cv {
class WindowContext;
}

// One permission badge of the side column: what it stands for and its tooltip.
struct AbPermissionBadge {
  enum class Icon { personal, readOnly, readWrite, fullControl, owner };
  Icon icon;
  QString tooltip;
  bool operator==(const AbPermissionBadge &) const = default;
};

// The badges of the current book: none in legacy mode or for the placeholder; "Personal" for a
// personal book; else the rule's icon (1, 2, 3; none for any other value) and, when the profile
// names one, the owner. `translate` turns the texts into the shown ones.
QList<AbPermissionBadge> abPermissionBadges(const AbModel &model, const std::function<QString(const QString &)> &translate);

// The drop-down of the side column: the closed button shows the current book's display name; the
// open list has a search field on top and the books, "My address book" first with a divider after.
class AbBookSelector : public QWidget {
  Q_OBJECT
 public:
  AbBookSelector(cv::WindowContext &ctx, AbModel &model, QWidget *parent = nullptr);

  QToolButton *button() const { return button_; }
  // The open list (null while closed), its search field and its rows.
  QFrame *popup() const { return popup_; }
  QLineEdit *searchField() const { return search_; }
  QListWidget *list() const { return list_; }
  // Book names of the listed rows in order; a divider is an empty name.
  QStringList listedNames() const;

  void openList();
  // Chooses a book as a click on its row does.
  void choose(const QString &name);

 protected:
  void changeEvent(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void refresh();
  void applySearch(const QString &text);

  cv::WindowContext &ctx_;
  QPointer<AbModel> model_;
  QToolButton *button_ = nullptr;
  QPointer<QFrame> popup_;
  // Go with the open list when it closes.
  QPointer<QLineEdit> search_;
  QPointer<QListWidget> list_;
};

class AddressBookPanel : public QWidget {
  Q_OBJECT
 public:
  // Takes the address-book tab's peers view into its row and gives its model the tag filter.
  AddressBookPanel(cv::WindowContext &ctx, PeersView *peers, QWidget *parent = nullptr);
  ~AddressBookPanel() override;

  // What is shown: "login", "network-error" or "book".
  QString shownState() const;

  // Parts, for tests and the desktop trial.
  QWidget *sideColumn() const { return side_; }
  AbBookSelector *bookSelector() const { return selector_; }
  AbTagsView *tagsView() const { return tags_; }
  QToolButton *menuButton() const { return menuButton_; }
  QProgressBar *progressBar() const { return progress_; }
  QWidget *pullErrorBanner() const { return pullBanner_; }
  QWidget *pushErrorBanner() const { return pushBanner_; }
  PeersView *peersView() const { return peers_; }
  // The badges shown now, in order.
  const QList<AbPermissionBadge> &badges() const { return shownBadges_; }
  QWidget *badgeRow() const { return badgeRow_; }

  // Opens the column's menu at the anchor (where the pointer last went down on the menu button).
  void showAbMenu();
  QRect menuAnchor() const { return menuAnchor_; }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void changeEvent(QEvent *event) override;

 private:
  void refreshState();
  void refreshBook();
  void refreshBadges();
  void applyLook();
  void watchCurrentBook();
  void scheduleRefresh();

  cv::WindowContext &ctx_;
  PeerPanelState &panelState_;
  QPointer<AbModel> ab_;
  QPointer<UserModel> user_;
  QPointer<PeersView> peers_;
  QStackedLayout *stack_ = nullptr;
  QWidget *loginPage_ = nullptr;
  QWidget *errorPage_ = nullptr;
  QWidget *bookPage_ = nullptr;
  QProgressBar *progress_ = nullptr;
  QWidget *pullBanner_ = nullptr;
  QWidget *pushBanner_ = nullptr;
  QFrame *side_ = nullptr;
  AbBookSelector *selector_ = nullptr;
  QWidget *tagHeader_ = nullptr;
  QToolButton *menuButton_ = nullptr;
  AbTagsView *tags_ = nullptr;
  QWidget *badgeRow_ = nullptr;
  QHBoxLayout *badgeLayout_ = nullptr;
  QList<AbPermissionBadge> shownBadges_;
  QRect menuAnchor_;
  // What the banners read: the pull error (the list's, else the current book's), the push error
  // and the current book's loading flag.
  std::shared_ptr<cv::Observable<QString>> pullError_ = std::make_shared<cv::Observable<QString>>();
  std::shared_ptr<cv::Observable<QString>> pushError_ = std::make_shared<cv::Observable<QString>>();
  std::shared_ptr<cv::Observable<bool>> loading_ = std::make_shared<cv::Observable<bool>>(false);
  // Owns the connections to the current book; replaced when the current book changes.
  QPointer<QObject> bookWatch_;
  bool refreshQueued_ = false;
};
