// The SELECT command's set operations: UNION, EXCEPT and INTERSECT of two
// relations into the temporary "SetOpResult" table.
//
// By the time one runs, each side that is not a plain table has been split
// off into a sub-command (its result named in place of the "SplitQuery"
// placeholder), so both sides are open relations. The columns of the two
// sides meet by position or, with CORRESPONDING, by name.
#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/services/ZelServices.h"
#include "engine/foundation/text/KxCollation.h"
#include "engine/language/sql/ZelKeyLookup.h"
#include "engine/language/sql/ZelResultSet.h"
#include "engine/language/sql/ZelRowKeySet.h"
#include "engine/language/sql/ZelSqlPredicates.h"
#include "engine/language/sql/ZelStatement.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/files/ZelIndexFile.h"
#include "engine/storage/tables/ZelCopyLocks.h"
#include "engine/storage/tables/ZelRelation.h"
#include "engine/storage/tables/ZelStoredValueCopy.h"
#include "platform/os/OsString.h"

namespace zel::sql {

namespace {

// A placeholder primitive: TABLE SplitQuery.
std::unique_ptr<TZelSqlTablePrimitive> Placeholder() {
  return std::make_unique<TZelSqlTableSimplePrimitive>(kSplitPlaceholder);
}

// The table expression a side stands for: a parenthesised query's own, or
// the side itself.
std::unique_ptr<TZelSqlTableExpression> SideOfPrimitive(std::unique_ptr<TZelSqlTablePrimitive> Primitive) {
  if (auto* simple = dynamic_cast<TZelSqlTableSimplePrimitive*>(Primitive.get()); simple && simple->TableExpression())
    return simple->ReplaceTableExpression(String());
  return std::make_unique<TZelSqlTableExpression>(std::make_unique<TZelSqlTableTerm>(std::move(Primitive)));
}

// The two primitives a set operation (after splitting) combines, and the
// part that carries ALL and CORRESPONDING.
struct SetSides {
  TZelSqlTablePrimitive* Left = nullptr;
  TZelSqlTablePrimitive* Right = nullptr;
  TZelSqlSetOperationPart* Part = nullptr;
};

SetSides SidesOf(TZelSqlTableExpression& Expression) {
  SetSides sides;
  TZelSqlTableTerm* term = Expression.TableTerm();
  if (!term) return sides;
  if (Expression.TableExpression()) {
    if (!term->TableTerm() && Expression.TableExpression()->IsTrivial()) {
      sides.Left = term->TablePrimitive();
      sides.Right = Expression.TableExpression()->TableTerm()->TablePrimitive();
    }
    sides.Part = &Expression;
  } else if (term->TableTerm()) {
    if (!term->TableTerm()->TableTerm()) {
      sides.Left = term->TablePrimitive();
      sides.Right = term->TableTerm()->TablePrimitive();
    }
    sides.Part = term;
  }
  return sides;
}

bool IsIntegerType(int16_t Type) {
  return Type == ctSmallInt || Type == ctByte || Type == ctInteger || Type == ctRecordId || Type == ctBigInt;
}

bool IsStringType(int16_t Type) { return Type == ctString || Type == ctWideString; }

// Whether a source column's values fit a target column.
bool Compatible(const TZelColumnDef& Target, const TZelColumnDef& Source) {
  const int16_t target = Target.ColumnType();
  const int16_t source = Source.ColumnType();
  switch (target) {
    case ctEnum:
      return source == ctEnum && Target.DataType->GetKey().EnumItems == Source.DataType->GetKey().EnumItems;
    case ctRecordId:
      return source == ctSmallInt || source == ctByte || source == ctRecordId || source == ctInteger;
    case ctLink:
    case ctRelation:
      return source == ctLink || source == ctRelation;
    case ctBlob:
      return source == ctBlob;
    default:
      return TZelDataType::CanConvert(Source.DataType, Target.DataType, false);
  }
}

// The result column of a compatible pair, named Name.
std::unique_ptr<TZelColumnDef> CombinedColumn(const String& Name, const TZelColumnDef& Target,
                                              const TZelColumnDef& Source) {
  const int16_t target = Target.ColumnType();
  const int16_t source = Source.ColumnType();
  const bool nullable = Target.Nullable() || Source.Nullable();
  const uint32_t options = nullable ? 33u : 1u;
  TZelDataTypeKey key = Target.DataType->GetKey();
  key.Level = 6;
  key.Nullable = nullable;
  std::unique_ptr<TZelColumnDef> def;
  if (target == ctRecordId) {
    def = TZelColumnDef::CreateColumnDef(Name, TZelDataType::GetDataType(ctInteger, nullable, 6), options);
  } else if (target == ctRelation) {
    def = TZelColumnDef::CreateColumnDef(
        Name, TZelDataType::GetStringType(ctWideString, nullable, 6, key.CollationName, 255), options);
  } else {
    const TZelDataTypeKey other = Source.DataType->GetKey();
    if (IsStringType(target) && IsStringType(source))
      key.MaxLength = key.MaxLength == 0 || other.MaxLength == 0 ? 0 : std::max(key.MaxLength, other.MaxLength);
    else if (target == ctFloat && source == ctFloat)
      key.Scale = std::max(key.Scale, other.Scale);
    else if (target == ctTime && source == ctTime)
      key.Precision = std::max(key.Precision, other.Precision);
    def = Target.Clone();
    def->DataType = TZelDataType::GetDataTypeByKey(key);
    def->SetTableLevel(6);
    def->SetNullable(nullable, 6);
  }
  def->Name = Name;
  def->BaseRltnIdx = 0;
  def->BaseFieldNo = 0;
  return def;
}

// A key buffer for index entries.
struct KeyBuffer {
  std::vector<uint8_t> Bytes = std::vector<uint8_t>(sizeof(TZelLongIndexInfo), 0);
  TZelLongIndexInfo& Info() { return *reinterpret_cast<TZelLongIndexInfo*>(Bytes.data()); }
};

// The levels of a UNION's unique key after those already defined: every
// result column a key can hold, each once.
void AddUnionKeyLevels(TZelRelation& Result, TZelSortDef& Definition) {
  for (int16_t c = 1; c <= Result.GetColumnCount() && Definition.LevelCount < TZelSortDef::kMaxLevels; ++c) {
    bool taken = false;
    for (int l = 0; l < Definition.LevelCount; ++l) taken = taken || Definition.Items[size_t(l)].ColumnNo == c;
    const TZelColumnDef& def = *Result.GetColumnDef(c);
    if (taken || !TZelRelation::CanIndexColumnType(def.ColumnType())) continue;
    Definition.AddLevel(c, uint8_t(def.ColumnType()), def.Size, false);
    if (IsStringType(def.ColumnType())) Definition.IsVarSize = true;
  }
  Definition.SetSize(CalcIndexInfoSize(Definition, Result.GetLevel()));
}

// Whether two keys of the definition are equal exactly when their values
// are, null or not: whole numbers and dates, which the index compares as
// the stored numbers (a leading null byte first). Texts meet under their
// collation and fractions have two zeros, so those keep the index.
bool WholeNumberKey(TZelRelation& Result, const TZelSortDef& Definition) {
  if (Definition.LevelCount <= 0 || Definition.IsCalculated) return false;
  for (int l = 0; l < Definition.LevelCount; ++l) {
    const TZelSortLevel& level = Definition.Items[size_t(l)];
    const TZelColumnDef& def = *Result.GetColumnDef(level.ColumnNo);
    const int16_t type = def.ColumnType();
    if (type != ctSmallInt && type != ctInteger && type != ctBigInt && type != ctDate) return false;
    if (level.Size != def.Size || (def.HasNullByte() && (Result.GetLevel() < 6 || def.Size < 2))) return false;
  }
  return true;
}

// What tells a UNION's row from one written before. Without ALL either a
// set of the rows' whole-number keys decides alone, or the unique index
// does with a set in front of it: a row whose entry has the very bytes of
// one seen before (written or refused) would be refused again, so it is
// dropped without the index's two searches (the check, then the insert).
class UnionRepeats {
 public:
  UnionRepeats(TZelRelation& Result, const std::vector<int16_t>& Key) : FResult(Result) {
    // A unique index an earlier run built when its set filled stays until
    // the statement is unprepared and is written at every append anyway:
    // it decides, rather than one more being built.
    FUnique = UniqueIndex(Result);
    if (!Key.empty() && !FUnique) {
      size_t width = 0;
      // The last column's number, stored little-endian behind its null
      // byte: rows often come with neighbouring values of it (ids), which
      // the set then keeps close together.
      size_t nearAt = TZelRowKeySet::kNoNeighbours;
      for (int16_t c : Key) {
        const TZelColumnDef& def = *Result.GetColumnDef(c);
        FParts.push_back({size_t(def.Position), size_t(def.Size), def.HasNullByte()});
        nearAt = width + (def.HasNullByte() ? 1 : 0);
        width += size_t(def.Size);
      }
      FSet = std::make_unique<TZelRowKeySet>(width, RowKeySetBound(), nearAt);
      FKey.assign(std::max(width, size_t(1)), 0);
      return;
    }
    if (!FUnique) return;
    FEntrySize = size_t(FUnique->IndexDef()->Size());
    FKey.assign(std::max(FEntrySize, sizeof(TZelLongIndexInfo)), 0);
    FSet = std::make_unique<TZelRowKeySet>(FEntrySize, RowKeySetBound());
  }

  // About how many rows will be judged: a set of row keys makes room for
  // them at once.
  void Expect(size_t Rows) {
    if (FSet && !FUnique) FSet->Reserve(Rows);
  }

  enum TVerdict { vWrite, vRepeat };
  // Whether the row in Record goes in; 0 or a negative code.
  int16_t Judge(const uint8_t* Record, TVerdict& Verdict) {
    Verdict = vWrite;
    if (!FSet) return 0;
    if (!FUnique) {
      BuildWholeNumberKey(Record);
      switch (FSet->Insert(FKey.data())) {
        case TZelRowKeySet::TPut::Added: return 0;
        case TZelRowKeySet::TPut::Present: Verdict = vRepeat; return 0;
        case TZelRowKeySet::TPut::Full: return HandOverToIndex();
      }
      return 0;
    }
    auto& info = *reinterpret_cast<TZelLongIndexInfo*>(FKey.data());
    ClearIndexInfo(info, int(FEntrySize));
    FResult.CalcIndexInfo(Record, *FUnique->IndexDef(), 0, info);
    if (FSet->Insert(FKey.data()) == TZelRowKeySet::TPut::Present) Verdict = vRepeat;
    return 0;
  }

 private:
  struct Part {
    size_t Position;
    size_t Size;
    bool NullByte;
  };

  // An index's definition is there once its file is open.
  static TZelIndexFile* UniqueIndex(TZelRelation& Result) {
    for (int i = Result.GetFirstIndexNo(); i <= Result.GetLastIndexNo(); ++i) {
      const TZelIndexNo no = TZelIndexNo(i);
      TZelIndexFile* index = Result.GetIndexFile(no);
      if (index && Result.CheckIndexOpen(no, false) && index->MustBeUnique() && index->IndexDef()) return index;
    }
    return nullptr;
  }

  // The stored bytes of each key column, a null one as zeros whatever its
  // value bytes hold (the index takes every null as one value).
  void BuildWholeNumberKey(const uint8_t* Record) {
    uint8_t* out = FKey.data();
    for (const Part& part : FParts) {
      const uint8_t* in = Record + part.Position;
      if (part.NullByte && in[0] == 0) {
        std::memset(out, 0, part.Size);
      } else if (part.NullByte) {
        out[0] = 1;
        std::memcpy(out + 1, in + 1, part.Size - 1);
      } else {
        std::memcpy(out, in, part.Size);
      }
      out += part.Size;
    }
  }

  // The set outgrew its memory: the unique index is built over the rows
  // written so far and decides the rest.
  int16_t HandOverToIndex() {
    auto definition = std::make_unique<TZelSortDef>(String());
    definition->IsUnique = true;
    AddUnionKeyLevels(FResult, *definition);
    FSet.reset();
    const int16_t made = FResult.CreateTempIndex(std::move(definition));
    if (made < 0) return made;
    FUnique = UniqueIndex(FResult);
    if (!FUnique) return -err::kNoSuitableIndex;
    FEntrySize = size_t(FUnique->IndexDef()->Size());
    FKey.assign(std::max(FEntrySize, sizeof(TZelLongIndexInfo)), 0);
    FSet = std::make_unique<TZelRowKeySet>(FEntrySize, RowKeySetBound());
    return 0;
  }

  TZelRelation& FResult;
  std::vector<Part> FParts;
  TZelIndexFile* FUnique = nullptr;
  size_t FEntrySize = 0;
  std::vector<uint8_t> FKey;
  std::unique_ptr<TZelRowKeySet> FSet;
};

}  // namespace

// ---- splitting ---------------------------------------------------------------------------------

int16_t TZelQuery::SplitSetOperation() {
  TZelSqlQuery* query = SqlQuery();
  // Every preparation splits the text's tree afresh.
  if (FPristine) query->SetTableExpression(FPristine->Clone());
  FTreeAsParsed = false;
  TZelSqlTableExpression& expression = *query->TableExpression();
  const auto split = [&](std::unique_ptr<TZelSqlTableExpression> Side) {
    AddSubQueryCommand(std::make_shared<TZelSqlQuery>(FCatalog, query, std::move(Side)));
  };
  TZelSqlTableTerm& term = *expression.TableTerm();
  if (expression.TableExpression()) {
    // UNION or EXCEPT: the first term against the rest.
    if (term.TableTerm()) {
      auto left = std::make_unique<TZelSqlTableTerm>(Placeholder());
      std::unique_ptr<TZelSqlTableTerm> whole = expression.ReplaceTableTerm(std::move(left));
      split(std::make_unique<TZelSqlTableExpression>(std::move(whole)));
    } else if (!term.TablePrimitive()->IsTrivial()) {
      split(SideOfPrimitive(term.ReplaceTablePrimitive(Placeholder())));
    }
    if (!expression.TableExpression()->IsTrivial()) {
      std::unique_ptr<TZelSqlTableExpression> rest = expression.ReplaceTableExpression(
          std::make_unique<TZelSqlTableExpression>(std::make_unique<TZelSqlTableTerm>(Placeholder())));
      // A rest of one parenthesised query is that query.
      if (!rest->TableExpression() && rest->TableTerm() && !rest->TableTerm()->TableTerm())
        split(SideOfPrimitive(rest->TableTerm()->ReplaceTablePrimitive(nullptr)));
      else
        split(std::move(rest));
    }
  } else {
    // INTERSECT: the first primitive against the rest of the term.
    if (!term.TablePrimitive()->IsTrivial()) split(SideOfPrimitive(term.ReplaceTablePrimitive(Placeholder())));
    TZelSqlTableTerm& rest = *term.TableTerm();
    if (rest.TableTerm()) {
      std::unique_ptr<TZelSqlTableTerm> whole =
          term.ReplaceTableTerm(std::make_unique<TZelSqlTableTerm>(Placeholder()));
      split(std::make_unique<TZelSqlTableExpression>(std::move(whole)));
    } else if (!rest.TablePrimitive()->IsTrivial()) {
      split(SideOfPrimitive(rest.ReplaceTablePrimitive(Placeholder())));
    }
  }
  return FSubCommands ? FSubCommands->SplitCommands() : int16_t(0);
}

void TZelQuery::ReplaceSplitNames() {
  TZelSqlTableExpression* expression = SqlQuery() ? SqlQuery()->TableExpression() : nullptr;
  if (!expression) return;
  // A selection's comparisons read the results in the order they were
  // split.
  if (IsSelect()) {
    int next = 0;
    for (TZelSqlSubQueryComparison* comparison : SubQueryComparisons())
      if (comparison->SubQuery()) comparison->ReplaceSubSelect(FCatalog, GetSubResultName(next++));
    return;
  }
  const SetSides sides = SidesOf(*expression);
  int next = 0;
  for (TZelSqlTablePrimitive* primitive : {sides.Left, sides.Right})
    if (auto* simple = dynamic_cast<TZelSqlTableSimplePrimitive*>(primitive);
        simple && CompareTextCollated(simple->TableName(), kSplitPlaceholder) == 0)
      simple->SetTableName(GetSubResultName(next++));
}

// ---- set-up ------------------------------------------------------------------------------------

TZelSqlTablePrimitive* TZelQuery::SetOperationSide(bool Left) const {
  TZelSqlTableExpression* expression = SqlQuery() ? SqlQuery()->TableExpression() : nullptr;
  if (!expression) return nullptr;
  const SetSides sides = SidesOf(*expression);
  return Left ? sides.Left : sides.Right;
}

TZelRltnIdx TZelQuery::SideRltnIdx(TZelSqlTablePrimitive* Primitive) {
  auto* simple = dynamic_cast<TZelSqlTableSimplePrimitive*>(Primitive);
  if (!simple || simple->TableName().empty())
    return FCatalog->Services()->SetLastError(err::kUnknownError, {SqlQuery()->GetSqlText()});
  // A sub-command's result is read as it is; a table through an alias of
  // its own, like any table the query names.
  for (int i = 0; i < GetSubCommandCount(); ++i)
    if (CompareTextCollated(GetSubResultName(i), simple->TableName()) == 0)
      return FCatalog->FindRltnIdx(simple->TableName());
  return OpenAlias(simple->TableName());
}

int16_t TZelQuery::PrepareSetOperation() {
  TZelServices* services = FCatalog->Services();
  const SetSides sides = SidesOf(*SqlQuery()->TableExpression());
  if (!sides.Left || !sides.Right) return services->SetLastError(err::kUnknownError, {SqlQuery()->GetSqlText()});
  FQueryType = IsUnion() ? tqtUnion : tqtIntersect;
  TZelRelation& left = *FCatalog->GetRelation(FLeftRltnIdx);
  TZelRelation& right = *FCatalog->GetRelation(FRightRltnIdx);

  // The column mapping.
  FMapping = TSetOpMapping{};
  const std::vector<String>* corresponding = sides.Part->CorrespondingFields();
  if (!corresponding) {
    if (left.GetColumnCount() != right.GetColumnCount()) throw ESqlCommand(err::kColumnCountMismatch, {});
    for (int16_t c = 1; c <= left.GetColumnCount(); ++c) {
      FMapping.Left.push_back(c);
      FMapping.Right.push_back(c);
    }
  } else {
    std::vector<String> names = *corresponding;
    // Without a list every column of the left side, by name.
    if (names.empty())
      for (int16_t c = 1; c <= left.GetColumnCount(); ++c) names.push_back(left.GetColumnDef(c)->Name);
    for (const String& name : names) {
      const int16_t l = left.FindColumn(name, false);
      const int16_t r = right.FindColumn(name, false);
      if (l <= 0 || r <= 0) throw ESqlCommand(err::kUnknownIdentifier, {os::FormatArg(name)});
      FMapping.Left.push_back(l);
      FMapping.Right.push_back(r);
    }
  }

  // The result table.
  TZelColumnDefs defs;
  for (size_t i = 0; i < FMapping.Left.size(); ++i) {
    const TZelColumnDef& l = *left.GetColumnDef(FMapping.Left[i]);
    const TZelColumnDef& r = *right.GetColumnDef(FMapping.Right[i]);
    std::unique_ptr<TZelColumnDef> def;
    // An integer meets a fraction in the float type, whichever side it is.
    if (IsIntegerType(l.ColumnType()) && r.ColumnType() == ctFloat)
      def = CombinedColumn(l.Name, r, l);
    else if (Compatible(l, r))
      def = CombinedColumn(l.Name, l, r);
    else if (Compatible(r, l))
      def = CombinedColumn(l.Name, r, l);
    else
      throw ESqlCommand(err::kTypeMismatch, {os::FormatArg(r.DataType->SqlName() + u"<->" + l.DataType->SqlName())});
    def->Name = UniqueColumnName(def->Name, defs);
    defs.Add(std::move(def));
  }
  if (const int16_t opened = OpenResultTable(u"SetOpResult", defs); opened < 0) return opened;
  if (FQueryType == tqtUnion) {
    ReadSideAtSource(FLeftRltnIdx, FMapping.Left, FMapping.LeftTable, FMapping.LeftTableColumns);
    ReadSideAtSource(FRightRltnIdx, FMapping.Right, FMapping.RightTable, FMapping.RightTableColumns);
  }

  // The result index: the ORDER BY, and for UNION without ALL every column
  // a key can hold after it, unique, so that each row is kept once.
  TZelRelation& result = *FResultSet;
  const bool ordered = SqlQuery()->SortOrder().Count() > 0;
  const bool all = sides.Part->WithDuplicates();
  const bool distinctUnion = FQueryType == tqtUnion && !all;
  if (!ordered && !distinctUnion) return 0;
  auto definition = std::make_unique<TZelSortDef>(String());
  if (ordered)
    if (const int16_t defined = OrderByDefinition(result, *definition); defined < 0) return defined;
  bool reverse = false;
  TZelSortNo index = -1;
  if (distinctUnion) {
    definition->IsUnique = true;
    AddUnionKeyLevels(result, *definition);
    // Without an order to keep, a key whose equal values are equal bytes
    // needs no index: a set of the keys tells the repeats (the index is
    // made only if the set outgrows its memory).
    if (!ordered && WholeNumberKey(result, *definition)) {
      for (int l = 0; l < definition->LevelCount; ++l) FMapping.Key.push_back(definition->Items[size_t(l)].ColumnNo);
      return 0;
    }
    index = result.FindIndex(*definition, TZelIndexFindOptions{tifoExact, tifoNoReverse}, reverse);
    if (index < 0 || index >= 100) index = result.CreateTempIndex(std::move(definition));
  } else {
    index = result.FindIndex(*definition, TZelIndexFindOptions{tifoCreate, tifoNoReverse}, reverse);
  }
  if (index < 0) return int16_t(index);
  if (ordered && index < 100) FLiveResultIndexNo = int16_t(index);
  return 0;
}

void TZelQuery::ReadSideAtSource(TZelRltnIdx Side, const std::vector<int16_t>& Mapped, TZelRltnIdx& Table,
                                 std::vector<int16_t>& Columns) {
  // A side's query that only lists a table's columns would list every
  // record's number for the copy to go back to it: the copy reads the
  // table in its place, in the same record order, and the query leaves
  // its result unfilled.
  for (int i = 0; i < GetSubCommandCount(); ++i) {
    auto* side = dynamic_cast<TZelQuery*>(FSubCommands->GetCommand(i));
    TZelRltnIdx table = 0;
    std::vector<int16_t> shown;
    if (!side || side->GetResultRltnIdx() != Side || !side->ReadsTablePlainly(table, shown)) continue;
    Columns.clear();
    for (int16_t c : Mapped) Columns.push_back(shown.at(size_t(c - 1)));
    Table = table;
    side->SetReadAtSource(true);
    return;
  }
}

void TZelQuery::GetSetOperationTouches(TZelTouchedRelations& Touched) {
  if (FQueryType != tqtIntersect || FLeftRltnIdx <= 0 || FRightRltnIdx <= 0) return;
  // A side without an index over its mapped columns gets one while the
  // query runs.
  for (const auto& [r, columns] : {std::pair{FLeftRltnIdx, &FMapping.Left}, std::pair{FRightRltnIdx, &FMapping.Right}}) {
    TZelRelation* relation = FCatalog->GetRelation(r);
    // A result set sorts itself; asking it would recalculate it.
    if (!relation || dynamic_cast<TZelResultSet*>(relation)) continue;
    TZelSortDef definition{String()};
    for (int16_t c : *columns) {
      const TZelColumnDef& def = *relation->GetColumnDef(c);
      definition.AddLevel(c, uint8_t(def.ColumnType()), def.Size, false);
      if (IsStringType(def.ColumnType()) && relation->GetLevel() > 5) definition.IsVarSize = true;
    }
    definition.SetSize(CalcIndexInfoSize(definition, relation->GetLevel()));
    bool reverse = false;
    if (relation->FindIndex(definition, TZelIndexFindOptions{tifoExact, tifoNoReverse, tifoIncludeSpecial}, reverse) < 0)
      Touched.AddWrite(r);
  }
}

// ---- execution ---------------------------------------------------------------------------------

int16_t TZelQuery::ExecuteSetOperation() {
  const SetSides sides = SidesOf(*SqlQuery()->TableExpression());
  try {
    if (FQueryType == tqtUnion) return ExecuteUnion();
    return ExecuteExceptIntersect(IsExcept(), sides.Part->WithDuplicates());
  } catch (const EZelEngine& e) {
    if (FResultAccessor && FResultAccessor->EditState() != esBrowse) FResultAccessor->Cancel();
    if (e.Code() == 9999) return -9999;
    return FCatalog->Services()->SetLastError(e);
  }
}

int16_t TZelQuery::ExecuteUnion() {
  TZelRelation& result = *FResultSet;
  TZelAccessor* writer = FCatalog->GetAccessor(FResultRltnIdx);
  if (!writer) return FCatalog->Services()->SetLastError(err::kInvalidParameterValue, {String(u"RltnIdx")});
  if (result.ClearDat() < 0) return -60;
  UnionRepeats repeats(result, FMapping.Key);
  // A duplicate the unique index refuses is dropped, not reported.
  const TZelQuietDuplicates quiet(result);
  // Written pages stay in memory until a flush: the copy flushes after
  // about a megabyte of records, not after every few rows.
  const int32_t flushEvery = std::max<int32_t>(100, (int32_t(1) << 20) / std::max<int32_t>(1, result.GetRecordSize()));
  int32_t appended = 0;
  struct Side {
    TZelRltnIdx RltnIdx;
    const std::vector<int16_t>* Columns;
    // Read from its table: the plan's rows would have been the table's
    // records in record order, each counted as a combination.
    bool AtSource;
  };
  const Side sides[] = {
      FMapping.LeftTable > 0 ? Side{FMapping.LeftTable, &FMapping.LeftTableColumns, true}
                             : Side{FLeftRltnIdx, &FMapping.Left, false},
      FMapping.RightTable > 0 ? Side{FMapping.RightTable, &FMapping.RightTableColumns, true}
                              : Side{FRightRltnIdx, &FMapping.Right, false},
  };
  size_t expected = 0;
  for (const Side& side : sides)
    if (TZelRelation* source = FCatalog->GetRelation(side.RltnIdx))
      expected += size_t(std::max<int32_t>(source->GetRecordCount(), 0));
  repeats.Expect(expected);
  for (const Side& side : sides) {
    const std::vector<int16_t>* columns = side.Columns;
    TZelRelation* source = FCatalog->GetRelation(side.RltnIdx);
    // A table read at the source gets an accessor of its own, in record
    // order with no filter or range, as the plan's leaf read it.
    std::unique_ptr<TZelAccessor> own =
        side.AtSource && source ? std::make_unique<TZelAccessor>(source, u"SetOperation") : nullptr;
    TZelAccessor* reader = own ? own.get() : FCatalog->GetAccessor(side.RltnIdx);
    if (!source || !reader)
      return FCatalog->Services()->SetLastError(err::kInvalidParameterValue, {String(u"RltnIdx")});
    // A number stored in the result's very form goes over as its bytes; a
    // text into a text column as its characters, an empty one staying
    // empty (the general transfer would take it for a null, and a UNION
    // must answer the rows its sides hold); any other column through the
    // general transfer.
    TZelTransferVector mapping;
    std::vector<TZelStoredValueCopy> stored;
    std::vector<std::pair<int16_t, int16_t>> texts;
    for (size_t i = 0; i < columns->size(); ++i) {
      const int16_t from = (*columns)[i], to = int16_t(i + 1);
      if (source->GetDataType(from) != ctString && TZelStoredValueCopy::Applies(*source, from, result, to))
        stored.emplace_back(*source, from, result, to);
      else if (IsStringType(source->GetDataType(from)) && IsStringType(result.GetDataType(to)))
        texts.emplace_back(from, to);
      else
        mapping.Add(from, to);
    }
    // The copy ends on a row it cannot read; a side's calculation that
    // fails reads as null and its row is copied.
    struct CalculationFailuresRead {
      TZelResultSet* Rows;
      explicit CalculationFailuresRead(TZelResultSet* R) : Rows(R) {
        if (Rows) Rows->SetCalculationFailuresRead(true);
      }
      ~CalculationFailuresRead() {
        if (Rows) Rows->SetCalculationFailuresRead(false);
      }
    } soft(dynamic_cast<TZelResultSet*>(source));
    TZelCopyLocks locks(*source, result);
    if (const int16_t r = locks.Lock(); r < 0) return r;
    // The read lock taken keeps the records steady: they are read a block
    // at a time.
    int16_t step = reader->StepInBlocks(true);
    for (; step == 0; step = reader->StepInBlocks(false)) {
      if (side.AtSource && FBudget) FBudget->CountCombination();
      // A record that cannot be read ends the copy with its read error: its
      // buffer still holds the record before, which would be written again.
      if (const int16_t r = reader->ReadRecordImage(); r < 0) return r;
      // The blank record a new one starts from: the result has no record
      // id to draw and no calculated column (its columns are made above),
      // so the append's pass over the calculations is the only one.
      if (const int16_t r = writer->InitRecord(false); r < 0) return r;
      for (const TZelStoredValueCopy& copy : stored) copy.Copy(reader->RecordPtr(), writer->RecordPtr());
      for (const auto& [from, to] : texts) {
        // As UTF-16 text: the two columns' code pages may differ.
        String text;
        int16_t r = reader->GetAsString(from, text);
        if (r >= 0) r = writer->SetAsStringW(to, text, r == 0);
        if (r < 0) return r;
      }
      if (mapping.Count() > 0)
        if (const int16_t r = writer->TransferRecordFrom(*reader, mapping); r < 0) return r;
      // Every row read counts against the rows the statement may hold,
      // a repeat too.
      if (FBudget) FBudget->CountRow();
      UnionRepeats::TVerdict verdict;
      if (const int16_t r = repeats.Judge(writer->RecordPtr(), verdict); r < 0) return r;
      if (verdict == UnionRepeats::vRepeat) continue;
      if (const int16_t r = writer->AppendRecord(); r == -err::kKeyViolation) {
        // Refused as a repeat: nothing of it is written.
        int32_t id = 0;
        if (result.GetRecordId(writer->RecordPtr(), id) >= 0 && id > 0) result.CancelAutoNum(id);
        continue;
      } else if (r < 0) {
        return r;
      }
      if (++appended % flushEvery == 0)
        if (const int16_t r = result.Flush(false); r < 0) return r;
    }
    if (step != -err::kRecordNotFound) return step;
    if (const int16_t r = result.Flush(true); r < 0) return r;
  }
  result.Flush(false);
  return 0;
}

int16_t TZelQuery::ExecuteExceptIntersect(bool Except, bool All) {
  TZelServices* services = FCatalog->Services();
  TZelRelation& result = *FResultSet;
  TZelRelation& left = *FCatalog->GetRelation(FLeftRltnIdx);
  TZelRelation& right = *FCatalog->GetRelation(FRightRltnIdx);
  if (result.ClearDat() < 0) return -60;

  // An index of each side whose levels are exactly its mapped columns.
  const auto sideIndex = [&](TZelRelation& Relation, const std::vector<int16_t>& Columns, TZelSortDef& Definition) {
    for (int16_t c : Columns) {
      const TZelColumnDef& def = *Relation.GetColumnDef(c);
      Definition.AddLevel(c, uint8_t(def.ColumnType()), def.Size, false);
      if (IsStringType(def.ColumnType()) && Relation.GetLevel() > 5) Definition.IsVarSize = true;
    }
    Definition.SetSize(CalcIndexInfoSize(Definition, Relation.GetLevel()));
    bool reverse = false;
    return Relation.FindIndex(Definition, TZelIndexFindOptions{tifoExact, tifoCreate, tifoNoReverse, tifoIncludeSpecial},
                              reverse);
  };
  TZelSortDef leftDef{String()}, rightDef{String()};
  const TZelSortNo leftIndex = sideIndex(left, FMapping.Left, leftDef);
  const TZelSortNo rightIndex = sideIndex(right, FMapping.Right, rightDef);
  // The left side's keys only order its rows; the right side is searched.
  const TZelKeyLookup leftKeys(left, leftIndex);
  const TZelSortDef* leftKey = leftKeys.KeyDef();
  TZelKeyLookup lookup(right, rightIndex);
  // A side that is a result set calculates its rows again for the index:
  // one that failed there (a record it could not read) answers that error.
  for (TZelRelation* side : {&left, &right})
    if (auto* rows = dynamic_cast<TZelResultSet*>(side); rows && !rows->Active() && services->LastErrorCode() > 0)
      return int16_t(-services->LastErrorCode());
  if (!leftKey || !lookup.KeyDef()) return services->SetLastError(err::kNoSuitableIndex, {u"Except/Intersect"});
  const TZelSortDef& leftKeyDef = *leftKey;

  TZelAccessor reader(&left, u"SetOperation");
  reader.SetAccess(leftIndex, false);
  TZelAccessor& writer = *FResultAccessor;
  KeyBuffer previous, current;
  bool first = true;
  int16_t step = reader.First();
  for (; step == 0; step = reader.Next()) {
    // A record that cannot be read ends the statement with its read error:
    // the buffer still holds the record before, which would pass as a
    // repeat of it.
    if (const int16_t read = ReadRowImage(reader); read < 0) return read;
    const uint8_t* record = reader.RecordPtr();
    // Only the definition's entry is key: clearing the whole buffer for
    // every row cost more than the comparison.
    ClearIndexInfo(current.Info(), leftKeyDef.Size());
    left.CalcIndexInfo(record, leftKeyDef, 0, current.Info());
    const bool considered = All || first || !left.IsSameIndexKey(previous.Info(), current.Info(), leftKeyDef);
    first = false;
    std::swap(previous, current);
    if (!considered) continue;
    // The row as the right side would hold it, and its key there.
    lookup.Begin();
    bool fits = true;
    for (size_t i = 0; i < FMapping.Left.size(); ++i) {
      const TZelDataType* type = left.GetColumnDef(FMapping.Left[i])->DataType;
      TZelValueGuard value(type);
      CheckResult(left.GetValue(record, FMapping.Left[i], value.Value, type));
      fits = lookup.Put(FMapping.Right[i], value.Value, type) && fits;
    }
    const bool occurs = fits && lookup.Occurs();
    if (occurs == Except) continue;
    CheckResult(writer.Append());
    for (size_t i = 0; i < FMapping.Left.size(); ++i) {
      const TZelDataType* type = left.GetColumnDef(FMapping.Left[i])->DataType;
      TZelValueGuard value(type);
      CheckResult(left.GetValue(record, FMapping.Left[i], value.Value, type));
      writer.SetValue(int16_t(i + 1), value.Value, type);
    }
    if (FBudget) FBudget->CountRow();
    if (const int16_t posted = writer.Post(); posted < 0) {
      writer.Cancel();
      return posted;
    }
  }
  if (step != -err::kRecordNotFound) CheckResult(step);
  result.Flush(false);
  return 0;
}

}  // namespace zel::sql
