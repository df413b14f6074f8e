/*
 * Builds the Gateway's JSON bodies and URL paths and reads ids and string members out of its
 * answers. The builders pass plain values through jsonQuote or urlPathSegment, so callers hand
 * them over unescaped. The readers report unusable input by returning false and then leave the
 * output argument untouched.
 */
#include "GatewayText.h"

#include "JsonText.h"

namespace gateway_text {

std::string snapshotDefinition(const std::string& volumeId, const std::string& snapshotName) {
  return "{\"volumeId\":" + jsonQuote(volumeId) + ", \"snapshotName\":" + jsonQuote(snapshotName) +
         "}";
}

std::string snapshotDefs(const std::string& definitions) {
  // The text goes in unchanged, so it must already be JSON: one snapshotDefinition result, or
  // several joined by commas.
  return "{\"snapshotDefs\":[" + definitions + "]}";
}

std::string nameQuery(const std::string& name) { return "{\"name\":" + jsonQuote(name) + "}"; }

std::string ipQuery(const std::string& ip) { return "{\"ip\":" + jsonQuote(ip) + "}"; }

std::string mapBody(const std::string& sdcId) {
  return "{\"sdcId\":" + jsonQuote(sdcId) + ",\"allowMultipleMappings\":\"TRUE\"}";
}

std::string revertBody(const std::string& snapshotId) {
  return "{\"volumeId\":" + jsonQuote(snapshotId) + ", \"revertMode\":\"copy\"}";
}

std::string volumePath(const std::string& volumeId) {
  return "instances/Volume::" + urlPathSegment(volumeId);
}

std::string systemPath(const std::string& systemId) {
  return "instances/System::" + urlPathSegment(systemId);
}

bool decodeIdString(const std::string& body, std::string& value) {
  // The last argument turns exceptions off; malformed text gives a discarded value instead.
  const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_string()) {
    return false;
  }
  const std::string& text = parsed.get_ref<const std::string&>();
  if (text.empty()) {
    return false;
  }
  value = text;
  return true;
}

bool stringMember(const nlohmann::json& object, const char* name, std::string& value) {
  if (!object.is_object()) {
    return false;
  }
  const auto it = object.find(name);
  // The type check keeps get from throwing: {"sdcId":5} gives false.
  if (it == object.end() || !it->is_string()) {
    return false;
  }
  value = it->get<std::string>();
  return true;
}

}  // namespace gateway_text
