#include "CObError.h"

#include <cstring>

CObError CObError::FromErrno(int err, const std::string& what) {
  char buf[256];
  // GNU strerror_r returns the text, which need not be in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return CObError(err == 0 ? -1 : err, what + ": " + text);
}
