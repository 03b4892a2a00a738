// The forms events leave the program in: the broker's URL, the scan history's CSV and its
// rotation, the spool that keeps events until the broker has them, the JSON line.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <future>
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
#include "platform/UniqueFd.h"
#include "tests/support/EventLoop.h"
#include "tests/support/TempDir.h"

namespace {

using events::MqttUrl;

// A tag event as the stream hands it to the outputs, read at 07:00 on 2026-12-10.
events::Event Tag(const std::string& code) {
  using namespace std::chrono;
  return {"tag",
          sys_days{year{2026} / 12 / 10} + hours{7},
          0,
          "/dev/ttyUSB0",
          {{"type", std::string("ISO FDX-b")}, {"code", code}}};
}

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
        "mqtt://:pw@broker/x", "mqtt://u:%4@broker/x", "mqtt://[::1/x", "mqtt://broker/a\xff", "mqtt://broker/a\xc3"}) {
    std::string error;
    EXPECT_FALSE(MqttUrl::Parse(bad, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
  std::string error;
  EXPECT_FALSE(MqttUrl::Parse("mqtt://broker/" + std::string(65520, 'p'), error)) << "a prefix too long for a topic";
  // Every message that shows the URL shows no password.
  EXPECT_EQ(MqttUrl::Masked("mqtt://user:s3cret@host:99999/p"), "mqtt://user:***@host:99999/p");
  EXPECT_EQ(MqttUrl::Masked("mqtts://u:a@b/c@host/p"), "mqtts://u:***@host/p");
  EXPECT_EQ(MqttUrl::Masked("mqtt://user@host:1883/p"), "mqtt://user@host:1883/p");
  EXPECT_EQ(MqttUrl::Masked("mqtt://host:1883/p"), "mqtt://host:1883/p");
}

TEST(HistoryTest, CsvQuotingAndRotation) {
  EXPECT_EQ(events::CsvField("999000012345678"), "999000012345678");
  EXPECT_EQ(events::CsvField("AB,CD"), "\"AB,CD\"");
  EXPECT_EQ(events::CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(events::CsvField("a\r\nb"), "\"a\r\nb\"");
  // Regression: a reader's line could put a formula into a spreadsheet's cell.
  EXPECT_EQ(events::CsvField("=cmd|'/C calc'!A0"), "'=cmd|'/C calc'!A0");
  for (const char* lead : {"+", "-", "@", "\t"})
    EXPECT_EQ(events::CsvField(lead + std::string("1")), "'" + std::string(lead) + "1");
  EXPECT_EQ(events::CsvField("\r1"), "\"'\r1\"");
  EXPECT_EQ(events::CsvField("1-2"), "1-2");

  testing_rig::TempDir dir;
  const auto path = dir.Path() / "reads.csv";
  EXPECT_EQ(events::HistoryOutput::RotatedPath(path), dir.Path() / "reads.1.csv");
  // Room for the header and three rows of 52 bytes, not for four.
  events::HistoryOutput history(path, {}, 16 + 3 * 52);
  history.Write({"connected", {}, 1, "/dev/ttyUSB0", {}});
  for (const char* code : {"999000012345671", "999000012345672", "999000012345673", "9990,0012345674"})
    history.Write(Tag(code));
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
  void Write(const events::Event& event) override { lines.push_back(event.name + " " + events::JsonLine(event)); }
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

using MiniLoop = testing_rig::EventLoop;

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
  publisher.Write(Tag("999000012345678"));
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

// What the outputs said, for the counting.
struct Said {
  std::vector<std::string> lines;
  events::Report Report() {
    return [this](const std::string& line) { lines.push_back(line); };
  }
  size_t Count(const std::string& part) const {
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; }));
  }
};

// The file size limit of this process for a scope: writes beyond it fail as on a full disk
// (EFBIG), and the signal they raise is ignored meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    signal_ = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(bytes), before_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, signal_);
  }

 private:
  rlimit before_{};
  void (*signal_)(int) = SIG_DFL;
};

std::string TagLine(int n) {
  return nlohmann::json{{"time", "2026-12-10T07:00:00.000Z"},
                        {"event", "tag"},
                        {"type", "ISO FDX-b"},
                        {"code", "99900001234" + std::to_string(1000 + n)}}
      .dump();
}

events::Event TagEvent(int n) { return Tag("99900001234" + std::to_string(1000 + n)); }

// The files of the data folder broken every way the machine can break them, and the seq and
// the spool kept whole: each failure is said once and its end once; seq never repeats.
TEST(StorageFaultsTest, EachIsSaidOnceNothingRepeatsNothingIsLost) {
  namespace fs = std::filesystem;
  const struct {
    const char* name;
    std::function<void(const fs::path& dir, Said& said)> run;
  } cases[] = {
      {"a stored seq near the end of 64 bits is read whole",
       [](const fs::path& dir, Said&) {
         std::ofstream(dir / "events.seq") << "18446744073709551613\n";
         events::SeqFile seq(dir / "events.seq");
         EXPECT_EQ(seq.Problem(), "");
         EXPECT_EQ(seq.Next(), 18446744073709551614u);
       }},
      {"events.seq a folder, or a link: said, not started again at 1",
       [](const fs::path& dir, Said&) {
         fs::create_directory(dir / "events.seq");
         EXPECT_EQ(events::SeqFile(dir / "events.seq").Problem().rfind((dir / "events.seq").string() + ": ", 0), 0u);
         fs::create_symlink(dir / "elsewhere", dir / "linked.seq");
         EXPECT_NE(events::SeqFile(dir / "linked.seq").Problem(), "");
       }},
      {"seq after a crash is beyond every number given, after an orderly end the next",
       [](const fs::path& dir, Said&) {
         const pid_t child = ::fork();
         if (child == 0) {
           events::SeqFile seq(dir / "events.seq");
           for (int i = 0; i < 5; ++i) seq.Next();
           ::_exit(seq.Next() == 6 ? 0 : 1);  // no destructor: as killed
         }
         int status = -1;
         ::waitpid(child, &status, 0);
         ASSERT_EQ(status, 0);
         uint64_t last = 0;
         {
           events::SeqFile seq(dir / "events.seq");
           last = seq.Next();
           EXPECT_GT(last, 6u);
         }
         EXPECT_EQ(events::SeqFile(dir / "events.seq").Next(), last + 1);
       }},
      {"a seq block that cannot be written is said, and seq goes on",
       [](const fs::path& dir, Said& said) {
         events::SeqFile seq(dir / "events.seq", said.Report());
         FileSizeLimit full(1);
         const uint64_t first = seq.Next();
         EXPECT_GT(seq.Next(), first);
         EXPECT_EQ(said.Count("events.seq not written: "), 1u);
       }},
      {"a .pos beyond the spool's end sends all again, and says so",
       [](const fs::path& dir, Said& said) {
         std::ofstream(dir / "spool") << "tag\t{1}\ntag\t{2}\ntag\t{3}\n";
         std::ofstream(dir / "spool.pos") << "99999999999\n";
         events::Spool spool(dir / "spool", events::Spool::kMaxBytes, said.Report());
         std::string error;
         ASSERT_TRUE(spool.Open(error)) << error;
         EXPECT_EQ(Lines(spool), (std::vector<std::string>{"tag {1}", "tag {2}", "tag {3}"}));
         EXPECT_EQ(said.Count("offset 99999999999 is beyond the end of"), 1u);
       }},
      {"a full disk under the spool: the events wait in memory, in their order",
       [](const fs::path& dir, Said& said) {
         events::Spool spool(dir / "spool", events::Spool::kMaxBytes, said.Report());
         std::string error;
         ASSERT_TRUE(spool.Open(error)) << error;
         spool.Append("tag", "{1}");
         {
           FileSizeLimit full(fs::file_size(dir / "spool") + 3);
           spool.Append("tag", "{2}");
           spool.Append("tag", "{3}");
         }
         EXPECT_EQ(fs::file_size(dir / "spool"), 8u) << "a piece of a line was left";
         spool.Append("tag", "{4}");
         EXPECT_EQ(said.Count("spool not written: File too large"), 1u);
         EXPECT_EQ(said.Count("spool written again"), 1u);
         std::vector<std::string> sent;
         while (events::Spool::Entry* e = spool.NextUnsent()) sent.push_back(e->line);
         EXPECT_EQ(sent, (std::vector<std::string>{"{1}", "{2}", "{3}", "{4}"}));
         while (!spool.Entries().empty()) spool.Acknowledge(spool.Entries().front().id);
         EXPECT_TRUE(spool.Empty());
         EXPECT_EQ(fs::file_size(dir / "spool"), 0u);
       }},
      {"spool lines that can never be published are moved aside, said once",
       [](const fs::path& dir, Said& said) {
         std::ofstream(dir / "spool.jsonl") << "tag\t{1}\nno event\nta+g\t{2}\ntag\t{3}\n";
         events::Spool spool(dir / "spool.jsonl", events::Spool::kMaxBytes, said.Report());
         std::string error;
         ASSERT_TRUE(spool.Open(error)) << error;
         std::vector<std::string> sent;
         while (events::Spool::Entry* e = spool.NextUnsent()) {
           if (e->event == "tag") {
             sent.push_back(e->line);
             spool.Acknowledge(e->id);
           } else {
             spool.Reject(e->id, "a topic with + or #");
           }
         }
         EXPECT_EQ(sent, (std::vector<std::string>{"{1}", "{3}"}));
         EXPECT_EQ(Read(dir / "spool.rejects.jsonl"), "no event\nta+g\t{2}\n");
         EXPECT_EQ(said.Count("is moved to " + (dir / "spool.rejects.jsonl").string()), 1u);
         EXPECT_EQ(said.lines.size(), 1u);
         EXPECT_TRUE(spool.Empty());
       }},
      {"a large spool is read a chunk at a time and drains in order, acknowledged out of order",
       [](const fs::path& dir, Said&) {
         {
           std::ofstream out(dir / "spool");
           for (int i = 0; i < 40000; ++i) out << "tag\t" << TagLine(i) << "\n";
         }
         events::Spool spool(dir / "spool");
         std::string error;
         ASSERT_TRUE(spool.Open(error)) << error;
         EXPECT_LE(spool.Entries().size() * TagLine(0).size(), 2 * events::Spool::kChunkBytes);
         int expected = 0;
         std::vector<uint64_t> batch;
         for (;;) {
           while (batch.size() < 100) {
             events::Spool::Entry* e = spool.NextUnsent();
             if (!e) break;
             if (e->line != TagLine(expected++)) FAIL() << e->line;
             batch.push_back(e->id);
           }
           if (batch.empty()) break;
           for (auto id = batch.rbegin(); id != batch.rend(); ++id) spool.Acknowledge(*id);
           batch.clear();
           EXPECT_LE(spool.Entries().size() * TagLine(0).size(), 2 * events::Spool::kChunkBytes);
         }
         EXPECT_EQ(expected, 40000);
         EXPECT_EQ(fs::file_size(dir / "spool"), 0u);
       }},
      {"the history: a folder where the file should be, and a full disk",
       [](const fs::path& dir, Said& said) {
         fs::create_directory(dir / "folder.csv");
         events::HistoryOutput folder(dir / "folder.csv", said.Report());
         folder.Write(TagEvent(1));
         folder.Write(TagEvent(2));
         EXPECT_EQ(said.Count("scan history " + (dir / "folder.csv").string() + " not written: "), 1u);
         events::HistoryOutput history(dir / "reads.csv", said.Report());
         history.Write(TagEvent(1));
         const auto size = fs::file_size(dir / "reads.csv");
         {
           FileSizeLimit full(size + 10);
           history.Write(TagEvent(2));
           history.Write(TagEvent(3));
         }
         EXPECT_EQ(fs::file_size(dir / "reads.csv"), size) << "a piece of a row was left";
         history.Write(TagEvent(4));
         EXPECT_EQ(said.Count("reads.csv not written: File too large"), 1u);
         EXPECT_EQ(said.Count("reads.csv written again"), 1u);
       }},
      {"the history: reads.1.csv a folder keeps reads.csv within its bound",
       [](const fs::path& dir, Said& said) {
         fs::create_directory(dir / "reads.1.csv");
         const uint64_t bound = 300;
         events::HistoryOutput history(dir / "reads.csv", said.Report(), bound);
         for (int i = 0; i < 10; ++i) history.Write(TagEvent(i));
         EXPECT_LE(fs::file_size(dir / "reads.csv"), bound);
         EXPECT_EQ(said.Count("is full and not rotated: " + (dir / "reads.1.csv").string()), 1u);
       }},
      {"events to /dev/full: said once",
       [](const fs::path&, Said& said) {
         MiniLoop loop;
         std::string error;
         auto out = events::JsonLinesOutput::Open("/dev/full", loop.Watch(), said.Report(), error);
         ASSERT_TRUE(out) << error;
         for (int i = 0; i < 3; ++i) out->Write(TagEvent(i));
         EXPECT_EQ(said.Count("events to /dev/full not written: No space left on device"), 1u);
         EXPECT_EQ(said.lines.size(), 1u);
       }},
      {"events to a FIFO nobody reads: they wait up to the bound, the rest are dropped and counted",
       [](const fs::path& dir, Said& said) {
         const auto fifo = dir / "fifo";
         ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         const platform::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
         ::fcntl(reader.Get(), F_SETPIPE_SZ, 4096);
         MiniLoop loop;
         std::string error;
         auto out = events::JsonLinesOutput::Open(fifo.string(), loop.Watch(), said.Report(), error, 4096);
         ASSERT_TRUE(out) << error;
         for (int i = 0; i < 200; ++i) out->Write(TagEvent(i));
         EXPECT_GT(out->Dropped(), 0u);
         EXPECT_LE(out->QueuedBytes(), 4096u);
         EXPECT_EQ(said.Count("the reader does not keep up"), 1u);
         std::string lines;
         ASSERT_TRUE(loop.RunUntil(
             [&] {
               char buf[4096];
               for (ssize_t n; (n = ::read(reader.Get(), buf, sizeof buf)) > 0;)
                 lines.append(buf, static_cast<size_t>(n));
               return out->QueuedBytes() == 0 && said.lines.size() == 2;
             },
             std::chrono::seconds(5)));
         EXPECT_EQ(said.lines[1], "events to " + fifo.string() + ": the reader reads again; " +
                                      std::to_string(out->Dropped()) + " lines were dropped in all");
         // Whole lines, the oldest first, the newest dropped.
         std::istringstream in(lines);
         int n = 0;
         for (std::string line; std::getline(in, line); ++n) ASSERT_EQ(line, events::JsonLine(TagEvent(n)));
         EXPECT_EQ(static_cast<uint64_t>(n) + out->Dropped(), 200u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_rig::TempDir dir;
    Said said;
    c.run(dir.Path(), said);
  }
}

}  // namespace
