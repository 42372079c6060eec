/*
 * Makes an engine table usable as an external table through the session's catalog. Open creates
 * the table first when writing, then opens it, keeping the relation index and its accessor. Field
 * calls turn the interface's 0-based column indexes into the relation's 1-based ones, and go to
 * the accessor. Every negative engine result becomes an ETable carrying that code. Close flushes a
 * written table and always frees the relation slot. Open must come before any column, field or
 * step call, or Relation and Accessor raise.
 */
#include "engine/client/ZelExtZel.h"

#include "engine/foundation/files/KxCrypt.h"
#include "engine/foundation/values/ZelData.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/tables/ZelRelation.h"
#include "platform/os/OsFormat.h"

namespace {
// The accessor's answer when a step finds nothing more.
constexpr int16_t kNothingThere = -19;
// A result whose error was recorded before: the code is the session's.
constexpr int16_t kAlreadyRecorded = -9999;

// Turns kAlreadyRecorded into the session's last error code, negated: a recorded error 54 yields
// -54. Any other result passes through unchanged.
int16_t EngineCode(const TZelCatalog& Catalog, int16_t Result) {
  return Result == kAlreadyRecorded ? int16_t(-Catalog.Services()->LastErrorCode()) : Result;
}
}  // namespace

TExtZelTable::TExtZelTable(TZelCatalog& Catalog) : FCatalog(&Catalog) {}

// Close may raise on a failed flush, and an exception leaving a destructor would end the program,
// so it is dropped here.
TExtZelTable::~TExtZelTable() {
  try {
    Close();
  } catch (...) {
  }
}

void TExtZelTable::AddColumnDef(std::unique_ptr<TZelColumnDef> ColumnDef) { FColumnDefs.Add(std::move(ColumnDef)); }

void TExtZelTable::Open() {
  // Opening again first frees a relation still held, so its slot and lock are not left behind.
  if (FRltnIdx > 0) CloseRelation();
  if (FWriting) {
    const int16_t created = FCatalog->CreateTable(FTableName, String(), nullptr, rfmAll, nullptr, nullptr, nullptr,
                                                  nullptr, FColumnDefs, kCreateCapacity, FTableLevel, String(), temNone);
    if (created < 0)
      RaiseTableError(os::Format(u"Could not create VelmoDB table \"%s\".", FTableName), EngineCode(*FCatalog, created));
  }
  const TZelRltnIdx index = FCatalog->OpenTable(FTableName, FKey, TZelCatalog::kRightsAll, true, false, false);
  if (index <= 0)
    RaiseTableError(os::Format(u"Could not open VelmoDB table \"%s\".", FTableName), EngineCode(*FCatalog, index));
  // The index is stored before the accessor is checked, so that CloseRelation can free the slot
  // when no accessor comes back.
  FRltnIdx = index;
  FAccessor = FCatalog->GetAccessor(index);
  if (!FAccessor) {
    CloseRelation();
    RaiseTableError(os::Format(u"Could not open VelmoDB table \"%s\".", FTableName), 0);
  }
}

int16_t TExtZelTable::CloseRelation() {
  const TZelRltnIdx index = FRltnIdx;
  // The fields are cleared before anything can raise: a second call, such as the destructor's
  // after Close, then does nothing.
  FRltnIdx = 0;
  FAccessor = nullptr;
  if (index <= 0 || !FCatalog->IsValidRltnIdx(index)) return 0;
  // The slot is freed too, so that the table can be opened again by name;
  // also when the flush raises, so that no slot or lock outlives the table.
  int16_t flushed = 0;
  try {
    if (FWriting) flushed = FCatalog->GetRelation(index)->Flush(true);
  } catch (...) {
    FCatalog->TryCloseRelation(index, true, true);
    throw;
  }
  FCatalog->TryCloseRelation(index, true, true);
  return flushed;
}

void TExtZelTable::Close() {
  // The definitions are dropped, so a later Open for writing creates its table only from columns
  // added after this Close.
  FColumnDefs.Clear();
  const int16_t flushed = CloseRelation();
  // Rows that did not reach the disk must not pass as written.
  if (flushed < 0) RaiseTableError(os::Format(u"Could not flush VelmoDB table \"%s\".", FTableName), flushed);
}

TZelRelation& TExtZelTable::Relation() const {
  if (!FAccessor) RaiseTableError(os::Format(u"VelmoDB table \"%s\" is not open.", FTableName), 0);
  return *FAccessor->Relation();
}

TZelAccessor& TExtZelTable::Accessor() const {
  if (!FAccessor) RaiseTableError(os::Format(u"VelmoDB table \"%s\" is not open.", FTableName), 0);
  return *FAccessor;
}

// Index 0 gives column 1. An index equal to the column count, or a negative one, raises EListError
// before the relation is asked.
int16_t TExtZelTable::ColumnNo(int32_t Index) const {
  if (Index < 0 || Index >= Relation().GetColumnCount())
    throw EListError(os::Format(u"List index out of bounds (%d)", Index));
  return int16_t(Index + 1);
}

int32_t TExtZelTable::ColumnCount() { return Relation().GetColumnCount(); }

String TExtZelTable::GetColumnName(int32_t Index) { return Relation().GetFieldName(ColumnNo(Index)); }

int16_t TExtZelTable::GetColumnType(int32_t Index) { return Relation().GetDataType(ColumnNo(Index)); }

int32_t TExtZelTable::GetColumnWidth(int32_t Index) { return Relation().GetFieldSize(ColumnNo(Index)); }

String TExtZelTable::GetFieldString(int32_t ColumnIdx) {
  String text;
  const int16_t result = Accessor().GetAsString(ColumnNo(ColumnIdx), text);
  if (result < 0)
    RaiseTableError(os::Format(u"Could not read column \"%s\" of table \"%s\".", GetColumnName(ColumnIdx), FTableName),
                    result);
  return text;
}

void TExtZelTable::SetFieldString(int32_t ColumnIdx, const String& Str) {
  const int16_t column = ColumnNo(ColumnIdx);
  // Skipped before the accessor is reached, so the id the append drew is never overwritten by the
  // source's text.
  if (Relation().GetDataType(column) == zel::ctRecordId) return;
  // The export loop writes a null as an empty text: it stays a null here,
  // as the import loop reads an empty field, where a number column would
  // refuse the text and end the export at the first null.
  const int16_t result = Accessor().SetAsStringW(column, Str, Str.empty());
  if (result < 0)
    RaiseTableError(os::Format(u"Could not set column \"%s\" of table \"%s\".", Relation().GetFieldName(column),
                               FTableName),
                    result);
}

void TExtZelTable::CheckStep(int16_t Result) {
  if (Result >= 0) return;
  // Any failing step moves the accessor back to the beginning of the table. Only kNothingThere is
  // then taken as the end; every other code raises.
  Accessor().ToBoT();
  if (Result != kNothingThere)
    RaiseTableError(os::Format(u"Could not read table \"%s\".", FTableName), Result);
}

void TExtZelTable::First() { CheckStep(Accessor().First()); }

void TExtZelTable::Next() { CheckStep(Accessor().Next()); }

// Also true when the table is not open, so a walk over a closed table ends at once rather than
// raising.
bool TExtZelTable::Eof() { return !FAccessor || FAccessor->RecordNo() < 1; }

void TExtZelTable::Append() {
  const int16_t result = Accessor().Append();
  if (result < 0) RaiseTableError(os::Format(u"Could not append to table \"%s\".", FTableName), result);
}

void TExtZelTable::Post() {
  const int16_t result = Accessor().Post();
  if (result < 0) RaiseTableError(os::Format(u"Could not post to table \"%s\".", FTableName), result);
}

void TExtZelTable::Flush() {
  // This passes false, where CloseRelation passes true for a written table at close.
  const int16_t result = Relation().Flush(false);
  if (result < 0) RaiseTableError(os::Format(u"Could not flush VelmoDB table \"%s\".", FTableName), result);
}

int64_t TExtZelTable::Size() { return Relation().GetRecordCount(); }

// The first record, number 1, gives position 0.
int64_t TExtZelTable::Position() { return Accessor().RecordNo() - 1; }
