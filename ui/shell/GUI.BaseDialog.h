#pragma once

#include <utility>
#include <vector>

#include <QDialog>

class QBoxLayout;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The OK / Cancel row at the bottom of a dialog, flowing from the right: Cancel, OK, then any
// further buttons to their left.
class TfmModalButtons final : public QWidget {
  Q_OBJECT

public:
  explicit TfmModalButtons(QWidget* parent = nullptr);

  // A further button as large as OK, left of the others; the row owns it.
  QPushButton* AddButton(const QString& caption);

  QPushButton* btOK;
  QPushButton* btCancel;

private:
  QBoxLayout* fpFlowPanel;
};

// The ancestor of the program's modal dialogs: OK closes the dialog only when Validate accepts the
// input. Descendants put their controls into ClientLayout().
class TfmBaseDialog : public QDialog {
  Q_OBJECT

public:
  explicit TfmBaseDialog(QWidget* parent = nullptr);

  [[nodiscard]] QVBoxLayout* ClientLayout() const { return FClientLayout; }
  QPushButton* AddButton(const QString& caption) { return fmModalControls->AddButton(caption); }

  TfmModalButtons* fmModalControls;

protected:
  // False keeps the dialog open; descendants check their input here.
  virtual bool Validate() { return true; }
  // The first enabled edit that is empty (not trimmed) is named in "%s must be specified" and takes
  // the focus; the edits' captions come from the labels that name them as buddy. False then.
  [[nodiscard]] bool CheckRequired(std::initializer_list<QLineEdit*> edits);
  // The same over any controls with a "text" property, with the captions given.
  [[nodiscard]] bool CheckRequiredTexts(const std::vector<std::pair<QWidget*, QString>>& controls);

private:
  void OKButtonClick();

  QVBoxLayout* FClientLayout;
};

// The caption of the label whose buddy is control, without its mnemonic and trailing colon.
[[nodiscard]] QString BuddyCaption(const QWidget* control);
