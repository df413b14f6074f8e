// The in-memory ScaleIO system behind the emulator: systems, pools, VTrees,
// volumes, SDCs and mappings, and the answers of the Gateway requests on them.
// Not thread-safe: the emulator serialises every call.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "GatewayEmulator.h"

namespace gwemu {

struct Reply {
  int status = 200;
  std::string body;  // JSON text
};

// The Gateway's error object.
Reply errorReply(int status, int errorCode, const std::string& message);

class GatewayModel {
 public:
  struct Settings {
    bool oldRelease = false;
    int snapshotsPerVTree = 126;
    int volumesPerVTree = 128;
    bool shortVolumeIdList = false;
    std::string deviceDir;
  };

  explicit GatewayModel(Settings settings) : settings_(std::move(settings)) {}
  ~GatewayModel();
  Settings& settings() { return settings_; }

  std::string addSystem(const std::string& versionName);
  std::string addStoragePool(const std::string& systemId, const std::string& name);
  std::string addVolume(const std::string& systemId, const std::string& poolId,
                        const std::string& name, uint64_t sizeInKb);
  std::string addSdc(const std::string& ip, bool thisHost);
  const Volume* findVolume(const std::string& id) const;
  const Volume* findVolumeByName(const std::string& name) const;
  const std::vector<Volume>& volumes() const { return volumes_; }
  const std::vector<Sdc>& sdcs() const { return sdcs_; }
  bool mapVolume(const std::string& volumeId, const std::string& sdcId);
  // Unmaps the volume from every SDC, then removes it alone.
  bool removeVolume(const std::string& volumeId);

  // One authenticated request below "/api/": segments decoded, "api" first.
  Reply handle(const std::string& method, const std::vector<std::string>& segments,
               const std::string& body);

 private:
  struct SystemRec {
    std::string id, name, versionName;
  };
  struct PoolRec {
    std::string id, systemId, name;
  };
  struct VTreeRec {
    std::string id, systemId, poolId, baseVolumeId;
  };

  std::string newId();
  Volume* volumeById(const std::string& id);
  const Sdc* sdcById(const std::string& id) const;
  std::string nextDeviceName();
  bool attach(Volume& v, const Sdc& sdc);
  void detach(Volume& v, std::string sdcId);  // by value: callers pass a mapping's own id
  void eraseVolumes(const std::vector<std::string>& ids);

  Reply systems() const;
  Reply volumeObject(const std::string& id) const;
  Reply vtreeVolumes(const std::string& vtreeId) const;
  Reply queryVolumeId(const std::string& body) const;
  Reply querySdcId(const std::string& body) const;
  Reply snapshotVolumes(const std::string& systemId, const std::string& body);
  Reply addMappedSdc(const std::string& volumeId, const std::string& body);
  Reply removeMappedSdc(const std::string& volumeId, const std::string& body);
  Reply removeVolumeAction(const std::string& volumeId, const std::string& body);
  Reply revertSnapshot(const std::string& volumeId, const std::string& body);

  Settings settings_;
  std::vector<SystemRec> systems_;
  std::vector<PoolRec> pools_;
  std::vector<VTreeRec> vtrees_;
  std::vector<Volume> volumes_;
  std::vector<Sdc> sdcs_;
  // (volume id, SDC id) -> simulated device name of a mapping to this host.
  std::map<std::pair<std::string, std::string>, std::string> devices_;
  unsigned devicesMade_ = 0;
};

}  // namespace gwemu
