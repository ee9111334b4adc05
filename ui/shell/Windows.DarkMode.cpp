#include "Windows.DarkMode.h"

#include <QStyleFactory>

bool TDarkMode::IsSupported() { return QStyleFactory::keys().contains(QStringLiteral("Fusion"), Qt::CaseInsensitive); }

void TDarkMode::Apply() {
  if (FActive || !IsSupported()) return;
  FActive = true;
}
