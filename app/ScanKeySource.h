#pragma once
// Where the scan keys come from: a device's own button, the X server's keyboard, or the
// headless terminal's commands.

#include <functional>
#include <memory>

#include "app/Options.h"
#include "app/StdinHotKeys.h"
#include "platform/HotKeys.h"

namespace app {

// The scan keys and how the message loop reads them.
struct ScanKeys {
  std::unique_ptr<platform::IHotKeys> hotKeys;
  app::StdinHotKeys* terminalKeys = nullptr;  // the headless terminal's "key" commands
  int fd = -1;
  std::function<bool()> dispatch;
};

// A device's own button, the X server's keyboard, or (headless) standard input. False when
// the button named on the command line cannot be used.
bool MakeHotKeys(const Options& options, bool display, ScanKeys& keys);

}  // namespace app
