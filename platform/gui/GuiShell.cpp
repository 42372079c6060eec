#include "platform/gui/GuiShell.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QUrl>

#include "platform/gui/GuiText.h"

namespace gui {
namespace {

// "mailto:x", "http://x": a scheme of two or more letters before the colon
// (one letter is a drive, "C:\...").
bool IsAddress(const QString& file) {
  qsizetype colon = file.indexOf(u':');
  if (colon < 2) return false;
  for (qsizetype i = 0; i < colon; ++i) {
    QChar c = file[i];
    if (!(c.isLetterOrNumber() || c == u'+' || c == u'-' || c == u'.')) return false;
  }
  return file[0].isLetter();
}

// The existing file `path` names, looking up the last part ignoring case.
QString Existing(const QString& path) {
  QFileInfo info(path);
  if (info.exists()) return info.absoluteFilePath();
  QDir dir = info.absoluteDir();
  if (!dir.exists()) return QString();
  const QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
  for (const QString& entry : entries)
    if (entry.compare(info.fileName(), Qt::CaseInsensitive) == 0) return dir.filePath(entry);
  return QString();
}

}  // namespace

std::vector<String> SplitParameters(const String& parameters) {
  std::vector<String> args;
  String current;
  bool in_quotes = false, have = false;
  for (size_t i = 0; i < parameters.size(); ++i) {
    char16_t c = parameters[i];
    if (c == u'"') {
      if (in_quotes && i + 1 < parameters.size() && parameters[i + 1] == u'"') {
        current += u'"';
        ++i;
      } else {
        in_quotes = !in_quotes;
      }
      have = true;
    } else if ((c == u' ' || c == u'\t') && !in_quotes) {
      if (have) args.push_back(current);
      current.clear();
      have = false;
    } else {
      current += c;
      have = true;
    }
  }
  if (have) args.push_back(current);
  return args;
}

namespace {

bool HasControlCharacters(const String& text) {
  for (char16_t c : text)
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  return false;
}

// The desktop chooses a file's handler by its type, which it takes from the
// content when the name has no known extension: a launcher or a Windows
// program without an extension would still be run. These types and their
// descendants (scripts descend from executables) are programs.
bool IsProgramContent(const QFileInfo& info) {
  static const char* const kProgramTypes[] = {
      "application/x-executable", "application/x-sharedlib", "application/x-pie-executable",
      "application/x-desktop", "application/x-ms-dos-executable", "application/x-msdownload",
      "application/vnd.microsoft.portable-executable", "application/x-msi", "application/x-ms-shortcut",
      "application/x-java-archive", "application/vnd.appimage", "application/x-shellscript"};
  QMimeType type = QMimeDatabase().mimeTypeForFile(info);
  // The ancestors once: asking the database about each program type in
  // turn costs far more.
  QStringList lineage = type.allAncestors();
  lineage << type.name();
  for (const char* program : kProgramTypes)
    if (lineage.contains(QLatin1String(program))) return true;
  return false;
}

// Types the desktop would run rather than show.
bool IsProgramType(const QFileInfo& info) {
  static const QStringList kPrograms = {
      "desktop", "exe", "com", "bat", "cmd", "msi", "scr", "pif", "lnk", "jar", "sh", "bash",
      "csh", "ksh", "zsh", "run", "bin", "appimage", "ps1", "vbs", "vbe", "js", "jse", "wsf",
      "wsh", "hta", "cpl", "py", "pl", "rb", "elf", "so", "deb", "rpm", "flatpakref", "command"};
  if (info.isExecutable()) return true;
  if (kPrograms.contains(info.suffix(), Qt::CaseInsensitive)) return true;
  if (IsProgramContent(info)) return true;
  // A link is judged by what it points at, too.
  QFileInfo target(info.canonicalFilePath());
  if (!target.exists() || target.absoluteFilePath() == info.absoluteFilePath()) return false;
  return target.isExecutable() || kPrograms.contains(target.suffix(), Qt::CaseInsensitive) || IsProgramContent(target);
}

std::optional<QUrl> ExistingDocument(QString path, const QString& directory) {
  path.replace(u'\\', u'/');
  QString base = directory;
  base.replace(u'\\', u'/');
  if (base.isEmpty()) base = QDir::currentPath();
  if (QDir::isRelativePath(path)) path = QDir(base).filePath(path);
  QString found = Existing(path);
  if (found.isEmpty()) return std::nullopt;
  QFileInfo info(found);
  if (!info.isFile() || IsProgramType(info)) return std::nullopt;
  return QUrl::fromLocalFile(info.absoluteFilePath());
}

}  // namespace

std::optional<QUrl> DocumentUrl(const String& target, const String& directory) {
  if (target.empty() || HasControlCharacters(target)) return std::nullopt;
  QString text = gfx::ToQString(target);
  if (IsAddress(text)) {
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    QString scheme = url.scheme().toLower();
    if (scheme == "http" || scheme == "https") {
      if (url.host().isEmpty()) return std::nullopt;
      return url;
    }
    if (scheme == "mailto") return url.path().isEmpty() ? std::nullopt : std::optional<QUrl>(url);
    if (scheme == "file") {
      if (!url.host().isEmpty() && url.host() != "localhost") return std::nullopt;
      return ExistingDocument(url.toLocalFile(), QString());
    }
    return std::nullopt;
  }
  return ExistingDocument(text, gfx::ToQString(directory));
}

bool OpenDocument(const String& target, const String& directory) {
  std::optional<QUrl> url = DocumentUrl(target, directory);
  return url && QDesktopServices::openUrl(*url);
}

bool StartProgram(const String& path, const std::vector<String>& arguments, const String& workingDirectory) {
  const QString program = gfx::ToQString(path);
  const QFileInfo info(program);
  if (!info.isAbsolute() || !info.isFile() || !info.isExecutable()) return false;
  QStringList args;
  for (const String& a : arguments) args << gfx::ToQString(a);
  // Qt executes the file itself (never through /bin/sh) in a detached
  // grandchild, and answers false when the exec or the change of directory
  // failed there.
  return QProcess::startDetached(program, args, gfx::ToQString(workingDirectory));
}

}  // namespace gui

intptr_t ShellExecute(QWidget*, const String& operation, const String& file,
                      const String& parameters, const String& directory, int) {
  if (!operation.empty() && !os::SameTextAscii(operation, u"open")) return SE_ERR_NOASSOC;
  QString target = gfx::ToQString(file).trimmed();
  if (target.isEmpty()) return ERROR_FILE_NOT_FOUND;
  if (gui::IsAddress(target))
    return QDesktopServices::openUrl(QUrl(target)) ? kShellSuccess : SE_ERR_NOASSOC;

  target.replace(u'\\', u'/');
  QString base = gfx::ToQString(directory);
  base.replace(u'\\', u'/');
  if (base.isEmpty()) base = QDir::currentPath();
  if (QDir::isRelativePath(target)) target = QDir(base).filePath(target);
  QString path = gui::Existing(target);
  if (path.isEmpty()) {
    return QFileInfo(target).absoluteDir().exists() ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  }
  QFileInfo info(path);
  if (info.isFile() && info.isExecutable())
    return gui::StartProgram(gfx::FromQString(path), gui::SplitParameters(parameters), gfx::FromQString(base))
               ? kShellSuccess
               : SE_ERR_ACCESSDENIED;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path)) ? kShellSuccess : SE_ERR_NOASSOC;
}
