// The labels whose text comes from the data: `TBxDBText` prints the current
// value of a data-set field (through a display mask chosen by the field's
// class, a memo as wrapped lines), `TBxExpr` the value of a report
// expression, folding its aggregates once per record of the controller it
// registers with, and `TBxSysData` the time, the date, the page number, the
// report's title or its record counters. Each computes its text into the
// label's print caption (or its lines) and prints as a label.
//
// Field values, masks and expressions come from outside (the data, the
// layout): whatever they hold, a control prints a text, an expression
// error's message or the empty text, and never raises out of `Print`.
#pragma once

#include <memory>

#include "report/engine/BxExpr.h"
#include "report/engine/BxLabel.h"

class TDataSet;
class TField;

namespace bx {
// The texts the design-time captions show.
inline constexpr const char16_t* kExprNone = u"none";

// A field's text through a mask, by the field's class, with the process's
// format settings: a string field and a field without a mask give the
// display text, a null the empty text, a failed conversion the empty text.
// Memo and blob fields are the caller's (their text goes into lines).
String MaskedFieldText(const TField& field, const String& mask);
// An expression value's text: numbers through the mask ("%m" in it makes
// it a `Format` template over the double), texts as they are, logical
// values "True" and "False", an error its message. A failed format gives
// the empty text.
String ExpressionText(const TBxEvResult& value, const String& mask);
}  // namespace bx

class TBxDBText : public TBxCustomLabel {
 public:
  explicit TBxDBText(TComponent* owner);
  ~TBxDBText() override;

  // ---- properties ----
  TDataSet* DataSet() const { return FDataSet; }
  // The control forgets a data set that is destroyed.
  void SetDataSet(TDataSet* value);
  const String& DataField() const { return FDataField; }
  void SetDataField(const String& value);
  const String& Mask() const { return FMask; }
  void SetMask(const String& value) { FMask = value; }
  // The data source older layouts name; its data set is taken once
  // loading ends.
  const String& DataSourceName() const { return FDataSourceName; }
  void SetDataSourceName(const String& value) { FDataSourceName = value; }

  bool GetCaptionBased() const override { return !IsMemo; }
  // Right-to-left reading mirrors the alignment of text-like fields only:
  // numbers, dates and times keep theirs.
  bool UseRightToLeftAlignment() const;

  // ---- the printable protocol ----
  void Prepare() override;
  void Unprepare() override;
  void Print(int x, int y) override;
  void GetFieldString(String& text) override;
  void GetExpandedHeight(double& height) override;
  void Loaded() override;

  // ---- the bound field during a run ----
  TField* Field = nullptr;
  int FieldNo = -1;
  bool FieldOK = false;
  bool IsMemo = false;

 protected:
  void Notification(TComponent* component, TOperation operation) override;
  TAlignment EffectiveAlignment() const override;

 private:
  // The field of the current record: again by number from a data set whose
  // field objects are made afresh when it opens.
  TField* CurrentField() const;
  // The field text into the print caption, or a memo's into the lines;
  // nothing when the control cannot print.
  void TakeFieldText();
  // The caption outside a run: the data field's name, else the control's.
  void ShowDesignCaption();

  String FDataSourceName;
  TDataSet* FDataSet = nullptr;
  String FDataField;
  String FMask;
};

class TBxExpr : public TBxCustomLabel {
 public:
  explicit TBxExpr(TComponent* owner);
  ~TBxExpr() override;

  // ---- properties ----
  const String& Expression() const { return FExpression; }
  void SetExpression(const String& value);
  const String& Mask() const { return FMask; }
  void SetMask(const String& value);
  // A `TBrisaRep` or a `TBxSubDetail` whose controller tells the control
  // of every record; forgotten when it is destroyed.
  TComponent* Master() const { return FMaster; }
  void SetMaster(TComponent* value);
  bool ResetAfterPrint() const { return FResetAfterPrint; }
  void SetResetAfterPrint(bool value) { FResetAfterPrint = value; }
  TBxEvaluator* Evaluator() const { return FEvaluator.get(); }

  // The expression's value; an error value when it is not prepared.
  TBxEvResult Value();
  // Clears the aggregate totals.
  void Reset();
  TBxClassRef<TBxPrintableEditor> GetEditorClass() const override;

  // ---- the printable protocol ----
  void Prepare() override;
  // Code 0 (a record of the master): the aggregates fold once.
  void Notify(TObject* sender, uint8_t operation) override;
  void Print(int x, int y) override;
  void Unprepare() override;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  void ShowDesignCaption();

  std::unique_ptr<TBxEvaluator> FEvaluator;
  String FExpression;
  String FMask;
  TComponent* FMaster = nullptr;
  bool FResetAfterPrint = false;
};

enum TBxSysDataType { bxsTime, bxsDate, bxsDateTime, bxsPageNumber, bxsReportTitle, bxsDetailCount, bxsDetailNo };

namespace bx {
// "Time", "Date", "Date/Time", "Page#", "Report title", "Detail count",
// "Detail no"; the empty text for a value outside the kinds.
String SysDataKindName(TBxSysDataType kind);
}  // namespace bx

class TBxSysData : public TBxCustomLabel {
 public:
  explicit TBxSysData(TComponent* owner);

  TBxSysDataType Data() const { return FData; }
  void SetData(TBxSysDataType value);
  // Printed in front of the value.
  const String& Text() const { return FText; }
  void SetText(const String& value);

  void Print(int x, int y) override;

 private:
  // The text, then the kind's name in brackets.
  void ShowDesignCaption();

  TBxSysDataType FData = bxsTime;
  String FText;
};
