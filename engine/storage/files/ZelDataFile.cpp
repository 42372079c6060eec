/*
 * Serialises table headers as little-endian bytes, checks stored column layouts, builds column
 * definitions from stored type codes, and moves a data file's bytes to and from its client storage
 * through page sites. THeaderWriter appends to a byte vector. Every THeaderReader read goes
 * through Fetch, which TMemoryHeaderReader bounds-checks against its buffer. TZelDataFile keeps
 * three sites: FHeaderPage for page 0, and FPage and FOtherPage, which take turns for other pages.
 * DropSites discards them and draws a new FSites number. ReadBytes and WriteBytes refuse to work
 * until CreateStorageFile, or opening, has set FPage.
 */
#include "engine/storage/files/ZelDataFile.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <typeinfo>

#include "engine/foundation/text/KxCollation.h"
#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/KxMemory.h"
#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/values/ZelDateTimeType.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/values/ZelStringTypes.h"
#include "platform/os/OsCodePage.h"
#include "platform/os/OsFormat.h"
#include "platform/os/OsRandom.h"

using namespace zel;

namespace zel {

// ---------------------------------------------------------------------------
// THeaderWriter

void THeaderWriter::WriteWord(uint16_t Value) {
  // Low byte first: 0x1234 is pushed as 0x34, then 0x12.
  FData.push_back(uint8_t(Value));
  FData.push_back(uint8_t(Value >> 8));
}

void THeaderWriter::WriteInt32(int32_t Value) {
  const uint32_t v = uint32_t(Value);
  // The shifts run on an unsigned copy, so a negative value keeps its two's-complement bytes: -1
  // gives four 0xFF.
  for (int i = 0; i < 4; ++i) FData.push_back(uint8_t(v >> (8 * i)));
}

void THeaderWriter::WriteDouble(double Value) {
  uint8_t bytes[8];
  TKxMemory::WriteDouble(bytes, 0, Value);
  WriteBytes(bytes, 8);
}

void THeaderWriter::WriteBytes(const void* Data, size_t Count) {
  const auto* p = static_cast<const uint8_t*>(Data);
  FData.insert(FData.end(), p, p + Count);
}

namespace {
// Throws for more than 65535 characters, so the 16-bit count that WriteWord stores can never wrap
// to a shorter length.
void CheckTextLength(size_t Length) {
  // A count field of 16 bits cannot describe more; cutting the text would
  // store another name or expression than the one given.
  if (Length > 65535) throw EZelEngine(err::kFeatureNotAtLevel, {String(u"Table header"), String(u"Text length")});
}
}  // namespace

void THeaderWriter::WriteWideString(std::u16string_view Text) {
  CheckTextLength(Text.size());
  // The count is in characters, not bytes: "ab" takes 2 count bytes plus 4 character bytes, each
  // character low byte first.
  WriteWord(uint16_t(Text.size()));
  for (char16_t c : Text) WriteWord(uint16_t(c));
}

void THeaderWriter::WriteAnsiString(std::string_view Text) {
  CheckTextLength(Text.size());
  WriteWord(uint16_t(Text.size()));
  // A count followed by the raw bytes, with no terminator.
  WriteBytes(Text.data(), Text.size());
}

void THeaderWriter::WriteShortString(std::string_view Text, int N) {
  // A fixed field of N + 1 bytes: a length byte, then the text cut to N bytes, then zeros. For N =
  // 10 and "abc": 3, 'a', 'b', 'c' and 7 zeros, 11 bytes.
  const size_t n = std::min(Text.size(), size_t(N));
  WriteByte(uint8_t(n));
  WriteBytes(Text.data(), n);
  WriteZeros(size_t(N) - n);
}

// ---------------------------------------------------------------------------
// THeaderReader

uint8_t THeaderReader::ReadByte() {
  uint8_t b;
  // All reads go through the virtual Fetch, so a concrete reader decides where bytes come from and
  // what running out means.
  Fetch(&b, 1);
  return b;
}

uint16_t THeaderReader::ReadWord() {
  uint8_t b[2];
  Fetch(b, 2);
  // The mirror of WriteWord: the first byte is the low one.
  return uint16_t(b[0] | (b[1] << 8));
}

int32_t THeaderReader::ReadInt32() {
  uint8_t b[4];
  Fetch(b, 4);
  return TKxMemory::ReadInt32(b, 0);
}

double THeaderReader::ReadDouble() {
  uint8_t b[8];
  Fetch(b, 8);
  return TKxMemory::ReadDouble(b, 0);
}

// A null destination moves the position without copying anything; TMemoryHeaderReader's Fetch
// skips the memcpy for it.
void THeaderReader::Skip(size_t Count) { Fetch(nullptr, Count); }

String THeaderReader::ReadWideString() {
  const uint16_t n = ReadWord();
  // Reads n * 2 bytes in one fetch, then joins each pair low byte first.
  std::vector<uint8_t> bytes(size_t(n) * 2);
  Fetch(bytes.data(), bytes.size());
  String out(n, u'\0');
  for (size_t i = 0; i < n; ++i) out[i] = char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return out;
}

AnsiString THeaderReader::ReadAnsiString() {
  const uint16_t n = ReadWord();
  AnsiString out(n, '\0');
  Fetch(out.data(), n);
  return out;
}

AnsiString THeaderReader::ReadShortString(int N) {
  // The whole N + 1 byte field is fetched, whatever the length byte says, so the next read starts
  // after the field. A length byte above N is clipped to N.
  std::vector<char> field(size_t(N) + 1);
  Fetch(field.data(), field.size());
  const size_t n = std::min(size_t(uint8_t(field[0])), size_t(N));
  return AnsiString(field.data() + 1, n);
}

void TMemoryHeaderReader::Fetch(void* Dest, size_t Count) {
  // Compared against the bytes left rather than FPosition + Count, so a huge Count cannot wrap
  // past the check. FPosition only moves after the check passes, so it never exceeds FSize.
  if (Count > FSize - FPosition) RaiseHeaderCorrupt();
  if (Dest != nullptr && Count > 0) std::memcpy(Dest, FData + FPosition, Count);
  FPosition += Count;
}

// A header that ends too early is reported as a table of unknown version.
void RaiseHeaderCorrupt() { throw EZelEngine(err::kUnknownTableVersion, {}); }

EZelEngine HeaderCorruptError(const String& What) {
  // The engine's standard text for the code, followed by ": " and the detail.
  return EZelEngine::CreateMsg(err::kUnknownTableVersion,
                               FormatEngineMessage(err::kUnknownTableVersion, {}) + u": " + What);
}

void RaiseHeaderCorrupt(const String& What) { throw HeaderCorruptError(What); }

void CheckStoredColumnSize(const TZelColumnDef& Def, int32_t StoredSize, int32_t Position, int32_t RecordSize) {
  if (StoredSize != Def.Size)
    RaiseHeaderCorrupt(os::Format(u"column \"%s\" is stored with %d bytes, its type takes %d",
                                  Def.Name, StoredSize, int32_t(Def.Size)));
  // The sum is 64-bit so that it cannot wrap. With position 100, size 8 and record size 104, the
  // column ends at 108 and is refused.
  if (int64_t(Position) + Def.Size > RecordSize)
    RaiseHeaderCorrupt(os::Format(u"column \"%s\" ends at byte %d, past the record size of %d",
                                  Def.Name, Position + Def.Size, RecordSize));
}

void CheckColumnsFillRecord(const TZelColumnDefs& Columns, int32_t RecordSize) {
  // With no columns the expected end is 0, so an empty column list only fits a record size of 0.
  const int32_t end = Columns.Count() > 0 ? Columns.RecordSize() : 0;
  if (end != RecordSize)
    RaiseHeaderCorrupt(os::Format(u"the columns end at byte %d, the record size is %d", end, RecordSize));
}

String TableNameOfFile(std::u16string_view FileName) {
  // Starts after the last slash or backslash, so both path styles work.
  size_t start = 0;
  for (size_t i = 0; i < FileName.size(); ++i)
    if (FileName[i] == u'/' || FileName[i] == u'\\') start = i + 1;
  String name(FileName.substr(start));
  const size_t dot = name.rfind(u'.');
  if (dot != String::npos) {
    const String ext = os::UpperCaseAscii(name.substr(dot));
    // Only these two extensions are dropped, compared in upper-case ASCII: "C:\data\Orders.zelt"
    // gives "Orders", while "Orders.bak" stays as it is.
    if (ext == u".ZELT" || ext == u".DAT") name.erase(dot);
  }
  return name;
}

}  // namespace zel

// ---------------------------------------------------------------------------

namespace {
// The longest strings a column holds (the text column's size rule).
constexpr int32_t kMaxAnsiStringLength = 32764;
constexpr int32_t kMaxWideStringLength = 16382;
}  // namespace

std::unique_ptr<TZelColumnDef> MakeColumnDef(const String& Name, int16_t ColumnType, const String& DefaultCollation,
                                             int Level, const String& TypeText, uint32_t Options, int Precision,
                                             int Size) {
  const bool nullable = (Options & kColNullable) != 0;
  const int16_t level = int16_t(Level);
  switch (ColumnType) {
    case ctString:
    case ctWideString:
    case ctMemo:
    case ctWideMemo: {
      // An empty type text means the table's default collation.
      const String collation = TypeText.empty() ? DefaultCollation : TypeText;
      int32_t maxLength = 0;  // unlimited: the memo codes
      if (ColumnType == ctString || ColumnType == ctWideString) {
        // The stored size is read as a column of level 4 whatever the
        // table's level: the size rule of strings is the same for all.
        maxLength = TZelStringType::CalcMaxLength(ColumnType, nullable, 4, Size);
        // A length of 0 would mean "unlimited" to the type registry; one
        // beyond the longest string no record can hold.
        const int32_t longest = ColumnType == ctString ? kMaxAnsiStringLength : kMaxWideStringLength;
        // Also catches a computed length of 0, which the registry would take as unlimited.
        if (maxLength < 1 || maxLength > longest)
          RaiseHeaderCorrupt(os::Format(u"column \"%s\" is stored with %d bytes, no string of its type takes that",
                                        Name, Size));
      }
      // Memo codes arrive here with maxLength 0.
      const TZelDataType* type = TZelDataType::GetStringType(ColumnType, nullable, level, collation, maxLength);
      return TZelColumnDef::CreateStringColumnDef(Name, type, collation, Options);
    }
    case ctFloat:
      return TZelColumnDef::CreateColumnDef(Name, TZelDataType::GetFloatType(ctFloat, nullable, level, int16_t(Precision)),
                                            Options);
    case ctDate:
    case ctTime:
    case ctTimeStamp:
      return TZelColumnDef::CreateColumnDef(
          Name,
          TZelDataType::GetDateTimeType(ColumnType, nullable, level, (Options & kColHasNullByte) != 0,
                                        int16_t(Precision)),
          Options);
    case ctEnum:
      return TZelEnumColumnDef::Create(Name, Level, Options, TypeText);
    default: {
      const TZelDataType* type = TZelDataType::GetDataType(ColumnType, nullable, level);
      auto def = TZelColumnDef::CreateColumnDef(Name, type, Options);
      // For link and relation columns the type text names the linked table. The static_cast relies
      // on CreateColumnDef building a TZelAdlColumnDef for these codes.
      if (def && (ColumnType == ctLink || ColumnType == ctRelation))
        static_cast<TZelAdlColumnDef&>(*def).LinkedTable = TypeText;
      return def;
    }
  }
}


// ---------------------------------------------------------------------------
// TZelDataFile

TZelDataFile::TZelDataFile(TZelServices* Services, std::unique_ptr<TZelClientStorage> Storage)
    : FServices(Services), FStorage(std::move(Storage)), FSites(NextSites()) {}

// A process-wide counter, so no two data files share a number. The first value handed out is 1.
// Relaxed ordering is enough because only uniqueness is used.
uint64_t TZelDataFile::NextSites() {
  static std::atomic<uint64_t> sites{0};
  return sites.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Calls this class's Close explicitly: sites dropped, storage closed.
TZelDataFile::~TZelDataFile() { TZelDataFile::Close(); }

int32_t TZelDataFile::Fail(int16_t Code, const String& Argument) { return FServices->SetLastError(Code, Argument); }

int32_t TZelDataFile::Fail(int16_t Code) { return FServices->SetLastError(Code, std::vector<os::FormatArg>{}); }

// Answers 0 whether or not the storage was open.
int32_t TZelDataFile::Close() {
  FIndexNames.clear();
  DropSites(true);
  if (FStorage->IsOpen()) FStorage->Close();
  return 0;
}

// Any failure of WritePages is recorded with FServices as a write error naming the file.
int32_t TZelDataFile::Flush() { return WritePages() < 0 ? Fail(err::kWriteFile, FileName()) : 0; }

// Only page-manager exceptions become a code; others pass to the caller.
int32_t TZelDataFile::WritePages() {
  try {
    FStorage->Flush();
  } catch (const EZelPageManager&) {
    return -err::kWriteFile;
  }
  return 0;
}

void TZelDataFile::Undo() { FStorage->Undo(); }

void TZelDataFile::UpdateDir() { FStorage->UpdateDir(); }

int32_t TZelDataFile::CreateStorageFile() {
  // An existing file is refused, never overwritten.
  if (GetFileSystem()->FileExists(FileName())) return Fail(err::kFileOrDirectoryExists, FileName());
  try {
    // The page size must be set before NewStorage. The old sites belong to the previous storage,
    // so they are dropped; the record site is then replaced by a new one.
    FStorage->SetPageSize(kPageSize);
    FStorage->NewStorage();
    DropSites(false);
    FPage = FStorage->CreatePageSite();
  } catch (const std::exception&) {
    return Fail(err::kWriteFile, FileName());
  }
  return 0;
}

TZelEncryption& TZelDataFile::Encryption() const {
  // Throws invalid password when there is no cryptor or it has no encryption. ReadBytes and
  // WriteBytes catch this as a plain read or write error.
  if (FCryptor == nullptr || FCryptor->Encryption() == nullptr) throw EZelEngine(err::kInvalidPassword, {});
  return *FCryptor->Encryption();
}

void TZelDataFile::DropSites(bool WithRecordSite) {
  // Each drop draws a fresh generation number into FSites.
  FSites = NextSites();
  FHeaderPage.reset();
  FOtherPage.reset();
  // CreateStorageFile passes false because it replaces FPage right away.
  if (WithRecordSite) FPage.reset();
}

TZelStoragePageSite& TZelDataFile::SiteAway(int64_t Page) {
  // Page 0 has a site of its own, created on first use and kept there.
  if (Page == 0) {
    if (!FHeaderPage) FHeaderPage = FStorage->CreatePageSite();
    return *FHeaderPage;
  }
  // The site used less lately takes the page, unless it is there already;
  // the other one stays where it is.
  if (!FOtherPage) FOtherPage = FStorage->CreatePageSite();
  // The two sites take turns. The one returned becomes FPage, and the previous FPage stays on its
  // page as FOtherPage.
  std::swap(FPage, FOtherPage);
  return *FPage;
}

int32_t TZelDataFile::ReadBytes(void* Buffer, int32_t Length, bool Decrypt, int64_t Position) {
  try {
    // Thrown so that the catch below records a read error for the file.
    if (Length < 0 || Position < 0 || FPage == nullptr) throw EZelEngine(err::kReadFile, FileName());
    // A record on the page the record site stands on (most reads, walking
    // or editing the records in order): one copy from the page's memory.
    if (const uint8_t* bytes = BytesOnRecordSite(Position, Length)) {
      std::memcpy(Buffer, bytes, size_t(Length));
      if (Decrypt) Encryption().DecryptBlock(Buffer, Length);
      return 0;
    }
    const int32_t pageSize = FStorage->PageSize();
    auto* out = static_cast<uint8_t*>(Buffer);
    int32_t done = 0;
    // With page size 4096, position 4090 and length 10: first 6 bytes from page 0 at offset 4090,
    // then 4 from page 1 at offset 0.
    while (done < Length) {
      const int64_t pos = Position + done;
      const int64_t page = pos / pageSize;
      // LoadPage takes an int32 page number.
      if (page > INT32_MAX) throw EZelEngine(err::kReadFile, FileName());
      const int32_t offset = int32_t(pos % pageSize);
      const int32_t n = std::min(Length - done, pageSize - offset);
      // LoadPage refuses a page past the end of the file.
      TZelStoragePageSite& site = SiteFor(page);
      site.LoadPage(int32_t(page));
      site.CopyTo(offset, out, n, done);
      done += n;
    }
    // Decryption runs once over the whole buffer, after all pieces are in.
    if (Decrypt) Encryption().DecryptBlock(Buffer, Length);
  } catch (const std::exception&) {
    return Fail(err::kReadFile, FileName());
  }
  return 0;
}

int32_t TZelDataFile::WriteBytes(const void* Buffer, int32_t Length, bool Encrypt, int64_t Position) {
  try {
    // Unlike reads, write failures come back as bare negative codes; nothing is recorded with
    // FServices.
    if (Length < 0 || Position < 0 || FPage == nullptr) return -err::kWriteFile;
    // The cipher text is made in a copy: the caller's buffer holds plain
    // bytes whatever happens. The copy's buffer is kept from one write to
    // the next, and a table without a cipher needs none.
    const auto* in = static_cast<const uint8_t*>(Buffer);
    if (Encrypt) {
      TZelEncryption& encryption = Encryption();
      // An exact type comparison: only TZelNoEncryption itself skips the copy.
      if (typeid(encryption) != typeid(TZelNoEncryption)) {
        FCipherText.assign(in, in + Length);
        encryption.EncryptBlock(FCipherText.data(), Length);
        in = FCipherText.data();
      }
    }
    // The bytes on the record site's page, which the file has already: put
    // in place there, the page marked modified as CopyFrom marks it.
    if (uint8_t* bytes = BytesOnRecordSite(Position, Length)) {
      std::memcpy(bytes, in, size_t(Length));
      FPage->Modify();
      return 0;
    }
    const int32_t pageSize = FStorage->PageSize();
    int32_t done = 0;
    while (done < Length) {
      const int64_t pos = Position + done;
      const int64_t page = pos / pageSize;
      if (page > INT32_MAX - 1) return -err::kWriteFile;
      const int32_t offset = int32_t(pos % pageSize);
      const int32_t n = std::min(Length - done, pageSize - offset);
      TZelStoragePageSite& site = SiteFor(page);
      // Pages below PageCount are loaded; a page at or past the end is initialised fresh, so a
      // write can extend the file.
      if (page < FStorage->PageCount())
        site.LoadPage(int32_t(page));
      else
        site.InitPage(int32_t(page));
      site.CopyFrom(in, done, n, offset);
      done += n;
    }
  } catch (const std::exception&) {
    // An invalid-password throw from Encryption also ends here as a write error code.
    return -err::kWriteFile;
  }
  return 0;
}

// Bulk reads are not offered at this level: every call fails with a read error.
int32_t TZelDataFile::ReadRecords(int32_t, int32_t, void*) { return Fail(err::kReadFile, FileName()); }

int32_t TZelDataFile::ReadRecordList(const int32_t* RecNos, int32_t Count, void* Buffer, size_t Stride) {
  auto* out = static_cast<uint8_t*>(Buffer);
  int32_t read = 0;
  while (read < Count && ReadRecord(RecNos[read], out + size_t(read) * Stride) >= 0) ++read;
  return read;
}

int32_t TZelDataFile::ReadNextRecordId() {
  uint8_t b[4];
  // The counter is stored unencrypted.
  const int32_t r = ReadBytes(b, 4, false, GetNextRecordIdPosition());
  if (r < 0) return r;
  const int32_t id = TKxMemory::ReadInt32(b, 0);
  // The counter only ever rises from a start value; a negative one would
  // read as an error code.
  if (id < 0) return FServices->SetLastError(HeaderCorruptError(os::Format(u"the next record id is %d", id)));
  return id;
}

int32_t TZelDataFile::WriteNextRecordId(int32_t Id) {
  uint8_t b[4];
  TKxMemory::WriteInt32(b, 0, Id);
  return WriteBytes(b, 4, false, GetNextRecordIdPosition());
}

int32_t TZelDataFile::ObtainNewRecordId() {
  // Every record added draws an id: the counter is read and counted on
  // its page in one visit where it lies whole on a page of the file.
  const int64_t position = GetNextRecordIdPosition();
  const int32_t pageSize = FStorage->PageSize();
  // A page size of 0 gives page -1, which fails the test below and takes the slower path.
  const int64_t page = pageSize > 0 ? position / pageSize : -1;
  const int32_t offset = pageSize > 0 ? int32_t(position % pageSize) : 0;
  // The fast path needs an existing page with the 4 bytes whole on it. With page size 4096, offset
  // 4094 crosses the page end and takes the slower path.
  if (FPage != nullptr && page >= 0 && page < FStorage->PageCount() && offset + 4 <= pageSize) {
    uint8_t* counter;
    TZelStoragePageSite* site;
    try {
      site = &SiteFor(page);
      // The header page's site mostly stands there already: the counter's
      // address without LoadPage's and Bytes' calls (the same checks).
      counter = site->BytesIfOnPage(int32_t(page), offset, 4);
      // The site was elsewhere: load the page, then take the address.
      if (counter == nullptr) {
        site->LoadPage(int32_t(page));
        counter = site->GetAddress(offset);
      }
    } catch (const std::exception&) {
      return Fail(err::kReadFile, FileName());
    }
    const int32_t id = TKxMemory::ReadInt32(counter, 0);
    if (id < 0) return FServices->SetLastError(HeaderCorruptError(os::Format(u"the next record id is %d", id)));
    // The counter after the last id could not be stored: the table's ids
    // are used up (or the counter is damaged; it reads the same).
    if (id == INT32_MAX) return Fail(err::kCapacityReached, FileName());
    // Marked modified first: a refusal leaves the counter as it was. The
    // site stays on the page, so the address stays good.
    try {
      site->Modify();
    } catch (const std::exception&) {
      return -err::kWriteFile;
    }
    // Answers the id taken; the counter now holds the next one.
    TKxMemory::WriteInt32(counter, 0, id + 1);
    return id;
  }
  // The same rules as above, through two full byte transfers.
  const int32_t id = ReadNextRecordId();
  if (id < 0) return id;
  if (id == INT32_MAX) return Fail(err::kCapacityReached, FileName());
  const int32_t r = WriteNextRecordId(id + 1);
  if (r < 0) return r;
  return id;
}

int32_t TZelDataFile::RevokeRecordId(int32_t Id) {
  const int32_t next = ReadNextRecordId();
  if (next < 0) return next;
  // Only the newest id can be given back: with counter 8 and Id 7 the counter becomes 7, and any
  // other Id changes nothing and answers 0. The 64-bit sum keeps Id = INT32_MAX from overflowing.
  if (int64_t(next) == int64_t(Id) + 1) return WriteNextRecordId(Id);
  return 0;
}

// ---------------------------------------------------------------------------
// Index-name list of levels 5 and 6

int32_t TZelDataFile::ReadIndexNameList() {
  // The list is a fixed-size area, read whole.
  std::vector<uint8_t> list(kIndexNamesSize, 0);
  int32_t r = ReadBytes(list.data(), kIndexNamesSize, false, GetIndexNamesPosition());
  if (r < 0) return r;
  const int16_t count = TKxMemory::ReadInt16(list.data(), 0);
  // A 16-bit count at offset 0; outside 0 .. kMaxIndexNames the header is taken as of unknown
  // version.
  if (count < 0 || count > kMaxIndexNames) return Fail(err::kUnknownTableVersion);
  std::vector<String> names;
  for (int i = 0; i < count; ++i) {
    // Entries sit at a fixed stride from offset 2: a 16-bit length, then that many UTF-16 units.
    const size_t at = 2 + size_t(i) * kIndexNameEntrySize;
    const int16_t length = TKxMemory::ReadInt16(list.data(), at);
    if (length < 0 || length > kMaxIndexNameLength) return Fail(err::kUnknownTableVersion);
    String name(size_t(length), u'\0');
    for (int k = 0; k < length; ++k) name[size_t(k)] = char16_t(TKxMemory::ReadUInt16(list.data(), at + 2 + 2 * k));
    names.push_back(std::move(name));
  }
  // Replaced only after every entry has passed, so a failure leaves the earlier list.
  FIndexNames = std::move(names);
  return 0;
}

int32_t TZelDataFile::WriteIndexNameList() {
  if (int(FIndexNames.size()) > kMaxIndexNames) return Fail(err::kTooManyIndexes);
  // Zero-filled, so unused entries and the rest of the area are stored as zeros.
  std::vector<uint8_t> list(size_t(kIndexNamesSize), 0);
  TKxMemory::WriteInt16(list.data(), 0, int16_t(FIndexNames.size()));
  for (size_t i = 0; i < FIndexNames.size(); ++i) {
    const String& name = FIndexNames[i];
    // A cut name would name another index.
    if (name.size() > size_t(kMaxIndexNameLength))
      return FServices->SetLastError(err::kFeatureNotAtLevel, {FileName(), String(u"Index name length")});
    const size_t at = 2 + i * kIndexNameEntrySize;
    TKxMemory::WriteInt16(list.data(), at, int16_t(name.size()));
    for (size_t k = 0; k < name.size(); ++k) TKxMemory::WriteUInt16(list.data(), at + 2 + 2 * k, name[k]);
  }
  const int32_t r = WriteBytes(list.data(), kIndexNamesSize, false, GetIndexNamesPosition());
  // Any write failure is recorded as a write error naming the file.
  if (r < 0) return Fail(err::kWriteFile, FileName());
  return 0;
}
