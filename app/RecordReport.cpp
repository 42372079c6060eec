#include "app/RecordReport.h"

namespace {

// A position or size of the layout: millimetres as the report shows them,
// kept as the engine's native tenths.
constexpr double Mm(double Millimetres) { return Millimetres * 10; }

void SetFont(TFont& Font, int Points, TFontStyles Style) {
  Font.SetName(u"Arial");
  Font.SetSize(Points);
  Font.SetStyle(Style);
}

// A control on Band at Left, Top; Width and Height when it has a fixed size.
template <class T>
T* Place(TRecordReport* Report, TBxBand* Band, const char16_t* Name, double Left, double Top, double Width = 0,
         double Height = 0) {
  auto* control = new T(Report);
  control->SetName(Name);
  control->SetParent(Band);
  control->Size()->SetUnits(TBxUnit::Native);
  control->Size()->SetLeft(Left);
  control->Size()->SetTop(Top);
  if (Width > 0) control->Size()->SetWidth(Width);
  if (Height > 0) control->Size()->SetHeight(Height);
  return control;
}

// Opaque white, as every control but the description.
template <class T>
void Opaque(T* Control) {
  Control->SetTransparent(false);
  Control->SetColor(clWhite);
}

// A label in a box of its own size: no growing with its text, no stretching
// of its band; what does not fit is cut at the box. Set before the text and
// the font, so that the box is never fitted to a text on the way.
void FixedSize(TBxCustomLabel* Label, bool WordWrap) {
  Label->SetAutoSize(false);
  Label->SetAutoStretch(false);
  Label->SetWordWrap(WordWrap);
}

}  // namespace

TRecordReport::TRecordReport(TComponent* Owner, const TRecordReportDesign& Design) : TBrisaRep(Owner) {
  LayOut(Design);
}

TRecordReport::~TRecordReport() { StopBackgroundRun(); }

void TRecordReport::LayOut(const TRecordReportDesign& Design) {
  SetName(Design.Name);
  // Laid out in the engine's own unit; shown in millimetres afterwards.
  SetUnits(TBxUnit::Native);
  SetFont(*Font(), 10, {});
  Page()->SetPaperSize(TBxPaperSize::A4);
  Page()->SetOrientation(poPortrait);
  Page()->SetColumns(1);
  for (int margin : {TBxPage::kTopMargin, TBxPage::kBottomMargin, TBxPage::kLeftMargin, TBxPage::kRightMargin})
    Page()->SetValue(margin, Mm(10));
  Page()->SetColumnSpace(0);
  SetOptions({TBrisaReportOption::FirstPageHeader, TBrisaReportOption::LastPageFooter});
  TBrisaRepPrinterSettings& printer = PrinterSettings();
  printer.Copies = 1;
  printer.Duplex = false;
  printer.FirstPage = 0;
  printer.LastPage = 0;
  printer.OutputBin = TBxBin::Auto;
  SetPrintIfEmpty(true);
  SetReportTitle(u"Nyomtatási kép:");
  SetSnapToGrid(true);
  SetZoom(100);
  SetDataSet(Design.DataSet);

  auto band = [this](const char16_t* Name, TBxBandType Type, double Height) {
    auto* made = new TBxBand(this);
    made->SetParent(this);
    made->SetBandType(Type);
    made->SetName(Name);
    made->Size()->SetUnits(TBxUnit::Native);
    made->Size()->SetHeight(Height);
    made->SetColor(clWhite);
    return made;
  };
  BxBand1 = band(u"BxBand1", rbPageHeader, Mm(11.38));
  BxBand2 = band(u"BxBand2", rbDetail, Mm(254.00));
  BxBand3 = band(u"BxBand3", rbPageFooter, Mm(10.58));
  BxBand3->Frame()->SetDrawTop(true);

  BxLabel1 = Place<TBxLabel>(this, BxBand1, u"BxLabel1", Mm(2.65), Mm(2.12), Mm(184.41), Mm(6.09));
  FixedSize(BxLabel1, true);
  BxLabel1->SetCaption(Design.Heading);
  SetFont(*BxLabel1->Font(), 14, {fsBold, fsUnderline});
  BxLabel1->SetAlignment(taCenter);

  struct Caption {
    TBxLabel** Label;
    const char16_t* Name;
    const char16_t* Text;
    double Top;
  };
  for (const Caption& c : {Caption{&BxLabel2, u"BxLabel2", u"Kód:", 4.23},
                           Caption{&BxLabel3, u"BxLabel3", u"Megnevezés:", 10.58},
                           Caption{&BxLabel5, u"BxLabel5", u"Leírás:", 21.17}}) {
    *c.Label = Place<TBxLabel>(this, BxBand2, c.Name, Mm(2.12), Mm(c.Top));
    SetFont(*(*c.Label)->Font(), 10, {fsBold});
    (*c.Label)->SetAutoSize(true);
    (*c.Label)->SetWordWrap(false);
    (*c.Label)->SetCaption(c.Text);
  }

  struct Value {
    TBxDBText** Text;
    const char16_t* Name;
    const char16_t* Field;
    double Top;
  };
  for (const Value& v : {Value{&BxDBText1, u"BxDBText1", u"KOD", 4.23},
                         Value{&BxDBText2, u"BxDBText2", u"MEGNEV", 10.58}}) {
    TBxDBText* text = Place<TBxDBText>(this, BxBand2, v.Name, Mm(25.40), Mm(v.Top), Mm(161.13), Mm(4.50));
    FixedSize(text, true);
    SetFont(*text->Font(), 10, {});
    text->SetDataSet(Design.DataSet);
    text->SetDataField(v.Field);
    *v.Text = text;
  }

  BxDBRichText1 = Place<TBxDBRichText>(this, BxBand2, u"BxDBRichText1", Mm(4.23), Mm(27.52), Mm(182.30), Mm(220.40));
  SetFont(*BxDBRichText1->Font(), 10, {});
  BxDBRichText1->SetColor(clWindow);
  BxDBRichText1->SetAutoStretch(false);
  BxDBRichText1->SetDataSet(Design.DataSet);
  BxDBRichText1->SetDataField(u"LEIRAS");

  // The date and time of the run keep the control's own sizing: each print
  // fits the box to its one line, growing to the right from its left edge.
  // A box held at its stored width would drop the time whenever the hour
  // has two digits; grown, it still ends in the gap before the version
  // line. The stored width is set last, as the design caption shrank it.
  BxSysData1 = Place<TBxSysData>(this, BxBand3, u"BxSysData1", 0, Mm(1.32), Mm(31.75), Mm(4.50));
  BxSysData1->SetData(bxsDateTime);
  SetFont(*BxSysData1->Font(), 9, {fsBold, fsItalic});
  BxSysData1->Size()->SetWidth(Mm(31.75));

  BxLabel6 = Place<TBxLabel>(this, BxBand3, u"BxLabel6", Mm(34.40), Mm(1.32), Mm(135.73), Mm(4.50));
  FixedSize(BxLabel6, false);
  BxLabel6->SetCaption(u"Morvintódok jegyzéke V1.2.0.0");
  SetFont(*BxLabel6->Font(), 9, {fsBold});
  BxLabel6->SetAlignment(taCenter);

  BxSysData2 = Place<TBxSysData>(this, BxBand3, u"BxSysData2", Mm(171.98), Mm(1.32), Mm(7.94), Mm(4.50));
  FixedSize(BxSysData2, false);
  BxSysData2->SetData(bxsPageNumber);
  SetFont(*BxSysData2->Font(), 9, {fsBold, fsItalic});
  BxSysData2->SetAlignment(taRightJustify);

  BxLabel7 = Place<TBxLabel>(this, BxBand3, u"BxLabel7", Mm(179.65), Mm(1.32), Mm(9.26), Mm(4.50));
  FixedSize(BxLabel7, false);
  BxLabel7->SetCaption(u". oldal");
  SetFont(*BxLabel7->Font(), 9, {fsBold, fsItalic});
  BxLabel7->SetAlignment(taRightJustify);

  for (TBxCustomLabel* label : {static_cast<TBxCustomLabel*>(BxLabel1), static_cast<TBxCustomLabel*>(BxLabel2),
                                static_cast<TBxCustomLabel*>(BxLabel3), static_cast<TBxCustomLabel*>(BxLabel5),
                                static_cast<TBxCustomLabel*>(BxDBText1), static_cast<TBxCustomLabel*>(BxDBText2),
                                static_cast<TBxCustomLabel*>(BxSysData1), static_cast<TBxCustomLabel*>(BxLabel6),
                                static_cast<TBxCustomLabel*>(BxSysData2), static_cast<TBxCustomLabel*>(BxLabel7)})
    Opaque(label);

  SetUnits(TBxUnit::MM);
}
