/*
 * Turns the property map of a device into text, one entry per line.
 */
#include "CMStorageDevice.h"

std::string CMStorageDevice::print() const {
  std::string out = "\n";
  for (const auto& [key, value] : properties_) {
    out += '\t';
    out += key;
    out += ':';
    out += value;
    out += '\n';
  }
  return out;
}
