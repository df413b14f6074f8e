/*
 * Provides two scoped helpers that acquire in the constructor and undo in the destructor. One
 * writes an ini file into a fresh directory and then points an environment variable at it; the
 * other listens on a loopback port chosen by the kernel. Neither constructor reports failure, but
 * a failed server leaves port() at 0.
 */
#include "TransportTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "ZUPlatformInfo.h"

namespace transporttest {

ScopedSettings::ScopedSettings(const std::map<std::string, std::string>& settings) {
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "zutransport.XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  // mkdtemp replaces the X's in place, so it needs a writable, terminated copy.
  buf.push_back('\0');
  if (mkdtemp(buf.data()) != nullptr) dir_ = buf.data();
  file_ = dir_ + "/platform.ini";
  std::ofstream out(file_);
  out << "[" << ZU_PLATFORM_SECTION << "]\n";
  for (const auto& [key, value] : settings) out << key << "=" << value << "\n";
  out.close();
  if (const char* old = std::getenv(ZU_PLATFORM_SETTINGS_ENV)) {
    hadOld_ = true;
    // Copied, because the setenv below may invalidate the pointer from getenv.
    oldValue_ = old;
  }
  setenv(ZU_PLATFORM_SETTINGS_ENV, file_.c_str(), 1);
}

ScopedSettings::~ScopedSettings() {
  if (hadOld_) {
    setenv(ZU_PLATFORM_SETTINGS_ENV, oldValue_.c_str(), 1);
  } else {
    unsetenv(ZU_PLATFORM_SETTINGS_ENV);
  }
  std::remove(file_.c_str());
  if (!dir_.empty()) rmdir(dir_.c_str());
}

SilentServer::SilentServer() {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd_, 8) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  port_ = ntohs(addr.sin_port);
}

SilentServer::~SilentServer() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace transporttest
