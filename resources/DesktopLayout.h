#pragma once
// The main window on a desktop: its controls in groups, and its menu bar.

#include <vector>

#include "framework/Layout.h"

namespace res {

const fw::DesktopLayout& MainDesktopLayout();
const std::vector<fw::Menu>& MainMenus();

// Parts of the main window's status bar.
inline constexpr int kStatusConnection = 0;
inline constexpr int kStatusReads = 1;
inline constexpr int kStatusBroker = 2;

}  // namespace res
