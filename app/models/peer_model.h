// The peer record and the change-notifying peer lists that the peer panel and the ID field show.
#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

// One remote computer as every peer list holds it.
struct Peer {
  QString id;
  QString hash;
  QString password;
  QString username;
  QString hostname;
  QString platform;
  QString alias;
  QStringList tags;
  bool forceAlwaysRelay = false;
  QString rdpPort;
  QString rdpUsername;
  bool online = false;  // run time only: set from online answers, never read from or written to JSON
  QString loginName;
  QString deviceGroupName;
  QString note;
  std::optional<bool> sameServer;

  // A record that holds only an id (every other field at its default).
  static Peer fromId(const QString &id);

  // Reads any of the JSON forms. Missing or null members take their defaults; a member of the wrong
  // type fails the read: the answer is then empty and `error` (when given) says which member.
  static std::optional<Peer> fromJson(const nlohmann::json &json, QString *error = nullptr);

  // The plain form, every member in its fixed order; `same_server` is null when absent.
  nlohmann::ordered_json toJson() const;
  // The address-book cache form; the hash only when asked for (never for shared books).
  nlohmann::ordered_json toCustomJson(bool withHash) const;
  // The accessible-devices cache form.
  nlohmann::ordered_json toGroupCacheJson() const;

  // The name to show: the alias when set, else the id.
  QString getId() const { return alias.isEmpty() ? id : alias; }

  bool operator==(const Peer &) const = default;
};

Q_DECLARE_METATYPE(Peer)

// What changed a peer list last.
enum class UpdateEvent { online, load };
QString toString(UpdateEvent event);

// The name (also the tag of its event handlers) and the reloading event of one peer list.
struct PeerListKind {
  const char *name;
  const char *loadEvent;
};
inline constexpr PeerListKind kRecentPeerList{"recent peer", "load_recent_peers"};
inline constexpr PeerListKind kFavoritePeerList{"fav peer", "load_fav_peers"};
inline constexpr PeerListKind kLanPeerList{"discovered peer", "load_lan_peers"};
inline constexpr PeerListKind kGroupPeerList{"group peer", "load_group_peers"};
inline constexpr PeerListKind kAddressBookPeerList{"address book peer", "load_address_book_peers"};

// A list of peers filled by its load event and kept up to date by online answers. A load replaces
// the whole list (one model reset); an online answer changes only the rows whose flag changed.
class Peers : public QAbstractListModel {
  Q_OBJECT
 public:
  // Supplies the list on load instead of the event's `peers` text: the address-book and
  // accessible-devices models own their peers and raise a bare load event after each change.
  using Getter = std::function<std::optional<QList<Peer>>()>;

  enum Role {
    IdRole = Qt::UserRole + 1,
    AliasRole,
    UsernameRole,
    HostnameRole,
    PlatformRole,
    TagsRole,
    OnlineRole,
    PeerRole,  // the whole record as a QVariant<Peer>
  };

  Peers(QString name, QString loadEvent, Getter getInitPeers = {}, QObject *parent = nullptr);
  Peers(const PeerListKind &kind, Getter getInitPeers = {}, QObject *parent = nullptr)
      : Peers(QString::fromUtf8(kind.name), QString::fromUtf8(kind.loadEvent), std::move(getInitPeers), parent) {}

  const QString &name() const { return name_; }
  const QString &loadEvent() const { return loadEvent_; }
  const QList<Peer> &peers() const { return peers_; }
  // The ids the last load event listed in its `ids` member.
  const QStringList &ids() const { return ids_; }
  // Keeps QObject's event handler callable beside the update-event getter.
  using QAbstractListModel::event;
  UpdateEvent event() const { return event_; }

  // The load event's map: replaces the list, keeping the online flags of the ids it already had.
  void onLoadEvent(const nlohmann::json &event);
  // The "callback_query_onlines" map: sets the online flags of the peers it names.
  void onOnlineEvent(const nlohmann::json &event);

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
  QHash<int, QByteArray> roleNames() const override;

  // Reads a `peers` text: an empty text is no peers; anything that is not a JSON list of peer
  // records is logged ("peers(): " and the error) and gives no peers.
  static QList<Peer> decodePeers(const QString &text);

 signals:
  // After every load and after every online answer that changed a flag.
  void changed();

 private:
  void replacePeers(QList<Peer> peers);

  QString name_;
  QString loadEvent_;
  Getter getInitPeers_;
  QList<Peer> peers_;
  QStringList ids_;
  UpdateEvent event_ = UpdateEvent::load;
};
