#pragma once
// The reader's port as the program reads it: bytes in, whole lines out, at most one line per
// receive period, on the program's message loop.
//
// Where the port gives a descriptor to watch, its bytes are read as they arrive and a line
// is handed over as soon as it is complete, unless the line before was handed over less than
// kReceivePeriodMs ago: then it is held until that much has passed, and the watch pauses, so
// the bytes behind it stay in the port meanwhile. Lines thus come at most one per period, as
// they do from a polled port, only without its wait. A port that reports input but fails to
// read (an error other than its going away) would wake the loop without end: its watch
// pauses for a period after such a read.
//
// The owner runs the receive tick, once per kReceivePeriodMs, and calls Tick() from it. A
// port that cannot be watched is read there, one line per tick; a watched one needs the tick
// only while a partial line waits for its staleness check (NeedsTick()). The owner's tick
// may have work of its own; the port says when its need may have changed.
//
// The handlers are called from the loop or from Tick(). They may close the port, and open it
// again; the port does nothing more with the old one after such a call.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "link/LineAssembler.h"
#include "platform/Loop.h"
#include "platform/Serial.h"

namespace readerlink {

class ReaderPort {
 public:
  // A polled port is read once per period, a partial line is checked once per period, lines
  // are handed over at most one per period, and a port that failed to read is watched again
  // a period later.
  static constexpr unsigned kReceivePeriodMs = 50;

  struct Handlers {
    // A whole line of the reader.
    std::function<void(const std::string& line)> onLine;
    // A read failed because the device went away. The port is still open; the owner lets it
    // go (Close) and closes the handle.
    std::function<void()> onLost;
    // The port was read outside Tick(): whether NeedsTick() holds may have changed.
    std::function<void()> onTickNeed;
  };

  // serial and loop must outlive the port.
  ReaderPort(platform::ISerialPorts& serial, platform::ILoop& loop, Handlers handlers);
  // Close().
  ~ReaderPort();
  ReaderPort(const ReaderPort&) = delete;
  ReaderPort& operator=(const ReaderPort&) = delete;

  // Starts reading an open port, in place of any other, with no partial line: watched where
  // the port gives a descriptor, else polled by Tick(). The handle stays the caller's.
  void Open(platform::CommHandle handle);
  // Stops reading: the watch, a held line, the timers and a partial line are let go. Nothing
  // is called back afterwards. A port that is not open is left as it is.
  void Close();
  bool IsOpen() const { return handle_ != 0; }
  // True while the loop watches the port's descriptor for input (paused or not).
  bool Watched() const { return watchedFd_ >= 0; }

  // Whether the receive tick has work for the port: always for a polled port, for a watched
  // one while a partial line waits.
  bool NeedsTick() const { return IsOpen() && (!Watched() || assembler_.HasPartial()); }
  // The receive tick. A polled port hands over at most one line; a watched port is read (bytes
  // whose notification has not come yet count for this tick) and a partial line to which no
  // byte came since the tick before is dropped. Does nothing while the port is not open.
  void Tick();

 private:
  // Reads one byte of the open port; gone is set when the read failed for a lost device,
  // failed (where given) when it failed at all.
  LineAssembler::ReadByte ByteReader(bool& gone, bool* failed = nullptr);
  // The watched port's bytes as they arrive.
  void ReadPort();
  // Hands the line over now, or holds it until a period has passed since the one before.
  void PaceLine(std::string line);
  void HandOver(const std::string& line);
  void PauseWatch();
  void ResumeWatch();
  void OnPaceTimer();
  void OnBackOffTimer();

  platform::ISerialPorts& serial_;
  platform::ILoop& loop_;
  Handlers handlers_;
  LineAssembler assembler_;
  platform::CommHandle handle_ = 0;
  // Counts Open and Close, so that a handler that let the port go is noticed.
  uint64_t session_ = 0;
  // The port's descriptor while the loop watches it, else -1 (polled by the tick).
  int watchedFd_ = -1;
  bool watchPaused_ = false;
  std::optional<std::string> heldLine_;
  std::optional<uint64_t> lastLineMs_;
  // Hands over the held line once a period has passed since the line before.
  platform::LoopTimer paceTimer_{loop_};
  // Watches a port again a period after a read of it failed.
  platform::LoopTimer backOffTimer_{loop_};
};

}  // namespace readerlink
