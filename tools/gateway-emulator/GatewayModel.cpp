/*
 * Keeps systems, pools, VTrees, volumes and SDCs in plain vectors and answers Gateway requests
 * from them as JSON. A request enters through handle, which picks a method by HTTP method and path
 * segments; that method checks the body, looks objects up by id and returns a Reply. Direct calls
 * such as addVolume and mapVolume work on the same vectors and share helpers such as attach,
 * detach and eraseVolumes with the requests. Objects refer to each other by id, so a system must
 * exist before its pool, and the pool before its volumes. Nothing here takes a lock, so callers
 * must not let a change overlap another call.
 */
#include "GatewayModel.h"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "ZuSimDevice.h"

namespace gwemu {

using Json = nlohmann::ordered_json;

namespace {

// The Gateway's limit on object names.
constexpr size_t kMaxNameLength = 31;

Reply ok(const Json& value) { return Reply{200, value.dump()}; }

Reply badRequest(const std::string& message) { return errorReply(400, 0, message); }
// Errors about the model go out as HTTP 500, and the errorCode tells them apart; a malformed body
// gets 400 with errorCode 0.
Reply volumeNotFound() { return errorReply(500, 79, "Could not find the volume"); }
Reply objectNotFound() { return errorReply(500, 3, "Not found"); }
Reply sdcNotFound() { return errorReply(500, 80, "Could not find the SDC"); }

// The body as a JSON object, or nothing when it is not one.
bool parseObject(const std::string& body, nlohmann::json& out) {
  // With exceptions off, a syntax error gives a discarded value, which is not an object, so bad
  // JSON and a valid non-object such as [1] fail alike.
  out = nlohmann::json::parse(body, nullptr, false);
  return out.is_object();
}

// False for a missing member and for one of another type, with out left as it was; a number or a
// boolean is not converted.
bool stringMember(const nlohmann::json& obj, const char* name, std::string& out) {
  auto it = obj.find(name);
  if (it == obj.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Ids that do not apply, such as the ancestor of a volume that is no snapshot, are held as "" and
// sent as null.
Json nullable(const std::string& s) { return s.empty() ? Json(nullptr) : Json(s); }

}  // namespace

// The ordered JSON type keeps the members in the sequence they are set here. The HTTP status
// appears both in the Reply and in the body.
Reply errorReply(int status, int errorCode, const std::string& message) {
  Json e;
  e["message"] = message;
  e["httpStatusCode"] = status;
  e["errorCode"] = errorCode;
  return Reply{status, e.dump()};
}

GatewayModel::~GatewayModel() {
  // Devices of this emulator's mappings leave with it, as an SDC's would.
  if (!settings_.deviceDir.empty()) {
    // The map's value is the device name. A failed removal is ignored, as a destructor has no one
    // to report it to.
    for (const auto& d : devices_) (void)zuSimRemoveDevice(settings_.deviceDir, d.second);
  }
}

// Draws 8 random bytes as 16 hex digits until no stored object of any kind has that id. Ids handed
// out but not yet stored are not seen, which matters to a caller that makes several objects before
// storing them.
std::string GatewayModel::newId() {
  for (;;) {
    unsigned char b[8];
    if (RAND_bytes(b, sizeof b) != 1) {
      // The OpenSSL generator failing is no reason to stop a test world.
      static unsigned long long fallback = 0x5ca1e10000000000ULL;
      // Being static, the counter is shared by every model in the process, so a repeat of the loop
      // gets a new value.
      ++fallback;
      // Highest byte first: i = 0 shifts by 56 and i = 7 by 0, so the hex text reads like the
      // number itself.
      for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(fallback >> (56 - 8 * i));
    }
    char text[17];
    // Each call writes two digits and a terminator that the next call overwrites. The last one
    // writes at 14 to 16, hence the 17 bytes.
    for (int i = 0; i < 8; ++i)
      std::snprintf(text + static_cast<ptrdiff_t>(2 * i), 3, "%02x", b[i]);
    std::string id(text, 16);
    const bool used =
        std::any_of(systems_.begin(), systems_.end(), [&](auto& s) { return s.id == id; }) ||
        std::any_of(pools_.begin(), pools_.end(), [&](auto& p) { return p.id == id; }) ||
        std::any_of(vtrees_.begin(), vtrees_.end(), [&](auto& t) { return t.id == id; }) ||
        std::any_of(volumes_.begin(), volumes_.end(), [&](auto& v) { return v.id == id; }) ||
        std::any_of(sdcs_.begin(), sdcs_.end(), [&](auto& s) { return s.id == id; });
    if (!used) return id;
  }
}

std::string GatewayModel::addSystem(const std::string& versionName) {
  SystemRec s{newId(), "", versionName};
  // The name takes the first four digits of the id: an id beginning "1a2b" gives "system-1a2b".
  s.name = "system-" + s.id.substr(0, 4);
  systems_.push_back(s);
  return s.id;
}

std::string GatewayModel::addStoragePool(const std::string& systemId, const std::string& name) {
  if (std::none_of(systems_.begin(), systems_.end(), [&](auto& s) { return s.id == systemId; }))
    return "";
  PoolRec p{newId(), systemId, name};
  pools_.push_back(p);
  return p.id;
}

std::string GatewayModel::addVolume(const std::string& systemId, const std::string& poolId,
                                    const std::string& name, uint64_t sizeInKb) {
  // The pool must exist and belong to this very system; otherwise the answer is an empty id and
  // nothing is added.
  if (std::none_of(pools_.begin(), pools_.end(),
                   [&](auto& p) { return p.id == poolId && p.systemId == systemId; }))
    return "";
  // Names are unique over all systems, but any number of volumes may have no name.
  if (!name.empty() && findVolumeByName(name) != nullptr) return "";
  Volume v;
  v.id = newId();
  v.name = name;
  v.volumeType = "ThickProvisioned";
  v.vtreeId = newId();
  v.storagePoolId = poolId;
  v.systemId = systemId;
  v.sizeInKb = sizeInKb;
  v.creationTime = static_cast<int64_t>(std::time(nullptr));
  // The new volume is the first in its VTree. Snapshots join that VTree later through their
  // source's vtreeId.
  vtrees_.push_back(VTreeRec{v.vtreeId, systemId, poolId, v.id});
  volumes_.push_back(v);
  return v.id;
}

std::string GatewayModel::addSdc(const std::string& ip, bool thisHost) {
  for (const auto& s : sdcs_) {
    // A known address returns the existing SDC, so adding it twice is harmless, but the thisHost
    // value of the first call stays.
    if (s.ip == ip) return s.id;
  }
  Sdc s;
  s.id = newId();
  s.ip = ip;
  s.name = "sdc-" + ip;
  s.thisHost = thisHost;
  sdcs_.push_back(s);
  return s.id;
}

// The pointer leads into the vector and is good only until a volume is added or erased. Null means
// no such id.
const Volume* GatewayModel::findVolume(const std::string& id) const {
  auto it = std::find_if(volumes_.begin(), volumes_.end(), [&](auto& v) { return v.id == id; });
  return it == volumes_.end() ? nullptr : &*it;
}

Volume* GatewayModel::volumeById(const std::string& id) {
  // Dropping const is allowed because this method is itself non-const, so the volumes it reaches
  // are not const objects. It saves a second copy of the search.
  return const_cast<Volume*>(findVolume(id));
}

// An empty name would match a volume without one, which is why addVolume and snapshotVolumes test
// for empty before they call this.
const Volume* GatewayModel::findVolumeByName(const std::string& name) const {
  auto it = std::find_if(volumes_.begin(), volumes_.end(), [&](auto& v) { return v.name == name; });
  return it == volumes_.end() ? nullptr : &*it;
}

const Sdc* GatewayModel::sdcById(const std::string& id) const {
  auto it = std::find_if(sdcs_.begin(), sdcs_.end(), [&](auto& s) { return s.id == id; });
  return it == sdcs_.end() ? nullptr : &*it;
}

// "/dev/scinia", "/dev/scinib", ... "/dev/scinibz", never reused by one
// emulator, and never a name whose record file is already in the folder (a
// record written by hand or by another emulator stays as it is).
std::string GatewayModel::nextDeviceName() {
  for (;;) {
    unsigned n = devicesMade_++;
    std::string suffix;
    // Letters count a to z, then aa, without a zero digit; the decrement in the loop condition
    // does that. For n = 26 it puts in 'a', n becomes 1, the test passes and leaves 0, and a
    // second 'a' gives "aa". For n = 77 the result is "bz".
    do {
      suffix.insert(suffix.begin(), static_cast<char>('a' + n % 26));
      n = n / 26;
    } while (n-- > 0);
    std::string name = "/dev/scini" + suffix;
    std::error_code ec;
    const auto record = std::filesystem::path(settings_.deviceDir) / zuSimRecordFileName(name);
    // symlink_status does not follow links, so even a link to nowhere counts as a taken name.
    if (!std::filesystem::exists(std::filesystem::symlink_status(record, ec))) return name;
  }
}

// Writes the device record before it adds the mapping, so a failed write leaves the volume
// unmapped. Callers first check that the pair is not mapped yet; a second attach would list the
// SDC twice and lose track of the first device name.
bool GatewayModel::attach(Volume& v, const Sdc& sdc) {
  if (sdc.thisHost && !settings_.deviceDir.empty()) {
    ZuSimDeviceRecord rec{nextDeviceName(), "EMC", "ScaleIO", "EMC-" + v.systemId + "-" + v.id};
    if (!zuSimWriteDevice(settings_.deviceDir, rec)) return false;
    devices_[{v.id, sdc.id}] = rec.name;
  }
  v.mappings.push_back(Volume::Mapping{sdc.id, sdc.ip});
  return true;
}

// sdcId is taken by value on purpose: removeVolume passes the id held inside the mapping that the
// erase destroys, and a reference would dangle at the lookup below.
void GatewayModel::detach(Volume& v, std::string sdcId) {
  v.mappings.erase(std::remove_if(v.mappings.begin(), v.mappings.end(),
                                  [&](auto& m) { return m.sdcId == sdcId; }),
                   v.mappings.end());
  auto d = devices_.find({v.id, sdcId});
  // Mappings to other hosts, or made without a device folder, have no entry here and need no more
  // than the erase above.
  if (d != devices_.end()) {
    (void)zuSimRemoveDevice(settings_.deviceDir, d->second);
    devices_.erase(d);
  }
}

bool GatewayModel::mapVolume(const std::string& volumeId, const std::string& sdcId) {
  Volume* v = volumeById(volumeId);
  const Sdc* sdc = sdcById(sdcId);
  if (v == nullptr || sdc == nullptr) return false;
  // A repeated mapping counts as success here, while addMappedSdc answers it with an error. This
  // call also lets a volume have several SDCs without asking for permission.
  if (std::any_of(v->mappings.begin(), v->mappings.end(),
                  [&](auto& m) { return m.sdcId == sdcId; }))
    return true;
  return attach(*v, *sdc);
}

bool GatewayModel::removeVolume(const std::string& volumeId) {
  Volume* v = volumeById(volumeId);
  if (v == nullptr) return false;
  while (!v->mappings.empty()) detach(*v, v->mappings.front().sdcId);
  // The mappings had to go first, because eraseVolumes does not touch device records. v is not
  // valid after this call.
  eraseVolumes({volumeId});
  return true;
}

// Children of a removed volume move up to its ancestor; a VTree without
// volumes is gone.
void GatewayModel::eraseVolumes(const std::vector<std::string>& ids) {
  const std::set<std::string> gone(ids.begin(), ids.end());
  // The volumes stay in place during this loop, so the order of ids does not matter. Take C with
  // ancestor B and B with ancestor A, and remove A and B: whichever comes first, C ends with no
  // ancestor.
  for (const auto& id : ids) {
    const Volume* v = findVolume(id);
    if (v == nullptr) continue;
    const std::string ancestor = v->ancestorVolumeId;
    for (auto& other : volumes_) {
      if (other.ancestorVolumeId == id) other.ancestorVolumeId = ancestor;
    }
  }
  volumes_.erase(std::remove_if(volumes_.begin(), volumes_.end(),
                                [&](auto& v) { return gone.count(v.id) > 0; }),
                 volumes_.end());
  vtrees_.erase(std::remove_if(vtrees_.begin(), vtrees_.end(),
                               [&](auto& t) {
                                 // Runs after the volumes are erased, so a VTree that just lost
                                 // its last one is dropped in the same call.
                                 return std::none_of(volumes_.begin(), volumes_.end(),
                                                     [&](auto& v) { return v.vtreeId == t.id; });
                               }),
                vtrees_.end());
}

namespace {

// Builds the one form of a volume used by the single, per-VTree and full listings, so a change
// here shows in all three.
Json volumeJson(const Volume& v, bool oldRelease) {
  Json j;
  j["id"] = v.id;
  j["name"] = v.name;
  j["sizeInKb"] = v.sizeInKb;
  j["isObfuscated"] = false;
  j["creationTime"] = v.creationTime;
  j["volumeType"] = v.volumeType;
  j["consistencyGroupId"] = nullable(v.snapshotGroupId);
  j["mappingToAllSdcsEnabled"] = false;
  // Only an unmapped volume differs between releases: null for an old one, an empty array
  // otherwise. Clients must cope with both.
  if (v.mappings.empty() && oldRelease) {
    j["mappedSdcInfo"] = nullptr;
  } else {
    Json list = Json::array();
    for (const auto& m : v.mappings) {
      Json e;
      e["sdcId"] = m.sdcId;
      e["sdcIp"] = m.sdcIp;
      e["limitIops"] = 0;
      e["limitBwInMbps"] = 0;
      list.push_back(e);
    }
    j["mappedSdcInfo"] = list;
  }
  j["ancestorVolumeId"] = nullable(v.ancestorVolumeId);
  j["vtreeId"] = v.vtreeId;
  j["storagePoolId"] = v.storagePoolId;
  j["useRmcache"] = false;
  j["links"] = Json::array({Json{{"rel", "self"}, {"href", "/api/instances/Volume::" + v.id}},
                            Json{{"rel", "/api/parent/relationship/vtreeId"},
                                 {"href", "/api/instances/VTree::" + v.vtreeId}}});
  return j;
}

}  // namespace

Reply GatewayModel::systems() const {
  Json list = Json::array();
  for (const auto& s : systems_) {
    Json j;
    j["id"] = s.id;
    j["name"] = s.name;
    j["systemVersionName"] = s.versionName;
    j["mdmClusterState"] = "ClusteredNormal";
    j["links"] = Json::array({Json{{"rel", "self"}, {"href", "/api/instances/System::" + s.id}}});
    list.push_back(j);
  }
  return ok(list);
}

Reply GatewayModel::volumeObject(const std::string& id) const {
  const Volume* v = findVolume(id);
  if (v == nullptr) return volumeNotFound();
  return ok(volumeJson(*v, settings_.oldRelease));
}

Reply GatewayModel::vtreeVolumes(const std::string& vtreeId) const {
  // A VTree disappears with its last volume, so asking for it afterwards gives this error and not
  // an empty list.
  if (std::none_of(vtrees_.begin(), vtrees_.end(), [&](auto& t) { return t.id == vtreeId; }))
    return objectNotFound();
  Json list = Json::array();
  for (const auto& v : volumes_) {
    if (v.vtreeId == vtreeId) list.push_back(volumeJson(v, settings_.oldRelease));
  }
  return ok(list);
}

Reply GatewayModel::queryVolumeId(const std::string& body) const {
  nlohmann::json req;
  std::string name;
  if (!parseObject(body, req) || !stringMember(req, "name", name))
    return badRequest("Request body is not valid");
  const Volume* v = findVolumeByName(name);
  if (v == nullptr) return settings_.oldRelease ? objectNotFound() : volumeNotFound();
  // The answer is a bare JSON string, the id in quotes, not an object.
  return ok(Json(v->id));
}

Reply GatewayModel::querySdcId(const std::string& body) const {
  nlohmann::json req;
  std::string ip;
  if (!parseObject(body, req) || !stringMember(req, "ip", ip))
    return badRequest("Request body is not valid");
  for (const auto& s : sdcs_) {
    if (s.ip == ip) return ok(Json(s.id));
  }
  return sdcNotFound();
}

// Checks every entry and both limits before it creates anything, so a refused request leaves the
// model unchanged and no partial group can arise.
Reply GatewayModel::snapshotVolumes(const std::string& systemId, const std::string& body) {
  if (std::none_of(systems_.begin(), systems_.end(), [&](auto& s) { return s.id == systemId; }))
    return objectNotFound();
  nlohmann::json req;
  if (!parseObject(body, req)) return badRequest("Request body is not valid");
  auto defs = req.find("snapshotDefs");
  if (defs == req.end() || !defs->is_array() || defs->empty())
    return badRequest("Request body is not valid");

  struct Def {
    // Points into volumes_, which holds because the new snapshots are gathered in a separate
    // vector and inserted only after the last use of source.
    const Volume* source;
    std::string name;
  };
  std::vector<Def> todo;
  std::set<std::string> newNames;
  std::map<std::string, int> newPerVTree;
  for (const auto& d : *defs) {
    std::string volumeId, name;
    if (!d.is_object() || !stringMember(d, "volumeId", volumeId) ||
        !stringMember(d, "snapshotName", name))
      return badRequest("Request body is not valid");
    const Volume* source = findVolume(volumeId);
    // A volume of another system is answered as if it did not exist.
    if (source == nullptr || source->systemId != systemId) return volumeNotFound();
    // 31 bytes pass, 32 are refused.
    if (name.size() > kMaxNameLength)
      return errorReply(500, 226, "The given name exceeds the allowed length of 31 characters.");
    // The set catches a name used twice within this request, which the lookup cannot see because
    // nothing is stored yet. Empty names skip both tests.
    if (!name.empty() && (findVolumeByName(name) != nullptr || !newNames.insert(name).second))
      return errorReply(500, 99, "Volume name already in use. Please use a different name.");
    // Counted per VTree because one request may snapshot several volumes of the same VTree, and
    // the limits apply to their sum.
    ++newPerVTree[source->vtreeId];
    todo.push_back(Def{source, name});
  }
  for (const auto& [vtreeId, added] : newPerVTree) {
    int volumesIn = 0, snapshotsIn = 0;
    for (const auto& v : volumes_) {
      if (v.vtreeId != vtreeId) continue;
      ++volumesIn;
      if (v.volumeType == "Snapshot") ++snapshotsIn;
    }
    // With limits of 128 volumes and 126 snapshots, a VTree of one volume and 125 snapshots takes
    // one more (127 and 126). The next would make 128 volumes, still allowed, but 127 snapshots,
    // so it fails with 182.
    if (volumesIn + added > settings_.volumesPerVTree)
      return errorReply(500, 181, "There are too many volumes in the VTree");
    if (snapshotsIn + added > settings_.snapshotsPerVTree)
      return errorReply(500, 182, "There are too many snapshots in the VTree");
  }

  const std::string groupId = newId();
  Json ids = Json::array();
  std::vector<Volume> made;
  for (const auto& d : todo) {
    Volume s;
    s.id = newId();
    // newId compares with stored volumes only, so ids made earlier in this loop need their own
    // check.
    while (std::any_of(made.begin(), made.end(), [&](auto& m) { return m.id == s.id; }))
      s.id = newId();
    s.name = d.name;
    s.volumeType = "Snapshot";
    s.vtreeId = d.source->vtreeId;
    s.storagePoolId = d.source->storagePoolId;
    // The ancestor is the volume snapped, not the root of the VTree, so a snapshot of a snapshot
    // builds a chain. removeVolumeAction walks these links.
    s.ancestorVolumeId = d.source->id;
    s.systemId = d.source->systemId;
    s.sizeInKb = d.source->sizeInKb;
    s.creationTime = static_cast<int64_t>(std::time(nullptr));
    s.snapshotGroupId = groupId;
    made.push_back(s);
    ids.push_back(s.id);
  }
  volumes_.insert(volumes_.end(), made.begin(), made.end());
  // Only the answer is shortened; the last snapshot exists all the same.
  if (settings_.shortVolumeIdList && !ids.empty()) ids.erase(ids.size() - 1);
  Json answer;
  answer["volumeIdList"] = ids;
  answer["snapshotGroupId"] = groupId;
  return ok(answer);
}

Reply GatewayModel::addMappedSdc(const std::string& volumeId, const std::string& body) {
  nlohmann::json req;
  std::string sdcId;
  if (!parseObject(body, req) || !stringMember(req, "sdcId", sdcId))
    return badRequest("Request body is not valid");
  Volume* v = volumeById(volumeId);
  if (v == nullptr) return volumeNotFound();
  const Sdc* sdc = sdcById(sdcId);
  if (sdc == nullptr) return sdcNotFound();
  if (std::any_of(v->mappings.begin(), v->mappings.end(),
                  [&](auto& m) { return m.sdcId == sdcId; }))
    return errorReply(500, 81, "The volume is already mapped to this SDC");
  std::string multiple;
  // A second SDC needs allowMultipleMappings as the string "TRUE" or "true"; a JSON boolean does
  // not count, since stringMember takes strings only. For the first mapping the member is not
  // looked at.
  if (!v->mappings.empty() && !(stringMember(req, "allowMultipleMappings", multiple) &&
                                (multiple == "TRUE" || multiple == "true")))
    return errorReply(500, 0, "Only a single SDC may be mapped to this volume at a time");
  if (!attach(*v, *sdc)) return errorReply(500, 0, "The SDC could not expose the volume");
  return ok(Json(""));
}

Reply GatewayModel::removeMappedSdc(const std::string& volumeId, const std::string& body) {
  nlohmann::json req;
  std::string sdcId;
  if (!parseObject(body, req) || !stringMember(req, "sdcId", sdcId))
    return badRequest("Request body is not valid");
  Volume* v = volumeById(volumeId);
  if (v == nullptr) return volumeNotFound();
  if (sdcById(sdcId) == nullptr) return sdcNotFound();
  // An SDC that exists but lacks this mapping gets its own error code, apart from that for an
  // unknown SDC.
  if (std::none_of(v->mappings.begin(), v->mappings.end(),
                   [&](auto& m) { return m.sdcId == sdcId; }))
    return errorReply(500, 84, "The volume is not mapped to SDC");
  detach(*v, sdcId);
  return ok(Json(""));
}

Reply GatewayModel::removeVolumeAction(const std::string& volumeId, const std::string& body) {
  nlohmann::json req;
  std::string mode;
  if (!parseObject(body, req) || !stringMember(req, "removeMode", mode))
    return badRequest("Request body is not valid");
  const Volume* v = findVolume(volumeId);
  if (v == nullptr) return volumeNotFound();

  // The volume's whole subtree over ancestorVolumeId, the volume first.
  std::vector<std::string> subtree{volumeId};
  // Uses an index because push_back may move the vector and would break iterators. If B and C come
  // from A, and D from B, the list grows from A to A, B, C and then A, B, C, D. It ends because
  // each volume has a single ancestor.
  for (size_t i = 0; i < subtree.size(); ++i) {
    for (const auto& other : volumes_) {
      if (other.ancestorVolumeId == subtree[i]) subtree.push_back(other.id);
    }
  }
  const std::vector<std::string> descendants(subtree.begin() + 1, subtree.end());
  std::vector<std::string> targets;
  if (mode == "ONLY_ME") {
    // The snapshots of the volume survive; eraseVolumes hangs them on its ancestor.
    targets = {volumeId};
  } else if (mode == "INCLUDING_DESCENDANTS") {
    targets = subtree;
  } else if (mode == "DESCENDANTS_ONLY") {
    // Without descendants the list is empty, and the request succeeds without removing anything.
    targets = descendants;
  } else if (mode == "WHOLE_VTREE") {
    // Goes by vtreeId, so naming any member removes the root and all its snapshots.
    for (const auto& other : volumes_) {
      if (other.vtreeId == v->vtreeId) targets.push_back(other.id);
    }
  } else {
    return badRequest("Unknown removeMode: " + mode);
  }
  for (const auto& id : targets) {
    // All targets are checked before one is erased, so a single mapped volume refuses the whole
    // request. The ids come from existing volumes, so the lookup cannot return null.
    if (!findVolume(id)->mappings.empty())
      return errorReply(500, 0, "A volume that is mapped to an SDC cannot be removed");
  }
  eraseVolumes(targets);
  return ok(Json(""));
}

Reply GatewayModel::revertSnapshot(const std::string& volumeId, const std::string& body) {
  nlohmann::json req;
  std::string snapshotId, mode;
  if (!parseObject(body, req) || !stringMember(req, "volumeId", snapshotId) ||
      !stringMember(req, "revertMode", mode))
    return badRequest("Request body is not valid");
  if (mode != "copy" && mode != "move" && mode != "move_with_delete")
    return badRequest("Unknown revertMode: " + mode);
  Volume* target = volumeById(volumeId);
  const Volume* snapshot = findVolume(snapshotId);
  if (target == nullptr || snapshot == nullptr) return volumeNotFound();
  // The two must be different members of one VTree; their order in the ancestor chain is not
  // checked.
  if (snapshot->vtreeId != target->vtreeId || snapshot->id == target->id)
    return errorReply(500, 0, "The snapshot and the volume must belong to the same VTree");
  // The model holds no volume contents, so the size is all that a revert changes here.
  target->sizeInKb = snapshot->sizeInKb;
  return ok(Json(""));
}

Reply GatewayModel::handle(const std::string& method, const std::vector<std::string>& s,
                           const std::string& body) {
  const size_t n = s.size();
  // Compares the whole path: the number of segments must match, and "" in the pattern accepts any
  // text in its place.
  auto is = [&](std::initializer_list<const char*> want) {
    if (want.size() != n) return false;
    size_t i = 0;
    for (const char* w : want) {
      if (*w != '\0' && s[i] != w) return false;
      ++i;
    }
    return true;
  };
  // "Type::id" of segment i, or empty when that segment is not one.
  auto object = [&](size_t i, const char* type) -> std::pair<bool, std::string> {
    // For type "Volume", the segment "Volume::1a" gives true and "1a". The flag is separate from
    // the id because "Volume::" matches with an empty id, which then fails in the lookup.
    const std::string prefix = std::string(type) + "::";
    if (i >= n || s[i].compare(0, prefix.size(), prefix) != 0) return {false, ""};
    return {true, s[i].substr(prefix.size())};
  };
  const bool get = method == "GET", post = method == "POST";

  if (get && is({"api", "types", "System", "instances"})) return systems();
  if (get && is({"api", "types", "Volume", "instances"})) {
    Json list = Json::array();
    for (const auto& v : volumes_) list.push_back(volumeJson(v, settings_.oldRelease));
    return ok(list);
  }
  if (get && is({"api", "types", "Sdc", "instances"})) {
    Json list = Json::array();
    for (const auto& sdc : sdcs_)
      list.push_back(Json{{"id", sdc.id},
                          {"name", sdc.name},
                          {"sdcIp", sdc.ip},
                          {"mdmConnectionState", "Connected"}});
    return ok(list);
  }
  if (post && is({"api", "types", "Volume", "instances", "action", "queryIdByKey"}))
    return queryVolumeId(body);
  if (post && is({"api", "types", "Sdc", "instances", "action", "queryIdByKey"}))
    return querySdcId(body);

  // The length test guards the access to s[1] and the object segment at index 2.
  if (n >= 3 && s[1] == "instances") {
    if (auto [isVolume, id] = object(2, "Volume"); isVolume) {
      if (get && n == 3) return volumeObject(id);
      if (post && is({"", "", "", "action", "addMappedSdc"})) return addMappedSdc(id, body);
      if (post && is({"", "", "", "action", "removeMappedSdc"})) return removeMappedSdc(id, body);
      if (post && is({"", "", "", "action", "removeVolume"})) return removeVolumeAction(id, body);
      if (post && is({"", "", "", "action", "revertSnapshot"})) return revertSnapshot(id, body);
    }
    if (auto [isVTree, id] = object(2, "VTree"); isVTree) {
      if (get && is({"", "", "", "relationships", "Volume"})) return vtreeVolumes(id);
    }
    if (auto [isSystem, id] = object(2, "System"); isSystem) {
      if (post && is({"", "", "", "action", "snapshotVolumes"})) return snapshotVolumes(id, body);
    }
  }
  // An unknown action on a known type, or the wrong HTTP method, falls through the blocks above
  // and ends here too.
  return errorReply(404, 0, "Resource not found");
}

}  // namespace gwemu
