// The peers.json loader: the input is the file as found on disk; the peer lists are loaded, read,
// changed and written back. The config folder alternates between two, which makes the store load
// the file again.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core_fuzz_env.h"
#include "fuzz_entry.h"
#include "peers_store.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzConfigDir();
  std::filesystem::create_directories(fuzzConfigDir() + "/b");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool flip = false;
  flip = !flip;
  const std::string dir = flip ? fuzzConfigDir() + "/b" : fuzzConfigDir();
  ::setenv("CORVANE_CONFIG_DIR", dir.c_str(), 1);
  // A damaged file is kept aside under a new name each time: millions of inputs would fill the disk.
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(dir, ec))
    if (entry.path().filename().string().find(".corrupt") != std::string::npos) std::filesystem::remove(entry.path(), ec);
  {
    std::ofstream out(dir + "/peers.json", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  }
  using nlohmann::json;
  auto &p = cvcore::PeersStore::instance();
  try {
    const json recent = p.recentPeers();
    p.favPeers();
    p.lastRemoteId();
    p.recentForAddressBook(json::array());
    for (const auto &r : recent) {
      const std::string id = r.value("id", "");
      p.storedRecord(id);
      p.hasPassword(id);
    }
    p.recordConnection("123456789", json{{"hostname", "h"}, {"username", "u"}, {"platform", "Linux"}}, std::nullopt);
    p.storeFavourites(p.favourites());
  } catch (...) {
    // A store that cannot be written reports it; that is not a fault here.
  }
  return 0;
}
