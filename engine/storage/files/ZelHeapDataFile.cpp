#include "engine/storage/files/ZelHeapDataFile.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/KxMemory.h"
#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/services/ZelMessages.h"
#include "platform/os/OsCodePage.h"

using namespace zel;

namespace {

constexpr int kOldIndexNameEntry = 45;

}  // namespace

void TZelHeapDataFile::RaiseNotAtLevel(const String& FileName, const char16_t* What) {
  throw EZelEngine(err::kFeatureNotAtLevel, {FileName, String(What)});
}

AnsiString TZelHeapDataFile::AnsiOf(const String& Text, const String& FileName) {
  AnsiString out;
  if (!os::TryStringToAnsi(Text, os::AnsiCodePage(), out)) RaiseNotAtLevel(FileName, u"Character set");
  return out;
}

TZelHeapDataFile::TZelHeapDataFile(TZelServices* Services, std::unique_ptr<TZelClientStorage> Storage)
    : TZelDataFile(Services, std::move(Storage)) {}

TZelHeapDataFile::~TZelHeapDataFile() { TZelHeapDataFile::Close(); }

bool TZelHeapDataFile::GetIsOpen() { return FStorage && FStorage->IsOpen(); }

int64_t TZelHeapDataFile::GetStorageSize() { return FFileOffset + int64_t(FRecordSize) * FFileSize; }

int64_t TZelHeapDataFile::GetRecordCountPosition() {
  switch (FLevel) {
    case 1:
    case 2:
      return 6;
    case 3:
    case 4:
      return 10;
    case 5:
    case 6:
      return 7;
    default:
      return 0;
  }
}

int64_t TZelHeapDataFile::GetIndexNamesPosition() {
  if (FLevel >= 1 && FLevel <= 3) return GetRecordCountPosition() + 8;
  if (FLevel == 4) return GetRecordCountPosition() + 12;
  if (FLevel == 5 || FLevel == 6) return 23;
  return 0;
}

int32_t TZelHeapDataFile::OldIndexNamesSize(int Level) {
  switch (Level) {
    case 1:
      return 67;
    case 2:
    case 3:
      return 677;
    case 4:
      return 2252;
    case 5:
    case 6:
      return kIndexNamesSize;
    default:
      return 0;
  }
}

int TZelHeapDataFile::OldIndexNameRoom(int Level) {
  switch (Level) {
    case 1:
      return 1;
    case 2:
    case 3:
      return 15;
    default:
      return kMaxIndexNames;
  }
}

int32_t TZelHeapDataFile::GetIndexNamesSize() { return OldIndexNamesSize(FLevel); }

int64_t TZelHeapDataFile::GetNextRecordIdPosition() {
  if (FLevel >= 1 && FLevel <= 4) return FFileOffset - 4;
  if (FLevel == 5 || FLevel == 6) return 15;
  return 0;
}

// ---------------------------------------------------------------------------
// Record count and records

int32_t TZelHeapDataFile::StoreRecordCount() {
  uint8_t b[4];
  TKxMemory::WriteInt32(b, 0, FFileSize);
  if (WriteBytes(b, 4, false, GetRecordCountPosition()) < 0) return -err::kWriteFile;
  try {
    const int64_t end = FFileOffset + int64_t(FFileSize) * FRecordSize;
    const int64_t pages = (end - 1) / FStorage->PageSize() + 1;
    if (pages > INT32_MAX) return -err::kWriteFile;
    FStorage->SetPageCount(int32_t(pages));
  } catch (const std::exception&) {
    return -err::kWriteFile;
  }
  FCountPending = false;
  return 0;
}

int32_t TZelHeapDataFile::ReadRecordCount() {
  uint8_t b[4];
  const int32_t r = ReadBytes(b, 4, false, GetRecordCountPosition());
  if (r < 0) return r;
  const int32_t count = TKxMemory::ReadInt32(b, 0);
  if (count < 0) return Fail(err::kUnknownTableVersion);
  FFileSize = count;
  return 0;
}

int32_t TZelHeapDataFile::Clear() {
  FFileSize = 0;
  return StoreRecordCount();
}

int32_t TZelHeapDataFile::WritePages() {
  // The count goes out in the same flush as the records it covers: the page
  // manager's flush journal makes one flush of a storage all or nothing, so
  // a killed flush never leaves a count over records that were not written.
  // Nothing is recorded here: the unlock thread writes through this too.
  if (FCountPending && StoreRecordCount() < 0) return -err::kWriteFile;
  const int32_t r = TZelDataFile::WritePages();
  if (r == 0) FFlushedCount = FFileSize;
  return r;
}

void TZelHeapDataFile::Undo() {
  // The count field's page is among the modified pages dropped: the file
  // counts the records of the last flush again, and so does the memory.
  FCountPending = false;
  FFileSize = FFlushedCount;
  TZelDataFile::Undo();
  // A table's flush defers the pages of WritePages to its flush group: when
  // the group then failed, the count flushed last is the file's, not
  // FFlushedCount.
  if (GetIsOpen() && ReadRecordCount() == 0) FFlushedCount = FFileSize;
}

void TZelHeapDataFile::Invalidate() {
  FCountPending = false;
  FStorage->Invalidate();
  ReadRecordCount();
  FFlushedCount = FFileSize;
}

int32_t TZelHeapDataFile::GetFirstRecordNo() { return FFileSize > 0 ? 1 : Fail(err::kRecordNotFound); }

int32_t TZelHeapDataFile::GetNextRecordNo(int32_t RecordNo) {
  return RecordNo < FFileSize ? RecordNo + 1 : Fail(err::kRecordNotFound);
}

int32_t TZelHeapDataFile::GetPrevRecordNo(int32_t RecordNo) {
  return RecordNo >= 2 ? RecordNo - 1 : Fail(err::kRecordNotFound);
}

int32_t TZelHeapDataFile::GetLastRecordNo() { return FFileSize > 0 ? FFileSize : Fail(err::kRecordNotFound); }

int32_t TZelHeapDataFile::ReadRecord(int32_t RecordNo, void* Buffer) {
  // A slot outside the records would read the header or stale bytes.
  if (RecordNo < 1 || RecordNo > FFileSize) return Fail(err::kReadFile, FileName());
  return ReadBytes(Buffer, FRecordSize, true, RecordPosition(RecordNo));
}

int32_t TZelHeapDataFile::ReadMarkedRecord(int32_t RecordNo, void* Buffer, TRecordMark& Mark) {
  Mark = {};
  // A record that lies whole on the page the record site stands on is
  // copied from there, and the site's stamp marks it; any other is read the
  // way of ReadRecord.
  if (RecordNo < 1 || RecordNo > FFileSize || FPage == nullptr) return ReadRecord(RecordNo, Buffer);
  const int64_t position = RecordPosition(RecordNo);
  int32_t offset = 0;
  const uint8_t* bytes = BytesOnRecordSite(position, FRecordSize, &offset);
  // Read the long way, unmarked: marking it would cost the edit more than
  // the replace's read it could spare.
  if (bytes == nullptr) return ReadRecord(RecordNo, Buffer);
  try {
    std::memcpy(Buffer, bytes, FRecordSize);
    Encryption().DecryptBlock(Buffer, FRecordSize);
  } catch (const std::exception&) {
    return Fail(err::kReadFile, FileName());
  }
  Mark = {FPage.get(), FSites, position, offset, FPage->GetStamp()};
  return 0;
}

bool TZelHeapDataFile::ReadRecordIfUnchanged(int32_t RecordNo, void* Buffer, const TRecordMark& Mark) {
  // The record count first: deleting the last record changes no byte of
  // its slot. The mark's site must be one of the two record sites the
  // file has now (they take turns), not a freed one (FSites). A site still
  // on the tile it read from, unchanged, stands on the page it read, which
  // holds the record whole (a new page size makes the tiles stale).
  if (Mark.Site == nullptr || Mark.Sites != FSites || RecordNo < 1 || RecordNo > FFileSize ||
      Mark.Position != RecordPosition(RecordNo) || !Mark.Site->Unchanged(Mark.Stamp))
    return false;
  TZelStoragePageSite* site = Mark.Site == FPage.get() ? FPage.get() : Mark.Site == FOtherPage.get() ? FOtherPage.get() : nullptr;
  if (site == nullptr) return false;
  try {
    std::memcpy(Buffer, site->GetMemory() + Mark.Offset, FRecordSize);
    Encryption().DecryptBlock(Buffer, FRecordSize);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

int32_t TZelHeapDataFile::ReadRecords(int32_t First, int32_t Count, void* Buffer) {
  if (Count <= 0) return 0;
  if (First < 1 || First > FFileSize || Count > FFileSize - First + 1 || int64_t(Count) * FRecordSize > INT32_MAX)
    return Fail(err::kReadFile, FileName());
  // The slots lie side by side: one read of the bytes, then each record
  // deciphered as ReadRecord deciphers it.
  const int32_t r = ReadBytes(Buffer, int32_t(int64_t(Count) * FRecordSize), false, RecordPosition(First));
  if (r < 0) return r;
  TZelEncryption& encryption = Encryption();
  auto* record = static_cast<uint8_t*>(Buffer);
  for (int32_t i = 0; i < Count; ++i, record += FRecordSize) encryption.DecryptBlock(record, FRecordSize);
  return 0;
}

int32_t TZelHeapDataFile::ReadRecordList(const int32_t* RecNos, int32_t Count, void* Buffer, size_t Stride) {
  // Without a cipher every read fails as ReadRecord's does.
  TZelEncryption* encryption = nullptr;
  try {
    encryption = &Encryption();
  } catch (const std::exception&) {
    return TZelDataFile::ReadRecordList(RecNos, Count, Buffer, Stride);
  }
  auto* out = static_cast<uint8_t*>(Buffer);
  const int32_t pageSize = FStorage->PageSize();
  // The page the record site stands on with every byte of it addressable
  // (checked once per page); -1 for none. Only this loop moves the site
  // while it is set: a fall-back read may move it and clears it.
  int64_t wholePage = -1;
  int32_t read = 0;
  for (; read < Count; ++read) {
    uint8_t* to = out + size_t(read) * Stride;
    const int32_t recordNo = RecNos[read];
    if (recordNo >= 1 && recordNo <= FFileSize && FPage != nullptr && pageSize > 0) {
      const int64_t pos = RecordPosition(recordNo);
      const int64_t page = pos / pageSize;
      const int32_t offset = int32_t(pos % pageSize);
      // Page 0 is the header site's; a record across two pages is read
      // piecewise by ReadRecord.
      if (page > 0 && page <= INT32_MAX && offset + int32_t(FRecordSize) <= pageSize) {
        try {
          if (page != wholePage || FPage->PageNo() != page) {
            wholePage = -1;
            TZelStoragePageSite& site = SiteFor(page);
            site.LoadPage(int32_t(page));
            // Raises where the page's memory ends before its size.
            site.GetAddress(pageSize);
            wholePage = page;
          }
          // GetMemory fetches a tile gone stale again.
          std::memcpy(to, FPage->GetMemory() + offset, FRecordSize);
          encryption->DecryptBlock(to, FRecordSize);
          continue;
        } catch (const std::exception&) {
          wholePage = -1;
        }
      }
    }
    wholePage = -1;
    if (ReadRecord(recordNo, to) < 0) break;
  }
  return read;
}

int32_t TZelHeapDataFile::WriteRecord(int32_t RecordNo, const void* Buffer) {
  if (RecordNo < 1) return -err::kWriteFile;
  // A slot past the records outlives the cut a store makes only when it is
  // written after that store; a pending count is stored first so that the
  // file ends where it would have with a count stored on every append.
  if (FCountPending && RecordNo > FFileSize) {
    const int32_t r = StoreRecordCount();
    if (r < 0) return r;
  }
  return WriteSlot(RecordNo, Buffer);
}

int32_t TZelHeapDataFile::InsertRecord(const void* Buffer) {
  if (!CanAppend()) return -err::kWriteFile;
  const int32_t recordNo = FFileSize + 1;
  const int32_t r = WriteSlot(recordNo, Buffer);
  if (r < 0) return r;
  ++FFileSize;
  FCountPending = true;
  return recordNo;
}

int32_t TZelHeapDataFile::DeleteRecord(int32_t RecordNo) {
  if (RecordNo < 1 || RecordNo > FFileSize) return Fail(err::kRecordNotFound);
  // Stored as an append's count is: at the flush, at close, or before a
  // slot past the records is written; the cut of the file goes with it.
  // Until then the slots past the count keep their bytes and nobody reads
  // them (ReadRecord stops at the count in memory).
  --FFileSize;
  FCountPending = true;
  return 0;
}

// ---------------------------------------------------------------------------
// Index names

int32_t TZelHeapDataFile::ReadIndexNames() {
  if (FLevel >= 5) return ReadIndexNameList();
  return ReadOldIndexNames();
}

int32_t TZelHeapDataFile::ReadOldIndexNames() {
  // A list that cannot be read ends early; the table opens without the rest.
  FIndexNames.clear();
  const int32_t size = GetIndexNamesSize();
  std::vector<uint8_t> list(size_t(std::max(size, 0)));
  if (size <= 0 || ReadBytes(list.data(), size, false, GetIndexNamesPosition()) < 0) return 0;
  const int room = OldIndexNameRoom(FLevel);
  const int count = std::min<int>(TKxMemory::ReadInt16(list.data(), 0), room);
  for (int i = 0; i < count; ++i) {
    const size_t at = 2 + size_t(i) * kOldIndexNameEntry;
    const uint8_t length = list[at];
    if (length > kOldIndexNameLength) break;
    FIndexNames.push_back(os::AnsiToString(std::string_view(reinterpret_cast<const char*>(&list[at + 1]), length)));
  }
  return 0;
}

int32_t TZelHeapDataFile::WriteIndexNames() {
  if (FLevel >= 5) return WriteIndexNameList();
  if (int(FIndexNames.size()) > OldIndexNameRoom(FLevel)) return Fail(err::kTooManyIndexes);
  const int32_t size = GetIndexNamesSize();
  std::vector<uint8_t> list(size_t(std::max(size, 0)), 0);
  if (size <= 0) return -err::kWriteFile;
  TKxMemory::WriteInt16(list.data(), 0, int16_t(FIndexNames.size()));
  try {
    for (size_t i = 0; i < FIndexNames.size(); ++i) {
      const AnsiString name = AnsiOf(FIndexNames[i], FileName());
      if (name.size() > size_t(kOldIndexNameLength)) RaiseNotAtLevel(FileName(), u"Index name length");
      TKxMemory::WriteBPAnsiString(list.data(), 2 + i * kOldIndexNameEntry, kOldIndexNameLength, name);
    }
  } catch (const EZelEngine& E) {
    return FServices->SetLastError(E);
  }
  if (WriteBytes(list.data(), size, false, GetIndexNamesPosition()) < 0) return Fail(err::kWriteFile, FileName());
  return 0;
}

void TZelHeapDataFile::DeleteIndexName(int Index) {
  if (Index >= 1 && Index <= int(FIndexNames.size())) FIndexNames.erase(FIndexNames.begin() + (Index - 1));
}

// ---------------------------------------------------------------------------
// Close, open, create

int32_t TZelHeapDataFile::Close() {
  // Another client may keep the file open and flush it after this close.
  if (FCountPending && GetIsOpen()) StoreRecordCount();
  FCountPending = false;
  FBerList.clear();
  return TZelDataFile::Close();
}

void TZelHeapDataFile::Open(bool ReadOnly, bool Exclusive, TZelNamedDefs& ForeignKeys, TZelNamedDefs& CandidateKeys,
                            TZelNamedDefs& Checks, TZelColumnDefs& Columns, TZelNamedDefs& Types,
                            String& DefaultCollation, int32_t& Capacity, TKxCryptor* Cryptor) {
  CheckPrecondition(Cryptor != nullptr, u"A table file needs its cryptor");
  try {
    try {
      FStorage->SetPageSize(kPageSize);
      FStorage->Open(ReadOnly, Exclusive);
      DropSites(false);
      FPage = FStorage->CreatePageSite();
      FCryptor = Cryptor;
      FFileOffset = 0;
      FFileSize = 0;
      FCountPending = false;
      FFlushedCount = 0;
      FBerList.clear();
      ForeignKeys.Clear();
      CandidateKeys.Clear();
      Checks.Clear();
      Columns.Clear();
      Types.Clear();

      uint8_t head[6];
      if (FStorage->Size() < 6) throw EZelEngine(err::kOldTableVersion, {});
      CheckResult(ReadBytes(head, 6, false, 0));
      if (TKxMemory::ReadUInt32(head, 0) != kMagic) throw EZelEngine(err::kOldTableVersion, {});
      const int16_t level = TKxMemory::ReadInt16(head, 4);
      if (level < 1 || level > 6) RaiseHeaderCorrupt();
      FLevel = level;

      if (FLevel >= 5) {
        uint8_t fields[19];
        CheckResult(ReadBytes(fields, 19, false, 0));
        const uint8_t method = fields[6];
        // The byte holds the table method's ordinal; a value no method has
        // reads as none, and the header's signature then tells.
        const TZelEncryptionMethod tableMethod =
            method <= uint8_t(temRijndael) ? TZelEncryptionMethod(method) : temNone;
        Cryptor->SetEncryptionMethod(ToStorageEncryptionMethod(tableMethod));
        if (!Cryptor->Initialize()) throw EZelEngine(err::kInvalidCredentials, {});
        CheckResult(ReadRecordCount());
        CheckResult(ReadIndexNameList());
        int64_t position = kHeaderPosition56;
        ReadTableHeader(position, Capacity, CandidateKeys, Checks, Columns, Types, ForeignKeys, DefaultCollation);
        FFileOffset = position;
      } else {
        ReadOldHeader(ForeignKeys, CandidateKeys, Checks, Columns, DefaultCollation, Capacity);
      }
      // The records the file holds, whatever the header says: a count
      // beyond them is cut and stored (in memory only when read-only). The
      // newer levels get the same check, so that a damaged count can never
      // make the next insert write far past the end of the file.
      const int64_t room = std::max<int64_t>(FStorage->Size() - FFileOffset, 0);
      const int64_t present = room / FRecordSize;
      if (FFileSize > present) {
        FFileSize = int32_t(present);
        if (!ReadOnly) CheckResult(StoreRecordCount() < 0 ? Fail(err::kWriteFile, FileName()) : 0);
      }
      FFlushedCount = FFileSize;
    } catch (const EZelEngine&) {
      throw;
    } catch (const EZelPageManager&) {
      throw EZelEngine(err::kReadFile, FileName());
    } catch (const std::exception&) {
      // Anything else raised while the header was taken apart (a value list
      // or a type the registry refuses) means the header is damaged.
      RaiseHeaderCorrupt();
    }
  } catch (...) {
    Close();
    throw;
  }
}


int32_t TZelHeapDataFile::NewFile(int16_t Level, TKxCryptor* Cryptor, const TZelNamedDefs& ForeignKeys,
                                  const TZelNamedDefs& CandidateKeys, const TZelNamedDefs& Checks,
                                  const TZelColumnDefs& Columns, const TZelNamedDefs& Types,
                                  const String& DefaultCollation, int32_t Capacity) {
  (void)Types;  // the stored table passes none; a heap file of level 6 keeps none
  CheckPrecondition(Cryptor != nullptr, u"A table file needs its cryptor");
  if (Level < 1 || Level > 6) return Fail(err::kUnknownTableVersion);
  const TKxEncryptionMethod method = Cryptor->EncryptionMethod();
  if (Level <= 3 && (method == emClassic5 || method == emFast || method == emBlowfish || method == emRijndael))
    return FServices->SetLastError(err::kFeatureNotAtLevel, {FileName(), String(u"Strong encryption")});
  if (Level >= 4 && (method == emClassic1 || method == emClassic5))
    return FServices->SetLastError(err::kFeatureNotAtLevel, {FileName(), String(u"Classic encryption")});
  if (!Cryptor->Initialize()) return Fail(err::kInvalidPassword);
  FCryptor = Cryptor;
  FLevel = Level;
  FFileSize = 0;
  FCountPending = false;
  FFlushedCount = 0;
  FFileOffset = 0;

  int32_t r = CreateStorageFile();
  if (r < 0) return r;
  try {
    if (Columns.Count() < 1 || Columns.Count() > kMaxColumns) RaiseNotAtLevel(FileName(), u"Column count");
    const int32_t recordSize = Columns.RecordSize();
    if (recordSize < 1 || recordSize > kMaxRecordSize) RaiseNotAtLevel(FileName(), u"Record size");
    FRecordSize = uint16_t(recordSize);
    int32_t nextRecordId = 0;
    FRecordIdPosition = 0;
    if (const auto* recordId = static_cast<const TZelRecordIdColumnDef*>(Columns.FindFirst(ctRecordId))) {
      nextRecordId = recordId->StartValue;
      FRecordIdPosition = recordId->Position;
    }
    if (Level <= 4) {
      WriteOldHeader(ForeignKeys, CandidateKeys, Checks, Columns, DefaultCollation, Capacity, nextRecordId);
    } else {
      THeaderWriter w;
      w.WriteInt32(int32_t(kMagic));
      w.WriteInt16(Level);
      w.WriteByte(uint8_t(ToTableEncryptionMethod(uint8_t(method))));
      w.WriteInt32(0);
      w.WriteInt32(0);
      w.WriteInt32(nextRecordId);
      w.WriteInt32(0);
      if (WriteBytes(w.Data(), int32_t(w.Size()), false, 0) < 0) throw EZelEngine(err::kWriteFile, FileName());
      CheckResult(WriteIndexNameList());
      int64_t position = kHeaderPosition56;
      TZelNamedDefs noTypes;
      WriteTableHeader(position, Capacity, CandidateKeys, Checks, Columns, noTypes, ForeignKeys, DefaultCollation);
      FFileOffset = position;
    }
    if (StoreRecordCount() < 0) throw EZelEngine(err::kWriteFile, FileName());
  } catch (const std::exception& E) {
    const auto* engine = dynamic_cast<const EZelEngine*>(&E);
    r = engine ? FServices->SetLastError(*engine) : Fail(err::kWriteFile, FileName());
    // Nothing of a file that could not be made stays behind.
    DropSites(true);
    try {
      FStorage->Undo();
      FStorage->Close();
    } catch (const std::exception&) {
    }
    GetFileSystem()->DeleteFile(FileName());
    return r;
  }
  return 0;
}
