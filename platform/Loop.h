#pragma once
// The message loop as the parts below the dialogs reach it: a descriptor watched for input
// or for room to write, a one-shot timer, the time now, and a blocking wait for the end of
// the program. Every host implements it (fw::IHost is one), so the reader port, the key
// pacer and the event outputs run on whichever loop the program has, and on a virtual
// clock in the tests.
//
// All calls come from the loop's own thread. Callbacks are made from the loop, never from
// inside the call that set them up, and may watch, unwatch, start and cancel anything,
// their own watch or timer included.

#include <cstdint>
#include <functional>

namespace platform {

class ILoop {
 public:
  using Callback = std::function<void()>;
  // Names a one-shot timer while it is pending; 0 names none.
  using TimerId = uint64_t;

  virtual ~ILoop() = default;

  // Calls onReadable whenever fd has input (or has failed or hung up); the callback must
  // read what is there. Watching a descriptor again replaces its callback.
  virtual void WatchFd(int fd, Callback onReadable) = 0;
  virtual void UnwatchFd(int fd) = 0;
  // Calls onWritable whenever fd can take bytes (or has failed), for an output that waits
  // for its consumer: a watch of its own beside the one for input.
  virtual void WatchFdWritable(int fd, Callback onWritable) = 0;
  virtual void UnwatchFdWritable(int fd) = 0;

  // Calls onDue once, delayMs from now (0: at the loop's next turn). Timers due at the same
  // moment come in the order they were started. The id is never 0 and never reused.
  virtual TimerId StartTimer(unsigned delayMs, Callback onDue) = 0;
  // Forgets a pending timer; an id that has fired or was cancelled is ignored.
  virtual void CancelTimer(TimerId id) = 0;

  // Milliseconds on a monotonic clock whose start is the loop's own.
  virtual uint64_t NowMs() const = 0;
  // Blocks the loop's thread for ms; nothing is dispatched meanwhile. For the end of the
  // program, when no loop turns any more, and for the fixed waits of the reader's commands.
  virtual void Sleep(unsigned ms) = 0;
};

// A one-shot timer of a loop that is cancelled when it is let go: restarting it replaces the
// pending one. The loop must outlive it.
class LoopTimer {
 public:
  explicit LoopTimer(ILoop& loop) : loop_(loop) {}
  ~LoopTimer() { Cancel(); }
  LoopTimer(const LoopTimer&) = delete;
  LoopTimer& operator=(const LoopTimer&) = delete;

  // Calls onDue once, delayMs from now, in place of a pending call.
  void Start(unsigned delayMs, ILoop::Callback onDue) {
    Cancel();
    id_ = loop_.StartTimer(delayMs, [this, onDue = std::move(onDue)] {
      id_ = 0;
      // The loop keeps this callback alive while it runs: onDue may restart the timer.
      onDue();
    });
  }
  void Cancel() {
    if (id_ == 0) return;
    loop_.CancelTimer(id_);
    id_ = 0;
  }
  bool Pending() const { return id_ != 0; }

 private:
  ILoop& loop_;
  ILoop::TimerId id_ = 0;
};

}  // namespace platform
