// gateway-emulator: a ScaleIO Gateway on loopback HTTPS for demos and manual
// runs. Prints where it listens and what it holds, then serves until SIGINT
// or SIGTERM. The password comes from a file, never from the command line.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "GatewayEmulator.h"

namespace {

void usage() {
  std::cerr << "usage: gateway-emulator [--bind ADDR] [--port N] [--cert-dir DIR]\n"
               "         [--device-dir DIR] [--user NAME] [--password-file FILE]\n"
               "         [--volumes N] [--old-release]\n"
               "Without --password-file a random password is written to\n"
               "<cert-dir>/gateway-password (mode 0600).\n";
}

// Drops trailing CR and LF, so a file holding "secret\r\n" gives "secret", while spaces and inner
// line ends stay part of the password. A file that is empty or holds only line ends counts as a
// failure.
bool readPassword(const std::string& file, std::string& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return !out.empty();
}

// Created with mode 0600 from the start: no moment in which another user could
// open it.
bool writePrivateFile(const std::string& file, const std::string& text) {
  // O_EXCL makes this fail when the name already exists, even as a symbolic link, so a password
  // file left by an earlier run in the same folder ends the start with an error.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A write cut short by a signal moved no bytes and is repeated. Any other failure leaves the
    // loop with done below the size, which the return value reports.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // close() comes first in the test so that the descriptor is released after an incomplete write
  // too.
  return ::close(fd) == 0 && done == text.size();
}

// Takes a whole decimal number from 0 to 65535: "80" passes, "80x" and "" do not. strtol clamps a
// value too large for long, and the range test then refuses it. On failure out keeps its old
// value.
bool parseNumber(const char* text, int& out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > 65535) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  gwemu::GatewayEmulator::Options options;
  std::string passwordFile;
  int port = 0, volumes = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--old-release") {
      options.oldRelease = true;
    } else if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    } else if (!hasValue) {
      // The options below this branch take a value, so a last argument that reaches it is either
      // unknown or lacks one, and the message names both.
      std::cerr << "gateway-emulator: " << arg << ": unknown option or missing value\n";
      usage();
      return 2;
    } else if (arg == "--bind") {
      options.bindAddress = argv[++i];
    } else if (arg == "--port") {
      if (!parseNumber(argv[++i], port)) {
        std::cerr << "gateway-emulator: --port wants a number from 0 to 65535\n";
        return 2;
      }
    } else if (arg == "--cert-dir") {
      options.certDir = argv[++i];
    } else if (arg == "--device-dir") {
      options.deviceDir = argv[++i];
    } else if (arg == "--user") {
      options.user = argv[++i];
    } else if (arg == "--password-file") {
      passwordFile = argv[++i];
    } else if (arg == "--volumes") {
      // parseNumber allows up to 65535, so the tighter limit of 1000 is tested here.
      if (!parseNumber(argv[++i], volumes) || volumes > 1000) {
        std::cerr << "gateway-emulator: --volumes wants a number from 0 to 1000\n";
        return 2;
      }
    } else {
      std::cerr << "gateway-emulator: " << arg << ": unknown option\n";
      usage();
      return 2;
    }
  }
  options.port = port;
  // Without a file options.password stays empty, which asks the emulator for a random one.
  if (!passwordFile.empty() && !readPassword(passwordFile, options.password)) {
    std::cerr << "gateway-emulator: cannot read a password from " << passwordFile << "\n";
    return 1;
  }

  // The serving threads must not take the signals that end the program.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // A new thread inherits the mask of its creator, so this must run before the gateway starts any.
  // sigwait below also needs both signals blocked, and one that arrives during the setup stays
  // pending until then.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  gwemu::GatewayEmulator gateway(options);
  if (!gateway.start()) {
    std::cerr << "gateway-emulator: cannot listen on " << options.bindAddress << " port " << port
              << "\n";
    return 1;
  }
  std::string shownPasswordFile = passwordFile;
  if (passwordFile.empty()) {
    const std::string certFile = gateway.caCertFile();
    // Keeps the folder with its slash: "/tmp/x/cert.pem" gives "/tmp/x/gateway-password". With no
    // slash, rfind returns npos, npos + 1 is 0, and the name is relative to the working directory.
    shownPasswordFile = certFile.substr(0, certFile.rfind('/') + 1) + "gateway-password";
    if (!writePrivateFile(shownPasswordFile, gateway.password() + "\n")) {
      std::cerr << "gateway-emulator: cannot create " << shownPasswordFile << "\n";
      return 1;
    }
  }

  const std::string systemId = gateway.addSystem(
      options.oldRelease ? "EMC ScaleIO Version: R1_32.402.1" : "EMC ScaleIO Version: R2_0.6035.0");
  // The pool needs the system's id and each volume needs both, hence the order.
  const std::string poolId = gateway.addStoragePool(systemId);
  std::cout << "address: " << gateway.address() << "\n"
            << "CA certificate: " << gateway.caCertFile() << "\n"
            << "user: " << gateway.user() << "\n"
            << "password file: " << shownPasswordFile << "\n"
            << "system id: " << systemId << "\n";
  for (int i = 1; i <= volumes; ++i) {
    const std::string name = "vol" + std::to_string(i);
    std::cout << "volume " << name << ": " << gateway.addVolume(systemId, poolId, name) << "\n";
  }
  for (const auto& sdc : gateway.sdcs())
    std::cout << "SDC " << sdc.ip << ": " << sdc.id << (sdc.thisHost ? " (this host)" : "") << "\n";
  // Output into a pipe is buffered, so without the flush a script waiting for these lines would
  // see nothing while the program sleeps in sigwait.
  std::cout << std::flush;

  int sig = 0;
  sigwait(&signals, &sig);
  gateway.stop();
  // Only the file made above is removed; one named by --password-file belongs to the caller.
  if (passwordFile.empty()) std::remove(shownPasswordFile.c_str());
  return 0;
}
