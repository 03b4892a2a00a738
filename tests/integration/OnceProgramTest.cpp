// pelmor from a shell script: one read with --once (its standard output and exit status),
// and the settings file read through the command line's parser.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "sim/PtyServer.h"
#include "tests/integration/Program.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

using testing_program::Program;

// The program with no settings of the user's and its error output out of the way.
std::function<void()> Quiet(const std::string& configHome) {
  return [configHome] {
    ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    ::unsetenv("PELMOR_PORT");
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
  };
}

TEST(OnceProgram, PrintsTheCodeOrTellsByItsExitStatus) {
  struct Case {
    const char* name;
    bool field;    // a tag in the emulator's field
    bool powered;  // the emulator answers
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"the built-in emulator", false, false, {"--simulate"}, 0, "999000012345678\n"},
      {"a reader with no tag", false, true, {"--port", "READER"}, 3, ""},
      {"a reader with a tag", true, true, {"--port", "READER"}, 0, "999000012340042\n"},
      {"a reader that never answers", false, false, {"--port", "READER", "--timeout", "1"}, 4, ""},
      {"no such port", false, false, {"--port", "MISSING"}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_rig::TempDir dir;
    sim::PtyServer reader(sim::ServerOptions{});
    ASSERT_EQ(reader.Start(), 0) << reader.ErrorText();
    reader.SetPowered(c.powered);
    if (c.field) {
      ASSERT_TRUE(reader.PutTag({"08", "999000012340042"}));
    }
    std::vector<std::string> args = {"--once", "--power", "always-on", "--app-dir", dir.Path().string()};
    for (const std::string& a : c.args) {
      args.push_back(a == "READER" ? reader.SlavePath() : a == "MISSING" ? (dir.Path() / "none").string() : a);
    }
    if (c.args.front() == "--simulate") args.erase(args.begin() + 1, args.begin() + 3);  // its own supply
    const auto start = std::chrono::steady_clock::now();
    Program p(args, Quiet(dir.Path().string()));
    EXPECT_EQ(p.Wait(), c.status);
    EXPECT_EQ(p.Output(), c.out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds{3});
  }
}

// The settings file holds long options; the command line wins over it; --print-config shows
// what is in effect, the password masked; a bad line names the file and the line.
TEST(ConfigProgram, TheFileHoldsOptionsUnderTheCommandLine) {
  testing_rig::TempDir dir;
  const std::filesystem::path file = dir.Path() / "gate1.conf";
  testing_rig::WriteFile(file,
                         "# the gate's reader\n"
                         "port = /dev/ttyUSB7\n"
                         "key-delay = 20\n"
                         "headless = true  # no windows\n"
                         "mqtt = mqtt://gate:s3cret@broker/gate1\n");
  Program shown({"--config", file.string(), "--key-delay", "30", "--print-config"}, Quiet(dir.Path().string()));
  EXPECT_EQ(shown.Wait(), 0);
  EXPECT_EQ(shown.Output(),
            "port = /dev/ttyUSB7\n"
            "headless = true\n"
            "key-delay = 30\n"
            "mqtt = mqtt://gate:***@broker/gate1\n");

  testing_rig::WriteFile(file, "key-delay = 20\nkey-delay = soon\n");
  Program bad({"--config", file.string(), "--print-config"}, [config = dir.Path().string()] {
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
  });
  EXPECT_EQ(bad.Wait(), 2);
  EXPECT_EQ(bad.Output(),
            "pelmor: " + file.string() + ":2: --key-delay takes milliseconds from 0 to 1000, not 'soon'\n");
}

}  // namespace
