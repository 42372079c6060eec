/*
 * Applies, checks and lists named Qt style sheets kept as resources under ":/styles/". For the
 * default name, SetStyle clears the application's sheet; for any other name it reads, checks and
 * installs the sheet. In both cases it records the name in a dynamic property on the application
 * object, and ActiveStyleName reads that property back. TrySetStyle wraps SetStyle, turning a
 * failure into false and an optional message box. SetStyle, IsValidStyle and StyleNames first
 * register the stock resource file before they look at resources.
 */
#include "platform/gui/GuiStyles.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "platform/gui/GuiApplication.h"
#include "platform/gui/GuiDialogs.h"
#include "platform/gui/GuiText.h"

// The stock styles live in this library's resources; a static library only
// links them when something refers to them.
static void InitStockStyles() { Q_INIT_RESOURCE(GuiResources); }

namespace {

constexpr const char* kStyleProperty = "zelActiveStyle";

QString StylePath(const String& name) {
  return QStringLiteral(":/styles/") + gfx::ToQString(name) + QStringLiteral(".qss");
}

bool IsDefault(const String& name) { return os::SameTextAscii(name, TStyleManager::kDefaultStyle); }

}  // namespace

EStyleEngineException::EStyleEngineException(const String& message)
    : std::runtime_error(os::StringToUtf8(message)), message_(message) {}

void TStyleManager::SetStyle(const String& name) {
  InitStockStyles();
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  // A core application without widgets fails the cast, and style sheets need QApplication.
  if (!app) throw EStyleEngineException(u"Styles need a running GUI application");
  if (IsDefault(name)) {
    app->setStyleSheet(QString());
    app->setProperty(kStyleProperty, gfx::ToQString(kDefaultStyle));
    return;
  }
  QFile file(StylePath(name));
  if (!file.exists()) throw EStyleEngineException(u"Style '" + name + u"' not found");
  if (!file.open(QIODevice::ReadOnly))
    throw EStyleEngineException(u"Style '" + name + u"' cannot be read");
  QByteArray data = file.readAll();
  QString sheet = QString::fromUtf8(data);
  // The style is refused, and the current sheet kept, in two cases: the file is empty or only
  // whitespace, or its bytes are not valid UTF-8 and so decode to replacement characters.
  if (sheet.trimmed().isEmpty() || sheet.contains(QChar::ReplacementCharacter))
    throw EStyleEngineException(u"Style '" + name + u"' is not a valid style");
  app->setStyleSheet(sheet);
  // The name is recorded only after the sheet is applied, so a call that throws leaves both the
  // look and the reported name as they were.
  app->setProperty(kStyleProperty, gfx::ToQString(name));
}

bool TStyleManager::TrySetStyle(const String& name, bool showErrorDialog) {
  try {
    SetStyle(name);
    return true;
  } catch (const EStyleEngineException& e) {
    if (showErrorDialog) {
      TApplication* app = Application();
      String caption = app && !app->Title().empty() ? app->Title() : String(u"Error");
      gui::ShowMessageBox(nullptr, e.Message(), caption, MB_OK | MB_ICONSTOP);
    }
    return false;
  }
}

String TStyleManager::ActiveStyleName() {
  QCoreApplication* app = QCoreApplication::instance();
  QVariant v = app ? app->property(kStyleProperty) : QVariant();
  // With no application, or before any style has been set, the default name is reported.
  return v.isValid() ? gfx::FromQString(v.toString()) : String(kDefaultStyle);
}

bool TStyleManager::IsValidStyle(const String& name) {
  InitStockStyles();
  return IsDefault(name) || QFileInfo::exists(StylePath(name));
}

std::vector<String> TStyleManager::StyleNames() {
  InitStockStyles();
  std::vector<String> names{kDefaultStyle};
  QDirIterator it(QStringLiteral(":/styles"), {QStringLiteral("*.qss")});
  while (it.hasNext()) names.push_back(gfx::FromQString(QFileInfo(it.next()).completeBaseName()));
  return names;
}
