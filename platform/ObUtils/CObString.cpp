/*
 * Fills numbered placeholders in a message template.
 */
#include "CObString.h"

// Placeholders count from 1 and have one to three digits. With two arguments "{2}" is replaced,
// while "{0}", "{3}" and "{x}" stay as written. Inserted text is not scanned again.
CObString& CObString::Format(const std::string& tmpl, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(tmpl.size());
  for (size_t i = 0; i < tmpl.size();) {
    if (tmpl[i] == '{') {
      size_t close = tmpl.find('}', i + 1);
      if (close != std::string::npos && close > i + 1 && close - i <= 4) {
        bool digits = true;
        size_t n = 0;
        for (size_t k = i + 1; k < close; ++k) {
          if (tmpl[k] < '0' || tmpl[k] > '9') {
            digits = false;
            break;
          }
          n = n * 10 + static_cast<size_t>(tmpl[k] - '0');
        }
        if (digits && n >= 1 && n <= args.size()) {
          out += args[n - 1];
          i = close + 1;
          continue;
        }
      }
    }
    out += tmpl[i++];
  }
  s_ = std::move(out);
  return *this;
}
