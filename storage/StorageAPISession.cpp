// Session, system check and error translation of CMScaleIOStorageAPI.
#include <cmath>
#include <limits>
#include <new>

#include <nlohmann/json.hpp>

#include "CMRESTClient.h"
#include "CMScaleIOStorageAPI.h"
#include "GatewayText.h"
#include "JsonText.h"
#include "Log.h"

namespace {

// Opens and closes the Gateway session, sends the requests of the class and turns error answers
// into Copy_Status codes. init() checks the address, sets baseUrl_ and builds the REST client;
// login() then trades the password for a session token. Calls go through request(), which can let
// parseErrorResponse() replace the client's status by that of the first matching row of
// kErrorRows. getConfig() takes the same path to find the device's system and store its version.
constexpr const char kInitPrefix[] = "ScaleIO CMScaleIOStorageAPI::init() -";
constexpr const char kLoginPrefix[] = "ScaleIO ScaleIOStorageAPI::login() -";
constexpr const char kLogoutPrefix[] = "ScaleIO ScaleIOStorageAPI::logout() -";
constexpr const char kGetConfigPrefix[] = "ScaleIO ScaleIOStorageAPI::getConfig() -";
constexpr const char kParseErrorPrefix[] = "ScaleIO CMScaleIOStorageAPI::parseErrorResponse() -";

// The Gateway address becomes the authority of every URL: host name, IPv4 or
// bracketed IPv6 address, optional port. Anything that could add a user part,
// a path or a query is refused.
bool validGatewayAddress(const std::string& address) {
  if (address.empty()) {
    return false;
  }
  // Only the character set is tested, not the shape: "[::1]:443" passes and "host/x" fails at the
  // slash. Literal ranges keep the test independent of the locale.
  for (const char c : address) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_' || c == ':' || c == '[' || c == ']';
    if (!ok) {
      return false;
    }
  }
  return true;
}

// "errorCode" as an integer; 0 when absent or not a representable number.
int errorCodeOf(const nlohmann::json& object) {
  const auto it = object.find("errorCode");
  if (it == object.end()) {
    return 0;
  }
  // Unsigned is tested first because is_number_integer() is also true for unsigned values, and one
  // above the long long range would not survive the conversion below. 181 gives 181, 4294967296
  // gives 0.
  if (it->is_number_unsigned()) {
    const auto v = it->get<unsigned long long>();
    return v > static_cast<unsigned long long>(std::numeric_limits<int>::max())
               ? 0
               : static_cast<int>(v);
  }
  if (it->is_number_integer()) {
    const auto v = it->get<long long>();
    return (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min())
               ? 0
               : static_cast<int>(v);
  }
  if (it->is_number_float()) {
    const double v = it->get<double>();
    // The range is checked before the cast because converting a double that does not fit into int
    // is undefined. The cast drops the fraction, so 182.0 gives 182.
    if (!std::isfinite(v) || v > std::numeric_limits<int>::max() ||
        v < std::numeric_limits<int>::min()) {
      return 0;
    }
    return static_cast<int>(v);
  }
  return 0;
}

// One rule of the error table. It matches when either substring is in the message or one of the
// first codeCount codes equals the error code. text is only logged; status is what the caller
// gets.
struct ErrorRow {
  const char* messages[2];  // substrings, null when unused
  const char* text;
  int codes[2];
  // Slots past this count are padding and must not be compared: errorCodeOf() gives 0 for an
  // absent code, which would match a padding 0.
  int codeCount;
  Copy_Status status;
};

// First matching row wins.
const ErrorRow kErrorRows[] = {
    {{"Unauthorized", nullptr},
     "access to array denied. please check array user credentials",
     {0, 0},
     0,
     COPY_ACCESS_DENIED},
    {{"Could not find the volume", nullptr},
     "could not find the volume",
     {0, 0},
     0,
     COPY_VOLUME_NOT_FOUND},
    {{"Not Found", nullptr}, "could not find the volume", {3, 0}, 1, COPY_VOLUME_NOT_FOUND},
    {{"volume is already mapped", nullptr},
     "volume is already mapped",
     {0, 0},
     0,
     COPY_VOLUME_ALREADY_MAPPED},
    {{"volume is not mapped", nullptr}, "volume is not mapped", {0, 0}, 0, COPY_VOLUME_NOT_MAPPED},
    // A full VTree: too many volumes (181) or, on later releases, too many
    // snapshots (182).
    {{"There are too many volumes in the VTree", "There are too many snapshots in the VTree"},
     "There are too many volumes in the VTree",
     {181, 182},
     2,
     COPY_TOO_MANY_VOLUMES_IN_VTREE},
};

// Text and code are alternatives, and the text search is case-sensitive. With message
// "Unauthorized" and code 3 the first table row already matches by text, so the result is
// COPY_ACCESS_DENIED although the "Not Found" row lists code 3.
bool rowMatches(const ErrorRow& row, const std::string& message, int code) {
  for (const char* needle : row.messages) {
    if (needle != nullptr && message.find(needle) != std::string::npos) {
      return true;
    }
  }
  for (int i = 0; i < row.codeCount; ++i) {
    if (row.codes[i] == code) {
      return true;
    }
  }
  return false;
}

}  // namespace

CMScaleIOStorageAPI::CMScaleIOStorageAPI(const std::string& gateway, const std::string& user,
                                         const std::string& password, uint32_t retryCount,
                                         uint32_t retryInterval, bool diagFlag)
    : gateway_(gateway),
      user_(user),
      password_(password),
      retryCount_(retryCount),
      retryInterval_(retryInterval),
      diagFlag_(diagFlag) {}

CMScaleIOStorageAPI::~CMScaleIOStorageAPI() { delete rest_; }

std::string CMScaleIOStorageAPI::QString(const std::string& value) { return jsonQuote(value); }

// path is relative to baseUrl_ and has no leading slash. The result is 0 on success, otherwise the
// client's status or, with mapError and a recognized error body, a Copy_Status. response is
// emptied first, so it holds nothing old when no call is made.
int CMScaleIOStorageAPI::request(Method method, const char* prefix, const std::string& path,
                                 const std::string& body, std::string& response, bool mapError) {
  const std::string url = baseUrl_ + path;
  response.clear();
  // Both tests matter: after a failed client initialization rest_ is set but restReady_ is not.
  // This also stops the logout() of an object whose init() failed before anything is sent.
  if (rest_ == nullptr || !restReady_) {
    ZU_LOG(logger_, LOG_ERROR, prefix, "REST client not initialized url [%s]", url.c_str());
    return COPY_FAILED;
  }
  uint32_t httpCode = 0;
  int status = method == Method::Get ? rest_->get(url, body, response, httpCode)
                                     : rest_->post(url, body, response, httpCode);
  if (status == 0) {
    return 0;
  }
  if (method == Method::Get) {
    ZU_LOG(logger_, LOG_ERROR, prefix, "REST GET failed url [%s]", url.c_str());
  } else {
    ZU_LOG(logger_, LOG_ERROR, prefix, "REST POST failed url [%s]", url.c_str());
  }
  if (!response.empty()) {
    ZU_LOG(logger_, LOG_ERROR, prefix, "http error response received error code [%d] response [%s]",
           static_cast<int>(httpCode), response.c_str());
  }
  if (mapError) {
    // The return value is not needed: status changes only when a table row matches, so an
    // unreadable or unknown error keeps the client's code.
    parseErrorResponse(response, status);
  }
  return status;
}

int CMScaleIOStorageAPI::init() {
  ZU_LOG(logger_, LOG_PROGRESS, kInitPrefix, "ScaleIO storage API initialization started");
  if (!validGatewayAddress(gateway_)) {
    ZU_LOG(logger_, LOG_ERROR, kInitPrefix, "gateway address not valid [%s]", gateway_.c_str());
    return COPY_FAILED;
  }
  baseUrl_ = "https://" + gateway_ + "/api/";
  rest_ = new (std::nothrow) CMRESTClient(retryCount_, retryInterval_, diagFlag_);
  if (rest_ == nullptr) {
    ZU_LOG(logger_, LOG_ERROR, kInitPrefix, "REST client object creation failed");
    return COPY_OUT_OF_MEMORY;
  }
  rest_->setLogger(logger_);
  const int result = rest_->init(user_, password_);
  if (result != 0) {
    ZU_LOG(logger_, LOG_ERROR, kInitPrefix, "REST client initialization failed error [%d]", result);
    return result;
  }
  restReady_ = true;
  return 0;
}

// Needs a successful init(), which gave the client the user's password for this request. The token
// from the answer is then set in the password's place.
int CMScaleIOStorageAPI::login() {
  ZU_LOG(logger_, LOG_PROGRESS, kLoginPrefix, "started");
  std::string response;
  const int status = request(Method::Get, kLoginPrefix, "login", "", response, true);
  if (status != 0) {
    return status;
  }
  // The answer is the session token: never logged.
  std::string token;
  if (!gateway_text::decodeIdString(response, token)) {
    ZU_LOG(logger_, LOG_ERROR, kLoginPrefix, "login response holds no session token");
    return COPY_FAILED;
  }
  const int result = rest_->setUserPassword(user_, token);
  if (result != 0) {
    ZU_LOG(logger_, LOG_ERROR, kLoginPrefix, "failed to set REST API session token ");
    return result;
  }
  ZU_LOG(logger_, LOG_PROGRESS, kLoginPrefix, "completed");
  return 0;
}

int CMScaleIOStorageAPI::logout() {
  ZU_LOG(logger_, LOG_PROGRESS, kLogoutPrefix, "started");
  std::string response;
  const int status = request(Method::Get, kLogoutPrefix, "logout", "", response, true);
  if (status != 0) {
    return status;
  }
  ZU_LOG(logger_, LOG_PROGRESS, kLogoutPrefix, "completed");
  return 0;
}

// Looks for the system whose id equals the device's STORAGE_SERVER_SYSTEM_ID and stores its
// version in the device. Errors are not mapped, so a failed request returns the client's own
// status. A list without that system, or an empty one, gives COPY_ARRAY_NOT_FOUND.
int CMScaleIOStorageAPI::getConfig(CMStorageDevice* device) {
  ZU_LOG(logger_, LOG_PROGRESS, kGetConfigPrefix, "started");
  std::string response;
  int status =
      request(Method::Get, kGetConfigPrefix, "types/System/instances", "", response, false);
  if (status != 0) {
    return status;
  }
  PropertyMap& props = device->getProperties();
  const std::string systemId = gateway_text::property(props, STORAGE_SERVER_SYSTEM_ID);
  const nlohmann::json systems = nlohmann::json::parse(response, nullptr, false);
  if (systems.is_discarded() || !systems.is_array()) {
    ZU_LOG(logger_, LOG_ERROR, kGetConfigPrefix, "JSON parsing failed");
    return COPY_FAILED;
  }
  std::string id;
  bool matched = false;
  for (const auto& system : systems) {
    if (!gateway_text::stringMember(system, "id", id)) {
      ZU_LOG(logger_, LOG_ERROR, kGetConfigPrefix, "JSON response: system id not found");
      return COPY_FAILED;
    }
    ZU_LOG(logger_, LOG_PROGRESS, kGetConfigPrefix, "storage server ID [%s]", id.c_str());
    if (id != systemId) {
      continue;
    }
    ZU_LOG(logger_, LOG_PROGRESS, kGetConfigPrefix,
           "JSON response: source device system found id [%s]", id.c_str());
    std::string versionName;
    if (!gateway_text::stringMember(system, "systemVersionName", versionName)) {
      ZU_LOG(logger_, LOG_ERROR, kGetConfigPrefix, "JSON response: system id not found");
      return COPY_FAILED;
    }
    // "...R<major>_<minor>.<rest>": each mark is searched after the one before,
    // so a stray "_" or "." earlier in the name cannot give a wrong version.
    const size_t r = versionName.find('R');
    // npos is carried on from step to step, so the one test on d covers all three marks.
    const size_t u = r == std::string::npos ? r : versionName.find('_', r + 1);
    const size_t d = u == std::string::npos ? u : versionName.find('.', u + 1);
    if (d == std::string::npos) {
      ZU_LOG(logger_, LOG_ERROR, kGetConfigPrefix, "system version not valid format [%s] ",
             versionName.c_str());
      return COPY_FAILED;
    }
    // For "x_R3_6.100" the marks are at 2, 4 and 6, which cuts out "3" and "6" and stores "3.6";
    // the part after the dot is dropped.
    props[STORAGE_SERVER_VERSION] =
        versionName.substr(r + 1, u - r - 1) + "." + versionName.substr(u + 1, d - u - 1);
    ZU_LOG(logger_, LOG_PROGRESS, kGetConfigPrefix,
           "JSON response: source device system version [%s]", versionName.c_str());
    matched = true;
    break;
  }
  if (!matched) {
    ZU_LOG(logger_, LOG_PROGRESS, kGetConfigPrefix, "storage server ID not matching [%s] = [%s]",
           systemId.c_str(), id.c_str());
    status = COPY_ARRAY_NOT_FOUND;
  }
  ZU_LOG(logger_, LOG_PROGRESS, kGetConfigPrefix, "completed");
  return status;
}

// Returns true when the response is no JSON object and false when it was read, even if no row
// matched. status is overwritten only by a matching row.
bool CMScaleIOStorageAPI::parseErrorResponse(const std::string& response, int& status) {
  ZU_LOG(logger_, LOG_PROGRESS, kParseErrorPrefix, "JSON response: [%s]", response.c_str());
  const nlohmann::json error = nlohmann::json::parse(response, nullptr, false);
  if (error.is_discarded() || !error.is_object()) {
    ZU_LOG(logger_, LOG_ERROR, kParseErrorPrefix, "JSON parsing failed");
    return true;
  }
  std::string message;
  // A missing message is no failure: the empty text matches no substring, and the code alone can
  // still select a row.
  if (!gateway_text::stringMember(error, "message", message)) {
    message.clear();
  }
  const int code = errorCodeOf(error);
  for (const ErrorRow& row : kErrorRows) {
    if (rowMatches(row, message, code)) {
      ZU_LOG(logger_, LOG_ERROR, kParseErrorPrefix, "%s", row.text);
      status = row.status;
      break;
    }
  }
  return false;
}
