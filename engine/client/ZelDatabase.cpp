/*
 * Connects a database component to the engine through a session of its own, and keeps a
 * process-wide registry of every component so that names, session handles and engine callbacks can
 * be resolved. The registry is built once by ZelDataSetStartup and freed at engine shut-down;
 * every read or change of it goes through a RegistryScan, which holds the list's lock. Connecting
 * creates the session, sends settings, opens the database and then the defined tables and the
 * tables they link to. Automatic databases are owned by the registry and free themselves when
 * their last data set leaves. Free expressions are tokenized and evaluated through the session in
 * buffers that grow on demand.
 */
#include "engine/client/ZelDatabase.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelCallInterfaceProcedural.h"
#include "engine/client/ZelCallInterfaceRelations.h"
#include "engine/client/ZelCallInterfaceTables.h"
#include "engine/client/ZelQuery.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/foundation/values/ZelData.h"
#include "engine/foundation/values/ZelFieldCodec.h"
#include "engine/storage/tables/ZelRelation.h"
#include "platform/data/DataSet.h"
#include "platform/data/DataText.h"
#include "platform/os/DateTimeTypes.h"

using namespace zelclient;

namespace {

// Raised by CheckConnected before any session call that needs an open database.
constexpr char16_t kNotConnected[] = u"Cannot perform this action on a disconnected database";
constexpr char16_t kNameWhenConnected[] = u"Cannot change the database name when connected";
// A table key longer than this never reaches the engine.
constexpr size_t kMaxKeyLength = 80;
// The buffer the table list is read into first; a longer list is read again
// at the length the engine answers.
constexpr int32_t kTableNamesBuffer = 4095;

// ---- the registry ---------------------------------------------------------------------------------

// Registered databases (not owned) and the automatic ones the client layer
// holds. Made by the start-up, freed by the engine's last shut-down.
struct Registry {
  // The list does not own its entries; each database adds and removes itself. Automatic owns the
  // automatic ones and is only touched while the list's lock is held.
  TKxSynchronizedObjectList<TZelDatabase> List;
  std::vector<std::unique_ptr<TZelDatabase>> Automatic;  // under the list's lock
  Registry() { List.SetOwnsObjects(false); }
};

// The mutex guards making and dropping the owned registry. Readers only load the atomic pointer;
// the release and acquire pair makes a scan see a fully built registry.
std::mutex gRegistryLock;
std::unique_ptr<Registry> gOwnedRegistry;
std::atomic<Registry*> gRegistry{nullptr};

Registry* TheRegistry() { return gRegistry.load(std::memory_order_acquire); }

// Holds the registry's lock for one scan, addition or removal.
class RegistryScan {
 public:
  // Before start-up or after shut-down the scan is empty: the bool is false and Count is 0, and At
  // must not be called.
  RegistryScan() : r_(TheRegistry()) {
    if (r_) r_->List.Acquire();
  }
  ~RegistryScan() {
    if (r_) r_->List.Release();
  }
  RegistryScan(const RegistryScan&) = delete;
  RegistryScan& operator=(const RegistryScan&) = delete;
  explicit operator bool() const { return r_ != nullptr; }
  int Count() const { return r_ ? r_->List.Count() : 0; }
  TZelDatabase* At(int Index) const { return r_->List.GetItem(Index); }
  Registry* Get() const { return r_; }

 private:
  Registry* r_;
};

void FreeRegistry() {
  // The owned registry is detached under the mutex, so a second shut-down finds nothing.
  std::unique_ptr<Registry> old;
  {
    std::lock_guard lock(gRegistryLock);
    old = std::move(gOwnedRegistry);
  }
  if (!old) return;
  // The automatic databases close their sessions while the sessions still
  // exist; each removes itself from the list as it goes.
  std::vector<std::unique_ptr<TZelDatabase>> automatic;
  old->List.Acquire();
  automatic.swap(old->Automatic);
  old->List.Release();
  // Cleared after the lock is released and while gRegistry still points here, so each destructor
  // can take its own scan and remove itself from List. The registry itself is freed when old goes
  // out of scope.
  automatic.clear();
  gRegistry.store(nullptr, std::memory_order_release);
}

TZelDatabase* DatabaseOfSession(int16_t SessHdl) {
  // Returns the first database with the handle; the pointer is used after the lock is released.
  RegistryScan scan;
  for (int i = 0; i < scan.Count(); ++i)
    if (scan.At(i)->Handle() == SessHdl) return scan.At(i);
  return nullptr;
}

// Wipes a key before its memory is given back.
void Wipe(String& Key) {
  // The characters are zeroed before clear, since clear keeps the memory.
  std::fill(Key.begin(), Key.end(), u'\0');
  Key.clear();
}

// Cuts a key to what reaches the engine; the characters cut off are wiped,
// since shortening keeps them in the string's memory.
void CutKey(String& Key) {
  // Example: a 100-character key has characters 80 to 99 zeroed, and its size becomes 80.
  if (Key.size() <= kMaxKeyLength) return;
  std::fill(Key.begin() + kMaxKeyLength, Key.end(), u'\0');
  Key.resize(kMaxKeyLength);
}

// A key wiped on every way out, a raising handler's included.
struct WipedKey {
  String Text;
  // The key is cut to 80 characters while being copied; the caller's string is not wiped.
  explicit WipedKey(const String& Key) : Text(Key.substr(0, kMaxKeyLength)) {}
  ~WipedKey() { Wipe(Text); }
  WipedKey(const WipedKey&) = delete;
  WipedKey& operator=(const WipedKey&) = delete;
};

bool LeavesDirectory(const String& Name) {
  // Any slash, backslash or "..", so "sub/x" and "a..b" are both refused.
  return Name.find(u'/') != String::npos || Name.find(u'\\') != String::npos || Name.find(u"..") != String::npos;
}

// The list's ";" outside quotes turned into the "," of a comma text.
String SemicolonsToCommas(String Text) {
  // Quotes toggle, so "a;\"b;c\";d" becomes "a,\"b;c\",d".
  bool quoted = false;
  for (char16_t& c : Text) {
    if (c == u'"') quoted = !quoted;
    if (c == u';' && !quoted) c = u',';
  }
  return Text;
}

}  // namespace

// ---- start-up and look-ups -----------------------------------------------------------------------

void ZelDataSetStartup() {
  // Only the call that builds the registry registers FreeRegistry, so repeated start-ups add no
  // second shut-down handler. The registration happens outside the mutex.
  bool built = false;
  {
    std::lock_guard lock(gRegistryLock);
    if (!gOwnedRegistry) {
      gOwnedRegistry = std::make_unique<Registry>();
      gRegistry.store(gOwnedRegistry.get(), std::memory_order_release);
      built = true;
    }
  }
  if (built) ZelAtEngineShutdown(FreeRegistry);
}

namespace {

// The index of the one database of the name (-1: none) in a scan the
// caller holds; raises when two have it.
int FindByName(const RegistryScan& Scan, const String& Name, const TZelDatabase* Exclude) {
  // Names compare without regard to case. Exclude lets a database look for others of its name; a
  // second match raises.
  int found = -1, count = 0;
  for (int i = 0; i < Scan.Count(); ++i) {
    TZelDatabase* db = Scan.At(i);
    if (db == Exclude || !data::SameText(db->DatabaseName(), Name)) continue;
    if (++count > 1) DatabaseErrorFmt(u"Database name \"%s\" is not unique", {Name});
    found = i;
  }
  return found;
}

}  // namespace

int ZelFindDatabaseByName(const String& Name, const TZelDatabase* Exclude) {
  RegistryScan scan;
  return FindByName(scan, Name, Exclude);
}

TZelDatabase* ZelDatabaseByName(const String& Name) {
  // Every open of a query finds its database again: one hold of the lock.
  RegistryScan scan;
  const int index = FindByName(scan, Name, nullptr);
  return index < 0 ? nullptr : scan.At(index);
}

TZelDatabase* ZelCreateAutomaticDatabase(const String& Name) {
  // Name and location are the same text. The constructor adds the database to List when the
  // registry exists. When the layer is not started, the raise frees the new object through its
  // unique_ptr.
  auto db = std::make_unique<TZelDatabase>();
  db->SetDatabaseName(Name);
  db->SetLocation(Name);
  db->SetAutomatic();
  RegistryScan scan;
  if (!scan) DatabaseError(u"The client layer has not been started");
  scan.Get()->Automatic.push_back(std::move(db));
  return scan.Get()->Automatic.back().get();
}

// ---- construction ------------------------------------------------------------------------------------

TZelDatabase::TZelDatabase(TComponent* Owner)
    : TCustomConnection(Owner), tableDefs_(std::make_unique<TZelBaseTableDefs>(this)) {
  // Edit-lock changes reach the engine at once only while connected; DoConnect applies them for
  // every definition.
  tableDefs_->OnEditLocksChanged = [this](TZelBaseTableDef& Def) {
    if (Connected()) ApplyEditLocks(Def);
  };
  // Registered only after start-up has run.
  RegistryScan scan;
  if (scan) scan.Get()->List.Add(this);
}

TZelDatabase::~TZelDatabase() {
  try {
    // Close may raise; the session handle is still deleted below and the database unregistered.
    Close();
  } catch (...) {
    // A destructor cannot report; the session is deleted below anyway.
  }
  if (handle_ > 0) {
    ZelSessDelete(handle_);
    handle_ = 0;
  }
  RegistryScan scan;
  if (scan) scan.Get()->List.Remove(this);
}

// ---- properties ---------------------------------------------------------------------------------------

void TZelDatabase::CheckConnected() const {
  if (!Connected()) DatabaseError(kNotConnected);
}

void TZelDatabase::CheckDisconnectedFor(const char16_t* Message) const {
  if (Connected()) DatabaseError(Message);
}

void TZelDatabase::SetName(const String& Value) {
  TCustomConnection::SetName(Value);
  if (databaseName_.empty()) SetDatabaseName(Value);
}

void TZelDatabase::SetDatabaseName(const String& Value) {
  // A name change is refused while connected. The name is written under a scan, since other
  // threads read it inside their scans.
  CheckDisconnectedFor(kNameWhenConnected);
  {
    // Other threads' scans read the name.
    RegistryScan scan;
    databaseName_ = Value;
  }
  // With automatic naming, "_" and the session number are appended to the new name.
  if (autoDatabaseName_) GenerateName();
}

void TZelDatabase::SetLocation(const String& Value) {
  CheckDisconnectedFor(u"Cannot change location while database is open");
  location_ = Value;
}

void TZelDatabase::SetPrivateDir(const String& Value) {
  CheckDisconnectedFor(u"Cannot change private directory while database is open");
  privateDir_ = Value;
}

void TZelDatabase::SetExclusive(bool Value) {
  if (Value == exclusive_) return;
  // Closes first, so the next connect opens with the new value. SetReadOnly closes even when the
  // value is unchanged.
  Close();
  exclusive_ = Value;
}

void TZelDatabase::SetReadOnly(bool Value) {
  Close();
  readOnly_ = Value;
}

void TZelDatabase::SetDatabaseType(zelds::TZelDatabaseType Value) {
  if (Value == databaseType_) return;
  Close();
  databaseType_ = Value;
}

void TZelDatabase::SetSharedReadOnly(bool Value) {
  if (Value == sharedReadOnly_) return;
  Close();
  sharedReadOnly_ = Value;
}

void TZelDatabase::SetCaseSensitive(bool Value) {
  if (Value == caseSensitive_) return;
  caseSensitive_ = Value;
  // Sent at once while connected; otherwise DoConnect sends it.
  if (Connected()) SendSettings();
}

void TZelDatabase::SetCaretSwitch(bool Value) {
  if (Value == caretSwitch_) return;
  caretSwitch_ = Value;
  if (Connected()) SendSettings();
}

void TZelDatabase::SetAutoCreateIndexes(bool Value) {
  if (Value == autoCreateIndexes_) return;
  autoCreateIndexes_ = Value;
  if (Connected()) SendSettings();
}

void TZelDatabase::SetIndexPageSize(int32_t Value) {
  indexPageSize_ = Value;
  if (Connected()) SendSystemSettings();
}

void TZelDatabase::SetBlobBlockSize(int32_t Value) {
  blobBlockSize_ = Value;
  if (Connected()) SendSystemSettings();
}

void TZelDatabase::SetLogLevel(int32_t Value) {
  logLevel_ = Value;
  if (Connected()) ZelSessSetLogLevel(handle_, int16_t(logLevel_));
}

void TZelDatabase::SendSettings() const {
  // lockingTimeout_ is sent with the switches, so every switch change also resends it.
  ZelSessSetSettings(handle_, caseSensitive_, caretSwitch_, autoCreateIndexes_, lockingTimeout_);
}

void TZelDatabase::SendSystemSettings() const { ZelSessSetSystemSettings(handle_, indexPageSize_, blobBlockSize_); }

// ---- automatic naming ---------------------------------------------------------------------------------

void TZelDatabase::SetAutoDatabaseName(bool Value) {
  if (Value == autoDatabaseName_) return;
  // Switching off only clears the flag; the generated name stays.
  if (!Value) {
    autoDatabaseName_ = false;
    return;
  }
  CheckDisconnectedFor(kNameWhenConnected);
  if (Owner()) {
    for (int i = 0; i < Owner()->ComponentCount(); ++i) {
      auto* other = dynamic_cast<TZelDatabase*>(Owner()->Components(i));
      if (other && other != this)
        DatabaseError(u"Cannot enable AutoSessionName property with more than one session on a form or data-module",
                      Name());
    }
  }
  {
    RegistryScan scan;
    // The number is one above the highest of the other registered databases. Others with 0 and 3
    // give 4; with no others, highest stays -1 and the number is 0.
    int32_t highest = -1;
    for (int i = 0; i < scan.Count(); ++i)
      if (scan.At(i) != this) highest = std::max(highest, scan.At(i)->sessionNumber_);
    sessionNumber_ = highest + 1;
  }
  autoDatabaseName_ = true;
  GenerateName();
}

void TZelDatabase::GenerateName() {
  {
    RegistryScan scan;
    // Appends to the current name: "Main" with number 2 becomes "Main_2". Clients on the same
    // owner whose database name differs are given it.
    databaseName_ = os::Format(u"%s_%d", databaseName_, sessionNumber_);
  }
  if (!Owner()) return;
  for (int i = 0; i < Owner()->ComponentCount(); ++i)
    if (auto* client = dynamic_cast<zelds::IZelDatabaseClient*>(Owner()->Components(i)))
      if (!data::SameText(client->ClientDatabaseName(), databaseName_)) client->SetClientDatabaseName(databaseName_);
}

void TZelDatabase::Loaded() {
  TCustomConnection::Loaded();
  // After loading, every client on the owner is given the generated name. At design time a failure
  // is swallowed.
  if (!autoDatabaseName_ || !Owner()) return;
  try {
    for (int i = 0; i < Owner()->ComponentCount(); ++i)
      if (auto* client = dynamic_cast<zelds::IZelDatabaseClient*>(Owner()->Components(i)))
        client->SetClientDatabaseName(databaseName_);
  } catch (...) {
    // At design time the environment shows it; a running program raises.
    if (!ComponentState().Contains(csDesigning)) throw;
  }
}

// ---- connect and disconnect ---------------------------------------------------------------------------

void TZelDatabase::DoConnect() {
  // The inherited step runs first. The duplicate check compares names exactly, unlike FindByName,
  // and refuses only when the other database is connected.
  TCustomConnection::DoConnect();
  {
    RegistryScan scan;
    for (int i = 0; i < scan.Count(); ++i) {
      TZelDatabase* other = scan.At(i);
      if (other != this && other->databaseName_ == databaseName_ && other->Connected())
        DatabaseErrorFmt(u"Duplicate database name: \"%s\"", {Name()});
    }
  }
  const int16_t session = ZelCreateSession(location_.c_str());
  // No session exists yet, so -1 is passed as the session for the error.
  ZelCheckResult(session, -1, u"Connecting to database \"%s\"", {location_});
  // The handle is stored before the try block, so every failure below deletes the session and
  // resets it to 0.
  handle_ = session;
  try {
    TZelNetParams params{};
    ZelSessGetDefaultNetParams(session, &params, int32_t(sizeof params));
    SetFieldText(params.NetDirs, String());
    SetFieldText(params.PrivateDir, privateDir_);
    SetFieldText(params.StationName, connectionName_);
    connectionId_ = params.StationNo;
    // A timeout of 0 takes the engine's default and keeps it in the property.
    if (serverTimeout_ != 0)
      params.ServerTimeout = serverTimeout_;
    else
      serverTimeout_ = params.ServerTimeout;
    ZelSessSetNetParams(session, &params, int32_t(sizeof params));
    ZelSessSetPasswordCallback(session, ZelPasswordCallback);
    SendSystemSettings();

    // Bits: 1 read-only, 2 exclusive, 4 secure flush, 8 shared read-only. Read-only with secure
    // flush gives 5.
    int16_t flags = 0;
    if (readOnly_) flags |= 1;
    if (exclusive_) flags |= 2;
    if (flushMode_ == tfmSecure) flags |= 4;
    if (sharedReadOnly_) flags |= 8;
    int16_t result =
        ZelSessOpenDb(session, location_.c_str(), userName_.c_str(), password_.c_str(), cacheSizeKB_, flags);
    // A database that opens only for exclusive reading is opened so.
    if (result == kDatabaseNotFound && !readOnly_ && !exclusive_) {
      result = ZelSessOpenDb(session, location_.c_str(), userName_.c_str(), password_.c_str(), cacheSizeKB_,
                             int16_t(flags | 3));
      // On success both properties turn true, so they show how the database is really open.
      if (result == 0) readOnly_ = exclusive_ = true;
    }
    // Raised while the session still holds the engine's reason.
    if (result != 0) ZelRaiseErrorFmt(session, u"Opening database \"%s\"", {location_}, result);

    TZelDatabaseInfo info{};
    // The levels are taken only when the call returns 0; otherwise the earlier values stay.
    if (ZelSessGetDbInfo(session, &info, int32_t(sizeof info)) == 0) {
      managementLevel_ = TZelManagementLevel(info.ManagementLevel);
      encryptionMethod_ = TZelEncryptionMethod(info.EncryptionMethod);
    }
    SendSettings();
    ZelSessSetLogLevel(session, int16_t(logLevel_));
    databaseType_ = ZelSessIsSingleFile(session) == 1 ? zelds::dbtSingleFile : zelds::dbtDirectory;

    // Defined tables open non-exclusive with every access right and the database's flush mode.
    const uint16_t mode = OpenMode(false, kZelAllAccessRights, tfmDefault);
    for (int i = 0; i < tableDefs_->Count(); ++i) {
      TZelBaseTableDef& def = tableDefs_->Items(i);
      OpenRelation(def.Name(), String(), 0, mode);
      ApplyEditLocks(def);
    }
  } catch (...) {
    ZelSessDelete(session);
    handle_ = 0;
    throw;
  }
}

void TZelDatabase::DoDisconnect() {
  {
    // A data set leaves its database as it closes; an automatic database
    // its last one leaves here must live on to the end of this disconnect.
    disconnecting_ = true;
    struct Done {
      bool& Flag;
      ~Done() { Flag = false; }
    } done{disconnecting_};
    // Done resets the flag even when a data set's Close raises.
    CloseDataSets();
  }
  if (handle_ > 0) {
    ZelSessCloseDb(handle_);
    ZelSessDelete(handle_);
    handle_ = 0;
  }
  TCustomConnection::DoDisconnect();
}

void TZelDatabase::RegisterClient(TDataSet& Client, TConnectChangeEvent Event) {
  TCustomConnection::RegisterClient(Client, std::move(Event));
}

void TZelDatabase::UnRegisterClient(TDataSet& Client) {
  TCustomConnection::UnRegisterClient(Client);
  // Only an automatic database frees itself, and only when its last data set leaves outside a
  // disconnect.
  if (!automatic_ || disconnecting_ || DataSetCount() > 0) return;
  // The client layer holds the automatic database; the data set learns of
  // its end through the free notification.
  std::unique_ptr<TZelDatabase> self;
  {
    RegistryScan scan;
    if (!scan) return;
    auto& held = scan.Get()->Automatic;
    auto it = std::find_if(held.begin(), held.end(), [&](const auto& p) { return p.get() == this; });
    if (it == held.end()) return;
    // The owning pointer is taken out under the lock but released after it, because the destructor
    // takes its own scan to leave List.
    self = std::move(*it);
    held.erase(it);
  }
  self.reset();  // frees this object: nothing after this line touches it
}

zelds::IZelDatabaseClient* TZelDatabase::FindClientByTableHandle(int16_t TableHdl) const {
  // Returns the first registered data set that is a database client with that table handle.
  for (int i = 0; i < DataSetCount(); ++i)
    if (auto* client = dynamic_cast<zelds::IZelDatabaseClient*>(&DataSets(i)))
      if (client->TableHandle() == TableHdl) return client;
  return nullptr;
}

// ---- tables ------------------------------------------------------------------------------------------------

uint16_t TZelDatabase::OpenMode(bool TableExclusive, TZelAccessRights Rights, TZelFlushMode Flush) const {
  // Bits 0 to 3 are the rights in the order append, edit, delete, index; 0x100 is exclusive, 0x200
  // secure flush. Example: edit and index, not exclusive, default flush with flushMode_ secure
  // gives 0xF8F0|0x2|0x8|0x200 = 0xFAFA.
  uint16_t mode = 0xF8F0;
  const TZelAccessRight order[] = {tarAppend, tarEdit, tarDelete, tarIndex};
  for (int i = 0; i < 4; ++i)
    if (Rights.Contains(order[i])) mode |= uint16_t(1 << i);
  if (TableExclusive || exclusive_) mode |= 0x100;
  if (Flush == tfmSecure || (Flush == tfmDefault && flushMode_ == tfmSecure)) mode |= 0x200;
  return mode;
}

int16_t TZelDatabase::OpenRelation(const String& TableName, const String& Key, uint8_t Option, uint16_t Mode) {
  WipedKey key(Key);
  // An already open relation is reused with no password asked.
  int16_t result = ZelSessFindRltnHdl(handle_, TableName.c_str());
  if (result <= 0) {
    for (;;) {
      result = ZelSessOpenTable(handle_, TableName.c_str(), key.Text.c_str(), int16_t(Mode), 1, Option);
      // On out of memory, cached tables are closed and the open is tried exactly once more.
      if (result == kOutOfMemory) {
        CloseCachedTables();
        result = ZelSessOpenTable(handle_, TableName.c_str(), key.Text.c_str(), int16_t(Mode), 1, Option);
        break;
      }
      // On a wrong password, the key is wiped and OnPassword asked. The loop repeats only while
      // the handler sets retry, with the new key cut to 80 characters.
      if (result != kWrongPassword) break;
      Wipe(key.Text);
      bool retry = false;
      if (!OnPassword) break;
      OnPassword(this, TableName, key.Text, retry);
      if (!retry) break;
      CutKey(key.Text);
    }
    // Failure is returned as the engine's code, not raised; OpenTable raises on it.
    if (result <= 0) return result;
  }
  // Runs for an already open relation too, with the same key, option and mode.
  OpenLinkedTables(TableName, result, key.Text, Option, Mode);
  return result;
}

void TZelDatabase::OpenLinkedTables(const String& TableName, int16_t RltnHdl, const String& Key, uint8_t Option,
                                    uint16_t Mode) {
  // The column specs are read through a temporary cursor, deleted before any linked table is
  // opened.
  const int16_t cursor = ZelTableCreate(RltnHdl, u"CheckRelationOpen_Temp");
  if (cursor <= 0) return;
  const String directory = path::DirectoryOf(TableName);
  // Linked names are taken relative to the table's directory: "data/Orders" with a link to
  // "Customers" gives "data/Customers".
  const String prefix = directory.empty() ? String() : directory + u"/";
  std::vector<String> linked;
  const int16_t count = ZelTableGetNumFields(cursor);
  for (int16_t no = 1; no <= count; ++no) {
    auto spec = std::make_unique<TZelFieldSpec>();
    if (ZelTableGetFieldSpec(cursor, no, spec.get(), int32_t(sizeof(TZelFieldSpec))) < 0) continue;
    if (spec->FldType != zel::ctLink && spec->FldType != zel::ctRelation) continue;
    const String name = FieldText(spec->SelectOrLink);
    // Names come from the table file: one that leaves the table's
    // directory is not followed.
    if (name.empty() || LeavesDirectory(name)) continue;
    linked.push_back(prefix + name);
  }
  ZelTableDelete(cursor);
  for (const String& name : linked)
    if (ZelSessFindRltnHdl(handle_, name.c_str()) <= 0) OpenRelation(name, Key, Option, Mode);
}

int16_t TZelDatabase::OpenTable(const String& TableName, const String& Key, bool TableExclusive,
                                TZelAccessRights Rights, TZelFlushMode Flush) {
  CheckConnected();
  const int16_t result = OpenRelation(TableName, Key, 0, OpenMode(TableExclusive, Rights, Flush));
  ZelCheckResult(result, handle_, u"Opening table \"%s\"", {TableName});
  return result;
}

void TZelDatabase::ApplyEditLocks(TZelBaseTableDef& Def) {
  CheckConnected();
  const int16_t rltn = ZelSessFindRltnHdl(handle_, Def.Name().c_str());
  // Not open at all is a failure too.
  ZelCheckResult(rltn == 0 ? kCannotOpenTable : rltn, handle_, u"Setting table properties");
  ZelCheckResult(ZelRltnActivateEditLocks(rltn, Def.UseEditLocks()), handle_, u"Setting table properties");
}

void TZelDatabase::AddTable(const String& TableName) {
  ZelCheckResult(ZelSessAddTable(handle_, TableName.c_str()), handle_, u"Adding table");
}

void TZelDatabase::RemoveTable(const String& TableName) {
  ZelCheckResult(ZelSessRemoveTable(handle_, TableName.c_str()), handle_, u"Removing table");
}

void TZelDatabase::CloseCachedTables() {
  CheckConnected();
  ZelCheckResult(ZelSessCloseUnneededTables(handle_), handle_, u"Closing tables");
}

void TZelDatabase::CloseDataSets() {
  // Runs backwards with a bounds check, since a data set may leave the list as it closes.
  for (int i = DataSetCount() - 1; i >= 0; --i)
    if (i < DataSetCount()) DataSets(i).Close();
}

void TZelDatabase::RefreshDataSets() {
  CheckConnected();
  // Modifications are registered first. Only database clients that are open and browsing are
  // refreshed, and each is told only when the refresh returns above 0.
  ZelSessRegisterModifications(handle_);
  for (int i = 0; i < DataSetCount(); ++i) {
    TDataSet& ds = DataSets(i);
    auto* client = dynamic_cast<zelds::IZelDatabaseClient*>(&ds);
    if (!client || !ds.Active() || ds.State() != dsBrowse) continue;
    if (ZelTableRefresh(client->TableHandle(), true) > 0) client->CursorRefreshed();
  }
}

void TZelDatabase::GetTableNames(std::vector<String>& List, bool SystemTables) {
  List.clear();
  // Asking for system tables always gives an empty list.
  if (SystemTables) return;
  const bool wasConnected = Connected();
  // A disconnected database connects for the read and disconnects again, also when the read
  // raises.
  if (!wasConnected) DoConnect();
  String text;
  int32_t length = 0;
  try {
    std::vector<char16_t> buffer(size_t(kTableNamesBuffer) + 1, 0);
    length = ZelSessGetTableNames(handle_, buffer.data(), kTableNamesBuffer);
    // A longer list is read a second time at the length the engine reported.
    if (length > kTableNamesBuffer) {
      buffer.assign(size_t(length) + 1, 0);
      length = ZelSessGetTableNames(handle_, buffer.data(), length);
    }
    // The length is capped at the buffer. Example: "A;B" becomes "A,B" and then the list A, B.
    if (length > 0) text.assign(buffer.data(), std::min<size_t>(size_t(length), buffer.size() - 1));
  } catch (...) {
    if (!wasConnected) DoDisconnect();
    throw;
  }
  if (!wasConnected) DoDisconnect();
  // A negative length is raised only after the temporary connection is closed.
  if (length < 0) ZelCheckResult(int16_t(length), -1, u"Reading table names");
  List = zel::CommaTextToStrings(SemicolonsToCommas(text));
}

std::vector<String> TZelDatabase::CreateTableNameList() {
  std::vector<String> list;
  GetTableNames(list, false);
  return list;
}

// ---- transactions and maintenance -------------------------------------------------------------

void TZelDatabase::StartTransaction() {
  CheckConnected();
  ZelCheckResult(ZelSessBeginTransaction(handle_), handle_, u"Starting transaction");
}

void TZelDatabase::Commit() {
  CheckConnected();
  ZelCheckResult(ZelSessEndTransaction(handle_), handle_, u"Committing transaction");
}

void TZelDatabase::Rollback() {
  CheckConnected();
  ZelCheckResult(ZelSessCancelTransaction(handle_), handle_, u"Rolling-back transaction");
}

bool TZelDatabase::InTransaction() const {
  if (!Connected()) return false;
  const int16_t level = ZelSessGetIsolationLevel(handle_);
  ZelCheckResult(level, handle_, u"Checking transaction state");
  // A negative level raises; any level above 0 counts as in a transaction.
  return level > 0;
}

void TZelDatabase::Compress() {
  CheckConnected();
  ZelCheckResult(ZelSessCompressDatabase(handle_), handle_, u"Compressing database");
}

void TZelDatabase::Backup(const String& TargetLocation, zelds::TZelDatabaseType TargetType) {
  // Runs on handle_ as it stands, with no connected check.
  ZelCheckResult(ZelSessBackupDatabase(handle_, int16_t(TargetType), TargetLocation.c_str()), handle_,
                 u"Backing up database %s", {location_});
}

template <class Step>
void TZelDatabase::WithTemporarySession(Step&& Run) {
  // Refused while connected. handle_ holds the temporary session only while Run runs, and the
  // session is deleted on either way out.
  CheckDisconnectedFor(kNameWhenConnected);
  const int16_t session = ZelCreateSession(location_.c_str());
  ZelCheckResult(session, -1, u"Establishing session \"%s\"", {location_});
  handle_ = session;
  try {
    Run(session);
  } catch (...) {
    ZelSessDelete(session);
    handle_ = 0;
    throw;
  }
  ZelSessDelete(session);
  handle_ = 0;
}

void TZelDatabase::CreateDatabase() {
  WithTemporarySession([&](int16_t Session) {
    ZelCheckResult(ZelSessCreateDatabase(Session, int16_t(databaseType_), location_.c_str(),
                                         managementLevel_ == tmlManaged, int16_t(encryptionMethod_),
                                         password_.c_str()),
                   Session, u"Creating database \"%s\"", {location_});
  });
}

void TZelDatabase::DeleteDatabase() {
  WithTemporarySession([&](int16_t Session) {
    ZelCheckResult(ZelSessDeleteDatabase(Session, location_.c_str(), password_.c_str()), Session,
                   u"Deleting database \"%s\"", {location_});
  });
}

int32_t TZelDatabase::Execute(const String& SQL, const TParams* Params) {
  // The query finds this database through the registry by DatabaseName, so the name must be unique
  // there.
  zelds::TZelQuery query;
  query.SetDatabaseName(DatabaseName());
  query.SetSQLW(SQL);
  if (Params)
    query.SetParams(*Params);
  else
    query.Params().Clear();
  query.ExecSQL();
  return query.RowsAffected();
}

void TZelDatabase::ExecuteProcedure(const String& ProcName, const std::vector<Variant>&,
                                    std::vector<Variant>& Outputs) {
  CheckConnected();
  // Outputs keep their size but are reset to empty values; the inputs are not read.
  std::fill(Outputs.begin(), Outputs.end(), Variant());
  // The entry point takes no handle list from here, so it refuses the call.
  const int16_t result = ZelRunProcedure(handle_, 0, nullptr, 0, u"", ProcName.c_str(), 0);
  ZelCheckResult(result, handle_, u"Executing procedure \"%s\"", {ProcName});
}

void TZelDatabase::LoadProgram(const String& ProgramName) {
  ZelLoadProgram(handle_, ProgramName.c_str());
  ZelLoadUnit(handle_, u"StoredProcs");
  // The check is given the session handle, a positive number: loading
  // never raises.
  ZelCheckResult(handle_, handle_, u"Loading program \"%s\"", {ProgramName});
}

void TZelDatabase::Check(TZelTable* CheckTable, TZelTable& ResultTable) {
  // The result table is closed before the check. Progress goes to CheckTable only when one is
  // given, and rltn is then 0 without one.
  ResultTable.Close();
  const int16_t rltn = CheckTable ? CheckTable->RltnHdl() : 0;
  struct ProgressScope {
    explicit ProgressScope(TZelTable* Table) {
      if (Table) ZelSetProgressDataSet(Table, Table->OnProgress);
    }
    ~ProgressScope() { ZelSetProgressDataSet(nullptr); }
  } progress(CheckTable);
  const int16_t result = ZelSessCheckTable(handle_, rltn, &ZelProgressCallback);
  // A result of 0 or below raises; a positive result is a cursor on the report.
  if (result <= 0) ZelRaiseError(handle_, u"Checking database", result);
  // The engine's cursor on the report is only for learning its name: it
  // goes once the result table has a cursor of its own (the report, a
  // temporary table, would go with the last cursor on it), so checks in a
  // row do not use up the cursor slots.
  struct CursorScope {
    int16_t Handle;
    ~CursorScope() { ZelTableDelete(Handle); }
  } cursor{result};
  TZelTableInfo info;
  ZelCheckResult(ZelRltnGetTableInfo(ZelTableGetRltnHdl(result), &info, int32_t(sizeof info)), handle_,
                 u"Checking database");
  // The result table opens the report by the file name the engine gives.
  ResultTable.SetTableName(zelclient::FieldText(info.FileName));
  ResultTable.Open();
}

void TZelDatabase::GetPropertyDescriptions(std::vector<String>* Strings) const {
  if (!Strings) return;
  // Each entry has the form "Class.Property=text".
  static const char16_t* const kDescriptions[] = {
      u"TZelDataBase.AutoDatabaseName=X", u"TZelDataBase.Connected=X",
      u"TZelDataBase.DatabaseName=Name der Datenbank", u"TZelDataBase.Location=X",
      u"TZelDataBase.PrivateDir=X",       u"TZelDataBase.Exclusive=X",
      u"TZelDataBase.ReadOnly=X",         u"TZelDataBase.DatabaseType=X",
      u"TZelDataBase.FlushMode=X",        u"TZelDataBase.IndexPageSize=X",
      u"TZelDataBase.BlobBlockSize=X",    u"TZelDataBase.AfterConnect=X",
      u"TZelDataBase.BeforeConnect=X",    u"TZelDataBase.AfterDisconnect=X",
      u"TZelDataBase.BeforeDisconnect=X", u"TZelDataBase.OnPassword=X",
  };
  for (const char16_t* d : kDescriptions) Strings->push_back(d);
}

// ---- engine callbacks --------------------------------------------------------------------------------

int16_t ZelPasswordCallback(int16_t SessHdl, const char16_t* TableName, char16_t* KeyBuffer) {
  // The handler is copied under the lock and called after it is released, with a null sender.
  TZelPasswordEvent handler;
  {
    RegistryScan scan;
    for (int i = 0; i < scan.Count(); ++i)
      if (scan.At(i)->Handle() == SessHdl) {
        handler = scan.At(i)->OnPassword;
        break;
      }
  }
  if (!handler) return 1;
  WipedKey key{String()};
  bool retry = false;
  handler(nullptr, TableName ? String(TableName) : String(), key.Text, retry);
  // At most 80 characters and a closing zero are written, so KeyBuffer must hold 81 characters.
  if (retry && KeyBuffer) {
    const size_t n = std::min(key.Text.size(), kMaxKeyLength);
    std::copy_n(key.Text.data(), n, KeyBuffer);
    KeyBuffer[n] = 0;
  }
  // 0 asks the engine to try again with the key written; 1 gives up.
  return retry ? 0 : 1;
}

void ZelChangeCallback(int16_t SessHdl, int16_t TableHdl, int32_t RecordA, int32_t RecordB) {
  // Calls from a session no registered database has, or for a table no client shows, are ignored.
  TZelDatabase* db = DatabaseOfSession(SessHdl);
  if (!db) return;
  if (zelds::IZelDatabaseClient* client = db->FindClientByTableHandle(TableHdl))
    client->RecordsChanged(RecordA, RecordB);
}

// ---- free expressions -------------------------------------------------------------------------------------

namespace {

// The value the call interface wrote: the stored form of the language's
// type for that column type (a leading null byte where the type has one).
bool DecodeResult(int16_t ColumnType, const std::vector<uint8_t>& Buffer, Variant& Value) {
  // Types other than the six handled return false and leave Value untouched. Wide strings read the
  // whole buffer; every other type reads at most its own data size.
  const TZelDataType* type = TZelDataType::GetVelmoPLDataType(ColumnType);
  if (!type) return false;
  const bool indicator = type->HasNullByte();
  const int32_t whole = int32_t(Buffer.size());
  const int32_t size = ColumnType == zel::ctWideString ? whole : std::min(type->GetDataSize(), whole);
  const uint8_t* b = Buffer.data();
  switch (ColumnType) {
    case zel::ctFloat: {
      double v = 0;
      Value = ReadFieldDouble(b, 0, size, v, 6, indicator) ? Variant(v) : Variant::Null();
      return true;
    }
    case zel::ctDate: {
      int32_t packed = 0;
      // A packed date of 0 is read as null.
      if (!ReadFieldInt32(b, 0, size, packed, 6, indicator) || packed == 0) {
        Value = Variant::Null();
      } else {
        Value = Variant::FromDate(ZelTimeStampToDateTime(DaysTicksToZelTimeStamp(PackedDateToDays(packed), 0)));
      }
      return true;
    }
    case zel::ctTime: {
      int64_t ticks = 0;
      Value = ReadFieldTicks(b, 0, size, ticks, 6, indicator)
                  ? Variant::FromDate(ZelTimeStampToDateTime(DaysTicksToZelTimeStamp(0, ticks)))
                  : Variant::Null();
      return true;
    }
    case zel::ctTimeStamp: {
      TZelTimeStamp stamp{};
      Value = ReadFieldTimeStamp(b, 0, size, stamp, 6, indicator) ? Variant::FromDate(ZelTimeStampToDateTime(stamp))
                                                                   : Variant::Null();
      return true;
    }
    case zel::ctWideString: {
      String text;
      Value = ReadFieldWideString(b, 0, size, text, 6, indicator) ? Variant(text) : Variant::Null();
      return true;
    }
    case zel::ctBigInt: {
      int64_t v = 0;
      Value = ReadFieldInt64(b, 0, size, v, 6, indicator) ? Variant(static_cast<long long>(v)) : Variant::Null();
      return true;
    }
    default:
      return false;
  }
}

// Runs Call on Buffer, doubling the buffer while the engine answers that
// it is too small: a long expression or a long text value still fits.
template <class Call>
int16_t WithGrowingBuffer(std::vector<uint8_t>& Buffer, Call&& Run) {
  // Each retry doubles the buffer (512, 1024, 2048 and on). Once it reaches 64 MiB, the too-small
  // answer is returned to the caller. The calls read the buffer's data and size afresh, so each
  // retry sees the new one.
  constexpr size_t kLargestBuffer = size_t(64) << 20;
  for (;;) {
    const int16_t result = Run();
    if (result != kBufferTooSmall || Buffer.size() >= kLargestBuffer) return result;
    Buffer.assign(Buffer.size() * 2, 0);
  }
}

}  // namespace

void ZelEvaluateFreeExpression(int16_t SessHdl, const std::vector<int16_t>& Tables, int Count, Variant& Value,
                               const String& Expression) {
  int16_t context = 0;
  // A negative context from the engine is treated as 0, and no context is set when Count is 0.
  if (Count > 0) context = std::max<int16_t>(0, ZelSetContextClass(SessHdl, int16_t(Count)));
  const int32_t tableCount = int32_t(Tables.size());
  std::vector<uint8_t> tokens(512, 0);
  const int16_t resultType = WithGrowingBuffer(tokens, [&] {
    return ZelSessTokenize(SessHdl, context, Tables.data(), tableCount, tokens.data(), Expression.c_str(),
                           int32_t(tokens.size()));
  });
  // The token type returned is handed to the evaluation; a negative one raises with the
  // expression.
  if (resultType < 0) ZelRaiseExpressionError(SessHdl, Expression, resultType);
  std::vector<uint8_t> result(8192, 0);
  const int16_t valueType = WithGrowingBuffer(result, [&] {
    return ZelEvaluateExpression(SessHdl, context, Tables.data(), tableCount, resultType, tokens.data(),
                                 int32_t(tokens.size()), result.data(), int32_t(result.size()));
  });
  if (valueType < 0) ZelRaiseExpressionError(SessHdl, Expression, valueType);
  // A result type DecodeResult does not know leaves Value as it was.
  DecodeResult(valueType, result, Value);
}
