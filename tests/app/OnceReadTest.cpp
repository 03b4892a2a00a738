// One read for a script: when the scan button is pressed and released, and how the read ends.

#include "app/OnceRead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using app::OnceRead;
using std::chrono::milliseconds;

// What happens to the read, at a time after the start: an event ("version", "config",
// "tag:CODE"), a log text ("log:..."), or only the time passing ("time").
struct Step {
  // This is the time of the step in milliseconds after the read's start.
  int atMs;
  std::string input;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::string actions;  // "P" press, "R" release, in order
  OnceRead::Result result;
  std::string code;
};

// Each case feeds its steps in order to a fresh OnceRead and gathers the press and release actions
// as a string. The read must end exactly once.
TEST(OnceRead, PressesWhenTheReaderIsReadyAndEndsWithTheFirstResult) {
  constexpr int kTimeoutMs = 5000;
  // In "a tag before the press", tag:1 at 300 ms arrives before config, so no press has happened
  // and it is ignored. tag:2 at 700 ms comes after the press and ends the read. A tag at 5001 ms
  // is past the 5000 ms timeout, so that case ends TimedOut.
  const Case cases[] = {
      {"a tag",
       {{300, "version"}, {600, "config"}, {900, "tag:999000012345678"}},
       "PR",
       OnceRead::Result::TagRead,
       "999000012345678"},
      {"no tag",
       {{300, "version"}, {600, "config"}, {900, "log:no tag found!\r\n"}},
       "PR",
       OnceRead::Result::NoTag,
       ""},
      {"the same tag", {{600, "config"}, {700, "log:same tag found!\r\n"}}, "PR", OnceRead::Result::NoTag, ""},
      {"a reader that never answers", {{kTimeoutMs, "time"}}, "", OnceRead::Result::TimedOut, ""},
      {"settings that never come",
       {{300, "version"}, {1300, "time"}, {kTimeoutMs, "time"}},
       "PR",
       OnceRead::Result::TimedOut,
       ""},
      {"a tag before the press is not the read",
       {{300, "tag:1"}, {600, "config"}, {700, "tag:2"}},
       "PR",
       OnceRead::Result::TagRead,
       "2"},
      {"an answer after the time", {{600, "config"}, {kTimeoutMs + 1, "tag:1"}}, "PR", OnceRead::Result::TimedOut, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A default time_point is used as the start and every step is an offset from it, so the real
    // clock never matters.
    const OnceRead::Clock::time_point start{};
    OnceRead once(start, milliseconds{kTimeoutMs});
    std::string actions;
    std::optional<OnceRead::Result> result;
    std::string code;
    for (const Step& step : c.steps) {
      const OnceRead::Clock::time_point now = start + milliseconds{step.atMs};
      OnceRead::Action a;
      if (step.input == "time") {
        // A "time" step is only valid where OnceRead has a pending deadline at or before the
        // step's time. The deadline is asserted before OnTime runs.
        ASSERT_TRUE(once.NextTime());
        EXPECT_LE(*once.NextTime(), now);
        a = once.OnTime(now);
      } else if (step.input.rfind("log:", 0) == 0) {
        const std::string text = step.input.substr(4);
        a = once.OnLog(std::u16string(text.begin(), text.end()), now);
      } else {
        // "tag:999" splits into the event "tag" and the value "999". "version" has no colon, so
        // its value is empty.
        const size_t colon = step.input.find(':');
        a = once.OnEvent(step.input.substr(0, colon), colon == std::string::npos ? "" : step.input.substr(colon + 1),
                         now);
      }
      if (a.press) actions += "P";
      if (a.release) actions += "R";
      if (a.end) {
        EXPECT_FALSE(result) << "ended twice";
        result = a.end;
        code = a.code;
      }
    }
    EXPECT_EQ(actions, c.actions);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, c.result);
    EXPECT_EQ(code, c.code);
    // After the end, NextTime must be empty, so nothing is left to wake the caller.
    EXPECT_FALSE(once.NextTime()) << "still waiting after the end";
  }
}

}  // namespace
