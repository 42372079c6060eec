// Colours, fonts, hints, pictures and message boxes.
#include <QFontInfo>
#include <QImage>
#include <QTemporaryDir>

#include "platform/graphics/GfxColors.h"
#include "platform/gui/GuiDialogs.h"
#include "platform/graphics/GfxFonts.h"
#include "platform/gui/GuiHints.h"
#include "platform/graphics/GfxPictures.h"
#include "platform/gui/tests/GuiTestSupport.h"

namespace {

using guitest::GuiTest;

// Each named colour must convert to the listed red, green and blue values and back to the same
// TColor; clNone must give an invalid QColor.
TEST(GuiColors, PlainColoursAreBgr) {
  struct Case {
    TColor color;
    int r, g, b;
  } cases[] = {
      {clNavy, 0, 0, 0x80}, {clBlue, 0, 0, 0xFF},       {clYellow, 0xFF, 0xFF, 0},
      {clSilver, 0xC0, 0xC0, 0xC0}, {clMaroon, 0x80, 0, 0}, {RGBColor(1, 2, 3), 1, 2, 3},
  };
  for (const Case& c : cases) {
    QColor q = gfx::ColorToQColor(c.color);
    EXPECT_EQ(q, QColor(c.r, c.g, c.b)) << std::hex << c.color;
    EXPECT_EQ(gfx::QColorToColor(q), c.color);
  }
  EXPECT_FALSE(gfx::ColorToQColor(clNone).isValid());
}

// System colours are looked up in the palette passed in, so each lookup returns the value planted
// in the matching role. Converting a system colour with ColorToRGB gives a colour that is no
// longer a system colour.
TEST(GuiColors, SystemColoursComeFromThePalette) {
  guitest::EnsureQt();
  QPalette palette;
  palette.setColor(QPalette::Base, QColor(1, 2, 3));
  palette.setColor(QPalette::ToolTipBase, QColor(4, 5, 6));
  palette.setColor(QPalette::Button, QColor(7, 8, 9));
  EXPECT_TRUE(gfx::IsSystemColor(clWindow));
  EXPECT_FALSE(gfx::IsSystemColor(clWhite));
  EXPECT_EQ(gfx::ColorToQColor(clWindow, &palette), QColor(1, 2, 3));
  EXPECT_EQ(gfx::ColorToQColor(clInfoBk, &palette), QColor(4, 5, 6));
  EXPECT_EQ(gfx::ColorToQColor(clBtnFace, &palette), QColor(7, 8, 9));
  EXPECT_FALSE(gfx::IsSystemColor(gfx::ColorToRGB(clWindow)));
}

// The short hint is everything before the first bar and the long hint everything after it, so
// "a|b|c" keeps the later bar in the long part. With no bar, both parts are the whole hint.
TEST(GuiHints, SplitAtTheFirstBar) {
  struct Case {
    const char16_t* hint;
    const char16_t* short_part;
    const char16_t* long_part;
  } cases[] = {
      {u"Első rekord|Első rekord !", u"Első rekord", u"Első rekord !"},
      {u"Befejezés !", u"Befejezés !", u"Befejezés !"},
      {u"a|b|c", u"a", u"b|c"},
      {u"|only long", u"", u"only long"},
      {u"only short|", u"only short", u""},
      {u"", u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetShortHint(c.hint), c.short_part);
    EXPECT_EQ(GetLongHint(c.hint), c.long_part);
  }
}

// At 96 DPI, 8 pt is 8*96/72 = 10.67 pixels, giving height -11, and 10 pt gives -13. Height -16 is
// 16*72/96 = 12 pt. Setting the same style twice fires OnChange only once.
TEST(GuiFonts, SizeAndHeightAt96Dpi) {
  TFont font;
  font.SetSize(8);
  EXPECT_EQ(font.Height(), -11);
  font.SetSize(10);
  EXPECT_EQ(font.Height(), -13);
  EXPECT_EQ(font.Size(), 10);
  font.SetHeight(-16);
  EXPECT_EQ(font.Size(), 12);
  int changes = 0;
  font.SetOnChange([&] { ++changes; });
  font.SetStyle({fsBold, fsItalic});
  font.SetStyle({fsBold, fsItalic});
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(font.Style().Contains(fsItalic));
  EXPECT_FALSE(font.Style().Contains(fsUnderline));
}

// Depends on the Liberation fonts being installed. Each Windows face name must resolve to the
// listed family, lookup by MapFontFamily ignores case, and an unknown name is returned unchanged.
TEST(GuiFonts, WindowsFacesMapToInstalledMetricCompatibleFaces) {
  guitest::EnsureQt();
  struct Case {
    const char16_t* name;
    const char* installed;
  } cases[] = {
      {u"Times New Roman", "Liberation Serif"},
      {u"Arial", "Liberation Sans"},
      {u"MS Sans Serif", "Liberation Sans"},
      {u"Small Fonts", "Liberation Sans"},
      {u"Courier New", "Liberation Mono"},
  };
  for (const Case& c : cases) {
    TFont font;
    font.SetName(c.name);
    font.SetHeight(-12);
    font.SetStyle({fsBold});
    QFont q = font.ToQFont();
    EXPECT_EQ(QFontInfo(q).family().toStdString(), c.installed) << os::StringToUtf8(c.name);
    EXPECT_EQ(q.pixelSize(), 12);
    EXPECT_TRUE(q.bold());
  }
  EXPECT_EQ(gfx::MapFontFamily(u"arial"), u"Liberation Sans");
  EXPECT_EQ(gfx::MapFontFamily(u"Some Face"), u"Some Face");
}

// Saves a 7x5 image under a non-ASCII file name and loads it once, which fires one change. A
// failed load from a file or a resource must throw and leave both the size and the change count as
// they were.
TEST(GuiPictures, LoadsFilesAndKeepsThePictureOnFailure) {
  guitest::EnsureQt();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QImage image(7, 5, QImage::Format_RGB32);
  image.fill(Qt::red);
  QString path = dir.path() + "/kép.png";
  ASSERT_TRUE(image.save(path));

  TPicture picture;
  int changes = 0;
  picture.SetOnChange([&] { ++changes; });
  picture.LoadFromFile(gfx::FromQString(path));
  EXPECT_EQ(picture.Width(), 7);
  EXPECT_EQ(picture.Height(), 5);
  EXPECT_EQ(changes, 1);

  EXPECT_THROW(picture.LoadFromFile(gfx::FromQString(dir.path() + "/missing.bmp")),
               gfx::EPictureError);
  EXPECT_THROW(picture.LoadFromResource(u"nothing/here.png"), gfx::EPictureError);
  EXPECT_EQ(picture.Width(), 7);
  EXPECT_EQ(changes, 1);
}

class GuiMessageBox : public GuiTest {};

TEST_F(GuiMessageBox, AnswerReturnsToTheCaller) {
  struct Case {
    int flags;
    QString press;
    int expected;
    QStringList buttons;
  } cases[] = {
      {MB_YESNO, "Igen", IDYES, {"Igen", "Nem"}},
      {MB_YESNO | MB_ICONQUESTION, "Nem", IDNO, {"Igen", "Nem"}},
      {MB_OK, "OK", IDOK, {"OK"}},
      {MB_OKCANCEL, "Mégse", IDCANCEL, {"OK", "Mégse"}},
  };
  for (const Case& c : cases) {
    // The buttons are compared after sorting, so only which buttons appear is checked, not their
    // order.
    auto seen = guitest::AnswerNextMessageBox(c.press);
    int result = app()->MessageBox(u"Biztosan törölhető ?", u"Törlés jóváhagyás:", c.flags);
    EXPECT_EQ(result, c.expected);
    ASSERT_TRUE(seen->shown);
    EXPECT_EQ(seen->text, "Biztosan törölhető ?");
    EXPECT_EQ(seen->caption, "Törlés jóváhagyás:");
    QStringList buttons = seen->buttons;
    buttons.sort();
    QStringList expected = c.buttons;
    expected.sort();
    EXPECT_EQ(buttons, expected);
  }
}

// The lambda given to RunLater looks for the active modal widget, so it is meant to run while
// MessageBox is waiting. A yes/no box dismissed with Escape must answer IDNO.
TEST_F(GuiMessageBox, ClosingAYesNoQuestionIsNeverAYes) {
  guitest::RunLater(0, [] {
    if (QWidget* box = QApplication::activeModalWidget()) {
      QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QCoreApplication::sendEvent(box, &esc);
    }
  });
  EXPECT_EQ(app()->MessageBox(u"Kilép ?", u"Program vége:", MB_YESNO), IDNO);
}

}  // namespace
