// A large MQTT spool draining while tags are read: the time a spool of N MiB takes to reach
// a broker that acknowledges at once, and the tag-to-keystroke latency meanwhile. The
// publisher shares the main window's message loop (headless host), as in the program; the
// broker is the tests' fake one on a thread of its own, on a loopback port. The goals:
// tags at p99 within 20 ms during the drain, the peak resident size under 40 MB.
//
//   bench_spool_drain [--mib N]

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>

#include "bench/rig/BenchRig.h"
#include "bench/rig/LoopWatch.h"
#include "events/EventStream.h"
#include "events/MqttPublisher.h"
#include "tests/support/FakeBroker.h"

using namespace bench;

namespace {

constexpr double kGoalP99Ms = 20;
constexpr double kGoalPeakRssMiB = 40;
constexpr uint64_t kReadBudgetMs = 3000;
constexpr uint64_t kDrainBudgetMs = 600000;

// A spool as a run with the broker away leaves it: tag events, one per line.
void WriteSpool(const std::filesystem::path& path, uint64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  uint64_t written = 0;
  for (uint64_t seq = 1; written < bytes; ++seq) {
    const std::string line = "tag\t" +
                             nlohmann::json{{"time", "2026-12-10T07:02:54.282Z"},
                                            {"seq", seq},
                                            {"port", "/dev/ttyUSB0"},
                                            {"event", "tag"},
                                            {"type", "ISO FDX-b"},
                                            {"code", "999000012345678"},
                                            {"raw", "089990000123456789"}}
                                 .dump() +
                             "\n";
    out << line;
    written += line.size();
  }
}

int Run(Loop& loop, long mib) {
  RigOptions options;
  options.relay = true;
  AppRig rig(loop, options);
  if (!rig.Server().PutTag({"08", "999000012345678"}) || !rig.Start()) return 1;
  CMainDialog& dlg = rig.Dialog();
  dlg.EnterHiddenMode();

  const std::filesystem::path spool = rig.Dir() / "mqtt-spool.jsonl";
  WriteSpool(spool, static_cast<uint64_t>(mib) << 20);
  testing_rig::FakeBroker::Behaviour quiet;
  quiet.keep = false;
  testing_rig::FakeBroker broker(quiet);
  std::string error;
  const auto url = events::MqttUrl::Parse("mqtt://127.0.0.1:" + std::to_string(broker.Port()) + "/bench", error);
  events::MqttPublisher publisher(
      *url, spool, LoopWatch(loop.Host()), [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); },
      [](const std::string&, const events::Fields&) {});
  events::EventStream stream(rig.Dir() / "events.seq", "/dev/ttyUSB0");
  stream.AddOutput(publisher);
  dlg.SetEvents(&stream);

  const double cpuBefore = rig.ProgramCpuSeconds();
  const auto start = Clock::now();
  if (!publisher.Start(error)) {
    std::fprintf(stderr, "bench_spool_drain: %s\n", error.c_str());
    return 1;
  }
  auto drained = [&] { return std::filesystem::file_size(spool) == 0; };
  std::mt19937 random(12345);
  std::vector<double> latencies;
  int missing = 0;
  while (!drained() && Clock::now() - start < std::chrono::milliseconds(kDrainBudgetMs)) {
    rig.keys.Arm();
    const std::optional<Clock::time_point> tagAt = rig.Read(
        random, [&] { return rig.keys.First().has_value(); }, kReadBudgetMs);
    if (!tagAt) {
      ++missing;
    } else {
      latencies.push_back(Ms(*rig.keys.First() - *tagAt));
    }
    loop.RunFor(20);
  }
  const double drainS = Ms(Clock::now() - start) / 1000;
  const double cpuS = rig.ProgramCpuSeconds() - cpuBefore;
  dlg.SetEvents(nullptr);
  publisher.Stop(std::chrono::milliseconds(0));
  rig.Close();

  const std::string name = " [" + std::to_string(mib) + " MiB]";
  if (!drained()) PrintInfo("spool NOT drained within the budget (s)" + name, drainS, "s");
  PrintInfo("spool drain time" + name, drainS, "s");
  PrintInfo("spool drain rate" + name, static_cast<double>(mib) / drainS, "MiB/s");
  PrintInfo("CPU of the program and the broker during the drain" + name, cpuS, "s");
  PrintInfo("events the broker took" + name, static_cast<double>(broker.PublishCount()), "");
  if (!latencies.empty()) {
    PrintInfo("tag to keystroke p50 during the drain" + name, Percentile(latencies, 0.50), "ms");
    PrintFigure("tag to keystroke p99 during the drain" + name, Percentile(latencies, 0.99), "ms", kGoalP99Ms,
                "goal 20 ms");
    PrintInfo("tag to keystroke max during the drain" + name, Percentile(latencies, 1.0), "ms");
  }
  PrintInfo("reads measured" + name, static_cast<double>(latencies.size()), "");
  if (missing > 0) PrintInfo("reads without a code typed" + name, missing, "");
  PrintFigure("peak resident size" + name, static_cast<double>(PeakRssKiB()) / 1024, "MiB", kGoalPeakRssMiB,
              "goal 40 MB");
  return missing > 0 || !drained() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto loop = MakeLoop("headless");
  return Run(*loop, ArgNumber(argc, argv, "--mib", 30));
}
