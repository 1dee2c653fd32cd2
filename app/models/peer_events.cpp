/*
 * Routes global events to a peer list or the ID field loader through handlers that hold a
 * QPointer, so an event arriving after the target's destruction is dropped. Both listen to the
 * same online answer and are told apart by their tags.
 */
#include "models/peer_events.h"

#include <QPointer>

#include "models/all_peers_loader.h"
#include "models/peer_model.h"

void registerPeersEventHandlers(Peers &peers, const GlobalEventRegistrar &registerHandler) {
  QPointer<Peers> list(&peers);
  registerHandler(QStringLiteral("callback_query_onlines"), peers.name(), [list](const nlohmann::json &event) {
    if (list) list->onOnlineEvent(event);
  });
  registerHandler(peers.loadEvent(), peers.name(), [list](const nlohmann::json &event) {
    if (list) list->onLoadEvent(event);
  });
}

void registerAllPeersLoaderEventHandler(AllPeersLoader &loader, const GlobalEventRegistrar &registerHandler) {
  QPointer<AllPeersLoader> target(&loader);
  registerHandler(QStringLiteral("callback_query_onlines"), AllPeersLoader::tag(), [target](const nlohmann::json &event) {
    if (target) target->onOnlineEvent(event);
  });
}
