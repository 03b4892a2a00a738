#pragma once
// The events on their way to the broker, kept in a file of the data folder until the
// broker has taken each one (its PUBACK): they survive a broker that is away and a restart
// of the program. The file holds one "event<TAB>json" line per event; a second file holds
// the offset of the first one not yet taken. Bounded: beyond maxBytes the oldest go.
//
// Only a window of the file is in memory: it is read a chunk at a time as the entries are
// sent, and an acknowledgement finds its entry by its id in constant time, so a spool of
// 100 MiB drains at the broker's pace without holding the loop. Events the file cannot
// take (a full disk) wait in memory, in their place among the others, up to
// kMaxMemoryBytes; the failure is said once and again when the file takes events again.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>

#include "events/Outage.h"
#include "platform/UniqueFd.h"

namespace events {

class Spool {
 public:
  static constexpr uint64_t kMaxBytes = uint64_t{100} << 20;
  // The part of the file already taken beyond which the rest moves to the start, when the
  // rest is small (or the taken part is beyond the bound): moving costs what the rest holds.
  static constexpr uint64_t kCompactBytes = uint64_t{1} << 20;
  // Read beyond the bound at start, for a last line cut by a stop.
  static constexpr uint64_t kReadSlack = uint64_t{64} << 10;
  // How much of the file is read at a time, and how much is read ahead of the sending.
  static constexpr size_t kChunkBytes = size_t{64} << 10;
  static constexpr uint64_t kMaxWindowBytes = uint64_t{1} << 20;
  // A longer line is no event of this program: it is moved aside unread.
  static constexpr size_t kMaxLineBytes = size_t{1} << 20;
  static constexpr uint64_t kMaxMemoryBytes = uint64_t{16} << 20;

  struct Entry {
    uint64_t id;  // increasing by one along the window, for the acknowledgement
    std::string event, line;
    uint64_t end;  // file offset after its line (where it belongs, for one not in the file)
    size_t size;   // its bytes in the file, or in memory
    bool onDisk;   // false: in memory only
    bool sent = false;
    bool acked = false;
  };

  // report: the failures of the files (a full disk, an offset beyond the end), and the
  // lines moved aside.
  explicit Spool(std::filesystem::path path, uint64_t maxBytes = kMaxBytes, Report report = {});
  // Reads what an earlier run left. False with the reason when the file cannot be used;
  // the spool then keeps its events in memory only.
  bool Open(std::string& error);

  // Adds an event at the end; returns how many of the oldest were dropped for the bounds.
  size_t Append(const std::string& event, const std::string& line);
  // The oldest entry not sent yet, now marked sent; null when there is none (or the window
  // is full of entries sent and not taken).
  Entry* NextUnsent();
  // The broker took the entry: it and any taken before it leave the file.
  void Acknowledge(uint64_t id);
  // The entry can never be published: its line goes to the rejects file beside the spool,
  // said the first time, and it leaves the spool as if taken.
  void Reject(uint64_t id, const std::string& reason);
  // The connection is gone: whatever was sent and not taken is sent again.
  void Unsend();

  // The entries read into memory, oldest first.
  const std::deque<Entry>& Entries() const { return window_; }
  bool Empty() const { return window_.empty() && readAt_ == diskEnd_ && unwritten_.empty(); }
  uint64_t PendingBytes() const { return diskEnd_ - start_ + memoryBytes_; }
  // How many events the broker has not taken yet.
  uint64_t Waiting() const { return waiting_; }
  static std::filesystem::path PositionPath(const std::filesystem::path& path);
  // mqtt-spool.jsonl -> mqtt-spool.rejects.jsonl
  static std::filesystem::path RejectsPath(const std::filesystem::path& path);

 private:
  struct Unwritten {
    uint64_t at;  // the file offset it belongs at
    std::string event, line;
  };

  bool Fill();
  void TakeUnwritten();
  void PopFront();
  bool DropOldest();
  void DropOldestInMemory();
  void Advance();
  void MoveAside(const std::string& record, const std::string& reason);
  uint64_t LastLineEnd(uint64_t from, uint64_t size);
  uint64_t NextLineStart(uint64_t from);
  void SavePosition();
  void Compact();
  // The lines of the file between the offsets.
  uint64_t CountLines(uint64_t from, uint64_t to) const;
  // An event left the spool without the broker's having it now or later.
  void Taken() {
    if (waiting_ > 0) --waiting_;
  }

  std::filesystem::path path_;
  uint64_t maxBytes_;
  Report report_;
  platform::UniqueFd file_, position_;
  std::deque<Entry> window_;
  std::deque<Unwritten> unwritten_;
  uint64_t windowBytes_ = 0;  // file bytes of the window's entries
  uint64_t memoryBytes_ = 0;  // bytes of the entries in memory only
  uint64_t start_ = 0;        // offset of the first entry kept
  uint64_t readAt_ = 0;       // offset after the window's last entry
  uint64_t diskEnd_ = 0;      // offset after the file's last entry
  size_t positionBytes_ = 0;  // of the text in the position file
  uint64_t nextId_ = 1;
  uint64_t sendFrom_ = 1;  // no entry before this id is unsent
  Outage writeOutage_;
  bool rejectSaid_ = false;
  uint64_t waiting_ = 0;
};

}  // namespace events
