#include "GUI.Program.h"

#include <gtest/gtest.h>

namespace {

struct TSwitchCase {
  const char* Name;
  std::vector<std::string> Args;
  bool HasInstall;
  bool StartsNormally;
};

TEST(GUIProgramTest, SwitchTable) {
  const TSwitchCase cases[] = {
      // name                      arguments (0 is the program)             install start
      {"dash", {"brimlet", "-install"}, true, false},
      {"slash", {"brimlet", "/install"}, true, false},
      {"capitals", {"brimlet", "-Install"}, false, true},
      {"trailing letters", {"brimlet", "-installx"}, false, true},
      {"no switch character", {"brimlet", "install"}, false, true},
      {"double dash", {"brimlet", "--install"}, false, true},
      {"program path never tested", {"-install"}, false, true},
      {"uninstall", {"brimlet", "/uninstall"}, false, false},
      {"install with uninstall", {"brimlet", "-uninstall", "-install"}, true, false},
      {"auto with install", {"brimlet", "-auto", "/install"}, true, false},
      {"auto alone", {"brimlet", "-auto"}, false, true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(HasSwitch(row.Args, "install"), row.HasInstall);
    EXPECT_EQ(MaintenanceAllowsStart(row.Args), row.StartsNormally);
  }
  EXPECT_TRUE(HasSwitch({"brimlet", "/auto"}, "auto"));
}

}  // namespace
