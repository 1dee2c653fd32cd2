/*
 * Builds the merged peer list, matches typed text against it and keeps its online flags current. A
 * merged list becomes a snapshot, whose match gives row numbers that autocompleteOptions turns
 * back into records. The ids of suggestions go out in an online query, and the answer is split
 * into sets and written back to the flags. The free functions work on their arguments alone, so a
 * merge can run on a worker thread.
 */
#include "models/autocomplete_peers.h"

#include <QHash>

#include "common/formatter/id_formatter.h"

namespace {
constexpr int kMaxOnlineQueryIds = 20;
}

QList<Peer> mergeAutocompletePeers(const QList<Peer> &abPeers, const QList<Peer> &groupPeers,
                                   const QList<Peer> &lanPeers, const QList<Peer> &recentPeers,
                                   const QStringList &recentIds) {
  QList<Peer> merged;
  // Maps each id to its row in `merged`; rows stay valid because the list only grows at its end.
  QHash<QString, qsizetype> rowOf;
  merged.reserve(abPeers.size() + groupPeers.size() + lanPeers.size() + recentPeers.size());
  rowOf.reserve(merged.capacity());
  for (const QList<Peer> *source : {&abPeers, &groupPeers, &lanPeers, &recentPeers}) {
    for (const Peer &peer : *source) {
      if (peer.id.isEmpty()) continue;
      const auto it = rowOf.constFind(peer.id);
      if (it == rowOf.constEnd()) {
        // The size before the append is the row the peer is about to take, so this must come
        // first.
        rowOf.insert(peer.id, merged.size());
        merged.append(peer);
      } else if (peer.online) {
        // Only the flag is taken from a later duplicate: an offline address-book record that is
        // online on the LAN keeps its own names and turns online.
        merged[*it].online = true;
      }
    }
  }
  for (const QString &id : recentIds) {
    if (id.isEmpty() || rowOf.contains(id)) continue;
    rowOf.insert(id, merged.size());
    merged.append(Peer::fromId(id));
  }
  return merged;
}

QStringList autocompleteOnlineQueryIds(const QList<Peer> &suggestions) {
  QStringList ids;
  QSet<QString> seen;
  for (const Peer &peer : suggestions) {
    if (ids.size() >= kMaxOnlineQueryIds) break;
    if (peer.id.isEmpty() || seen.contains(peer.id)) continue;
    seen.insert(peer.id);
    ids.append(peer.id);
  }
  return ids;
}

QSet<QString> splitPeerIds(const nlohmann::json &value) {
  QSet<QString> ids;
  if (!value.is_string()) return ids;
  const QString text = QString::fromStdString(value.get_ref<const std::string &>());
  // For example, "12,,34" gives the two ids 12 and 34.
  for (const QString &part : text.split(u',', Qt::SkipEmptyParts)) ids.insert(part);
  return ids;
}

bool updateAutocompletePeerOnlineStates(QList<Peer> &peers, const QSet<QString> &onlineIds,
                                        const QSet<QString> &offlineIds) {
  bool changed = false;
  for (Peer &peer : peers) {
    // An id in both sets counts as online, because this test comes first.
    if (onlineIds.contains(peer.id)) {
      if (!peer.online) {
        peer.online = true;
        changed = true;
      }
    } else if (offlineIds.contains(peer.id) && peer.online) {
      peer.online = false;
      changed = true;
    }
  }
  return changed;
}

QString autocompleteQuery(const QString &typed) {
  const QString trimmed = trimID(typed);
  return (isIntegerText(trimmed) ? trimmed : typed).toLower();
}

AutocompleteSnapshot::AutocompleteSnapshot(QList<Peer> peers) : peers_(std::move(peers)) {
  keys_.reserve(peers_.size());
  // Keys are added in list order, so keys_[i] always belongs to peers_[i]; match relies on this
  // when it returns key rows as peer rows.
  for (const Peer &p : std::as_const(peers_))
    keys_.append({p.id.toLower(), p.username.toLower(), p.hostname.toLower(), p.alias.toLower()});
}

QList<int> AutocompleteSnapshot::match(const QString &typed) const {
  QList<int> rows;
  const QString query = autocompleteQuery(typed);
  for (int row = 0; row < keys_.size(); ++row) {
    const Keys &k = keys_[row];
    if (k.id.contains(query) || k.username.contains(query) || k.hostname.contains(query) ||
        k.alias.contains(query))
      rows.append(row);
  }
  return rows;
}

QList<Peer> autocompleteOptions(const AutocompleteSnapshot &snapshot, const QString &typed, bool loaded) {
  if (typed.isEmpty()) return {};
  // Once loaded, an empty snapshot passes on and gives no options, which keeps "no match" distinct
  // from "still loading".
  if (snapshot.isEmpty() && !loaded) return {Peer()};
  QList<Peer> options;
  const QList<int> rows = snapshot.match(typed);
  options.reserve(rows.size());
  for (int row : rows) options.append(snapshot.peers()[row]);
  return options;
}
