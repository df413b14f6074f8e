// Splitter of the flat key/value and list texts the host hands over.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "PropertyKeys.h"

// Stateless helper whose results go into containers of the caller: getKeyValues adds or overwrites
// map entries, getValues appends to a list or vector, and setKeyValues fills only entries that
// already exist, in key order.
class CMParser {
 public:
  void getKeyValues(std::string text, PropertyMap& map);
  void getValues(const std::string& text, const std::string& separator,
                 std::list<std::string>& out);
  void getValues(const std::string& text, const std::string& separator,
                 std::vector<std::string>& out);
  void getValues(const std::string& text, std::list<std::string>& out);
  void getValues(const std::string& text, std::vector<std::string>& out);
  void setKeyValues(std::string text, PropertyMap& map);
  int toUpper(std::string& s);
  int toLower(std::string& s);
};
