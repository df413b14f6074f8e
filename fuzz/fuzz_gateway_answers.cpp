// Every Gateway answer parser of CMScaleIOStorageAPI, with the input as the
// Gateway's answers: the client logs in (that answer is fixed), runs one
// operation, and each request it sends takes the next answer of the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CMScaleIOStorageAPI.h"
#include "CMStorageDevice.h"
#include "FuzzSupport.h"
#include "ZULibCurlTesting.h"
#include "hostkit.h"

namespace {

// A runaway retry or paging loop ends here instead of in a time-out.
constexpr size_t kMaxExchanges = 64;

struct Exchange {
  std::vector<std::string> answers;
  size_t next = 0;
  size_t calls = 0;
};

Exchange* current = nullptr;
size_t hookCalls = 0;

// One answer: "!" + body answers 500 with the body, "?" fails the transfer
// with no answer, anything else answers 200 with that body.
bool answer(const std::string& url, long& status, std::string& response) {
  ++hookCalls;
  if (url.size() >= 6 && url.compare(url.size() - 6, 6, "/login") == 0) {
    status = 200;
    response = "\"YWRtaW46ZnV6ei10b2tlbg==\"";
    return true;
  }
  if (current == nullptr || ++current->calls > kMaxExchanges ||
      current->next >= current->answers.size()) {
    status = 0;
    response.clear();
    return false;
  }
  const std::string& a = current->answers[current->next++];
  if (!a.empty() && a[0] == '?') {
    status = 0;
    response.clear();
    return false;
  }
  if (!a.empty() && a[0] == '!') {
    status = 500;
    response = a.substr(1);
    return false;
  }
  status = 200;
  response = a;
  return true;
}

std::unique_ptr<CMStorageDevice> device(int n) {
  auto d = std::make_unique<CMStorageDevice>();
  PropertyMap& p = d->getProperties();
  const std::string k = std::to_string(n);
  p[STORAGE_SERVER_SYSTEM_ID] = "2a6cb8a1509e7c0f";
  p[STORAGE_SERVER_VERSION] = "2.0";
  p[SOURCE_DEVICE_ID] = "5d1f09c40000000" + k;
  p[SOURCE_DEVICE_NAME] = "data0" + k;
  p[SOURCE_DEVICE_VTREE_ID] = "9b3e2f7100000001";
  p[SOURCE_DEVICE_STORAGE_POOL_ID] = "e4b1a82300000001";
  p[TARGET_DEVICE_NAME] = "snap-" + k;
  p[TARGET_DEVICE_ID] = "5d1f09c40000010" + k;
  p[TARGET_DEVICE_GROUP_ID] = "77c1d0e900000001";
  p[TARGET_DEVICE_MOUNT_NAME] = "MNT_snap-" + k;
  p[TARGET_DEVICE_MOUNT_ID] = "5d1f09c40000020" + k;
  p[TARGET_DEVICE_MAPPING_HOST_IP] = "127.0.0.1";
  return d;
}

using Devices = std::vector<std::unique_ptr<CMStorageDevice>>;
using Operation = int (*)(CMScaleIOStorageAPI&, Devices&);

struct Named {
  const char* name;
  Operation run;
};

// Operations over the first device, or over all three where the client keeps
// state between devices (the snapshot batch, the VTree cache).
constexpr Named kOperations[] = {
    {"getConfig", [](CMScaleIOStorageAPI& a, Devices& d) { return a.getConfig(d[0].get()); }},
    {"getdevice", [](CMScaleIOStorageAPI& a, Devices& d) { return a.getdevice(d[0].get()); }},
    {"batchCreateCopy",
     [](CMScaleIOStorageAPI& a, Devices& d) {
       for (auto& x : d) a.addRequest(x.get());
       return a.batchCreateCopy();
     }},
    {"createCopy", [](CMScaleIOStorageAPI& a, Devices& d) { return a.createCopy(d[0].get()); }},
    {"mountCopyInternal",
     [](CMScaleIOStorageAPI& a, Devices& d) { return a.mountCopyInternal(d[0].get()); }},
    {"getCopyStatus",
     [](CMScaleIOStorageAPI& a, Devices& d) {
       int status = 0;
       for (auto& x : d) status |= a.getCopyStatus(x.get());
       return status;
     }},
    {"getCreatedCopyStatus",
     [](CMScaleIOStorageAPI& a, Devices& d) { return a.getCreatedCopyStatus(d[0].get()); }},
    {"getMountedCopyStatus",
     [](CMScaleIOStorageAPI& a, Devices& d) { return a.getMountedCopyStatus(d[0].get()); }},
    {"mapCopyToHost",
     [](CMScaleIOStorageAPI& a, Devices& d) { return a.mapCopyToHost(d[0].get()); }},
    {"unmapCopyFromHost",
     [](CMScaleIOStorageAPI& a, Devices& d) { return a.unmapCopyFromHost(d[0].get()); }},
    {"unmountCopyInternal",
     [](CMScaleIOStorageAPI& a, Devices& d) { return a.unmountCopyInternal(d[0].get()); }},
    {"deleteCopy", [](CMScaleIOStorageAPI& a, Devices& d) { return a.deleteCopy(d[0].get()); }},
    {"rollbackCopy", [](CMScaleIOStorageAPI& a, Devices& d) { return a.rollbackCopy(d[0].get()); }},
    {"logout", [](CMScaleIOStorageAPI& a, Devices&) { return a.logout(); }},
};
constexpr size_t kOperationCount = sizeof kOperations / sizeof kOperations[0];

const Named& operationNamed(const std::string& name) {
  for (const Named& op : kOperations) {
    if (name == op.name) return op;
  }
  size_t h = 0;
  for (const char c : name) h = h * 31 + static_cast<unsigned char>(c);
  return kOperations[h % kOperationCount];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zufuzz::quietPlatform();
  ZULibCurlSetExchangeHookForTesting(
      [](int, const std::string& url, const std::string&, long& status, std::string& response) {
        return answer(url, status, response);
      });
  // Without the hook in the HTTP library every input would only try the
  // network: that is a broken harness, not a clean run.
  CMScaleIOStorageAPI probe("127.0.0.1:9", "admin", "secret", 0, 0, false);
  if (probe.init() != 0 || probe.login() != 0 || hookCalls == 0) {
    std::fprintf(stderr,
                 "fuzz_gateway_answers: the HTTP library does not call the exchange hook\n");
    std::exit(1);
  }
  return 0;
}

// Input: the operation's name, then its answers, each after a record separator.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts = zufuzz::parts(zufuzz::text(data, size));
  const Named& op = operationNamed(parts[0]);
  Exchange exchange;
  exchange.answers.assign(parts.begin() + 1, parts.end());
  current = &exchange;

  hostkit::RecordingSnapInfo host;
  CMScaleIOStorageAPI api("127.0.0.1:9", "admin", "Fuzz-Pass-Word-7", 0, 0, false);
  api.setLogger(&host);
  Devices devices;
  devices.reserve(3);
  for (int i = 1; i <= 3; ++i) devices.push_back(device(i));
  if (api.init() == 0 && api.login() == 0) (void)op.run(api, devices);

  // An answer may quote a secret back; then it is the Gateway's text, not a leak.
  const std::string input = zufuzz::text(data, size);
  const std::string all = host.everything();
  for (const char* secret : {"Fuzz-Pass-Word-7", "YWRtaW46ZnV6ei10b2tlbg=="}) {
    if (all.find(secret) != std::string::npos && input.find(secret) == std::string::npos) {
      zufuzz::fail("a secret reached the host's log");
    }
  }
  current = nullptr;
  return 0;
}
