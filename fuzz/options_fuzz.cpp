// The option-store loader: the input is a store's file as found on disk; the store is loaded, read
// and written back.
#include <filesystem>
#include <fstream>
#include <string>

#include "core_fuzz_env.h"
#include "fuzz_entry.h"
#include "options_store.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzConfigDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using cvcore::Options;
  using cvcore::Store;
  const std::string file = Options::path(Store::Global);
  // A damaged file is kept aside under a new name each time: millions of inputs would fill the disk.
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(std::filesystem::path(file).parent_path(), ec))
    if (entry.path().filename().string().find(".corrupt") != std::string::npos) std::filesystem::remove(entry.path(), ec);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  }
  Options &o = Options::instance();
  try {
    o.reload();
    const auto all = o.all(Store::Global);
    for (const auto &[key, value] : all.items()) o.get(Store::Global, key);
    o.set(Store::Global, "fuzz-key", std::string(reinterpret_cast<const char *>(data), size < 16 ? size : 16));
    o.all(Store::Global).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (...) {
    // A store that cannot be written reports it; that is not a fault here.
  }
  return 0;
}
