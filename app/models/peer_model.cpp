/*
 * Converts peer records between JSON and Peer values, and keeps a Qt list model of them current. A
 * load event reaches onLoadEvent, which takes its rows from the getter or, without one, from
 * decodePeers, where Peer::fromJson reads each entry; replacePeers then swaps them in. An online
 * answer reaches onOnlineEvent, which edits flags in place. Both set event_ before they emit
 * changed(), so a listener can ask which kind of change it is hearing about.
 */
#include "models/peer_model.h"

#include <QSet>
#include <algorithm>

#include "common/kivs/account_payloads.h"
#include "log.h"
#include "utils/release_aside.h"
#include "utils/json_limits.h"

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

QString typeName(const json &value) { return QString::fromUtf8(value.type_name()); }

// The length is passed along, so a text with a zero byte inside is not cut off there.
QString fromUtf8(const std::string &s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
std::string toUtf8(const QString &s) { return s.toStdString(); }

// Reads one text member into `out`; false (with the reason in `error`) when it is of another type.
bool readText(const json &object, const char *key, QString &out, QString &error) {
  const auto it = object.find(key);
  // Counts as success and leaves `out` untouched, so the field keeps the default the caller gave
  // it.
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) {
    error = QStringLiteral("%1: expected a text, got %2").arg(QString::fromUtf8(key), typeName(*it));
    return false;
  }
  out = fromUtf8(it->get_ref<const std::string &>());
  return true;
}

// Starts from json::array() because a default json value is null: without it, a peer with no tags
// would be written as null instead of [].
json tagsJson(const QStringList &tags) {
  json list = json::array();
  for (const QString &tag : tags) list.push_back(toUtf8(tag));
  return list;
}

}  // namespace

Peer Peer::fromId(const QString &id) {
  Peer peer;
  peer.id = id;
  return peer;
}

std::optional<Peer> Peer::fromJson(const json &object, QString *error) {
  QString reason;
  // Takes `reason` by reference, so the reason must be filled in before the call. The caller's
  // `error` is written only here; a successful read leaves it as it was.
  auto fail = [&]() -> std::optional<Peer> {
    if (error) *error = reason;
    return std::nullopt;
  };
  if (!object.is_object()) {
    reason = QStringLiteral("a peer record must be an object, got %1").arg(typeName(object));
    return fail();
  }
  Peer peer;
  // Reading stops at the first member of a wrong type. `id` comes first, so it is already known
  // when an ignored tag is logged further down.
  const std::pair<const char *, QString Peer::*> texts[] = {
      {"id", &Peer::id},
      {"hash", &Peer::hash},
      {"password", &Peer::password},
      {"username", &Peer::username},
      {"hostname", &Peer::hostname},
      {"platform", &Peer::platform},
      {"alias", &Peer::alias},
      {"rdpPort", &Peer::rdpPort},
      {"rdpUsername", &Peer::rdpUsername},
      {"loginName", &Peer::loginName},
      {"device_group_name", &Peer::deviceGroupName},
  };
  for (const auto &[key, member] : texts)
    if (!readText(object, key, peer.*member, reason)) return fail();

  if (const auto it = object.find("tags"); it != object.end() && !it->is_null()) {
    if (!it->is_array()) {
      reason = QStringLiteral("tags: expected a list, got %1").arg(typeName(*it));
      return fail();
    }
    for (const json &tag : *it) {
      if (tag.is_string()) {
        peer.tags.append(fromUtf8(tag.get_ref<const std::string &>()));
      } else {
        // Tags are names; anything else cannot be shown or matched, so it is left out.
        cv::log(QStringLiteral("peer %1: tag of type %2 ignored").arg(peer.id, typeName(tag)));
      }
    }
  }

  // Only the text "true" turns the relay on: that is how the core writes the flag.
  if (const auto it = object.find("forceAlwaysRelay"); it != object.end())
    peer.forceAlwaysRelay = it->is_string() && it->get_ref<const std::string &>() == "true";

  // More lenient than the texts in the table above: a note of another type is passed over and does
  // not fail the record.
  if (const auto it = object.find("note"); it != object.end() && it->is_string())
    peer.note = fromUtf8(it->get_ref<const std::string &>());

  // Three outcomes are kept apart: true, false and not given. toJson writes the last as null,
  // which is read here as not given again.
  if (const auto it = object.find("same_server"); it != object.end() && !it->is_null()) {
    if (!it->is_boolean()) {
      reason = QStringLiteral("same_server: expected a boolean, got %1").arg(typeName(*it));
      return fail();
    }
    peer.sameServer = it->get<bool>();
  }
  return peer;
}

ordered_json Peer::toJson() const {
  ordered_json j;
  j["id"] = toUtf8(id);
  j["hash"] = toUtf8(hash);
  j["password"] = toUtf8(password);
  j["username"] = toUtf8(username);
  j["hostname"] = toUtf8(hostname);
  j["platform"] = toUtf8(platform);
  j["alias"] = toUtf8(alias);
  j["tags"] = tagsJson(tags);
  // Must stay a text: fromJson would read a JSON boolean true back as false.
  j["forceAlwaysRelay"] = forceAlwaysRelay ? "true" : "false";
  j["rdpPort"] = toUtf8(rdpPort);
  j["rdpUsername"] = toUtf8(rdpUsername);
  j["loginName"] = toUtf8(loginName);
  j["device_group_name"] = toUtf8(deviceGroupName);
  j["note"] = toUtf8(note);
  j["same_server"] = sameServer ? ordered_json(*sameServer) : ordered_json(nullptr);
  return j;
}

// Password, note, login name, device group, relay and RDP members are not part of this form, so a
// record read back from it has them at their defaults.
ordered_json Peer::toCustomJson(bool withHash) const {
  ordered_json j;
  j["id"] = toUtf8(id);
  j["username"] = toUtf8(username);
  j["hostname"] = toUtf8(hostname);
  j["platform"] = toUtf8(platform);
  j["alias"] = toUtf8(alias);
  j["tags"] = tagsJson(tags);
  if (withHash) j["hash"] = toUtf8(hash);
  return j;
}

// Has no alias, so getId() on a record read back from this form gives the id.
ordered_json Peer::toGroupCacheJson() const {
  ordered_json j;
  j["id"] = toUtf8(id);
  j["username"] = toUtf8(username);
  j["hostname"] = toUtf8(hostname);
  j["platform"] = toUtf8(platform);
  j["loginName"] = toUtf8(loginName);
  j["device_group_name"] = toUtf8(deviceGroupName);
  return j;
}

QString toString(UpdateEvent event) {
  return event == UpdateEvent::online ? QStringLiteral("UpdateEvent.online") : QStringLiteral("UpdateEvent.load");
}

// ---- Peers ----

Peers::Peers(QString name, QString loadEvent, Getter getInitPeers, QObject *parent)
    : QAbstractListModel(parent),
      name_(std::move(name)),
      loadEvent_(std::move(loadEvent)),
      getInitPeers_(std::move(getInitPeers)) {
  // Runs the getter during construction, so whatever it captures must be usable by then. No reset
  // is announced, as no view can be attached yet.
  if (getInitPeers_) {
    if (auto initial = getInitPeers_()) replacePeers(std::move(*initial));
  }
}

QList<Peer> Peers::decodePeers(const QString &text) {
  if (text.isEmpty()) return {};
  QString error;
  try {
    const json list = parseBoundedJson(text.toStdString());
    if (!list.is_array()) {
      error = QStringLiteral("expected a list, got %1").arg(typeName(list));
    } else {
      QList<Peer> peers;
      peers.reserve(qsizetype(list.size()));
      for (const json &item : list) {
        auto peer = Peer::fromJson(item, &error);
        if (!peer) break;
        peers.append(std::move(*peer));
      }
      // All or nothing: with three entries of which the second is bad, `peers` holds 1 against a
      // list size of 3, so the error is logged and no peers are returned. An empty list passes as
      // 0 against 0, without a log line.
      if (peers.size() == qsizetype(list.size())) return peers;
    }
  } catch (const std::exception &e) {  // malformed, or nested too deep
    error = QString::fromUtf8(e.what());
  }
  cv::log(QStringLiteral("peers(): ") + error);
  return {};
}

void Peers::onLoadEvent(const json &event) {
  if (!event.is_object()) return;
  // Stays empty when the getter has no answer or the `peers` text cannot be used, and the load
  // then clears the rows. A missing `peers` member returns before anything is touched.
  QList<Peer> fresh;
  if (getInitPeers_) {
    if (auto list = getInitPeers_()) fresh = std::move(*list);
  } else {
    const auto it = event.find("peers");
    if (it == event.end()) return;  // nothing to load
    if (it->is_string()) {
      fresh = decodePeers(fromUtf8(it->get_ref<const std::string &>()));
    } else {
      cv::log(QStringLiteral("peers(): expected a text, got %1").arg(typeName(*it)));
    }
  }

  // Only the ids that were online matter (a new record starts offline), and a record is written
  // only when its flag differs: the list is often shared with the model that supplied it, and a
  // write would copy all of it.
  QSet<QString> wasOnline;
  for (const Peer &p : std::as_const(peers_))
    if (p.online) wasOnline.insert(p.id);
  // With A online and B offline before, a fresh list of A and C ends with A online and C offline,
  // whatever flags the supplied records carried.
  for (qsizetype i = 0; i < fresh.size(); ++i) {
    // A plain fresh[i] would detach a shared list even for a read. The write below may do just
    // that, so `p` must not be used after it.
    const Peer &p = std::as_const(fresh)[i];
    const bool online = !wasOnline.isEmpty() && wasOnline.contains(p.id);
    if (p.online != online) fresh[i].online = online;
  }

  // Cleared first, so an event without `ids` does not keep the previous load's. Empty parts are
  // kept: "1,,2" gives three entries.
  ids_.clear();
  if (const auto it = event.find("ids"); it != event.end() && it->is_string())
    ids_ = fromUtf8(it->get_ref<const std::string &>()).split(u',');

  // The swap has to happen between begin and end, so views drop their old indexes. event_ is set
  // before endResetModel(), whose signal may already make a listener ask for it.
  beginResetModel();
  replacePeers(std::move(fresh));
  event_ = UpdateEvent::load;
  endResetModel();
  emit changed();
}

// After the swap the parameter holds the old rows, which go to releaseAside. Emits nothing itself:
// once views may be attached, the caller must wrap it in a model reset.
void Peers::replacePeers(QList<Peer> peers) {
  std::swap(peers_, peers);
  releaseAside(std::move(peers), peers.size());
}

void Peers::onOnlineEvent(const json &event) {
  if (!event.is_object()) return;
  auto idsOf = [&](const char *key) {
    const auto it = event.find(key);
    if (it == event.end() || !it->is_string()) return QSet<QString>();
    // Skipping empty parts makes an empty text give no ids, where a plain split would give one
    // empty id. The list is named because begin() and end() must come from the same object.
    const QStringList ids = fromUtf8(it->get_ref<const std::string &>()).split(u',', Qt::SkipEmptyParts);
    return QSet<QString>(ids.begin(), ids.end());
  };
  const QSet<QString> onlines = idsOf("onlines"), offlines = idsOf("offlines");
  if (onlines.isEmpty() && offlines.isEmpty()) return;
  // One pass over the rows with the answer's few ids at hand: no index of a long list is kept for
  // the answers. The onlines apply first, then the offlines; a row whose flag changed on the way
  // counts as changed.
  QList<int> changedRows;
  for (int row = 0; row < peers_.size(); ++row) {
    const Peer &p = std::as_const(peers_)[row];
    const bool on = onlines.contains(p.id), off = offlines.contains(p.id);
    if (!on && !off) continue;
    // An id named in both answers ends offline. A row that was offline goes to true and back to
    // false, and is still reported although its flag ends as it began.
    bool online = p.online, changed = false;
    if (on && !online) online = changed = true;
    if (off && online) {
      online = false;
      changed = true;
    }
    if (!changed) continue;
    // Rows without a change never get here, so an answer that changes nothing does not detach a
    // shared list.
    peers_[row].online = online;
    changedRows.append(row);
  }
  if (changedRows.isEmpty()) return;

  event_ = UpdateEvent::online;
  // Tell views once per run of neighbouring rows.
  const QList<int> roles{OnlineRole, PeerRole};
  // Relies on changedRows ascending, as the pass above fills it. Rows 2, 3, 4, 7 give two signals:
  // 2 to 4, then 7 to 7.
  for (qsizetype i = 0; i < changedRows.size();) {
    qsizetype j = i;
    while (j + 1 < changedRows.size() && changedRows[j + 1] == changedRows[j] + 1) ++j;
    emit dataChanged(index(changedRows[i]), index(changedRows[j]), roles);
    i = j + 1;
  }
  emit changed();
}

// The list is flat: a valid parent is a row, and rows have no children.
int Peers::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(peers_.size()); }

QVariant Peers::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= peers_.size()) return {};
  const Peer &p = peers_[index.row()];
  switch (role) {
    case Qt::DisplayRole:
      return p.getId();
    // The bare id even when an alias is set; DisplayRole gives the alias then, so it cannot serve
    // to identify a peer.
    case IdRole:
      return p.id;
    case AliasRole:
      return p.alias;
    case UsernameRole:
      return p.username;
    case HostnameRole:
      return p.hostname;
    case PlatformRole:
      return p.platform;
    case TagsRole:
      return p.tags;
    case OnlineRole:
      return p.online;
    case PeerRole:
      return QVariant::fromValue(p);
    default:
      return {};
  }
}

QHash<int, QByteArray> Peers::roleNames() const {
  // Starts from the base names so the standard roles stay reachable by name. A new role needs an
  // entry here and a case in data().
  auto names = QAbstractListModel::roleNames();
  names.insert(IdRole, "id");
  names.insert(AliasRole, "alias");
  names.insert(UsernameRole, "username");
  names.insert(HostnameRole, "hostname");
  names.insert(PlatformRole, "platform");
  names.insert(TagsRole, "tags");
  names.insert(OnlineRole, "online");
  names.insert(PeerRole, "peer");
  return names;
}

// Mind the two similar names: `userName` becomes loginName, while `username` stays username. Each
// inner pair starts with a text key, which makes nlohmann build an object and not an array. A
// platform without a value becomes an empty text.
Peer PeerPayload::toPeer(const PeerPayload &payload) {
  nlohmann::json plain{{"id", payload.id.toStdString()},
                       {"loginName", payload.userName.toStdString()},
                       {"username", payload.username.toStdString()},
                       {"platform", payload.platform.value_or(QString()).toStdString()},
                       {"hostname", payload.hostname.toStdString()},
                       {"device_group_name", payload.deviceGroupName.toStdString()},
                       {"note", payload.note.toStdString()}};
  QString error;
  if (auto peer = Peer::fromJson(plain, &error)) return *peer;
  throw PayloadError("not a peer: " + error.toStdString());
}
