// The session calls: creating and deleting sessions, opening, creating and
// deleting databases, transactions, adding and opening tables, names,
// errors and settings.
//
// Every call that reaches a session's catalog answers -105 while the
// session has no open database, and changes nothing then.
#include <cstring>

#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelLocalSession.h"
#include "engine/client/ZelRemSess.h"
#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/files/KxHostFile.h"
#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/catalog/ZelSessionList.h"
#include "platform/os/OsRandom.h"

using namespace zelclient;

namespace {

constexpr uint16_t kExclusiveUse = 256;
constexpr int32_t kDefaultServerTimeout = 20000;

// A local path that needs an open database.
template <class R = int16_t, class Fn>
auto WhenOpen(Fn&& F) {
  return [F = std::forward<Fn>(F)](TZelLocalSession& S) -> R {
    return S.GetIsOpen() ? R(F(S, *S.Catalog())) : R(kInvalidSessionHandle);
  };
}

// What opening or adding a table answers for the catalog's result.
int16_t TableOpenResult(TZelCatalog& Catalog, TZelRltnIdx Result) {
  if (Result == -94) return kOutOfMemory;
  if (Result == -zel::err::kInvalidCredentials) return kWrongPassword;
  if (Result > 0) return Catalog.CalcRltnHdl(Result);
  return kCannotOpenTable;
}

// A name quoted as a comma text quotes it: when it is empty or holds a
// blank, a control character, a quote or a comma. A ";" is quoted too: the
// list's commas become ";", and a reader splits at those outside quotes.
String CommaTextItem(const String& Name) {
  bool quote = Name.empty();
  for (char16_t c : Name)
    if (c <= u' ' || c == u'"' || c == u',' || c == u';') quote = true;
  if (!quote) return Name;
  String out = u"\"";
  for (char16_t c : Name) {
    out += c;
    if (c == u'"') out += c;
  }
  return out + u"\"";
}

String JoinTableNames(const std::vector<String>& Names) {
  String text;
  for (size_t i = 0; i < Names.size(); ++i) {
    if (i > 0) text += u';';
    text += CommaTextItem(Names[i]);
  }
  return text;
}

template <class Record>
bool RecordFits(const Record* P, int32_t Size) {
  return P && Size >= int32_t(sizeof(Record));
}

}  // namespace

// ---- sessions -------------------------------------------------------------------------------------

int16_t ZelCreateSession(const char16_t* Location) {
  try {
    // A location that names a server ("database@server") is served there.
    const String location = TextArg(Location);
    std::unique_ptr<TZelSession> owned;
    if (IsRemoteDatabaseName(location))
      owned = std::make_unique<TZelRemoteSession>(location);
    else
      owned = std::make_unique<TZelLocalSession>();
    TZelSession* session = owned.get();
    TSessionList& list = GetSessionList();
    const int16_t handle = list.AddSession(std::move(owned));
    if (handle < 0) return kCannotCreateSession;
    int16_t result;
    try {
      result = session->Initialize(handle);
    } catch (...) {
      result = kCannotCreateSession;
    }
    if (result < 0) {
      // A session that could not be set up is no session.
      list.DeleteSession(handle);
      return result;
    }
    return handle;
  } catch (...) {
    return kCannotCreateSession;
  }
}

int16_t ZelSessDelete(int16_t SessHdl) {
  // A local session's services go with it: the call runs without the frame
  // that would reach them again at its end.
  if (const SessionRef ref = ClassifySession(SessHdl); ref.Kind == kLocal) {
    if (!ServicesOf(ref.Local)) return kInvalidSessionHandle;
    return Guarded<int16_t>(nullptr, kEngineError, kUnexpectedException, [&]() -> int16_t {
      ReleaseSessionDependants(SessHdl);
      GetSessionList().DeleteSession(SessHdl);
      return 0;
    });
  }
  return DispatchSession(
      SessHdl, [&](TZelLocalSession&) -> int16_t { return kInvalidSessionHandle; },
      [&](TZelRemoteSession& R) -> int16_t {
        const int16_t result = R.ZelSessDelete(SessHdl);
        GetSessionList().DeleteSession(SessHdl);
        return result;
      });
}

// ---- databases ------------------------------------------------------------------------------------

int16_t ZelSessOpenDb(int16_t SessHdl, const char16_t* Location, const char16_t* UserName,
                      const char16_t* Password, int32_t CacheSize, int16_t Flags) {
  return DispatchSession(
      SessHdl,
      [&](TZelLocalSession& S) -> int16_t {
        // Opening again would leak the open database's file systems.
        if (S.GetIsOpen()) return kCannotCreateSession;
        TZelCatalog& catalog = *S.Catalog();
        catalog.SetLocation(TextArg(Location));
        catalog.SetKey(TextArg(Password));
        catalog.SetReadOnly(Flags & 1);
        catalog.SetExclusive(Flags & 2);
        catalog.SetDeepFlush(Flags & 4);
        catalog.SetSharedReadOnly(Flags & 8);
        catalog.SetCacheSize(CacheSize);
        const int16_t result = S.OpenDb();
        if (result == 0) return 0;
        if (result == -zel::err::kFileNotFoundOrAccessDenied || result == -zel::err::kInvalidCredentials)
          return kDatabaseNotFound;
        return kCannotCreateSession;
      },
      [&](TZelRemoteSession& R) {
        return R.ZelSessOpenDb(SessHdl, TextArg(Location), TextArg(UserName), TextArg(Password), CacheSize, Flags);
      },
      kCannotCreateSession, kCannotCreateSession);
}

int16_t ZelSessCloseDb(int16_t SessHdl) {
  return DispatchSession(
      SessHdl,
      [&](TZelLocalSession& S) -> int16_t {
        ReleaseSessionDependants(SessHdl);
        return S.CloseDb();
      },
      [&](TZelRemoteSession& R) { return R.ZelSessCloseDb(SessHdl); });
}

int16_t ZelSessCreateDatabase(int16_t SessHdl, int16_t DatabaseType, const char16_t* DatabaseName,
                              bool CreateSystemTables, int16_t EncryptionMethod, const char16_t* Key) {
  return DispatchSession(
      SessHdl,
      [&](TZelLocalSession& S) {
        return S.CreateDatabase(DatabaseType, TextArg(DatabaseName), TextArg(Key), EncryptionMethod,
                                CreateSystemTables);
      },
      [&](TZelRemoteSession& R) {
        // The server makes it in its own home: the server part is ours.
        return R.ZelSessCreateDatabase(SessHdl, DatabaseType, ExtractDatabasePart(TextArg(DatabaseName)),
                                       CreateSystemTables, EncryptionMethod, TextArg(Key));
      },
      kCannotCreateDatabase, kCannotCreateDatabase);
}

int16_t ZelSessDeleteDatabase(int16_t SessHdl, const char16_t* DatabasePath, const char16_t* Key) {
  return DispatchSession(
      SessHdl,
      [&](TZelLocalSession& S) -> int16_t {
        if (S.GetIsOpen()) return kCannotDeleteTable;
        return S.DeleteDatabase(TextArg(DatabasePath), TextArg(Key)) == 0 ? int16_t(0) : kCannotDeleteTable;
      },
      [&](TZelRemoteSession& R) {
        return R.ZelSessDeleteDatabase(SessHdl, ExtractDatabasePart(TextArg(DatabasePath)), TextArg(Key));
      },
      kCannotDeleteTable, kCannotDeleteTable);
}

int16_t ZelSessBackupDatabase(int16_t SessHdl, int16_t DatabaseType, const char16_t* BackupPath) {
  return DispatchSession(
      SessHdl, WhenOpen([&](TZelLocalSession&, TZelCatalog& C) {
        C.BackupDatabase(DatabaseType, TextArg(BackupPath));
        return 0;
      }),
      [&](TZelRemoteSession& R) {
        // Like the database itself, the copy is made in the server's home.
        return R.ZelSessBackupDatabase(SessHdl, DatabaseType, ExtractDatabasePart(TextArg(BackupPath)));
      });
}

int16_t ZelSessCompressDatabase(int16_t SessHdl) {
  return DispatchSession(
      SessHdl, WhenOpen([](TZelLocalSession&, TZelCatalog& C) { return C.CompressDatabase(); }),
      [&](TZelRemoteSession& R) { return R.ZelSessCompressDatabase(SessHdl); });
}

// ---- transactions -----------------------------------------------------------------------------------

int16_t ZelSessBeginTransaction(int16_t SessHdl) {
  return DispatchSession(
      SessHdl,
      WhenOpen([](TZelLocalSession&, TZelCatalog& C) { return C.BeginTransaction() < 0 ? kTransactionError : 0; }),
      [&](TZelRemoteSession& R) { return R.ZelSessBeginTransaction(SessHdl); });
}

int16_t ZelSessEndTransaction(int16_t SessHdl) {
  return DispatchSession(
      SessHdl,
      WhenOpen([](TZelLocalSession&, TZelCatalog& C) { return C.EndTransaction(true) < 0 ? kTransactionError : 0; }),
      [&](TZelRemoteSession& R) { return R.ZelSessEndTransaction(SessHdl); });
}

int16_t ZelSessCancelTransaction(int16_t SessHdl) {
  return DispatchSession(
      SessHdl,
      WhenOpen([](TZelLocalSession&, TZelCatalog& C) { return C.EndTransaction(false) < 0 ? kTransactionError : 0; }),
      [&](TZelRemoteSession& R) { return R.ZelSessCancelTransaction(SessHdl); });
}

int16_t ZelSessGetIsolationLevel(int16_t SessHdl) {
  // Local sessions only: a server keeps its sessions' isolation itself.
  return DispatchSession(
      SessHdl,
      WhenOpen([](TZelLocalSession& S, TZelCatalog&) { return int16_t(S.Services()->GetIsolationLevel()); }),
      [](TZelRemoteSession&) { return kInvalidSessionHandle; });
}

// ---- tables -------------------------------------------------------------------------------------------

int16_t ZelSessAddTable(int16_t SessHdl, const char16_t* TablePath) {
  return DispatchSession(
      SessHdl, WhenOpen([&](TZelLocalSession&, TZelCatalog& C) {
        return TableOpenResult(C, C.AddTable(TextArg(TablePath), String(), TZelCatalog::kRightsAll, false));
      }),
      [&](TZelRemoteSession& R) { return R.ZelSessAddTable(SessHdl, TextArg(TablePath)); },
      kUnexpectedException);
}

int16_t ZelSessOpenTable(int16_t SessHdl, const char16_t* TableName, const char16_t* Key, int16_t Flags,
                         uint8_t Option1, uint8_t Option2) {
  return DispatchSession(
      SessHdl, WhenOpen([&](TZelLocalSession& S, TZelCatalog& C) -> int16_t {
        const String name = TextArg(TableName);
        TKxFileSystem* data = S.Services()->DataFileSystem();
        if ((uint16_t(Flags) & kExclusiveUse) && !C.Exclusive() && !data->SupportsExclusiveFiles()) {
          S.Services()->SetLastError(zel::err::kFeatureNotAtLevel, {name, String(u"Exlusive")});
          return kEngineError;
        }
        // The first option only means something to a server.
        return TableOpenResult(C, C.AddTable(name, TextArg(Key), uint16_t(Flags), Option2 != 0));
      }),
      [&](TZelRemoteSession& R) {
        return R.ZelSessOpenTable(SessHdl, TextArg(TableName), TextArg(Key), Flags, Option1, Option2);
      },
      kUnexpectedException);
}

int16_t ZelSessFindRltnHdl(int16_t SessHdl, const char16_t* TableName) {
  return DispatchSession(
      SessHdl, WhenOpen([&](TZelLocalSession&, TZelCatalog& C) -> int16_t {
        const TZelRltnIdx index = C.FindRltnIdx(TextArg(TableName));
        return index > 0 ? C.CalcRltnHdl(index) : index;
      }),
      [&](TZelRemoteSession& R) { return R.ZelSessFindRltnHdl(SessHdl, TextArg(TableName)); });
}

int16_t ZelSessExistsTable(int16_t SessHdl, const char16_t* TableName) {
  return DispatchSession(
      SessHdl,
      WhenOpen([&](TZelLocalSession&, TZelCatalog& C) { return C.ExistsTable(TextArg(TableName)) ? 1 : 0; }),
      [&](TZelRemoteSession& R) { return R.ZelSessExistsTable(SessHdl, TextArg(TableName)); });
}

int16_t ZelSessRemoveTable(int16_t SessHdl, const char16_t* TableName) {
  return DispatchSession(
      SessHdl,
      WhenOpen([&](TZelLocalSession&, TZelCatalog& C) { return C.RemoveTable(TextArg(TableName)) < 0 ? kEngineError : 0; }),
      [&](TZelRemoteSession& R) { return R.ZelSessRemoveTable(SessHdl, TextArg(TableName)); });
}

int16_t ZelSessRenameTable(int16_t SessHdl, const char16_t* OldName, const char16_t* NewName,
                           const char16_t* Key) {
  return DispatchSession(
      SessHdl, WhenOpen([&](TZelLocalSession&, TZelCatalog& C) -> int16_t {
        const int16_t result = C.RenameTable(TextArg(OldName), TextArg(NewName), TextArg(Key));
        return result < 0 ? kEngineError : result;
      }),
      [&](TZelRemoteSession& R) {
        return R.ZelSessRenameTable(SessHdl, TextArg(OldName), TextArg(NewName), TextArg(Key));
      });
}

int16_t ZelSessDeleteTable(int16_t SessHdl, const char16_t* TablePath, const char16_t* Key) {
  return DispatchSession(
      SessHdl, WhenOpen([&](TZelLocalSession&, TZelCatalog& C) -> int16_t {
        const int16_t result = C.DeleteTable(TextArg(TablePath), TextArg(Key), rfmAll);
        if (result == 0) return 0;
        return result == -zel::err::kInvalidCredentials ? kWrongPassword : kCannotDeleteTable;
      }),
      [&](TZelRemoteSession& R) { return R.ZelSessDeleteTable(SessHdl, TextArg(TablePath), TextArg(Key)); },
      kCannotDeleteTable);
}

int16_t ZelSessCloseUnneededTables(int16_t SessHdl) {
  return DispatchSession(
      SessHdl, WhenOpen([](TZelLocalSession&, TZelCatalog& C) {
        C.CloseUnneededTables(false, false);
        return 0;
      }),
      [&](TZelRemoteSession& R) { return R.ZelSessCloseUnneededTables(SessHdl); });
}

int16_t ZelSessRegisterModifications(int16_t SessHdl) {
  return DispatchSession(
      SessHdl, WhenOpen([](TZelLocalSession&, TZelCatalog& C) {
        bool modified = false;
        for (TZelRltnIdx i = 1; i <= TZelCatalog::kMaxRltnIdx; ++i)
          if (TZelRelation* relation = C.GetRelation(i); relation && relation->CheckUpdate() > 0) modified = true;
        return modified ? 1 : 0;
      }),
      [&](TZelRemoteSession& R) { return R.ZelSessRegisterModifications(SessHdl); });
}

int32_t ZelSessGetTableNames(int16_t SessHdl, char16_t* Buffer, int32_t MaxLen) {
  return DispatchSession<int32_t>(
      SessHdl, WhenOpen<int32_t>([&](TZelLocalSession&, TZelCatalog& C) {
        std::vector<String> names;
        C.GetTableNames(names);
        const String text = JoinTableNames(names);
        if (MaxLen > 0) CopyText(text, Buffer, MaxLen);
        return int32_t(text.size());
      }),
      [&](TZelRemoteSession& R) { return R.ZelSessGetTableNames(SessHdl, Buffer, MaxLen); });
}

// ---- database properties, errors, settings ---------------------------------------------------------

int16_t ZelSessIsSingleFile(int16_t SessHdl) {
  return DispatchSession(
      SessHdl, WhenOpen([](TZelLocalSession&, TZelCatalog& C) { return C.IsSingleFile() ? 1 : 0; }),
      [&](TZelRemoteSession& R) { return R.ZelSessIsSingleFile(SessHdl); });
}

int16_t ZelSessGetDbInfo(int16_t SessHdl, TZelDatabaseInfo* Info, int32_t InfoSize) {
  return DispatchSession(
      SessHdl, WhenOpen([&](TZelLocalSession&, TZelCatalog& C) -> int16_t {
        if (!RecordFits(Info, InfoSize)) return kBufferTooSmall;
        Info->ManagementLevel = int16_t(C.DbManagementLevel());
        Info->EncryptionMethod = int16_t(C.DbEncryptionMethod());
        return 0;
      }),
      [&](TZelRemoteSession& R) -> int16_t {
        if (!RecordFits(Info, InfoSize)) return kBufferTooSmall;
        TZelDatabaseInfo info{};
        const int16_t result = R.ZelSessGetDbInfo(SessHdl, info);
        if (result >= 0) *Info = info;
        return result;
      });
}

int16_t ZelSessGetLastError(int16_t SessHdl, int16_t& Code, char16_t* Buffer, int16_t MaxLen) {
  return DispatchSession(
      SessHdl,
      [&](TZelLocalSession& S) -> int16_t {
        Code = int16_t(-S.Services()->LastErrorCode());
        CopyText(S.Services()->LastErrorMsg(), Buffer, MaxLen);
        return 0;
      },
      [&](TZelRemoteSession& R) { return R.ZelSessGetLastError(SessHdl, Code, Buffer, MaxLen); }, kEngineError,
      kUnexpectedException, kReadsLastError);
}

int16_t ZelSessGetLastErrorPos(int16_t SessHdl, char16_t* Buffer, int16_t MaxLen) {
  return DispatchSession(
      SessHdl,
      [&](TZelLocalSession& S) -> int16_t {
        CopyText(S.Services()->LastErrorLine(), Buffer, MaxLen);
        return int16_t(S.Services()->LastErrorPos());
      },
      [&](TZelRemoteSession& R) { return R.ZelSessGetLastErrorPos(SessHdl, Buffer, MaxLen); }, kEngineError,
      kUnexpectedException, kReadsLastError);
}

int16_t ZelSessSetNetParams(int16_t SessHdl, const TZelNetParams* Params, int32_t ParamsSize) {
  return DispatchSession(
      SessHdl,
      [&](TZelLocalSession& S) -> int16_t {
        if (!RecordFits(Params, ParamsSize)) return kBufferTooSmall;
        TZelServices& services = *S.Services();
        services.SetStationId(Params->StationNo);
        S.SetConnectionId(int32_t(Params->StationNo));
        services.SetStationName(FieldText(Params->StationName));
        services.SetGetCD(FieldText(Params->ReadOnlyDirs));
        services.SetNetDrv(FieldText(Params->NetDirs));
        const String privateDir = FieldText(Params->PrivateDir);
        services.SetPrivateDir(privateDir);
        // Session logs and temporary tables go there: nobody else's to read.
        if (!privateDir.empty()) {
          TKxOSFileSystem fs;
          zel::host::MakeDirectory(fs.HostPath(privateDir), 0700);
        }
        return 0;
      },
      [&](TZelRemoteSession& R) -> int16_t {
        if (!RecordFits(Params, ParamsSize)) return kBufferTooSmall;
        R.SetServerTimeout(Params->ServerTimeout);
        return R.ZelSessSetNetParams(SessHdl, *Params);
      });
}

int16_t ZelSessGetDefaultNetParams(int16_t SessHdl, TZelNetParams* Params, int32_t ParamsSize) {
  return DispatchSession(
      SessHdl,
      [&](TZelLocalSession&) -> int16_t {
        if (!RecordFits(Params, ParamsSize)) return kBufferTooSmall;
        TZelNetParams params;
        std::memset(&params, 0, sizeof params);
        SetFieldText(params.NetDirs, u"AUTO");
        SetFieldText(params.StationName, u"Undefined");
        params.StationNo = os::Random(2147483647);
        params.ServerTimeout = kDefaultServerTimeout;
        *Params = params;
        return 0;
      },
      [&](TZelRemoteSession& R) -> int16_t {
        if (!RecordFits(Params, ParamsSize)) return kBufferTooSmall;
        TZelNetParams params;
        std::memset(&params, 0, sizeof params);
        const int16_t result = R.ZelSessGetDefaultNetParams(SessHdl, params);
        if (result >= 0) *Params = params;
        return result;
      });
}

int16_t ZelSessSetPasswordCallback(int16_t SessHdl, TZelPasswordCallback Callback) {
  return DispatchSession(
      SessHdl,
      [&](TZelLocalSession& S) -> int16_t {
        S.Services()->SetPasswordCallback(Callback);
        return 0;
      },
      [](TZelRemoteSession&) -> int16_t { return 0; });
}

int16_t ZelSessSetLogLevel(int16_t SessHdl, int16_t Level) {
  return DispatchSession(
      SessHdl,
      [&](TZelLocalSession& S) -> int16_t {
        S.Services()->SetLogLevel(Level);
        return 0;
      },
      [](TZelRemoteSession&) -> int16_t { return 0; });
}

int16_t ZelSessSetSettings(int16_t SessHdl, bool CaseSensitive, bool CaretSwitch, bool AutoCreateIndexes,
                           int32_t LockingTimeout) {
  return DispatchSession(
      SessHdl,
      [&](TZelLocalSession& S) -> int16_t {
        TZelServices& services = *S.Services();
        services.SetCaseSensitive(CaseSensitive);
        services.SetAutoCreateIndexes(AutoCreateIndexes);
        services.SetLockingTimeout(LockingTimeout);
        return 0;
      },
      [&](TZelRemoteSession& R) {
        return R.ZelSessSetSettings(SessHdl, CaseSensitive, CaretSwitch, AutoCreateIndexes, LockingTimeout);
      });
}

int16_t ZelSessSetSystemSettings(int16_t SessHdl, int32_t IndexPageSize, int32_t BlobBlockSize) {
  return DispatchSession(
      SessHdl, WhenOpen([&](TZelLocalSession& S, TZelCatalog&) {
        S.Services()->DefIndPageSize = IndexPageSize;
        S.Services()->DefBlobBlockSize = BlobBlockSize;
        return 0;
      }),
      [&](TZelRemoteSession& R) { return R.ZelSessSetSystemSettings(SessHdl, IndexPageSize, BlobBlockSize); });
}
