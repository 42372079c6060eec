// The description document the build makes beside the program: there, a
// PDF whose Hungarian text comes out intact, and opened by "Leírás" through
// the desktop's opener.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include "app/Form1.h"
#include "app/tests/RegisterStartSupport.h"

namespace {

// The build's program directory, where the program and the document are.
QString ProgramDirectory() { return QFileInfo(QString::fromStdString(morvinttest::ProbePath())).absolutePath(); }
QString DocumentPath() { return ProgramDirectory() + QString::fromUtf16(u"/Le\u00EDr\u00E1s.pdf"); }

TEST(DescriptionDocument, BuiltBesideTheProgramWithItsHungarianTextIntact) {
  ASSERT_TRUE(QFileInfo::exists(ProgramDirectory() + "/morvint"));
  QFile pdf(DocumentPath());
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly)) << DocumentPath().toStdString();
  EXPECT_TRUE(pdf.read(5) == "%PDF-");

  QProcess pdftotext;
  pdftotext.start("pdftotext", {"-enc", "UTF-8", DocumentPath(), "-"});
  ASSERT_TRUE(pdftotext.waitForFinished(30000)) << "pdftotext (poppler-utils) is needed: scripts/setup.sh";
  ASSERT_EQ(pdftotext.exitCode(), 0) << pdftotext.readAllStandardError().toStdString();
  // Lines broken where the page chose: compared with single blanks.
  QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
  text.replace(QRegularExpression("\\s+"), " ");
  for (const char* phrase :
       {"Morvintódok jegyzéke V2.0.0.0", "a '03-as kódokat a '08-as kódokhoz rendelő fordítókulcsot",
        "Műveletek → Szűrés: a megjelenítendő adatok körének szűkítése.", "Információ → Névjegy",
        "Kilépés → Befejezés", "Központi Statisztikai Hivatal"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(phrase))) << phrase;
  // The guide ends with the credit of the code lists' source (and the
  // last page's number).
  EXPECT_TRUE(text.contains(QRegularExpression(
      QString::fromUtf8("köszönet illeti a Központi Statisztikai Hivatalt \\(www\\.ksh\\.hu\\)\\. \\d*\\s*$"))))
      << text.right(200).toStdString();
}

class DescriptionDocumentFromTheMenu : public morvinttest::RegisterTest {
 protected:
  DescriptionDocumentFromTheMenu() { start_from_copy_ = true; }
};

TEST_F(DescriptionDocumentFromTheMenu, LeirasOpensTheBuiltDocument) {
  Start();
  guitest::UrlCatcher catcher;
  QDesktopServices::setUrlHandler("file", &catcher, "Open");
  Form1->SetProgramDirectory(gfx::FromQString(ProgramDirectory()));
  Form1->Lers1->Click();
  guitest::ProcessEvents();
  QDesktopServices::unsetUrlHandler("file");
  ASSERT_EQ(catcher.opened.size(), 1);
  EXPECT_EQ(catcher.opened[0], QUrl::fromLocalFile(DocumentPath()));
  EXPECT_TRUE(guitest::NoMessageBox());
}

}  // namespace
