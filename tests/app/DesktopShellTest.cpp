// The main window on a desktop, on the headless host: the menu bar's entries reach the
// buttons' handlers, the status bar, copying, the log's times, the settings kept in
// pelmor.conf, the port dialog's Cancel and the tray's menu.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/PortDialog.h"
#include "app/TimedLog.h"
#include "resources/DesktopLayout.h"
#include "tests/app/Rig.h"

namespace {

using namespace res;
using testing_rig::Rig;

// A main window as the desktop makes it, keeping what it is asked to remember.
struct ShellRig : Rig {
  // Each time the window asks to remember its settings a copy is appended, so a test sees both how
  // often it saved and what.
  std::vector<app::WindowSettings> remembered;
  // The broker callback reads this through the captured this on each call, so a test can change it
  // while the window runs.
  CMainDialog::BrokerState broker;

  // Makes a fresh dialog on the rig's host, setting the port device before Create. The shell's
  // callbacks capture this, so the rig must outlive the dialog; the window is shown and the clock
  // advanced by zero before the test looks.
  CMainDialog& StartShell(app::WindowSettings settings = {}, bool compactOption = false, bool withBroker = false) {
    dlg = std::make_unique<CMainDialog>(host, Services());
    dlg->SetPortDevice(u"/dev/ttyUSB0");
    CMainDialog::DesktopShell shell;
    shell.settings = settings;
    shell.compact = compactOption;
    shell.remember = [this](const app::WindowSettings& s) { remembered.push_back(s); };
    shell.version = "9.8.7";
    shell.dataFolder = dir.Path();
    // Without withBroker the shell has no broker callback at all.
    if (withBroker) shell.broker = [this] { return broker; };
    dlg->SetDesktopShell(std::move(shell));
    dlg->Create(nullptr);
    dlg->ShowWindow(true);
    host.Advance(0);
    return *dlg;
  }
  // part is one of the kStatus constants, used as an index into the window's status texts.
  std::string Status(int part) { return fw::ToUtf8(Window()->statusTexts[part]); }
};

TEST(DesktopShell, EveryMenuEntryRunsTheHandlerOfItsButtonOrItsOwn) {
  ShellRig r;
  app::WindowSettings placed;
  placed.placement = app::WindowSettings::Placement{5, 6, 700, 500};
  r.StartShell(placed);
  int entries = 0;
  // Every entry but the separators is counted and must be handled as a click; an entry whose id
  // names a control of the main template must name a push button.
  for (const fw::Menu& menu : MainMenus()) {
    for (const fw::MenuEntry& e : menu.entries) {
      if (e.kind == fw::MenuEntry::Kind::Separator) continue;
      ++entries;
      SCOPED_TRACE(fw::ToUtf8(e.text) + " " + std::to_string(e.command));
      EXPECT_TRUE(r.dlg->Handles(e.command, fw::Notify::Clicked));
      // An entry standing for a control stands for a push button of the window.
      if (const fw::ControlTemplate* c = MainTemplate().Find(e.command)) {
        EXPECT_EQ(c->kind, fw::ControlKind::PushButton);
      }
    }
  }
  // 2 in File, 5 in Reader, 3 in View and 2 in Help.
  EXPECT_EQ(entries, 12);

  // One code path: the entries do what the buttons do.
  const struct {
    int command;
    const char* written;
  } sends[] = {{IDC_GETVERSION, "V\r"}};
  for (const auto& s : sends) {
    // Cleared first, so that only the bytes written by this click are compared.
    r.serial.ClearWritten();
    r.Click(s.command);
    EXPECT_EQ(r.serial.Written(), s.written);
  }
  // The rig starts connected, so this click disconnects: the handle drops to 0 and the button
  // reads Connect again.
  r.Click(IDC_CONNECT);
  EXPECT_EQ(r.dlg->m_hComm, 0u);
  EXPECT_EQ(r.Text(IDC_CONNECT), "Connect");
  // Quitting unregisters the hot keys and remembers the place once, unchanged from the one given
  // at start.
  r.Click(IDM_QUIT);
  EXPECT_TRUE(r.hotKeys.registered.empty());
  ASSERT_EQ(r.remembered.size(), 1u) << "the place, at quit";
  EXPECT_EQ(r.remembered[0].placement, placed.placement);
}

TEST(DesktopShell, StatusBarTellsTheConnectionTheReadsAndTheBroker) {
  ShellRig r;
  // Not connected, with three events spooled; the status bar shows this from the start.
  r.broker = {false, 3};
  r.StartShell({}, false, true);
  EXPECT_EQ(r.Status(kStatusConnection), "Connected to /dev/ttyUSB0");
  // A version answer adds the firmware to the connection text; the reads count starts at 0 and a
  // tag line makes it 1.
  r.Line("VLF2.01 CRSWI");
  EXPECT_EQ(r.Status(kStatusConnection), "Connected to /dev/ttyUSB0, firmware LF2.01");
  EXPECT_EQ(r.Status(kStatusReads), "Reads: 0");
  r.Line("08123Z");
  EXPECT_EQ(r.Status(kStatusReads), "Reads: 1");
  EXPECT_EQ(r.Status(kStatusBroker), "Broker: not connected, spooling 3 events");
  // A new broker state shows only once the status period has passed.
  r.broker = {true, 0};
  r.host.Advance(CMainDialog::kStatusPeriodMs);
  EXPECT_EQ(r.Status(kStatusBroker), "Broker: connected");

  r.dlg->OnReaderLost();
  EXPECT_EQ(r.Status(kStatusConnection), "Reader lost, waiting for it");
  // While the reader is lost, a failed Connect keeps the lost text. Once opening works again the
  // reconnect timer connects, and a click then disconnects.
  r.serial.failOpen = true;
  r.Click(IDC_CONNECT);  // tells of the failure in its box; still not connected
  EXPECT_EQ(r.Status(kStatusConnection), "Reader lost, waiting for it");
  r.serial.failOpen = false;
  r.host.Advance(CMainDialog::kReconnectPeriodMs);
  ASSERT_NE(r.dlg->m_hComm, 0u);
  r.Click(IDC_CONNECT);
  EXPECT_EQ(r.Status(kStatusConnection), "Not connected");
}

TEST(DesktopShell, TimesInTheLogAreShownOnDemandAndSavedAsShown) {
  ShellRig r;
  r.StartShell();
  r.ClearLog();
  // Three appends make two lines; the second line arrives in two parts.
  r.dlg->AppendLog(u"scanning now...\r\n");
  r.dlg->AppendLog(u"Firmwareversion: ");
  r.dlg->AppendLog(u"LF2.01\r\n");
  const std::string plain = "scanning now...\r\nFirmwareversion: LF2.01\r\n";
  EXPECT_EQ(r.Log(), plain) << "off by default";

  // Turning times on checks the menu entry and remembers showTimes once.
  r.Click(IDM_SHOW_TIMES);
  EXPECT_TRUE(r.Window()->menuChecks[IDM_SHOW_TIMES]);
  ASSERT_EQ(r.remembered.size(), 1u);
  EXPECT_EQ(r.remembered[0].showTimes, true);
  r.dlg->AppendLog(u"Tag found! (999) \r\n");
  // Every line, also those from before, starts with its time: "HH:MM:SS.mmm ".
  const std::string shown = r.Log();
  size_t lines = 0;
  // at moves past each \n. The text ends in \r\n, so the last step sets at to shown.size() and the
  // loop ends with three lines counted.
  for (size_t at = 0; at < shown.size(); at = shown.find('\n', at) + 1, ++lines) {
    // In "00:00:03.000 " the ':' is at 2, the '.' at 8 and the blank at 12: 13 characters come
    // before the line's text.
    ASSERT_GE(shown.size(), at + 13);
    EXPECT_EQ(shown[at + 2], ':');
    EXPECT_EQ(shown[at + 8], '.');
    EXPECT_EQ(shown[at + 12], ' ');
  }
  EXPECT_EQ(lines, 3u);
  const std::filesystem::path file = r.dir.Path() / "timed.log";
  r.host.QueueFileName(fw::FromUtf8(file.string()));
  r.Click(IDM_SAVE_LOG);
  std::ifstream in(file, std::ios::binary);
  const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Each of the three lines loses its \r in the file, so the file is 3 characters shorter than the
  // shown text.
  EXPECT_EQ(saved.size() + 3, shown.size()) << "the shown text, with \\n line ends";

  // Turning times off shows every line plain again, including the one added while they were on.
  r.Click(IDM_SHOW_TIMES);
  EXPECT_EQ(r.Log(), plain + "Tag found! (999) \r\n");
}

TEST(DesktopShell, TypeCodeAndTagFoundLinesAreCopied) {
  ShellRig r;
  r.StartShell();
  fw::HeadlessWindow& w = *r.Window();
  // The Code text has a one-entry context menu, and the copy commands copy only a code that is
  // there, not the placeholder texts.
  EXPECT_EQ(r.Control(IDC_CODE).menu.size(), 1u);
  r.Click(IDM_COPY_CODE);
  EXPECT_EQ(w.clipboard, u"") << "\"Code:\" holds nothing to copy";
  r.Click(IDC_CLEAR_CODE);
  r.Click(IDM_COPY_CODE);
  EXPECT_EQ(w.clipboard, u"") << "nor does \"Code: ....\"";
  r.dlg->ShowTag(u"ISO FDX-b", u"999 000012345678");
  r.Click(IDM_COPY_CODE);
  EXPECT_EQ(w.clipboard, u"999 000012345678");
  r.Click(IDM_COPY_TYPE);
  EXPECT_EQ(w.clipboard, u"ISO FDX-b");

  const struct {
    const char16_t* line;
    std::optional<fw::WString> code;
  } lines[] = {
      {u"Tag found! (999000012345678) ", u"999000012345678"},
      {u"12:00:01.250 Tag found! (AB CD) ", u"AB CD"},
      {u"same tag found!", std::nullopt},
      {u"Tag found! ()", std::nullopt},
      {u"Tag found! (999", std::nullopt},
  };
  // The code is the text between "Tag found! (" and ")", after an optional time. Empty
  // parentheses, a missing ")" or any other line give none.
  for (const auto& l : lines) EXPECT_EQ(app::TagFoundCode(l.line), l.code) << fw::ToUtf8(l.line);
}

TEST(DesktopShell, LayoutAndPlaceComeFromTheSettingsAndCompactFromTheOption) {
  const app::WindowSettings::Placement place{40, 30, 900, 620};
  const struct {
    std::optional<bool> remembered;
    bool option;
    bool compact;
  } cases[] = {{std::nullopt, false, false}, {true, false, true}, {false, true, true}, {false, false, false}};
  // Compact when the option or the remembered setting asks for it: the option wins over a
  // remembered false, and with nothing remembered the option decides.
  for (const auto& c : cases) {
    ShellRig r;
    app::WindowSettings s;
    s.compact = c.remembered;
    s.placement = place;
    r.StartShell(s, c.option);
    EXPECT_EQ(r.dlg->IsCompact(), c.compact);
    // Desktop mode points at the one static layout, so comparing addresses is enough; compact mode
    // has no layout.
    EXPECT_EQ(r.Window()->desktopLayout, c.compact ? nullptr : &MainDesktopLayout());
    EXPECT_EQ(r.Window()->placement, (fw::Rect{40, 30, 900, 620}));
    EXPECT_FALSE(r.Window()->centred);
    // Toggling flips the layout and remembers the new mode once, the opposite of the one at start.
    r.Click(IDM_COMPACT);
    EXPECT_EQ(r.Window()->desktopLayout, c.compact ? &MainDesktopLayout() : nullptr);
    ASSERT_EQ(r.remembered.size(), 1u);
    EXPECT_EQ(r.remembered[0].compact, !c.compact);
  }
  ShellRig fresh;
  fresh.StartShell();
  EXPECT_TRUE(fresh.Window()->centred) << "nothing remembered: centred";
}

TEST(DesktopShell, PortDialogWhileConnectedCancelsAndHiddenWindowsTrayOffersShowAndQuit) {
  ShellRig r;
  r.StartShell();
  ASSERT_NE(r.dlg->m_hComm, 0u);
  // While connected, the port dialog's quit button reads Cancel and closes only that dialog; the
  // connection and the hot keys stay.
  r.Click(IDM_PORT);
  CPortDialog& port = *r.dlg->PortDialog();
  EXPECT_EQ(fw::ToUtf8(port.GetDlgItemText(IDC_PORT_QUIT)), "Cancel");
  port.DispatchCommand(IDC_PORT_QUIT, fw::Notify::Clicked);
  EXPECT_FALSE(port.IsWindow());
  EXPECT_TRUE(r.dlg->IsWindow());
  EXPECT_NE(r.dlg->m_hComm, 0u) << "the connection stays";
  EXPECT_FALSE(r.hotKeys.registered.empty());

  // The tray offers its entries only while the window is hidden. After Show there is no tray, and
  // Quit from a hidden window unregisters the hot keys.
  r.dlg->EnterHiddenMode();
  ASSERT_TRUE(r.host.ChooseTrayEntry(u"Show"));
  EXPECT_FALSE(r.dlg->m_bHidden);
  EXPECT_FALSE(r.host.ChooseTrayEntry(u"Quit")) << "no tray icon while shown";
  r.dlg->EnterHiddenMode();
  ASSERT_TRUE(r.host.ChooseTrayEntry(u"Quit"));
  EXPECT_TRUE(r.hotKeys.registered.empty());
}

TEST(TimedLog, LinesKeepTheTimeTheyBeganAndTheNewestAreKept) {
  // The stamp is the time of day from milliseconds: 13:07:09.045 is ((13 × 60 + 7) × 60 + 9) ×
  // 1000 + 45 = 47229045, and -1 gives the last millisecond of the day.
  EXPECT_EQ(app::TimeStamp(0), u"00:00:00.000 ");
  EXPECT_EQ(app::TimeStamp(((13 * 60 + 7) * 60 + 9) * 1000LL + 45), u"13:07:09.045 ");
  EXPECT_EQ(app::TimeStamp(-1), u"23:59:59.999 ");

  // The log keeps at most 40 characters.
  app::TimedLog log(40);
  const int64_t t1 = 1000, t2 = 2000, t3 = 3000;
  const struct {
    const char16_t* text;
    int64_t at;
    const char16_t* withTimes;
  } adds[] = {
      {u"Firmwareversion: ", t1, u"00:00:01.000 Firmwareversion: "},
      {u"LF2.01\r\n", t2, u"LF2.01\r\n"},  // the line began at t1
      {u"\r\nscanning now...\r\nTag", t3, u"00:00:03.000 \r\n00:00:03.000 scanning now...\r\n00:00:03.000 Tag"},
  };
  // Each call returns what it adds, shown with times; a stamp goes before each line that starts in
  // the added text.
  for (const auto& a : adds) EXPECT_EQ(log.Add(a.text, a.at, true), a.withTimes);
  EXPECT_EQ(log.Add(u" found\r\n", t3, false), u" found\r\n") << "without times the text is as it came";
  // Beyond 40 characters the oldest lines go; what is kept starts a line.
  EXPECT_EQ(log.Shown(false), u"\r\nscanning now...\r\nTag found\r\n");
  // Without times the kept text is 2 + 17 + 11 = 30 characters. With the dropped "Firmwareversion:
  // LF2.01\r\n" (25) it would be 55, above 40; every kept line began at t3.
  EXPECT_EQ(log.Shown(true), u"00:00:03.000 \r\n00:00:03.000 scanning now...\r\n00:00:03.000 Tag found\r\n");
  log.Clear();
  EXPECT_EQ(log.Shown(true), u"");
}

TEST(UserConfig, WindowSettingsAreReadAndWrittenBesideTheOtherKeys) {
  const struct {
    const char* text;
    std::optional<app::WindowSettings::Placement> placement;
    std::optional<bool> compact;
    std::optional<bool> showTimes;
  } cases[] = {
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"window = -1280,20,900,620\nlayout=compact\nshow-times=yes\n",
       app::WindowSettings::Placement{-1280, 20, 900, 620}, true, true},
      {"window=1,2,3\nlayout=desktop\nshow-times=no\n", std::nullopt, false, false},
      {"window=1,2,0,5\nlayout=big\nshow-times=1\n", std::nullopt, std::nullopt, std::nullopt},
      {"window=1,2,3,4,5\n", std::nullopt, std::nullopt, std::nullopt},
      {"window=a,2,3,4\n", std::nullopt, std::nullopt, std::nullopt},
  };
  // A blank around '=' and a negative x are read. Three or five numbers, a zero, a letter, an
  // unknown layout or "1" for show-times leave that key unset, while the other keys in the text
  // are still read.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const app::WindowSettings s = app::ParseWindowSettings(c.text);
    EXPECT_EQ(s.placement, c.placement);
    EXPECT_EQ(s.compact, c.compact);
    EXPECT_EQ(s.showTimes, c.showTimes);
  }

  testing_rig::TempDir dir;
  const std::filesystem::path file = dir.Path() / "pelmor" / "pelmor.conf";
  ASSERT_TRUE(app::RememberPort(file, "/dev/ttyACM0").Ok());
  app::WindowSettings place;
  place.placement = app::WindowSettings::Placement{10, 20, 900, 620};
  // Each RememberWindow writes only the keys its settings hold. The second call adds showTimes and
  // keeps the place, compact stays unset, and the port key written before stays.
  ASSERT_TRUE(app::RememberWindow(file, place).Ok());
  app::WindowSettings times;
  times.showTimes = true;
  ASSERT_TRUE(app::RememberWindow(file, times).Ok());
  const app::WindowSettings back = app::RememberedWindow(file);
  EXPECT_EQ(back.placement, place.placement);
  EXPECT_EQ(back.showTimes, true);
  EXPECT_FALSE(back.compact.has_value());
  EXPECT_EQ(app::RememberedPort(file), "/dev/ttyACM0") << "the other keys stay";
  // An empty path fails.
  EXPECT_FALSE(app::RememberWindow({}, times).Ok());
}

}  // namespace
