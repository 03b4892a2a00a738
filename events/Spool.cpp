#include "events/Spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace events {

namespace {

platform::UniqueFd OpenRegular(const std::filesystem::path& path, int flags, std::string& error) {
  platform::UniqueFd fd(::open(path.c_str(), flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
  struct stat st {};
  if (!fd) {
    error = path.string() + ": " + std::strerror(errno);
  } else if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path.string() + ": not a regular file";
    fd.Reset();
  }
  return fd;
}

bool WriteAt(int fd, const std::string& bytes, off_t at) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Up to size bytes of the file from at; fewer where it ends.
std::string ReadAt(int fd, uint64_t at, size_t size) {
  std::string bytes(size, '\0');
  const ssize_t got = ::pread(fd, bytes.data(), size, static_cast<off_t>(at));
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

}  // namespace

Spool::Spool(std::filesystem::path path, uint64_t maxBytes, Report report)
    : path_(std::move(path)), maxBytes_(maxBytes), report_(report), writeOutage_(std::move(report)) {}

std::filesystem::path Spool::PositionPath(const std::filesystem::path& path) { return path.string() + ".pos"; }

std::filesystem::path Spool::RejectsPath(const std::filesystem::path& path) {
  std::filesystem::path rejects = path;
  rejects.replace_extension();
  return rejects.string() + ".rejects" + path.extension().string();
}

bool Spool::Open(std::string& error) {
  file_ = OpenRegular(path_, O_RDWR, error);
  if (file_) position_ = OpenRegular(PositionPath(path_), O_RDWR, error);
  if (!file_ || !position_) {
    file_.Reset();
    position_.Reset();
    return false;
  }
  const std::string text = ReadAt(position_.Get(), 0, 24);
  uint64_t pos = 0;
  for (size_t i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    pos = pos > (UINT64_MAX - 9) / 10 ? UINT64_MAX : pos * 10 + static_cast<uint64_t>(text[i] - '0');
  struct stat st {};
  ::fstat(file_.Get(), &st);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (pos > size) {
    // Sent again rather than skipped: duplicates, which a consumer drops by seq, never loss.
    if (report_)
      report_(PositionPath(path_).string() + ": offset " + std::to_string(pos) + " is beyond the end of " +
              path_.string() + " (" + std::to_string(size) + " bytes); all of it is sent again");
    pos = 0;
  }
  // A torn last line (no line feed, a stop in the middle of a write) is left out.
  diskEnd_ = LastLineEnd(pos, size);
  if (diskEnd_ < size && ::ftruncate(file_.Get(), static_cast<off_t>(diskEnd_)) != 0) {
    // The torn tail stays; the next entry is written over it from diskEnd_.
  }
  // Only about the bound's worth of the file is read back.
  if (diskEnd_ - pos > maxBytes_ + kReadSlack) pos = NextLineStart(diskEnd_ - maxBytes_);
  start_ = readAt_ = pos;
  waiting_ = CountLines(start_, diskEnd_);
  SavePosition();
  Fill();
  while (PendingBytes() > maxBytes_ && DropOldest()) {
  }
  return true;
}

uint64_t Spool::LastLineEnd(uint64_t from, uint64_t size) {
  uint64_t end = size;
  while (end > from) {
    const uint64_t at = end - std::min<uint64_t>(kChunkBytes, end - from);
    const std::string bytes = ReadAt(file_.Get(), at, static_cast<size_t>(end - at));
    const size_t nl = bytes.rfind('\n');
    if (nl != std::string::npos) return at + nl + 1;
    end = at;
  }
  return from;
}

uint64_t Spool::NextLineStart(uint64_t from) {
  for (uint64_t at = from; at < diskEnd_; at += kChunkBytes) {
    const std::string bytes = ReadAt(file_.Get(), at, kChunkBytes);
    const size_t nl = bytes.find('\n');
    if (nl != std::string::npos) return at + nl + 1;
    if (bytes.empty()) break;
  }
  return diskEnd_;
}

void Spool::TakeUnwritten() {
  while (!unwritten_.empty() && unwritten_.front().at <= readAt_) {
    Unwritten& u = unwritten_.front();
    const size_t size = u.event.size() + u.line.size() + 2;
    window_.push_back({nextId_++, std::move(u.event), std::move(u.line), readAt_, size, false});
    unwritten_.pop_front();
  }
}

// Reads the next chunk of the file into the window; false when nothing more came.
bool Spool::Fill() {
  const uint64_t before = nextId_;
  const uint64_t from = readAt_;
  TakeUnwritten();
  if (!file_ || readAt_ >= diskEnd_ || windowBytes_ >= kMaxWindowBytes) return nextId_ != before;
  size_t want = static_cast<size_t>(std::min<uint64_t>(kChunkBytes, diskEnd_ - readAt_));
  std::string bytes = ReadAt(file_.Get(), readAt_, want);
  // A line longer than the chunk is read whole, up to kMaxLineBytes.
  while (bytes.find('\n') == std::string::npos && bytes.size() == want && want < kMaxLineBytes &&
         readAt_ + want < diskEnd_) {
    want = static_cast<size_t>(std::min<uint64_t>({uint64_t{want} * 2, kMaxLineBytes, diskEnd_ - readAt_}));
    bytes = ReadAt(file_.Get(), readAt_, want);
  }
  const uint64_t base = readAt_;
  size_t begin = 0;
  for (size_t nl; (nl = bytes.find('\n', begin)) != std::string::npos; begin = nl + 1) {
    readAt_ = base + begin;
    TakeUnwritten();
    const uint64_t end = base + nl + 1;
    const size_t tab = bytes.find('\t', begin);
    readAt_ = end;
    if (tab == std::string::npos || tab > nl) {
      MoveAside(bytes.substr(begin, nl + 1 - begin), "no event name");
      continue;
    }
    window_.push_back(
        {nextId_++, bytes.substr(begin, tab - begin), bytes.substr(tab + 1, nl - tab - 1), end, nl + 1 - begin, true});
    windowBytes_ += nl + 1 - begin;
  }
  if (begin == 0) {
    if (bytes.empty()) {
      // The file is shorter than it was (cut by someone else): what is left of it is all.
      diskEnd_ = readAt_;
    } else {
      readAt_ = NextLineStart(readAt_ + bytes.size());
      MoveAside("", "a line longer than " + std::to_string(kMaxLineBytes >> 20) + " MiB, not kept");
    }
  }
  TakeUnwritten();
  return nextId_ != before || readAt_ != from;
}

size_t Spool::Append(const std::string& event, const std::string& line) {
  const std::string record = event + "\t" + line + "\n";
  ++waiting_;
  bool written = false;
  if (file_) {
    written = WriteAt(file_.Get(), record, static_cast<off_t>(diskEnd_));
    if (written) {
      writeOutage_.End(path_.string() + " written again");
    } else {
      const int error = errno;
      // A piece of the line would glue the next one to it.
      if (::ftruncate(file_.Get(), static_cast<off_t>(diskEnd_)) != 0) {
        // The next entry is written over the piece.
      }
      writeOutage_.Begin(path_.string() + " not written: " + std::strerror(error) +
                         "; the events wait in memory until it can be");
    }
  }
  if (written) {
    const bool caughtUp = readAt_ == diskEnd_ && unwritten_.empty();
    diskEnd_ += record.size();
    if (caughtUp && windowBytes_ < kChunkBytes) {
      window_.push_back({nextId_++, event, line, diskEnd_, record.size(), true});
      windowBytes_ += record.size();
      readAt_ = diskEnd_;
    }
  } else {
    unwritten_.push_back({diskEnd_, event, line});
    memoryBytes_ += record.size();
  }
  size_t dropped = 0;
  while (PendingBytes() > maxBytes_ && DropOldest()) ++dropped;
  while (memoryBytes_ > std::min(maxBytes_, kMaxMemoryBytes)) {
    DropOldestInMemory();
    ++dropped;
  }
  if (dropped) Advance();
  return dropped;
}

void Spool::PopFront() {
  const Entry& e = window_.front();
  if (!e.acked) Taken();
  if (e.onDisk) {
    windowBytes_ -= e.size;
  } else {
    memoryBytes_ -= e.size;
  }
  start_ = std::max(start_, e.end);
  window_.pop_front();
}

// Drops the oldest entry for the bound; false when it is the only one left.
bool Spool::DropOldest() {
  if (window_.empty()) Fill();
  if (window_.empty() || (window_.size() == 1 && readAt_ == diskEnd_ && unwritten_.empty())) return false;
  PopFront();
  return true;
}

void Spool::DropOldestInMemory() {
  for (Entry& e : window_) {
    if (e.onDisk || e.acked) continue;
    Taken();
    memoryBytes_ -= e.size;
    e.size = 0;
    e.acked = true;
    e.event.clear();
    e.line.clear();
    return;
  }
  if (unwritten_.empty()) return;
  Taken();
  memoryBytes_ -= unwritten_.front().event.size() + unwritten_.front().line.size() + 2;
  unwritten_.pop_front();
}

Spool::Entry* Spool::NextUnsent() {
  for (;;) {
    if (!window_.empty() && sendFrom_ < window_.front().id) sendFrom_ = window_.front().id;
    if (!window_.empty() && sendFrom_ <= window_.back().id) {
      Entry& e = window_[sendFrom_++ - window_.front().id];
      if (e.sent || e.acked) continue;
      e.sent = true;
      return &e;
    }
    if (!Fill()) return nullptr;
  }
}

void Spool::Acknowledge(uint64_t id) {
  if (window_.empty() || id < window_.front().id || id > window_.back().id) return;
  Entry& e = window_[id - window_.front().id];
  if (!e.acked) Taken();
  e.acked = true;
  if (id == window_.front().id) Advance();
}

void Spool::Reject(uint64_t id, const std::string& reason) {
  if (window_.empty() || id < window_.front().id || id > window_.back().id) return;
  const Entry& e = window_[id - window_.front().id];
  MoveAside(e.event + "\t" + e.line + "\n", reason);
  Acknowledge(id);
}

uint64_t Spool::CountLines(uint64_t from, uint64_t to) const {
  uint64_t lines = 0;
  for (uint64_t at = from; at < to; at += kChunkBytes) {
    const std::string chunk = ReadAt(file_.Get(), at, static_cast<size_t>(std::min<uint64_t>(kChunkBytes, to - at)));
    if (chunk.empty()) break;
    lines += static_cast<uint64_t>(std::count(chunk.begin(), chunk.end(), '\n'));
  }
  return lines;
}

void Spool::MoveAside(const std::string& record, const std::string& reason) {
  std::string error;
  const std::filesystem::path rejects = RejectsPath(path_);
  platform::UniqueFd fd = OpenRegular(rejects, O_WRONLY | O_APPEND, error);
  if (fd && !record.empty() && !WriteAt(fd.Get(), record, 0)) error = rejects.string() + ": " + std::strerror(errno);
  if (rejectSaid_ || !report_) return;
  rejectSaid_ = true;
  report_("MQTT: a spooled event that cannot be published (" + reason + ") is moved to " + rejects.string() +
          (error.empty() ? "" : " (not kept: " + error + ")") +
          "; the next ones go on, and the same is not said again");
}

void Spool::Unsend() {
  for (Entry& e : window_) e.sent = false;
  sendFrom_ = window_.empty() ? nextId_ : window_.front().id;
}

void Spool::Advance() {
  while (!window_.empty() && window_.front().acked) PopFront();
  if (window_.empty()) Fill();
  if (Empty()) {
    // Everything taken: both files start again empty.
    start_ = readAt_ = diskEnd_ = 0;
    if (file_ && ::ftruncate(file_.Get(), 0) != 0) {
      // The offset saved below still skips what the file holds.
    }
    SavePosition();
    return;
  }
  Compact();
}

void Spool::SavePosition() {
  if (!position_) return;
  const std::string text = std::to_string(start_) + "\n";
  // The file is cut only when the offset got shorter: one write per acknowledgement.
  if (WriteAt(position_.Get(), text, 0) && text.size() != positionBytes_) {
    if (::ftruncate(position_.Get(), static_cast<off_t>(text.size())) != 0) {
      // The digits written end at the line feed; what follows is not read.
    }
    positionBytes_ = text.size();
  }
}

void Spool::Compact() {
  const uint64_t live = diskEnd_ - start_;
  if (!file_ || start_ < kCompactBytes || (live > kCompactBytes && start_ <= maxBytes_)) {
    SavePosition();
    return;
  }
  // The rest moves to the file's start, copied by the kernel a piece at a time.
  const std::filesystem::path temp = path_.string() + ".new";
  std::string error;
  ::unlink(temp.c_str());
  platform::UniqueFd fresh = OpenRegular(temp, O_RDWR, error);
  bool copied = static_cast<bool>(fresh);
  loff_t from = static_cast<loff_t>(start_);
  loff_t to = 0;
  while (copied && static_cast<uint64_t>(to) < live) {
    const ssize_t n = ::copy_file_range(file_.Get(), &from, fresh.Get(), &to, live - static_cast<uint64_t>(to), 0);
    copied = n > 0;
  }
  // The offset goes to 0 before the file is replaced: a stop between the two sends events
  // twice (a consumer drops them by seq), never loses one.
  const bool written =
      copied && position_ && WriteAt(position_.Get(), "0\n", 0) && ::ftruncate(position_.Get(), 2) == 0;
  if (written) positionBytes_ = 2;
  if (written && ::rename(temp.c_str(), path_.c_str()) == 0) {
    file_ = std::move(fresh);
    for (Entry& e : window_) e.end -= std::min(e.end, start_);
    for (Unwritten& u : unwritten_) u.at -= start_;
    readAt_ -= start_;
    diskEnd_ -= start_;
    start_ = 0;
  } else {
    ::unlink(temp.c_str());
  }
  SavePosition();
}

}  // namespace events
