#include "report/engine/BxCtrlsData.h"

#include <cmath>
#include <exception>

#include "platform/data/DataSet.h"
#include "platform/data/DataSource.h"
#include "platform/data/Fields.h"
#include "platform/os/FormatSettings.h"
#include "report/engine/BrisaRpt.h"
#include "report/engine/BxControllers.h"

namespace {

// A text as a list of lines, broken at CR LF, LF or CR.
std::vector<String> SplitLines(const String& text) {
  std::vector<String> lines;
  String line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      lines.push_back(std::move(line));
      line.clear();
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

bool IsMemoField(const TField* field) { return dynamic_cast<const TBlobField*>(field) != nullptr; }

}  // namespace

// ---- value texts ----

String bx::MaskedFieldText(const TField& field, const String& mask) {
  try {
    if (mask.empty() || dynamic_cast<const TStringField*>(&field)) return field.DisplayText();
    // A null has no number or date to show: 0 would print as a value (and
    // a null date as the first day of the calendar).
    if (field.IsNull()) return String();
    const TFormatSettings settings = DefaultFormatSettings();
    const TFieldType type = field.DataType();
    if (dynamic_cast<const TIntegerField*>(&field)) return FormatFloat(mask, double(field.AsInteger()), settings);
    if (dynamic_cast<const TLargeintField*>(&field)) return FormatFloat(mask, double(field.AsLargeInt()), settings);
    if (type == ftBCD || type == ftFMTBcd) return FormatFloat(mask, field.AsVariant().AsDouble(), settings);
    if (dynamic_cast<const TFloatField*>(&field)) return FormatFloat(mask, field.AsFloat(), settings);
    if (dynamic_cast<const TDateTimeField*>(&field)) return FormatDateTime(mask, field.AsDateTime(), settings);
    // The other classes have no masked form: their display text.
    return field.DisplayText();
  } catch (const std::exception&) {
    return String();
  }
}

String bx::ExpressionText(const TBxEvResult& value, const String& mask) {
  try {
    const TFormatSettings settings = DefaultFormatSettings();
    switch (value.Kind) {
      case resInt:
      case resDouble: {
        const double number = value.Kind == resInt ? double(value.intResult) : value.dblResult;
        // A money mask is a template of the string formatting; an integer
        // total (a SUM of integer fields) is money as much as a double one.
        if (mask.find(u"%m") != String::npos) {
          String text;
          return TryFormatV(mask, {os::FormatArg(number)}, text, settings) ? text : String();
        }
        return FormatFloat(mask, number, settings);
      }
      case resString: return value.StringVal;
      case resBool: return value.booResult ? u"True" : u"False";
      case resError: return value.StringVal;
    }
  } catch (const std::exception&) {
  }
  return String();
}

// ---- TBxDBText ----

TBxDBText::TBxDBText(TComponent* owner) : TBxCustomLabel(owner) {}

TBxDBText::~TBxDBText() = default;

void TBxDBText::SetDataSet(TDataSet* value) {
  if (FDataSet == value) return;
  if (FDataSet) FDataSet->RemoveFreeNotification(this);
  FDataSet = value;
  if (FDataSet) FDataSet->FreeNotification(this);
}

void TBxDBText::SetDataField(const String& value) {
  FDataField = value;
  ShowDesignCaption();
}

void TBxDBText::ShowDesignCaption() { SetCaption(FDataField.empty() ? Name() : FDataField); }

void TBxDBText::Notification(TComponent* component, TOperation operation) {
  TBxCustomLabel::Notification(component, operation);
  if (operation == opRemove && component == FDataSet) {
    FDataSet = nullptr;
    Field = nullptr;
    FieldOK = false;
  }
}

void TBxDBText::Loaded() {
  TBxCustomLabel::Loaded();
  if (FDataSourceName.empty() || !Owner()) return;
  if (auto* source = dynamic_cast<TDataSource*>(Owner()->FindComponent(FDataSourceName)))
    SetDataSet(source->DataSet());
}

bool TBxDBText::UseRightToLeftAlignment() const {
  if (!RightToLeft()) return false;
  const TField* field = FieldOK ? CurrentField() : nullptr;
  if (!field) return true;
  const TFieldType type = field->DataType();
  return type == ftUnknown || type == ftString || type == ftBoolean || (type > ftDateTime && type != ftAutoInc);
}

TAlignment TBxDBText::EffectiveAlignment() const {
  return UseRightToLeftAlignment() ? TBxCustomLabel::EffectiveAlignment() : Alignment();
}

TField* TBxDBText::CurrentField() const {
  if (!FieldOK || !FDataSet) return nullptr;
  if (FDataSet->DefaultFields()) return FieldNo >= 0 && FieldNo < FDataSet->FieldCount() ? &FDataSet->Fields(FieldNo) : nullptr;
  return Field;
}

void TBxDBText::Prepare() {
  TBxCustomLabel::Prepare();
  Field = nullptr;
  FieldNo = -1;
  FieldOK = false;
  IsMemo = false;
  if (!FDataSet) return;
  Field = FDataSet->FindField(FDataField);
  if (!Field) return;
  FieldNo = Field->Index();
  FieldOK = true;
  IsMemo = IsMemoField(Field);
  if (IsMemo) SetPrintCaption(String());
}

void TBxDBText::Unprepare() {
  Field = nullptr;
  TBxCustomLabel::Unprepare();
  ShowDesignCaption();
}

void TBxDBText::TakeFieldText() {
  if (!CanPrint()) return;
  TField* field = CurrentField();
  // The control prints lines only while its field is a memo: a field gone
  // with its data set (or another class at its number after a reopen)
  // would otherwise leave the last record's lines printing.
  IsMemo = field && IsMemoField(field);
  if (!IsMemo && !Lines().empty()) SetLines({});
  if (IsMemo) {
    std::vector<String> lines;
    try {
      lines = SplitLines(field->AsString());
    } catch (const std::exception&) {
      lines.clear();
    }
    SetLines(lines);
    return;
  }
  SetPrintCaption(field ? bx::MaskedFieldText(*field, FMask) : String());
}

void TBxDBText::Print(int x, int y) {
  if (!CanPrint()) return;
  // Going on from an earlier page the control prints the rest of the text
  // it began with.
  if (PrintFinished()) TakeFieldText();
  TBxCustomLabel::Print(x, y);
}

void TBxDBText::GetFieldString(String& text) {
  if (!CanPrint()) return;
  TField* field = CurrentField();
  if (field && IsMemoField(field)) {
    TakeFieldText();
    return;
  }
  text = field ? bx::MaskedFieldText(*field, FMask) : String();
}

void TBxDBText::GetExpandedHeight(double& height) {
  TakeFieldText();
  FormatLines();
  TCustomBrisaRep* report = ParentReport();
  const int zoom = report ? report->Zoom() : Zoom();
  const double line = report ? double(report->TextHeight(*Font(), u"W")) * zoom / 100 : 0;
  height = line * double(FormattedLines().size());
}

// ---- TBxExpr ----

TBxExpr::TBxExpr(TComponent* owner) : TBxCustomLabel(owner), FEvaluator(std::make_unique<TBxEvaluator>()) {
  ShowDesignCaption();
}

TBxExpr::~TBxExpr() {
  if (FMaster) FMaster->RemoveFreeNotification(this);
}

void TBxExpr::ShowDesignCaption() {
  SetCaption(FExpression.empty() ? u"(" + String(bx::kExprNone) + u")" : FExpression);
}

void TBxExpr::SetExpression(const String& value) {
  FExpression = value;
  ShowDesignCaption();
}

void TBxExpr::SetMask(const String& value) {
  FMask = value;
  ShowDesignCaption();
}

void TBxExpr::SetMaster(TComponent* value) {
  if (FMaster == value) return;
  if (FMaster) FMaster->RemoveFreeNotification(this);
  FMaster = value;
  if (FMaster) FMaster->FreeNotification(this);
}

void TBxExpr::Notification(TComponent* component, TOperation operation) {
  TBxCustomLabel::Notification(component, operation);
  if (operation == opRemove && component == FMaster) FMaster = nullptr;
}

TBxEvResult TBxExpr::Value() {
  if (!FEvaluator->Prepared()) return TBxEvResult::Error();
  try {
    return FEvaluator->Value();
  } catch (const std::exception& e) {
    return TBxEvResult::Error(os::Utf8ToString(e.what()));
  }
}

void TBxExpr::Reset() { FEvaluator->Reset(); }

TBxClassRef<TBxPrintableEditor> TBxExpr::GetEditorClass() const {
  return TBxClassRef<TBxPrintableEditor>{u"TBxExprEditor", nullptr};
}

void TBxExpr::Prepare() {
  TBxCustomLabel::Prepare();
  TCustomBrisaRep* report = ParentReport();
  FEvaluator->SetDataSets(report ? report->AllDataSets() : nullptr);
  FEvaluator->SetEnvironment(report ? report->Functions() : nullptr);
  FEvaluator->Prepare(FExpression);
  if (auto* rep = dynamic_cast<TBrisaRep*>(FMaster))
    rep->AddNotifyClient(this);
  else if (auto* sub = dynamic_cast<TBxSubDetail*>(FMaster))
    sub->AddNotifyClient(this);
  else if (!FMaster && report && FEvaluator->IsAggreg())
    report->AddNotifyClient(this);
  Reset();
}

void TBxExpr::Notify(TObject* sender, uint8_t operation) {
  TBxCustomLabel::Notify(sender, operation);
  if (operation != 0 || !FEvaluator->Prepared()) return;
  try {
    FEvaluator->DoAggregate();
  } catch (const std::exception&) {
    // A record the expression cannot fold leaves the totals as they were.
  }
}

void TBxExpr::Print(int x, int y) {
  if (!CanPrint()) return;
  // The value is taken when the control begins; the rest of a stretched
  // text printed on a later page is the same text.
  const bool begins = PrintFinished();
  if (begins) SetPrintCaption(bx::ExpressionText(Value(), FMask));
  TBxCustomLabel::Print(x, y);
  // Totals start again once their value is in the caption: the rest of a
  // stretched total prints from there. Waiting for the print that finishes
  // would never reset a total whose rest is dropped (a page footer cannot
  // grow, so the band ends it unfinished).
  if (FResetAfterPrint && begins) Reset();
}

void TBxExpr::Unprepare() {
  FEvaluator->SetDataSets(nullptr);
  FEvaluator->UnPrepare();
  TBxCustomLabel::Unprepare();
  ShowDesignCaption();
}

// ---- TBxSysData ----

String bx::SysDataKindName(TBxSysDataType kind) {
  switch (kind) {
    case bxsTime: return u"Time";
    case bxsDate: return u"Date";
    case bxsDateTime: return u"Date/Time";
    case bxsPageNumber: return u"Page#";
    case bxsReportTitle: return u"Report title";
    case bxsDetailCount: return u"Detail count";
    case bxsDetailNo: return u"Detail no";
  }
  return String();
}

TBxSysData::TBxSysData(TComponent* owner) : TBxCustomLabel(owner) { ShowDesignCaption(); }

void TBxSysData::ShowDesignCaption() {
  SetCaption(FText + u"(" + bx::SysDataKindName(FData) + u")");
  Invalidate();
}

void TBxSysData::SetData(TBxSysDataType value) {
  FData = value;
  ShowDesignCaption();
}

void TBxSysData::SetText(const String& value) {
  FText = value;
  ShowDesignCaption();
}

void TBxSysData::Print(int x, int y) {
  if (!CanPrint()) return;
  TCustomBrisaRep* report = ParentReport();
  auto* rep = dynamic_cast<TBrisaRep*>(report);
  bool take = true;
  String value;
  try {
    const TFormatSettings settings = DefaultFormatSettings();
    switch (FData) {
      case bxsTime: value = FormatDateTime(u"t", Time(), settings); break;
      case bxsDate: value = FormatDateTime(u"c", Date(), settings); break;
      case bxsDateTime: value = FormatDateTime(u"c", Now(), settings); break;
      case bxsPageNumber: value = os::IntToStr(report ? report->PageNumber : 0); break;
      case bxsReportTitle: value = report ? report->ReportTitle() : String(); break;
      // Only a report over a data set has record counters; another keeps
      // the text it printed last.
      case bxsDetailCount:
        if (rep) value = os::IntToStr(rep->RecordCount());
        take = rep != nullptr;
        break;
      case bxsDetailNo:
        if (rep) value = os::IntToStr(rep->RecordNumber());
        take = rep != nullptr;
        break;
    }
  } catch (const std::exception&) {
    value.clear();
  }
  if (take) SetCaption(FText + value);
  TBxCustomLabel::Print(x, y);
}
