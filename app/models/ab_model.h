// The address books of the signed-in account: the personal book and the books other users shared
// (each read from the account server page by page and changed one request at a time), or, on an
// older server, one legacy book kept as a single blob that is read and written whole. `AbModel`
// keeps them by name, picks the current one, writes the copy the core keeps as a cache, and, in
// the main window, copies what recent sessions learnt about their peers into the current book.
//
// All of it runs on the window's event loop. A book's operations are coroutines that keep their
// book alive while they wait; what they change on the server reaches the lists by the next pull,
// except for the legacy book, which is edited locally and then pushed whole.
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <qcoro/qcorotask.h>
#include <utility>
#include <vector>

#include "models/peer_model.h"
#include "observable.h"

namespace cv {
class WindowContext;
}
class AbModel;
struct HttpResponse;

// What a pull refreshes: the list of books and the current book, or the current book only. No
// value is an unforced pull, which runs only until the first pull finished.
enum class ForcePullAb { listAndCurrent, current };
// "ForcePullAb.listAndCurrent", "ForcePullAb.current", or "null" for no value.
QString toString(std::optional<ForcePullAb> force);

inline const QString kMyAddressBookName = QStringLiteral("My address book");
inline const QString kLegacyAddressBookName = QStringLiteral("Legacy address book");
inline const QString kDummyAbName = QStringLiteral("dummpy");
// The pseudo tag that selects the peers without tags; never stored as a tag.
inline const QString kUntaggedTag = QStringLiteral("Untagged");
inline constexpr qint64 kUntaggedTagColor = 0xFF4A7ABD;

// The profile of one account book as the shared-profiles answer gives it.
struct AbProfile {
  QString guid;
  QString name;
  QString owner;
  nlohmann::json info;  // null when none; an object's "password" is the book's default password
  int rule = 0;         // 1 read only, 2 read and write, 3 full control

  // Throws PayloadError for a member of the wrong type.
  static AbProfile fromJson(const nlohmann::json &json);
};

struct AbTag {
  QString name;
  qint64 color = 0;  // 32-bit ARGB
};

using AbTagColors = QMap<QString, qint64>;

// One address book. The operations answer as the account client's writes do: a boolean, or for
// addPeers a failure text (none on success). None of them throws.
class BaseAb : public QObject, public std::enable_shared_from_this<BaseAb> {
  Q_OBJECT
 public:
  BaseAb(cv::WindowContext *context, AbModel *model);
  ~BaseAb() override;

  cv::Observable<QList<Peer>> peers;
  cv::Observable<QStringList> tags;
  cv::Observable<AbTagColors> tagColors;
  cv::Observable<QStringList> selectedTags;
  cv::Observable<QString> pullError;
  cv::Observable<QString> pushError;
  cv::Observable<bool> abLoading{false};
  bool pulling = false;
  bool initialized = false;

  virtual QString name() const = 0;
  // "My address book" or "Legacy address book".
  bool isPersonal() const;

  // The guarded pull: returns at once while this book is being pulled; quiet shows no loading
  // state and keeps the pull error.
  QCoro::Task<> pullAb(bool quiet);

  virtual QCoro::Task<bool> pullAbImpl(bool quiet) = 0;
  virtual QCoro::Task<std::optional<QString>> addPeers(QList<nlohmann::json> records) = 0;
  virtual QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tagNames) = 0;
  virtual QCoro::Task<bool> addTags(QStringList tagNames, AbTagColors colors) = 0;
  virtual QCoro::Task<bool> renameTag(QString oldName, QString newName) = 0;
  virtual QCoro::Task<bool> setTagColor(QString tag, qint64 color) = 0;
  virtual QCoro::Task<bool> deleteTag(QString tag) = 0;
  virtual QCoro::Task<bool> deletePeers(QStringList ids) = 0;
  virtual QCoro::Task<bool> changeAlias(QString id, QString alias) = 0;
  virtual QCoro::Task<bool> changeNote(QString id, QString note) = 0;
  virtual QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) = 0;
  virtual QCoro::Task<bool> changeSharedPassword(QString id, QString password) = 0;
  virtual QCoro::Task<> syncFromRecent(QList<Peer> recent) = 0;

  // Keeps of the record's "tags" only the names this book has; a "tags" that is no list goes.
  void removeNonExistentTags(nlohmann::json &record) const;
  bool tagContainBy(const QString &tag) const;
  // Tells the viewers of `peers` that records changed in place.
  void refreshPeers();
  // The first peer with that id, or null.
  const Peer *findPeer(const QString &id) const;

 protected:
  // A colour for `tag` that avoids those already in tagColors.
  qint64 generatedColor(const QString &tag) const;
  void showErrorToast(const QString &text) const;
  // The pull error text of a failure, and the sign-out on 401 that follows it.
  void setPullFailure(const QString &failure, bool quiet);
  QCoro::Task<> signOutOn401(int status);

  QPointer<cv::WindowContext> ctx_;
  QPointer<AbModel> model_;
};

// The placeholder for no book: sends nothing, changes nothing.
class DummyAb : public BaseAb {
  Q_OBJECT
 public:
  using BaseAb::BaseAb;
  QString name() const override { return kDummyAbName; }
  QCoro::Task<bool> pullAbImpl(bool) override { co_return false; }
  QCoro::Task<std::optional<QString>> addPeers(QList<nlohmann::json>) override { co_return kDummyAbName; }
  QCoro::Task<bool> changeTagForPeers(QStringList, QStringList) override { co_return false; }
  QCoro::Task<bool> addTags(QStringList, AbTagColors) override { co_return false; }
  QCoro::Task<bool> renameTag(QString, QString) override { co_return false; }
  QCoro::Task<bool> setTagColor(QString, qint64) override { co_return false; }
  QCoro::Task<bool> deleteTag(QString) override { co_return false; }
  QCoro::Task<bool> deletePeers(QStringList) override { co_return false; }
  QCoro::Task<bool> changeAlias(QString, QString) override { co_return false; }
  QCoro::Task<bool> changeNote(QString, QString) override { co_return false; }
  QCoro::Task<bool> changePersonalHashPassword(QString, QString) override { co_return false; }
  QCoro::Task<bool> changeSharedPassword(QString, QString) override { co_return false; }
  QCoro::Task<> syncFromRecent(QList<Peer>) override { co_return; }
};

// A personal or shared book of a current account server.
class Ab : public BaseAb {
  Q_OBJECT
 public:
  Ab(cv::WindowContext *context, AbModel *model, AbProfile profile, bool personal);

  AbProfile sharedProfile;
  const bool personal;

  QString name() const override { return personal ? kMyAddressBookName : sharedProfile.name; }
  void setSharedProfile(AbProfile profile) { sharedProfile = std::move(profile); }

  QCoro::Task<bool> pullAbImpl(bool quiet) override;
  QCoro::Task<std::optional<QString>> addPeers(QList<nlohmann::json> records) override;
  QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tagNames) override;
  QCoro::Task<bool> addTags(QStringList tagNames, AbTagColors colors) override;
  QCoro::Task<bool> renameTag(QString oldName, QString newName) override;
  QCoro::Task<bool> setTagColor(QString tag, qint64 color) override;
  QCoro::Task<bool> deleteTag(QString tag) override;
  QCoro::Task<bool> deletePeers(QStringList ids) override;
  QCoro::Task<bool> changeAlias(QString id, QString alias) override;
  QCoro::Task<bool> changeNote(QString id, QString note) override;
  QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) override;
  QCoro::Task<bool> changeSharedPassword(QString id, QString password) override;
  QCoro::Task<> syncFromRecent(QList<Peer> recent) override;

 private:
  struct PeerPage;
  QCoro::Task<bool> fetchPeers(std::shared_ptr<QList<Peer>> out, bool quiet);
  QCoro::Task<bool> fetchTags(std::shared_ptr<QList<AbTag>> out, bool quiet);
  // Sends the bodies one after another; the first failure is toasted and ends it.
  QCoro::Task<bool> sendWrites(const char *method, QString path, QList<QByteArray> bodies, QString logPrefix);
  // One field of one peer of this book, written with the server's peer update.
  QCoro::Task<bool> updatePeerField(QString id, const char *field, QString value, QString logPrefix);
};

// The single-blob book of an older account server, edited locally and pushed whole.
class LegacyAb : public BaseAb {
  Q_OBJECT
 public:
  LegacyAb(cv::WindowContext *context, AbModel *model, int licensedDevices = 0);

  int licensedDevices = 0;  // 0: no limit
  // More peers than the licence shows: the pull keeps the rest aside and pushes them back.
  bool isFull() const { return licensedDevices > 0 && peers.value().size() + hiddenPeers_.size() > licensedDevices; }
  // The peers of the blob beyond the licence: not shown, never edited, pushed back unchanged.
  const QList<Peer> &hiddenPeers() const { return hiddenPeers_; }

  QString name() const override { return kLegacyAddressBookName; }
  QCoro::Task<bool> pullAbImpl(bool quiet) override;
  QCoro::Task<bool> pushAb(bool toastIfFail = true, bool toastIfSucc = true);
  QCoro::Task<std::optional<QString>> addPeers(QList<nlohmann::json> records) override;
  QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tagNames) override;
  QCoro::Task<bool> addTags(QStringList tagNames, AbTagColors colors) override;
  QCoro::Task<bool> renameTag(QString oldName, QString newName) override;
  QCoro::Task<bool> setTagColor(QString tag, qint64 color) override;
  QCoro::Task<bool> deleteTag(QString tag) override;
  QCoro::Task<bool> deletePeers(QStringList ids) override;
  QCoro::Task<bool> changeAlias(QString id, QString alias) override;
  // The blob keeps neither notes nor shared passwords: nothing changes, the answer is false.
  QCoro::Task<bool> changeNote(QString, QString) override { co_return false; }
  QCoro::Task<bool> changeSharedPassword(QString, QString) override { co_return false; }
  QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) override;
  QCoro::Task<> syncFromRecent(QList<Peer> recent) override;

  // Rebuilds the lists from a blob; throws PayloadError for members of the wrong type.
  void deserialize(const nlohmann::json &blob);
  // The blob as pushed (tags without a colour get one first).
  nlohmann::ordered_json serialize();
  // The incoming peer's non-empty hash, user, host and platform win; the book keeps its own alias.
  static void merge(const Peer &incoming, Peer &bookPeer);
  // Fills the empty user, host and platform from the accessible device of that id.
  void mergePeerFromGroup(Peer &bookPeer) const;

 private:
  void colorUncoloredTags();
  QList<Peer> hiddenPeers_;
};

class AbModel : public QObject {
  Q_OBJECT
 public:
  explicit AbModel(cv::WindowContext &context, QObject *parent = nullptr);
  ~AbModel() override;

  using Books = std::vector<std::pair<QString, std::shared_ptr<BaseAb>>>;

  cv::Observable<QString> currentName;
  cv::Observable<QString> listPullError;
  cv::Observable<bool> legacyMode{false};
  cv::Observable<bool> sortTags{false};
  cv::Observable<bool> filterByIntersection{false};
  std::optional<QString> personalAbGuid;
  bool syncAllFromRecent = true;
  bool syncFromRecentLock = false;
  int syncTimerTicks = 0;
  bool cacheLoadedOnce = false;
  bool pulledOnce = false;
  bool initialized = false;
  int maxPeersPerBook = 0;
  bool listPulling = false;

  // Bounds of the paging (books' peers and shared profiles), the page size asked for, and the
  // pause before the re-add check; tests shorten them.
  int maxPages = 1000;
  static constexpr int kPageSize = 100;
  // What one pull takes at most, however the server answers: books in the list (the personal one
  // among them), a book's peers (the pages' bound times the page size) and a book's tags. Items
  // past them are left out, logged.
  static constexpr qsizetype kMaxSharedBooks = 1000;
  static constexpr qsizetype kMaxTags = 1000;
  qsizetype maxPeersPerPull() const { return qsizetype(maxPages) * kPageSize; }
  int readdCheckDelayMs = 2000;

  const Books &addressBooks() const { return books_; }
  std::shared_ptr<BaseAb> book(const QString &name) const;
  QStringList addressBookNames() const;
  // The book under the current name, else the placeholder.
  std::shared_ptr<BaseAb> current() const;
  const QList<Peer> &currentAbPeers() const { return current()->peers.value(); }
  const QStringList &currentAbTags() const { return current()->tags.value(); }
  bool currentAbLoading() const { return current()->abLoading.value(); }
  QString currentAbPushError() const { return current()->pushError.value(); }
  QString abPullError() const;
  bool currentAbEmpty() const;
  bool isWritable(const BaseAb &book) const;

  // The "address book peer" list; it reads the current book's peers on every load event.
  Peers *peersModel() const { return peersModel_; }

  // ---- pulls, current book, cache ----
  QCoro::Task<> pullAb(std::optional<ForcePullAb> force = ForcePullAb::listAndCurrent, bool quiet = false);
  QCoro::Task<> setCurrentName(QString name);
  void trySetCurrentToLast();
  QCoro::Task<> reset();
  void clearPullErrors();
  QCoro::Task<> loadCache();
  // Writes the personal and the current book to the core's cache; large books are written out
  // on a worker thread, and the last save begun is the one kept.
  void saveCache();

  // ---- look-ups ----
  QList<Peer> allPeers() const;
  std::optional<Peer> find(const QString &id) const;
  QStringList idExistIn(const QString &id) const;
  QStringList addressBooksCanWrite() const;
  QString getPeerNote(const QString &id) const;
  QStringList getPeerTags(const QString &id) const;
  std::optional<QString> getdefaultSharedPassword() const;
  qint64 getCurrentAbTagColor(const QString &tag) const;
  QString translatedName(const QString &name) const;
  bool idContainByCurrent(const QString &id) const;
  bool isCurrentAbFull();
  void unsetSelectedTags();

  // ---- edits ----
  QCoro::Task<bool> addTags(QStringList tags);
  QCoro::Task<std::optional<QString>> addIdToCurrent(QString id, QString alias, QString password, QStringList tags,
                                                     QString note);
  QCoro::Task<std::optional<QString>> addPeersTo(QList<nlohmann::json> records, QString name);
  QCoro::Task<> pullNonLegacyAfterChange(std::optional<QString> name = std::nullopt);
  // The follow-ups of a write forwarded to the current book `cur` (kept alive until it ends), in
  // their fixed order: the books pulled again; for a write to peers the peers and the tab
  // refreshed; then the cache saved, unless `save` is false. Answers what the write answered.
  QCoro::Task<bool> followWrite(std::shared_ptr<BaseAb> cur, QCoro::Task<bool> write, bool toPeers, bool save = true);
  QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tags);
  QCoro::Task<bool> deletePeers(QStringList ids);
  QCoro::Task<bool> deleteTag(QString tag);
  QCoro::Task<bool> setTagColor(QString tag, qint64 color);
  QCoro::Task<bool> renameTag(QString oldName, QString newName);
  QCoro::Task<bool> changeAlias(QString id, QString alias);
  QCoro::Task<bool> changeNote(QString id, QString note);
  QCoro::Task<bool> changeSharedPassword(QString bookName, QString id, QString password);
  // The personal book, else the legacy book, takes the hash; false without either. Emits
  // personalHashPasswordChanged when done, whatever the answer.
  QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash);

  // ---- options ----
  static bool filterAbTagByIntersection(cv::WindowContext &ctx);
  static bool shouldSyncAb(cv::WindowContext &ctx);
  static bool shouldSortTags(cv::WindowContext &ctx);
  QCoro::Task<> setShouldAsync(bool on);

  // ---- sync from recent sessions ----
  QCoro::Task<> syncFromRecent();
  // One timer tick (the main window's timer runs it every 500 ms).
  void onSyncTick();

  void addPeerUpdateListener(const QString &tag, std::function<void()> listener);
  void removePeerUpdateListener(const QString &tag);
  void callbackPeerUpdate();
  // Raises "load_address_book_peers" so the address-book list reloads.
  QCoro::Task<> refreshTab();

  // ---- decoders of the account server's answers ----
  // A JSON object, else throws std::runtime_error with the failure text of the account client.
  static nlohmann::json jsonDecodeRespMap(const QByteArray &body, int status);
  static nlohmann::json jsonDecodeRespList(const QByteArray &body, int status);
  // "" when the write succeeded, else its failure text.
  static QString jsonDecodeActionResp(int status, const QByteArray &body);
  // One answer of a list, decoded on a worker thread so that a large one never holds the window:
  // the JSON is read there, checked as the decoders above and the list checks do (an "error"
  // member, a status other than 200, a "total" that is no integer), and at most `maxItems` items
  // of its list ("data" of an object, or the list itself) go to `take`, also there. Throws the
  // failure, with the decoders' texts.
  struct ListAnswer {
    std::optional<int64_t> total;  // an object's "total", when it has one
    qsizetype received = 0;        // the items the answer held, taken or not
  };
  static QCoro::Task<ListAnswer> decodeListAnswer(QByteArray body, int status, bool wantList, qsizetype maxItems,
                                                  std::function<void(const nlohmann::json &item)> take);

  // Fills the books from a decoded cache; throws PayloadError for elements of the wrong type.
  void deserializeCache(const nlohmann::json &data);

  cv::WindowContext &context() const { return context_; }
  // The list-error setter: the shown text and, on 401, the sign-out with the books cleared.
  QCoro::Task<> setListError(QString error, bool quiet, std::optional<int> status);

 signals:
  // The set of books or the current name changed.
  void booksChanged();
  void personalHashPasswordChanged(const QString &peerId);

 private:
  QCoro::Task<> pullAbList(std::optional<ForcePullAb> force, bool quiet);
  QCoro::Task<bool> getPersonalAbGuid();
  QCoro::Task<bool> getAbSettings();
  // POSTs to `path` of the account server and decodes a 200's answer; none for 404 (a server
  // without that part of the API, logged with `missing`) or when the model went meanwhile. A
  // server error or another status throws; `*status` gets the answer's status.
  QCoro::Task<std::optional<nlohmann::json>> postForAnswer(QString path, QString missing, std::optional<int> *status);
  QCoro::Task<int> getSharedAbProfiles(std::shared_ptr<QList<AbProfile>> profiles);
  QCoro::Task<> syncFromRecentWithoutLock();
  QCoro::Task<QList<Peer>> getRecentPeers();
  QCoro::Task<> readdCheck(QStringList ids);
  void putBook(const QString &name, std::shared_ptr<BaseAb> book);
  void clearBooksInMemory();

  cv::WindowContext &context_;
  // Null once the window has ended: a model held past it (by a session still closing) must not
  // reach through context_ after a wait.
  QPointer<cv::WindowContext> window_;
  Books books_;
  std::shared_ptr<DummyAb> dummy_;
  Peers *peersModel_;
  QTimer *syncTimer_ = nullptr;
  std::vector<std::pair<QString, std::function<void()>>> peerUpdateListeners_;
  quint64 cacheSaves_ = 0;  // counts the cache writes begun; only the last one begun is written
};
