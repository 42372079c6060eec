// The export and import calls: each builds its external table, then the
// shared loop moves the cursor's records into it (or out of it).
#include "engine/client/ZelCallInterfaceImportExport.h"

#include <algorithm>
#include <memory>
#include <type_traits>
#include <vector>

#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelDBase.h"
#include "engine/client/ZelExtTable.h"
#include "engine/client/ZelExtZel.h"
#include "engine/client/ZelLocalSession.h"
#include "engine/client/ZelTableDispatch.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/values/ZelData.h"
#include "engine/foundation/values/ZelDefinitions.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "engine/storage/tables/ZelRelation.h"
#include "engine/storage/tables/ZelRelationReadLock.h"
#include "platform/os/OsFormat.h"

using namespace zelclient;

namespace {

// Rows an export writes between two flushes of its external table.
constexpr int32_t kFlushRows = 100;
// Progress is reported this many times over a walk.
constexpr int32_t kProgressSteps = 100;

// The caller's map as one entry per column of the table (0 past its count).
std::vector<int16_t> ColumnMapOf(const int16_t* Map, int32_t Count, int32_t Columns) {
  std::vector<int16_t> entries(size_t(std::max(Columns, 0)), 0);
  if (!Map) return entries;
  for (int32_t i = 0; i < Count && i < Columns; ++i) entries[size_t(i)] = Map[i];
  return entries;
}

bool ValidCharSet(int16_t CharSet) { return CharSet == tcsAnsi || CharSet == tcsOem; }

// A refused argument: engine error 49 naming it, and the call's failure.
int32_t RefuseArgument(TZelServices& Services, const char16_t* Name, int32_t Failure) {
  Services.SetLastError(zel::err::kInvalidParameterValue, {String(Name)});
  return Failure;
}

// Export entries must name a column the external table has.
bool ExportMapFits(const std::vector<int16_t>& Map, int32_t ExternalColumns) {
  return std::all_of(Map.begin(), Map.end(), [&](int16_t E) { return E >= 0 && E <= ExternalColumns; });
}

// The cursor's current record as one row of the external table.
void ExportCurrentRecord(TZelCursor& Cursor, TExternalTable& Table, const std::vector<int16_t>& ColumnMap) {
  TZelAccessor& accessor = Cursor.Accessor();
  TZelRelation& relation = *Cursor.GetRelation();
  for (size_t i = 0; i < ColumnMap.size(); ++i) {
    if (ColumnMap[i] <= 0) continue;
    const int16_t column = int16_t(i + 1);
    const int16_t type = relation.GetDataType(column);
    String text;
    if (type != zel::ctBlob) {
      const int16_t read = accessor.GetAsString(column, text);
      if (read < 0) CheckResult(read);
      // Numbers are right-aligned in their text; the file wants the digits.
      if (type == zel::ctSmallInt || type == zel::ctFloat || type == zel::ctByte || type == zel::ctInteger)
        text.erase(0, std::min(text.find_first_not_of(u' '), text.size()));
    }
    Table.SetFieldString(ColumnMap[i] - 1, text);
  }
}

// The condition text as a condition on the cursor's own accessor, in the
// syntax the table's level stores conditions in.
std::unique_ptr<TZelCondition> ExportCondition(TZelCursor& Cursor, const String& Text, bool OwnAccessor = true) {
  if (Text.empty()) return nullptr;
  TZelExpressionSyntax syntax = tesVelmoSQL;
  String body;
  TZelServices::SplitStoredExpression(Text, Cursor.GetRelation()->GetLevel(), syntax, body);
  return Cursor.CreateFilterCondition(body, syntax, OwnAccessor, 0);
}

// Walks the cursor's records into Table (its columns declared) under a read
// lock; the number exported or a negative code, the reason recorded.
int32_t ExportTableLoop(TZelCursor& Cursor, TExternalTable& Table, const std::vector<int16_t>& ColumnMap,
                        const String& ConditionText, zel::ProgressCallback Progress) {
  TZelLocalSession& session = *Cursor.Session();
  TZelServices& services = *session.Services();
  TZelRelation& relation = *Cursor.GetRelation();
  // Without the lock, half-written records would go out as they stand: the
  // export fails before a file exists.
  zel::RelationReadLock lock(relation);
  if (lock.Result() < 0) {
    if (services.LastErrorCode() <= 0) services.SetLastError(int16_t(-lock.Result()), String());
    services.SetLastErrorPos(9999, String(), 0, u"Erfolgreich exportiert: 0");
    return kExportFailed;
  }
  std::unique_ptr<TZelCondition> condition;
  try {
    condition = ExportCondition(Cursor, ConditionText);
  } catch (const EZelEngine& E) {
    return services.SetLastError(E);
  }

  TZelAccessor& accessor = Cursor.Accessor();
  int32_t total = accessor.RecordCount();
  if (total < 0) total = relation.GetRecordCount();
  const int32_t step = std::max(total / kProgressSteps, 1);
  // Rows the external table has confirmed in its file: a table may gather
  // rows until it is flushed.
  int32_t exported = 0, flushed = 0, visited = 0;
  bool stop = false, failed = false;
  if (Progress) Progress(0, total);
  try {
    Table.SetWriting(true);
    Table.Open();
    session.SetCtrlU(false);
    int32_t r = Cursor.First();
    while (r >= 0) {
      // A record that cannot be read ends the export with its read error:
      // the buffer holds the record read before it, whose values would be
      // judged and written in its place.
      const uint8_t* record = accessor.RecordPtrExc();
      if (!condition || condition->Evaluate(relation.RltnIdx(), record)) {
        try {
          Table.Append();
          ExportCurrentRecord(Cursor, Table, ColumnMap);
          Table.Post();
        } catch (const std::exception& E) {
          // A value the file cannot take: the user must find the record.
          throw Exception(os::Format(u"Row %d (record %d): %s", exported + 1, accessor.RecordNo(),
                                     os::Utf8ToString(E.what())));
        }
        if (++exported % kFlushRows == 0) {
          Table.Flush();
          flushed = exported;
        }
      }
      ++visited;
      if (visited % step == 0 && Progress) stop = Progress(visited, total) == 1;
      if (session.UserBreak()) stop = true;
      if (stop) break;
      r = Cursor.Next();
    }
    // A step that fails is no end of the records: the file would pass for
    // the whole table.
    if (r < 0 && r != kRecordDoesNotExist)
      throw Exception(os::Format(u"Could not read the records of table \"%s\".", relation.GetName()));
    Table.Flush();
    flushed = exported;
    Table.Close();
  } catch (const std::exception& E) {
    // The file is closed before the failure is told: a reader never finds
    // it held open. Closing hands over the rows still gathered; when the
    // file takes none of them, it holds those flushed before.
    try {
      Table.Close();
    } catch (...) {
      exported = flushed;
    }
    services.SetLastError(zel::err::kUnknownError, {os::Utf8ToString(E.what())});
    failed = true;
  }
  if (Progress) Progress(visited, total);
  session.SetCtrlU(false);
  if (failed) {
    services.SetLastErrorPos(9999, String(), 0, u"Erfolgreich exportiert: " + os::IntToStr(exported));
    return kExportFailed;
  }
  if (stop) services.SetLastError(zel::err::kOperationCanceled, String());
  return exported;
}

// The shared frame of the four exports: the map, the external table Build
// makes (given the map), then the loop.
// A remote handle's export runs Remote when given, else answers -107.
template <class BuildFn, class RemoteFn = std::nullptr_t>
int32_t Export(int16_t TableHdl, const int16_t* Map, int32_t MapCount, const char16_t* Condition,
               zel::ProgressCallback Progress, BuildFn&& Build, RemoteFn&& Remote = nullptr) {
  return OnTable<int32_t>(
      TableHdl,
      [&](TZelCursor& C) -> int32_t {
        const std::vector<int16_t> map = ColumnMapOf(Map, MapCount, C.GetCountFields());
        std::unique_ptr<TExternalTable> table;
        const int32_t built = Build(C, map, table);
        if (built < 0) return built;
        return ExportTableLoop(C, *table, map, TextArg(Condition), Progress);
      },
      [&](TZelRemoteSession& R) -> int32_t {
        if constexpr (std::is_same_v<std::decay_t<RemoteFn>, std::nullptr_t>)
          return TZelRemoteSession::NotYetImplemented();
        else
          return Remote(R);
      },
      kExportFailed);
}

TKxFileSystem& SessionFiles(TZelCursor& C) { return *C.Session()->Services()->LockFileSystem(); }

// A separated-text table on the session's files with the caller's settings.
std::unique_ptr<TPlainTextTable> TextTable(TZelCursor& C, const char16_t* FileName, char Quote, char Separator,
                                           bool ColumnRow, int16_t CharSet) {
  auto table = std::make_unique<TPlainTextTable>(SessionFiles(C));
  table->SetTableName(TextArg(FileName));
  table->Quote = Quote;
  table->Separator = Separator;
  table->ColumnRow = ColumnRow;
  table->CharSet = TZelCharSet(CharSet);
  return table;
}

// ---- import ------------------------------------------------------------------------------------

// One import: the rows of an external table into the cursor's table through
// the catalog's accessor, which takes over the cursor's position and order.
class ImportRun {
 public:
  ImportRun(TZelCursor& Cursor, TExternalTable& Table, const std::vector<int16_t>& Map, int16_t Mode,
            bool ImportIds)
      : FCursor(Cursor),
        FTable(Table),
        FMap(Map),
        FMode(Mode),
        FImportIds(ImportIds),
        FServices(*Cursor.Session()->Services()),
        FRelation(*Cursor.GetRelation()),
        FAccessor(*Cursor.GetCatalog()->GetAccessor(Cursor.RltnIdx())) {}

  int32_t Run(const String& ConditionText, zel::ProgressCallback Progress, int32_t& FailureCount);

 private:
  // Sets the mapped columns of the record being edited from the current
  // row; false (the text kept) at the first that does not convert.
  bool Fill();
  // Mode 3's first pass: no row would end the import, nothing written.
  bool AllRowsConvert();
  // The record the row's key finds on the order taken over; 0 for none.
  int32_t Match();
  // Writes the filled row by the mode; false when the write failed.
  bool Write(int32_t& Imported, int32_t& Failed);
  [[noreturn]] void Fail(int16_t Code) const { throw EZelEngine(int16_t(-Code), String()); }

  TZelCursor& FCursor;
  TExternalTable& FTable;
  const std::vector<int16_t>& FMap;
  int16_t FMode;
  bool FImportIds;
  TZelServices& FServices;
  TZelRelation& FRelation;
  TZelAccessor& FAccessor;
  std::unique_ptr<TZelCondition> FCondition;
  String FLastField;
  int32_t FHighestId = 0;
};

bool ImportRun::Fill() {
  const int32_t external = FTable.ColumnCount();
  for (size_t i = 0; i < FMap.size(); ++i) {
    const int16_t column = int16_t(i + 1);
    if (FMap[i] <= 0 || FMap[i] > external) continue;
    const bool isId = FRelation.GetDataType(column) == zel::ctRecordId;
    if (isId && !FImportIds) continue;
    FLastField = FTable.GetFieldString(FMap[i] - 1);
    if (FAccessor.SetAsStringW(column, FLastField, FLastField.empty()) < 0) return false;
    if (isId) {
      int32_t id = 0;
      if (FAccessor.GetRecordId(id) >= 0) FHighestId = std::max(FHighestId, id);
    }
  }
  return true;
}

bool ImportRun::AllRowsConvert() {
  for (FTable.First(); !FTable.Eof(); FTable.Next()) {
    if (FAccessor.Append() < 0) return false;
    // Only a row that would end the import counts: with a condition, a row
    // that does not convert is either skipped or written as it was filled.
    const bool filled = Fill();
    FAccessor.Cancel();
    if (!filled && !FCondition) return false;
  }
  FHighestId = 0;
  return true;
}

int32_t ImportRun::Match() {
  if (FAccessor.AccessType() != tatIndex) return 0;
  const int32_t found = FRelation.LocateRecord(FAccessor.RecordPtr(), FAccessor.CurrentIndexNo());
  return found > 0 ? found : 0;
}

bool ImportRun::Write(int32_t& Imported, int32_t& Failed) {
  const int32_t match = FMode == 1 || FMode == 2 || FMode == 4 ? Match() : 0;
  if (FMode == 0 || FMode == 3 || (FMode == 2 && match == 0)) {
    if (FAccessor.Post() >= 0) return ++Imported, true;
    FAccessor.Cancel();
    return ++Failed, false;
  }
  FAccessor.Cancel();
  if (match == 0) return true;
  if (FAccessor.GotoRecord(match) < 0) return ++Failed, false;
  if (FMode == 4) {
    if (FAccessor.DeleteRecord() >= 0) return ++Imported, true;
    return ++Failed, false;
  }
  // The record keeps its id unless ids are imported.
  if (FAccessor.Edit() < 0) return ++Failed, false;
  if (!Fill() || FAccessor.Post() < 0) {
    FAccessor.Cancel();
    return ++Failed, false;
  }
  return ++Imported, true;
}

int32_t ImportRun::Run(const String& ConditionText, zel::ProgressCallback Progress, int32_t& FailureCount) {
  FailureCount = 0;
  FAccessor.TakeOver(FCursor.Accessor(), tomCopy);
  try {
    FCondition = ExportCondition(FCursor, ConditionText, false);
  } catch (const EZelEngine& E) {
    return FServices.SetLastError(E);
  }
  FCursor.Session()->SetCtrlU(false);
  int32_t imported = 0, failed = 0;
  bool ok = true;
  try {
    FTable.SetWriting(false);
    FTable.Open();
  } catch (const std::exception& E) {
    FServices.SetLastError(zel::err::kUnknownError, {os::Utf8ToString(E.what()) + u" (" + FTable.TableName() + u")"});
    ok = false;
  }
  if (ok) {
    if (Progress) Progress(0, int32_t(FTable.Size()));
    const int16_t lock = FRelation.WaitWrite();
    if (lock < 0) {
      FTable.Close();
      return lock;
    }
    try {
      if (FMode == 3) {
        // The table is emptied only once every row is known to convert: a
        // damaged file leaves the content as it was.
        if (!AllRowsConvert()) {
          ++failed;
          ok = false;
        } else if (ZelTableEmpty(FCursor.TableHdl()) < 0) {
          ok = false;
        }
      }
      for (FTable.First(); ok && !FTable.Eof(); FTable.Next()) {
        const int16_t appended = FAccessor.Append();
        if (appended < 0) Fail(appended);
        const bool filled = Fill();
        if (!filled) ++failed;
        const bool passes = !FCondition || FCondition->Evaluate(FRelation.RltnIdx(), FAccessor.RecordPtr());
        if (!passes) {
          FAccessor.Cancel();
        } else if (!filled && !FCondition) {
          FAccessor.Cancel();
          ok = false;
        } else if (!Write(imported, failed)) {
          ok = false;
        }
        if (Progress) Progress(int32_t(FTable.Position()), int32_t(FTable.Size()));
      }
    } catch (const std::exception& E) {
      if (FAccessor.EditState() != esBrowse) FAccessor.Cancel();
      FServices.SetLastError(zel::err::kUnknownError,
                             {os::Utf8ToString(E.what()) + u" (" + FTable.TableName() + u")"});
      ok = false;
    }
    if (FImportIds && FRelation.HasRecordId() && FHighestId >= FRelation.ReadNextRecordId())
      if (auto* base = dynamic_cast<TZelBaseTable*>(&FRelation)) base->SetNextRecordId(FHighestId + 1);
    if (FRelation.Flush(true) < 0) {
      ok = false;
      FCursor.MarkDirty();
    } else if (imported > 0) {
      FCursor.MarkDirty();
    }
    if (ok && Progress) Progress(100, 100);
    FRelation.EndWrite();
    try {
      FTable.Close();
    } catch (...) {
    }
  }
  FailureCount = failed;
  FCursor.Session()->SetCtrlU(false);
  if (ok) return imported;
  if (FServices.LastErrorCode() <= 0) FServices.SetLastError(zel::err::kUnknownError, {FTable.TableName()});
  FServices.SetLastErrorPos(9999, String(), 0,
                            u"Erfolgreich importiert: " + os::IntToStr(imported) + u", Feld: " + FLastField);
  return kImportFailed;
}

// The shared frame of the three imports.
template <class BuildFn>
int32_t Import(int16_t TableHdl, int16_t Mode, const int16_t* Map, int32_t MapCount, const char16_t* Condition,
               bool ImportIds, zel::ProgressCallback Progress, int32_t& FailureCount, BuildFn&& Build) {
  FailureCount = 0;
  return OnCursor<int32_t>(
      TableHdl,
      [&](TZelCursor& C) -> int32_t {
        TZelServices& services = *C.Session()->Services();
        if (!C.CanModify()) {
          services.SetLastError(zel::err::kPermissionDenied, String());
          return kTableReadOnly;
        }
        const std::vector<int16_t> map = ColumnMapOf(Map, MapCount, C.GetCountFields());
        if (std::any_of(map.begin(), map.end(), [](int16_t E) { return E < 0; }) || Mode < 0 || Mode > 4)
          return RefuseArgument(services, u"ColumnMap", kImportFailed);
        std::unique_ptr<TExternalTable> table;
        const int32_t built = Build(C, table);
        if (built < 0) return built;
        ImportRun run(C, *table, map, Mode, ImportIds);
        return run.Run(TextArg(Condition), Progress, FailureCount);
      },
      kImportFailed);
}

}  // namespace

int32_t ZelTableExportToZel(int16_t TableHdl, const char16_t* FileName, const int16_t* ColumnMap,
                            int32_t ColumnMapCount, const char16_t* Condition, zel::ProgressCallback Progress) {
  return Export(TableHdl, ColumnMap, ColumnMapCount, Condition, Progress,
                [&](TZelCursor& C, const std::vector<int16_t>& Map, std::unique_ptr<TExternalTable>& Out) -> int32_t {
                  TZelRelation& relation = *C.GetRelation();
                  if (!ExportMapFits(Map, relation.GetColumnCount()))
                    return RefuseArgument(*C.Session()->Services(), u"ColumnMap", kExportFailed);
                  auto table = std::make_unique<TExtZelTable>(*C.GetCatalog());
                  table->SetTableName(TextArg(FileName));
                  table->SetTableLevel(relation.GetLevel());
                  for (int16_t i = 1; i <= relation.GetColumnCount(); ++i) {
                    std::unique_ptr<TZelColumnDef> def = relation.GetColumnDef(i)->Clone();
                    def->SetCalculation(nullptr);
                    // A record id read from a table has lost its start value,
                    // which a new table insists on; 1 serves.
                    if (auto* id = dynamic_cast<TZelRecordIdColumnDef*>(def.get()); id && id->StartValue < 1)
                      id->StartValue = 1;
                    table->AddColumnDef(std::move(def));
                  }
                  Out = std::move(table);
                  return 0;
                },
                [&](TZelRemoteSession& R) {
                  return R.ZelTableExportToZel(TableHdl, TextArg(FileName), ColumnMap, ColumnMapCount,
                                               TextArg(Condition));
                });
}

int32_t ZelTableExportToText(int16_t TableHdl, const char16_t* FileName, char Quote, char Separator, bool ColumnRow,
                             int16_t CharSet, const int16_t* ColumnMap, int32_t ColumnMapCount,
                             const char16_t* Condition, zel::ProgressCallback Progress) {
  return Export(TableHdl, ColumnMap, ColumnMapCount, Condition, Progress,
                [&](TZelCursor& C, const std::vector<int16_t>& Map, std::unique_ptr<TExternalTable>& Out) -> int32_t {
                  TZelServices& services = *C.Session()->Services();
                  if (!ValidCharSet(CharSet)) return RefuseArgument(services, u"CharSet", kExportFailed);
                  // The file's columns in the order the map places them.
                  std::vector<int16_t> columns;
                  for (size_t i = 0; i < Map.size(); ++i)
                    if (Map[i] > 0) columns.push_back(int16_t(i + 1));
                  std::stable_sort(columns.begin(), columns.end(),
                                   [&](int16_t A, int16_t B) { return Map[size_t(A - 1)] < Map[size_t(B - 1)]; });
                  if (!ExportMapFits(Map, int32_t(columns.size())))
                    return RefuseArgument(services, u"ColumnMap", kExportFailed);
                  auto table = TextTable(C, FileName, Quote, Separator, ColumnRow, CharSet);
                  for (int16_t column : columns) {
                    TZelFieldSpec spec;
                    C.GetFieldSpec(column, spec);
                    table->AddColumn(String(spec.Name), spec.FldType, spec.Param);
                  }
                  Out = std::move(table);
                  return 0;
                });
}

int32_t ZelTableExportToDBase(int16_t TableHdl, const char16_t* FileName, int16_t CharSet, const int16_t* ColumnMap,
                              int32_t ColumnMapCount, const char16_t* Condition, zel::ProgressCallback Progress) {
  return Export(TableHdl, ColumnMap, ColumnMapCount, Condition, Progress,
                [&](TZelCursor& C, const std::vector<int16_t>& Map, std::unique_ptr<TExternalTable>& Out) -> int32_t {
                  TZelServices& services = *C.Session()->Services();
                  if (!ValidCharSet(CharSet)) return RefuseArgument(services, u"CharSet", kExportFailed);
                  TZelRelation& relation = *C.GetRelation();
                  if (!ExportMapFits(Map, relation.GetColumnCount()))
                    return RefuseArgument(services, u"ColumnMap", kExportFailed);
                  auto table = std::make_unique<TDBaseTable>(SessionFiles(C));
                  table->CharSet = TZelCharSet(CharSet);
                  table->SetTableName(TextArg(FileName));
                  try {
                    table->CopyZelStructure(&relation, 0);
                  } catch (const ETable& E) {
                    services.SetLastErrorMsgPos(E.ErrorCode() > 0 ? E.ErrorCode() : zel::err::kUnknownError,
                                                E.Message(), 0, String());
                    return kExportFailed;
                  }
                  Out = std::move(table);
                  return 0;
                });
}

int32_t ZelTableExportToXml(int16_t TableHdl, const char16_t* FileName, const int16_t* ColumnMap,
                            int32_t ColumnMapCount, const char16_t* Condition, zel::ProgressCallback Progress) {
  return Export(TableHdl, ColumnMap, ColumnMapCount, Condition, Progress,
                [&](TZelCursor& C, const std::vector<int16_t>& Map, std::unique_ptr<TExternalTable>& Out) -> int32_t {
                  const int16_t count = C.GetCountFields();
                  if (!ExportMapFits(Map, count))
                    return RefuseArgument(*C.Session()->Services(), u"ColumnMap", kExportFailed);
                  auto table = std::make_unique<TXmlTable>(SessionFiles(C));
                  table->SetTableName(TextArg(FileName));
                  for (int16_t column = 1; column <= count; ++column) {
                    TZelFieldSpec spec;
                    C.GetFieldSpec(column, spec);
                    // A GUID goes out as its text.
                    if (spec.FldType == zel::ctGuid)
                      table->AddColumn(String(spec.Name), zel::ctString, 38);
                    else
                      table->AddColumn(String(spec.Name), spec.FldType, spec.Param);
                  }
                  Out = std::move(table);
                  return 0;
                });
}

int32_t ZelTableImportFromZel(int16_t TableHdl, const char16_t* FileName, int32_t, int32_t, int16_t Mode,
                              const int16_t* ColumnMap, int32_t ColumnMapCount, const char16_t* Condition, bool,
                              bool ImportIds, zel::ProgressCallback Progress, int32_t& FailureCount) {
  return Import(TableHdl, Mode, ColumnMap, ColumnMapCount, Condition, ImportIds, Progress, FailureCount,
                [&](TZelCursor& C, std::unique_ptr<TExternalTable>& Out) -> int32_t {
                  Out = std::make_unique<TExtZelTable>(*C.GetCatalog());
                  Out->SetTableName(TextArg(FileName));
                  return 0;
                });
}

int32_t ZelTableImportFromText(int16_t TableHdl, const char16_t* FileName, int16_t Mode, char Quote, char Separator,
                               bool ColumnRow, int16_t CharSet, const int16_t* ColumnMap, int32_t ColumnMapCount,
                               const char16_t* Condition, bool, bool ImportIds, zel::ProgressCallback Progress,
                               int32_t& FailureCount) {
  return Import(TableHdl, Mode, ColumnMap, ColumnMapCount, Condition, ImportIds, Progress, FailureCount,
                [&](TZelCursor& C, std::unique_ptr<TExternalTable>& Out) -> int32_t {
                  if (!ValidCharSet(CharSet))
                    return RefuseArgument(*C.Session()->Services(), u"CharSet", kImportFailed);
                  Out = TextTable(C, FileName, Quote, Separator, ColumnRow, CharSet);
                  return 0;
                });
}

int32_t ZelTableImportFromDBase(int16_t TableHdl, const char16_t* FileName, int16_t Mode, int16_t CharSet,
                                const int16_t* ColumnMap, int32_t ColumnMapCount, const char16_t* Condition, bool,
                                bool ImportIds, zel::ProgressCallback Progress, int32_t& FailureCount) {
  return Import(TableHdl, Mode, ColumnMap, ColumnMapCount, Condition, ImportIds, Progress, FailureCount,
                [&](TZelCursor& C, std::unique_ptr<TExternalTable>& Out) -> int32_t {
                  if (!ValidCharSet(CharSet))
                    return RefuseArgument(*C.Session()->Services(), u"CharSet", kImportFailed);
                  auto table = std::make_unique<TDBaseTable>(SessionFiles(C));
                  table->CharSet = TZelCharSet(CharSet);
                  table->SetTableName(TextArg(FileName));
                  Out = std::move(table);
                  return 0;
                });
}
