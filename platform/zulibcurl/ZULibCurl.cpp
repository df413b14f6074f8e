#include "ZULibCurl.h"

// Placeholder until the libcurl backend lands.
struct ZULibCurl::Impl {};
ZULibCurl::ZULibCurl() = default;
ZULibCurl::~ZULibCurl() = default;
bool ZULibCurl::ZULibCurlInit(const char*, bool, bool, WriteCallback) { return false; }
bool ZULibCurl::ZULibCurlAppendHeader(int, const char*) { return false; }
bool ZULibCurl::ZULibCurlSendHttpReq(int, const char*, const char*, size_t, bool, const char*) {
  return false;
}
long ZULibCurl::GetHttpErrorCode() const { return 0; }
const char* ZULibCurl::GetHttpResponse(unsigned long long& size, bool) {
  size = 0;
  return "";
}
std::string ZULibCurl::GetLastErrorText() const { return std::string(); }
