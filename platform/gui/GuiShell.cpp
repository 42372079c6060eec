#include "platform/gui/GuiShell.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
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
  if (info.isFile() && info.isExecutable()) {
    QStringList args;
    for (const String& a : gui::SplitParameters(parameters)) args << gfx::ToQString(a);
    return QProcess::startDetached(path, args, base) ? kShellSuccess : SE_ERR_ACCESSDENIED;
  }
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path)) ? kShellSuccess : SE_ERR_NOASSOC;
}
