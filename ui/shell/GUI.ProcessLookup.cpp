/*
 * Hands two requests about a process to the desktop: a web search for a text and the display of a
 * file in its folder. SearchWeb builds a percent-encoded address and passes it to the browser.
 * OpenFileLocation asks the file manager over D-Bus and falls back to xdg-open, at once when the
 * bus is not connected, or later from the event loop when the call fails.
 */
#include "GUI.ProcessLookup.h"

#include <filesystem>
#include <stdexcept>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

#include "Core.Settings.h"
#include "GUI.Application.h"

namespace {

constexpr int kShowItemsTimeoutMs = 10000;

// The folder through xdg-open; its argument is an absolute path, so it cannot read as an option.
void OpenFolder(const std::filesystem::path& file) {
  const QString folder = QString::fromStdString(file.parent_path().string());
  if (!QProcess::startDetached(QStringLiteral("xdg-open"), {folder}))
    throw std::runtime_error("Cannot start xdg-open to show " + file.parent_path().string());
}

}  // namespace

std::string EncodeQueryValue(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    // Made unsigned first: where char is signed, bytes from 0x80 up would be negative and the
    // shift below would index outside kHex.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-' ||
        byte == '_' || byte == '.' || byte == '~') {
      encoded += c;
    } else {
      encoded += '%';
      // The high half comes first: a space, 0x20, becomes "%20", and the two UTF-8 bytes C3 A9
      // become "%C3%A9".
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 15];
    }
  }
  return encoded;
}

std::string SearchWebAddress(std::string_view site, std::string_view text) {
  while (!site.empty() && (site.back() == '/' || site.back() == ' ')) site.remove_suffix(1);
  while (!site.empty() && site.front() == ' ') site.remove_prefix(1);
  // A site of nothing but slashes and spaces has been trimmed to nothing and counts as not set.
  if (site.empty()) return {};
  return std::string(site) + "/search?q=" + EncodeQueryValue(text);
}

bool TProcessLookup::SearchWeb(const std::string& text) const {
  const std::string address = SearchWebAddress(Settings().SearchWebURL, text);
  if (address.empty()) return false;
  // The address is already encoded, so its %XX pairs must not be encoded again; strict parsing
  // makes a malformed site an invalid URL instead of repairing it.
  return QDesktopServices::openUrl(QUrl::fromEncoded(QByteArray::fromStdString(address), QUrl::StrictMode));
}

void TProcessLookup::OpenFileLocation(const std::string& path) const {
  OpenFileLocation(path, QDBusConnection::sessionBus());
}

void TProcessLookup::OpenFileLocation(const std::string& path, const QDBusConnection& bus) const {
  const std::filesystem::path file(path);
  if (!file.is_absolute()) return;
  if (!bus.isConnected()) return OpenFolder(file);
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded)} << QString();
  // The call returns before the answer comes, so the watcher has to live on the heap and free
  // itself, and the handler keeps its own copy of file.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kShowItemsTimeoutMs));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [file](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    const QDBusError error = done->error();
    // A file manager that took the call but is slow to answer may still show the file: no second window.
    if (!done->isError() || error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout) return;
    // OpenFolder throws when xdg-open cannot start, and an exception must not travel from this
    // handler into Qt's event loop.
    Guarded([&file] { OpenFolder(file); });
  });
}

TProcessLookup& ProcessLookup() {
  static TProcessLookup lookup;
  return lookup;
}
