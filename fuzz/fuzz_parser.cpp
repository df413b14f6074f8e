// CMParser on any host text, checked against a plain re-statement of the
// splitting rules: items at every separator, the first ":" parts key from
// value, an item without one is its own key and value, a later key wins.
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "CMParser.h"
#include "FuzzSupport.h"

namespace {

std::vector<std::string> reference(const std::string& text, const std::string& separator,
                                   bool keepEmptyRemainder) {
  std::vector<std::string> items;
  std::string current;
  size_t i = 0;
  while (!separator.empty() && i + separator.size() <= text.size()) {
    if (text.compare(i, separator.size(), separator) == 0) {
      items.push_back(current);
      current.clear();
      i += separator.size();
    } else {
      current += text[i++];
    }
  }
  current += text.substr(i);
  if (keepEmptyRemainder || !current.empty()) items.push_back(current);
  return items;
}

void checkKeyValues(const std::string& text) {
  PropertyMap got;
  CMParser().getKeyValues(text, got);
  PropertyMap want;
  for (const std::string& item : reference(text, ",", true)) {
    const size_t colon = item.find(':');
    if (colon == std::string::npos) {
      want[item] = item;
    } else {
      want[item.substr(0, colon)] = item.substr(colon + 1);
    }
  }
  if (got != want) zufuzz::fail("getKeyValues");

  // Writing the values back in key order replaces them one by one.
  PropertyMap back = got;
  CMParser().setKeyValues(text, back);
  if (back.size() != got.size()) zufuzz::fail("setKeyValues changed the keys");
}

void checkValues(const std::string& text, const std::string& separator) {
  const std::vector<std::string> want = reference(text, separator, false);
  std::list<std::string> asList;
  std::vector<std::string> asVector;
  CMParser parser;
  if (separator == "|") {
    parser.getValues(text, asList);
    parser.getValues(text, asVector);
  } else {
    parser.getValues(text, separator, asList);
    parser.getValues(text, separator, asVector);
  }
  if (asVector != want) zufuzz::fail("getValues into a vector");
  if (std::vector<std::string>(asList.begin(), asList.end()) != want) {
    zufuzz::fail("getValues into a list");
  }
}

}  // namespace

// Input: one byte choosing the separator of getValues (its length, 0 to 3,
// in the low bits; "|" when 0), the separator's bytes, then the text. The
// same text also goes through getKeyValues whole.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t sepLength = data[0] & 3u;
  if (size < 1 + sepLength) return 0;
  const std::string separator =
      sepLength == 0 ? std::string("|") : zufuzz::text(data + 1, sepLength);
  const std::string text = zufuzz::text(data + 1 + sepLength, size - 1 - sepLength);
  checkValues(text, separator);
  checkKeyValues(text);
  return 0;
}
