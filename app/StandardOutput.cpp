/*
 * Keeps descriptors 0 to 2 open. Standard output goes through a stream whose buffer hands whole
 * texts to OutputFd, which reports only its first write failure.
 */
#include "app/StandardOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace app {

void OpenMissingStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // Only a descriptor that fcntl finds closed (EBADF) is filled; any other error leaves it
    // alone.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one: those below it are open by now.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

bool OutputFd::Write(std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes also counts as a failure, so the loop cannot spin.
    if (n <= 0) {
      if (!failureSaid_ && said_) said_(n < 0 ? std::strerror(errno) : "nothing written");
      failureSaid_ = true;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void OutputFdStream::Buffer::Drain() {
  out_.Write(std::string_view(pbase(), static_cast<size_t>(pptr() - pbase())));
  setp(bytes_.data(), bytes_.data() + bytes_.size());
}

OutputFdStream::Buffer::int_type OutputFdStream::Buffer::overflow(int_type c) {
  Drain();
  // At end of file only the buffer is drained. Otherwise the character goes into the emptied
  // buffer, which has room for it.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int OutputFdStream::Buffer::sync() {
  // Always 0: a failed write is reported through OutputFd's callback, not through the stream's
  // state.
  Drain();
  return 0;
}

std::string StandardOutputFailure(const std::string& reason) {
  return "pelmor: standard output cannot be written (" + reason + "); what goes there is lost\n";
}

}  // namespace app
