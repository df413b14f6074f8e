/*
 * Scans the block folder of sysfs and picks devices by name: scini* is accepted at once, sd* only
 * if its vendor file says EMC.
 */
#include "HostDevices.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>

namespace zusnap {

namespace {

std::string firstLineTrimmed(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::string();
  // SCSI vendor names are padded with blanks to eight characters, so the comparison with "EMC"
  // needs them removed.
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
    line.pop_back();
  return line;
}

}  // namespace

std::vector<std::string> listEmcBlockDevices(const std::string& sysRoot) {
  std::vector<std::string> out;
  const std::string blockDir = sysRoot + "/block";
  DIR* d = ::opendir(blockDir.c_str());
  // A folder that cannot be opened gives an empty list, not an error.
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool emc = false;
    if (name.rfind("scini", 0) == 0) {
      emc = true;
    } else if (name.rfind("sd", 0) == 0) {
      emc = firstLineTrimmed(blockDir + "/" + name + "/device/vendor") == "EMC";
    }
    if (emc) out.push_back("/dev/" + name);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace zusnap
