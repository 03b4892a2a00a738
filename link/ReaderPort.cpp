/*
 * Turns bytes from one serial port into lines for its handlers. When the port gives a readiness
 * descriptor, the loop's watch calls ReadPort, which feeds the assembler and paces lines to at
 * most one per kReceivePeriodMs; otherwise Tick polls through the assembler's own Tick, unpaced.
 * An early line is held with the watch paused until the pace timer hands it over, and a failed
 * read pauses the watch for one period. Handlers may close or reopen the port, so session_ is
 * compared around each handler call.
 */
#include "link/ReaderPort.h"

#include <utility>

namespace readerlink {

ReaderPort::ReaderPort(platform::ISerialPorts& serial, platform::ILoop& loop, Handlers handlers)
    : serial_(serial), loop_(loop), handlers_(std::move(handlers)) {}

ReaderPort::~ReaderPort() { Close(); }

void ReaderPort::Open(platform::CommHandle handle) {
  // Closing first drops the timers and watch of any earlier handle and changes session_.
  Close();
  if (handle == 0) return;
  handle_ = handle;
  ++session_;
  const int fd = serial_.ReadinessFd(handle);
  // Without a readiness descriptor the port stays open but unwatched, and Tick polls it.
  if (fd < 0) return;
  watchedFd_ = fd;
  watchPaused_ = false;
  loop_.WatchFd(fd, [this] { ReadPort(); });
}

void ReaderPort::Close() {
  paceTimer_.Cancel();
  backOffTimer_.Cancel();
  heldLine_.reset();
  lastLineMs_.reset();
  assembler_.Reset();
  // A paused watch is already out of the loop, so it is not unwatched twice.
  if (watchedFd_ >= 0 && !watchPaused_) loop_.UnwatchFd(watchedFd_);
  watchedFd_ = -1;
  watchPaused_ = false;
  if (handle_ == 0) return;
  handle_ = 0;
  ++session_;
}

LineAssembler::ReadByte ReaderPort::ByteReader(bool& gone, bool* failed) {
  return [this, h = handle_, &gone, failed](uint8_t& byte) {
    size_t got = 0;
    if (!serial_.Read(h, &byte, 1, got)) {
      // Only kErrDeviceGone counts as losing the port; other failures merely set failed.
      gone = serial_.GetLastError() == platform::kErrDeviceGone;
      if (failed) *failed = true;
      return LineAssembler::ReadResult::Failed;
    }
    return got == 1 ? LineAssembler::ReadResult::Byte : LineAssembler::ReadResult::Empty;
  };
}

void ReaderPort::Tick() {
  if (!IsOpen()) return;
  if (Watched()) {
    const uint64_t session = session_;
    ReadPort();
    // A handler closed or reopened the port, so nothing more is done for the old session.
    if (session != session_) return;
    assembler_.Expire();
    return;
  }
  bool gone = false;
  const std::optional<std::string> line = assembler_.Tick(ByteReader(gone));
  if (gone) {
    handlers_.onLost();
    return;
  }
  if (line) handlers_.onLine(*line);
}

void ReaderPort::ReadPort() {
  // While a line is held, reading waits, so later lines stay behind it.
  if (!IsOpen() || heldLine_) return;
  bool gone = false;
  bool failed = false;
  std::optional<std::string> line = assembler_.Feed(ByteReader(gone, &failed));
  if (gone) {
    handlers_.onLost();
    return;
  }
  if (line) {
    const uint64_t session = session_;
    PaceLine(std::move(*line));
    if (session != session_) return;
  } else if (failed && !watchPaused_) {
    PauseWatch();
    backOffTimer_.Start(kReceivePeriodMs, [this] { OnBackOffTimer(); });
  }
  handlers_.onTickNeed();
}

void ReaderPort::PaceLine(std::string line) {
  const uint64_t now = loop_.NowMs();
  // With a 100 ms period, a line at 250 after one handed over at 200 is held 50 ms.
  if (!lastLineMs_ || now >= *lastLineMs_ + kReceivePeriodMs) {
    HandOver(line);
    return;
  }
  heldLine_ = std::move(line);
  PauseWatch();
  // The watch comes back with the held line; a back-off under way ends with it.
  backOffTimer_.Cancel();
  paceTimer_.Start(static_cast<unsigned>(*lastLineMs_ + kReceivePeriodMs - now), [this] { OnPaceTimer(); });
}

void ReaderPort::HandOver(const std::string& line) {
  lastLineMs_ = loop_.NowMs();
  handlers_.onLine(line);
}

void ReaderPort::PauseWatch() {
  loop_.UnwatchFd(watchedFd_);
  watchPaused_ = true;
}

void ReaderPort::ResumeWatch() {
  if (watchedFd_ < 0 || !watchPaused_) return;
  watchPaused_ = false;
  loop_.WatchFd(watchedFd_, [this] { ReadPort(); });
}

void ReaderPort::OnPaceTimer() {
  ResumeWatch();
  if (!heldLine_) return;
  const std::string line = std::move(*heldLine_);
  heldLine_.reset();
  const uint64_t session = session_;
  HandOver(line);
  // onTickNeed runs only if the handler left this session open.
  if (session == session_) handlers_.onTickNeed();
}

void ReaderPort::OnBackOffTimer() { ResumeWatch(); }

}  // namespace readerlink
