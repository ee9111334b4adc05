/*
 * Builds the About window, a logo beside a bold caption, and opens the product page when the
 * caption is clicked. The constructor lays out both, takes the text from VersionCaption and
 * installs the window as the label's event filter, so clicks arrive in eventFilter, which opens
 * the full address kept in FWebPage.
 */
#include "GUI.About.h"

#include <QDesktopServices>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>
#include <QUrl>

#include "Core.Lang.h"

namespace {

// Paints the program's logo centred over itself.
class TLogo final : public QWidget {
public:
  explicit TLogo(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("imLogo"));
    setFixedSize(64, 64);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QSvgRenderer renderer(QStringLiteral(":/MAIN_ICON"));
    QSizeF size = renderer.defaultSize();
    // Scaled first and centred after, so the proportions stay: a 200 x 100 drawing becomes 64 x 32
    // and starts at (0, 16).
    size.scale(QSizeF(width(), height()), Qt::KeepAspectRatio);
    const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
    QPainter painter(this);
    renderer.render(&painter, target);
  }
};

}  // namespace

TfmAbout::TfmAbout(std::string webPage, QWidget* parent)
    : QDialog(parent), FWebPage(std::move(webPage)), imLogo(new TLogo(this)), lbVersion(new QLabel(this)) {
  setObjectName(QStringLiteral("fmAbout"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("About"));  // English: translated when first shown
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(15, 15, 15, 15);
  layout->setSpacing(12);
  layout->addWidget(imLogo, 0, Qt::AlignVCenter);
  lbVersion->setObjectName(QStringLiteral("lbVersion"));
  lbVersion->setTextFormat(Qt::PlainText);
  QFont bold = lbVersion->font();
  bold.setBold(true);
  lbVersion->setFont(bold);
  lbVersion->setText(QString::fromStdString(VersionCaption(BRIMLET_VERSION, FWebPage)));
  lbVersion->setCursor(Qt::PointingHandCursor);
  lbVersion->installEventFilter(this);
  layout->addWidget(lbVersion, 1);
  // The logo's 64 pixels plus the layout's margins of 15 above and 15 below.
  setFixedHeight(64 + 30);
  adjustSize();
  // Needs the final size, hence after adjustSize: on a 1920 x 1040 area at the origin, a 300 x 94
  // window goes to (810, 473).
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

std::string TfmAbout::VersionCaption(const std::string& version, const std::string& webPage) {
  std::string page = webPage;
  // The address without its scheme, as shown on the maker's material.
  for (const std::string_view scheme : {"https://", "http://"})
    if (page.starts_with(scheme)) page.erase(0, scheme.size());
  return "Marlinstock Brimlet \r\n" + Language().Translate("Version") + " " + version + "\r\n" + page;
}

// Gets the label's events of every kind, so the type is checked before the cast to QMouseEvent.
// With an empty page a click goes on to QDialog like any other event.
bool TfmAbout::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lbVersion && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && !FWebPage.empty()) {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(FWebPage)));
    return true;
  }
  return QDialog::eventFilter(watched, event);
}
