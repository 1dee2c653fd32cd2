// What stands behind the ID field's suggestions: one merged list of every peer the window knows,
// the matching of typed text against it, and the bookkeeping of their online dots.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include "models/peer_model.h"

// One list of every known peer, each id once: address-book peers first, then the accessible
// devices, the LAN peers, the recent peers, and last the recent ids that have no record (as records
// holding only the id). The first record of an id wins; it is online when any source has it online.
QList<Peer> mergeAutocompletePeers(const QList<Peer> &abPeers, const QList<Peer> &groupPeers,
                                   const QList<Peer> &lanPeers, const QList<Peer> &recentPeers,
                                   const QStringList &recentIds);

// The ids to ask online states for: the suggestions' distinct non-empty ids, at most 20, in order.
QStringList autocompleteOnlineQueryIds(const QList<Peer> &suggestions);

// The non-empty comma-separated parts of an online answer's member; anything but a text is empty.
QSet<QString> splitPeerIds(const nlohmann::json &value);

// Applies the last online answer: ids in `onlineIds` turn online, else ids in `offlineIds` turn
// offline; others keep their state. Answers whether any peer changed.
bool updateAutocompletePeerOnlineStates(QList<Peer> &peers, const QSet<QString> &onlineIds,
                                        const QSet<QString> &offlineIds);

// The text that typed input is matched with: blanks removed when that leaves a whole number (so a
// grouped numeric ID matches), else the text as typed; lower-cased either way.
QString autocompleteQuery(const QString &typed);

// A merged list prepared for matching on every keystroke: the four matched fields are lower-cased
// once here, not per keystroke.
class AutocompleteSnapshot {
 public:
  AutocompleteSnapshot() = default;
  explicit AutocompleteSnapshot(QList<Peer> peers);

  const QList<Peer> &peers() const { return peers_; }
  bool isEmpty() const { return peers_.isEmpty(); }

  // Rows, in list order, whose id, user name, host name or alias contains the query of `typed`.
  QList<int> match(const QString &typed) const;

  // Online flags are not matched on, so they can change without preparing the list again.
  bool applyOnlineStates(const QSet<QString> &onlineIds, const QSet<QString> &offlineIds) {
    return updateAutocompletePeerOnlineStates(peers_, onlineIds, offlineIds);
  }

 private:
  struct Keys {
    QString id, username, hostname, alias;
  };
  QList<Peer> peers_;
  QList<Keys> keys_;
};

// The suggestions for the typed text: none for an empty text; the matches once anything is merged
// or the first merge has completed (`loaded`); before that one empty placeholder record, which
// stands for "still loading".
QList<Peer> autocompleteOptions(const AutocompleteSnapshot &snapshot, const QString &typed, bool loaded);
