// What every test of the export folder shares.
#include <QDir>
#include <QGuiApplication>
#include <cstdlib>
#include <string>

#include "platform/gui/GuiApplication.h"
#include "report/engine/tests/BxTestSupport.h"
#include "report/export/tests/BxXmlFixture.h"

// fontconfig keeps its caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

// The report engine tests' fixture, which the PDF tests build on, makes the
// application through this.
namespace bxtest {

void EnsureQt() {
  if (QGuiApplication::instance()) return;
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "report_export_tests";
  static char* argv[] = {name, nullptr};
  gui::CreateQtApplication(argc, argv);
}

}  // namespace bxtest

namespace xmltest {

bool SaveScreenshot(const QImage& image, const std::string& name) {
  QString base = QString::fromLocal8Bit(qgetenv("ZEL_TEST_HELPER_DIR"));
  if (base.isEmpty()) base = QDir::tempPath();
  const QString dir = base + QStringLiteral("/gui-test-output");
  QDir().mkpath(dir);
  return image.save(dir + QStringLiteral("/") + QString::fromStdString(name));
}

}  // namespace xmltest
