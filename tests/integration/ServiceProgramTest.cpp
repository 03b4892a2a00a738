// pelmor as a systemd notify service: the test stands in for the service manager with a
// datagram socket of its own as NOTIFY_SOCKET and a watchdog in WATCHDOG_USEC.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"
#include "tests/integration/Program.h"
#include "tests/support/TempDir.h"

namespace {

using testing_program::kBudgetMs;
using testing_program::Program;

// The manager's end: the messages as they come, one string per datagram.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_.Reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    bound_ = fd_ && ::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  bool Bound() const { return bound_; }
  const std::string& Path() const { return path_; }
  // Reads messages until one holds line; false when the budget runs out first.
  bool WaitFor(const std::string& line, int budgetMs = kBudgetMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
    for (;;) {
      if (Count(line) > seen_[line]) {
        ++seen_[line];
        return true;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_.Get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd_.Get(), buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) messages_.emplace_back(buf, static_cast<size_t>(n));
    }
  }
  // The messages that hold line among their lines.
  size_t Count(const std::string& line) const {
    size_t n = 0;
    for (const std::string& m : messages_)
      if (("\n" + m + "\n").find("\n" + line) != std::string::npos) ++n;
    return n;
  }
  const std::vector<std::string>& Messages() const { return messages_; }
  std::string All() const {
    std::string all;
    for (const std::string& m : messages_) all += "[" + m + "]\n";
    return all;
  }

 private:
  std::string path_;
  platform::UniqueFd fd_;
  bool bound_ = false;
  std::vector<std::string> messages_;
  std::map<std::string, size_t> seen_;  // how many of the messages with a line WaitFor took
};

TEST(ServiceProgram, TellsTheManagerReadyStatusWatchdogAndStopping) {
  testing_rig::TempDir dir;
  NotifySocket manager((dir.Path() / "notify").string());
  ASSERT_TRUE(manager.Bound()) << std::strerror(errno);
  // A watchdog of 0.4 s: the keep-alive comes every 0.2 s from the message loop. A broker
  // that refuses the connection puts the spooling in the status.
  Program p({"--headless", "--simulate", "--app-dir", dir.Path().string(), "--mqtt", "mqtt://127.0.0.1:1/gate1"}, [&] {
    ::setenv("NOTIFY_SOCKET", manager.Path().c_str(), 1);
    ::setenv("WATCHDOG_USEC", "400000", 1);
    ::setenv("WATCHDOG_PID", std::to_string(::getpid()).c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
  });
  ASSERT_TRUE(manager.WaitFor("READY=1")) << manager.All() << p.Output();
  // Ready once the port is open: the message names the reader's port and the broker's state.
  std::string ready;
  for (const std::string& m : manager.Messages())
    if (m.find("READY=1") != std::string::npos) ready = m;
  EXPECT_NE(ready.find("\nSTATUS=Connected to /dev/pts/"), std::string::npos) << manager.All();
  EXPECT_NE(ready.find("; MQTT spooling "), std::string::npos) << manager.All();
  EXPECT_EQ(manager.Count("READY=1"), 1u) << manager.All();
  // The keep-alive goes on while the program runs.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(manager.WaitFor("WATCHDOG=1")) << manager.All();
  ASSERT_TRUE(p.WaitFor("Version: Pelmor (WCE) v3.05")) << p.Output();
  p.Signal(SIGTERM);
  EXPECT_TRUE(manager.WaitFor("STOPPING=1")) << manager.All();
  EXPECT_EQ(p.Wait(), 0) << p.Output();
}

}  // namespace
