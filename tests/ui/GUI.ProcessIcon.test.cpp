#include "GUI.ProcessIcon.h"

#include <filesystem>

#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>

#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

void WritePng(const fs::path& file, QColor colour) {
  fs::create_directories(file.parent_path());
  QImage image(32, 32, QImage::Format_ARGB32);
  image.fill(colour);
  ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "PNG"));
}

void WriteFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  WriteFileText(file, text);
}

// A data folder with an icon theme of its own and desktop entries, as a system's /usr/share holds.
class TProcessIconTest : public TBrimletTest {
protected:
  TProcessIconTest()
      : FData(TempPath() / "share"),
        FSavedPaths(QIcon::themeSearchPaths()),
        FSavedTheme(QIcon::themeName()),
        FEnv({{"XDG_DATA_DIRS", FData.string()}}) {
    const fs::path theme = FData / "icons" / "hicolor";
    WriteFile(theme / "index.theme",
                  "[Icon Theme]\nName=Hicolor\nDirectories=32x32/apps\n\n[32x32/apps]\nSize=32\nType=Fixed\n");
    WritePng(theme / "32x32" / "apps" / "tool.png", Qt::red);
    WritePng(theme / "32x32" / "apps" / "player-icon.png", Qt::blue);
    WritePng(FData / "art" / "editor.png", Qt::green);
    QIcon::setThemeSearchPaths({QString::fromStdString((FData / "icons").string())});
    QIcon::setThemeName(QStringLiteral("hicolor"));
    const fs::path apps = FData / "applications";
    const std::string green = (FData / "art" / "editor.png").string();
    WriteFile(apps / "tool.desktop", "[Desktop Entry]\nType=Application\nExec=/usr/local/bin/tool\nIcon=" + green + "\n");
    // In a subfolder, with a quoted program path and field codes.
    WriteFile(apps / "vendor" / "editor.desktop",
                  "# comment\n[Desktop Entry]\nName=Editor\nExec=\"/opt/my apps/editor\" %F\nIcon=" + green +
                      "\n\n[Desktop Action new]\nExec=/usr/bin/other\nIcon=tool\n");
    WriteFile(apps / "player.desktop", "[Desktop Entry]\nExec=env LANG=C player --fullscreen %U\nIcon = player-icon\n");
    WriteFile(apps / "gone.desktop", "[Desktop Entry]\nExec=/usr/bin/ghost\nIcon=" + green + "\nHidden=true\n");
  }
  ~TProcessIconTest() override {
    QIcon::setThemeSearchPaths(FSavedPaths);
    QIcon::setThemeName(FSavedTheme);
  }

  fs::path FData;
  QStringList FSavedPaths;
  QString FSavedTheme;
  TScopedEnv FEnv;
};

TEST_F(TProcessIconTest, IconsComeFromTheThemeThenTheDesktopEntriesElseTheServicePicture) {
  const std::vector<fs::path> folders = DesktopDataFolders();
  ASSERT_EQ(folders, (std::vector<fs::path>{DataHome(), FData}));
  TProcessIconCache icons;  // over the folders of the environment
  ASSERT_EQ(icons.Count(), 1);
  const QImage service = icons.Image(0).toImage();
  ASSERT_EQ(service.size(), icons.ImageSize());
  EXPECT_GT(service.pixelColor(service.width() / 2, service.height() / 2).alpha(), 0);

  struct TCase {
    const char* Path;
    QColor Colour;  // invalid: the service picture
  };
  const TCase cases[] = {
      {"/usr/local/bin/tool", Qt::red},           // the theme's icon of the file's name, over its entry's
      {"/opt/my apps/editor", Qt::green},         // an entry's icon file
      {"/usr/lib/player/player", Qt::blue},       // the program's name after env, icon from the theme
      {"/usr/bin/other", QColor()},               // only an action of an entry starts it
      {"/usr/bin/ghost", QColor()},               // a hidden entry
      {"/usr/bin/no-such-program", QColor()},
      {"", QColor()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    const int index = icons.GetImageIndex(c.Path);
    if (!c.Colour.isValid()) {
      EXPECT_EQ(index, 0);
      continue;
    }
    ASSERT_GT(index, 0);
    const QImage image = icons.Image(index).toImage();
    EXPECT_EQ(image.size(), icons.ImageSize());
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2).rgb(), c.Colour.rgb());
  }
}

}  // namespace
