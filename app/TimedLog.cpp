/*
 * Keeps log text as lines stamped with the time of day each began. It returns what to display as
 * text is added, and bounds the total by dropping whole old lines.
 */
#include "app/TimedLog.h"

#include <chrono>
#include <ctime>

namespace app {
namespace {

constexpr int64_t kMsPerDay = 24LL * 60 * 60 * 1000;

void AppendDigits(fw::WString& out, int64_t value, int digits) {
  fw::WString d(static_cast<size_t>(digits), u'0');
  for (int i = digits - 1; i >= 0; --i, value /= 10)
    d[static_cast<size_t>(i)] = static_cast<char16_t>(u'0' + value % 10);
  out += d;
}

}  // namespace

std::optional<fw::WString> TagFoundCode(const fw::WString& line) {
  constexpr std::u16string_view kTagFound = u"Tag found! (";
  const size_t at = line.find(kTagFound);
  if (at == fw::WString::npos) return std::nullopt;
  const size_t from = at + kTagFound.size();
  const size_t to = line.find(u')', from);
  // An empty code, as in "Tag found! ()", counts as no code.
  if (to == fw::WString::npos || to == from) return std::nullopt;
  return line.substr(from, to - from);
}

fw::WString TimeStamp(int64_t msOfDay) {
  int64_t ms = msOfDay % kMsPerDay;
  // Out-of-range times wrap into the day, e.g. -1 becomes 86399999, shown as "23:59:59.999 ".
  if (ms < 0) ms += kMsPerDay;
  fw::WString out;
  AppendDigits(out, ms / 3'600'000, 2);
  out += u':';
  AppendDigits(out, ms / 60'000 % 60, 2);
  out += u':';
  AppendDigits(out, ms / 1000 % 60, 2);
  out += u'.';
  AppendDigits(out, ms % 1000, 3);
  out += u' ';
  return out;
}

int64_t LocalMsOfDayNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  // If the local time cannot be had, midnight is given.
  if (!localtime_r(&seconds, &local)) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return ((local.tm_hour * 60LL + local.tm_min) * 60 + local.tm_sec) * 1000 + ms;
}

fw::WString TimedLog::Add(const fw::WString& text, int64_t msOfDay, bool withTimes) {
  fw::WString shown;
  size_t from = 0;
  while (from < text.size()) {
    const size_t nl = text.find(u'\n', from);
    const size_t end = nl == fw::WString::npos ? text.size() : nl + 1;
    // A new Line starts only when the last one ended with '\n'. E.g. a log ending "ab", given
    // "c\nd", becomes "abc\n" with no stamp, then "d" starts a new stamped line.
    if (lines_.empty() || (!lines_.back().text.empty() && lines_.back().text.back() == u'\n')) {
      lines_.push_back({msOfDay, {}});
      if (withTimes) shown += TimeStamp(msOfDay);
    }
    const fw::WString piece = text.substr(from, end - from);
    lines_.back().text += piece;
    shown += piece;
    chars_ += piece.size();
    from = end;
  }
  // The newest line is always kept, so one long line can leave chars_ above maxChars_.
  while (chars_ > maxChars_ && lines_.size() > 1) {
    chars_ -= lines_.front().text.size();
    lines_.pop_front();
  }
  return shown;
}

fw::WString TimedLog::Shown(bool withTimes) const {
  fw::WString out;
  for (const Line& line : lines_) {
    if (withTimes) out += TimeStamp(line.msOfDay);
    out += line.text;
  }
  return out;
}

void TimedLog::Clear() {
  lines_.clear();
  chars_ = 0;
}

}  // namespace app
