#pragma once
// One read for a shell script (--once): wait until the reader has answered the start-up
// chain, press the scan button, and end with the first result of the read: a tag's code, no
// tag or the same tag again, or nothing within the time given.
//
// Pure logic: the caller feeds it the program's events, its log lines and the time, and
// carries out what it asks for (press or release the scan button, end with a result).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace app {

class OnceRead {
 public:
  using Clock = std::chrono::steady_clock;

  // The exit status of each ending, as scripts test them.
  enum class Result { TagRead = 0, NoTag = 3, TimedOut = 4 };

  // The read starts once the reader's settings have come; a reader that reports its version
  // but never its settings is asked this long after the version.
  static constexpr std::chrono::milliseconds kPressAfterVersion{1000};

  struct Action {
    bool press = false;    // press the scan button now
    bool release = false;  // release it now
    std::optional<Result> end;
    std::string code;  // with Result::TagRead: the code as shown
  };

  OnceRead(Clock::time_point start, std::chrono::milliseconds timeout);

  // An event of the program ("version", "config", "tag" with its code as shown).
  Action OnEvent(std::string_view name, std::string_view code, Clock::time_point now);
  // A text the log receives ("no tag found!\r\n", "same tag found!\r\n", ...).
  Action OnLog(std::u16string_view text, Clock::time_point now);
  // The time has come for the next step: the press after a version without settings, or
  // the end of the time given.
  Action OnTime(Clock::time_point now);
  // When OnTime wants to be called next; nothing once ended.
  std::optional<Clock::time_point> NextTime() const;

 private:
  enum class Phase { Starting, Reading, Ended };
  Action Press();
  Action End(Result result, std::string code = {});

  Phase phase_ = Phase::Starting;
  Clock::time_point deadline_;
  std::optional<Clock::time_point> pressAt_;
};

}  // namespace app
