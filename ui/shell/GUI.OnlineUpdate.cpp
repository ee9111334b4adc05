/*
 * Reports the outcome of an update check to the user. ShowUpdateResult picks the reaction from
 * check.Result: a found update opens a modal TfmUpdateFound, and the other results give a message
 * box unless the check was silent. The window copies both version strings and the download
 * address, so it needs nothing from the check once it is built. Its labels are first composed in
 * English, then composed again in the current language when a RetranslateEvent arrives.
 */
#include "GUI.OnlineUpdate.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include "Core.Format.h"
#include "Core.Lang.h"
#include "GUI.FormTranslation.h"
#include "GUI.Utils.h"

namespace {

QString Tr(std::string_view text) { return QString::fromStdString(Language().Translate(text)); }

QLabel* PlainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);  // remote texts never render as rich text
  return label;
}

// Converts a length designed for 96 dpi to the widget's own dpi, rounded to whole pixels: 300
// stays 300 at 96 dpi and becomes 450 at 144.
int Scaled(int pixels, const QWidget& widget) {
  return qRound(pixels * widget.logicalDpiX() / 96.0);
}

}  // namespace

TfmUpdateFound::TfmUpdateFound(const TUpdateCheck& check, std::string downloadUrl, QWidget* parent)
    : QDialog(parent),
      FDownloadUrl(std::move(downloadUrl)),
      FRemoteVersion(check.RemoteVersion),
      FLocalVersion(check.LocalVersion),
      FDownload(new QPushButton(this)),
      FHeadline(PlainLabel(QString(), this)),
      FNewVersion(PlainLabel(QString(), this)),
      FYourVersion(PlainLabel(QString(), this)) {
  setObjectName(QStringLiteral("fmUpdateFound"));
  setWindowTitle(QStringLiteral("Update Found"));  // English: translated when first shown
  setModal(true);
  resize(Scaled(300, *this), Scaled(220, *this));

  auto* layout = new QVBoxLayout(this);
  const int margin = Scaled(10, *this);
  layout->setContentsMargins(margin, margin, margin, margin);
  auto* top = new QHBoxLayout;
  auto* icon = new QLabel(this);
  icon->setPixmap(QApplication::windowIcon().pixmap(style()->pixelMetric(QStyle::PM_MessageBoxIconSize)));
  top->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  FHeadline->setObjectName(QStringLiteral("lbHeadline"));
  QFont bold = FHeadline->font();
  bold.setBold(true);
  FHeadline->setFont(bold);
  FHeadline->setWordWrap(true);
  texts->addWidget(FHeadline);
  FNewVersion->setObjectName(QStringLiteral("lbNewVersion"));
  FYourVersion->setObjectName(QStringLiteral("lbYourVersion"));
  texts->addWidget(FNewVersion);
  texts->addWidget(FYourVersion);
  // Fills the labels in English so that they hold text from the start; the event handler replaces
  // it later.
  ComposeTexts(false);
  texts->addStretch();
  top->addLayout(texts, 1);
  layout->addLayout(top, 1);

  FDownload->setObjectName(QStringLiteral("btDownload"));
  FDownload->setText(QStringLiteral("Download Now"));
  FDownload->setMinimumHeight(Scaled(40, *this));
  // Without an address the button has nothing to open, so it stays disabled and the window can
  // only be dismissed.
  FDownload->setEnabled(!FDownloadUrl.empty());
  layout->addWidget(FDownload);
  connect(FDownload, &QPushButton::clicked, this, [this] {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(FDownloadUrl)));
    accept();
  });

  // rect() excludes the window frame and starts at 0,0, so the difference of the centres is the
  // top left corner. With 1920x1040 available at the origin and a 300x220 window, that is
  // (959,519) - (149,109) = (810,410).
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

// Catches only the retranslation event and consumes it; everything else must reach QDialog::event,
// or the dialog would stop working.
bool TfmUpdateFound::event(QEvent* event) {
  if (event->type() != RetranslateEvent()) return QDialog::event(event);
  ComposeTexts(true);
  return true;
}

// Rebuilds all three labels from the stored versions rather than from their current text, so it
// can run any number of times and in either language.
void TfmUpdateFound::ComposeTexts(bool translated) {
  const auto text = [translated](const char* english) { return translated ? Tr(english) : QString::fromUtf8(english); };
  const std::string title = QApplication::applicationName().toStdString();
  constexpr const char* kHeadline = "New version of %s is available!";
  FHeadline->setText(QString::fromStdString(translated ? Language().TranslateFormat(kHeadline, {title})
                                                       : Format(kHeadline, {title})));
  // Only the fixed words are looked up; the colon and the version are appended afterwards, because
  // a text containing a version number is no constant phrase.
  FNewVersion->setText(text("New version") + QStringLiteral(": ") + QString::fromStdString(FRemoteVersion));
  FYourVersion->setText(text("Your version") + QStringLiteral(": ") + QString::fromStdString(FLocalVersion));
}

void ShowUpdateResult(const TUpdateCheck& check, bool silent, const std::string& downloadUrl) {
  switch (check.Result) {
    case TUpdateResult::urUpdateFound: {
      // The window lives on the stack and exec() blocks until it is closed, so the function
      // returns only after the user has answered. silent is not consulted here.
      TfmUpdateFound window(check, downloadUrl, QApplication::activeWindow());
      window.exec();
      return;
    }
    case TUpdateResult::urUpToDate:
      if (!silent)
        ShowInfoMessage(Language().Translate(
            "No new version is available at this time. You are using the latest version."));
      return;
    case TUpdateResult::urNoSource:
      if (!silent) ShowInfoMessage(Language().Translate("No update source is configured."));
      return;
    case TUpdateResult::urLocalUnreadable:
      if (!silent) ShowErrorMessage(Language().Translate("Unable to read local version information"));
      return;
    case TUpdateResult::urRemoteUnreadable:
      if (!silent) ShowErrorMessage(Language().Translate("Unable to read remote version information"));
      return;
    case TUpdateResult::urUnexpected:
      if (!silent) ShowErrorMessage(Language().Translate("Unexpected exception occured"));
      return;
  }
}
