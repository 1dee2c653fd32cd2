// Commands of the stand-in's control socket, through the same entry the socket's lines take.
#include <cstdlib>
#include <string>

#include "core_fuzz_env.h"
#include "fuzz_entry.h"

extern "C" char *corvane_test_sim(const char *command_json);

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzConfigDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string line(reinterpret_cast<const char *>(data), size);
  std::free(corvane_test_sim(line.c_str()));
  return 0;
}
