// A test-only libcorvane.dll with the four handshake exports, answering from the environment:
//   CORVANE_TEST_CORE_NULL=1            the core handled the launch (null list)
//   CORVANE_TEST_CORE_ARGS              the arguments it adds, separated by line feeds
//   CORVANE_TEST_CORE_DISABLE_INSTALL=1 installation is disabled
//   CORVANE_TEST_CORE_APP_NAME          the application name (unset: the export answers 1)
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool flag(const char *name) {
  const char *v = std::getenv(name);
  return v && std::strcmp(v, "1") == 0;
}

}  // namespace

extern "C" {

__declspec(dllexport) char **corvane_core_main_args(int32_t *count) {
  if (flag("CORVANE_TEST_CORE_NULL")) return nullptr;
  std::vector<std::string> args;
  if (const char *v = std::getenv("CORVANE_TEST_CORE_ARGS"); v && *v) {
    std::string all(v);
    size_t start = 0;
    for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
      args.push_back(all.substr(start, end - start));
    args.push_back(all.substr(start));
  }
  auto **list = static_cast<char **>(std::calloc(args.size() + 1, sizeof(char *)));
  for (size_t i = 0; i < args.size(); ++i) list[i] = _strdup(args[i].c_str());
  *count = static_cast<int32_t>(args.size());
  return list;
}

__declspec(dllexport) void free_c_args(char **args, int32_t count) {
  for (int32_t i = 0; i < count; ++i) std::free(args[i]);
  std::free(args);
}

__declspec(dllexport) int32_t corvane_is_disable_installation() { return flag("CORVANE_TEST_CORE_DISABLE_INSTALL"); }

__declspec(dllexport) int32_t get_corvane_app_name(uint16_t *buffer, int32_t capacity) {
  wchar_t name[512] = {};
  const DWORD n = GetEnvironmentVariableW(L"CORVANE_TEST_CORE_APP_NAME", name, 512);
  if (n == 0 || n >= 512 || int32_t(n) >= capacity) return 1;
  for (DWORD i = 0; i < n; ++i) buffer[i] = static_cast<uint16_t>(name[i]);
  buffer[n] = 0;
  return 0;
}

}  // extern "C"
