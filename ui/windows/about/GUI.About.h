#pragma once

#include <string>

#include <QDialog>

class QLabel;

// The About window: product name, version and web page beside the logo. Frees itself when closed.
class TfmAbout final : public QDialog {
  Q_OBJECT

public:
  // webPage: the product page; a click on the version text opens it.
  explicit TfmAbout(std::string webPage, QWidget* parent = nullptr);

  [[nodiscard]] QLabel* VersionLabel() const { return lbVersion; }
  [[nodiscard]] QWidget* Logo() const { return imLogo; }

  // The version text's three lines, joined by CR LF.
  [[nodiscard]] static std::string VersionCaption(const std::string& version, const std::string& webPage);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  std::string FWebPage;
  QWidget* imLogo;
  QLabel* lbVersion;
};
