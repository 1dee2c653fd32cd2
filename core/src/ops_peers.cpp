// Peer lists and discovery: the lists themselves reach the windows as global events.
#include "core.h"
#include "peers_store.h"
#include "bounded_json.h"

namespace cvcore {

namespace {

void postToEveryWindow(const json &event) {
  Core &core = Core::instance();
  // The replace handler swaps invalid UTF-8 for the replacement character. With the default
  // handler, dump would throw on one badly encoded name and no window would get the event.
  const std::string text = event.dump(-1, ' ', false, json::error_handler_t::replace);
  for (int64_t port : core.globalStreams("")) core.postValue(port, text, "stream_text");
}

// The "peers" field is a JSON text inside the event, so a receiver parses twice: first the event,
// then the list. The "ids" field repeats the ids as plain text, "a,b" for peers a and b.
json loadEvent(const char *name, const json &peers) {
  std::string joined;
  for (const auto &p : peers) {
    if (!joined.empty()) joined += ",";
    // A record without "id" adds an empty name instead of failing the whole list.
    joined += p.value("id", "");
  }
  return json{{"name", name}, {"peers", peers.dump()}, {"ids", joined}};
}

// Anything but an array gives an empty list, and elements that are not strings are skipped: ["a",
// 5, "b"] becomes a and b.
std::vector<std::string> textList(const json &v) {
  std::vector<std::string> out;
  if (v.is_array())
    for (const auto &s : v)
      if (s.is_string()) out.push_back(s.get<std::string>());
  return out;
}

}  // namespace

static HandlerFamily peers([](Core &core) {
  PeersStore &store = PeersStore::instance();
  // The load handlers reply with null. The list itself is in the event, which is posted before the
  // handler returns.
  core.setHandler(CV_OP_main_load_recent_peers, [&store](const Call &) {
    postToEveryWindow(loadEvent("load_recent_peers", store.recentPeers()));
    return json();
  });
  core.setHandler(CV_OP_main_load_fav_peers, [&store](const Call &) {
    postToEveryWindow(loadEvent("load_fav_peers", store.favPeers()));
    return json();
  });
  core.setHandler(CV_OP_main_load_lan_peers, [&store](const Call &) {
    postToEveryWindow(loadEvent("load_lan_peers", store.lanPeers()));
    return json();
  });
  // What a discovery finds reaches the windows at once: the view that asked shows it without
  // being built again.
  core.setHandler(CV_OP_main_discover, [&store](const Call &) {
    // The discovery has to run before lanPeers is read, because the event is built from what the
    // store holds at that moment. It uses the same event name as a plain load, so windows need no
    // separate case for it.
    store.discover();
    postToEveryWindow(loadEvent("load_lan_peers", store.lanPeers()));
    return json();
  });
  core.setHandler(CV_OP_main_remove_discovered, [&store](const Call &c) {
    store.removeDiscovered(c.text("id"));
    return json();
  });
  core.setHandler(CV_OP_query_onlines, [&store](const Call &c) {
    // The store builds this event itself, so its shape does not come from loadEvent.
    postToEveryWindow(store.onlineAnswer(textList(c.arg("ids"))));
    return json();
  });
  core.setHandler(CV_OP_main_get_fav, [&store](const Call &) { return json(store.favourites()); });
  core.setHandler(CV_OP_main_store_fav, [&store](const Call &c) {
    // A missing or malformed "favs" reaches the store as an empty list, not as an error.
    store.storeFavourites(textList(c.arg("favs")));
    return json();
  });
  core.setHandler(CV_OP_main_peer_exists, [&store](const Call &c) { return json(store.exists(c.text("id"))); });
  core.setHandler(CV_OP_main_peer_has_password,
                  [&store](const Call &c) { return json(store.hasPassword(c.text("id"))); });
  core.setHandler(CV_OP_main_forget_password, [&store](const Call &c) {
    store.forgetPassword(c.text("id"));
    return json();
  });
  core.setHandler(CV_OP_main_remove_peer, [&store](const Call &c) {
    store.remove(c.text("id"));
    return json();
  });
  core.setHandler(CV_OP_main_set_peer_alias, [&store](const Call &c) {
    // The "alias" key of main_set_peer_option ends in the same setAlias call, so a rule for
    // aliases belongs in the store, not here.
    store.setAlias(c.text("id"), c.text("alias"));
    return json();
  });
  core.setHandler(CV_OP_main_get_peer_sync, [&store](const Call &c) { return json(store.storedRecord(c.text("id")).dump()); });
  core.setHandler(CV_OP_main_get_last_remote_id, [&store](const Call &) { return json(store.lastRemoteId()); });
  core.setHandler(CV_OP_main_get_new_stored_peers, [&store](const Call &) {
    json ids = store.takeNewStoredIds();
    // No new ids are reported as empty text, not as "[]", so the caller must check for that before
    // parsing.
    return json(ids.empty() ? std::string() : ids.dump());
  });
  core.setHandler(CV_OP_main_load_recent_peers_for_ab, [&store](const Call &c) {
    json filter = parseBoundedJson(c.text("filter"));
    // A filter that does not parse is replaced by an empty array, so bad input does not throw
    // here.
    json peers = store.recentForAddressBook(filter.is_discarded() ? json::array() : filter);
    return json(peers.empty() ? std::string() : peers.dump());
  });
  // A trailing "/r" asks for the relay: the answer is the id without it, which tells the caller
  // that the relay is forced.
  core.setHandler(CV_OP_main_handle_relay_id, [](const Call &c) {
    std::string id = c.text("id");
    // Only one suffix is cut: "123/r" gives "123" and "123/r/r" gives "123/r". A bare "/r" stays
    // whole, because cutting it would leave an empty id. The match is case-sensitive.
    if (id.size() > 2 && id.compare(id.size() - 2, 2, "/r") == 0) id.resize(id.size() - 2);
    return json(id);
  });
});

}  // namespace cvcore
