/*
 * Opens the built plug-in and looks up its exports by name to fill one table of pointers. A
 * missing library or symbol ends the process, so a table that plugin() returns has no null entry.
 * The library is not closed here, which keeps the pointers usable until the program ends.
 */
#include "PluginLoader.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace testsupport {

const char* pluginPath() { return ZU_PLUGIN_PATH; }

namespace {

void* need(void* handle, const char* name) {
  void* p = dlsym(handle, name);
  if (p == nullptr) {
    std::fprintf(stderr, "plug-in lacks %s\n", name);
    std::abort();
  }
  return p;
}

Plugin load() {
  Plugin p;
  // RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL keeps
  // the plug-in's symbols from serving libraries loaded later.
  p.handle = dlopen(ZU_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  if (p.handle == nullptr) {
    std::fprintf(stderr, "cannot load the plug-in: %s\n", dlerror());
    std::abort();
  }
  p.version = reinterpret_cast<decltype(p.version)>(need(p.handle, "zuso_version"));
  p.isSupported = reinterpret_cast<decltype(p.isSupported)>(need(p.handle, "zuso_isSupported"));
  p.prepareDevices = reinterpret_cast<BatchFn>(need(p.handle, "zuso_prepareDevices"));
  p.unprepareDevices = reinterpret_cast<BatchFn>(need(p.handle, "zuso_unprepareDevices"));
  p.snapDevices = reinterpret_cast<BatchFn>(need(p.handle, "zuso_snapDevices"));
  p.mapSnaps = reinterpret_cast<BatchFn>(need(p.handle, "zuso_mapSnaps"));
  p.unmapSnaps = reinterpret_cast<BatchFn>(need(p.handle, "zuso_unmapSnaps"));
  p.isMapped = reinterpret_cast<BatchFn>(need(p.handle, "zuso_isMapped"));
  p.deleteSnaps = reinterpret_cast<BatchFn>(need(p.handle, "zuso_deleteSnaps"));
  p.revertSnaps = reinterpret_cast<BatchFn>(need(p.handle, "zuso_revertSnaps"));
  p.reconcileSnaps = reinterpret_cast<BatchFn>(need(p.handle, "zuso_reconcileSnaps"));
  p.execSnapEngineOp = reinterpret_cast<BatchFn>(need(p.handle, "zuso_execSnapEngineOp"));
  // This export is a variable, so dlsym gives its address and the text is one dereference away.
  p.contentType = static_cast<const char* const*>(need(p.handle, "CM_CONTENT_TYPE"));
  return p;
}

}  // namespace

const Plugin& plugin() {
  static const Plugin p = load();
  return p;
}

}  // namespace testsupport
