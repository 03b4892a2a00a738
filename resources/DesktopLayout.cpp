/*
 * Builds the desktop main window's description once: its groups of controls, each control with its
 * place in the group, and the menu bar, whose entries mostly carry the ids of the window's
 * buttons. Each builder runs on the first call of its public accessor, and the result lives in a
 * function-local static. So every caller, including tests that compare addresses, gets the same
 * object.
 */
#include "resources/DesktopLayout.h"

#include "resources/Resource.h"

namespace res {
namespace {

using Entry = fw::MenuEntry;
using EntryKind = fw::MenuEntry::Kind;

fw::DesktopLayout MakeMainLayout() {
  fw::DesktopLayout l;
  l.width = 760;
  l.height = 520;
  // Each group is a title, four numbers that place it, and its controls as an id with two
  // coordinates. IDC_LED_AFTER_READ and IDC_EDIT_PREFIX give a third number, 2; the Last tag and
  // Log groups end in an extra 0.
  l.groups = {
      // The reader: its commands, and its own settings with the buttons that read and
      // write them.
      {u"Reader",
       0,
       0,
       1,
       1,
       {
           {IDC_CONNECT, 0, 0},
           {IDC_GETVERSION, 0, 1},
           {IDC_TRIGGER, 0, 2},
           {IDC_WRITE_TAG, 0, 3},
           {IDC_FIRMWARE, 0, 4},
           {IDC_USE_TRIGGER, 1, 0},
           {IDC_READ_ONCE, 1, 1},
           {IDC_LED_ON, 1, 2},
           {IDC_LED_AFTER_READ, 1, 3, 2},
           {IDC_ISO_COUNTRY, 2, 0},
           {IDC_ISO_HEX, 2, 1},
           {IDC_READ, 2, 2},
           {IDC_WRITE, 2, 3},
       }},
      // Shown only by readers that report which types they read; an empty group is not
      // shown.
      {u"Tag types",
       0,
       1,
       1,
       1,
       {
           {IDC_READ_PSK1, 0, 0},
           {IDC_READ_PSK2, 1, 0},
           {IDC_READ_KESWIN, 2, 0},
           {IDC_READ_FLEX, 0, 1},
           {IDC_READ_ISOFDXB, 1, 1},
           {IDC_READ_FECAVA, 2, 1},
           {IDC_READ_AVID, 0, 2},
           {IDC_READ_ASK, 1, 2},
           {IDC_HDX, 2, 2},
       }},
      // What is typed into other programs in hidden mode, and the way into it.
      {u"Keyboard output",
       1,
       0,
       1,
       1,
       {
           {IDC_NO_SPACE, 0, 0},
           {IDC_CR, 0, 1},
           {IDC_TAB, 0, 2},
           {IDC_AUTO_HIDE, 0, 3},
           {IDC_HIDE, 0, 4},
           {IDC_PREFIX, 1, 0},
           {IDC_EDIT_PREFIX, 1, 1, 2},
           {IDC_SUFFIX, 1, 3},
           {IDC_EDIT_SUFFIX, 1, 4},
       }},
      {u"Last tag",
       1,
       1,
       1,
       1,
       {
           {IDC_TYPE, 0, 0},
           {IDC_CODE, 1, 0},
           {IDC_CLEAR_CODE, 0, 1},
       },
       0},
      {u"Log",
       2,
       0,
       1,
       2,
       {
           {IDC_LOG, 0, 0},
           {IDC_CLEAR, 0, 1},
       },
       0},
  };
  // 2 is also the first placing number of the Log group, the one group whose last placing number
  // is 2 rather than 1.
  l.growRow = 2;
  // Only the last tag's Type and Code texts are listed here; every other control keeps the
  // layout's default text.
  l.largeText = {IDC_TYPE, IDC_CODE};
  return l;
}

// Twelve entries are not separators: two in File, five in Reader, three in View and two in Help.
// Separators carry empty text and id 0, and an entry with an IDC_ id stands for that button of the
// main window.
std::vector<fw::Menu> MakeMainMenus() {
  return {
      {u"&File",
       {
           {u"&Save log...", IDM_SAVE_LOG},
           {u"", 0, EntryKind::Separator},
           {u"&Quit", IDM_QUIT, EntryKind::Command, "Ctrl+Q"},
       }},
      {u"&Reader",
       {
           // "Connect" or "Disconnect", as the button says.
           {u"", IDC_CONNECT},
           {u"&Port...", IDM_PORT},
           {u"Get &version", IDC_GETVERSION},
           {u"", 0, EntryKind::Separator},
           {u"&Write Tag...", IDC_WRITE_TAG},
           {u"&Firmware...", IDC_FIRMWARE},
       }},
      {u"&View",
       {
           {u"Show &times in the log", IDM_SHOW_TIMES, EntryKind::Toggle},
           {u"&Compact (handheld) layout", IDM_COMPACT, EntryKind::Toggle},
           {u"", 0, EntryKind::Separator},
           {u"&Hide to tray", IDC_HIDE},
       }},
      {u"&Help",
       {
           {u"&Manual", IDM_MANUAL, EntryKind::Command, "F1"},
           {u"&About pelmor", IDM_ABOUT},
       }},
  };
}

}  // namespace

// C++ initialises a function-local static once, even with several threads, and later calls return
// the same object, so its address can be compared.
const fw::DesktopLayout& MainDesktopLayout() {
  static const fw::DesktopLayout l = MakeMainLayout();
  return l;
}

// Built once, as the layout is; callers iterate it by reference and never rebuild it.
const std::vector<fw::Menu>& MainMenus() {
  static const std::vector<fw::Menu> m = MakeMainMenus();
  return m;
}

}  // namespace res
