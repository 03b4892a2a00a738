/*
 * Connects a HeadlessHost to a text stream and a command descriptor. It registers as the host's
 * watcher so message boxes arrive as lines, and prints log text with control characters escaped.
 * ReadCommands splits the bytes it reads into complete lines and hands each to RunCommand, which
 * looks up the first word in kCommands and calls that member function with the rest of the line.
 * Commands that name a control go through ReadTarget and CommandTarget, which print one error and
 * yield nothing unless the dialog and control are open, shown and enabled. atLineStart_ is shared
 * by log and line output so a printed line never joins a partial log line.
 */
#include "framework/headless/HeadlessTerminal.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <sstream>
#include <string_view>

namespace fw {

namespace {

// A line of commands longer than this is no command: it is dropped with an error.
constexpr size_t kMaxCommandLine = 64 * 1024;

// Gives the word Help lists for a control kind; any kind not named here gives nullptr, and Help
// leaves such controls out.
const char* KindName(ControlKind kind) {
  switch (kind) {
    case ControlKind::PushButton:
      return "button";
    case ControlKind::CheckBox:
      return "check box";
    case ControlKind::RadioButton:
      return "radio button";
    case ControlKind::Edit:
      return "edit";
    case ControlKind::ComboBox:
      return "combo box";
    default:
      return nullptr;  // nothing a command can act on
  }
}

}  // namespace

// Registering here and unregistering in the destructor keeps the host from calling OnMessageBox on
// a destroyed terminal.
HeadlessTerminal::HeadlessTerminal(HeadlessHost& host, std::ostream& out) : host_(host), out_(out) {
  host_.AddWatcher(this);
}

HeadlessTerminal::~HeadlessTerminal() {
  host_.RemoveWatcher(this);
  // The watch's callback captures this, so it must not outlive the terminal.
  if (commandFd_ >= 0) host_.UnwatchFd(commandFd_);
}

void HeadlessTerminal::Print(const std::string& line) {
  // Example: after the log printed "abc" with no newline, Print("x") writes "\nx\n", so the line
  // starts on its own.
  if (!atLineStart_) out_ << '\n';
  out_ << line << '\n';
  out_.flush();
  atLineStart_ = true;
}

void HeadlessTerminal::Error(const std::string& message) { Print("error: " + message); }

void HeadlessTerminal::PrintLog(const WString& text) {
  // Returning here also keeps text.back() below from running on an empty string.
  if (text.empty()) return;
  // Reader lines reach the log as they came; a terminal must not take them as commands.
  out_ << EscapeControls(text);
  out_.flush();
  // The next Print reads this to decide whether it must break the log's unfinished line first.
  atLineStart_ = text.back() == u'\n';
}

void HeadlessTerminal::OnMessageBox(const MessageBoxRecord& box) {
  Print("[" + ToUtf8(box.caption) + "] " + EscapeForLine(box.text) + " -> " + AnswerName(box.answer));
}

void HeadlessTerminal::Help() {
  Print(
      "commands: click D:C | check D:C 0|1 | text D:C TEXT | key F22|F24 down|up | "
      "answer yes|no|ok | help | quit");
  Print("D is a dialog's template id, C a control id; the open dialogs and their controls:");
  // Every window the host has is listed, hidden ones marked, although commands refuse hidden
  // dialogs.
  for (HeadlessWindow* w : host_.Windows()) {
    const DialogTemplate& tpl = w->Template();
    Print(std::to_string(tpl.id) + " \"" + ToUtf8(tpl.title) + "\"" + (w->IsWindowVisible() ? "" : " (hidden)"));
    for (const ControlTemplate& c : tpl.controls) {
      const char* kind = KindName(c.kind);
      // Controls of unnamed kinds and those with kStaticId are left out of the list.
      if (!kind || c.id == kStaticId) continue;
      Print("  " + std::to_string(tpl.id) + ":" + std::to_string(c.id) + " " + kind + " \"" + ToUtf8(c.caption) + "\"");
    }
  }
}

void HeadlessTerminal::SetCommandInput(int fd) {
  // Only one descriptor feeds commands at a time; clearing the buffer keeps a partial line of the
  // old input from joining the new input's first line.
  if (commandFd_ >= 0) host_.UnwatchFd(commandFd_);
  commandFd_ = fd;
  commandBuffer_.clear();
  // A negative fd only turns command input off.
  if (fd >= 0) host_.WatchFd(fd, [this] { ReadCommands(); });
}

void HeadlessTerminal::ReadCommands() {
  char buf[4096];
  const ssize_t n = ::read(commandFd_, buf, sizeof buf);
  // End of input and any error other than EAGAIN or EINTR end reading alike; resetting commandFd_
  // to -1 keeps the destructor and SetCommandInput from unwatching it again.
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    // End of input: the program keeps running until "quit" or a signal.
    host_.UnwatchFd(commandFd_);
    commandFd_ = -1;
    return;
  }
  // EAGAIN or EINTR: nothing was read, so wait for the next readiness.
  if (n < 0) return;
  commandBuffer_.append(buf, static_cast<size_t>(n));
  size_t start = 0;
  for (;;) {
    // Example: a buffer "click 1:2\nhel" runs "click 1:2" and keeps "hel" until a later read
    // brings its newline.
    const size_t nl = commandBuffer_.find('\n', start);
    if (nl == std::string::npos) break;
    std::string line = commandBuffer_.substr(start, nl - start);
    start = nl + 1;
    // Lines ending in CR LF run the same as lines ending in LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    RunCommand(line);
  }
  // The consumed lines are erased in one step after the loop, not one at a time.
  commandBuffer_.erase(0, start);
  // Only the unterminated remainder is measured; past 64 KiB it is discarded with one error.
  if (commandBuffer_.size() > kMaxCommandLine) {
    commandBuffer_.clear();
    Error("command line too long");
  }
}

// On success returns the window and leaves the control id in controlId; each failed check prints
// its own error and returns nullptr.
HeadlessWindow* HeadlessTerminal::CommandTarget(const std::string& address, int& controlId) {
  const size_t colon = address.find(':');
  int templateId = 0;
  auto parse = [](std::string_view text, int& value) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    // Accepts only a non-empty text that from_chars consumes whole and that fits an int: "102"
    // passes, "10x", "" and an overflowing number fail.
    return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size();
  };
  const std::string_view view(address);
  // The first colon splits the address, so "1:2:3" fails on the control part "2:3".
  if (colon == std::string::npos || !parse(view.substr(0, colon), templateId) ||
      !parse(view.substr(colon + 1), controlId)) {
    Error("bad address '" + address + "', expected DIALOG:CONTROL such as 102:1011");
    return nullptr;
  }
  HeadlessWindow* w = host_.FindWindow(templateId);
  if (!w) {
    Error("dialog " + std::to_string(templateId) + " is not open");
    return nullptr;
  }
  if (!w->IsWindowVisible()) {
    Error("dialog " + std::to_string(templateId) + " is hidden");
    return nullptr;
  }
  const ControlState* c = w->Control(controlId);
  if (!c) {
    Error("dialog " + std::to_string(templateId) + " has no control " + std::to_string(controlId));
    return nullptr;
  }
  if (!c->visible) {
    Error("control " + address + " is hidden");
    return nullptr;
  }
  if (!c->enabled) {
    Error("control " + address + " is disabled");
    return nullptr;
  }
  return w;
}

namespace {

struct Answer {
  std::string_view name;
  int id;
};
// Maps the answer words to the dialog result ids QueueAnswer takes.
constexpr Answer kAnswers[] = {{"yes", IDYES}, {"no", IDNO}, {"ok", IDOK}};

}  // namespace

// The commands of a line's first word; what follows it is theirs to read.
const HeadlessTerminal::Command HeadlessTerminal::kCommands[] = {
    {"quit", &HeadlessTerminal::RunQuit},     {"help", &HeadlessTerminal::RunHelp},
    {"answer", &HeadlessTerminal::RunAnswer}, {"key", &HeadlessTerminal::RunKey},
    {"click", &HeadlessTerminal::RunClick},   {"check", &HeadlessTerminal::RunCheck},
    {"text", &HeadlessTerminal::RunText},
};

void HeadlessTerminal::RunCommand(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  // Blank lines and lines whose first word starts with '#' are skipped silently.
  if (verb.empty() || verb[0] == '#') return;
  // Verbs match exactly and case-sensitively, in table order.
  for (const Command& command : kCommands) {
    if (command.verb == verb) {
      (this->*command.run)(in);
      return;
    }
  }
  Error("unknown command '" + verb + "'");
}

void HeadlessTerminal::RunQuit(std::istringstream&) { host_.Quit(); }

void HeadlessTerminal::RunHelp(std::istringstream&) { Help(); }

void HeadlessTerminal::RunAnswer(std::istringstream& in) {
  std::string a;
  in >> a;
  for (const Answer& answer : kAnswers) {
    if (answer.name == a) {
      host_.QueueAnswer(answer.id);
      return;
    }
  }
  // A missing word leaves a empty, which matches no answer and lands here.
  Error("answer takes yes, no or ok");
}

void HeadlessTerminal::RunKey(std::istringstream& in) {
  std::string key, dir;
  in >> key >> dir;
  // The key name is not checked here; the handler decides whether it takes it.
  if (dir != "down" && dir != "up") {
    Error("usage: key F22|F24 down|up");
    return;
  }
  // The default text covers both a missing handler and one that fails without setting a message.
  std::string message = "no key handler";
  if (!keyHandler_ || !keyHandler_(key, dir == "down", message)) Error(message);
}

std::optional<HeadlessTerminal::Target> HeadlessTerminal::ReadTarget(std::istringstream& in) {
  Target t;
  in >> t.address;
  t.window = CommandTarget(t.address, t.id);
  if (!t.window) return std::nullopt;
  // CommandTarget returns only the window, so the control's state is looked up again by id.
  t.control = t.window->Control(t.id);
  return t;
}

void HeadlessTerminal::Act(const Target& t, Notify code) {
  // A control the user acts on takes the focus first, as a click on it does; a command
  // that is refused changes nothing.
  host_.SetFocus(t.window, t.id);
  // The focus is set before the dialog handles the notification.
  t.window->Dialog().DispatchCommand(t.id, code);
}

void HeadlessTerminal::RunClick(std::istringstream& in) {
  const std::optional<Target> t = ReadTarget(in);
  if (!t) return;
  switch (t->control->tpl->kind) {
    case ControlKind::CheckBox:
      // The state flips before the notification, so the dialog's handler sees the new state.
      t->control->check = t->control->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
      Act(*t, Notify::Clicked);
      return;
    case ControlKind::PushButton:
    case ControlKind::RadioButton:
      Act(*t, Notify::Clicked);
      return;
    default:
      Error("control " + t->address + " cannot be clicked");
  }
}

void HeadlessTerminal::RunCheck(std::istringstream& in) {
  const std::optional<Target> t = ReadTarget(in);
  if (!t) return;
  std::string value;
  in >> value;
  if (value != "0" && value != "1") {
    Error("usage: check DIALOG:CONTROL 0|1");
    return;
  }
  const int state = value == "1" ? BST_CHECKED : BST_UNCHECKED;
  const ControlKind kind = t->control->tpl->kind;
  if (kind == ControlKind::CheckBox) {
    // Example: "check D:C 1" on a box already checked changes nothing and sends nothing.
    if (t->control->check == state) return;
    t->control->check = state;
    Act(*t, Notify::Clicked);
    return;
  }
  // A radio button can only be set; "0" on one falls through to the error.
  if (kind == ControlKind::RadioButton && state == BST_CHECKED) {
    Act(*t, Notify::Clicked);
    return;
  }
  Error("control " + t->address + " cannot be set to " + value);
}

void HeadlessTerminal::RunText(std::istringstream& in) {
  const std::optional<Target> t = ReadTarget(in);
  if (!t) return;
  // The rest of the line after one blank is the new text, blanks included.
  std::string rest;
  // getline takes the rest after the address: "text 102:1043 41:42" gives " 41:42", then "41:42";
  // only one leading blank is removed.
  std::getline(in, rest);
  if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  const WString text = FromUtf8(rest);
  const ControlKind kind = t->control->tpl->kind;
  // A read-only edit falls through to the error.
  if (kind == ControlKind::Edit && !(t->control->tpl->style & kReadOnly)) {
    host_.SetFocus(t->window, t->id);
    // An edit's text goes through the window after the focus is set; no notification is dispatched
    // from here.
    t->window->SetText(t->id, text);
    return;
  }
  if (kind == ControlKind::ComboBox) {
    // A combo box's text is stored directly, then EditChange goes to the dialog through Act.
    t->control->text = text;
    Act(*t, Notify::EditChange);
    return;
  }
  Error("control " + t->address + " takes no text");
}

}  // namespace fw
