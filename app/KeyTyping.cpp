#include "app/KeyTyping.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "platform/NullKeyOutput.h"
#include "platform/linux/KeyLayout.h"
#include "platform/linux/UinputKeyOutput.h"
#include "platform/linux/XTestKeyOutput.h"

namespace app {
namespace {

// The layout uinput types for. Nothing when the one --keymap names cannot be compiled; one
// from the environment or the system's settings that cannot falls back to US, with a line.
std::optional<platform::KeyLayout> MakeKeyLayout(const Options& options) {
  constexpr const char* kKeyboardSettings = "/etc/default/keyboard";
  constexpr std::streamsize kMaxSettingsBytes = 64 * 1024;
  std::string settings(kMaxSettingsBytes, '\0');
  std::ifstream file(kKeyboardSettings);
  file.read(settings.data(), kMaxSettingsBytes);
  settings.resize(static_cast<size_t>(file.gcount()));
  const platform::LayoutChoice choice = platform::ChooseLayout(options.keymap, std::getenv("XKB_DEFAULT_LAYOUT"),
                                                               std::getenv("XKB_DEFAULT_VARIANT"), settings);
  std::string error;
  if (std::optional<platform::KeyLayout> layout = platform::KeyLayout::Compile(choice.name, error)) return layout;
  if (!options.keymap.empty()) {
    std::fprintf(stderr, "pelmor: --keymap %s: %s\n", options.keymap.c_str(), error.c_str());
    return std::nullopt;
  }
  std::fprintf(stderr, "pelmor: keyboard layout from %s: %s; codes are typed for a US layout\n", choice.source.c_str(),
               error.c_str());
  return platform::KeyLayout::BuiltInUs();
}

}  // namespace

bool MakeKeyOutput(const Options& options, KeyTyping& typing) {
  const bool asked = options.keys != KeyMode::Default;
  // --once types nothing: its code goes to standard output.
  const KeyOutputChoice choice = options.once ? KeyOutputChoice{KeyMode::None, "--once"}
                                 : asked      ? KeyOutputChoice{options.keys, "--keys"}
                                              : DefaultKeyOutput(options.headless, std::getenv("XDG_SESSION_TYPE"),
                                                                 std::getenv("WAYLAND_DISPLAY"), std::getenv("DISPLAY"));
  // A bad --keymap is a bad command line whichever output types.
  std::optional<platform::KeyLayout> layout;
  if (choice.mode == KeyMode::Uinput || !options.keymap.empty()) {
    layout = MakeKeyLayout(options);
    if (!layout) return false;
  }
  std::string error;
  platform::KeyPacer* pacer = nullptr;
  if (choice.mode == KeyMode::XTest) {
    if (auto xtest = platform::XTestKeyOutput::Open(nullptr, error)) {
      pacer = &xtest->Pacer();
      typing.output = std::move(xtest);
    } else if (asked) {
      std::fprintf(stderr, "pelmor: --keys xtest: %s\n", error.c_str());
      return false;
    }
  } else if (choice.mode == KeyMode::Uinput) {
    if (auto device = platform::CreateUinputKeyboard(platform::kUinputPath, error)) {
      auto report = [name = layout->Name()](uint32_t c) {
        std::fprintf(stderr, "pelmor: the keyboard layout %s has no key for U+%04X; it is left out of the codes\n",
                     name.c_str(), static_cast<unsigned>(c));
      };
      auto uinput = std::make_unique<platform::UinputKeyOutput>(std::move(device), std::move(*layout), report);
      pacer = &uinput->Pacer();
      typing.output = std::move(uinput);
    } else {
      const char* fix = ::access(platform::kUinputPath, F_OK) != 0
                            ? "the kernel's uinput module is not loaded (modprobe uinput)"
                            : "the udev rule 70-pelmor.rules gives it to you (see Permissions in the README)";
      if (asked) {
        std::fprintf(stderr, "pelmor: codes are not typed: --keys uinput: %s; %s\n", error.c_str(), fix);
      } else {
        std::fprintf(stderr, "pelmor: codes are not typed: %s types through uinput, but %s; %s\n", choice.why.c_str(),
                     error.c_str(), fix);
      }
    }
  }
  if (!typing.output) {
    // The default output is a convenience: without it the program still reads and shows tags.
    if (choice.mode == KeyMode::XTest) {
      std::fprintf(stderr, "pelmor: no key output (%s); codes are not typed in hidden mode\n", error.c_str());
    }
    typing.output = std::make_unique<platform::NullKeyOutput>();
    return true;
  }
  pacer->SetReport([](const std::string& text) { std::fprintf(stderr, "pelmor: %s\n", text.c_str()); });
  // The loop's timers space the keys and let a code wait for the focus to come back to the
  // window it belongs to.
  typing.pacer = pacer;
  typing.delay = std::chrono::milliseconds{options.keyDelayMs};
  return true;
}

}  // namespace app
