/*
 * Runs one scripted read as a small state machine: Starting until the reader's settings arrive, or
 * a fixed time after its version; Reading once the button is pressed; Ended after the first result
 * or the deadline. Each input method checks Ended and then the deadline before anything else. End
 * asks for a release only when a press was made.
 */
#include "app/OnceRead.h"

namespace app {

OnceRead::OnceRead(Clock::time_point start, std::chrono::milliseconds timeout) : deadline_(start + timeout) {}

OnceRead::Action OnceRead::Press() {
  phase_ = Phase::Reading;
  pressAt_.reset();
  Action action;
  action.press = true;
  return action;
}

OnceRead::Action OnceRead::End(Result result, std::string code) {
  Action action;
  // The button goes up as a person's finger would, so that the reader is let go as after
  // any read.
  action.release = phase_ == Phase::Reading;
  phase_ = Phase::Ended;
  action.end = result;
  action.code = std::move(code);
  return action;
}

OnceRead::Action OnceRead::OnEvent(std::string_view name, std::string_view code, Clock::time_point now) {
  if (phase_ == Phase::Ended) return {};
  // The deadline is checked before the event is looked at, so a tag that arrives at or after the
  // deadline still ends as TimedOut.
  if (now >= deadline_) return End(Result::TimedOut);
  if (phase_ == Phase::Starting) {
    if (name == "config") return Press();
    if (name == "version" && !pressAt_) pressAt_ = now + kPressAfterVersion;
    return {};
  }
  if (name == "tag") return End(Result::TagRead, std::string(code));
  return {};
}

OnceRead::Action OnceRead::OnLog(std::u16string_view text, Clock::time_point now) {
  if (phase_ != Phase::Reading) return {};
  if (now >= deadline_) return End(Result::TimedOut);
  if (text == u"no tag found!\r\n" || text == u"same tag found!\r\n") return End(Result::NoTag);
  return {};
}

OnceRead::Action OnceRead::OnTime(Clock::time_point now) {
  if (phase_ == Phase::Ended) return {};
  if (now >= deadline_) return End(Result::TimedOut);
  if (phase_ == Phase::Starting && pressAt_ && now >= *pressAt_) return Press();
  return {};
}

std::optional<OnceRead::Clock::time_point> OnceRead::NextTime() const {
  if (phase_ == Phase::Ended) return std::nullopt;
  // A press time at or past the deadline is not reported; the deadline is returned instead, since
  // OnTime would end there first.
  if (phase_ == Phase::Starting && pressAt_ && *pressAt_ < deadline_) return pressAt_;
  return deadline_;
}

}  // namespace app
