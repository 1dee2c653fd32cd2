// The payload a later launch hands to the running main window (WM_COPYDATA on Windows): whatever
// arrives, the decoder either refuses it or returns a list that encodes back to exactly the bytes
// that came in, so nothing is dropped or invented on the way.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_entry.h"
#include "logic/hand_over.h"

namespace rl = cvrunner::logic;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const auto args = rl::decodeHandOver(data, size);
  if (args) {
    const auto again = rl::encodeHandOver(*args);
    if (!again || again->size() != size || (size > 0 && std::memcmp(again->data(), data, size) != 0)) __builtin_trap();
  }
  // The input read as a list of texts split at NUL bytes: what encodes must decode to the same list.
  std::vector<std::string> list;
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      list.push_back(current);
      current.clear();
    } else {
      current.push_back(char(data[i]));
    }
  }
  list.push_back(current);
  if (const auto bytes = rl::encodeHandOver(list)) {
    if (bytes->size() > rl::kMaxHandOverBytes || rl::decodeHandOver(bytes->data(), bytes->size()) != list) __builtin_trap();
  }
  return 0;
}
