// The forms events leave the program in: the broker's URL, the scan history's CSV and its
// rotation, the spool that keeps events until the broker has them, the JSON line.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <map>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "events/EventStream.h"
#include "events/MqttPublisher.h"
#include "events/MqttUrl.h"
#include "events/Outputs.h"
#include "events/Spool.h"
#include "platform/linux/UniqueFd.h"
#include "tests/support/TempDir.h"

namespace {

using events::MqttUrl;

std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(MqttUrlTest, GoodAndBad) {
  const struct {
    const char* text;
    bool tls;
    const char* user;
    const char* password;
    const char* host;
    int port;
    const char* prefix;
  } good[] = {
      {"mqtt://broker/gate1", false, "", "", "broker", 1883, "gate1"},
      {"mqtts://broker.example:9000/site/gate/", true, "", "", "broker.example", 9000, "site/gate"},
      {"mqtt://ann:s%40cret@10.0.0.2/r", false, "ann", "s@cret", "10.0.0.2", 1883, "r"},
      {"mqtts://ann@[::1]/r", true, "ann", "", "::1", 8883, "r"},
  };
  for (const auto& g : good) {
    std::string error;
    const auto url = MqttUrl::Parse(g.text, error);
    ASSERT_TRUE(url) << g.text << ": " << error;
    EXPECT_EQ(url->tls, g.tls);
    EXPECT_EQ(url->user, g.user);
    EXPECT_EQ(url->password, g.password);
    EXPECT_EQ(url->host, g.host);
    EXPECT_EQ(url->port, g.port);
    EXPECT_EQ(url->prefix, g.prefix);
  }
  for (const char* bad :
       {"http://broker/x", "broker/x", "mqtt://broker", "mqtt://broker/", "mqtt:///x", "mqtt://broker:0/x",
        "mqtt://broker:65536/x", "mqtt://broker:12a/x", "mqtt://broker:/x", "mqtt://broker/a/#", "mqtt://broker/+",
        "mqtt://:pw@broker/x", "mqtt://u:%4@broker/x", "mqtt://[::1/x"}) {
    std::string error;
    EXPECT_FALSE(MqttUrl::Parse(bad, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(HistoryTest, CsvQuotingAndRotation) {
  EXPECT_EQ(events::CsvField("999000012345678"), "999000012345678");
  EXPECT_EQ(events::CsvField("AB,CD"), "\"AB,CD\"");
  EXPECT_EQ(events::CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(events::CsvField("a\r\nb"), "\"a\r\nb\"");

  testing_rig::TempDir dir;
  const auto path = dir.Path() / "reads.csv";
  EXPECT_EQ(events::HistoryOutput::RotatedPath(path), dir.Path() / "reads.1.csv");
  // Room for the header and three rows of 52 bytes, not for four.
  events::HistoryOutput history(path, {}, 16 + 3 * 52);
  auto tag = [](const std::string& code) {
    return nlohmann::json{{"time", "2026-12-10T07:00:00.000Z"}, {"event", "tag"}, {"type", "ISO FDX-b"}, {"code", code}}
        .dump();
  };
  history.Write("connected", R"({"event":"connected"})");
  for (const char* code : {"999000012345671", "999000012345672", "999000012345673", "9990,0012345674"})
    history.Write("tag", tag(code));
  EXPECT_EQ(Read(dir.Path() / "reads.1.csv"),
            "time,type,code\r\n"
            "2026-12-10T07:00:00.000Z,ISO FDX-b,999000012345671\r\n"
            "2026-12-10T07:00:00.000Z,ISO FDX-b,999000012345672\r\n"
            "2026-12-10T07:00:00.000Z,ISO FDX-b,999000012345673\r\n");
  EXPECT_EQ(Read(path), "time,type,code\r\n2026-12-10T07:00:00.000Z,ISO FDX-b,\"9990,0012345674\"\r\n");
  EXPECT_TRUE(history.Error().empty()) << history.Error();
}

std::vector<std::string> Lines(events::Spool& spool) {
  std::vector<std::string> lines;
  for (const auto& e : spool.Entries()) lines.push_back(e.event + " " + e.line);
  return lines;
}

TEST(SpoolTest, KeepsEventsUntilAcknowledgedAcrossRestarts) {
  testing_rig::TempDir dir;
  const auto path = dir.Path() / "spool";
  std::string error;
  {
    events::Spool spool(path);
    ASSERT_TRUE(spool.Open(error)) << error;
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(spool.Append("tag", "{\"seq\":" + std::to_string(i) + "}"), 0u);
    const uint64_t first = spool.Entries()[0].id;
    const uint64_t third = spool.Entries()[2].id;
    spool.Acknowledge(third);  // out of order: the first stays, so nothing leaves yet
    EXPECT_EQ(spool.Entries().size(), 4u);
    spool.Acknowledge(first);
    EXPECT_EQ(Lines(spool), (std::vector<std::string>{"tag {\"seq\":2}", "tag {\"seq\":3}", "tag {\"seq\":4}"}));
  }
  {
    // A new run finds what was not acknowledged, in order; the third was, but it stays
    // until the second is (the consumer drops the duplicate by its seq).
    events::Spool spool(path);
    ASSERT_TRUE(spool.Open(error)) << error;
    EXPECT_EQ(Lines(spool), (std::vector<std::string>{"tag {\"seq\":2}", "tag {\"seq\":3}", "tag {\"seq\":4}"}));
    while (!spool.Entries().empty()) spool.Acknowledge(spool.Entries().front().id);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
  }
  events::Spool spool(path);
  ASSERT_TRUE(spool.Open(error)) << error;
  EXPECT_TRUE(spool.Entries().empty());
}

TEST(SpoolTest, TheBoundDropsTheOldestAndATornLineIsLeftOut) {
  testing_rig::TempDir dir;
  const auto path = dir.Path() / "spool";
  std::string error;
  {
    events::Spool spool(path, 30);  // each record is "tag\t{..}\n", 12 bytes
    ASSERT_TRUE(spool.Open(error)) << error;
    size_t dropped = 0;
    for (int i = 1; i <= 5; ++i) dropped += spool.Append("tag", "{\"n\":" + std::to_string(i) + "}");
    EXPECT_EQ(dropped, 3u);
    EXPECT_EQ(Lines(spool), (std::vector<std::string>{"tag {\"n\":4}", "tag {\"n\":5}"}));
  }
  // A stop in the middle of a write leaves a line without its end.
  std::ofstream(path, std::ios::app) << "tag\t{\"n\":";
  events::Spool spool(path, 30);
  ASSERT_TRUE(spool.Open(error)) << error;
  EXPECT_EQ(Lines(spool), (std::vector<std::string>{"tag {\"n\":4}", "tag {\"n\":5}"}));
  EXPECT_EQ(spool.Append("tag", "{\"n\":6}"), 1u);
  events::Spool again(path, 100);
  ASSERT_TRUE(again.Open(error)) << error;
  EXPECT_EQ(Lines(again), (std::vector<std::string>{"tag {\"n\":5}", "tag {\"n\":6}"}));
}

class Collect : public events::IEventOutput {
 public:
  void Write(const std::string& event, const std::string& line) override { lines.push_back(event + " " + line); }
  std::vector<std::string> lines;
};

TEST(EventStreamTest, FieldsAndASeqThatGrowsAcrossRuns) {
  testing_rig::TempDir dir;
  const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1796886309007));
  Collect out;
  {
    events::EventStream stream(dir.Path() / "events.seq", "/dev/ttyUSB0", [at] { return at; });
    stream.AddOutput(out);
    stream.Emit("connected", {});
    stream.Emit("tag", {{"type", std::string("ISO FDX-b")}, {"code", std::string("AB \xff")}, {"n", 3LL}});
  }
  events::EventStream stream(dir.Path() / "events.seq", "/dev/ttyUSB0", [at] { return at; });
  stream.AddOutput(out);
  stream.Emit("written", {{"blocks", 5LL}, {"ok", true}});
  ASSERT_EQ(out.lines.size(), 3u);
  EXPECT_EQ(
      out.lines[0],
      "connected {\"time\":\"2026-12-10T07:05:09.007Z\",\"seq\":1,\"port\":\"/dev/ttyUSB0\",\"event\":\"connected\"}");
  // A byte that is no UTF-8 becomes U+FFFD instead of breaking the line.
  EXPECT_EQ(out.lines[1],
            "tag {\"time\":\"2026-12-10T07:05:09.007Z\",\"seq\":2,\"port\":\"/dev/ttyUSB0\",\"event\":\"tag\","
            "\"type\":\"ISO FDX-b\",\"code\":\"AB \xef\xbf\xbd\",\"n\":3}");
  EXPECT_NE(out.lines[2].find("\"seq\":3,"), std::string::npos) << out.lines[2];
  EXPECT_NE(out.lines[2].find("\"blocks\":5,\"ok\":true}"), std::string::npos) << out.lines[2];
}

// The program's message loop in small: the watched descriptors, polled until done().
struct MiniLoop {
  std::map<int, std::function<void()>> watched;
  std::map<int, std::function<void()>> writable;
  events::FdWatch Watch() {
    return {[this](int fd, std::function<void()> cb) { watched[fd] = std::move(cb); },
            [this](int fd) { watched.erase(fd); },
            [this](int fd, std::function<void()> cb) { writable[fd] = std::move(cb); },
            [this](int fd) { writable.erase(fd); }};
  }
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::vector<pollfd> fds;
      for (const auto& [fd, cb] : watched) fds.push_back({fd, POLLIN, 0});
      const size_t readable = fds.size();
      for (const auto& [fd, cb] : writable) fds.push_back({fd, POLLOUT, 0});
      ::poll(fds.data(), fds.size(), 10);
      for (size_t i = 0; i < fds.size(); ++i) {
        auto& watches = i < readable ? watched : writable;
        if (fds[i].revents && watches.count(fds[i].fd)) {
          auto cb = watches[fds[i].fd];
          cb();
        }
      }
    }
    return true;
  }
};

// Regression: the broker's name was looked up inside the message loop, so with DNS away the
// program stopped reading tags for as long as the resolver waited. The lookup now runs on
// its own thread; the loop goes on, a name not found is said once, and the address found is
// the one connected to.
TEST(MqttPublisherTest, TheBrokersNameIsLookedUpOffTheLoop) {
  testing_rig::TempDir dir;
  // A broker stand-in: a listening socket on a free localhost port.
  platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(listener.Get(), 4), 0);
  ASSERT_EQ(::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&at), &size), 0);
  std::string error;
  const auto url = MqttUrl::Parse("mqtt://broker.example:" + std::to_string(ntohs(at.sin_port)) + "/pelmor", error);
  ASSERT_TRUE(url) << error;

  MiniLoop loop;
  std::vector<std::string> reports;
  events::MqttPublisher publisher(
      *url, dir.Path() / "spool.jsonl", loop.Watch(), [&](const std::string& line) { reports.push_back(line); },
      [](const std::string&, const events::Fields&) {});
  // A resolver that waits until the test answers (at most 10 s, so a fault cannot hang it).
  std::vector<std::string> asked;
  std::mutex askedMutex;
  std::promise<std::pair<bool, std::string>> first, second;
  std::shared_future<std::pair<bool, std::string>> answers[] = {first.get_future().share(),
                                                                second.get_future().share()};
  std::atomic<int> calls{0};
  publisher.SetResolver([&](const std::string& host, std::string& address, std::string& why) {
    {
      std::lock_guard lock(askedMutex);
      asked.push_back(host);
    }
    auto& answer = answers[std::min(calls++, 1)];
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return false;
    why = "Name or service not known";
    address = answer.get().second;
    return answer.get().first;
  });

  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(publisher.Start(error)) << error;
  publisher.Write("tag", "{\"seq\":1}");
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2)) << "the loop waited for the lookup";
  ASSERT_TRUE(loop.RunUntil([&] { return calls.load() == 1; }, std::chrono::seconds(5)));
  // While the name is being looked up the loop runs and no second lookup starts.
  loop.RunUntil([] { return false; }, std::chrono::milliseconds(1500));
  EXPECT_EQ(calls.load(), 1);

  // Not found: said once, tried again after the back-off (1 s, then 2 s).
  first.set_value({false, ""});
  ASSERT_TRUE(loop.RunUntil([&] { return !reports.empty(); }, std::chrono::seconds(3)));
  EXPECT_EQ(reports[0], "MQTT broker broker.example not found: Name or service not known; reads are kept in the spool");
  ASSERT_TRUE(loop.RunUntil([&] { return calls.load() == 2; }, std::chrono::seconds(4)));
  // Found: the address is the one connected to.
  second.set_value({true, "127.0.0.1"});
  int accepted = -1;
  ASSERT_TRUE(loop.RunUntil(
      [&] {
        accepted = ::accept(listener.Get(), nullptr, nullptr);
        return accepted >= 0;
      },
      std::chrono::seconds(3)));
  ::close(accepted);
  EXPECT_EQ(reports.size(), 1u);
  std::lock_guard lock(askedMutex);
  EXPECT_EQ(asked, (std::vector<std::string>{"broker.example", "broker.example"}));
}

}  // namespace
