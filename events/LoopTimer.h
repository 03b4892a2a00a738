#pragma once
// The message loop's time for an output that waits for a moment: the time now, and one timer
// that calls back once from the loop. The program's runs on the monotonic clock through a
// timerfd the loop watches; a test may give one on a clock of its own, so that waits of
// seconds and minutes pass at once.

#include <chrono>
#include <functional>
#include <memory>

#include "events/EventStream.h"
#include "platform/UniqueFd.h"

namespace events {

class ILoopTimer {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~ILoopTimer() = default;
  virtual Clock::time_point Now() const = 0;
  // due runs once, from the loop, when `at` has come (at once for a time gone by); a call
  // before it ran replaces it.
  virtual void At(Clock::time_point at, std::function<void()> due) = 0;
  virtual void Cancel() = 0;
};

// On the monotonic clock, a timerfd watched through the loop's descriptor watching.
class TimerFdTimer final : public ILoopTimer {
 public:
  // Null when the system gives no timer.
  static std::unique_ptr<TimerFdTimer> Open(FdWatch loop);
  ~TimerFdTimer() override;
  TimerFdTimer(const TimerFdTimer&) = delete;
  TimerFdTimer& operator=(const TimerFdTimer&) = delete;

  Clock::time_point Now() const override { return Clock::now(); }
  void At(Clock::time_point at, std::function<void()> due) override;
  void Cancel() override;

 private:
  TimerFdTimer(FdWatch loop, platform::UniqueFd fd);
  void Expired();

  FdWatch loop_;
  platform::UniqueFd fd_;
  std::function<void()> due_;
};

}  // namespace events
