/*
 * Checks what the user sees after an update check, and the about box. The check results are filled
 * in by hand, so no test here asks a server. TUrlSink catches the https addresses a click opens,
 * and TModalAnswer closes a modal window from inside its own event loop, which would otherwise
 * block the test.
 */
#include "GUI.OnlineUpdate.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "GUI.About.h"
#include "TestDesktop.h"
#include "TestSupport.h"
#include "TestUi.h"

namespace {

class TUpdateWindowTest : public TBrimletTest {};

TEST_F(TUpdateWindowTest, ShowsRemoteTextAsPlainTextAndDownloadOpensThePage) {
  TUrlSink sink(QStringLiteral("https"));
  TUpdateCheck check;
  check.Result = TUpdateResult::urUpdateFound;
  check.LocalVersion = "1.0.0";
  // The markup is there to show that it stays literal. QLabel's text() returns the tags even when
  // they are rendered as bold, so the check of textFormat() is the one that proves plain text.
  check.RemoteVersion = "<b>2.0</b>";
  TfmUpdateFound window(check, "https://downloads.test/brimlet");
  auto* remote = window.findChild<QLabel*>(QStringLiteral("lbNewVersion"));
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(remote->textFormat(), Qt::PlainText);
  EXPECT_EQ(remote->text(), QStringLiteral("New version: <b>2.0</b>"));
  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("lbYourVersion"))->text(), QStringLiteral("Your version: 1.0.0"));
  window.show();
  QTest::mouseClick(window.DownloadButton(), Qt::LeftButton);
  ASSERT_EQ(sink.Opened.size(), 1);
  EXPECT_EQ(sink.Opened[0], QUrl(QStringLiteral("https://downloads.test/brimlet")));
  EXPECT_EQ(window.result(), QDialog::Accepted);
}

TEST_F(TUpdateWindowTest, SilentChecksShowOnlyTheUpdateWindow) {
  struct TRow {
    TUpdateResult Result;
    bool Silent;
    const char* ShownClass;  // nullptr: nothing is shown
  };
  const TRow rows[] = {
      {TUpdateResult::urUpdateFound, true, "TfmUpdateFound"},
      {TUpdateResult::urUpdateFound, false, "TfmUpdateFound"},
      {TUpdateResult::urUpToDate, true, nullptr},
      {TUpdateResult::urUpToDate, false, "QMessageBox"},
      {TUpdateResult::urRemoteUnreadable, true, nullptr},
      {TUpdateResult::urRemoteUnreadable, false, "QMessageBox"},
      {TUpdateResult::urNoSource, false, "QMessageBox"},
  };
  for (const TRow& row : rows) {
    // Silent takes the lowest bit, so every pair of result and mode has its own trace number.
    SCOPED_TRACE(static_cast<int>(row.Result) * 2 + row.Silent);
    QString shown;
    // Must exist before ShowUpdateResult runs. If no modal window appears, shown stays empty and
    // matches a nullptr row.
    TModalAnswer answer([&](QWidget* modal) {
      shown = QString::fromLatin1(modal->metaObject()->className());
      modal->close();
    });
    TUpdateCheck check;
    check.Result = row.Result;
    ShowUpdateResult(check, row.Silent, "");
    EXPECT_EQ(shown, row.ShownClass ? QString::fromLatin1(row.ShownClass) : QString());
  }
}

class TAboutTest : public TBrimletTest {};

TEST_F(TAboutTest, CaptionNamesProductVersionAndPage) {
  EXPECT_EQ(TfmAbout::VersionCaption("7.3", "https://brimlet.test/product"),
            "Marlinstock Brimlet \r\nVersion 7.3\r\nbrimlet.test/product");
}

TEST_F(TAboutTest, OnlyTheVersionTextOpensTheWebPage) {
  TUrlSink sink(QStringLiteral("https"));
  // On the heap, because close() deletes it; a local object would be destroyed twice.
  auto* about = new TfmAbout("https://brimlet.test/product");
  about->show();
  // The logo is clicked first, while the sink is still empty, so an address opened by it can't be
  // mistaken for the label's.
  QTest::mouseClick(about->Logo(), Qt::LeftButton);
  EXPECT_TRUE(sink.Opened.isEmpty());
  QTest::mouseClick(about->VersionLabel(), Qt::LeftButton);
  ASSERT_EQ(sink.Opened.size(), 1);
  EXPECT_EQ(sink.Opened[0].host(), QStringLiteral("brimlet.test"));
  about->close();  // frees itself
}

}  // namespace

