#pragma once

#include <QObject>

// Turns every window of the program dark: set up once at start-up, before other windows exist, and
// never switched off during a run. The look is Fusion's with a dark palette and painting of its own
// (TDarkStyle); title bars belong to the window manager. Main thread only.
class TDarkMode final : public QObject {
public:
  explicit TDarkMode(QObject* owner = nullptr) : QObject(owner) {}

  // Whether this desktop can show the program dark: Qt offers the Fusion style.
  [[nodiscard]] static bool IsSupported();
  // Sets the dark style and palette for the whole application. Does nothing when unsupported or
  // active already; when another object applied them, only marks this one active.
  void Apply();
  [[nodiscard]] bool Active() const { return FActive; }

private:
  bool FActive = false;
};
