/*
 * Turns a host name into a list of numeric IPv4 and IPv6 address texts, each wrapped in a
 * CObIPAddr. GetAllByName takes the test resolver when one is set, else resolve(), which lists
 * this machine's interfaces for an empty name and asks getaddrinfo for other names. Both paths of
 * resolve() go through numericText and appendUnique, so the list has no blanks or duplicates. The
 * test resolver is the one piece of shared state and is guarded by resolverMutex.
 */
#include "CObIPAddr.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <mutex>

namespace {

// Function-local statics are built on first use, so the mutex and the resolver can be used even
// while other static objects are still being initialized.
std::mutex& resolverMutex() {
  static std::mutex m;
  return m;
}
CObIPAddr::Resolver& testResolver() {
  static CObIPAddr::Resolver r;
  return r;
}

int toAf(CObIPAddr::IP_FAMILY family) {
  switch (family) {
    case CObIPAddr::IP_FAMILY_IPV4:
      return AF_INET;
    case CObIPAddr::IP_FAMILY_IPV6:
      return AF_INET6;
    default:
      return AF_UNSPEC;
  }
}

// Numeric text of an IPv4 or IPv6 socket address; empty for other families.
std::string numericText(const sockaddr* sa) {
  if (sa == nullptr) return std::string();
  // getnameinfo needs the exact size of the family's structure, which sockaddr itself does not
  // tell.
  socklen_t len = 0;
  if (sa->sa_family == AF_INET) {
    len = sizeof(sockaddr_in);
  } else if (sa->sa_family == AF_INET6) {
    len = sizeof(sockaddr_in6);
  } else {
    return std::string();
  }
  char host[NI_MAXHOST];
  if (getnameinfo(sa, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
    return std::string();
  return host;
}

bool isLoopback(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
  }
  return false;
}

void appendUnique(std::vector<std::string>& list, const std::string& text) {
  if (!text.empty() && std::find(list.begin(), list.end(), text) == list.end())
    list.push_back(text);
}

// This machine's own addresses, from the interfaces that are up; loopback last.
CObError interfaceAddresses(int af, std::vector<std::string>& out) {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return CObError::FromErrno(errno, "getifaddrs");
  // The list is freed on every return path; the entries point into it, so it must outlive the
  // loop.
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw, &freeifaddrs);
  std::vector<std::string> own;
  std::vector<std::string> loopback;
  for (const ifaddrs* i = list.get(); i != nullptr; i = i->ifa_next) {
    const sockaddr* sa = i->ifa_addr;
    // An interface without an address has a null ifa_addr, which the family test below would
    // dereference.
    if (sa == nullptr || (i->ifa_flags & IFF_UP) == 0) continue;
    if (af != AF_UNSPEC && sa->sa_family != af) continue;
    // With AF_UNSPEC, link-layer entries also get this far; numericText gives an empty text for
    // them and appendUnique drops it.
    appendUnique(isLoopback(sa) ? loopback : own, numericText(sa));
  }
  for (const std::string& a : loopback) appendUnique(own, a);
  out = std::move(own);
  return CObError::Success();
}

// Names under ".invalid" never resolve and are answered without a query.
bool isInvalidDomain(const std::string& name) {
  std::string n = name;
  // A fully qualified name may end in a dot, so "host.invalid." is treated like "host.invalid".
  if (!n.empty() && n.back() == '.') n.pop_back();
  std::transform(n.begin(), n.end(), n.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::string suffix = ".invalid";
  // The suffix includes its dot, so "notinvalid" does not match while "a.invalid" does.
  return n == "invalid" || (n.size() > suffix.size() &&
                            n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0);
}

CObError resolve(const std::string& name, CObIPAddr::IP_FAMILY family,
                 std::vector<std::string>& out) {
  const int af = toAf(family);
  if (name.empty()) return interfaceAddresses(af, out);
  if (isInvalidDomain(name))
    return CObError(EAI_NONAME, "cannot resolve [" + name + "]: " + gai_strerror(EAI_NONAME));
  addrinfo hints{};
  hints.ai_family = af;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
  addrinfo* raw = nullptr;
  int rc = getaddrinfo(name.c_str(), nullptr, &hints, &raw);
  if (rc != 0) {
    // EAI_SYSTEM only says that the reason is in errno, so errno is read here before another call
    // can change it.
    std::string reason = rc == EAI_SYSTEM ? CObError::FromErrno(errno, "getaddrinfo").AsString()
                                          : std::string(gai_strerror(rc));
    return CObError(rc, "cannot resolve [" + name + "]: " + reason);
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(raw, &freeaddrinfo);
  std::vector<std::string> found;
  for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next)
    appendUnique(found, numericText(a->ai_addr));
  // The caller's list is replaced only on success; the failure returns above leave it as it was.
  out = std::move(found);
  return CObError::Success();
}

bool isNumericAddress(const std::string& text) {
  // Sized for the 16 bytes of an IPv6 address, which also holds the 4 of an IPv4 one.
  unsigned char buf[sizeof(in6_addr)];
  if (inet_pton(AF_INET, text.c_str(), buf) == 1) return true;
  // An IPv6 address may carry a zone ("fe80::1%eth0").
  const std::string addr = text.substr(0, text.find('%'));
  return inet_pton(AF_INET6, addr.c_str(), buf) == 1;
}

}  // namespace

CObIPAddr::CObIPAddr(const std::string& text) : text_(text) {}

CObError CObIPAddr::GetAllByName(const char* name, std::vector<CObIPAddr>& out, IP_FAMILY family) {
  if (family != IP_FAMILY_ANY && family != IP_FAMILY_IPV4 && family != IP_FAMILY_IPV6)
    return CObError(EAI_FAMILY,
                    std::string("address family not supported: ") + gai_strerror(EAI_FAMILY));
  // The resolver is copied under the lock and called after it is released, so a slow lookup blocks
  // nobody and a resolver may itself call SetResolverForTesting without deadlock.
  Resolver r;
  {
    std::lock_guard<std::mutex> lock(resolverMutex());
    r = testResolver();
  }
  // A null name becomes the empty one, which resolve() takes as a request for this machine's own
  // addresses.
  const std::string host = name ? name : "";
  std::vector<std::string> texts;
  CObError err = r ? r(host, family, texts) : resolve(host, family, texts);
  if (err.IsError()) return err;
  out.clear();
  out.reserve(texts.size());
  for (const std::string& t : texts) out.emplace_back(t);
  return CObError::Success();
}

CObError CObIPAddr::GetAddressString(CObString& out) const {
  // The constructor accepts any text, so this is where a non-numeric one is reported; out is then
  // left unchanged.
  if (!isNumericAddress(text_)) return CObError(EINVAL, "not an IP address [" + text_ + "]");
  out = CObString(text_);
  return CObError::Success();
}

void CObIPAddr::SetResolverForTesting(Resolver r) {
  std::lock_guard<std::mutex> lock(resolverMutex());
  testResolver() = std::move(r);
}
