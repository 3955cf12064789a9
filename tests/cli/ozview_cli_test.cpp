// ozview as a build script runs it: no controlling terminal, stdin /dev/null.
// PNG files and text need none; the terminal view says that it needs one.
#include <gtest/gtest.h>

#include <string>

#include "tests/cli/run_tool.h"
#include "tests/support/scratch.h"

namespace {

using testing_support::run_tool;
using testing_support::ScratchDir;
using testing_support::test_data;
using testing_support::ToolRun;

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Every run here passes true for a new session, so the child has no controlling terminal to fall
// back on.
TEST(OzviewCommandLine, WorksWithoutATerminalExceptForTheView) {
  const std::string ozview = testing_support::tool_path("ozview");
  const std::string fli = test_data("fli/ANN2.FLI");
  ScratchDir out;

  ToolRun r = run_tool(ozview, {"--png", out.path(), fli}, ".", true);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_TRUE(out.exists("ANN2-000.png"));
  EXPECT_TRUE(out.exists("ANN2-018.png"));
  // Numbering starts at 000, so the 19 frames end at 018, and the count shows that nothing else
  // was written.
  EXPECT_EQ(out.list().size(), 19u);

  r = run_tool(ozview, {"--info", fli}, ".", true);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "frames 19")) << r.out;

  for (const char* help : {"--help", "-h"}) {
    r = run_tool(ozview, {help}, ".", true);
    EXPECT_EQ(r.code, 0);
    // rfind with position 0 can match only at the start, so the result 0 means that the output
    // begins with this text.
    EXPECT_EQ(r.out.rfind("Usage: ozview ", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }
  r = run_tool(ozview, {"--version"}, ".", true);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "ozview " OZ_PROJECT_VERSION "\n");

  // A file name without an option asks for the terminal view, which ends with 90 and leaves stdout
  // empty.
  r = run_tool(ozview, {fli}, ".", true);
  EXPECT_EQ(r.code, 90);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(contains(r.err, "ozview: no terminal to draw on")) << r.err;

  // The file is a good one, yet the result is 64 and not 90: the unknown option is reported
  // instead of the absent terminal.
  r = run_tool(ozview, {"--frobnicate", fli}, ".", true);
  EXPECT_EQ(r.code, 64);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(contains(r.err, "unknown option '--frobnicate'")) << r.err;
}

}  // namespace
