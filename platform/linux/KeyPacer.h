#pragma once
// The key events of the key outputs, one key stroke at a time and, when asked for, a delay
// apart: web forms and virtual machines lose keys that come too fast.
//
// A key output turns what it is asked to type into units (one character, or one virtual key
// going down or up) and hands them to a KeyPacer. The pacer asks the output for a unit's key
// events only when the unit is next and sends them in order. The delay lies between key
// strokes: before a unit that presses a key, never between a key's press and its release
// (a long wait there would let the X server repeat the key). Without a delay and with the
// keyboard focus where it belongs everything is sent before the call that asked for it
// returns, as if there were no pacer. Otherwise the first event that may go is sent at once
// and the rest wait in a queue that the program's message loop empties, on a one-shot timer
// of the loop, so the loop is never blocked while a code is typed.
//
// BeginCode() starts a code: its keys go to one window. Before its first key the pacer asks
// the output whether the focus is on a window that may receive it, and waits for that, up
// to kFocusWait, looking every kFocusPoll. Codes asked for while another is being typed
// follow it whole, in order; at most kMaxCodesWaiting wait, and a code beyond them is not
// typed (said once, with a count, when the queue has room again).
//
// Not thread-safe: used from the user interface thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Loop.h"

namespace platform {

enum class KeyMove { Down, Up };

// One key event of a key output: its own number of a key (an X keycode, a Linux key code)
// and whether the key goes down or up.
struct KeyStep {
  uint16_t key;
  KeyMove move;
  friend bool operator==(const KeyStep&, const KeyStep&) = default;
};

// What a key output does in key events.
class IKeySteps {
 public:
  virtual ~IKeySteps() = default;
  // The key events that type one character, in order. Empty when it cannot be typed.
  virtual std::vector<KeyStep> CharacterSteps(uint32_t character) = 0;
  // The key events of a virtual key going down or up. Empty when it has no key.
  virtual std::vector<KeyStep> VirtualKeySteps(uint8_t vk, KeyMove move) = 0;
  // Sends one key event. False when it was refused.
  virtual bool Send(const KeyStep& step) = 0;
  // Returns when the events sent so far have reached their readers.
  virtual void Flush() = 0;
  // Whether a code may start now: false while the keyboard focus is on no window or on one
  // of this program's. An output that cannot tell says true.
  virtual bool FocusIsElsewhere() { return true; }
};

class KeyPacer {
 public:
  using Report = std::function<void(const std::string&)>;

  // The longest delay between key strokes that can be asked for.
  static constexpr std::chrono::milliseconds kMaxDelay{1000};
  // Readers stamp key events in whole milliseconds, some (the X server) from a clock that
  // may lag the real time by up to one: each wait is this much longer than the delay, so
  // that the gaps they see are never below it.
  static constexpr std::chrono::milliseconds kReaderClockStep{1};
  // How long a code waits for the focus to come back to a window that may receive it, and
  // how often it looks.
  static constexpr std::chrono::milliseconds kFocusWait{300};
  static constexpr std::chrono::milliseconds kFocusPoll{10};
  // Codes that may wait to be typed; more come only when tags are read faster than the
  // delay lets them be typed.
  static constexpr size_t kMaxCodesWaiting = 100;
  // At the end, how long the code being typed may go on at its pace.
  static constexpr std::chrono::milliseconds kFinishTime{3000};

  // steps must outlive the pacer.
  explicit KeyPacer(IKeySteps& steps);
  // Finish().
  ~KeyPacer();
  KeyPacer(const KeyPacer&) = delete;
  KeyPacer& operator=(const KeyPacer&) = delete;

  // Spaces the key strokes delay apart (at most kMaxDelay), waiting on the loop's clock and
  // one-shot timers. Without a loop neither the delay nor the wait for the focus can be
  // kept, and the call does nothing unless the delay is zero. Events already queued keep
  // their order. The loop must outlive the pacer, or be given up first (another loop, or
  // none); a wait pending on it is cancelled then.
  void SetDelay(std::chrono::milliseconds delay, ILoop* loop);
  std::chrono::milliseconds Delay() const { return delay_; }
  // The loop the pacer waits on; null without one.
  ILoop* Loop() const { return loop_; }
  // Where the pacer says that codes are not typed.
  void SetReport(Report report) { report_ = std::move(report); }

  // Starts a code: what is asked for until the next BeginCode goes to one window.
  void BeginCode();
  // One virtual key going down or up.
  void VirtualKey(uint8_t vk, KeyMove move);
  // The characters of one code. Typed before it returns (without a delay, nothing queued and
  // the focus in place), the result is false when characters were given and none was typed
  // or a key event was refused. When they have to wait, the result only says whether any
  // of them is a character that is ever typed (not a control character); false also when
  // the code is not typed because too many wait.
  bool Characters(const uint32_t* characters, unsigned count);

  // Whether key events are waiting to be sent.
  bool Busy() const;
  // For the end of the program: the code being typed is finished at its pace, for at most
  // kFinishTime, then at once, so that no key stays down and no code is cut short; the codes
  // after it are not typed (said with their count). Blocks meanwhile, in the loop's Sleep.
  void Finish();

 private:
  enum class Kind { Character, VirtualKey, CodeStart };
  // What one call asked for; the units of one call form a group, which a refused key event
  // ends. code: the BeginCode the unit belongs to (0 before the first).
  struct Unit {
    Kind kind;
    uint32_t value;
    KeyMove move;
    uint64_t group;
    uint64_t code;
  };
  // Moments on the loop's clock.
  using Moment = std::chrono::milliseconds;
  enum class Pace { Delayed, AtOnce };
  enum class Ready { Step, Wait, Empty };

  void Enqueue(Unit unit);
  // The next key event to send, taken from the queue's units as needed: Step with the event,
  // Wait with the time it may go or the focus is looked at again, or Empty.
  Ready Next(Pace pace, KeyStep& step, Moment& wakeAt);
  // Sends what may be sent now and sets the timer for the rest.
  void Pump(Pace pace);
  std::vector<KeyStep> StepsOf(const Unit& unit);
  void Say(const std::string& text) const;
  // Sets the timer, and remembers when for Finish.
  void Wake(Moment when);
  Moment Now() const { return Moment{static_cast<Moment::rep>(loop_->NowMs())}; }

  IKeySteps& steps_;
  std::chrono::milliseconds delay_{0};
  ILoop* loop_ = nullptr;
  // The wait for the next event that may go, on loop_.
  std::optional<LoopTimer> timer_;
  Report report_;
  std::deque<Unit> queue_;
  std::vector<KeyStep> current_;  // the key events of the unit being sent
  size_t currentIndex_ = 0;
  uint64_t currentGroup_ = 0;
  uint64_t currentCode_ = 0;
  uint64_t nextGroup_ = 1;
  uint64_t nextCode_ = 1;
  uint64_t refusedGroup_ = 0;    // the group a refused key event ended; 0: none
  bool currentRefused_ = false;  // a key event of the unit being sent was refused
  unsigned unitsTyped_ = 0;      // units typed whole since the count was last reset
  bool refused_ = false;         // a key event was refused since then
  bool sentAny_ = false;
  Moment lastSent_{};
  Moment wakeAt_{};
  // The code at the head of the queue has waited for the focus since then.
  std::optional<Moment> focusSince_;
  size_t codesWaiting_ = 0;  // CodeStart units in the queue
  bool dropping_ = false;    // the code begun last is not typed
  size_t dropped_ = 0;       // codes not typed since the queue was last full
};

}  // namespace platform
