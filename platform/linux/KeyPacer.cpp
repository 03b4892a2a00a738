#include "platform/linux/KeyPacer.h"

#include <algorithm>
#include <utility>

#include "platform/linux/VirtualKeys.h"

namespace platform {

KeyPacer::KeyPacer(IKeySteps& steps) : steps_(steps) {}

KeyPacer::~KeyPacer() { Finish(); }

void KeyPacer::SetDelay(std::chrono::milliseconds delay, ILoop* loop) {
  delay = std::clamp(delay, std::chrono::milliseconds{0}, kMaxDelay);
  if (delay.count() > 0 && !loop) return;
  delay_ = delay;
  timer_.reset();
  loop_ = loop;
  if (loop_) timer_.emplace(*loop_);
  Pump(Pace::Delayed);
}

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
  if (loop_ && delay_.count() > 0) {
    const Moment deadline = Now() + kFinishTime;
    for (;;) {
      Pump(Pace::Delayed);
      if (!Busy() || Now() >= deadline) break;
      loop_->Sleep(static_cast<unsigned>(std::max(Moment{0}, std::min(wakeAt_, deadline) - Now()).count()));
    }
  }
  Pump(Pace::AtOnce);
  // Nothing waits any more.
  if (timer_) timer_->Cancel();
}

std::vector<KeyStep> KeyPacer::StepsOf(const Unit& unit) {
  if (unit.kind == Kind::Character) return steps_.CharacterSteps(unit.value);
  return steps_.VirtualKeySteps(static_cast<uint8_t>(unit.value), unit.move);
}

KeyPacer::Ready KeyPacer::Next(Pace pace, KeyStep& step, Moment& wakeAt) {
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
      const Moment due = lastSent_ + delay_ + kReaderClockStep;
      if (Now() < due) {
        wakeAt = due;
        return Ready::Wait;
      }
    }
    if (unit.kind == Kind::CodeStart) {
      // A code starts only where the focus may receive it, or once it has waited long
      // enough: the focus may be gone for good, and then the code goes where it went.
      if (pace == Pace::Delayed && timer_ && !steps_.FocusIsElsewhere()) {
        const Moment now = Now();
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
  Moment wakeAt{};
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
        lastSent_ = Now();
        sentAny_ = true;
      }
    }
  }
  if (unflushed) steps_.Flush();
}

void KeyPacer::Wake(Moment when) {
  wakeAt_ = when;
  const Moment wait = std::max(Moment{0}, when - Now());
  timer_->Start(static_cast<unsigned>(wait.count()), [this] { Pump(Pace::Delayed); });
}

}  // namespace platform
