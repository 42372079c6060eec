// The table requests of a remote session: each method turns the call's
// arguments into the request's declared values (ZelRemRequests.h), and the
// reply's values into the caller's buffers. Blobs travel in pieces; the
// record-sized requests ask the record's size first.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelNPipeComm.h"
#include "engine/client/ZelRemRequests.h"
#include "engine/client/ZelRemSess.h"
#include "engine/client/ZelWireRecords.h"
#include "engine/storage/files/ZelLockFile.h"

using namespace zelclient;
using namespace zelwire;

namespace {

// The 4-byte block some requests carry where the caller's address was: it
// means nothing to a server.
const std::string kEmptyBlock(4, '\0');

// Copies Size bytes from Data into a string that becomes a data value on the wire; a null pointer
// or a Size of 0 or less gives an empty string, so such a call sends an empty block rather than
// reading memory.
std::string BytesOf(const void* Data, int32_t Size) {
  return Data && Size > 0 ? std::string(static_cast<const char*>(Data), size_t(Size)) : std::string();
}

}  // namespace

// ---- the shared forms -----------------------------------------------------------------------------------

int16_t TZelRemoteSession::ZelGenericInt16(int16_t Code, int16_t TableHdl) {
  // Sends Code with the server's handle of the table as its only value and reads a 16-bit answer.
  // LocateRec2 and CreateRelTable call it with 3085 to learn the record's size before they send a
  // record.
  return int16_t(Call(
      Code, [&](TZelFormatter& F) { F.WriteInt16(ServerTableHdl(TableHdl)); },
      [](TZelFormatter& F) -> int32_t { return F.ReadInt16(); }));
}

// The same exchange as ZelGenericInt16, but the answer is read as a 32-bit value and returned
// without narrowing.
int32_t TZelRemoteSession::ZelGenericInt32(int16_t Code, int16_t TableHdl) {
  return Call(
      Code, [&](TZelFormatter& F) { F.WriteInt16(ServerTableHdl(TableHdl)); },
      [](TZelFormatter& F) -> int32_t { return F.ReadInt32(); });
}

// ---- cursors ------------------------------------------------------------------------------------------------

int16_t TZelRemoteSession::ZelTableCreate(int16_t RltnHdl, const String& CursorName) {
  // The relation handle is translated to the server's numbering on the way out, and the cursor
  // handle the server answers with goes through ClientTableHdl on the way back. Clone,
  // CreateLinkedTable, Link and CreateRelTable treat their answers the same way.
  return ClientTableHdl(int16_t(Request(3000, {ServerRltnHdl(RltnHdl), CursorName})));
}

int16_t TZelRemoteSession::ZelTableDelete(int16_t TableHdl) {
  return int16_t(Request(3001, {ServerTableHdl(TableHdl)}));
}

int16_t TZelRemoteSession::ZelTableClone(int16_t TableHdl) {
  return ClientTableHdl(int16_t(Request(3032, {ServerTableHdl(TableHdl)})));
}

int16_t TZelRemoteSession::ZelTableCreateLinkedTable(int16_t TableHdl, int16_t RltnHdl, int16_t RecordNo,
                                                     const String& StaticLink, const String& SortOrder) {
  return ClientTableHdl(
      int16_t(Request(3068, {ServerTableHdl(TableHdl), RltnHdl, RecordNo, StaticLink, SortOrder})));
}

// ---- navigation and information -----------------------------------------------------------------------------

int32_t TZelRemoteSession::ZelTableMoveBy(int16_t TableHdl, int32_t Delta) {
  // The 32-bit result is returned whole; most requests in this file narrow theirs to 16 bits.
  return Request(3021, {ServerTableHdl(TableHdl), Delta});
}

int32_t TZelRemoteSession::ZelTableSetRecNo(int16_t TableHdl, int32_t RecordNo) {
  return Request(3024, {ServerTableHdl(TableHdl), RecordNo});
}

int32_t TZelRemoteSession::ZelTableSetSequenceNo(int16_t TableHdl, int32_t SequenceNo) {
  return Request(3111, {ServerTableHdl(TableHdl), SequenceNo});
}

int16_t TZelRemoteSession::ZelTableRefresh(int16_t TableHdl, bool CheckNetwork) {
  // Flags travel as numbers, 1 for true and 0 for false. Each request uses its own width, int16_t
  // here and uint16_t in others, so keep the type each call already uses.
  return int16_t(Request(3117, {ServerTableHdl(TableHdl), int16_t(CheckNetwork ? 1 : 0)}));
}

// MaxLen is not sent. The text in reply value 1 is copied into Buffer, limited to MaxLen, whatever
// the result is.
int16_t TZelRemoteSession::ZelTableGetAccess(int16_t TableHdl, char16_t* Buffer, int16_t MaxLen) {
  TWireValues reply;
  const int16_t result = int16_t(Request(3010, {ServerTableHdl(TableHdl)}, &reply));
  CopyReplyText(reply, 1, Buffer, MaxLen);
  return result;
}

int16_t TZelRemoteSession::ZelTableGetAccessIndex(int16_t TableHdl) {
  return int16_t(Request(3011, {ServerTableHdl(TableHdl)}));
}

int16_t TZelRemoteSession::ZelTableGetNumFields(int16_t TableHdl) {
  return int16_t(Request(3014, {ServerTableHdl(TableHdl)}));
}

int16_t TZelRemoteSession::ZelTableGetFieldSpec(int16_t TableHdl, int16_t FieldNo, TZelFieldSpec* Spec,
                                                int32_t SpecSize) {
  // Nothing is sent when Spec is null or smaller than TZelFieldSpec, so a short buffer can never
  // be written past.
  if (!Spec || SpecSize < int32_t(sizeof(TZelFieldSpec))) return kBufferTooSmall;
  TWireValues reply;
  const int16_t result = int16_t(Request(3025, {ServerTableHdl(TableHdl), FieldNo}, &reply));
  // The reply must hold values 1 through 9 before any field is filled. A shorter reply leaves Spec
  // exactly as the caller passed it, but the result is still returned.
  if (reply.size() > 9) {
    Spec->No = int16_t(reply[1].Int);
    SetFieldText(Spec->Name, reply[2].Text);
    Spec->Options = uint8_t(reply[3].Int);
    SetFieldText(Spec->RangeOrFormula, reply[4].Text);
    SetFieldText(Spec->SelectOrLink, reply[5].Text);
    Spec->FldType = int16_t(reply[6].Int);
    Spec->Param = int32_t(reply[7].Int);
    Spec->InternalPosition = int16_t(reply[8].Int);
    Spec->InternalSize = int16_t(reply[9].Int);
  }
  return result;
}

// MaxLen is sent here as well, so the server learns the caller's limit; the text is still copied
// under that same limit on this side.
int16_t TZelRemoteSession::ZelTableGetFieldName(int16_t TableHdl, int16_t FieldNo, char16_t* Buffer, int16_t MaxLen) {
  TWireValues reply;
  const int16_t result = int16_t(Request(3045, {ServerTableHdl(TableHdl), FieldNo, MaxLen}, &reply));
  CopyReplyText(reply, 1, Buffer, MaxLen);
  return result;
}

// The two texts come back as reply values 1 and 2. Each is copied into its own buffer under its
// own limit, so one short buffer does not cut the other text.
int16_t TZelRemoteSession::ZelTableGetBaseField(int16_t TableHdl, int16_t FieldNo, char16_t* First, int16_t FirstMax,
                                                char16_t* Second, int16_t SecondMax) {
  TWireValues reply;
  const int16_t result =
      int16_t(Request(3046, {ServerTableHdl(TableHdl), FieldNo, FirstMax, SecondMax}, &reply));
  CopyReplyText(reply, 1, First, FirstMax);
  CopyReplyText(reply, 2, Second, SecondMax);
  return result;
}

// FieldNo is unsigned here, unlike the other field requests, so it is written as uint16_t.
int16_t TZelRemoteSession::ZelTableGetMaxStrLen(int16_t TableHdl, uint16_t FieldNo) {
  return int16_t(Request(3039, {ServerTableHdl(TableHdl), FieldNo}));
}

int16_t TZelRemoteSession::ZelTableGetRltnHdl(int16_t TableHdl) {
  // The server's relation handle is mapped back to this session's numbering with ClientRltnHdl, in
  // the same way table handles go through ClientTableHdl.
  return ClientRltnHdl(int16_t(Request(3052, {ServerTableHdl(TableHdl)})));
}

int16_t TZelRemoteSession::ZelTableGetRltnName(int16_t TableHdl, char16_t* Buffer, int16_t MaxLen, bool Full) {
  TWireValues reply;
  const int16_t result =
      int16_t(Request(3064, {ServerTableHdl(TableHdl), MaxLen, uint16_t(Full ? 1 : 0)}, &reply));
  CopyReplyText(reply, 1, Buffer, MaxLen);
  return result;
}

int16_t TZelRemoteSession::ZelTableGetRltnVersion(int16_t TableHdl) {
  return int16_t(Request(3115, {ServerTableHdl(TableHdl)}));
}

int16_t TZelRemoteSession::ZelTableGetFieldNo(int16_t TableHdl, const String& ColumnName) {
  return int16_t(Request(3066, {ServerTableHdl(TableHdl), ColumnName}));
}

int16_t TZelRemoteSession::ZelTableGetEnumValue(int16_t TableHdl, int16_t FieldNo, const String& Value) {
  return int16_t(Request(3090, {ServerTableHdl(TableHdl), FieldNo, Value}));
}

int16_t TZelRemoteSession::ZelTableGetDataType(int16_t TableHdl, int16_t FieldNo) {
  return int16_t(Request(3094, {ServerTableHdl(TableHdl), FieldNo}));
}

// A null Usage is refused before anything is sent. The reply carries a byte count in value 1 and
// the record image in value 2.
int16_t TZelRemoteSession::ZelTableGetUsage(int16_t TableHdl, TZelTableUsage* Usage) {
  if (!Usage) return kBufferTooSmall;
  TWireValues reply;
  const int16_t result = int16_t(Request(3060, {ServerTableHdl(TableHdl)}, &reply));
  if (reply.size() > 2) {
    // As many bytes as the reply says it holds, and never past the record.
    const int64_t n = std::clamp<int64_t>(reply[1].Int, 0, int64_t(reply[2].Bytes.size()));
    UsageFromImage(reply[2].Bytes.substr(0, size_t(n)), *Usage);
  }
  return result;
}

// ---- records ------------------------------------------------------------------------------------------------

int16_t TZelRemoteSession::ZelTableGetRecord(int16_t TableHdl, void* Buffer, int32_t BufferSize) {
  // BufferSize is sent so that the server knows how much room the caller has. A negative size or a
  // null Buffer sends nothing.
  if (!Buffer || BufferSize < 0) return kBufferTooSmall;
  TWireValues reply;
  const int16_t result = int16_t(Request(3086, {ServerTableHdl(TableHdl), BufferSize}, &reply));
  // The buffer is filled only on success; after a failure it keeps whatever it held before.
  if (result >= 0 && reply.size() > 1) {
    const std::string& record = reply[1].Bytes;
    // The copy is the shorter of the record and the buffer. A 120-byte record into a 100-byte
    // buffer copies 100 bytes and drops the rest; a shorter record leaves the tail of the buffer
    // untouched.
    std::memcpy(Buffer, record.data(), std::min(record.size(), size_t(BufferSize)));
  }
  return result;
}

int16_t TZelRemoteSession::ZelTableSetRecord(int16_t TableHdl, const void* Buffer, int32_t BufferSize) {
  // A BufferSize of 0 is allowed and sends an empty record image, because BytesOf returns nothing
  // for it.
  if (!Buffer || BufferSize < 0) return kBufferTooSmall;
  return int16_t(
      Request(3088, {ServerTableHdl(TableHdl), BufferSize, TWireValue::Data(BytesOf(Buffer, BufferSize))}));
}

int32_t TZelRemoteSession::ZelTableGetAutoNo(int16_t TableHdl) { return Request(3054, {ServerTableHdl(TableHdl)}); }

int16_t TZelRemoteSession::ZelTableSetAutoNo(int16_t TableHdl, int32_t RecordId) {
  return int16_t(Request(3096, {ServerTableHdl(TableHdl), RecordId}));
}

int32_t TZelRemoteSession::ZelTableGotoAutoNo(int16_t TableHdl, int32_t RecordId) {
  return Request(3041, {ServerTableHdl(TableHdl), RecordId});
}

int16_t TZelRemoteSession::ZelTableSetNextRecordId(int16_t TableHdl, int16_t FieldNo, int32_t Value) {
  return int16_t(Request(3074, {ServerTableHdl(TableHdl), FieldNo, Value}));
}

int16_t TZelRemoteSession::ZelTableEmpty(int16_t TableHdl) { return int16_t(Request(3089, {ServerTableHdl(TableHdl)})); }

int16_t TZelRemoteSession::ZelTableAppendWithIDInfo(int16_t TableHdl, const String& IdInfo) {
  return int16_t(Request(3027, {ServerTableHdl(TableHdl), IdInfo}));
}

int16_t TZelRemoteSession::ZelTableAppendLinked(int16_t TableHdl, int16_t PrimaryTableHdl) {
  return int16_t(Request(3028, {ServerTableHdl(TableHdl), ServerTableHdl(PrimaryTableHdl)}));
}

int16_t TZelRemoteSession::ZelTableBatchMove(int16_t TableHdl, int16_t SourceTableHdl, const String& Selection,
                                             int16_t Mode, bool Transaction) {
  // The 32-bit 4 sent before kEmptyBlock equals that block's length. Transaction travels as a
  // uint16_t 1 or 0 at the end.
  return int16_t(Request(3029, {ServerTableHdl(TableHdl), ServerTableHdl(SourceTableHdl), Selection, int32_t(4),
                                TWireValue::Data(kEmptyBlock), Mode, uint16_t(Transaction ? 1 : 0)}));
}

int16_t TZelRemoteSession::ZelTableRecalc(int16_t TableHdl) { return int16_t(Request(3030, {ServerTableHdl(TableHdl)})); }

// ---- record sets: filters, ranges, marks, order ----------------------------------------------------------------

int16_t TZelRemoteSession::ZelTableClearRange(int16_t TableHdl) {
  return int16_t(Request(3031, {ServerTableHdl(TableHdl)}));
}

int16_t TZelRemoteSession::ZelTableSetRange(int16_t TableHdl, const void* LowerRecord, const void* UpperRecord,
                                            int32_t BufferSize, int16_t LowerFields, int16_t UpperFields) {
  if (!LowerRecord || !UpperRecord || BufferSize < 0) return kBufferTooSmall;
  // Both records are sent in full, BufferSize bytes each. The field counts go out as UpperFields
  // and then LowerFields, the reverse of the parameter order.
  return int16_t(Request(3035, {ServerTableHdl(TableHdl), BufferSize,
                                TWireValue::Data(BytesOf(LowerRecord, BufferSize)),
                                TWireValue::Data(BytesOf(UpperRecord, BufferSize)), UpperFields, LowerFields}));
}

int16_t TZelRemoteSession::ZelTableCompareBookmarks(int16_t TableHdl, const String& IndexName, int32_t First,
                                                    int32_t Second) {
  return int16_t(Request(3033, {ServerTableHdl(TableHdl), IndexName, First, Second}));
}

int32_t TZelRemoteSession::ZelTableMark(int16_t TableHdl, const String& Expression, int16_t Mode) {
  return Request(3023, {ServerTableHdl(TableHdl), Expression, Mode});
}

int16_t TZelRemoteSession::ZelTableSetMarks(int16_t TableHdl, int32_t MarkCount) {
  // The empty 4-byte block goes before the count, in the place of the caller's address.
  return int16_t(Request(3034, {ServerTableHdl(TableHdl), TWireValue::Data(kEmptyBlock), MarkCount}));
}

int32_t TZelRemoteSession::ZelTableGetMarks(int16_t TableHdl) {
  return Request(3038, {TableHdl, TWireValue::Data(kEmptyBlock)});
}

int32_t TZelRemoteSession::ZelTableGetNumMarks(int16_t TableHdl) { return Request(3057, {ServerTableHdl(TableHdl)}); }

int16_t TZelRemoteSession::ZelTableToggleMark(int16_t TableHdl) {
  return int16_t(Request(3061, {ServerTableHdl(TableHdl)}));
}

int16_t TZelRemoteSession::ZelTableUnmark(int16_t TableHdl) { return int16_t(Request(3063, {ServerTableHdl(TableHdl)})); }

int16_t TZelRemoteSession::ZelTableIsMarked(int16_t TableHdl, int32_t RecordNo) {
  return int16_t(Request(3065, {ServerTableHdl(TableHdl), RecordNo}));
}

int32_t TZelRemoteSession::ZelTableGotoMark(int16_t TableHdl, int32_t Delta, bool Restart) {
  return Request(3042, {ServerTableHdl(TableHdl), Delta, int16_t(Restart ? 1 : 0)});
}

int16_t TZelRemoteSession::ZelTableDeleteMarkedRecs(int16_t TableHdl, bool Transaction) {
  return int16_t(Request(3049, {ServerTableHdl(TableHdl), uint16_t(Transaction ? 1 : 0)}));
}

int32_t TZelRemoteSession::ZelTableMarkDoubles(int16_t TableHdl) { return Request(3071, {ServerTableHdl(TableHdl)}); }

// When Search is null, the image of a value-initialised TZelFullTextSearch is sent, so the request
// always carries a search record.
int32_t TZelRemoteSession::ZelTableMarkFullText(int16_t TableHdl, const TZelFullTextSearch* Search, bool AndMarks) {
  const TZelFullTextSearch none{};
  return Request(3072, {ServerTableHdl(TableHdl), TWireValue::Data(RecordImage(Search ? *Search : none)),
                        uint16_t(AndMarks ? 1 : 0)});
}

int16_t TZelRemoteSession::ZelTableSortMarkedRecs(int16_t TableHdl, const String& IndexDesc) {
  return int16_t(Request(3112, {ServerTableHdl(TableHdl), IndexDesc}));
}

int16_t TZelRemoteSession::ZelTableSetAccess(int16_t TableHdl, const String& Access, bool SwitchMarks) {
  return int16_t(Request(3050, {ServerTableHdl(TableHdl), Access, int16_t(SwitchMarks ? 1 : 0)}));
}

int16_t TZelRemoteSession::ZelTableSetIndex(int16_t TableHdl, const String& IndexName, bool Reverse) {
  return int16_t(Request(3108, {ServerTableHdl(TableHdl), IndexName, int16_t(Reverse ? 1 : 0)}));
}

int16_t TZelRemoteSession::ZelTableSetSortOrder(int16_t TableHdl, const String& SortOrder) {
  return int16_t(Request(3119, {ServerTableHdl(TableHdl), SortOrder}));
}

int16_t TZelRemoteSession::ZelTableSetSQLFilter(int16_t TableHdl, const String& FilterText, int16_t Mode, bool User) {
  return int16_t(Request(3109, {ServerTableHdl(TableHdl), FilterText, Mode, int16_t(User ? 1 : 0)}));
}

int16_t TZelRemoteSession::ZelTableActivateFilter(int16_t TableHdl, bool Active) {
  return int16_t(Request(3100, {ServerTableHdl(TableHdl), int16_t(Active ? 1 : 0)}));
}

int16_t TZelRemoteSession::ZelTableSetWordFilter(int16_t TableHdl, const String& IndexName, const String& Text,
                                                 int16_t Mode) {
  return int16_t(Request(3037, {ServerTableHdl(TableHdl), IndexName, Text, Mode}));
}

// ---- locks ----------------------------------------------------------------------------------------------------

int16_t TZelRemoteSession::ZelTableLock(int16_t TableHdl, int16_t LockType, bool Wait) {
  return int16_t(Request(3040, {ServerTableHdl(TableHdl), LockType, int16_t(Wait ? 1 : 0)}));
}

int16_t TZelRemoteSession::ZelTableUnlock(int16_t TableHdl, int16_t LockType) {
  return int16_t(Request(3062, {ServerTableHdl(TableHdl), LockType}));
}

// ---- links, locate, search and replace --------------------------------------------------------------------------

int32_t TZelRemoteSession::ZelTableFindLinkedRecordId(int16_t TableHdl, int16_t FieldNo, const String& IdInfo,
                                                      int16_t& MatchKind) {
  TWireValues reply;
  const int32_t result = Request(3009, {ServerTableHdl(TableHdl), FieldNo, IdInfo}, &reply);
  // MatchKind is written only when the reply holds a second value; otherwise the caller's variable
  // is left as it was.
  if (reply.size() > 1) MatchKind = int16_t(reply[1].Int);
  return result;
}

int16_t TZelRemoteSession::ZelTableGetLinkInfo1(int16_t TableHdl, int16_t FieldNo, int32_t RecordId, char16_t* Buffer,
                                                int16_t MaxLen) {
  TWireValues reply;
  const int16_t result = int16_t(Request(3116, {ServerTableHdl(TableHdl), FieldNo, RecordId, MaxLen}, &reply));
  // The text is the link's only when the call found it.
  if (result == 0) CopyReplyText(reply, 1, Buffer, MaxLen);
  return result;
}

int16_t TZelRemoteSession::ZelTableGetIdInfo(int16_t TableHdl, char16_t* Buffer, int16_t MaxLen) {
  TWireValues reply;
  const int16_t result = int16_t(Request(3053, {ServerTableHdl(TableHdl), MaxLen}, &reply));
  CopyReplyText(reply, 1, Buffer, MaxLen);
  return result;
}

int16_t TZelRemoteSession::ZelTableLink(int16_t TableHdl, int16_t ParentTableHdl, int32_t ParentRecNo,
                                        const String& StaticLink, const String& SortOrder) {
  return ClientTableHdl(int16_t(Request(
      3073, {ServerTableHdl(TableHdl), ServerTableHdl(ParentTableHdl), ParentRecNo, StaticLink, SortOrder})));
}

int32_t TZelRemoteSession::ZelTableLocateRec1(int16_t TableHdl, const String& IndexName, const String& Key,
                                              int16_t Flag, bool& Exact) {
  TWireValues reply;
  const int32_t result = Request(3058, {ServerTableHdl(TableHdl), IndexName, Key, Flag}, &reply);
  // As with MatchKind, Exact keeps the caller's value when the reply holds no second value.
  if (reply.size() > 1) Exact = reply[1].Int != 0;
  return result;
}

int32_t TZelRemoteSession::ZelTableLocateRec2(int16_t TableHdl, const String& IndexName, const void* KeyRecord,
                                              int32_t KeySize, int16_t KeyFields, bool& Exact) {
  // The server is first asked for the record size, since the key is sent as a record of exactly
  // that size. A negative answer is returned as the error.
  const int16_t size = ZelGenericInt16(3085, TableHdl);
  if (size < 0) return size;
  // KeySize may be larger than the record but never smaller. With KeySize 200 and a record size of
  // 120, only the first 120 bytes go out.
  if (!KeyRecord || KeySize < size) return kBufferTooSmall;
  TWireValues reply;
  // Exact is both input and output: its current value is sent with the request and then replaced
  // by reply value 1.
  const int32_t result = Request(
      3059, {ServerTableHdl(TableHdl), IndexName, int32_t(size), TWireValue::Data(BytesOf(KeyRecord, size)), KeyFields,
             Exact},
      &reply);
  if (reply.size() > 1) Exact = reply[1].Int != 0;
  return result;
}

int16_t TZelRemoteSession::ZelTableLocateRec3(int16_t TableHdl, const String& Condition, int16_t Mode) {
  return int16_t(Request(3118, {ServerTableHdl(TableHdl), Condition, Mode}));
}

int16_t TZelRemoteSession::ZelTableCheckReplacement(int16_t TableHdl, const String& Replacement) {
  return int16_t(Request(3055, {ServerTableHdl(TableHdl), Replacement}));
}

int32_t TZelRemoteSession::ZelTableReplace(int16_t TableHdl, const String& Condition, const String& Replacement,
                                           bool Transaction) {
  return Request(3056, {ServerTableHdl(TableHdl), Condition, Replacement, int16_t(Transaction ? 1 : 0)});
}

int16_t TZelRemoteSession::ZelTableCreateRelTable(int16_t TableHdl, const void* Record, int32_t BufferSize,
                                                  const String& Column) {
  // The same size query as in LocateRec2. Here, though, the record is optional.
  const int16_t size = ZelGenericInt16(3085, TableHdl);
  if (size < 0) return size;
  // The size is checked only when a record is given. A null Record sends an empty image with the
  // size still declared.
  if (Record && BufferSize < size) return kBufferTooSmall;
  return ClientTableHdl(int16_t(Request(
      3067, {ServerTableHdl(TableHdl), int32_t(size), TWireValue::Data(BytesOf(Record, size)), Column})));
}

int16_t TZelRemoteSession::ZelTableChangeRelEntry(int16_t TableHdl, int32_t OwnerId, int32_t OldId, int32_t NewId) {
  return int16_t(Request(3070, {ServerTableHdl(TableHdl), OwnerId, OldId, NewId}));
}

int16_t TZelRemoteSession::ZelTableTokenize(int16_t TableHdl, const AnsiString& Tokens, const String& Source,
                                            int32_t Size) {
  return int16_t(Request(3069, {ServerTableHdl(TableHdl), TWireValue::Data(Tokens), Source, Size}));
}

int32_t TZelRemoteSession::ZelTableExportToZel(int16_t TableHdl, const String& Target, const int16_t* ColumnMap,
                                               int32_t ColumnCount, const String& Condition) {
  // A null map, or a negative count, sends zero entries and an empty block.
  const int32_t n = ColumnMap ? std::max(ColumnCount, 0) : 0;
  std::string map(size_t(n) * 2, '\0');
  for (int32_t i = 0; i < n; ++i) {
    // Each column number is packed as two bytes, low byte first. For example, 0x0102 becomes 02
    // 01, and -1 becomes FF FF.
    map[size_t(i) * 2] = char(uint16_t(ColumnMap[i]) & 0xFF);
    map[size_t(i) * 2 + 1] = char(uint16_t(ColumnMap[i]) >> 8);
  }
  return Request(3043, {ServerTableHdl(TableHdl), Target, n, TWireValue::Data(std::move(map)), Condition});
}

// ---- blobs ----------------------------------------------------------------------------------------------------

int32_t TZelRemoteSession::ZelTableInitGetBlob(int16_t TableHdl, int16_t FieldNo, int32_t MaxSize, int16_t& BlobType) {
  TWireValues reply;
  // BlobType is set only when the reply has a second value. The 32-bit result is returned as the
  // server gave it.
  const int32_t result = Request(3500, {ServerTableHdl(TableHdl), FieldNo, MaxSize}, &reply);
  if (reply.size() > 1) BlobType = int16_t(reply[1].Int);
  return result;
}

// Reads the blob opened by ZelTableInitGetBlob into Buffer in pieces. Each piece asks for an
// offset and a count, and its reply must deliver exactly that count at Buffer + offset. With a
// piece size of 4096, a Size of 10000 is read as 4096, 4096 and 1808 bytes.
int16_t TZelRemoteSession::ZelTablePerformGetBlob(int16_t TableHdl, void* Buffer, int32_t Size) {
  if (Size > 0 && !Buffer) return kBufferTooSmall;
  const int16_t table = ServerTableHdl(TableHdl);
  int32_t failed = 0;
  int32_t offset = 0;
  // This is a do-while loop, so at least one piece request is always made, even when Size is 0; in
  // that case the count is 0.
  do {
    // Size - offset is never negative at this point for a positive Size; a negative Size is
    // clamped to a single empty piece.
    const int32_t n = std::clamp(Size - offset, 0, kBlobReadPiece);
    failed = Call(
        3501,
        [&](TZelFormatter& F) {
          F.WriteInt16(table);
          F.WriteInt32(offset);
          F.WriteInt32(n);
        },
        [&](TZelFormatter& F) -> int32_t {
          // A refused piece carries no bytes; the piece itself must be whole.
          const int16_t r = F.ReadInt16();
          if (r < 0) return r;
          F.ReadData(static_cast<char*>(Buffer) + offset, n);
          return 0;
        });
    offset += n;
  } while (failed >= 0 && offset < Size);
  // The transfer is ended with 3502 even after a refused piece. When both fail, the piece's error
  // is the one returned.
  const int16_t done = int16_t(Request(3502, {table}));
  // A successful read returns 0, not the byte count; the caller already knows the size it asked
  // for.
  if (failed < 0) return int16_t(failed);
  return done < 0 ? done : int16_t(0);
}

int16_t TZelRemoteSession::ZelTableSetBlob(int16_t TableHdl, int16_t FieldNo, const void* Buffer, int32_t Size) {
  // As the local call refuses it, and with nothing sent.
  if (Size < 0) return kEngineError;
  if (Size > 0 && !Buffer) return kBufferTooSmall;
  const int16_t table = ServerTableHdl(TableHdl);
  // Starts the transfer, declaring the whole size in advance. If this start is refused, the method
  // returns at once, and no pieces and no end request are sent.
  const int16_t begun = int16_t(Request(3503, {table, FieldNo, Size}));
  if (begun < 0) return begun;
  int16_t last = begun;
  // Pieces are at most kBlobWritePiece bytes, each with its offset, and the loop stops at the
  // first refused piece. When Size is 0 no piece is sent, and the result is the start request's.
  for (int32_t offset = 0; offset < Size; offset += kBlobWritePiece) {
    const int32_t n = std::min(Size - offset, kBlobWritePiece);
    last = int16_t(
        Request(3504, {table, offset, TWireValue::Data(BytesOf(static_cast<const char*>(Buffer) + offset, n))}));
    if (last < 0) break;
  }
  // Always ended, so that no transfer stays open on the server; a value of
  // 0 bytes is stored empty.
  const int16_t done = int16_t(Request(3505, {table}));
  // The priority of errors is fixed: a piece failure first, then a failure of the end request, and
  // otherwise the result of the last piece.
  if (last < 0) return last;
  return done < 0 ? done : last;
}

int16_t TZelRemoteSession::ZelTableSetWideBlob(int16_t TableHdl, int16_t FieldNo, const String& Text) {
  // The limit counts char16_t units, not bytes.
  if (Text.size() > size_t(kMaxWideBlobText)) return kBufferTooSmall;
  // The text is sent as its raw UTF-16 units, two bytes each in memory order. A 3-unit text
  // becomes a 6-byte block, with no terminator and no length prefix of its own.
  return int16_t(Request(3036, {ServerTableHdl(TableHdl), FieldNo,
                                TWireValue::Data(std::string(reinterpret_cast<const char*>(Text.data()),
                                                             Text.size() * sizeof(char16_t)))}));
}

int32_t TZelRemoteSession::ZelTableGetWideBlob(int16_t TableHdl, int16_t FieldNo, void* Buffer, int32_t MaxLen) {
  if (MaxLen > 0 && !Buffer) return kBufferTooSmall;
  // Built by hand rather than through Request, because the text follows the reply as raw data
  // outside the formatted message.
  BeginRequest(3051);
  FFormatter->WriteInt16(ServerTableHdl(TableHdl));
  FFormatter->WriteInt16(FieldNo);
  FFormatter->WriteInt32(MaxLen);
  // Any nonzero status from the exchange is returned before the reply is read.
  const int16_t r = Exchange(4);
  if (r != 0) return r;
  int32_t result;
  // A reply too short for the 32-bit result is reported as kCommunicationError. The reply is ended
  // first in that case too.
  try {
    result = FFormatter->ReadInt32();
  } catch (const EZelFormatterError&) {
    EndReply();
    return kCommunicationError;
  }
  // The formatted reply must be ended before the raw receives, which read what follows it.
  EndReply();
  // A refusal is the first message alone.
  if (result < 0) return result;
  std::string dropped, text;
  // The first 4 raw bytes are discarded. Exactly MaxLen bytes of text are then asked for,
  // regardless of the result. A failure of either receive is reported as kServerTimeout.
  if (!ReceiveRaw(dropped, 4) || !ReceiveRaw(text, std::max(MaxLen, 0))) return kServerTimeout;
  // Only as many bytes as arrived are copied, and none at all when MaxLen is 0 or less, which is
  // why a null Buffer is allowed then.
  if (!text.empty()) std::memcpy(Buffer, text.data(), text.size());
  return result;
}
