// Keys of the device property map, the common language of all layers.
#pragma once

#include <map>
#include <string>

using PropertyMap = std::map<std::string, std::string>;

// Names the entries of the property maps and the settings asked from the host, so that layers
// share one spelling. A key's text equals its constant's name, with META_DATA_VERSION_KEY as the
// exception. Some texts also become member names in the stored metadata, so changing one changes
// that format and no longer matches metadata already stored.
inline constexpr const char SOURCE_DEVICE_ID[] = "SOURCE_DEVICE_ID";
inline constexpr const char SOURCE_DEVICE_NAME[] = "SOURCE_DEVICE_NAME";
inline constexpr const char SOURCE_DEVICE_VTREE_ID[] = "SOURCE_DEVICE_VTREE_ID";
inline constexpr const char SOURCE_DEVICE_STORAGE_POOL_ID[] = "SOURCE_DEVICE_STORAGE_POOL_ID";
inline constexpr const char STORAGE_SERVER_SYSTEM_ID[] = "STORAGE_SERVER_SYSTEM_ID";
inline constexpr const char STORAGE_SERVER_VERSION[] = "STORAGE_SERVER_VERSION";
// First member of the metadata; its value comes from a constant and not from the property map.
inline constexpr const char META_DATA_VERSION_KEY[] = "META_DATA_VERSION";
// The target name, ID and group ID enter the metadata only in the Create form, when the snapshot
// is described as well.
inline constexpr const char TARGET_DEVICE_NAME[] = "TARGET_DEVICE_NAME";
inline constexpr const char TARGET_DEVICE_ID[] = "TARGET_DEVICE_ID";
inline constexpr const char TARGET_DEVICE_GROUP_ID[] = "TARGET_DEVICE_GROUP_ID";
inline constexpr const char TARGET_DEVICE_CREATED[] = "TARGET_DEVICE_CREATED";
inline constexpr const char TARGET_DEVICE_STATUS[] = "TARGET_DEVICE_STATUS";
inline constexpr const char TARGET_DEVICE_MOUNT_NAME[] = "TARGET_DEVICE_MOUNT_NAME";
inline constexpr const char TARGET_DEVICE_MOUNT_ID[] = "TARGET_DEVICE_MOUNT_ID";
inline constexpr const char TARGET_DEVICE_MOUNT_GROUP_ID[] = "TARGET_DEVICE_MOUNT_GROUP_ID";
inline constexpr const char TARGET_DEVICE_MOUNTED[] = "TARGET_DEVICE_MOUNTED";
inline constexpr const char TARGET_DEVICE_MAPPING_NAME[] = "TARGET_DEVICE_MAPPING_NAME";
inline constexpr const char TARGET_DEVICE_MAPPING_HOST_IP[] = "TARGET_DEVICE_MAPPING_HOST_IP";
inline constexpr const char SNAP_CONFIG_OS[] = "SNAP_CONFIG_OS";
inline constexpr const char DEVICE_ID[] = "DEVICE_ID";
inline constexpr const char DEVICE_NAME[] = "DEVICE_NAME";

// Host setting names.
inline constexpr const char SMCONFIG_NAME_SNAP_OP_RETRY_COUNT[] =
    "SMCONFIG_NAME_SNAP_OP_RETRY_COUNT";
// Read as an integer; a missing or negative value leaves the default in place.
inline constexpr const char SMCONFIG_NAME_SNAP_OP_RETRY_INTERVAL_IN_SEC[] =
    "SMCONFIG_NAME_SNAP_OP_RETRY_INTERVAL_IN_SEC";
// Read as an integer: 1 or more turns logging on, 0 or less turns it off, and a missing value
// leaves the default.
inline constexpr const char SMCONFIG_NAME_ENABLE_DIAGNOSTIC_LOGGING[] =
    "SMCONFIG_NAME_ENABLE_DIAGNOSTIC_LOGGING";
// Read as text: ";" separates groups and "," the members of a group, so "A,B;C" is one group of A
// and B and one of C.
inline constexpr const char SMCONFIG_NAME_HOST_IP_GROUP[] = "SMCONFIG_NAME_HOST_IP_GROUP";
