// Readable failure messages for the recording host's records.
#pragma once

#include <ostream>

#include "hostkit.h"

namespace hostkit {

inline void PrintTo(const LogLine& l, std::ostream* os) {
  *os << "{" << l.level << ", \"" << l.prefix << "\", \"" << l.text << "\"}";
}
inline void PrintTo(const Call& c, std::ostream* os) {
  *os << "{\"" << c.op << "\", \"" << c.args << "\"}";
}

}  // namespace hostkit
