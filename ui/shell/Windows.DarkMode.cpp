#include "Windows.DarkMode.h"

#include <QApplication>
#include <QEvent>
#include <QStyleFactory>
#include <QToolTip>

#include "Windows.DarkMode.Style.h"

namespace {

// Tool tips stay light: dark text on a light background.
QPalette ToolTipPalette() {
  QPalette palette = DarkPalette();
  for (const auto role : {QPalette::ToolTipBase, QPalette::Window, QPalette::Base})
    palette.setColor(QPalette::All, role, DarkPaletteColor(24));
  for (const auto role : {QPalette::ToolTipText, QPalette::WindowText, QPalette::Text})
    palette.setColor(QPalette::All, role, DarkPaletteColor(23));
  return palette;
}

}  // namespace

bool TDarkMode::IsSupported() { return QStyleFactory::keys().contains(QStringLiteral("Fusion"), Qt::CaseInsensitive); }

void TDarkMode::Apply() {
  if (FActive || !IsSupported()) return;
  // The style and palette are the application's: a second owner finds them in place.
  if (!qobject_cast<TDarkStyle*>(QApplication::style())) {
    // Every widget, also those that exist already, takes the style and palette; one that set a
    // palette of its own keeps it.
    QApplication::setStyle(new TDarkStyle(QApplication::palette(), *QApplication::style()));
    QApplication::setPalette(DarkPalette());
    // Qt tells only the windows it has made native; the rest (hidden forms, menus not yet shown)
    // would keep the old palette, and their children with them.
    QEvent changed(QEvent::ApplicationPaletteChange);
    for (QWidget* window : QApplication::topLevelWidgets())
      if (!window->windowHandle()) QCoreApplication::sendEvent(window, &changed);
    QToolTip::setPalette(ToolTipPalette());
  }
  FActive = true;
}
