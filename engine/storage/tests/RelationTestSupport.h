// A relation the tests write themselves: a TZelRelation over a vector of
// record buffers, with the engine started and a session's services.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/foundation/services/ZelStartup.h"
#include "engine/storage/tables/ZelRelation.h"
#include "engine/testsupport/ZelTestSupport.h"
#include "platform/os/OsCodePage.h"

namespace relationtest {

// Record N lives in Records at index N-1 as a whole buffer of RecordSizeOf bytes. Most storage
// calls answer 0, a fixed value or nothing, so a test sees only what it set up: OpenResult and
// CloseResult steer opening and closing, LockCalls logs the lock requests, and memo and blob reads
// return text built from the block index.
class VectorRelation : public TZelRelation {
 public:
  VectorRelation(TZelServices* Services, int16_t Level) : TZelRelation(Services), level_(Level) {}

  using TZelRelation::GetBlobLength;
  using TZelRelation::GetBlobType;
  using TZelRelation::GetMemoLength;
  using TZelRelation::ReadBlobData;
  using TZelRelation::ReadBlobDataWide;
  using TZelRelation::ReadMemoString;

  // The column is added with the nullable option when its type is nullable.
  int16_t AddColumn(const String& Name, const TZelDataType* Type, uint32_t Options = 0) {
    if (Type->Nullable()) Options |= zel::kColNullable;
    FColumnDefs->Add(TZelColumnDef::CreateColumnDef(Name, Type, Options));
    UpdateColumnInfo();
    // The new column's number is its 1-based position, so the first column added gets 1 and the
    // third gets 3.
    return int16_t(FColumnDefs->Count());
  }
  std::vector<uint8_t> NewBuffer() const { return std::vector<uint8_t>(size_t(RecordSizeOf()), 0); }
  // With no columns the size is 0 and the column list is not asked for it, so NewBuffer then gives
  // an empty vector.
  int32_t RecordSizeOf() const { return FColumnDefs->Count() ? FColumnDefs->RecordSize() : 0; }

  std::vector<std::vector<uint8_t>> Records;
  int16_t OpenResult = 0;
  int16_t CloseResult = 0;
  String FileName = u"Kunden.dat";

  bool GetActive() override { return active_; }
  bool GetReadOnly() override { return false; }
  bool GetExclusive() override { return false; }
  String GetFullName() override { return FileName; }
  String GetName() override { return CalcStdTableName(FileName); }
  int16_t GetLevel() override { return level_; }
  int32_t GetRecordSize() override { return RecordSizeOf(); }
  int32_t GetRecordCount() override { return int32_t(Records.size()); }
  int32_t GetConstraintCount() override { return 0; }
  TZelCheckDef* GetConstraint(int32_t) override { return nullptr; }
  int32_t GetIntegrityRuleCount() override { return 0; }
  TZelForeignKeyDef* GetIntegrityRule(int32_t) override { return nullptr; }
  int16_t DoOpen(bool) override {
    // A storage that half opened has already allocated its scratch buffer.
    EnsureRecBuffer();
    // The relation counts as open only when OpenResult is zero or positive, and that same value is
    // returned, so setting OpenResult to a negative code makes the open fail and leaves the
    // relation inactive.
    active_ = OpenResult >= 0;
    return OpenResult;
  }
  int16_t DoClose() override {
    // Any nonzero CloseResult, positive or negative, leaves the relation active while still being
    // returned as the close's result.
    if (CloseResult == 0) active_ = false;
    return CloseResult;
  }
  int16_t InitIndex(const String&, TZelSortDef*) override { return 0; }
  TZelIndexFile* GetIndexFile(TZelIndexNo) override { return nullptr; }
  int16_t BeginRead(bool Wait) override { return Lock(Wait ? 1 : 0); }
  int16_t BeginUpgrade(bool Wait) override { return Lock(Wait ? 3 : 2); }
  int16_t BeginWrite(bool Wait) override { return Lock(Wait ? 5 : 4); }
  int16_t BeginExclusive() override { return Lock(6); }
  int16_t NewIndex(const String&, TZelSortDef*, int32_t, zel::ProgressCallback) override { return 0; }
  int16_t RemoveInd(TZelIndexNo) override { return 0; }
  // Lengths follow from the block index alone: block 3 gives a blob length of 30 and, below, a
  // memo length of 300, so a test can tell which call ran and with which block.
  int32_t GetBlobLength(int16_t, int32_t BlockIdx) override { return BlockIdx * 10; }
  int32_t GetMemoLength(int16_t, int32_t BlockIdx) override { return BlockIdx * 100; }
  int16_t ReadMemoString(int16_t, int32_t BlockIdx, int32_t, bool, AnsiString& MemoStr) override {
    // The text names the block, for example "memo 7" for block 7; the column, start and flag
    // arguments are not used.
    MemoStr = "memo " + std::to_string(BlockIdx);
    return 0;
  }
  int16_t GetBlobType(int16_t, int32_t) override { return 3; }
  int16_t ReadBlobData(int16_t, int32_t BlockIdx, AnsiString& BlobData) override {
    BlobData = "blob " + std::to_string(BlockIdx);
    return 0;
  }
  int16_t ReadBlobDataWide(int16_t, int32_t, String& BlobData) override {
    BlobData = u"wide";
    return 0;
  }
  TZelSortDef* GetNativeSortDef() override { return nullptr; }
  int16_t Check(TZelRelation*, zel::ProgressCallback) override { return 0; }
  bool CanRealDelete() override { return true; }
  // Only the stored records go, so GetRecordCount falls to 0 and the first/last walk then answers
  // -19.
  int32_t ClearDat() override {
    Records.clear();
    return 0;
  }
  int16_t Flush(bool) override { return 0; }
  int16_t Undo() override { return 0; }
  String GetBlobBaseDir(int16_t) override { return String(); }
  int16_t GetBaseField(int16_t, String&, String&) override { return 0; }
  int32_t GetCapacity() override { return 0; }
  int16_t MoveIndex(TZelIndexNo, TZelIndexNo) override { return 0; }
  // The walk uses the same -19 that ReadRecord returns for a number out of range: an empty table
  // has no first or last record, otherwise they are 1 and the record count.
  int32_t GetFirstRecordNo() override { return Records.empty() ? -19 : 1; }
  // With 3 records the next after 2 is 3 and the next after 3 is -19; the previous of 1 is -19.
  int32_t GetNextRecordNo(int32_t RecNo) override { return RecNo < GetRecordCount() ? RecNo + 1 : -19; }
  int32_t GetPrevRecordNo(int32_t RecNo) override { return RecNo > 1 ? RecNo - 1 : -19; }
  int32_t GetLastRecordNo() override { return Records.empty() ? -19 : GetRecordCount(); }
  int16_t SetAutoNum(void*) override { return 0; }
  int16_t AdjustRecordId(void*) override { return 0; }
  int16_t CancelAutoNum(int32_t) override { return 0; }
  // The whole stored buffer is copied out, so RecBuffer must hold at least RecordSizeOf bytes.
  int16_t ReadRecord(int32_t RecNo, void* RecBuffer) override {
    if (RecNo < 1 || RecNo > GetRecordCount()) return -19;
    std::copy(Records[size_t(RecNo - 1)].begin(), Records[size_t(RecNo - 1)].end(),
              static_cast<uint8_t*>(RecBuffer));
    return 0;
  }
  int16_t InitRecord(void* RecBuffer, bool) override {
    std::fill_n(static_cast<uint8_t*>(RecBuffer), RecordSizeOf(), 0);
    return 0;
  }
  // The blob list is not stored; exactly RecordSizeOf bytes are copied from RecBuffer, and the new
  // count is returned as the record number, so the first append into an empty relation returns 1.
  int32_t AppendRecord(const void* RecBuffer, const TZelBlobDataList&) override {
    auto* p = static_cast<const uint8_t*>(RecBuffer);
    Records.emplace_back(p, p + RecordSizeOf());
    return GetRecordCount();
  }
  int16_t DeleteRecord(const void*, int32_t) override { return 0; }
  int16_t BerechneFormeln(void*, const TZelCalculationPurposes&) override { return 0; }
  int32_t ReadNextRecordId() override { return 0; }
  int16_t WriteMemoString(void*, int32_t, const AnsiString&) override { return 0; }
  int16_t WriteBlobData(void*, int32_t, const AnsiString&) override { return 0; }
  int16_t WriteBlobDataWide(void*, int32_t, const String&) override { return 0; }
  int16_t DoGetLinkString(int32_t, String&) override { return 0; }
  int16_t FindFtIndexNo(const TZelColumnNoList&) override { return -1; }
  String GetRealIndexName(const String& IndexName) override { return IndexName; }
  int16_t GetFullTextIndexNo(const String&) override { return -1; }
  int16_t SearchFullText(const TZelColumnNoList&, const String&, TZelFulltextResult*, int16_t,
                         zel::ProgressCallback) override {
    return 0;
  }
  int32_t NetUsers() override { return 1; }
  int32_t CountReadLocks() override { return 0; }
  int32_t CountWriteLocks() override { return 0; }
  int16_t CheckUpdate() override { return 0; }
  int16_t EndRead() override { return 0; }
  int16_t EndUpgrade() override { return 0; }
  int16_t EndWrite() override { return 0; }
  int16_t EndExclusive() override { return 0; }
  int16_t CheckEdit(int32_t, IRelationListener*) override { return 0; }
  int16_t SwitchEdit(int32_t, int32_t) override { return 0; }
  int16_t EndEdit(int32_t) override { return 0; }
  int16_t UpdateTable(int64_t, int32_t, int16_t) override { return 0; }

  // The lock calls in order: 0/1 read, 2/3 upgrade, 4/5 write (without and
  // with waiting), 6 exclusive.
  std::vector<int> LockCalls;

 private:
  // Every lock request succeeds. Each Begin call maps to a kind number, with waiting adding one:
  // BeginRead(true) logs 1, BeginWrite(false) logs 4.
  int16_t Lock(int Kind) {
    LockCalls.push_back(Kind);
    return 0;
  }

  int16_t level_;
  bool active_ = false;
};

// The engine started, the ANSI code page fixed at 1252 and the services of
// session 3.
class EngineTest : public zeltest::EngineTest {
 protected:
  EngineTest() : zeltest::EngineTest(1252) {}
  void SetUp() override {
    zeltest::EngineTest::SetUp();
    // The services are made only after the base SetUp has started the engine.
    services_ = std::make_unique<TZelServices>(3);
  }
  void TearDown() override {
    // Teardown runs in reverse: the services go first, then the base stops the engine.
    services_.reset();
    zeltest::EngineTest::TearDown();
  }

  std::unique_ptr<TZelServices> services_;
};

}  // namespace relationtest
