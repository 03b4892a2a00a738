#pragma once
// Gives each event the fields every event has, its time (UTC, shown as ISO 8601 with
// milliseconds), its seq and the reader's port, and hands it to each output in turn.
//
// "seq" grows over the program's whole life and never repeats or goes back, across
// restarts, crashes and failed writes: blocks of numbers are reserved in a small file of
// the data folder before they are given, so a consumer can find gaps and drop duplicates.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "events/Event.h"
#include "events/Events.h"
#include "events/Outage.h"
#include "platform/UniqueFd.h"

namespace events {

// The message loop's descriptor watching, for the outputs that wait on a descriptor.
struct FdWatch {
  std::function<void(int fd, std::function<void()> onReadable)> watch;
  std::function<void(int fd)> unwatch;
  std::function<void(int fd, std::function<void()> onWritable)> watchWritable;
  std::function<void(int fd)> unwatchWritable;
};

// The numbers given so far, kept as the end of the block reserved: the file holds a number
// no seq given has passed, written to the disk before any seq beyond the one before it.
class SeqFile {
 public:
  static constexpr uint64_t kBlock = 1000;
  explicit SeqFile(std::filesystem::path path, Report report = {});
  // A run that ends in order gives the rest of its block back: the next run goes on at the
  // number after its last.
  ~SeqFile();
  SeqFile(const SeqFile&) = delete;
  SeqFile& operator=(const SeqFile&) = delete;
  uint64_t Next();
  // Why the file cannot be kept (a folder, a link, no write access); empty when it can.
  // Without it seq starts at 1 in every run.
  const std::string& Problem() const { return problem_; }

 private:
  bool Store(uint64_t value);
  void Reserve();

  std::filesystem::path path_;
  platform::UniqueFd fd_;
  uint64_t last_ = 0;
  uint64_t reserved_ = 0;
  std::string problem_;
  Outage outage_;
};

class EventStream final : public IEvents {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // report: a failure to keep the seq file, said once.
  EventStream(std::filesystem::path seqFile, std::string port, Clock clock = std::chrono::system_clock::now,
              Report report = {});

  void AddOutput(IEventOutput& output) { outputs_.push_back(&output); }
  void RemoveOutput(IEventOutput& output) { std::erase(outputs_, &output); }
  void Emit(const std::string& event, const Fields& fields) override;
  void SetPort(const std::string& port) override { port_ = port; }
  const std::string& SeqProblem() const { return seq_.Problem(); }

 private:
  SeqFile seq_;
  std::string port_;
  Clock clock_;
  std::vector<IEventOutput*> outputs_;
};

}  // namespace events
