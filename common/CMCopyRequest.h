// Wraps one host snap request.
#pragma once

#include <string>

#include "PropertyKeys.h"
#include "ZUSOSnapInfo.h"

// Lends one host object to the code that copies, using the same object as logger, and does not
// delete it in the code here.
class CMCopyRequest {
 public:
  explicit CMCopyRequest(ZUSO::SnapInfo* object) : object_(object), logger_(object) {}
  ZUSO::SnapInfo* getObject() const { return object_; }
  [[nodiscard]] int setMetaData(std::string& text);
  int setMountMetaData(std::string& text);
  [[nodiscard]] int getSourceDeviceInfo(PropertyMap& map);

 private:
  ZUSO::SnapInfo* object_;
  ZUSO::SnapInfo* logger_;
};
