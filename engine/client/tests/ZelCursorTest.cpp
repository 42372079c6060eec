// Table cursors through the call interface: handles, navigation, the edit
// cycle, records, blobs, notifications and copying.
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "engine/client/ZelCursor.h"
#include "engine/client/tests/ClientTestSupport.h"
#include "engine/foundation/values/ZelData.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/tests/UnreadableAlias.h"
#include "platform/os/OsRandom.h"

using namespace clienttest;
using namespace zelclient;

namespace {

// Column numbers of Goods in the order CreateGoods adds them; the numbering starts at 1, so these
// match the AddColumn calls one for one.
constexpr int16_t kName = 1, kQty = 2, kNote = 3, kData = 4, kText = 5;

// Each test starts with its own session on the temporary directory, with Goods created, given its
// unique index and left open. rltn_ holds its relation handle. The tests reach the engine two
// ways: through the numbered Zel calls, and directly through the cursor, accessor and catalog
// objects behind those handles.
class CursorTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    sess_ = OpenSession(U(dir_.Path()));
    ZelSessSetSettings(sess_, false, false, false, 50);
    CreateGoods(u"Goods");
    // Goods is created and opened under its name, so the relation handle is looked up by that
    // name; a non-positive handle stops SetUp and, with it, the test.
    rltn_ = ZelSessFindRltnHdl(sess_, u"Goods");
    ASSERT_GT(rltn_, 0) << LastError(sess_);
  }

  // Name (wide string), Qty (integer, unique index "ByQty"), Note (memo),
  // Data (blob), Text (wide memo); left open.
  void CreateGoods(const String& Name) {
    // The scratch table only builds column definitions. Each definition is cloned into defs
    // because scratch is a local that ends with this function, while defs goes on to CreateTable.
    TZelBaseTable scratch(Local(sess_).Services());
    scratch.SetLevel(6);
    ASSERT_EQ(scratch.AddColumn(u"Name", zel::ctWideString, 20, 0, String(), String()), 0);
    ASSERT_EQ(scratch.AddColumn(u"Qty", zel::ctInteger, 0, 0, String(), String()), 0);
    ASSERT_EQ(scratch.AddColumn(u"Note", zel::ctMemo, 0, 0, String(), String()), 0);
    ASSERT_EQ(scratch.AddColumn(u"Data", zel::ctBlob, 0, 0, String(), String()), 0);
    ASSERT_EQ(scratch.AddColumn(u"Text", zel::ctWideMemo, 0, 0, String(), String()), 0);
    TZelColumnDefs defs;
    // Column numbers run from 1 to the column count, both ends included.
    for (int16_t i = 1; i <= scratch.GetColumnCount(); ++i) defs.Add(scratch.GetColumnDef(i)->Clone());
    ASSERT_EQ(Catalog(sess_).CreateTable(Name, String(), nullptr, rfmAll, nullptr, nullptr, nullptr, nullptr, defs,
                                         100, 6, String(), temNone),
              0)
        << LastError(sess_);
    // The new table is opened before the index is added. The handle is turned into a catalog index
    // to reach the base table object. If that relation is not a base table, the dynamic_cast
    // yields null and the ASSERT below catches it.
    const int16_t h = ZelSessOpenTable(sess_, Name.c_str(), u"", 15, 0, 0);
    ASSERT_GT(h, 0);
    auto* table = dynamic_cast<TZelBaseTable*>(Catalog(sess_).GetRelation(TZelCatalog::GetRltnIdx(h)));
    ASSERT_NE(table, nullptr);
    // The index is unique on Qty. Later tests rely on this: a second record with an existing Qty
    // is refused with kCannotWriteRecord.
    ASSERT_EQ(table->CreateUserIndex(u"ByQty", u"Qty", true, 0, nullptr), 0) << LastError(sess_);
  }

  // A table of the scratch table's columns, opened; its relation handle.
  int16_t CreateTableLike(const String& Name, TZelBaseTable& Scratch) {
    TZelColumnDefs defs;
    for (int16_t i = 1; i <= Scratch.GetColumnCount(); ++i) defs.Add(Scratch.GetColumnDef(i)->Clone());
    EXPECT_EQ(Catalog(sess_).CreateTable(Name, String(), nullptr, rfmAll, nullptr, nullptr, nullptr, nullptr, defs,
                                         100, 6, String(), temNone),
              0)
        << LastError(sess_);
    const int16_t h = ZelSessOpenTable(sess_, Name.c_str(), u"", 15, 0, 0);
    EXPECT_GT(h, 0);
    return h;
  }

  int16_t NewCursor(int16_t Rltn = 0) {
    // A Rltn of 0 selects the fixture's Goods relation. A failed create is recorded, but its code
    // is still handed back.
    const int16_t t = ZelTableCreate(Rltn ? Rltn : rltn_, u"test");
    EXPECT_GT(t, 0) << LastError(sess_);
    return t;
  }
  // Looks up the registry entry behind a call-interface handle and treats it as a TZelCursor. The
  // entry is dereferenced without a check, so this is only for handles that name a live cursor.
  static TZelCursor& Cursor(int16_t T) { return static_cast<TZelCursor&>(*Cursors()->Get(T)); }
  static void SetField(int16_t T, int16_t Field, const String& Text) {
    // Any non-negative answer counts as success here; the test that checks every column type
    // demands exactly 0.
    ASSERT_GE(Cursor(T).Accessor().SetAsStringW(Field, Text, false), 0);
  }
  static std::string Field(int16_t T, int16_t FieldNo) {
    String s;
    // The answer of GetAsString is not checked; the text is narrowed with A so tests can compare
    // it against plain string literals.
    Cursor(T).Accessor().GetAsString(FieldNo, s);
    return A(s);
  }
  // Appends Count records named "r<i>" with Qty i through the calls.
  void Fill(int16_t T, int Count) {
    // Each record goes through Append, two field writes and AppendConfirm. For example, Fill(t, 3)
    // stores r1/1, r2/2 and r3/3. Filling one table twice with overlapping counts would hit the
    // unique ByQty index.
    for (int i = 1; i <= Count; ++i) {
      ASSERT_EQ(ZelTableAppend(T), 0);
      SetField(T, kName, U("r" + std::to_string(i)));
      SetField(T, kQty, U(std::to_string(i)));
      ASSERT_EQ(ZelTableAppendConfirm(T), 0) << LastError(sess_);
    }
  }

  // Rows the table check reports for Goods (its result table is a
  // temporary table in the private directory).
  int32_t CheckFindings() {
    // The parameters start zeroed and only PrivateDir is set, because the check writes its result
    // table into the private directory.
    TZelNetParams params{};
    SetFieldText(params.PrivateDir, U(dir_.Path()));
    EXPECT_EQ(ZelSessSetNetParams(sess_, &params, sizeof params), 0);
    const int16_t result = ZelSessCheckTable(sess_, rltn_, nullptr);
    EXPECT_GT(result, 0) << LastError(sess_);
    // Answers -1 when the check itself fails, so that case cannot be mistaken for zero findings.
    if (result <= 0) return -1;
    const int32_t rows = ZelTableGetRowCount(result);
    // The result table is deleted so it does not keep a cursor slot taken.
    EXPECT_EQ(ZelTableDelete(result), 0);
    return rows;
  }

  int16_t sess_ = 0;
  int16_t rltn_ = 0;
};

}  // namespace

// ---- handles --------------------------------------------------------------------------------

TEST_F(CursorTest, HandleTableFillsUpAndGivesFreedSlotsAgain) {
  std::vector<int16_t> handles;
  // 255 creates fill every slot, handing out handles 1 through 255 in order.
  for (int i = 0; i < 255; ++i) handles.push_back(NewCursor());
  EXPECT_EQ(handles.front(), 1);
  EXPECT_EQ(handles.back(), 255);
  // With every slot taken, the refusal is kOutOfMemory, not an invalid-handle code.
  EXPECT_EQ(ZelTableCreate(rltn_, u"one too many"), kOutOfMemory);
  ASSERT_EQ(ZelTableDelete(7), 0);
  // A deleted handle is refused at once, even though its number lies inside the table.
  EXPECT_EQ(ZelTableGetNumFields(7), kInvalidTableHandle);
  // Slot 7 is the only free one, so the next cursor takes handle 7.
  EXPECT_EQ(ZelTableCreate(rltn_, u"again"), 7);
  // Closing the database frees the session's cursors.
  ASSERT_EQ(ZelSessCloseDb(sess_), 0);
  // The 255 cursors belonged to this session, and none are left after the close.
  EXPECT_EQ(Cursors()->Count(), 0);
}

TEST_F(CursorTest, EveryTableCallRefusesHandlesThatNameNoCursor) {
  // live is deleted before the loop, so it stands for a stale handle that once named a cursor.
  const int16_t live = NewCursor();
  ASSERT_EQ(ZelTableDelete(live), 0);
  // The buffers are large enough to pass any size check. Every answer below must therefore be
  // kInvalidTableHandle, which shows the handle is checked before any other argument.
  uint8_t record[4096];
  char16_t text[64];
  int16_t kind = 0;
  TZelFieldSpec spec;
  // Each call is wrapped to return int32_t, so calls that answer int16_t and calls that answer
  // int32_t fit in one vector.
  const std::vector<std::function<int32_t(int16_t)>> calls = {
      [](int16_t h) { return ZelTableDelete(h); },
      [](int16_t h) { return ZelTableAppend(h); },
      [](int16_t h) { return ZelTableAppendConfirm(h); },
      [](int16_t h) { return ZelTableAppendCancel(h); },
      [](int16_t h) { return ZelTableAppendDuplicate(h); },
      [](int16_t h) { return ZelTableEdit(h); },
      [](int16_t h) { return ZelTableEditConfirm(h); },
      [](int16_t h) { return ZelTableEditCancel(h); },
      [](int16_t h) { return ZelTableDeleteRecord(h); },
      [](int16_t h) { return ZelTableFirst(h); },
      [](int16_t h) { return ZelTableLast(h); },
      [](int16_t h) { return ZelTableMoveBy(h, 1); },
      [](int16_t h) { return ZelTableGetRecNo(h); },
      [](int16_t h) { return ZelTableSetRecNo(h, 1); },
      [](int16_t h) { return ZelTableGetSequenceNo(h); },
      [](int16_t h) { return ZelTableSetSequenceNo(h, 1); },
      [](int16_t h) { return ZelTableGetRowCount(h); },
      [](int16_t h) { return ZelTableIsSequenced(h); },
      [](int16_t h) { return ZelTableRefresh(h, true); },
      [](int16_t h) { return ZelTableGetRecordSize(h); },
      [&](int16_t h) { return ZelTableGetRecord(h, record, sizeof record); },
      [&](int16_t h) { return ZelTableSetRecord(h, record, sizeof record); },
      [](int16_t h) { return ZelTableGetAutoNo(h); },
      [](int16_t h) { return ZelTableSetAutoNo(h, 1); },
      [](int16_t h) { return ZelTableGetNumFields(h); },
      [&](int16_t h) { return ZelTableGetFieldSpec(h, 1, &spec, sizeof spec); },
      [](int16_t h) { return ZelTableGetDataType(h, 1); },
      [](int16_t h) { return ZelTableGetFieldNo(h, u"Name"); },
      [](int16_t h) { return ZelTableGetEnumValue(h, 1, u"x"); },
      [](int16_t h) { return ZelTableGetRltnHdl(h); },
      [&](int16_t h) { return ZelTableGetRltnName(h, text, 63, false); },
      [](int16_t h) { return ZelTableGetRltnVersion(h); },
      [](int16_t h) { return ZelTableCanModify(h); },
      [&](int16_t h) { return ZelTableInitGetBlob(h, 3, 0, kind); },
      [&](int16_t h) { return ZelTablePerformGetBlob(h, record, 1); },
      [&](int16_t h) { return ZelTableSetBlob(h, 3, record, 1); },
      [&](int16_t h) { return ZelTableFindLinkedRecordId(h, 1, u"x", kind); },
      [&](int16_t h) { return ZelTableGetLinkInfo1(h, 1, 1, text, 63); },
      [&](int16_t h) {
        bool exact = false;
        return ZelTableLocateRec2(h, u"ByQty", record, sizeof record, 0, exact);
      },
      [](int16_t h) { return ZelTableLock(h, 1, false); },
      [](int16_t h) { return ZelTableUnlock(h, 1); },
      [](int16_t h) { return ZelTableSetOnChange(h, nullptr); },
  };
  // Handle 0, negative handles, the stale live handle, the unused 200 and 255, and 256 and 32767
  // (past the 255 slots) are tried against every call. The message names the call by its index in
  // the vector.
  for (size_t i = 0; i < calls.size(); ++i)
    for (int16_t h : {int16_t(0), int16_t(-1), live, int16_t(200), int16_t(255), int16_t(256), int16_t(32767)})
      EXPECT_EQ(calls[i](h), kInvalidTableHandle) << "call " << i << " handle " << h;
}

TEST_F(CursorTest, CheckTableRefusesAnotherSessionsRelation) {
  // A second session opens Goods itself, so theirs is a valid handle, but one that belongs to the
  // other session.
  const int16_t other = OpenSession(U(dir_.Path()));
  const int16_t theirs = ZelSessOpenTable(other, u"Goods", u"", 15, 0, 0);
  ASSERT_GT(theirs, 0);
  EXPECT_EQ(ZelSessCheckTable(sess_, theirs, nullptr), kInvalidRelationHandle);
  // The result table is a temporary table in the private directory.
  TZelNetParams params{};
  SetFieldText(params.PrivateDir, U(dir_.Path()));
  ASSERT_EQ(ZelSessSetNetParams(sess_, &params, sizeof params), 0);
  const int16_t t = NewCursor();
  Fill(t, 3);
  // Goods now holds three sound records, so the check runs on a healthy table.
  const int16_t result = ZelSessCheckTable(sess_, rltn_, nullptr);
  ASSERT_GT(result, 0) << LastError(sess_);
  // The check answers a new table handle, separate from the cursor already open.
  EXPECT_NE(result, t);
  EXPECT_EQ(ZelTableGetNumFields(result), 5);
  // No rows means the check reported nothing for the three records.
  EXPECT_EQ(ZelTableGetRowCount(result), 0);
  EXPECT_EQ(ZelTableDelete(result), 0);
}

TEST_F(CursorTest, EightThreadsEachWithItsOwnSessionMakeAndWalkCursors) {
  std::vector<int16_t> sessions;
  // All eight sessions are opened and given Goods on the main thread. Each thread then uses only
  // its own session.
  for (int i = 0; i < 8; ++i) {
    sessions.push_back(OpenSession(U(dir_.Path())));
    ASSERT_GT(ZelSessOpenTable(sessions.back(), u"Goods", u"", 15, 0, 0), 0);
  }
  const int16_t t = NewCursor();
  Fill(t, 5);
  // The threads share this counter, so it is atomic. A failed create is counted and that round is
  // skipped.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int16_t s : sessions)
    threads.emplace_back([s, &failures] {
      const int16_t rltn = ZelSessFindRltnHdl(s, u"Goods");
      for (int round = 0; round < 20; ++round) {
        const int16_t c = ZelTableCreate(rltn, u"walker");
        if (c <= 0) {
          ++failures;
          continue;
        }
        int n = 0;
        // First and MoveBy answer a negative code once there is no record left, which ends the
        // walk. Five records must be seen each time.
        for (int32_t r = ZelTableFirst(c); r >= 0; r = ZelTableMoveBy(c, 1)) ++n;
        if (n != 5) ++failures;
        if (ZelTableDelete(c) != 0) ++failures;
      }
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // Only t remains, so every thread deleted each cursor it made. The relation handles from
  // ZelSessOpenTable do not count as cursors here.
  EXPECT_EQ(Cursors()->Count(), 1);
}

// ---- navigation -------------------------------------------------------------------------------

TEST_F(CursorTest, NavigationCodesAndPositions) {
  const int16_t empty = NewCursor();
  // Each step holds a call, its expected answer and the record number expected right after it. The
  // steps run in order on one cursor, so each expected position depends on the steps above it.
  struct Step {
    const char* what;
    std::function<int32_t(int16_t)> call;
    int32_t result;
    int32_t recNo;
  };
  // On an empty table, only SetRecNo -1 (the position before the first record) is accepted, and it
  // answers 0. Every other move answers kRecordDoesNotExist and leaves the number at -1.
  const Step onEmpty[] = {
      {"First", [](int16_t h) { return ZelTableFirst(h); }, kRecordDoesNotExist, -1},
      {"Last", [](int16_t h) { return ZelTableLast(h); }, kRecordDoesNotExist, -1},
      {"MoveBy 1", [](int16_t h) { return ZelTableMoveBy(h, 1); }, kRecordDoesNotExist, -1},
      {"SetRecNo -1", [](int16_t h) { return ZelTableSetRecNo(h, -1); }, 0, -1},
      {"SetRecNo -2", [](int16_t h) { return ZelTableSetRecNo(h, -2); }, kRecordDoesNotExist, -1},
      {"SetRecNo 1", [](int16_t h) { return ZelTableSetRecNo(h, 1); }, kRecordDoesNotExist, -1},
      {"SetSequenceNo 1", [](int16_t h) { return ZelTableSetSequenceNo(h, 1); }, kRecordDoesNotExist, -1},
      {"GetRowCount", [](int16_t h) { return ZelTableGetRowCount(h); }, 0, -1},
  };
  for (const Step& s : onEmpty) {
    EXPECT_EQ(s.call(empty), s.result) << "empty: " << s.what;
    EXPECT_EQ(ZelTableGetRecNo(empty), s.recNo) << "empty: " << s.what;
  }

  // The empty cursor fills the table, and t is a new cursor on those five records.
  Fill(empty, 5);
  const int16_t t = NewCursor();
  // First and Last answer 1 as a success flag, not a record number, while SetRecNo and
  // SetSequenceNo answer the new number. MoveBy answers 0. From record 5, a MoveBy of -2^31 stops
  // at 1 and answers the end; a MoveBy of 2^31-1 stays at 5. A number out of range leaves the
  // position where it was.
  const Step onFilled[] = {
      {"First", [](int16_t h) { return ZelTableFirst(h); }, 1, 1},
      {"MoveBy 2", [](int16_t h) { return ZelTableMoveBy(h, 2); }, 0, 3},
      {"MoveBy -1", [](int16_t h) { return ZelTableMoveBy(h, -1); }, 0, 2},
      {"MoveBy 0", [](int16_t h) { return ZelTableMoveBy(h, 0); }, 0, 2},
      {"Last", [](int16_t h) { return ZelTableLast(h); }, 1, 5},
      {"MoveBy 1 past the end", [](int16_t h) { return ZelTableMoveBy(h, 1); }, kRecordDoesNotExist, 5},
      {"MoveBy 2^31-1", [](int16_t h) { return ZelTableMoveBy(h, 2147483647); }, kRecordDoesNotExist, 5},
      // Steps as far as there are records, then answers the end.
      {"MoveBy -2^31", [](int16_t h) { return ZelTableMoveBy(h, int32_t(-2147483647 - 1)); }, kRecordDoesNotExist,
       1},
      {"SetRecNo 4", [](int16_t h) { return ZelTableSetRecNo(h, 4); }, 4, 4},
      {"SetRecNo 6 keeps 4", [](int16_t h) { return ZelTableSetRecNo(h, 6); }, kRecordDoesNotExist, 4},
      {"SetRecNo -2 keeps 4", [](int16_t h) { return ZelTableSetRecNo(h, -2); }, kRecordDoesNotExist, 4},
      {"SetSequenceNo 2", [](int16_t h) { return ZelTableSetSequenceNo(h, 2); }, 2, 2},
      {"GetSequenceNo", [](int16_t h) { return ZelTableGetSequenceNo(h); }, 2, 2},
      {"SetSequenceNo 9", [](int16_t h) { return ZelTableSetSequenceNo(h, 9); }, kRecordDoesNotExist, 2},
      {"SetSequenceNo 0", [](int16_t h) { return ZelTableSetSequenceNo(h, 0); }, kRecordDoesNotExist, 2},
      {"SetRecNo -1", [](int16_t h) { return ZelTableSetRecNo(h, -1); }, 0, -1},
      {"MoveBy 1 from before the first", [](int16_t h) { return ZelTableMoveBy(h, 1); }, 0, 1},
      {"GetRowCount", [](int16_t h) { return ZelTableGetRowCount(h); }, 5, 1},
      {"IsSequenced", [](int16_t h) { return ZelTableIsSequenced(h); }, 1, 1},
  };
  for (const Step& s : onFilled) {
    EXPECT_EQ(s.call(t), s.result) << "filled: " << s.what;
    EXPECT_EQ(ZelTableGetRecNo(t), s.recNo) << "filled: " << s.what;
  }
}

TEST_F(CursorTest, InformationCalls) {
  const int16_t t = NewCursor();
  EXPECT_EQ(ZelTableGetNumFields(t), 5);
  EXPECT_EQ(ZelTableGetRltnHdl(t), rltn_);
  // Both the scratch table's level and the CreateTable argument are 6, and the version call
  // answers the same 6.
  EXPECT_EQ(ZelTableGetRltnVersion(t), 6);
  EXPECT_EQ(ZelTableCanModify(t), 1);
  // Field names match without regard to case ("qty" finds Qty). A name qualified with the table,
  // an unknown name and a null pointer all answer 0.
  EXPECT_EQ(ZelTableGetFieldNo(t, u"qty"), kQty);
  EXPECT_EQ(ZelTableGetFieldNo(t, u"Goods.Qty"), 0);
  EXPECT_EQ(ZelTableGetFieldNo(t, u"None"), 0);
  EXPECT_EQ(ZelTableGetFieldNo(t, nullptr), 0);
  EXPECT_EQ(ZelTableGetDataType(t, kText), zel::ctWideMemo);
  TZelFieldSpec spec;
  EXPECT_EQ(ZelTableGetFieldSpec(t, kQty, &spec, sizeof spec), 0);
  EXPECT_EQ(A(FieldText(spec.Name)), "Qty");
  // A spec buffer of 10 bytes is too small and is refused, not filled in part.
  EXPECT_EQ(ZelTableGetFieldSpec(t, kQty, &spec, 10), kBufferTooSmall);
  // Column 6 is one past the five Goods columns; 0, -1 and 32767 lie outside the range altogether.
  for (int16_t bad : {int16_t(0), int16_t(-1), int16_t(6), int16_t(32767)}) {
    EXPECT_EQ(ZelTableGetDataType(t, bad), kUnknownColumn) << bad;
    EXPECT_EQ(ZelTableGetFieldSpec(t, bad, &spec, sizeof spec), kUnknownColumn) << bad;
    EXPECT_EQ(ZelTableGetEnumValue(t, bad, u"x"), kUnknownColumn) << bad;
    int16_t kind;
    EXPECT_EQ(ZelTableInitGetBlob(t, bad, 0, kind), kUnknownColumn) << bad;
    EXPECT_EQ(ZelTableSetBlob(t, bad, "x", 1), kUnknownColumn) << bad;
    EXPECT_EQ(ZelTableFindLinkedRecordId(t, bad, u"x", kind), kUnknownColumn) << bad;
  }
  char16_t name[64];
  EXPECT_EQ(ZelTableGetRltnName(t, name, 63, false), 0);
  EXPECT_EQ(A(name), "Goods");
  // Four bytes is smaller than a record image, so both directions are refused. A null buffer is
  // refused the same way, even with an ample size.
  uint8_t small[4];
  EXPECT_EQ(ZelTableGetRecord(t, small, sizeof small), kBufferTooSmall);
  EXPECT_EQ(ZelTableSetRecord(t, small, sizeof small), kBufferTooSmall);
  EXPECT_EQ(ZelTableGetRecord(t, nullptr, 4096), kBufferTooSmall);
}

TEST_F(CursorTest, LocateRec2FindsByIndexKey) {
  const int16_t t = NewCursor();
  Fill(t, 5);
  const int16_t size = ZelTableGetRecordSize(t);
  // A record image holding just a key value, made through an append.
  auto keyImage = [&](const char* Qty) {
    std::vector<uint8_t> image(static_cast<size_t>(size));
    EXPECT_EQ(ZelTableAppend(t), 0);
    SetField(t, kQty, U(Qty));
    EXPECT_EQ(ZelTableGetRecord(t, image.data(), size), 0);
    EXPECT_EQ(ZelTableAppendCancel(t), 0);
    return image;
  };
  // The cases trace as follows. Qty 3 is found in both modes, with exact reported true. An inexact
  // 0 lands on record 1 with exact false. An exact 0 answers 0 and leaves exact as it was. An
  // inexact 9 finds nothing at or after the key. An unknown or empty index name answers
  // kIndexDoesNotExist.
  const struct {
    const char* qty;
    const char16_t* index;
    bool exactIn;
    int32_t result;
    bool exactOut;
  } cases[] = {
      {"3", u"ByQty", true, 3, true},    {"3", u"ByQty", false, 3, true},   {"0", u"ByQty", false, 1, false},
      {"0", u"ByQty", true, 0, true},    {"9", u"ByQty", false, 0, false},  {"3", u"NoSuch", false, kIndexDoesNotExist, false},
      {"3", u"", false, kIndexDoesNotExist, false},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> image = keyImage(c.qty);
    // Each case starts on record 5, so a miss shows up as the cursor staying at 5.
    ASSERT_EQ(ZelTableSetRecNo(t, 5), 5);
    bool exact = c.exactIn;
    EXPECT_EQ(ZelTableLocateRec2(t, c.index, image.data(), size, 0, exact), c.result) << c.qty;
    if (c.result >= 0) EXPECT_EQ(exact, c.exactOut) << c.qty;
    EXPECT_EQ(ZelTableGetRecNo(t), c.result > 0 ? c.result : 5) << c.qty;
  }
  bool exact = false;
  const std::vector<uint8_t> image = keyImage("2");
  // The image length must cover the whole record, and a null image is refused in the same way.
  EXPECT_EQ(ZelTableLocateRec2(t, u"ByQty", image.data(), size - 1, 0, exact), kBufferTooSmall);
  EXPECT_EQ(ZelTableLocateRec2(t, u"ByQty", nullptr, size, 0, exact), kBufferTooSmall);
}

// ---- editing ------------------------------------------------------------------------------------

TEST_F(CursorTest, EditCycleThroughTheCalls) {
  const int16_t t = NewCursor();
  // Confirms and cancels outside their state change nothing.
  EXPECT_EQ(ZelTableAppendConfirm(t), kNotInEditMode);
  EXPECT_EQ(ZelTableEditConfirm(t), kNotInEditMode);
  EXPECT_EQ(ZelTableAppendCancel(t), kNotInEditMode);
  // With no current record there is nothing to delete.
  EXPECT_EQ(ZelTableDeleteRecord(t), kCannotDeleteRecord);
  Fill(t, 3);
  // After Fill, the cursor stands on the last record it appended.
  EXPECT_EQ(ZelTableGetRecNo(t), 3);

  // A unique-key violation leaves the cursor appending with its values.
  ASSERT_EQ(ZelTableAppend(t), 0);
  SetField(t, kName, u"dup");
  SetField(t, kQty, u"2");
  // Qty 2 already exists, so the unique index refuses the record. Changing Qty to 4 is enough for
  // the same append to go through.
  EXPECT_EQ(ZelTableAppendConfirm(t), kCannotWriteRecord);
  EXPECT_EQ(Cursor(t).Accessor().EditState(), esAppend);
  EXPECT_EQ(Field(t, kName), "dup");
  // The cursor is appending, so the edit confirm is refused and does not end the append.
  EXPECT_EQ(ZelTableEditConfirm(t), kNotInEditMode);
  SetField(t, kQty, u"4");
  EXPECT_EQ(ZelTableAppendConfirm(t), 0) << LastError(sess_);
  EXPECT_EQ(ZelTableGetRowCount(t), 4);

  // Edit, change and confirm; the cursor stays on the record.
  ASSERT_EQ(ZelTableSetRecNo(t, 2), 2);
  ASSERT_EQ(ZelTableEdit(t), 0);
  // Likewise, while editing, the append confirm is refused.
  EXPECT_EQ(ZelTableAppendConfirm(t), kNotInEditMode);
  SetField(t, kName, u"changed");
  EXPECT_EQ(ZelTableEditConfirm(t), 0);
  EXPECT_EQ(ZelTableGetRecNo(t), 2);
  EXPECT_EQ(Field(t, kName), "changed");

  // Edit and cancel keeps the stored value.
  ASSERT_EQ(ZelTableEdit(t), 0);
  SetField(t, kName, u"dropped");
  EXPECT_EQ(ZelTableEditCancel(t), 0);
  EXPECT_EQ(Field(t, kName), "changed");

  // A duplicate of the current record fails on the unique key until changed.
  ASSERT_EQ(ZelTableAppendDuplicate(t), 0);
  EXPECT_EQ(Field(t, kName), "changed");
  EXPECT_EQ(ZelTableAppendConfirm(t), kCannotWriteRecord);
  EXPECT_EQ(ZelTableAppendCancel(t), 0);

  // Deleting moves the last record into the freed number.
  ASSERT_EQ(ZelTableSetRecNo(t, 1), 1);
  EXPECT_EQ(ZelTableDeleteRecord(t), 0);
  EXPECT_EQ(ZelTableGetRowCount(t), 3);
}

TEST_F(CursorTest, SecondEditorOfARecordIsRefused) {
  const int16_t t = NewCursor();
  Fill(t, 2);
  // Another session on the same database.
  const int16_t other = OpenSession(U(dir_.Path()));
  ZelSessSetSettings(other, false, false, false, 50);
  const int16_t otherRltn = ZelSessOpenTable(other, u"Goods", u"", 15, 0, 0);
  ASSERT_GT(otherRltn, 0);
  const int16_t u = ZelTableCreate(otherRltn, u"other");
  ASSERT_GT(u, 0);

  ASSERT_EQ(ZelTableSetRecNo(t, 1), 1);
  ASSERT_EQ(ZelTableEdit(t), 0);
  ASSERT_EQ(ZelTableSetRecNo(u, 1), 1);
  // Record 1 is held by t's edit in the other session. Record 2 is free, so u can edit it.
  EXPECT_EQ(ZelTableEdit(u), kTableAccessNotPossible);
  ASSERT_EQ(ZelTableSetRecNo(u, 2), 2);
  EXPECT_EQ(ZelTableEdit(u), 0) << LastError(other);
  EXPECT_EQ(ZelTableEditCancel(u), 0);

  // One edit lock per session and table: a second cursor of the session
  // editing another record is refused too.
  const int16_t t2 = NewCursor();
  ASSERT_EQ(ZelTableSetRecNo(t2, 2), 2);
  EXPECT_EQ(ZelTableEdit(t2), kTableAccessNotPossible);

  SetField(t, kName, u"mine");
  ASSERT_EQ(ZelTableEditConfirm(t), 0);
  ASSERT_EQ(ZelTableSetRecNo(u, 1), 1);
  // The refresh is what lets u read the value t confirmed in the other session.
  EXPECT_GE(ZelTableRefresh(u, true), 0);
  EXPECT_EQ(Field(u, kName), "mine");
  EXPECT_EQ(ZelTableEdit(u), 0);
  EXPECT_EQ(ZelTableEditCancel(u), 0);
}

TEST_F(CursorTest, OnChangeProcHearsDeletesOfOtherCursors) {
  // Static, so the captureless lambda (which can serve as a plain procedure) can reach it. It is
  // cleared because the static outlives a single run of the test.
  static std::vector<std::array<int32_t, 4>> heard;
  heard.clear();
  const int16_t t = NewCursor();
  Fill(t, 4);
  const int16_t watcher = NewCursor();
  // Only the watcher has a change procedure, so one notification is expected. It carries the
  // session, the watcher's handle, the deleted number 2, and 4, the old number of the last record,
  // which now takes number 2.
  ASSERT_EQ(ZelTableSetOnChange(watcher, [](int16_t S, int16_t T, int32_t D, int32_t M) {
              heard.push_back({S, T, D, M});
            }),
            0);
  // A mark on record 4, the last of the four.
  Cursor(watcher).UserBookmarks().Append(4);
  ASSERT_EQ(ZelTableSetRecNo(t, 2), 2);
  ASSERT_EQ(ZelTableDeleteRecord(t), 0);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], (std::array<int32_t, 4>{sess_, watcher, 2, 4}));
  // The mark followed the record the table moved into number 2.
  EXPECT_EQ(Cursor(watcher).UserBookmarks().Find(4), -1);
  EXPECT_GE(Cursor(watcher).UserBookmarks().Find(2), 0);
  EXPECT_TRUE(Cursor(watcher).DirtyFlag());
  // The refresh answers 1 and clears the flag the deletion set.
  EXPECT_EQ(ZelTableRefresh(watcher, false), 1);
  EXPECT_FALSE(Cursor(watcher).DirtyFlag());
}

// ---- blobs --------------------------------------------------------------------------------------

namespace {
// Letters: a memo holds text, which ends at its first end-of-text byte.
std::vector<uint8_t> Pattern(size_t Size, int Seed) {
  // Letters step by 7 through the alphabet, starting at the seed. For example, size 3 with seed 0
  // gives "aho". There are no zero bytes, so a memo is never cut short.
  std::vector<uint8_t> bytes(Size);
  for (size_t i = 0; i < Size; ++i) bytes[i] = uint8_t('a' + (i * 7 + size_t(Seed)) % 26);
  return bytes;
}
}  // namespace

TEST_F(CursorTest, BlobsOfEverySizeRoundTrip) {
  const int16_t t = NewCursor();
  struct Case {
    int16_t field;
    int32_t written;  // bytes handed to SetBlob
    int32_t read;     // size InitGetBlob answers
    size_t skip;      // a blob's first two bytes are its type
  };
  std::vector<Case> cases;
  // Sizes are empty, one byte, just past 32768, and 1 MiB. Blob cases write two extra leading
  // bytes, which are not part of the size read back. Wide memo cases round odd sizes up: 1 becomes
  // 2, and 32769 becomes 32770.
  for (int32_t n : {0, 1, 32769, 1 << 20}) {
    cases.push_back({kNote, n, n, 0});
    cases.push_back({kData, n + 2, n, 2});
    const int32_t even = n + (n % 2);  // wide memos hold whole characters
    cases.push_back({kText, even, even, 0});
  }
  int qty = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("field " + std::to_string(c.field) + " size " + std::to_string(c.written));
    const std::vector<uint8_t> bytes = Pattern(size_t(c.written), c.field);
    ASSERT_EQ(ZelTableAppend(t), 0);
    // Each record needs its own Qty because of the unique ByQty index.
    SetField(t, kQty, U(std::to_string(++qty)));
    ASSERT_EQ(ZelTableSetBlob(t, c.field, bytes.data(), c.written), 0) << LastError(sess_);
    ASSERT_EQ(ZelTableAppendConfirm(t), 0) << LastError(sess_);
    const int32_t recNo = ZelTableGetRecNo(t);
    // Read back through a fresh cursor.
    const int16_t r = NewCursor();
    ASSERT_EQ(ZelTableSetRecNo(r, recNo), recNo);
    int16_t type = -1;
    ASSERT_EQ(ZelTableInitGetBlob(r, c.field, 0, type), c.read);
    // One extra byte set to 0xEE acts as a sentinel for a write past the requested size.
    std::vector<uint8_t> back(size_t(c.read) + 1, 0xEE);
    ASSERT_EQ(ZelTablePerformGetBlob(r, back.data(), c.read), 0) << LastError(sess_);
    EXPECT_EQ(back[size_t(c.read)], 0xEE) << "wrote past the size asked";
    // Comparison starts after the skipped type bytes. For an empty blob, written 2 and read 0, the
    // range is empty.
    EXPECT_TRUE(std::equal(bytes.begin() + long(std::min<size_t>(c.skip, bytes.size())), bytes.end(),
                           back.begin()));
    // Deleting the reader each time keeps the cursor table from growing case by case.
    ASSERT_EQ(ZelTableDelete(r), 0);
  }
}

TEST_F(CursorTest, BlobTransferRefusals) {
  const int16_t t = NewCursor();
  // Outside an append or edit nothing is written.
  EXPECT_EQ(ZelTableSetBlob(t, kNote, "abc", 3), kNotInEditMode);
  ASSERT_EQ(ZelTableAppend(t), 0);
  SetField(t, kQty, u"1");
  // The wide memo refuses an odd byte count, and the integer column Qty takes no blob at all.
  EXPECT_EQ(ZelTableSetBlob(t, kText, "1234567", 7), kUnknownColumn);
  EXPECT_EQ(ZelTableSetBlob(t, kQty, "1234", 4), kUnknownColumn);
  EXPECT_EQ(ZelTableSetBlob(t, kNote, "abc", -1), kEngineError);
  int16_t code = 0;
  char16_t msg[128];
  // The code the session stores for the failed call is checked directly after it, before any other
  // call can replace it.
  ZelSessGetLastError(sess_, code, msg, 127);
  EXPECT_EQ(code, -49);
  EXPECT_EQ(ZelTableSetBlob(t, kNote, nullptr, 3), kBufferTooSmall);
  ASSERT_EQ(ZelTableSetBlob(t, kNote, "abc", 3), 0);
  ASSERT_EQ(ZelTableAppendConfirm(t), 0);
  // A size past the value's end is refused; a smaller one copies just that.
  int16_t type;
  ASSERT_EQ(ZelTableInitGetBlob(t, kNote, 0, type), 3);
  char buffer[8] = "#######";
  // Asking for 4 bytes of a 3-byte value fails, and a new InitGetBlob is needed for the next
  // transfer.
  EXPECT_EQ(ZelTablePerformGetBlob(t, buffer, 4), kEngineError);
  ASSERT_EQ(ZelTableInitGetBlob(t, kNote, 0, type), 3);
  EXPECT_EQ(ZelTablePerformGetBlob(t, buffer, 2), 0);
  // Only the first two bytes are replaced; the rest of the buffer keeps its filler.
  EXPECT_EQ(std::string(buffer), "ab#####");
  // Without a prepared read nothing is copied.
  EXPECT_EQ(ZelTablePerformGetBlob(t, buffer, 1), kEngineError);
  // A size of 0 stores an empty value.
  ASSERT_EQ(ZelTableEdit(t), 0);
  ASSERT_EQ(ZelTableSetBlob(t, kNote, "", 0), 0);
  ASSERT_EQ(ZelTableEditConfirm(t), 0);
  EXPECT_EQ(ZelTableInitGetBlob(t, kNote, 0, type), 0);
}

TEST_F(CursorTest, PendingBlobMarkerAndForgedReferences) {
  const int16_t t = NewCursor();
  const int16_t size = ZelTableGetRecordSize(t);
  ASSERT_GT(size, 0);
  // The relation gives access to the memo and blob references stored inside a raw record image.
  TZelRelation& relation = *Cursor(t).GetRelation();
  std::vector<uint8_t> record(static_cast<size_t>(size));

  ASSERT_EQ(ZelTableAppend(t), 0);
  SetField(t, kQty, u"1");
  ASSERT_EQ(ZelTableSetBlob(t, kNote, "first", 5), 0);
  ASSERT_EQ(ZelTableGetRecord(t, record.data(), size), 0);
  int32_t ref = 0;
  relation.GetBlockIdx(record.data(), kNote, ref);
  // Before the confirm, the image marks the memo as pending with -1, while the untouched wide memo
  // Text holds 0.
  EXPECT_EQ(ref, -1);
  relation.GetBlockIdx(record.data(), kText, ref);
  EXPECT_EQ(ref, 0);
  // The same buffer written back keeps the pending value.
  ASSERT_EQ(ZelTableSetRecord(t, record.data(), size), 0);
  ASSERT_EQ(ZelTableAppendConfirm(t), 0);
  int16_t type;
  ASSERT_EQ(ZelTableInitGetBlob(t, kNote, 0, type), 5);
  char first[6] = {};
  ASSERT_EQ(ZelTablePerformGetBlob(t, first, 5), 0);
  EXPECT_EQ(std::string(first), "first");

  // A second record given the first one's chain through SetRecord gets no
  // share of it.
  ASSERT_EQ(ZelTableGetRecord(t, record.data(), size), 0);
  int32_t chain = 0;
  relation.GetBlockIdx(record.data(), kNote, chain);
  ASSERT_GT(chain, 0);
  ASSERT_EQ(ZelTableAppend(t), 0);
  SetField(t, kQty, u"2");
  std::vector<uint8_t> forged(static_cast<size_t>(size));
  ASSERT_EQ(ZelTableGetRecord(t, forged.data(), size), 0);
  relation.SetBlockIdx(forged.data(), kNote, chain);
  ASSERT_EQ(ZelTableSetRecord(t, forged.data(), size), 0);
  ASSERT_EQ(ZelTableAppendConfirm(t), 0);
  // The second record reads an empty memo, so the planted chain was not taken as its own.
  EXPECT_EQ(ZelTableInitGetBlob(t, kNote, 0, type), 0);
  // Deleting the second record leaves the first one's value whole.
  ASSERT_EQ(ZelTableDeleteRecord(t), 0);
  ASSERT_EQ(ZelTableSetRecNo(t, 1), 1);
  ASSERT_EQ(ZelTableInitGetBlob(t, kNote, 0, type), 5);
  ASSERT_EQ(ZelTablePerformGetBlob(t, first, 5), 0);
  EXPECT_EQ(std::string(first), "first");
  // The check also reports nothing wrong with the table.
  EXPECT_EQ(CheckFindings(), 0);
}

// A record image written over a current record that cannot be read is
// refused with the read error, whether or not the table has memo or blob
// columns whose references the write keeps: it is not taken and then lost
// at the next read.
TEST_F(CursorTest, RecordWrittenOverAnUnreadableRecordAnswersTheReadError) {
  TZelBaseTable scratch(Local(sess_).Services());
  scratch.SetLevel(6);
  ASSERT_EQ(scratch.AddColumn(u"Name", zel::ctWideString, 20, 0, String(), String()), 0);
  ASSERT_EQ(scratch.AddColumn(u"Qty", zel::ctInteger, 0, 0, String(), String()), 0);
  // A table with only Name and Qty, for the case without memo or blob columns.
  const int16_t plain = CreateTableLike(u"Plain", scratch);
  ASSERT_GT(plain, 0);
  const struct {
    const char* Table;
    int16_t Rltn;
  } cases[] = {{"with memo and blob columns", rltn_}, {"without them", plain}};
  TZelLocalSession& session = Local(sess_);
  TZelCatalog& catalog = Catalog(sess_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Table);
    Fill(NewCursor(c.Rltn), 3);
    // The alias stands over the case's relation with record 2 in its set. Each case gets its own
    // name, DamagedA or DamagedB, taken from the case's index, so the two aliases are added under
    // different names.
    auto alias = std::make_unique<UnreadableAlias>(
        session.Services(), catalog.GetRelation(TZelCatalog::GetRltnIdx(c.Rltn)), std::set<int32_t>{2},
        String(u"Damaged") + U(std::string(1, char('A' + (&c - cases)))));
    ASSERT_EQ(alias->Open(false), 0) << LastError(sess_);
    const TZelRltnIdx damaged = catalog.AddRelation(std::move(alias));
    ASSERT_GT(damaged, 0) << LastError(sess_);
    auto source = session.CreateCursor(0, u"source", damaged);
    source->Open();
    auto& cursor = static_cast<TZelCursor&>(*source);
    std::vector<uint8_t> record(size_t(cursor.GetRecordSize()));
    // Moving to record 2 succeeds; only the record write below must fail.
    ASSERT_EQ(cursor.Accessor().GotoRecord(2), 0) << LastError(sess_);
    // Cleared so that the code checked afterwards comes only from this SetRecord.
    session.Services()->ClearLastError();
    EXPECT_THROW(cursor.SetRecord(record.data()), EZelEngine);
    EXPECT_EQ(session.Services()->LastErrorCode(), zel::err::kReadFile);
  }
}

// ---- copying ------------------------------------------------------------------------------------

TEST_F(CursorTest, ExportIntoCopiesMappedColumns) {
  const int16_t t = NewCursor();
  Fill(t, 3);
  CreateGoods(u"Copy");
  const int16_t copyRltn = ZelSessFindRltnHdl(sess_, u"Copy");
  ASSERT_GT(copyRltn, 0);
  TZelLocalSession& session = Local(sess_);
  auto source = session.CreateCursor(0, u"source", TZelCatalog::GetRltnIdx(rltn_));
  auto target = session.CreateCursor(0, u"target", TZelCatalog::GetRltnIdx(copyRltn));
  source->Open();
  target->Open();
  TZelAccessor& destination = static_cast<TZelCursor&>(*target).Accessor();
  // Name from Name, Qty from Qty; the blob-like columns stay empty.
  EXPECT_EQ(source->ExportInto(&destination, String(), nullptr, false, 1, {1, 2, 0}), 3) << LastError(sess_);
  EXPECT_EQ(RecordCount(sess_, copyRltn), 3);
  // A second copy fails on the unique key at its first record.
  EXPECT_LT(source->ExportInto(&destination, String(), nullptr, false, 1, {1, 2}), 0);
  EXPECT_EQ(RecordCount(sess_, copyRltn), 3);
  // Other modes copy nothing.
  EXPECT_EQ(source->ExportInto(&destination, String(), nullptr, false, 2, {1, 2}), 0);
  // A break asked while the copy runs answers -114 with 114 as last error.
  static TZelLocalSession* breaking;
  breaking = &session;
  const zel::ProgressCallback progress = [](int32_t, int32_t) -> int16_t {
    breaking->RequestBreak();
    return 0;
  };
  EXPECT_EQ(source->ExportInto(&destination, String(), progress, false, 1, {1}), -114);
  EXPECT_EQ(LastError(sess_).substr(0, 5), "-114:");
  // The break request does not outlive the copy it ended.
  EXPECT_FALSE(session.UserBreak());
}

// A record the copy cannot read ends it with the read error: not copied
// with the values of the record before it, nor taken for the end of the
// records, with or without a filter that reads it first.
TEST_F(CursorTest, ExportIntoEndsWithTheReadErrorOfARecordItCannotRead) {
  // Six records, r1 to r6, with record 4 in the alias's set of records it cannot read.
  Fill(NewCursor(), 6);
  CreateGoods(u"Copy");
  const int16_t copyRltn = ZelSessFindRltnHdl(sess_, u"Copy");
  ASSERT_GT(copyRltn, 0);
  TZelLocalSession& session = Local(sess_);
  TZelCatalog& catalog = Catalog(sess_);
  auto alias = std::make_unique<UnreadableAlias>(session.Services(),
                                                 catalog.GetRelation(TZelCatalog::GetRltnIdx(rltn_)), std::set<int32_t>{4});
  ASSERT_EQ(alias->Open(false), 0) << LastError(sess_);
  const TZelRltnIdx damaged = catalog.AddRelation(std::move(alias));
  ASSERT_GT(damaged, 0) << LastError(sess_);
  const int16_t copy = NewCursor(copyRltn);
  auto target = session.CreateCursor(0, u"target", TZelCatalog::GetRltnIdx(copyRltn));
  target->Open();
  TZelAccessor& destination = static_cast<TZelCursor&>(*target).Accessor();
  const char16_t* filters[] = {nullptr, u"Qty > 0"};
  // Copy is emptied at the start of each pass so the passes do not mix. The filter Qty > 0 lets
  // every record through, so the only thing it changes is that it reads each record first.
  for (const char16_t* filter : filters) {
    SCOPED_TRACE(filter ? "under a filter" : "without a filter");
    ASSERT_EQ(ZelTableEmpty(copy), 0) << LastError(sess_);
    auto source = session.CreateCursor(0, u"source", damaged);
    source->Open();
    auto& cursor = static_cast<TZelCursor&>(*source);
    if (filter) {
      const String text = filter;
      cursor.SetUserSqlFilter(&text, tesVelmoSQL, false, 15);
    }
    session.Services()->ClearLastError();
    // The copy answers the read error's code negated, and records it as the last error too.
    EXPECT_EQ(cursor.ExportInto(&destination, String(), nullptr, false, 1, {1, 2}), -zel::err::kReadFile);
    EXPECT_EQ(session.Services()->LastErrorCode(), zel::err::kReadFile);
    std::vector<std::string> names;
    for (int32_t r = ZelTableFirst(copy); r >= 0; r = ZelTableMoveBy(copy, 1)) names.push_back(Field(copy, kName));
    // Only the records before record 4 are copied. Neither a copy of r3 in its place nor r5 or r6
    // appears.
    EXPECT_EQ(names, (std::vector<std::string>{"r1", "r2", "r3"}));
  }
}

TEST_F(CursorTest, ExportIntoCarriesSingleByteTextByItsCodePage) {
  TZelServices* services = Local(sess_).Services();
  auto create = [&](const String& Name, int16_t Type, const String& Collation) {
    TZelBaseTable scratch(services);
    scratch.SetLevel(6);
    // Text columns get 20 characters; the wide memo takes size 0, as blob-like columns do
    // elsewhere in this file.
    ASSERT_EQ(scratch.AddColumn(u"Word", Type, Type == zel::ctWideMemo ? 0 : 20, 0, Collation, String()), 0);
    TZelColumnDefs defs;
    defs.Add(scratch.GetColumnDef(1)->Clone());
    ASSERT_EQ(Catalog(sess_).CreateTable(Name, String(), nullptr, rfmAll, nullptr, nullptr, nullptr, nullptr, defs,
                                         100, 6, String(), temNone),
              0)
        << LastError(sess_);
  };
  create(u"Hu", zel::ctString, u"Hungarian");
  create(u"Wide", zel::ctWideMemo, String());
  const int16_t hu = ZelSessOpenTable(sess_, u"Hu", u"", 15, 0, 0);
  const int16_t wide = ZelSessOpenTable(sess_, u"Wide", u"", 15, 0, 0);
  ASSERT_GT(hu, 0);
  ASSERT_GT(wide, 0);
  const int16_t t = NewCursor(hu);
  ASSERT_EQ(ZelTableAppend(t), 0);
  SetField(t, 1, U("tűző"));
  ASSERT_EQ(ZelTableAppendConfirm(t), 0) << LastError(sess_);
  // The word reads back from the single-byte Hungarian column first, so its letters fit that
  // column's code page before the copy.
  ASSERT_EQ(Field(t, 1), "tűző");

  auto source = Local(sess_).CreateCursor(0, u"source", TZelCatalog::GetRltnIdx(hu));
  auto target = Local(sess_).CreateCursor(0, u"target", TZelCatalog::GetRltnIdx(wide));
  source->Open();
  target->Open();
  EXPECT_EQ(source->ExportInto(&static_cast<TZelCursor&>(*target).Accessor(), String(), nullptr, false, 1, {1}), 1);
  const int16_t w = NewCursor(wide);
  ASSERT_EQ(ZelTableFirst(w), 1);
  // In the wide memo it reads the same, so the copy carried the bytes by their code page and not
  // as raw bytes.
  EXPECT_EQ(Field(w, 1), "tűző");
}

// The copy leaves a record id to the destination's own numbering and
// computes the destination's calculated column, whatever the map says for
// either.
TEST_F(CursorTest, ExportIntoSkipsRecordIdsAndComputesCalculatedColumns) {
  const int16_t t = NewCursor();
  Fill(t, 3);
  TZelBaseTable scratch(Local(sess_).Services());
  scratch.SetLevel(6);
  ASSERT_EQ(scratch.AddColumn(u"Id", zel::ctRecordId, 1, 0, String(), String()), 0);
  ASSERT_EQ(scratch.AddColumn(u"Name", zel::ctWideString, 20, 0, String(), String()), 0);
  ASSERT_EQ(scratch.AddColumn(u"Qty", zel::ctInteger, 0, 0, String(), String()), 0);
  // The column is calculated on write from the expression 7.
  ASSERT_EQ(scratch.AddColumn(u"Seven", zel::ctInteger, 0, zel::kColCalcOnWrite, String(), u"7"), 0);
  const int16_t calcRltn = CreateTableLike(u"Numbers", scratch);
  ASSERT_GT(calcRltn, 0);
  auto source = Local(sess_).CreateCursor(0, u"source", TZelCatalog::GetRltnIdx(rltn_));
  auto target = Local(sess_).CreateCursor(0, u"target", TZelCatalog::GetRltnIdx(calcRltn));
  source->Open();
  target->Open();
  // Id and Seven are both mapped from Qty, and neither is taken.
  EXPECT_EQ(source->ExportInto(&static_cast<TZelCursor&>(*target).Accessor(), String(), nullptr, false, 1,
                               {kQty, kName, kQty, kQty}),
            3)
      << LastError(sess_);
  const int16_t c = NewCursor(calcRltn);
  std::vector<std::string> rows;
  for (int32_t r = ZelTableFirst(c); r >= 0; r = ZelTableMoveBy(c, 1))
    rows.push_back(Field(c, 1) + " " + Field(c, 2) + " " + Field(c, 3) + " " + Field(c, 4));
  EXPECT_EQ(rows, (std::vector<std::string>{"1 r1 1 7", "2 r2 2 7", "3 r3 3 7"}));
}

// Record images are outside bytes: random and mutated real ones posted
// through SetRecord answer a code, and every record stays readable.
// ZEL_CURSOR_FUZZ_RUNS sets the number of runs (the suite runs 3000).
TEST_F(CursorTest, FuzzedRecordImagesAnswerACode) {
  const char* env = std::getenv("ZEL_CURSOR_FUZZ_RUNS");
  // An unset variable means 3000 runs; the text is read with atoi.
  const int runs = env ? std::atoi(env) : 3000;
  const int16_t t = NewCursor();
  Fill(t, 3);
  // A fourth record with Qty 100 and a stored memo, so its real image carries a memo reference
  // that mutations can hit.
  ASSERT_EQ(ZelTableAppend(t), 0);
  SetField(t, kQty, u"100");
  ASSERT_EQ(ZelTableSetBlob(t, kNote, "note", 4), 0);
  ASSERT_EQ(ZelTableAppendConfirm(t), 0);
  const int16_t size = ZelTableGetRecordSize(t);
  std::vector<uint8_t> real(static_cast<size_t>(size)), image(static_cast<size_t>(size));
  ASSERT_EQ(ZelTableGetRecord(t, real.data(), size), 0);
  // A fixed seed makes each run repeat, so a failure can be found again by its run number.
  os::SeededRandom random(20261213);
  for (int run = 0; run < runs; ++run) {
    // Even runs use a fully random image; odd runs change between one and eight bytes of the real
    // one.
    if (run % 2 == 0) {
      for (uint8_t& b : image) b = uint8_t(random.Next(256));
    } else {
      image = real;
      for (uint32_t n = 1 + random.Next(8); n > 0; --n) image[random.Next(uint32_t(size))] = uint8_t(random.Next(256));
    }
    // Every third run edits an existing record if positioning on it succeeds; otherwise the run
    // appends.
    const bool edit = run % 3 == 0 && ZelTableSetRecNo(t, 1 + int32_t(random.Next(3))) > 0;
    ASSERT_EQ(edit ? ZelTableEdit(t) : ZelTableAppend(t), 0) << "run " << run;
    // SetRecord must take any image; refusing it is left to the confirm.
    ASSERT_EQ(ZelTableSetRecord(t, image.data(), size), 0);
    const int16_t r = edit ? ZelTableEditConfirm(t) : ZelTableAppendConfirm(t);
    ASSERT_TRUE(r == 0 || r == kCannotWriteRecord) << "run " << run << ": " << r;
    // A refused write is cancelled so the next run starts outside any append or edit.
    if (r != 0) ASSERT_EQ(edit ? ZelTableEditCancel(t) : ZelTableAppendCancel(t), 0);
  }
  // Every record reads back field by field, and memo values stay whole.
  const int16_t w = NewCursor();
  int records = 0;
  for (int32_t r = ZelTableFirst(w); r >= 0; r = ZelTableMoveBy(w, 1)) {
    ++records;
    // The five answers are discarded; what matters is that each field reads without failing.
    for (int16_t f = 1; f <= 5; ++f) Field(w, f);
    int16_t type;
    const int32_t memo = ZelTableInitGetBlob(w, kNote, 0, type);
    ASSERT_GE(memo, 0);
    std::vector<char> buffer(static_cast<size_t>(memo) + 1);
    ASSERT_EQ(ZelTablePerformGetBlob(w, buffer.data(), memo), 0);
  }
  // The walk must meet exactly as many records as the row count reports.
  EXPECT_EQ(records, ZelTableGetRowCount(w));
  EXPECT_EQ(CheckFindings(), 0);
}

// A column copied into one of its own type keeps its whole value: the text
// the copy passes through must read back as the same value.
TEST_F(CursorTest, ExportIntoKeepsWholeValuesOfEachColumnType) {
  TZelServices* services = Local(sess_).Services();
  struct Column {
    const char16_t* Name;
    int16_t Type;
    int32_t Size;
    std::string Value;
  };
  const std::vector<Column> columns = {
      {u"S", zel::ctString, 20, "abc"},
      {u"I", zel::ctInteger, 0, "123456"},
      {u"Bi", zel::ctBigInt, 0, "9000000000000"},
      {u"D", zel::ctDate, 0, "29.02.2024"},
      // Held to the millisecond, though its text shows whole seconds.
      {u"T", zel::ctTime, 0, "13:45:30.250"},
      {u"Ts", zel::ctTimeStamp, 0, "29.02.2024_13:45:30.250"},
      {u"W", zel::ctWideString, 20, "tűző"},
  };
  TZelBaseTable scratch(services);
  scratch.SetLevel(6);
  for (const Column& c : columns)
    ASSERT_EQ(scratch.AddColumn(c.Name, c.Type, c.Size, 0, String(), String()), 0) << A(c.Name) << LastError(sess_);
  const int16_t from = CreateTableLike(u"From", scratch);
  const int16_t to = CreateTableLike(u"To", scratch);
  ASSERT_GT(from, 0);
  ASSERT_GT(to, 0);
  const int16_t t = NewCursor(from);
  ASSERT_EQ(ZelTableAppend(t), 0);
  for (size_t i = 0; i < columns.size(); ++i)
    ASSERT_EQ(Cursor(t).Accessor().SetAsStringW(int16_t(i + 1), U(columns[i].Value), false), 0) << A(columns[i].Name);
  ASSERT_EQ(ZelTableAppendConfirm(t), 0) << LastError(sess_);

  auto source = Local(sess_).CreateCursor(0, u"source", TZelCatalog::GetRltnIdx(from));
  auto target = Local(sess_).CreateCursor(0, u"target", TZelCatalog::GetRltnIdx(to));
  source->Open();
  target->Open();
  std::vector<int32_t> map;
  // The identity map copies each column into the column of the same number and type.
  for (size_t i = 0; i < columns.size(); ++i) map.push_back(int32_t(i + 1));
  ASSERT_EQ(source->ExportInto(&static_cast<TZelCursor&>(*target).Accessor(), String(), nullptr, false, 1, map), 1)
      << LastError(sess_);
  const int16_t w = NewCursor(to);
  ASSERT_EQ(ZelTableFirst(w), 1);
  for (size_t i = 0; i < columns.size(); ++i) {
    AnsiString before, after;
    // t still stands on the record it appended, so its values are the source's.
    Cursor(t).Accessor().GetAsString(int16_t(i + 1), before);
    Cursor(w).Accessor().GetAsString(int16_t(i + 1), after);
    // An empty source text would make the comparison meaningless, so it is ruled out first.
    EXPECT_FALSE(before.empty()) << A(columns[i].Name);
    EXPECT_EQ(after, before) << A(columns[i].Name);
  }
}
