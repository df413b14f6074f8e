// HTTP client library of the host product (HTTPS only). One object holds one
// connection handle, reused for every request it sends.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class ZULibCurl {
 public:
  using WriteCallback = size_t (*)(char* data, size_t size, size_t nmemb, void* user);

  // Header kinds of ZULibCurlAppendHeader.
  enum HeaderKind { HEADER_LINE = 0, HEADER_BASIC_AUTH = 1 };
  // Request kinds of ZULibCurlSendHttpReq.
  enum RequestKind { REQ_GET = 0, REQ_POST = 1, REQ_PUT = 2, REQ_DELETE = 3 };

  ZULibCurl();
  ~ZULibCurl();
  ZULibCurl(const ZULibCurl&) = delete;
  ZULibCurl& operator=(const ZULibCurl&) = delete;

  // Reads the platform settings (CA bundle, verification, time-outs) and sets
  // up the handle. contentType is informational; the headers come from
  // ZULibCurlAppendHeader.
  bool ZULibCurlInit(const char* contentType, bool keepAlive, bool verbose, WriteCallback cb);
  // Kind 0: a complete header line. Kind 1: "user:password" for basic auth,
  // split at the first colon; replaces the credentials of later requests.
  bool ZULibCurlAppendHeader(int kind, const char* text);
  // False when the transfer failed or the status was 400 or more; the status
  // and the answer stay available in both cases.
  bool ZULibCurlSendHttpReq(int kind, const char* url, const char* body, size_t bodyLen, bool flag,
                            const char* text);
  long GetHttpErrorCode() const;
  // NUL-terminated answer text; size 0 means no answer text.
  const char* GetHttpResponse(unsigned long long& size, bool flag);
  // Text of the last transfer error (empty when the last transfer completed).
  std::string GetLastErrorText() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
