// One volume, described by its property map.
#pragma once

#include <string>

#include "PropertyKeys.h"

class CMCopyContext;

class CMStorageDevice {
 public:
  PropertyMap& getProperties() { return properties_; }
  // "\n" then "\tKEY:VALUE\n" per entry in key order.
  std::string print() const;
  void setCopyContext(CMCopyContext* c) { copyContext_ = c; }
  CMCopyContext* getCopyContext() const { return copyContext_; }

 private:
  PropertyMap properties_;
  CMCopyContext* copyContext_ = nullptr;
};
