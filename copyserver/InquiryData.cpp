/*
 * Turns hex text into raw INQUIRY bytes and cuts fixed-width fields down to trimmed text that
 * callers can compare directly.
 */
#include "InquiryData.h"

#include <cstdlib>
#include <cstring>
#include <locale>

#include <boost/algorithm/string/trim.hpp>

size_t zuDecodeHexPairs(const std::string& text, unsigned char* out, size_t outSize) {
  size_t written = 0;
  for (size_t pos = 0; pos < text.size() && written < outSize; pos += 2) {
    // An odd tail such as "4" leaves a group that ends early and decodes to 0x04, while "4f" gives
    // 0x4f.
    char group[3] = {text[pos], pos + 1 < text.size() ? text[pos + 1] : '\0', '\0'};
    const long value = std::strtol(group, nullptr, 16);
    out[written++] = static_cast<unsigned char>(static_cast<unsigned long>(value) & 0xffU);
  }
  return written;
}

std::string zuInquiryField(const unsigned char* field, size_t len) {
  const char* text = reinterpret_cast<const char*>(field);
  // A field that fills its full width has no NUL, so the length has to be bounded by len.
  std::string value(text, strnlen(text, len));
  zuTrimRight(value);
  return value;
}

void zuTrimRight(std::string& text) { boost::algorithm::trim_right(text, std::locale::classic()); }
