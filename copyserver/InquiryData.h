// Texts of SCSI INQUIRY answers, shared by device identification and the
// support check.
#pragma once

#include <cstddef>
#include <string>

// Decodes the text two characters at a time (the last group may be one
// character) into consecutive bytes of out, never more than outSize bytes.
// Each group reads as a base-16 number the way strtol does (leading white
// space and a sign accepted, reading stops at the first non-digit, no digit
// gives 0); its low 8 bits become the byte. Returns the bytes written.
size_t zuDecodeHexPairs(const std::string& text, unsigned char* out, size_t outSize);

// A fixed-width INQUIRY field as text: up to its first NUL byte or len bytes,
// trailing white space (classic locale) removed.
std::string zuInquiryField(const unsigned char* field, size_t len);

// Removes trailing white space as the classic locale classifies it.
void zuTrimRight(std::string& text);
