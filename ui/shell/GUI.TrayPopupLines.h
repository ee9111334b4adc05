#pragma once

#include <string>

#include "GUI.TrayClickPopup.h"

// Tray popup kinds: current rates, session, today, this week, this month, applications.
inline constexpr int kTrayPopupRates = 0;
inline constexpr int kTrayPopupSession = 1;
inline constexpr int kTrayPopupToday = 2;
inline constexpr int kTrayPopupWeek = 3;
inline constexpr int kTrayPopupMonth = 4;
inline constexpr int kTrayPopupApplications = 5;

// What a popup of one kind shows: its providers read the registry, the database, the process
// tracker and the settings at every refresh. Main thread only.
struct TTrayPopupContent {
  int LineCount = 0;
  TGetLineEvent OnGetLine;
  TPrepareEvent OnPrepare;  // the period totals or the busiest applications, once per refresh
};

// The translated title of kind; for the period kinds the caption of the period that holds today.
[[nodiscard]] std::string TrayPopupTitle(int kind);
// Empty (no lines) for an unknown kind.
[[nodiscard]] TTrayPopupContent TrayPopupContent(int kind);
// Fills popup with the content of kind and its title.
void SetTrayPopupContent(TPopupInfo& popup, int kind, const std::string& title);

// The popup kind the TrayHover setting shows, or -1 for none.
[[nodiscard]] int TrayHoverKind(int trayHover, int trackMode);
// Title and the non-empty lines of kind, one per line: the hover popup as a tooltip.
[[nodiscard]] std::string TrayPopupText(int kind);
