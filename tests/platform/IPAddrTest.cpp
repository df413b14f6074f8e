/*
 * Checks how CObIPAddr turns names into addresses and addresses back into text. The tests fill a
 * vector through GetAllByName, convert it with texts and compare strings, so address objects are
 * not compared directly. Four tests run without a scripted resolver and depend on the machine's
 * own name lookup for localhost and its own addresses. The last test swaps in a scripted resolver
 * through a static setter, which stays in force for later lookups until it is set back to nullptr.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CObIPAddr.h"

namespace {

// Keeps one entry per address, in order. A failed conversion is only recorded by EXPECT, because
// ASSERT cannot be used in a function that returns a value.
std::vector<std::string> texts(const std::vector<CObIPAddr>& addrs) {
  std::vector<std::string> out;
  for (const CObIPAddr& a : addrs) {
    CObString s;
    EXPECT_FALSE(a.GetAddressString(s).IsError());
    out.push_back(s.str());
  }
  return out;
}

// Works on a copy, since sorting would destroy the order that callers still check. Sorting puts
// equal texts side by side: b, a, b becomes a, b, b.
bool hasDuplicates(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return std::adjacent_find(v.begin(), v.end()) != v.end();
}

TEST(CObIPAddrTest, LookupByNameAndFamily) {
  struct Row {
    const char* label;
    const char* name;
    CObIPAddr::IP_FAMILY family;
    bool ok;
    std::vector<std::string> expected;  // empty: only checked for success
  } rows[] = {
      {"numeric IPv4", "127.0.0.1", CObIPAddr::IP_FAMILY_IPV4, true, {"127.0.0.1"}},
      {"numeric IPv6", "::1", CObIPAddr::IP_FAMILY_IPV6, true, {"::1"}},
      {"numeric IPv6 any family", "::1", CObIPAddr::IP_FAMILY_ANY, true, {"::1"}},
      {"IPv6 address asked as IPv4", "::1", CObIPAddr::IP_FAMILY_IPV4, false, {}},
      {"reserved invalid domain", "no-such-host.invalid", CObIPAddr::IP_FAMILY_IPV4, false, {}},
      {"invalid domain, trailing dot", "host.INVALID.", CObIPAddr::IP_FAMILY_IPV4, false, {}},
      {"unknown family value", "127.0.0.1", static_cast<CObIPAddr::IP_FAMILY>(7), false, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // Starting with one address shows both outcomes: success must replace it, failure must leave
    // it alone.
    std::vector<CObIPAddr> out{CObIPAddr("192.0.2.99")};
    CObError err = CObIPAddr::GetAllByName(r.name, out, r.family);
    ASSERT_EQ(!err.IsError(), r.ok) << err.AsString();
    if (r.ok) {
      EXPECT_EQ(texts(out), r.expected);
    } else {
      EXPECT_FALSE(err.AsString().empty());
      EXPECT_EQ(texts(out), std::vector<std::string>{"192.0.2.99"});  // left as it was
    }
  }
}

TEST(CObIPAddrTest, LocalhostResolvesToLoopback) {
  std::vector<CObIPAddr> out;
  CObError err = CObIPAddr::GetAllByName("localhost", out, CObIPAddr::IP_FAMILY_IPV4);
  ASSERT_FALSE(err.IsError()) << err.AsString();
  std::vector<std::string> list = texts(out);
  // Only presence is required, because a hosts file may give localhost further addresses.
  EXPECT_NE(std::find(list.begin(), list.end(), "127.0.0.1"), list.end());
  EXPECT_FALSE(hasDuplicates(list));
}

TEST(CObIPAddrTest, EmptyNameGivesOwnAddressesLoopbackLast) {
  std::vector<CObIPAddr> out;
  CObError err = CObIPAddr::GetAllByName("", out, CObIPAddr::IP_FAMILY_IPV4);
  ASSERT_FALSE(err.IsError()) << err.AsString();
  std::vector<std::string> list = texts(out);
  ASSERT_FALSE(list.empty());
  EXPECT_FALSE(hasDuplicates(list));
  auto isLoopback = [](const std::string& a) { return a.rfind("127.", 0) == 0; };
  EXPECT_TRUE(isLoopback(list.back()));
  auto firstLoopback = std::find_if(list.begin(), list.end(), isLoopback);
  EXPECT_TRUE(std::all_of(firstLoopback, list.end(), isLoopback)) << "loopback not last";
  for (const std::string& a : list) EXPECT_EQ(a.find(':'), std::string::npos) << a;

  std::vector<CObIPAddr> fromNull;
  ASSERT_FALSE(CObIPAddr::GetAllByName(nullptr, fromNull, CObIPAddr::IP_FAMILY_IPV4).IsError());
  EXPECT_EQ(texts(fromNull), list);
}

TEST(CObIPAddrTest, UnresolvableNameGivesReadableReason) {
  std::vector<CObIPAddr> out;
  CObError err = CObIPAddr::GetAllByName("no-such-host.invalid", out, CObIPAddr::IP_FAMILY_IPV4);
  ASSERT_TRUE(err.IsError());
  EXPECT_NE(err.AsString().find("no-such-host.invalid"), std::string::npos) << err.AsString();
  // This is glibc's wording, so a C library with other texts would fail here.
  EXPECT_NE(err.AsString().find("Name or service not known"), std::string::npos) << err.AsString();
}

TEST(CObIPAddrTest, ResolverSeamReplacesLookupUntilReset) {
  std::string seenName;
  CObIPAddr::IP_FAMILY seenFamily = CObIPAddr::IP_FAMILY_ANY;
  CObIPAddr::SetResolverForTesting([&](const std::string& name, CObIPAddr::IP_FAMILY family,
                                       std::vector<std::string>& addresses) {
    seenName = name;
    seenFamily = family;
    if (name == "down") return CObError(-2, "scripted failure");
    // All three entries must come back although IPv4 was asked for: scripted answers are neither
    // filtered by family nor checked for valid text.
    addresses = {"192.0.2.7", "not-an-address", "2001:db8::1"};
    return CObError::Success();
  });
  std::vector<CObIPAddr> out;
  ASSERT_FALSE(CObIPAddr::GetAllByName("gw01", out, CObIPAddr::IP_FAMILY_IPV4).IsError());
  EXPECT_EQ(seenName, "gw01");
  EXPECT_EQ(seenFamily, CObIPAddr::IP_FAMILY_IPV4);
  ASSERT_EQ(out.size(), 3u);
  CObString s;
  EXPECT_FALSE(out[0].GetAddressString(s).IsError());
  EXPECT_EQ(s.str(), "192.0.2.7");
  // A text that is no address fails its conversion, so callers can skip it.
  EXPECT_TRUE(out[1].GetAddressString(s).IsError());
  EXPECT_FALSE(out[2].GetAddressString(s).IsError());
  EXPECT_EQ(s.str(), "2001:db8::1");
  CObError err = CObIPAddr::GetAllByName("down", out, CObIPAddr::IP_FAMILY_IPV4);
  EXPECT_EQ(err.AsString(), "scripted failure");

  // Removes the script before the locals it captured by reference go out of scope. The next lookup
  // must give one address instead of the scripted three.
  CObIPAddr::SetResolverForTesting(nullptr);
  ASSERT_FALSE(CObIPAddr::GetAllByName("127.0.0.1", out, CObIPAddr::IP_FAMILY_IPV4).IsError());
  EXPECT_EQ(texts(out), std::vector<std::string>{"127.0.0.1"});
  EXPECT_TRUE(CObIPAddr().GetAddressString(s).IsError());
}

}  // namespace
