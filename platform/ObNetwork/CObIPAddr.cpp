#include "CObIPAddr.h"

// Placeholder until the resolver lands.
CObIPAddr::CObIPAddr(const std::string& text) : text_(text) {}
CObError CObIPAddr::GetAllByName(const char*, std::vector<CObIPAddr>&, IP_FAMILY) {
  return CObError(-1, "not implemented");
}
CObError CObIPAddr::GetAddressString(CObString& out) const {
  out = CObString(text_);
  return CObError::Success();
}
void CObIPAddr::SetResolverForTesting(Resolver) {}
