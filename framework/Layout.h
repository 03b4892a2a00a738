#pragma once
// A dialog's desktop arrangement and menu bar as data, beside its template. The template
// places every control by its rectangle, as on the handheld's screen; a desktop layout
// instead puts the same controls into captioned groups of rows and columns that a host
// with layouts sizes to their texts and lets grow with the window. Controls keep their ids,
// texts, states and handlers in either arrangement: only their places differ.

#include <vector>

namespace fw {

// One control in a group's grid. A control of the template that no group names is not
// shown in the desktop arrangement, whatever its own state says.
struct LayoutCell {
  int id = 0;
  int row = 0;
  int column = 0;
  int columnSpan = 1;
};

struct LayoutGroup {
  // The frame's caption; a group without one has no frame.
  const char16_t* caption = u"";
  // Place in the window's grid of groups.
  int row = 0;
  int column = 0;
  int rowSpan = 1;
  int columnSpan = 1;
  std::vector<LayoutCell> cells;
  // The column of the group's grid that takes the room the group gets beyond its content;
  // -1: room left over goes after the last column, so the controls keep their own widths.
  int growColumn = -1;
};

struct DesktopLayout {
  std::vector<LayoutGroup> groups;
  // The row of groups that takes the height the window gets beyond its content.
  int growRow = 0;
  // Static texts shown in a large font (the values a user reads from a distance).
  std::vector<int> largeText;
  // The size the window opens at, in logical pixels; never smaller than its content.
  int width = 0;
  int height = 0;
};

// An entry of a menu of the menu bar. Choosing it sends Notify::Clicked for command, as a
// button with that id would; an entry whose command is the id of a push button takes that
// button's state (enabled or not) and, without a text of its own, its caption.
struct MenuEntry {
  enum class Kind { Command, Toggle, Separator };
  const char16_t* text = u"";
  int command = 0;
  Kind kind = Kind::Command;
  // A key sequence in its portable text form ("Ctrl+Q"), or null.
  const char* shortcut = nullptr;
};

struct Menu {
  const char16_t* title = u"";  // with '&' before the letter that opens it with Alt
  std::vector<MenuEntry> entries;
};

}  // namespace fw
