// The batch move: rows moved between an engine data set (`ZelDataSet`) and
// either a file (dBase, separated text, XML data packet, a table file of the
// engine) through the call interface's import and export calls, or any
// other data set, with column mappings, five move modes, a filter, progress
// and counters.
//
// Mapping lines read "target=source". A file import takes a column name of
// the cursor or "$n" (a field number) as target and only "$n" (a column of
// the file, 1..32767) as source; a data-set move takes field names or "$n"
// (1-based field numbers) on both sides. Exports to a file ignore them.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/client/ZelDataSet.h"
#include "engine/foundation/services/ZelCommon.h"
#include "platform/os/Components.h"

class TZelBatchMove;

// The batch move executing on this thread (nullptr when none). Each thread
// has its own, and Execute puts back the one it found, so a batch move run
// from an OnProgress handler hands progress back to the outer one after.
TZelBatchMove* CurrentBatchMove();

// The progress callback the engine's import and export loops are given:
// the current batch move's OnProgress asked with Round(Position * 100 /
// Size) (a Size of 0 counts as Position, and 0 over 0 as 100); 1 when the
// handler set Stop, else 0.
int16_t BatchMoveProgress(int32_t Position, int32_t Size);

class TZelBatchMove : public TComponent {
 public:
  explicit TZelBatchMove(TComponent* AOwner = nullptr);
  ~TZelBatchMove() override;

  // Runs the move; MovedCount is the count of the last run that did not
  // raise.
  void Execute();

  // ---- properties ----
  TZelDataSet* ZelDataSet() const { return zelDataSet_; }
  void SetZelDataSet(TZelDataSet* Value);
  TDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(TDataSet* Value);
  const String& FileName() const { return fileName_; }
  void SetFileName(const String& Value) { fileName_ = Value; }
  TZelTableFormat FileType() const { return fileType_; }
  void SetFileType(TZelTableFormat Value) { fileType_ = Value; }
  TZelCharSet CharSet() const { return charSet_; }
  void SetCharSet(TZelCharSet Value) { charSet_ = Value; }
  char Quote() const { return quote_; }
  void SetQuote(char Value) { quote_ = Value; }
  char Separator() const { return separator_; }
  void SetSeparator(char Value) { separator_ = Value; }
  TBatchMoveDirection Direction() const { return direction_; }
  void SetDirection(TBatchMoveDirection Value) { direction_ = Value; }
  bool RecalcAutoInc() const { return recalcAutoInc_; }
  void SetRecalcAutoInc(bool Value) { recalcAutoInc_ = Value; }
  bool ColumnNames() const { return columnNames_; }
  void SetColumnNames(bool Value) { columnNames_ = Value; }
  const String& Filter() const { return filter_; }
  void SetFilter(const String& Value) { filter_ = Value; }
  const String& FilterW() const { return filter_; }
  void SetFilterW(const String& Value) { filter_ = Value; }
  const std::vector<String>& Mappings() const { return mappings_; }
  void SetMappings(const std::vector<String>& Value) { mappings_ = Value; }
  TZelBatchMode Mode() const { return mode_; }
  void SetMode(TZelBatchMode Value) { mode_ = Value; }
  TZelAdlBatchMode AdlBatchMode() const { return adlBatchMode_; }
  void SetAdlBatchMode(TZelAdlBatchMode Value) { adlBatchMode_ = Value; }
  int32_t MovedCount() const { return movedCount_; }
  int32_t ProblemCount() const { return problemCount_; }
  // Sender is the engine's data set.
  TZelProgressEvent OnProgress;

  // The 0-based index of a field of DataSet named Name or "$n" (n 1-based);
  // -1 when there is none.
  static int FindColumnIndex(const TDataSet& DataSet, const String& Name);

 protected:
  void Notification(TComponent* Component, TOperation Operation) override;

 private:
  friend int16_t BatchMoveProgress(int32_t, int32_t);
  class TCopyProgress;

  // OnProgress asked with Percent; true when the handler set Stop.
  bool Progress(int Percent);

  // The file move.
  void FileMove();
  void ExportToFile();
  void ImportFromFile();
  // One entry per field of the cursor: the 1-based file column, 0 none.
  std::vector<int16_t> ImportColumnList();
  // The last error's position text of the session ("Erfolgreich
  // importiert: ...") when the failed import left one.
  String ImportFailureText(int16_t SessHdl) const;

  // The data-set move.
  struct TMoveSides;
  void DataSetMove();
  // Walking is set once the records are walked (checks and the filter
  // passed).
  void MoveRecords(TMoveSides& Sides, int32_t& Moved, bool& Walking);
  // One entry per target field: the source field's index + 1, 0 none.
  std::vector<int> FieldMap(TDataSet& Source, TDataSet& Target) const;
  void RecreateTargetTable(TDataSet& Source, TZelTable& Target) const;
  // Whether the engine's record copy gives what the data-set path would.
  bool CanCopyInEngine(TDataSet& Source, TDataSet& Target, const std::vector<int>& Map) const;
  // Copies through the engine's record copy; false when stopped.
  void CopyInEngine(TZelTable& Source, TZelTable& Target, const std::vector<int>& Map, int32_t Count,
                    int32_t& Moved);
  Variant GetSourceValue(TField& Field) const;
  void SetTargetValue(TField& Field, const Variant& Value) const;

  TZelDataSet* zelDataSet_ = nullptr;
  TDataSet* dataSet_ = nullptr;
  String fileName_;
  TZelTableFormat fileType_ = tffDBase;
  TZelCharSet charSet_ = tcsAnsi;
  char quote_ = 0, separator_ = 0;
  TBatchMoveDirection direction_ = bmdImport;
  bool recalcAutoInc_ = true;
  bool columnNames_ = false;
  String filter_;
  std::vector<String> mappings_;
  TZelBatchMode mode_ = tbmAppend;
  TZelAdlBatchMode adlBatchMode_ = tamRecordId;
  int32_t movedCount_ = 0;
  int32_t problemCount_ = 0;
  // The source's record count of a running data-set copy in the engine
  // (below 0: unknown), for its progress steps.
  int32_t copyTotal_ = -1;
};
