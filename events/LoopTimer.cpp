#include "events/LoopTimer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

namespace events {

std::unique_ptr<TimerFdTimer> TimerFdTimer::Open(FdWatch loop) {
  platform::UniqueFd fd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!fd) return nullptr;
  return std::unique_ptr<TimerFdTimer>(new TimerFdTimer(std::move(loop), std::move(fd)));
}

TimerFdTimer::TimerFdTimer(FdWatch loop, platform::UniqueFd fd) : loop_(std::move(loop)), fd_(std::move(fd)) {
  loop_.watch(fd_.Get(), [this] { Expired(); });
}

TimerFdTimer::~TimerFdTimer() { loop_.unwatch(fd_.Get()); }

void TimerFdTimer::At(Clock::time_point at, std::function<void()> due) {
  due_ = std::move(due);
  // The steady clock is CLOCK_MONOTONIC; zero would disarm the timer, so a time gone by is
  // the earliest moment there is.
  const auto ns =
      std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
  itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  when.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  ::timerfd_settime(fd_.Get(), TFD_TIMER_ABSTIME, &when, nullptr);
}

void TimerFdTimer::Cancel() {
  due_ = nullptr;
  const itimerspec off{};
  ::timerfd_settime(fd_.Get(), 0, &off, nullptr);
}

void TimerFdTimer::Expired() {
  uint64_t expirations = 0;
  if (::read(fd_.Get(), &expirations, sizeof expirations) < 0) return;  // not due (set again meanwhile)
  // The callback may set the timer again.
  std::function<void()> due = std::move(due_);
  due_ = nullptr;
  if (due) due();
}

}  // namespace events
