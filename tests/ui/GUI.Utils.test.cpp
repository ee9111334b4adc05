/*
 * Drives the program's modal prompts and file dialog without a user. A test first creates a
 * TModalAnswer with a handler and then makes the blocking call; the handler works on the modal
 * widget from inside that call, and the result is checked once it returns. The handler must
 * therefore exist before the call. Press builds such handlers for message boxes, while the file
 * dialog tests write their own. The filter string conversion is tested directly, with no window.
 */
#include "GUI.Utils.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>

#include "TestSupport.h"
#include "TestUi.h"

namespace {

class TMessageBoxTest : public TBrimletTest {};

// Closes a message box with the given button, or with the window's close gesture when there is none.
auto Press(QMessageBox::StandardButton which, QString* shownText = nullptr) {
  // Captures by copy because the handler runs after Press has returned. The QString behind
  // shownText belongs to the caller and must still exist when the box is answered.
  return [=](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    // An ASSERT_ macro returns from the enclosing function, so the handler must return void, and a
    // failure here leaves only the handler, not the test.
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Brimlet"));
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    // Read before a button is pressed, since the answer ends the modal call and the box may be
    // gone afterwards.
    if (shownText) *shownText = box->text();
    if (which == QMessageBox::NoButton)
      box->close();
    else
      box->button(which)->click();
  };
}

TEST_F(TMessageBoxTest, ConfirmationsAreTrueOnlyForTheAffirmativeButton) {
  struct TRow {
    const char* Name;
    bool (*Confirm)(const std::string&);
    QMessageBox::StandardButton Pressed;
    bool Expected;
  };
  const TRow rows[] = {
      {"OK", ConfirmOkCancel, QMessageBox::Ok, true},
      {"Cancel", ConfirmOkCancel, QMessageBox::Cancel, false},
      {"OK/Cancel closed", ConfirmOkCancel, QMessageBox::NoButton, false},
      {"Yes", ConfirmYesNo, QMessageBox::Yes, true},
      {"No", ConfirmYesNo, QMessageBox::No, false},
      {"Yes/No closed", ConfirmYesNo, QMessageBox::NoButton, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    // A new handler for each row, so Answered() counts from zero and must be exactly 1 after a
    // single prompt.
    TModalAnswer answer(Press(row.Pressed));
    EXPECT_EQ(row.Confirm("Delete <b>all</b>?"), row.Expected);
    EXPECT_EQ(answer.Answered(), 1);
  }
}

TEST_F(TMessageBoxTest, InformationShowsTheTextAsPlainText) {
  QString shown;
  TModalAnswer answer(Press(QMessageBox::Ok, &shown));
  ShowInfoMessage("<i>done</i>");
  EXPECT_EQ(shown, QStringLiteral("<i>done</i>"));
}

// The boxes and the file dialog stand over the active window. When that window goes while they are
// open (a graph window freed by the hot key), it takes them along and the call answers as cancelled.
TEST_F(TMessageBoxTest, TheActiveWindowFreedWhileADialogIsOpenTakesItAlong) {
  struct TRow {
    const char* Name;
    bool (*Ask)();
  };
  const TRow rows[] = {
      {"box", [] { return ConfirmOkCancel("Go on?"); }},
      {"file dialog",
       [] {
         std::string fileName;
         return ExecuteFileDialog(fileName, "", "", "", "", false);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    // QPointer turns null when the widget is destroyed, which the last check in the loop relies
    // on.
    QPointer<QWidget> window = new QWidget;
    window->show();
    QApplication::setActiveWindow(window);
    ASSERT_EQ(QApplication::activeWindow(), window.data());
    TModalAnswer answer([&](QWidget* modal) {
      EXPECT_EQ(modal->parentWidget(), window.data());
      // Deleting a QObject deletes its children too, so the dialog disappears while its own modal
      // loop is still running. Ask() has to come back from that with false.
      delete window.data();
    });
    EXPECT_FALSE(row.Ask());
    EXPECT_EQ(answer.Answered(), 1);
    EXPECT_TRUE(window.isNull());
  }
}

TEST(TFileDialogTest, FilterBecomesQtNameFilters) {
  // Descriptions and patterns take turns between the bars: four pieces give two filters joined by
  // ";;". The semicolon in "*.csv;*.txt" becomes a space, and "*.*" becomes "*", which also
  // matches names without a dot.
  EXPECT_EQ(FileDialogFilter("Reports|*.csv;*.txt|All files|*.*"), "Reports (*.csv *.txt);;All files (*)");
  EXPECT_EQ(FileDialogFilter("Languages|*.ini"), "Languages (*.ini)");
  EXPECT_EQ(FileDialogFilter(""), "");
}

class TFileDialogFixture : public TBrimletTest {};

TEST_F(TFileDialogFixture, SaveAppendsTheDefaultExtensionAndCancelKeepsTheName) {
  const QString folder = QString::fromStdString(TempPath().string());
  std::string fileName;
  {
    TModalAnswer accept([&](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
      EXPECT_EQ(dialog->directory().absolutePath(), folder);
      dialog->selectFile(folder + QStringLiteral("/usage"));
      // QFileDialog makes accept() protected, but it is public in QDialog. The call is virtual, so
      // the file dialog's own version still runs.
      static_cast<QDialog*>(dialog)->accept();
    });
    ASSERT_TRUE(ExecuteFileDialog(fileName, "CSV|*.csv", "csv", "", folder.toStdString(), true));
    EXPECT_EQ(fileName, (TempPath() / "usage.csv").string());
  }

  // fileName still holds the path accepted above, so a cancelled call that cleared or changed it
  // would show. The inner block has already ended the first handler.
  TModalAnswer cancel([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
  EXPECT_FALSE(ExecuteFileDialog(fileName, "CSV|*.csv", "csv", "", "", false));
  EXPECT_EQ(fileName, (TempPath() / "usage.csv").string());
}

TEST_F(TFileDialogFixture, OpenRefusesAFileThatDoesNotExist) {
  const QString folder = QString::fromStdString(TempPath().string());
  WriteFileText(TempPath() / "lang.ini", "[x]\n");
  int attempts = 0;
  TModalAnswer answer([&](QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {  // the dialog's own "file not found" notice
      box->accept();
      return;
    }
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    // Accepting from a queued call lets the refusal's own box appear and be answered; afterwards the
    // dialog is the active modal widget again and comes back here.
    ++attempts;
    // The first pass picks missing.ini and is refused, the second picks lang.ini and succeeds, so
    // attempts ends at 2. Calls for the notice return earlier and are not counted.
    dialog->selectFile(folder + (attempts == 1 ? QStringLiteral("/missing.ini") : QStringLiteral("/lang.ini")));
    QMetaObject::invokeMethod(dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); }, Qt::QueuedConnection);
  });
  std::string fileName;
  ASSERT_TRUE(ExecuteFileDialog(fileName, "Languages|*.ini", "", "Open", folder.toStdString(), false));
  EXPECT_EQ(fileName, (TempPath() / "lang.ini").string());
  EXPECT_EQ(attempts, 2);
}

}  // namespace
