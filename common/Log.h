// Every message of a batch goes through the host's log of the logger request;
// a class without a logger (the support check's copy server) logs nothing.
#pragma once

#include "ZUSOSnapInfo.h"

#define ZU_LOG(logger, level, prefix, ...)           \
  do {                                               \
    if ((logger) != nullptr) {                       \
      (logger)->log((level), (prefix), __VA_ARGS__); \
    }                                                \
  } while (0)

inline constexpr int LOG_DETAIL = 0;
inline constexpr int LOG_PROGRESS = 1;
inline constexpr int LOG_ERROR = 2;
