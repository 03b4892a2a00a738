// The pacing of key events on a virtual clock: order, the gaps between strokes, codes that
// come while another is being typed, the wait for the focus, the bound on waiting codes,
// refused events, and the end of the program.

#include "platform/linux/KeyPacer.h"

#include <poll.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform {
namespace {

using std::chrono::milliseconds;
using Clock = IKeyTimer::Clock;

// Key events as text: "+a" key a down, "-a" up; virtual keys as "+v41".
std::string Name(const KeyStep& s) {
  const std::string key = s.key >= 0x100 ? "v" + std::to_string(s.key - 0x100) : std::string(1, char(s.key));
  return (s.move == KeyMove::Down ? "+" : "-") + key;
}

struct Sent {
  std::string event;
  Clock::time_point at;
};

class FakeTimer : public IKeyTimer {
 public:
  explicit FakeTimer(Clock::time_point& now) : now_(now) {}
  int Fd() const override { return 77; }
  Clock::time_point Now() const override { return now_; }
  void WakeAt(Clock::time_point when) override { armed = when; }
  void Acknowledge() override {}
  void SleepUntil(Clock::time_point when) override { now_ = std::max(now_, when); }
  std::optional<Clock::time_point> armed;

 private:
  Clock::time_point& now_;
};

// A character types as its own key; "!" needs Shift ("^"); "?" cannot be typed. Each
// virtual key is one event of key 0x100 + vk.
class FakeSteps : public IKeySteps {
 public:
  explicit FakeSteps(Clock::time_point& now) : now_(now) {}
  std::vector<KeyStep> CharacterSteps(uint32_t c) override {
    ++expanded;
    if (c == U'?') return {};
    const auto k = static_cast<uint16_t>(c);
    if (c == U'!') return {{'^', KeyMove::Down}, {k, KeyMove::Down}, {k, KeyMove::Up}, {'^', KeyMove::Up}};
    return {{k, KeyMove::Down}, {k, KeyMove::Up}};
  }
  std::vector<KeyStep> VirtualKeySteps(uint8_t vk, KeyMove move) override {
    ++expanded;
    return {{static_cast<uint16_t>(0x100 + vk), move}};
  }
  bool Send(const KeyStep& step) override {
    sent.push_back({Name(step), now_});
    return !(step.key == refuse && step.move == KeyMove::Down);
  }
  void Flush() override { ++flushes; }
  bool FocusIsElsewhere() override { return now_ >= focusBackAt; }

  std::vector<Sent> sent;
  Clock::time_point focusBackAt{};
  int expanded = 0;
  int flushes = 0;
  uint16_t refuse = 0;  // the key whose press is refused

 private:
  Clock::time_point& now_;
};

std::vector<std::string> Events(const std::vector<Sent>& sent) {
  std::vector<std::string> events;
  for (const Sent& s : sent) events.push_back(s.event);
  return events;
}

class KeyPacerTest : public testing::TestWithParam<milliseconds> {
 protected:
  KeyPacerTest() : steps(now), pacer(steps) {
    if (GetParam().count() > 0) {
      auto t = std::make_unique<FakeTimer>(now);
      timer = t.get();
      pacer.SetDelay(GetParam(), std::move(t));
    }
  }
  // The message loop: the timer's descriptor turns readable when its time comes.
  void RunLoop() {
    while (timer && timer->armed) {
      now = std::max(now, *timer->armed);
      timer->armed.reset();
      pacer.Dispatch();
    }
  }
  bool Type(const std::u32string& code) {
    const std::vector<uint32_t> chars(code.begin(), code.end());
    return pacer.Characters(chars.data(), static_cast<unsigned>(chars.size()));
  }
  void Key(uint8_t vk) {
    pacer.VirtualKey(vk, KeyMove::Down);
    pacer.VirtualKey(vk, KeyMove::Up);
  }
  // Key strokes at least the delay apart; the events of one stroke (a press, the releases
  // after it) together, so that no key is held long enough to repeat.
  void ExpectGaps() {
    for (size_t i = 1; i < steps.sent.size(); ++i) {
      const bool newStroke = steps.sent[i].event[0] == '+' && steps.sent[i - 1].event[0] == '-';
      const auto gap = steps.sent[i].at - steps.sent[i - 1].at;
      if (newStroke) {
        EXPECT_GE(gap, GetParam()) << "before event " << i << " " << steps.sent[i].event;
      } else {
        EXPECT_EQ(gap, Clock::duration::zero()) << "within the stroke of event " << i << " " << steps.sent[i].event;
      }
    }
  }

  Clock::time_point now{milliseconds{1000}};
  FakeSteps steps;
  FakeTimer* timer = nullptr;
  KeyPacer pacer;
};

TEST_P(KeyPacerTest, ACodeGoesOutWholeInOrderAndNoTwoStrokesCloserThanTheDelay) {
  Key(0x41);
  EXPECT_TRUE(Type(U"1!"));
  Key(0x0D);
  // Without a delay all of it is out before the calls return; with one only the first stroke.
  EXPECT_EQ(steps.sent.size(), GetParam().count() == 0 ? 10u : 2u);
  EXPECT_EQ(pacer.Busy(), GetParam().count() > 0);
  RunLoop();
  EXPECT_EQ(Events(steps.sent),
            (std::vector<std::string>{"+v65", "-v65", "+1", "-1", "+^", "+!", "-!", "-^", "+v13", "-v13"}));
  EXPECT_FALSE(pacer.Busy());
  ExpectGaps();
}

TEST_P(KeyPacerTest, ACodeThatComesWhileAnotherIsTypedFollowsItWhole) {
  EXPECT_TRUE(Type(U"12"));
  now += milliseconds{1};
  EXPECT_TRUE(Type(U"34"));
  RunLoop();
  EXPECT_EQ(Events(steps.sent), (std::vector<std::string>{"+1", "-1", "+2", "-2", "+3", "-3", "+4", "-4"}));
  ExpectGaps();
}

TEST_P(KeyPacerTest, ACodeSoonAfterTheLastWaitsOutTheDelay) {
  EXPECT_TRUE(Type(U"1"));
  RunLoop();
  now += GetParam() / 2;
  EXPECT_TRUE(Type(U"2"));
  RunLoop();
  EXPECT_EQ(Events(steps.sent), (std::vector<std::string>{"+1", "-1", "+2", "-2"}));
  ExpectGaps();
}

// The characters' keys are asked for only when they are next: an output that lends keycodes
// to characters must not lend one that a queued character still needs.
TEST_P(KeyPacerTest, KeysAreLookedUpWhenTheirCharacterIsNext) {
  EXPECT_TRUE(Type(U"123"));
  EXPECT_EQ(steps.expanded, GetParam().count() == 0 ? 3 : 1);
  RunLoop();
  EXPECT_EQ(steps.expanded, 3);
}

TEST_P(KeyPacerTest, ARefusedPressEndsItsCodeButReleasesItsKeys) {
  steps.refuse = '^';
  const bool result = Type(U"1!2");
  EXPECT_TRUE(Type(U"3"));
  RunLoop();
  // The Shift press of "!" is refused: its other press is left out, the releases go, "2" is
  // not typed; the next code is.
  EXPECT_EQ(Events(steps.sent), (std::vector<std::string>{"+1", "-1", "+^", "-!", "-^", "+3", "-3"}));
  // Without a delay the result tells: a refused press, or nothing typable, is a failure.
  if (GetParam().count() == 0) {
    EXPECT_FALSE(result);
    EXPECT_FALSE(Type(U"?"));
  }
  EXPECT_TRUE(Type(U""));
}

// At the end the code being typed is finished, at its pace while that takes no longer than
// the time given, then at once; the codes behind it are not typed, and that is said.
TEST_P(KeyPacerTest, TheEndFinishesTheCodeBeingTypedAndDropsTheRest) {
  std::vector<std::string> said;
  const Clock::time_point start = now;
  {
    FakeSteps local(now);
    KeyPacer p(local);
    p.SetReport([&](const std::string& text) { said.push_back(text); });
    const milliseconds delay = GetParam() * 30;  // 0.9 s: the code would take 3.6 s
    if (delay.count() > 0) p.SetDelay(delay, std::make_unique<FakeTimer>(now));
    const uint32_t first[] = {U'1', U'2', U'3', U'4', U'5'};
    const uint32_t second[] = {U'6'};
    p.BeginCode();
    p.Characters(first, 5);
    p.VirtualKey(0x41, KeyMove::Down);
    p.VirtualKey(0x41, KeyMove::Up);
    p.BeginCode();
    p.Characters(second, 1);
    p.Finish();
    EXPECT_EQ(Events(local.sent), GetParam().count() == 0
                                      ? (std::vector<std::string>{"+1", "-1", "+2", "-2", "+3", "-3", "+4", "-4", "+5",
                                                                  "-5", "+v65", "-v65", "+6", "-6"})
                                      : (std::vector<std::string>{"+1", "-1", "+2", "-2", "+3", "-3", "+4", "-4", "+5",
                                                                  "-5", "+v65", "-v65"}));
    if (delay.count() > 0) {
      EXPECT_EQ(local.sent[2].at - local.sent[0].at, delay + KeyPacer::kReaderClockStep);
      EXPECT_LE(now - start, KeyPacer::kFinishTime + delay);
    }
  }
  EXPECT_EQ(said, GetParam().count() == 0
                      ? std::vector<std::string>{}
                      : std::vector<std::string>{"1 code was not typed: the program ended before their turn"});
}

INSTANTIATE_TEST_SUITE_P(Delays, KeyPacerTest, testing::Values(milliseconds{0}, milliseconds{30}),
                         [](const testing::TestParamInfo<milliseconds>& delay) {
                           return std::to_string(delay.param.count()) + "ms";
                         });

TEST(KeyPacerDelayTest, WithoutATimerNoneIsWatched) {
  Clock::time_point now{};
  FakeSteps steps(now);
  KeyPacer pacer(steps);
  EXPECT_EQ(pacer.Fd(), -1);
  pacer.SetDelay(milliseconds{0}, std::make_unique<FakeTimer>(now));
  EXPECT_EQ(pacer.Fd(), 77);
  // Longer delays than the longest are cut to it.
  pacer.SetDelay(milliseconds{5000}, std::make_unique<FakeTimer>(now));
  EXPECT_EQ(pacer.Delay(), KeyPacer::kMaxDelay);
}

// A code starts only once the focus is on a window that may receive it, looked at every
// kFocusPoll, and after kFocusWait it goes anyway; it is never split by the wait.
TEST(KeyPacerFocusTest, ACodeWaitsForTheFocusAndThenGoesWhole) {
  struct Case {
    milliseconds focusBack;
    milliseconds startsAt;
  } const cases[] = {
      {milliseconds{0}, milliseconds{0}},
      {milliseconds{45}, milliseconds{50}},
      {milliseconds{10000}, KeyPacer::kFocusWait},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.focusBack.count());
    Clock::time_point now{milliseconds{1000}};
    const Clock::time_point start = now;
    FakeSteps steps(now);
    steps.focusBackAt = start + c.focusBack;
    KeyPacer pacer(steps);
    auto t = std::make_unique<FakeTimer>(now);
    FakeTimer* timer = t.get();
    pacer.SetDelay(milliseconds{0}, std::move(t));
    pacer.BeginCode();
    pacer.VirtualKey(0x41, KeyMove::Down);
    pacer.VirtualKey(0x41, KeyMove::Up);
    const uint32_t code[] = {U'1', U'2'};
    pacer.Characters(code, 2);
    while (timer->armed) {
      now = std::max(now, *timer->armed);
      timer->armed.reset();
      pacer.Dispatch();
    }
    EXPECT_EQ(Events(steps.sent), (std::vector<std::string>{"+v65", "-v65", "+1", "-1", "+2", "-2"}));
    ASSERT_FALSE(steps.sent.empty());
    EXPECT_EQ(steps.sent.front().at - start, c.startsAt);
    EXPECT_EQ(steps.sent.back().at, steps.sent.front().at);
  }
}

// Codes read faster than they can be typed wait up to a bound; one beyond it is not typed,
// said when it starts and, with the count, when there is room again.
TEST(KeyPacerBoundTest, CodesBeyondTheBoundAreNotTypedAndCounted) {
  Clock::time_point now{milliseconds{1000}};
  FakeSteps steps(now);
  std::vector<std::string> said;
  KeyPacer pacer(steps);
  pacer.SetReport([&](const std::string& text) { said.push_back(text); });
  auto t = std::make_unique<FakeTimer>(now);
  FakeTimer* timer = t.get();
  pacer.SetDelay(milliseconds{30}, std::move(t));
  const uint32_t typed[] = {U'1'};
  const uint32_t lost[] = {U'2'};
  // The first code is being typed; kMaxCodesWaiting wait behind it; two more do not fit.
  for (size_t i = 0; i < 1 + KeyPacer::kMaxCodesWaiting; ++i) {
    pacer.BeginCode();
    EXPECT_TRUE(pacer.Characters(typed, 1));
  }
  for (int i = 0; i < 2; ++i) {
    pacer.BeginCode();
    EXPECT_FALSE(pacer.Characters(lost, 1));
  }
  while (timer->armed) {
    now = std::max(now, *timer->armed);
    timer->armed.reset();
    pacer.Dispatch();
  }
  pacer.BeginCode();
  EXPECT_EQ(steps.sent.size(), 2 * (1 + KeyPacer::kMaxCodesWaiting));
  EXPECT_TRUE(std::none_of(steps.sent.begin(), steps.sent.end(), [](const Sent& s) { return s.event == "+2"; }));
  EXPECT_EQ(said, (std::vector<std::string>{
                      "100 codes are waiting to be typed; the codes read until there is room again are not typed",
                      "2 codes were not typed: tags were read faster than their codes could be typed"}));
}

TEST(KeyPacerTimerTest, TheTimerFdTurnsReadableAtItsTime) {
  std::string error;
  std::unique_ptr<IKeyTimer> timer = MakeKeyTimer(error);
  ASSERT_NE(timer, nullptr) << error;
  const Clock::time_point start = timer->Now();
  timer->WakeAt(start + milliseconds{20});
  pollfd p{timer->Fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  EXPECT_GE(timer->Now() - start, milliseconds{20});
  timer->Acknowledge();
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "still readable after the expiry was read";
}

}  // namespace
}  // namespace platform
