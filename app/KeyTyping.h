#pragma once
// The key output the options ask for (XTest, uinput or none) and its pacer on the message
// loop.

#include <chrono>
#include <memory>

#include "app/Options.h"
#include "framework/Dialog.h"
#include "platform/KeyOutput.h"
#include "platform/linux/KeyPacer.h"

namespace app {

// The key output and its pacer, which waits on the message loop for the key delay and for
// the focus; null for an output without one.
struct KeyTyping {
  std::unique_ptr<platform::IKeyOutput> output;
  platform::KeyPacer* pacer = nullptr;
  std::chrono::milliseconds delay{0};
};

// The key pacer on a host's loop while the loop runs. Before the loop is gone, the code being
// typed is finished at its pace.
class PacedTyping {
 public:
  PacedTyping(const KeyTyping& typing, fw::IHost& host) : pacer_(typing.pacer) {
    if (pacer_) pacer_->SetDelay(typing.delay, &host);
  }
  ~PacedTyping() {
    if (!pacer_) return;
    pacer_->Finish();
    pacer_->SetDelay(std::chrono::milliseconds{0}, nullptr);
  }
  PacedTyping(const PacedTyping&) = delete;
  PacedTyping& operator=(const PacedTyping&) = delete;

 private:
  platform::KeyPacer* pacer_;
};

// XTest or uinput as --keys asks, else as the session suggests. False for a bad --keymap or
// an XTest asked for by name that the display does not have. A uinput keyboard that cannot
// be made is told in one line and nothing is typed: the program still reads and shows tags.
bool MakeKeyOutput(const Options& options, KeyTyping& typing);

}  // namespace app
