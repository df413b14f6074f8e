/*
 * Reads small regular files whole and writes strings completely, on plain descriptors.
 */
#include "ObSmallFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool obReadSmallRegularFile(const std::string& path, size_t maxBytes, std::string& out) {
  // O_NONBLOCK keeps open from waiting on a FIFO that has no writer; the fstat check then refuses
  // it by type.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<unsigned long long>(st.st_size) <= maxBytes;
  std::string text;
  char buf[4096];
  while (ok) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    text.append(buf, static_cast<size_t>(n));
    // At most one 4096-byte block is held past the limit before the loop stops.
    ok = text.size() <= maxBytes;  // grown since fstat
  }
  ::close(fd);
  // A failed read leaves out untouched.
  if (ok) out = std::move(text);
  return ok;
}

bool obWriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}
