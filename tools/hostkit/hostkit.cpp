/*
 * Stands in for the host of a snapshot plug-in: interface calls are logged as text in calls_ and
 * answered from fields that the owner or earlier calls have set. Text getters share answer(),
 * which applies forced failures and the buffer size rules. The lists of states and errors are not
 * stored separately but parsed back out of calls_, so the argument format written by a setter and
 * its parser must change together.
 */
#include "hostkit.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace hostkit {

namespace {

std::string orNull(const char* s) { return s != nullptr ? std::string(s) : std::string("<null>"); }

}  // namespace

RecordingSnapInfo::RecordingSnapInfo() = default;
RecordingSnapInfo::~RecordingSnapInfo() = default;

void RecordingSnapInfo::record(std::string op, std::string args) {
  calls_.push_back(Call{std::move(op), std::move(args)});
}

// A forced result wins over all other checks, even a null cap. Otherwise the caller can ask twice:
// "abc" needs 4 bytes with its terminator, so a *cap of 3 becomes 4 with result 2, and a second
// call with 4 bytes gets the text and 0. On success *cap is left as it was.
int RecordingSnapInfo::answer(const char* getter, const std::string& text, char* buf, short* cap) {
  auto forced = failing_.find(getter);
  if (forced != failing_.end()) return forced->second;
  if (cap == nullptr) return 1;
  const size_t needed = text.size() + 1;
  // A size the caller cannot be told is a failure, not a "too small".
  if (needed > static_cast<size_t>(SHRT_MAX)) return 1;
  // The negative test must come before the cast, which would turn a negative capacity into a huge
  // one.
  if (buf == nullptr || *cap < 0 || static_cast<size_t>(*cap) < needed) {
    *cap = static_cast<short>(needed);
    return 2;
  }
  std::memcpy(buf, text.c_str(), needed);
  return 0;
}

// A state set through setInitialState() does not appear here, since only setState() leaves a
// record.
std::vector<int> RecordingSnapInfo::states() const {
  std::vector<int> out;
  for (const Call& c : calls_) {
    if (c.op == "setState") out.push_back(std::stoi(c.args));
  }
  return out;
}

// Tells a missing key (nullopt) from an empty text; getMetaData() answers both with "".
std::optional<std::string> RecordingSnapInfo::metaData(int key) const {
  auto it = metaData_.find(key);
  if (it == metaData_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::pair<int, std::string>> RecordingSnapInfo::errors() const {
  std::vector<std::pair<int, std::string>> out;
  for (const Call& c : calls_) {
    if (c.op != "setError") continue;
    // Only the first blank separates code and message, so "7 disk not found" gives 7 and "disk not
    // found". A null message comes back as "<null>".
    const size_t blank = c.args.find(' ');
    out.emplace_back(std::stoi(c.args.substr(0, blank)),
                     blank == std::string::npos ? std::string() : c.args.substr(blank + 1));
  }
  return out;
}

std::string RecordingSnapInfo::everything() const {
  std::string out;
  for (const LogLine& l : logs_) {
    out += std::to_string(l.level) + " " + l.prefix + " " + l.text + "\n";
  }
  // Every text handed over, including metadata written and later cleared.
  for (const Call& c : calls_) {
    // Calls to log are left out because logs_ has already supplied their text.
    if (c.op == "setError" || c.op == "setMetaData" || c.op == "setState" ||
        c.op == "setSnapDevice") {
      out += c.op + " " + c.args + "\n";
    }
  }
  for (const auto& [key, text] : metaData_)
    out += "metadata " + std::to_string(key) + " " + text + "\n";
  out += "state " + std::to_string(state_) + "\n";
  out += "snapDevice " + snapDevice_ + "\n";
  return out;
}

// Drops history only: state, metadata, snap device and settings stay, while states() and errors()
// become empty.
void RecordingSnapInfo::clearRecords() {
  logs_.clear();
  calls_.clear();
}

int RecordingSnapInfo::getSnapUUID(char* buf, short* cap) {
  record("getSnapUUID", "");
  return answer("getSnapUUID", snapUUID_, buf, cap);
}

int RecordingSnapInfo::getArrayInfo(char* buf, short* cap) {
  record("getArrayInfo", "");
  return answer("getArrayInfo", arrayInfo_, buf, cap);
}

int RecordingSnapInfo::findTargetName(const char* name) {
  record("findTargetName", orNull(name));
  if (knowsEveryTarget_) return 0;
  if (name != nullptr && knownTargets_.count(name) != 0) return 0;
  return 1;
}

int RecordingSnapInfo::getHostIdentifier(char* buf, short* cap) {
  record("getHostIdentifier", "");
  return answer("getHostIdentifier", hostIdentifier_, buf, cap);
}

// One shared bit is enough: with flags_ 0x5, a mask of 0x6 answers 1 because of bit 0x4.
int RecordingSnapInfo::isFlagSet(unsigned int flag) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", flag);
  record("isFlagSet", text);
  return (flags_ & flag) != 0 ? 1 : 0;
}

int RecordingSnapInfo::getState() {
  record("getState", "");
  return state_;
}

void RecordingSnapInfo::setState(int state) {
  record("setState", std::to_string(state));
  state_ = state;
}

int RecordingSnapInfo::getdevice(char* buf, short* cap) {
  record("getdevice", "");
  return answer("getdevice", device_, buf, cap);
}

int RecordingSnapInfo::getSnapDevice(char* buf, short* cap) {
  record("getSnapDevice", "");
  return answer("getSnapDevice", snapDevice_, buf, cap);
}

void RecordingSnapInfo::setSnapDevice(const char* device) {
  record("setSnapDevice", orNull(device));
  // Null is stored as an empty text; only the call record keeps the difference.
  snapDevice_ = device != nullptr ? device : "";
}

int RecordingSnapInfo::getMetaData(int key, char* buf, short* cap) {
  record("getMetaData", std::to_string(key));
  auto it = metaData_.find(key);
  return answer("getMetaData", it != metaData_.end() ? it->second : std::string(), buf, cap);
}

int RecordingSnapInfo::setMetaData(int key, const char* text) {
  record("setMetaData", std::to_string(key) + " " + orNull(text));
  // Null removes the key, whereas "" stores an empty text under it.
  if (text == nullptr) {
    metaData_.erase(key);
  } else {
    metaData_[key] = text;
  }
  return 0;
}

void RecordingSnapInfo::setError(int code, const char* message) {
  record("setError", std::to_string(code) + " " + orNull(message));
}

void RecordingSnapInfo::log(int level, const char* prefix, const char* format, ...) {
  std::string text;
  if (format == nullptr) {
    text = "<null>";
  } else {
    va_list args;
    va_start(args, format);
    // The first vsnprintf only measures and uses up its argument list, so the second pass, which
    // writes the text, needs its own copy. An empty or failed format leaves text empty.
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (size > 0) {
      std::vector<char> buf(static_cast<size_t>(size) + 1);
      std::vsnprintf(buf.data(), buf.size(), format, again);
      text.assign(buf.data(), static_cast<size_t>(size));
    }
    va_end(again);
  }
  LogLine line{level, prefix != nullptr ? prefix : "", std::move(text)};
  // The record must be made before line is moved into logs_, as it reads the prefix and text from
  // it.
  record("log", std::to_string(level) + " " + line.prefix + " " + line.text);
  logs_.push_back(std::move(line));
}

// Looks only at integers, so a name set through setConfigString() is not found. On failure *value
// is untouched.
int RecordingSnapInfo::getConfig(const char* name, int* value) {
  record("getConfig", orNull(name));
  if (name == nullptr || value == nullptr) return 1;
  auto it = configInt_.find(name);
  if (it == configInt_.end()) return 1;
  *value = it->second;
  return 0;
}

int RecordingSnapInfo::getSnapId() {
  record("getSnapId", "");
  return snapId_;
}

// Success is true here, unlike getConfig(), where it is 0; value changes only when the name is
// found.
bool RecordingSnapInfo::getConfigString(const char* name, std::string& value) {
  record("getConfigString", orNull(name));
  if (name == nullptr) return false;
  auto it = configString_.find(name);
  if (it == configString_.end()) return false;
  value = it->second;
  return true;
}

}  // namespace hostkit
