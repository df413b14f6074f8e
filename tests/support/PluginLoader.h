// The built plug-in, loaded with dlopen as a host loads it, and its exports.
#pragma once

#include "ZUSOSnapInfo.h"

namespace testsupport {

using BatchFn = int (*)(ZUSO::SnapInfo**, short, ZUSO::ZUOSUtil*);

struct Plugin {
  void (*version)(short*, short*, short*) = nullptr;
  int (*isSupported)(const char*, int, ZUSO::ZUOSUtil*, unsigned long long, short) = nullptr;
  BatchFn prepareDevices = nullptr;
  BatchFn unprepareDevices = nullptr;
  BatchFn snapDevices = nullptr;
  BatchFn mapSnaps = nullptr;
  BatchFn unmapSnaps = nullptr;
  BatchFn isMapped = nullptr;
  BatchFn deleteSnaps = nullptr;
  BatchFn revertSnaps = nullptr;
  BatchFn reconcileSnaps = nullptr;
  BatchFn execSnapEngineOp = nullptr;
  const char* const* contentType = nullptr;
  void* handle = nullptr;
};

// Loads the plug-in built with these tests once per process; aborts the test
// program with a message when it cannot.
const Plugin& plugin();
// Path of that plug-in.
const char* pluginPath();

}  // namespace testsupport
