// Error record of the host product's base library.
#pragma once

#include <string>

class CObError {
 public:
  CObError() = default;
  CObError(int code, std::string text) : code_(code), text_(std::move(text)) {}
  static CObError Success() { return CObError(); }
  // An errno value with what was being done, e.g. FromErrno(ENOENT, "open /dev/sdx").
  static CObError FromErrno(int err, const std::string& what);

  bool IsError() const { return code_ != 0; }
  int Code() const { return code_; }
  std::string AsString() const { return IsError() ? text_ : std::string("success"); }

 private:
  int code_ = 0;
  std::string text_;
};
