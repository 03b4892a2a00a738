// Hidden mode and the scan keys.

#include <gtest/gtest.h>

#include "tests/app/Rig.h"

namespace {

using namespace res;
using testing_rig::Rig;

// These are the controls that EnterHiddenMode hides and the orange key shows again. Both
// EnterHiddenModeLayout and OrangeKeyRestores walk this list, so a control that joins either
// layout change belongs here.
constexpr int kHiddenByHide[] = {IDC_CONNECT,        IDC_EDIT_PREFIX, IDC_PREFIX,    IDC_GETVERSION,  IDC_TRIGGER,
                                 IDC_RULE,           IDC_READ,        IDC_WRITE,     IDC_ISO_COUNTRY, IDC_ISO_HEX,
                                 IDC_LED_AFTER_READ, IDC_LED_ON,      IDC_READ_ONCE, IDC_USE_TRIGGER};

// Each test starts from a started rig with the log, the serial writes and the power-call record
// emptied. Expectations then see only what the test itself caused.
struct Hidden : ::testing::Test {
  Rig r;
  void SetUp() override {
    r.Start();
    r.ClearLog();
    r.serial.ClearWritten();
    r.supply.calls.clear();
  }
  bool Visible(int id) { return r.Control(id).visible; }
  // This asserts that the rig's hot-key table took the key, so a key with no handler fails the
  // test instead of doing nothing.
  void Press(unsigned vk, bool down) { ASSERT_TRUE(r.hotKeys.Press(vk, down)); }
};

TEST_F(Hidden, HideAsksFirstThenHides) {
  // The loop runs once with trigger off and once with it on. It resets m_bHidden and shows the
  // window each time, and only the second half of the box text depends on the trigger box.
  for (bool trigger : {false, true}) {
    r.host.ClearMessageBoxes();
    r.SetCheck(IDC_USE_TRIGGER, trigger);
    r.dlg->m_bHidden = false;
    r.dlg->ShowWindow(true);
    r.Click(IDC_HIDE);
    ASSERT_EQ(r.host.MessageBoxes().size(), 1u);
    const auto& box = r.host.MessageBoxes()[0];
    EXPECT_EQ(box.caption, u"Information");
    const std::u16string head =
        u"Application will be hidden,\r\nto restore: press-release Orange button first and then "
        u"the Scanbutton.\r\n\n";
    EXPECT_EQ(box.text, head + (trigger ? u"Trigger mode is active, \r\nto activate trigger double "
                                          u"click the scanbutton."
                                        : u"To activate scanner hold the scanbutton down."));
    EXPECT_TRUE(r.dlg->m_bHidden);
    EXPECT_FALSE(r.dlg->IsWindowVisible());
  }
  // supply.calls records each power request in order, with false meaning off. Its first entry must
  // be an off, made before the window hides.
  EXPECT_EQ(r.supply.calls.front(), false);  // the reader goes off before hiding
}

TEST_F(Hidden, EnterHiddenModeLayout) {
  r.dlg->EnterHiddenMode();
  auto* w = r.Window();
  EXPECT_TRUE(w->topmost);
  // The hidden window is 240 by 320 at y 3. Its region cuts it to a 98 by 98 square from 72,85,
  // which leaves the scan picture and the hide button.
  EXPECT_EQ(w->placement, (fw::Rect{0, 3, 240, 320}));
  EXPECT_EQ(w->region, (fw::Rect{72, 85, 98, 98}));
  for (int id : kHiddenByHide) EXPECT_FALSE(Visible(id)) << id;
  EXPECT_TRUE(Visible(IDC_PIC_SCAN));
  EXPECT_TRUE(Visible(IDC_HIDE));
  EXPECT_FALSE(w->IsWindowVisible());
  EXPECT_TRUE(r.supply.calls.empty());  // only "Hide" switches the reader off
}

TEST_F(Hidden, HideFailsWhenTheReaderCannotBeSwitchedOff) {
  // failOff makes the off request fail. Hide then logs the error and shows no box, and the window
  // stays shown and not hidden.
  r.supply.failOff = true;
  r.Click(IDC_HIDE);
  EXPECT_EQ(r.Log(), "The function failed\r\nApplication Hide Error \r\n");
  EXPECT_TRUE(r.host.MessageBoxes().empty());
  EXPECT_FALSE(r.dlg->m_bHidden);
  EXPECT_TRUE(r.dlg->IsWindowVisible());
}

TEST_F(Hidden, ScanButtonInHiddenModeWithoutTrigger) {
  r.dlg->EnterHiddenMode();
  // Without trigger mode, pressing VK_F24 switches the reader on, shows the window and writes
  // "S\r". Releasing it switches the reader off and hides the window again.
  Press(platform::VK_F24, true);
  EXPECT_TRUE(r.dlg->m_bScanKeyDown);
  EXPECT_EQ(r.supply.calls, (std::vector<bool>{true}));
  EXPECT_TRUE(r.dlg->IsWindowVisible());
  EXPECT_EQ(r.serial.Written(), "S\r");
  Press(platform::VK_F24, true);  // a second press without release is ignored
  EXPECT_EQ(r.serial.Written(), "S\r");
  Press(platform::VK_F24, false);
  EXPECT_FALSE(r.dlg->m_bScanKeyDown);
  EXPECT_EQ(r.supply.calls, (std::vector<bool>{true, false}));
  EXPECT_FALSE(r.dlg->IsWindowVisible());
  Press(platform::VK_F24, false);  // a release without a press is ignored
  EXPECT_EQ(r.supply.calls.size(), 2u);
}

// In trigger mode the press still writes "S\r" but shows nothing. The release only clears
// m_bScanKeyDown, so the single on call is the whole power record.
TEST_F(Hidden, TriggerModeOnlyTracksTheKey) {
  r.SetCheck(IDC_USE_TRIGGER, true);
  r.dlg->EnterHiddenMode();
  Press(platform::VK_F24, true);
  EXPECT_FALSE(r.dlg->IsWindowVisible());  // no window on press in trigger mode
  EXPECT_EQ(r.serial.Written(), "S\r");
  Press(platform::VK_F24, false);
  EXPECT_FALSE(r.dlg->m_bScanKeyDown);
  EXPECT_EQ(r.supply.calls, (std::vector<bool>{true}));  // the reader stays on
}

// The window is not hidden here, so the release neither powers the reader off nor hides anything.
TEST_F(Hidden, ScanButtonWhileShown) {
  Press(platform::VK_F24, true);
  EXPECT_EQ(r.serial.Written(), "S\r");
  Press(platform::VK_F24, false);
  // Shown: the reader is not switched off and the window stays.
  EXPECT_EQ(r.supply.calls, (std::vector<bool>{true}));
  EXPECT_TRUE(r.dlg->IsWindowVisible());
}

TEST_F(Hidden, PowerOnFailureAtScanStillScans) {
  // A failed power-on is only logged, and the scan command is written anyway.
  r.supply.failOn = true;
  Press(platform::VK_F24, true);
  EXPECT_EQ(r.Log(), "The function failed\r\nSwitch reader on Error \r\n");
  EXPECT_EQ(r.serial.Written(), "S\r");
}

TEST_F(Hidden, OrangeKeyRestores) {
  auto* w = r.Window();
  // Where the desktop had the window: it comes back there, not at the hidden placement.
  const fw::Rect desktop{300, 200, 760, 520};
  w->SetWindowPos(false, desktop);
  r.dlg->EnterHiddenMode();
  EXPECT_TRUE(w->Overlay());
  // VK_F22 is the orange key. Pressing it in hidden mode drops the overlay, restores the full 240
  // by 320 region and the saved desktop placement, clears topmost and powers the reader on.
  Press(platform::VK_F22, true);
  EXPECT_FALSE(w->Overlay());
  EXPECT_FALSE(r.dlg->m_bHidden);
  EXPECT_TRUE(r.dlg->IsWindowVisible());
  EXPECT_EQ(w->region, (fw::Rect{0, 0, 240, 320}));
  EXPECT_EQ(w->placement, desktop);
  EXPECT_FALSE(w->topmost);
  for (int id : kHiddenByHide) EXPECT_TRUE(Visible(id)) << id;
  EXPECT_FALSE(Visible(IDC_PIC_SCAN));
  EXPECT_EQ(r.supply.calls, (std::vector<bool>{true}));
  Press(platform::VK_F22, false);  // its release is ignored
  EXPECT_FALSE(r.dlg->m_bHidden);
  // Also while shown: the reader on, the full layout again.
  const int regions = w->regionCalls;
  Press(platform::VK_F22, true);
  EXPECT_EQ(w->regionCalls, regions + 1);
  EXPECT_EQ(r.supply.calls.size(), 2u);
}

TEST_F(Hidden, TrayIconWhileHiddenRestoresLikeTheOrangeKey) {
  EXPECT_TRUE(r.host.TrayToolTip().empty());
  r.dlg->EnterHiddenMode();
  EXPECT_NE(r.host.TrayToolTip().find(u"scanning in the background"), std::u16string::npos);
  r.host.ClickTrayIcon();
  EXPECT_FALSE(r.dlg->m_bHidden);
  EXPECT_TRUE(r.dlg->IsWindowVisible());
  EXPECT_EQ(r.Window()->region, (fw::Rect{0, 0, 240, 320}));
  EXPECT_EQ(r.supply.calls, (std::vector<bool>{true}));
  EXPECT_TRUE(r.host.TrayToolTip().empty());
}

TEST_F(Hidden, OrangeKeyStaysHiddenWhenPowerFails) {
  r.dlg->EnterHiddenMode();
  r.supply.failOn = true;
  // If power-on fails, the restore is abandoned and the window stays hidden.
  Press(platform::VK_F22, true);
  EXPECT_EQ(r.Log(), "The function failed\r\nSwitch reader on Error \r\n");
  EXPECT_TRUE(r.dlg->m_bHidden);
  EXPECT_FALSE(r.dlg->IsWindowVisible());
}

TEST_F(Hidden, HotKeyMessagesMustMatchIdKeyAndModifier) {
  // A press message with the wrong key code for its id does nothing.
  r.dlg->DispatchHotKey(CMainDialog::kHotKeyF24, platform::VK_F22 << 16);
  r.dlg->DispatchHotKey(CMainDialog::kHotKeyF22, platform::VK_F24 << 16);
  r.dlg->DispatchHotKey(0x1234, platform::VK_F24 << 16);
  EXPECT_FALSE(r.dlg->m_bScanKeyDown);
  EXPECT_TRUE(r.supply.calls.empty());
}

}  // namespace
