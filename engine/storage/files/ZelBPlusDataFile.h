// The B+tree data file: a level-6 table's records as the items of a B+tree,
// ordered by the record id in the first column. A record's number is its
// record id: deleting removes the record where it is, nothing moves, and
// numbers are never handed to another record.
//
// Layout (little-endian), 4096-byte pages:
//      0 int32 magic 20012002            10 uint8 encryption method
//      4 int16 level (5 or 6)            11 B+tree header, 22 bytes
//      6 int32 next record id            33 index-name list, 4502 bytes
//   4535 table header block (ZelDataFile.h), ending on a multiple of 8192
//   then the tree's pages: page n at n x 4096.
// The tree counts page 0 and the header block's pages as used, so its first
// page is the header block's end / 4096 and no tree page shares bytes with
// the header. The file is the tree's page count x 4096 bytes, up to the
// rest of the host file system's last tile: the tree cuts the file as it
// frees its last pages, and a flush adds pages the file lacks but never
// cuts pages off (a page count damaged downwards would take records with
// them). A file whose tree counts fewer pages than the header block takes,
// or more than the file holds, is refused on opening (engine error 134).
//
// The encryption byte holds the table method's ordinal, as in the heap file.
// The tree's items are whole records in clear: an encrypted table cannot
// have this file (NewFile refuses it, and `SuitsTable` says no), and its
// records must fit one tree item.
//
// Record operations keep record ids unique: an insert refuses an id below 1
// or one already stored (engine error 30 naming the record-id column), a
// read or delete of an id no record has answers -19 and changes nothing, a
// write must keep the record's id and overwrites the record in place, so a
// failed write leaves the old record. Tree and page errors come back as engine results,
// never dropped: a damaged tree is error 134 naming the file, a page that
// cannot be read or written error 2 or 3.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/trees/ZelBPlusTree.h"
#include "engine/storage/files/ZelDataFile.h"

class TZelBPlusDataFile : public TZelDataFile {
 public:
  static constexpr int32_t kMagic = 20012002;
  static constexpr int64_t kTreeHeaderOffset = 11;
  static constexpr int64_t kIndexNamesPosition = 33;
  static constexpr int64_t kHeaderPosition = 4535;
  // The name of the first column that asks for this file.
  static constexpr const char16_t* kRecordIdName = u"_XXX";

  TZelBPlusDataFile(TZelServices* Services, std::unique_ptr<TZelClientStorage> Storage);
  ~TZelBPlusDataFile() override;

  // The largest record the file keeps: the tree's largest item at a
  // 4096-byte page.
  static int32_t MaxRecordSize();
  // Whether a new table of this definition gets a B+tree data file: level
  // 6, a first column of type RecordId named "_XXX", records of at most
  // MaxRecordSize bytes, and no encryption (protection alone stores
  // records in clear in a heap file too). Every other table gets a heap
  // file.
  static bool SuitsTable(int16_t Level, const TZelColumnDefs& Columns, TKxEncryptionMethod Method);

  bool GetCanDelete() override { return true; }
  bool GetIsOpen() override { return FTree && FTree->IsOpen(); }
  // The tree's pages in bytes, plus one; 0 while closed.
  int64_t GetStorageSize() override;
  int32_t GetRecordCount() override;
  int64_t GetIndexNamesPosition() override { return kIndexNamesPosition; }
  int64_t GetRecordCountPosition() override { return 0; }
  int64_t GetNextRecordIdPosition() override { return 6; }

  void Open(bool ReadOnly, bool Exclusive, TZelNamedDefs& ForeignKeys, TZelNamedDefs& CandidateKeys,
            TZelNamedDefs& Checks, TZelColumnDefs& Columns, TZelNamedDefs& Types, String& DefaultCollation,
            int32_t& Capacity, TKxCryptor* Cryptor) override;
  // Levels 5 and 6 only; the first column must be a record id, the records
  // must fit MaxRecordSize and the table must not be encrypted (engine
  // error 117 naming what is not allowed).
  int32_t NewFile(int16_t Level, TKxCryptor* Cryptor, const TZelNamedDefs& ForeignKeys,
                  const TZelNamedDefs& CandidateKeys, const TZelNamedDefs& Checks, const TZelColumnDefs& Columns,
                  const TZelNamedDefs& Types, const String& DefaultCollation, int32_t Capacity) override;
  int32_t Close() override;
  // No records; the file keeps its header.
  int32_t Clear() override;
  // Fits the file to the tree's pages and writes the modified pages in one
  // flush, without recording an error: 0 or -3.
  int32_t WritePages() override;
  void Undo() override;
  void Invalidate() override;
  void UpdateDir() override;
  bool CanAppend() override { return true; }

  // Record numbers are record ids. Next and prior answer the first id above
  // / the last id below RecordNo, also when no record has RecordNo (it was
  // deleted meanwhile); -19 when there is none.
  int32_t GetFirstRecordNo() override;
  int32_t GetNextRecordNo(int32_t RecordNo) override;
  int32_t GetPrevRecordNo(int32_t RecordNo) override;
  int32_t GetLastRecordNo() override;
  // -19, nothing copied, when no record has the id.
  int32_t ReadRecord(int32_t RecordNo, void* Buffer) override;
  int32_t HasRecord(int32_t RecordNo) override;
  // Buffer's id must be RecordNo (engine error 157); -19 when no record
  // has it. The record is overwritten in place: a write that fails leaves
  // the old record.
  int32_t WriteRecord(int32_t RecordNo, const void* Buffer) override;
  // The record's id (its first int32), or error 30 for an id below 1 or
  // one already stored.
  int32_t InsertRecord(const void* Buffer) override;
  int32_t DeleteRecord(int32_t RecordNo) override;

  int32_t ReadIndexNames() override { return ReadIndexNameList(); }
  int32_t WriteIndexNames() override { return WriteIndexNameList(); }
  void DeleteIndexName(int Index) override;

  // Where the header block ends and the tree's first page starts.
  int64_t HeaderEnd() const { return FHeaderEnd; }
  TZelBPlusTree& Tree() { return *FTree; }

 private:
  // Runs a tree call; an exception becomes an engine result (IoError for
  // a page the storage cannot give).
  template <class Call>
  int32_t TreeCall(int16_t IoError, Call&& C);
  int32_t RecordError(const EZelEngine& E);
  // The first record whose id is not below Id into FTempItemPtr; false
  // when there is none.
  bool FindAtLeast(int32_t Id);
  // The record with Id into FTempItemPtr; false when no record has it.
  bool FindRecord(int32_t Id) { return FindAtLeast(Id) && IdOf(FTempItemPtr.data()) == Id; }
  int32_t IdOf(const void* Record) const;
  int32_t NotFound();
  void ResetState();

  std::unique_ptr<TZelBPlusTree> FTree;
  // One record: what the last tree call handed out, and the key of the
  // next search.
  std::vector<uint8_t> FTempItemPtr;
  // Whether FTempItemPtr holds the record the tree's cursor stands on.
  bool FTempIsCursor = false;
  int64_t FHeaderEnd = 0;
  String FRecordIdName;
};
