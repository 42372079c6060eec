// Verification of a stored table: its memo and blob storage and every index
// are examined and what is found goes as rows into a report relation (the
// catalog's "CheckResults" table). Nothing is repaired here.
//
// A report row is (table name, object type, object name, severity,
// description): object type 3 for an index, 4 for memo and blob storage;
// severity 1 a defect that loses no data, 2 a damaged structure, 0 the note
// that the user ended the run. The texts are the ones users and their tools
// know, spelling included.
#include <algorithm>
#include <exception>
#include <vector>

#include "engine/foundation/services/ZelMessages.h"
#include "engine/storage/tables/ZelBaseTable.h"

using namespace zel;

namespace {

constexpr uint8_t kObjectIndex = 3;
constexpr uint8_t kObjectStorage = 4;

// The table's read lock for a scope; the result of its request in Result.
class TCheckReadLock {
 public:
  explicit TCheckReadLock(TZelBaseTable& Table) : FTable(Table), Result(Table.BeginRead(true)) {}
  ~TCheckReadLock() {
    if (Result >= 0) FTable.EndRead();
  }
  TCheckReadLock(const TCheckReadLock&) = delete;
  TCheckReadLock& operator=(const TCheckReadLock&) = delete;

 private:
  TZelBaseTable& FTable;

 public:
  const int16_t Result;
};

}  // namespace

int16_t TZelBaseTable::AddCheckResult(const String& TableName, uint8_t ObjectType, std::vector<uint8_t>& RecBuffer,
                                      TZelRelation* Relation, const String& Description, uint8_t Severity,
                                      const String& ObjectName) {
  if (!Relation) return 0;
  RecBuffer.assign(size_t(std::max(Relation->GetRecordSize(), 1)), 0);
  if (const int16_t r = Relation->InitRecord(RecBuffer.data(), false); r < 0) return r;
  // The catalog's result table names the object types in an enumeration;
  // a table of numbers takes the number.
  const String objectType = Relation->GetDataType(2) == ctEnum ? Relation->GetEnumString(2, ObjectType)
                                                              : os::Format(u"%d", int32_t(ObjectType));
  const String values[] = {TableName, objectType, ObjectName,
                           os::Format(u"%d", int32_t(Severity)), Description};
  for (int32_t col = 1; col <= 5; ++col)
    if (const int16_t r = Relation->SetAsStringW(RecBuffer.data(), col, values[col - 1], false); r < 0) return r;
  const int32_t appended = Relation->AppendRecord(RecBuffer.data(), {});
  return appended < 0 ? int16_t(appended) : 0;
}

int16_t TZelBaseTable::CheckBlockedBinaryFile(TZelRelation* Relation, int16_t DataType,
                                              TZelBlockedBinaryFile* BlockedBinaryFile) {
  if (!BlockedBinaryFile || !BlockedBinaryFile->IsOpen()) return 0;
  const bool memo = DataType == ctMemo;
  const String objectName = memo ? u"Memo" : u"Blob";
  std::vector<uint8_t> row;
  auto report = [&](const String& Text, uint8_t Severity) {
    AddCheckResult(FStdName, kObjectStorage, row, Relation, Text, Severity, objectName);
  };
  TCheckReadLock lock(*this);
  if (lock.Result < 0) return lock.Result;
  TZelBlockedBinaryFile& file = *BlockedBinaryFile;
  if (file.Damaged()) {
    report(u"Storage file is corrupt", 2);
    return 2;
  }
  TBlobBlockList blocks;
  int32_t count = 0, firstFree = 0;
  const int32_t listed = file.CreateBlockList(blocks, count, firstFree);
  if (listed < 0) {
    report(u"Read error", 2);
    return 2;
  }
  if (listed == 1) report(u"Wrong block count", 1);

  // Block states: free (on the free list) or owned (RecordNo of the list).
  std::vector<bool> isFree(size_t(count) + 1, false);
  for (int32_t b = firstFree; b >= 1 && b <= count;) {
    if (isFree[size_t(b)]) {
      report(u"Freelist contains cycles", 1);
      break;
    }
    isFree[size_t(b)] = true;
    const int32_t next = blocks[size_t(b - 1)].NextBlockNo;
    if (next == TZelBlockedBinaryFile::kEndOfChain) break;
    b = next & TZelBlockedBinaryFile::kBlockNoMask;
  }

  // Every chain of every record; a finding ends the walk of its chain.
  const int32_t payloadFirst = file.BlockSize() - 8, payloadOther = file.BlockSize() - 4;
  const bool endsByNext = file.Version() >= 5;
  std::vector<uint8_t> record(size_t(std::max(GetRecordSize(), 1)));
  for (int32_t recNo = FDataFile->GetFirstRecordNo(); recNo > 0; recNo = FDataFile->GetNextRecordNo(recNo)) {
    if (FDataFile->ReadRecord(recNo, record.data()) < 0) continue;
    for (int16_t col = 1; col <= GetColumnCount(); ++col) {
      const int16_t type = GetDataType(col);
      if (memo ? type != ctMemo : (type != ctBlob && type != ctWideMemo)) continue;
      int32_t first = 0;
      GetBlockIdx(record.data(), col, first);
      if (first == 0) continue;
      auto finding = [&](const char16_t* Text) {
        report(os::Format(u"Record %d, field %s - ", recNo, GetFieldName(col)) + Text, 2);
      };
      if (first < 1 || first > count) {
        finding(u"Points to non-existing block.");
        continue;
      }
      int64_t covered = 0;
      const int64_t length = blocks[size_t(first - 1)].BlobSize;
      for (int32_t b = first;;) {
        TBlobBlockListItem& item = blocks[size_t(b - 1)];
        if (isFree[size_t(b)]) {
          finding(u"Chain contains unused block.");
          break;
        }
        if (item.RecordNo != 0) {
          finding(u"Block is used twice.");
          break;
        }
        item.RecordNo = recNo;
        item.FieldNo = col;
        if (memo) {
          if (!endsByNext && item.IsLast) break;
        } else {
          covered += b == first ? payloadFirst : payloadOther;
          if (covered >= length) break;
        }
        if (item.NextBlockNo == TZelBlockedBinaryFile::kEndOfChain) break;
        const int32_t next = item.NextBlockNo & TZelBlockedBinaryFile::kBlockNoMask;
        if (next < 1 || next > count) {
          finding(u"Invalid block in chain.");
          break;
        }
        b = next;
      }
    }
  }

  // A block neither free nor in a chain is lost to both: a leaked chain.
  for (int32_t b = 1; b <= count; ++b) {
    if (!isFree[size_t(b)] && blocks[size_t(b - 1)].RecordNo == 0) {
      report(u"Unused block not in freelist", 1);
      break;
    }
  }
  return 0;
}

int16_t TZelBaseTable::Check(TZelRelation* ReportRelation, zel::ProgressCallback ProgFun) {
  Flush(false);
  TCheckReadLock lock(*this);
  if (lock.Result < 0) return lock.Result;
  const int32_t steps = (HasMemo() ? 1 : 0) + (HasBlob() ? 1 : 0) + GetIndexCount();
  int32_t step = 0;
  std::vector<uint8_t> row;
  // A progress step; false when the user ended the run (noted in a row).
  auto progress = [&](uint8_t ObjectType, const String& ObjectName) {
    ++step;
    if (!ProgFun || ProgFun(step, steps) != 1) return true;
    AddCheckResult(FStdName, ObjectType, row, ReportRelation, u"user terminated table analysis", 0, ObjectName);
    return false;
  };

  if (HasMemo()) {
    CheckBlockedBinaryFile(ReportRelation, ctMemo, FMemo.get());
    if (!progress(kObjectStorage, u"Memo")) return 0;
  }
  if (HasBlob()) {
    CheckBlockedBinaryFile(ReportRelation, ctBlob, FBlob.get());
    if (!progress(kObjectStorage, u"Blob")) return 0;
  }

  const int32_t recordCount = GetRecordCount();
  for (int i = GetFirstIndexNo(); i <= GetLastIndexNo(); ++i) {
    const TZelIndexNo no = TZelIndexNo(i);
    TZelIndexFile* index = GetIndexFile(no);
    const String name = index ? index->Name() : os::Format(u"Index#%d", int32_t(i));
    // A slot an index dropped in this session left empty: nothing is
    // missing there, but the slot is a step all the same.
    if (!index) {
      if (!progress(kObjectIndex, name)) return 0;
      continue;
    }
    auto report = [&](const char16_t* Text, uint8_t Severity) {
      AddCheckResult(FStdName, kObjectIndex, row, ReportRelation, Text, Severity, name);
    };
    bool opened = false;
    try {
      opened = CheckIndexOpen(no, false);
    } catch (const std::exception&) {
      opened = false;
    }
    if (!opened) {
      report(u"Index cannot be found", 1);
    } else {
      try {
        int32_t items = 0, wrongOrder = 0;
        index->BTree->Check(items, wrongOrder);
        if (items != recordCount) report(u"Index has wrong number of items", 2);
        if (wrongOrder > 0) report(u"Index has unordered sequence", 2);
        const TZelSortDef& def = *index->IndexDef();
        std::vector<uint8_t> entry = index->CreateLongIndexInfo(), previous = index->CreateLongIndexInfo();
        int32_t walked = 0;
        bool unsorted = false;
        int32_t r = index->Erster_Index(entry.data());
        for (; r == 0; r = index->Naechster_Index(entry.data())) {
          if (++walked > recordCount) {
            report(u"Index contains loop", 2);
            break;
          }
          bool unique = true;
          if (walked > 1 && !unsorted && IndexLess(entry.data(), previous.data(), def, 0, unique)) {
            report(u"Index is not correctly sorted", 2);
            unsorted = true;
          }
          previous = entry;
        }
        // The index file answers a damaged tree with an error, not an
        // exception.
        if (r < 0) throw EZelEngine(err::kIndexCorrupt, {name});
        if (walked < recordCount) report(u"Index does not include all table records", 1);
      } catch (const std::exception&) {
        report(u"Index ist corrupt", 2);
      }
    }
    if (!progress(kObjectIndex, name)) return 0;
  }
  return CheckFullTextIndexes(ReportRelation, row);
}
