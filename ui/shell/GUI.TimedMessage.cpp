/*
 * Shows a notice that counts its seconds down and then closes, which also frees it. The timer
 * starts in the constructor, but showEvent takes the first step itself, so the label has a number
 * at once and later timeouts go on from there.
 */
#include "GUI.TimedMessage.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "Core.Lang.h"
#include "GUI.FormTranslation.h"

namespace {

QString Tr(std::string_view english) { return QString::fromStdString(Language().Translate(english)); }

QString Title(const QString& notification) { return QStringLiteral("Brimlet %1").arg(notification); }

}  // namespace

TfmTimedMessage::TfmTimedMessage(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowStaysOnTopHint),
      lbInfo(new QLabel(this)),
      lbCountDown(new QLabel(QStringLiteral("..."), this)),
      tmCountdown(new QTimer(this)) {
  setObjectName(QStringLiteral("fmTimedMessage"));
  setWindowTitle(Title(QStringLiteral("Notification")));  // in the current language once translated
  setAttribute(Qt::WA_DeleteOnClose);
  lbInfo->setObjectName(QStringLiteral("lbInfo"));
  lbInfo->setAlignment(Qt::AlignCenter);
  lbInfo->setWordWrap(true);
  lbInfo->setTextFormat(Qt::PlainText);  // texts from outside (error messages) are never rich text
  lbInfo->setMinimumWidth(300);
  lbCountDown->setObjectName(QStringLiteral("lbCountDown"));
  lbCountDown->setAlignment(Qt::AlignRight);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(15, 15, 15, 15);
  layout->addWidget(lbInfo, 1);
  layout->addWidget(lbCountDown);
  tmCountdown->setObjectName(QStringLiteral("tmCountdown"));
  tmCountdown->setInterval(1000);
  connect(tmCountdown, &QTimer::timeout, this, &TfmTimedMessage::CountDown);
  tmCountdown->start();
}

void TfmTimedMessage::SetText(const std::string& text) { lbInfo->setText(QString::fromStdString(text)); }

QString TfmTimedMessage::Text() const { return lbInfo->text(); }

void TfmTimedMessage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Must come before the centring, which uses the size that the text has given the window.
  adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  // A 60-second notice starts with FRemaining at 61, and this step shows 60. Once the countdown
  // has stopped, showing the window again takes no step.
  if (tmCountdown->isActive()) CountDown();  // the first value shown is the seconds passed in
}

bool TfmTimedMessage::event(QEvent* event) {
  if (event->type() != RetranslateEvent()) return QWidget::event(event);
  setWindowTitle(Title(Tr("Notification")));
  return true;
}

void TfmTimedMessage::CountDown() {
  --FRemaining;
  lbCountDown->setText(QStringLiteral("%1 %2").arg(FRemaining).arg(Tr("s")));
  if (FRemaining <= 0) {
    // Stopped before closing because the deletion is deferred and another timeout could come
    // first. A window whose seconds were never set goes from 0 to -1 and closes here too.
    tmCountdown->stop();
    close();
  }
}

bool IsTimedMessageShown(const QMetaObject& formClass) {
  for (const QWidget* widget : QApplication::topLevelWidgets()) {
    // A closed window can stay in this list until it is deleted, and must not hold back a new
    // notice.
    if (!widget->isVisible()) continue;
    for (const QMetaObject* meta = widget->metaObject(); meta != nullptr; meta = meta->superClass())
      if (meta == &formClass) return true;
  }
  return false;
}
