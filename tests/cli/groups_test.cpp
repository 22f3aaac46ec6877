// The group registry: the dispatch, help and alias tables all come from the
// descriptors, so a descriptor that contradicts itself or another shows here.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "cli/group.h"
#include "cli/help.h"

namespace ks::cli {
namespace {

TEST(GroupRegistry, EveryWordAndAliasNamesOneGroup) {
  std::set<std::string_view> claimed;
  for (const Group* g : groups()) {
    EXPECT_TRUE(claimed.insert(g->word).second) << g->word;
    EXPECT_EQ(findGroup(g->word), g) << g->word;
    for (std::string_view a : g->aliases) {
      EXPECT_TRUE(claimed.insert(a).second) << a;
      EXPECT_EQ(findGroup(a), g) << a;
      EXPECT_EQ(resolveAlias(a), g->word);
    }
    EXPECT_NE(g->entry, nullptr) << g->word << " answers nothing";
  }
  EXPECT_EQ(findGroup("version"), nullptr);
  EXPECT_EQ(findGroup("workflows"), nullptr);
}

TEST(GroupRegistry, HelpEntriesSitUnderTheirGroupAndReachTheHelpTable) {
  for (const Group* g : groups()) {
    for (const HelpEntry& e : g->help) {
      std::string_view first = e.path.substr(0, e.path.find(' '));
      EXPECT_EQ(first, g->word) << e.path;
      EXPECT_EQ(helpWriterFor(e.path), e.writer) << e.path;
    }
  }
}

}  // namespace
}  // namespace ks::cli
