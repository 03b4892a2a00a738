// Tag to MQTT: from the carriage return of a tag line reaching the program to the tag event
// arriving at a subscriber of a real mosquitto broker on this machine.
//
// The main window runs against the emulator behind the relay, as for tag to keystroke, with
// the MQTT publisher in its message loop (headless host), as in the program. The benchmark
// starts `mosquitto` on a free loopback port; the subscriber is a client of the same library
// on a thread of its own (QoS 1), which stamps each message as it comes. The limit is the
// fixed 10 ms wait before a tag is shown; the goals allow 3 ms (p50) and 5 ms (p99) above it.
//
//   bench_mqtt_latency [--reads N]

#include <fcntl.h>
#include <mosquitto.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <utility>

#include "bench/rig/BenchRig.h"
#include "bench/rig/LoopWatch.h"
#include "events/EventStream.h"
#include "events/MqttPublisher.h"
#include "tests/support/LoopbackPort.h"

using namespace bench;

namespace {

constexpr double kLimitMs = CMainDialog::kTagShowDelayMs;
constexpr double kGoalP50Ms = kLimitMs + 3;
constexpr double kGoalP99Ms = kLimitMs + 5;
constexpr uint64_t kReadBudgetMs = 3000;

// mosquitto on a loopback port, for the benchmark's life.
class Broker {
 public:
  Broker(const std::filesystem::path& dir, int port) {
    const auto conf = dir / "mosquitto.conf";
    std::ofstream(conf) << "listener " << port << " 127.0.0.1\nallow_anonymous true\n"
                        << (::geteuid() == 0 ? "user root\n" : "");
    pid_ = ::fork();
    if (pid_ == 0) {
      // Its log is no figure.
      const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      ::dup2(null, STDERR_FILENO);
      ::execlp("mosquitto", "mosquitto", "-c", conf.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Broker() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

 private:
  pid_t pid_ = -1;
};

// A subscriber on the library's own thread, stamping each message that comes.
class Subscriber {
 public:
  Subscriber(int port, const std::string& topic) : topic_(topic) {
    client_ = mosquitto_new(nullptr, true, this);
    // The callbacks only note what came; the subscription is made from outside them.
    mosquitto_connect_callback_set(client_, [](mosquitto*, void* self, int rc) {
      if (rc == 0) static_cast<Subscriber*>(self)->connected_ = true;
    });
    mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
      static_cast<Subscriber*>(self)->subscribed_ = true;
    });
    mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message*) {
      const auto now = Clock::now();
      auto* me = static_cast<Subscriber*>(self);
      std::lock_guard lock(me->mutex_);
      me->arrivals_.push_back(now);
    });
    mosquitto_connect_async(client_, "127.0.0.1", port, 30);
    mosquitto_loop_start(client_);
  }
  ~Subscriber() {
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, true);
    mosquitto_destroy(client_);
  }
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  // Subscribes once connected; true once the broker has confirmed it.
  bool Subscribed() {
    if (connected_ && !asked_) asked_ = mosquitto_subscribe(client_, nullptr, topic_.c_str(), 1) == MOSQ_ERR_SUCCESS;
    return subscribed_;
  }
  std::vector<Clock::time_point> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(arrivals_, {});
  }

 private:
  std::string topic_;
  mosquitto* client_ = nullptr;
  std::atomic<bool> connected_{false};
  bool asked_ = false;
  std::atomic<bool> subscribed_{false};
  std::mutex mutex_;
  std::vector<Clock::time_point> arrivals_;
};

int Run(Loop& loop, long reads) {
  RigOptions options;
  options.relay = true;
  AppRig rig(loop, options);
  if (!rig.Server().PutTag({"08", "999000012345678"}) || !rig.Start()) return 1;
  CMainDialog& dlg = rig.Dialog();
  dlg.EnterHiddenMode();

  mosquitto_lib_init();
  const int port = testing_rig::FreePort();
  Broker broker(rig.Dir(), port);
  if (!loop.RunUntil([&] { return testing_rig::Accepts(port); }, 10000)) {
    std::fprintf(stderr, "bench_mqtt_latency: mosquitto does not listen on port %d (is it installed?)\n", port);
    return 1;
  }
  Subscriber subscriber(port, "bench/tag");
  if (!loop.RunUntil([&] { return subscriber.Subscribed(); }, 10000)) {
    std::fprintf(stderr, "bench_mqtt_latency: no subscription at the broker on port %d\n", port);
    return 1;
  }
  std::string error;
  const auto url = events::MqttUrl::Parse("mqtt://127.0.0.1:" + std::to_string(port) + "/bench", error);
  events::MqttPublisher publisher(
      *url, rig.Dir() / "mqtt-spool.jsonl", LoopWatch(loop.Host()),
      [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); },
      [](const std::string&, const events::Fields&) {});
  events::EventStream stream(rig.Dir() / "events.seq", "/dev/ttyUSB0");
  stream.AddOutput(publisher);
  dlg.SetEvents(&stream);
  if (!publisher.Start(error) || !loop.RunUntil([&] { return publisher.Connected(); }, 10000)) {
    std::fprintf(stderr, "bench_mqtt_latency: the publisher did not connect: %s\n", error.c_str());
    return 1;
  }

  std::mt19937 random(12345);
  std::uniform_int_distribution<int> pauseMs(0, 100);
  std::vector<double> latencies;
  int missing = 0;
  for (long i = 0; i < reads; ++i) {
    subscriber.Take();
    std::vector<Clock::time_point> arrivals;
    const std::optional<Clock::time_point> tagAt = rig.Read(
        random,
        [&] {
          for (const auto at : subscriber.Take()) arrivals.push_back(at);
          return !arrivals.empty();
        },
        kReadBudgetMs);
    if (!tagAt) {
      ++missing;
    } else {
      latencies.push_back(Ms(arrivals.front() - *tagAt));
    }
    loop.RunFor(static_cast<uint64_t>(pauseMs(random)));
  }
  dlg.SetEvents(nullptr);
  publisher.Stop(std::chrono::milliseconds(1000));
  rig.Close();

  PrintFigure("tag to MQTT subscriber p50 [headless]", Percentile(latencies, 0.50), "ms", kLimitMs, "the 10 ms wait");
  PrintFigure("tag to MQTT subscriber p50 [headless]", Percentile(latencies, 0.50), "ms", kGoalP50Ms, "goal 13 ms");
  PrintFigure("tag to MQTT subscriber p99 [headless]", Percentile(latencies, 0.99), "ms", kLimitMs, "the 10 ms wait");
  PrintFigure("tag to MQTT subscriber p99 [headless]", Percentile(latencies, 0.99), "ms", kGoalP99Ms, "goal 15 ms");
  PrintInfo("tag to MQTT subscriber min [headless]", Percentile(latencies, 0.0), "ms");
  PrintInfo("tag to MQTT subscriber max [headless]", Percentile(latencies, 1.0), "ms");
  PrintInfo("reads measured [headless]", static_cast<double>(latencies.size()), "");
  if (missing > 0) PrintInfo("reads without an MQTT message [headless]", missing, "");
  return missing > 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto loop = MakeLoop("headless");
  return Run(*loop, ArgNumber(argc, argv, "--reads", 500));
}
