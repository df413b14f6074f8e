/*
 * Sends JSON requests over one curl object that init creates and the destructor deletes. After
 * init has set the headers and the basic credentials, get, post, put and del all run through
 * sendRequest into sendRequestInternal, which sends, then reads the HTTP status and the body.
 * setUserPassword passes new credentials to the same object, so init has to come first. The return
 * value tells whether the exchange took place; the HTTP status is reported separately and is for
 * the caller to judge.
 */
#include "CMRESTClient.h"

#include <new>

#include "Log.h"
#include "ZULibCurl.h"

extern "C" {
// C linkage keeps the exported name unmangled. init hands this text to the library and adds a
// Content-Type header line of its own.
const char* CM_CONTENT_TYPE = "application / json";
}

namespace {

const char* const kInitPrefix = "SCALEIO RestClient::init() -";
const char* const kSetUserPasswordPrefix = "SCALEIO RestClient::setUserPassword() -";
const char* const kSendPrefix = "SCALEIO CMRESTClient::sendRequestInternal() -";
const char* const kMasked = "******";

// The credentials as they may be shown: the user name and the mask.
std::string maskedCredentials(const std::string& user) { return user + ":" + kMasked; }

// The size test comes first because the subtraction would otherwise wrap. For "/api/login" and
// "login" the comparison starts at 10 - 5 = 5.
bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

CMRESTClient::CMRESTClient(uint32_t retryCount, uint32_t retryInterval, bool flag)
    : retryCount_(retryCount), retryInterval_(retryInterval), flag_(flag) {}

// Deleting null is harmless, so an object that was never initialised needs no test. The delete
// needs the full ZULibCurl type, which the header only forward-declares.
CMRESTClient::~CMRESTClient() { delete curl_; }

int CMRESTClient::init(const std::string& user, const std::string& password) {
  // A second init reuses the existing object and sets it up again.
  if (curl_ == nullptr) {
    try {
      // An exception from the allocation or the constructor is turned into return code 2, so none
      // leaves init from here.
      curl_ = new ZULibCurl();
    } catch (...) {
      curl_ = nullptr;
    }
  }
  if (curl_ == nullptr) {
    ZU_LOG(logger_, LOG_ERROR, kInitPrefix, "curl object allocation failed");
    return 2;
  }
  // The library is initialised before any header is appended; a refusal here or below ends init
  // with 1 but keeps the object.
  if (!curl_->ZULibCurlInit(CM_CONTENT_TYPE, true, false, nullptr)) {
    ZU_LOG(logger_, LOG_ERROR, kInitPrefix, "curl init failed");
    return 1;
  }
  for (const char* header : {"Content-Type: application/json", "User-Agent: ZuSnapScaleIO"}) {
    if (!curl_->ZULibCurlAppendHeader(ZULibCurl::HEADER_LINE, header)) {
      ZU_LOG(logger_, LOG_ERROR, kInitPrefix, "curl append header %s failed", header);
      return 1;
    }
  }
  // Basic authentication takes user and password joined by a colon. Messages use the masked form
  // instead of this text.
  const std::string credentials = user + ":" + password;
  if (!curl_->ZULibCurlAppendHeader(ZULibCurl::HEADER_BASIC_AUTH, credentials.c_str())) {
    ZU_LOG(logger_, LOG_ERROR, kInitPrefix, "curl append header %s failed",
           maskedCredentials(user).c_str());
    return 1;
  }
  return 0;
}

int CMRESTClient::setUserPassword(const std::string& user, const std::string& secret) {
  const std::string credentials = user + ":" + secret;
  // The null test comes first, so a call before init ends in the logged failure and not in a null
  // access.
  if (curl_ == nullptr ||
      !curl_->ZULibCurlAppendHeader(ZULibCurl::HEADER_BASIC_AUTH, credentials.c_str())) {
    ZU_LOG(logger_, LOG_ERROR, kSetUserPasswordPrefix, "curl append header %s failed",
           maskedCredentials(user).c_str());
    return 1;
  }
  return 0;
}

int CMRESTClient::get(const std::string& url, const std::string& body, std::string& response,
                      uint32_t& statusCode) {
  return sendRequest(GET, url, body, response, statusCode);
}

int CMRESTClient::post(const std::string& url, const std::string& body, std::string& response,
                       uint32_t& statusCode) {
  return sendRequest(POST, url, body, response, statusCode);
}

int CMRESTClient::put(const std::string& url, const std::string& body, std::string& response,
                      uint32_t& statusCode) {
  return sendRequest(PUT, url, body, response, statusCode);
}

int CMRESTClient::del(const std::string& url, const std::string& body, std::string& response,
                      uint32_t& statusCode) {
  return sendRequest(DELETE, url, body, response, statusCode);
}

// Every request is sent exactly once: the retry settings and the flag are kept
// as given but change nothing.
int CMRESTClient::sendRequest(REQUEST_TYPE type, const std::string& url, const std::string& body,
                              std::string& response, uint32_t& statusCode) {
  // The casts only mark the members as used, which keeps the compiler from warning about them.
  static_cast<void>(retryCount_);
  static_cast<void>(retryInterval_);
  static_cast<void>(flag_);
  return sendRequestInternal(type, url, body, response, statusCode);
}

int CMRESTClient::sendRequestInternal(int type, const std::string& url, const std::string& body,
                                      std::string& response, uint32_t& statusCode) {
  ZU_LOG(logger_, LOG_PROGRESS, kSendPrefix, "type [%d] url [%s] request [%s]", type, url.c_str(),
         body.c_str());
  // The type arrives as a plain int, so the enum does not limit it. On this path response and
  // statusCode keep what the caller had in them.
  if (type < GET || type > DELETE) {
    ZU_LOG(logger_, LOG_PROGRESS, kSendPrefix, "request type not supported %d", type);
    return 3;
  }
  if (curl_ == nullptr) {
    // Requests need a successful init; without one nothing can be sent.
    ZU_LOG(logger_, LOG_ERROR, kSendPrefix, "http request failed");
    response.clear();
    statusCode = 0;
    return 1;
  }

  int status = 0;
  // An empty body is sent as a null pointer with length 0, not as a pointer to an empty text.
  const bool sent = body.empty()
                        ? curl_->ZULibCurlSendHttpReq(type, url.c_str(), nullptr, 0, false, nullptr)
                        : curl_->ZULibCurlSendHttpReq(type, url.c_str(), body.c_str(), body.size(),
                                                      false, nullptr);
  if (!sent) {
    ZU_LOG(logger_, LOG_ERROR, kSendPrefix, "http request failed");
    // The library's text is logged only if there is one, as a failed send may come without a
    // reason.
    const std::string transferError = curl_->GetLastErrorText();
    if (!transferError.empty()) {
      ZU_LOG(logger_, LOG_ERROR, kSendPrefix, "transfer error [%s]", transferError.c_str());
    }
    status = 1;
  }
  // Read after a failed send too, so the caller gets whatever status the library holds.
  statusCode = static_cast<uint32_t>(curl_->GetHttpErrorCode());

  // Cleared before reading, so an empty answer cannot leave the text of an earlier request in the
  // caller's string.
  response.clear();
  unsigned long long size = 0;
  const char* text = curl_->GetHttpResponse(size, true);
  if (size != 0 && text != nullptr) {
    // Copied by size and not up to a zero byte, so the body is complete even if it contains one.
    response.assign(text, static_cast<size_t>(size));
    // The login answer is the session token.
    ZU_LOG(logger_, LOG_PROGRESS, kSendPrefix, "http response received [%s]",
           endsWith(url, "login") ? kMasked : response.c_str());
  } else {
    ZU_LOG(logger_, LOG_PROGRESS, kSendPrefix, "empty http response received");
  }
  return status;
}
