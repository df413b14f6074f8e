// Reading of the small text files the platform keeps (settings, simulated
// device records). Not part of the host product's interface.
#pragma once

#include <cstddef>
#include <string>

// Whole text of a regular file of at most maxBytes; false for anything else
// (a FIFO or a device would block or never end, a huge file would fill memory).
bool obReadSmallRegularFile(const std::string& path, size_t maxBytes, std::string& out);
