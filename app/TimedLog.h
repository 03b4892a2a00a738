#pragma once
// The log's lines with the time each one began, so that the log can be shown with or
// without a time before each line, and switched between the two with nothing lost.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "text/Text.h"

namespace app {

// "HH:MM:SS.mmm " for a time of day in milliseconds after midnight (taken modulo a day).
fw::WString TimeStamp(int64_t msOfDay);

// The local time of day now, in milliseconds after midnight.
int64_t LocalMsOfDayNow();

// The code of a log line "Tag found! (CODE) " (with or without a time before it); nothing
// for any other line.
std::optional<fw::WString> TagFoundCode(const fw::WString& line);

class TimedLog {
 public:
  // Keeps the newest lines, at most about maxChars characters of them without times.
  explicit TimedLog(size_t maxChars) : maxChars_(maxChars) {}

  // Records text arriving at msOfDay and returns what the log shows of it: the text as it
  // is without times; with times, each line that begins in it starts with its TimeStamp.
  // A line begins at the start of the log and after each '\n'.
  fw::WString Add(const fw::WString& text, int64_t msOfDay, bool withTimes);
  // The whole log as shown, with or without times.
  fw::WString Shown(bool withTimes) const;
  void Clear();

 private:
  struct Line {
    int64_t msOfDay;
    fw::WString text;  // with its '\n' once the line is complete
  };
  std::deque<Line> lines_;
  size_t chars_ = 0;
  size_t maxChars_;
};

}  // namespace app
