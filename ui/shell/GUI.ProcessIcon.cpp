/*
 * Finds and draws an icon for a program file. TProcessIconCache::LoadImage first tries the
 * executable's file name as an icon name, then asks TDesktopIcons, which maps programs to icons
 * from the .desktop files in the data folders. Both ways end in DrawIcon, which turns a theme name
 * or image file into a picture of the list's size. The desktop entries are read only when a lookup
 * first needs them.
 */
#include "GUI.ProcessIcon.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>

#include <QIcon>
#include <QPainter>

#include "GUI.SVGRenderer.h"

namespace fs = std::filesystem;

namespace {

// A variable that is set but empty counts as unset and yields the fallback.
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : fallback;
}

// Splits at colons and drops empty parts: "/a::/b" gives "/a" and "/b", and an empty text gives no
// parts.
std::vector<std::string> SplitPathList(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    // Without a further colon find returns npos, which min turns into the end of the text, so the
    // last part needs no special case.
    const size_t end = std::min(text.find(':', start), text.size());
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The first argument of an Exec= value: quoted arguments keep their blanks, and inside quotes a
// backslash takes the next character as it is.
std::string FirstArgument(std::string_view exec, size_t& pos) {
  while (pos < exec.size() && exec[pos] == ' ') ++pos;
  std::string word;
  if (pos < exec.size() && exec[pos] == '"') {
    for (++pos; pos < exec.size() && exec[pos] != '"'; ++pos) {
      if (exec[pos] == '\\' && pos + 1 < exec.size()) ++pos;
      word += exec[pos];
    }
    // Steps over the closing quote. If it is missing, pos ends one past the size, which later
    // calls tolerate because they test pos with "<".
    ++pos;
    return word;
  }
  while (pos < exec.size() && exec[pos] != ' ') word += exec[pos++];
  return word;
}

// The program an Exec= value starts; "env VAR=value program" starts program.
std::string ExecProgram(std::string_view exec) {
  size_t pos = 0;
  std::string program = FirstArgument(exec, pos);
  if (fs::path(program).filename() == "env") {
    // For "env LANG=C /usr/bin/foo" this reads "LANG=C", then stops at "/usr/bin/foo". At the end
    // of the text FirstArgument returns an empty word, which has no '=', so the loop ends there
    // too.
    do program = FirstArgument(exec, pos);
    while (program.find('=') != std::string::npos);
  }
  return program;
}

// The desktop entry's own escapes of string values.
std::string Unescape(std::string_view value) {
  std::string text;
  for (size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (value[i] != '\\' || i + 1 == value.size()) {
      text += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's': text += ' '; break;
      case 'n': text += '\n'; break;
      case 't': text += '\t'; break;
      case 'r': text += '\r'; break;
      default: text += value[i]; break;
    }
  }
  return text;
}

// Resolves links and dots so that different spellings of one file give the same key. Entries and
// lookups must both pass through here, or they would not meet. If resolving fails, the path is
// used as given.
std::string Canonical(const fs::path& path) {
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(path, error);
  return error ? path.string() : resolved.string();
}

// A program named without a folder, as the desktop's launcher finds it.
std::optional<fs::path> FindInPath(const std::string& program) {
  for (const std::string& folder : SplitPathList(EnvOr("PATH", "/usr/local/bin:/usr/bin:/bin"))) {
    std::error_code error;
    const fs::path candidate = fs::path(folder) / program;
    // The error overload makes a missing or unreadable candidate count as no match instead of
    // throwing; the first folder in the list that has the file wins.
    if (fs::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::vector<fs::path> DesktopDataFolders() {
  const std::string home = EnvOr("HOME", "");
  std::vector<fs::path> folders;
  // With neither XDG_DATA_HOME nor HOME set there is no user folder. It goes first because the
  // order decides which entry and which pixmap are used.
  const std::string dataHome = EnvOr("XDG_DATA_HOME", home.empty() ? "" : home + "/.local/share");
  if (!dataHome.empty()) folders.emplace_back(dataHome);
  for (const std::string& folder : SplitPathList(EnvOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share")))
    folders.emplace_back(folder);
  return folders;
}

TDesktopIcons::TDesktopIcons(const std::vector<fs::path>& dataFolders) {
  for (const fs::path& data : dataFolders) {
    std::error_code error;
    // A missing applications folder sets error and skips the loop. error is new for each data
    // folder, so a failed step ends the walk of that folder only.
    for (fs::recursive_directory_iterator it(data / "applications", fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
      if (it->path().extension() == ".desktop" && it->is_regular_file(error)) ReadEntry(it->path());
    }
  }
}

void TDesktopIcons::ReadEntry(const fs::path& file) {
  std::ifstream stream(file);
  std::string line, exec, tryExec, icon;
  bool inEntry = false, hidden = false;
  while (std::getline(stream, line)) {
    // Files with CRLF line ends would otherwise fail the group comparison below and carry the '\r'
    // into the values.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      if (inEntry) break;  // the main group comes first; actions follow
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (!inEntry) continue;
    // Splits at the first '=' only, since values may contain more: "Exec = env A=1 foo" gives the
    // key "Exec" and the value "env A=1 foo". A localised key such as "Icon[de]" matches none of
    // the names below and is ignored.
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    size_t start = equals + 1;
    while (start < line.size() && line[start] == ' ') ++start;
    const std::string value = Unescape(std::string_view(line).substr(start));
    if (key == "Exec") exec = value;
    else if (key == "TryExec") tryExec = value;
    else if (key == "Icon") icon = value;
    else if (key == "Hidden") hidden = value == "true";
  }
  if (hidden || icon.empty()) return;
  // TryExec names the program file directly, so it is preferred to picking the program out of the
  // command line.
  const std::string program = !tryExec.empty() ? tryExec : ExecProgram(exec);
  if (program.empty()) return;
  fs::path path(program);
  if (path.is_relative()) {
    // A program not found in PATH gets no path key but is still registered by name below. emplace
    // keeps an icon already present, so earlier data folders take precedence.
    if (const auto found = FindInPath(program)) FByPath.emplace(Canonical(*found), icon);
  } else {
    FByPath.emplace(Canonical(path), icon);
  }
  FByName.emplace(path.filename().string(), icon);
}

// The exact file is tried first. The name alone then also matches a copy elsewhere: an entry for
// /usr/bin/foo serves /opt/x/foo.
std::optional<std::string> TDesktopIcons::Find(const fs::path& executable) const {
  if (const auto it = FByPath.find(Canonical(executable)); it != FByPath.end()) return it->second;
  if (const auto it = FByName.find(executable.filename().string()); it != FByName.end()) return it->second;
  return std::nullopt;
}

TProcessIconCache::TProcessIconCache(const QWidget* owner, std::vector<fs::path> dataFolders)
    : TDynamicImageList(owner), FDataFolders(std::move(dataFolders)) {
  // Images are rendered in device pixels: a 16x16 list at scale 1.25 needs 20x20.
  const double scale = GetOwnerScaleFactor();
  const QSize size(static_cast<int>(std::lround(ImageSize().width() * scale)),
                   static_cast<int>(std::lround(ImageSize().height() * scale)));
  AddImage(SVGRenderer().RenderImage("SERVICE", size, false, Qt::AlignCenter));
}

const TDesktopIcons& TProcessIconCache::DesktopIcons() {
  // Walks the folders on the first call only; entries installed later are not noticed by this
  // cache.
  if (!FDesktopIcons) FDesktopIcons.emplace(FDataFolders);
  return *FDesktopIcons;
}

bool TProcessIconCache::LoadImage(const std::string& path, QImage& image) {
  if (path.empty()) return false;
  const fs::path executable(path);
  // The theme lookup comes first, so a program whose icon bears its file name needs no desktop
  // entry.
  image = DrawIcon(executable.filename().string());
  if (image.isNull()) {
    if (const auto icon = DesktopIcons().Find(executable)) image = DrawIcon(*icon);
  }
  return !image.isNull();
}

// An icon of the theme by name, or an image file by absolute path (also the pixmaps folders' files),
// drawn at the list's size.
QImage TProcessIconCache::DrawIcon(const std::string& icon) const {
  if (icon.empty()) return {};
  const QString name = QString::fromStdString(icon);
  QIcon source;
  if (fs::path(icon).is_absolute()) {
    std::error_code error;
    if (fs::is_regular_file(icon, error)) source = QIcon(name);
  } else {
    source = QIcon::fromTheme(name);
    // Runs only while the theme gave nothing. The empty extension comes first, for names that
    // already carry one, such as "foo.png".
    for (size_t i = 0; source.isNull() && i < FDataFolders.size(); ++i)
      for (const char* extension : {"", ".png", ".svg", ".xpm"}) {
        std::error_code error;
        const fs::path file = FDataFolders[i] / "pixmaps" / (icon + extension);
        // A name containing a slash is not looked up here, so only files directly in a pixmaps
        // folder are used.
        if (icon.find('/') == std::string::npos && fs::is_regular_file(file, error)) {
          source = QIcon(QString::fromStdString(file.string()));
          break;
        }
      }
  }
  if (source.isNull()) return {};
  const double scale = GetOwnerScaleFactor();
  const QSize size(static_cast<int>(std::lround(ImageSize().width() * scale)),
                   static_cast<int>(std::lround(ImageSize().height() * scale)));
  // QIcon does not enlarge bitmap icons, so the result can be smaller than asked for.
  const QImage drawn = source.pixmap(ImageSize(), scale).toImage();
  if (drawn.isNull()) return {};
  if (drawn.size() == size) return drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // Only other sizes exist: fitted and centred, the rest transparent.
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so the area around the fitted icon must be cleared.
  image.fill(Qt::transparent);
  const QImage fitted = drawn.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QPainter painter(&image);
  // At scale 1, a 16x8 icon for a 24x24 list is fitted to 24x12 and drawn at (0,6).
  painter.drawImage((size.width() - fitted.width()) / 2, (size.height() - fitted.height()) / 2, fitted);
  return image;
}
