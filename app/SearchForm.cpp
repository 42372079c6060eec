#include "app/SearchForm.h"

#include <QImage>
#include <QPainter>

namespace {

// The print button's glyph: a small printer, drawn here as no picture ships
// with the register for it.
QImage PrinterGlyph() {
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setPen(QColor(0, 0, 128));
  painter.setBrush(Qt::white);
  painter.drawRect(4, 1, 8, 5);
  painter.setBrush(QColor(160, 160, 160));
  painter.drawRect(1, 6, 14, 6);
  painter.setBrush(Qt::white);
  painter.drawRect(4, 10, 8, 5);
  return image;
}

}  // namespace

TSearchForm::TSearchForm(TComponent* Owner, TTableFormDesign Layout, bool Printable)
    : TTableForm(Owner, std::move(Layout)), SpeedButton2(nullptr) {
  SpeedButton1->SetHint(u"Szűrés|Megjelenített adatok szűrése !");
  if (Printable) {
    SpeedButton2 = gui::Place<TSpeedButton>(this, Panel1, 32, 8, 25, 25);
    SpeedButton2->SetName(u"SpeedButton2");
    SpeedButton2->SetHint(u"Nyomtatás|Kiválasztott rekord adatainak nyomtatása !");
    SpeedButton2->Glyph()->SetImage(PrinterGlyph());
  }

  DBGrid1->SetReadOnly(true);
  DBGrid1->SetOptions({dgTitles, dgIndicator, dgColumnResize, dgColLines, dgRowLines, dgTabs, dgConfirmDelete,
                       dgCancelOnExit});
  if (DBMemo1) DBMemo1->SetReadOnly(true);

  BitBtn1->SetOnClick([this](TObject* Sender) { BitBtn1Click(Sender); });
  SetOnShow([this](TObject* Sender) { FormShow(Sender); });
}

void TSearchForm::FormShow(TObject*) {
  EmptySearchBox();
  MarkFirstOrder();
  SelectFirstOrder();
  ShowRecordCount();
}

void TSearchForm::BitBtn1Click(TObject*) {
  SelectFirstOrder();
  Close();
}
