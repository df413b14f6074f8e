// Exception type of the host product's device library.
#pragma once

#include <exception>
#include <string>

// Carries a failure's message, prefix, source position and numeric code to the catcher. The texts
// are held in the object's own strings, so pointers from the getters, what() included, are valid
// only while the exception lives.
class ZuException : public std::exception {
 public:
  ZuException(const char* prefix, const char* message, const char* file, int line, int code);
  const char* getMessage() const noexcept { return message_.c_str(); }
  const char* getPrefix() const noexcept { return prefix_.c_str(); }
  const char* getFile() const noexcept { return file_.c_str(); }
  int getLine() const noexcept { return line_; }
  int getCode() const noexcept { return code_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string prefix_;
  std::string message_;
  std::string file_;
  int line_;
  int code_;
};
