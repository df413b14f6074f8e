/*
 * Stores the parts of an exception, turning each null text pointer into an empty string.
 */
#include "ZuException.h"

ZuException::ZuException(const char* prefix, const char* message, const char* file, int line,
                         int code)
    : prefix_(prefix ? prefix : ""),
      message_(message ? message : ""),
      file_(file ? file : ""),
      line_(line),
      code_(code) {}
