// A ScaleIO REST Gateway on loopback HTTPS, for the demo and the tests: the
// real request shapes over an in-memory model, a request log, connection and
// handshake counters, and faults by rule.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gwemu {

struct RecordedRequest {
  std::string method;  // "GET", "POST", ...
  std::string path;    // as received, e.g. "/api/instances/Volume::1a/action/removeVolume"
  std::string body;
  std::string user;         // basic-auth user name ("" when none)
  int status = 0;           // status answered; 0 for a dropped connection
  std::string contentType;  // request headers as received ("" when absent)
  std::string userAgent;
};

struct FaultRule {
  enum Kind {
    Status,    // answer `status` with `body` (content type JSON)
    HtmlPage,  // answer `status` with an HTML error page
    Delay,     // wait `delayMs` before handling normally
    Drop,      // close the connection without an answer
  };
  Kind kind = Status;
  std::string method;  // "" for any
  // Path as received; a trailing "*" matches any path with that beginning.
  std::string path;
  int status = 500;
  std::string body;
  int delayMs = 0;
  int times = -1;  // how many requests it hits; -1 for every one
};

struct Volume {
  std::string id;  // 16 hex digits
  std::string name;
  std::string volumeType;  // "ThickProvisioned", "Snapshot"
  std::string vtreeId;
  std::string storagePoolId;
  std::string ancestorVolumeId;
  std::string systemId;
  uint64_t sizeInKb = 0;
  int64_t creationTime = 0;
  std::string snapshotGroupId;
  struct Mapping {
    std::string sdcId;
    std::string sdcIp;
  };
  std::vector<Mapping> mappings;
};

struct Sdc {
  std::string id;
  std::string ip;
  std::string name;
  bool thisHost = false;  // mapping a volume to it writes a simulated device record
};

class GatewayEmulator {
 public:
  struct Options {
    // Address to listen on; the certificate names 127.0.0.1 and localhost only.
    std::string bindAddress = "127.0.0.1";
    std::string user = "admin";
    std::string password;  // empty: a random one, see password()
    // Folder for the certificate and key; empty: a new temporary folder.
    std::string certDir;
    // Simulated device folder written for mappings to this host's SDCs; empty: none.
    std::string deviceDir;
    // Old releases answer an unmapped volume's mappedSdcInfo with null and a
    // lookup by name of an unknown volume with errorCode 3 "Not found".
    bool oldRelease = false;
    int snapshotsPerVTree = 126;
    // Register this host's SDC at the addresses its host name resolves to.
    bool registerHostSdc = true;
    // Port to listen on; 0: an ephemeral one.
    int port = 0;
  };

  GatewayEmulator();
  explicit GatewayEmulator(Options options);
  ~GatewayEmulator();
  GatewayEmulator(const GatewayEmulator&) = delete;
  GatewayEmulator& operator=(const GatewayEmulator&) = delete;

  // Listens on the bind address at Options.port (0: an ephemeral one); false
  // when it cannot.
  bool start();
  void stop();
  int port() const;
  // "<bind address>:<port>": the hostName of the array information.
  std::string address() const;
  // PEM of the self-signed certificate (for 127.0.0.1 and localhost).
  std::string caCertFile() const;
  const std::string& user() const;
  const std::string& password() const;

  // --- model (thread-safe) ---
  // Returns the new system's id (16 hex digits).
  std::string addSystem(const std::string& versionName = "EMC ScaleIO Version: R2_0.6035.0");
  std::string addStoragePool(const std::string& systemId, const std::string& name = "pool1");
  // A new volume in a VTree of its own; returns its id.
  std::string addVolume(const std::string& systemId, const std::string& poolId,
                        const std::string& name, uint64_t sizeInKb = 8 * 1024 * 1024);
  std::string addSdc(const std::string& ip, bool thisHost = false);
  std::optional<Volume> volume(const std::string& id) const;
  std::optional<Volume> volumeByName(const std::string& name) const;
  std::vector<Volume> volumes() const;
  std::vector<Sdc> sdcs() const;
  // Maps a volume as the Gateway would (for tests that need an existing mapping).
  bool mapVolume(const std::string& volumeId, const std::string& sdcId);
  bool removeVolume(const std::string& volumeId);

  // --- observation ---
  std::vector<RecordedRequest> requests() const;
  void clearRequests();
  int connections() const;  // TCP connections accepted
  int handshakes() const;   // TLS handshakes completed
  void resetCounters();
  // Tokens handed out, so tests can scan for them.
  std::vector<std::string> issuedTokens() const;

  // --- faults ---
  void addFault(const FaultRule& rule);
  // Ends every fault rule, the token refusal and the short volumeIdList too.
  void clearFaults();
  // Every token is refused (401) once n more authenticated requests were served.
  void refuseTokensAfter(int n);
  // snapshotVolumes answers one id fewer than asked.
  void setShortVolumeIdList(bool on);
  // snapshotVolumes refuses with errorCode 181 "There are too many volumes in
  // the VTree" when a VTree would hold more than n volumes (default 128).
  // Options.snapshotsPerVTree bounds its snapshots (errorCode 182).
  void setVolumesPerVTree(int n);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gwemu
