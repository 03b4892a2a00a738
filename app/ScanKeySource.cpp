/*
 * Picks the scan key source in a fixed order. First comes a button on the input device named by
 * --scan-device, found by key code for "auto". Else come the X server's keys, when there is a
 * display and the run is neither headless nor --once. Else standard input is used. keys.hotKeys
 * owns the chosen source, and keys.fd and keys.dispatch point into it for the message loop.
 */
#include "app/ScanKeySource.h"

#include <cstdio>
#include <optional>
#include <string>

#include "platform/linux/EvdevScanButton.h"
#include "platform/linux/X11HotKeys.h"

namespace app {

bool MakeHotKeys(const Options& options, bool display, ScanKeys& keys) {
  // --once presses the scan button itself and takes no key of the desktop's.
  if (!options.scanDevice.empty() && !options.once) {
    platform::ScanKeys codes;
    if (!options.scanKey.empty()) {
      const std::optional<uint16_t> code = platform::EvdevScanButton::KeyCodeFromName(options.scanKey);
      if (!code) {
        std::fprintf(stderr, "pelmor: --scan-key %s: no such key\n", options.scanKey.c_str());
        return false;
      }
      codes.scan = *code;
    }
    std::string error;
    std::string path = options.scanDevice;
    if (path == "auto") {
      const std::optional<std::string> found = platform::EvdevScanButton::FindDevice(codes.scan, error);
      if (!found) {
        std::fprintf(stderr, "pelmor: --scan-device auto: %s\n", error.c_str());
        return false;
      }
      path = *found;
    }
    // Shared: a keyboard's own device keeps typing for the desktop.
    auto button = platform::EvdevScanButton::Open(path, platform::DeviceGrab::Shared, codes, error);
    if (!button) {
      std::fprintf(stderr, "pelmor: --scan-device %s: %s\n", options.scanDevice.c_str(), error.c_str());
      return false;
    }
    keys.fd = button->Fd();
    // The lambda holds a raw pointer, which stays valid only while keys.hotKeys owns the button.
    keys.dispatch = [b = button.get()] { return b->Dispatch(); };
    keys.hotKeys = std::move(button);
    return true;
  }
  if (!options.headless && !options.once && display) {
    std::string error;
    if (auto x11 = platform::X11HotKeys::Open(nullptr, error)) {
      keys.fd = x11->Fd();
      keys.dispatch = [x = x11.get()] {
        x->Dispatch();
        return true;
      };
      keys.hotKeys = std::move(x11);
      return true;
    }
    // An X server that cannot be opened is not an error: the program goes on with standard input.
    std::fprintf(stderr, "pelmor: no scan keys: %s\n", error.c_str());
  }
  // Without a key source the keys are not taken; the log says so at connect.
  auto terminal = std::make_unique<app::StdinHotKeys>(
      options.headless || options.once ? app::StdinHotKeys::Source::Terminal : app::StdinHotKeys::Source::None);
  // Here fd and dispatch are left as they were. Headless and --once runs read "key" commands from
  // the terminal; other runs get a source that takes none.
  keys.terminalKeys = terminal.get();
  keys.hotKeys = std::move(terminal);
  return true;
}

}  // namespace app
