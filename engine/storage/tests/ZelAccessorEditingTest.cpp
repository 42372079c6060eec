// Editing through the accessor over a stored table: the edit cycle and what
// a refused post keeps, rights, the record edit lock between accessors,
// sessions on two threads and processes (also one killed while editing),
// memo, blob and wide-memo values through pending entries written whole and
// in chunks, and copying records between accessors.
#include <chrono>
#include <climits>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/KxMemory.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/tests/BaseTableSupport.h"
#include "engine/storage/tests/ForkedChild.h"

namespace {

using namespace basetabletest;
using forktest::Channel;
using forktest::Child;

constexpr uint16_t kAllRights = 0x0F;

// Columns of the edited table.
enum : int16_t { cId = 1, cCode, cName, cNote, cData, cText };

// A stored table whose record reads can be made to fail.
class FlakyTable : public TZelBaseTable {
 public:
  using TZelBaseTable::TZelBaseTable;
  int16_t ReadRecord(int32_t RecNo, void* RecBuffer) override {
    if (FailReads) return Services()->SetLastError(err::kReadFile, {u"e.zelt"});
    return TZelBaseTable::ReadRecord(RecNo, RecBuffer);
  }
  int16_t ReadRecordToReplace(int32_t RecNo, void* RecBuffer) override {
    if (FailReads) return Services()->SetLastError(err::kReadFile, {u"e.zelt"});
    return TZelBaseTable::ReadRecordToReplace(RecNo, RecBuffer);
  }
  bool FailReads = false;
};

class AccessorEditing : public BaseTableTest {
 protected:
  void SetUp() override {
    BaseTableTest::SetUp();
    session_->services.SetLockingTimeout(200);
    ASSERT_EQ(Create("e.zelt", 6,
                     {{u"R", ctRecordId, 1},
                      {u"Code", ctInteger, 0, kColNullable | kColHasNullByte},
                      {u"Name", ctString, 20, kColNullable | kColHasNullByte},
                      {u"Note", ctMemo},
                      {u"Data", ctBlob},
                      {u"Text", ctWideMemo}}),
              0)
        << session_->Error();
    table_ = OpenTable(*session_, kAllRights);
    ASSERT_TRUE(table_);
    ASSERT_GE(table_->CreateIndex(u"ByCode", u"Code", true, 0, nullptr), 0) << session_->Error();
    auto a = NewAccessor();
    for (int32_t i = 1; i <= 3; ++i) {
      ASSERT_EQ(a->Append(), 0) << session_->Error();
      SetCode(*a, i);
      ASSERT_EQ(a->SetAsStringW(cName, u"n" + os::IntToStr(i), false), 0);
      ASSERT_EQ(a->Post(), 0) << session_->Error();
    }
  }
  void TearDown() override {
    table_.reset();
    BaseTableTest::TearDown();
  }

  std::unique_ptr<FlakyTable> OpenTable(Session& S, uint16_t Rights) {
    auto table = std::make_unique<FlakyTable>(&S.services);
    table->SetFileName(Path("e.zelt"));
    table->SetRights(Rights);
    if (table->Open(false) != 0 || table->Setup(false) != 0) return nullptr;
    return table;
  }
  std::unique_ptr<TZelAccessor> NewAccessor(TZelRelation* Relation = nullptr) {
    return std::make_unique<TZelAccessor>(Relation ? Relation : table_.get(), u"test");
  }
  static void SetCode(TZelAccessor& A, int32_t Code) {
    ASSERT_EQ(A.SetAsStringA(cCode, std::to_string(Code), false), 0);
  }
  static std::string Text(TZelAccessor& A, int16_t Column) {
    String s;
    A.GetAsString(Column, s);
    return os::StringToUtf8(s);
  }
  // The stored name of record RecNo, read past every accessor.
  std::string StoredName(int32_t RecNo) {
    std::vector<uint8_t> record = Record(*table_);
    if (table_->ReadRecord(RecNo, record.data()) < 0) return "?";
    String s;
    table_->GetAsStringW(record.data(), cName, s);
    return os::StringToUtf8(s);
  }

  // Every entry of the index names a record within the table and carries
  // that record's stored key, and the index holds one entry per record.
  void ExpectIndexEntriesCarryStoredKeys(TZelIndexNo No) {
    TZelIndexFile* index = table_->GetIndexFile(No);
    ASSERT_TRUE(index && table_->CheckIndexOpen(No, false));
    EXPECT_EQ(index->ItemCount(), table_->GetRecordCount());
    std::vector<uint8_t> entry = index->CreateLongIndexInfo(), expected = index->CreateLongIndexInfo();
    std::vector<uint8_t> record = Record(*table_);
    for (int32_t e = index->Erster_Index(entry.data()); e == 0; e = index->Naechster_Index(entry.data())) {
      const int32_t recNo = TKxMemory::ReadInt32(entry.data(), 0);
      ASSERT_TRUE(recNo >= 1 && recNo <= table_->GetRecordCount()) << recNo;
      ASSERT_EQ(table_->ReadRecord(recNo, record.data()), 0);
      table_->CalcIndexInfo(record.data(), *index->IndexDef(), recNo, *reinterpret_cast<TZelLongIndexInfo*>(expected.data()));
      EXPECT_TRUE(table_->IsSameIndexInfo(*reinterpret_cast<TZelLongIndexInfo*>(entry.data()),
                                          *reinterpret_cast<TZelLongIndexInfo*>(expected.data()), *index->IndexDef()))
          << "entry of record " << recNo << " has another key";
    }
  }

  std::unique_ptr<FlakyTable> table_;
};

// ---- the edit cycle -----------------------------------------------------------------------------

TEST_F(AccessorEditing, EditCycle) {
  struct Case {
    const char* Name;
    bool Append;  // else Edit record 2
    bool Post;    // else Cancel
  };
  const Case cases[] = {
      {"append, post", true, true},
      {"append, cancel", true, false},
      {"edit, post", false, true},
      {"edit, cancel", false, false},
  };
  auto a = NewAccessor();
  int32_t code = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const String name = u"new" + os::IntToStr(code);
    ASSERT_EQ(a->GotoRecord(2), 0);
    const int32_t count = table_->GetRecordCount();
    const int32_t nextId = table_->ReadNextRecordId();
    const std::string before = StoredName(2);
    if (c.Append) {
      ASSERT_EQ(a->Append(), 0) << session_->Error();
      EXPECT_EQ(a->EditState(), esAppend);
      EXPECT_EQ(a->RecordNo(), 0);
      EXPECT_EQ(a->GetRecordId(), nextId);
      EXPECT_EQ(Text(*a, cName), "");
      SetCode(*a, code++);
    } else {
      ASSERT_EQ(a->Edit(), 0) << session_->Error();
      EXPECT_EQ(a->EditState(), esEdit);
      EXPECT_EQ(table_->CountEditLocks(), 1);
      EXPECT_EQ(Text(*a, cName), before);
    }
    ASSERT_EQ(a->SetAsStringW(cName, name, false), 0);
    // The work copy is what the accessor shows; the stored record is as it was.
    EXPECT_EQ(Text(*a, cName), os::StringToUtf8(name));
    EXPECT_EQ(StoredName(2), before);
    if (c.Post)
      ASSERT_EQ(a->Post(), 0) << session_->Error();
    else
      a->Cancel();
    EXPECT_EQ(a->EditState(), esBrowse);
    EXPECT_EQ(table_->CountEditLocks(), 0);
    const bool appended = c.Append && c.Post;
    EXPECT_EQ(table_->GetRecordCount(), appended ? count + 1 : count);
    // A posted append stands on the new record; a cancelled one goes back.
    EXPECT_EQ(a->RecordNo(), appended ? count + 1 : 2);
    EXPECT_EQ(Text(*a, cName), c.Post ? os::StringToUtf8(name) : before);
    EXPECT_EQ(StoredName(2), !c.Append && c.Post ? os::StringToUtf8(name) : before);
    // An append reserves a record id: a post keeps it, a cancel gives it back.
    EXPECT_EQ(table_->ReadNextRecordId(), appended ? nextId + 1 : nextId);
  }
}

// After a post the accessor stands on the new record and shows it as
// stored, also where the table made its own image of it: chains written
// for pending memo and blob values, an id the table drew itself.
TEST_F(AccessorEditing, AfterAnAppendTheRecordShownIsTheStoredOne) {
  // A table numbering its records by id, beside the fixture's heap table.
  ASSERT_EQ(Create("b.zelt", 6, {{u"_XXX", ctRecordId, 1}, {u"Name", ctString, 12}, {u"Note", ctMemo}}), 0)
      << session_->Error();
  int16_t opened = 0;
  std::unique_ptr<TZelBaseTable> byId = session_->Open(Path("b.zelt"), kAllRights, opened);
  ASSERT_EQ(opened, 0) << session_->Error();
  ASSERT_EQ(byId->Setup(false), 0) << session_->Error();
  ASSERT_FALSE(byId->GetNumbersWithoutGaps());
  ASSERT_TRUE(table_->GetNumbersWithoutGaps());
  struct Case {
    const char* Name;
    bool NumberedById;
    bool Memo;     // a memo value pending at the post
    bool ClearId;  // the id taken out of the work copy before the post
  };
  const Case cases[] = {
      {"values only", false, false, false},
      {"a memo and a blob pending", false, true, false},
      {"by id, values only", true, false, false},
      {"by id, a memo pending", true, true, false},
      {"by id, the id drawn at the post", true, false, true},
  };
  int32_t code = 70;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TZelBaseTable& table = c.NumberedById ? *byId : *table_;
    auto a = NewAccessor(&table);
    ASSERT_EQ(a->Append(), 0) << session_->Error();
    if (c.NumberedById) {
      ASSERT_EQ(a->SetAsStringA(2, "b" + std::to_string(code++), false), 0);
    } else {
      SetCode(*a, code++);
      ASSERT_EQ(a->SetAsStringW(cName, u"shown", false), 0);
    }
    if (c.Memo) {
      ASSERT_EQ(a->SetMemo(c.NumberedById ? int16_t(3) : cNote, "a note"), 0) << session_->Error();
      if (!c.NumberedById) ASSERT_EQ(a->SetBlob(cData, AnsiString("\x01\x00blob", 6)), 0) << session_->Error();
    }
    if (c.ClearId) ASSERT_EQ(a->SetRecordId(0), 0) << session_->Error();
    ASSERT_EQ(a->Post(), 0) << session_->Error();
    const int32_t recNo = a->RecordNo();
    ASSERT_GT(recNo, 0);
    std::vector<uint8_t> shown = Record(table), stored = Record(table);
    a->GetRecord(shown.data());
    ASSERT_EQ(table.ReadRecord(recNo, stored.data()), 0) << session_->Error();
    EXPECT_EQ(shown, stored);
    if (c.NumberedById) EXPECT_EQ(a->GetRecordId(), recNo);
    if (c.Memo) EXPECT_EQ(Text(*a, c.NumberedById ? int16_t(3) : cNote), "a note");
  }
}

TEST_F(AccessorEditing, APostRefusedByAUniqueKeyKeepsStateAndValuesUntilCorrected) {
  auto a = NewAccessor();
  // Appending, then editing record 3, each first with the code of record 1.
  for (const bool append : {true, false}) {
    SCOPED_TRACE(append ? "append" : "edit");
    const int32_t count = table_->GetRecordCount();
    ASSERT_EQ(a->GotoRecord(3), 0);
    ASSERT_EQ(append ? a->Append() : a->Edit(), 0) << session_->Error();
    SetCode(*a, 1);
    ASSERT_EQ(a->SetAsStringW(cName, u"mine", false), 0);
    ASSERT_EQ(a->SetMemo(cNote, "memo"), 0);
    EXPECT_EQ(a->Post(), -err::kKeyViolation);
    EXPECT_EQ(a->EditState(), append ? esAppend : esEdit);
    EXPECT_EQ(Text(*a, cName), "mine");
    EXPECT_TRUE(a->HasPendingBlob(cNote));
    EXPECT_EQ(table_->GetRecordCount(), count);
    SetCode(*a, append ? 50 : 60);
    ASSERT_EQ(a->Post(), 0) << session_->Error();
    EXPECT_EQ(Text(*a, cName), "mine");
    EXPECT_EQ(Text(*a, cNote), "memo");
  }
  EXPECT_EQ(table_->GetRecordCount(), 4);
  EXPECT_EQ(StoredName(3), "mine");
}

TEST_F(AccessorEditing, MissingRightsChangeNothing) {
  table_.reset();
  auto browse = OpenTable(*session_, 0x0C);
  ASSERT_TRUE(browse);
  auto a = NewAccessor(browse.get());
  ASSERT_EQ(a->GotoRecord(2), 0);
  EXPECT_EQ(a->Append(), -err::kPermissionDenied);
  EXPECT_EQ(a->AppendDuplicate(), -err::kPermissionDenied);
  EXPECT_EQ(a->Edit(), -err::kNoWritePermission);
  EXPECT_NE(session_->Error().find("missing"), std::string::npos) << session_->Error();
  EXPECT_EQ(a->EditState(), esBrowse);
  EXPECT_EQ(a->RecordNo(), 2);
  EXPECT_EQ(browse->GetRecordCount(), 3);
  EXPECT_EQ(browse->CountEditLocks(), 0);
}

TEST_F(AccessorEditing, PostWithoutEditIsNotFoundWithoutAnError) {
  auto a = NewAccessor();
  ASSERT_EQ(a->GotoRecord(1), 0);
  session_->services.ClearLastError();
  EXPECT_EQ(a->Post(), -err::kRecordNotFound);
  EXPECT_EQ(session_->services.LastErrorCode(), 0);
}

TEST_F(AccessorEditing, AFailedReReadEndsTheEditLock) {
  auto a = NewAccessor();
  ASSERT_EQ(a->GotoRecord(2), 0);
  table_->FailReads = true;
  EXPECT_EQ(a->Edit(), -err::kReadFile);
  table_->FailReads = false;
  EXPECT_EQ(a->EditState(), esBrowse);
  EXPECT_EQ(table_->CountEditLocks(), 0);
  // Another session can edit the record.
  table_->CheckUnlock(table_->Now() + TZelBaseTable::kUnlockDelay);
  Session other(2, 2002);
  other.services.SetLockingTimeout(0);
  auto second = OpenTable(other, kAllRights);
  ASSERT_TRUE(second);
  auto b = NewAccessor(second.get());
  ASSERT_EQ(b->GotoRecord(2), 0);
  EXPECT_EQ(b->Edit(), 0) << other.Error();
  b->Cancel();
}

TEST_F(AccessorEditing, UpgradeLocksEndWhenAnExceptionPasses) {
  auto a = NewAccessor();
  ASSERT_EQ(a->GotoRecord(2), 0);
  table_->OnExecuteUpdateIntegrityRules = [](TZelRelation*, const void*, const void*, bool) -> int16_t {
    throw EZelEngine(err::kKeyViolation, {});
  };
  table_->OnExecuteDeleteIntegrityRules = table_->OnExecuteUpdateIntegrityRules;
  std::vector<uint8_t> stored = Record(*table_);
  ASSERT_EQ(table_->ReadRecord(2, stored.data()), 0);
  EXPECT_THROW(a->ReplaceRecord(stored.data()), EZelEngine);
  EXPECT_EQ(table_->CountUpgradeLocks(), 0);
  EXPECT_THROW(a->DeleteRecord(), EZelEngine);
  EXPECT_EQ(table_->CountUpgradeLocks(), 0);
  EXPECT_EQ(table_->GetRecordCount(), 3);
}

TEST_F(AccessorEditing, DeleteRecordAndWriteTo) {
  auto a = NewAccessor();
  ASSERT_EQ(a->GotoRecord(1), 0);
  ASSERT_EQ(a->DeleteRecord(), 0) << session_->Error();
  EXPECT_EQ(table_->GetRecordCount(), 2);
  EXPECT_EQ(table_->CountUpgradeLocks(), 0);
  // WriteTo puts the record in use over another, or appends it (0).
  ASSERT_EQ(a->GotoRecord(1), 0);
  ASSERT_EQ(a->SetMemo(cNote, "over"), 0);
  EXPECT_EQ(a->WriteTo(3), -err::kRecordNotFound);
  EXPECT_EQ(a->SetAsStringW(cName, u"copy", false), 0);
  SetCode(*a, 70);
  EXPECT_EQ(a->WriteTo(0), 0) << session_->Error();
  EXPECT_EQ(table_->GetRecordCount(), 3);
  EXPECT_EQ(StoredName(3), "copy");
  auto b = NewAccessor();
  ASSERT_EQ(b->GotoRecord(3), 0);
  EXPECT_EQ(Text(*b, cNote), "");
  EXPECT_TRUE(a->PendingBlobs().empty() || a->PendingBlobs()[0].FieldNo <= 0);
}

// A delete takes out the record as stored, whatever the caller set in the
// accessor's buffer before it: the index keeps no entry of the old key
// naming the record that moved into the hole.
TEST_F(AccessorEditing, ADeleteAfterTheKeyWasSetInTheBufferTakesOutTheStoredEntry) {
  const TZelIndexNo byCode = TZelIndexNo(table_->GetIndexNo(u"ByCode"));
  for (const bool edit : {false, true}) {
    SCOPED_TRACE(edit ? "edit's work copy" : "browsed record");
    auto a = NewAccessor();
    ASSERT_EQ(a->GotoRecord(1), 0);
    if (edit) ASSERT_EQ(a->Edit(), 0) << session_->Error();
    SetCode(*a, 99);
    const int32_t count = table_->GetRecordCount();
    const int16_t r = a->DeleteRecord();
    if (edit && r < 0) {
      // Refused while the record is edited: nothing changed.
      a->Cancel();
      EXPECT_EQ(table_->GetRecordCount(), count);
    } else {
      ASSERT_EQ(r, 0) << session_->Error();
      EXPECT_EQ(table_->GetRecordCount(), count - 1);
    }
    ExpectIndexEntriesCarryStoredKeys(byCode);
  }
}

// An edit's post replaces the record as stored, whatever was written since
// the edit read it: the same record written past the edit lock, or another
// record on its page. Every index entry must then
// carry its stored record's key, and the record the edit's values.
TEST_F(AccessorEditing, APostAfterItsRecordsPageChangedMovesTheStoredKey) {
  const TZelIndexNo byCode = TZelIndexNo(table_->GetIndexNo(u"ByCode"));
  struct Case {
    const char* Name;
    int32_t Written;  // the record written meanwhile (0: none)
    int32_t Code;     // its new code
  };
  const Case cases[] = {
      {"nothing written", 0, 0},
      {"the record itself", 2, 20},
      {"another record on its page", 3, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto a = NewAccessor();
    ASSERT_EQ(a->GotoRecord(2), 0);
    ASSERT_EQ(a->Edit(), 0) << session_->Error();
    if (c.Written > 0) {
      auto b = NewAccessor();
      ASSERT_EQ(b->GotoRecord(c.Written), 0);
      SetCode(*b, c.Code);
      ASSERT_EQ(b->WriteTo(c.Written), 0) << session_->Error();
    }
    ASSERT_EQ(a->SetAsStringW(cName, u"posted", false), 0);
    ASSERT_EQ(a->Post(), 0) << session_->Error();
    EXPECT_EQ(StoredName(2), "posted");
    ExpectIndexEntriesCarryStoredKeys(byCode);
  }
}

// Reads of records on other pages between an edit's read and its post move
// the data file's page sites: the post must not take the stored record from
// a site that now stands on another page.
TEST_F(AccessorEditing, APostAfterReadsOfOtherPagesReplacesTheStoredRecord) {
  const TZelIndexNo byCode = TZelIndexNo(table_->GetIndexNo(u"ByCode"));
  auto w = NewAccessor();
  for (int32_t i = 4; i <= 400; ++i) {
    ASSERT_EQ(w->Append(), 0) << session_->Error();
    SetCode(*w, 1000 + i);
    ASSERT_EQ(w->Post(), 0) << session_->Error();
  }
  struct Case {
    const char* Name;
    std::vector<int32_t> Read;  // records read meanwhile, far from record 2
  };
  const Case cases[] = {
      {"none", {}},
      {"one other page", {200}},
      {"two other pages", {200, 400}},
      {"three other pages", {200, 400, 300}},
  };
  int32_t code = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto a = NewAccessor();
    ASSERT_EQ(a->GotoRecord(2), 0);
    // Read first, so that the edit reads the record from the page a site
    // stands on already.
    ASSERT_EQ(Text(*a, cCode), std::to_string(code + (code > 2 ? 100 : 0)));
    ASSERT_EQ(a->Edit(), 0) << session_->Error();
    auto b = NewAccessor();
    for (int32_t recNo : c.Read) {
      ASSERT_EQ(b->GotoRecord(recNo), 0);
      EXPECT_EQ(Text(*b, cCode), std::to_string(1000 + recNo));
    }
    SetCode(*a, ++code + 100);
    ASSERT_EQ(a->Post(), 0) << session_->Error();
    EXPECT_EQ(Text(*a, cCode), std::to_string(code + 100));
    ExpectIndexEntriesCarryStoredKeys(byCode);
  }
}

// A rollback between an edit's read and its post puts back the record the
// edit read: the post must replace the record as the rollback left it, so
// the index gives up the key put back, not the one the edit read.
TEST_F(AccessorEditing, APostAfterARollbackUndidItsRecordMovesTheRestoredKey) {
  const TZelIndexNo byCode = TZelIndexNo(table_->GetIndexNo(u"ByCode"));
  struct Case {
    const char* Name;
    bool ToMark;  // undo back to a position taken inside the transaction
  };
  for (const Case& c : {Case{"whole transaction", false}, Case{"back to a mark", true}}) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(table_->BeginWrite(true), 0) << session_->Error();
    session_->services.SetIsolationLevel(tilReadCommited);
    ASSERT_EQ(table_->EnsureRollbackLog(), 0) << session_->Error();
    const int64_t mark = c.ToMark ? table_->RollbackLogPosition() : 0;
    auto b = NewAccessor();
    ASSERT_EQ(b->GotoRecord(2), 0);
    ASSERT_EQ(b->Edit(), 0) << session_->Error();
    SetCode(*b, 20);
    ASSERT_EQ(b->Post(), 0) << session_->Error();
    auto a = NewAccessor();
    ASSERT_EQ(a->GotoRecord(2), 0);
    ASSERT_EQ(a->Edit(), 0) << session_->Error();
    ASSERT_EQ(Text(*a, cCode), "20");
    ASSERT_EQ(c.ToMark ? table_->UndoModifications(mark) : table_->UndoModifications(), 0) << session_->Error();
    session_->services.SetIsolationLevel(tilNone);
    if (c.ToMark) ASSERT_EQ(table_->CommitModifications(), 0) << session_->Error();
    while (table_->CountWriteLocks() > 0) table_->EndWrite();
    ASSERT_EQ(a->SetAsStringW(cName, u"posted", false), 0);
    ASSERT_EQ(a->Post(), 0) << session_->Error();
    EXPECT_EQ(StoredName(2), "posted");
    ExpectIndexEntriesCarryStoredKeys(byCode);
    // The post wrote code 20 from its buffer; set it back for the next case.
    ASSERT_EQ(a->Edit(), 0) << session_->Error();
    SetCode(*a, 2);
    ASSERT_EQ(a->Post(), 0) << session_->Error();
    ExpectIndexEntriesCarryStoredKeys(byCode);
  }
}

// Another session of the process writes a record on the edited record's
// page, or another process does, between the edit's read and its post: the
// post still replaces the record as stored.
TEST_F(AccessorEditing, APostAfterAnotherSessionWroteItsPageKeepsTheIndexTrue) {
  const TZelIndexNo byCode = TZelIndexNo(table_->GetIndexNo(u"ByCode"));
  table_->CheckUnlock(table_->Now() + TZelBaseTable::kUnlockDelay);
  Session other(2, 2002);
  other.services.SetLockingTimeout(200);
  auto second = OpenTable(other, kAllRights);
  ASSERT_TRUE(second);
  for (int32_t round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    auto a = NewAccessor();
    ASSERT_EQ(a->GotoRecord(2), 0);
    ASSERT_EQ(a->Edit(), 0) << session_->Error();
    table_->CheckUnlock(table_->Now() + TZelBaseTable::kUnlockDelay);
    auto b = NewAccessor(second.get());
    ASSERT_EQ(b->GotoRecord(3), 0);
    ASSERT_EQ(b->Edit(), 0) << other.Error();
    SetCode(*b, 30 + round);
    ASSERT_EQ(b->Post(), 0) << other.Error();
    second->CheckUnlock(second->Now() + TZelBaseTable::kUnlockDelay);
    SetCode(*a, 20 + round);
    ASSERT_EQ(a->Post(), 0) << session_->Error();
    table_->CheckUnlock(table_->Now() + TZelBaseTable::kUnlockDelay);
    ExpectIndexEntriesCarryStoredKeys(byCode);
  }
}

// A delete while an append waits (the accessor walked off the new record)
// must leave the work copy alone: walking back and posting writes what the
// caller set, and a cancel gives back the number drawn for it.
TEST_F(AccessorEditing, DeleteDuringAPendingAppendKeepsTheWorkCopy) {
  for (const bool post : {true, false}) {
    SCOPED_TRACE(post ? "post" : "cancel");
    auto a = NewAccessor();
    const int32_t nextId = table_->ReadNextRecordId();
    ASSERT_EQ(a->Append(), 0) << session_->Error();
    SetCode(*a, post ? 50 : 51);
    ASSERT_EQ(a->SetAsStringW(cName, u"pending", false), 0);
    ASSERT_EQ(a->GotoRecord(1), 0);
    ASSERT_EQ(a->DeleteRecord(), 0) << session_->Error();
    if (post) {
      ASSERT_EQ(a->Last(), 0);
      ASSERT_EQ(a->Next(), 0);
      ASSERT_EQ(a->RecordNo(), 0);
      ASSERT_EQ(a->Post(), 0) << session_->Error();
      EXPECT_EQ(StoredName(a->RecordNo()), "pending");
    } else {
      a->Cancel();
      EXPECT_EQ(table_->ReadNextRecordId(), nextId);
    }
  }
}

// A table numbering its records by id has numbers above its record count
// once a record is gone; such a record can still be edited and written.
TEST_F(AccessorEditing, RecordsNumberedAboveTheCountCanBePosted) {
  ASSERT_EQ(Create("b.zelt", 6, {{u"_XXX", ctRecordId, 1}, {u"Name", ctString, 12}}), 0) << session_->Error();
  int16_t result = 0;
  auto table = session_->Open(Path("b.zelt"), kAllRights, result);
  ASSERT_EQ(result, 0) << session_->Error();
  ASSERT_EQ(table->Setup(false), 0) << session_->Error();
  ASSERT_TRUE(table->DataFile()->GetCanDelete());
  auto a = NewAccessor(table.get());
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(a->Append(), 0) << session_->Error();
    ASSERT_EQ(a->Post(), 0) << session_->Error();
  }
  const int32_t last = a->RecordNo();
  ASSERT_EQ(a->First(), 0);
  ASSERT_EQ(a->DeleteRecord(), 0) << session_->Error();
  ASSERT_GT(last, table->GetRecordCount());
  ASSERT_EQ(a->Last(), 0);
  ASSERT_EQ(a->RecordNo(), last);
  ASSERT_EQ(a->Edit(), 0) << session_->Error();
  ASSERT_EQ(a->SetAsStringW(2, u"edited", false), 0);
  EXPECT_EQ(a->Post(), 0) << session_->Error();
  EXPECT_EQ(a->EditState(), esBrowse);
  ASSERT_EQ(a->SetAsStringW(2, u"written", false), 0);
  EXPECT_EQ(a->WriteTo(last), 0) << session_->Error();
  std::vector<uint8_t> record(size_t(table->GetRecordSize()));
  ASSERT_EQ(table->ReadRecord(last, record.data()), 0);
  String name;
  table->GetAsStringW(record.data(), 2, name);
  EXPECT_EQ(name, u"written");
}

// ---- the record edit lock -------------------------------------------------------------------------

// Edit on record 2 that is expected to wait out the time-out and give 105.
void ExpectRefusedAfterTimeout(TZelAccessor& A, int32_t TimeoutMs) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(A.Edit(), -err::kRecordBeingEdited);
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(waited, TimeoutMs);
  EXPECT_LT(waited, TimeoutMs + 2000);
  EXPECT_EQ(A.EditState(), esBrowse);
}

TEST_F(AccessorEditing, TheEditLockBetweenTwoAccessorsOfOneSession) {
  auto a = NewAccessor();
  auto b = NewAccessor();
  ASSERT_EQ(a->GotoRecord(2), 0);
  ASSERT_EQ(b->GotoRecord(2), 0);
  ASSERT_EQ(a->Edit(), 0);
  ExpectRefusedAfterTimeout(*b, 200);
  for (const bool post : {true, false}) {
    ASSERT_EQ(a->SetAsStringW(cName, u"first", false), 0);
    if (post) ASSERT_EQ(a->Post(), 0) << session_->Error(); else a->Cancel();
    ASSERT_EQ(b->GotoRecord(2), 0);
    ASSERT_EQ(b->Edit(), 0) << session_->Error();
    EXPECT_EQ(Text(*b, cName), "first");
    b->Cancel();
    ASSERT_EQ(a->Edit(), 0);
  }
  a->Cancel();
}

// An accessor closed while it edits (its cursor went away) must not keep
// the record locked for everyone else.
TEST_F(AccessorEditing, AnAccessorClosedWhileEditingEndsTheEditLock) {
  auto b = NewAccessor();
  ASSERT_EQ(b->GotoRecord(2), 0);
  {
    auto a = NewAccessor();
    ASSERT_EQ(a->GotoRecord(2), 0);
    ASSERT_EQ(a->Edit(), 0) << session_->Error();
  }
  session_->services.SetLockingTimeout(0);
  EXPECT_EQ(b->Edit(), 0) << session_->Error();
  b->Cancel();
  EXPECT_EQ(table_->CountEditLocks(), 0);
}

TEST_F(AccessorEditing, TheEditLockBetweenSessionsOnTwoThreads) {
  table_->CheckUnlock(table_->Now() + TZelBaseTable::kUnlockDelay);
  Session other(2, 2002);
  auto second = OpenTable(other, kAllRights);
  ASSERT_TRUE(second);
  UnlockThread unlocker({table_.get(), second.get()});
  auto a = NewAccessor();
  ASSERT_EQ(a->GotoRecord(2), 0);
  ASSERT_EQ(a->Edit(), 0);
  int16_t refused = 0, waited = 0;
  std::thread([&] {
    other.services.SetLockingTimeout(200);
    auto b = NewAccessor(second.get());
    b->GotoRecord(2);
    refused = b->Edit();
  }).join();
  EXPECT_EQ(refused, -err::kRecordBeingEdited);
  // The other session keeps retrying while this one posts.
  std::thread waiter([&] {
    other.services.SetLockingTimeout(5000);
    auto b = NewAccessor(second.get());
    b->GotoRecord(2);
    waited = b->Edit();
    if (waited == 0) {
      b->SetAsStringW(cName, u"second", false);
      waited = b->Post();
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ASSERT_EQ(a->SetAsStringW(cName, u"first", false), 0);
  EXPECT_EQ(a->Post(), 0) << session_->Error();
  waiter.join();
  EXPECT_EQ(waited, 0) << other.Error();
  a->InvalidateRecBuf();
  EXPECT_EQ(Text(*a, cName), "second");
}

class AccessorEditingProcesses : public AccessorEditing {
 protected:
  // The child's session over the table; its accessor stands on record 2.
  struct ChildSide {
    Session session{2, 2002};
    std::unique_ptr<FlakyTable> table;
    std::unique_ptr<TZelAccessor> accessor;
  };
  bool OpenChild(ChildSide& C) {
    FreePageManager();
    C.table = OpenTable(C.session, kAllRights);
    if (!C.table) return false;
    C.accessor = std::make_unique<TZelAccessor>(C.table.get(), u"child");
    return C.accessor->GotoRecord(2) == 0;
  }
  void ReleaseParentLocks() { table_->CheckUnlock(table_->Now() + TZelBaseTable::kUnlockDelay); }
};

TEST_F(AccessorEditingProcesses, TheEditLockBetweenProcesses) {
  ReleaseParentLocks();
  Child editor([&](Channel& c) {
    ChildSide side;
    if (!OpenChild(side)) return 1;
    if (side.accessor->Edit() != 0) return 2;
    side.table->CheckUnlock(side.table->Now() + TZelBaseTable::kUnlockDelay);
    c.Send('e');
    const char how = c.Receive();
    if (how == 'p') {
      side.accessor->SetAsStringW(cName, u"child", false);
      if (side.accessor->Post() != 0) return 3;
    } else {
      side.accessor->Cancel();
    }
    side.table->CheckUnlock(side.table->Now() + TZelBaseTable::kUnlockDelay);
    c.Send('d');
    return 0;
  });
  ASSERT_EQ(editor.Receive(), 'e');
  auto a = NewAccessor();
  ASSERT_EQ(a->GotoRecord(2), 0);
  ExpectRefusedAfterTimeout(*a, 200);
  ReleaseParentLocks();
  ASSERT_TRUE(editor.Send('p'));
  ASSERT_EQ(editor.Receive(), 'd');
  EXPECT_EQ(editor.Wait(), 0);
  ASSERT_EQ(a->Edit(), 0) << session_->Error();
  EXPECT_EQ(Text(*a, cName), "child");
  a->Cancel();
}

// An edit that cannot even get the table's read level (another process
// writes) gives up once the level's own wait is refused, when that wait
// alone outlasted the locking time-out: the time-out counts from the edit's
// start, not from the first refusal, or the edit would wait for the level
// a second time.
TEST_F(AccessorEditingProcesses, AnEditRefusedTheTableLevelWaitsForItOnce) {
  auto a = NewAccessor();
  ASSERT_EQ(a->GotoRecord(2), 0);
  ReleaseParentLocks();
  Child writer([&](Channel& c) {
    ChildSide side;
    if (!OpenChild(side)) return 1;
    if (side.table->WaitWrite() < 0) return 2;
    c.Send('w');
    c.Receive();
    side.table->EndWrite();
    side.table->CheckUnlock(side.table->Now() + TZelBaseTable::kUnlockDelay);
    return 0;
  });
  ASSERT_EQ(writer.Receive(), 'w');
  SetZelLockWaitSettings({2, 300});
  session_->services.SetLockingTimeout(100);
  auto millisecondsOf = [](const std::function<int16_t()>& Step, int16_t& Result) {
    const auto start = std::chrono::steady_clock::now();
    Result = Step();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  int16_t r = 0;
  const auto levelWait = millisecondsOf([&] { return table_->WaitRead(); }, r);
  ASSERT_EQ(r, -err::kTableLocked);
  ASSERT_GE(levelWait, 100);
  const auto editWait = millisecondsOf([&] { return a->Edit(); }, r);
  EXPECT_EQ(r, -err::kTableLocked) << session_->Error();
  EXPECT_LT(editWait, levelWait * 3 / 2) << "one level wait took " << levelWait << " ms";
  EXPECT_EQ(a->EditState(), esBrowse);
  ASSERT_TRUE(writer.Send('e'));
  EXPECT_EQ(writer.Wait(), 0);
}

// Another process writes a record on the page of the record this one
// edits, between the edit's read and the post: the post replaces the record
// as stored, keeps the other process's record, and the index matches both.
TEST_F(AccessorEditingProcesses, APostAfterAnotherProcessWroteItsPage) {
  const TZelIndexNo byCode = TZelIndexNo(table_->GetIndexNo(u"ByCode"));
  auto a = NewAccessor();
  ASSERT_EQ(a->GotoRecord(2), 0);
  ASSERT_EQ(Text(*a, cCode), "2");
  ASSERT_EQ(a->Edit(), 0) << session_->Error();
  ReleaseParentLocks();
  Child writer([&](Channel& c) {
    ChildSide side;
    if (!OpenChild(side) || side.accessor->GotoRecord(3) != 0) return 1;
    if (side.accessor->Edit() != 0) return 2;
    side.accessor->SetAsStringA(cCode, "33", false);
    side.accessor->SetAsStringW(cName, u"child", false);
    if (side.accessor->Post() != 0) return 3;
    side.table->CheckUnlock(side.table->Now() + TZelBaseTable::kUnlockDelay);
    c.Send('d');
    return 0;
  });
  ASSERT_EQ(writer.Receive(), 'd');
  EXPECT_EQ(writer.Wait(), 0);
  SetCode(*a, 22);
  ASSERT_EQ(a->SetAsStringW(cName, u"posted", false), 0);
  ASSERT_EQ(a->Post(), 0) << session_->Error();
  ReleaseParentLocks();
  EXPECT_EQ(StoredName(2), "posted");
  EXPECT_EQ(StoredName(3), "child");
  ExpectIndexEntriesCarryStoredKeys(byCode);
  // A third session reads both records from the file.
  Session third(3, 3003);
  auto t = OpenTable(third, kAllRights);
  ASSERT_TRUE(t);
  auto r = NewAccessor(t.get());
  ASSERT_EQ(r->GotoRecord(2), 0);
  EXPECT_EQ(Text(*r, cCode), "22");
  ASSERT_EQ(r->GotoRecord(3), 0);
  EXPECT_EQ(Text(*r, cCode), "33");
}

// A killed editor's lock is swept with its session. Runs
// ZEL_EDIT_KILL_RUNS times (3 in the suite), each killing the child at a
// seeded moment after it took the lock.
TEST_F(AccessorEditingProcesses, AProcessKilledWhileEditingDoesNotKeepTheRecordLocked) {
  const char* env = std::getenv("ZEL_EDIT_KILL_RUNS");
  const int runs = env ? std::max(1, std::atoi(env)) : 3;
  std::mt19937 random(28);
  session_->services.SetLockingTimeout(3000);
  auto a = NewAccessor();
  int maxWaitMs = 0;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ReleaseParentLocks();
    const int32_t recNo = 1 + int32_t(random() % 3);
    const int delayUs = int(random() % 2000);
    Child editor([&](Channel& c) {
      ChildSide side;
      if (!OpenChild(side) || side.accessor->GotoRecord(recNo) != 0) return 1;
      if (side.accessor->Edit() != 0) return 2;
      side.accessor->SetAsStringW(cName, u"dead", false);
      side.table->CheckUnlock(side.table->Now() + TZelBaseTable::kUnlockDelay);
      c.Send('e');
      c.Receive();
      return 0;
    });
    ASSERT_EQ(editor.Receive(), 'e');
    usleep(useconds_t(delayUs));
    editor.Kill();
    ASSERT_EQ(a->GotoRecord(recNo), 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(a->Edit(), 0) << session_->Error();
    maxWaitMs = std::max<int>(maxWaitMs, int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - start)
                                                 .count()));
    EXPECT_NE(Text(*a, cName), "dead");
    a->Cancel();
  }
  RecordProperty("MaxEditWaitMs", maxWaitMs);
}

// ---- memo, blob and wide-memo values ---------------------------------------------------------------

AnsiString MemoOf(int32_t Size, int32_t Seed) {
  AnsiString s(size_t(Size), 'a');
  for (int32_t i = 0; i < Size; ++i) s[size_t(i)] = char('a' + (i * 7 + Seed) % 26);
  return s;
}
// A blob: its 2-byte type, then bytes of every value.
AnsiString BlobOf(int32_t Size, int32_t Seed) {
  AnsiString s(size_t(Size) + 2, '\0');
  s[0] = char(Seed & 0xFF);
  s[1] = 0x01;
  for (int32_t i = 0; i < Size; ++i) s[size_t(i) + 2] = char((i * 31 + Seed) & 0xFF);
  return s;
}
String WideOf(int32_t Chars, int32_t Seed) {
  String s(size_t(Chars), u'a');
  for (int32_t i = 0; i < Chars; ++i) s[size_t(i)] = char16_t(0x100 + (i * 13 + Seed) % 0x7000);
  return s;
}

// Writes Bytes into the pending entry of Column in chunks of Step bytes.
void WriteInChunks(TZelAccessor& A, int16_t Column, const void* Bytes, int32_t Size, int32_t Step) {
  ASSERT_EQ(A.InitSetBlob(Column, Size), 0);
  for (int32_t at = 0; at < Size; at += Step)
    ASSERT_EQ(A.SetBlobChunk(at, std::min(Step, Size - at), static_cast<const uint8_t*>(Bytes) + at), 0);
  A.DoneSetBlob();
}

// Reads a column whole in chunks of Step bytes; BlobType as InitGetBlob gave it.
std::string ReadInChunks(TZelAccessor& A, int16_t Column, int32_t Step, int16_t& BlobType) {
  const int32_t size = A.InitGetBlob(Column, -1, BlobType);
  std::string out(size_t(std::max(size, 0)), '\0');
  for (int32_t at = 0; at < size; at += Step)
    EXPECT_EQ(A.GetBlobChunk(at, std::min(Step, size - at), out.data() + at), 0);
  A.DoneGetBlob();
  return out;
}

TEST_F(AccessorEditing, MemoBlobAndWideMemoValuesAtBlockSizes) {
  // Memo blocks hold 252 text bytes, blob blocks 504 then 508 bytes.
  const int32_t sizes[] = {0, 1, 252, 253, 504, 505, 1 << 20};
  auto a = NewAccessor();
  std::vector<int32_t> recNos;
  for (const int32_t size : sizes) {
    for (const bool chunked : {false, true}) {
      const int32_t seed = int32_t(recNos.size()) + 3;
      ASSERT_EQ(a->Append(), 0);
      SetCode(*a, 100 + seed);
      const AnsiString memo = MemoOf(size, seed), blob = BlobOf(size, seed);
      const String wide = WideOf(size, seed);
      if (chunked) {
        WriteInChunks(*a, cNote, memo.data(), size, 100);
        WriteInChunks(*a, cData, blob.data(), size + 2, 100);
        WriteInChunks(*a, cText, wide.data(), size * 2, 100);
      } else {
        ASSERT_EQ(a->SetMemo(cNote, memo), 0);
        ASSERT_EQ(a->SetBlob(cData, blob), 0);
        ASSERT_EQ(a->SetWideMemo(cText, wide), 0);
      }
      // Before the post the accessor shows the pending values.
      EXPECT_EQ(a->GetBlobSize(cNote), size);
      EXPECT_EQ(a->GetBlobSize(cText), size * 2);
      EXPECT_EQ(a->GetBlobType(cData), BlobOf(0, seed)[0] | 0x100);
      ASSERT_EQ(a->Post(), 0) << session_->Error();
      recNos.push_back(a->RecordNo());
    }
  }
  a.reset();
  table_.reset();
  table_ = OpenTable(*session_, kAllRights);
  ASSERT_TRUE(table_);
  a = NewAccessor();
  size_t i = 0;
  for (const int32_t size : sizes) {
    for (const bool chunked : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (chunked ? " chunked" : " whole"));
      const int32_t seed = int32_t(i) + 3;
      ASSERT_EQ(a->GotoRecord(recNos[i++]), 0);
      const AnsiString blob = BlobOf(size, seed);
      const String wide = WideOf(size, seed);
      int16_t type = -1;
      if (chunked) {
        EXPECT_TRUE(ReadInChunks(*a, cNote, 77, type) == MemoOf(size, seed));
        EXPECT_EQ(type, 0);
        EXPECT_TRUE(ReadInChunks(*a, cData, 77, type) == blob.substr(2));
        EXPECT_EQ(type, (blob[0] & 0xFF) | 0x100);
        const std::string bytes = ReadInChunks(*a, cText, 78, type);
        EXPECT_TRUE(bytes.size() == wide.size() * 2 && std::memcmp(bytes.data(), wide.data(), bytes.size()) == 0);
      } else {
        AnsiString memoRead, blobRead;
        String wideRead;
        EXPECT_EQ(a->GetMemo(cNote, memoRead, -1), size);
        EXPECT_TRUE(memoRead == MemoOf(size, seed));
        EXPECT_EQ(a->GetBlob(cData, blobRead, -1), size > 0 ? size + 2 : 0);
        EXPECT_TRUE(blobRead == (size > 0 ? blob : AnsiString()));
        EXPECT_EQ(a->GetWideMemo(cText, wideRead, -1), size);
        EXPECT_TRUE(wideRead == wide);
      }
      EXPECT_EQ(a->GetBlobSize(cNote), size);
      EXPECT_EQ(a->GetBlobSize(cData), size + 2);
      EXPECT_FALSE(a->HasPendingBlob(cNote));
    }
  }
}

TEST_F(AccessorEditing, MemoValuesAsTypedValuesAndTexts) {
  auto a = NewAccessor();
  ASSERT_EQ(a->GotoRecord(1), 0);
  ASSERT_EQ(a->Edit(), 0);
  const TZelDataType* text = TZelDataType::GetVelmoPLDataType(ctWideString);
  {
    TZelValueGuard v(text);
    text->SetWideString(v.Value, u"Ärger über Öl");
    ASSERT_EQ(a->SetValue(cText, v.Value, text), 0) << session_->Error();
    ASSERT_EQ(a->SetValue(cNote, v.Value, text), 0) << session_->Error();
  }
  EXPECT_TRUE(a->HasPendingBlob(cText));
  ASSERT_EQ(a->Post(), 0);
  String wide;
  AnsiString ansi;
  EXPECT_EQ(a->GetAsString(cText, wide), 1);
  EXPECT_EQ(os::StringToUtf8(wide), "Ärger über Öl");
  // Converted to the overload's character type.
  EXPECT_EQ(a->GetAsString(cText, ansi), 1);
  EXPECT_EQ(os::AnsiToString(ansi), u"Ärger über Öl");
  EXPECT_EQ(a->GetAsString(cNote, wide), 1);
  EXPECT_EQ(os::StringToUtf8(wide), "Ärger über Öl");
  {
    TZelValueGuard v(text);
    ASSERT_EQ(a->GetValue(cText, v.Value, text), 0);
    EXPECT_EQ(TZelDataType::GetWideString(text, v.Value), u"Ärger über Öl");
  }
  // A null value empties the column.
  ASSERT_EQ(a->Edit(), 0);
  {
    TZelValueGuard v(text);
    text->SetNull(v.Value);
    ASSERT_EQ(a->SetValue(cText, v.Value, text), 0);
  }
  ASSERT_EQ(a->Post(), 0);
  EXPECT_EQ(a->GetAsString(cText, wide), 0);
  EXPECT_EQ(a->GetBlobSize(cText), 0);
  // A column that holds no chain.
  int16_t type = 0;
  EXPECT_EQ(a->InitGetBlob(cName, -1, type), -err::kBlobFieldExpected);
  EXPECT_EQ(a->SetMemo(cCode, "x"), -err::kBlobFieldExpected);
}

// A binary value (the language's blob type, as a statement parameter holds
// it) goes into a blob column whole, zeros and all, through both the typed
// setter and the column assignment an INSERT uses, and reads back as such.
TEST_F(AccessorEditing, BlobValuesAsTypedValues) {
  const TZelDataType* blob = TZelDataType::GetVelmoPLDataType(ctBlob);
  const AnsiString bytes("\0\0\x01\x02\0\xFFx", 7);
  auto a = NewAccessor();
  for (const bool put : {false, true}) {
    SCOPED_TRACE(put ? "PutFieldValue" : "SetValue");
    ASSERT_EQ(a->GotoRecord(1), 0);
    ASSERT_EQ(a->Edit(), 0);
    {
      TZelValueGuard v(blob);
      blob->SetBytes(v.Value, bytes.data(), int32_t(bytes.size()), nullptr, 0);
      ASSERT_EQ(put ? a->PutFieldValue(cData, v.Value, blob) : a->SetValue(cData, v.Value, blob), 0)
          << session_->Error();
    }
    ASSERT_EQ(a->Post(), 0) << session_->Error();
    AnsiString read;
    EXPECT_EQ(a->GetBlob(cData, read, -1), int32_t(bytes.size()));
    EXPECT_TRUE(read == bytes);
    TZelValueGuard v(blob);
    ASSERT_EQ(a->GetValue(cData, v.Value, blob), 0);
    AnsiString typed;
    blob->GetAnsiString(v.Value, typed);
    EXPECT_TRUE(typed == bytes);
    // A null value empties the column.
    ASSERT_EQ(a->Edit(), 0);
    blob->SetNull(v.Value);
    ASSERT_EQ(a->SetValue(cData, v.Value, blob), 0);
    ASSERT_EQ(a->Post(), 0);
    EXPECT_EQ(a->GetBlobSize(cData), 0);
  }
}

TEST_F(AccessorEditing, ChunkCallsOutsideTheirTransferOrPastTheEntryCopyNothing) {
  auto a = NewAccessor();
  ASSERT_EQ(a->GotoRecord(1), 0);
  ASSERT_EQ(a->Edit(), 0);
  ASSERT_EQ(a->SetMemo(cNote, "abcdef"), 0);
  char out[8] = "-------";
  // No transfer at all, then a write transfer read from, then past the end.
  EXPECT_EQ(a->GetBlobChunk(0, 2, out), -err::kInvalidParameterValue);
  ASSERT_EQ(a->InitSetBlob(cNote, 4), 0);
  EXPECT_EQ(a->GetBlobChunk(0, 2, out), -err::kInvalidParameterValue);
  EXPECT_EQ(a->SetBlobChunk(2, 3, "xyz"), -err::kInvalidParameterValue);
  EXPECT_EQ(a->SetBlobChunk(-1, 1, "x"), -err::kInvalidParameterValue);
  EXPECT_EQ(a->SetBlobChunk(0, 4, "wxyz"), 0);
  a->DoneSetBlob();
  EXPECT_EQ(a->SetBlobChunk(0, 1, "q"), -err::kInvalidParameterValue);
  int16_t type = 0;
  ASSERT_EQ(a->InitGetBlob(cNote, -1, type), 4);
  EXPECT_EQ(a->SetBlobChunk(0, 1, "q"), -err::kInvalidParameterValue);
  EXPECT_EQ(a->GetBlobChunk(3, 2, out), -err::kInvalidParameterValue);
  EXPECT_EQ(a->GetBlobChunk(0x7FFFFFFF, 0x7FFFFFFF, out), -err::kInvalidParameterValue);
  EXPECT_STREQ(out, "-------");
  EXPECT_EQ(a->GetBlobChunk(1, 3, out), 0);
  EXPECT_EQ(std::string(out, 3), "xyz");
  a->DoneGetBlob();
  a->Cancel();
}

// A caller's limit is counted in characters; the largest limit means all.
TEST_F(AccessorEditing, GetWideMemoTakesAnyLimit) {
  auto a = NewAccessor();
  ASSERT_EQ(a->Append(), 0);
  ASSERT_EQ(a->SetWideMemo(cText, u"abc"), 0);
  for (const int32_t limit : {-1, 2, INT32_MAX}) {
    String s;
    EXPECT_EQ(a->GetWideMemo(cText, s, limit), limit == 2 ? 2 : 3);
    EXPECT_EQ(s, limit == 2 ? u"ab" : u"abc");
  }
  a->Cancel();
}

TEST_F(AccessorEditing, AppendDuplicateCopiesValuesMemoAndBlob) {
  auto a = NewAccessor();
  ASSERT_EQ(a->GotoRecord(2), 0);
  ASSERT_EQ(a->Edit(), 0);
  ASSERT_EQ(a->SetMemo(cNote, MemoOf(600, 1)), 0);
  ASSERT_EQ(a->SetBlob(cData, BlobOf(700, 2)), 0);
  ASSERT_EQ(a->Post(), 0);
  const int32_t id = a->GetRecordId();
  ASSERT_EQ(a->AppendDuplicate(), 0) << session_->Error();
  EXPECT_EQ(a->EditState(), esAppend);
  SetCode(*a, 90);
  ASSERT_EQ(a->Post(), 0) << session_->Error();
  EXPECT_EQ(a->RecordNo(), 4);
  EXPECT_EQ(Text(*a, cName), "n2");
  EXPECT_NE(a->GetRecordId(), id);
  AnsiString memo, blob;
  a->GetMemo(cNote, memo, -1);
  a->GetBlob(cData, blob, -1);
  EXPECT_TRUE(memo == MemoOf(600, 1));
  EXPECT_TRUE(blob == BlobOf(700, 2));
  // The original keeps its own chains.
  ASSERT_EQ(a->GotoRecord(2), 0);
  a->GetMemo(cNote, memo, -1);
  EXPECT_TRUE(memo == MemoOf(600, 1));
  EXPECT_EQ(table_->CountReadLocks(), 0);
  // From an edit not posted: the record as stored, ordinary values and
  // memo alike, never a mix of the dropped edit and the stored chains.
  ASSERT_EQ(a->Edit(), 0) << session_->Error();
  ASSERT_EQ(a->SetAsStringW(cName, u"dropped", false), 0);
  ASSERT_EQ(a->SetMemo(cNote, "dropped"), 0);
  ASSERT_EQ(a->AppendDuplicate(), 0) << session_->Error();
  EXPECT_EQ(table_->CountEditLocks(), 0);
  EXPECT_EQ(Text(*a, cName), "n2");
  a->GetMemo(cNote, memo, -1);
  EXPECT_TRUE(memo == MemoOf(600, 1));
  a->Cancel();
}

// ---- copying records between accessors -------------------------------------------------------------

class AccessorCopying : public AccessorEditing {
 protected:
  // A source of several type families, one record.
  enum : int16_t { sString = 1, sSmallInt, sFloat, sBoolean, sDate, sInteger, sWide, sMemo, sEmpty, sId };
  void SetUp() override {
    AccessorEditing::SetUp();
    ASSERT_EQ(Create("s.zelt", 6,
                     {{u"S", ctString, 20},
                      {u"Small", ctSmallInt},
                      {u"F", ctFloat, 8},
                      {u"B", ctBoolean},
                      {u"D", ctDate},
                      {u"I", ctInteger},
                      {u"W", ctWideString, 20},
                      {u"M", ctMemo},
                      {u"Empty", ctString, 10},
                      {u"R", ctRecordId, 1}}),
              0)
        << session_->Error();
    int16_t r = 0;
    source_ = session_->Open(Path("s.zelt"), kAllRights, r);
    ASSERT_EQ(r, 0) << session_->Error();
    ASSERT_EQ(source_->Setup(false), 0);
    src_ = std::make_unique<TZelAccessor>(source_.get(), u"src");
    ASSERT_EQ(src_->Append(), 0);
    const std::pair<int16_t, const char*> values[] = {{sString, "42"},    {sSmallInt, "7"},   {sFloat, "2.5"},
                                                     {sBoolean, "True"}, {sDate, "2024-03-05"}, {sInteger, "1234"},
                                                     {sWide, "szó"},     {sMemo, "memo text"}};
    for (const auto& [col, text] : values)
      ASSERT_EQ(src_->SetAsStringW(col, os::Utf8ToString(text), false), 0) << col << " " << session_->Error();
    ASSERT_EQ(src_->Post(), 0) << session_->Error();
    dst_ = NewAccessor();
    ASSERT_EQ(dst_->GotoRecord(1), 0);
    ASSERT_EQ(dst_->Edit(), 0);
  }
  void TearDown() override {
    if (dst_) dst_->Cancel();
    dst_.reset();
    src_.reset();
    source_.reset();
    AccessorEditing::TearDown();
  }
  static TZelTransferVector One(int16_t From, int16_t To) {
    TZelTransferVector v;
    v.Add(From, To);
    return v;
  }
  // The destination column's text, "null" for none.
  std::string Result(int16_t Column) {
    String s;
    return dst_->GetAsString(Column, s) > 0 ? os::StringToUtf8(s) : "null";
  }

  std::unique_ptr<TZelBaseTable> source_;
  std::unique_ptr<TZelAccessor> src_, dst_;
};

TEST_F(AccessorCopying, AssignAndTransferByTypeFamily) {
  struct Case {
    int16_t From, To;
    bool Transfer;  // TransferRecordFrom, else AssignRecordFrom
    int16_t Result;
    const char* Text;
  };
  const Case cases[] = {
      // Typed values where the destination converts from the source.
      {sInteger, cCode, false, 0, "1234"},
      {sSmallInt, cCode, false, 0, "7"},
      {sString, cName, false, 0, "42"},
      {sWide, cName, false, -err::kTypeMismatch, "n1"},
      // Memo destinations take the text.
      {sString, cNote, false, 0, "42"},
      {sMemo, cNote, false, 0, "memo text"},
      {sWide, cText, false, 0, "szó"},
      {sMemo, cText, false, 0, "memo text"},
      // Types that do not convert.
      {sBoolean, cCode, false, 0, "1"},
      {sDate, cCode, false, -err::kTypeMismatch, "1"},
      {sString, cCode, false, -err::kTypeMismatch, "1"},
      {sFloat, cCode, false, -err::kTypeMismatch, "1"},
      // Transfers go through text; an empty text becomes null. A number
      // into a column of its own type goes as its value.
      {sInteger, cCode, true, 0, "1234"},
      {sString, cCode, true, 0, "42"},
      {sInteger, cName, true, 0, "1234"},
      {sWide, cName, true, 0, "szó"},
      {sMemo, cName, true, 0, "memo text"},
      {sEmpty, cName, true, 0, "null"},
      {sEmpty, cCode, true, 0, "null"},
      {sWide, cNote, true, 0, "szó"},
      {sBoolean, cCode, true, -err::kNumberExpected, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.From) + "->" + std::to_string(c.To) + (c.Transfer ? " transfer" : " assign"));
    dst_->Cancel();
    ASSERT_EQ(dst_->Edit(), 0);
    const TZelTransferVector v = One(c.From, c.To);
    const int16_t r = c.Transfer ? dst_->TransferRecordFrom(*src_, v) : dst_->AssignRecordFrom(*src_, v, false);
    EXPECT_EQ(r, c.Result) << session_->Error();
    if (r == -err::kTypeMismatch) EXPECT_NE(session_->Error().find("->"), std::string::npos) << session_->Error();
    EXPECT_EQ(Result(c.To), c.Text);
  }
}

// Whole numbers of one type copy as their values: nulls stay null, the
// extremes stay whole; a narrower column still refuses what it cannot hold.
TEST_F(AccessorCopying, WholeNumbersKeepValuesNullsAndRanges) {
  const std::vector<ColumnSpec> columns = {{u"I", ctInteger, 0, kColNullable},
                                           {u"Small", ctSmallInt, 0, kColNullable},
                                           {u"Y", ctByte, 0, kColNullable},
                                           {u"G", ctBigInt, 0, kColNullable}};
  ASSERT_EQ(Create("n1.zelt", 6, columns), 0) << session_->Error();
  ASSERT_EQ(Create("n2.zelt", 6, columns), 0) << session_->Error();
  int16_t r = 0;
  auto from = session_->Open(Path("n1.zelt"), kAllRights, r);
  ASSERT_EQ(r, 0) << session_->Error();
  auto to = session_->Open(Path("n2.zelt"), kAllRights, r);
  ASSERT_EQ(r, 0) << session_->Error();
  ASSERT_EQ(from->Setup(false), 0);
  ASSERT_EQ(to->Setup(false), 0);
  TZelAccessor src(from.get(), u"from"), dst(to.get(), u"to");
  const auto text = [](TZelAccessor& A, int16_t Column) {
    String s;
    return A.GetAsString(Column, s) > 0 ? os::StringToUtf8(s) : "null";
  };
  TZelTransferVector same;
  for (int16_t c = 1; c <= 4; ++c) same.Add(c, c);
  const std::vector<std::vector<const char*>> rows = {
      {nullptr, nullptr, nullptr, nullptr},
      {"-2147483647", "-32768", "0", "-9223372036854775807"},
      {"2147483647", "32767", "255", "9223372036854775807"},
      {"0", "-1", "1", "9007199254740993"}};
  for (const auto& row : rows) {
    ASSERT_EQ(src.Append(), 0);
    for (int16_t c = 1; c <= 4; ++c)
      if (row[c - 1]) ASSERT_EQ(src.SetAsStringW(c, os::Utf8ToString(row[c - 1]), false), 0) << row[c - 1];
    ASSERT_EQ(src.Post(), 0) << session_->Error();
    ASSERT_EQ(dst.Append(), 0);
    ASSERT_EQ(dst.TransferRecordFrom(src, same), 0) << session_->Error();
    ASSERT_EQ(dst.Post(), 0) << session_->Error();
    for (int16_t c = 1; c <= 4; ++c) EXPECT_EQ(text(dst, c), row[c - 1] ? row[c - 1] : "null") << c;
  }
  // Between widths: the value when it fits, a range error when it does not.
  ASSERT_EQ(src.GotoRecord(3), 0);
  const struct {
    int16_t From, To;
    bool Fits;
  } widths[] = {{2, 1, true}, {3, 2, true}, {1, 4, true}, {1, 2, false}, {4, 1, false}, {2, 3, false}};
  for (const auto& w : widths) {
    SCOPED_TRACE(std::to_string(w.From) + "->" + std::to_string(w.To));
    ASSERT_EQ(dst.Append(), 0);
    const int16_t copied = dst.TransferRecordFrom(src, One(w.From, w.To));
    if (w.Fits) {
      EXPECT_EQ(copied, 0) << session_->Error();
      EXPECT_EQ(text(dst, w.To), text(src, w.From));
    } else {
      EXPECT_LT(copied, 0);
    }
    dst.Cancel();
  }
}

TEST_F(AccessorCopying, RecordIdsAreCopiedOnlyWhenAsked) {
  const int32_t before = dst_->GetRecordId();
  for (const bool copy : {false, true}) {
    ASSERT_EQ(dst_->AssignRecordFrom(*src_, One(sId, cId), copy), 0) << session_->Error();
    EXPECT_EQ(dst_->GetRecordId(), copy ? src_->GetRecordId() : before);
  }
}

TEST_F(AccessorCopying, VectorsTheRelationsCannotFollowAreRefused) {
  TZelTransferVector tooMany;
  tooMany.Items[0] = 1000;
  TZelTransferVector negative;
  negative.Items[0] = -1;
  const std::pair<TZelTransferVector, int16_t> cases[] = {
      {tooMany, -err::kInvalidParameterValue},
      {negative, -err::kInvalidParameterValue},
      {One(sId + 1, cName), -err::kDataFieldNotFound},
      {One(sString, cText + 1), -err::kDataFieldNotFound},
      {One(0, cName), -err::kDataFieldNotFound},
  };
  for (const auto& [vector, code] : cases) {
    EXPECT_EQ(dst_->TransferRecordFrom(*src_, vector), code);
    EXPECT_EQ(dst_->AssignRecordFrom(*src_, vector, true), code);
    EXPECT_EQ(Result(cName), "n1");
  }
  // A full vector takes no more pairs.
  TZelTransferVector full;
  for (int i = 0; i < TZelTransferVector::kMaxPairs; ++i) ASSERT_TRUE(full.Add(sString, cName));
  EXPECT_FALSE(full.Add(sString, cName));
  EXPECT_EQ(full.Count(), 999);
}

}  // namespace
