// The plug-in, loaded with dlopen as the backup product loads it.
#pragma once

#include <string>

#include "ZUSOSnapInfo.h"

namespace zusnap {

using BatchFn = int (*)(ZUSO::SnapInfo**, short, ZUSO::ZUOSUtil*);
using IsSupportedFn = int (*)(const char*, int, ZUSO::ZUOSUtil*, unsigned long long, short);

struct PluginLib {
  void* handle = nullptr;
  void (*version)(short*, short*, short*) = nullptr;
  IsSupportedFn isSupported = nullptr;
  BatchFn prepareDevices = nullptr;
  BatchFn snapDevices = nullptr;
  BatchFn mapSnaps = nullptr;
  BatchFn unmapSnaps = nullptr;
  BatchFn deleteSnaps = nullptr;
  BatchFn revertSnaps = nullptr;
  BatchFn reconcileSnaps = nullptr;
};

// The plug-in beside this program (or in ../lib beside it).
std::string defaultPluginPath();
// Loads once per process; later calls answer the loaded library.
[[nodiscard]] bool loadPlugin(const std::string& path, PluginLib& out, std::string& error);

}  // namespace zusnap
