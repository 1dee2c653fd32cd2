// Connects a peer list to the window's global events. The window's event registry is handed in as
// a registration function so that the list itself stays free of the event machinery.
#pragma once

#include <QString>
#include <functional>
#include <nlohmann/json.hpp>

class Peers;

using GlobalEventHandler = std::function<void(const nlohmann::json &event)>;
// Registers `handler` for the event `name` under `tag` without replacing a handler of the same tag;
// answers whether it was stored (the shape of PlatformFFI's registration with `replace` false).
using GlobalEventRegistrar = std::function<bool(const QString &name, const QString &tag, GlobalEventHandler handler)>;

// Registers, under the list's name, first the online-answer handler ("callback_query_onlines"),
// then the handler of the list's load event. The handlers do nothing once the list is gone.
void registerPeersEventHandlers(Peers &peers, const GlobalEventRegistrar &registerHandler);

class AllPeersLoader;

// Registers the ID field loader's online-answer handler under its tag. The page removes it again
// with the registry's unregistration ("callback_query_onlines", AllPeersLoader::tag()) when it
// clears the loader; until then a cleared loader ignores the answers.
void registerAllPeersLoaderEventHandler(AllPeersLoader &loader, const GlobalEventRegistrar &registerHandler);
