/*
 * Cuts flat host texts into items with one shared splitter and passes each item to a callback that
 * fills a map or a list. The variants differ in the separator and in whether an empty piece at the
 * end counts as an item.
 */
#include "CMParser.h"

#include <cctype>

namespace {

// The first ":" splits key from value; an item without one is its own key and value.
void setItem(const std::string& item, PropertyMap& map) {
  // With "a:b:c" the key is "a" and the value "b:c", so values may hold colons. A repeated key
  // keeps its last value.
  const size_t colon = item.find(':');
  if (colon == std::string::npos) {
    map[item] = item;
  } else {
    map[item.substr(0, colon)] = item.substr(colon + 1);
  }
}

// Items before each separator (empty ones included) and the remainder after the last.
template <typename Sink>
void split(const std::string& text, const std::string& separator, Sink&& sink,
           bool keepEmptyRemainder) {
  size_t start = 0;
  // An empty separator would be found at every position without moving forward, so the text is
  // then passed on whole.
  if (!separator.empty()) {
    for (size_t pos = text.find(separator); pos != std::string::npos;
         pos = text.find(separator, start)) {
      sink(text.substr(start, pos - start));
      start = pos + separator.size();
    }
  }
  // For "a|b|" the items are "a" and "b", plus an empty third one if the flag is set.
  if (keepEmptyRemainder || start < text.size()) sink(text.substr(start));
}

}  // namespace

void CMParser::getKeyValues(std::string text, PropertyMap& map) {
  split(
      text, ",", [&](const std::string& item) { setItem(item, map); }, true);
}

void CMParser::getValues(const std::string& text, const std::string& separator,
                         std::list<std::string>& out) {
  // Items are appended; what the list already holds stays.
  split(
      text, separator, [&](std::string item) { out.push_back(std::move(item)); }, false);
}

void CMParser::getValues(const std::string& text, const std::string& separator,
                         std::vector<std::string>& out) {
  split(
      text, separator, [&](std::string item) { out.push_back(std::move(item)); }, false);
}

void CMParser::getValues(const std::string& text, std::list<std::string>& out) {
  getValues(text, "|", out);
}

void CMParser::getValues(const std::string& text, std::vector<std::string>& out) {
  getValues(text, "|", out);
}

void CMParser::setKeyValues(std::string text, PropertyMap& map) {
  // Items go to existing entries in key order. With keys A, B, C and the text "1|2", A becomes
  // "1", B becomes "2" and C keeps its value.
  auto next = map.begin();
  split(
      text, "|",
      [&](std::string item) {
        if (next == map.end()) return;  // more items than entries: the rest is dropped
        next->second = std::move(item);
        ++next;
      },
      true);
}

int CMParser::toUpper(std::string& s) {
  // The cast to unsigned char is required: toupper is undefined for negative values, which bytes
  // above 127 can give.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return 0;
}

int CMParser::toLower(std::string& s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return 0;
}
