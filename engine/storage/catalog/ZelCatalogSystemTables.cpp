// The system tables of a managed database: sys_UserTables (relation index
// 1) lists its tables, sys_UserColumns (relation index 2) their columns. The
// catalog writes them whenever a table is added, renamed or removed, always
// through their default accessors.
//
// Rows are found by name under the built-in collation, the way the catalog
// compares table names everywhere. A delete in a heap table moves its last
// row into the hole, so a walk that deletes tests the row at the same
// number again instead of stepping over it.
#include "engine/foundation/KxMemory.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/text/KxCollation.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "engine/storage/catalog/ZelCatalog.h"

namespace {

constexpr TZelRltnIdx kUserTables = 1;
constexpr TZelRltnIdx kUserColumns = 2;

bool BeginsWithSys(std::u16string_view Name) {
  return Name.size() >= 4 && CompareTextCollated(Name.substr(0, 4), u"sys_") == 0;
}

// The views, in the order they are closed.
const char16_t* const kSchemaViews[] = {
    u"sys_UserIndexColumns",     u"sys_UserIndexes",  u"sys_UserReferentialConstraints",
    u"sys_UserCheckConstraints", u"sys_UserKeyColumns", u"sys_UserTableConstraints",
    u"sys_UserColumns",          u"sys_UserTables"};

// Visits the rows of a relation by record number through its accessor.
// Visit answers what became of the row: kKeep steps on, kDeleted tests the
// same number again where deleting moves rows, kStop ends the walk.
enum TRowFate { kKeep, kDeleted, kStop };

template <class Visit>
void WalkRows(TZelRelation& Relation, TZelAccessor& Accessor, Visit V) {
  const bool withoutGaps = Relation.GetNumbersWithoutGaps();
  int32_t recNo = withoutGaps ? 1 : Relation.QuietRecordNo([&] { return Relation.GetFirstRecordNo(); });
  while (recNo > 0 && (!withoutGaps || recNo <= Relation.GetRecordCount())) {
    const int32_t next =
        withoutGaps ? recNo + 1 : Relation.QuietRecordNo([&] { return Relation.GetNextRecordNo(recNo); });
    if (Accessor.GotoRecord(recNo) < 0) return;
    String name;
    Accessor.GetAsString(1, name);
    const TRowFate fate = V(name);
    if (fate == kStop) return;
    recNo = fate == kDeleted && withoutGaps ? recNo : next;
  }
}

bool SameName(const String& A, const String& B) { return CompareTextCollated(A, B) == 0; }

// A view is a temporary table named after it with "_" and eight random
// letters; a table of the view's plain name counts as well.
bool IsViewOf(TZelRelation& Relation, std::u16string_view View) {
  const String name = Relation.StdName();
  if (SameName(name, String(View))) return true;
  constexpr size_t kSuffix = 9;
  if (!Relation.Temporary || name.size() != View.size() + kSuffix || name[View.size()] != u'_') return false;
  return CompareTextCollated(std::u16string_view(name).substr(0, View.size()), View) == 0;
}

// A string column keeps only as many characters as it holds: a name cut
// to fit would name no table at the next open.
bool Fits(TZelRelation* Relation, int16_t Column, const String& Value) {
  const TZelColumnDef* def = Relation ? Relation->GetColumnDef(Column) : nullptr;
  const auto* text = dynamic_cast<const TZelTextColumnDef*>(def);
  return !text || text->MaxLen() <= 0 || Value.size() <= size_t(text->MaxLen());
}

}  // namespace

int16_t TZelCatalog::CheckSystemTableName(const String& StdName) {
  if (FManagementLevel != tmlManaged) return 0;
  if (!Fits(GetRelation(kUserTables), 1, StdName) || !Fits(GetRelation(kUserColumns), 1, StdName))
    return FServices->SetLastError(zel::err::kInvalidTableOrIndexName, {StdName});
  return 0;
}

int16_t TZelCatalog::AddToSystemTables(TZelRelation& Table) {
  CloseSchemaViews();
  if (FManagementLevel != tmlManaged) return 0;
  const String name = Table.StdName();
  if (BeginsWithSys(name) || IsTableRecorded(name)) return 0;
  TZelAccessor* tables = GetAccessor(kUserTables);
  TZelAccessor* columns = GetAccessor(kUserColumns);
  if (!tables || !columns) return 0;
  auto* stored = dynamic_cast<TZelBaseTable*>(&Table);
  const String fileName = stored ? stored->FileName() : Table.GetFullName();
  const String key = stored ? stored->GetKey() : String();
  // Every text is checked before the first row is written.
  if (const int16_t r = CheckSystemTableName(name); r < 0) return r;
  if (!Fits(GetRelation(kUserTables), 2, fileName))
    return FServices->SetLastError(zel::err::kInvalidTableOrIndexName, {fileName});
  if (!Fits(GetRelation(kUserTables), 3, key)) return FServices->SetLastError(zel::err::kInvalidPassword, {});
  for (int16_t c = 1; c <= Table.GetColumnCount(); ++c)
    if (!Fits(GetRelation(kUserColumns), 2, Table.GetFieldName(c)))
      return FServices->SetLastError(zel::err::kInvalidIdentifier, {Table.GetFieldName(c)});

  // The rows written so far, each with its accessor; a failure takes them
  // out again, last first, so no table is listed without its columns.
  std::vector<std::pair<TZelAccessor*, int32_t>> written;
  auto fail = [&](TZelAccessor& Failed, int16_t Code) {
    const int16_t code = FServices->LastErrorCode();
    const String message = FServices->LastErrorMsg();
    Failed.Cancel();
    for (auto it = written.rbegin(); it != written.rend(); ++it)
      if (it->first->GotoRecord(it->second) == 0) it->first->DeleteRecord();
    if (code != 0) FServices->SetLastError(EZelEngine::CreateMsg(code, message));
    return Code;
  };
  // Appends one row of texts through Accessor.
  auto appendRow = [&](TZelAccessor& Accessor, std::initializer_list<String> Values) -> int16_t {
    if (const int16_t r = Accessor.Append(); r < 0) return fail(Accessor, r);
    int16_t column = 0;
    for (const String& value : Values)
      if (const int16_t r = Accessor.SetAsStringW(++column, value, false); r < 0) return fail(Accessor, r);
    if (const int16_t r = Accessor.Post(); r < 0) return fail(Accessor, r);
    written.push_back({&Accessor, Accessor.RecordNo()});
    return 0;
  };
  if (const int16_t r = appendRow(*tables, {name, fileName, key}); r < 0) return r;
  for (int16_t c = 1; c <= Table.GetColumnCount(); ++c)
    if (const int16_t r = appendRow(*columns, {name, Table.GetFieldName(c), os::IntToStr(Table.GetDataType(c))});
        r < 0)
      return r;
  return 0;
}

bool TZelCatalog::IsTableRecorded(const String& Name) {
  TZelAccessor* tables = GetAccessor(kUserTables);
  if (FManagementLevel != tmlManaged || !tables) return false;
  for (int16_t r = tables->First(); r == 0; r = tables->Next()) {
    String recorded;
    if (tables->GetAsString(1, recorded) >= 0 && SameName(recorded, Name)) return true;
  }
  return false;
}

void TZelCatalog::DeleteFromSystemTables(const String& Name) {
  CloseSchemaViews();
  if (FManagementLevel != tmlManaged) return;
  for (const TZelRltnIdx index : {kUserTables, kUserColumns}) {
    TZelRelation* relation = GetRelation(index);
    TZelAccessor* accessor = GetAccessor(index);
    if (!relation || !accessor) continue;
    // A table has one row in sys_UserTables and one per column in
    // sys_UserColumns.
    const bool firstOnly = index == kUserTables;
    WalkRows(*relation, *accessor, [&](const String& Recorded) {
      if (!SameName(Recorded, Name)) return kKeep;
      if (accessor->DeleteRecord() < 0) return kStop;
      return firstOnly ? kStop : kDeleted;
    });
  }
}

void TZelCatalog::RenameInSystemTables(const String& OldName, const String& NewName) {
  CloseSchemaViews();
  if (FManagementLevel != tmlManaged) return;
  for (const TZelRltnIdx index : {kUserTables, kUserColumns}) {
    TZelRelation* relation = GetRelation(index);
    TZelAccessor* accessor = GetAccessor(index);
    if (!relation || !accessor) continue;
    const bool firstOnly = index == kUserTables;
    WalkRows(*relation, *accessor, [&](const String& Recorded) {
      if (!SameName(Recorded, OldName)) return kKeep;
      if (accessor->Edit() < 0) return kStop;
      accessor->SetAsStringW(1, NewName, false);
      if (firstOnly) {
        // The file name follows the table's: same directory and extension.
        String file, dir, base, ext;
        accessor->GetAsString(2, file);
        SplitFileName(file, dir, base, ext);
        accessor->SetAsStringW(2, dir + NewName + ext, false);
      }
      if (accessor->Post() < 0) {
        accessor->Cancel();
        return kStop;
      }
      return firstOnly ? kStop : kKeep;
    });
  }
}

void TZelCatalog::CloseSchemaViews() {
  for (const char16_t* view : kSchemaViews) {
    const bool systemTable = String(view) == u"sys_UserColumns" || String(view) == u"sys_UserTables";
    if (systemTable && FManagementLevel == tmlManaged) continue;
    for (TZelRltnIdx index = 1; index <= kMaxRltnIdx; ++index)
      if (TZelRelation* relation = GetRelation(index); relation && IsViewOf(*relation, view))
        TryCloseRelation(index, true, true);
  }
}
