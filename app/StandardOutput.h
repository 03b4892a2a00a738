#pragma once
// The program's standard descriptors: present from the start, and standard output written
// so that a failure is said, once, instead of going unnoticed.

#include <array>
#include <functional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>

namespace app {

// Opens /dev/null on each of the descriptors 0 to 2 that is closed, so that no descriptor
// the program opens later (a pipe, the emulator's terminal) takes the place of one and gets
// what is meant for standard output. Call it before anything opens a file.
void OpenMissingStandardDescriptors();

// Writes texts to a descriptor, each whole (short writes and interruptions continued). The
// first failure is told to `said` with the system's reason; a text that fails after it is
// dropped without a word, so that a full disk or a reader gone from a pipe is said once,
// and what a passing failure spared still goes out.
class OutputFd {
 public:
  using Said = std::function<void(const std::string& reason)>;
  OutputFd(int fd, Said said) : fd_(fd), said_(std::move(said)) {}
  bool Write(std::string_view text);

 private:
  int fd_;
  Said said_;
  bool failureSaid_ = false;
};

// An ostream on an OutputFd: what is put into it goes out at each flush (or when its buffer
// is full).
class OutputFdStream : public std::ostream {
 public:
  explicit OutputFdStream(OutputFd& target) : std::ostream(&buffer_), buffer_(target) {}

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(OutputFd& target) : out_(target) { setp(bytes_.data(), bytes_.data() + bytes_.size()); }

   protected:
    int_type overflow(int_type c) override;
    int sync() override;

   private:
    void Drain();
    OutputFd& out_;
    std::array<char, 4096> bytes_{};
  };
  Buffer buffer_;
};

// The line said on standard error when standard output fails.
std::string StandardOutputFailure(const std::string& reason);

}  // namespace app
