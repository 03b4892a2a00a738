// The keyboard wedge where users have it: the window program hidden on a desktop, with a
// window manager (openbox, started by the test) and without one, typing into another
// program's window that has the focus (xterm, or a toolkit text box). Each scan puts a new
// tag into the reader's field and holds the scan button until its code has arrived, while
// the test watches the keyboard focus: it must never leave the receiving window.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/PtyServer.h"
#include "tests/integration/Program.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"
#include "tests/xserver/Xvfb.h"
// Xlib last: its macros clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/keysym.h>

#include "tests/xserver/XClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using xtest::Press;

constexpr int kScans = 50;
constexpr unsigned kF24Keycode = 202;
constexpr const char* kTargetTitle = "wedge-target";
// Qt, the emulator and the clients start under sanitizers: generous bounds.
constexpr milliseconds kStartTimeout{30000};
constexpr milliseconds kCodeTimeout{10000};

enum class Manager { Bare, Openbox };
enum class Receiver { Xterm, TextBox };

struct Desktop {
  Manager manager;
  Receiver receiver;
  int keyDelayMs;
};

std::string Name(const testing::TestParamInfo<Desktop>& info) {
  const Desktop& d = info.param;
  return std::string(d.manager == Manager::Openbox ? "Openbox" : "NoWindowManager") +
         (d.receiver == Receiver::Xterm ? "Xterm" : "TextBox") + "Delay" + std::to_string(d.keyDelayMs);
}

// A program of the desktop (a window manager, a receiving client), ended with the test.
std::unique_ptr<testing_rig::Process> StartClient(std::string program, std::vector<std::string> args,
                                                  const std::string& display) {
  return std::make_unique<testing_rig::Process>(std::move(program), std::move(args), [display] {
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  });
}
// One 32-bit property of a window, 0 when it has none (or is gone).
unsigned long Property(Display* d, Window w, const char* name, Atom type) {
  xtest::ErrorCatcher catcher(d);
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  unsigned long value = 0;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, type, &actual, &format, &count, &after,
                         &data) == Success &&
      data) {
    if (format == 32 && count == 1) value = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
  }
  return catcher.Sync() == 0 ? value : 0;
}

std::string Title(Display* d, Window w) {
  xtest::ErrorCatcher catcher(d);
  char* name = nullptr;
  std::string title;
  if (XFetchName(d, w, &name) && name) title = name;
  if (name) XFree(name);
  return catcher.Sync() == 0 ? title : std::string();
}

bool Viewable(Display* d, Window w) {
  xtest::ErrorCatcher catcher(d);
  XWindowAttributes attributes{};
  const bool known = XGetWindowAttributes(d, w, &attributes) != 0;
  return catcher.Sync() == 0 && known && attributes.map_state == IsViewable;
}

// The viewable windows below from, at any depth (a window manager puts frames around the
// programs' windows), for which match holds.
void Find(Display* d, Window from, const std::function<bool(Window)>& match, std::vector<Window>& found) {
  xtest::ErrorCatcher catcher(d);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, from, &root, &parent, &children, &count) || catcher.Sync() != 0) return;
  const std::vector<Window> below(children, children + count);
  if (children) XFree(children);
  for (Window w : below) {
    if (Viewable(d, w) && match(w)) found.push_back(w);
    Find(d, w, match, found);
  }
}

Window Parent(Display* d, Window w) {
  xtest::ErrorCatcher catcher(d);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  const bool known = XQueryTree(d, w, &root, &parent, &children, &count) != 0;
  if (children) XFree(children);
  return catcher.Sync() == 0 && known ? parent : None;
}

// Whether w is inside (or is) the window ancestor.
bool Within(Display* d, Window w, Window ancestor) {
  for (int depth = 0; w != None && depth < 32; ++depth, w = Parent(d, w))
    if (w == ancestor) return true;
  return false;
}

// An X server of the test's own, and a window manager where the test starts one.
class XDesktop : public testing::Test {
 protected:
  explicit XDesktop(std::string screen = "640x480") : server(std::move(screen)) {}

  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    ASSERT_TRUE(client.Open(server.Name()));
    d = client.display();
    root = DefaultRootWindow(d);
  }

  bool Until(const std::function<bool()>& done, milliseconds timeout) {
    const Clock::time_point end = Clock::now() + timeout;
    while (!done()) {
      if (Clock::now() >= end) return false;
      xtest::WaitReadable(client.Fd(), Clock::now() + milliseconds{5});
      client.Pump();
    }
    return true;
  }

  std::unique_ptr<testing_rig::Process> StartOpenbox() {
    auto manager = StartClient("openbox", {"--sm-disable"}, server.Name());
    EXPECT_TRUE(Until([&] { return Property(d, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW) != 0; }, kStartTimeout))
        << "openbox did not come up";
    return manager;
  }

  Window Named(const std::string& title) {
    std::vector<Window> found;
    Find(
        d, root, [&](Window w) { return Title(d, w) == title; }, found);
    return found.empty() ? None : found.front();
  }
  Window Target() { return Named(kTargetTitle); }
  bool PelmorShown() { return Named("Pelmor") != None; }
  Window Focus() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    return focus;
  }

  xtest::Xvfb server;
  xtest::XClient client;
  Display* d = nullptr;
  Window root = None;
  testing_rig::TempDir dir;
};

class DesktopWedge : public XDesktop, public testing::WithParamInterface<Desktop> {
 protected:
  // Gives the receiving window the focus as a user's click would: through the window
  // manager where there is one.
  void Activate(Window target) {
    if (GetParam().manager == Manager::Openbox) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = target;
      e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
      e.xclient.format = 32;
      e.xclient.data.l[0] = 2;  // from a pager: the user's own choice
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    } else {
      XSetInputFocus(d, target, RevertToPointerRoot, CurrentTime);
    }
    XSync(d, False);
  }
};

TEST_P(DesktopWedge, EveryCodeArrivesWholeInOrderAndTheFocusNeverLeavesTheReceivingWindow) {
  const Desktop desktop = GetParam();
  std::unique_ptr<testing_rig::Process> manager;
  if (desktop.manager == Manager::Openbox) manager = StartOpenbox();

  const std::filesystem::path received = dir.Path() / "received";
  const std::string enter = desktop.receiver == Receiver::Xterm ? "\r" : "\n";
  const auto receiver =
      desktop.receiver == Receiver::Xterm
          ? StartClient("xterm",
                        {"-title", kTargetTitle, "-e", "sh", "-c", "stty raw -echo; exec cat > " + received.string()},
                        server.Name())
          : StartClient(WEDGE_TEXTBOX, {kTargetTitle, received.string()}, server.Name());
  Window target = None;
  ASSERT_TRUE(Until([&] { return (target = Target()) != None; }, kStartTimeout)) << "the receiving window did not come";

  sim::PtyServer reader;
  ASSERT_EQ(reader.Start(), 0) << reader.ErrorText();
  reader.SetPowered(true);
  std::ofstream(dir.Path() / "Config.ini") << "NO_SPACE=1\r\nADD_CR=1\r\nADD_TAB=0\r\nPREFIX=1\r\nPREFIX:41:42\r\n"
                                              "SUFFIX=1\r\nSUFFIX:09\r\nAUTOHIDE=1\r\n";
  const std::string display = server.Name();
  testing_program::Program program(
      {"--port", reader.SlavePath(), "--power", "always-on", "--keys", "xtest", "--key-delay",
       std::to_string(desktop.keyDelayMs), "--app-dir", dir.Path().string()},
      [display] {
        ::dup2(STDOUT_FILENO, STDERR_FILENO);
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
      });
  const auto said = [&] {
    program.Collect();
    return program.Output();
  };
  // The window comes up, connects and hides itself with its settings.
  ASSERT_TRUE(Until([&] { return PelmorShown(); }, kStartTimeout)) << said();
  ASSERT_TRUE(Until([&] { return !PelmorShown(); }, kStartTimeout)) << said();

  Activate(target);
  ASSERT_TRUE(Until([&] { return Within(d, Focus(), target); }, kStartTimeout)) << "the receiving window has no focus";

  // The scanning picture: a window of the program's, mapped past the window manager.
  int pictures = 0;
  XSelectInput(d, root, SubstructureNotifyMask);
  client.onEvent = [&](const XEvent& e) {
    if (e.type == MapNotify && e.xmap.override_redirect &&
        Property(d, e.xmap.window, "_NET_WM_PID", XA_CARDINAL) == static_cast<unsigned long>(program.Pid()))
      ++pictures;
  };

  std::string expected;
  std::vector<std::string> stolen;  // where the focus was seen instead, and in which scan
  for (int scan = 0; scan < kScans; ++scan) {
    char code[16];
    std::snprintf(code, sizeof code, "99900001234%04d", scan);
    ASSERT_TRUE(reader.PutTag({"08", code}));
    expected += std::string("ab") + code + "\t" + enter;
    client.FakeKey(kF24Keycode, Press::Down);
    const bool arrived = Until(
        [&] {
          const Window focus = Focus();
          if (!Within(d, focus, target) && stolen.size() < 10)
            stolen.push_back("scan " + std::to_string(scan) + ": " + std::to_string(focus) + " \"" + Title(d, focus) +
                             "\"");
          return testing_rig::ReadFile(received).size() >= expected.size();
        },
        kCodeTimeout);
    client.FakeKey(kF24Keycode, Press::Up);
    if (!arrived || testing_rig::ReadFile(received) != expected) break;
  }
  client.onEvent = nullptr;

  EXPECT_EQ(testing_rig::ReadFile(received), expected) << said();
  EXPECT_TRUE(stolen.empty()) << testing::PrintToString(stolen);
  EXPECT_GE(pictures, kScans) << "the scanning picture was not shown at each scan";
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(10000), 0) << said();
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, DesktopWedge,
    testing::Values(Desktop{Manager::Openbox, Receiver::Xterm, 0}, Desktop{Manager::Openbox, Receiver::Xterm, 20},
                    Desktop{Manager::Openbox, Receiver::TextBox, 0}, Desktop{Manager::Openbox, Receiver::TextBox, 20},
                    Desktop{Manager::Bare, Receiver::Xterm, 0}, Desktop{Manager::Bare, Receiver::TextBox, 20}),
    Name);

// The window program as a new user meets it: a desktop size, a menu bar that Alt opens, and
// the size and place the user gave it back at the next start.
class DesktopWindow : public XDesktop {
 protected:
  // A laptop's screen.
  DesktopWindow() : XDesktop("1280x800") {}
  // The program against its emulator, with its settings in the test's folder.
  std::unique_ptr<testing_program::Program> Start() {
    const std::string display = server.Name();
    const std::string config = (dir.Path() / "config").string();
    return std::make_unique<testing_program::Program>(
        std::vector<std::string>{"--simulate", "--keys", "none", "--app-dir", dir.Path().string()}, [display, config] {
          ::dup2(STDOUT_FILENO, STDERR_FILENO);
          ::setenv("DISPLAY", display.c_str(), 1);
          ::setenv("QT_QPA_PLATFORM", "xcb", 1);
          ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        });
  }
  // The client area of the window: its place on the screen and its size.
  XRectangle Client(Window w) {
    xtest::ErrorCatcher catcher(d);
    XWindowAttributes a{};
    Window child = None;
    int x = 0, y = 0;
    XGetWindowAttributes(d, w, &a);
    XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
    if (catcher.Sync() != 0) return {};
    return {static_cast<short>(x), static_cast<short>(y), static_cast<unsigned short>(a.width),
            static_cast<unsigned short>(a.height)};
  }
  void Keys(std::initializer_list<KeySym> chord) {
    for (KeySym k : chord) client.FakeKey(XKeysymToKeycode(d, k), Press::Down);
    for (auto k = std::rbegin(chord); k != std::rend(chord); ++k) client.FakeKey(XKeysymToKeycode(d, *k), Press::Up);
  }
  // A window of the program mapped past the window manager: a menu that is open.
  bool MenuOpen(pid_t pid) {
    std::vector<Window> found;
    Find(
        d, root,
        [&](Window w) {
          XWindowAttributes a{};
          return XGetWindowAttributes(d, w, &a) && a.override_redirect &&
                 Property(d, w, "_NET_WM_PID", XA_CARDINAL) == static_cast<unsigned long>(pid);
        },
        found);
    return !found.empty();
  }
  void MoveResize(Window w, int x, int y, int width, int height) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "_NET_MOVERESIZE_WINDOW", False);
    e.xclient.format = 32;
    // North-west gravity; x, y, width and height given; from a pager, as a user's own act.
    e.xclient.data.l[0] = 1 | (1 << 8) | (1 << 9) | (1 << 10) | (1 << 11) | (2 << 12);
    e.xclient.data.l[1] = x;
    e.xclient.data.l[2] = y;
    e.xclient.data.l[3] = width;
    e.xclient.data.l[4] = height;
    XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(d, False);
  }
  void ActivateWindow(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;
    XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(d, False);
  }
};

TEST_F(DesktopWindow, OpensLargeAltOpensItsMenuAndItComesBackWhereItWasLeft) {
  const std::unique_ptr<testing_rig::Process> manager = StartOpenbox();
  auto program = Start();
  const auto said = [&] {
    program->Collect();
    return program->Output();
  };
  Window w = None;
  ASSERT_TRUE(Until([&] { return (w = Named("Pelmor")) != None; }, kStartTimeout)) << said();
  XRectangle opened{};
  ASSERT_TRUE(Until([&] { return (opened = Client(w)).width >= 640 && opened.height >= 400; }, kStartTimeout))
      << opened.width << "x" << opened.height;

  ActivateWindow(w);
  ASSERT_TRUE(Until([&] { return Within(d, Focus(), w); }, kStartTimeout)) << "the window has no focus";
  Keys({XK_Alt_L, XK_f});
  EXPECT_TRUE(Until([&] { return MenuOpen(program->Pid()); }, kStartTimeout)) << "Alt+F opened no menu";
  Keys({XK_Escape});
  ASSERT_TRUE(Until([&] { return !MenuOpen(program->Pid()); }, kStartTimeout));

  MoveResize(w, 150, 90, 900, 620);
  XRectangle placed{};
  ASSERT_TRUE(Until(
      [&] {
        placed = Client(w);
        return placed.width == 900 && placed.height == 620 && placed.x > 150;
      },
      kStartTimeout))
      << placed.x << "," << placed.y << " " << placed.width << "x" << placed.height;
  ActivateWindow(w);
  ASSERT_TRUE(Until([&] { return Within(d, Focus(), w); }, kStartTimeout));
  Keys({XK_Control_L, XK_q});
  EXPECT_EQ(program->Wait(10000), 0) << said();
  EXPECT_NE(testing_rig::ReadFile(dir.Path() / "config" / "pelmor" / "pelmor.conf").find(",900,620\n"),
            std::string::npos);

  program = Start();
  ASSERT_TRUE(Until([&] { return (w = Named("Pelmor")) != None; }, kStartTimeout)) << said();
  XRectangle again{};
  EXPECT_TRUE(Until(
      [&] {
        again = Client(w);
        return again.x == placed.x && again.y == placed.y && again.width == 900 && again.height == 620;
      },
      kStartTimeout))
      << again.x << "," << again.y << " " << again.width << "x" << again.height << ", left at " << placed.x << ","
      << placed.y;
  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(10000), 0) << said();
}

}  // namespace
