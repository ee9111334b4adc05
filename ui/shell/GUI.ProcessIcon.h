#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Core.ImageList.h"

// The applications folders of the desktop entries, in the order they take precedence:
// XDG_DATA_HOME (else ~/.local/share), then each of XDG_DATA_DIRS (else /usr/local/share:/usr/share).
[[nodiscard]] std::vector<std::filesystem::path> DesktopDataFolders();

// The Icon= values of the desktop entries under <folder>/applications, by the program they start
// (TryExec, else Exec's program). The first entry in folder order wins.
class TDesktopIcons final {
public:
  explicit TDesktopIcons(const std::vector<std::filesystem::path>& dataFolders = DesktopDataFolders());

  // The icon of an entry that starts this very file (links resolved), else of one whose program
  // has the same file name; nothing when no entry names an icon for it.
  [[nodiscard]] std::optional<std::string> Find(const std::filesystem::path& executable) const;

private:
  void ReadEntry(const std::filesystem::path& file);

  std::map<std::string, std::string> FByPath;  // canonical program path -> Icon=
  std::map<std::string, std::string> FByName;  // program file name -> Icon=
};

// Icons of applications keyed by the executable's path: the icon theme's icon named as the file,
// else the icon of the desktop entry that starts it, else the "SERVICE" picture at index 0, which
// also stands for processes without a file. Main thread only.
class TProcessIconCache final : public TDynamicImageList {
public:
  explicit TProcessIconCache(const QWidget* owner = nullptr,
                             std::vector<std::filesystem::path> dataFolders = DesktopDataFolders());

  [[nodiscard]] int GetDefaultIndex() const override { return 0; }

protected:
  [[nodiscard]] bool LoadImage(const std::string& path, QImage& image) override;

private:
  [[nodiscard]] const TDesktopIcons& DesktopIcons();
  [[nodiscard]] QImage DrawIcon(const std::string& icon) const;

  std::vector<std::filesystem::path> FDataFolders;
  std::optional<TDesktopIcons> FDesktopIcons;  // read at the first key the theme does not know
};
