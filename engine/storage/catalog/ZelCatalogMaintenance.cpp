// Looking after a whole database: checking tables into "CheckResults",
// backing the database up into a new directory or compound file, and
// compacting a single-file database.
//
// A backup copies the table files as they lie on disk, so each table is
// read-locked and flushed first: pages this session changed but the delayed
// unlock has not yet written would otherwise be missing from the copy. The
// target is made by the backup itself and never named by a table: each file
// goes in under its name alone, so nothing is written outside it, and a
// failed backup removes the target again, so that a partial copy neither
// passes for a backup nor blocks the next attempt.
#include <algorithm>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/KxUtils.h"
#include "engine/foundation/files/KxCompoundFile.h"
#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "engine/storage/catalog/ZelCatalog.h"

using namespace zel;

namespace {

struct TColumnSpec {
  const char16_t* Name;
  int16_t Type;
  int32_t Size;
  uint32_t Options;
  const char16_t* TypeDetail;
};

// Column definitions made the way a table makes its own columns.
std::unique_ptr<TZelColumnDefs> MakeColumnDefs(TZelServices* Services, std::initializer_list<TColumnSpec> Specs) {
  TZelBaseTable scratch(Services);
  scratch.SetLevel(6);
  for (const TColumnSpec& c : Specs)
    if (const int16_t r = scratch.AddColumn(c.Name, c.Type, c.Size, c.Options, c.TypeDetail, String()); r < 0)
      throw EZelEngine(int16_t(-r), {String(c.Name)});
  auto defs = std::make_unique<TZelColumnDefs>();
  for (int16_t i = 1; i <= scratch.GetColumnCount(); ++i) defs->Add(scratch.GetColumnDef(i)->Clone());
  return defs;
}

String NameWithoutDirectory(const String& Path) {
  String dir, base, ext;
  SplitFileName(Path, dir, base, ext);
  return base + ext;
}

// Copies one file whole between two file systems; 0, or the engine code of
// what failed (recorded by the caller with the right name).
constexpr int32_t kCopyChunk = 65536;
constexpr int32_t kOpenShared = 64;

int16_t CopyWhole(TKxFileSystem& From, const String& Source, TKxFileSystem& To, const String& Target) {
  const int32_t out = To.CreateFile(Target);
  if (!TKxFileSystem::IsValidHandle(out)) return -err::kWriteFile;
  const int32_t in = From.OpenFile(Source, kOpenShared);
  if (!TKxFileSystem::IsValidHandle(in)) {
    To.CloseFile(out);
    return -err::kReadFile;
  }
  std::vector<uint8_t> buffer(kCopyChunk);
  int16_t result = 0;
  const int64_t size = From.GetFileSize(in);
  for (int64_t pos = 0; pos < size && result == 0; pos += kCopyChunk) {
    const int32_t count = int32_t(std::min<int64_t>(kCopyChunk, size - pos));
    if (From.FileRead(in, buffer.data(), count, pos) != count)
      result = -err::kReadFile;
    else if (To.FileWrite(out, buffer.data(), count, pos) != count)
      result = -err::kWriteFile;
  }
  From.CloseFile(in);
  To.CloseFile(out);
  return result;
}

}  // namespace

TZelRltnIdx TZelCatalog::CheckTable(TZelRltnIdx RltnIdx, ProgressCallback Progress) {
  if (RltnIdx != 0 && !IsValidRltnIdx(RltnIdx)) return 0;
  TZelRltnIdx results = 0;
  try {
    auto defs = MakeColumnDefs(FServices, {{u"TableName", ctString, 40, kColNullable, u""},
                                           {u"ObjectType", ctEnum, 0, 0, u"Meta,Table,Index,Blob"},
                                           {u"ObjectName", ctString, 40, kColNullable, u""},
                                           {u"Severity", ctByte, 0, 0, u""},
                                           {u"Description", ctString, 255, 0, u""}});
    results = CreateAndOpenTempTable(u"CheckResults", *defs);
  } catch (const EZelEngine& e) {
    return FServices->SetLastError(e);
  }
  if (results < 0) return results;
  TZelRelation* report = GetRelation(results);
  if (RltnIdx != 0) {
    GetRelation(RltnIdx)->Check(report, Progress);
    return results;
  }
  int16_t failed = 0;
  bool all = true;
  for (TZelRltnIdx i = 1; i <= kMaxRltnIdx; ++i) {
    TZelRelation* relation = GetRelation(i);
    if (!relation) continue;
    if (const int16_t r = relation->Check(report, Progress); r < 0) {
      failed = r;
      if (r == -err::kOperationCanceled) all = false;
    }
  }
  return all && failed < 0 ? failed : results;
}

int16_t TZelCatalog::CompressDatabase() {
  auto* compound = dynamic_cast<TKxCompoundFileIntf*>(FServices->DataFileSystem());
  if (!compound) return 0;
  CloseUnneededTables(false, true);
  try {
    compound->Compress();
    return 0;
  } catch (const EZelEngine& e) {
    FServices->SetLastError(e);
  } catch (const EInOutError&) {
    FServices->SetLastError(err::kWriteFile, {compound->FileName()});
  } catch (const EKxCompoundFileError&) {
    FServices->SetLastError(err::kWriteFile, {compound->FileName()});
  }
  return -100;
}

void TZelCatalog::BackupDatabase(int32_t DatabaseType, const String& FileName) {
  if (FManagementLevel == tmlUnmanaged) OpenAllTables();
  // Every stored table that goes into the backup, in index order.
  std::vector<TZelBaseTable*> tables;
  TZelRltnIdxVector locked;
  locked.fill(-1);
  int count = 0;
  for (TZelRltnIdx i = 1; i <= kMaxRltnIdx; ++i) {
    auto* table = dynamic_cast<TZelBaseTable*>(GetRelation(i));
    if (!table || !table->GetActive() || table->Temporary) continue;
    tables.push_back(table);
    AddRltnIdxToVector(locked, count, i);
  }
  if (AcquireReadLocks(locked) < 0) throw EZelEngine(9999, {});

  std::unique_ptr<TKxFileSystem> target;
  String targetName;
  bool made = false;
  // Undoes what the backup made; the error being raised stays the last one.
  auto removeTarget = [&] {
    if (!made) return;
    if (auto* compound = dynamic_cast<TKxCompoundFileIntf*>(target.get())) {
      compound->Close();
      target.reset();
      TKxOSFileSystem host;
      host.DeleteFile(targetName);
    } else {
      target.reset();
      try {
        ClearDirectory(IncludeTrailingPathDelimiter(targetName), false);
      } catch (const Exception&) {
      }
      TKxOSFileSystem host;
      host.RemoveDir(targetName);
    }
  };
  try {
    TKxOSFileSystem host;
    if (DatabaseType != 0) {
      String dir, base, ext;
      SplitFileName(FileName, dir, base, ext);
      targetName = ext.empty() ? FileName + u".zeld" : FileName;
      if (host.FileExists(targetName) || host.DirectoryExists(targetName))
        throw EZelEngine(err::kFileOrDirectoryExists, {targetName});
      if (!dir.empty() && !host.ForcePath(dir)) throw EZelEngine(err::kWriteFile, {dir});
      auto compound = std::make_unique<TKxCompoundFileIntf>(targetName);
      compound->NewFile();
      made = true;
      compound->Open();
      target = std::move(compound);
    } else {
      targetName = FileName;
      while (targetName.size() > 1 && targetName.back() == u'/') targetName.pop_back();
      if (host.FileExists(targetName) || host.DirectoryExists(targetName))
        throw EZelEngine(err::kFileOrDirectoryExists, {targetName});
      String dir, base, ext;
      SplitFileName(targetName, dir, base, ext);
      if (!dir.empty() && !host.ForcePath(dir)) throw EZelEngine(err::kWriteFile, {dir});
      // Made here, never taken over: a directory that appeared meanwhile
      // is refused like one that was there.
      if (!host.CreateDir(targetName)) throw EZelEngine(err::kFileOrDirectoryExists, {targetName});
      made = true;
      auto os = std::make_unique<TKxOSFileSystem>();
      os->SetBaseDirectory(IncludeTrailingPathDelimiter(targetName));
      target = std::move(os);
    }
    for (TZelBaseTable* table : tables) {
      if (const int16_t r = table->Flush(true); r < 0) throw EZelEngine(9999, {});
      std::vector<String> files;
      table->GetFileNames(files);
      TKxFileSystem* source = FileSystemFor(table->FileName());
      if (!source) throw EZelEngine(err::kReadFile, {table->FileName()});
      for (const String& file : files) {
        if (!source->FileExists(file)) continue;
        const String name = NameWithoutDirectory(file);
        const String inTarget = DatabaseType != 0 ? String(1, static_cast<TKxCompoundFileIntf*>(target.get())->Delimiter()) + name : IncludeTrailingPathDelimiter(targetName) + name;
        const int16_t r = CopyWhole(*source, file, *target, inTarget);
        if (r == -err::kWriteFile) throw EZelEngine(err::kWriteFile, {file});
        if (r < 0) throw EZelEngine(err::kReadFile, {file});
      }
    }
    ReleaseReadLocks(locked);
    if (auto* compound = dynamic_cast<TKxCompoundFileIntf*>(target.get())) compound->Close();
  } catch (...) {
    ReleaseReadLocks(locked);
    removeTarget();
    throw;
  }
}
