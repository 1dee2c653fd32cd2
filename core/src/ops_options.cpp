// Answers of the option stores and of the common channel (status values and actions).
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>

#include "app_state.h"
#include "core.h"
#include "corvane_secret_keys.h"
#include "identity.h"
#include "identity_options.h"
#include "options_store.h"
#include "session_options.h"
#include "peers_store.h"
#include "sim_session.h"
#include "update_download.h"

namespace cvcore {

namespace {

// The first id handed out is 1, and the count starts over with each run of the process. It is
// atomic, so two simultaneous reads of "transfer-job-id" still get different numbers.
std::atomic<int64_t> nextTransferJobId{1};

// With a start position of 0, rfind can match only at the very beginning, so the rest of the text
// is not searched.
bool startsWith(const std::string &s, const std::string &prefix) { return s.rfind(prefix, 0) == 0; }

// A release tag becomes part of a file name: letters, digits, '.', '-' and '_' only.
bool isPlainTag(const std::string &tag) {
  // A tag of 64 characters passes and one of 65 fails. Refusing a leading dot also refuses "..",
  // which the character check below would let through.
  if (tag.empty() || tag.size() > 64 || tag[0] == '.') return false;
  // The characters are read as unsigned because isalnum is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  for (unsigned char c : tag)
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

// An unknown key answers with empty text, not with an error. Reading is not always free of
// effects: "transfer-job-id" uses up a number.
std::string readCommon(const std::string &key) {
  // The old value is returned and the counter moves on, so successive reads give "1", "2", "3". A
  // caller must keep the id it got, since asking again yields a new one.
  if (key == "transfer-job-id") return std::to_string(nextTransferJobId++);
  if (key == "permanent-password-set") return identity::permanentPasswordSet() ? "true" : "false";
  if (key == "local-permanent-password-set") return identity::localPermanentPasswordSet() ? "true" : "false";
  if (key == "is-support-printer-driver") return simPrinterDriverSupported() ? "true" : "false";
  if (key == "is-printer-installed") return simPrinterInstalled() ? "true" : "false";
  if (key == "is-remote-modify-enabled-by-control-permissions") return "";  // no control permissions here
  if (startsWith(key, "download-file-")) {
    // 14 is the length of "download-file-", so "download-file-1.4.2" leaves "1.4.2" and answers
    // "taveron-1.4.2-x86_64.deb". Changing the prefix means changing this number too.
    const std::string tag = key.substr(14);
    // The failure travels as ordinary text, so the caller has to look for the "error:" prefix
    // before using the answer as a file name.
    if (!isPlainTag(tag)) return "error:Invalid version";
    return "taveron-" + tag + "-x86_64.deb";
  }
  // This prefix is 14 characters long as well, and what follows it goes to the update code as it
  // is.
  if (startsWith(key, "download-data-")) return updates::data(key.substr(14));
  return "";
}

// Nothing is returned from here: a download start and a printer installation report through events
// to "main", and a key that is not listed is ignored silently.
void writeCommon(const std::string &key, const std::string &value) {
  if (key == "download-new-version") {
    std::string error;
    // The event carries either "id" or "error", not both, so the receiver tells success from
    // failure by which field is there.
    if (const auto id = updates::start(value, error))
      postGlobalEventTo("main", {{"name", "download-new-version"}, {"id", *id}});
    else
      postGlobalEventTo("main", {{"name", "download-new-version"}, {"error", error}});
  } else if (key == "cancel-downloader") {
    updates::cancel(value);
  } else if (key == "remove-downloader") {
    updates::remove(value);
  } else if (key == "update-me") {
    updates::runUpdate(value);
  } else if (key == "install-printer") {
    // An installation takes a while: its outcome comes a second later.
    Core::instance().runOnWorkerAfter(1000, [] {
      // An empty text means success, so the event then has "success" true and an empty "msg". The
      // lambda captures nothing, because writeCommon has long returned when it runs.
      const std::string failure = simInstallPrinter();
      postGlobalEventTo("main", {{"name", "install-printer-res"}, {"success", failure.empty()}, {"msg", failure}});
    });
  }
}

// A peer's passwords are kept sealed: its RDP password and its system's sign-in password, in any case.
bool isSealedPeerOption(const std::string &key) {
  // The getter and the setter of peer options must both use this test. If they disagreed on a key,
  // sealed text would reach the caller or a readable password would reach the store.
  return cv_equal_ignoring_case(key.c_str(), "rdp_password") || cv_equal_ignoring_case(key.c_str(), "os-password");
}
// Unlike the password keys, this one must match in exact case: "Alias" is treated as an ordinary
// peer option.
bool isAliasKey(const std::string &key) { return key == "alias"; }

}  // namespace

static HandlerFamily optionStores([](Core &core) {
  Options &o = Options::instance();
  auto flatGet = [&o](Store store, const char *keyArg) {
    // Only the pointer keyArg is copied, not its text, and the handler runs after this function
    // has returned. Pass string literals to these factories.
    return [&o, store, keyArg](const Call &c) -> json { return o.get(store, c.text(keyArg)); };
  };
  auto flatSet = [&o](Store store, const char *keyArg, const char *valueArg) {
    return [&o, store, keyArg, valueArg](const Call &c) -> json {
      const std::string key = c.text(keyArg);
      // A call with an empty key changes nothing and still gets the normal null reply. An empty
      // value is passed on to the store.
      if (!key.empty()) o.set(store, key, c.text(valueArg));
      return json();
    };
  };
  auto peerGet = [&o](Store store, const char *keyArg) {
    return [&o, store, keyArg](const Call &c) -> json { return o.getPeer(store, c.text("id"), c.text(keyArg)); };
  };
  auto peerSet = [&o](Store store, const char *keyArg, const char *valueArg) {
    return [&o, store, keyArg, valueArg](const Call &c) -> json {
      const std::string id = c.text("id");
      const std::string key = c.text(keyArg);
      // Both the peer id and the key must be present, otherwise the write is dropped without an
      // error.
      if (!id.empty() && !key.empty()) o.setPeer(store, id, key, c.text(valueArg));
      return json();
    };
  };

  core.setHandler(CV_OP_main_get_option, flatGet(Store::Global, "key"));
  core.setHandler(CV_OP_main_get_option_sync, flatGet(Store::Global, "key"));
  core.setHandler(CV_OP_main_set_option, flatSet(Store::Global, "key", "value"));
  // The reply is JSON written out as text, so the caller has to parse it.
  core.setHandler(CV_OP_main_get_options, [&o](const Call &) -> json { return o.all(Store::Global).dump(); });

  core.setHandler(CV_OP_main_get_local_option, flatGet(Store::Local, "key"));
  core.setHandler(CV_OP_main_set_local_option, flatSet(Store::Local, "key", "value"));
  // The UI option calls name their arguments "k" and "v", which is why the factories take the
  // argument names as parameters.
  core.setHandler(CV_OP_get_local_ui_option, flatGet(Store::LocalUi, "k"));
  core.setHandler(CV_OP_set_local_ui_option, flatSet(Store::LocalUi, "k", "v"));
  core.setHandler(CV_OP_main_get_user_default_option, [](const Call &c) -> json { return userSessionDefault(c.text("key")); });
  core.setHandler(CV_OP_main_set_user_default_option, flatSet(Store::UserDefault, "key", "value"));

  // A peer's passwords are kept sealed in the peer store and opened when they are read back. The
  // alias lives in the peer's record, where the peer lists and the rename read it too.
  auto peerOptionGet = [&o](const Call &c) -> json {
    const std::string key = c.text("key");
    // The alias is answered before the option store is touched, so an "alias" entry there would
    // not be seen.
    if (isAliasKey(key)) return PeersStore::instance().alias(c.text("id"));
    std::string value = o.getPeer(Store::Peer, c.text("id"), key);
    // A value that cannot be unsealed comes back as empty text, which the caller cannot tell from
    // a password that was never set.
    if (isSealedPeerOption(key) && !value.empty()) value = identity::unsealSecret(value).value_or(std::string());
    return value;
  };
  core.setHandler(CV_OP_main_get_peer_option, peerOptionGet);
  core.setHandler(CV_OP_main_get_peer_option_sync, peerOptionGet);
  core.setHandler(CV_OP_main_set_peer_option, [&o](const Call &c) -> json {
    const std::string id = c.text("id");
    const std::string key = c.text("key");
    std::string value = c.text("value");
    // This check comes before the alias branch, so an alias write also needs a peer id.
    if (id.empty() || key.empty()) return json();
    if (isAliasKey(key)) {
      PeersStore::instance().setAlias(id, value);
      return json();
    }
    // An empty value skips the sealing and is stored as it is, which lets a caller blank a
    // password.
    if (isSealedPeerOption(key) && !value.empty()) {
      value = identity::sealSecret(value);
      // Empty output from sealing a non-empty value counts as failure. Throwing before setPeer
      // leaves whatever was stored earlier in place.
      if (value.empty()) throw OpError{"", "The secret cannot be stored", json()};  // never written in clear
    }
    o.setPeer(Store::Peer, id, key, value);
    return json();
  });
  core.setHandler(CV_OP_main_get_peer_ui_option_sync, peerGet(Store::PeerUi, "k"));
  core.setHandler(CV_OP_main_set_peer_ui_option_sync, peerSet(Store::PeerUi, "k", "v"));

  core.setHandler(CV_OP_main_get_buildin_option,
                  [](const Call &c) -> json { return BuildConfig::instance().buildinOption(c.text("key")); });
  core.setHandler(CV_OP_main_is_option_fixed,
                  [](const Call &c) -> json { return BuildConfig::instance().isFixed(c.text("key")); });
  // The stand-in's options live on this machine only, so they are always in step.
  core.setHandler(CV_OP_option_synced, [](const Call &) -> json { return true; });

  core.setHandler(CV_OP_main_get_common, [](const Call &c) -> json { return readCommon(c.text("key")); });
  core.setHandler(CV_OP_main_get_common_sync, [](const Call &c) -> json { return readCommon(c.text("key")); });
  core.setHandler(CV_OP_main_set_common, [](const Call &c) -> json {
    // The null reply says only that the request was taken, not that a download or an installation
    // succeeded.
    writeCommon(c.text("key"), c.text("value"));
    return json();
  });
});

}  // namespace cvcore

namespace cvcore {

// The identity family reads its global options ("temporary-password-length", "stop-service", ...)
// from the same store as everyone else.
static HandlerFamily joinIdentityOptions([](Core &) {
  // Nothing is read or cached at registration: each call goes to the store, so the identity code
  // sees a change made through main_set_option on its next read.
  setIdentityOptionAccess({[](const std::string &key) { return Options::instance().get(Store::Global, key); },
                           [](const std::string &key, const std::string &value) {
                             Options::instance().set(Store::Global, key, value);
                           }});
});

}  // namespace cvcore
