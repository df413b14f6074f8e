/*
 * Runs tables of texts through the parser and compares each result with the exact map or list
 * expected. Each call uses a new temporary parser, so results pass only through the containers
 * handed in. These are filled but not cleared, which is why each case starts from its own
 * container. The splitters treat an empty tail differently: the key/value form keeps it as an
 * entry, while the list form drops it.
 */
#include "CMParser.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

namespace {

using Items = std::vector<std::string>;

TEST(CMParserTest, KeyValueSplitting) {
  struct Case {
    const char* label;
    std::string text;
    PropertyMap want;
  };
  // A piece without a colon becomes both key and value. So "a:1," splits into "a:1" and "", and
  // the empty piece yields an entry with empty key and empty value.
  const Case cases[] = {
      {"two items", "a:1,b:2", {{"a", "1"}, {"b", "2"}}},
      {"later key overwrites", "a:1,a:2", {{"a", "2"}}},
      {"only the first colon splits", "time:12:30", {{"time", "12:30"}}},
      {"empty text is one empty entry", "", {{"", ""}}},
      {"trailing comma adds an empty entry", "a:1,", {{"a", "1"}, {"", ""}}},
      {"item without colon is its own key", "flag", {{"flag", "flag"}}},
      {"empty middle item", "a:1,,b:2", {{"a", "1"}, {"", ""}, {"b", "2"}}},
      {"spaces are kept", " k : v", {{" k ", " v"}}},
      {"empty key and value", ":", {{"", ""}}},
      {"value may be empty", "k:", {{"k", ""}}},
      {"array info",
       "arrayId:1a2b,hostName:gw01:443,hostUserName:admin",
       {{"arrayId", "1a2b"}, {"hostName", "gw01:443"}, {"hostUserName", "admin"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PropertyMap got;
    CMParser().getKeyValues(c.text, got);
    EXPECT_EQ(got, c.want);
  }
}

TEST(CMParserTest, KeyValuesKeepEntriesAlreadyPresent) {
  PropertyMap map{{"kept", "x"}, {"a", "old"}};
  CMParser().getKeyValues("a:new", map);
  EXPECT_EQ(map, (PropertyMap{{"kept", "x"}, {"a", "new"}}));
}

TEST(CMParserTest, ListSplitting) {
  struct Case {
    const char* label;
    std::string text;
    std::string separator;
    Items want;
  };
  // Only the last piece is dropped when empty: "x||y|" gives x, "", y. A lone "|" therefore still
  // yields one empty item, from before the separator, while an empty text yields none.
  const Case cases[] = {
      {"empty middle kept, empty last dropped", "x||y|", "|", {"x", "", "y"}},
      {"empty text appends nothing", "", "|", {}},
      {"no separator", "/dev/scinia", "|", {"/dev/scinia"}},
      {"leading separator", "|a", "|", {"", "a"}},
      {"lone separator", "|", "|", {""}},
      {"semicolon list", "10.0.0.1;10.0.0.2", ";", {"10.0.0.1", "10.0.0.2"}},
      {"comma list keeps spaces", "a, b", ",", {"a", " b"}},
      {"other separators are content", "a,b|c", ";", {"a,b|c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The seeded item shows that existing content survives in front of the new items.
    Items vec{"before"};
    CMParser().getValues(c.text, c.separator, vec);
    Items wantVec{"before"};
    wantVec.insert(wantVec.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(vec, wantVec) << "vector form appends, never clears";

    std::list<std::string> lst;
    CMParser().getValues(c.text, c.separator, lst);
    EXPECT_EQ(Items(lst.begin(), lst.end()), c.want) << "list form";

    // The overloads without a separator argument split at "|", so only these rows hold for them.
    if (c.separator == "|") {
      Items pipeVec;
      std::list<std::string> pipeList;
      CMParser().getValues(c.text, pipeVec);
      CMParser().getValues(c.text, pipeList);
      EXPECT_EQ(pipeVec, c.want) << "default separator, vector";
      EXPECT_EQ(Items(pipeList.begin(), pipeList.end()), c.want) << "default separator, list";
    }
  }
}

TEST(CMParserTest, SetKeyValuesFillsExistingEntriesInKeyOrder) {
  struct Case {
    const char* label;
    std::string text;
    PropertyMap want;
  };
  // Items are matched to sorted keys, not to the order written here: "1|2" sets a and b and leaves
  // c. Unlike getValues, an empty tail counts, so "1|" sets b to "".
  const PropertyMap start{{"b", "old-b"}, {"a", "old-a"}, {"c", "old-c"}};
  const Case cases[] = {
      {"one item per entry", "1|2|3", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"fewer items leave the rest", "1|2", {{"a", "1"}, {"b", "2"}, {"c", "old-c"}}},
      {"empty remainder is assigned", "1|", {{"a", "1"}, {"b", ""}, {"c", "old-c"}}},
      {"extra items are dropped", "1|2|3|4|5", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"empty text empties the first", "", {{"a", ""}, {"b", "old-b"}, {"c", "old-c"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PropertyMap map = start;
    CMParser().setKeyValues(c.text, map);
    EXPECT_EQ(map, c.want);
  }
  PropertyMap empty;
  CMParser().setKeyValues("1|2", empty);
  EXPECT_TRUE(empty.empty()) << "keys are never created";
}

TEST(CMParserTest, CaseConversionInPlace) {
  // The last two bytes are one UTF-8 letter; both conversions must leave non-ASCII bytes alone.
  std::string s = "Vmware-ESX_01 \xC3\xA9";
  EXPECT_EQ(CMParser().toUpper(s), 0);
  EXPECT_EQ(s, "VMWARE-ESX_01 \xC3\xA9");
  EXPECT_EQ(CMParser().toLower(s), 0);
  EXPECT_EQ(s, "vmware-esx_01 \xC3\xA9");
}

}  // namespace
