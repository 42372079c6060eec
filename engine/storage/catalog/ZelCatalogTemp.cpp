// Temporary tables: names that no open relation has, tables made in the
// session's private directory under a random suffix, opened exclusively and
// deleted with their files when they are closed.
//
// A private directory that other users may write to (the shared temporary
// directory) would let them plant a file or a symbolic link under the name
// of a table about to be made. There the catalog first makes a directory of
// its own with mode 0700 (mkdir never follows a link and fails on any name
// that exists), makes its tables inside, and removes it at Close. The random
// letters come from the operating system's random source, so the names
// cannot be foretold; a name that is taken all the same is drawn again, a
// bounded number of times.
#include <sys/random.h>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/KxUtils.h"
#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/files/KxHostFile.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "platform/os/OsRandom.h"

using namespace zel;

namespace {

constexpr int kTempLetterCount = 8;
constexpr uint32_t kTempNumberRange = 2147483647;

// A draw that only says the name is taken: try other letters.
bool NameTaken(int16_t Result) {
  return Result == -err::kFileOrDirectoryExists || Result == -err::kTableAlreadyOpen || Result == -err::kWriteFile;
}

}  // namespace

String TZelCatalog::CalcTemporaryTableName(const String& BaseName) const {
  String name = BaseName;
  while (FindRltnIdx(name) > 0) name = os::Format(u"%s%d", BaseName, int32_t(os::Random(kTempNumberRange)));
  return name;
}

String TZelCatalog::DrawTempLetters() const {
  if (FTempLetters) return FTempLetters();
  String letters;
  while (letters.size() < size_t(kTempLetterCount)) {
    uint8_t bytes[16];
    const ssize_t got = getrandom(bytes, sizeof bytes, 0);
    if (got <= 0) continue;
    // 234 = 9 * 26: bytes above it would favour the first letters.
    for (ssize_t i = 0; i < got && letters.size() < size_t(kTempLetterCount); ++i)
      if (bytes[i] < 234) letters += char16_t(u'a' + bytes[i] % 26);
  }
  return letters;
}

String TZelCatalog::TempTableDirectory() {
  // A session given no private directory (its network parameters never
  // set) has the temporary directory, as an empty one set explicitly does.
  const String& given = FServices->PrivateDir();
  const String priv = IncludeTrailingPathDelimiter(given.empty() ? zel::SystemTempDirectory() : given);
  if (!zel::IsSharedDirectory(priv)) return priv;
  if (!FSessionDir.empty()) return FSessionDir;
  for (int draw = 0; draw < kMaxTempNameDraws; ++draw) {
    const String dir = priv + u"Morvint_" + DrawTempLetters();
    if (zel::host::MakeDirectory(zel::HostPath(dir), 0700)) {
      FSessionDir = IncludeTrailingPathDelimiter(dir);
      return FSessionDir;
    }
    if (errno != EEXIST) break;
  }
  FServices->SetLastError(err::kWriteFile, {priv});
  return String();
}

void TZelCatalog::RemoveSessionDirectory() {
  if (FSessionDir.empty()) return;
  try {
    // Links inside are removed as links, never followed.
    ClearDirectory(FSessionDir, false);
  } catch (const Exception&) {
    // What cannot be removed stays; the directory is still ours alone.
  }
  if (TKxFileSystem* fs = FServices->DetermineFileSystem(FSessionDir)) fs->RemoveDir(FSessionDir);
  FSessionDir.clear();
}

TZelRltnIdx TZelCatalog::CreateAndOpenTempTable(const String& TableName, const TZelColumnDefs& ColumnDefs) {
  // A name, never a path: a directory part would put the table (and what
  // closing it deletes) outside the private directory.
  if (TableName.find_first_of(u"/\\") != String::npos)
    return FServices->SetLastError(err::kInvalidTableOrIndexName, {TableName});
  const String dir = TempTableDirectory();
  if (dir.empty()) return int16_t(-FServices->LastErrorCode());
  String path;
  int16_t result = 0;
  for (int draw = 0; draw < kMaxTempNameDraws; ++draw) {
    path = dir + TableName + u"_" + DrawTempLetters();
    result = CreateTable(path, String(), nullptr, rfmNone, nullptr, nullptr, nullptr, nullptr, ColumnDefs, 1000000, 0,
                         String(), temDefault);
    if (!NameTaken(result)) break;
  }
  if (result != 0) return result;
  const TZelRltnIdx index =
      OpenTable(path, String(), kRightExclusive | TZelBaseTable::kRightIndex | TZelBaseTable::kRightAppend, true,
                true, true);
  if (index <= 0) return -err::kExpressionTooComplex;
  GetRelation(index)->Temporary = true;
  return index;
}

void TZelCatalog::DeleteTemporaryLeftovers() {
  for (TZelRltnIdx i = 1; i <= kMaxRltnIdx; ++i) {
    auto* table = dynamic_cast<TZelBaseTable*>(GetRelation(i));
    if (!table || !table->Temporary) continue;
    std::vector<String> files;
    table->GetFileNames(files);
    TKxFileSystem* fs = FileSystemFor(table->FileName());
    table->Close();
    for (const String& file : files)
      if (fs && fs->FileExists(file)) fs->DeleteFile(file);
  }
}
