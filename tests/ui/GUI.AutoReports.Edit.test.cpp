/*
 * Tests the editor of one automatic report: LoadReport fills the controls from a report, OK checks
 * the target against the chosen delivery, and SaveReport writes the choices back. The caller keeps
 * the report and calls SaveReport after the dialog was accepted. Changing the delivery type
 * changes the label, the hint and the enabled buttons, and the browse and e-mail buttons put their
 * result into the target field. The last test carries a report from the editor through Execute to
 * a file on disk.
 */
#include "GUI.AutoReports.Edit.h"

#include <filesystem>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include "Core.DB.h"
#include "Core.DateTime.h"
#include "Core.Settings.h"
#include "GUI.EmailSettings.h"
#include "TestSupport.h"
#include "TestUi.h"

namespace {

class TAutoReportsEditTest : public TBrimletTest {
protected:
  // The tests change the global settings and open the database; both are reset so that the next
  // test does not inherit them.
  ~TAutoReportsEditTest() override {
    Settings() = TSettings();
    FreeDB();
  }

  // Presses OK on the editor as it stands; the boxes shown meanwhile are collected and accepted.
  static QStringList PressOk(TfmAutoReportsEdit& dialog) {
    QStringList boxes;
    TModalAnswer answer([&](QWidget* modal) {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        boxes << box->text();
        box->accept();
      }
    });
    dialog.show();
    // With the result set to Rejected first, Accepted afterwards can come only from this click.
    dialog.setResult(QDialog::Rejected);
    dialog.fmModalControls->btOK->click();
    return boxes;
  }
};

TEST_F(TAutoReportsEditTest, TheChoicesAreWrittenBackOnlyWhenTheDeliveryCanTakeTheTarget) {
  // Type 0 is mail, 1 a file and 2 an HTTP POST. An accepted target is stored exactly as typed,
  // with placeholders and $HOME unexpanded, and a scheme in capitals passes too.
  const struct {
    int Type;
    const char* Target;
    int Format;
    int Frequency;
    const char* Message;  // null: accepted
  } cases[] = {
      {0, "ann@example.org, Bob <bob@example.org>", 0, 0, nullptr},
      {1, "/srv/reports/usage-%yyyy%-%mm%.csv", 1, 1, nullptr},
      {1, "$HOME/usage.json", 4, 2, nullptr},
      {2, "https://reports.example.org/in", 3, 2, nullptr},
      {2, "HTTP://reports.example.org:8080/in", 2, 0, nullptr},
      {0, "", 0, 0, "E-mail must be specified"},
      {1, "", 1, 0, "File must be specified"},
      {2, "", 0, 0, "HTTP POST must be specified"},
      {0, "nobody", 0, 0, "nobody is not a valid e-mail address"},
      {1, "usage.csv", 1, 0, "usage.csv is not the full path of a file"},
      {1, "/srv/reports/", 1, 0, "/srv/reports/ is not the full path of a file"},
      {2, "ftp://reports.example.org/in", 0, 0, "ftp://reports.example.org/in is not an http:// or https:// address"},
      {2, "https:///in", 0, 0, "https:///in is not an http:// or https:// address"},
      {2, "reports.example.org/in", 0, 0, "reports.example.org/in is not an http:// or https:// address"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Target);
    TAutoReport report;
    // Two fields the editor has no control for are preset, so the checks after SaveReport can show
    // that it leaves them alone.
    report.Name = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
    report.LastRun = 45000;
    TfmAutoReportsEdit dialog;
    dialog.LoadReport(report);
    dialog.cmbReportType->setCurrentIndex(row.Type);
    dialog.leReportTarget->setText(QString::fromLatin1(row.Target));
    dialog.cmbReportFormat->setCurrentIndex(row.Format);
    dialog.cmbReportFrequency->setCurrentIndex(row.Frequency);
    const QStringList boxes = PressOk(dialog);
    if (row.Message != nullptr) {
      EXPECT_EQ(boxes, QStringList{QString::fromLatin1(row.Message)});
      EXPECT_EQ(dialog.result(), QDialog::Rejected);
      // The focus returns to the refused field so the user can correct it straight away. A refused
      // report is not written back, hence no SaveReport in this branch.
      EXPECT_EQ(dialog.focusWidget(), dialog.leReportTarget);
      continue;
    }
    EXPECT_TRUE(boxes.isEmpty());
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    dialog.SaveReport(report);
    EXPECT_EQ(report.Output, row.Type);
    EXPECT_EQ(report.Target, row.Target);
    EXPECT_EQ(static_cast<int>(report.Format), row.Format);
    EXPECT_EQ(report.Period, row.Frequency);
    EXPECT_EQ(report.Name, "{6F9619FF-8B86-D011-B42D-00C04FC964FF}");  // the rest is the caller's
    EXPECT_EQ(report.LastRun, 45000);
  }
}

TEST_F(TAutoReportsEditTest, TheTypeRelabelsTheTargetAndChoosesItsButtonsAndHint) {
  TfmAutoReportsEdit dialog;
  EXPECT_EQ(dialog.lbReportTarget->text().toStdString(), "E-mail");
  EXPECT_TRUE(dialog.btEmailSettings->isEnabled());
  EXPECT_FALSE(dialog.sbBrowse->isEnabled());
  EXPECT_TRUE(dialog.leReportTarget->placeholderText().contains(QLatin1Char('@')));

  TAutoReport report;
  report.Output = kReportToFile;
  report.Format = TAutoReportFormat::rfCSV;
  report.Period = 2;
  report.Target = "/tmp/usage.csv";
  dialog.LoadReport(report);
  EXPECT_EQ(dialog.lbReportTarget->text().toStdString(), "File");
  EXPECT_TRUE(dialog.sbBrowse->isEnabled());
  EXPECT_FALSE(dialog.btEmailSettings->isEnabled());
  EXPECT_EQ(dialog.leReportTarget->placeholderText().toStdString(), ReportTargetHint(1, 1, QDir::homePath().toStdString()));
  EXPECT_EQ(dialog.cmbReportFrequency->currentIndex(), 2);

  // POST needs neither a file nor the mail settings, so both buttons are off.
  dialog.cmbReportType->setCurrentIndex(kReportByPost);
  EXPECT_EQ(dialog.lbReportTarget->text().toStdString(), "HTTP POST");
  EXPECT_FALSE(dialog.sbBrowse->isEnabled());
  EXPECT_FALSE(dialog.btEmailSettings->isEnabled());
  EXPECT_TRUE(dialog.leReportTarget->placeholderText().startsWith(QStringLiteral("https://")));

  // A stored format beyond the list keeps the combo's previous choice.
  TfmAutoReportsEdit fresh;
  // Value 9 matches no entry, so the combo stays on its first one, HTML. SaveReport writes what
  // the combo shows, so the unknown value is replaced by rfHTM and does not survive an edit.
  report.Format = static_cast<TAutoReportFormat>(9);
  fresh.LoadReport(report);
  EXPECT_EQ(fresh.cmbReportFormat->currentText().toStdString(), "HTML");
  TAutoReport written = report;
  fresh.SaveReport(written);
  EXPECT_EQ(written.Format, TAutoReportFormat::rfHTM);
}

TEST_F(TAutoReportsEditTest, TheBrowseAndEmailButtonsFillTheTarget) {
  Settings().Load(DB(), TSystemTraits());
  TfmAutoReportsEdit dialog;
  dialog.show();
  dialog.cmbReportType->setCurrentIndex(kReportToFile);
  // Starts on a format other than CSV, so the later check proves that the chosen .csv name
  // switched it.
  dialog.cmbReportFormat->setCurrentIndex(static_cast<int>(TAutoReportFormat::rfXML));
  const QString chosen = QString::fromStdString((TempPath() / "usage.csv").string());
  {
    TModalAnswer answer([&](QWidget* modal) {
      auto* files = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(files, nullptr);
      EXPECT_EQ(files->acceptMode(), QFileDialog::AcceptSave);
      files->selectFile(chosen);
      // QFileDialog declares accept() protected; through the QDialog base it is public, and the
      // virtual call still runs the file dialog's own version.
      static_cast<QDialog*>(files)->accept();  // as the Save button does
    });
    dialog.sbBrowse->click();
  }
  EXPECT_EQ(dialog.leReportTarget->text(), chosen);
  EXPECT_EQ(dialog.cmbReportFormat->currentIndex(), static_cast<int>(TAutoReportFormat::rfCSV));

  dialog.cmbReportType->setCurrentIndex(kReportByMail);
  dialog.leReportTarget->setText(QStringLiteral("ann@example.org"));
  QString shown;
  {
    TModalAnswer answer([&](QWidget* modal) {
      auto* mail = qobject_cast<TfmEmailSettings*>(modal);
      ASSERT_NE(mail, nullptr);
      shown = mail->leSmtpAddr->text();
      mail->cbSmtpAuto->setChecked(false);
      mail->leSmtpHost->setText(QStringLiteral("mail.example.org"));
      mail->leSmtpAddr->setText(QStringLiteral("bob@example.org"));
      // Queued, so the click happens after this handler has returned and the dialog's own event
      // loop is running.
      QMetaObject::invokeMethod(mail, [mail] { mail->fmModalControls->btOK->click(); }, Qt::QueuedConnection);
    });
    dialog.btEmailSettings->click();
  }
  EXPECT_EQ(shown.toStdString(), "ann@example.org");
  EXPECT_EQ(dialog.leReportTarget->text().toStdString(), "bob@example.org");
  // A second settings object loaded from the database shows what was stored, not merely what the
  // global one holds.
  TSettings stored;
  stored.Load(DB(), TSystemTraits());
  EXPECT_EQ(stored.SmtpHost, "mail.example.org");  // saved by the e-mail dialog at once
}

// The second argument is the current format, returned when the ending is unknown: with 3,
// /r/usage.csv gives 1 while /r/usage.CSV gives 3.
TEST(AutoReportsEditRules, AChosenFileNameSetsTheFormatByItsExactEnding) {
  const struct {
    const char* Name;
    int Expected;
  } cases[] = {
      {"/r/usage.csv", 1}, {"/r/usage.htm", 0}, {"/r/usage.txt", 2},
      {"/r/usage.json", 3},  // unchanged
      {"/r/usage.CSV", 3},   // case counts
      {"/r/usage.html", 3},
  };
  for (const auto& row : cases) EXPECT_EQ(FormatForFileName(row.Name, 3), row.Expected) << row.Name;
  // A directory with or without a trailing slash gives a single slash before the file name.
  EXPECT_EQ(ReportTargetHint(kReportToFile, 0, "/home/ann"), "/home/ann/example.html");
  EXPECT_EQ(ReportTargetHint(kReportToFile, 4, "/home/ann/"), "/home/ann/example.json");
}

TEST_F(TAutoReportsEditTest, AReportMadeInTheEditorIsDeliveredToItsFile) {
  Settings().Load(DB(), TSystemTraits());
  TAutoReport report;
  report.Name = "{00000000-0000-0000-0000-000000000001}";
  TfmAutoReportsEdit dialog;
  dialog.cmbReportType->setCurrentIndex(kReportToFile);
  dialog.leReportTarget->setText(QString::fromStdString((TempPath() / "usage-%yyyy%-%mm%-%dd%.csv").string()));
  dialog.cmbReportFormat->setCurrentIndex(static_cast<int>(TAutoReportFormat::rfCSV));
  ASSERT_TRUE(PressOk(dialog).isEmpty());
  dialog.SaveReport(report);
  // The time passed in fills the placeholders: 5 March 2025, 00:05 turns
  // usage-%yyyy%-%mm%-%dd%.csv into usage-2025-03-05.csv, with month and day padded to two digits.
  ASSERT_TRUE(report.Execute(DB(), Settings(), EncodeDateTime(2025, 3, 5, 0, 5, 0))) << report.ErrorText;
  const std::filesystem::path written = TempPath() / "usage-2025-03-05.csv";
  ASSERT_TRUE(std::filesystem::exists(written));
  EXPECT_NE(ReadFileText(written).find("user"), std::string::npos);  // the CSV header of the users table
}

}  // namespace
