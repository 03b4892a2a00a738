#pragma once
// The events as files: every event as a JSON line to a file, a FIFO or standard output, and
// the tags to the scan history, a CSV file.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>

#include "events/EventStream.h"
#include "events/Outage.h"
#include "platform/UniqueFd.h"

namespace events {

// Appends each event's line and a line feed, so that `tail -f` and a pipe only ever see
// whole lines. It never waits for its consumer: a line the descriptor cannot take now waits
// in memory, up to maxQueued bytes, and goes when the consumer reads again (the loop watches
// the descriptor meanwhile); beyond that lines are dropped, said once with their count. A
// FIFO without a reader is opened when one comes, tried every kReopenPeriod.
class JsonLinesOutput final : public IEventOutput {
 public:
  static constexpr size_t kMaxQueued = size_t{1} << 20;
  static constexpr std::chrono::milliseconds kReopenPeriod{1000};

  // path "-": standard output. Null with the reason in error when the file cannot be opened.
  // report: a failure to write (a full disk, a reader that went away), said once, and said
  // again when it heals.
  static std::unique_ptr<JsonLinesOutput> Open(const std::string& path, FdWatch loop, Report report, std::string& error,
                                               size_t maxQueued = kMaxQueued);
  ~JsonLinesOutput() override;
  JsonLinesOutput(const JsonLinesOutput&) = delete;
  JsonLinesOutput& operator=(const JsonLinesOutput&) = delete;

  void Write(const Event& event) override;
  // Lines dropped so far because the consumer did not read them.
  uint64_t Dropped() const { return dropped_; }
  size_t QueuedBytes() const { return queuedBytes_; }

 private:
  JsonLinesOutput(std::string path, FdWatch loop, Report report, size_t maxQueued);
  int TryOpen();  // 0, or the errno of the failure
  void Flush();
  void Closed();
  void SetWatching(bool writable);

  std::string path_;  // "-": standard output
  std::string name_;  // as the messages say it
  FdWatch loop_;
  Report report_;
  size_t maxQueued_;
  platform::UniqueFd fd_;
  platform::UniqueFd retry_;  // a timer while a FIFO waits for its reader
  std::deque<std::string> queue_;
  size_t queuedBytes_ = 0;
  size_t written_ = 0;  // of the first queued line
  bool watchingWritable_ = false;
  uint64_t dropped_ = 0;
  Outage failure_;
  Outage stall_;
};

// One CSV field as RFC 4180 writes it: quoted when it holds a comma, a quote or a line
// break, a quote inside doubled. A field that a spreadsheet would take for a formula (it
// begins with =, +, -, @, a tab or a carriage return) gets a single quote in front.
std::string CsvField(const std::string& text);

// "time,type,code" rows of every tag event, each ended by CR LF, with that header on a new
// file. At kMaxBytes the file becomes name.1.csv (the one before it is dropped) and a new
// one begins; where that cannot be done the file does not grow beyond its bound. The file
// stays open between rows; one moved or removed meanwhile (by hand, by logrotate) is
// opened anew at the next row.
class HistoryOutput final : public IEventOutput {
 public:
  static constexpr uint64_t kMaxBytes = uint64_t{10} << 20;
  // report: a failure to write or rotate, said once, and said again when it heals.
  explicit HistoryOutput(std::filesystem::path path, Report report = {}, uint64_t maxBytes = kMaxBytes);
  void Write(const Event& event) override;
  // The file a full one is renamed to: reads.csv -> reads.1.csv.
  static std::filesystem::path RotatedPath(const std::filesystem::path& path);
  // The failure going on; empty when none.
  const std::string& Error() const { return outage_.Current(); }

 private:
  // The file open at path_, opened anew where it was moved or removed; false, said, where
  // it cannot be opened or is no regular file.
  bool Open(const std::string& name);

  std::filesystem::path path_;
  uint64_t maxBytes_;
  platform::UniqueFd fd_;
  Outage outage_;
};

}  // namespace events
