// The catalog: one JSON file holding zusnap's arrays and snap requests. It is
// read whole, changed in memory and replaced atomically (temporary file,
// fsync, rename) with mode 0600, under an advisory lock held for the whole
// command, so that a crash, a full disk or a second zusnap never leaves a
// half-written or stale catalog behind.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace zusnap {

// An array and where its Gateway password comes from. The password itself is
// never stored: only the file that holds it or the environment variable name.
struct ArrayRecord {
  std::string name;
  std::string gateway;  // host name or address, optionally ":port"
  std::string user;
  std::string systemId;
  std::string passwordFile;  // absolute path, or empty
  std::string passwordEnv;   // variable name, or empty
};

// One snap request as the host keeps it between calls.
struct Entry {
  int id = 0;
  std::string device;
  std::string array;     // ArrayRecord::name
  std::string label;     // snapshot group label; empty for a prepared source
  std::string snapshot;  // snapshot name on the array; empty for a prepared source
  int state = 0;
  std::map<int, std::string> metadata;  // by host metadata key
  std::string mappedDevice;
  std::string lastError;  // host error text of the last batch, if it failed
  std::string note;       // what the last command did that no state code says
};

struct Catalog {
  std::map<std::string, ArrayRecord> arrays;
  std::vector<Entry> entries;
  int nextId = 1;

  Entry& add(Entry e);
};

// A missing file reads as an empty catalog. A malformed one is reported with
// its line and column and left as it is.
[[nodiscard]] bool loadCatalog(const std::string& path, Catalog& out, std::string& error);
[[nodiscard]] bool saveCatalog(const std::string& path, const Catalog& catalog, std::string& error);

// Exclusive lock on "<catalog>.lock" (the catalog itself is replaced by
// rename, so it cannot carry the lock). The holder writes its pid and command
// into the lock file so that a waiting zusnap can say who holds it.
class CatalogLock {
 public:
  CatalogLock() = default;
  CatalogLock(const CatalogLock&) = delete;
  CatalogLock& operator=(const CatalogLock&) = delete;
  ~CatalogLock();

  // Waits up to waitSeconds (0: no wait), telling `notice` once who holds it.
  [[nodiscard]] bool acquire(const std::string& catalogPath, int waitSeconds,
                             const std::string& what, std::ostream& notice, std::string& error);

 private:
  int fd_ = -1;
};

// Creates the folder of the catalog (mode 0700) when it is missing.
[[nodiscard]] bool ensureParentDir(const std::string& path, std::string& error);

}  // namespace zusnap
