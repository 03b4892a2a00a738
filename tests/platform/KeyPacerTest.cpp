// The pacing of key events on a virtual clock: order, the gaps between strokes, codes that
// come while another is being typed, the wait for the focus, the bound on waiting codes,
// refused events, and the end of the program.

#include "platform/linux/KeyPacer.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform {
namespace {

using std::chrono::milliseconds;
// Moments on the loop's clock.
using Moment = milliseconds;

// Key events as text: "+a" key a down, "-a" up; virtual keys as "+v41".
std::string Name(const KeyStep& s) {
  const std::string key = s.key >= 0x100 ? "v" + std::to_string(s.key - 0x100) : std::string(1, char(s.key));
  return (s.move == KeyMove::Down ? "+" : "-") + key;
}

struct Sent {
  std::string event;
  Moment at;
};

// A message loop on a virtual clock: its one-shot timers fire when the test says so, and a
// Sleep moves the clock on.
class FakeLoop : public ILoop {
 public:
  explicit FakeLoop(Moment& now) : now_(now) {}
  void WatchFd(int, Callback) override {}
  void UnwatchFd(int) override {}
  void WatchFdWritable(int, Callback) override {}
  void UnwatchFdWritable(int) override {}
  TimerId StartTimer(unsigned delayMs, Callback onDue) override {
    timers_[++last_] = {now_ + milliseconds{delayMs}, std::move(onDue)};
    return last_;
  }
  void CancelTimer(TimerId id) override { timers_.erase(id); }
  uint64_t NowMs() const override { return static_cast<uint64_t>(now_.count()); }
  void Sleep(unsigned ms) override { now_ += milliseconds{ms}; }
  // The loop's next turn: the clock moves to the earliest pending timer, which fires. False
  // when none is pending.
  bool FireNext() {
    auto next = std::min_element(timers_.begin(), timers_.end(),
                                 [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
    if (next == timers_.end()) return false;
    now_ = std::max(now_, next->second.due);
    const Callback onDue = std::move(next->second.onDue);
    timers_.erase(next);
    onDue();
    return true;
  }

 private:
  struct Pending {
    Moment due;
    Callback onDue;
  };
  Moment& now_;
  std::map<TimerId, Pending> timers_;
  TimerId last_ = 0;
};

// A character types as its own key; "!" needs Shift ("^"); "?" cannot be typed. Each
// virtual key is one event of key 0x100 + vk.
class FakeSteps : public IKeySteps {
 public:
  explicit FakeSteps(Moment& now) : now_(now) {}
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
  Moment focusBackAt{};
  int expanded = 0;
  int flushes = 0;
  uint16_t refuse = 0;  // the key whose press is refused

 private:
  Moment& now_;
};

std::vector<std::string> Events(const std::vector<Sent>& sent) {
  std::vector<std::string> events;
  for (const Sent& s : sent) events.push_back(s.event);
  return events;
}

class KeyPacerTest : public testing::TestWithParam<milliseconds> {
 protected:
  KeyPacerTest() : steps(now), loop(now), pacer(steps) {
    if (GetParam().count() > 0) pacer.SetDelay(GetParam(), &loop);
  }
  // The message loop: each timer fires when its time comes.
  void RunLoop() {
    while (loop.FireNext()) {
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
        EXPECT_EQ(gap, Moment::zero()) << "within the stroke of event " << i << " " << steps.sent[i].event;
      }
    }
  }

  Moment now{milliseconds{1000}};
  FakeSteps steps;
  FakeLoop loop;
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
  const Moment start = now;
  {
    FakeSteps local(now);
    FakeLoop localLoop(now);
    KeyPacer p(local);
    p.SetReport([&](const std::string& text) { said.push_back(text); });
    const milliseconds delay = GetParam() * 30;  // 0.9 s: the code would take 3.6 s
    if (delay.count() > 0) p.SetDelay(delay, &localLoop);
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
  Moment now{};
  FakeSteps steps(now);
  FakeLoop loop(now);
  KeyPacer pacer(steps);
  EXPECT_EQ(pacer.Loop(), nullptr);
  pacer.SetDelay(milliseconds{0}, &loop);
  EXPECT_EQ(pacer.Loop(), &loop);
  // Longer delays than the longest are cut to it.
  pacer.SetDelay(milliseconds{5000}, &loop);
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
    Moment now{milliseconds{1000}};
    const Moment start = now;
    FakeSteps steps(now);
    steps.focusBackAt = start + c.focusBack;
    FakeLoop loop(now);
    KeyPacer pacer(steps);
    pacer.SetDelay(milliseconds{0}, &loop);
    pacer.BeginCode();
    pacer.VirtualKey(0x41, KeyMove::Down);
    pacer.VirtualKey(0x41, KeyMove::Up);
    const uint32_t code[] = {U'1', U'2'};
    pacer.Characters(code, 2);
    while (loop.FireNext()) {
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
  Moment now{milliseconds{1000}};
  FakeSteps steps(now);
  std::vector<std::string> said;
  FakeLoop loop(now);
  KeyPacer pacer(steps);
  pacer.SetReport([&](const std::string& text) { said.push_back(text); });
  pacer.SetDelay(milliseconds{30}, &loop);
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
  while (loop.FireNext()) {
  }
  pacer.BeginCode();
  EXPECT_EQ(steps.sent.size(), 2 * (1 + KeyPacer::kMaxCodesWaiting));
  EXPECT_TRUE(std::none_of(steps.sent.begin(), steps.sent.end(), [](const Sent& s) { return s.event == "+2"; }));
  EXPECT_EQ(said, (std::vector<std::string>{
                      "100 codes are waiting to be typed; the codes read until there is room again are not typed",
                      "2 codes were not typed: tags were read faster than their codes could be typed"}));
}

}  // namespace
}  // namespace platform
