/*
 * Fetches an array's password from its file or environment variable and refuses one the plug-in
 * could not receive. readPassword drives the rest: it opens the file, has the open descriptor
 * checked before reading a byte, takes the first line and puts the result of either source through
 * checkPassword.
 */
#include "Password.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zusnap {

namespace {

std::string modeText(mode_t mode) {
  char buf[8];
  // The mask drops the file type bits: 0100644 prints as "0644".
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

}  // namespace

bool checkPasswordFile(int fd, const std::string& path, std::string& error) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = "cannot read the password file " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "the password file " + path + " is not a regular file";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    error = "the password file " + path + " is not owned by you; it must be yours with mode 0600";
    return false;
  }
  // Any group or other bit is enough to refuse: 0640 & 077 leaves 040, while 0600 leaves 0.
  if ((st.st_mode & 077) != 0) {
    error = "the password file " + path + " can be read or written by others (mode " +
            modeText(st.st_mode) + "); run: chmod 600 " + path;
    return false;
  }
  return true;
}

bool checkPassword(const std::string& password, std::string& error) {
  if (password.empty()) {
    error = "the password is empty";
    return false;
  }
  if (password.find(',') != std::string::npos) {
    error =
        "the password holds a ',', which the array information handed to the plug-in cannot "
        "carry (',' separates its items); choose a password without ','";
    return false;
  }
  return true;
}

// The file wins when both sources are set. The password is cleared first and again if it is
// rejected, so it is empty after every failure.
bool readPassword(const ArrayRecord& array, std::string& password, std::string& error) {
  password.clear();
  if (!array.passwordFile.empty()) {
    // The checks apply to the file opened, so a file swapped in after them is
    // never read; O_NONBLOCK keeps a FIFO from blocking before it is refused.
    int fd = ::open(array.passwordFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
      error = "cannot read the password file " + array.passwordFile + ": " + std::strerror(errno);
      return false;
    }
    if (!checkPasswordFile(fd, array.passwordFile, error)) {
      ::close(fd);
      return false;
    }
    char buf[4096];
    std::string text;
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) != 0) {
      if (n < 0) {
        // A read interrupted by a signal is repeated and is not an error.
        if (errno == EINTR) continue;
        error = "cannot read the password file " + array.passwordFile + ": " + std::strerror(errno);
        ::close(fd);
        return false;
      }
      text.append(buf, static_cast<size_t>(n));
      // Bounds the memory used for a huge file; only the first line matters.
      if (text.size() > 65536) break;
    }
    ::close(fd);
    // The first line is the password; its line end is not part of it.
    size_t eol = text.find('\n');
    if (eol != std::string::npos) text.resize(eol);
    // Handles files with Windows line ends: "abc\r\n" gives "abc".
    if (!text.empty() && text.back() == '\r') text.pop_back();
    password = std::move(text);
  } else if (!array.passwordEnv.empty()) {
    const char* v = std::getenv(array.passwordEnv.c_str());
    // Only an unset variable is reported here; one that is set but empty is refused by
    // checkPassword below.
    if (v == nullptr) {
      error = "the password of array \"" + array.name + "\" comes from the environment variable " +
              array.passwordEnv + ", which is not set";
      return false;
    }
    password = v;
  } else {
    error = "array \"" + array.name + "\" has no password source";
    return false;
  }
  if (!checkPassword(password, error)) {
    // checkPassword does not know the array, so its name is put in front of the message here.
    error = "array \"" + array.name + "\": " + error;
    password.clear();
    return false;
  }
  return true;
}

}  // namespace zusnap
