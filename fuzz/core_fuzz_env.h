// A private config folder for the core-side fuzz targets, made once per process.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

inline const std::string &fuzzConfigDir() {
  // Never destroyed: the clean-up at exit still reads it.
  static const std::string &dir = *new std::string([] {
    std::string d = (std::filesystem::temp_directory_path() / ("corvane-fuzz-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(d + "/options");
    std::filesystem::permissions(d, std::filesystem::perms::owner_all);
    ::setenv("CORVANE_CONFIG_DIR", d.c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(fuzzConfigDir(), ec);
    });
    return d;
  }());
  return dir;
}
