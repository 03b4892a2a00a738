// The reader port's receive side on the headless host's virtual clock: a port it watches for
// input (a real pseudo-terminal whose master plays the reader), a port it polls and a port
// that fails to read (the in-memory port). Each step with the pseudo-terminal waits (bounded,
// in real time) until the kernel holds the bytes written, then lets the virtual loop run, so
// the moments seen are those of the virtual clock.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/headless/HeadlessHost.h"
#include "link/ReaderPort.h"
#include "platform/linux/PosixSerialPorts.h"
#include "platform/UniqueFd.h"
#include "tests/fakes/FakeSerialPorts.h"

namespace {

using platform::UniqueFd;
using readerlink::ReaderPort;

// The lines handed over, with the virtual moment of each.
using Handed = std::vector<std::pair<uint64_t, std::string>>;

// The reader port with its owner's receive tick, run as the main window runs it: started at
// the open, then every kReceivePeriodMs while the port needs it.
class PortOwner {
 public:
  PortOwner(platform::ISerialPorts& serial, fw::HeadlessHost& loop, Handed& handed)
      : loop_(loop),
        port_(serial, loop,
              {[this, &handed](const std::string& line) { handed.emplace_back(loop_.NowMs(), line); },
               [this] {
                 ++lost;
                 Close();
               },
               [this] { UpdateTick(); }}) {}

  void Open(platform::CommHandle handle) {
    tick_.Start(ReaderPort::kReceivePeriodMs, [this] { OnTick(); });
    port_.Open(handle);
    UpdateTick();
  }
  void Close() {
    tick_.Cancel();
    port_.Close();
  }
  ReaderPort& Port() { return port_; }
  bool ReceiveTickRuns() const { return tick_.Pending(); }
  int lost = 0;

 private:
  void OnTick() {
    // The tick is periodic: the next one is due a period after this one.
    tick_.Start(ReaderPort::kReceivePeriodMs, [this] { OnTick(); });
    port_.Tick();
    if (!port_.IsOpen()) return;
    UpdateTick();
  }
  void UpdateTick() {
    if (!port_.IsOpen()) return;
    const bool needed = port_.NeedsTick();
    if (needed == tick_.Pending()) return;
    if (needed) {
      tick_.Start(ReaderPort::kReceivePeriodMs, [this] { OnTick(); });
    } else {
      tick_.Cancel();
    }
  }

  fw::HeadlessHost& loop_;
  platform::LoopTimer tick_{loop_};
  ReaderPort port_;
};

struct Pacing : ::testing::Test {
  UniqueFd master;
  UniqueFd slave;  // kept open so the pseudo-terminal stays up between the port's opens
  std::string path;
  fw::HeadlessHost host;  // virtual clock
  std::unique_ptr<platform::PosixSerialPorts> serial;
  platform::CommHandle handle = 0;
  Handed handed;
  std::unique_ptr<PortOwner> owner;

  void SetUp() override {
    int m = -1;
    int s = -1;
    char name[128] = {};
    ASSERT_EQ(::openpty(&m, &s, name, nullptr, nullptr), 0);
    master = UniqueFd(m);
    slave = UniqueFd(s);
    ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
    path = name;
    serial = std::make_unique<platform::PosixSerialPorts>(path);
    owner = std::make_unique<PortOwner>(*serial, host, handed);
    handle = serial->Open(u"COM1:");
    ASSERT_NE(handle, 0u);
    owner->Open(handle);
    Quiet(200);
  }
  void TearDown() override {
    owner.reset();
    if (handle != 0) serial->Close(handle);
  }

  int PortFd() { return serial->ReadinessFd(handle); }
  // Anything the port's side wrote is read off so it never fills the master.
  void Drain() {
    char chunk[256];
    while (::read(master.Get(), chunk, sizeof chunk) > 0) {
    }
  }
  // The reader sends bytes; returns once the program's side holds all of them.
  void Send(const std::string& bytes) {
    Drain();
    int before = 0;
    ::ioctl(PortFd(), FIONREAD, &before);
    ASSERT_EQ(::write(master.Get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int buffered = 0;
    while ((::ioctl(PortFd(), FIONREAD, &buffered) != 0 || buffered < before + static_cast<int>(bytes.size())) &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd p{master.Get(), POLLIN, 0};
      ::poll(&p, 1, 1);
    }
    ASSERT_GE(buffered, before + static_cast<int>(bytes.size()));
  }
  // Runs the virtual loop, fd watches included, for ms.
  void Quiet(uint64_t ms) {
    host.RunUntil([] { return false; }, ms);
  }
  void RunUntilHanded(size_t n) {
    ASSERT_TRUE(host.RunUntil([&] { return handed.size() >= n; }, 1000)) << handed.size();
  }
  bool ReceiveTickRuns() { return owner->ReceiveTickRuns(); }
};

TEST_F(Pacing, LinesAreHandedAsTheyArriveAtMostOnePer50Ms) {
  // A watched port that holds nothing needs no receive tick.
  EXPECT_FALSE(ReceiveTickRuns());
  const uint64_t t0 = host.NowMs();
  // After a quiet 50 ms a line goes at once.
  Send("X1\r");
  RunUntilHanded(1);
  // Two lines buffered together still arrive 50 ms apart, the second 50 ms after the first.
  Send("X2\rX3\r");
  RunUntilHanded(3);
  // A line 20 ms after the one before waits for the rest of the 50 ms...
  Quiet(20);
  Send("X4\r");
  RunUntilHanded(4);
  // ...and one after a longer pause does not.
  Quiet(80);
  const uint64_t t5 = host.NowMs();
  Send("X5\r");
  RunUntilHanded(5);
  EXPECT_EQ(handed, (Handed{{t0, "X1"}, {t0 + 50, "X2"}, {t0 + 100, "X3"}, {t0 + 150, "X4"}, {t5, "X5"}}));
  EXPECT_FALSE(ReceiveTickRuns());
}

TEST_F(Pacing, PartialLineLivesWhileBytesComeAndDiesAfterATickWithout) {
  Send("X6");
  Quiet(30);
  // The partial line needs the tick that checks it for staleness.
  EXPECT_TRUE(ReceiveTickRuns());
  Send("7\r");
  RunUntilHanded(1);
  // Noise without its carriage return: a tick later it is gone, and with it the tick.
  Send("Xjunk");
  Quiet(150);
  EXPECT_FALSE(ReceiveTickRuns());
  Send("X8\r");
  RunUntilHanded(2);
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0].second, "X67");
  EXPECT_EQ(handed[1].second, "X8");
}

// The port on the in-memory serial service, opened as the main window opens it.
struct PortRig {
  fw::HeadlessHost host;  // virtual clock
  platform::FakeSerialPorts serial;
  Handed handed;
  PortOwner owner{serial, host, handed};
  platform::CommHandle handle = 0;

  ~PortRig() {
    owner.Close();
    if (handle != 0) serial.Close(handle);
  }
  void Start() {
    handle = serial.Open(u"COM1:");
    owner.Open(handle);
  }
  // Lets the port go and opens it again, as "Disconnect" and "Connect" do.
  void Reconnect() {
    owner.Close();
    serial.Close(handle);
    Start();
  }
  // The reader sends bytes; ticks of the receive timer pass.
  void Feed(const std::string& bytes) { serial.Feed(bytes); }
  void Ticks(int n) { host.Advance(static_cast<uint64_t>(n) * ReaderPort::kReceivePeriodMs); }
  void ClearLines() { handed.clear(); }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const auto& [at, line] : handed) lines.push_back(line);
    return lines;
  }
  unsigned TickPeriod() const { return owner.ReceiveTickRuns() ? ReaderPort::kReceivePeriodMs : 0; }
};

using Lines = std::vector<std::string>;

TEST(PacingFallback, PortThatCannotBeWatchedIsPolledByTheTick) {
  PortRig r;
  r.Start();
  EXPECT_EQ(r.TickPeriod(), ReaderPort::kReceivePeriodMs);
  r.ClearLines();
  r.Feed("X1\rX2\r");
  r.host.Advance(ReaderPort::kReceivePeriodMs - 1);
  EXPECT_EQ(r.Lines(), Lines{});
  r.host.Advance(1);
  EXPECT_EQ(r.Lines(), Lines{"X1"});
  r.Ticks(1);
  EXPECT_EQ(r.Lines(), (Lines{"X1", "X2"}));
}

// A port that says it has input but fails every read with an error other than its going
// away (a driver in trouble): it is looked at once per tick period, not at every turn of
// the loop, and is read again as soon as it works.
TEST(PacingFallback, PortThatFailsToReadDoesNotSpinTheLoop) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  ASSERT_EQ(::write(writeEnd.Get(), "x", 1), 1);  // readable for good: the fake never reads it
  PortRig r;
  r.serial.readinessFd = readEnd.Get();
  r.Start();
  r.ClearLines();
  r.serial.failRead = true;
  r.serial.readCalls = 0;
  r.host.RunUntil([] { return false; }, 1000);
  EXPECT_GE(r.serial.readCalls, 10);
  EXPECT_LE(r.serial.readCalls, 2 * 1000 / static_cast<int>(ReaderPort::kReceivePeriodMs));
  // Not taken for a lost reader.
  EXPECT_EQ(r.owner.lost, 0);
  EXPECT_TRUE(r.owner.Port().IsOpen());
  r.serial.failRead = false;
  r.Feed("X1\r");
  r.host.RunUntil([&] { return !r.Lines().empty(); }, 2 * ReaderPort::kReceivePeriodMs);
  EXPECT_EQ(r.Lines(), Lines{"X1"});
}

TEST(ReceiveLoop, TwoBufferedLinesTakeTwoTicks) {
  PortRig r;
  r.Start();
  r.ClearLines();
  r.Feed("Xone\rXtwo\r");
  r.Ticks(1);
  EXPECT_EQ(r.Lines(), Lines{"Xone"});
  r.Ticks(1);
  EXPECT_EQ(r.Lines(), (Lines{"Xone", "Xtwo"}));
}

TEST(ReceiveLoop, PartialLineIsForgottenAtReconnect) {
  PortRig r;
  r.Start();
  r.Feed("08123");
  r.Ticks(1);
  r.Reconnect();
  r.ClearLines();
  r.Feed("Xnew\r");
  r.Ticks(1);
  EXPECT_EQ(r.Lines(), Lines{"Xnew"});
}

}  // namespace
