/*
 * Reads and writes a table's data file: the little-endian header codec (THeaderWriter,
 * THeaderReader), page-spanning byte reads and writes with optional encryption, the next-record-id
 * counter, the fixed index-name list and the table header block. All file access goes through
 * ReadBytes and WriteBytes, which split a byte range over storage pages and need a page site in
 * FPage, such as the one CreateStorageFile makes. WriteTableHeader puts signature, stored
 * password, collation, capacity, record size, types, columns, keys, checks and foreign keys into
 * one length-prefixed, encrypted, zero-padded block. ReadTableHeader must read the same fields in
 * the same order, rebuilding each column through MakeColumnDef and checking it against the record
 * layout. Failures come back either as the value of FServices->SetLastError or as a thrown
 * EZelEngine.
 */
#include "engine/storage/ZelDataFile.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "engine/foundation/KxCollation.h"
#include "engine/foundation/KxFileSystem.h"
#include "engine/foundation/KxMemory.h"
#include "engine/foundation/ZelCommon.h"
#include "engine/foundation/ZelDateTimeType.h"
#include "engine/foundation/ZelMessages.h"
#include "engine/foundation/ZelStringTypes.h"
#include "platform/os/OsCodePage.h"
#include "platform/os/OsFormat.h"
#include "platform/os/OsRandom.h"

using namespace zel;

namespace zel {

// ---------------------------------------------------------------------------
// THeaderWriter

void THeaderWriter::WriteWord(uint16_t Value) {
  // Low byte first: 0x1234 is stored as 0x34 then 0x12, which ReadWord reassembles.
  FData.push_back(uint8_t(Value));
  FData.push_back(uint8_t(Value >> 8));
}

// Shifting the unsigned copy keeps negative values well defined: -1 becomes four 0xFF bytes, low
// byte first.
void THeaderWriter::WriteInt32(int32_t Value) {
  const uint32_t v = uint32_t(Value);
  for (int i = 0; i < 4; ++i) FData.push_back(uint8_t(v >> (8 * i)));
}

// The byte form is TKxMemory's, so ReadDouble must go through TKxMemory::ReadDouble to get the
// value back.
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
// The limit is 65535 because every text here is prefixed by a 16-bit count word.
void CheckTextLength(size_t Length) {
  // A count field of 16 bits cannot describe more; cutting the text would
  // store another name or expression than the one given.
  if (Length > 65535) throw EZelEngine(err::kFeatureNotAtLevel, {String(u"Table header"), String(u"Text length")});
}
}  // namespace

// The count is in UTF-16 units, each then stored as a little-endian word, so "ab" takes 2 + 4 = 6
// bytes.
void THeaderWriter::WriteWideString(std::u16string_view Text) {
  CheckTextLength(Text.size());
  WriteWord(uint16_t(Text.size()));
  for (char16_t c : Text) WriteWord(uint16_t(c));
}

// A count word and the raw bytes, with no terminator; the reader takes exactly that many bytes.
void THeaderWriter::WriteAnsiString(std::string_view Text) {
  CheckTextLength(Text.size());
  WriteWord(uint16_t(Text.size()));
  WriteBytes(Text.data(), Text.size());
}

// A fixed field of N + 1 bytes: a length byte, up to N text bytes, then zeros. Longer text is cut
// to N, so "abc" with N = 5 gives 3, 'a', 'b', 'c', 0, 0.
void THeaderWriter::WriteShortString(std::string_view Text, int N) {
  const size_t n = std::min(Text.size(), size_t(N));
  WriteByte(uint8_t(n));
  WriteBytes(Text.data(), n);
  WriteZeros(size_t(N) - n);
}

// ---------------------------------------------------------------------------
// THeaderReader

uint8_t THeaderReader::ReadByte() {
  // Each read goes through Fetch, which the concrete reader supplies; a request past the data
  // raises a corrupt-header error instead of returning short.
  uint8_t b;
  Fetch(&b, 1);
  return b;
}

uint16_t THeaderReader::ReadWord() {
  uint8_t b[2];
  Fetch(b, 2);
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

// A null destination makes Fetch advance the position without copying anything.
void THeaderReader::Skip(size_t Count) { Fetch(nullptr, Count); }

// The units come in one fetch of 2n bytes after the count word; a count beyond the remaining data
// fails in Fetch before any character is built.
String THeaderReader::ReadWideString() {
  const uint16_t n = ReadWord();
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

// It consumes N + 1 bytes whatever the stored length, keeping the reader aligned; a length byte
// above N is clamped to N, not refused.
AnsiString THeaderReader::ReadShortString(int N) {
  std::vector<char> field(size_t(N) + 1);
  Fetch(field.data(), field.size());
  const size_t n = std::min(size_t(uint8_t(field[0])), size_t(N));
  return AnsiString(field.data() + 1, n);
}

// Comparing with the bytes left instead of FPosition + Count cannot overflow; it relies on
// FPosition never passing FSize, which every successful fetch keeps.
void TMemoryHeaderReader::Fetch(void* Dest, size_t Count) {
  if (Count > FSize - FPosition) RaiseHeaderCorrupt();
  if (Dest != nullptr && Count > 0) std::memcpy(Dest, FData + FPosition, Count);
  FPosition += Count;
}

// A damaged header is reported with the unknown-table-version code; the overloads below append a
// detail text.
void RaiseHeaderCorrupt() { throw EZelEngine(err::kUnknownTableVersion, {}); }

EZelEngine HeaderCorruptError(const String& What) {
  return EZelEngine::CreateMsg(err::kUnknownTableVersion,
                               FormatEngineMessage(err::kUnknownTableVersion, {}) + u": " + What);
}

void RaiseHeaderCorrupt(const String& What) { throw HeaderCorruptError(What); }

// The stored size must equal the size the rebuilt type takes, and the column must end inside the
// record. The sum is done in 64 bits so a large position cannot wrap.
void CheckStoredColumnSize(const TZelColumnDef& Def, int32_t StoredSize, int32_t Position, int32_t RecordSize) {
  if (StoredSize != Def.Size)
    RaiseHeaderCorrupt(os::Format(u"column \"%s\" is stored with %d bytes, its type takes %d",
                                  Def.Name, StoredSize, int32_t(Def.Size)));
  if (int64_t(Position) + Def.Size > RecordSize)
    RaiseHeaderCorrupt(os::Format(u"column \"%s\" ends at byte %d, past the record size of %d",
                                  Def.Name, Position + Def.Size, RecordSize));
}

// The columns must end exactly at the stored record size: a gap or overrun at the end is as
// corrupt as one inside.
void CheckColumnsFillRecord(const TZelColumnDefs& Columns, int32_t RecordSize) {
  const int32_t end = Columns.Count() > 0 ? Columns.RecordSize() : 0;
  if (end != RecordSize)
    RaiseHeaderCorrupt(os::Format(u"the columns end at byte %d, the record size is %d", end, RecordSize));
}

// Drops everything up to the last '/' or '\\' and a ".ZELT" or ".DAT" extension in any case:
// "data\\Orders.zelt" gives "Orders", while "a.b.txt" stays as it is.
String TableNameOfFile(std::u16string_view FileName) {
  size_t start = 0;
  for (size_t i = 0; i < FileName.size(); ++i)
    if (FileName[i] == u'/' || FileName[i] == u'\\') start = i + 1;
  String name(FileName.substr(start));
  const size_t dot = name.rfind(u'.');
  if (dot != String::npos) {
    const String ext = os::UpperCaseAscii(name.substr(dot));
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

// Rebuilds a column definition from the header's fields. A null result is not an error here;
// ReadTableHeader detects it by comparing the column count.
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
      // For text columns TypeText holds the collation; an empty one falls back to the table's
      // default.
      const String collation = TypeText.empty() ? DefaultCollation : TypeText;
      int32_t maxLength = 0;  // unlimited: the memo codes
      if (ColumnType == ctString || ColumnType == ctWideString) {
        // The stored size is read as a column of level 4 whatever the
        // table's level: the size rule of strings is the same for all.
        maxLength = TZelStringType::CalcMaxLength(ColumnType, nullable, 4, Size);
        // A length of 0 would mean "unlimited" to the type registry; one
        // beyond the longest string no record can hold.
        const int32_t longest = ColumnType == ctString ? kMaxAnsiStringLength : kMaxWideStringLength;
        // A maximum length of 0 or above the longest string is refused instead of registered.
        if (maxLength < 1 || maxLength > longest)
          RaiseHeaderCorrupt(os::Format(u"column \"%s\" is stored with %d bytes, no string of its type takes that",
                                        Name, Size));
      }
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
    // For enumerations TypeText is the comma-separated value list that WriteTableHeader stores.
    case ctEnum:
      return TZelEnumColumnDef::Create(Name, Level, Options, TypeText);
    default: {
      const TZelDataType* type = TZelDataType::GetDataType(ColumnType, nullable, level);
      auto def = TZelColumnDef::CreateColumnDef(Name, type, Options);
      // Link and relation columns keep their linked table name from TypeText; the name "@" is
      // resolved later by AddColumnDef.
      if (def && (ColumnType == ctLink || ColumnType == ctRelation))
        static_cast<TZelAdlColumnDef&>(*def).LinkedTable = TypeText;
      return def;
    }
  }
}

// ---------------------------------------------------------------------------
// TZelDataFile

TZelDataFile::TZelDataFile(TZelServices* Services, std::unique_ptr<TZelClientStorage> Storage)
    : FServices(Services), FStorage(std::move(Storage)) {}

// The qualified call runs this class's Close, never an override, as a destructor requires.
TZelDataFile::~TZelDataFile() { TZelDataFile::Close(); }

// Callers return this result as their own, so the error is recorded and returned in one step.
int32_t TZelDataFile::Fail(int16_t Code, const String& Argument) { return FServices->SetLastError(Code, Argument); }

int32_t TZelDataFile::Fail(int16_t Code) { return FServices->SetLastError(Code, std::vector<os::FormatArg>{}); }

// The page site is dropped before the storage is closed; calling Close again on a closed file does
// nothing further.
int32_t TZelDataFile::Close() {
  FIndexNames.clear();
  FPage.reset();
  if (FStorage->IsOpen()) FStorage->Close();
  return 0;
}

int32_t TZelDataFile::Flush() { return WritePages() < 0 ? Fail(err::kWriteFile, FileName()) : 0; }

// Only page-manager failures become -kWriteFile; any other exception from Flush propagates to the
// caller.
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

// An existing file is refused; the page size must be set before NewStorage, and the page site
// exists only after it.
int32_t TZelDataFile::CreateStorageFile() {
  if (GetFileSystem()->FileExists(FileName())) return Fail(err::kFileOrDirectoryExists, FileName());
  try {
    FStorage->SetPageSize(kPageSize);
    FStorage->NewStorage();
    FPage = FStorage->CreatePageSite();
  } catch (const std::exception&) {
    return Fail(err::kWriteFile, FileName());
  }
  return 0;
}

// Any request to encrypt or decrypt on a file without a cryptor or without an encryption throws an
// invalid-password error.
TZelEncryption& TZelDataFile::Encryption() const {
  if (FCryptor == nullptr || FCryptor->Encryption() == nullptr) throw EZelEngine(err::kInvalidPassword, {});
  return *FCryptor->Encryption();
}

// The range is cut at page boundaries: with 4096-byte pages, Position 4000 and Length 200 copy 96
// bytes from offset 4000 of page 0, then 104 bytes from offset 0 of page 1. Decryption runs once,
// in place, over the whole assembled buffer.
int32_t TZelDataFile::ReadBytes(void* Buffer, int32_t Length, bool Decrypt, int64_t Position) {
  try {
    if (Length < 0 || Position < 0 || FPage == nullptr) throw EZelEngine(err::kReadFile, FileName());
    const int32_t pageSize = FStorage->PageSize();
    auto* out = static_cast<uint8_t*>(Buffer);
    int32_t done = 0;
    while (done < Length) {
      const int64_t pos = Position + done;
      const int64_t page = pos / pageSize;
      // LoadPage takes a 32-bit page index, so a position beyond that is a read failure.
      if (page > INT32_MAX) throw EZelEngine(err::kReadFile, FileName());
      const int32_t offset = int32_t(pos % pageSize);
      const int32_t n = std::min(Length - done, pageSize - offset);
      // LoadPage refuses a page past the end of the file.
      FPage->LoadPage(int32_t(page));
      FPage->CopyTo(offset, out, n, done);
      done += n;
    }
    if (Decrypt) Encryption().DecryptBlock(Buffer, Length);
  } catch (const std::exception&) {
    return Fail(err::kReadFile, FileName());
  }
  return 0;
}

// Unlike ReadBytes, failures return -kWriteFile without recording an error; callers such as
// WriteIndexNameList and WriteTableHeader report it.
int32_t TZelDataFile::WriteBytes(const void* Buffer, int32_t Length, bool Encrypt, int64_t Position) {
  try {
    if (Length < 0 || Position < 0 || FPage == nullptr) return -err::kWriteFile;
    // The cipher text is made in a copy: the caller's buffer holds plain
    // bytes whatever happens. The copy's buffer is kept from one write to
    // the next, and a table without a cipher needs none.
    const auto* in = static_cast<const uint8_t*>(Buffer);
    if (Encrypt) {
      TZelEncryption& encryption = Encryption();
      // TZelNoEncryption is recognised by its exact type, so writing through it skips the copy
      // altogether.
      if (typeid(encryption) != typeid(TZelNoEncryption)) {
        FCipherText.assign(in, in + Length);
        encryption.EncryptBlock(FCipherText.data(), Length);
        in = FCipherText.data();
      }
    }
    const int32_t pageSize = FStorage->PageSize();
    int32_t done = 0;
    while (done < Length) {
      const int64_t pos = Position + done;
      const int64_t page = pos / pageSize;
      if (page > INT32_MAX - 1) return -err::kWriteFile;
      const int32_t offset = int32_t(pos % pageSize);
      const int32_t n = std::min(Length - done, pageSize - offset);
      // Pages inside the file are loaded so the bytes around the written range survive; a page
      // past the end is started fresh, which grows the file.
      if (page < FStorage->PageCount())
        FPage->LoadPage(int32_t(page));
      else
        FPage->InitPage(int32_t(page));
      FPage->CopyFrom(in, done, n, offset);
      done += n;
    }
  } catch (const std::exception&) {
    return -err::kWriteFile;
  }
  return 0;
}

// The counter is four plain bytes at GetNextRecordIdPosition, never encrypted.
int32_t TZelDataFile::ReadNextRecordId() {
  uint8_t b[4];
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

// Hands out the stored value and stores the next: a stored 41 returns 41 and leaves 42. If storing
// fails, the id is not handed out.
int32_t TZelDataFile::ObtainNewRecordId() {
  const int32_t id = ReadNextRecordId();
  if (id < 0) return id;
  // The counter after the last id could not be stored: the table's ids
  // are used up (or the counter is damaged; it reads the same).
  if (id == INT32_MAX) return Fail(err::kCapacityReached, FileName());
  const int32_t r = WriteNextRecordId(id + 1);
  if (r < 0) return r;
  return id;
}

// Only the last id handed out can be given back: counter 42 and Id 41 set the counter to 41, any
// other Id changes nothing. The 64-bit sum avoids overflow for Id = INT32_MAX.
int32_t TZelDataFile::RevokeRecordId(int32_t Id) {
  const int32_t next = ReadNextRecordId();
  if (next < 0) return next;
  if (int64_t(next) == int64_t(Id) + 1) return WriteNextRecordId(Id);
  return 0;
}

// ---------------------------------------------------------------------------
// Index-name list of levels 5 and 6

int32_t TZelDataFile::ReadIndexNameList() {
  // Layout: an int16 count at byte 0, then entry i at 2 + i * kIndexNameEntrySize holding an int16
  // length and that many UTF-16 units, all unencrypted.
  std::vector<uint8_t> list(kIndexNamesSize, 0);
  int32_t r = ReadBytes(list.data(), kIndexNamesSize, false, GetIndexNamesPosition());
  if (r < 0) return r;
  const int16_t count = TKxMemory::ReadInt16(list.data(), 0);
  if (count < 0 || count > kMaxIndexNames) return Fail(err::kUnknownTableVersion);
  std::vector<String> names;
  for (int i = 0; i < count; ++i) {
    const size_t at = 2 + size_t(i) * kIndexNameEntrySize;
    const int16_t length = TKxMemory::ReadInt16(list.data(), at);
    if (length < 0 || length > kMaxIndexNameLength) return Fail(err::kUnknownTableVersion);
    String name(size_t(length), u'\0');
    for (int k = 0; k < length; ++k) name[size_t(k)] = char16_t(TKxMemory::ReadUInt16(list.data(), at + 2 + 2 * k));
    names.push_back(std::move(name));
  }
  // The list is replaced only after every entry passed its checks, so a damaged block leaves the
  // previous names in place.
  FIndexNames = std::move(names);
  return 0;
}

int32_t TZelDataFile::WriteIndexNameList() {
  if (int(FIndexNames.size()) > kMaxIndexNames) return Fail(err::kTooManyIndexes);
  // The block starts zeroed, so entries past the count and unused units of each name stay zero on
  // disk.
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
  if (r < 0) return Fail(err::kWriteFile, FileName());
  return 0;
}

// ---------------------------------------------------------------------------
// Table header block of levels 5 and 6

String TZelDataFile::MakeSignature() {
  // Random lowercase letters with fixed letters at positions 7, 24 and 37, which ReadTableHeader
  // checks after decrypting; a wrong key seldom yields all three.
  String s(size_t(kSignatureLength), u'a');
  for (char16_t& c : s) c = char16_t(u'a' + os::Random(26));
  s[7] = u'z';
  s[24] = u'e';
  s[37] = u'l';
  return s;
}

// Level 6 flips the UTF-16 password; level 5 converts it to the ANSI code page, flips the bytes
// and widens each byte to one unit. The result is cut to the field length.
String TZelDataFile::StoredPassword(int Level) const {
  const String password = FCryptor ? FCryptor->GetPassword() : String();
  String stored;
  if (Level >= 6) {
    stored = FlipPassword(password);
  } else {
    // Level 5 keeps the single-byte form, one byte per UTF-16 unit.
    for (char c : FlipPasswordA(os::StringToAnsi(password))) stored.push_back(char16_t(uint8_t(c)));
  }
  if (stored.size() > size_t(kPasswordFieldLength)) stored.resize(size_t(kPasswordFieldLength));
  return stored;
}

// Compares against StoredPassword's form: level 6 applies FlipPassword to the stored text; level 5
// refuses any unit above 0xFF, flips the bytes and compares with the ANSI password cut to the
// field length.
bool TZelDataFile::IsStoredPassword(const String& Stored, int Level) const {
  const String password = FCryptor ? FCryptor->GetPassword() : String();
  if (Level >= 6) return FlipPassword(Stored) == password.substr(0, size_t(kPasswordFieldLength));
  AnsiString bytes;
  for (char16_t c : Stored) {
    if (c > 0xFF) return false;
    bytes.push_back(char(c));
  }
  AnsiString expected = os::StringToAnsi(password);
  if (expected.size() > size_t(kPasswordFieldLength)) expected.resize(size_t(kPasswordFieldLength));
  return FlipPasswordA(bytes) == expected;
}

namespace {

// Only a primary key is written as 1; ReadTableHeader treats kind 1 as primary and every other
// byte as not.
uint8_t CandidateKeyKind(const TZelCandidateKeyDef& Key) { return Key.IsPrimaryKey() ? 1 : 0; }

// An action byte above traCascade cannot be a TZelReferentialAction, so it counts as a corrupt
// header.
TZelReferentialAction ReadAction(THeaderReader& R) {
  const uint8_t b = R.ReadByte();
  if (b > traCascade) RaiseHeaderCorrupt();
  return TZelReferentialAction(b);
}

}  // namespace

void TZelDataFile::WriteTableHeader(int64_t& Position, int32_t Capacity, const TZelNamedDefs& CandidateKeys,
                                    const TZelNamedDefs& Checks, const TZelColumnDefs& Columns,
                                    const TZelNamedDefs& Types, const TZelNamedDefs& ForeignKeys,
                                    const String& DefaultCollation) {
  // What the reader refuses is not written: such a header could never be
  // opened again.
  if (Columns.Count() < 1 || Columns.Count() > kMaxColumns)
    throw EZelEngine(err::kFeatureNotAtLevel, {FileName(), String(u"Column count")});
  const int32_t recordSize = Columns.RecordSize();
  if (recordSize < 1 || recordSize > kMaxRecordSize)
    throw EZelEngine(err::kFeatureNotAtLevel, {FileName(), String(u"Record size")});
  if (Capacity <= 0) throw EZelEngine(err::kFeatureNotAtLevel, {FileName(), String(u"Capacity")});
  // FRecordSize is set before any byte is written, even if the write fails later.
  FRecordSize = uint16_t(recordSize);

  THeaderWriter w;
  w.WriteWideString(MakeSignature());
  const String password = StoredPassword(FLevel);
  w.WriteWord(uint16_t(password.size()));
  // The password field always takes kPasswordFieldLength words, zero-padded after the stored
  // length word, so the fields after it sit at a fixed distance.
  for (int i = 0; i < kPasswordFieldLength; ++i) w.WriteWord(size_t(i) < password.size() ? password[size_t(i)] : 0);
  w.WriteWideString(DefaultCollation);
  w.WriteInt32(Capacity);
  // These two fields are written as zero and skipped by ReadTableHeader.
  w.WriteInt32(0);
  w.WriteWord(FRecordSize);
  w.WriteWord(0);

  const auto* recordId = static_cast<const TZelRecordIdColumnDef*>(Columns.FindFirst(ctRecordId));
  const String recordIdIndex = recordId ? recordId->IndexSpec() : String();
  w.WriteWideString(recordIdIndex);
  // The unique-id flag byte exists only when the index spec is non-empty; the reader reads it on
  // the same condition.
  if (!recordIdIndex.empty()) w.WriteByte(recordId->UniqueIdInfo() ? 1 : 0);

  // Type definitions exist only at level 6; ReadTableHeader reads them under the same level test,
  // or the fields after them would be misread.
  if (FLevel >= 6) {
    w.WriteWord(uint16_t(Types.Count()));
    for (int i = 0; i < Types.Count(); ++i) {
      const auto* type = Types.GetDefAs<TZelTypeDef>(i);
      w.WriteWideString(type->Name());
      w.WriteWord(uint16_t(type->TypeCode));
      w.WriteWord(uint16_t(type->SuperTypeCode));
    }
  }

  w.WriteWord(uint16_t(Columns.Count()));
  for (int i = 0; i < Columns.Count(); ++i) {
    const TZelColumnDef& col = *Columns[i];
    const int type = col.ColumnType();
    w.WriteByte(uint8_t(type));
    w.WriteWideString(col.Name);
    w.WriteInt32(int32_t(col.Options));
    w.WriteWord(uint16_t(col.Size));
    w.WriteWideString(col.Calculation() ? TZelServices::GetCalculationDef(*col.Calculation(), FLevel) : String());
    switch (type) {
      case ctString:
      case ctWideString: {
        const auto& text = static_cast<const TZelTextColumnDef&>(col);
        w.WriteWideString(text.CollationName());
        // The maximum length is written, but the reader skips it and derives the length from the
        // column's size.
        w.WriteWord(uint16_t(text.MaxLen()));
        break;
      }
      case ctFloat:
        w.WriteByte(uint8_t(static_cast<const TZelNumberColumnDef&>(col).Scale()));
        break;
      case ctTime:
        w.WriteByte(uint8_t(static_cast<const TZelTimeColumnDef&>(col).Precision()));
        break;
      case ctMemo:
      case ctWideMemo:
        w.WriteWideString(static_cast<const TZelTextColumnDef&>(col).CollationName());
        break;
      case ctEnum:
        w.WriteWideString(static_cast<const TZelEnumColumnDef&>(col).CalcEnumValueList(u','));
        break;
      case ctLink:
      case ctRelation:
        w.WriteWideString(static_cast<const TZelAdlColumnDef&>(col).LinkedTable);
        break;
      default:
        break;
    }
  }

  w.WriteWord(uint16_t(CandidateKeys.Count()));
  for (int i = 0; i < CandidateKeys.Count(); ++i) {
    const auto* key = CandidateKeys.GetDefAs<TZelCandidateKeyDef>(i);
    w.WriteByte(CandidateKeyKind(*key));
    w.WriteWideString(key->Name());
    w.WriteWideString(key->ColumnNamesStr());
  }
  w.WriteWord(uint16_t(Checks.Count()));
  for (int i = 0; i < Checks.Count(); ++i) {
    const auto* check = Checks.GetDefAs<TZelCheckDef>(i);
    w.WriteWideString(check->Name());
    w.WriteWideString(check->Condition() ? TZelServices::GetConditionDef(*check->Condition(), FLevel) : String());
    // A third, always empty text follows each check; the reader reads and discards it.
    w.WriteWideString(String());
  }
  w.WriteWord(uint16_t(ForeignKeys.Count()));
  for (int i = 0; i < ForeignKeys.Count(); ++i) {
    const auto* fk = ForeignKeys.GetDefAs<TZelForeignKeyDef>(i);
    w.WriteWideString(fk->Name());
    w.WriteWideString(fk->ColumnNamesStr());
    w.WriteWideString(fk->ParentTableName());
    w.WriteWideString(fk->ParentColumnNamesStr());
    w.WriteByte(uint8_t(fk->UpdateAction()));
    w.WriteByte(uint8_t(fk->DeleteAction()));
  }

  // The block ends on a page-size multiple with more than 8192 and at most
  // 16384 bytes of room after the fields, for later additions.
  const int64_t end = ((Position + 4 + int64_t(w.Size()) + 16384) / 8192) * 8192;
  const int64_t length = end - Position - 4;
  w.WriteZeros(size_t(length) - w.Size());

  uint8_t lengthBytes[4];
  TKxMemory::WriteInt32(lengthBytes, 0, int32_t(length));
  // The length word stays plain so the block can be sized before decryption; the whole padded
  // block is encrypted.
  if (WriteBytes(lengthBytes, 4, false, Position) < 0 || WriteBytes(w.Data(), int32_t(length), true, Position + 4) < 0)
    throw EZelEngine(err::kWriteFile, FileName());
  // Position comes back at the block's end, where whatever follows the header starts.
  Position = end;
}

// Reads the block WriteTableHeader writes, field by field in the same order, and replaces the
// contents of every output collection.
void TZelDataFile::ReadTableHeader(int64_t& Position, int32_t& Capacity, TZelNamedDefs& CandidateKeys,
                                   TZelNamedDefs& Checks, TZelColumnDefs& Columns, TZelNamedDefs& Types,
                                   TZelNamedDefs& ForeignKeys, String& DefaultCollation) {
  uint8_t lengthBytes[4];
  Check(ReadBytes(lengthBytes, 4, false, Position));
  Position += 4;
  const int32_t length = TKxMemory::ReadInt32(lengthBytes, 0);
  // The length is checked against the file before anything of that size is
  // made.
  if (length <= 0 || int64_t(length) > FStorage->Size() - Position) RaiseHeaderCorrupt();
  std::vector<uint8_t> block(size_t(length), 0);
  Check(ReadBytes(block.data(), length, true, Position));
  Position += length;

  TMemoryHeaderReader r(block.data(), block.size());
  // A wrong key decrypts to garbage: the signature's length is checked
  // before it is used, so garbage reads as wrong credentials.
  if (r.ReadWord() != kSignatureLength) throw EZelEngine(err::kInvalidCredentials, {});
  String signature;
  for (int i = 0; i < kSignatureLength; ++i) signature.push_back(char16_t(r.ReadWord()));
  if (signature[7] != u'z' || signature[24] != u'e' || signature[37] != u'l')
    throw EZelEngine(err::kInvalidCredentials, {});
  const uint16_t passwordLength = r.ReadWord();
  String password;
  for (int i = 0; i < kPasswordFieldLength; ++i) password.push_back(char16_t(r.ReadWord()));
  // The whole password field is read first; a length above the field is taken as wrong
  // credentials, like a failed comparison.
  if (passwordLength > kPasswordFieldLength) throw EZelEngine(err::kInvalidCredentials, {});
  password.resize(passwordLength);
  if (!IsStoredPassword(password, FLevel)) throw EZelEngine(err::kInvalidCredentials, {});

  DefaultCollation = r.ReadWideString();
  Capacity = r.ReadInt32();
  r.ReadInt32();
  FRecordSize = r.ReadWord();
  r.ReadWord();
  const String recordIdIndex = r.ReadWideString();
  // The flag byte is read only when the spec is non-empty, mirroring the writer.
  const uint8_t uniqueIdInfo = recordIdIndex.empty() ? 0 : r.ReadByte();

  Types.Clear();
  if (FLevel >= 6) {
    const uint16_t count = r.ReadWord();
    for (int i = 0; i < count; ++i) {
      String name = r.ReadWideString();
      // Type codes were written as unsigned words and are read back as signed 16-bit values.
      const int16_t code = r.ReadInt16();
      const int16_t superCode = r.ReadInt16();
      Types.Add(std::make_unique<TZelTypeDef>(name, code, superCode));
    }
  }

  const uint16_t columnCount = r.ReadWord();
  // Record size and capacity are checked only here, after the type list, because the column count
  // follows it.
  if (columnCount == 0 || columnCount > kMaxColumns || FRecordSize == 0 || FRecordSize > kMaxRecordSize ||
      Capacity <= 0)
    RaiseHeaderCorrupt();
  Columns.Clear();
  for (int i = 0; i < columnCount; ++i) {
    const int16_t type = r.ReadByte();
    const String name = r.ReadWideString();
    // Only the low 16 bits of the stored options are kept.
    const uint32_t options = uint32_t(r.ReadInt32()) & 0xFFFF;
    const uint16_t size = r.ReadWord();
    const String calculation = r.ReadWideString();
    String typeText;
    int precision = 4;  // the registry's default for dates and time stamps, which store none
    switch (type) {
      case ctString:
      case ctWideString:
        typeText = r.ReadWideString();
        r.ReadWord();  // the maximum length follows from the size
        break;
      case ctFloat:
      case ctTime:
        precision = r.ReadByte();
        break;
      case ctMemo:
      case ctWideMemo:
      case ctEnum:
      case ctLink:
      case ctRelation:
        typeText = r.ReadWideString();
        break;
      default:
        break;
    }
    auto def = MakeColumnDef(name, type, DefaultCollation, FLevel, typeText, options, precision, size);
    if (!def) continue;  // counted below
    // A new column starts where those already added end, or at 0 for the first; its size and end
    // are checked before it is added.
    CheckStoredColumnSize(*def, size, Columns.Count() > 0 ? Columns.RecordSize() : 0, FRecordSize);
    if (!calculation.empty()) def->SetCalculation(FServices->CreateCalculation(calculation, FLevel));
    AddColumnDef(Columns, std::move(def));
  }
  if (Columns.Count() != columnCount) RaiseHeaderCorrupt();
  CheckColumnsFillRecord(Columns, FRecordSize);

  // The record-id index spec goes to the first record-id column; a spec with no such column is
  // corrupt.
  if (auto* recordId = static_cast<TZelRecordIdColumnDef*>(Columns.FindFirst(ctRecordId))) {
    recordId->SetIndexSpec(recordIdIndex);
    if (!recordIdIndex.empty()) recordId->SetUniqueIdInfo(uniqueIdInfo != 0);
  } else if (!recordIdIndex.empty()) {
    RaiseHeaderCorrupt();
  }

  CandidateKeys.Clear();
  const uint16_t keyCount = r.ReadWord();
  for (int i = 0; i < keyCount; ++i) {
    const uint8_t kind = r.ReadByte();
    const String name = r.ReadWideString();
    const String columns = r.ReadWideString();
    CandidateKeys.Add(std::make_unique<TZelCandidateKeyDef>(name, kind == 1, columns));
  }
  Checks.Clear();
  const uint16_t checkCount = r.ReadWord();
  for (int i = 0; i < checkCount; ++i) {
    const String name = r.ReadWideString();
    const String condition = r.ReadWideString();
    r.ReadWideString();
    Checks.Add(std::make_unique<TZelCheckDef>(name, FServices->CreateCondition(condition, FLevel)));
  }
  ForeignKeys.Clear();
  const uint16_t fkCount = r.ReadWord();
  for (int i = 0; i < fkCount; ++i) {
    const String name = r.ReadWideString();
    const String columns = r.ReadWideString();
    const String parentTable = r.ReadWideString();
    const String parentColumns = r.ReadWideString();
    const TZelReferentialAction update = ReadAction(r);
    const TZelReferentialAction del = ReadAction(r);
    // CreateStr takes the delete action before the update action, the reverse of their order in
    // the file.
    ForeignKeys.Add(TZelForeignKeyDef::CreateStr(name, del, update, parentColumns, parentTable, columns));
  }
}

void TZelDataFile::AddColumnDef(TZelColumnDefs& Columns, std::unique_ptr<TZelColumnDef> Def) {
  // A linked table named "@" means this table and is replaced by the name taken from the file
  // name.
  if (auto* adl = dynamic_cast<TZelAdlColumnDef*>(Def.get()); adl && adl->LinkedTable == u"@")
    adl->LinkedTable = TableNameOfFile(FileName());
  const bool isRecordId = Def->ColumnType() == ctRecordId;
  const int index = Columns.Add(std::move(Def));
  // The record-id column's position is remembered from the definition as stored in Columns, after
  // Add has placed it.
  if (isRecordId) FRecordIdPosition = Columns[index]->Position;
}
