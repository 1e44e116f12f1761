/*
 * Checks that the listener table reports a view until its last listener for an event is removed or
 * the view is cleared.
 */
#include "host/listeners.hpp"

#include <gtest/gtest.h>

namespace {

using wrenly::host::ListenerTable;

TEST(ListenerTable, KnowsWhoListensUntilTheLastGoesOrTheDocumentChanges) {
  ListenerTable table;
  EXPECT_FALSE(table.anyone_listens("shell-output"));
  table.add("main", "shell-output", 1);
  table.add("main", "shell-output", 2);
  // Ids belong to a view: removing id 1 from "main" leaves this one alone.
  table.add("other", "shell-output", 1);
  table.add("main", "window-mode-changed", 3);
  EXPECT_TRUE(table.anyone_listens("shell-output"));
  EXPECT_EQ(table.views_listening("shell-output"), (std::vector<std::string>{"main", "other"}));

  table.remove("main", "shell-output", 1);
  table.remove("main", "shell-output", 9);  // unknown ids change nothing
  EXPECT_EQ(table.views_listening("shell-output"), (std::vector<std::string>{"main", "other"}));
  table.remove("main", "shell-output", 2);
  EXPECT_EQ(table.views_listening("shell-output"), (std::vector<std::string>{"other"}));

  // Clearing one view leaves the listeners of "main" in place.
  table.clear("other");
  EXPECT_FALSE(table.anyone_listens("shell-output"));
  EXPECT_TRUE(table.anyone_listens("window-mode-changed"));
}

}  // namespace
