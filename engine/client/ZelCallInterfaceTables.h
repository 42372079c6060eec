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
