// The export folder's start-up: a program that starts the report engine
// through it can export recorded pages to PDF, and the last shut-down
// leaves nothing behind.
#include <gtest/gtest.h>

#include "report/engine/BxPrntr.h"
#include "report/engine/BxStartup.h"
#include "report/engine/tests/BxTestSupport.h"
#include "report/export/BxExportUnit.h"
#include "report/export/BxPDFFilt.h"

namespace {

TEST(BxExportUnit, StartupHandsThePrinterThePdfFilterAndTheLastShutdownForgetsIt) {
  bxtest::EnsureQt();
  ASSERT_FALSE(BxEngineStarted());
  BxExportStartup();
  EXPECT_TRUE(BxEngineStarted());
  const TBxPdfFilterMaker maker = bx::PdfFilterMaker();
  ASSERT_NE(maker, nullptr);
  EXPECT_NE(dynamic_cast<TBxPDFDocumentFilter*>(maker(u"pages.pdf").get()), nullptr);
  // Nested as the engine's: an inner shut-down keeps the maker.
  BxExportStartup();
  BxExportShutdown();
  EXPECT_TRUE(BxEngineStarted());
  EXPECT_EQ(bx::PdfFilterMaker(), maker);
  BxExportShutdown();
  EXPECT_FALSE(BxEngineStarted());
  EXPECT_EQ(bx::PdfFilterMaker(), nullptr);
}

}  // namespace
