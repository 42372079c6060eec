// The call interface's table calls: cursors on the open tables of a session
// (ZelCallInterfaceTables.cpp). Included by ZelCallInterface.h.
//
// A table handle names a cursor (ZelCursor.h). Field numbers run 1..column
// count (-10 outside); record buffers hold ZelTableGetRecordSize bytes and
// a smaller size answers -103 with nothing touched.
#pragma once

#include <cstdint>

#include "engine/foundation/services/ZelClientServices.h"

struct TZelFieldSpec;
struct TZelTableUsage;
using TZelTableCallback = void (*)(int16_t SessHdl, int16_t TableHdl, int32_t DeletedRecNo, int32_t MovedRecNo);

// A cursor on the relation under the cursor-table lock; its handle, or -2
// when all 255 handles are taken.
int16_t ZelTableCreate(int16_t RltnHdl, const char16_t* CursorName);
int16_t ZelTableDelete(int16_t TableHdl);
// Checks the relation; a cursor on the result table ("CheckDatabase_Result").
int16_t ZelSessCheckTable(int16_t SessHdl, int16_t RltnHdl, zel::ProgressCallback Progress);

int16_t ZelTableAppend(int16_t TableHdl);
int16_t ZelTableAppendConfirm(int16_t TableHdl);
int16_t ZelTableAppendCancel(int16_t TableHdl);
int16_t ZelTableAppendDuplicate(int16_t TableHdl);
int16_t ZelTableEdit(int16_t TableHdl);
int16_t ZelTableEditConfirm(int16_t TableHdl);
int16_t ZelTableEditCancel(int16_t TableHdl);
int16_t ZelTableDeleteRecord(int16_t TableHdl);

int32_t ZelTableFirst(int16_t TableHdl);
int32_t ZelTableLast(int16_t TableHdl);
int32_t ZelTableMoveBy(int16_t TableHdl, int32_t Delta);
int32_t ZelTableGetRecNo(int16_t TableHdl);
int32_t ZelTableSetRecNo(int16_t TableHdl, int32_t RecordNo);
int32_t ZelTableGetSequenceNo(int16_t TableHdl);
int32_t ZelTableSetSequenceNo(int16_t TableHdl, int32_t SequenceNo);
int32_t ZelTableGetRowCount(int16_t TableHdl);
int16_t ZelTableIsSequenced(int16_t TableHdl);
int16_t ZelTableRefresh(int16_t TableHdl, bool CheckNetwork);

int16_t ZelTableGetRecordSize(int16_t TableHdl);
int16_t ZelTableGetRecord(int16_t TableHdl, void* Buffer, int32_t BufferSize);
int16_t ZelTableSetRecord(int16_t TableHdl, const void* Buffer, int32_t BufferSize);
int32_t ZelTableGetAutoNo(int16_t TableHdl);
int16_t ZelTableSetAutoNo(int16_t TableHdl, int32_t RecordId);
int16_t ZelTableGetNumFields(int16_t TableHdl);
int16_t ZelTableGetFieldSpec(int16_t TableHdl, int16_t FieldNo, TZelFieldSpec* Spec, int32_t SpecSize);
int16_t ZelTableGetDataType(int16_t TableHdl, int16_t FieldNo);
int16_t ZelTableGetFieldNo(int16_t TableHdl, const char16_t* ColumnName);
int16_t ZelTableGetEnumValue(int16_t TableHdl, int16_t FieldNo, const char16_t* Value);
int16_t ZelTableGetRltnHdl(int16_t TableHdl);
int16_t ZelTableGetRltnName(int16_t TableHdl, char16_t* Buffer, int16_t MaxLen, bool Full);
int16_t ZelTableGetRltnVersion(int16_t TableHdl);
int16_t ZelTableCanModify(int16_t TableHdl);

int32_t ZelTableInitGetBlob(int16_t TableHdl, int16_t FieldNo, int32_t MaxSize, int16_t& BlobType);
int16_t ZelTablePerformGetBlob(int16_t TableHdl, void* Buffer, int32_t Size);
int16_t ZelTableSetBlob(int16_t TableHdl, int16_t FieldNo, const void* Buffer, int32_t Size);
int32_t ZelTableFindLinkedRecordId(int16_t TableHdl, int16_t FieldNo, const char16_t* IdInfo, int16_t& MatchKind);
int16_t ZelTableGetLinkInfo1(int16_t TableHdl, int16_t FieldNo, int32_t RecordId, char16_t* Buffer,
                             int16_t MaxLen);
// KeyRecord is a record image (KeySize bytes, at least the record size)
// holding the key's values; Exact in: only exact matches, out: whether the
// record found matches.
int32_t ZelTableLocateRec2(int16_t TableHdl, const char16_t* IndexName, const void* KeyRecord, int32_t KeySize,
                           int16_t KeyFields, bool& Exact);
// Lock type 1 read, else write; with TimeOut the lock is waited for.
int16_t ZelTableLock(int16_t TableHdl, int16_t LockType, bool TimeOut);
int16_t ZelTableUnlock(int16_t TableHdl, int16_t LockType);
int16_t ZelTableSetOnChange(int16_t TableHdl, TZelTableCallback Callback);

// The table's usage counters and the sessions in its lock file; -17 unless
// the cursor's table is a stored table.
int16_t ZelTableGetUsage(int16_t TableHdl, TZelTableUsage* Usage);
// Deletes every record and the links of its relation columns; -30 when
// the table cannot be modified, -100 (nothing deleted) when a table is
// locked by another session.
int16_t ZelTableEmpty(int16_t TableHdl);
// The record id the next record gets; -17 unless a stored table (the field
// number only matters to a server).
int16_t ZelTableSetNextRecordId(int16_t TableHdl, int16_t FieldNo, int32_t Value);

// ---- record sets: filters, ranges, marks and order (ZelCallInterfaceTableFilters.cpp) ----------
struct TZelFullTextSearch;

// "Nummer" (record numbers), "Markierung" (the marks) or the index name.
int16_t ZelTableGetAccess(int16_t TableHdl, char16_t* Buffer, int16_t MaxLen);
// An empty or nil name: record-number order; -16 for an unknown index.
int16_t ZelTableSetIndex(int16_t TableHdl, const char16_t* IndexName, bool Reverse);
// An index serving the order is found or made; -18 for a text that is no
// order of the table. Nil: record-number order.
int16_t ZelTableSetSortOrder(int16_t TableHdl, const char16_t* SortOrder);
// An SQL condition (nil or empty: none) by Mode: 1 static filter, 15
// incremental (plus option bits 16, 32, 64), 3/6/7 selection operations on
// the marks; User prepares it beside the filter in force. -44 with the
// parser's error for a text that does not prepare; other modes do nothing.
int16_t ZelTableSetSQLFilter(int16_t TableHdl, const char16_t* FilterText, int16_t Mode, bool User);
// Puts the prepared filter in force (Active), or takes the one in force
// back into the prepared one.
int16_t ZelTableActivateFilter(int16_t TableHdl, bool Active);
// A full-text word filter, prepared when no filter is in force, else into
// the one in force; the index name is not used here. -44 when the search
// fails (without full-text indexes, "not available").
int16_t ZelTableSetWordFilter(int16_t TableHdl, const char16_t* FullTextIndexName, const char16_t* Text,
                              int16_t Mode);
int32_t ZelTableMarkFullText(int16_t TableHdl, const TZelFullTextSearch* Search, bool AndMarks,
                             zel::ProgressCallback Progress);
// Bounds of the current index from two record images of BufferSize bytes
// (at least the record size, else -103) on the first LowerFields /
// UpperFields key columns (0 or less: all); -15 unless the cursor walks an
// index.
int16_t ZelTableSetRange(int16_t TableHdl, const void* LowerRecord, const void* UpperRecord, int32_t BufferSize,
                         int16_t LowerFields, int16_t UpperFields);
int16_t ZelTableClearRange(int16_t TableHdl);
// 0 when record First comes before Second, 1 equal, 2 after; -16 without
// the index.
int16_t ZelTableCompareBookmarks(int16_t TableHdl, const char16_t* IndexName, int32_t First, int32_t Second);
// -100 (engine error 19) outside 1..record count.
int16_t ZelTableAddMark(int16_t TableHdl, int32_t RecordNo);
int16_t ZelTableRemoveMark(int16_t TableHdl, int32_t RecordNo);
int16_t ZelTableIsMarked(int16_t TableHdl, int32_t RecordNo);
int16_t ZelTableUnmark(int16_t TableHdl);
// 1 on the next marked record (backwards for a negative Delta; from the
// first or last with Restart), -11 when none is left, -31 when the table
// cannot be read now.
int32_t ZelTableGotoMark(int16_t TableHdl, int32_t Delta, bool Restart);
// Deletes the marked records; Progress (done, total) answering 1 stops.
// -31 when the table cannot be written now.
int16_t ZelTableDeleteMarkedRecs(int16_t TableHdl, zel::ProgressCallback Progress, bool Transaction);

// ---- links, locate, search and replace (ZelCallInterfaceTableLinks.cpp) ---------------------------

// Links the cursor to record ParentRecNo of a parent cursor of the same
// session (through the static link text when not empty; in the sort order
// when not empty); parent handle 0 unlinks it. -101 for a parent handle
// that names no local cursor; -50 for a link that fails (the cursor keeps
// its link and records; the engine's error is the last error).
int16_t ZelTableLink(int16_t TableHdl, int16_t ParentTableHdl, int32_t ParentRecNo, const char16_t* StaticLink,
                     const char16_t* SortOrder);
// A new record holding the key values of the primary cursor's current
// record; -101 for a primary handle that names no local cursor, -16 for one
// of another session, -25 when the append is refused.
int16_t ZelTableAppendLinked(int16_t TableHdl, int16_t PrimaryTableHdl);
// 1 when a record the cursor shows satisfies the SQL condition (Mode 5:
// the cursor goes to it), 0 when none does; -44 for a condition that does
// not prepare.
int16_t ZelTableLocateRec3(int16_t TableHdl, const char16_t* Condition, int32_t Mode);
// Always 0: a replacement is checked when it runs.
int16_t ZelTableCheckReplacement(int16_t TableHdl, const char16_t* Replacement);
// Runs the procedural statements of Replacement on every record of the
// cursor's table that satisfies Condition (nil or empty: every record); the
// number of records visited, or -60 (the engine's error as the last error;
// records changed before the failure stay changed).
int32_t ZelTableReplace(int16_t TableHdl, const char16_t* Condition, const char16_t* Replacement,
                        zel::ProgressCallback Progress, bool Transaction);
// A cursor ("RelTable_Access") on the link table of a relation column,
// showing the links of the record id in Record (BufferSize bytes, at least
// the record size, else -103; nil: the cursor's record). -22 without a
// record-id column, -10 for a column that is no relation column.
int16_t ZelTableCreateRelTable(int16_t TableHdl, const void* Record, int32_t BufferSize, const char16_t* Column);
// On a link-table cursor: appends the link (OwnerId, NewId) when OldId is
// 0 or less, else replaces the link (OwnerId, OldId) by (OwnerId, NewId) or
// deletes it when NewId is 0 or less. -11 when that link does not exist,
// -10 unless the cursor's table is a link table.
int16_t ZelTableChangeRelEntry(int16_t TableHdl, int32_t OwnerId, int32_t OldId, int32_t NewId);
