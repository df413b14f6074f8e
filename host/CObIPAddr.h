// Address resolution of the host product's network library.
#pragma once

#include <netinet/in.h>
#include <functional>
#include <string>
#include <vector>

#include "CObError.h"
#include "CObString.h"

class CObIPAddr {
 public:
  // Family values as the host product numbers them: 2 is IPv4.
  enum IP_FAMILY { IP_FAMILY_ANY = 0, IP_FAMILY_IPV4 = 2, IP_FAMILY_IPV6 = 10 };

  CObIPAddr() = default;
  explicit CObIPAddr(const std::string& text);

  // Every address of the name in the given family. An empty name answers with
  // this machine's own addresses (from its interfaces, loopback last).
  static CObError GetAllByName(const char* name, std::vector<CObIPAddr>& out, IP_FAMILY family);
  CObError GetAddressString(CObString& out) const;

  // Test seam: replaces the resolver for the whole process; an empty function
  // restores the real one.
  using Resolver = std::function<CObError(const std::string& name, IP_FAMILY family,
                                          std::vector<std::string>& addresses)>;
  static void SetResolverForTesting(Resolver r);

 private:
  std::string text_;
};
