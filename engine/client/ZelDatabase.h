// The database component: one open database (a directory of table files or
// a single database file) and the engine session every data set attached to
// it works through, on the framework's connection protocol.
//
// Every component registers itself in one process-wide registry, made by
// the client layer's start-up and freed by its shut-down; the registry's
// lock covers each scan, addition and removal only. Data sets find their
// database there by name, and the engine's password and record-change
// callbacks find theirs there by session handle, then call out after
// leaving the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/client/ZelDataSet.h"
#include "engine/client/ZelDataSetDefs.h"
#include "engine/foundation/files/KxCrypt.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "platform/data/Connection.h"

namespace zelds {
// The engine's own TZelDatabaseType names its directory kind dbtDbDirectory.
enum TZelDatabaseType { dbtDirectory, dbtSingleFile };
}  // namespace zelds

enum TZelTransIsolation { ttiDirtyRead, ttiReadCommitted, ttiRepeatableRead };
enum TZelAccessRight { tarAppend, tarEdit, tarDelete, tarIndex };
using TZelAccessRights = os::SetOf<TZelAccessRight>;
inline const TZelAccessRights kZelAllAccessRights{tarAppend, tarEdit, tarDelete, tarIndex};

class TParams;

class TZelDatabase : public TCustomConnection {
 public:
  explicit TZelDatabase(TComponent* Owner = nullptr);
  ~TZelDatabase() override;

  // ---- properties ----
  bool AutoCreateIndexes() const { return autoCreateIndexes_; }
  void SetAutoCreateIndexes(bool Value);
  bool AutoDatabaseName() const { return autoDatabaseName_; }
  void SetAutoDatabaseName(bool Value);
  const String& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(const String& Value);
  const String& Location() const { return location_; }
  void SetLocation(const String& Value);
  const String& PrivateDir() const { return privateDir_; }
  void SetPrivateDir(const String& Value);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool Value);
  bool ReadOnly() const { return readOnly_; }
  // Closes a connected database even when the value does not change.
  void SetReadOnly(bool Value);
  zelds::TZelDatabaseType DatabaseType() const { return databaseType_; }
  void SetDatabaseType(zelds::TZelDatabaseType Value);
  TZelFlushMode FlushMode() const { return flushMode_; }
  void SetFlushMode(TZelFlushMode Value) { flushMode_ = Value; }
  int32_t IndexPageSize() const { return indexPageSize_; }
  void SetIndexPageSize(int32_t Value);
  int32_t BlobBlockSize() const { return blobBlockSize_; }
  void SetBlobBlockSize(int32_t Value);
  TZelBaseTableDefs& TableDefs() const { return *tableDefs_; }
  int16_t Handle() const { return handle_; }
  uint32_t ConnectionId() const { return connectionId_; }
  const String& ConnectionName() const { return connectionName_; }
  void SetConnectionName(const String& Value) { connectionName_ = Value; }
  bool CaseSensitive() const { return caseSensitive_; }
  void SetCaseSensitive(bool Value);
  bool CaretSwitch() const { return caretSwitch_; }
  void SetCaretSwitch(bool Value);
  // Kept with the component only: the engine is never told.
  TZelTransIsolation TransIsolation() const { return transIsolation_; }
  void SetTransIsolation(TZelTransIsolation Value) { transIsolation_ = Value; }
  bool InTransaction() const;
  int32_t LogLevel() const { return logLevel_; }
  void SetLogLevel(int32_t Value);
  TZelManagementLevel ManagementLevel() const { return managementLevel_; }
  void SetManagementLevel(TZelManagementLevel Value) { managementLevel_ = Value; }
  TZelEncryptionMethod EncryptionMethod() const { return encryptionMethod_; }
  void SetEncryptionMethod(TZelEncryptionMethod Value) { encryptionMethod_ = Value; }
  const String& UserName() const { return userName_; }
  void SetUserName(const String& Value) { userName_ = Value; }
  void SetPassword(const String& Value) { password_ = Value; }
  int32_t CacheSizeKB() const { return cacheSizeKB_; }
  void SetCacheSizeKB(int32_t Value) { cacheSizeKB_ = Value; }
  int32_t LockingTimeout() const { return lockingTimeout_; }
  void SetLockingTimeout(int32_t Value) { lockingTimeout_ = Value; }
  int32_t ServerTimeout() const { return serverTimeout_; }
  void SetServerTimeout(int32_t Value) { serverTimeout_ = Value; }
  bool SharedReadOnly() const { return sharedReadOnly_; }
  void SetSharedReadOnly(bool Value);
  bool Automatic() const { return automatic_; }
  void SetAutomatic() { automatic_ = true; }
  int32_t SessionNumber() const { return sessionNumber_; }

  // Asked for a table's key when the engine reports a wrong one.
  TZelPasswordEvent OnPassword;

  // ---- tables ----
  // The open mode of a table: 0xF8F0, the rights, exclusive use and secure
  // flushing.
  uint16_t OpenMode(bool TableExclusive, TZelAccessRights Rights, TZelFlushMode Flush) const;
  // The table's relation handle (its linked tables opened as well), or the
  // engine's negative answer. A wrong key is asked again through
  // OnPassword while its handler sets Retry.
  int16_t OpenRelation(const String& TableName, const String& Key, uint8_t Option, uint16_t Mode);
  int16_t OpenTable(const String& TableName, const String& Key, bool TableExclusive, TZelAccessRights Rights,
                    TZelFlushMode Flush);
  void AddTable(const String& TableName);
  void RemoveTable(const String& TableName);
  void CloseCachedTables();
  void CloseDataSets();
  void RefreshDataSets();
  // The user tables' names; SystemTables only clears the list. A
  // disconnected database connects for the moment, without its events.
  void GetTableNames(std::vector<String>& List, bool SystemTables);
  std::vector<String> CreateTableNameList();

  // ---- transactions and maintenance ----
  void StartTransaction();
  void Commit();
  void Rollback();
  void Compress();
  void Backup(const String& TargetLocation, zelds::TZelDatabaseType TargetType);
  void CreateDatabase();
  void DeleteDatabase();
  // Runs a statement that returns no rows through a query of its own on
  // this database (Params, when given, supply its parameter values); the
  // rows it affected.
  int32_t Execute(const String& SQL, const TParams* Params = nullptr);
  void ExecuteProcedure(const String& ProcName, const std::vector<Variant>& Inputs, std::vector<Variant>& Outputs);
  void LoadProgram(const String& ProgramName);
  void GetPropertyDescriptions(std::vector<String>* Strings) const;
  // Checks CheckTable's files (every open table when it is nullptr) and
  // opens ResultTable on the report the engine writes, CheckTable hearing
  // the progress.
  void Check(TZelTable* CheckTable, TZelTable& ResultTable);

  // The data set component's link to its database.
  void RegisterClient(TDataSet& Client, TConnectChangeEvent Event = {}) override;
  // The last data set leaving an automatic database frees it, unless it
  // leaves while the database disconnects: the database then stays until a
  // data set leaves it later, or until shut-down.
  void UnRegisterClient(TDataSet& Client) override;
  // The first attached data set on that cursor; nullptr when none.
  zelds::IZelDatabaseClient* FindClientByTableHandle(int16_t TableHdl) const;

  void SetName(const String& Value) override;
  void Loaded() override;

 protected:
  void DoConnect() override;
  void DoDisconnect() override;
  bool GetConnected() const override { return handle_ > 0; }

 private:
  void CheckConnected() const;
  void CheckDisconnectedFor(const char16_t* Message) const;
  void SendSettings() const;
  void SendSystemSettings() const;
  void ApplyEditLocks(TZelBaseTableDef& Def);
  void OpenLinkedTables(const String& TableName, int16_t RltnHdl, const String& Key, uint8_t Option, uint16_t Mode);
  void GenerateName();
  // Makes a session for Location, runs Step on it and deletes it again.
  template <class Step>
  void WithTemporarySession(Step&& Run);

  std::unique_ptr<TZelBaseTableDefs> tableDefs_;
  String databaseName_, location_, privateDir_, connectionName_, userName_, password_;
  bool autoCreateIndexes_ = true, autoDatabaseName_ = false, exclusive_ = false, readOnly_ = false;
  bool caseSensitive_ = false, caretSwitch_ = false, sharedReadOnly_ = false, automatic_ = false;
  zelds::TZelDatabaseType databaseType_ = zelds::dbtDirectory;
  TZelFlushMode flushMode_ = tfmDefault;
  int32_t indexPageSize_ = 4096, blobBlockSize_ = 512, logLevel_ = 0;
  int32_t cacheSizeKB_ = 40960, lockingTimeout_ = 20000, serverTimeout_ = 0;
  TZelTransIsolation transIsolation_ = ttiDirtyRead;
  TZelManagementLevel managementLevel_ = tmlUnmanaged;
  TZelEncryptionMethod encryptionMethod_ = temDefault;
  // Read by other threads' registry scans.
  std::atomic<int16_t> handle_{0};
  uint32_t connectionId_ = 0;
  // Set while the disconnect closes the data sets: the last one leaving an
  // automatic database does not free it then.
  bool disconnecting_ = false;
  int32_t sessionNumber_ = 0;
};

// ---- the registry ----------------------------------------------------------------------------------

// Made by ZelClientStartup; freed (with the automatic databases the client
// layer still holds) by the engine's last shut-down.
void ZelDataSetStartup();
// The index of the one registered database other than Exclude named Name
// (ignoring case), -1 when none; "Database name \"%s\" is not unique" when
// more than one is.
int ZelFindDatabaseByName(const String& Name, const TZelDatabase* Exclude = nullptr);
// The registered database named Name, or nullptr (same refusal).
TZelDatabase* ZelDatabaseByName(const String& Name);
// A new database without an owner, named and located Name, held by the
// client layer until its last data set leaves it.
TZelDatabase* ZelCreateAutomaticDatabase(const String& Name);

// ---- engine callbacks --------------------------------------------------------------------------

// The session's database asks OnPassword; 0 (try again with the key, at
// most 80 characters) when the handler set Retry, else 1.
int16_t ZelPasswordCallback(int16_t SessHdl, const char16_t* TableName, char16_t* KeyBuffer);
// The data set on that session's cursor takes the change.
void ZelChangeCallback(int16_t SessHdl, int16_t TableHdl, int32_t RecordA, int32_t RecordB);

// Compiles Expression for the listed cursors and evaluates it on their
// current records; the value is a float, date-time, text or 64-bit integer
// (Null for a null value); other result types leave Value as it was.
// Count is the number of parameters a program context is asked for (none
// when 0).
void ZelEvaluateFreeExpression(int16_t SessHdl, const std::vector<int16_t>& Tables, int Count, Variant& Value,
                               const String& Expression);
