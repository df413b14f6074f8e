// Text pieces of the JSON the plug-in writes (request bodies, stored metadata)
// and of the URL paths it builds. One place, so every value is escaped alike.
#pragma once

#include <string>

// JSON string escaping of quote, backslash and control characters; every
// other byte (UTF-8 included) is kept as it is.
std::string jsonEscape(const std::string& value);
// The value escaped and between double quotes.
std::string jsonQuote(const std::string& value);
// Percent-encodes every byte outside the unreserved set (A-Z a-z 0-9 - . _ ~),
// for a value put into one URL path segment.
std::string urlPathSegment(const std::string& value);
