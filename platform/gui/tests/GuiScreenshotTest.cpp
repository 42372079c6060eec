// Renders a sample window to a PNG under the build directory, so a person
// can look at what the controls draw.
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include "platform/data/tests/MemDataSet.h"
#include "platform/gui/GuiButtons.h"
#include "platform/gui/GuiDBCtrls.h"
#include "platform/gui/GuiDBGrids.h"
#include "platform/gui/GuiExtCtrls.h"
#include "platform/gui/GuiForms.h"
#include "platform/gui/GuiStdCtrls.h"
#include "platform/gui/GuiStyles.h"
#include "platform/gui/tests/GuiTestSupport.h"

namespace {

using guitest::GuiTest;

// Draws a 16 by 16 funnel glyph; the polygon stays within rows 2 to 13, so the bottom-left pixel
// keeps the magenta fill that marks the transparent colour.
QImage FunnelGlyph() {
  QImage image(16, 16, QImage::Format_RGB32);
  image.fill(QColor(255, 0, 255));  // the transparent colour (bottom-left pixel)
  QPainter p(&image);
  p.setPen(Qt::black);
  p.setBrush(QColor(0, 0, 160));
  QPolygon funnel({QPoint(2, 2), QPoint(13, 2), QPoint(9, 8), QPoint(9, 13), QPoint(6, 13),
                   QPoint(6, 8)});
  p.drawPolygon(funnel);
  return image;
}

// Everything is built in the constructor: each control is created with the form as owner and never
// deleted here, and SetParent decides which panel or group box draws it.
class SampleForm : public TForm {
 public:
  explicit SampleForm(TComponent* owner) : TForm(owner) {
    SetCaption(u" Morvintód '03 adatok karbantartása:");
    SetBorderStyle(bsSingle);
    SetBorderIcons({biSystemMenu, biMinimize});
    SetPosition(poScreenCenter);
    // The 761 by 295 client area is the image size the screenshot test asserts.
    SetClientWidth(761);
    SetClientHeight(295);
    SetShowHint(true);

    top = new TPanel(this);
    top->SetParent(this);
    // Aligned to the top with height 41, so the panel covers rows 0 to 40; the test reads its
    // bevel at those two rows.
    top->SetAlign(alTop);
    top->SetHeight(41);
    top->SetBevelOuter(bvLowered);

    filter = new TSpeedButton(this);
    filter->SetParent(top);
    filter->SetBounds(260, 8, 25, 25);
    filter->Glyph()->SetImage(FunnelGlyph());
    // The hint text holds two parts separated by a bar; it only shows because the form enables
    // hints.
    filter->SetHint(u"Szűrés|Megjelenített adatok körének szűrése !");

    auto* caption = new TLabel(this);
    caption->SetParent(top);
    caption->SetAlignment(taCenter);
    caption->SetBounds(300, 5, 140, 13);
    caption->Font()->SetColor(clNavy);
    caption->SetCaption(u"Tárolt rekordok száma");
    count = new TLabel(this);
    count->SetParent(top);
    // A fixed-size, centred box, so the number sits under its caption whatever its width.
    count->SetAutoSize(false);
    count->SetAlignment(taCenter);
    count->SetBounds(300, 21, 140, 13);
    count->Font()->SetColor(clBlue);
    count->Font()->SetStyle({fsBold});
    count->SetCaption(u"1234");

    search = new TEdit(this);
    search->SetParent(top);
    search->SetBounds(460, 10, 180, 21);
    // At most six characters can be typed, the same as the six-character code field in the data
    // sample.
    search->SetMaxLength(6);
    search->SetText(u"12");
    search->SetHint(u"Keresendő kifejezés|Jobb egérgomb: Keresés tárgyának megváltoztatása !");

    close = new TBitBtn(this);
    close->SetParent(top);
    close->SetBounds(660, 8, 90, 25);
    close->SetCaption(u"Befejezés");
    close->SetKind(bkClose);

    bottom = new TPanel(this);
    bottom->SetParent(this);
    // Client alignment fills what the top panel leaves: 295 - 41 = 254 rows.
    bottom->SetAlign(alClient);
    bottom->SetBevelOuter(bvLowered);
    bottom->SetBorderWidth(4);

    auto* memo_caption = new TLabel(this);
    memo_caption->SetParent(bottom);
    memo_caption->SetBounds(470, 8, 40, 13);
    memo_caption->Font()->SetColor(clNavy);
    memo_caption->Font()->SetStyle({fsBold});
    memo_caption->SetCaption(u"Leírás:");

    memo = new TMemo(this);
    memo->SetParent(bottom);
    memo->SetBounds(470, 24, 280, 220);
    memo->SetScrollBars(ssVertical);
    memo->Lines()->Add(u"Árvíztűrő tükörfúrógép: a kód leírása több sorban,");
    memo->Lines()->Add(u"ékezetes betűkkel (őŐűŰ).");

    auto* group = new TGroupBox(this);
    group->SetParent(bottom);
    group->SetBounds(10, 8, 440, 120);
    group->SetCaption(u" Szűrési feltétel ");
    auto* on = new TRadioButton(this);
    on->SetParent(group);
    on->SetBounds(12, 24, 120, 17);
    on->SetCaption(u"Bekapcsolva");
    auto* off = new TRadioButton(this);
    off->SetParent(group);
    off->SetBounds(12, 48, 120, 17);
    off->SetCaption(u"Kikapcsolva");
    off->SetChecked(true);
    auto* combo = new TComboBox(this);
    combo->SetParent(group);
    combo->SetBounds(150, 24, 140, 21);
    combo->Items()->Add(u"Kód");
    combo->Items()->Add(u"Megnevezés");
    combo->SetText(u"Megnevezés");
    auto* filter_memo = new TMemo(this);
    filter_memo->SetParent(group);
    filter_memo->SetBounds(150, 52, 280, 58);
    filter_memo->SetBorderStyle(bsNone);
    filter_memo->SetColor(clInfoBk);
    filter_memo->Lines()->Add(u"KOD = '1234' And");
    filter_memo->Lines()->Add(u"MEGNEV > 'A'");

    auto* title = new TLabel(this);
    title->SetParent(bottom);
    title->SetBounds(10, 150, 300, 20);
    title->SetTransparent(true);
    title->Font()->SetName(u"Times New Roman");
    title->Font()->SetHeight(-16);
    title->Font()->SetStyle({fsBold, fsItalic});
    title->Font()->SetColor(clMaroon);
    title->SetCaption(u"Morvintódok jegyzéke V2.0.0.0");

    auto* bevel = new TBevel(this);
    bevel->SetParent(bottom);
    bevel->SetShape(bsTopLine);
    bevel->SetBounds(10, 180, 440, 2);
  }

  // Only these controls are kept as members; the others live on through their owner, with no
  // pointer held here.
  TPanel* top;
  TPanel* bottom;
  TSpeedButton* filter;
  TLabel* count;
  TEdit* search;
  TBitBtn* close;
  TMemo* memo;
};

class GuiScreenshot : public GuiTest {
 protected:
  // Shows the form, grabs its window and saves it; returns the image.
  QImage Render(TCustomForm* form, const QString& file) {
    // The grab must happen while ShowModal runs, so it is scheduled 20 ms ahead before the
    // blocking call; the same callback then ends the modal loop by setting a modal result.
    QImage shot;
    guitest::RunLater(20, [&] {
      shot = form->Widget()->grab().toImage();
      form->SetModalResult(mrOk);
    });
    // Blocks until the scheduled callback sets mrOk, so shot is only filled once this returns.
    form->ShowModal();
    // A failed save is reported without stopping the test; the printed path tells where to find
    // the image.
    QString path = guitest::OutputDir() + "/" + file;
    EXPECT_TRUE(shot.save(path)) << path.toStdString();
    std::printf("screenshot: %s\n", path.toStdString().c_str());
    return shot;
  }
};

TEST_F(GuiScreenshot, StandardControls) {
  SampleForm* form = nullptr;
  // CreateForm makes the form through the application and sets form to the new instance.
  app()->CreateForm(form);
  QImage shot = Render(form, "standard-controls.png");
  // The image must match the 761 by 295 client size set in the form's constructor.
  ASSERT_EQ(shot.size(), QSize(761, 295));
  // The lowered top panel's bevel: shadow on top, light at the bottom.
  QColor top_edge = shot.pixelColor(100, 0);
  QColor bottom_edge = shot.pixelColor(100, 40);
  EXPECT_LT(top_edge.lightness(), bottom_edge.lightness());

  // The second render uses another style; ASSERT stops the test if that style cannot be set.
  ASSERT_TRUE(TStyleManager::TrySetStyle(u"Iceberg Classico"));
  QImage styled = Render(form, "standard-controls-iceberg.png");
  // The default style comes back before the comparison, so the next test starts unstyled whatever
  // the result.
  TStyleManager::TrySetStyle(u"Windows");
  EXPECT_NE(styled, shot);
}

// The '03 table's maintenance window as the register lays it out.
class DataSampleForm : public TForm {
 public:
  // Same frame as SampleForm, but the bottom panel holds data-aware controls; the public members
  // let the test attach a data source after construction.
  DataSampleForm(TComponent* owner) : TForm(owner) {
    SetCaption(u" Morvintód '03 adatok karbantartása:");
    SetBorderStyle(bsSingle);
    SetBorderIcons({biSystemMenu, biMinimize});
    SetPosition(poScreenCenter);
    SetClientWidth(761);
    SetClientHeight(295);
    SetColor(clSilver);

    auto* top = new TPanel(this);
    top->SetParent(this);
    top->SetAlign(alTop);
    top->SetHeight(41);
    top->SetBevelOuter(bvLowered);
    Navigator = new TDBNavigator(this);
    Navigator->SetParent(top);
    Navigator->SetBounds(8, 8, 240, 25);
    // Deleting through the navigator asks for no confirmation.
    Navigator->SetConfirmDelete(false);
    auto* filter = new TSpeedButton(this);
    filter->SetParent(top);
    filter->SetBounds(256, 8, 25, 25);
    filter->Glyph()->SetImage(FunnelGlyph());
    auto* caption = new TLabel(this);
    caption->SetParent(top);
    caption->SetAlignment(taCenter);
    caption->SetAutoSize(false);
    caption->SetBounds(290, 5, 150, 13);
    caption->Font()->SetColor(clNavy);
    caption->SetCaption(u"Tárolt rekordok száma");
    Count = new TLabel(this);
    Count->SetParent(top);
    Count->SetAutoSize(false);
    Count->SetAlignment(taCenter);
    Count->SetBounds(290, 21, 150, 13);
    Count->Font()->SetColor(clBlue);
    Search = new TEdit(this);
    Search->SetParent(top);
    Search->SetBounds(450, 10, 190, 21);
    Search->SetMaxLength(6);
    auto* close = new TBitBtn(this);
    close->SetParent(top);
    close->SetBounds(660, 8, 90, 25);
    close->SetCaption(u"Befejezés");
    close->SetKind(bkClose);

    auto* bottom = new TPanel(this);
    bottom->SetParent(this);
    bottom->SetAlign(alClient);
    bottom->SetBevelOuter(bvLowered);
    Grid = new TDBGrid(this);
    Grid->SetParent(bottom);
    Grid->SetBounds(4, 4, 482, 246);
    Grid->Font()->SetColor(clBlue);
    Grid->TitleFont()->SetColor(clNavy);
    Grid->TitleFont()->SetStyle({fsBold});
    // Columns bind to fields by name, so KOD and MEGNEV must match the data set's field names; the
    // widths 45 + 400 fit inside the 482-pixel grid.
    TColumn* kod = Grid->Columns()->Add();
    kod->SetFieldName(u"KOD");
    kod->Title()->SetCaption(u"Kód");
    kod->Title()->SetAlignment(taCenter);
    kod->SetWidth(45);
    TColumn* name = Grid->Columns()->Add();
    name->SetFieldName(u"MEGNEV");
    name->Title()->SetCaption(u"Megnevezés");
    name->SetWidth(400);
    auto* memo_caption = new TLabel(this);
    memo_caption->SetParent(bottom);
    memo_caption->SetBounds(494, 4, 40, 13);
    memo_caption->Font()->SetColor(clNavy);
    memo_caption->Font()->SetStyle({fsBold});
    memo_caption->SetCaption(u"Leírás:");
    // The memo and the edit get their data source and field from the test, once the table exists.
    Memo = new TDBMemo(this);
    Memo->SetParent(bottom);
    Memo->SetBounds(494, 20, 260, 200);
    Memo->SetScrollBars(ssVertical);
    Name = new TDBEdit(this);
    Name->SetParent(bottom);
    Name->SetBounds(494, 226, 260, 21);
  }
  TDBNavigator* Navigator;
  TLabel* Count;
  TEdit* Search;
  TDBGrid* Grid;
  TDBMemo* Memo;
  TDBEdit* Name;
};

TEST_F(GuiScreenshot, GridNavigatorAndEdits) {
  // Three fields: a six-character code, a 40-character name and a memo that the memo control
  // shows.
  memds::TMemDataSet table({{u"KOD", ftString, 6}, {u"MEGNEV", ftString, 40},
                            {u"LEIRAS", ftMemo, 0}},
                           u"tbl_03");
  const char16_t* names[] = {u"Törvényhozó, országos szintű vezető",
                             u"Államigazgatási vezető",
                             u"Érdekképviseleti vezető",
                             u"Gazdálkodó szervezet vezetője",
                             u"Ügyvezető igazgató",
                             u"Őrszemélyzet vezetője"};
  // Thirty rows: codes run 1110, 1117 and so on up to 1110 + 29 * 7 = 1313, and the names cycle
  // through the six entries, so row 6 repeats row 0's name.
  for (int i = 0; i < 30; ++i)
    table.AddRow({Variant(os::IntToStr(1110 + i * 7)), Variant(String(names[i % 6])),
                  Variant(u"A foglalkozás rövid leírása, amely több sorba\r\ntördelődik.")});
  // One data source on the stack links the table to every data-aware control on the form.
  TDataSource source(nullptr, &table);
  DataSampleForm* form = nullptr;
  app()->CreateForm(form);
  // Every control is bound before Open, so each sees the data set as it opens.
  form->Navigator->SetDataSource(&source);
  form->Grid->SetDataSource(&source);
  form->Memo->SetDataSource(&source);
  form->Memo->SetDataField(u"LEIRAS");
  form->Name->SetDataSource(&source);
  form->Name->SetDataField(u"MEGNEV");
  table.Open();
  // Set by hand after opening; with thirty rows it reads 30.
  form->Count->SetCaption(os::IntToStr(table.RecordCount()));
  // From the first record, moving by two makes the third record current for the screenshot.
  table.MoveBy(2);

  QImage shot;
  guitest::WhileModal(form, [&] {
    form->Grid->SetFocus();
    // Index 1 is the second column, MEGNEV, so the typed text goes into the name.
    form->Grid->SetSelectedIndex(1);
    // Editing the current row: the indicator shows the I-beam, the editor is open.
    guitest::TypeText(form->Grid->Widget(), "Ú");
    guitest::TypeText(nullptr, "j megnevezés");
    guitest::ProcessEvents();
    shot = form->Widget()->grab().toImage();
    // Cancel discards the typed name so the table leaves edit mode before the form closes.
    table.Cancel();
  });
  QString path = guitest::OutputDir() + "/grid-navigator-edits.png";
  EXPECT_TRUE(shot.save(path));
  std::printf("screenshot: %s\n", path.toStdString().c_str());
  ASSERT_EQ(shot.size(), QSize(761, 295));
  // The application and its forms go while table and source are still in scope, since the form's
  // controls refer to source.
  DestroyApp();
}

}  // namespace
