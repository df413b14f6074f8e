// Settings and host facts gathered once per batch.
#pragma once

#include <list>
#include <string>

// Plain storage that createCopyContext fills once and that devices reach through the pointer set
// with setCopyContext. It checks nothing itself: ranges and defaults are settled before the
// setters are called. For operations other than mount and unmount only the retry and logging
// settings are filled, and the host identity and lists stay empty.
class CMCopyContext {
 public:
  void setDeviceListBeforeMap(std::list<std::string>& l) { deviceListBeforeMap_ = l; }
  // Returns the member itself, not a copy: changes by the caller alter the context, and the
  // reference ends with it.
  std::list<std::string>& getDeviceListBeforeMap() { return deviceListBeforeMap_; }
  void setAppType(std::string s) { appType_ = std::move(s); }
  std::string getAppType() const { return appType_; }
  void setHostName(std::string s) { hostName_ = std::move(s); }
  std::string getHostName() const { return hostName_; }
  void setESXHostName(std::string& s) { esxHostName_ = s; }
  std::string getESXHostName() const { return esxHostName_; }
  void setESXVMKernelIPList(std::string& s) { esxVmkernelIpList_ = s; }
  std::string getESXVMKernelIPList() const { return esxVmkernelIpList_; }
  void setHostIdentifier(std::string s) { hostIdentifier_ = std::move(s); }
  std::string getHostIdentifier() const { return hostIdentifier_; }
  // Takes a non-const reference, so the value must be in a variable, though it is only copied.
  void setRetryCount(unsigned& n) { retryCount_ = n; }
  unsigned getRetryCount() const { return retryCount_; }
  void setRetryInterval(unsigned& n) { retryInterval_ = n; }
  unsigned getRetryInterval() const { return retryInterval_; }
  void setDiagLogging(bool& b) { diagLogging_ = b; }
  bool getDiagLogging() const { return diagLogging_; }
  void setLocalIPList(std::list<std::string>& l) { localIpList_ = l; }
  std::list<std::string>& getLocalIPList() { return localIpList_; }
  void setRemoteIPList(std::list<std::string>& l) { remoteIpList_ = l; }
  std::list<std::string>& getRemoteIPList() { return remoteIpList_; }

 private:
  std::list<std::string> deviceListBeforeMap_;
  std::string appType_;
  // Set when the source device is not a vmware one; the ESX fields below are set in the other
  // case.
  std::string hostName_;
  std::string esxHostName_;
  std::string esxVmkernelIpList_;
  std::string hostIdentifier_;
  unsigned retryCount_ = 0;
  unsigned retryInterval_ = 0;
  bool diagLogging_ = false;
  std::list<std::string> localIpList_;
  std::list<std::string> remoteIpList_;
};
