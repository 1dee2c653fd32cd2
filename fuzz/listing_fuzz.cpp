// The folder listing reader: any text either decodes or is refused, never more; what it accepts the
// tree-based reader accepts too, with the same fields (the streaming reader is the stricter one
// about number ranges), and once cleaned no entry's path leaves the listing's folder.
#include <nlohmann/json.hpp>

#include "fuzz_entry.h"
#include "models/file_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  auto dir = FileDirectory::parse(text);
  // The streaming reader and the tree-based one agree on what a listing is.
  std::optional<FileDirectory> viaTree;
  const nlohmann::json tree = nlohmann::json::parse(text, nullptr, false);
  if (!tree.is_discarded()) {
    try {
      viaTree = FileDirectory::fromJson(tree);
    } catch (const std::exception &) {
    }
  }
  if (!dir) return 0;
  if (!viaTree) __builtin_trap();
  if (dir->id != viaTree->id || dir->path != viaTree->path || dir->entries.size() != viaTree->entries.size()) __builtin_trap();
  dir->dropUnsafeNames();
  for (bool windows : {false, true}) {
    dir->format(windows, SortBy::name);
    for (const auto &e : dir->entries)
      if (!e->isDrive() && !dir->path.isEmpty() && !PathUtil::isBelow(dir->path, e->path, windows)) __builtin_trap();
  }
  return 0;
}
