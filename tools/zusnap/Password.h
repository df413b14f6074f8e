// Gateway passwords: read at each call from a file only its owner can read or
// from an environment variable, never from the command line; handed to the
// plug-in in the array information and kept nowhere else.
#pragma once

#include <string>

#include "Catalog.h"

namespace zusnap {

inline constexpr const char* kPasswordEnv = "ZUSNAP_PASSWORD";

// The open file must be a regular file owned by this user with no group or
// other permission bits.
[[nodiscard]] bool checkPasswordFile(int fd, const std::string& path, std::string& error);
// A password must be non-empty and fit the array information text.
[[nodiscard]] bool checkPassword(const std::string& password, std::string& error);
[[nodiscard]] bool readPassword(const ArrayRecord& array, std::string& password,
                                std::string& error);

}  // namespace zusnap
