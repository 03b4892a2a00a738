// Signals to the window program under a real X server (Xvfb, started by the test) while a
// message box of it is open: the box and the program end, as after a close request.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "tests/integration/Program.h"
#include "tests/support/TempDir.h"
#include "tests/xserver/Xvfb.h"
// Xlib last: its macros clash with names in the headers above.
#include "tests/xserver/XClient.h"

namespace {

using std::chrono::milliseconds;

// The program starts Qt under sanitizers: its window may take a while.
constexpr milliseconds kStartTimeout{30000};
constexpr int kExitTimeoutMs = 10000;
// The program's exit status when the reader's port could not be opened at start.
constexpr int kPortNotOpened = 1;

bool IsNamed(Display* d, Window w, const std::string& wanted) {
  // The window may be gone by the time it is asked about.
  xtest::ErrorCatcher catcher(d);
  char* name = nullptr;
  const bool named = XFetchName(d, w, &name) != 0 && name;
  const bool same = named && std::string(name) == wanted;
  if (name) XFree(name);
  return catcher.Sync() == 0 && same;
}

// Regression: SIGTERM was not acted on while a message box was open (the program went on
// for as long as the box stayed); it now ends the box and then the program, as "quit" does.
TEST(WindowSignals, ASignalEndsTheProgramWhileAMessageBoxIsOpen) {
  xtest::Xvfb server;
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;
  xtest::XClient client;
  ASSERT_TRUE(client.Open(server.Name()));
  Display* d = client.display();
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  const std::function<void()> pump = [&] { client.Pump(); };

  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    testing_rig::TempDir dir;
    // A port that is not there: the window opens with the box "ERROR while opening comport".
    const std::string display = server.Name();
    const std::string config = (dir.Path() / "config").string();
    testing_program::Program program(
        {"--port", (dir.Path() / "ttyMISSING").string(), "--keys", "none", "--app-dir", dir.Path().string()},
        [display, config] {
          ::dup2(STDOUT_FILENO, STDERR_FILENO);
          ::setenv("DISPLAY", display.c_str(), 1);
          ::setenv("QT_QPA_PLATFORM", "xcb", 1);
          ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        });
    bool boxShown = false;
    client.onEvent = [&](const XEvent& e) {
      if (e.type == MapNotify && IsNamed(d, e.xmap.window, "Error")) boxShown = true;
    };
    ASSERT_TRUE(xtest::PumpUntil(
        client.Fd(), pump, [&] { return boxShown; }, kStartTimeout))
        << "the box did not come up; output:\n"
        << (program.Collect(), program.Output());
    client.onEvent = nullptr;
    ASSERT_TRUE(program.WaitUntilItCatches(sig));
    program.Signal(sig);
    EXPECT_EQ(program.Wait(kExitTimeoutMs), kPortNotOpened) << program.Output();
  }
}

}  // namespace
