// The heap data file: a table's records as fixed-size slots in record-number
// order behind the file header. Record n lives at header end + (n - 1) x
// record size; the file holds only a record count, so a record is deleted by
// moving the last record into its slot (the stored table does that) and
// dropping the last slot. Each record is encrypted on its own with the
// table's block encryption.
//
// Levels 5 and 6 (little-endian):
//     0 uint32 magic 0xFF57AA64        15 int32 next record id
//     4 int16 level                    19 int32 0
//     6 uint8 encryption method        23 index-name list, 4502 bytes
//     7 int32 record count           4525 table header block (ZelDataFile.h),
//    11 int32 0                             ending on a multiple of 8192
// The encryption byte holds the table method's ordinal (`TZelEncryptionMethod`:
// an unencrypted table has 1).
//
// Levels 1 to 4 keep the older header, written and read field by field
// (ZelHeapDataFileOldHeader.cpp):
//   magic, int16 level, [levels 3-4: collation code, short string[3]],
//   int32 record count (at 6, or 10 at levels 3-4), uint16 record size,
//   uint16 column count, [level 4: int32 capacity], the index-name list
//   (67, 677 or 2252 bytes: int16 count, 45-byte short strings), the column
//   descriptors (46 bytes at levels 1-2, 54 at level 3, variable at level 4),
//   the key check (short string[10]), [level 4: a wide string of 40 letters,
//   encrypted, carrying the record size at character 7 and the column count
//   at character 31, counted from 1], the names of every enum value (short
//   string[20] each), the calculations, the range bounds of columns with
//   option bit 1, [level 4: candidate keys, checks, foreign keys], and with a
//   record-id column the 50-byte vector of its index and the next record id.
// Strings of old headers are single-byte text in the process code page.
//
// Opening repairs what old files may carry: a record count larger than the
// records the file holds is cut (and stored), at every level; duplicate
// column names of an old header become "Name_2", "Name_3", ...
//
// The record count of an append reaches the file at the next Flush or Close,
// not with every record: other processes read it only after the table's
// lock protocol has flushed, and a reopen after Close. Until then the file
// keeps the count of the last store, which covers only records written
// before it. A flush after appends writes the records first, in a flush of
// their own under the count the file had, and then the count: a flush cut
// short never leaves a count of records that did not reach the file, in
// whatever order the page manager writes the pages of one flush.
// Deleting, clearing and repairing store the count at once. Undo takes the
// count back to the last one flushed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/files/ZelDataFile.h"

// The range bounds of a column with option bit 1.
struct TZelRangeBounds {
  int16_t ColumnNo = 0;  // 1-based
  double LowerBound = 0;
  double UpperBound = 0;
};

class TZelHeapDataFile : public TZelDataFile {
 public:
  static constexpr uint32_t kMagic = 0xFF57AA64;
  static constexpr int64_t kHeaderPosition56 = 4525;
  static constexpr int32_t kOldCapacity = 10000000;

  TZelHeapDataFile(TZelServices* Services, std::unique_ptr<TZelClientStorage> Storage);
  ~TZelHeapDataFile() override;

  bool GetCanDelete() override { return false; }
  bool GetIsOpen() override;
  int64_t GetStorageSize() override;
  int32_t GetRecordCount() override { return FFileSize; }
  int64_t GetIndexNamesPosition() override;
  int32_t GetIndexNamesSize() override;
  int64_t GetRecordCountPosition() override;
  int64_t GetNextRecordIdPosition() override;

  void Open(bool ReadOnly, bool Exclusive, TZelNamedDefs& ForeignKeys, TZelNamedDefs& CandidateKeys,
            TZelNamedDefs& Checks, TZelColumnDefs& Columns, TZelNamedDefs& Types, String& DefaultCollation,
            int32_t& Capacity, TKxCryptor* Cryptor) override;
  int32_t NewFile(int16_t Level, TKxCryptor* Cryptor, const TZelNamedDefs& ForeignKeys,
                  const TZelNamedDefs& CandidateKeys, const TZelNamedDefs& Checks, const TZelColumnDefs& Columns,
                  const TZelNamedDefs& Types, const String& DefaultCollation, int32_t Capacity) override;
  // Stores a pending record count first.
  int32_t Close() override;
  // Stores a pending record count, then writes the modified pages (one
  // journaled flush), without recording an error.
  int32_t WritePages() override;
  // The modified pages are forgotten, and with them the count of records
  // appended since the last flush.
  void Undo() override;
  // No records: the count 0 is stored.
  int32_t Clear() override;
  // Takes the file as another process left it: the count is read again.
  void Invalidate() override;
  bool CanAppend() override { return FFileSize < 2147483647; }

  int32_t GetFirstRecordNo() override;
  int32_t GetNextRecordNo(int32_t RecordNo) override;
  int32_t GetPrevRecordNo(int32_t RecordNo) override;
  int32_t GetLastRecordNo() override;
  // A record number outside 1 .. count reads as error 2, writes as -3.
  int32_t ReadRecord(int32_t RecordNo, void* Buffer) override;
  int32_t ReadMarkedRecord(int32_t RecordNo, void* Buffer, TRecordMark& Mark) override;
  bool ReadRecordIfUnchanged(int32_t RecordNo, void* Buffer, const TRecordMark& Mark) override;
  bool ReadsRecordBlocks() const override { return true; }
  int32_t ReadRecords(int32_t First, int32_t Count, void* Buffer) override;
  // A record on the page of the one read before is copied from the page's
  // memory without fetching the page again.
  int32_t ReadRecordList(const int32_t* RecNos, int32_t Count, void* Buffer, size_t Stride) override;
  int32_t WriteRecord(int32_t RecordNo, const void* Buffer) override;
  int32_t InsertRecord(const void* Buffer) override;
  // Drops the last slot (the caller has moved the last record into RecordNo).
  int32_t DeleteRecord(int32_t RecordNo) override;

  int32_t ReadIndexNames() override;
  // Levels 1-4 refuse more names than the list has room for (1, 15 or 50):
  // engine error 67, nothing written.
  int32_t WriteIndexNames() override;
  void DeleteIndexName(int Index) override;

  // Where record 1 starts.
  int64_t HeaderEnd() const { return FFileOffset; }
  // The range bounds read from an old header; NewFile writes them for the
  // columns with option bit 1 (zeros for a column without an entry).
  std::vector<TZelRangeBounds>& BerList() { return FBerList; }

  // Bytes of the old index-name list, and the room it has.
  static int32_t OldIndexNamesSize(int Level);
  static int OldIndexNameRoom(int Level);

 private:
  // The count at GetRecordCountPosition, and the file cut after the last
  // record's page; no count is pending then. 0 or -3.
  int32_t StoreRecordCount();
  int32_t WriteSlot(int32_t RecordNo, const void* Buffer) {
    return WriteBytes(Buffer, FRecordSize, true, RecordPosition(RecordNo));
  }
  int32_t ReadRecordCount();
  int64_t RecordPosition(int32_t RecordNo) const { return FFileOffset + int64_t(RecordNo - 1) * FRecordSize; }

  void ReadOldHeader(TZelNamedDefs& ForeignKeys, TZelNamedDefs& CandidateKeys, TZelNamedDefs& Checks,
                     TZelColumnDefs& Columns, String& DefaultCollation, int32_t& Capacity);
  void WriteOldHeader(const TZelNamedDefs& ForeignKeys, const TZelNamedDefs& CandidateKeys,
                      const TZelNamedDefs& Checks, const TZelColumnDefs& Columns, const String& DefaultCollation,
                      int32_t Capacity, int32_t NextRecordId);
  int32_t ReadOldIndexNames();
  // The key check of an old header, and its test against the cryptor (which
  // gets the method it names).
  AnsiString OldKeyCheck() const;
  void ApplyOldKeyCheck(const AnsiString& Stored);

  // Shared by the old index-name list and the old header.
  static constexpr int kOldIndexNameLength = 44;  // short string[44] of the old index-name list
  [[noreturn]] static void RaiseNotAtLevel(const String& FileName, const char16_t* What);
  // Old headers keep single-byte text. A character the code page lacks would
  // come back as another name, so it is refused.
  static AnsiString AnsiOf(const String& Text, const String& FileName);

  int32_t FFileSize = 0;
  // FFileSize differs from the count field (appends or deletes since the
  // last store).
  bool FCountPending = false;
  // The count the file holds: as flushed last, or as read at open.
  int32_t FFlushedCount = 0;
  int64_t FFileOffset = 0;
  std::vector<TZelRangeBounds> FBerList;
};
