#include "events/EventStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace events {

SeqFile::SeqFile(std::filesystem::path path, Report report) : path_(std::move(path)), outage_(std::move(report)) {
  fd_.Reset(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644));
  struct stat st {};
  if (!fd_) {
    problem_ = path_.string() + ": " + std::strerror(errno);
  } else if (::fstat(fd_.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    problem_ = path_.string() + ": not a regular file";
    fd_.Reset();
  }
  if (!fd_) return;
  char text[32] = {};
  const ssize_t n = ::pread(fd_.Get(), text, sizeof text - 1, 0);
  for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
    const auto digit = static_cast<uint64_t>(text[i] - '0');
    if (last_ > (UINT64_MAX - digit) / 10) {
      problem_ = path_.string() + ": the number is too large";
      fd_.Reset();
      return;
    }
    last_ = last_ * 10 + digit;
  }
  reserved_ = last_;
}

SeqFile::~SeqFile() {
  if (last_ < reserved_) Store(last_);
}

// Written over the old number and on the disk before the call returns.
bool SeqFile::Store(uint64_t value) {
  if (!fd_) return false;
  const std::string text = std::to_string(value) + "\n";
  return ::pwrite(fd_.Get(), text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
         ::ftruncate(fd_.Get(), static_cast<off_t>(text.size())) == 0 && ::fdatasync(fd_.Get()) == 0;
}

void SeqFile::Reserve() {
  // Near the end of the numbers the block is what is left.
  reserved_ = last_ > UINT64_MAX - kBlock ? UINT64_MAX : last_ + kBlock;
  if (!fd_) return;
  // On the disk before a number of the block is given: a crash after it leaves a gap, never
  // a repeat.
  if (Store(reserved_)) {
    outage_.End(path_.string() + " written again");
  } else {
    outage_.Begin(path_.string() + " not written: " + std::strerror(errno) +
                  "; seq goes on, but may repeat after a restart");
  }
}

uint64_t SeqFile::Next() {
  // At the very end of the numbers the last one stays; 2^64 events are not reached.
  if (last_ == reserved_ && last_ < UINT64_MAX) Reserve();
  if (last_ < reserved_) ++last_;
  return last_;
}

EventStream::EventStream(std::filesystem::path seqFile, std::string port, Clock clock, Report report)
    : seq_(std::move(seqFile), std::move(report)), port_(std::move(port)), clock_(std::move(clock)) {}

void EventStream::Emit(const std::string& event, const Fields& fields) {
  const Event e{event, clock_(), seq_.Next(), port_, fields};
  for (IEventOutput* out : outputs_) out->Write(e);
}

}  // namespace events
