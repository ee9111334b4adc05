#include <chrono>
#include <csignal>

#include <gtest/gtest.h>

#include "TestProcess.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;

class TProgramTest : public TBrimletTest {
protected:
  std::map<std::string, std::string> ProgramEnv(const std::string& display) const {
    return {{"DISPLAY", display}, {"QT_QPA_PLATFORM", ""}, {"HOME", TempPath().string()}};
  }
};

TEST_F(TProgramTest, StartsUnderXTicksAndEndsOnSigtermWithCodeZero) {
  TXvfb xvfb;
  const auto log = TempPath() / "brimlet.log";
  TChildProcess program({BRIMLET_PROGRAM}, ProgramEnv(xvfb.Display()), log);
  EXPECT_FALSE(program.Wait(2500ms)) << ReadFileText(log);  // still running after a few ticks
  program.Signal(SIGTERM);
  const auto code = program.Wait(20s);
  ASSERT_TRUE(code.has_value()) << "did not end on SIGTERM";
  EXPECT_EQ(*code, 0) << ReadFileText(log);
}

TEST_F(TProgramTest, MaintenanceSwitchesEndWithoutAWindow) {
  // No display at all: a window would fail to open.
  for (const char* switchText : {"-install", "/uninstall"}) {
    TChildProcess program({BRIMLET_PROGRAM, switchText, "-auto"},
                          {{"DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}, {"HOME", TempPath().string()}});
    const auto code = program.Wait(20s);
    ASSERT_TRUE(code.has_value()) << switchText;
    EXPECT_EQ(*code, 0) << switchText;
  }
}

}  // namespace
