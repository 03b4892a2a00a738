#include "events/Outputs.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace events {

namespace {

bool WriteWhole(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string ErrnoText(int error) { return error ? std::strerror(error) : "nothing was written"; }

}  // namespace

JsonLinesOutput::JsonLinesOutput(std::string path, FdWatch loop, Report report, size_t maxQueued)
    : path_(std::move(path)),
      name_(path_ == "-" ? "events to standard output" : "events to " + path_),
      loop_(std::move(loop)),
      report_(report),
      maxQueued_(maxQueued),
      failure_(report),
      stall_(std::move(report)) {}

std::unique_ptr<JsonLinesOutput> JsonLinesOutput::Open(const std::string& path, FdWatch loop, Report report,
                                                       std::string& error, size_t maxQueued) {
  std::unique_ptr<JsonLinesOutput> out(new JsonLinesOutput(path, std::move(loop), std::move(report), maxQueued));
  const int failed = out->TryOpen();
  if (!failed) return out;
  // A FIFO without a reader: the lines wait for one.
  if (failed != ENXIO) {
    error = std::strerror(failed);
    return nullptr;
  }
  out->failure_.Begin(out->name_ + ": the FIFO has no reader yet; the lines wait for one");
  out->Closed();
  return out;
}

JsonLinesOutput::~JsonLinesOutput() {
  if (retry_) loop_.unwatch(retry_.Get());
  Flush();
  SetWatching(false);
  if (!queue_.empty() && report_)
    report_(name_ + ": " + std::to_string(queue_.size()) + " lines not written, the reader did not take them");
}

int JsonLinesOutput::TryOpen() {
  // Standard output is shared with the caller, so its flags stay as they are: writes to it
  // wait for poll() to say there is room, and take at most PIPE_BUF bytes at a time.
  fd_.Reset(path_ == "-"
                ? ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3)
                : ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644));
  return fd_ ? 0 : errno;
}

// The descriptor has gone (no reader on the FIFO): opened again every kReopenPeriod.
void JsonLinesOutput::Closed() {
  SetWatching(false);
  fd_.Reset();
  if (path_ == "-" || retry_) return;
  retry_.Reset(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!retry_) return;
  itimerspec period{};
  period.it_interval.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kReopenPeriod).count();
  period.it_interval.tv_nsec =
      std::chrono::duration_cast<std::chrono::nanoseconds>(kReopenPeriod % std::chrono::seconds(1)).count();
  period.it_value = period.it_interval;
  ::timerfd_settime(retry_.Get(), 0, &period, nullptr);
  loop_.watch(retry_.Get(), [this] {
    uint64_t expirations = 0;
    if (::read(retry_.Get(), &expirations, sizeof expirations) < 0) {
      // Not due yet.
    }
    if (TryOpen() != 0) return;
    loop_.unwatch(retry_.Get());
    retry_.Reset();
    failure_.End(name_ + ": a reader is there, the lines go on");
    Flush();
  });
}

void JsonLinesOutput::SetWatching(bool writable) {
  if (writable == watchingWritable_ || !fd_) return;
  watchingWritable_ = writable;
  if (writable) {
    loop_.watchWritable(fd_.Get(), [this] { Flush(); });
  } else {
    loop_.unwatchWritable(fd_.Get());
  }
}

void JsonLinesOutput::Write(const Event& event) {
  const std::string line = JsonLine(event);
  // Past the bound the newest lines go: what waits is older and is written first.
  if (!queue_.empty() && queuedBytes_ + line.size() + 1 > maxQueued_) {
    ++dropped_;
    stall_.Begin(name_ + ": the reader does not keep up; lines beyond " + std::to_string(maxQueued_ >> 10) +
                 " KiB waiting are dropped");
    return;
  }
  queue_.push_back(line + "\n");
  queuedBytes_ += queue_.back().size();
  Flush();
}

void JsonLinesOutput::Flush() {
  while (fd_ && !queue_.empty()) {
    pollfd ready{fd_.Get(), POLLOUT, 0};
    if (::poll(&ready, 1, 0) <= 0) break;
    const std::string& line = queue_.front();
    const ssize_t n = ::write(fd_.Get(), line.data() + written_, std::min<size_t>(line.size() - written_, PIPE_BUF));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 && errno == EPIPE && path_ != "-") {
      // The FIFO's reader has gone; another may come, and the lines wait for it.
      failure_.Begin(name_ + ": the reader has gone; the lines wait for another");
      written_ = 0;
      Closed();
      return;
    }
    if (n <= 0) {
      // A full disk, a reader of standard output gone: this line is lost, the next is tried.
      failure_.Begin(name_ + " not written: " + ErrnoText(n < 0 ? errno : 0) + "; the lines are lost");
      written_ = line.size();
    } else {
      failure_.End(name_ + " written again");
      written_ += static_cast<size_t>(n);
    }
    if (written_ == line.size()) {
      queuedBytes_ -= line.size();
      queue_.pop_front();
      written_ = 0;
    }
  }
  if (queue_.empty() && !stall_.Current().empty()) {
    stall_.End(name_ + ": the reader reads again; " + std::to_string(dropped_) + " lines were dropped in all");
  }
  SetWatching(!queue_.empty());
}

std::string CsvField(const std::string& text) {
  // The quote keeps a spreadsheet from running the cell as a formula.
  const std::string cell = !text.empty() && std::strchr("=+-@\t\r", text[0]) ? "'" + text : text;
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

HistoryOutput::HistoryOutput(std::filesystem::path path, Report report, uint64_t maxBytes)
    : path_(std::move(path)), maxBytes_(maxBytes), outage_(std::move(report)) {}

std::filesystem::path HistoryOutput::RotatedPath(const std::filesystem::path& path) {
  std::filesystem::path rotated = path;
  rotated.replace_extension();
  return rotated.string() + ".1" + path.extension().string();
}

bool HistoryOutput::Open(const std::string& name) {
  struct stat open {};
  struct stat there {};
  if (fd_ && ::fstat(fd_.Get(), &open) == 0 && ::stat(path_.c_str(), &there) == 0 && open.st_dev == there.st_dev &&
      open.st_ino == there.st_ino)
    return true;
  fd_.Reset(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644));
  if (!fd_ || ::fstat(fd_.Get(), &open) != 0 || !S_ISREG(open.st_mode)) {
    outage_.Begin(name + " not written: " + (fd_ ? "not a regular file" : std::strerror(errno)));
    fd_.Reset();
    return false;
  }
  return true;
}

void HistoryOutput::Write(const Event& event) {
  if (event.name != "tag") return;
  const std::string row =
      CsvField(IsoTime(event.time)) + "," + CsvField(event.Text("type")) + "," + CsvField(event.Text("code")) + "\r\n";
  const std::string name = "scan history " + path_.string();
  if (!Open(name)) return;
  struct stat st {};
  if (::fstat(fd_.Get(), &st) != 0) st.st_size = 0;
  if (static_cast<uint64_t>(st.st_size) + row.size() > maxBytes_) {
    const std::filesystem::path rotated = RotatedPath(path_);
    if (::rename(path_.c_str(), rotated.c_str()) != 0) {
      outage_.Begin(name + " is full and not rotated: " + rotated.string() + ": " + std::strerror(errno) +
                    "; tags are not recorded");
      return;
    }
    if (!Open(name)) return;
    st.st_size = 0;
  }
  const std::string text = st.st_size == 0 ? "time,type,code\r\n" + row : row;
  if (!WriteWhole(fd_.Get(), text)) {
    const int error = errno;
    // A piece of a row would glue the next one to it.
    if (::ftruncate(fd_.Get(), st.st_size) != 0) {
      // The next row then follows the piece; the file stays readable by rows.
    }
    outage_.Begin(name + " not written: " + ErrnoText(error));
    return;
  }
  outage_.End(name + " written again");
}

}  // namespace events
