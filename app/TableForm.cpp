/*
 * Builds the window the search and maintenance windows share from a TTableFormDesign. The top
 * panel holds the filter button, the record count, the search box and the close button. The lower
 * panel holds the grid and, for designs with a description, the memo. The search box's popup
 * switches between the design's two orders, each setting an index and the box's length. Typing
 * finds the nearest key in the current index. The derived windows call the small reset helpers on
 * show, each in its own order.
 */
#include "app/TableForm.h"

#include <QImage>
#include <QPainter>

#include "platform/gui/GuiApplication.h"
#include "platform/os/OsString.h"

namespace {

constexpr int kTopPanelHeight = 41;
constexpr const char16_t* kSearchHint =
    u"Keresendő kifejezés|Jobb egérgomb: Keresés tárgyának és az adatok rendezettségének megváltoztatása !";

// The filter button's glyph: a funnel, drawn here as no picture ships with
// the register for it.
QImage FunnelGlyph() {
  // A 16×16 transparent image with an antialiased blue funnel; the half-pixel points put its
  // 1-pixel outline on pixel centres.
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QColor(0, 0, 128));
  painter.setBrush(QColor(64, 96, 192));
  const QPointF funnel[] = {{1.5, 2.5}, {14.5, 2.5}, {9.5, 8.5}, {9.5, 14.5}, {6.5, 12.5}, {6.5, 8.5}};
  painter.drawPolygon(funnel, 6);
  return image;
}

}  // namespace

// Code tables search by code (6 characters) or by name (40), show both columns with a centred code
// title, and have the description memo.
TTableFormDesign CodeTableDesign(const String& Name, const String& Caption, int ClientWidth, TZelTable* Table,
                                 TDataSource* Source) {
  return {Name,
          Caption,
          ClientWidth,
          Table,
          Source,
          {u"Kód", u"KOD", 6},
          {u"Megnevezés", u"INDMN", 40},
          {{u"KOD", u"Kód", 45, true, false}, {u"MEGNEV", u"Megnevezés", 400, false, false}},
          true};
}

// The crosswalk has no description, so its grid takes the full 808 width. Both orders are
// 6-character code orders, one for each year's code column.
TTableFormDesign CrosswalkDesign(const String& Name, const String& Caption, TZelTable* Table, TDataSource* Source) {
  return {Name,
          Caption,
          808,
          Table,
          Source,
          {u"Kód '03", u"KOD03", 6},
          {u"Kód '08", u"KOD08", 6},
          {{u"KOD03", u"Kód - '03", 60, true, true},
           {u"MEGNEV03", u"Megnevezés - '03", 320, false, false},
           {u"KOD08", u"Kód - '08", 60, true, true},
           {u"MEGNEV08", u"Megnevezés - '08", 320, false, false}},
          false};
}

TTableForm::TTableForm(TComponent* Owner, TTableFormDesign Layout)
    : TForm(Owner), design_(std::move(Layout)), table_(design_.Table) {
  SetName(design_.Name);
  SetCaption(design_.Caption);
  SetBorderStyle(bsSingle);
  SetBorderIcons({biSystemMenu, biMinimize});
  SetPosition(poScreenCenter);
  SetClientWidth(design_.ClientWidth);
  SetClientHeight(295);
  SetShowHint(true);

  // The popup must exist before the top panel, whose search box takes it as its menu. The lower
  // panel sets Panel1's tab order, so it comes after the top panel.
  BuildPopup();
  BuildTopPanel();
  BuildLowerPanel();
  SpeedButton1->SetOnClick([this](TObject* Sender) { SpeedButton1Click(Sender); });
  // The search box first; Enter there goes on to the grid.
  SetActiveControl(Edit1);
}

TTableForm::~TTableForm() = default;

void TTableForm::BuildPopup() {
  PopupMenu1 = new TPopupMenu(this);
  PopupMenu1->SetName(u"PopupMenu1");
  auto item = [this](const char16_t* Name, const String& Caption) {
    auto* made = new TMenuItem(this);
    made->SetName(Name);
    made->SetCaption(Caption);
    PopupMenu1->Items()->Add(made);
    return made;
  };
  // The separator sits between the two orders. Both orders are auto-checking radio items, so a
  // click moves the check to the chosen one.
  Kd1 = item(u"Kd1", design_.First.Caption);
  N1 = item(u"N1", u"-");
  Magyar1 = item(u"Magyar1", design_.Second.Caption);
  for (TMenuItem* choice : {Kd1, Magyar1}) {
    choice->SetRadioItem(true);
    choice->SetAutoCheck(true);
  }
  Kd1->SetChecked(true);
  Kd1->SetOnClick([this](TObject* Sender) { Kd1Click(Sender); });
  Magyar1->SetOnClick([this](TObject* Sender) { Magyar1Click(Sender); });
}

void TTableForm::BuildTopPanel() {
  const int width = design_.ClientWidth;
  Panel1 = gui::Place<TPanel>(this, this, 0, 0, width, kTopPanelHeight);
  Panel1->SetName(u"Panel1");
  Panel1->SetAlign(alTop);

  SpeedButton1 = gui::Place<TSpeedButton>(this, Panel1, 4, 8, 25, 25);
  SpeedButton1->SetName(u"SpeedButton1");
  SpeedButton1->Glyph()->SetImage(FunnelGlyph());

  // Controls are placed from the right edge. For the 808-wide crosswalk the labels sit at 338, the
  // search box at 478–698 and the close button at 708–800.
  Label1 = gui::Place<TLabel>(this, Panel1, width - 470, 5, 135, 15);
  Label1->SetName(u"Label1");
  Label1->SetAutoSize(false);
  Label1->SetAlignment(taCenter);
  Label1->Font()->SetColor(clNavy);
  Label1->SetCaption(u"Tárolt rekordok száma");
  Label2 = gui::Place<TLabel>(this, Panel1, width - 470, 21, 135, 15);
  Label2->SetName(u"Label2");
  Label2->SetAutoSize(false);
  Label2->SetAlignment(taCenter);
  Label2->Font()->SetColor(clBlue);
  Label2->SetCaption(u"0");

  Edit1 = gui::Place<TEdit>(this, Panel1, width - 330, 10, 220, 21);
  Edit1->SetName(u"Edit1");
  // The box starts with the first order's length, matching Kd1, which is checked in the popup.
  Edit1->SetMaxLength(design_.First.MaxLength);
  Edit1->SetPopupMenu(PopupMenu1);
  Edit1->SetHint(kSearchHint);
  Edit1->SetOnChange([this](TObject* Sender) { Edit1Change(Sender); });
  Edit1->SetOnKeyPress([this](TObject* Sender, char16_t& Key) { Edit1KeyPress(Sender, Key); });

  BitBtn1 = gui::Place<TBitBtn>(this, Panel1, width - 100, 8, 92, 25);
  BitBtn1->SetName(u"BitBtn1");
  BitBtn1->SetCaption(u"Befejezés");
  BitBtn1->SetHint(u"Befejezés !");

  // Within the top panel the buttons come before the search box, so the
  // round from the search box runs through the lower panel first: search
  // box, grid, memo, then the navigator and the buttons.
  BitBtn1->SetTabOrder(0);
  Edit1->SetTabOrder(1);
}

void TTableForm::BuildLowerPanel() {
  // Starts below the 41-pixel top panel with the remaining 254 of the 295 height, then fills the
  // client area.
  Panel2 = gui::Place<TPanel>(this, this, 0, kTopPanelHeight, design_.ClientWidth, 295 - kTopPanelHeight);
  Panel2->SetName(u"Panel2");
  Panel2->SetAlign(alClient);
  Panel1->SetTabOrder(0);
  Panel2->SetTabOrder(1);

  // Read after alignment. The grid keeps 4 pixels above and below, and the memo starts 22 down
  // under its caption.
  const int height = Panel2->ClientHeight();
  // With a description the grid is 480 wide and the memo starts at 492, reaching to 4 pixels from
  // the right edge. Without one the grid spans the width less 8, e.g. 800 of 808.
  const int gridWidth = design_.Description ? 480 : design_.ClientWidth - 8;
  DBGrid1 = gui::Place<TDBGrid>(this, Panel2, 4, 4, gridWidth, height - 8);
  DBGrid1->SetName(u"DBGrid1");
  DBGrid1->SetDataSource(design_.Source);
  DBGrid1->Font()->SetColor(clBlue);
  DBGrid1->TitleFont()->SetColor(clNavy);
  DBGrid1->TitleFont()->SetStyle({fsBold});
  for (const TTableFormColumn& c : design_.Columns) {
    TColumn* column = DBGrid1->Columns()->Add();
    column->SetFieldName(c.FieldName);
    column->Title()->SetCaption(c.Title);
    column->SetWidth(c.Width);
    if (c.CentredTitle) column->Title()->SetAlignment(taCenter);
    if (c.CentredValues) column->SetAlignment(taCenter);
  }
  DBGrid1->SetTabOrder(0);

  // Nulled first, so designs without a description leave both null for the callers that test them.
  Label3 = nullptr;
  DBMemo1 = nullptr;
  if (!design_.Description) return;
  const int memoLeft = gridWidth + 12;
  Label3 = gui::Place<TLabel>(this, Panel2, memoLeft, 4, 60, 15);
  Label3->SetName(u"Label3");
  Label3->Font()->SetColor(clNavy);
  Label3->Font()->SetStyle({fsBold});
  Label3->SetCaption(u"Leírás:");
  DBMemo1 = gui::Place<TDBMemo>(this, Panel2, memoLeft, 22, design_.ClientWidth - memoLeft - 4, height - 26);
  DBMemo1->SetName(u"DBMemo1");
  DBMemo1->SetDataSource(design_.Source);
  DBMemo1->SetDataField(u"LEIRAS");
  DBMemo1->SetScrollBars(ssVertical);
  DBMemo1->SetTabOrder(1);
}

// Only the left edge is a parameter; the top stays 8 and the size 25×25, as in the top panel.
void TTableForm::PlaceFilterButton(int Left) { SpeedButton1->SetBounds(Left, 8, 25, 25); }

void TTableForm::ShowRecordCount() {
  // A closed table shows 0 and is not asked for a count.
  Label2->SetCaption(TableOpen() ? os::IntToStr(table_->RecordCount()) : String(u"0"));
}

// Only the table's index changes here; MarkFirstOrder resets the box and menu, so windows reset
// both on show.
void TTableForm::SelectFirstOrder() {
  if (TableOpen()) table_->SetIndexName(design_.First.IndexName);
}

void TTableForm::EmptySearchBox() { Edit1->Clear(); }

void TTableForm::MarkFirstOrder() {
  Edit1->SetMaxLength(design_.First.MaxLength);
  Kd1->SetChecked(true);
}

void TTableForm::Edit1Change(TObject*) {
  if (!TableOpen()) return;
  try {
    // The text goes in as a key value: quotes, "*", "%" and the like are
    // characters of the key like any other.
    table_->FindNearest({Variant(Edit1->Text())});
  } catch (const EDatabaseError&) {
    // Only database errors become this message; any other exception leaves the change handler.
    Application()->MessageBox(u"Hiba történt !!!", u"Adatok keresése:", MB_OK);
  }
}

void TTableForm::Edit1KeyPress(TObject*, char16_t& Key) {
  // Key 13 is Enter. Focus moves forward to the next tab stop, and Key itself is left unchanged.
  if (Key == 13) SelectNext(Edit1, true, true);
}

// The index changes only on an open table, but the box's length always, so the box matches the
// checked order even while the table is closed.
void TTableForm::Kd1Click(TObject*) {
  if (TableOpen()) table_->SetIndexName(design_.First.IndexName);
  Edit1->SetMaxLength(design_.First.MaxLength);
}

void TTableForm::Magyar1Click(TObject*) {
  if (TableOpen()) table_->SetIndexName(design_.Second.IndexName);
  Edit1->SetMaxLength(design_.Second.MaxLength);
}

void TTableForm::SpeedButton1Click(TObject*) {
  // The filter window is asked for at each click. With no provider or a null window nothing
  // happens; otherwise it is shown modally.
  if (TCustomForm* window = filterWindow_ ? filterWindow_() : nullptr) window->ShowModal();
}
