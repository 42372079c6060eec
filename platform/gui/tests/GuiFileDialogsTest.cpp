// The input box and the file dialogs, answered the way a user would, and
// the clipboard.
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <filesystem>
#include <fstream>

#include "platform/gui/GuiClipboard.h"
#include "platform/gui/GuiDialogs.h"
#include "platform/gui/GuiFileDialogs.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "platform/os/OsTempDir.h"

namespace {

using guitest::AnswerNextModal;
using guitest::GuiTest;

class GuiFileDialogs : public GuiTest {};

TEST_F(GuiFileDialogs, InputBoxGivesTheTextTypedOrKeepsTheValueWhenCancelled) {
  QString caption, prompt, offered;
  // The handler acts only on an input dialog and returns false for any other widget. It records
  // the caption, the prompt and the offered text, then accepts "négy". InputQuery must return true
  // and write that text over the "3" it offered.
  AnswerNextModal([&](QWidget* w) {
    auto* box = qobject_cast<QInputDialog*>(w);
    if (!box) return false;
    caption = box->windowTitle();
    prompt = box->labelText();
    offered = box->textValue();
    box->setTextValue(QStringLiteral("négy"));
    box->accept();
    return true;
  });
  String value = u"3";
  EXPECT_TRUE(gui::InputQuery(u"Oldal választása", u"Oldalszám", value));
  EXPECT_EQ(value, u"négy");
  EXPECT_EQ(caption, QStringLiteral("Oldal választása"));
  EXPECT_EQ(prompt, QStringLiteral("Oldalszám"));
  EXPECT_EQ(offered, QStringLiteral("3"));

  // When rejected, the typed "9" is dropped and InputBox returns the default it was given.
  AnswerNextModal([](QWidget* w) {
    auto* box = qobject_cast<QInputDialog*>(w);
    if (!box) return false;
    box->setTextValue(QStringLiteral("9"));
    box->reject();
    return true;
  });
  EXPECT_EQ(gui::InputBox(u"Oldal", u"Oldalszám", u"2"), u"2");
}

TEST_F(GuiFileDialogs, FiltersTakeTheToolkitsForm) {
  // Each description|pattern pair becomes one toolkit filter, with ';' between patterns turned
  // into spaces. A description that already ends in its bracketed pattern is kept as it is, and an
  // empty string gives no filters.
  struct Case {
    const char16_t* filter;
    std::vector<String> names;
  } cases[] = {
      {u"", {}},
      {u"Jelentés|*.BXP", {u"Jelentés (*.BXP)"}},
      {u"BrisaReport file (*.BXP)|*.BXP|Minden|*.txt;*.csv", {u"BrisaReport file (*.BXP)", u"Minden (*.txt *.csv)"}},
      {u".PDF|*.PDF|", {u".PDF (*.PDF)"}},  // a dangling separator adds nothing
  };
  // The filter is printed as UTF-8 on failure, naming the case.
  for (const Case& c : cases) EXPECT_EQ(TOpenDialog::NameFilters(c.filter), c.names) << os::StringToUtf8(c.filter);
}

TEST_F(GuiFileDialogs, SaveAndOpenDialogsGiveTheChosenNameAndFilter) {
  os::ScopedTempDir dir;
  const QString folder = QString::fromStdString(dir.Path());
  // The answer picks the second of two filters and a name in the temporary folder. FilterIndex
  // counts filters from 1, so it is expected to be 2.
  TSaveDialog save(nullptr);
  save.SetTitle(u"Save report");
  save.SetFilter(u".PDF|*.PDF|BrisaReport file|*.BXP");
  save.SetFileName(gfx::FromQString(folder + "/*.PDF"));
  QString title;
  QStringList filters;
  AnswerNextModal([&](QWidget* w) {
    auto* d = qobject_cast<QFileDialog*>(w);
    if (!d) return false;
    title = d->windowTitle();
    filters = d->nameFilters();
    d->selectNameFilter(filters.value(1));
    d->selectFile(folder + "/jelentés");
    static_cast<QDialog*>(d)->accept();  // as its OK button does
    return true;
  });
  ASSERT_TRUE(save.Execute());
  EXPECT_EQ(title, QStringLiteral("Save report"));
  EXPECT_EQ(filters, (QStringList{".PDF (*.PDF)", "BrisaReport file (*.BXP)"}));
  EXPECT_EQ(gfx::ToQString(save.FileName()), folder + "/jelentés");
  EXPECT_EQ(save.FilterIndex(), 2);

  // Open: an existing file is chosen; a cancel keeps the name and answers no.
  std::ofstream(dir.Path() + "/meglévő.BXP") << "x";
  // A real file is written first so the open dialog has an existing file to select.
  TOpenDialog open(nullptr);
  open.SetFilter(u"BrisaReport file (*.BXP)|*.BXP");
  open.SetInitialDir(gfx::FromQString(folder));
  AnswerNextModal([&](QWidget* w) {
    auto* d = qobject_cast<QFileDialog*>(w);
    if (!d) return false;
    d->selectFile(folder + "/meglévő.BXP");
    static_cast<QDialog*>(d)->accept();  // as its OK button does
    return true;
  });
  ASSERT_TRUE(open.Execute());
  EXPECT_EQ(gfx::ToQString(open.FileName()), folder + "/meglévő.BXP");
  AnswerNextModal([&](QWidget* w) {
    auto* d = qobject_cast<QFileDialog*>(w);
    if (!d) return false;
    d->reject();
    return true;
  });
  // A rejected dialog makes Execute answer false and leaves FileName at the earlier choice.
  EXPECT_FALSE(open.Execute());
  EXPECT_EQ(gfx::ToQString(open.FileName()), folder + "/meglévő.BXP");
}

}  // namespace

namespace {

// The clipboard keeps a picture and the program's own bytes beside it, and
// text replaces both.
TEST(GuiClipboard, PictureWithPrivateBytesThenText) {
  // This test has no fixture, so it brings up Qt itself. The private bytes come back unchanged
  // under their own format beside the image. Setting text drops that format, and Clear leaves no
  // text.
  guitest::EnsureQt();
  TClipboard clipboard = gui::Clipboard();
  QImage image(20, 10, QImage::Format_RGB32);
  image.fill(Qt::red);
  const std::vector<uint8_t> bytes{1, 0, 0, 0, 0xFF, 7};
  clipboard.SetPicture(image, u"application/x-teszt", bytes);
  EXPECT_TRUE(clipboard.HasFormat(u"application/x-teszt"));
  EXPECT_EQ(clipboard.Data(u"application/x-teszt"), bytes);
  EXPECT_EQ(clipboard.Picture().size(), QSize(20, 10));
  EXPECT_EQ(clipboard.Picture().pixelColor(5, 5), QColor(Qt::red));
  clipboard.SetAsText(u"árvíztűrő");
  EXPECT_EQ(clipboard.AsText(), u"árvíztűrő");
  EXPECT_FALSE(clipboard.HasFormat(u"application/x-teszt"));
  clipboard.Clear();
  EXPECT_TRUE(clipboard.AsText().empty());
}

}  // namespace
