// Events out of the running program: the JSON lines of --events, and --mqtt to a real
// mosquitto broker started by the test on a free port of this machine, stopped and started
// again while tags are read and the program restarts (the program's event outputs in this
// process for the run before the restart, so that 100 tags take no longer than a moment).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "events/EventStream.h"
#include "events/MqttPublisher.h"
#include "events/MqttUrl.h"
#include "events/Outputs.h"
#include "platform/UniqueFd.h"
#include "tests/app/Rig.h"
#include "tests/integration/Program.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeBroker.h"
#include "tests/support/LoopbackPort.h"

namespace {

using testing_program::Program;
using Clock = std::chrono::steady_clock;

constexpr const char* kTagFound = "Tag found! (999000012345678) \r\n";

// The JSON objects among the lines of text.
std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> objects;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] != '{') continue;
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded()) objects.push_back(std::move(j));
  }
  return objects;
}

// Reads count tags with the scan button, each waited for in the log. The emulator's thread
// sends the tag line byte by byte; on a machine so busy that it stalls for a receive tick
// in the middle of a line, the line is dropped as a reader's would be: the button is then
// pressed again, as a user would.
void ReadTags(Program& p, int count) {
  for (int i = 0; i < count; ++i) {
    const size_t before = p.Count(kTagFound);
    bool read = false;
    for (int attempt = 0; attempt < 3 && !read; ++attempt) {
      p.Send("key F24 down");
      read = p.WaitForCount(kTagFound, before + 1, 5000);
      p.Send("key F24 up");
    }
    ASSERT_TRUE(read) << p.Output();
  }
}

TEST(EventsProgram, TagEventOnStandardOutput) {
  testing_rig::TempDir dir;
  Program p({"--headless", "--simulate", "--app-dir", dir.Path().string(), "--events", "-"});
  ASSERT_TRUE(p.WaitFor("\"event\":\"config\"")) << p.Output();
  p.Send("key F24 down");
  ASSERT_TRUE(p.WaitFor("\"event\":\"tag\"")) << p.Output();
  p.Send("key F24 up");
  p.Send("quit");
  EXPECT_EQ(p.Wait(), 0) << p.Output();
  // The log's lines are not on standard output: the events take their place.
  EXPECT_EQ(p.Output().find("Connected..."), std::string::npos) << p.Output();

  const std::vector<nlohmann::json> lines = JsonLines(p.Output());
  std::vector<std::string> names;
  for (const auto& j : lines) names.push_back(j["event"]);
  EXPECT_EQ(names, (std::vector<std::string>{"connected", "version", "config", "tag", "disconnected"})) << p.Output();
  const auto tag = std::find_if(lines.begin(), lines.end(), [](const auto& j) { return j["event"] == "tag"; });
  ASSERT_NE(tag, lines.end());
  EXPECT_EQ((*tag)["type"], "ISO FDX-b");
  EXPECT_EQ((*tag)["code"], "999000012345678");
  EXPECT_EQ((*tag)["seq"].get<uint64_t>(), (*(tag - 1))["seq"].get<uint64_t>() + 1);
  EXPECT_EQ((*tag)["time"].get<std::string>().size(), std::string("2026-12-10T07:05:09.007Z").size());
  // The tag is in the scan history too.
  std::ifstream history(dir.Path() / "reads.csv");
  std::string header, row;
  std::getline(history, header);
  std::getline(history, row);
  EXPECT_EQ(header, "time,type,code\r");
  EXPECT_EQ(row, (*tag)["time"].get<std::string>() + ",ISO FDX-b,999000012345678\r");
}

// Regression: with --events -, the headless terminal's box lines came between the JSON
// lines on standard output, and `jq` stopped at the first. Standard output holds JSON lines
// only: each box is a "box" event, and its line goes to standard error with the terminal's
// other lines.
TEST(EventsProgram, BoxesAreEventsAndTheirLinesGoToStandardError) {
  testing_rig::TempDir dir;
  const std::filesystem::path errors = dir.Path() / "errors";
  Program p({"--headless", "--simulate", "--app-dir", dir.Path().string(), "--events", "-"}, [errors] {
    const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
  });
  ASSERT_TRUE(p.WaitFor("\"event\":\"config\"")) << p.Output();
  p.Send("click 102:1047");  // Firmware; the folder holds no firmware file
  p.Send("click 133:1049");  // Download
  p.Send("click 102:4242");
  ASSERT_TRUE(p.WaitFor("Close Routine?")) << p.Output();
  p.Send("quit");
  EXPECT_EQ(p.Wait(), 0) << p.Output();

  std::istringstream out(p.Output());
  std::vector<nlohmann::json> boxes;
  for (std::string line; std::getline(out, line);) {
    const auto j = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(j.is_object()) << line;
    if (j["event"] == "box") boxes.push_back(j);
  }
  ASSERT_EQ(boxes.size(), 2u) << p.Output();
  EXPECT_EQ(boxes[0]["kind"], "Warning");
  EXPECT_EQ(boxes[0]["text"], "File path is empty, \r\nselect file and press download.");
  EXPECT_EQ(boxes[0]["answer"], "OK");
  EXPECT_EQ(boxes[1]["kind"], "ERROR");
  EXPECT_EQ(boxes[1]["text"], "Hex file not successfuly downloaded. Close Routine?");
  EXPECT_EQ(boxes[1]["answer"], "Yes");
  std::ifstream in(errors);
  const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(said.find("[Warning] File path is empty, \\r\\nselect file and press download. -> OK\n"), std::string::npos)
      << said;
  EXPECT_NE(said.find("error: dialog 102 has no control 4242\n"), std::string::npos) << said;
}

TEST(EventsProgram, BadMqttUrlsAreRefused) {
  // The last three: a password that must not be shown, prefixes that make no topic.
  for (const std::string& url : std::vector<std::string>{"mqtt://broker", "http://broker/x", "mqtt://broker:99999/x",
                                                         "mqtt://user:s3cret@host:99999/p", "mqtt://broker/\xff",
                                                         "mqtt://broker/" + std::string(65535, 'p')}) {
    Program p({"--simulate", "--headless", "--mqtt", url}, [] { ::dup2(STDOUT_FILENO, STDERR_FILENO); });
    EXPECT_EQ(p.Wait(), 2) << url.substr(0, 40);
    EXPECT_EQ(p.Output().rfind("pelmor: --mqtt ", 0), 0u) << p.Output().substr(0, 200);
    EXPECT_EQ(std::count(p.Output().begin(), p.Output().end(), '\n'), 1) << p.Output().substr(0, 200);
    EXPECT_EQ(p.Output().find("s3cret"), std::string::npos) << p.Output();
  }
}

// Regression: with events.seq a folder every run started again at seq 1, silently, and
// consumers dropping duplicates by seq dropped the new events.
TEST(EventsProgram, ASeqFileThatCannotBeKeptEndsTheStart) {
  testing_rig::TempDir dir;
  std::filesystem::create_directory(dir.Path() / "events.seq");
  Program p({"--headless", "--simulate", "--app-dir", dir.Path().string(), "--events", "-"},
            [] { ::dup2(STDOUT_FILENO, STDERR_FILENO); });
  EXPECT_EQ(p.Wait(), 1) << p.Output();
  EXPECT_EQ(p.Output().rfind("pelmor: " + (dir.Path() / "events.seq").string() + ": ", 0), 0u) << p.Output();
}

using testing_rig::Accepts;
using testing_rig::FreePort;

// A child process with its standard output collected (mosquitto, mosquitto_sub).
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~Child() { Stop(); }
  // Waits for the end of a child that ends on its own (mosquitto_pub); its exit status.
  int Wait() {
    int status = -1;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // SIGTERM, and the end waited for (a broker saves its sessions then).
  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    Collect();
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }
  const std::string& Output() {
    Collect();
    return output_;
  }

 private:
  void Collect() {
    while (out_ >= 0) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return;
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return;
      output_.append(buf, static_cast<size_t>(n));
    }
  }
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

bool Until(const std::function<bool()>& done, int budgetMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(budgetMs);
  while (!done()) {
    if (Clock::now() >= end) return false;
    ::poll(nullptr, 0, 20);
  }
  return true;
}

// The broker keeps the subscriber's session (persistent, QoS 1) on disk while it is stopped.
std::unique_ptr<Child> StartBroker(const std::filesystem::path& dir, int port) {
  const auto conf = dir / "mosquitto.conf";
  std::ofstream(conf) << "listener " << port << " 127.0.0.1\nallow_anonymous true\npersistence true\n"
                      << "persistence_location " << dir.string()
                      << "/\nautosave_interval 1\n"
                      // Started by root, the broker would become the user "mosquitto", who
                      // cannot write the test's folder.
                      << (::geteuid() == 0 ? "user root\n" : "");
  auto broker = std::make_unique<Child>(std::vector<std::string>{"mosquitto", "-c", conf.string()});
  EXPECT_TRUE(Until([port] { return Accepts(port); }, 10000)) << "the broker did not start";
  return broker;
}

std::map<uint64_t, int> TagSeqs(const std::string& text, std::vector<uint64_t>* order = nullptr) {
  std::map<uint64_t, int> seqs;
  for (const auto& j : JsonLines(text)) {
    if (j.value("event", "") != "tag") continue;
    const uint64_t seq = j["seq"];
    if (order && seqs.count(seq) == 0) order->push_back(seq);
    ++seqs[seq];
  }
  return seqs;
}

// The program's event outputs for one run, as it makes them with --mqtt and --events, in
// this process on a loop whose clock jumps over the waits: the tags come at once instead of
// at the reader's pace, and the publisher's back-off passes without being waited for.
class EventOutputsRun {
 public:
  EventOutputsRun(testing_rig::EventLoop& loop, const std::filesystem::path& appDir, const std::string& url,
                  const std::filesystem::path& all)
      : stream_(appDir / "events.seq", "/dev/pts/0", std::chrono::system_clock::now, Report()),
        publisher_(
            *events::MqttUrl::Parse(url, error_), appDir / "mqtt-spool.jsonl", loop.Watch(), Report(),
            [this](const std::string& event, const events::Fields& fields) { stream_.Emit(event, fields); },
            loop.Timer()) {
    lines_ = events::JsonLinesOutput::Open(all.string(), loop.Watch(), Report(), error_);
    if (lines_) stream_.AddOutput(*lines_);
    if (publisher_.Start(error_)) stream_.AddOutput(publisher_);
  }
  // As the program quits: what is unacknowledged gets its moment, the rest stays spooled.
  ~EventOutputsRun() {
    stream_.RemoveOutput(publisher_);
    publisher_.Stop(std::chrono::milliseconds{2000});
  }
  // The outputs are there; else why not.
  const std::string& Error() const { return error_; }
  void Tag() { stream_.Emit("tag", {{"type", std::string("ISO FDX-b")}, {"code", std::string("999000012345678")}}); }
  const std::vector<std::string>& Said() const { return said_; }

 private:
  events::Report Report() {
    return [this](const std::string& line) { said_.push_back(line); };
  }
  std::string error_;
  std::vector<std::string> said_;
  events::EventStream stream_;
  events::MqttPublisher publisher_;
  std::unique_ptr<events::JsonLinesOutput> lines_;
};

// 50 tags read while the broker is there and 50 while it is away, in a run that then ends;
// the program started again drains the spool it left to the broker come back.
TEST(EventsProgram, MqttLosesNoTagWhileTheBrokerIsAwayOrTheProgramRestarts) {
  testing_rig::TempDir dir;
  const auto brokerDir = dir.Path() / "broker";
  const auto appDir = dir.Path() / "app";
  std::filesystem::create_directories(brokerDir);
  std::filesystem::create_directories(appDir);
  const int port = FreePort();
  ASSERT_GT(port, 0);
  auto broker = StartBroker(brokerDir, port);
  const std::string portText = std::to_string(port);
  // Line-buffered, so that its debug lines (SUBACK) come as they are printed.
  Child sub({"stdbuf", "-oL", "mosquitto_sub", "-h", "127.0.0.1", "-p", portText, "-t", "gate/tag", "-q", "1", "-c",
             "-i", "pelmor-test-sub", "-d"});
  ASSERT_TRUE(Until([&] { return sub.Output().find("SUBACK") != std::string::npos; }, 10000)) << sub.Output();

  const std::string url = "mqtt://127.0.0.1:" + portText + "/gate";
  const auto allPath = dir.Path() / "all.jsonl";
  {
    testing_rig::EventLoop loop;
    EventOutputsRun run(loop, appDir, url, allPath);
    ASSERT_EQ(run.Error(), "");
    for (int i = 0; i < 50; ++i) {
      run.Tag();
      loop.Turn();
    }
    ASSERT_TRUE(loop.RunUntil([&] { return TagSeqs(sub.Output()).size() >= 50; }, std::chrono::seconds(20)))
        << sub.Output();
    broker->Stop();
    for (int i = 0; i < 50; ++i) {
      run.Tag();
      loop.Turn();
    }
    // The loss is seen and the reconnects back off meanwhile.
    ASSERT_TRUE(
        loop.RunUntil([&] { return loop.Now() > Clock::now() + std::chrono::minutes(2); }, std::chrono::seconds(5)));
    EXPECT_NE(std::find_if(run.Said().begin(), run.Said().end(),
                           [](const std::string& line) { return line.starts_with("MQTT broker not reachable"); }),
              run.Said().end());
  }
  const std::vector<std::string> args{"--headless", "--simulate", "--app-dir", appDir.string(),
                                      "--mqtt",     url,          "--events",  allPath.string()};
  Program again(args);
  ASSERT_TRUE(again.WaitFor("Version: Pelmor (WCE) v3.05")) << again.Output();
  broker = StartBroker(brokerDir, port);

  // Every tag the program recorded arrives, in the order of seq; a duplicate may come.
  std::ifstream all(allPath);
  std::stringstream recorded;
  recorded << all.rdbuf();
  const std::map<uint64_t, int> expected = TagSeqs(recorded.str());
  ASSERT_EQ(expected.size(), 100u);
  std::vector<uint64_t> order;
  ASSERT_TRUE(Until([&] { return TagSeqs(sub.Output()).size() >= 100; }, 60000))
      << TagSeqs(sub.Output()).size() << " tags arrived\n"
      << again.Output();
  const std::map<uint64_t, int> arrived = TagSeqs(sub.Output(), &order);
  for (const auto& [seq, n] : expected) EXPECT_EQ(arrived.count(seq), 1u) << "seq " << seq << " missing";
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  int duplicates = 0;
  for (const auto& [seq, n] : arrived) duplicates += n - 1;
  RecordProperty("duplicates", duplicates);
  again.Send("quit");
  EXPECT_EQ(again.Wait(), 0) << again.Output();
}

TEST(EventsProgram, ARefusedLoginIsSaidOnceAndReadingGoesOn) {
  testing_rig::TempDir dir;
  const int port = FreePort();
  const auto conf = dir.Path() / "mosquitto.conf";
  std::ofstream(conf) << "listener " << port << " 127.0.0.1\nallow_anonymous false\n";
  Child broker({"mosquitto", "-c", conf.string()});
  ASSERT_TRUE(Until([port] { return Accepts(port); }, 10000));
  Program p({"--headless", "--simulate", "--app-dir", dir.Path().string(), "--mqtt",
             "mqtt://nobody:wrong@127.0.0.1:" + std::to_string(port) + "/gate", "--events", "-"},
            [] { ::dup2(STDOUT_FILENO, STDERR_FILENO); });
  ASSERT_TRUE(p.WaitFor("\"event\":\"mqtt_refused\"", 15000)) << p.Output();
  p.Send("key F24 down");
  ASSERT_TRUE(p.WaitFor("\"event\":\"tag\"")) << p.Output();
  p.Send("key F24 up");
  p.Send("quit");
  EXPECT_EQ(p.Wait(), 0) << p.Output();
  EXPECT_EQ(p.Count("refused the connection"), 1u) << p.Output();
  // The tag waits in the spool for a broker that takes it.
  std::ifstream spool(dir.Path() / "mqtt-spool.jsonl");
  std::stringstream kept;
  kept << spool.rdbuf();
  EXPECT_NE(kept.str().find("\"code\":\"999000012345678\""), std::string::npos) << kept.str();
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// "quit" ends the program, with its MQTT client and its outputs, within a second.
void QuitsWithinASecond(Program& p) {
  const auto before = Clock::now();
  p.Send("quit");
  EXPECT_EQ(p.Wait(3000), 0) << p.Output();
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(1)) << p.Output();
}

// Regression: the client library was called back into from its own callbacks, and a broker
// hanging up right after CONNACK or after an acknowledgement froze the program for good: no
// tags, no "quit". A spool line that is no valid topic stopped all publishing.
TEST(EventsProgram, ABrokerThatHangsUpAtTheWrongMomentNeverStopsTheProgram) {
  using Behaviour = testing_rig::FakeBroker::Behaviour;
  for (const Behaviour behaviour :
       {Behaviour{std::chrono::milliseconds(50), 0, 0}, Behaviour{std::chrono::milliseconds(-1), 7, 0}}) {
    SCOPED_TRACE(behaviour.closeAfterPubacks ? "after every 7th PUBACK" : "50 ms after CONNACK");
    testing_rig::TempDir dir;
    // A spool left by an earlier run, with lines whose event is no topic level among them.
    {
      std::ofstream spool(dir.Path() / "mqtt-spool.jsonl", std::ios::binary);
      for (int i = 1; i <= 40; ++i) {
        const std::string event = i == 10 ? "ta+g" : i == 20 ? "x#" : i == 30 ? "t\xff" : "tag";
        spool << event << "\t{\"old\":" << i << "}\n";
      }
    }
    testing_rig::FakeBroker broker(behaviour);
    Program p({"--headless", "--simulate", "--app-dir", dir.Path().string(), "--mqtt",
               "mqtt://127.0.0.1:" + std::to_string(broker.Port()) + "/gate"},
              [] { ::dup2(STDOUT_FILENO, STDERR_FILENO); });
    ASSERT_TRUE(p.WaitFor("Version: Pelmor (WCE) v3.05")) << p.Output();
    ASSERT_TRUE(Until([&] { return broker.Connections() >= 3; }, 10000)) << p.Output();
    ReadTags(p, 2);
    if (behaviour.closeAfterPubacks) {
      // Every good line gets through, whatever comes before it.
      ASSERT_TRUE(Until(
          [&] {
            const auto published = broker.Published();
            return std::find(published.begin(), published.end(), "gate/tag {\"old\":40}") != published.end();
          },
          20000))
          << p.Output();
      EXPECT_EQ(ReadFile(dir.Path() / "mqtt-spool.rejects.jsonl"),
                "ta+g\t{\"old\":10}\nx#\t{\"old\":20}\nt\xff\t{\"old\":30}\n");
      EXPECT_EQ(p.Count("pelmor: MQTT: a spooled event that cannot be published"), 1u) << p.Output();
    }
    QuitsWithinASecond(p);
  }
}

// Regression: a broker that never answered was never said.
TEST(EventsProgram, ABrokerNotReachableIsSaidOnceAndItsReturnToo) {
  testing_rig::TempDir dir;
  const int port = FreePort();
  Program p({"--headless", "--simulate", "--app-dir", dir.Path().string(), "--mqtt",
             "mqtt://127.0.0.1:" + std::to_string(port) + "/gate"},
            [] { ::dup2(STDOUT_FILENO, STDERR_FILENO); });
  const std::string said = "pelmor: MQTT broker not reachable: 127.0.0.1:" + std::to_string(port) + " (";
  ASSERT_TRUE(p.WaitFor(said + "Connection refused)")) << p.Output();
  // The next attempt reaches a broker that hangs up at once: the same outage, not said again.
  testing_rig::FakeBroker broker({std::chrono::milliseconds(-1), 0, 1}, port);
  ASSERT_TRUE(p.WaitFor("pelmor: MQTT connected", 10000)) << p.Output();
  EXPECT_EQ(broker.Connections(), 2);
  EXPECT_EQ(p.Count(said), 1u) << p.Output();
  QuitsWithinASecond(p);
}

// Presses the scan button until count more tags are in the scan history.
void ReadTagsInto(Program& p, const std::filesystem::path& history, size_t count) {
  auto rows = [&] {
    const std::string text = ReadFile(history);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  };
  const size_t want = rows() + count;
  while (rows() < want) {
    const size_t before = rows();
    p.Send("key F24 down");
    const bool read = Until([&] { return rows() > before; }, 5000);
    p.Send("key F24 up");
    ASSERT_TRUE(read) << "the program stopped reading tags";
  }
}

// Regression: a FIFO without a reader held the program in open() before it connected, and a
// consumer that stopped reading held it in write(): no tags, no "quit".
TEST(EventsProgram, AConsumerThatDoesNotReadNeverStopsTheProgram) {
  {
    SCOPED_TRACE("a FIFO without a reader, then a reader that stops reading");
    testing_rig::TempDir dir;
    const auto fifo = dir.Path() / "events.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Program p({"--headless", "--simulate", "--app-dir", dir.Path().string(), "--events", fifo.string()});
    ASSERT_TRUE(p.WaitFor("Connected...", 3000)) << p.Output();
    ReadTags(p, 2);
    const platform::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    ::fcntl(reader.Get(), F_SETPIPE_SZ, 4096);
    std::string lines;
    auto drain = [&] {
      char buf[4096];
      for (ssize_t n; (n = ::read(reader.Get(), buf, sizeof buf)) > 0;) lines.append(buf, static_cast<size_t>(n));
      return lines;
    };
    ASSERT_TRUE(Until([&] { return TagSeqs(drain()).size() == 2; }, 5000)) << lines;
    ReadTags(p, 20);  // far more than the pipe holds
    ASSERT_TRUE(Until([&] { return TagSeqs(drain()).size() == 22; }, 5000)) << lines;
    std::vector<uint64_t> order;
    TagSeqs(lines, &order);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    QuitsWithinASecond(p);
  }
  SCOPED_TRACE("--events - into a pipe nobody reads");
  testing_rig::TempDir dir;
  Program p({"--headless", "--simulate", "--app-dir", dir.Path().string(), "--events", "-"},
            [] { ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 4096); });
  ReadTagsInto(p, dir.Path() / "reads.csv", 40);  // 6 KiB of events
  QuitsWithinASecond(p);
}

// The payloads a `mosquitto_sub -v` printed for topic, in order.
std::vector<std::string> Payloads(const std::string& output, const std::string& topic) {
  std::vector<std::string> payloads;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(topic + " ")) payloads.push_back(line.substr(topic.size() + 1));
  return payloads;
}

int Publish(int port, const std::string& topic, const std::string& payload, bool retain = false) {
  std::vector<std::string> args{"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port), "-q", "1", "-t", topic};
  if (payload.empty()) {
    args.push_back("-n");
  } else {
    args.insert(args.end(), {"-m", payload});
  }
  if (retain) args.push_back("-r");
  Child pub(args);
  return pub.Wait();
}

// The reader in Home Assistant and commands from the other side of a real broker: the
// retained discovery configurations with the keys Home Assistant needs, and every command
// answered once, the good ones run as the buttons run them, the others never.
TEST(EventsProgram, HomeAssistantDiscoveryAndCommandsOverARealBroker) {
  testing_rig::TempDir dir;
  const int port = FreePort();
  ASSERT_GT(port, 0);
  auto broker = StartBroker(dir.Path(), port);
  const std::string portText = std::to_string(port);
  Child sub({"stdbuf", "-oL", "mosquitto_sub", "-h", "127.0.0.1", "-p", portText, "-t", "#", "-v", "-d"});
  ASSERT_TRUE(Until([&] { return sub.Output().find("SUBACK") != std::string::npos; }, 10000)) << sub.Output();
  // Left on the broker, a command would run at every connect.
  ASSERT_EQ(Publish(port, "gate/cmd/connect", "{}", true), 0);

  Program p({"--headless", "--simulate", "--app-dir", dir.Path().string(), "--mqtt",
             "mqtt://127.0.0.1:" + portText + "/gate", "--mqtt-discovery", "--mqtt-commands"},
            [] { ::dup2(STDOUT_FILENO, STDERR_FILENO); });
  auto results = [&] { return Payloads(sub.Output(), "gate/cmd/result"); };
  ASSERT_TRUE(Until([&] { return !Payloads(sub.Output(), "gate/config").empty() && results().size() == 1; }, 15000))
      << sub.Output() << p.Output();
  EXPECT_EQ(nlohmann::json::parse(results()[0])["ok"], false) << results()[0];
  EXPECT_EQ(nlohmann::json::parse(results()[0])["reason"], "a retained command is not run") << results()[0];

  // A subscriber that comes later finds the configurations retained, the firmware in them.
  Child late({"mosquitto_sub", "-h", "127.0.0.1", "-p", portText, "-t", "homeassistant/#", "-v", "-C", "3"});
  ASSERT_TRUE(Until([&] { return std::count(late.Output().begin(), late.Output().end(), '\n') == 3; }, 10000))
      << late.Output();
  struct Config {
    std::string topic;
    std::vector<std::string> keys;
  };
  const std::vector<Config> configs{
      {"homeassistant/tag/pelmor_gate/config", {"topic", "value_template"}},
      {"homeassistant/sensor/pelmor_gate/last_tag/config",
       {"state_topic", "unique_id", "availability_topic", "value_template", "json_attributes_topic"}},
      {"homeassistant/binary_sensor/pelmor_gate/reader/config",
       {"state_topic", "unique_id", "availability_topic", "device_class"}}};
  for (const Config& config : configs) {
    SCOPED_TRACE(config.topic);
    const std::vector<std::string> found = Payloads(late.Output(), config.topic);
    ASSERT_EQ(found.size(), 1u) << late.Output();
    const nlohmann::json json = nlohmann::json::parse(found[0], nullptr, false);
    ASSERT_TRUE(json.is_object()) << found[0];
    for (const std::string& key : config.keys) EXPECT_TRUE(json.contains(key)) << key;
    EXPECT_EQ(json["device"]["identifiers"], nlohmann::json::array({"pelmor_gate"}));
    EXPECT_EQ(json["device"]["model"], "LF2.01");
    if (json.contains("availability_topic")) {
      EXPECT_EQ(json["availability_topic"], "gate/status");
    }
  }
  EXPECT_EQ(Payloads(late.Output(), "homeassistant/tag/pelmor_gate/config").size(), 1u);
  EXPECT_EQ(Payloads(sub.Output(), "gate/reader").back(), "connected");

  struct Case {
    std::string command, payload;
    bool ok;
    std::string reason;  // the start of it
    std::string reader;  // the reader's state after it; empty: unchanged
    size_t tags;         // tags published so far
  };
  const std::vector<Case> cases{
      {"scan", "", true, "", "", 1},
      {"scan", "{\"id\":\"a1\"}", true, "", "", 2},
      {"scan", "nope", false, "the payload is neither", "", 2},
      {"scan", "{\"id\":1,\"x\":2}", false, "unknown field 'x'", "", 2},
      {"jump", "", false, "unknown command", "", 2},
      {"disconnect", "", true, "", "disconnected", 2},
      {"scan", "", false, "the reader is not connected", "", 2},
      {"connect", "{\"id\":3}", true, "", "connected", 2},
      {"connect", "", true, "already connected", "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.payload);
    const size_t before = results().size();
    ASSERT_EQ(Publish(port, "gate/cmd/" + c.command, c.payload), 0);
    ASSERT_TRUE(Until([&] { return results().size() == before + 1; }, 10000)) << sub.Output() << p.Output();
    const nlohmann::json result = nlohmann::json::parse(results().back());
    EXPECT_EQ(result["cmd"], c.command);
    EXPECT_EQ(result["ok"], c.ok);
    EXPECT_EQ(result["reason"].get<std::string>().rfind(c.reason, 0), 0u) << result;
    const nlohmann::json payload = nlohmann::json::parse(c.payload, nullptr, false);
    if (c.ok && payload.contains("id")) {
      EXPECT_EQ(result["id"], payload["id"]);
    }
    ASSERT_TRUE(Until([&] { return Payloads(sub.Output(), "gate/tag").size() == c.tags; }, 10000)) << p.Output();
    if (!c.reader.empty()) {
      EXPECT_TRUE(Until([&] { return Payloads(sub.Output(), "gate/reader").back() == c.reader; }, 5000));
    }
  }
  p.Send("quit");
  EXPECT_EQ(p.Wait(), 0) << p.Output();
  EXPECT_EQ(Payloads(sub.Output(), "gate/tag").size(), 2u);
  EXPECT_EQ(results().size(), cases.size() + 1);
}

// QoS 1 delivers at least once: a command the broker delivers again, with the DUP flag and
// the same packet id, runs and is answered once; the next packet id is a new command.
TEST(EventsProgram, ACommandDeliveredTwiceRunsOnce) {
  testing_rig::TempDir dir;
  testing_rig::FakeBroker broker({});
  Program p({"--headless", "--simulate", "--app-dir", dir.Path().string(), "--mqtt",
             "mqtt://127.0.0.1:" + std::to_string(broker.Port()) + "/gate", "--mqtt-commands"});
  ASSERT_TRUE(p.WaitFor("Version: Pelmor (WCE) v3.05")) << p.Output();
  ASSERT_TRUE(Until([&] { return broker.Subscribed() == std::vector<std::string>{"gate/cmd/+"}; }, 10000));
  auto results = [&] {
    size_t n = 0;
    for (const std::string& published : broker.Published()) n += published.starts_with("gate/cmd/result ");
    return n;
  };
  broker.Deliver("gate/cmd/scan", "", 7, false);
  broker.Deliver("gate/cmd/scan", "", 7, true);
  ASSERT_TRUE(Until([&] { return results() == 1; }, 10000)) << p.Output();
  ASSERT_TRUE(p.WaitForCount("Tag found!", 1)) << p.Output();
  broker.Deliver("gate/cmd/scan", "", 8, false);
  ASSERT_TRUE(p.WaitForCount("Tag found!", 2)) << p.Output();
  p.Send("quit");
  EXPECT_EQ(p.Wait(), 0) << p.Output();
  EXPECT_EQ(results(), 2u);
  EXPECT_EQ(p.Count("scanning now..."), 2u) << p.Output();
}

}  // namespace
