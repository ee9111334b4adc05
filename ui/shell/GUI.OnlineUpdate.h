#pragma once

#include <string>

#include <QDialog>

#include "Core.OnlineUpdate.h"

class QLabel;
class QPushButton;

// The update window: both versions and a button that opens the download page and closes.
class TfmUpdateFound final : public QDialog {
  Q_OBJECT

public:
  TfmUpdateFound(const TUpdateCheck& check, std::string downloadUrl, QWidget* parent = nullptr);

  [[nodiscard]] QPushButton* DownloadButton() const { return FDownload; }

protected:
  bool event(QEvent* event) override;

private:
  // The texts with a version or the program's name in them; English until the window is translated.
  void ComposeTexts(bool translated);

  std::string FDownloadUrl;
  std::string FRemoteVersion;
  std::string FLocalVersion;
  QPushButton* FDownload;
  QLabel* FHeadline;
  QLabel* FNewVersion;
  QLabel* FYourVersion;
};

// The main thread's completion of a check: the update window (also when silent), else the box for
// the result unless silent.
void ShowUpdateResult(const TUpdateCheck& check, bool silent, const std::string& downloadUrl);
