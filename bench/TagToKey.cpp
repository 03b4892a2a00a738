// Tag to keystroke: from the carriage return of a tag line reaching the program to the first
// key of the code typed in hidden mode.
//
// The main window runs hidden against the emulator, behind the relay. For every read the
// scan button is pressed as a user would (the reader is switched on, 'S' goes out, the
// emulator answers S1 and, 100 ms later, the tag line). The relay holds the emulator's
// bytes back by a random 0 to 50 ms, so the tag line's carriage return falls at a random
// phase of the 50 ms receive timer, which a port watched for input does not wait for. The
// limit is the fixed 10 ms wait before a tag is shown; the goals allow 2 ms (p50) and 5 ms
// (p99) above it.
//
//   bench_tag_to_key [--host qt|headless] [--reads N]

#include <QApplication>
#include <cstdio>
#include <memory>
#include <random>

#include "bench/rig/BenchRig.h"

using namespace bench;

namespace {

constexpr double kLimitMs = CMainDialog::kTagShowDelayMs;
constexpr double kGoalP50Ms = kLimitMs + 2;
constexpr double kGoalP99Ms = kLimitMs + 5;
constexpr uint64_t kReadBudgetMs = 3000;

int Run(Loop& loop, long reads) {
  RigOptions options;
  options.relay = true;
  AppRig rig(loop, options);
  if (!rig.Server().PutTag({"08", "999000012345678"}) || !rig.Start()) return 1;
  CMainDialog& dlg = rig.Dialog();
  dlg.EnterHiddenMode();

  std::mt19937 random(12345);
  std::uniform_int_distribution<int> pauseMs(0, 100);
  std::vector<double> latencies;
  int missing = 0;
  for (long i = 0; i < reads; ++i) {
    rig.keys.Arm();
    const std::optional<Clock::time_point> tagAt = rig.Read(
        random, [&] { return rig.keys.First().has_value(); }, kReadBudgetMs);
    if (!tagAt) {
      ++missing;
    } else {
      latencies.push_back(Ms(*rig.keys.First() - *tagAt));
    }
    loop.RunFor(static_cast<uint64_t>(pauseMs(random)));
  }
  rig.Close();

  const std::string host = " [" + loop.Name() + "]";
  PrintFigure("tag to keystroke p50" + host, Percentile(latencies, 0.50), "ms", kLimitMs, "the 10 ms wait");
  PrintFigure("tag to keystroke p50" + host, Percentile(latencies, 0.50), "ms", kGoalP50Ms, "goal 12 ms");
  PrintFigure("tag to keystroke p99" + host, Percentile(latencies, 0.99), "ms", kLimitMs, "the 10 ms wait");
  PrintFigure("tag to keystroke p99" + host, Percentile(latencies, 0.99), "ms", kGoalP99Ms, "goal 15 ms");
  PrintInfo("tag to keystroke min" + host, Percentile(latencies, 0.0), "ms");
  PrintInfo("tag to keystroke max" + host, Percentile(latencies, 1.0), "ms");
  PrintInfo("reads measured" + host, static_cast<double>(latencies.size()), "");
  if (missing > 0) PrintInfo("reads without a code typed" + host, missing, "");
  return missing > 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string host = Arg(argc, argv, "--host", "qt");
  const long reads = ArgNumber(argc, argv, "--reads", 500);
  std::unique_ptr<QApplication> app;
  if (host == "qt") app = std::make_unique<QApplication>(argc, argv);
  auto loop = MakeLoop(host);
  return Run(*loop, reads);
}
