// Temporary folders and settings files for the platform library tests.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ZUPlatformInfo.h"

namespace platformtest {

// A private folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zuplat-XXXXXX").string();
    if (::mkdtemp(&tmpl[0]) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(file(name), std::ios::binary) << text;
    return file(name);
  }

 private:
  std::string path_;
};

// Points ZU_PLATFORM_SETTINGS at a file for the life of the object.
class SettingsEnv {
 public:
  explicit SettingsEnv(const std::string& path) {
    if (const char* old = std::getenv(ZU_PLATFORM_SETTINGS_ENV)) {
      had_ = true;
      old_ = old;
    }
    ::setenv(ZU_PLATFORM_SETTINGS_ENV, path.c_str(), 1);
  }
  ~SettingsEnv() {
    if (had_) {
      ::setenv(ZU_PLATFORM_SETTINGS_ENV, old_.c_str(), 1);
    } else {
      ::unsetenv(ZU_PLATFORM_SETTINGS_ENV);
    }
  }
  SettingsEnv(const SettingsEnv&) = delete;
  SettingsEnv& operator=(const SettingsEnv&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace platformtest
