/*
 * Turns the shared table window into a read-only search window, and for printable designs adds a
 * button that previews the current record. The print path narrows the table with a temporary
 * filter. It always tries to put the earlier filter back before any error is passed on.
 */
#include "app/SearchForm.h"

#include <QImage>
#include <QPainter>
#include <exception>

#include "app/FilterCondition.h"
#include "report/engine/BrisaRpt.h"

namespace {

// The print button's glyph: a small printer, drawn here as no picture ships
// with the register for it.
QImage PrinterGlyph() {
  // A 16×16 transparent image: a white paper tray above a grey body, and a white sheet below it,
  // outlined in dark blue.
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
    // At 32, just right of the filter button, which spans 4 to 29.
    SpeedButton2 = gui::Place<TSpeedButton>(this, Panel1, 32, 8, 25, 25);
    SpeedButton2->SetName(u"SpeedButton2");
    SpeedButton2->SetHint(u"Nyomtatás|Kiválasztott rekord adatainak nyomtatása !");
    SpeedButton2->Glyph()->SetImage(PrinterGlyph());
    SpeedButton2->SetOnClick([this](TObject* Sender) { SpeedButton2Click(Sender); });
  }

  DBGrid1->SetReadOnly(true);
  DBGrid1->SetOptions({dgTitles, dgIndicator, dgColumnResize, dgColLines, dgRowLines, dgTabs, dgConfirmDelete,
                       dgCancelOnExit});
  // Designs without a description have no memo, so DBMemo1 is null in the crosswalk's window.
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

String TSearchForm::RecordFilter(const String& Code) { return u"KOD = " + FilterLiteral(Code); }

void TSearchForm::SpeedButton2Click(TObject*) {
  // With no report, no print button or a closed table, the method returns before touching the
  // filter or the button.
  TBrisaRep* report = report_ ? report_() : nullptr;
  if (!report || !SpeedButton2 || !TableOpen()) return;
  TZelTable* table = Table();
  const String oldText = table->Filter();
  const TFilterOptions oldOptions = table->FilterOptions();
  const bool oldOn = table->Filtered();
  // The code is read before any filter change, while the current record is still the one the user
  // chose.
  const String code = table->FieldByName(u"KOD").AsString();

  SpeedButton2->SetEnabled(false);
  std::exception_ptr failure;
  try {
    table->SetFiltered(false);
    table->SetFilterText(RecordFilter(code));
    table->SetFilterOptions(TFilterOptions{foNoPartialCompare});
    table->SetFiltered(true);
    report->Preview();
  } catch (...) {
    // The preview's failure is kept rather than raised, so the restore below still runs.
    failure = std::current_exception();
  }
  // Off first: the earlier text is only kept until the earlier state asks
  // for it, so a text the table once refused never meets the table here.
  try {
    table->SetFiltered(false);
    table->SetFilterText(oldText);
    table->SetFilterOptions(oldOptions);
    table->SetFiltered(oldOn);
  } catch (...) {
    // A restore failure is kept only when the preview did not fail first. The filter is then
    // switched off, with its own error ignored, leaving the table unfiltered rather than half
    // restored.
    if (!failure) failure = std::current_exception();
    try {
      table->SetFiltered(false);
    } catch (...) {
    }
  }
  // The button comes back and the count is refreshed even after a failure, before the kept
  // exception is raised again.
  SpeedButton2->SetEnabled(true);
  ShowRecordCount();
  if (failure) std::rethrow_exception(failure);
}
