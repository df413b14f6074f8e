/*
 * Writes device properties as one flat JSON object. Each member brings its own trailing separator,
 * so the last one must be given an empty one.
 */
#include "MetaData.h"

#include "JsonText.h"

namespace {

void member(std::string& out, const char* key, const std::string& value, const char* separator) {
  out += jsonQuote(key);
  out += ':';
  out += jsonQuote(value);
  out += separator;
}

}  // namespace

// The map is not const because operator[] inserts an empty entry for a missing key.
std::string composeMetaData(PropertyMap& props, MetaDataForm form) {
  const bool create = form == MetaDataForm::Create;
  // The pieces and blanks are those of the stored texts already in hosts.
  std::string out = "{";
  member(out, META_DATA_VERSION_KEY, META_DATA_VERSION_VALUE, ", ");
  member(out, SOURCE_DEVICE_ID, props[SOURCE_DEVICE_ID], ", ");
  member(out, SOURCE_DEVICE_NAME, props[SOURCE_DEVICE_NAME], ",");
  member(out, SOURCE_DEVICE_VTREE_ID, props[SOURCE_DEVICE_VTREE_ID], ",");
  // Last member in the Prepare form, so no comma; in the Create form the snapshot members follow
  // and need one.
  member(out, SOURCE_DEVICE_STORAGE_POOL_ID, props[SOURCE_DEVICE_STORAGE_POOL_ID],
         create ? "," : "");
  if (create) {
    member(out, TARGET_DEVICE_ID, props[TARGET_DEVICE_ID], ",");
    member(out, TARGET_DEVICE_NAME, props[TARGET_DEVICE_NAME], ",");
    member(out, TARGET_DEVICE_GROUP_ID, props[TARGET_DEVICE_GROUP_ID], "");
  }
  out += "}";
  return out;
}
