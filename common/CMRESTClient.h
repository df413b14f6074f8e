// The plug-in's only HTTP path: one ZULibCurl object per Gateway login.
#pragma once

#include <cstdint>
#include <string>

#include "ZUSOSnapInfo.h"
#include "ZuExport.h"

class ZULibCurl;

extern "C" {
extern ZU_EXPORT const char* CM_CONTENT_TYPE;
}

class CMRESTClient {
 public:
  enum REQUEST_TYPE { GET = 0, POST = 1, PUT = 2, DELETE = 3 };

  CMRESTClient(uint32_t retryCount, uint32_t retryInterval, bool flag);
  ~CMRESTClient();
  CMRESTClient(const CMRESTClient&) = delete;
  CMRESTClient& operator=(const CMRESTClient&) = delete;

  void setLogger(ZUSO::SnapInfo* logger) { logger_ = logger; }
  // 0 ready, 1 library refused, 2 library object not created.
  [[nodiscard]] int init(const std::string& user, const std::string& password);
  [[nodiscard]] int setUserPassword(const std::string& user, const std::string& secret);

  // 0 exchange completed, 1 failed (status and response filled in both cases).
  [[nodiscard]] int get(const std::string& url, const std::string& body, std::string& response,
                        uint32_t& statusCode);
  [[nodiscard]] int post(const std::string& url, const std::string& body, std::string& response,
                         uint32_t& statusCode);
  [[nodiscard]] int put(const std::string& url, const std::string& body, std::string& response,
                        uint32_t& statusCode);
  [[nodiscard]] int del(const std::string& url, const std::string& body, std::string& response,
                        uint32_t& statusCode);
  [[nodiscard]] int sendRequest(REQUEST_TYPE type, const std::string& url, const std::string& body,
                                std::string& response, uint32_t& statusCode);
  // As sendRequest; 3 for a type outside 0 to 3 (nothing sent).
  [[nodiscard]] int sendRequestInternal(int type, const std::string& url, const std::string& body,
                                        std::string& response, uint32_t& statusCode);

 private:
  ZULibCurl* curl_ = nullptr;
  ZUSO::SnapInfo* logger_ = nullptr;
  uint32_t retryCount_;
  uint32_t retryInterval_;
  bool flag_;
};
