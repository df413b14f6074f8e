// The metadata text stored with every snapshot in the host (key 6).
#pragma once

#include <string>

#include "PropertyKeys.h"

enum class MetaDataForm {
  Prepare,  // members 1 to 5: the source volume
  Create,   // members 1 to 8: source volume and snapshot
};

inline constexpr const char META_DATA_VERSION_VALUE[] = "1.0";

// Reads missing properties as empty (and adds them to the map, as every map
// read does). Values are JSON-escaped; texts that need no escaping keep their
// exact pieces and blanks.
std::string composeMetaData(PropertyMap& props, MetaDataForm form);
