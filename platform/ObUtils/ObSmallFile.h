// Reading and writing of the small text files the platform and its tools keep
// (settings, simulated device records, catalogs). Not part of the host
// product's interface.
#pragma once

#include <cstddef>
#include <string>

// Whole text of a regular file of at most maxBytes; false for anything else
// (a FIFO or a device would block or never end, a huge file would fill memory).
bool obReadSmallRegularFile(const std::string& path, size_t maxBytes, std::string& out);

// Writes all of data to fd, going on after short writes and EINTR; false on
// any other write failure.
bool obWriteAll(int fd, const std::string& data);
