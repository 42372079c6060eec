#include "engine/storage/files/ZelBPlusDataFile.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/KxUtils.h"
#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/services/ZelMessages.h"
#include "platform/os/OsFormat.h"

using namespace zel;

namespace {

// Records are ordered by the signed int32 at their start, the record id.
bool RecordIdLess(const void* X, const void* Y, void*, uint8_t, bool&) {
  return TKxMemory::ReadInt32(X, 0) < TKxMemory::ReadInt32(Y, 0);
}

constexpr int32_t kIdSize = 4;

bool MethodStoresClearRecords(TKxEncryptionMethod Method) { return Method == emNone || Method == emProtection; }

}  // namespace

TZelBPlusDataFile::TZelBPlusDataFile(TZelServices* Services, std::unique_ptr<TZelClientStorage> Storage)
    : TZelDataFile(Services, std::move(Storage)),
      FTree(std::make_unique<TZelBPlusTree>(FStorage.get(), RecordIdLess, uint16_t(kTreeHeaderOffset))) {
  // The less-than function reads the id only: no item needs a copy with a
  // page of room behind it.
  FTree->SetItemReach(kIdSize);
}

TZelBPlusDataFile::~TZelBPlusDataFile() { TZelBPlusDataFile::Close(); }

int32_t TZelBPlusDataFile::MaxRecordSize() { return TZelBPlusTree::MaxItemSizeFor(kPageSize); }

bool TZelBPlusDataFile::SuitsTable(int16_t Level, const TZelColumnDefs& Columns, TKxEncryptionMethod Method) {
  if (Level != 6 || Columns.Count() < 1 || !MethodStoresClearRecords(Method)) return false;
  const TZelColumnDef& first = *Columns[0];
  return first.ColumnType() == ctRecordId && first.Name == kRecordIdName && Columns.RecordSize() <= MaxRecordSize();
}

// ---------------------------------------------------------------------------
// Results

int32_t TZelBPlusDataFile::RecordError(const EZelEngine& E) {
  // The tree calls its damage a corrupt index; here it is the table's own
  // file, which must not be deleted as a damaged index may be.
  if (E.Code() == err::kIndexCorrupt)
    return FServices->SetLastError(
        HeaderCorruptError(os::Format(u"the record tree of \"%s\" is damaged", FileName())));
  return FServices->SetLastError(E);
}

template <class Call>
int32_t TZelBPlusDataFile::TreeCall(int16_t IoError, Call&& C) {
  try {
    if (!GetIsOpen()) return Fail(IoError, FileName());
    return C();
  } catch (const EZelEngine& E) {
    FTempIsCursor = false;
    return RecordError(E);
  } catch (const std::exception&) {
    // A page the storage could not give or take.
    FTempIsCursor = false;
    return Fail(IoError, FileName());
  }
}

int32_t TZelBPlusDataFile::NotFound() { return Fail(err::kRecordNotFound); }

int32_t TZelBPlusDataFile::IdOf(const void* Record) const { return TKxMemory::ReadInt32(Record, 0); }

bool TZelBPlusDataFile::FindAtLeast(int32_t Id) {
  uint8_t key[kIdSize];
  TKxMemory::WriteInt32(key, 0, Id);
  // A damaged item shorter than a record leaves zeros, not the bytes of
  // another record.
  std::fill(FTempItemPtr.begin(), FTempItemPtr.end(), 0);
  FTempIsCursor = false;
  if (FTree->Find(key, FTempItemPtr.data(), int32_t(FTempItemPtr.size())) != 0) return false;
  FTempIsCursor = true;
  return true;
}

// ---------------------------------------------------------------------------
// Sizes

int64_t TZelBPlusDataFile::GetStorageSize() {
  if (!GetIsOpen()) return 0;
  try {
    return int64_t(FTree->GetPageSize()) * FTree->PageCount() + 1;
  } catch (const std::exception&) {
    return 0;
  }
}

int32_t TZelBPlusDataFile::GetRecordCount() {
  if (!GetIsOpen()) return 0;
  try {
    return int32_t(std::clamp<int64_t>(FTree->GetItemCount(), 0, INT32_MAX));
  } catch (const std::exception&) {
    return 0;
  }
}

// ---------------------------------------------------------------------------
// Life cycle

void TZelBPlusDataFile::ResetState() {
  FTempItemPtr.clear();
  FTempIsCursor = false;
  FHeaderEnd = 0;
  FRecordIdName.clear();
}

int32_t TZelBPlusDataFile::Close() {
  if (FTree) FTree->Close();
  ResetState();
  return TZelDataFile::Close();
}

void TZelBPlusDataFile::Open(bool ReadOnly, bool Exclusive, TZelNamedDefs& ForeignKeys, TZelNamedDefs& CandidateKeys,
                             TZelNamedDefs& Checks, TZelColumnDefs& Columns, TZelNamedDefs& Types,
                             String& DefaultCollation, int32_t& Capacity, TKxCryptor* Cryptor) {
  CheckPrecondition(Cryptor != nullptr, u"A table file needs its cryptor");
  try {
    try {
      ResetState();
      FStorage->SetPageSize(kPageSize);
      FStorage->Open(ReadOnly, Exclusive);
      DropSites(false);
      FPage = FStorage->CreatePageSite();
      FCryptor = Cryptor;
      ForeignKeys.Clear();
      CandidateKeys.Clear();
      Checks.Clear();
      Columns.Clear();
      Types.Clear();

      uint8_t head[kIndexNamesPosition];
      if (FStorage->Size() < kHeaderPosition) RaiseHeaderCorrupt();
      CheckResult(ReadBytes(head, int32_t(kIndexNamesPosition), false, 0));
      if (TKxMemory::ReadInt32(head, 0) != kMagic) RaiseHeaderCorrupt();
      const int16_t level = TKxMemory::ReadInt16(head, 4);
      // Only the header block of levels 5 and 6 is ever written here.
      if (level < 5 || level > 6) RaiseHeaderCorrupt();
      FLevel = level;
      CheckResult(ReadNextRecordId());
      const uint8_t method = head[10];
      // No signature stands behind this header to tell a damaged byte: a
      // method no table has is damage, never an unencrypted table.
      if (method > uint8_t(temRijndael)) RaiseHeaderCorrupt(os::Format(u"encryption method %d", int32_t(method)));
      Cryptor->SetEncryptionMethod(ToStorageEncryptionMethod(TZelEncryptionMethod(method)));
      if (!Cryptor->Initialize()) throw EZelEngine(err::kInvalidCredentials, {});
      CheckResult(ReadIndexNameList());
      int64_t position = kHeaderPosition;
      ReadTableHeader(position, Capacity, CandidateKeys, Checks, Columns, Types, ForeignKeys, DefaultCollation);
      FHeaderEnd = position;
      // Records are ordered by the int32 at their start: it must be the id.
      if (Columns.Count() < 1 || Columns[0]->ColumnType() != ctRecordId || FRecordIdPosition != 0)
        RaiseHeaderCorrupt(u"the first column is not a record id");
      FRecordIdName = Columns[0]->Name;

      const int64_t firstPage = (FHeaderEnd + kPageSize - 1) / kPageSize;
      const int32_t pageCount = TKxMemory::ReadInt32(head, int32_t(kTreeHeaderOffset));
      const int32_t pageSize = TKxMemory::ReadInt32(head, int32_t(kTreeHeaderOffset) + 14);
      if (pageCount < firstPage)
        RaiseHeaderCorrupt(os::Format(u"the record tree counts %d pages, the header takes %d", pageCount,
                                      int32_t(firstPage)));
      if (pageSize != kPageSize)
        RaiseHeaderCorrupt(os::Format(u"the record tree has pages of %d bytes", pageSize));
      if (FStorage->PageCount() < pageCount)
        RaiseHeaderCorrupt(os::Format(u"the file ends before page %d of its record tree", pageCount - 1));
      FTree->SetFirstPageNo(int32_t(firstPage));
      FTree->Open(nullptr);
      FTempItemPtr.assign(FRecordSize, 0);
    } catch (const EZelEngine&) {
      throw;
    } catch (const EZelPageManager&) {
      throw EZelEngine(err::kReadFile, FileName());
    } catch (const std::exception&) {
      // Anything else raised while the header was taken apart means the
      // header is damaged.
      RaiseHeaderCorrupt();
    }
  } catch (...) {
    Close();
    throw;
  }
}

int32_t TZelBPlusDataFile::NewFile(int16_t Level, TKxCryptor* Cryptor, const TZelNamedDefs& ForeignKeys,
                                   const TZelNamedDefs& CandidateKeys, const TZelNamedDefs& Checks,
                                   const TZelColumnDefs& Columns, const TZelNamedDefs& Types,
                                   const String& DefaultCollation, int32_t Capacity) {
  (void)Types;  // the stored table passes none
  CheckPrecondition(Cryptor != nullptr, u"A table file needs its cryptor");
  auto notAllowed = [&](const char16_t* What) {
    return FServices->SetLastError(err::kFeatureNotAtLevel, {FileName(), String(What)});
  };
  if (Level < 5 || Level > 6) return notAllowed(u"Table level");
  if (Columns.Count() < 1 || Columns[0]->ColumnType() != ctRecordId)
    return notAllowed(u"First column must be a record id");
  if (Columns.Count() > kMaxColumns) return notAllowed(u"Column count");
  const int32_t recordSize = Columns.RecordSize();
  if (recordSize < kIdSize || recordSize > MaxRecordSize()) return notAllowed(u"Record size");
  const TKxEncryptionMethod method = Cryptor->EncryptionMethod();
  // The tree's items are the records as given: an encrypted table's
  // records would be stored in clear.
  if (!MethodStoresClearRecords(method)) return notAllowed(u"Encryption");
  if (!Cryptor->Initialize()) return Fail(err::kInvalidPassword);
  ResetState();
  FCryptor = Cryptor;
  FLevel = Level;

  int32_t r = CreateStorageFile();
  if (r < 0) return r;
  try {
    const auto& recordId = static_cast<const TZelRecordIdColumnDef&>(*Columns[0]);
    FRecordSize = uint16_t(recordSize);
    FRecordIdPosition = 0;
    FRecordIdName = recordId.Name;
    THeaderWriter w;
    w.WriteInt32(kMagic);
    w.WriteInt16(Level);
    w.WriteInt32(recordId.StartValue);
    w.WriteByte(uint8_t(ToTableEncryptionMethod(uint8_t(method))));
    w.WriteZeros(TZelBPlusTree::kHeaderSize);  // written by the tree's New
    if (WriteBytes(w.Data(), int32_t(w.Size()), false, 0) < 0) throw EZelEngine(err::kWriteFile, FileName());
    CheckResult(WriteIndexNameList());
    int64_t position = kHeaderPosition;
    TZelNamedDefs noTypes;
    WriteTableHeader(position, Capacity, CandidateKeys, Checks, Columns, noTypes, ForeignKeys, DefaultCollation);
    FHeaderEnd = position;
    // The block ends on a multiple of 8192: the tree starts on the page
    // after it.
    FTree->SetFirstPageNo(int32_t((FHeaderEnd + kPageSize - 1) / kPageSize));
    FTree->New(kPageSize, nullptr);
    FTempItemPtr.assign(FRecordSize, 0);
  } catch (const std::exception& E) {
    const auto* engine = dynamic_cast<const EZelEngine*>(&E);
    r = engine ? FServices->SetLastError(*engine) : Fail(err::kWriteFile, FileName());
    // Nothing of a file that could not be made stays behind.
    FTree->Close();
    DropSites(true);
    try {
      FStorage->Undo();
      FStorage->Close();
    } catch (const std::exception&) {
    }
    GetFileSystem()->DeleteFile(FileName());
    ResetState();
    return r;
  }
  return 0;
}

int32_t TZelBPlusDataFile::Clear() {
  return TreeCall(err::kWriteFile, [&]() -> int32_t {
    FTempIsCursor = false;
    FTree->Clear();
    return 0;
  });
}

int32_t TZelBPlusDataFile::WritePages() {
  // One flush writes the pages and fits the file, so that the flush journal
  // makes both happen or neither. The fit only adds pages: the tree cuts the
  // file itself as it frees its last pages, so a file longer than the tree
  // counts has a damaged page count, and cutting to it would take the
  // records on the pages past it (and the header block, below the first
  // page) with it.
  try {
    if (GetIsOpen() && !FStorage->ReadOnly()) {
      const int32_t pageCount = FTree->PageCount();
      if (FStorage->PageCount() < pageCount) FStorage->SetPageCount(pageCount);
    }
  } catch (const std::exception&) {
    return -err::kWriteFile;
  }
  return TZelDataFile::WritePages();
}

void TZelBPlusDataFile::Undo() {
  FTempIsCursor = false;
  if (GetIsOpen())
    FTree->Undo();
  else
    TZelDataFile::Undo();
}

void TZelBPlusDataFile::Invalidate() {
  FTempIsCursor = false;
  if (GetIsOpen()) FTree->Update();
}

void TZelBPlusDataFile::UpdateDir() { TZelDataFile::UpdateDir(); }

void TZelBPlusDataFile::DeleteIndexName(int Index) {
  // As the heap file does: a list that kept a dropped index's name would
  // name a file that is gone at the next open.
  if (Index >= 1 && Index <= int(FIndexNames.size())) FIndexNames.erase(FIndexNames.begin() + (Index - 1));
}

// ---------------------------------------------------------------------------
// Record numbers

int32_t TZelBPlusDataFile::GetFirstRecordNo() {
  return TreeCall(err::kReadFile, [&]() -> int32_t {
    FTempIsCursor = false;
    if (FTree->FindFirst(FTempItemPtr.data(), int32_t(FTempItemPtr.size())) != 0) return NotFound();
    FTempIsCursor = true;
    return IdOf(FTempItemPtr.data());
  });
}

int32_t TZelBPlusDataFile::GetLastRecordNo() {
  return TreeCall(err::kReadFile, [&]() -> int32_t {
    FTempIsCursor = false;
    if (FTree->FindLast(FTempItemPtr.data(), int32_t(FTempItemPtr.size())) != 0) return NotFound();
    FTempIsCursor = true;
    return IdOf(FTempItemPtr.data());
  });
}

int32_t TZelBPlusDataFile::GetNextRecordNo(int32_t RecordNo) {
  return TreeCall(err::kReadFile, [&]() -> int32_t {
    // A walk hands back the record it was just given: the tree's cursor
    // then steps on without a search.
    if (FTempIsCursor && IdOf(FTempItemPtr.data()) == RecordNo) {
      const int32_t r = FTree->FindNext(FTempItemPtr.data(), FTempItemPtr.data(), int32_t(FTempItemPtr.size()));
      if (r == 0) return IdOf(FTempItemPtr.data());
      FTempIsCursor = false;
      if (r == 1) return NotFound();
    }
    if (RecordNo == INT32_MAX) return NotFound();
    // The first record above RecordNo, whether or not RecordNo is stored.
    if (!FindAtLeast(RecordNo + 1)) return NotFound();
    return IdOf(FTempItemPtr.data());
  });
}

int32_t TZelBPlusDataFile::GetPrevRecordNo(int32_t RecordNo) {
  return TreeCall(err::kReadFile, [&]() -> int32_t {
    // The last record below RecordNo: the one before the first record not
    // below it, or the last record when there is none.
    const int32_t size = int32_t(FTempItemPtr.size());
    const int32_t r = FindAtLeast(RecordNo) ? FTree->FindPrev(FTempItemPtr.data(), FTempItemPtr.data(), size)
                                            : FTree->FindLast(FTempItemPtr.data(), size);
    FTempIsCursor = false;
    if (r != 0 || IdOf(FTempItemPtr.data()) >= RecordNo) return NotFound();
    FTempIsCursor = true;
    return IdOf(FTempItemPtr.data());
  });
}

// ---------------------------------------------------------------------------
// Records

int32_t TZelBPlusDataFile::ReadRecord(int32_t RecordNo, void* Buffer) {
  return TreeCall(err::kReadFile, [&]() -> int32_t {
    if (!FindRecord(RecordNo)) return NotFound();
    std::memcpy(Buffer, FTempItemPtr.data(), FTempItemPtr.size());
    return 0;
  });
}

int32_t TZelBPlusDataFile::HasRecord(int32_t RecordNo) {
  return TreeCall(err::kReadFile, [&]() -> int32_t { return FindRecord(RecordNo) ? 1 : 0; });
}

int32_t TZelBPlusDataFile::InsertRecord(const void* Buffer) {
  return TreeCall(err::kWriteFile, [&]() -> int32_t {
    const int32_t id = IdOf(Buffer);
    // The tree keeps equal items side by side; record numbers must stay
    // unique.
    if (id < 1 || FindRecord(id)) return FServices->SetLastError(err::kKeyViolation, {FRecordIdName});
    FTempIsCursor = false;
    FTree->Insert(Buffer, FRecordSize);
    return id;
  });
}

int32_t TZelBPlusDataFile::WriteRecord(int32_t RecordNo, const void* Buffer) {
  return TreeCall(err::kWriteFile, [&]() -> int32_t {
    if (IdOf(Buffer) != RecordNo) return Fail(err::kAutoIncModified);
    FTempIsCursor = false;
    // The record is overwritten where it stands, not deleted and inserted
    // again: no failure can leave the table without it.
    if (!FTree->Replace(Buffer, FRecordSize)) return NotFound();
    return 0;
  });
}

int32_t TZelBPlusDataFile::DeleteRecord(int32_t RecordNo) {
  return TreeCall(err::kWriteFile, [&]() -> int32_t {
    uint8_t key[kIdSize];
    TKxMemory::WriteInt32(key, 0, RecordNo);
    FTempIsCursor = false;
    if (!FTree->Delete(key)) return NotFound();
    return 0;
  });
}
