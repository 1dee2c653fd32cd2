#pragma once
// Reading a process's memory figures from /proc, for the benchmarks that watch memory.
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>

// One resident-memory figure of /proc/<pid>/status ("VmRSS", "RssAnon", "RssFile"), in MiB;
// -1 when the process or the field is not there.
inline double statusMiB(pid_t pid, const std::string &field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string key = field + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + key.size()) / 1024.0;
  return -1;
}
