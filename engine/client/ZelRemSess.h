// The session that forwards every call to a database server.
//
// A remote session is made for a location that names a server
// ("database@server"). Each call of the call interface whose handle belongs
// to such a session hands its arguments to the method of the same name here,
// which sends one request and answers the server's reply. Until the server
// protocol is in place every method answers -107 ("This function is not
// supported by the remote server") and `ZelCreateSession` does not make
// remote sessions at all; the methods exist so that every call's remote half
// is written beside its local half.
//
// The methods are virtual: a test stands in for a server by overriding them.
#pragma once

#include <cstdint>

#include "engine/foundation/services/ZelClientServices.h"
#include "platform/os/OsString.h"

struct TZelNetParams;
struct TZelDatabaseInfo;

class TZelRemoteSession : public TZelSession {
 public:
  static constexpr int16_t kNotSupported = -107;

  explicit TZelRemoteSession(const String& Location) : FLocation(Location) {}
  ~TZelRemoteSession() override = default;

  const String& Location() const { return FLocation; }
  int32_t ServerTimeout() const { return FServerTimeout; }
  void SetServerTimeout(int32_t Value) { FServerTimeout = Value; }

  bool GetIsOpen() override { return false; }
  // Connects to the server; -107 until there is a server protocol.
  int16_t Initialize(int16_t SessionHdl) override {
    FConnectionId = -1;
    return kNotSupported;
  }
  void Uninitialize() override {}

  // ---- session calls ------------------------------------------------------------
  virtual int16_t ZelSessDelete(int16_t SessHdl) { return kNotSupported; }
  virtual int16_t ZelSessOpenDb(int16_t SessHdl, const String& Location, const String& UserName,
                                const String& Password, int32_t CacheSize, int16_t Flags) {
    return kNotSupported;
  }
  virtual int16_t ZelSessCloseDb(int16_t SessHdl) { return kNotSupported; }
  virtual int16_t ZelSessCreateDatabase(int16_t SessHdl, int16_t DatabaseType, const String& DatabaseName,
                                        bool CreateSystemTables, int16_t EncryptionMethod, const String& Key) {
    return kNotSupported;
  }
  virtual int16_t ZelSessDeleteDatabase(int16_t SessHdl, const String& DatabasePath, const String& Key) {
    return kNotSupported;
  }
  virtual int16_t ZelSessBackupDatabase(int16_t SessHdl, int16_t DatabaseType, const String& BackupPath) {
    return kNotSupported;
  }
  virtual int16_t ZelSessCompressDatabase(int16_t SessHdl) { return kNotSupported; }
  virtual int16_t ZelSessBeginTransaction(int16_t SessHdl) { return kNotSupported; }
  virtual int16_t ZelSessEndTransaction(int16_t SessHdl) { return kNotSupported; }
  virtual int16_t ZelSessCancelTransaction(int16_t SessHdl) { return kNotSupported; }
  virtual int16_t ZelSessAddTable(int16_t SessHdl, const String& TablePath) { return kNotSupported; }
  virtual int16_t ZelSessOpenTable(int16_t SessHdl, const String& TableName, const String& Key, int16_t Flags,
                                   uint8_t Option1, uint8_t Option2) {
    return kNotSupported;
  }
  virtual int16_t ZelSessFindRltnHdl(int16_t SessHdl, const String& TableName) { return kNotSupported; }
  virtual int16_t ZelSessExistsTable(int16_t SessHdl, const String& TableName) { return kNotSupported; }
  virtual int16_t ZelSessRemoveTable(int16_t SessHdl, const String& TableName) { return kNotSupported; }
  virtual int16_t ZelSessRenameTable(int16_t SessHdl, const String& OldName, const String& NewName,
                                     const String& Key) {
    return kNotSupported;
  }
  virtual int16_t ZelSessDeleteTable(int16_t SessHdl, const String& TablePath, const String& Key) {
    return kNotSupported;
  }
  virtual int16_t ZelSessCloseUnneededTables(int16_t SessHdl) { return kNotSupported; }
  // Sends no request: a server session registers its own modifications.
  virtual int16_t ZelSessRegisterModifications(int16_t SessHdl) { return 0; }
  // The whole name list; its length, or a negative code.
  virtual int32_t ZelSessGetTableNames(int16_t SessHdl, String& Names) { return kNotSupported; }
  virtual int16_t ZelSessIsSingleFile(int16_t SessHdl) { return kNotSupported; }
  virtual int16_t ZelSessGetDbInfo(int16_t SessHdl, TZelDatabaseInfo& Info) { return kNotSupported; }
  virtual int16_t ZelSessGetLastError(int16_t SessHdl, int16_t& Code, String& Message) { return kNotSupported; }
  virtual int16_t ZelSessGetLastErrorPos(int16_t SessHdl, String& Line) { return kNotSupported; }
  virtual int16_t ZelSessSetNetParams(int16_t SessHdl, const TZelNetParams& Params) { return kNotSupported; }
  virtual int16_t ZelSessGetDefaultNetParams(int16_t SessHdl, TZelNetParams& Params) { return kNotSupported; }
  virtual int16_t ZelSessSetSettings(int16_t SessHdl, bool CaseSensitive, bool CaretSwitch,
                                     bool AutoCreateIndexes, int32_t LockingTimeout) {
    return kNotSupported;
  }
  virtual int16_t ZelSessSetSystemSettings(int16_t SessHdl, int32_t IndexPageSize, int32_t BlobBlockSize) {
    return kNotSupported;
  }

 private:
  String FLocation;
  int32_t FServerTimeout = 20000;
};
