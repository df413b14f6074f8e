// String class of the host product's base library, as far as the plug-in uses it.
#pragma once

#include <string>
#include <vector>

class CObString {
 public:
  CObString() = default;
  CObString(const char* s) : s_(s ? s : "") {}    // NOLINT(google-explicit-constructor)
  CObString(std::string s) : s_(std::move(s)) {}  // NOLINT(google-explicit-constructor)

  // Replaces every "{1}", "{2}", ... of the template with the argument of that
  // number (1-based); placeholders without an argument stay as written.
  CObString& Format(const std::string& tmpl, const std::vector<std::string>& args);

  const char* c_str() const { return s_.c_str(); }
  const std::string& str() const { return s_; }
  bool empty() const { return s_.empty(); }

 private:
  std::string s_;
};
