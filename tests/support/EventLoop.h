#pragma once
// The program's message loop in small, for the event outputs: descriptors watched for reading
// and for room to write, polled until a test's condition holds, and timers on a clock of the
// loop's own. Whenever a turn finds nothing to do, that clock jumps to the next timer due, so
// a back-off of seconds or minutes passes at once while sockets and files run in real time.

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "events/EventStream.h"
#include "events/LoopTimer.h"

namespace testing_rig {

class EventLoop {
 public:
  using Clock = events::ILoopTimer::Clock;
  // How long a turn waits for a descriptor before it calls itself idle.
  static constexpr std::chrono::milliseconds kIdle{10};

  events::FdWatch Watch() {
    return {[this](int fd, std::function<void()> cb) { readable_[fd] = std::move(cb); },
            [this](int fd) { readable_.erase(fd); },
            [this](int fd, std::function<void()> cb) { writable_[fd] = std::move(cb); },
            [this](int fd) { writable_.erase(fd); }};
  }

  // A timer on the loop's clock; it must not outlive the loop.
  std::unique_ptr<events::ILoopTimer> Timer() { return std::make_unique<VirtualTimer>(*this); }

  Clock::time_point Now() const { return now_; }

  // Turns until done() holds or limit has passed on the real clock; false then.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      Turn();
    }
    return true;
  }

  // One look at the descriptors and the timers.
  void Turn() {
    std::vector<pollfd> fds;
    for (const auto& [fd, cb] : readable_) fds.push_back({fd, POLLIN, 0});
    const size_t readable = fds.size();
    for (const auto& [fd, cb] : writable_) fds.push_back({fd, POLLOUT, 0});
    bool busy = ::poll(fds.data(), fds.size(), static_cast<int>(kIdle.count())) > 0;
    for (size_t i = 0; i < fds.size(); ++i) {
      auto& watches = i < readable ? readable_ : writable_;
      const auto watch = watches.find(fds[i].fd);
      if (!fds[i].revents || watch == watches.end()) continue;
      const std::function<void()> cb = watch->second;  // the callback may unwatch itself
      cb();
    }
    busy = FireDue() || busy;
    if (busy || timers_.empty()) return;
    now_ = std::min_element(timers_.begin(), timers_.end(), [](const auto& a, const auto& b) {
             return a.second.at < b.second.at;
           })->second.at;
    FireDue();
  }

 private:
  struct Due {
    Clock::time_point at;
    std::function<void()> call;
  };

  class VirtualTimer final : public events::ILoopTimer {
   public:
    explicit VirtualTimer(EventLoop& loop) : loop_(loop) {}
    ~VirtualTimer() override { Cancel(); }
    Clock::time_point Now() const override { return loop_.now_; }
    void At(Clock::time_point at, std::function<void()> due) override { loop_.timers_[this] = {at, std::move(due)}; }
    void Cancel() override { loop_.timers_.erase(this); }

   private:
    EventLoop& loop_;
  };

  // Runs the timers whose time has come; whether there was any.
  bool FireDue() {
    bool fired = false;
    for (auto it = timers_.begin(); it != timers_.end();) {
      if (it->second.at > now_) {
        ++it;
        continue;
      }
      const std::function<void()> call = std::move(it->second.call);
      timers_.erase(it);
      call();  // may set timers again
      fired = true;
      it = timers_.begin();
    }
    return fired;
  }

  std::map<int, std::function<void()>> readable_;
  std::map<int, std::function<void()>> writable_;
  std::map<const VirtualTimer*, Due> timers_;
  Clock::time_point now_ = Clock::now();
};

}  // namespace testing_rig
