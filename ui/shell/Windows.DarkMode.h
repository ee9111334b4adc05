#pragma once

#include <QObject>

// Turns every window of the program dark: set up once at start-up, before other windows exist, and
// never switched off during a run.
class TDarkMode final : public QObject {
public:
  explicit TDarkMode(QObject* owner = nullptr) : QObject(owner) {}

  // Whether this desktop can show the program dark.
  [[nodiscard]] static bool IsSupported();
  // Does nothing when unsupported or active already.
  void Apply();
  [[nodiscard]] bool Active() const { return FActive; }

private:
  bool FActive = false;
};
