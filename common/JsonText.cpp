/*
 * Escapes values byte by byte so they can be put into JSON strings or URL paths without changing
 * the structure around them. Both forms build a new string and leave the input alone.
 */
#include "JsonText.h"

#include <cstdio>

std::string jsonEscape(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    // A plain char may be negative, so a UTF-8 byte such as 0xC3 would pass the test below 0x20
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          char code[8];
          std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(byte));
          out += code;
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string jsonQuote(const std::string& value) { return "\"" + jsonEscape(value) + "\""; }

std::string urlPathSegment(const std::string& value) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      // The high half of the byte comes first, then the low half: "/" is 0x2F and becomes "%2F",
      // so "a/b" stays one segment.
      out += hex[byte >> 4];
      out += hex[byte & 0x0F];
    }
  }
  return out;
}
