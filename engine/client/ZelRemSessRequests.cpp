// The session, relation and statement requests of a remote session: each
// method turns its arguments into the request's declared values, and the
// reply's values into the caller's buffers.
#include <algorithm>
#include <cstring>

#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelNPipeComm.h"
#include "engine/client/ZelRemRequests.h"
#include "engine/client/ZelRemSess.h"
#include "engine/client/ZelWireRecords.h"
#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/text/KxCollation.h"
#include "engine/foundation/values/ZelData.h"

using namespace zelclient;
using namespace zelwire;

namespace {

// A token string into the caller's token buffer: its length and as many of
// its bytes as the buffer holds after the length.
void CopyTokens(const TWireValues& Reply, size_t Index, void* Buffer, int32_t BufferSize) {
  // The token buffer is left untouched when the reply has no value at Index, the buffer is null,
  // or it is too small for the four-byte length. The length written is the full token count even
  // when the bytes are cut short. For example, with BufferSize 10 and 12 token bytes, 12 is
  // written and only the first 6 bytes follow.
  if (Index >= Reply.size() || !Buffer || BufferSize < 4) return;
  const std::string& tokens = Reply[Index].Bytes;
  const int32_t length = int32_t(tokens.size());
  std::memcpy(Buffer, &length, 4);
  std::memcpy(static_cast<char*>(Buffer) + 4, tokens.data(), std::min<size_t>(tokens.size(), size_t(BufferSize - 4)));
}

// Each handle becomes a one-value list, passed through Translate when one is given. A null Hdls or
// a Count of zero or less yields an empty list, not a missing value.
TWireValue HandleList(const int16_t* Hdls, int32_t Count, int16_t (*Translate)(int16_t)) {
  std::vector<TWireValues> items;
  for (int32_t i = 0; Hdls && i < Count; ++i) items.push_back({Translate ? Translate(Hdls[i]) : Hdls[i]});
  return TWireValue::List(std::move(items));
}

}  // namespace

// Looks up the request's declaration by Code and writes Values in the declared request shape. It
// exchanges with progress reporting only when the declaration asks for it, then reads the reply in
// the declared reply shape. Callers depend on Reply being left as they passed it on every failure
// path, so their size checks see an empty reply.
int32_t TZelRemoteSession::Request(int16_t Code, const TWireValues& Values, TWireValues* Reply,
                                   zel::ProgressCallback Progress) {
  const TRequestDecl* decl = FindRequest(Code);
  BeginRequest(Code);
  WriteValues(*FFormatter, decl->Request, Values);
  // The lambda adapts the caller's two-argument callback to the three-argument form and ignores
  // the third argument. With no callback it answers 0 to every report.
  const int16_t r = decl->Progress ? ExchangeWithProgress(
                                         [Progress](int32_t Done, int32_t Total, int32_t) -> int16_t {
                                           return Progress ? Progress(Done, Total) : int16_t(0);
                                         },
                                         0)
                                   : Exchange();
  // A failed exchange is returned as it is, before any reply is read, so Reply stays untouched.
  if (r != 0) return r;
  TWireValues reply;
  try {
    // A formatter error while reading still has EndReply called before the communication error is
    // returned, so a half-read reply is always closed.
    reply = ReadValues(*FFormatter, decl->Reply, true);
  } catch (const EZelFormatterError&) {
    EndReply();
    return kCommunicationError;
  }
  EndReply();
  // The result is the first reply value's Int, narrowed to 32 bits. It is 0 when the reply is
  // empty or the reply declaration starts with '-'. For example, a first value of 5 gives 5 under
  // a plain declaration but 0 under one starting with '-'.
  const int32_t result = reply.empty() || decl->Reply[0] == '-' ? 0 : int32_t(reply.front().Int);
  // The reply is handed over only on this success path and only when the caller asked for it.
  if (Reply) *Reply = std::move(reply);
  return result;
}

// ---- session requests -------------------------------------------------------------------------------

int16_t TZelRemoteSession::ZelSessDelete(int16_t) { return int16_t(Request(1003, {FRemoteSessHdl})); }

// As in every session request, the leading int16_t parameter is ignored and FRemoteSessHdl is sent
// in its place. The bool travels as an Int16 of 1 or 0.
int16_t TZelRemoteSession::ZelSessCreateDatabase(int16_t, int16_t DatabaseType, const String& DatabaseName,
                                                 bool CreateSystemTables, int16_t EncryptionMethod, const String& Key) {
  return int16_t(Request(
      1000, {FRemoteSessHdl, DatabaseType, DatabaseName, int16_t(CreateSystemTables ? 1 : 0), EncryptionMethod, Key}));
}

// Only the part of Location that ExtractDatabasePart returns is sent, and the int32_t argument is
// dropped. Flags goes as uint16_t, keeping its bits, so -1 arrives as 65535.
int16_t TZelRemoteSession::ZelSessOpenDb(int16_t, const String& Location, const String& UserName,
                                         const String& Password, int32_t, int16_t Flags) {
  return int16_t(Request(1001, {FRemoteSessHdl, ExtractDatabasePart(Location), UserName, Password, uint16_t(Flags)}));
}

int16_t TZelRemoteSession::ZelSessCloseDb(int16_t) { return int16_t(Request(1002, {FRemoteSessHdl})); }
int16_t TZelRemoteSession::ZelSessIsSingleFile(int16_t) { return int16_t(Request(1004, {FRemoteSessHdl})); }

// The int32_t result is returned whole. Unlike the int16_t requests, it is not narrowed.
int32_t TZelRemoteSession::ZelSessGetTableNames(int16_t, char16_t* Buffer, int32_t MaxLen) {
  TWireValues reply;
  const int32_t result = Request(1006, {FRemoteSessHdl, MaxLen}, &reply);
  // A maximum of 0 asks for the length only: the buffer may hold nothing.
  if (MaxLen > 0) CopyReplyText(reply, 1, Buffer, MaxLen);
  return result;
}

// The server's relation handle in the result is passed through ClientRltnHdl before it reaches the
// caller.
int16_t TZelRemoteSession::ZelSessGetRltnHdl(int16_t, int16_t RltnIndex) {
  return ClientRltnHdl(int16_t(Request(1007, {FRemoteSessHdl, RltnIndex})));
}

// The caller's handle goes through ServerRltnHdl before it is sent, the reverse of ClientRltnHdl
// on results.
int16_t TZelRemoteSession::ZelSessSetPrimaryRltn(int16_t, int16_t RltnHdl) {
  return int16_t(Request(1008, {FRemoteSessHdl, ServerRltnHdl(RltnHdl)}));
}

// The reply carries the result, the error code and the message, in that order.
int16_t TZelRemoteSession::ZelSessGetLastError(int16_t, int16_t& Code, char16_t* Buffer, int16_t MaxLen) {
  TWireValues reply;
  const int16_t result = int16_t(Request(1009, {FRemoteSessHdl, MaxLen}, &reply));
  // Code is set only when the reply has a second value. On a failed exchange it keeps whatever the
  // caller put in it.
  if (reply.size() > 1) Code = int16_t(reply[1].Int);
  CopyReplyText(reply, 2, Buffer, MaxLen);
  return result;
}

int16_t TZelRemoteSession::ZelSessGetLastErrorPos(int16_t, char16_t* Buffer, int16_t MaxLen) {
  TWireValues reply;
  const int16_t result = int16_t(Request(1010, {FRemoteSessHdl, MaxLen}, &reply));
  CopyReplyText(reply, 1, Buffer, MaxLen);
  return result;
}

// The two option bytes are widened to Int16, and Flags goes as uint16_t. The result is a relation
// handle passed through ClientRltnHdl.
int16_t TZelRemoteSession::ZelSessOpenTable(int16_t, const String& TableName, const String& Key, int16_t Flags,
                                            uint8_t Option1, uint8_t Option2) {
  return ClientRltnHdl(
      int16_t(Request(1011, {FRemoteSessHdl, TableName, Key, uint16_t(Flags), int16_t(Option1), int16_t(Option2)})));
}

int16_t TZelRemoteSession::ZelSessRenameTable(int16_t, const String& OldName, const String& NewName,
                                              const String& Key) {
  return int16_t(Request(1012, {FRemoteSessHdl, OldName, NewName, Key}));
}

int16_t TZelRemoteSession::ZelSessSetSystemSettings(int16_t, int32_t IndexPageSize, int32_t BlobBlockSize) {
  return int16_t(Request(1013, {FRemoteSessHdl, IndexPageSize, BlobBlockSize}));
}

int16_t TZelRemoteSession::ZelSessBeginTransaction(int16_t) { return int16_t(Request(1015, {FRemoteSessHdl})); }
int16_t TZelRemoteSession::ZelSessCancelTransaction(int16_t) { return int16_t(Request(1016, {FRemoteSessHdl})); }
int16_t TZelRemoteSession::ZelSessEndTransaction(int16_t) { return int16_t(Request(1017, {FRemoteSessHdl})); }

int16_t TZelRemoteSession::ZelSessAddTable(int16_t, const String& TablePath) {
  return ClientRltnHdl(int16_t(Request(1018, {FRemoteSessHdl, TablePath})));
}

int16_t TZelRemoteSession::ZelSessCheckStaticLink(int16_t, const String& Link) {
  return int16_t(Request(1019, {FRemoteSessHdl, Link}));
}

int16_t TZelRemoteSession::ZelSessCloseUnneededTables(int16_t) { return int16_t(Request(1020, {FRemoteSessHdl})); }

int16_t TZelRemoteSession::ZelSessDeleteTable(int16_t, const String& TablePath, const String& Key) {
  return int16_t(Request(1021, {FRemoteSessHdl, TablePath, Key}));
}

int16_t TZelRemoteSession::ZelSessExistsTable(int16_t, const String& TableName) {
  return int16_t(Request(1022, {FRemoteSessHdl, TableName}));
}

// RltnHdl is sent as the caller gave it, and the result is passed through ClientTableHdl.
int16_t TZelRemoteSession::ZelSessCheckTable(int16_t, int16_t RltnHdl) {
  return ClientTableHdl(int16_t(Request(1023, {FRemoteSessHdl, RltnHdl})));
}

int16_t TZelRemoteSession::ZelSessCompressDatabase(int16_t) { return int16_t(Request(1024, {FRemoteSessHdl})); }

int16_t TZelRemoteSession::ZelSessDeleteDatabase(int16_t, const String& DatabasePath, const String& Key) {
  return int16_t(Request(1025, {FRemoteSessHdl, DatabasePath, Key}));
}

// Info is filled from the second reply value's bytes only when that value exists. Otherwise it is
// left as it was.
int16_t TZelRemoteSession::ZelSessGetDbInfo(int16_t, TZelDatabaseInfo& Info) {
  TWireValues reply;
  const int16_t result = int16_t(Request(1026, {FRemoteSessHdl}, &reply));
  if (reply.size() > 1) CopyImage(reply[1].Bytes, Info);
  return result;
}

// MaxLen is not sent here; it only bounds the copy into Buffer.
int16_t TZelRemoteSession::ZelSessGetStaticLinks(int16_t, char16_t* Buffer, int32_t MaxLen) {
  TWireValues reply;
  const int16_t result = int16_t(Request(1027, {FRemoteSessHdl}, &reply));
  CopyReplyText(reply, 1, Buffer, MaxLen);
  return result;
}

int16_t TZelRemoteSession::ZelSessRemoveTable(int16_t, const String& TableName) {
  return int16_t(Request(1028, {FRemoteSessHdl, TableName}));
}

int16_t TZelRemoteSession::ZelSessCopyStructure(int16_t, const String& Text1, const String& Text2,
                                                const String& Text3) {
  return int16_t(Request(1029, {FRemoteSessHdl, Text1, Text2, Text3}));
}

// Each table handle goes through ServerTableHdl inside a list value. The tokens are copied
// whenever the reply has a second value, whatever the result's sign.
int16_t TZelRemoteSession::ZelSessTokenizeSelection(int16_t, const int16_t* TableHdls, int32_t TableCount,
                                                    int16_t ContextClassId, void* TokenBuffer, const String& Source,
                                                    int32_t BufferSize) {
  TWireValues reply;
  const int16_t result = int16_t(Request(
      1030, {FRemoteSessHdl, HandleList(TableHdls, TableCount, &ServerTableHdl), ContextClassId, Source, BufferSize},
      &reply));
  CopyTokens(reply, 1, TokenBuffer, BufferSize);
  return result;
}

namespace {
// The values are in this order: target, the table-info values spliced in flat, key, then the
// field, key, check and rule lists. With the five table-info values that makes 1 + 5 + 1 + 4 = 11
// values.
TWireValues DefinitionValues(int16_t Target, const TWireValues& Info, const String& Key, int32_t FieldCount,
                             const TZelFieldSpec* Fields, int32_t KeyCount, const TZelKeySpec* Keys, int32_t CheckCount,
                             const TZelCheckSpec* Checks, int32_t RuleCount, const TZelIntegrityRuleSpec* Rules) {
  TWireValues values{Target};
  values.insert(values.end(), Info.begin(), Info.end());
  values.push_back(Key);
  values.push_back(FieldList(Fields, FieldCount));
  values.push_back(KeyList(Keys, KeyCount));
  values.push_back(CheckList(Checks, CheckCount));
  values.push_back(RuleList(Rules, RuleCount));
  return values;
}

// Five values, in the order ZelRltnGetTableInfo reads them back from reply indexes 1 to 5.
// EncryptionMethod sits at index 3 in its own field type.
TWireValues TableInfoValues(const TZelTableInfo& Info) {
  return {WireText(Info.FileName), Info.Level, WireText(Info.Language), Info.EncryptionMethod, Info.Capacity};
}
}  // namespace

int16_t TZelRemoteSession::ZelSessCreateTable(int16_t, const TZelTableInfo& Info, const String& Key, int32_t FieldCount,
                                              const TZelFieldSpec* Fields, int32_t KeyCount, const TZelKeySpec* Keys,
                                              int32_t CheckCount, const TZelCheckSpec* Checks, int32_t RuleCount,
                                              const TZelIntegrityRuleSpec* Rules) {
  // The short form: its encryption method goes as an Int16.
  TWireValues info = TableInfoValues(Info);
  // Index 3 is EncryptionMethod's slot in TableInfoValues. Reordering that function would
  // overwrite a different value here.
  info[3] = int16_t(Info.EncryptionMethod);
  return int16_t(Request(1031, DefinitionValues(FRemoteSessHdl, info, Key, FieldCount, Fields, KeyCount, Keys,
                                                CheckCount, Checks, RuleCount, Rules)));
}

// Index requests take a relation handle and translate it with ServerRltnHdl. There is no session
// handle.
int16_t TZelRemoteSession::ZelCheckIndexDescription(int16_t RltnHdl, const String& IndexDesc) {
  return int16_t(Request(1032, {ServerRltnHdl(RltnHdl), IndexDesc}));
}

int16_t TZelRemoteSession::ZelIndexGetInfo(int16_t RltnHdl, const String& IndexName, TZelIndexInfoBlock& Info) {
  TWireValues reply;
  const int16_t result = int16_t(Request(1033, {ServerRltnHdl(RltnHdl), IndexName}, &reply));
  // Info is filled only on a non-negative result with all seven reply values present. Otherwise
  // every field keeps its old value.
  if (result >= 0 && reply.size() > 6) {
    SetFieldText(Info.Name, reply[1].Text);
    Info.KeySize = uint16_t(reply[2].Int);
    Info.Order = uint16_t(reply[3].Int);
    Info.Height = uint16_t(reply[4].Int);
    // Cap takes the Int unconverted, while the other numbers are narrowed to their field types.
    Info.Cap = reply[5].Int;
    Info.PageSize = int32_t(reply[6].Int);
  }
  return result;
}

// StationNo is sent as int32_t and read back as uint32_t in ZelSessGetDefaultNetParams, so its
// bits survive the round trip.
int16_t TZelRemoteSession::ZelSessSetNetParams(int16_t, const TZelNetParams& Params) {
  return int16_t(
      Request(1039, {FRemoteSessHdl, WireText(Params.NetDirs), WireText(Params.PrivateDir), int32_t(Params.StationNo),
                     WireText(Params.StationName), WireText(Params.ReadOnlyDirs), Params.ServerTimeout}));
}

int16_t TZelRemoteSession::ZelSessFindRltnHdl(int16_t, const String& TableName) {
  return ClientRltnHdl(int16_t(Request(1040, {FRemoteSessHdl, TableName})));
}

int16_t TZelRemoteSession::ZelSessSetSettings(int16_t, bool CaseSensitive, bool CaretSwitch, bool AutoCreateIndexes,
                                              int32_t LockingTimeout) {
  return int16_t(Request(1041, {FRemoteSessHdl, int16_t(CaseSensitive), int16_t(CaretSwitch),
                                int16_t(AutoCreateIndexes), LockingTimeout}));
}

// The statement number from the server is passed through ClientTableHdl. A positive result is a
// new statement.
int16_t TZelRemoteSession::ZelSessCreateStatement(int16_t) {
  const int16_t stmt = ClientTableHdl(int16_t(Request(1042, {FRemoteSessHdl})));
  // A number the server gives anew starts with no parameters.
  if (stmt > 0) ForgetStatement(ServerTableHdl(stmt));
  return stmt;
}

int16_t TZelRemoteSession::ZelSessTokenize(int16_t, int16_t ContextClassId, const int16_t* TableHdls,
                                           int32_t TableCount, void* TokenBuffer, const String& Source,
                                           int32_t BufferSize) {
  // Handles are packed as raw bytes, low byte first and untranslated. For example, 0x0102 becomes
  // 0x02 then 0x01.
  std::string handles;
  for (int32_t i = 0; TableHdls && i < TableCount; ++i) {
    const uint16_t h = uint16_t(TableHdls[i]);
    handles += char(h & 0xFF);
    handles += char(h >> 8);
  }
  TWireValues reply;
  // The count sent is bytes / 2, which equals TableCount when TableHdls is non-null and TableCount
  // is positive, and 0 otherwise.
  const int16_t result = int16_t(Request(1050,
                                         {FRemoteSessHdl, ContextClassId, int32_t(handles.size() / 2),
                                          TWireValue::Data(std::move(handles)), Source, BufferSize},
                                         &reply));
  // Unlike ZelSessTokenizeSelection, tokens are copied only on a non-negative result.
  if (result >= 0) CopyTokens(reply, 1, TokenBuffer, BufferSize);
  return result;
}

int16_t TZelRemoteSession::ZelEnableBreak(int16_t, bool On) {
  return int16_t(Request(1054, {FRemoteSessHdl, uint16_t(On ? 1 : 0)}));
}

int16_t TZelRemoteSession::ZelSessGetDefaultNetParams(int16_t, TZelNetParams& Params) {
  TWireValues reply;
  const int16_t result = int16_t(Request(1055, {FRemoteSessHdl}, &reply));
  // All six fields are set only when seven reply values arrived. The result's sign is not checked.
  if (reply.size() > 6) {
    SetFieldText(Params.NetDirs, reply[1].Text);
    SetFieldText(Params.PrivateDir, reply[2].Text);
    Params.StationNo = uint32_t(reply[3].Int);
    SetFieldText(Params.StationName, reply[4].Text);
    SetFieldText(Params.ReadOnlyDirs, reply[5].Text);
    Params.ServerTimeout = int32_t(reply[6].Int);
  }
  return result;
}

// The directory goes as raw bytes through TWireValue::Data rather than as text.
int16_t TZelRemoteSession::ZelSetProjectDir(int16_t, const AnsiString& Dir) {
  return int16_t(Request(1056, {FRemoteSessHdl, TWireValue::Data(Dir)}));
}

int16_t TZelRemoteSession::ZelSessBackupDatabase(int16_t, int16_t DatabaseType, const String& BackupPath) {
  return int16_t(Request(1057, {FRemoteSessHdl, DatabaseType, BackupPath}));
}

// ---- relation requests ------------------------------------------------------------------------------

namespace {
// The R* form: the relation's number in its session only.
int16_t RelationNumber(int16_t RltnHdl) { return int16_t(RltnHdl % 256); }
}  // namespace

// Relation requests that use RelationNumber send only RltnHdl % 256. For example, 515 is sent as
// 3, and a negative handle keeps its sign, so -1 stays -1.
int16_t TZelRemoteSession::ZelRltnGetName(int16_t RltnHdl, char16_t* Buffer, int16_t MaxLen, bool Full) {
  TWireValues reply;
  const int16_t result = int16_t(Request(2000, {RelationNumber(RltnHdl), MaxLen, uint16_t(Full ? 1 : 0)}, &reply));
  CopyReplyText(reply, 1, Buffer, MaxLen);
  return result;
}

// Both field texts are copied before the result, a relation handle, is passed through
// ClientRltnHdl.
int16_t TZelRemoteSession::ZelRltnGetParentRltn(int16_t RltnHdl, char16_t* ParentFields, char16_t* ChildFields,
                                                int16_t ParentMax, int16_t ChildMax) {
  TWireValues reply;
  const int16_t result = int16_t(Request(2001, {RelationNumber(RltnHdl), ParentMax, ChildMax}, &reply));
  CopyReplyText(reply, 1, ParentFields, ParentMax);
  CopyReplyText(reply, 2, ChildFields, ChildMax);
  return ClientRltnHdl(result);
}

int16_t TZelRemoteSession::ZelRltnRestructure(int16_t RltnHdl, const TZelTableInfo& Info, const String& Key,
                                              int32_t FieldCount, const TZelFieldSpec* Fields, int32_t KeyCount,
                                              const TZelKeySpec* Keys, int32_t CheckCount, const TZelCheckSpec* Checks,
                                              int32_t RuleCount, const TZelIntegrityRuleSpec* Rules) {
  // Unlike ZelSessCreateTable, the table info goes unchanged, so EncryptionMethod keeps its field
  // type on the wire.
  return int16_t(Request(2004, DefinitionValues(ServerRltnHdl(RltnHdl), TableInfoValues(Info), Key, FieldCount, Fields,
                                                KeyCount, Keys, CheckCount, Checks, RuleCount, Rules)));
}

int16_t TZelRemoteSession::ZelRltnGetCheckCount(int16_t RltnHdl) {
  return int16_t(Request(2005, {ServerRltnHdl(RltnHdl)}));
}

// Spec is overwritten from the second reply value's bytes only when that value exists.
int16_t TZelRemoteSession::ZelRltnGetCheckSpec(int16_t RltnHdl, int16_t Index, TZelCheckSpec& Spec) {
  TWireValues reply;
  const int16_t result = int16_t(Request(2006, {ServerRltnHdl(RltnHdl), Index}, &reply));
  if (reply.size() > 1) CopyImage(reply[1].Bytes, Spec);
  return result;
}

int16_t TZelRemoteSession::ZelRltnGetFullTextIndexCount(int16_t RltnHdl) {
  return int16_t(Request(2007, {ServerRltnHdl(RltnHdl)}));
}

int16_t TZelRemoteSession::ZelRltnGetFulltextIndexSpec(int16_t RltnHdl, int16_t IndexNo, TZelFullTextIndexDesc& Desc) {
  TWireValues reply;
  const int16_t result = int16_t(Request(2008, {ServerRltnHdl(RltnHdl), IndexNo}, &reply));
  // The four texts are set only on a non-negative result with five reply values. Otherwise Desc is
  // untouched.
  if (result >= 0 && reply.size() > 4) {
    SetFieldText(Desc.Name, reply[1].Text);
    SetFieldText(Desc.FieldNames, reply[2].Text);
    SetFieldText(Desc.Separators, reply[3].Text);
    SetFieldText(Desc.DictionaryTable, reply[4].Text);
  }
  return result;
}

int16_t TZelRemoteSession::ZelRltnGetIndexNames(int16_t RltnHdl, char16_t* Buffer, int16_t MaxLen) {
  TWireValues reply;
  const int16_t result = int16_t(Request(2009, {ServerRltnHdl(RltnHdl), MaxLen}, &reply));
  CopyReplyText(reply, 1, Buffer, MaxLen);
  return result;
}

int16_t TZelRemoteSession::ZelRltnFullTextIndexGetIndexNames(int16_t RltnHdl, char16_t* Buffer, int16_t MaxLen) {
  TWireValues reply;
  const int16_t result = int16_t(Request(2010, {ServerRltnHdl(RltnHdl), MaxLen}, &reply));
  CopyReplyText(reply, 1, Buffer, MaxLen);
  return result;
}

// Readable travels as an Int16 of 1 or 0, followed by Option unchanged.
int16_t TZelRemoteSession::ZelRltnGetIndexDesc(int16_t RltnHdl, const String& IndexName, char16_t* Buffer,
                                               int16_t MaxLen, bool Readable, int16_t Option) {
  TWireValues reply;
  const int16_t result =
      int16_t(Request(2011, {ServerRltnHdl(RltnHdl), IndexName, MaxLen, int16_t(Readable ? 1 : 0), Option}, &reply));
  CopyReplyText(reply, 1, Buffer, MaxLen);
  return result;
}

int16_t TZelRemoteSession::ZelRltnCreateIndex(int16_t RltnHdl, const String& IndexName, const String& IndexSpec,
                                              bool Unique) {
  return int16_t(Request(2012, {ServerRltnHdl(RltnHdl), IndexName, IndexSpec, int16_t(Unique ? 1 : 0)}));
}

int16_t TZelRemoteSession::ZelRltnDeleteIndex(int16_t RltnHdl, const String& IndexName) {
  return int16_t(Request(2013, {ServerRltnHdl(RltnHdl), IndexName}));
}

// The fields are read back in TableInfoValues' order, needing six reply values. The result's sign
// is not checked.
int16_t TZelRemoteSession::ZelRltnGetTableInfo(int16_t RltnHdl, TZelTableInfo& Info) {
  TWireValues reply;
  const int16_t result = int16_t(Request(2015, {RelationNumber(RltnHdl)}, &reply));
  if (reply.size() > 5) {
    SetFieldText(Info.FileName, reply[1].Text);
    Info.Level = int16_t(reply[2].Int);
    SetFieldText(Info.Language, reply[3].Text);
    Info.EncryptionMethod = uint8_t(reply[4].Int);
    Info.Capacity = int32_t(reply[5].Int);
  }
  return result;
}

int16_t TZelRemoteSession::ZelRltnDeleteFulltextIndex(int16_t RltnHdl, const String& IndexName) {
  return int16_t(Request(2016, {ServerRltnHdl(RltnHdl), IndexName}));
}

int16_t TZelRemoteSession::ZelRltnGetIntegrityRuleCount(int16_t RltnHdl) {
  return int16_t(Request(2017, {ServerRltnHdl(RltnHdl)}));
}

int16_t TZelRemoteSession::ZelRltnGetIntegrityRuleSpec(int16_t RltnHdl, int16_t Index, TZelIntegrityRuleSpec& Spec) {
  TWireValues reply;
  const int16_t result = int16_t(Request(2018, {ServerRltnHdl(RltnHdl), Index}, &reply));
  // RuleFromValues starts at reply index 1, after the result, and is called only when the seven
  // values after it are present and the result is non-negative.
  if (result >= 0 && reply.size() > 7) RuleFromValues(reply.data() + 1, Spec);
  return result;
}

int16_t TZelRemoteSession::ZelRltnGetMasterLink(int16_t RltnHdl, int16_t PrimaryRltnHdl, char16_t* ParentFields,
                                                char16_t* ChildFields, int16_t ParentMax, int16_t ChildMax) {
  TWireValues reply;
  const int16_t result =
      int16_t(Request(2019, {ServerRltnHdl(RltnHdl), ServerRltnHdl(PrimaryRltnHdl), ParentMax, ChildMax}, &reply));
  CopyReplyText(reply, 1, ParentFields, ParentMax);
  CopyReplyText(reply, 2, ChildFields, ChildMax);
  return result;
}

int16_t TZelRemoteSession::ZelRltnRefreshIndex(int16_t RltnHdl, const String& IndexName) {
  return int16_t(Request(2020, {RelationNumber(RltnHdl), IndexName}));
}

int16_t TZelRemoteSession::ZelRltnIsAdlRltn(int16_t RltnHdl) {
  return int16_t(Request(2021, {RelationNumber(RltnHdl)}));
}

// D is both sent and filled back from the reply's second value, so its counters and sizes can
// change after the call.
int16_t TZelRemoteSession::ZelRltnCreateFullTextIndex(int16_t RltnHdl, TZelFullTextDefinition& D) {
  TWireValues reply;
  const int16_t result =
      int16_t(Request(2022,
                      {ServerRltnHdl(RltnHdl), WireText(D.IndexTable), WireText(D.Relation), WireText(D.FieldList),
                       WireText(D.ExtendedCharSet), WireText(D.ContraIndex), D.ContraIndexIsAnsi,
                       WireText(D.MaskField), D.MaxReference, D.WorkStep, D.UseExistingIndexTable, D.IncludeNewWords,
                       D.ScanHtml, D.ScanRTF, D.MinimalMode, D.RecordsRead, D.SizeOfIndexTable, D.SizeOfRelTable},
                      &reply));
  if (reply.size() > 1) CopyImage(reply[1].Bytes, D);
  return result;
}

// Progress reaches Request, which uses it only if request 2023's declaration asks for progress.
// The trailing int32_t is ignored.
int16_t TZelRemoteSession::ZelRltnCreateFullTextIndex2(int16_t RltnHdl, const String& IndexName,
                                                       const String& FieldList, const String& Dictionary,
                                                       const String& Separators, zel::ProgressCallback Progress,
                                                       int32_t) {
  return int16_t(
      Request(2023, {ServerRltnHdl(RltnHdl), IndexName, FieldList, Dictionary, Separators}, nullptr, Progress));
}

int16_t TZelRemoteSession::ZelRltnRefreshFullTextIndex(int16_t RltnHdl, const String& IndexName,
                                                       zel::ProgressCallback Progress, int32_t) {
  return int16_t(Request(2024, {ServerRltnHdl(RltnHdl), IndexName}, nullptr, Progress));
}

// The record count is returned as the full 32-bit result, not narrowed.
int32_t TZelRemoteSession::ZelRltnRecordCount(int16_t RltnHdl) { return Request(2025, {ServerRltnHdl(RltnHdl)}); }

int16_t TZelRemoteSession::ZelRltnFullTextIndexGetRelationNames(int16_t RltnHdl, int16_t RltnHdl2, char16_t* Buffer,
                                                                int16_t MaxLen) {
  TWireValues reply;
  // RltnHdl2 is sent unchanged, while RltnHdl goes through ServerRltnHdl.
  const int16_t result = int16_t(Request(2026, {ServerRltnHdl(RltnHdl), RltnHdl2, MaxLen}, &reply));
  CopyReplyText(reply, 1, Buffer, MaxLen);
  return result;
}

int16_t TZelRemoteSession::ZelRltnGetInfo(int16_t RltnHdl, TZelRltnInfo& Info) {
  TWireValues reply;
  const int16_t result = int16_t(Request(2027, {ServerRltnHdl(RltnHdl)}, &reply));
  if (reply.size() > 1) CopyImage(reply[1].Bytes, Info);
  return result;
}

int16_t TZelRemoteSession::ZelRltnClose(int16_t RltnHdl) { return int16_t(Request(2028, {ServerRltnHdl(RltnHdl)})); }

int16_t TZelRemoteSession::ZelRltnGetRelationTableName(int16_t RltnHdl, const String& FieldName, char16_t* Buffer,
                                                       int16_t MaxLen) {
  TWireValues reply;
  const int16_t result = int16_t(Request(2030, {RelationNumber(RltnHdl), FieldName, MaxLen}, &reply));
  CopyReplyText(reply, 1, Buffer, MaxLen);
  return result;
}

int16_t TZelRemoteSession::ZelRltnActivateEditLocks(int16_t RltnHdl, bool On) {
  // On travels as a single byte of 1 or 0.
  return int16_t(Request(2033, {ServerRltnHdl(RltnHdl), uint8_t(On ? 1 : 0)}));
}

// ---- statement requests -----------------------------------------------------------------------------

int16_t TZelRemoteSession::ZelStmtGetErrorPos(int16_t StmtHdl, int32_t& Row, int32_t& Col) {
  TWireValues reply;
  const int16_t result = int16_t(Request(4000, {ServerTableHdl(StmtHdl)}, &reply));
  // Row and Col are set only when both arrived. Otherwise they keep the caller's values.
  if (reply.size() > 2) {
    Row = int32_t(reply[1].Int);
    Col = int32_t(reply[2].Int);
  }
  return result;
}

int16_t TZelRemoteSession::ZelStmtIsPrepared(int16_t StmtHdl) {
  return int16_t(Request(4001, {ServerTableHdl(StmtHdl)}));
}

int16_t TZelRemoteSession::ZelStmtSetCompat(int16_t StmtHdl, int16_t Mode) {
  return int16_t(Request(4002, {ServerTableHdl(StmtHdl), Mode}));
}

int16_t TZelRemoteSession::ZelStmtUnprepare(int16_t StmtHdl) {
  return int16_t(Request(4003, {ServerTableHdl(StmtHdl)}));
}

int16_t TZelRemoteSession::ZelStmtSetSqlText(int16_t StmtHdl, const String& SqlText) {
  return int16_t(Request(4004, {ServerTableHdl(StmtHdl), SqlText}));
}

// A match needs the same server statement number and a name that CompareTextCollated reports
// equal. Case or accent rules therefore follow the collation, not byte equality.
bool TZelRemoteSession::IsBlobParam(int16_t StmtNo, const String& Name) const {
  return std::any_of(FBlobParams.begin(), FBlobParams.end(), [&](const auto& P) {
    return P.first == StmtNo && CompareTextCollated(P.second, Name) == 0;
  });
}

void TZelRemoteSession::ForgetStatement(int16_t StmtNo) {
  // Drops every recorded parameter of that statement number, whether there is one entry or none.
  std::erase_if(FBlobParams, [&](const auto& P) { return P.first == StmtNo; });
}

int16_t TZelRemoteSession::ZelStmtAddParam(int16_t StmtHdl, const String& ParamName, int16_t ParamType,
                                           int16_t ParamSpec) {
  // Blob-parameter records are kept under the server's statement number, the same key
  // ZelStmtSetParam and ForgetStatement use.
  const int16_t stmt = ServerTableHdl(StmtHdl);
  const int16_t result = int16_t(Request(4005, {stmt, ParamName, ParamType, ParamSpec}));
  // Only successfully added ctBlob or ctBytes parameters are recorded, and a name already recorded
  // for the statement is not added twice.
  if (result >= 0 && (ParamType == zel::ctBlob || ParamType == zel::ctBytes) && !IsBlobParam(stmt, ParamName))
    FBlobParams.emplace_back(stmt, ParamName);
  return result;
}

int16_t TZelRemoteSession::ZelStmtSetParam(int16_t StmtHdl, const String& ParamName, const void* Value,
                                           int32_t ValueSize) {
  // The value travels as a zero-terminated text: one that starts with a
  // zero unit and goes on (a blob's form) would arrive empty.
  if (Value && ValueSize > 0 && IsBlobParam(ServerTableHdl(StmtHdl), ParamName)) return kNotSupportedByServer;
  // ValueSize counts char16_t units. The text stops at the first zero unit or after ValueSize
  // units. For example, "ab", a zero unit and one more unit, with ValueSize 4, gives n = 2 and the
  // text "ab".
  String text;
  if (Value && ValueSize > 0) {
    const auto* units = static_cast<const char16_t*>(Value);
    // A single zero unit is still sent as an empty text, while a longer value starting with zero
    // is refused.
    if (units[0] == 0 && ValueSize > 1) return kNotSupportedByServer;
    size_t n = 0;
    while (n < size_t(ValueSize) && units[n] != 0) ++n;
    text.assign(units, n);
  }
  // The size sent is ValueSize for any non-null Value, zero included, and -1 for a null Value.
  // This lets a null value be told apart from an empty one.
  return int16_t(Request(4006, {ServerTableHdl(StmtHdl), ParamName, text, Value ? ValueSize : int32_t(-1)}));
}

int16_t TZelRemoteSession::ZelStmtPrepare(int16_t StmtHdl, int16_t CursorType) {
  return int16_t(Request(4007, {ServerTableHdl(StmtHdl), CursorType}));
}

// The execution result is returned as the full 32-bit value.
int32_t TZelRemoteSession::ZelStmtExecute(int16_t StmtHdl) { return Request(4008, {ServerTableHdl(StmtHdl)}); }

int16_t TZelRemoteSession::ZelStmtCreateResultTableHdl(int16_t StmtHdl) {
  // The result table handle from the server is passed through ClientTableHdl.
  return ClientTableHdl(int16_t(Request(4009, {ServerTableHdl(StmtHdl)})));
}

int16_t TZelRemoteSession::ZelStmtDelete(int16_t StmtHdl) {
  const int16_t result = int16_t(Request(4010, {ServerTableHdl(StmtHdl)}));
  // Blob-parameter records are dropped only when the server confirms the delete. After a failure
  // they still refuse blob values.
  if (result >= 0) ForgetStatement(ServerTableHdl(StmtHdl));
  return result;
}
int16_t TZelRemoteSession::ZelStmtClearParams(int16_t StmtHdl) {
  // FBlobParams is not touched here, so blob parameters stay recorded and still refuse values
  // after their parameters are cleared.
  return int16_t(Request(4011, {ServerTableHdl(StmtHdl)}));
}
