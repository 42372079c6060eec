#include "engine/client/ZelLocalSession.h"

#include "engine/client/ZelCursor.h"

#include <fcntl.h>

#include "engine/client/ZelCallInterface.h"
#include "engine/foundation/KxUtils.h"
#include "engine/foundation/files/KxCompoundFile.h"
#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/files/KxHostFile.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/language/procedural/VrcCalculations.h"
#include "engine/language/procedural/VrcContext.h"
#include "engine/language/procedural/VrcInterpreter.h"
#include "engine/language/procedural/VrcLibrary.h"
#include "engine/language/procedural/VrcProgram.h"
#include "engine/language/procedural/VrcStorageLinks.h"
#include "engine/language/sql/ZelSqlCalculations.h"
#include "engine/language/sql/ZelStatementTextCache.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/files/ZelLockFile.h"
#include "engine/storage/files/ZelRedoLog.h"
#include "engine/storage/pages/ZelPageMan.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "platform/os/OsRandom.h"

using zelclient::path::DirectoryOf;
using zelclient::path::HasExtension;

namespace {

constexpr int16_t kCannotCreateDatabase = -54;
constexpr int32_t kStationRange = 2147483647;
constexpr int kMaxStationDraws = 1000;
constexpr int16_t kDefaultLevel = 6;

// What a path names on the host, after the case-insensitive lookup of its
// components.
enum class PathKind { None, File, Directory };

PathKind KindOf(const String& Path) {
  if (Path.empty()) return PathKind::Directory;
  TKxOSFileSystem probe;
  zel::host::FileInfo info;
  if (!zel::host::PathInfo(probe.HostPath(Path), info)) return PathKind::None;
  return info.directory ? PathKind::Directory : PathKind::File;
}

// Deletes a host file when it is there; failures are not reported.
void DeleteIfPresent(const String& Path) {
  TKxOSFileSystem fs;
  if (KindOf(Path) == PathKind::File) fs.DeleteFile(Path);
}

// The names a stored table's lock, move and rollback-log files and its
// flush journals have beside its file set, whatever its level and kind.
void AddCompanionFiles(const String& DataFile, const std::vector<String>& FileSet, std::vector<String>& Out) {
  const String ext = zelclient::path::ExtensionOf(DataFile);
  const String base = DataFile.substr(0, DataFile.size() - ext.size());
  for (int level : {5, 6})
    for (bool link : {false, true}) {
      Out.push_back(TZelLockFile::LockFileName(base, level, link));
      Out.push_back(TZelLockFile::MoveFileName(base, level, link));
      Out.push_back(TZelRedoLog::LogFileName(DataFile, level, link));
    }
  for (const String& file : FileSet) Out.push_back(file + u".jnl");
  Out.push_back(DataFile + u".jng");
}

}  // namespace

TZelLocalSession::TZelLocalSession() : FStatementTexts(std::make_unique<zel::sql::TZelStatementTextCache>()) {}

TZelLocalSession::~TZelLocalSession() { Uninitialize(); }

bool TZelLocalSession::GetIsOpen() { return FServices && FServices->DataFileSystem() != nullptr; }

int16_t TZelLocalSession::Initialize(int16_t SessionHdl) {
  FConnectionId = -1;
  FHandle = SessionHdl;
  FServices = std::make_unique<TZelServices>(SessionHdl);
  FServices->SetOnCreateCalculation(
      [this](TZelExpressionSyntax Kind, const String& Source) { return DoCreateCalculation(Kind, Source); });
  FServices->SetOnCreateCondition(
      [this](TZelExpressionSyntax Kind, const String& Source) { return DoCreateCondition(Kind, Source); });
  // A station number of 0 would mean "no station" in the tables' lock files.
  uint32_t station = 0;
  for (int i = 0; station == 0 && i < kMaxStationDraws; ++i) station = os::Random(kStationRange);
  if (station == 0) station = 1;
  FServices->SetStationId(station);
  FServices->SetStationName(os::Utf8ToString(std::to_string(station)));
  FConnectionId = int32_t(station);
  FServices->SetLogLevel(0);
  FVrcProgram = std::make_unique<TVrcProgram>();
  FMachine = std::make_unique<TVrcMachine>();
  FCompiler = std::make_unique<TVrcCompiler>();
  FInterpreter = std::make_unique<TVrcInterpreter>();
  FCatalog = std::make_unique<TZelCatalog>(FServices.get());
  // The catalog left these to its session: names and handles of its own
  // relations.
  FServices->SetOnFindRltnIdx([this](const String& TableName) { return FCatalog->FindRltnIdx(TableName); });
  FServices->SetOnCalcRltnHdl([this](TZelRltnIdx RltnIdx) { return FCatalog->CalcRltnHdl(RltnIdx); });
  return 0;
}

void TZelLocalSession::Uninitialize() {
  // The kept trees were made for the catalog that goes.
  FStatementTexts->Clear();
  CloseDb();
  FInterpreter.reset();
  FCompiler.reset();
  FVrcProgram.reset();
  FMachine.reset();
  FCatalog.reset();
  FServices.reset();
}

std::unique_ptr<zel::TableCursorIntf> TZelLocalSession::CreateCursor(int16_t TableHdl, const String& Tag,
                                                                     TZelRltnIdx RltnIdx) {
  return std::make_unique<TZelCursor>(TableHdl, Tag, RltnIdx, this);
}

// ---- factories -------------------------------------------------------------------------

std::unique_ptr<TZelCalculation> TZelLocalSession::DoCreateCalculation(TZelExpressionSyntax Kind,
                                                                       const String& Source) {
  switch (Kind) {
    case tesVelmoPL:
      return std::make_unique<TZelVrcCalculation>(Source, FInterpreter.get(), FCompiler.get(), FContext.get(),
                                                  FDbEnvironment.get());
    case tesVelmoSQL:
      return std::make_unique<TZelSqlCalculation>(Source, FContext.get(), FDbEnvironment.get());
  }
  return nullptr;
}

std::unique_ptr<TZelCondition> TZelLocalSession::DoCreateCondition(TZelExpressionSyntax Kind,
                                                                   const String& Source) {
  switch (Kind) {
    case tesVelmoPL:
      return std::make_unique<TZelVrcCondition>(Source, FInterpreter.get(), FCompiler.get(), FContext.get(),
                                                FDbEnvironment.get());
    case tesVelmoSQL:
      return std::make_unique<TZelSqlCondition>(Source, FContext.get(), FDbEnvironment.get());
  }
  return nullptr;
}

// ---- opening and closing ------------------------------------------------------------------

String TZelLocalSession::ControlFileName(const String& Location) {
  String dir = Location;
  while (!dir.empty() && zel::host::IsDelimiter(dir.back())) dir.pop_back();
  String element = zelclient::path::LastElement(dir);
  if (dir.empty() && !Location.empty()) return String();  // the root has no name to give it
  if (element == u"." || element == u"..") {
    // Names the directory only by the way there: its own name is on the host.
    TKxOSFileSystem probe;
    element = zelclient::path::LastElement(os::Utf8ToString(zel::host::RealPath(probe.HostPath(dir))));
    if (element.empty()) return String();
  }
  if (Location.empty()) {
    // The current directory: named after its own last element.
    const std::string real = zel::host::RealPath(".");
    element = zelclient::path::LastElement(os::Utf8ToString(real));
    return element.empty() ? String() : element + kSingleFileExtension;
  }
  return dir + zel::host::DelimiterOf(dir) + element + kSingleFileExtension;
}

int16_t TZelLocalSession::OpenDb() {
  int16_t result = OpenServices();
  if (result == 0) result = OpenCatalog();
  if (result < 0) {
    FreeLanguageContext();
    CloseServices();
  }
  return result;
}

int16_t TZelLocalSession::OpenServices() {
  String location = FCatalog->Location();
  bool single = false;
  switch (KindOf(location)) {
    case PathKind::File:
      if (TKxCompoundFileIntf::IsCompoundFile(location))
        single = true;
      else
        location = DirectoryOf(location);
      break;
    case PathKind::None:
      if (HasExtension(location)) return FServices->SetLastError(zel::err::kFileNotFoundOrAccessDenied, {location});
      location += kSingleFileExtension;
      single = true;
      break;
    case PathKind::Directory:
      break;
  }
  // The catalog names its tables from the location, and the file systems
  // resolve relative names from their base, the location itself: a relative
  // location would be taken twice. One database also keeps one name, so
  // that sessions share its file systems whichever way they named it.
  if (!location.empty() && !IsAbsolutePath(location)) {
    const std::string current = zel::host::RealPath(".");
    if (!current.empty()) location = ExpandRelativePath(os::Utf8ToString(current), location);
  }
  // Inside a compound file the tables live at its root: the catalog names
  // them from there.
  FCatalog->SetLocation(single ? String() : location);

  TZelPageManager& pages = GetPageManager();
  const String base = single ? String() : location;
  TKxFileSystem* os = pages.GetFileSystem(base);
  if (!os) {
    auto fs = std::make_unique<TKxOSFileSystem>();
    fs->SetBaseDirectory(base);
    pages.AddFileSystem(base, std::move(fs), os);
  }
  FServices->SetOSFileSystem(os);

  TKxFileSystem* data = pages.GetFileSystem(location);
  if (data && single && FCatalog->Exclusive()) {
    pages.ReleaseFileSystem(data);
    return FServices->SetLastError(130, {});
  }
  if (!data) {
    auto compound = std::make_unique<TKxCompoundFileIntf>(location);
    try {
      compound->SetReadOnly(FCatalog->ReadOnly());
      compound->SetExclusive(FCatalog->Exclusive());
      compound->Open();
    } catch (...) {
      compound.reset();
      return FServices->SetLastError(zel::err::kFileNotFoundOrAccessDenied, {location});
    }
    pages.AddFileSystem(location, std::move(compound), data);
  }

  auto lock = std::make_unique<TKxOSFileSystem>();
  if (single) {
    FServices->SetDatabaseType(dbtSingleFile);
    lock->SetBaseDirectory(DirectoryOf(location));
  } else {
    FServices->SetDatabaseType(dbtDbDirectory);
    lock->SetBaseDirectory(location);
  }
  FServices->SetDataFileSystem(data);
  FServices->SetLockFileSystem(std::move(lock));
  if (!single) {
    // Marks the directory as a database for other programs; a directory
    // that cannot take it still opens.
    const String control = ControlFileName(location);
    if (!control.empty() && KindOf(control) == PathKind::None) {
      TKxOSFileSystem fs;
      const int fd = zel::host::Open(fs.HostPath(control), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        zel::host::WriteAll(fd, kControlText, std::char_traits<char>::length(kControlText));
        zel::host::Close(fd);
      }
    }
  }
  return 0;
}

int16_t TZelLocalSession::OpenCatalog() {
  FCatalogLink = std::make_unique<vrc::CatalogLink>(*FCatalog);
  FDbEnvironment = std::make_unique<TVrcDbEnvironment>(&GetVrcLibrary(), FCatalogLink.get());
  FAccessorLink = std::make_unique<vrc::AccessorSetLink>(FCatalog->AccessorSet());
  FContext = std::make_unique<TVrcContext>(&GetVrcLibrary(), FAccessorLink.get());
  ApplyHostAccess();
  int16_t result = 0;
  try {
    FCatalog->Open();
  } catch (const EZelEngine& e) {
    result = FServices->SetLastError(e);
  } catch (const std::exception& e) {
    result = zelclient::RecordException(*FServices, e);
  }
  // An exception that only unwound (its error recorded earlier) still fails.
  if (result == 0 && !FCatalog->IsOpen()) result = FServices->SetLastError(zel::err::kUnknownError, {});
  return result;
}

void TZelLocalSession::SetHostAccess(bool Allow, std::vector<String> PermittedDirectories) {
  FAllowHostIO = Allow;
  FPermittedDirectories = std::move(PermittedDirectories);
  ApplyHostAccess();
}

void TZelLocalSession::ApplyHostAccess() {
  if (!FContext) return;
  FContext->SetAllowHostIO(FAllowHostIO);
  FContext->SetPermittedDirectories(FPermittedDirectories);
}

void TZelLocalSession::FreeLanguageContext() {
  FContext.reset();
  FDbEnvironment.reset();
  FAccessorLink.reset();
  FCatalogLink.reset();
}

int16_t TZelLocalSession::CloseDb() {
  FreeLanguageContext();
  if (FCatalog) FCatalog->Close();
  CloseServices();
  return 0;
}

void TZelLocalSession::CloseServices() {
  if (!FServices) return;
  TZelPageManager& pages = GetPageManager();
  if (TKxFileSystem* data = FServices->DataFileSystem()) {
    FServices->SetDataFileSystem(nullptr);
    pages.ReleaseFileSystem(data);
  }
  if (TKxFileSystem* lock = FServices->LockFileSystem()) {
    lock->Close();
    FServices->SetLockFileSystem(nullptr);
  }
  if (TKxFileSystem* os = FServices->OSFileSystem()) {
    FServices->SetOSFileSystem(nullptr);
    pages.ReleaseFileSystem(os);
  }
}

// ---- creating and deleting databases ---------------------------------------------------------

int16_t TZelLocalSession::CreateDatabase(int16_t DatabaseType, const String& DatabaseName, const String& Key,
                                         int16_t EncryptionMethod, bool CreateSystemTables) {
  if (GetIsOpen()) throw Exception(u"Session must not be open to create a new database.");
  int16_t result = kCannotCreateDatabase;
  // Where the system tables go: the new file itself, not whatever else the
  // name without its extension may name (a directory of that name).
  String location = DatabaseName;
  if (DatabaseType == 1) {
    const String name = HasExtension(DatabaseName) ? DatabaseName : DatabaseName + kSingleFileExtension;
    location = name;
    const String dir = DirectoryOf(name);
    if (KindOf(name) == PathKind::None && (dir.empty() || ForceDirs(dir))) {
      TKxCompoundFileIntf compound(name);
      compound.SetPageSize(8192);
      compound.NewFile();
      result = 0;
    }
  } else if (!DatabaseName.empty() && ForceDirs(DatabaseName)) {
    result = 0;
  }
  if (result == 0 && CreateSystemTables) {
    FCatalog->SetLocation(location);
    FCatalog->SetReadOnly(false);
    FCatalog->SetSharedReadOnly(false);
    result = OpenDb();
    if (result == 0) result = this->CreateSystemTables(Key, EncryptionMethod);
    CloseDb();
    if (result < 0) result = kCannotCreateDatabase;
  }
  return result;
}

int16_t TZelLocalSession::CreateSystemTables(const String& Key, int16_t EncryptionMethod) {
  struct Column {
    const char16_t* Name;
    int16_t Type;
    int32_t Size;
    uint32_t Options;
  };
  auto create = [&](const char16_t* Table, int32_t Capacity, std::initializer_list<Column> Columns) -> int16_t {
    TZelBaseTable scratch(FServices.get());
    scratch.SetLevel(kDefaultLevel);
    for (const Column& c : Columns)
      if (const int16_t r = scratch.AddColumn(c.Name, c.Type, c.Size, c.Options, String(), String()); r < 0)
        return r;
    TZelColumnDefs defs;
    for (int16_t i = 1; i <= scratch.GetColumnCount(); ++i) defs.Add(scratch.GetColumnDef(i)->Clone());
    return FCatalog->CreateTable(Table, String(), nullptr, rfmAll, nullptr, nullptr, nullptr, nullptr, defs,
                                 Capacity, kDefaultLevel, Key, TZelEncryptionMethod(EncryptionMethod));
  };
  constexpr int16_t kString = zel::ctWideString, kSmallInt = zel::ctSmallInt, kInteger = zel::ctInteger;
  int16_t result = create(u"sys_UserTables", 1000,
                          {{u"Name", kString, 44, 0}, {u"FileName", kString, 255, 0}, {u"Key", kString, 40, 16}});
  if (result < 0) return result;
  return create(u"sys_UserColumns", 10000,
                {{u"Table", kString, 44, 0},
                 {u"Name", kString, 40, 0},
                 {u"DataType", kSmallInt, 0, 0},
                 {u"Param", kInteger, 0, 0},
                 {u"SelectOfLink", kString, 128, 0},
                 {u"RangeOrFormula", kString, 128, 0},
                 {u"Default", kString, 128, 0}});
}

int16_t TZelLocalSession::DeleteDatabase(const String& DatabasePath, const String& Key) {
  if (GetIsOpen()) throw Exception(u"Session must not be open to delete a database.");
  FCatalog->SetLocation(DatabasePath);
  FCatalog->SetKey(Key);
  FCatalog->SetExclusive(true);
  FCatalog->SetReadOnly(false);
  FCatalog->SetDeepFlush(false);
  if (const int16_t r = OpenDb(); r != 0) return r;
  int16_t result = 0;
  // Only the database's own files go: the tables it deletes with what is
  // left of their file sets, and its control file. The directory may hold
  // other files (the register's database is the program's directory).
  std::vector<String> leftovers;
  try {
    // A table that does not open (its key not given, say) says why in the
    // last error.
    FServices->ClearLastError();
    FCatalog->OpenAllTables();
    std::vector<String> listed;
    FCatalog->GetTableNames(listed);
    for (TZelRltnIdx i = 1; i <= TZelCatalog::kMaxRltnIdx; ++i)
      if (auto* table = dynamic_cast<TZelBaseTable*>(FCatalog->GetRelation(i)); table && !table->Temporary) {
        std::vector<String> files;
        table->GetFileNames(files);
        AddCompanionFiles(table->FileName(), files, leftovers);
      }
    // Deleting a table deletes its link tables too, and a table another
    // relation still uses refuses: so rounds, highest index first.
    const int32_t rounds = FCatalog->RelationCount();
    int16_t failure = 0;
    for (int32_t round = 0; round < rounds && FCatalog->RelationCount() > 0; ++round)
      for (TZelRltnIdx i = FCatalog->MaxRltnIdx(); i >= 1; --i)
        if (FCatalog->IsValidRltnIdx(i))
          if (const int16_t r = FCatalog->DeleteTable(i, rfmAll, true); r != 0) failure = r;
    // A table left over keeps the database: its control file stays.
    if (FCatalog->RelationCount() > 0)
      result = failure != 0 ? failure
                            : FServices->SetLastError(zel::err::kCannotDeleteFiles, {FCatalog->Location()});
    // So does a table that would not open: it is still there, protected by
    // its key, and the database with it.
    for (size_t i = 0; result == 0 && i < listed.size(); ++i)
      if (FCatalog->ExistsTable(listed[i])) {
        const int32_t reason = FServices->LastErrorCode();
        result = reason > 0 ? int16_t(-reason) : FServices->SetLastError(zel::err::kCannotDeleteFiles, {listed[i]});
      }
  } catch (...) {
    CloseDb();
    throw;
  }
  auto* compound = dynamic_cast<TKxCompoundFileIntf*>(FServices->DataFileSystem());
  const bool single = compound != nullptr;
  const String location = single ? compound->FileName() : FCatalog->Location();
  CloseDb();
  if (result != 0) return result;
  if (single) {
    DeleteIfPresent(location);
  } else {
    for (const String& file : leftovers) DeleteIfPresent(file);
    if (const String control = ControlFileName(location); !control.empty()) DeleteIfPresent(control);
  }
  return 0;
}

void TZelLocalSession::CompileProgram(TVrcUnitList& Units, const String& SearchPath, const String&) {
  CheckPrecondition(FDbEnvironment != nullptr, u"CompileProgram needs an open database");
  FVrcProgram->Clear();
  FDbEnvironment->SetAvailableRltnIdxs(FCatalog->LegalFiles());
  FCompiler->Compile(Units, SearchPath, FVrcProgram.get(), FDbEnvironment.get());
}
