/*
 * Finds the plug-in near the running program and binds its exports to function pointers.
 * defaultPluginPath only chooses a path; loadPlugin opens the file, looks up each export and fills
 * a PluginLib, all or nothing. The first complete set is kept in a static for the life of the
 * process and handed out again on later calls, whatever path they name.
 */
#include "PluginLib.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zusnap {

namespace {
constexpr const char* kPluginFile = "libZuSnapScaleIO.so";

std::string selfDir() {
  char buf[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

bool exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}
}  // namespace

std::string defaultPluginPath() {
  const std::string dir = selfDir();
  const std::string beside = dir + "/" + kPluginFile;
  if (exists(beside)) return beside;
  const std::string lib = dir + "/../lib/" + kPluginFile;
  if (exists(lib)) return lib;
  // With neither file there the caller still gets a path, and loadPlugin's error then names it.
  return beside;
}

bool loadPlugin(const std::string& path, PluginLib& out, std::string& error) {
  static PluginLib loaded;
  if (loaded.handle != nullptr) {
    out = loaded;
    return true;
  }
  // A bare name would be looked up in the library path; the user meant a file.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  void* h = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* e = ::dlerror();
    error =
        "cannot load the plug-in " + file + ": " + (e ? e : "unknown error") + " (see --plugin)";
    return false;
  }
  PluginLib p;
  p.handle = h;
  bool ok = true;
  auto need = [&](const char* name) {
    void* s = ::dlsym(h, name);
    // Only the first missing export is reported; the lookups go on, and the test of ok below
    // rejects the whole set.
    if (s == nullptr && ok) {
      ok = false;
      error = "the plug-in " + file + " lacks the export " + name;
    }
    return s;
  };
  p.version = reinterpret_cast<decltype(p.version)>(need("zuso_version"));
  p.isSupported = reinterpret_cast<IsSupportedFn>(need("zuso_isSupported"));
  p.prepareDevices = reinterpret_cast<BatchFn>(need("zuso_prepareDevices"));
  p.snapDevices = reinterpret_cast<BatchFn>(need("zuso_snapDevices"));
  p.mapSnaps = reinterpret_cast<BatchFn>(need("zuso_mapSnaps"));
  p.unmapSnaps = reinterpret_cast<BatchFn>(need("zuso_unmapSnaps"));
  p.deleteSnaps = reinterpret_cast<BatchFn>(need("zuso_deleteSnaps"));
  p.revertSnaps = reinterpret_cast<BatchFn>(need("zuso_revertSnaps"));
  p.reconcileSnaps = reinterpret_cast<BatchFn>(need("zuso_reconcileSnaps"));
  if (!ok) {
    ::dlclose(h);
    return false;
  }
  loaded = p;
  out = p;
  return true;
}

}  // namespace zusnap
