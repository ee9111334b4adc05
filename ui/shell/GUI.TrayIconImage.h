#pragma once

#include <QIcon>
#include <QImage>
#include <QSize>

// What the program icon in the tray shows besides its kind.
struct TTrayIconState {
  bool IsPaused = false;   // monitoring is paused
  bool HasError = false;   // a device of the adapter registry reports an error
  bool IsPrimary = true;   // this instance is the one that monitors
};

// The program icon for GraphIconKind 0 (coloured), 1 (black bars) or 2 (white bars), stretched over
// size. Grey when paused (coloured icon only), on error or when not primary; on error the red cross
// covers the bottom-right quarter. A null image for the graph kinds. Throws std::runtime_error when
// an image resource cannot be read.
[[nodiscard]] QImage RenderTrayIconImage(int graphIconKind, QSize size, const TTrayIconState& state);

// Draws the named SVG resource ("MAIN_ICON", "CLOSE", ...) stretched over target.
void RenderSvgResource(QImage& image, const char* name, const QRect& target);

// The named SVG resource as an icon for menus and tool bars (16 pixels, and 32 for dense screens).
[[nodiscard]] QIcon SvgResourceIcon(const char* name);
