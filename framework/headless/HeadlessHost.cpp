/*
 * Implements the in-memory windows and the loop that drives them. Each HeadlessWindow keeps one
 * ControlState per non-static template control and answers IWindow calls from that map. Timers,
 * focus, message boxes and file choosers go on to the host. The host keeps window timers and
 * one-shot callbacks in one vector, ordered by due time and then by serial. FireNextTimer delivers
 * one of them at a time; Advance, RunUntil and RunModal call it, either on a virtual clock or
 * between poll() waits on watched fds. A window's destructor takes it out of the host's list,
 * timers and focus, so nothing fires into a destroyed dialog.
 */
#include "framework/headless/HeadlessHost.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <limits>
#include <sstream>
#include <string_view>
#include <thread>

namespace fw {
namespace {

// The loop wakes at least this often to look at its clock.
constexpr int kMaxPollWaitMs = 1000;

// Monotonic milliseconds; the real clock's NowMs subtracts realStart_ from this, so it starts near
// 0.
uint64_t SteadyMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Only ASCII a–z are folded to upper case; every other code unit compares by value. A prefix sorts
// first: "Ab" equals "aB", and "ab" sorts before "abc".
int CompareNoCase(const WString& a, const WString& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = a[i];
    char16_t y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// A question that offers the failed step again: "... try again?" or "... Try again.".
bool IsRetryQuestion(const WString& text) {
  std::string t = ToUtf8(text);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\r' || t.back() == '\n')) t.pop_back();
  if (!t.empty() && (t.back() == '?' || t.back() == '.')) t.pop_back();
  constexpr std::string_view kTail = "try again";
  if (t.size() < kTail.size()) return false;
  std::string tail = t.substr(t.size() - kTail.size());
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == kTail;
}

}  // namespace

// Any value other than IDYES, IDNO and IDCANCEL, IDOK among them, reads "OK".
const char* AnswerName(int answer) {
  switch (answer) {
    case IDYES:
      return "Yes";
    case IDNO:
      return "No";
    case IDCANCEL:
      return "Cancel";
    default:
      return "OK";
  }
}

namespace {

// Writes text as UTF-8, with the characters for which special() holds spelled by spell().
template <typename Special, typename Spell>
std::string Escape(const WString& text, Special special, Spell spell) {
  // run is the start of the current stretch of ordinary characters, each stretch converted in one
  // ToUtf8 call. For "a\nb": at i=1 "a" is written, then the spelling of '\n', run becomes 2, and
  // the tail writes "b".
  std::string out;
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!special(text[i])) continue;
    out += ToUtf8(std::u16string_view(text).substr(run, i - run));
    out += spell(text[i]);
    run = i + 1;
  }
  out += ToUtf8(std::u16string_view(text).substr(run));
  return out;
}

// CR and LF are left out so that EscapeControls keeps line breaks; EscapeForLine tests for them
// separately.
bool IsControl(char16_t c) { return (c < 0x20 && c != u'\r' && c != u'\n') || c == 0x7F; }

// Writes the low eight bits as two upper-case hex digits, e.g. 0x07 gives "\x07".
std::string Hex(char16_t c) {
  static const char* hex = "0123456789ABCDEF";
  return std::string("\\x") + hex[(c >> 4) & 0xF] + hex[c & 0xF];
}

}  // namespace

std::string EscapeForLine(const WString& text) {
  return Escape(
      text, [](char16_t c) { return c == u'\r' || c == u'\n' || IsControl(c); },
      [](char16_t c) -> std::string {
        if (c == u'\r') return "\\r";
        if (c == u'\n') return "\\n";
        return Hex(c);
      });
}

std::string EscapeControls(const WString& text) { return Escape(text, IsControl, Hex); }

// ---------------------------------------------------------------------------------------
// HeadlessWindow

HeadlessWindow::HeadlessWindow(HeadlessHost& host, CDialog& dialog, const DialogTemplate& tpl, CDialog* owner)
    : host_(host), dialog_(dialog), tpl_(tpl), owner_(owner) {
  // Controls with kStaticId get no state, so Control(kStaticId) is null and every getter and
  // setter ignores them. Text starts as the caption; enabled and visible come from the style bits.
  for (const auto& c : tpl.controls) {
    if (c.id == kStaticId) continue;
    ControlState s;
    s.tpl = &c;
    s.text = c.caption;
    s.enabled = (c.style & kDisabled) == 0;
    s.visible = (c.style & kHidden) == 0;
    controls_[c.id] = std::move(s);
  }
}

// The host drops this window from its list and timers and clears the focus if this window holds
// it.
HeadlessWindow::~HeadlessWindow() { host_.RemoveWindow(this); }

ControlState* HeadlessWindow::Control(int id) {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : &it->second;
}

const ControlState* HeadlessWindow::Control(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : &it->second;
}

WString HeadlessWindow::GetText(int id) const {
  const auto* c = Control(id);
  return c ? c->text : WString();
}

void HeadlessWindow::SetText(int id, const WString& text) {
  auto* c = Control(id);
  if (!c) return;
  c->text = text;
  // An edit control reports every change of its text, also one made by the program.
  if (c->tpl->kind == ControlKind::Edit) dialog_.DispatchCommand(id, Notify::Changed);
}

int HeadlessWindow::GetCheck(int id) const {
  const auto* c = Control(id);
  return c ? c->check : BST_UNCHECKED;
}

void HeadlessWindow::SetCheck(int id, int state) {
  if (auto* c = Control(id)) c->check = state;
}

bool HeadlessWindow::IsEnabled(int id) const {
  const auto* c = Control(id);
  return c && c->enabled;
}

// Enabling the control that SetFocus left pending hands it the focus now. Disabling the focused
// control leaves no control focused rather than moving the focus on.
void HeadlessWindow::Enable(int id, bool enable) {
  auto* c = Control(id);
  if (!c) return;
  c->enabled = enable;
  if (enable && pendingFocus_ == id) {
    pendingFocus_ = kStaticId;
    host_.SetFocus(this, id);
  } else if (!enable && host_.FocusWindow() == this && host_.FocusControl() == id) {
    host_.SetFocus(nullptr, kStaticId);
  }
}

bool HeadlessWindow::IsVisible(int id) const {
  const auto* c = Control(id);
  return c && c->visible;
}

void HeadlessWindow::Show(int id, bool show) {
  if (auto* c = Control(id)) c->visible = show;
}

// A disabled control is only remembered; one pending id per window, so a later call replaces it.
void HeadlessWindow::SetFocus(int id) {
  const auto* c = Control(id);
  if (!c) return;
  if (!c->enabled) {
    pendingFocus_ = id;
    return;
  }
  pendingFocus_ = kStaticId;
  host_.SetFocus(this, id);
}

void HeadlessWindow::SetRedraw(int id, bool redraw) {
  if (auto* c = Control(id)) c->redraw = redraw;
}

void HeadlessWindow::ScrollToEnd(int id) {
  if (auto* c = Control(id)) ++c->scrolledToEnd;
}

// Non-edit controls take the IWindow default. For an edit, the text is appended, the leading
// characters BoundedStart counts for maxChars are cut, and one Changed is sent per call.
void HeadlessWindow::AppendText(int id, const WString& text, size_t maxChars) {
  auto* c = Control(id);
  if (!c) return;
  if (c->tpl->kind != ControlKind::Edit) {
    IWindow::AppendText(id, text, maxChars);
    return;
  }
  c->text += text;
  c->text.erase(0, BoundedStart(c->text, maxChars));
  dialog_.DispatchCommand(id, Notify::Changed);
}

// Only combo boxes take items. In a sorted one the item goes after every item that compares less
// or equal, so equal items keep their order. With "a", "c", adding "B" gives index 1, and a
// selection at index 1 or later moves up by one.
int HeadlessWindow::AddString(int id, const WString& text) {
  auto* c = Control(id);
  if (!c || c->tpl->kind != ControlKind::ComboBox) return -1;
  if (c->tpl->style & kSorted) {
    size_t i = 0;
    while (i < c->items.size() && CompareNoCase(c->items[i], text) <= 0) ++i;
    c->items.insert(c->items.begin() + static_cast<std::ptrdiff_t>(i), text);
    if (c->curSel >= static_cast<int>(i)) ++c->curSel;
    return static_cast<int>(i);
  }
  c->items.push_back(text);
  return static_cast<int>(c->items.size()) - 1;
}

// A negative index appends, and an index past the end fails with -1. kSorted is not applied here.
int HeadlessWindow::InsertString(int id, int index, const WString& text) {
  auto* c = Control(id);
  if (!c || c->tpl->kind != ControlKind::ComboBox) return -1;
  if (index < 0) index = static_cast<int>(c->items.size());
  if (index > static_cast<int>(c->items.size())) return -1;
  c->items.insert(c->items.begin() + index, text);
  if (c->curSel >= index) ++c->curSel;
  return index;
}

// Returns the count left. Deleting the selected item clears the selection; a later selection moves
// down by one.
int HeadlessWindow::DeleteString(int id, int index) {
  auto* c = Control(id);
  if (!c || index < 0 || index >= static_cast<int>(c->items.size())) return -1;
  c->items.erase(c->items.begin() + index);
  if (c->curSel == index) {
    c->curSel = -1;
  } else if (c->curSel > index) {
    --c->curSel;
  }
  return static_cast<int>(c->items.size());
}

void HeadlessWindow::ResetContent(int id) {
  auto* c = Control(id);
  if (!c) return;
  c->items.clear();
  c->curSel = -1;
}

int HeadlessWindow::GetCount(int id) const {
  const auto* c = Control(id);
  return c ? static_cast<int>(c->items.size()) : 0;
}

WString HeadlessWindow::GetItemText(int id, int index) const {
  const auto* c = Control(id);
  if (!c || index < 0 || index >= static_cast<int>(c->items.size())) return WString();
  return c->items[static_cast<size_t>(index)];
}

int HeadlessWindow::GetCurSel(int id) const {
  const auto* c = Control(id);
  return c ? c->curSel : -1;
}

// An out-of-range index clears the selection. A valid one also copies the item into text, so
// GetText reads the selected item.
int HeadlessWindow::SetCurSel(int id, int index) {
  auto* c = Control(id);
  if (!c) return -1;
  if (index < 0 || index >= static_cast<int>(c->items.size())) {
    c->curSel = -1;
    return -1;
  }
  c->curSel = index;
  c->text = c->items[static_cast<size_t>(index)];
  return index;
}

void HeadlessWindow::SetRange(int id, int lower, int upper) {
  if (auto* c = Control(id)) {
    c->rangeLow = lower;
    c->rangeHigh = upper;
  }
}

// Clamps into the range whichever way round its bounds were given: after SetRange(id, 100, 0),
// SetPos(id, 150) stores 100. SetRange itself leaves an existing pos unclamped.
void HeadlessWindow::SetPos(int id, int pos) {
  if (auto* c = Control(id))
    c->pos = std::clamp(pos, std::min(c->rangeLow, c->rangeHigh), std::max(c->rangeLow, c->rangeHigh));
}

int HeadlessWindow::GetPos(int id) const {
  const auto* c = Control(id);
  return c ? c->pos : 0;
}

void HeadlessWindow::ShowWindow(bool show) { visible_ = show; }

void HeadlessWindow::SetWindowPos(bool topmostFlag, const Rect& rect) {
  topmost = topmostFlag;
  placement = rect;
}

void HeadlessWindow::SetWindowRegion(const Rect* rgn) {
  ++regionCalls;
  if (rgn) {
    region = *rgn;
  } else {
    region.reset();
  }
}

void HeadlessWindow::BringToFront() {
  ++broughtToFront;
  visible_ = true;
}

// Entering saves topmost and placement; a repeated call in the same mode does nothing, so a second
// "on" cannot overwrite the saved placement. Leaving restores them.
void HeadlessWindow::SetOverlay(bool on) {
  if (on == overlay_.has_value()) return;
  if (on) {
    overlay_ = Placement{topmost, placement};
    return;
  }
  topmost = overlay_->topmost;
  placement = overlay_->rect;
  overlay_.reset();
}

// The id given is returned. Setting an id that runs already restarts it with the new period.
unsigned HeadlessWindow::SetTimer(unsigned id, unsigned periodMs) {
  host_.AddTimer(this, id, periodMs);
  return id;
}

bool HeadlessWindow::KillTimer(unsigned id) { return host_.RemoveTimer(this, id); }

void HeadlessWindow::AddMenuItem(int id, const WString& text, int commandId) {
  if (ControlState* c = Control(id)) c->menu.emplace_back(text, commandId);
}

// The first entry whose text matches exactly is dispatched as a click of its command id.
bool HeadlessWindow::ChooseMenuItem(int id, const WString& text) {
  const ControlState* c = Control(id);
  if (!c) return false;
  for (const auto& [entry, command] : c->menu) {
    if (entry != text) continue;
    dialog_.DispatchCommand(command, Notify::Clicked);
    return true;
  }
  return false;
}

// Watchers hear of the chooser before the queue is read. An empty queue returns an empty path,
// which stands for cancel; the suggested name is ignored.
WString HeadlessWindow::AskSaveFileName(const WString& caption, const WString&) {
  host_.TellWatchers([&](IHeadlessWatcher& w) { w.OnFileChooser(caption); });
  if (host_.fileNames_.empty()) return {};
  WString path = std::move(host_.fileNames_.front());
  host_.fileNames_.pop_front();
  return path;
}

int HeadlessWindow::MessageBox(const WString& text, const WString& caption, unsigned type) {
  MessageBoxRecord r;
  r.templateId = tpl_.id;
  r.text = text;
  r.caption = caption;
  r.type = type;
  return host_.AnswerBox(std::move(r));
}

// ---------------------------------------------------------------------------------------
// HeadlessHost

HeadlessHost::HeadlessHost(ClockKind clock) : clock_(clock), realStart_(SteadyMs()) {}

HeadlessHost::~HeadlessHost() = default;

// The caller owns the window; the host keeps a raw pointer until the window's destructor calls
// RemoveWindow.
std::unique_ptr<IWindow> HeadlessHost::CreateDialogWindow(CDialog& dialog, const DialogTemplate& tpl, CDialog* owner) {
  auto w = std::make_unique<HeadlessWindow>(*this, dialog, tpl, owner);
  windows_.push_back(w.get());
  return w;
}

void HeadlessHost::RemoveWindow(HeadlessWindow* w) {
  if (focusWindow_ == w) SetFocus(nullptr, kStaticId);
  windows_.erase(std::remove(windows_.begin(), windows_.end(), w), windows_.end());
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [w](const Timer& t) { return t.window == w; }),
                timers_.end());
}

void HeadlessHost::SetFocus(HeadlessWindow* w, int id) {
  focusWindow_ = w;
  focusControl_ = w ? id : kStaticId;
}

// Searches from the back, so the newest window of a template wins.
HeadlessWindow* HeadlessHost::FindWindow(int templateId) const {
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
    if ((*it)->Template().id == templateId) return *it;
  return nullptr;
}

uint64_t HeadlessHost::NowMs() const { return clock_ == ClockKind::Virtual ? virtualNow_ : SteadyMs() - realStart_; }

// On the virtual clock the time jumps without firing anything. Timers that came due meanwhile fire
// on the next FireNextTimer, and window timers then count their next tick from the moment they
// fired.
void HeadlessHost::Sleep(unsigned ms) {
  TellWatchers([ms](IHeadlessWatcher& w) { w.OnSleep(ms); });
  sleptMs_ += ms;
  if (clock_ == ClockKind::Virtual) {
    virtualNow_ += ms;
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

// Any timer of the same window and id is removed first. oneShot 0 marks a window timer, and serial
// breaks ties between equal due times.
void HeadlessHost::AddTimer(HeadlessWindow* w, unsigned id, unsigned periodMs) {
  RemoveTimer(w, id);
  timers_.push_back({w, id, periodMs, NowMs() + periodMs, ++timerSerial_, 0, nullptr});
}

bool HeadlessHost::RemoveTimer(HeadlessWindow* w, unsigned id) {
  auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.window == w && t.id == id; });
  if (it == timers_.end()) return false;
  timers_.erase(it);
  return true;
}

std::vector<std::pair<int, unsigned>> HeadlessHost::Timers() const {
  std::vector<std::pair<int, unsigned>> out;
  for (const auto& t : timers_)
    if (t.window) out.emplace_back(t.window->Template().id, t.id);
  return out;
}

unsigned HeadlessHost::TimerPeriod(int templateId, unsigned id) const {
  for (const auto& t : timers_)
    if (t.window && t.window->Template().id == templateId && t.id == id) return t.period;
  return 0;
}

size_t HeadlessHost::PendingOneShots() const {
  return static_cast<size_t>(std::count_if(timers_.begin(), timers_.end(), [](const Timer& t) { return !t.window; }));
}

// The serial doubles as the id; it is pre-incremented from 0, so it is never 0, and CancelTimer
// can treat 0 as no timer. Window timers have oneShot 0, so CancelTimer never removes them.
HeadlessHost::TimerId HeadlessHost::StartTimer(unsigned delayMs, Callback onDue) {
  const uint64_t serial = ++timerSerial_;
  timers_.push_back({nullptr, 0, delayMs, NowMs() + delayMs, serial, serial, std::move(onDue)});
  return serial;
}

void HeadlessHost::CancelTimer(TimerId id) {
  if (id == 0) return;
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.oneShot == id; }),
                timers_.end());
}

// Chooses the smallest due time at or before limit, with the lower serial on a tie. The virtual
// clock moves forward to that due time but never back.
bool HeadlessHost::FireNextTimer(uint64_t limit) {
  Timer* next = nullptr;
  for (auto& t : timers_) {
    if (t.due > limit) continue;
    if (!next || t.due < next->due || (t.due == next->due && t.serial < next->serial)) next = &t;
  }
  if (!next) return false;
  if (clock_ == ClockKind::Virtual) virtualNow_ = std::max(virtualNow_, next->due);
  if (!next->window) {
    // A one-shot timer is gone before its callback runs, which may start it again.
    const Callback onDue = std::move(next->onDue);
    // next points into timers_, so the callback is moved out and the entry erased by index before
    // the call; the callback may add timers and reallocate the vector.
    timers_.erase(timers_.begin() + (next - timers_.data()));
    onDue();
    return true;
  }
  // The next tick counts from this one; ticks missed while a handler blocked are merged.
  next->due = NowMs() + std::max(1u, next->period);
  // Dialog and id are read before the dispatch because the handler may add or remove timers and
  // leave next dangling. The 1 ms floor above keeps a period-0 timer from firing forever under the
  // same limit.
  CDialog& dialog = next->window->Dialog();
  const unsigned id = next->id;
  dialog.DispatchTimer(id);
  return true;
}

// limit is fixed once. With the clock at 0 and a 300 ms timer, Advance(1000) fires at 300, 600 and
// 900, then sets the clock to 1000.
void HeadlessHost::Advance(uint64_t ms) {
  const uint64_t limit = NowMs() + ms;
  while (FireNextTimer(limit)) {
  }
  if (clock_ == ClockKind::Virtual) virtualNow_ = std::max(virtualNow_, limit);
}

void HeadlessHost::WatchFd(int fd, std::function<void()> onReadable) { fds_[fd] = std::move(onReadable); }

void HeadlessHost::UnwatchFd(int fd) { fds_.erase(fd); }

void HeadlessHost::WatchFdWritable(int fd, std::function<void()> onWritable) {
  writableFds_[fd] = std::move(onWritable);
}

void HeadlessHost::UnwatchFdWritable(int fd) { writableFds_.erase(fd); }

// Readable watches fill the front of pfds and writable ones the rest, and the count readable tells
// which map an index belongs to. Without fds a real clock just sleeps out the timeout. HUP and ERR
// also call the callback so it can see the end. Each callback is looked up again because an
// earlier one may have unwatched its fd.
void HeadlessHost::PollOnce(int timeoutMs) {
  std::vector<pollfd> pfds;
  for (const auto& [fd, cb] : fds_) pfds.push_back({fd, POLLIN, 0});
  const size_t readable = pfds.size();
  for (const auto& [fd, cb] : writableFds_) pfds.push_back({fd, POLLOUT, 0});
  if (pfds.empty()) {
    if (timeoutMs > 0 && clock_ == ClockKind::Real) std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return;
  }
  const int n = ::poll(pfds.data(), pfds.size(), timeoutMs);
  if (n <= 0) return;
  for (size_t i = 0; i < pfds.size(); ++i) {
    const pollfd& p = pfds[i];
    if (!(p.revents & (POLLIN | POLLOUT | POLLHUP | POLLERR))) continue;
    auto& watches = i < readable ? fds_ : writableFds_;
    auto it = watches.find(p.fd);
    if (it == watches.end()) continue;
    auto cb = it->second;  // the callback may unwatch its fd
    cb();
  }
}

// Virtual clock: polls without waiting, then moves the clock 1 ms at a time until done() or the
// deadline. Real clock: fires the due timers, testing done() after each, then waits in poll().
bool HeadlessHost::RunUntil(const std::function<bool()>& done, uint64_t maxMs) {
  const uint64_t deadline = NowMs() + maxMs;
  while (!done()) {
    if (NowMs() >= deadline) return false;
    if (clock_ == ClockKind::Virtual) {
      PollOnce(0);
      if (done()) return true;
      Advance(1);
      continue;
    }
    const uint64_t now = NowMs();
    while (FireNextTimer(now)) {
      if (done()) return true;
    }
    // The wait is the smallest of the time to the deadline, one second and the time to the
    // earliest timer; an overdue timer makes it 0.
    uint64_t wait = std::min<uint64_t>(deadline - std::min(deadline, NowMs()), kMaxPollWaitMs);
    for (const auto& t : timers_) {
      const uint64_t n2 = NowMs();
      wait = std::min<uint64_t>(wait, t.due > n2 ? t.due - n2 : 0);
    }
    PollOnce(static_cast<int>(wait));
  }
  return true;
}

// The loop ends on EndModal's flag, on Quit, or when the dialog's window is gone. On the real
// clock RunUntil runs in one-second slices so ended() is tested again between them.
void HeadlessHost::RunModal(CDialog& dialog) {
  modalEnded_[&dialog] = false;
  auto ended = [&] { return quit_ || modalEnded_[&dialog] || !dialog.IsWindow(); };
  while (!ended()) {
    if (clock_ == ClockKind::Virtual) {
      // Nothing but the timers can move a virtual loop on; without them it is over.
      PollOnce(0);
      if (ended()) break;
      // An unbounded limit jumps the virtual clock straight to the next timer. With no timer and
      // no watched fd nothing is left to happen, so the loop stops.
      if (!FireNextTimer(std::numeric_limits<uint64_t>::max()) && fds_.empty() && writableFds_.empty()) break;
      continue;
    }
    RunUntil(ended, kMaxPollWaitMs);
  }
  modalEnded_.erase(&dialog);
}

// Only a dialog inside RunModal has an entry; any other EndModal is ignored instead of adding one.
void HeadlessHost::EndModal(CDialog& dialog) {
  if (modalEnded_.count(&dialog)) modalEnded_[&dialog] = true;
}

void HeadlessHost::Quit() { quit_ = true; }

// Only MB_YESNO in the low four type bits counts as a question. In order, the answer comes from
// the hook, from the queue for questions, from a queued IDOK taken by an OK box, or from the retry
// limit. A queued Yes is left for the next question. With a limit of 2, retry questions get Yes,
// Yes and then No, and the count resets.
int HeadlessHost::AnswerBox(MessageBoxRecord record) {
  const bool yesNo = (record.type & 0xF) == MB_YESNO;
  int answer = yesNo ? IDYES : IDOK;
  // operator[] starts each template's count at 0.
  int& retriesInARow = defaultRetries_[record.templateId];
  const bool retry = yesNo && IsRetryQuestion(record.text);
  // An OK box between two retry questions ("Commando not send.") is part of the same
  // failing run; another question is not.
  if (yesNo && !retry) retriesInARow = 0;
  if (boxHook_) {
    answer = boxHook_(record);
  } else if (yesNo && !answers_.empty()) {
    answer = answers_.front();
    answers_.pop_front();
  } else if (!yesNo && !answers_.empty() && answers_.front() == IDOK) {
    answers_.pop_front();
  } else if (retry && retryLimit_ > 0 && ++retriesInARow > retryLimit_) {
    answer = IDNO;
    retriesInARow = 0;
  }
  // Whatever the hook or queue gave, a question ends with Yes or No, and an OK box always with OK.
  if (yesNo && answer != IDYES && answer != IDNO) answer = IDNO;
  if (!yesNo) answer = IDOK;
  record.answer = answer;
  TellWatchers([&](IHeadlessWatcher& w) { w.OnMessageBox(record); });
  return answer;
}

// Removes every copy of the pointer.
void HeadlessHost::RemoveWatcher(IHeadlessWatcher* watcher) { std::erase(watchers_, watcher); }

}  // namespace fw
