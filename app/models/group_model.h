// What the signed-in account may reach besides its address books: device groups, users and
// devices (the accessible devices), pulled page by page from the account server, and the cache of
// them the core keeps for the next start. The pages use the model of the window's global session
// object; its `peersModel` is the "group peer" list.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>
#include <utility>
#include <vector>

#include "common/kivs/account_payloads.h"
#include "models/peer_model.h"
#include "observable.h"

namespace cv {
class WindowContext;
}

class GroupModel : public QObject {
  Q_OBJECT
 public:
  explicit GroupModel(cv::WindowContext &context, QObject *parent = nullptr);
  ~GroupModel() override;

  std::shared_ptr<cv::Observable<bool>> groupLoading = std::make_shared<cv::Observable<bool>>(false);
  std::shared_ptr<cv::Observable<QString>> groupLoadError = std::make_shared<cv::Observable<QString>>();
  std::shared_ptr<cv::Observable<QList<DeviceGroupPayload>>> deviceGroups =
      std::make_shared<cv::Observable<QList<DeviceGroupPayload>>>();
  std::shared_ptr<cv::Observable<QList<UserPayload>>> users = std::make_shared<cv::Observable<QList<UserPayload>>>();
  std::shared_ptr<cv::Observable<QList<Peer>>> peers = std::make_shared<cv::Observable<QList<Peer>>>();
  std::shared_ptr<cv::Observable<bool>> isSelectedDeviceGroup = std::make_shared<cv::Observable<bool>>(false);
  std::shared_ptr<cv::Observable<QString>> selectedAccessibleItemName = std::make_shared<cv::Observable<QString>>();
  std::shared_ptr<cv::Observable<QString>> searchAccessibleItemNameText = std::make_shared<cv::Observable<QString>>();
  bool initialized = false;
  bool cacheLoadedOnce = false;
  int lastStatusCode = 200;

  // The "group peer" list: its load event reads `peers`.
  Peers *peersModel() const { return peersModel_; }

  // Pulls the three lists (force false: only until the first pull completed). One at a time.
  QCoro::Task<> pull(bool force = true);
  // Empties the lists and the core's group cache.
  QCoro::Task<> reset();
  // Reads the core's cache once per window start, unless a pull started or finished first.
  QCoro::Task<> loadCache();

  void addPeerUpdateListener(const QString &tag, std::function<void()> listener);
  void removePeerUpdateListener(const QString &tag);

  // The bound of one list's paging, and the page size asked for.
  int maxPages = 1000;
  static constexpr int kPageSize = 100;

 private:
  QCoro::Task<> pullLists();
  QCoro::Task<> saveCache();
  void callbackPeerUpdate();

  cv::WindowContext &context_;
  Peers *peersModel_;
  std::vector<std::pair<QString, std::function<void()>>> peerUpdateListeners_;
};

// The digest under which a cache names the token it belongs to (never the token itself).
QString accountCacheTokenDigest(const QString &token);
