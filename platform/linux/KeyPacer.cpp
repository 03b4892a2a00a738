#include "platform/linux/KeyPacer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/linux/UniqueFd.h"
#include "platform/linux/VirtualKeys.h"

namespace platform {
namespace {

class TimerFd final : public IKeyTimer {
 public:
  explicit TimerFd(UniqueFd fd) : fd_(std::move(fd)) {}

  int Fd() const override { return fd_.Get(); }
  Clock::time_point Now() const override { return Clock::now(); }
  void WakeAt(Clock::time_point when) override {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    // A time of zero would disarm the timer instead; a time past fires at once.
    if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
    ::timerfd_settime(fd_.Get(), TFD_TIMER_ABSTIME, &spec, nullptr);
  }
  void Acknowledge() override {
    uint64_t expirations = 0;
    // Nothing to read (EAGAIN) means the timer has not fired, which is as good.
    [[maybe_unused]] const ssize_t n = ::read(fd_.Get(), &expirations, sizeof expirations);
  }
  void SleepUntil(Clock::time_point when) override {
    std::this_thread::sleep_until(when);
    Acknowledge();
  }

 private:
  UniqueFd fd_;
};

}  // namespace

std::unique_ptr<IKeyTimer> MakeKeyTimer(std::string& error) {
  UniqueFd fd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!fd) {
    error = std::string("cannot make a timer for the key delay: ") + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<TimerFd>(std::move(fd));
}

KeyPacer::KeyPacer(IKeySteps& steps) : steps_(steps) {}

KeyPacer::~KeyPacer() { Finish(); }

void KeyPacer::SetDelay(std::chrono::milliseconds delay, std::unique_ptr<IKeyTimer> timer) {
  delay = std::clamp(delay, std::chrono::milliseconds{0}, kMaxDelay);
  if (delay.count() > 0 && !timer) return;
  delay_ = delay;
  timer_ = std::move(timer);
  Pump(Pace::Delayed);
}

int KeyPacer::Fd() const { return timer_ ? timer_->Fd() : -1; }

bool KeyPacer::Busy() const { return currentIndex_ < current_.size() || !queue_.empty(); }

void KeyPacer::Say(const std::string& text) const {
  if (report_) report_(text);
}

void KeyPacer::BeginCode() {
  if (codesWaiting_ >= kMaxCodesWaiting) {
    if (dropped_++ == 0) {
      Say(std::to_string(codesWaiting_) +
          " codes are waiting to be typed; the codes read until there is room again are not typed");
    }
    dropping_ = true;
    return;
  }
  if (dropped_ > 0) {
    Say(std::to_string(dropped_) + (dropped_ == 1 ? " code was" : " codes were") +
        " not typed: tags were read faster than their codes could be typed");
    dropped_ = 0;
  }
  dropping_ = false;
  ++codesWaiting_;
  queue_.push_back({Kind::CodeStart, 0, KeyMove::Down, nextGroup_++, nextCode_++});
  Pump(Pace::Delayed);
}

void KeyPacer::VirtualKey(uint8_t vk, KeyMove move) {
  if (dropping_) return;
  queue_.push_back({Kind::VirtualKey, vk, move, nextGroup_++, nextCode_ - 1});
  Pump(Pace::Delayed);
}

bool KeyPacer::Characters(const uint32_t* characters, unsigned count) {
  if (dropping_) return false;
  if (count == 0) return true;
  if (!characters) return false;
  const uint64_t group = nextGroup_++;
  for (unsigned i = 0; i < count; ++i)
    queue_.push_back({Kind::Character, characters[i], KeyMove::Down, group, nextCode_ - 1});
  unitsTyped_ = 0;
  refused_ = false;
  Pump(Pace::Delayed);
  if (!Busy()) return !refused_ && unitsTyped_ > 0;
  return std::any_of(characters, characters + count, [](uint32_t c) { return !IsUntypable(c); });
}

void KeyPacer::Dispatch() {
  if (!timer_) return;
  timer_->Acknowledge();
  Pump(Pace::Delayed);
}

void KeyPacer::Finish() {
  // The code being typed: the one whose unit is out in part, or whose units head the queue.
  const bool typing = currentIndex_ < current_.size() || (!queue_.empty() && queue_.front().kind != Kind::CodeStart &&
                                                          queue_.front().code == currentCode_);
  size_t notTyped = 0;
  std::deque<Unit> rest;
  for (const Unit& unit : queue_) {
    if (unit.kind == Kind::CodeStart) ++notTyped;
    if (typing && unit.kind != Kind::CodeStart && unit.code == currentCode_) rest.push_back(unit);
  }
  queue_ = std::move(rest);
  codesWaiting_ = 0;
  if (notTyped > 0) {
    Say(std::to_string(notTyped) + (notTyped == 1 ? " code was" : " codes were") +
        " not typed: the program ended before their turn");
  }
  if (timer_ && delay_.count() > 0) {
    const IKeyTimer::Clock::time_point deadline = timer_->Now() + kFinishTime;
    for (;;) {
      Pump(Pace::Delayed);
      if (!Busy() || timer_->Now() >= deadline) break;
      timer_->SleepUntil(std::min(wakeAt_, deadline));
    }
  }
  Pump(Pace::AtOnce);
}

std::vector<KeyStep> KeyPacer::StepsOf(const Unit& unit) {
  if (unit.kind == Kind::Character) return steps_.CharacterSteps(unit.value);
  return steps_.VirtualKeySteps(static_cast<uint8_t>(unit.value), unit.move);
}

KeyPacer::Ready KeyPacer::Next(Pace pace, KeyStep& step, IKeyTimer::Clock::time_point& wakeAt) {
  for (;;) {
    while (currentIndex_ < current_.size()) {
      // After a refused event only releases go out, so that no key stays down.
      if (currentGroup_ == refusedGroup_ && current_[currentIndex_].move == KeyMove::Down) {
        ++currentIndex_;
        continue;
      }
      step = current_[currentIndex_];
      return Ready::Step;
    }
    if (queue_.empty()) return Ready::Empty;
    const Unit unit = queue_.front();
    // A key stroke waits out the delay after the one before, and so does the start of a
    // code, so that the focus is looked at just before its first stroke; a release goes
    // with its press.
    const bool stroke = unit.kind != Kind::VirtualKey || unit.move == KeyMove::Down;
    if (pace == Pace::Delayed && delay_.count() > 0 && timer_ && sentAny_ && stroke && unit.group != refusedGroup_) {
      const IKeyTimer::Clock::time_point due = lastSent_ + delay_ + kReaderClockStep;
      if (timer_->Now() < due) {
        wakeAt = due;
        return Ready::Wait;
      }
    }
    if (unit.kind == Kind::CodeStart) {
      // A code starts only where the focus may receive it, or once it has waited long
      // enough: the focus may be gone for good, and then the code goes where it went.
      if (pace == Pace::Delayed && timer_ && !steps_.FocusIsElsewhere()) {
        const IKeyTimer::Clock::time_point now = timer_->Now();
        if (!focusSince_) focusSince_ = now;
        if (now - *focusSince_ < kFocusWait) {
          wakeAt = now + kFocusPoll;
          return Ready::Wait;
        }
      }
      focusSince_.reset();
      --codesWaiting_;
      currentCode_ = unit.code;
      queue_.pop_front();
      continue;
    }
    // The rest of a code whose key event was refused is not typed.
    if (unit.group == refusedGroup_) {
      queue_.pop_front();
      continue;
    }
    queue_.pop_front();
    // The unit's key events are asked for only now, just before they are sent: an output
    // that lends keys to characters (XTest) must not lend one that queued events still need.
    current_ = StepsOf(unit);
    currentIndex_ = 0;
    currentGroup_ = unit.group;
    currentCode_ = unit.code;
    currentRefused_ = false;
  }
}

void KeyPacer::Pump(Pace pace) {
  const bool paced = pace == Pace::Delayed && delay_.count() > 0 && timer_;
  KeyStep step{};
  IKeyTimer::Clock::time_point wakeAt{};
  bool unflushed = false;
  for (;;) {
    const Ready ready = Next(pace, step, wakeAt);
    if (ready == Ready::Empty) break;
    if (ready == Ready::Wait) {
      Wake(wakeAt);
      break;
    }
    const bool sent = steps_.Send(step);
    unflushed = true;
    ++currentIndex_;
    if (!sent) {
      refused_ = true;
      currentRefused_ = true;
      refusedGroup_ = currentGroup_;
    }
    if (currentIndex_ == current_.size()) {
      if (!currentRefused_) ++unitsTyped_;
      if (paced) {
        // The delay counts from the moment the stroke has reached its readers, so that they
        // see the strokes at least the delay apart even when they were slow to take one.
        steps_.Flush();
        unflushed = false;
        lastSent_ = timer_->Now();
        sentAny_ = true;
      }
    }
  }
  if (unflushed) steps_.Flush();
}

void KeyPacer::Wake(IKeyTimer::Clock::time_point when) {
  wakeAt_ = when;
  timer_->WakeAt(when);
}

}  // namespace platform
