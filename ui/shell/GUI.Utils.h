#pragma once

#include <string>

#include "Core.Settings.h"

// Modal boxes of the program, captioned "Brimlet", parented to the active window. Texts are always
// shown as plain text, never as rich text. Main thread only.
void ShowErrorMessage(const std::string& text);
void ShowInfoMessage(const std::string& text);
// True only for OK; Cancel, Escape and the window's close button give false.
[[nodiscard]] bool ConfirmOkCancel(const std::string& text);
// True only for Yes; No, Escape and the window's close button give false.
[[nodiscard]] bool ConfirmYesNo(const std::string& text);

// Dialog buttons (OK, Cancel, Yes, ...) show their text without a glyph. Call once the application
// object exists.
void UsePlainDialogButtons();

// An open dialog (the file must exist) or, with save, a save dialog that asks before overwriting.
// filter alternates descriptions and patterns separated by '|' ("Reports|*.csv;*.txt|All|*.*");
// defaultExt ("csv", no dot) is appended to a name without one. Empty title and initialDir leave the
// dialog's own. On confirmation fileName receives the chosen path and the result is true; otherwise
// fileName is unchanged.
[[nodiscard]] bool ExecuteFileDialog(std::string& fileName, const std::string& filter, const std::string& defaultExt,
                                     const std::string& title, const std::string& initialDir, bool save);

// The '|' filter in Qt's form: "Reports (*.csv *.txt);;All (*)".
[[nodiscard]] std::string FileDialogFilter(const std::string& filter);

// The system's traits with the primary screen's logical dpi (96 without a screen), for the
// defaults of sizes in the settings. Main thread only.
[[nodiscard]] TSystemTraits ScreenSystemTraits();
