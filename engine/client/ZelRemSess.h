// The session that forwards every call to a database server.
//
// A remote session is made for a location that names a server
// ("database@server"). Each call of the call interface whose handle belongs
// to such a session hands its arguments to the method of the same name here,
// which writes one request message, sends it over the server's pipe, waits
// for the reply and reads it back into the caller's buffers.
//
// Every message starts with a kind (1 request, 2 final reply, 4 progress)
// and the request's code. A reply arrives whole: the stream grows to the
// waiting message's size up to the pipe's limit. An exchange that ends
// without its own final reply (a time-out, a reply of another kind or code)
// leaves that reply owed, and the next request first reads and drops
// messages until the owed reply has come, so a late answer is never taken
// for the answer to a later request. A reply is decoded whole before
// anything reaches the caller: a short or damaged one gives -108 and leaves
// the caller's buffers as they were.
//
// Every request's values are declared once, by code and forms
// (ZelRemRequests.h), for this writer and the server's reader alike.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/services/ZelClientServices.h"
#include "platform/os/OsString.h"

struct TZelNetParams;
struct TZelDatabaseInfo;
struct TZelTableInfo;
struct TZelFieldSpec;
struct TZelKeySpec;
struct TZelCheckSpec;
struct TZelIntegrityRuleSpec;
struct TZelFullTextIndexDesc;
struct TZelFullTextDefinition;
struct TZelRltnInfo;
struct TZelTableUsage;
struct TZelFullTextSearch;
struct TZelIndexInfoBlock;
class TKxMemoryStream;
class TZelFormatter;
class TZelClientNamedPipe;
namespace zelwire {
struct TWireValue;
}

class TZelRemoteSession : public TZelSession {
 public:
  static constexpr int16_t kNotSupported = -107;
  // The server's pipe name and the versions the client offers.
  static constexpr const char16_t* kPipeName = u"VelmoDBServer6";
  static constexpr int16_t kClientVersion = 8102;
  static constexpr int16_t kOldestVersion = 8101;
  // Message kinds.
  static constexpr int16_t kRequest = 1;
  static constexpr int16_t kReply = 2;
  static constexpr int16_t kProgress = 4;
  static constexpr int32_t kInitialCapacity = 8192;

  explicit TZelRemoteSession(const String& Location);
  ~TZelRemoteSession() override;

  const String& Location() const { return FLocation; }
  int32_t ServerTimeout() const { return FServerTimeout; }
  // Also the pipe's read time-out.
  void SetServerTimeout(int32_t Value);
  // How long the connected pipe waits for a reply; 0 when not connected.
  int32_t PipeReadTimeout() const;
  int16_t RemoteSessHdl() const { return FRemoteSessHdl; }
  int16_t LocalSessHdl() const { return FLocalSessHdl; }
  int32_t CountRequests() const { return FCountRequests; }

  bool GetIsOpen() override { return FRemoteSessHdl > 0; }
  // Connects and opens the server session: its number (> 0), or a code <= 0.
  int16_t Initialize(int16_t SessionHdl) override;
  void Uninitialize() override;

  // For the calls a remote session does not carry.
  static int16_t NotYetImplemented() { return kNotSupported; }

  // ---- handle forms: the server numbers its handles per server session ----
  static int16_t ServerTableHdl(int16_t Hdl) { return int16_t(Hdl % 256); }
  int16_t ClientTableHdl(int16_t Value) const;
  int16_t ServerRltnHdl(int16_t Hdl) const;
  int16_t ClientRltnHdl(int16_t Value) const;

  // ---- server requests ---------------------------------------------------------
  int16_t ZelGetVersion();
  int16_t ZelGetErrorMsg(int16_t Code, char16_t* Buffer, int16_t MaxLen);
  // The administration of the server; they raise instead of answering codes.
  String GetHomeDirectory();
  void SetHomeDirectory(const String& Dir);
  int16_t GetLogLevel();
  void SetLogLevel(int16_t Level);
  int16_t GetThreadCount();
  void SetThreadCount(int16_t Count);
  // Empty after a failed exchange; raises nothing.
  String GetDatabaseNames();
  void SetDatabaseNames(const String& Names);

  // ---- session requests ---------------------------------------------------------
  // Each takes the call-interface function's arguments, handles in the
  // client's numbering, and answers its result; handle results come back in
  // the client's numbering.
  virtual int16_t ZelSessDelete(int16_t SessHdl);
  int16_t ZelSessCreateDatabase(int16_t SessHdl, int16_t DatabaseType, const String& DatabaseName,
                                bool CreateSystemTables, int16_t EncryptionMethod, const String& Key);
  // Sends the database part of Location; the cache size stays here.
  int16_t ZelSessOpenDb(int16_t SessHdl, const String& Location, const String& UserName, const String& Password,
                        int32_t CacheSize, int16_t Flags);
  int16_t ZelSessCloseDb(int16_t SessHdl);
  int16_t ZelSessIsSingleFile(int16_t SessHdl);
  // The whole list's length; at most MaxLen characters of it into Buffer.
  virtual int32_t ZelSessGetTableNames(int16_t SessHdl, char16_t* Buffer, int32_t MaxLen);
  int16_t ZelSessGetRltnHdl(int16_t SessHdl, int16_t RltnIndex);
  int16_t ZelSessSetPrimaryRltn(int16_t SessHdl, int16_t RltnHdl);
  int16_t ZelSessGetLastError(int16_t SessHdl, int16_t& Code, char16_t* Buffer, int16_t MaxLen);
  int16_t ZelSessGetLastErrorPos(int16_t SessHdl, char16_t* Buffer, int16_t MaxLen);
  int16_t ZelSessOpenTable(int16_t SessHdl, const String& TableName, const String& Key, int16_t Flags, uint8_t Option1,
                           uint8_t Option2);
  int16_t ZelSessRenameTable(int16_t SessHdl, const String& OldName, const String& NewName, const String& Key);
  int16_t ZelSessSetSystemSettings(int16_t SessHdl, int32_t IndexPageSize, int32_t BlobBlockSize);
  int16_t ZelSessBeginTransaction(int16_t SessHdl);
  int16_t ZelSessCancelTransaction(int16_t SessHdl);
  int16_t ZelSessEndTransaction(int16_t SessHdl);
  int16_t ZelSessAddTable(int16_t SessHdl, const String& TablePath);
  int16_t ZelSessCheckStaticLink(int16_t SessHdl, const String& Link);
  int16_t ZelSessCloseUnneededTables(int16_t SessHdl);
  int16_t ZelSessDeleteTable(int16_t SessHdl, const String& TablePath, const String& Key);
  int16_t ZelSessExistsTable(int16_t SessHdl, const String& TableName);
  // The relation handle goes as given; the result is a table handle.
  int16_t ZelSessCheckTable(int16_t SessHdl, int16_t RltnHdl);
  virtual int16_t ZelSessCompressDatabase(int16_t SessHdl);
  int16_t ZelSessDeleteDatabase(int16_t SessHdl, const String& DatabasePath, const String& Key);
  int16_t ZelSessGetDbInfo(int16_t SessHdl, TZelDatabaseInfo& Info);
  // The links' length as the server gives it; at most MaxLen characters.
  int16_t ZelSessGetStaticLinks(int16_t SessHdl, char16_t* Buffer, int32_t MaxLen);
  int16_t ZelSessRemoveTable(int16_t SessHdl, const String& TableName);
  int16_t ZelSessCopyStructure(int16_t SessHdl, const String& Text1, const String& Text2, const String& Text3);
  int16_t ZelSessTokenizeSelection(int16_t SessHdl, const int16_t* TableHdls, int32_t TableCount,
                                   int16_t ContextClassId, void* TokenBuffer, const String& Source, int32_t BufferSize);
  int16_t ZelSessCreateTable(int16_t SessHdl, const TZelTableInfo& Info, const String& Key, int32_t FieldCount,
                             const TZelFieldSpec* Fields, int32_t KeyCount, const TZelKeySpec* Keys, int32_t CheckCount,
                             const TZelCheckSpec* Checks, int32_t RuleCount, const TZelIntegrityRuleSpec* Rules);
  int16_t ZelCheckIndexDescription(int16_t RltnHdl, const String& IndexDesc);
  int16_t ZelIndexGetInfo(int16_t RltnHdl, const String& IndexName, TZelIndexInfoBlock& Info);
  int16_t ZelSessSetNetParams(int16_t SessHdl, const TZelNetParams& Params);
  int16_t ZelSessFindRltnHdl(int16_t SessHdl, const String& TableName);
  int16_t ZelSessSetSettings(int16_t SessHdl, bool CaseSensitive, bool CaretSwitch, bool AutoCreateIndexes,
                             int32_t LockingTimeout);
  int16_t ZelSessCreateStatement(int16_t SessHdl);
  // The table handles go as given.
  int16_t ZelSessTokenize(int16_t SessHdl, int16_t ContextClassId, const int16_t* TableHdls, int32_t TableCount,
                          void* TokenBuffer, const String& Source, int32_t BufferSize);
  int16_t ZelEnableBreak(int16_t SessHdl, bool On);
  int16_t ZelSessGetDefaultNetParams(int16_t SessHdl, TZelNetParams& Params);
  int16_t ZelSetProjectDir(int16_t SessHdl, const AnsiString& Dir);
  int16_t ZelSessBackupDatabase(int16_t SessHdl, int16_t DatabaseType, const String& BackupPath);
  // Sends nothing: a server session registers its own modifications.
  int16_t ZelSessRegisterModifications(int16_t) { return 0; }

  // ---- relation requests --------------------------------------------------------
  int16_t ZelRltnGetName(int16_t RltnHdl, char16_t* Buffer, int16_t MaxLen, bool Full);
  int16_t ZelRltnGetParentRltn(int16_t RltnHdl, char16_t* ParentFields, char16_t* ChildFields, int16_t ParentMax,
                               int16_t ChildMax);
  int16_t ZelRltnRestructure(int16_t RltnHdl, const TZelTableInfo& Info, const String& Key, int32_t FieldCount,
                             const TZelFieldSpec* Fields, int32_t KeyCount, const TZelKeySpec* Keys, int32_t CheckCount,
                             const TZelCheckSpec* Checks, int32_t RuleCount, const TZelIntegrityRuleSpec* Rules);
  int16_t ZelRltnGetCheckCount(int16_t RltnHdl);
  int16_t ZelRltnGetCheckSpec(int16_t RltnHdl, int16_t Index, TZelCheckSpec& Spec);
  int16_t ZelRltnGetFullTextIndexCount(int16_t RltnHdl);
  int16_t ZelRltnGetFulltextIndexSpec(int16_t RltnHdl, int16_t IndexNo, TZelFullTextIndexDesc& Desc);
  int16_t ZelRltnGetIndexNames(int16_t RltnHdl, char16_t* Buffer, int16_t MaxLen);
  int16_t ZelRltnFullTextIndexGetIndexNames(int16_t RltnHdl, char16_t* Buffer, int16_t MaxLen);
  int16_t ZelRltnGetIndexDesc(int16_t RltnHdl, const String& IndexName, char16_t* Buffer, int16_t MaxLen, bool Readable,
                              int16_t Option);
  int16_t ZelRltnCreateIndex(int16_t RltnHdl, const String& IndexName, const String& IndexSpec, bool Unique);
  int16_t ZelRltnDeleteIndex(int16_t RltnHdl, const String& IndexName);
  int16_t ZelRltnGetTableInfo(int16_t RltnHdl, TZelTableInfo& Info);
  int16_t ZelRltnDeleteFulltextIndex(int16_t RltnHdl, const String& IndexName);
  int16_t ZelRltnGetIntegrityRuleCount(int16_t RltnHdl);
  int16_t ZelRltnGetIntegrityRuleSpec(int16_t RltnHdl, int16_t Index, TZelIntegrityRuleSpec& Spec);
  int16_t ZelRltnGetMasterLink(int16_t RltnHdl, int16_t PrimaryRltnHdl, char16_t* ParentFields, char16_t* ChildFields,
                               int16_t ParentMax, int16_t ChildMax);
  int16_t ZelRltnRefreshIndex(int16_t RltnHdl, const String& IndexName);
  int16_t ZelRltnIsAdlRltn(int16_t RltnHdl);
  int16_t ZelRltnCreateFullTextIndex(int16_t RltnHdl, TZelFullTextDefinition& Definition);
  int16_t ZelRltnCreateFullTextIndex2(int16_t RltnHdl, const String& IndexName, const String& FieldList,
                                      const String& Dictionary, const String& Separators,
                                      zel::ProgressCallback Progress, int32_t ProgressArg);
  int16_t ZelRltnRefreshFullTextIndex(int16_t RltnHdl, const String& IndexName, zel::ProgressCallback Progress,
                                      int32_t ProgressArg);
  int32_t ZelRltnRecordCount(int16_t RltnHdl);
  // The second relation handle goes as given.
  int16_t ZelRltnFullTextIndexGetRelationNames(int16_t RltnHdl, int16_t RltnHdl2, char16_t* Buffer, int16_t MaxLen);
  int16_t ZelRltnGetInfo(int16_t RltnHdl, TZelRltnInfo& Info);
  int16_t ZelRltnClose(int16_t RltnHdl);
  int16_t ZelRltnGetRelationTableName(int16_t RltnHdl, const String& FieldName, char16_t* Buffer, int16_t MaxLen);
  int16_t ZelRltnActivateEditLocks(int16_t RltnHdl, bool On);
  // Sends nothing: a server's index names are its own.
  int16_t ZelRltnGetRealIndexName(int16_t, const String&, char16_t*, int16_t) { return -1; }

  // ---- table requests (ZelRemSessTables.cpp) -----------------------------------
  // Table handles go as handle mod 256; table handles answered come back in
  // the client's numbering. A caller's record, key or blob buffer smaller
  // than the call would touch answers -103 before anything is sent.
  // The shared form of the requests that carry only the table handle.
  int16_t ZelGenericInt16(int16_t Request, int16_t TableHdl);
  int32_t ZelGenericInt32(int16_t Request, int16_t TableHdl);
  int16_t ZelTableCreate(int16_t RltnHdl, const String& CursorName);
  int16_t ZelTableDelete(int16_t TableHdl);
  int32_t ZelTableFindLinkedRecordId(int16_t TableHdl, int16_t FieldNo, const String& IdInfo, int16_t& MatchKind);
  // The caller's maximum stays here.
  int16_t ZelTableGetAccess(int16_t TableHdl, char16_t* Buffer, int16_t MaxLen);
  int16_t ZelTableGetAccessIndex(int16_t TableHdl);
  int16_t ZelTableGetNumFields(int16_t TableHdl);
  int32_t ZelTableMoveBy(int16_t TableHdl, int32_t Delta);
  int32_t ZelTableMark(int16_t TableHdl, const String& Expression, int16_t Mode);
  int32_t ZelTableSetRecNo(int16_t TableHdl, int32_t RecordNo);
  int16_t ZelTableGetFieldSpec(int16_t TableHdl, int16_t FieldNo, TZelFieldSpec* Spec, int32_t SpecSize);
  int16_t ZelTableAppendWithIDInfo(int16_t TableHdl, const String& IdInfo);
  int16_t ZelTableAppendLinked(int16_t TableHdl, int16_t PrimaryTableHdl);
  // The 4-byte block of the caller's column list goes as zeros.
  int16_t ZelTableBatchMove(int16_t TableHdl, int16_t SourceTableHdl, const String& Selection, int16_t Mode,
                            bool Transaction);
  int16_t ZelTableRecalc(int16_t TableHdl);
  int16_t ZelTableClearRange(int16_t TableHdl);
  int16_t ZelTableClone(int16_t TableHdl);
  int16_t ZelTableCompareBookmarks(int16_t TableHdl, const String& IndexName, int32_t First, int32_t Second);
  // The 4-byte block of the caller's marks goes as zeros.
  int16_t ZelTableSetMarks(int16_t TableHdl, int32_t MarkCount);
  int16_t ZelTableSetRange(int16_t TableHdl, const void* LowerRecord, const void* UpperRecord, int32_t BufferSize,
                           int16_t LowerFields, int16_t UpperFields);
  // The whole text; one longer than kMaxWideBlobText characters answers -103.
  int16_t ZelTableSetWideBlob(int16_t TableHdl, int16_t FieldNo, const String& Text);
  int16_t ZelTableSetWordFilter(int16_t TableHdl, const String& IndexName, const String& Text, int16_t Mode);
  // The handle goes as given, with a 4-byte block of zeros.
  int32_t ZelTableGetMarks(int16_t TableHdl);
  int16_t ZelTableGetMaxStrLen(int16_t TableHdl, uint16_t FieldNo);
  int16_t ZelTableLock(int16_t TableHdl, int16_t LockType, bool Wait);
  int32_t ZelTableGotoAutoNo(int16_t TableHdl, int32_t RecordId);
  int32_t ZelTableGotoMark(int16_t TableHdl, int32_t Delta, bool Restart);
  // The progress function of the call stays here.
  int32_t ZelTableExportToZel(int16_t TableHdl, const String& Target, const int16_t* ColumnMap, int32_t ColumnCount,
                              const String& Condition);
  int16_t ZelTableGetFieldName(int16_t TableHdl, int16_t FieldNo, char16_t* Buffer, int16_t MaxLen);
  int16_t ZelTableGetBaseField(int16_t TableHdl, int16_t FieldNo, char16_t* First, int16_t FirstMax, char16_t* Second,
                               int16_t SecondMax);
  int16_t ZelTableDeleteMarkedRecs(int16_t TableHdl, bool Transaction);
  int16_t ZelTableSetAccess(int16_t TableHdl, const String& Access, bool SwitchMarks);
  // Three messages: the result, 4 bytes dropped, then at most MaxLen bytes
  // of the text; a refusal is the first alone.
  int32_t ZelTableGetWideBlob(int16_t TableHdl, int16_t FieldNo, void* Buffer, int32_t MaxLen);
  int16_t ZelTableGetRltnHdl(int16_t TableHdl);
  int16_t ZelTableGetIdInfo(int16_t TableHdl, char16_t* Buffer, int16_t MaxLen);
  int32_t ZelTableGetAutoNo(int16_t TableHdl);
  int16_t ZelTableCheckReplacement(int16_t TableHdl, const String& Replacement);
  int32_t ZelTableReplace(int16_t TableHdl, const String& Condition, const String& Replacement, bool Transaction);
  int32_t ZelTableGetNumMarks(int16_t TableHdl);
  int32_t ZelTableLocateRec1(int16_t TableHdl, const String& IndexName, const String& Key, int16_t Flag, bool& Exact);
  // Asks the record size first (3085); a negative one ends the call.
  int32_t ZelTableLocateRec2(int16_t TableHdl, const String& IndexName, const void* KeyRecord, int32_t KeySize,
                             int16_t KeyFields, bool& Exact);
  // The counters and as many per-user entries as the record holds.
  int16_t ZelTableGetUsage(int16_t TableHdl, TZelTableUsage* Usage);
  int16_t ZelTableToggleMark(int16_t TableHdl);
  int16_t ZelTableUnlock(int16_t TableHdl, int16_t LockType);
  int16_t ZelTableUnmark(int16_t TableHdl);
  int16_t ZelTableGetRltnName(int16_t TableHdl, char16_t* Buffer, int16_t MaxLen, bool Full);
  int16_t ZelTableIsMarked(int16_t TableHdl, int32_t RecordNo);
  int16_t ZelTableGetFieldNo(int16_t TableHdl, const String& ColumnName);
  // Asks the record size first (3085); a nil record goes as no bytes (the
  // cursor's own record).
  int16_t ZelTableCreateRelTable(int16_t TableHdl, const void* Record, int32_t BufferSize, const String& Column);
  // The relation handle goes as given.
  int16_t ZelTableCreateLinkedTable(int16_t TableHdl, int16_t RltnHdl, int16_t RecordNo, const String& StaticLink,
                                    const String& SortOrder);
  int16_t ZelTableTokenize(int16_t TableHdl, const AnsiString& Tokens, const String& Source, int32_t Size);
  int16_t ZelTableChangeRelEntry(int16_t TableHdl, int32_t OwnerId, int32_t OldId, int32_t NewId);
  int32_t ZelTableMarkDoubles(int16_t TableHdl);
  int32_t ZelTableMarkFullText(int16_t TableHdl, const TZelFullTextSearch* Search, bool AndMarks);
  int16_t ZelTableLink(int16_t TableHdl, int16_t ParentTableHdl, int32_t ParentRecNo, const String& StaticLink,
                       const String& SortOrder);
  int16_t ZelTableSetNextRecordId(int16_t TableHdl, int16_t FieldNo, int32_t Value);
  int16_t ZelTableGetRecord(int16_t TableHdl, void* Buffer, int32_t BufferSize);
  int16_t ZelTableSetRecord(int16_t TableHdl, const void* Buffer, int32_t BufferSize);
  int16_t ZelTableEmpty(int16_t TableHdl);
  int16_t ZelTableGetEnumValue(int16_t TableHdl, int16_t FieldNo, const String& Value);
  int16_t ZelTableGetDataType(int16_t TableHdl, int16_t FieldNo);
  int16_t ZelTableSetAutoNo(int16_t TableHdl, int32_t RecordId);
  int16_t ZelTableActivateFilter(int16_t TableHdl, bool Active);
  int16_t ZelTableSetIndex(int16_t TableHdl, const String& IndexName, bool Reverse);
  int16_t ZelTableSetSQLFilter(int16_t TableHdl, const String& FilterText, int16_t Mode, bool User);
  int32_t ZelTableSetSequenceNo(int16_t TableHdl, int32_t SequenceNo);
  int16_t ZelTableSortMarkedRecs(int16_t TableHdl, const String& IndexDesc);
  int16_t ZelTableGetRltnVersion(int16_t TableHdl);
  int16_t ZelTableGetLinkInfo1(int16_t TableHdl, int16_t FieldNo, int32_t RecordId, char16_t* Buffer, int16_t MaxLen);
  int16_t ZelTableRefresh(int16_t TableHdl, bool CheckNetwork);
  int16_t ZelTableLocateRec3(int16_t TableHdl, const String& Condition, int16_t Mode);
  int16_t ZelTableSetSortOrder(int16_t TableHdl, const String& SortOrder);
  // ---- blobs in pieces ----
  int32_t ZelTableInitGetBlob(int16_t TableHdl, int16_t FieldNo, int32_t MaxSize, int16_t& BlobType);
  // Pieces of kBlobReadPiece bytes (3501), then always the end (3502).
  int16_t ZelTablePerformGetBlob(int16_t TableHdl, void* Buffer, int32_t Size);
  // 3503, pieces of kBlobWritePiece bytes (3504), then always 3505; a size
  // of 0 stores an empty value, a negative one answers -100 unsent.
  int16_t ZelTableSetBlob(int16_t TableHdl, int16_t FieldNo, const void* Buffer, int32_t Size);
  // Send nothing: marks one by one stay the server's.
  int16_t ZelTableAddMark(int16_t, int32_t) { return kNotSupported; }
  int16_t ZelTableRemoveMark(int16_t, int32_t) { return kNotSupported; }

  static constexpr int32_t kBlobReadPiece = 4096;
  static constexpr int32_t kBlobWritePiece = 32768;
  static constexpr int32_t kMaxWideBlobText = 32759;

  // ---- statement requests -------------------------------------------------------
  int16_t ZelStmtGetErrorPos(int16_t StmtHdl, int32_t& Row, int32_t& Col);
  int16_t ZelStmtIsPrepared(int16_t StmtHdl);
  int16_t ZelStmtSetCompat(int16_t StmtHdl, int16_t Mode);
  int16_t ZelStmtUnprepare(int16_t StmtHdl);
  int16_t ZelStmtSetSqlText(int16_t StmtHdl, const String& SqlText);
  int16_t ZelStmtAddParam(int16_t StmtHdl, const String& ParamName, int16_t ParamType, int16_t ParamSpec);
  // A value the request's text cannot carry whole (a blob parameter's
  // bytes, or a value that starts with a zero unit) answers -107 and sends
  // nothing; a blob's value is never read as text.
  int16_t ZelStmtSetParam(int16_t StmtHdl, const String& ParamName, const void* Value, int32_t ValueSize);
  int16_t ZelStmtPrepare(int16_t StmtHdl, int16_t CursorType);
  int32_t ZelStmtExecute(int16_t StmtHdl);
  int16_t ZelStmtCreateResultTableHdl(int16_t StmtHdl);
  int16_t ZelStmtDelete(int16_t StmtHdl);
  int16_t ZelStmtClearParams(int16_t StmtHdl);

 protected:
  // ---- the steps of a request -----------------------------------------------
  // Empties the stream and writes the frame of a request.
  void BeginRequest(int16_t Code);
  TZelFormatter& Formatter() { return *FFormatter; }
  // Sends the request and receives its reply: 0 for the final reply, or
  // -106 (no connection, time-out, empty reply) or -108 (a reply of another
  // kind or code, one longer than the pipe carries, a progress message).
  // Expected is the reply's size without its frame, or -1 for any size.
  int16_t Exchange(int32_t Expected = -1);
  // As Exchange, with the progress messages of a long request handed to
  // Callback (done, total, Param) before the final reply.
  int16_t ExchangeWithProgress(const std::function<int16_t(int32_t, int32_t, int32_t)>& Callback, int32_t Param,
                               int32_t Expected = -1);
  // Drops the rest of the reply.
  void EndReply();
  // Receives one further message of a reply as raw bytes, at most MaxBytes
  // of it kept; false (and the connection closed, as it is out of step)
  // when none comes.
  bool ReceiveRaw(std::string& Bytes, int32_t MaxBytes);
  // Runs one request: Write adds its values, Read decodes the whole reply
  // (raising at the end of the message) and answers the result. The
  // exchange's code, -108 for a reply shorter than its layout, or Read's
  // answer; the reply is ended either way.
  int32_t Call(int16_t Code, const std::function<void(TZelFormatter&)>& Write,
               const std::function<int32_t(TZelFormatter&)>& Read);
  // Runs a declared request (ZelRemRequests.h): writes Values in its form
  // and decodes the whole reply into Reply (the result first). The
  // exchange's code, -108 for a reply shorter than its layout, or the
  // result. With Progress, the request reports progress.
  int32_t Request(int16_t Code, const std::vector<zelwire::TWireValue>& Values,
                  std::vector<zelwire::TWireValue>* Reply = nullptr, zel::ProgressCallback Progress = nullptr);

 private:
  // Receives one message: 0 final reply, 1 progress, or a negative code.
  int16_t ReceiveReply(int32_t Expected);
  // Settles an owed reply, sends the request and receives one message: as
  // ReceiveReply.
  int16_t SendRequest(int32_t Expected);
  // Reads and drops messages until the reply still owed has come; false
  // (and the connection closed) when it never comes.
  bool SettleOwedReply();
  void CloseConnection();
  // An administration request with only a result: raises FailedText for a
  // failed exchange and InvalidText for a negative result.
  int16_t AdminRequest(int16_t Code, const std::function<void()>& Write, const char16_t* FailedText,
                       const char16_t* InvalidText);

  String FLocation;
  int16_t FLocalSessHdl = 0;
  int16_t FRemoteSessHdl = 0;
  std::unique_ptr<TZelClientNamedPipe> FConn;
  std::unique_ptr<TKxMemoryStream> FStream;
  std::unique_ptr<TZelFormatter> FFormatter;
  int16_t FLastRequestNo = 0;
  int32_t FCountRequests = 0;
  int32_t FServerTimeout = 30000;
  // The code of a request whose final reply has not come yet, or 0.
  int16_t FOwedReply = 0;
  // The blob parameters this session declared: (server statement number,
  // name). Their values are bytes, their sizes counts of bytes.
  std::vector<std::pair<int16_t, String>> FBlobParams;
  bool IsBlobParam(int16_t StmtNo, const String& Name) const;
  void ForgetStatement(int16_t StmtNo);
};
