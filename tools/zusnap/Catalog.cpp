/*
 * Turns the catalog file into Catalog structures and back, and serialises access to it between
 * processes. Loading parses the whole text, checks each known member through the typed getters and
 * stops at the first problem with a message naming the spot. Saving builds a fresh JSON document,
 * writes it beside the catalog and renames it into place. Since a save replaces everything, a
 * caller that changes the catalog has to hold the CatalogLock from before the load until after the
 * save, or another process's changes would be lost.
 */
#include "Catalog.h"

#include "ObSmallFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace zusnap {

using nlohmann::json;

namespace {

// Written by every save and the only value a load accepts, so raising it makes existing catalogs
// unreadable unless loadCatalog learns to convert them.
constexpr int kFormat = 1;

std::string sysError(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

// Only the position of the first syntax error is wanted; every event is accepted.
struct ErrorPosition : nlohmann::json_sax<json> {
  size_t byte = 0;
  std::string what;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    byte = position;
    what = ex.what();
    return false;
  }
};

std::string syntaxError(const std::string& path, const std::string& text) {
  ErrorPosition pos;
  json::sax_parse(text, &pos, json::input_format_t::json, false);
  // position counts the bytes read, the offending one included.
  size_t upTo = pos.byte > 0 ? pos.byte - 1 : 0;
  // Keeps the loop inside the text, because the end of input is also counted as a read position.
  if (upTo > text.size()) upTo = text.size();
  int line = 1, column = 1;
  for (size_t i = 0; i < upTo; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  std::string reason = pos.what;
  // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." -> the part after ": "
  size_t colon = reason.find(": ");
  if (colon != std::string::npos) reason = reason.substr(colon + 2);
  return path + ":" + std::to_string(line) + ":" + std::to_string(column) +
         ": the catalog is not valid JSON (" + reason + "); it was left as it is";
}

// A missing optional member succeeds and leaves out untouched, so the default already in the
// structure stands. A member of the wrong type fails even when it is optional.
bool getString(const json& obj, const char* key, std::string& out, bool required,
               std::string& error, const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (required) error = where + ": member \"" + key + "\" is missing";
    return !required;
  }
  if (!it->is_string()) {
    error = where + ": member \"" + key + "\" is not a text";
    return false;
  }
  out = it->get<std::string>();
  return true;
}

bool getInt(const json& obj, const char* key, int& out, bool required, std::string& error,
            const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (required) error = where + ": member \"" + key + "\" is missing";
    return !required;
  }
  // A number written as 5.0 is parsed as a float and is refused here too.
  if (!it->is_number_integer()) {
    error = where + ": member \"" + key + "\" is not an integer";
    return false;
  }
  out = it->get<int>();
  return true;
}

// A catalog without this member simply has no arrays. On failure the arrays read before the bad
// one stay in c, so the result is usable only when this returns true.
bool readArrays(const json& j, Catalog& c, std::string& error, const std::string& path) {
  auto it = j.find("arrays");
  if (it == j.end()) return true;
  if (!it->is_object()) {
    error = path + ": member \"arrays\" is not an object";
    return false;
  }
  for (const auto& [name, a] : it->items()) {
    const std::string where = path + ": array \"" + name + "\"";
    if (!a.is_object()) {
      error = where + " is not an object";
      return false;
    }
    ArrayRecord r;
    // The name exists in the file only as the member key; toJson likewise writes it as the key and
    // not inside the object.
    r.name = name;
    if (!getString(a, "gateway", r.gateway, true, error, where) ||
        !getString(a, "user", r.user, true, error, where) ||
        !getString(a, "systemId", r.systemId, true, error, where) ||
        !getString(a, "passwordFile", r.passwordFile, false, error, where) ||
        !getString(a, "passwordEnv", r.passwordEnv, false, error, where))
      return false;
    c.arrays[name] = r;
  }
  return true;
}

bool readEntries(const json& j, Catalog& c, std::string& error, const std::string& path) {
  auto it = j.find("requests");
  if (it == j.end()) return true;
  if (!it->is_array()) {
    error = path + ": member \"requests\" is not a list";
    return false;
  }
  for (size_t i = 0; i < it->size(); ++i) {
    const json& r = (*it)[i];
    // Requests are counted from 1 in messages: the first list element is "request 1". This is the
    // position in the list, not the id.
    const std::string where = path + ": request " + std::to_string(i + 1);
    if (!r.is_object()) {
      error = where + " is not an object";
      return false;
    }
    Entry e;
    if (!getInt(r, "id", e.id, true, error, where) ||
        !getString(r, "device", e.device, true, error, where) ||
        !getString(r, "array", e.array, true, error, where) ||
        !getString(r, "label", e.label, false, error, where) ||
        !getString(r, "snapshot", e.snapshot, false, error, where) ||
        !getInt(r, "state", e.state, true, error, where) ||
        !getString(r, "mappedDevice", e.mappedDevice, false, error, where) ||
        !getString(r, "lastError", e.lastError, false, error, where) ||
        !getString(r, "note", e.note, false, error, where))
      return false;
    auto md = r.find("metadata");
    if (md != r.end()) {
      if (!md->is_object()) {
        error = where + ": member \"metadata\" is not an object";
        return false;
      }
      for (const auto& [key, text] : md->items()) {
        char* end = nullptr;
        long k = std::strtol(key.c_str(), &end, 10);
        // strtol stops at the first character that is no digit, so "7x" leaves end at x and is
        // refused. An empty key needs its own test, as it would otherwise read as 0. A number too
        // big for long comes back as LONG_MAX and fails the upper bound.
        if (key.empty() || *end != '\0' || k < 0 || k > 65535 || !text.is_string()) {
          error = where + ": metadata \"" + key + "\" is not a key number with a text";
          return false;
        }
        e.metadata[static_cast<int>(k)] = text.get<std::string>();
      }
    }
    c.entries.push_back(std::move(e));
  }
  return true;
}

// The document is built from the structures alone, so a new field has to be added both here and in
// the reader, or it vanishes at the next save. Members left out when empty must be optional in the
// reader.
json toJson(const Catalog& c) {
  json j = json::object();
  j["format"] = kFormat;
  j["nextId"] = c.nextId;
  json arrays = json::object();
  for (const auto& [name, a] : c.arrays) {
    json o = {{"gateway", a.gateway}, {"user", a.user}, {"systemId", a.systemId}};
    if (!a.passwordFile.empty()) o["passwordFile"] = a.passwordFile;
    if (!a.passwordEnv.empty()) o["passwordEnv"] = a.passwordEnv;
    arrays[name] = o;
  }
  j["arrays"] = arrays;
  json reqs = json::array();
  for (const Entry& e : c.entries) {
    json o = {{"id", e.id},
              {"device", e.device},
              {"array", e.array},
              {"label", e.label},
              {"snapshot", e.snapshot},
              {"state", e.state},
              {"mappedDevice", e.mappedDevice}};
    json md = json::object();
    // JSON member names are texts, so the integer key 7 is written as "7" and turned back by
    // strtol in readEntries.
    for (const auto& [k, t] : e.metadata) md[std::to_string(k)] = t;
    o["metadata"] = md;
    if (!e.lastError.empty()) o["lastError"] = e.lastError;
    if (!e.note.empty()) o["note"] = e.note;
    reqs.push_back(o);
  }
  j["requests"] = reqs;
  return j;
}

// Examples: "a/c.json" gives "a", "c.json" gives "." and "/c.json" gives "/".
std::string dirOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

// Any id the caller set is overwritten. The returned reference points into the vector, so it is
// valid only until entries grows again.
Entry& Catalog::add(Entry e) {
  e.id = nextId++;
  entries.push_back(std::move(e));
  return entries.back();
}

bool ensureParentDir(const std::string& path, std::string& error) {
  const std::string dir = dirOf(path);
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      error = dir + " is not a folder";
      return false;
    }
    return true;
  }
  // EEXIST means another process made the folder between the stat and this call, which is as good
  // as making it here. Only the last level is created; a missing folder further up is an error.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = sysError("cannot create the catalog folder", dir, errno);
    return false;
  }
  return true;
}

bool loadCatalog(const std::string& path, Catalog& out, std::string& error) {
  // Starts from an empty catalog so nothing from an earlier load survives. After a failure out may
  // be partly filled and must not be saved.
  out = Catalog();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return true;
    error = sysError("cannot read the catalog", path, errno);
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) {
    error = sysError("cannot read the catalog", path, errno);
    return false;
  }
  const std::string text = ss.str();
  // An empty or blank file counts as an empty catalog, like a missing one.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return true;
  // With exceptions turned off a syntax error yields a discarded value; the text is then parsed
  // again in syntaxError to find the position.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    error = syntaxError(path, text);
    return false;
  }
  if (!j.is_object()) {
    error = path + ": the catalog is not a JSON object; it was left as it is";
    return false;
  }
  // A catalog without a "format" member is taken to be in the current format.
  int format = kFormat;
  if (!getInt(j, "format", format, false, error, path)) return false;
  if (format != kFormat) {
    error = path + ": catalog format " + std::to_string(format) + " is not known to this zusnap";
    return false;
  }
  if (!getInt(j, "nextId", out.nextId, false, error, path) || !readArrays(j, out, error, path) ||
      !readEntries(j, out, error, path)) {
    error += "; the catalog was left as it is";
    return false;
  }
  // Keeps new ids unique even if nextId is missing or too low in the file: with nextId 3 and a
  // request of id 7, the next id becomes 8.
  for (const Entry& e : out.entries)
    if (e.id >= out.nextId) out.nextId = e.id + 1;
  return true;
}

bool saveCatalog(const std::string& path, const Catalog& catalog, std::string& error) {
  if (!ensureParentDir(path, error)) return false;
  const std::string data = toJson(catalog).dump(2) + "\n";
  // The temporary file sits in the catalog's own folder because rename is atomic only within one
  // file system. The pid keeps the names of two processes apart.
  const std::string tmp = path + ".tmp." + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = sysError("cannot write the catalog", tmp, errno);
    return false;
  }
  // The mode passed to open applies only to a newly created file, so fchmod also covers one left
  // over from an earlier run. The fsync must come before the rename, or a crash could leave the
  // catalog's name on data that never reached the disk.
  bool ok = ::fchmod(fd, 0600) == 0 && obWriteAll(fd, data) && ::fsync(fd) == 0;
  int err = errno;
  // close can report a late write error, but it must not replace the error of an earlier step.
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    // When ok still holds, it was the rename that failed; its errno is taken before unlink can
    // change it.
    if (ok) err = errno;
    ::unlink(tmp.c_str());
    error = sysError("cannot write the catalog (left as it was)", path, err);
    return false;
  }
  int dfd = ::open(dirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);  // best effort: the rename itself has happened
    ::close(dfd);
  }
  return true;
}

// The holder text is cleared while the lock is still held; after unlocking, the cut could erase
// what the next holder has written. The lock file itself stays in place, so all processes keep
// locking the same file.
CatalogLock::~CatalogLock() {
  if (fd_ >= 0) {
    (void)::ftruncate(fd_, 0);
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

bool CatalogLock::acquire(const std::string& catalogPath, int waitSeconds, const std::string& what,
                          std::ostream& notice, std::string& error) {
  if (!ensureParentDir(catalogPath, error)) return false;
  const std::string lockPath = catalogPath + ".lock";
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = sysError("cannot open the catalog lock", lockPath, errno);
    return false;
  }
  // The steady clock keeps the wait correct when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
  bool told = false;
  // The lock is polled without blocking so that the notice and the deadline can be handled between
  // attempts.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      error = sysError("cannot lock the catalog", lockPath, errno);
      ::close(fd);
      return false;
    }
    char holder[256] = {};
    ssize_t n = ::pread(fd, holder, sizeof holder - 1, 0);
    // The file is empty when the holder has not yet written its text or has just cleared it.
    std::string who = n > 0 ? std::string(holder, static_cast<size_t>(n)) : "another zusnap";
    while (!who.empty() && (who.back() == '\n' || who.back() == '\r')) who.pop_back();
    // Tested after a failed attempt, so a wait of 0 still tries once.
    if (std::chrono::steady_clock::now() >= deadline) {
      error = "the catalog " + catalogPath + " is in use by " + who + "; gave up after " +
              std::to_string(waitSeconds) + " s (see --lock-wait)";
      ::close(fd);
      return false;
    }
    if (!told) {
      notice << "zusnap: the catalog is in use by " << who << "; waiting up to " << waitSeconds
             << " s" << std::endl;
      told = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string me = "pid " + std::to_string(::getpid()) + " (zusnap " + what + ")\n";
  // Cutting first removes the text of a holder that was killed, whose tail could otherwise show
  // behind a shorter new one.
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, me.data(), me.size(), 0) < 0) {
    // Only the "who holds it" notice depends on this.
  }
  // Set only once the lock is held, so the destructor of a failed attempt never clears another
  // holder's text.
  fd_ = fd;
  return true;
}

}  // namespace zusnap
