// Pieces of the Gateway's request bodies and readers of its answers, shared by
// the operations of CMScaleIOStorageAPI. Values between quotes are
// JSON-escaped; ids in paths are percent-encoded (16-hex-digit ids unchanged).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "PropertyKeys.h"

namespace gateway_text {

// {"volumeId":"<id>", "snapshotName":"<name>"}
std::string snapshotDefinition(const std::string& volumeId, const std::string& snapshotName);
// {"snapshotDefs":[<definitions>]}
std::string snapshotDefs(const std::string& definitions);
// {"name":"<name>"}
std::string nameQuery(const std::string& name);
// {"ip":"<ip>"}
std::string ipQuery(const std::string& ip);
// {"sdcId":"<id>","allowMultipleMappings":"TRUE"}
std::string mapBody(const std::string& sdcId);
// {"volumeId":"<id>", "revertMode":"copy"}
std::string revertBody(const std::string& snapshotId);
inline constexpr const char kRemoveBody[] = R"({"removeMode":"ONLY_ME"})";

// "instances/Volume::<id>" with the id as one path segment.
std::string volumePath(const std::string& volumeId);
// "instances/System::<id>" with the id as one path segment.
std::string systemPath(const std::string& systemId);

// A property's value; a missing key reads as empty and is not added.
inline std::string property(const PropertyMap& properties, const char* key) {
  const auto it = properties.find(key);
  return it == properties.end() ? std::string() : it->second;
}

// A login or queryIdByKey answer: a JSON string of at least one character.
bool decodeIdString(const std::string& body, std::string& value);
// True when object is a JSON object holding a string member of that name.
bool stringMember(const nlohmann::json& object, const char* name, std::string& value);

}  // namespace gateway_text
