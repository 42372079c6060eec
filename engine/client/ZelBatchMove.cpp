#include "engine/client/ZelBatchMove.h"

#include <algorithm>
#include <cmath>

#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelCallInterfaceImportExport.h"
#include "engine/client/ZelCallInterfaceRelations.h"
#include "engine/client/ZelCallInterfaceTables.h"
#include "engine/client/ZelDataSetDefs.h"
#include "engine/client/ZelDatabase.h"
#include "engine/client/ZelTableDispatch.h"
#include "engine/foundation/KxMemory.h"
#include "platform/data/DataText.h"
#include "platform/os/OsString.h"

using zelds::dtAutoInc;
using zelds::dtBlob;
using zelds::dtLink;
using zelds::dtMemo;
using zelds::dtRelation;
using zelds::dtString;
using zelds::dtUnknown;
using zelds::dtWideMemo;
using zelds::dtWideString;
using zelds::kDataTypeMask;
using FieldType = zelds::TZelDataType;

namespace {

// Each thread runs its own batch moves; the callbacks the engine calls run
// on the thread that made the call.
thread_local TZelBatchMove* tCurrentBatchMove = nullptr;

// The largest column number a 16-bit column list can carry.
constexpr int64_t kMaxFileColumn = 32767;
constexpr int16_t kNotAnOpenTable = -101;
constexpr int16_t kRecordIdColumn = 9;

// Puts back the batch move that was current when a run began.
class TCurrentScope {
 public:
  explicit TCurrentScope(TZelBatchMove* Move) : saved_(tCurrentBatchMove) { tCurrentBatchMove = Move; }
  ~TCurrentScope() { tCurrentBatchMove = saved_; }
  TCurrentScope(const TCurrentScope&) = delete;
  TCurrentScope& operator=(const TCurrentScope&) = delete;

 private:
  TZelBatchMove* saved_;
};

// A mapping line split at its first "=", both sides trimmed; a line without
// "=" is all target.
void SplitMapping(const String& Line, String& Target, String& Source) {
  const size_t eq = Line.find(u'=');
  Target = os::Trim(std::u16string_view(Line).substr(0, eq));
  Source = eq == String::npos ? String() : os::Trim(std::u16string_view(Line).substr(eq + 1));
}

// The number after "$", raising the integer parser's conversion error for
// anything else.
int64_t DollarNumber(const String& Text) {
  const String digits = Text.substr(1);
  int64_t n = 0;
  if (!os::TryStrToInt(digits, n)) throw EConvertError(os::Format(u"'%s' is not a valid integer value", digits));
  return n;
}

bool IsDollar(const String& Text) { return !Text.empty() && Text[0] == u'$'; }

// The engine type of a field of an engine data set (dtUnknown for any other
// data set or a field without an engine definition).
FieldType EngineType(const TDataSet& DataSet, const TField& Field) {
  const auto* zel = dynamic_cast<const TZelDataSet*>(&DataSet);
  if (!zel) return dtUnknown;
  const TZelFieldDef* def = zel->FieldDefsZel().Find(Field.FieldName());
  return def ? FieldType(def->DataTypeZel() & kDataTypeMask) : dtUnknown;
}

bool IsTextType(FieldType Type) {
  return Type == dtString || Type == dtMemo || Type == dtWideString || Type == dtWideMemo;
}

// Enables the controls of a data set again when a scope ends.
class TControlsDisabled {
 public:
  explicit TControlsDisabled(TDataSet& DataSet) : dataSet_(DataSet) { dataSet_.DisableControls(); }
  ~TControlsDisabled() { dataSet_.EnableControls(); }
  TControlsDisabled(const TControlsDisabled&) = delete;
  TControlsDisabled& operator=(const TControlsDisabled&) = delete;

 private:
  TDataSet& dataSet_;
};

// A table name reduced to what tells stored tables apart: separators made
// one, the extension dropped, letters in one case.
String TableIdentity(const String& TableName) {
  const String name = zelds::ReplacedChar(TableName, u'\\', u'/');
  const size_t slash = name.rfind(u'/');
  const String folder = slash == String::npos ? String() : name.substr(0, slash + 1);
  return os::LowerCaseAscii(folder + zelds::TableBaseName(name));
}

// Whether two data sets show one stored table: a move from a table into
// itself would delete its source (a copy) or meet its own new records.
bool SameTable(TDataSet& Source, TDataSet& Target) {
  if (&Source == &Target) return true;
  const auto* a = dynamic_cast<const TZelTable*>(&Source);
  const auto* b = dynamic_cast<const TZelTable*>(&Target);
  return a && b && os::SameTextAscii(a->DatabaseName(), b->DatabaseName()) &&
         TableIdentity(a->TableName()) == TableIdentity(b->TableName());
}

}  // namespace

TZelBatchMove* CurrentBatchMove() { return tCurrentBatchMove; }

int16_t BatchMoveProgress(int32_t Position, int32_t Size) {
  TZelBatchMove* move = tCurrentBatchMove;
  if (!move) return 0;
  if (Size == 0) Size = Position;
  const int percent = Size == 0 ? 100 : int(std::lround(double(Position) * 100.0 / double(Size)));
  return move->Progress(std::clamp(percent, 0, 100)) ? 1 : 0;
}

TZelBatchMove::TZelBatchMove(TComponent* AOwner) : TComponent(AOwner) {}

TZelBatchMove::~TZelBatchMove() = default;

void TZelBatchMove::SetZelDataSet(TZelDataSet* Value) {
  if (zelDataSet_ == Value) return;
  if (zelDataSet_ && zelDataSet_ != dataSet_) RemoveFreeNotification(zelDataSet_);
  zelDataSet_ = Value;
  if (Value) FreeNotification(Value);
}

void TZelBatchMove::SetDataSet(TDataSet* Value) {
  if (dataSet_ == Value) return;
  if (dataSet_ && dataSet_ != zelDataSet_) RemoveFreeNotification(dataSet_);
  dataSet_ = Value;
  if (Value) FreeNotification(Value);
}

void TZelBatchMove::Notification(TComponent* Component, TOperation Operation) {
  TComponent::Notification(Component, Operation);
  if (Operation != opRemove) return;
  if (Component == dataSet_) dataSet_ = nullptr;
  if (Component == zelDataSet_) zelDataSet_ = nullptr;
}

bool TZelBatchMove::Progress(int Percent) {
  if (!OnProgress) return false;
  bool stop = false;
  // A copy: the handler may replace this batch move's handler.
  const TZelProgressEvent handler = OnProgress;
  handler(zelDataSet_, uint8_t(Percent), stop);
  return stop;
}

int TZelBatchMove::FindColumnIndex(const TDataSet& DataSet, const String& Name) {
  if (IsDollar(Name)) {
    int64_t n = 0;
    if (!os::TryStrToInt(std::u16string_view(Name).substr(1), n) || n < 1 || n > DataSet.FieldCount()) return -1;
    return int(n - 1);
  }
  const TField* field = DataSet.FindField(Name);
  return field ? field->Index() : -1;
}

// ---- Execute -------------------------------------------------------------------------------------

void TZelBatchMove::Execute() {
  if (!zelDataSet_) DatabaseErrorFmt(u"No VelmoDB data set defined for batch move %s.", {Name()});
  if (!zelDataSet_->Active() && zelDataSet_->DatabaseName().empty())
    DatabaseErrorFmt(u"VelmoDB data set %s must be open or have database set.", {zelDataSet_->Name()});
  if (fileName_.empty() && !dataSet_)
    DatabaseErrorFmt(u"%s: Either FileName or DataSet must be set for batch move.", {Name()});

  TCurrentScope current(this);
  TZelDataSet& engineSide = *zelDataSet_;
  engineSide.DisableControls();
  // After an import the data set shows what came in; a failing refresh
  // does not hide the failure of the move itself. A record a failed move
  // left half-filled is not refreshed: that would post it.
  auto finish = [&](bool Failed) {
    try {
      if (direction_ == bmdImport && engineSide.Active() && engineSide.State() == dsBrowse) engineSide.Refresh();
    } catch (...) {
      engineSide.EnableControls();
      if (!Failed) throw;
      return;
    }
    engineSide.EnableControls();
  };
  try {
    if (dataSet_)
      DataSetMove();
    else
      FileMove();
  } catch (...) {
    finish(true);
    throw;
  }
  finish(false);
}

// ---- the file move -------------------------------------------------------------------------------

void TZelBatchMove::FileMove() {
  if (!zelDataSet_->Active()) DatabaseError(u"VelmoDB data set for batch move is not open.");
  if (direction_ == bmdExport)
    ExportToFile();
  else
    ImportFromFile();
}

void TZelBatchMove::ExportToFile() {
  if (fileType_ > tffZel) DatabaseError(u"Cannot export to this data format.");
  const int16_t table = zelDataSet_->Handle();
  const int16_t sess = zelDataSet_->Database()->Handle();
  const int16_t fields = ZelTableGetNumFields(table);
  ZelCheckResult(fields, sess, u"Exporting from data set component \"%s\" into file \"%s\"",
                 {zelDataSet_->Name(), fileName_});
  std::vector<int16_t> columns(static_cast<size_t>(fields));
  for (int16_t i = 0; i < fields; ++i) columns[size_t(i)] = int16_t(i + 1);

  const char16_t* file = fileName_.c_str();
  const char16_t* filter = filter_.c_str();
  int32_t r = 0;
  switch (fileType_) {
    case tffDBase:
      r = ZelTableExportToDBase(table, file, int16_t(charSet_), columns.data(), fields, filter, BatchMoveProgress);
      break;
    case tffSDF:
      r = ZelTableExportToText(table, file, quote_, separator_, columnNames_, int16_t(charSet_), columns.data(),
                               fields, filter, BatchMoveProgress);
      break;
    case tffMyBase:
      r = ZelTableExportToXml(table, file, columns.data(), fields, filter, BatchMoveProgress);
      break;
    case tffZel:
      r = ZelTableExportToZel(table, file, columns.data(), fields, filter, BatchMoveProgress);
      break;
  }
  if (r == kNotAnOpenTable)
    DatabaseErrorFmt(u"%s: \"%s\" must be an open database table (not a result set and not a detail table).",
                     {Name(), zelDataSet_->Name()});
  if (r < 0)
    ZelRaiseErrorFmt(sess, u"Exporting from data set component \"%s\" into file \"%s\"",
                     {zelDataSet_->Name(), fileName_}, int16_t(r));
  movedCount_ = r;
}

std::vector<int16_t> TZelBatchMove::ImportColumnList() {
  const int16_t table = zelDataSet_->Handle();
  const int16_t fields = ZelTableGetNumFields(table);
  ZelCheckResult(fields, zelDataSet_->Database()->Handle(), u"Importing from file %s into table %s",
                 {fileName_, zelDataSet_->Name()});
  std::vector<int16_t> columns(size_t(fields), 0);
  auto specType = [&](int16_t FieldNo) {
    TZelFieldSpec spec{};
    return ZelTableGetFieldSpec(table, FieldNo, &spec, int32_t(sizeof spec)) < 0 ? int16_t(0) : spec.FldType;
  };
  if (mappings_.empty()) {
    // Every field from its own position; automatic numbers are drawn anew
    // unless RecalcAutoInc is off, when the file's ids are what the
    // import-ids flag asks the import to keep.
    for (int16_t no = 1; no <= fields; ++no)
      if (!recalcAutoInc_ || (ZelColumnTypeToDataType(specType(no)) & kDataTypeMask) != dtAutoInc)
        columns[size_t(no - 1)] = no;
    return columns;
  }
  for (const String& line : mappings_) {
    String target, source;
    SplitMapping(line, target, source);
    int64_t no = 0;
    if (IsDollar(target))
      no = DollarNumber(target);
    else if (!target.empty())
      no = ZelTableGetFieldNo(table, target.c_str());
    if (no < 1 || no > fields) DatabaseErrorFmt(u"Wrong target column name '%s'", {target});
    if (!IsDollar(source)) DatabaseErrorFmt(u"Wrong source column name '%s'", {source});
    const int64_t column = DollarNumber(source);
    if (column < 1 || column > kMaxFileColumn) DatabaseErrorFmt(u"Wrong source column name '%s'", {source});
    if (specType(int16_t(no)) == kRecordIdColumn && recalcAutoInc_)
      DatabaseErrorFmt(u"Must not import into AutoInc field \"%s\" if property RecalcAutoInc is set", {target});
    columns[size_t(no - 1)] = int16_t(column);
  }
  return columns;
}

String TZelBatchMove::ImportFailureText(int16_t SessHdl) const {
  char16_t buffer[1024] = {};
  if (ZelSessGetLastErrorPos(SessHdl, buffer, int16_t(std::size(buffer) - 1)) < 0) return String();
  const String text = buffer;
  return text.rfind(u"Erfolgreich importiert", 0) == 0 ? text : String();
}

void TZelBatchMove::ImportFromFile() {
  if (fileType_ == tffMyBase || fileType_ > tffZel) DatabaseError(u"Cannot import from this table format.");
  // Every mapping is checked before the file is touched.
  const std::vector<int16_t> columns = ImportColumnList();
  const int16_t table = zelDataSet_->Handle();
  const int16_t sess = zelDataSet_->Database()->Handle();
  const char16_t* file = fileName_.c_str();
  const char16_t* filter = filter_.c_str();
  const auto count = int32_t(columns.size());
  const bool importIds = !recalcAutoInc_;
  int32_t r = 0;
  switch (fileType_) {
    case tffDBase:
      r = ZelTableImportFromDBase(table, file, int16_t(mode_), int16_t(charSet_), columns.data(), count, filter,
                                  false, importIds, BatchMoveProgress, problemCount_);
      break;
    case tffSDF:
      r = ZelTableImportFromText(table, file, int16_t(mode_), quote_, separator_, columnNames_, int16_t(charSet_),
                                 columns.data(), count, filter, false, importIds, BatchMoveProgress, problemCount_);
      break;
    default:
      r = ZelTableImportFromZel(table, file, 0, 0, int16_t(mode_), columns.data(), count, filter, false, importIds,
                                BatchMoveProgress, problemCount_);
      break;
  }
  if (r < 0) {
    // What came in before the failure, as the import recorded it.
    String context = os::Format(u"Importing from file %s into table %s", fileName_, zelDataSet_->Name());
    const String done = ImportFailureText(sess);
    if (!done.empty()) context += u" (" + done + u")";
    ZelRaiseError(sess, context, int16_t(r));
  }
  movedCount_ = r;
}

// ---- the data-set move ---------------------------------------------------------------------------

struct TZelBatchMove::TMoveSides {
  TDataSet& Source;
  TDataSet& Target;
  TZelTable* Table;  // the target as a table component, nullptr for another data set
};

void TZelBatchMove::DataSetMove() {
  TDataSet& source = direction_ == bmdExport ? static_cast<TDataSet&>(*zelDataSet_) : *dataSet_;
  TDataSet& target = direction_ == bmdExport ? *dataSet_ : static_cast<TDataSet&>(*zelDataSet_);
  TControlsDisabled sourceControls(source), targetControls(target);
  TMoveSides sides{source, target, dynamic_cast<TZelTable*>(&target)};
  if (mode_ != tbmAppend && !sides.Table) DatabaseError(u"Export to non-VelmoDB table only works in append mode");
  if (!source.Active()) DatabaseError(u"Source data set must be open for the batch move");
  if (SameTable(source, target))
    DatabaseErrorFmt(u"%s: The source and the target of a batch move are the same table.", {Name()});
  if (mode_ == tbmCopy) RecreateTargetTable(source, *sides.Table);
  target.Open();

  // The source's own filter comes back however the move ends.
  auto* zelSource = dynamic_cast<TZelDataSet*>(&source);
  const String savedFilter = zelSource ? zelSource->FilterW() : source.Filter();
  const bool savedFiltered = source.Filtered();
  auto restoreFilter = [&] {
    source.SetFiltered(false);
    source.SetFilterText(savedFilter);
    source.SetFiltered(savedFiltered);
  };
  // A record the failure left half-filled is given up: the next scroll
  // would post it. What was posted before stays.
  auto recover = [&] {
    try {
      if (target.Active() && (target.State() == dsInsert || target.State() == dsEdit || target.State() == dsSetKey))
        target.Cancel();
    } catch (...) {
    }
    try {
      restoreFilter();
    } catch (...) {
    }
  };
  int32_t moved = 0;
  bool walking = false;
  try {
    MoveRecords(sides, moved, walking);
  } catch (Exception& E) {
    recover();
    // Whatever was posted before the failure stays in the target.
    if (walking) E.SetMessage(os::Format(u"%s (%d records moved before the failure)", E.Message(), moved));
    throw;
  } catch (...) {
    recover();
    throw;
  }
  restoreFilter();
  movedCount_ = moved;
}

void TZelBatchMove::MoveRecords(TMoveSides& Sides, int32_t& Moved, bool& Walking) {
  TDataSet& source = Sides.Source;
  TDataSet& target = Sides.Target;
  const std::vector<int> map = FieldMap(source, target);
  for (size_t t = 0; t < map.size(); ++t)
    if (map[t] > 0) target.Fields(int(t)).SetReadOnly(false);

  source.SetFilterText(filter_);
  source.SetFiltered(true);
  // A filtered count the cursor would have to work out record by record is
  // unknown (below 0): the walk then goes to the source's end.
  const int32_t count = source.RecordCount();
  Walking = true;
  Progress(0);

  if (CanCopyInEngine(source, target, map)) {
    CopyInEngine(static_cast<TZelTable&>(source), *Sides.Table, map, count, Moved);
    return;
  }

  auto transfer = [&](bool KeysOnly) {
    for (size_t t = 0; t < map.size(); ++t) {
      if (map[t] <= 0) continue;
      TField& field = target.Fields(int(t));
      if (KeysOnly && field.IsBlob()) continue;
      SetTargetValue(field, GetSourceValue(source.Fields(map[t] - 1)));
    }
  };
  const bool keyed = mode_ == tbmUpdate || mode_ == tbmAppendUpdate || mode_ == tbmDelete;
  int32_t done = 0;
  bool stop = false;
  source.First();
  while (!stop && !source.Eof() && (count < 0 || done < count)) {
    if (keyed) {
      TZelTable& table = *Sides.Table;
      table.SetKey();
      transfer(true);
      table.CheckBrowseMode();
      if (table.GotoKey()) {
        if (mode_ == tbmDelete)
          table.Delete();
        else
          table.Edit();
      } else if (mode_ == tbmAppendUpdate) {
        table.Append();
      }
    } else {
      target.Append();
    }
    if (target.State() == dsEdit || target.State() == dsInsert) {
      transfer(false);
      target.Post();
      ++Moved;
    }
    ++done;
    stop = Progress(count > 0 ? int(int64_t(done) * 100 / count) : 0);
    source.Next();
  }
  if (!stop && count < 0 && done > 0) Progress(100);
}

std::vector<int> TZelBatchMove::FieldMap(TDataSet& Source, TDataSet& Target) const {
  std::vector<int> map(size_t(Target.FieldCount()), 0);
  if (mappings_.empty()) {
    for (int t = 0; t < Target.FieldCount(); ++t)
      if (t < Source.FieldCount() && !(Target.Fields(t).DataType() == ftAutoInc && recalcAutoInc_))
        map[size_t(t)] = t + 1;
    return map;
  }
  for (const String& line : mappings_) {
    String name, value;
    SplitMapping(line, name, value);
    int t = FindColumnIndex(Target, name);
    // A copy into a table of level 3 or below made the name an identifier.
    const auto* table = dynamic_cast<const TZelTable*>(&Target);
    if (t < 0 && table && table->TableLevel() <= 3 && !IsDollar(name))
      t = FindColumnIndex(Target, MakeIdentifier(name));
    if (t < 0) DatabaseErrorFmt(u"Unknown target column name \"%s\".", {name});
    // A line without a source takes the field of the target's name, as the
    // copy's new table took its definition.
    const String sourceName = value.empty() ? name : value;
    const int s = FindColumnIndex(Source, sourceName);
    if (s < 0) DatabaseErrorFmt(u"Unknown source column name \"%s\".", {sourceName});
    if (Target.Fields(t).DataType() == ftAutoInc && recalcAutoInc_)
      DatabaseErrorFmt(u"ZelBatchMove cannot assign to AutoInc field \"%s\", if property RecalcAutoInc is set",
                       {Target.Fields(t).FieldName()});
    map[size_t(t)] = s + 1;
  }
  return map;
}

Variant TZelBatchMove::GetSourceValue(TField& Field) const {
  const FieldType type = EngineType(*Field.DataSet(), Field);
  if (type == dtLink && adlBatchMode_ == tamRecordId) return Field.IsNull() ? Variant::Null() : Variant(Field.AsInteger());
  if (type == dtRelation && adlBatchMode_ == tamRecordId) return Variant::Null();
  return Field.Value();
}

void TZelBatchMove::SetTargetValue(TField& Field, const Variant& Value) const {
  TDataSet& target = *Field.DataSet();
  const FieldType type = EngineType(target, Field);
  // A text goes through the field's own text conversion, whose refusal
  // names the field, where a variant cast would name only the two types.
  auto set = [&] {
    if (Value.VarType() == varString) return Field.SetAsString(Value.AsString());
    Field.SetValue(Value);
  };
  if (type == dtUnknown) return set();
  const auto* table = dynamic_cast<const TZelTable*>(&target);
  // Text columns of the older levels have no null.
  if (Value.IsNull() && IsTextType(type) && table && table->TableLevel() < 4) return Field.SetAsString(String());
  if (adlBatchMode_ == tamRecordId && type == dtLink) {
    if (Value.IsNull() || Value.IsEmpty()) return Field.Clear();
    return Field.SetAsInteger(Value.AsInteger());
  }
  if (adlBatchMode_ == tamRecordId && type == dtRelation) return Field.Clear();
  set();
}

void TZelBatchMove::RecreateTargetTable(TDataSet& Source, TZelTable& Target) const {
  const auto* zelSource = dynamic_cast<const TZelDataSet*>(&Source);
  const int sourceCount = zelSource ? zelSource->FieldDefsZel().Count() : Source.FieldDefs().Count();
  auto findSource = [&](const String& Name) {
    if (IsDollar(Name)) {
      int64_t n = 0;
      return os::TryStrToInt(std::u16string_view(Name).substr(1), n) && n >= 1 && n <= sourceCount ? int(n - 1)
                                                                                                    : -1;
    }
    return zelSource ? zelSource->FieldDefsZel().IndexOf(Name) : Source.FieldDefs().IndexOf(Name);
  };
  // Which source definition each new column copies, under which name
  // (empty: its own). Worked out before the old table goes, so that a
  // mapping naming no source field leaves the target as it was.
  std::vector<std::pair<int, String>> columns;
  if (mappings_.empty()) {
    for (int i = 0; i < sourceCount; ++i) columns.emplace_back(i, String());
  } else {
    for (const String& line : mappings_) {
      String name, value;
      SplitMapping(line, name, value);
      const String sourceName = value.empty() ? name : value;
      const int index = findSource(sourceName);
      if (index < 0) DatabaseErrorFmt(u"Unknown source column name \"%s\".", {sourceName});
      // The column takes the mapping's target name, so that the field map
      // that follows finds it.
      const String newName = IsDollar(name) ? String() : name;
      // The field map would refuse an automatic number only after the old
      // table had gone.
      const bool autoInc = zelSource
                               ? (zelSource->FieldDefsZel().Items(index).DataTypeZel() & kDataTypeMask) == dtAutoInc
                               : Source.FieldDefs().Items(index).DataType() == ftAutoInc;
      if (autoInc && recalcAutoInc_) {
        const String shown = !newName.empty() ? newName
                             : zelSource      ? zelSource->FieldDefsZel().Items(index).Name()
                                              : Source.FieldDefs().Items(index).Name();
        DatabaseErrorFmt(u"ZelBatchMove cannot assign to AutoInc field \"%s\", if property RecalcAutoInc is set",
                         {shown});
      }
      columns.emplace_back(index, newName);
    }
  }

  Target.Close();
  if (Target.Exists()) Target.DeleteTable();
  const auto* sourceTable = dynamic_cast<const TZelTable*>(&Source);
  Target.SetTableLevel(sourceTable ? sourceTable->TableLevel() : ZelGetDefaultTableLevel());
  TZelFieldDefs& defs = Target.FieldDefsZel();
  defs.Clear();
  Target.IndexDefs().Clear();
  Target.FulltextIndexDefs().Clear();
  Target.ForeignKeyDefs().Clear();
  Target.Constraints().Clear();
  for (const auto& [index, name] : columns) {
    if (zelSource) {
      const TZelFieldDef& from = zelSource->FieldDefsZel().Items(index);
      TZelFieldDef& to = defs.Add(from.Name(), from.DataTypeZel());
      to.Assign(from);
      to.InitialFieldNo = 0;
      if (!name.empty()) to.SetName(name);
    } else {
      const TFieldDef& from = Source.FieldDefs().Items(index);
      defs.Add(name.empty() ? from.Name() : name, ZelFieldTypeToDataType(from.DataType()), from.Required(),
               from.Size());
    }
  }
  if (Target.TableLevel() <= 3)
    for (int i = 0; i < defs.Count(); ++i)
      if (CheckIdentifier(defs.Items(i).Name()) != 0) defs.Items(i).SetName(MakeIdentifier(defs.Items(i).Name()));
  Target.CreateTable();
}

// ---- the engine's record copy ---------------------------------------------------------------------

bool TZelBatchMove::CanCopyInEngine(TDataSet& Source, TDataSet& Target, const std::vector<int>& Map) const {
  if (mode_ != tbmAppend && mode_ != tbmCopy) return false;
  auto* source = dynamic_cast<TZelTable*>(&Source);
  auto* target = dynamic_cast<TZelTable*>(&Target);
  if (!source || !target || source == target) return false;
  if (source->Database() != target->Database()) return false;
  if (source->MasterSource() || target->MasterSource() || Source.OnFilterRecord()) return false;
  // Null texts of the older levels become empty texts field by field.
  if (target->TableLevel() < 4) return false;
  for (TDataSet* side : {&Source, &Target})
    for (int i = 0; i < side->FieldCount(); ++i)
      if (side->Fields(i).FieldKind() != fkData) return false;
  // Handlers that an append, a field assignment or a post runs.
  if (Target.BeforeInsert || Target.AfterInsert || Target.OnNewRecord || Target.BeforePost || Target.AfterPost ||
      Target.OnPostError || Target.BeforeScroll || Target.AfterScroll || Target.BeforeCancel || Target.AfterCancel ||
      Target.OnCalcFields || target->OnResolveLink || target->OnWriteFieldError)
    return false;
  bool any = false;
  for (size_t t = 0; t < Map.size(); ++t) {
    if (Map[t] <= 0) continue;
    TField& to = Target.Fields(int(t));
    TField& from = Source.Fields(Map[t] - 1);
    if (to.OnChange || to.OnValidate || to.OnSetText) return false;
    const FieldType toType = EngineType(Target, to), fromType = EngineType(Source, from);
    // The same type both sides, and no value the field path treats apart:
    // links and relations, automatic numbers, raw blobs.
    // Strings too: the record copy stores an empty text as a null, where
    // the field path keeps it empty.
    if (toType != fromType || toType == dtUnknown || toType == dtLink || toType == dtRelation ||
        toType == dtAutoInc || toType == dtBlob || toType == dtString || toType == dtWideString)
      return false;
    if (to.FieldNo() <= 0 || from.FieldNo() <= 0 || to.Size() < from.Size()) return false;
    any = true;
  }
  return any;
}

// Progress of the engine's record copy in the data-set move's steps: the
// copy's first report (nothing copied) is the 0 the move gave already.
class TZelBatchMove::TCopyProgress {
 public:
  static int16_t Report(int32_t Done, int32_t) {
    TZelBatchMove* move = tCurrentBatchMove;
    if (!move || Done <= 0) return 0;
    const int32_t count = move->copyTotal_;
    const bool stop = move->Progress(count > 0 ? int(int64_t(Done) * 100 / count) : 0);
    if (stop) stopped_ = true;
    return stop ? 1 : 0;
  }
  static thread_local bool stopped_;
};
thread_local bool TZelBatchMove::TCopyProgress::stopped_ = false;

void TZelBatchMove::CopyInEngine(TZelTable& Source, TZelTable& Target, const std::vector<int>& Map, int32_t Count,
                                 int32_t& Moved) {
  // The engine's column map: one entry per target column, the source column.
  std::vector<int32_t> columns(size_t(std::max(ZelTableGetNumFields(Target.Handle()), int16_t(0))), 0);
  for (size_t t = 0; t < Map.size(); ++t) {
    if (Map[t] <= 0) continue;
    const int to = Target.Fields(int(t)).FieldNo();
    if (to >= 1 && size_t(to) <= columns.size()) columns[size_t(to - 1)] = Source.Fields(Map[t] - 1).FieldNo();
  }
  Target.CheckBrowseMode();
  const int16_t sess = Target.Database()->Handle();
  const int32_t before = ZelRltnRecordCount(Target.RltnHdl());
  TZelAccessor* destination = nullptr;
  zelclient::OnCursor(Target.Handle(), [&](TZelCursor& C) {
    destination = &C.Accessor();
    return int16_t(0);
  });
  copyTotal_ = Count;
  TCopyProgress::stopped_ = false;
  const int32_t r =
      destination ? zelclient::OnCursor<int32_t>(Source.Handle(),
                                                 [&](TZelCursor& C) {
                                                   return C.ExportInto(destination, String(), TCopyProgress::Report,
                                                                       false, 1, columns);
                                                 })
                  : int32_t(zelclient::kInvalidTableHandle);
  const bool stopped = TCopyProgress::stopped_;
  // The failure's reason is read before the calls below, which start
  // without it.
  const std::exception_ptr failure =
      r < 0 ? ZelCaptureErrorFmt(sess, u"Copying records into table \"%s\"", {Target.TableName()}, int16_t(r))
            : nullptr;
  Source.First();
  Target.Refresh();
  if (failure) {
    const int32_t after = ZelRltnRecordCount(Target.RltnHdl());
    Moved = before >= 0 && after >= before ? after - before : 0;
    std::rethrow_exception(failure);
  }
  Moved = r;
  if (!stopped && Count < 0 && r > 0) Progress(100);
}
