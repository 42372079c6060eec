// Renaming a stored table with all its files: data, memo and blob files and
// the files of the indexes whose names carry the table's name.
//
// A table is never left half renamed. Every target is checked before the
// table closes (a taken name fails with nothing changed); then the files are
// renamed one by one, and when one cannot be, those already renamed get
// their old names back and the table opens again under its old name; so
// does a table that does not open again under its new name. The data file's
// index-name list changes only once every file has its new name, and goes
// back with them.
#include <memory>
#include <utility>
#include <vector>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/text/KxCollation.h"
#include "engine/storage/tables/ZelBaseTable.h"

using namespace zel;

namespace {

constexpr int16_t kNoSysIndex = -9999;

struct TFileMove {
  String From, To;
};

// A name part every host can call a file: not empty, no "." or "..", no
// control character and none of the characters file names may not hold on
// the systems tables are shared with.
bool IsValidTableFileBase(const String& Base) {
  if (Base.empty() || Base == u"." || Base == u"..") return false;
  for (char16_t c : Base)
    if (c < 0x20 || String(u"<>:\"/\\|?*").find(c) != String::npos) return false;
  return true;
}

// Whether two names reach one file: the host keeps names apart that differ
// in accents or letter case, so only the files can tell. A name that names
// no file is no other file's.
bool IsSameFile(TKxFileSystem& FileSystem, const String& A, const String& B) {
  if (A == B) return true;
  zel::FileIdentity a, b;
  if (FileSystem.GetPathIdentity(A, a) && FileSystem.GetPathIdentity(B, b)) return a == b;
  // A file system without identities (a compound file) looks its names
  // up under the collation, as it always did.
  return CompareTextCollated(A, B) == 0;
}

}  // namespace

int16_t TZelBaseTable::Rename(const String& NewName) {
  if (!GetActive()) return FServices->SetLastError(err::kFileNotFoundOrAccessDenied, {FFileName});
  String oldDir, oldBase, oldExt, newDir, newBase, newExt;
  SplitFileName(FFileName, oldDir, oldBase, oldExt);
  SplitFileName(NewName, newDir, newBase, newExt);
  if (!IsValidTableFileBase(newBase)) return FServices->SetLastError(err::kInvalidTableOrIndexName, {NewName});
  const String oldFileName = FFileName;
  const String newFileName = oldDir + newBase + oldExt;
  TKxFileSystem* fileSystem = GetFileSystem();

  // The new names of every file and of the indexes whose names carry the
  // table's name (system and temporary indexes below level 4), worked out
  // under the new name.
  struct TIndexName {
    TZelIndexFile* Index;
    int16_t SysType;
    int32_t TempNumber;
  };
  std::vector<TIndexName> indexes;
  for (int i = GetFirstIndexNo(); i <= GetLastIndexNo(); ++i) {
    TZelIndexFile* index = GetIndexFile(TZelIndexNo(i));
    if (!index) continue;
    const bool automatic = index->Kind() == tikAdl || index->Kind() == tikConstraint;
    indexes.push_back({index, automatic ? GetSysIndexType(index->Name()) : kNoSysIndex,
                       index->Kind() == tikTemporary ? GetTempIndexNumber(index->Name()) : -1});
  }
  std::vector<TFileMove> moves{{oldFileName, newFileName}};
  if (HasMemo()) moves.push_back({GetMemoFileName(), String()});
  if (HasBlob()) moves.push_back({GetBlobFileName(), String()});
  const size_t tableFiles = moves.size();
  std::vector<std::pair<String, String>> listNames;  // index-name list: old, new
  SetFileName(newFileName);
  try {
    if (HasMemo()) moves[1].To = GetMemoFileName();
    if (HasBlob()) moves[tableFiles - 1].To = GetBlobFileName();
    for (const TIndexName& entry : indexes) {
      String name = entry.Index->Name();
      if (entry.SysType != kNoSysIndex) name = GetSysIndexName(entry.SysType);
      if (entry.TempNumber >= 0) name = CalcTempIndexName(entry.TempNumber);
      if (name.empty()) name = entry.Index->Name();
      const String file = CalcIndexFileName(name);
      if (file != entry.Index->FileName()) moves.push_back({entry.Index->FileName(), file});
      if (name != entry.Index->Name()) listNames.push_back({entry.Index->Name(), name});
    }
    for (int32_t no = 1; no <= GetFullTextIndexCount(); ++no)
      if (TZelFulltextIndex* index = GetFullTextIndex(no))
        moves.push_back({index->FileName(), CalcFullTextFileName(index->Name())});
  } catch (const EZelEngine& e) {
    SetFileName(oldFileName);
    return FServices->SetLastError(e);
  }
  SetFileName(oldFileName);
  if (!fileSystem) return FServices->SetLastError(err::kWriteFile, {newFileName});
  // A name another file has fails before anything changes; the table's own
  // file under another spelling is renamed to the new one.
  for (const TFileMove& move : moves)
    if (fileSystem->FileExists(move.To) && !IsSameFile(*fileSystem, move.From, move.To))
      return FServices->SetLastError(err::kWriteFile, {move.To});

  if (const int16_t r = Flush(true); r < 0) return r;
  const String key = GetKey();
  const uint16_t rights = FRights;
  Close();

  auto reopen = [&](const String& Name) -> int16_t {
    SetFileName(Name);
    SetKey(key);
    FRights = rights;
    if (const int16_t r = Open(false); r < 0) return r;
    if (!listNames.empty()) {
      // The list read from the renamed data file still has the old names;
      // one put back after a failed reopen may have the new ones already.
      const bool renamed = Name == newFileName;
      bool changed = false;
      for (String& listed : FDataFile->IndexNames())
        for (const auto& [from, to] : listNames)
          if (CompareTextCollated(listed, renamed ? from : to) == 0) {
            listed = renamed ? to : from;
            changed = true;
          }
      if (changed)
        if (const int32_t r = FDataFile->WriteIndexNames(); r < 0) return int16_t(r);
    }
    return Setup(false);
  };
  // Back to the old names of the first Count moves, then the table as it
  // was; Code is returned with its error when that succeeds.
  auto putBack = [&](size_t Count, int16_t Code) -> int16_t {
    const std::unique_ptr<EZelEngine> error = FServices->CreateLastErrorExc();
    while (Count-- > 0)
      if (moves[Count].From != moves[Count].To) fileSystem->RenameFile(moves[Count].To, moves[Count].From);
    if (const int16_t r = reopen(oldFileName); r < 0) return r;
    if (error) FServices->SetLastError(*error);
    return Code;
  };

  size_t done = 0;
  for (; done < moves.size(); ++done) {
    TFileMove& move = moves[done];
    // A temporary index that nothing used was dropped by the close.
    if (done >= tableFiles && !fileSystem->FileExists(move.From)) move.To = move.From;
    if (move.From == move.To) continue;
    if ((fileSystem->FileExists(move.To) && !IsSameFile(*fileSystem, move.From, move.To)) ||
        !fileSystem->RenameFile(move.From, move.To))
      break;
  }
  if (done == moves.size()) {
    const int16_t r = reopen(newFileName);
    if (r >= 0) return r;
    // Not open under the new name: it is not renamed at all.
    const std::unique_ptr<EZelEngine> error = FServices->CreateLastErrorExc();
    Close();
    if (error) FServices->SetLastError(*error);
    return putBack(moves.size(), r);
  }
  FServices->SetLastError(err::kWriteFile, {moves[done].To});
  return putBack(done, -err::kWriteFile);
}
