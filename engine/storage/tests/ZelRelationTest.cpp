/*
 * Exercises TZelRelation through the VectorRelation relation kept in memory. The tests cover
 * opening and closing with injected results, standard table names, column lookup and summary info,
 * field specs, lock shortcuts, and memo, blob and record-id access through a record buffer. Above
 * all they cover how notifications reach listeners. Each RelationBase test gets a fresh level-5
 * relation from SetUp, which TearDown destroys before the engine base tears down. The Listener
 * class logs every notice under its tag. While being told, it can leave, remove another listener
 * or run a one-shot action, so the tests see how the relation copes when its listener list changes
 * mid-notice.
 */
#include "engine/storage/tables/ZelRelation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/storage/tests/RelationTestSupport.h"
#include "engine/testsupport/ZelTestSupport.h"

namespace {

using relationtest::VectorRelation;
using T = TZelDataType;
using namespace zel;

using zeltest::FakeCalculation;

// Records what it is told; may leave the relation while being told.
class Listener : public IRelationListener {
 public:
  // Keeps the relation and the log as raw pointers, so both must outlive the listener, including
  // any time the relation alone still holds it.
  Listener(TZelRelation* Relation, std::vector<std::string>* Log, std::string Tag)
      : relation_(Relation), log_(Log), tag_(std::move(Tag)) {}
  // Logging "<tag> freed" from the destructor lets the tests see the exact moment the relation
  // drops its last shared reference.
  ~Listener() override { log_->push_back(tag_ + " freed"); }
  String GetTag() override { return os::Utf8ToString(tag_); }
  // The relation reports a moved record through RecordDeleted with both numbers, which shows up
  // here as "deleted N/M".
  void RecordDeleted(int32_t RecNo, int32_t MovedRecNo) override {
    Say("deleted " + std::to_string(RecNo) + "/" + std::to_string(MovedRecNo));
  }
  void RecordChanged(int32_t RecNo) override { Say("changed " + std::to_string(RecNo)); }
  void RelationChanged() override { Say("relation changed"); }
  void RelationEmptied() override { Say("emptied"); }
  // The index and editing callbacks are not under test: no index removal is vetoed and no record
  // counts as being edited.
  void CanRemoveIndex(TZelIndexNo, bool&) override {}
  void IndexRemoved(TZelIndexNo) override {}
  bool IsEditing(int32_t) override { return false; }

  // When set, the listener removes itself from the relation at every notice it hears, not only the
  // first.
  bool LeaveWhenTold = false;
  // Removed from the relation at every notice. This is a raw pointer, so it stays usable only
  // while something still owns that listener.
  IRelationListener* RemoveWhenTold = nullptr;
  // Run once, at the first notice this listener hears.
  std::function<void()> OnceWhenTold;

 private:
  // Logs first, then applies the side effects in a fixed order: leave, remove the other listener,
  // run the one-shot action. std::exchange clears OnceWhenTold before the call, so a nested notice
  // raised by the action does not run it a second time, and a throwing action is not kept either.
  void Say(const std::string& What) {
    log_->push_back(tag_ + " " + What);
    if (LeaveWhenTold) relation_->RemoveAccessor(this);
    if (RemoveWhenTold) relation_->RemoveAccessor(RemoveWhenTold);
    if (OnceWhenTold) std::exchange(OnceWhenTold, nullptr)();
  }
  TZelRelation* relation_;
  std::vector<std::string>* log_;
  std::string tag_;
};

// Fixture giving each test its own level-5 VectorRelation built on the services from EngineTest.
class RelationBase : public relationtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    rel_ = std::make_unique<VectorRelation>(services_.get(), 5);
  }
  // The relation goes first because it was built on the services that EngineTest::TearDown
  // releases.
  void TearDown() override {
    rel_.reset();
    EngineTest::TearDown();
  }
  std::unique_ptr<VectorRelation> rel_;
};

// An injected open failure must come back unchanged and undo the whole open: the relation is
// inactive, the file flag is reset, and the columns, the record buffer and the standard name are
// gone.
TEST_F(RelationBase, FailingOpenLeavesTheRelationClosedAndCleared) {
  rel_->AddColumn(u"Nr", T::GetDataType(ctInteger, false, 5));
  rel_->IsRelFile = true;
  rel_->OpenResult = -7;
  EXPECT_EQ(rel_->Open(false), -7);
  EXPECT_FALSE(rel_->GetActive());
  EXPECT_FALSE(rel_->IsRelFile);
  EXPECT_EQ(rel_->ColumnCount(), 0);
  EXPECT_EQ(rel_->RecBuffer(), nullptr);
  EXPECT_TRUE(rel_->StdName().empty());
}

TEST_F(RelationBase, OpenGivesStandardNamesAndACloseThatFailsKeepsTheDefinitions) {
  // On open, the standard name is taken from FileName and the linked table's name is reduced the
  // same way, losing folder and extension.
  rel_->FileName = u"Kunden.ZELT";
  int16_t link = rel_->AddColumn(u"Ort", T::GetDataType(ctLink, true, 5));
  static_cast<TZelAdlColumnDef*>(rel_->GetColumnDef(link))->LinkedTable = u"daten/Orte.DAT";
  ASSERT_EQ(rel_->Open(false), 0);
  EXPECT_EQ(rel_->StdName(), u"Kunden");
  EXPECT_EQ(rel_->GetLinkedTableName(link), u"Orte");
  // These two cases show the names are compared without regard to case or folder: ".dat" drops
  // away like ".ZELT", while ".txt" stays part of the name and so differs.
  EXPECT_TRUE(rel_->IsSameTableName(u"/x/KUNDEN.dat"));
  EXPECT_FALSE(rel_->IsSameTableName(u"Kunden.txt"));
  // A failing close returns its code and keeps the definitions and record buffer; only a close
  // that succeeds clears them.
  rel_->CloseResult = -3;
  EXPECT_EQ(rel_->Close(), -3);
  EXPECT_EQ(rel_->ColumnCount(), 1);
  EXPECT_NE(rel_->RecBuffer(), nullptr);
  rel_->CloseResult = 0;
  EXPECT_EQ(rel_->Close(), 0);
  EXPECT_EQ(rel_->ColumnCount(), 0);
  EXPECT_EQ(rel_->RecBuffer(), nullptr);
}

// As the cases show, both backslash and slash end a folder, ".DAT" and ".zelt" are stripped in any
// case, ".txt" stays, and for "a.b.dat" only the last extension goes.
TEST(RelationNames, StandardTableName) {
  struct Case {
    const char16_t* Name;
    const char16_t* Std;
  };
  for (const Case& c : {Case{u"C:\\Daten\\Kunden.DAT", u"Kunden"}, Case{u"/a/b/Orte.zelt", u"Orte"},
                        Case{u"Liste.txt", u"Liste.txt"}, Case{u"Kunden", u"Kunden"}, Case{u"a.b.dat", u"a.b"}})
    EXPECT_EQ(TZelRelation::CalcStdTableName(c.Name), c.Std);
}

// Suppression nests: two disables need two enables. Notices raised while suppressed are not
// delivered one by one. When the suppression ends, each listener gets a single "relation changed"
// instead.
TEST_F(RelationBase, NotificationsNestAndListenersMayLeaveWhileTold) {
  std::vector<std::string> log;
  auto a = std::make_shared<Listener>(rel_.get(), &log, "a");
  auto b = std::make_shared<Listener>(rel_.get(), &log, "b");
  rel_->AddAccessor(a);
  rel_->AddAccessor(b);
  a->LeaveWhenTold = true;
  Listener* aRaw = a.get();
  a.reset();  // the relation's entry keeps it alive

  // Suppression is opened twice here; the inner enable only ends the inner level, so the log stays
  // empty after it.
  rel_->EnableNotifications(false);
  rel_->EnableNotifications(false);
  rel_->NotifyRecordChanged(4);
  rel_->NotifyRelationEmptied();
  rel_->EnableNotifications(true);
  EXPECT_TRUE(log.empty());
  rel_->EnableNotifications(true);  // ends the suppression: a leaves while told, b still hears it
  // a removes itself while being told, yet it is freed only after b has heard the notice, so its
  // destructor's line comes last.
  EXPECT_EQ(log, (std::vector<std::string>{"a relation changed", "b relation changed", "a freed"}));
  EXPECT_EQ(rel_->GetCountAccessors(), 1);
  EXPECT_NE(rel_->GetClientAccessor(0), aRaw);
  rel_->EnableNotifications(true);  // not suppressed: nothing to end
  log.clear();
  // With notifications on, each notice reaches b at once; a moved record arrives as RecordDeleted
  // carrying both numbers.
  rel_->NotifyRecordMoved(3, 9);
  rel_->NotifyRecordChanged(2);
  rel_->NotifyRelationEmptied();
  EXPECT_EQ(log, (std::vector<std::string>{"b deleted 3/9", "b changed 2", "b emptied"}));
  // b is still owned by its local shared_ptr, so removing it does not free it here; it is freed
  // when the test body ends, while log still exists.
  rel_->RemoveAccessor(b.get());
  EXPECT_EQ(rel_->GetCountAccessors(), 0);
}

// A few listeners and many: the relation tells them from copies of
// different kinds, and both must behave alike.
TEST_F(RelationBase, AListenerRemovedWhileOthersAreToldHearsNoMore) {
  // Each round uses its own log and listeners and must leave the relation with no accessors,
  // because the next round shares the same relation.
  for (const int count : {3, 4, 5, 9}) {
    SCOPED_TRACE(count);
    std::vector<std::string> log;
    std::vector<std::shared_ptr<Listener>> listeners;
    for (int i = 0; i < count; ++i) {
      listeners.push_back(std::make_shared<Listener>(rel_.get(), &log, std::string(1, char('a' + i))));
      rel_->AddAccessor(listeners.back());
    }
    // An accessor that closes another removes it from the relation: the
    // removed one, whose cursor is gone, must not be told afterwards.
    listeners.front()->RemoveWhenTold = listeners.back().get();
    // From here the relation is the last listener's only owner, so its removal during the notice
    // is what frees it.
    listeners.back().reset();
    listeners.pop_back();
    rel_->NotifyRecordChanged(4);
    std::vector<std::string> expected;
    // Every listener except the removed last one hears the change in the order it was added. The
    // removed one's "freed" line comes after all of them, so it is freed only once the notice is
    // over.
    for (int i = 0; i + 1 < count; ++i) expected.push_back(std::string(1, char('a' + i)) + " changed 4");
    expected.push_back(std::string(1, char('a' + count - 1)) + " freed");
    EXPECT_EQ(log, expected);
    // The count drops by exactly one: only the removed listener has left the relation.
    EXPECT_EQ(rel_->GetCountAccessors(), count - 1);
    // The listeners write into the log when freed: they go before it does.
    for (const auto& l : listeners) rel_->RemoveAccessor(l.get());
    listeners.clear();
  }
}

// A listener told may cause another notice, add listeners and remove
// others: a listener removed in the inner notice is told no more by the
// outer one and lives until the outer one ends; one added is told from the
// next notice on.
TEST_F(RelationBase, ListenersChangedDuringNestedNoticesAreToldAndFreedInTurn) {
  // The log is declared first, so it outlives the local listeners, which log into it when freed.
  std::vector<std::string> log;
  auto a = std::make_shared<Listener>(rel_.get(), &log, "a");
  auto b = std::make_shared<Listener>(rel_.get(), &log, "b");
  auto c = std::make_shared<Listener>(rel_.get(), &log, "c");
  for (const auto& l : {a, b, c}) rel_->AddAccessor(l);
  // c's only owner becomes the relation, so c lives exactly as long as the relation keeps it.
  b->RemoveWhenTold = c.get();
  c.reset();
  // a's one-shot action runs inside the outer notice. It adds d and raises an inner notice before
  // the outer notice has reached b.
  a->OnceWhenTold = [&] {
    rel_->AddAccessor(std::make_shared<Listener>(rel_.get(), &log, "d"));
    rel_->NotifyRecordMoved(1, 2);
    log.push_back("inner notice ended");
  };
  rel_->NotifyRecordChanged(7);
  // Trace: the outer notice tells a, and a's action adds d and raises the inner notice. The inner
  // notice tells a, then b, which removes c; c is skipped, and d, already added, is told. Back in
  // the outer notice, b hears "changed 7" and c is skipped. d, added during the outer notice, is
  // not told by it. c is freed only as the outer notice ends.
  EXPECT_EQ(log, (std::vector<std::string>{"a changed 7", "a deleted 1/2", "b deleted 1/2", "d deleted 1/2",
                                           "inner notice ended",
                                           "b changed 7", "c freed"}));
  // a, b and d remain.
  EXPECT_EQ(rel_->GetCountAccessors(), 3);
  log.clear();
  b->RemoveWhenTold = nullptr;
  // Notice 8 now reaches all three in the order they were added, d last.
  rel_->NotifyRecordChanged(8);
  EXPECT_EQ(log, (std::vector<std::string>{"a changed 8", "b changed 8", "d changed 8"}));
  log.clear();
  while (rel_->GetCountAccessors() > 0) rel_->RemoveAccessor(rel_->GetClientAccessor(0));
  EXPECT_EQ(log, (std::vector<std::string>{"d freed"}));
}

// A listener that throws while told ends the notice: the listener it
// removed first is freed as the exception leaves, and later removals free
// at once (no notice is left open).
TEST_F(RelationBase, AListenerThrowingWhileToldEndsTheNotice) {
  std::vector<std::string> log;
  auto a = std::make_shared<Listener>(rel_.get(), &log, "a");
  auto b = std::make_shared<Listener>(rel_.get(), &log, "b");
  auto c = std::make_shared<Listener>(rel_.get(), &log, "c");
  for (const auto& l : {a, b, c}) rel_->AddAccessor(l);
  a->RemoveWhenTold = b.get();
  // When told, a logs, removes b and then throws from its one-shot action, which the exchange has
  // already cleared.
  a->OnceWhenTold = [] { throw std::runtime_error("told"); };
  // The relation becomes b's only owner, so b's "freed" line marks when the relation lets go of
  // it.
  b.reset();
  // The exception passes out through NotifyRecordChanged, so c is never told; b, removed
  // mid-notice, is freed as the exception leaves.
  EXPECT_THROW(rel_->NotifyRecordChanged(5), std::runtime_error);
  EXPECT_EQ(log, (std::vector<std::string>{"a changed 5", "b freed"}));
  log.clear();
  // a's pointer still names the freed b, so it is cleared before any further notice reaches a.
  a->RemoveWhenTold = nullptr;
  rel_->RemoveAccessor(c.get());
  c.reset();
  // No notice is open any more, so removing c frees it at once.
  EXPECT_EQ(log, (std::vector<std::string>{"c freed"}));
  rel_->NotifyRecordChanged(6);
  // Only a is left to hear notice 6, which shows the relation keeps working after the exception.
  EXPECT_EQ(log, (std::vector<std::string>{"c freed", "a changed 6"}));
  rel_->RemoveAccessor(a.get());
}

// Column numbers start at 1 and 0 means not found. A case-insensitive lookup matches "STRASSE" to
// "Straße" and "cafe" to "Café". A case-sensitive one needs the exact spelling. Of "Wert" and
// "wert", the case-insensitive lookup returns the first.
TEST_F(RelationBase, FindColumnUnderTheBuiltInCollation) {
  for (const char16_t* name : {u"Straße", u"Name", u"Wert", u"wert", u"Café"})
    rel_->AddColumn(name, T::GetDataType(ctSmallInt, false, 5));
  struct Case {
    const char16_t* Name;
    bool CaseSensitive;
    int16_t No;
  };
  for (const Case& c : {Case{u"STRASSE", false, 1}, Case{u"strasse", false, 1}, Case{u"Straße", true, 1},
                        Case{u"Strasse", true, 0}, Case{u"name", false, 2}, Case{u"name", true, 0},
                        Case{u"WERT", false, 3}, Case{u"wert", true, 4}, Case{u"cafe", false, 5},
                        Case{u"Fehlt", false, 0}, Case{u"", false, 0}}) {
    SCOPED_TRACE(os::StringToUtf8(c.Name));
    EXPECT_EQ(rel_->FindColumn(c.Name, c.CaseSensitive), c.No);
  }
}

// The checks right after each AddColumn show that the summary flags follow the column list. A
// ctMemo column sets HasMemo only, while a ctWideMemo column sets HasBlob.
TEST_F(RelationBase, UpdateColumnInfoFindsRecordIdMemoBlobAndCalculations) {
  rel_->AddColumn(u"A", T::GetDataType(ctSmallInt, false, 5));
  EXPECT_FALSE(rel_->HasRecordId());
  EXPECT_FALSE(rel_->HasCalculationPurpose({clpInitialization, clpAppending, clpUpdating}));
  rel_->AddColumn(u"Id1", T::GetDataType(ctRecordId, false, 5));
  int16_t second = rel_->AddColumn(u"Id2", T::GetDataType(ctRecordId, false, 5), kColUniqueIdInfo);
  EXPECT_EQ(rel_->RecordIdFieldNo(), second) << "the later record-id column wins";
  // The kColUniqueIdInfo option on the winning record-id column makes IdUnique true.
  EXPECT_TRUE(rel_->IdUnique());
  EXPECT_FALSE(rel_->HasMemo());
  EXPECT_FALSE(rel_->HasBlob());
  rel_->AddColumn(u"M", T::GetDataType(ctMemo, true, 5));
  EXPECT_TRUE(rel_->HasMemo());
  EXPECT_FALSE(rel_->HasBlob());
  rel_->AddColumn(u"W", T::GetDataType(ctWideMemo, true, 5));
  EXPECT_TRUE(rel_->HasBlob());
  int16_t calc = rel_->AddColumn(u"C", T::GetDataType(ctInteger, true, 5), kColCalcOnWrite);
  rel_->GetColumnDef(calc)->SetCalculation(std::make_unique<FakeCalculation>(tesVelmoSQL, u"A+1"));
  rel_->UpdateColumnInfo();
  // With one calculated column, the relation's purposes are exactly that column's purposes, and
  // they are not empty.
  EXPECT_EQ(rel_->CalculationPurposes(), rel_->GetColumnDef(calc)->CalculationPurposes());
  EXPECT_FALSE(rel_->CalculationPurposes().Empty());
  // ClearDefinitions resets the record-id number to 0 and clears the memo flag along with the
  // columns.
  rel_->ClearDefinitions();
  EXPECT_EQ(rel_->RecordIdFieldNo(), 0);
  EXPECT_FALSE(rel_->HasMemo());
}

// Makes a String from a field spec's character pointer so it can be compared with a char16_t
// literal.
String Text(const char16_t* P) { return String(P); }

// Each case gives the generic type and parameter the spec reports. A Char becomes a String of
// length 1. A string gives its length, a float its decimals and a time its precision. A record id
// gives 1, and links and enums give 0. SelectOrLink carries the collation, linked table, index
// spec or enum names.
TEST_F(RelationBase, FieldSpecOfEveryColumnClass) {
  VectorRelation rel(services_.get(), 5);
  int16_t chr = rel.AddColumn(u"Zeichen", T::GetDataType(ctChar, true, 5));
  int16_t str = rel.AddColumn(u"Name", T::GetStringType(ctString, true, 5, u"German_CI", 30));
  int16_t wide = rel.AddColumn(u"Breit", T::GetStringType(ctWideString, false, 5, u"", 12));
  int16_t num = rel.AddColumn(u"Betrag", T::GetFloatType(ctFloat, true, 5, 2));
  int16_t time = rel.AddColumn(u"Zeit", T::GetDateTimeType(ctTime, true, 5, 3));
  int16_t link = rel.AddColumn(u"Ort", T::GetDataType(ctLink, true, 5));
  int16_t id = rel.AddColumn(u"Nr", T::GetDataType(ctRecordId, false, 5));
  int16_t en = rel.AddColumn(u"Farbe", T::GetEnumType(true, 5, u',', 0, u"Rot,Grün,Blau"));
  // A 45-character name with option bit 0x02 set. The checks below show that the spec name is cut
  // to 40 characters and that GetFieldSpec clears this bit in the column.
  int16_t plain = rel.AddColumn(String(45, u'x'), T::GetDataType(ctSmallInt, false, 5), 0x02);
  static_cast<TZelAdlColumnDef*>(rel.GetColumnDef(link))->LinkedTable = u"Orte";
  static_cast<TZelRecordIdColumnDef*>(rel.GetColumnDef(id))->SetIndexSpec(u"$Name");
  rel.GetColumnDef(plain)->SetCalculation(std::make_unique<FakeCalculation>(tesVelmoPL, u"Nr * 2"));
  rel.GetColumnDef(num)->SetCalculation(std::make_unique<FakeCalculation>(tesVelmoSQL, u"1.5"));
  struct Case {
    int16_t No;
    int16_t FldType;
    int32_t Param;
    const char16_t* SelectOrLink;
    const char16_t* Formula;
  };
  for (const Case& c : {Case{chr, ctString, 1, u"", u""}, Case{str, ctString, 30, u"German_CI", u""},
                        Case{wide, ctWideString, 12, u"", u""}, Case{num, ctFloat, 2, u"", u"1.5"},
                        Case{time, ctTime, 3, u"", u""}, Case{link, ctLink, 0, u"Orte", u""},
                        Case{id, ctRecordId, 1, u"$Name", u""}, Case{en, ctEnum, 0, u"Rot,Grün,Blau", u""},
                        Case{plain, ctSmallInt, 0, u"", u"@Nr * 2"}}) {
    SCOPED_TRACE(c.No);
    TZelFieldSpec spec;
    TZelColumnDef* def = rel.GetColumnDef(c.No);
    // The options are read before the call because GetFieldSpec changes them.
    uint32_t options = def->Options;
    rel.GetFieldSpec(c.No, spec);
    EXPECT_EQ(spec.No, c.No);
    EXPECT_EQ(spec.FldType, c.FldType);
    EXPECT_EQ(spec.Param, c.Param);
    EXPECT_EQ(Text(spec.SelectOrLink), c.SelectOrLink);
    EXPECT_EQ(Text(spec.RangeOrFormula), c.Formula);
    // The spec keeps the low byte of the options as they were before the call.
    EXPECT_EQ(spec.Options, uint8_t(options));
    EXPECT_EQ(spec.InternalPosition, def->Position);
    EXPECT_EQ(spec.InternalSize, def->Size);
    // Meanwhile bit 0x02 is cleared in the column's own options for every column, set or not.
    EXPECT_EQ(def->Options, options & ~0x02u);
  }
  TZelFieldSpec spec;
  rel.GetFieldSpec(plain, spec);
  EXPECT_EQ(Text(spec.Name), String(40, u'x'));
  // Below level 5 a procedural calculation is stored without "@".
  TZelRelation::ConvertColumnDefToFieldSpec(plain, *rel.GetColumnDef(plain), 3, spec);
  EXPECT_EQ(Text(spec.RangeOrFormula), u"Nr * 2");
}

// Each lock shortcut records one call code in LockCalls: 0 to 6 in call order.
TEST_F(RelationBase, LockShortcutsAndConveniences) {
  rel_->CheckRead();
  rel_->WaitRead();
  rel_->CheckUpgrade();
  rel_->WaitUpgrade();
  rel_->CheckWrite();
  rel_->WaitWrite();
  rel_->CheckExclusive();
  EXPECT_EQ(rel_->LockCalls, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  // With no index, the count is 0 and the last index number is -1. Native sort info answers -187
  // and index work info throws EZelEngine.
  EXPECT_EQ(rel_->GetIndexCount(), 0);
  EXPECT_EQ(rel_->GetLastIndexNo(), -1);
  TZelLongIndexInfo info;
  EXPECT_EQ(rel_->GetNativeSortInfo(1, info), -187);
  EXPECT_THROW(rel_->GetIndexWorkInfo(0, 0), EZelEngine);
  EXPECT_EQ(rel_->ActivateEditLocks(false), 0);
  EXPECT_FALSE(rel_->UseEditLocks());
  // SetErrorInfo returns -9999 and records the code with its argument placed in the message.
  EXPECT_EQ(rel_->SetErrorInfo(47, {String(u"Spalte")}), -9999);
  EXPECT_EQ(services_->LastErrorCode(), 47);
  EXPECT_NE(services_->LastErrorMsg().find(u"Spalte"), String::npos);
}

// The relation answers memo and blob reads from the block index kept in the buffer. As the checks
// show, block 7 reads as 70 bytes of type 3 with the text "blob 7", memo block 2 as 200 bytes with
// "memo 2", and any block read wide as "wide".
TEST_F(RelationBase, MemoBlobAndRecordIdThroughARecordBuffer) {
  int16_t memo = rel_->AddColumn(u"M", T::GetDataType(ctMemo, true, 5));
  int16_t blob = rel_->AddColumn(u"B", T::GetDataType(ctBlob, true, 5));
  auto buf = rel_->NewBuffer();
  AnsiString a;
  String w;
  // A fresh buffer holds no block, so every length, type and read is zero or empty.
  EXPECT_EQ(rel_->GetBlobLength(buf.data(), blob), 0);
  EXPECT_EQ(rel_->GetBlobType(buf.data(), blob), 0);
  EXPECT_EQ(rel_->GetMemoLength(buf.data(), memo), 0);
  EXPECT_EQ(rel_->ReadBlobData(buf.data(), blob, a), 0);
  EXPECT_EQ(a, "");
  EXPECT_EQ(rel_->ReadMemoString(buf.data(), memo, a, 100, false), 0);
  EXPECT_EQ(a, "");
  rel_->SetBlockIdx(buf.data(), blob, 7);
  rel_->SetBlockIdx(buf.data(), memo, 2);
  EXPECT_EQ(rel_->GetBlobLength(buf.data(), blob), 70);
  EXPECT_EQ(rel_->GetBlobType(buf.data(), blob), 3);
  EXPECT_EQ(rel_->GetMemoLength(buf.data(), memo), 200);
  rel_->ReadBlobData(buf.data(), blob, a);
  EXPECT_EQ(a, "blob 7");
  rel_->ReadMemoString(buf.data(), memo, a, 100, false);
  EXPECT_EQ(a, "memo 2");
  rel_->ReadBlobDataWide(buf.data(), blob, w);
  EXPECT_EQ(w, u"wide");
  // A negative block index counts as no block at all, even for the wide read.
  rel_->SetBlockIdx(buf.data(), blob, -1);
  rel_->ReadBlobDataWide(buf.data(), blob, w);
  EXPECT_EQ(w, u"") << "a negative block index reads nothing";

  int32_t recordId = 5;
  // Without a record-id column, GetRecordId answers -1 and sets the id to 0x80000000 instead of
  // leaving the 5, and SetRecordId fails with -1.
  EXPECT_EQ(rel_->GetRecordId(buf.data(), recordId), -1);
  EXPECT_EQ(uint32_t(recordId), 0x80000000u);
  EXPECT_EQ(rel_->SetRecordId(buf.data(), 9), -1);
  int16_t id = rel_->AddColumn(u"Nr", T::GetDataType(ctRecordId, false, 5));
  // The buffer is made again because the new column lengthened the record.
  buf = rel_->NewBuffer();
  EXPECT_EQ(rel_->SetRecordId(buf.data(), 42), 0);
  // A successful read answers 4; an id of 0 is written and read like any other.
  EXPECT_EQ(rel_->GetRecordId(buf.data(), recordId), 4);
  EXPECT_EQ(recordId, 42);
  EXPECT_EQ(rel_->SetRecordId(buf.data(), 0), 0);
  EXPECT_EQ(rel_->GetRecordId(buf.data(), recordId), 4);
  EXPECT_EQ(recordId, 0);
  EXPECT_EQ(id, rel_->RecordIdFieldNo());
}

// The id is read and written where the column lies now, after each change of
// the column list that moves it (checked against a typed read, which
// describes the column afresh).
TEST_F(RelationBase, RecordIdFollowsItsColumnThroughListChanges) {
  rel_->AddColumn(u"A", T::GetDataType(ctInteger, false, 5));
  rel_->AddColumn(u"Nr", T::GetDataType(ctRecordId, false, 5));
  TZelColumnDefs& defs = rel_->ColumnDefs();
  struct Step {
    const char* What;
    std::function<void()> Change;
  };
  // Each step changes the column list in its own way, moving or resizing what lies around the id.
  // Every check then runs on a buffer made after that step.
  const Step steps[] = {
      {"as made", [] {}},
      {"a wider column before it",
       [&] { defs.Replace(0, TZelColumnDef::CreateColumnDef(u"A", T::GetDataType(ctFloat, false, 5), 0)); }},
      {"the column before it deleted",
       [&] {
         // After a delete, ColumnDefChanged recomputes the positions and UpdateColumnInfo
         // refreshes the relation's column info, including the record-id number.
         defs.Delete(0);
         defs.ColumnDefChanged();
         rel_->UpdateColumnInfo();
       }},
      {"a null byte given in place, the column a byte wider",
       [&] {
         // The null-byte option and the extra byte are set together on the first column, and
         // ColumnDefChanged then recomputes the positions.
         TZelColumnDef& def = *defs.GetColumnDef(0);
         def.Options |= kColHasNullByte;
         def.Size = int16_t(def.Size + 1);
         defs.ColumnDefChanged();
       }},
      {"a column added after it", [&] { rel_->AddColumn(u"B", T::GetDataType(ctInteger, false, 5)); }},
  };
  // Each step writes a new id (41, 42 and so on), so a value left from an earlier step cannot
  // pass.
  int32_t next = 40;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.What);
    step.Change();
    const int16_t no = rel_->RecordIdFieldNo();
    // There is always a record-id column, so its number must stay above 0 after every change.
    ASSERT_GT(no, 0);
    auto buf = rel_->NewBuffer();
    // Another column's bytes around it stay as they are.
    std::fill(buf.begin(), buf.end(), uint8_t(0x5A));
    ASSERT_EQ(rel_->SetRecordId(buf.data(), ++next), 0);
    int32_t typed = 0, id = 0;
    // The typed read describes the column afresh, so it confirms the id landed where the column
    // now lies.
    EXPECT_TRUE(rel_->GetInt32(buf.data(), no, typed));
    EXPECT_EQ(typed, next);
    EXPECT_EQ(rel_->GetRecordId(buf.data(), id), 4);
    EXPECT_EQ(id, next);
    const TZelColumnDef& def = *rel_->GetColumnDef(no);
    for (size_t at = 0; at < buf.size(); ++at)
      if (int32_t(at) < def.Position || int32_t(at) >= def.Position + def.Size) EXPECT_EQ(buf[at], 0x5A) << at;
  }
}

}  // namespace
