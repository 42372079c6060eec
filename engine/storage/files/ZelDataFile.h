// The data file of a stored table: its records, its header (column
// definitions, keys, checks, foreign keys), the list of its index names and
// the next record id.
//
// `TZelDataFile` is abstract. The heap data file (ZelHeapDataFile.h) keeps
// records as fixed-size slots behind the header; a B+tree data file keeps
// them as the items of a tree. Both reach their file through a client
// storage (owned) of 4096-byte pages, and both use what this unit gives
// them:
//  - byte-range access across page borders, with the table's block
//    encryption applied to the whole range in one call (`ReadBytes`,
//    `WriteBytes`);
//  - the record-id counter (`ObtainNewRecordId`, `RevokeRecordId`);
//  - the index-name list of tables of levels 5 and 6;
//  - the table header block of levels 5 and 6 (`WriteTableHeader`,
//    `ReadTableHeader`, in ZelDataFileHeader.cpp): an int32 length L, then
//    L bytes encrypted as one block. Decrypted, the block is a stream of
//    fields (strings are a uint16 count and UTF-16 units):
//      signature        40 letters a-z with 'z', 'e', 'l' at 7, 24, 37
//      password         uint16 length + 40 fixed UTF-16 units
//      collation        string
//      capacity, 0      int32, int32
//      record size, 0   uint16, uint16
//      record-id index  string; when not empty a uint8 unique-id flag
//      types (level 6)  uint16 count; per type: name, uint16 code, uint16
//                       super-type code
//      columns          uint16 count; per column: uint8 type, name, int32
//                       options, uint16 size, calculation source, then by
//                       type: 1/18 collation + uint16 maximum length, 3
//                       uint8 scale, 13 uint8 precision, 7/19 collation,
//                       8 value list, 10/12 linked table
//      candidate keys   uint16 count; uint8 kind (1 primary), name, columns
//      checks           uint16 count; name, condition, an empty string
//      foreign keys     uint16 count; name, columns, parent table, parent
//                       columns, uint8 update action, uint8 delete action
//      zero padding     up to L; the block ends on a multiple of 8192 and
//                       leaves more than 8192 bytes of room after the fields
//    The signature tells a wrong key (it decrypts to garbage) and the
//    password field a wrong password: both give engine error 38.
//
// Everything read from a file is checked before it is used: a length or a
// count that reaches past the block or the file, or a value outside its
// range, is engine error 134; nothing is read outside a buffer.
//
// Results are engine results: 0 (or a number) for success, a negated engine
// code after the services' last error was set. Header reading and writing
// raise `EZelEngine` instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/foundation/files/KxCrypt.h"
#include "engine/foundation/values/ZelDefinitions.h"
#include "engine/foundation/values/ZelNamedDefs.h"
#include "engine/foundation/services/ZelServices.h"
#include "engine/storage/pages/ZelPageMan.h"
#include "platform/os/OsString.h"

class TKxFileSystem;

namespace zel {

// A header built in memory; numbers little-endian.
class THeaderWriter {
 public:
  void WriteByte(uint8_t Value) { FData.push_back(Value); }
  void WriteWord(uint16_t Value);
  void WriteInt16(int16_t Value) { WriteWord(uint16_t(Value)); }
  void WriteInt32(int32_t Value);
  void WriteDouble(double Value);
  void WriteBytes(const void* Data, size_t Count);
  void WriteZeros(size_t Count) { FData.insert(FData.end(), Count, 0); }
  // uint16 count, then the UTF-16 units / the bytes. A text longer than
  // 65535 units raises engine error 117 (nothing of this size fits a header).
  void WriteWideString(std::u16string_view Text);
  void WriteAnsiString(std::string_view Text);
  // A fixed field of N + 1 bytes: a length byte, then the text cut to N
  // characters and zeros.
  void WriteShortString(std::string_view Text, int N);

  size_t Size() const { return FData.size(); }
  uint8_t* Data() { return FData.data(); }
  std::vector<uint8_t>& Bytes() { return FData; }

 private:
  std::vector<uint8_t> FData;
};

// Reads a header field by field. Every read that would reach past the end
// raises engine error 134; the subclass says where the bytes come from.
class THeaderReader {
 public:
  virtual ~THeaderReader() = default;

  uint8_t ReadByte();
  uint16_t ReadWord();
  int16_t ReadInt16() { return int16_t(ReadWord()); }
  int32_t ReadInt32();
  double ReadDouble();
  void ReadBytes(void* Dest, size_t Count) { Fetch(Dest, Count); }
  void Skip(size_t Count);
  String ReadWideString();
  AnsiString ReadAnsiString();
  // The N + 1-byte field of WriteShortString; a length byte above N reads
  // as N characters.
  AnsiString ReadShortString(int N);

 protected:
  // Count bytes into Dest (nullptr: skip them), or engine error 134.
  virtual void Fetch(void* Dest, size_t Count) = 0;
};

// Reads from a block in memory.
class TMemoryHeaderReader : public THeaderReader {
 public:
  TMemoryHeaderReader(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
  size_t Position() const { return FPosition; }

 protected:
  void Fetch(void* Dest, size_t Count) override;

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPosition = 0;
};

// Raises EZelEngine(134) with no arguments: a header that does not hold
// together.
[[noreturn]] void RaiseHeaderCorrupt();
// The same error with What after its text, for damage worth naming.
EZelEngine HeaderCorruptError(const String& What);
[[noreturn]] void RaiseHeaderCorrupt(const String& What);

// A column definition made from a header must be the column its stored
// size describes: records are read by the type's size at the column's
// position, so a stored size other than the one the type takes, or a column
// reaching past the record, is a damaged header (134 naming the column).
// Position is where the column starts in the record.
void CheckStoredColumnSize(const TZelColumnDef& Def, int32_t StoredSize, int32_t Position, int32_t RecordSize);
// The columns read must fill the record exactly (134 otherwise).
void CheckColumnsFillRecord(const TZelColumnDefs& Columns, int32_t RecordSize);

// The file name without directory, and without its extension when that is
// ".zelt" or ".dat" (compared without regard to case).
String TableNameOfFile(std::u16string_view FileName);

}  // namespace zel

// Builds the column definition a table header describes. TypeText is the
// column's collation (string types), its value list (8) or its linked table
// (10, 12). Nullable is option bit 0x20. None for a type code without a
// column class (14, 15, unknown codes).
std::unique_ptr<TZelColumnDef> MakeColumnDef(const String& Name, int16_t ColumnType, const String& DefaultCollation,
                                             int Level, const String& TypeText, uint32_t Options, int Precision,
                                             int Size);

class TZelDataFile {
 public:
  static constexpr int32_t kPageSize = 4096;
  static constexpr int32_t kIndexNamesSize = 4502;
  static constexpr int kMaxIndexNames = 50;
  static constexpr int kIndexNameEntrySize = 90;
  static constexpr int kMaxIndexNameLength = 44;
  static constexpr int kSignatureLength = 40;
  static constexpr int kPasswordFieldLength = 40;
  static constexpr int kMaxColumns = 1000;
  static constexpr int32_t kMaxRecordSize = 32767;

  // Level -1, no index names. The storage is owned; it must not be open.
  TZelDataFile(TZelServices* Services, std::unique_ptr<TZelClientStorage> Storage);
  TZelDataFile(const TZelDataFile&) = delete;
  TZelDataFile& operator=(const TZelDataFile&) = delete;
  // Closes the file, then frees the storage.
  virtual ~TZelDataFile();

  // --- Virtual operations ---------------------------------------------------
  // Whether deleting a record removes it physically.
  virtual bool GetCanDelete() = 0;
  virtual bool GetIsOpen() = 0;
  // Bytes in use.
  virtual int64_t GetStorageSize() = 0;
  virtual int32_t GetRecordCount() = 0;
  virtual int64_t GetIndexNamesPosition() = 0;
  // Bytes reserved for the index-name list.
  virtual int32_t GetIndexNamesSize() { return kIndexNamesSize; }
  virtual int64_t GetRecordCountPosition() = 0;
  virtual int64_t GetNextRecordIdPosition() = 0;

  // Opens the file and fills the lists (which the caller owns and clears
  // beforehand) from its header; Cryptor is the table's (not owned) and
  // gets the file's method. Raises EZelEngine; the file is closed then.
  virtual void Open(bool ReadOnly, bool Exclusive, TZelNamedDefs& ForeignKeys, TZelNamedDefs& CandidateKeys,
                    TZelNamedDefs& Checks, TZelColumnDefs& Columns, TZelNamedDefs& Types, String& DefaultCollation,
                    int32_t& Capacity, TKxCryptor* Cryptor) = 0;
  // Creates the file with its header. 0, or the negated error code (the
  // last error set; the file is gone again).
  virtual int32_t NewFile(int16_t Level, TKxCryptor* Cryptor, const TZelNamedDefs& ForeignKeys,
                          const TZelNamedDefs& CandidateKeys, const TZelNamedDefs& Checks,
                          const TZelColumnDefs& Columns, const TZelNamedDefs& Types, const String& DefaultCollation,
                          int32_t Capacity) = 0;
  // Clears the index names, frees the page site, closes the storage; 0.
  virtual int32_t Close();
  virtual int32_t Clear() = 0;
  virtual int32_t Truncate() { return 0; }
  // Writes the modified pages. A page-manager error sets engine error 3
  // with the file name: -3.
  int32_t Flush();
  // Flush without recording the error, for a thread other than the
  // session's (the delayed unlock), which must not touch its services: 0
  // or -3.
  virtual int32_t WritePages();
  virtual void Undo();
  virtual void Invalidate() = 0;
  virtual void UpdateDir();
  virtual bool CanAppend() = 0;

  // Record numbers; -19 (engine error 19 set) when there is no such record.
  virtual int32_t GetFirstRecordNo() = 0;
  virtual int32_t GetNextRecordNo(int32_t RecordNo) = 0;
  virtual int32_t GetPrevRecordNo(int32_t RecordNo) = 0;
  virtual int32_t GetLastRecordNo() = 0;
  // Buffers hold one record of GetRecordSize bytes.
  virtual int32_t ReadRecord(int32_t RecordNo, void* Buffer) = 0;
  // ReadRecord that also leaves in Mark what tells later, without reading
  // the record again, that the file still holds the same bytes for it: the
  // record site it was read from, on the page it lies on whole, and that
  // site's stamp. Mark stays empty (Site nullptr) where the file cannot
  // tell so.
  struct TRecordMark {
    const TZelStoragePageSite* Site = nullptr;
    uint64_t Sites = 0;
    int64_t Position = 0;
    int32_t Offset = 0;  // in the page
    TZelStoragePageSite::Stamp Stamp;
  };
  virtual int32_t ReadMarkedRecord(int32_t RecordNo, void* Buffer, TRecordMark& Mark) {
    Mark = {};
    return ReadRecord(RecordNo, Buffer);
  }
  // RecordNo into Buffer straight from the page when its stored bytes are
  // still those read when Mark was taken (the record still there, its site
  // still on its page, and no write, undo or change from outside touched
  // that page since): true. False, with nothing read, in every other case.
  virtual bool ReadRecordIfUnchanged(int32_t /*RecordNo*/, void* /*Buffer*/, const TRecordMark& /*Mark*/) {
    return false;
  }
  // Whether the file reads records of consecutive numbers in one go
  // (ReadRecords); a file whose records do not lie side by side does not.
  virtual bool ReadsRecordBlocks() const { return false; }
  // Count records numbered First, First + 1, ... into Buffer, one after
  // another: 0 or a negated error code as ReadRecord gives it. Only a file
  // that reads record blocks answers it.
  virtual int32_t ReadRecords(int32_t First, int32_t Count, void* Buffer);
  // The records RecNos names into Buffer, Stride bytes apart, as ReadRecord
  // reads each, up to the first that cannot be read (its failure recorded
  // as ReadRecord records it): how many were read.
  virtual int32_t ReadRecordList(const int32_t* RecNos, int32_t Count, void* Buffer, size_t Stride);
  // Whether a record has RecordNo: 1 or 0, recording no error when none
  // has it (a probe on the way to a success); a negated error code when the
  // file cannot tell.
  virtual int32_t HasRecord(int32_t RecordNo) { return RecordNo >= 1 && RecordNo <= GetRecordCount() ? 1 : 0; }
  virtual int32_t WriteRecord(int32_t RecordNo, const void* Buffer) = 0;
  // The new record's number, or a negated error code.
  virtual int32_t InsertRecord(const void* Buffer) = 0;
  virtual int32_t DeleteRecord(int32_t RecordNo) = 0;

  virtual int32_t ReadIndexNames() = 0;
  virtual int32_t WriteIndexNames() = 0;
  // Removes name Index (1-based) from the list in memory.
  virtual void DeleteIndexName(int Index) = 0;

  // --- Shared operations ------------------------------------------------------
  TKxFileSystem* GetFileSystem() const { return FStorage->FileSystem(); }
  const String& FileName() const { return FStorage->Name(); }
  TZelClientStorage& Storage() { return *FStorage; }
  TZelServices* Services() const { return FServices; }
  TKxCryptor* Cryptor() const { return FCryptor; }
  int16_t Version() const { return FLevel; }
  uint16_t GetRecordSize() const { return FRecordSize; }
  int64_t RecordIdPosition() const { return FRecordIdPosition; }
  // The table's index names (property IndexNames).
  std::vector<String>& IndexNames() { return FIndexNames; }

  // Engine error 72 when the file exists; else the storage is made with
  // 4096-byte pages and a page site placed; a failure sets error 3. 0 or
  // the negated code.
  int32_t CreateStorageFile();
  // Length bytes at Position, decrypted as one block when Decrypt is set.
  // 0; a failure (also a range past the end of the file) sets engine error
  // 2 with the file name: -2.
  int32_t ReadBytes(void* Buffer, int32_t Length, bool Decrypt, int64_t Position);
  // Length bytes to Position, encrypted as one block when Encrypt is set
  // (the caller's buffer is never changed); pages past the end are added.
  // 0, or -3 without a last error.
  int32_t WriteBytes(const void* Buffer, int32_t Length, bool Encrypt, int64_t Position);

  // The plain int32 at GetNextRecordIdPosition. Read answers the id, or a
  // negated error code (134 for a negative stored id). Obtain refuses the
  // id 0x7FFFFFFF, whose successor cannot be stored: engine error 171 with
  // the file name, the counter unchanged.
  int32_t ReadNextRecordId();
  int32_t WriteNextRecordId(int32_t Id);
  // Hands out the next id and counts it; the id or a negated code.
  int32_t ObtainNewRecordId();
  // Gives back the last id handed out: nothing happens unless Id + 1 is
  // the stored next id.
  int32_t RevokeRecordId(int32_t Id);

  // The list of levels 5 and 6 at GetIndexNamesPosition. Reading a count
  // above 50 or a name longer than 44 units is engine error 134; writing
  // more than 50 names is engine error 67. 0 or the negated code.
  int32_t ReadIndexNameList();
  int32_t WriteIndexNameList();

  // The table header block of levels 5 and 6 at Position; both advance
  // Position past the block. Raise EZelEngine.
  void ReadTableHeader(int64_t& Position, int32_t& Capacity, TZelNamedDefs& CandidateKeys, TZelNamedDefs& Checks,
                       TZelColumnDefs& Columns, TZelNamedDefs& Types, TZelNamedDefs& ForeignKeys,
                       String& DefaultCollation);
  void WriteTableHeader(int64_t& Position, int32_t Capacity, const TZelNamedDefs& CandidateKeys,
                        const TZelNamedDefs& Checks, const TZelColumnDefs& Columns, const TZelNamedDefs& Types,
                        const TZelNamedDefs& ForeignKeys, const String& DefaultCollation);

  // Adds Def to Columns: a link to "@" (the table itself) gets this file's
  // table name; a record-id column's position becomes RecordIdPosition.
  void AddColumnDef(TZelColumnDefs& Columns, std::unique_ptr<TZelColumnDef> Def);

  // The cryptor's encryption object, or EZelEngine(186) when the cryptor
  // has none (it was never initialised).
  TZelEncryption& Encryption() const;
  // The signature of a header: 40 letters from the process's random source.
  static String MakeSignature();

 protected:
  // Raises EZelEngine 9999 for a negative result (the error is recorded).
  static int32_t Check(int32_t Result) { return CheckResult(Result); }
  // Records an engine error; the negated code.
  int32_t Fail(int16_t Code, const String& Argument);
  int32_t Fail(int16_t Code);
  // The transformed password of the header's password field, and the
  // check of a stored one against the cryptor.
  String StoredPassword(int Level) const;
  bool IsStoredPassword(const String& Stored, int Level) const;

  TZelServices* FServices;
  int16_t FLevel = -1;
  std::unique_ptr<TZelClientStorage> FStorage;
  std::unique_ptr<TZelStoragePageSite> FPage;
  // The Length bytes at Position in the page's memory when they lie on one
  // page past the header's that the record site FPage stands on, as it
  // stands (see TZelStoragePageSite::BytesIfOnPage); nullptr for every other
  // case, which the callers take the long way. FPage must be set; Offset,
  // when given, receives the bytes' offset in the page.
  uint8_t* BytesOnRecordSite(int64_t Position, int32_t Length, int32_t* Offset = nullptr) const {
    const int32_t pageSize = FStorage->PageSize();
    if (Length <= 0 || Position < 0 || pageSize <= 0) return nullptr;
    const int64_t page = Position / pageSize;
    if (page == 0 || page != FPage->PageNo()) return nullptr;
    const int32_t offset = int32_t(Position - page * pageSize);
    if (Offset != nullptr) *Offset = offset;
    return FPage->BytesIfOnPage(int32_t(page), offset, Length);
  }
  // Page 0 (the header: the next record id, the record count) on a site of
  // its own, made at its first use: drawing an id between two record
  // writes then moves neither site, and a site still on its page is not
  // looked up again. Dropped wherever FPage is (DropSites).
  std::unique_ptr<TZelStoragePageSite> FHeaderPage;
  // The record site used before FPage, still on its page: work that takes
  // turns between two places of the file (a delete reads the last record
  // and writes it into the hole, row after row) finds both pages on sites
  // instead of fetching one of them at every turn. Made at its first use.
  std::unique_ptr<TZelStoragePageSite> FOtherPage;
  // Lets go of every site; FPage too when WithRecordSite. Every site set
  // made (each DropSites, which comes before every new FPage) draws a new
  // FSites, so a record mark never matches a site made at a freed one's
  // address.
  void DropSites(bool WithRecordSite);
  uint64_t FSites;
  static uint64_t NextSites();
  TKxCryptor* FCryptor = nullptr;
  std::vector<String> FIndexNames;
  uint16_t FRecordSize = 0;
  int64_t FRecordIdPosition = 0;
  // The site ReadBytes and WriteBytes use for Page: the record site on it
  // already here, every other case in SiteAway.
  TZelStoragePageSite& SiteFor(int64_t Page) {
    return Page != 0 && FPage->PageNo() == Page ? *FPage : SiteAway(Page);
  }
  TZelStoragePageSite& SiteAway(int64_t Page);

 private:
  std::vector<uint8_t> FCipherText;  // WriteBytes' encrypted copy
};
