/*
 * Helpers shared by the benchmarks: printing figures with their ratio to a limit, percentiles, CPU
 * and memory read from getrusage and /proc, command-line parsing, the headless loop, a key output
 * that stamps the first key of a code, and AppRig. AppRig starts the emulator, the relay when
 * asked, and the main window on their terminal, then waits until the start-up chain has asked for
 * the configuration. A benchmark makes an AppRig, calls Start, reads tags through ReadAtPhase,
 * then Close; the destructor closes too and removes the rig's temporary folder.
 */
#include "bench/rig/BenchRig.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "download/EhxMaker.h"
#include "download/EhxRecord.h"
#include "framework/headless/HeadlessHost.h"
#include "resources/Resource.h"

namespace bench {

// ---------------------------------------------------------------------------------------
// Figures

namespace {

// Small figures keep four decimals, so that seconds per block still show milliseconds.
std::string Number(double value) {
  char text[32];
  // The bounds are open, so 10 and -10 themselves get one decimal: 0.01234 prints as "0.0123",
  // 12.345 as "12.3".
  std::snprintf(text, sizeof text, value < 10 && value > -10 ? "%.4f" : "%.1f", value);
  return text;
}

void PrintLine(const std::string& name, double value, const std::string& unit, double limit,
               const std::string& limitName, double ratio) {
  std::printf("%-48s %10s %-4s limit %10s %-4s %-36s ratio %5.2f\n", name.c_str(), Number(value).c_str(), unit.c_str(),
              Number(limit).c_str(), unit.c_str(), ("(" + limitName + ")").c_str(), ratio);
  std::fflush(stdout);
}

}  // namespace

void PrintFigure(const std::string& name, double value, const std::string& unit, double limit,
                 const std::string& limitName) {
  // For figures where less is better: 13.2 ms against a 10 ms limit gives 1.32, so a ratio above 1
  // is over the limit; a limit of 0 prints a ratio of 0.
  PrintLine(name, value, unit, limit, limitName, limit > 0 ? value / limit : 0.0);
}

void PrintRate(const std::string& name, double value, const std::string& unit, double limit,
               const std::string& limitName) {
  // Inverted for rates where more is better: a limit of 2 MiB/s and a value of 4 gives 0.5, so
  // again a ratio above 1 misses the limit; a value of 0 prints 0.
  PrintLine(name, value, unit, limit, limitName, value > 0 ? limit / value : 0.0);
}

void PrintInfo(const std::string& name, double value, const std::string& unit) {
  std::printf("%-48s %10s %-4s\n", name.c_str(), Number(value).c_str(), unit.c_str());
  std::fflush(stdout);
}

double Percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0.0;
  std::sort(samples.begin(), samples.end());
  // Nearest rank on a sorted copy: with 500 samples, p = 0.99 gives rank 495 and index 494; p = 0
  // gives rank 0 and index 0, the minimum; p = 1 gives the maximum, and the min below keeps p
  // above 1 on the last sample.
  const double rank = std::ceil(p * static_cast<double>(samples.size()));
  const size_t index = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
  return samples[std::min(index, samples.size() - 1)];
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Ten bit times per byte at 9600 bits per second: 96 bytes take 100 ms on the wire.
double WireMs(double bytes) { return bytes * 10.0 * 1000.0 / 9600.0; }

// ---------------------------------------------------------------------------------------
// CPU time

double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  // User plus system time of the whole process, summed over all its threads.
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ThreadCpuSeconds(pid_t tid) {
  // The first field of schedstat is the thread's time on the CPU in nanoseconds; a thread that is
  // gone leaves the stream failed and ns at 0.
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  unsigned long long ns = 0;
  in >> ns;
  return static_cast<double>(ns) / 1e9;
}

std::set<pid_t> Threads() {
  std::set<pid_t> out;
  std::error_code ec;
  // With the error code an unreadable folder gives an empty set instead of throwing; each entry's
  // name is a thread id.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec))
    out.insert(static_cast<pid_t>(std::atol(entry.path().filename().c_str())));
  return out;
}

long VoluntarySwitches() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

long PeakRssKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is the process's high-water mark in KiB on Linux; it never goes down.
  return usage.ru_maxrss;
}

long RssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // atol skips the spaces after "VmRSS:" and stops at " kB"; a file without that line gives 0.
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Loops

namespace {

class HeadlessLoop : public Loop {
 public:
  fw::IHost& Host() override { return host_; }
  std::string Name() const override { return "headless"; }
  bool RunUntil(const std::function<bool()>& done, uint64_t maxMs) override { return host_.RunUntil(done, maxMs); }
  void SetBoxAnswer(BoxAnswer answer) override {
    host_.SetMessageBoxHook([answer](const fw::MessageBoxRecord& box) { return answer(box.caption, box.text); });
  }

 private:
  fw::HeadlessHost host_{fw::HeadlessHost::ClockKind::Real};
};

}  // namespace

std::unique_ptr<Loop> MakeLoop(const std::string& host) {
  // Any name other than "qt" gives the headless loop.
  if (host == "qt") return MakeQtLoop();
  return std::make_unique<HeadlessLoop>();
}

std::string Arg(int argc, char** argv, const std::string& name, const std::string& fallback) {
  // A name that is the last argument has no value after it and gives the fallback; the first match
  // wins.
  for (int i = 1; i + 1 < argc; ++i)
    if (argv[i] == name) return argv[i + 1];
  return fallback;
}

long ArgNumber(int argc, char** argv, const std::string& name, long fallback) {
  const std::string text = Arg(argc, argv, name, "");
  if (text.empty()) return fallback;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // Only a whole positive decimal counts: "0", "-5" and "12x" all give the fallback.
  return end && *end == '\0' && value > 0 ? value : fallback;
}

bool HasFlag(int argc, char** argv, const std::string& name) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] == name) return true;
  return false;
}

// ---------------------------------------------------------------------------------------
// Key output

namespace {

// The key the receive tick injects while the scan button is held; it is no key of a code.
constexpr uint8_t kScanKeyVk = CMainDialog::kScanKeyVk;

}  // namespace

void StampingKeyOutput::Stamp() {
  // Only the first key while first_ is empty is stamped, and each such stamp counts one code.
  if (!first_) {
    first_ = Clock::now();
    ++codes_;
  }
}

void StampingKeyOutput::KeybdEvent(uint8_t vk, uint8_t, uint32_t, uintptr_t) {
  // Leaving out the injected scan key keeps the stamp on the first key of the code itself.
  if (vk != kScanKeyVk) Stamp();
}

bool StampingKeyOutput::PostKeybdMessage(intptr_t, unsigned, unsigned, unsigned, const unsigned*, const uint32_t*) {
  // A posted key message is stamped whatever it carries.
  Stamp();
  return true;
}

// ---------------------------------------------------------------------------------------
// The main window against the emulator

namespace {

std::filesystem::path MakeTempDir() {
  // The process id and the counter keep several rigs in one process, and benchmarks run side by
  // side, in folders of their own.
  static std::atomic<int> counter{0};
  auto path = std::filesystem::temp_directory_path() /
              ("pelmor-bench-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(path);
  return path;
}

// The start-up chain sends 'V', then 'C' 300 ms after the version report; the reply to 'C'
// comes within a few receive ticks.
constexpr uint64_t kStartBudgetMs = 5000;
constexpr uint64_t kConfigReplyMs = 400;

}  // namespace

AppRig::AppRig(Loop& loop, RigOptions options)
    : loop_(loop), options_(options), dir_(MakeTempDir()), server_(options.server) {}

AppRig::~AppRig() {
  // Closed first so that the window and the emulator have stopped before their folder is removed.
  Close();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

bool AppRig::Start() {
  // The threads from before are noted so that those the emulator and relay start can be told apart
  // and their CPU left out of ProgramCpuSeconds.
  const std::set<pid_t> before = Threads();
  if (server_.Start() != 0) {
    std::fprintf(stderr, "emulator: %s\n", server_.ErrorText().c_str());
    return false;
  }
  std::string port = server_.SlavePath();
  if (options_.relay) {
    // With the relay the program opens the relay's terminal instead of the emulator's, so every
    // byte passes through the relay.
    if (relay_.Start(port, options_.paceToReader) != 0) {
      std::fprintf(stderr, "relay: %s\n", relay_.ErrorText().c_str());
      return false;
    }
    port = relay_.SlavePath();
  }
  for (pid_t t : Threads())
    if (!before.count(t)) rigThreads_.insert(t);

  serial_ = std::make_unique<platform::PosixSerialPorts>(port);
  // Switching the reader's supply on or off switches the emulator's power, and reading it back
  // asks the emulator.
  supply_ = std::make_unique<device::SimPins>([this](bool on) { server_.SetPowered(on); },
                                              [this] { return server_.IsPowered(); });
  fw::IHost* host = &loop_.Host();
  if (options_.skipSleeps) {
    sleepless_ = std::make_unique<SleeplessHost>(loop_.Host());
    host = sleepless_.get();
  }
  dlg_ = std::make_unique<CMainDialog>(*host, MainDialogServices{*serial_, hotKeys, keys, sound, *supply_, dir_});
  if (!dlg_->Create(nullptr) || dlg_->OpenFailed()) {
    std::fprintf(stderr, "the main window did not start\n");
    return false;
  }
  dlg_->ShowWindow(true);
  auto asked = [this] {
    for (const auto& line : server_.ReceivedLines())
      if (line == "C") return true;
    return false;
  };
  if (!loop_.RunUntil(asked, kStartBudgetMs)) {
    std::fprintf(stderr, "the start-up chain did not reach the configuration:\n%s\n", Log().c_str());
    return false;
  }
  loop_.RunFor(kConfigReplyMs);
  return true;
}

void AppRig::Close() {
  if (dlg_) {
    // The loop settles after the window is destroyed and again after it is freed, so that what
    // each step queued is handled before the relay and emulator stop.
    dlg_->DestroyWindow();
    loop_.Settle();
    dlg_.reset();
    loop_.Settle();
  }
  relay_.Stop();
  server_.Stop();
}

std::string AppRig::Log() const { return dlg_ ? fw::ToUtf8(dlg_->GetDlgItemText(res::IDC_LOG)) : std::string(); }

double AppRig::ProgramCpuSeconds() const {
  double cpu = ProcessCpuSeconds();
  // What is left is the CPU of the program's own threads, without the emulator and relay threads
  // started in Start.
  for (pid_t t : rigThreads_) cpu -= ThreadCpuSeconds(t);
  return cpu;
}

bool WriteFirmwareFile(const std::filesystem::path& path, size_t records, size_t splitRecord) {
  std::vector<uint8_t> image(records * download::kContentBytes);
  // A fixed fill and the fixed seed make the same firmware file on every run.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + i / 256);
  download::EhxMakeOptions options;
  options.keys = download::EhxMakeOptions::Keys::Random;
  options.seed = 7;
  options.splitRecord = splitRecord;
  std::vector<uint8_t> file;
  std::string error;
  if (!download::MakeEhx(image, options, file, error)) {
    std::fprintf(stderr, "firmware file: %s\n", error.c_str());
    return false;
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return out.good();
}

std::optional<Clock::time_point> AppRig::ReadAtPhase(const std::function<bool()>& done, uint64_t budgetMs) {
  // Lines passed to the program before this read are thrown away, so that only this read's lines
  // are searched below.
  relay_.TakeLinesToProgram();
  hotKeys.Press(platform::VK_F24, true);
  const bool ended = loop_.RunUntil(done, budgetMs);
  hotKeys.Press(platform::VK_F24, false);
  std::optional<Clock::time_point> tagAt;
  for (const auto& line : relay_.TakeLinesToProgram())
    if (!line.text.empty() && line.text[0] != 'S') tagAt = line.at;
  return ended ? tagAt : std::nullopt;
}

}  // namespace bench
