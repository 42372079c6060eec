// Table definitions and relation calls through the call interface:
// creating and restructuring tables from definition records, reading the
// definitions back, indexes, the parent relation, relation columns, the
// stored-table calls of cursors and the full-text calls.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <array>
#include <algorithm>
#include <functional>
#include <set>

#include "engine/client/ZelCursor.h"
#include "engine/client/ZelRemSess.h"
#include "engine/client/tests/ClientTestSupport.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/foundation/files/KxCrypt.h"
#include "engine/foundation/values/ZelData.h"
#include "engine/storage/files/ZelLockFile.h"

using namespace clienttest;
using namespace zelclient;
using namespace zel;

namespace {

// No is the column of the old definition that a restructured field takes its values from. The
// default 0 makes a new, empty column, as the restructure test shows for "New".
TZelFieldSpec Field(const String& Name, int16_t Type, int32_t Param = 0, uint8_t Options = 0,
                    const String& SelectOrLink = String(), const String& Formula = String(), int16_t No = 0) {
  TZelFieldSpec spec;
  SetFieldText(spec.Name, Name);
  spec.FldType = Type;
  spec.Param = Param;
  spec.Options = Options;
  SetFieldText(spec.SelectOrLink, SelectOrLink);
  SetFieldText(spec.RangeOrFormula, Formula);
  spec.No = No;
  return spec;
}

// Every table gets capacity 100, which the level-6 round trip reads back.
TZelTableInfo Info(const String& FileName, int16_t Level, const String& Language = String(), uint8_t Method = 0) {
  TZelTableInfo info;
  SetFieldText(info.FileName, FileName);
  info.Level = Level;
  SetFieldText(info.Language, Language);
  info.EncryptionMethod = Method;
  info.Capacity = 100;
  return info;
}

// A key with Primary set reads back as kind 2 from ZelRltnGetIndexDesc, and a non-primary key as
// kind 1.
TZelKeySpec Key(const String& Name, bool Primary, const String& Fields) {
  TZelKeySpec key;
  key.IsPrimaryKey = Primary;
  SetFieldText(key.Name, Name);
  SetFieldText(key.Fields, Fields);
  return key;
}

TZelCheckSpec Check(const String& Name, const String& Condition) {
  TZelCheckSpec check;
  SetFieldText(check.Name, Name);
  SetFieldText(check.SearchCondition, Condition);
  return check;
}

// No insert action is given: reading the rule back shows it equal to Update.
TZelIntegrityRuleSpec Rule(const String& Name, const String& Master, const String& MasterColumns,
                           const String& Columns, int16_t Update, int16_t Delete) {
  TZelIntegrityRuleSpec rule;
  SetFieldText(rule.Name, Name);
  SetFieldText(rule.MasterTable, Master);
  SetFieldText(rule.MasterIndexSpec, MasterColumns);
  SetFieldText(rule.IndexSpec, Columns);
  rule.UpdateAction = Update;
  rule.DeleteAction = Delete;
  return rule;
}

// The definitions of one table as the calls take them.
struct TableDef {
  // Tests fill this struct by brace initialisation, so the member order info, fields, keys,
  // checks, rules is part of how they are written.
  TZelTableInfo info;
  std::vector<TZelFieldSpec> fields;
  std::vector<TZelKeySpec> keys;
  std::vector<TZelCheckSpec> checks;
  std::vector<TZelIntegrityRuleSpec> rules;
};

// Reads up to the first zero, so a buffer must hold one.
std::string Text(const char16_t* Buffer) { return A(String(Buffer)); }

// A zero-separated list as "a|b|".
std::string ZeroList(const char16_t* Buffer, int MaxLen) {
  std::string out;
  // Stops at a zero that follows another zero, or at a zero in the first slot. "Emp\0Dept\0\0"
  // gives "Emp|Dept|", and a buffer starting with zero gives "". Each character is narrowed by a
  // plain cast.
  for (int i = 0; i < MaxLen && !(Buffer[i] == 0 && (i == 0 || Buffer[i - 1] == 0)); ++i)
    out += Buffer[i] == 0 ? '|' : char(Buffer[i]);
  return out;
}

class RelationCallsTest : public ClientTest {
 protected:
  // Every test works in its own temporary directory, through one session opened on it.
  void SetUp() override {
    ClientTest::SetUp();
    sess_ = OpenSession(U(dir_.Path()));
    ZelSessSetSettings(sess_, false, false, false, 50);
  }

  // Each list is passed as its count plus data pointer. Key is the table's encryption key, and the
  // same text must be given to open the table.
  int16_t Create(const TableDef& D, const String& Key = String()) {
    return ZelSessCreateTable(sess_, &D.info, Key.c_str(), int32_t(D.fields.size()), D.fields.data(),
                              int32_t(D.keys.size()), D.keys.data(), int32_t(D.checks.size()), D.checks.data(),
                              int32_t(D.rules.size()), D.rules.data());
  }
  int16_t Restructure(int16_t Rltn, const TableDef& D) {
    return ZelRltnRestructure(Rltn, &D.info, u"", int32_t(D.fields.size()), D.fields.data(), int32_t(D.keys.size()),
                              D.keys.data(), int32_t(D.checks.size()), D.checks.data(), int32_t(D.rules.size()),
                              D.rules.data(), nullptr);
  }
  // A failed open is recorded as a test failure, but the handle is still returned so the caller
  // can decide.
  int16_t Open(const String& Name) {
    const int16_t h = ZelSessOpenTable(sess_, Name.c_str(), u"", 15, 0, 0);
    EXPECT_GT(h, 0) << LastError(sess_);
    return h;
  }
  // The session's last error code, which tests compare against negated engine codes such as -49.
  int16_t LastCode() {
    int16_t code = 0;
    char16_t buffer[256];
    ZelSessGetLastError(sess_, code, buffer, 255);
    return code;
  }
  // The directory's files; the page manager's flush journals come and go
  // with every flush and are left out.
  std::set<std::string> Files() {
    // The set includes "." and "..", which is harmless because sets are only compared with earlier
    // snapshots.
    std::set<std::string> names;
    auto journal = [](const std::string& N) {
      // Names of at least five characters ending in ".jnl" or ".jng" are skipped.
      return N.size() > 4 && (N.compare(N.size() - 4, 4, ".jnl") == 0 || N.compare(N.size() - 4, 4, ".jng") == 0);
    };
    if (DIR* d = opendir(dir_.Path().c_str())) {
      while (dirent* e = readdir(d))
        if (!journal(e->d_name)) names.insert(e->d_name);
      closedir(d);
    }
    return names;
  }
  // A table of a record id and a name.
  static TableDef Goods(const String& Name) {
    return TableDef{Info(Name, 6), {Field(u"Id", ctRecordId), Field(u"Name", ctString, 20)}};
  }
  // Goods created and opened; its relation handle.
  int16_t CreateGoods(const String& Name = u"Goods") {
    // The table is opened after it is created, because creating it leaves it closed.
    EXPECT_EQ(Create(Goods(Name)), 0) << LastError(sess_);
    return Open(Name);
  }
  // The parent table: a record id, a unique code and a name.
  void CreateDept(int16_t Level = 6) {
    TableDef d{Info(u"Dept", Level), {Field(u"Id", ctRecordId), Field(u"Code", ctInteger), Field(u"Title", ctString, 20)}};
    // Tables at level 3 or below get no key, matching the round trip test, where level 3 reads
    // back no index names.
    if (Level > 3) d.keys = {Key(u"PK_Dept", true, u"Code")};
    ASSERT_EQ(Create(d), 0) << LastError(sess_);
  }
  // Appends a record through a cursor, values by column number.
  void Append(int16_t Table, const std::vector<std::pair<int16_t, String>>& Values) {
    // Values are written as text through the cursor's accessor between Append and AppendConfirm.
    // Column 1 is the record id, so callers usually start at 2.
    ASSERT_GE(ZelTableAppend(Table), 0) << LastError(sess_);
    TZelCursor& cursor = static_cast<TZelCursor&>(*Cursors()->Get(Table));
    for (const auto& [field, value] : Values) ASSERT_GE(cursor.Accessor().SetAsStringW(field, value, false), 0);
    ASSERT_GE(ZelTableAppendConfirm(Table), 0) << LastError(sess_);
  }
  // A cursor on Goods holding a record for each name; 0 when that fails.
  int16_t FilledGoods(std::initializer_list<const char16_t*> Names) {
    // CreateGoods is called on every use, so this helper works only once per test.
    const int16_t t = ZelTableCreate(CreateGoods(), u"fill");
    EXPECT_GT(t, 0) << LastError(sess_);
    if (t > 0)
      for (const char16_t* name : Names) Append(t, {{2, name}});
    return t > 0 ? t : int16_t(0);
  }
  // A cursor of another session on the table, holding a lock of LockType
  // (1 read, 2 write); 0 when that fails.
  int16_t LockedInAnotherSession(const String& Table, int16_t LockType) {
    // Opening tries the table's lock once: this session's tables first
    // give up the locks they keep a while after its own operations, as
    // the unlock thread has them do once idle.
    for (TZelRltnIdx i = 1; i <= TZelCatalog::kMaxRltnIdx; ++i)
      if (auto* table = dynamic_cast<TZelBaseTable*>(Catalog(sess_).GetRelation(i)))
        table->CheckUnlock(table->Now() + TZelBaseTable::kUnlockDelay);
    // A second session opened on the same directory stands in for another user of the table.
    const int16_t other = OpenSession(U(dir_.Path()));
    const int16_t rltn = ZelSessOpenTable(other, Table.c_str(), u"", 15, 0, 0);
    const int16_t cursor = rltn > 0 ? ZelTableCreate(rltn, u"other") : int16_t(0);
    EXPECT_GT(cursor, 0) << LastError(other);
    // Returns 0 both when the cursor cannot be made and when the lock is not granted.
    return cursor > 0 && ZelTableLock(cursor, LockType, true) == 0 ? cursor : int16_t(0);
  }
  // Ends such a cursor's locks, the cursor and its table.
  static void Release(int16_t Cursor) {
    // Both lock types are released because callers may hold either. The cursor goes before the
    // relation, since a relation with a live cursor refuses to close.
    const int16_t rltn = ZelTableGetRltnHdl(Cursor);
    ZelTableUnlock(Cursor, 1);
    ZelTableUnlock(Cursor, 2);
    ZelTableDelete(Cursor);
    ZelRltnClose(rltn);
  }
  // Reads the cursor's current record, so the caller positions the cursor first.
  std::string Value(int16_t Table, int16_t FieldNo) {
    TZelCursor& cursor = static_cast<TZelCursor&>(*Cursors()->Get(Table));
    String s;
    cursor.GetRelation()->GetAsStringW(cursor.GetRecordPtr(), FieldNo, s);
    return A(s);
  }

  int16_t sess_ = 0;
};

}  // namespace

// ---- a round trip of definitions --------------------------------------------------------------

namespace {

// Every column type a level allows, nullable and not, with a calculated
// column.
std::vector<TZelFieldSpec> EveryColumnType(int16_t Level) {
  // Nullable, used for columns whose type accepts it at every level.
  const uint8_t n = uint8_t(kColNullable);
  // Below level 4 these keep their null in the value and are always
  // nullable.
  const uint8_t v = Level < 4 ? n : 0;
  // The expected round trip depends on this list's order: column i of the table is entry i-1 here.
  std::vector<TZelFieldSpec> fields = {
      Field(u"Id", ctRecordId),
      Field(u"Name", ctString, 30, 0, Level == 6 ? u"Hungarian" : u""),
      Field(u"Price", ctFloat, 2, n),
      Field(u"Colour", ctEnum, 0, v, u"Red,Green,Blue"),
      Field(u"Born", ctDate, 0, n),
      Field(u"At", ctTime, Level == 6 ? 3 : 2),
      Field(u"Note", ctMemo, 0, v),
      Field(u"Pic", ctBlob, 0, v),
      Field(u"Boss", ctLink, 0, v, u"Dept"),
      Field(u"Depts", ctRelation, 0, v, u"Dept"),
      Field(u"Small", ctSmallInt, 0, Level == 6 ? n : 0),
      Field(u"Flag", ctBoolean),
      Field(u"Qty", ctInteger),
      Field(u"Twice", ctInteger, 0, kColCalcOnWrite, u"", Level == 6 ? u"Qty * 2" : u"Qty * 2"),
  };
  // Wide strings, wide memos, time stamps, big integers and GUIDs appear only from level 4 on.
  if (Level >= 4) {
    fields.push_back(Field(u"Wide", ctWideString, 20, n, Level == 6 ? u"German_CS" : u""));
    fields.push_back(Field(u"WNote", ctWideMemo));
    fields.push_back(Field(u"Stamp", ctTimeStamp, 0, n));
    fields.push_back(Field(u"Big", ctBigInt));
    fields.push_back(Field(u"Guid", ctGuid, 0, n));
  }
  if (Level >= 5) {
    // Procedural text on a table that stores SQL carries its "@".
    fields.push_back(Field(u"Thrice", ctInteger, 0, kColCalcOnWrite, u"", u"@Qty * 3"));
  }
  return fields;
}

}  // namespace

TEST_F(RelationCallsTest, DefinitionsRoundTripAtLevelsSixAndThree) {
  for (const int16_t level : {int16_t(6), int16_t(3)}) {
    SCOPED_TRACE(level);
    // Each level uses its own Dept name, so both passes' tables can coexist in one directory.
    const String dept = level == 6 ? u"Dept" : u"Dept3";
    {
      TableDef d{Info(dept, level), {Field(u"Id", ctRecordId), Field(u"Code", ctInteger), Field(u"Title", ctString, 20)}};
      // Only the level-6 pass defines a key on Dept.
      if (level == 6) d.keys = {Key(u"PK_Dept", true, u"Code")};
      ASSERT_EQ(Create(d), 0) << LastError(sess_);
      // Foreign keys and links find their tables among the open ones.
      ASSERT_GT(Open(dept), 0);
    }
    TableDef d{Info(level == 6 ? u"Staff" : u"Staff3", level), EveryColumnType(level)};
    // Points the link and relation columns at this pass's Dept table.
    for (TZelFieldSpec& f : d.fields)
      if (FieldText(f.SelectOrLink) == u"Dept") SetFieldText(f.SelectOrLink, dept);
    if (level == 6) {
      d.keys = {Key(u"PK_Staff", true, u"Qty"), Key(u"UK_Name", false, u"Name")};
      d.checks = {Check(u"Positive", u"Qty > 0"), Check(u"Cheap", u"Price < 1000")};
      // Keys, checks and a foreign key from Small to Dept.Code with update action 3 are tried only
      // at level 6.
      d.rules = {Rule(u"FK_Dept", u"Dept", u"Code", u"Small", 3, 0)};
    }
    ASSERT_EQ(Create(d), 0) << LastError(sess_);
    // Registered and closed again.
    EXPECT_LE(ZelSessFindRltnHdl(sess_, FieldText(d.info.FileName).c_str()), 0);
    const int16_t rltn = Open(FieldText(d.info.FileName));
    ASSERT_GT(rltn, 0);

    const int16_t t = ZelTableCreate(rltn, u"read");
    ASSERT_GT(t, 0);
    // The cursor must report exactly as many columns as were defined.
    ASSERT_EQ(ZelTableGetNumFields(t), int16_t(d.fields.size()));
    for (size_t i = 0; i < d.fields.size(); ++i) {
      const TZelFieldSpec& given = d.fields[i];
      SCOPED_TRACE(A(FieldText(given.Name)));
      TZelFieldSpec back;
      ASSERT_EQ(ZelTableGetFieldSpec(t, int16_t(i + 1), &back, sizeof back), 0);
      EXPECT_EQ(FieldText(back.Name), FieldText(given.Name));
      EXPECT_EQ(back.FldType, given.FldType);
      // The null byte is the layout's own bit; a primary key's columns are
      // never nullable.
      const bool keyColumn = level == 6 && FieldText(given.Name) == u"Qty";
      // The null-byte bit is masked off before comparing. For Qty at level 6 the nullable bit is
      // removed from the expected options too.
      EXPECT_EQ(back.Options & ~kColHasNullByte, keyColumn ? given.Options & ~kColNullable : given.Options);
      // A record id column reads back Param 1 whatever it was given.
      const int32_t param = given.FldType == ctRecordId ? 1 : given.Param;
      EXPECT_EQ(back.Param, param);
      EXPECT_EQ(FieldText(back.SelectOrLink), FieldText(given.SelectOrLink));
      EXPECT_EQ(FieldText(back.RangeOrFormula), FieldText(given.RangeOrFormula));
    }
    ZelTableDelete(t);

    TZelTableInfo info;
    ASSERT_EQ(ZelRltnGetTableInfo(rltn, &info, sizeof info), 0);
    // Level 6 files end in ".zelt", level 3 files in ".dat".
    EXPECT_EQ(A(path::LastElement(FieldText(info.FileName))), A(FieldText(d.info.FileName)) + (level == 6 ? ".zelt" : ".dat"));
    EXPECT_EQ(info.Level, level);
    // The old header keeps no capacity.
    if (level == 6) EXPECT_EQ(info.Capacity, 100);
    EXPECT_EQ(info.EncryptionMethod, uint8_t(temNone));

    ASSERT_EQ(ZelRltnGetCheckCount(rltn), int16_t(d.checks.size()));
    for (size_t i = 0; i < d.checks.size(); ++i) {
      TZelCheckSpec back;
      // Checks are read back by index starting at 0.
      ASSERT_EQ(ZelRltnGetCheckSpec(rltn, int16_t(i), &back, sizeof back), 0);
      EXPECT_EQ(A(FieldText(back.Name)), A(FieldText(d.checks[i].Name)));
      EXPECT_EQ(A(FieldText(back.SearchCondition)), A(FieldText(d.checks[i].SearchCondition)));
    }
    ASSERT_EQ(ZelRltnGetIntegrityRuleCount(rltn), int16_t(d.rules.size()));
    for (size_t i = 0; i < d.rules.size(); ++i) {
      TZelIntegrityRuleSpec back;
      // Integrity rules are read back by index starting at 1, unlike checks.
      ASSERT_EQ(ZelRltnGetIntegrityRuleSpec(rltn, int16_t(i + 1), &back, sizeof back), 0);
      EXPECT_EQ(A(FieldText(back.Name)), A(FieldText(d.rules[i].Name)));
      EXPECT_EQ(A(FieldText(back.MasterTable)), A(FieldText(d.rules[i].MasterTable)));
      EXPECT_EQ(A(FieldText(back.MasterIndexSpec)), A(FieldText(d.rules[i].MasterIndexSpec)));
      EXPECT_EQ(A(FieldText(back.IndexSpec)), A(FieldText(d.rules[i].IndexSpec)));
      // The insert action repeats the update action.
      EXPECT_EQ(back.InsertAction, d.rules[i].UpdateAction);
      EXPECT_EQ(back.UpdateAction, d.rules[i].UpdateAction);
      EXPECT_EQ(back.DeleteAction, d.rules[i].DeleteAction);
    }
    char16_t names[512];
    ASSERT_EQ(ZelRltnGetIndexNames(rltn, names, 511), 0);
    // "PK_Staff,UK_Name" is 8 + 1 + 7 = 16 characters, so only that prefix is compared. At level 3
    // both sides are empty.
    EXPECT_EQ(Text(names).substr(0, level == 6 ? 16 : 0), level == 6 ? "PK_Staff,UK_Name" : "");
    for (const TZelKeySpec& key : d.keys) {
      char16_t desc[256];
      const int16_t kind = ZelRltnGetIndexDesc(rltn, FieldText(key.Name).c_str(), desc, 255, true, 0);
      // Kind 2 marks the primary key and 1 the other unique key. The description is the key's
      // column list.
      EXPECT_EQ(kind, key.IsPrimaryKey ? 2 : 1) << A(FieldText(key.Name)) << " " << LastError(sess_);
      EXPECT_EQ(Text(desc), A(FieldText(key.Fields)));
    }
  }
}

// ---- refusals ----------------------------------------------------------------------------------

TEST_F(RelationCallsTest, RefusedDefinitionsLeaveNoFileAndTellWhy) {
  CreateDept();
  // Dept must be open for the rule and relation cases to find it.
  ASSERT_GT(Open(u"Dept"), 0);
  const std::vector<TZelFieldSpec> good = {Field(u"Id", ctRecordId), Field(u"Name", ctString, 20),
                                           Field(u"Qty", ctInteger)};
  // Each case starts from a copy of the good three-column definition and applies one change to it.
  auto with = [&](std::function<void(TableDef&)> Change) {
    TableDef d{Info(u"Bad", 6), good};
    Change(d);
    return d;
  };
  const struct {
    const char* name;
    TableDef def;
    // Case "string too wide", for example, expects any negative code, while "rule table" expects
    // exactly -88.
    int16_t engineCode;  // 0: any engine error
  } cases[] = {
      {"type 0", with([](TableDef& d) { d.fields.push_back(Field(u"T0", 0)); }), 49},
      {"type 14", with([](TableDef& d) { d.fields.push_back(Field(u"T14", 14)); }), 49},
      {"type 15", with([](TableDef& d) { d.fields.push_back(Field(u"T15", 15)); }), 49},
      {"type 22", with([](TableDef& d) { d.fields.push_back(Field(u"T22", 22)); }), 49},
      {"negative type", with([](TableDef& d) { d.fields.push_back(Field(u"Tm", -3)); }), 49},
      {"encryption 99", with([](TableDef& d) { d.info.EncryptionMethod = 99; }), 49},
      {"unknown collation", with([](TableDef& d) { SetFieldText(d.fields[1].SelectOrLink, u"Klingon"); }), 0},
      {"string width 0", with([](TableDef& d) { d.fields[1].Param = 0; }), 0},
      {"negative string width", with([](TableDef& d) { d.fields[1].Param = -5; }), 0},
      {"string too wide", with([](TableDef& d) { d.fields[1].Param = 100000; }), 0},
      {"wide string too wide", with([](TableDef& d) { d.fields.push_back(Field(u"W", ctWideString, 40000)); }), 0},
      {"float scale", with([](TableDef& d) { d.fields.push_back(Field(u"F", ctFloat, -70000)); }), 49},
      {"nullable record id", with([](TableDef& d) { d.fields[0].Options = kColNullable; }), 0},
      {"check text", with([](TableDef& d) { d.checks = {Check(u"C", u"Qty >")}; }), 0},
      {"check column", with([](TableDef& d) { d.checks = {Check(u"C", u"Nope > 1")}; }), 0},
      {"formula", with([](TableDef& d) { d.fields.push_back(Field(u"F", ctInteger, 0, 1, u"", u"Qty +")); }), 0},
      {"key column", with([](TableDef& d) { d.keys = {Key(u"K", true, u"Nope")}; }), 0},
      {"rule table", with([](TableDef& d) { d.rules = {Rule(u"R", u"Nowhere", u"Code", u"Qty", 0, 0)}; }), 88},
      {"rule columns", with([](TableDef& d) { d.rules = {Rule(u"R", u"Dept", u"Nope", u"Qty", 0, 0)}; }), 0},
      {"id index", with([](TableDef& d) { SetFieldText(d.fields[0].SelectOrLink, u"(Nope"); }), 0},
      {"relation without table", with([](TableDef& d) { d.fields.push_back(Field(u"Rel", ctRelation)); }), 0},
      {"relation leaving the directory",
       with([](TableDef& d) { d.fields.push_back(Field(u"../x", ctRelation, 0, 0, u"Dept")); }), 0},
      {"enum value", with([](TableDef& d) { d.fields.push_back(Field(u"E", ctEnum, 0, 0, String(41, u'v') + u",c")); }), 173},
      {"duplicate column", with([](TableDef& d) { d.fields.push_back(Field(u"Qty", ctInteger)); }), 0},
      {"no name", with([](TableDef& d) { SetFieldText(d.info.FileName, u""); }), 0},
      // Texts are read up to their capacity when the caller left no zero.
      {"file name filling its field",
       with([](TableDef& d) { std::fill(std::begin(d.info.FileName), std::end(d.info.FileName), u'f'); }), 0},
      {"no columns", with([](TableDef& d) { d.fields.clear(); }), 0},
  };
  // The directory snapshot taken before the cases. After each refusal the directory must match it
  // again.
  const std::set<std::string> before = Files();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's code, so a stale error cannot satisfy this case's check.
    Local(sess_).Services()->ClearLastError();
    // Every case is refused with the same call result. The engine's reason shows only in the last
    // error.
    EXPECT_EQ(Create(c.def), kCannotCreateTable);
    if (c.engineCode)
      EXPECT_EQ(LastCode(), -c.engineCode) << LastError(sess_);
    else
      EXPECT_LT(LastCode(), 0) << LastError(sess_);
    // A refusal leaves no file behind.
    EXPECT_EQ(Files(), before);
  }
  // Lists that are no lists fail before anything is made.
  const TZelTableInfo info = Info(u"Bad", 6);
  // A negative column count is refused.
  EXPECT_EQ(ZelSessCreateTable(sess_, &info, u"", -1, good.data(), 0, nullptr, 0, nullptr, 0, nullptr),
            kCannotCreateTable);
  // A positive column count with a null list is refused.
  EXPECT_EQ(ZelSessCreateTable(sess_, &info, u"", 3, nullptr, 0, nullptr, 0, nullptr, 0, nullptr), kCannotCreateTable);
  // One key announced with a null key list is refused.
  EXPECT_EQ(ZelSessCreateTable(sess_, &info, u"", 3, good.data(), 1, nullptr, 0, nullptr, 0, nullptr),
            kCannotCreateTable);
  // A negative check count is refused.
  EXPECT_EQ(ZelSessCreateTable(sess_, &info, u"", 3, good.data(), 0, nullptr, -2, nullptr, 0, nullptr),
            kCannotCreateTable);
  // A missing table info is refused, and this refusal sets -49 as the last code.
  EXPECT_EQ(ZelSessCreateTable(sess_, nullptr, u"", 3, good.data(), 0, nullptr, 0, nullptr, 0, nullptr),
            kCannotCreateTable);
  EXPECT_EQ(LastCode(), -49);
  EXPECT_EQ(Files(), before);
  // The good definition itself is fine.
  EXPECT_EQ(Create(TableDef{info, good}), 0) << LastError(sess_);
}

// ---- restructuring ----------------------------------------------------------------------------

TEST_F(RelationCallsTest, RestructureKeepsEveryRecordsValues) {
  // A level-4 table whose check uses the braced column reference "{Qty}".
  TableDef d{Info(u"Goods", 4),
             {Field(u"Id", ctRecordId), Field(u"Name", ctString, 20), Field(u"Qty", ctInteger), Field(u"Price", ctFloat, 2),
              Field(u"Old", ctString, 10)},
             {},
             {Check(u"Positive", u"{Qty} > 0")}};
  ASSERT_EQ(Create(d), 0) << LastError(sess_);
  const int16_t rltn = Open(u"Goods");
  int16_t t = ZelTableCreate(rltn, u"fill");
  ASSERT_GT(t, 0);
  const std::vector<std::array<const char16_t*, 4>> rows = {
      {u"Apple", u"3", u"1.25", u"a"}, {u"Pear", u"7", u"2.5", u"b"}, {u"Plum", u"11", u"0.75", u"c"}};
  // Three rows fill columns 2..5: Name, Qty, Price and Old.
  for (const auto& row : rows) Append(t, {{2, row[0]}, {3, row[1]}, {4, row[2]}, {5, row[3]}});
  // The cursor is deleted before restructuring, because a live cursor makes the restructure fail
  // with -175.
  ZelTableDelete(t);

  // Renamed, retyped, dropped and added columns, a new key, a new level;
  // the check's column reference follows the new level's form.
  TableDef n{Info(u"Goods", 6),
             {Field(u"Id", ctRecordId, 0, 0, u"", u"", 1), Field(u"New", ctWideString, 10, kColNullable),
              Field(u"Title", ctWideString, 20, 0, u"", u"", 2), Field(u"Qty", ctBigInt, 0, 0, u"", u"", 3),
              Field(u"Price", ctFloat, 2, 0, u"", u"", 4)},
             {Key(u"ByQty", true, u"Qty")},
             {Check(u"Positive", u"{Qty} > 0")}};
  // Although given as "{Qty} > 0", the check comes back at level 6 as "[Qty] > 0".
  ASSERT_EQ(Restructure(rltn, n), 0) << LastError(sess_);
  TZelCheckSpec check;
  ASSERT_EQ(ZelRltnGetCheckSpec(rltn, 0, &check, sizeof check), 0);
  EXPECT_EQ(A(FieldText(check.SearchCondition)), "[Qty] > 0");
  char16_t desc[64];
  EXPECT_EQ(ZelRltnGetIndexDesc(rltn, u"ByQty", desc, 63, true, 0), 2);
  t = ZelTableCreate(rltn, u"read");
  ASSERT_GT(t, 0);
  EXPECT_EQ(ZelTableGetRltnVersion(t), 6);
  // Column 4 is Qty, now a big integer taken from old column 3.
  EXPECT_EQ(ZelTableGetDataType(t, 4), ctBigInt);
  ASSERT_EQ(ZelTableGetRowCount(t), 3);
  // The walk stops after three records, or earlier if a move fails.
  int i = 0;
  for (int32_t r = ZelTableFirst(t); r >= 0 && i < 3; r = ZelTableMoveBy(t, 1), ++i) {
    // Ids 1..3 survive as column 1.
    EXPECT_EQ(Value(t, 1), std::to_string(i + 1));
    // New has No 0, so it starts empty in every record.
    EXPECT_EQ(Value(t, 2), "");
    // Title takes old column 2 (Name), Qty old column 3 and Price old column 4. Old has no
    // successor and is dropped.
    EXPECT_EQ(Value(t, 3), A(rows[size_t(i)][0]));
    EXPECT_EQ(Value(t, 4), A(rows[size_t(i)][1]));
    EXPECT_EQ(Value(t, 5), A(rows[size_t(i)][2]));
  }
  // Exactly three records must have been visited.
  EXPECT_EQ(i, 3);
  ZelTableDelete(t);

  // And back below level 5: the check's reference is braced again.
  TableDef back{Info(u"Goods", 4),
                {Field(u"Id", ctRecordId, 0, 0, u"", u"", 1), Field(u"Title", ctString, 20, 0, u"", u"", 3),
                 Field(u"Qty", ctInteger, 0, 0, u"", u"", 4)},
                {},
                {Check(u"Positive", u"[Qty] > 0")}};
  // The Nos refer to the level-6 columns: 3 is Title and 4 is Qty. Title returns to an 8-bit
  // string and Qty to an integer.
  ASSERT_EQ(Restructure(rltn, back), 0) << LastError(sess_);
  ASSERT_EQ(ZelRltnGetCheckSpec(rltn, 0, &check, sizeof check), 0);
  // Although given as "[Qty] > 0", the check comes back below level 5 as "{Qty} > 0".
  EXPECT_EQ(A(FieldText(check.SearchCondition)), "{Qty} > 0");
  // The record count survives both restructures.
  EXPECT_EQ(ZelRltnRecordCount(rltn), 3);
}

TEST_F(RelationCallsTest, RefusedRestructuresLeaveTheTableAsItWas) {
  CreateDept();
  ASSERT_GT(Open(u"Dept"), 0);
  TableDef d{Info(u"Staff", 6),
             {Field(u"Id", ctRecordId), Field(u"Name", ctString, 20), Field(u"Depts", ctRelation, 0, 0, u"Dept")}};
  ASSERT_EQ(Create(d), 0) << LastError(sess_);
  const int16_t rltn = Open(u"Staff");
  const int16_t t = ZelTableCreate(rltn, u"fill");
  Append(t, {{2, u"Ann"}});
  ZelTableDelete(t);
  // An unchanged definition: every column's No names its own current column.
  const TableDef same{Info(u"Staff", 6),
                      {Field(u"Id", ctRecordId, 0, 0, u"", u"", 1), Field(u"Name", ctString, 20, 0, u"", u"", 2),
                       Field(u"Depts", ctRelation, 0, 0, u"Dept", u"", 3)}};
  // Each case copies the unchanged definition and applies one change to it.
  auto with = [&](std::function<void(TableDef&)> Change) {
    TableDef c = same;
    Change(c);
    return c;
  };
  const struct {
    const char* name;
    TableDef def;
    int16_t engineCode;
  } cases[] = {
      {"level 3 with a check",
       with([](TableDef& c) {
         // At level 3 the relation column is dropped and a check is added, which that level
         // refuses with -117.
         c.info.Level = 3;
         c.fields.pop_back();
         c.checks = {Check(u"C", u"{Name} <> ''")};
       }),
       117},
      {"old column beyond the table", with([](TableDef& c) { c.fields[1].No = 4; }), 49},
      {"negative old column", with([](TableDef& c) { c.fields[1].No = -1; }), 49},
      {"an old column twice", with([](TableDef& c) { c.fields[1].No = 1; }), 49},
      {"type 14", with([](TableDef& c) { c.fields.push_back(Field(u"X", 14)); }), 49},
      {"relation column renamed", with([](TableDef& c) { SetFieldText(c.fields[2].Name, u"Units"); }), 117},
      {"bad check", with([](TableDef& c) { c.checks = {Check(u"C", u"Name >")}; }), 0},
  };
  // Files and record count must stay as they were after every refused case.
  const std::set<std::string> before = Files();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's code, so a stale error cannot satisfy this case's check.
    Local(sess_).Services()->ClearLastError();
    EXPECT_EQ(Restructure(rltn, c.def), kRestructureFailed);
    if (c.engineCode)
      EXPECT_EQ(LastCode(), -c.engineCode) << LastError(sess_);
    else
      EXPECT_LT(LastCode(), 0) << LastError(sess_);
    EXPECT_EQ(Files(), before);
    // The single record appended earlier must still be there.
    EXPECT_EQ(ZelRltnRecordCount(rltn), 1);
  }
  // A missing table info is refused.
  EXPECT_EQ(ZelRltnRestructure(rltn, nullptr, u"", 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr),
            kRestructureFailed);
  // A negative column count is refused.
  EXPECT_EQ(ZelRltnRestructure(rltn, &same.info, u"", -1, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr),
            kRestructureFailed);

  // Not while a cursor uses the table.
  const int16_t busy = ZelTableCreate(rltn, u"busy");
  // A live cursor on the table must stay open while the next restructure is tried.
  ASSERT_GT(busy, 0);
  EXPECT_EQ(Restructure(rltn, same), kRestructureFailed);
  // The busy table is refused with -175, not with a definition error.
  EXPECT_EQ(LastCode(), -175);
  ZelTableDelete(busy);
  // Once the cursor is gone, the same definition passes and the record stays.
  EXPECT_EQ(Restructure(rltn, same), 0) << LastError(sess_);
  EXPECT_EQ(ZelRltnRecordCount(rltn), 1);
}

// ---- another process ---------------------------------------------------------------------------

namespace {
// These two variables carry the database directory and the pipe descriptors to the spawned copy of
// the test binary.
constexpr const char* kHoldDir = "ZEL_CLIENT_HOLD_DIR";
constexpr const char* kHoldPipes = "ZEL_CLIENT_HOLD_PIPES";

bool WaitByte(int Fd, char Expected) {
  pollfd p{Fd, POLLIN, 0};
  char c = 0;
  // Waits up to 20000 milliseconds for one byte, then checks that it is the expected one. A
  // timeout, a failed read or a different byte all give false.
  return poll(&p, 1, 20000) == 1 && read(Fd, &c, 1) == 1 && c == Expected;
}
}  // namespace

// Run by the test below in a process of its own: opens the table "Staff"
// of the database it is told, says so, and holds it until told to stop.
TEST_F(RelationCallsTest, ChildProcessHoldsATable) {
  // Without both variables the test skips, so it runs only when RestructureWaitsForOtherProcesses
  // spawns it.
  const char* dir = std::getenv(kHoldDir);
  const char* pipes = std::getenv(kHoldPipes);
  if (!dir || !pipes) GTEST_SKIP() << "run by RestructureWaitsForOtherProcesses";
  int in = -1, out = -1;
  // The text has the form "in,out": the read end of the parent-to-child pipe, then the write end
  // of the child-to-parent pipe.
  ASSERT_EQ(std::sscanf(pipes, "%d,%d", &in, &out), 2);
  const int16_t h = OpenSession(U(dir));
  ASSERT_GT(ZelSessOpenTable(h, u"Staff", u"", 15, 0, 0), 0) << LastError(h);
  // Sends 'o' only after the table is open, so the parent restructures against a table that is
  // really held.
  ASSERT_EQ(write(out, "o", 1), 1);
  // Keeps the table open until the parent sends 'c'. The process then ends, and its exit status
  // tells the parent whether these assertions held.
  ASSERT_TRUE(WaitByte(in, 'c'));
}

TEST_F(RelationCallsTest, RestructureWaitsForOtherProcesses) {
  TableDef d{Info(u"Staff", 6), {Field(u"Id", ctRecordId), Field(u"Name", ctString, 20)}};
  ASSERT_EQ(Create(d), 0) << LastError(sess_);
  const int16_t rltn = Open(u"Staff");

  // Two pipes: toChild carries 'c' to the child, toParent carries 'o' back.
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  // The child gets the read end of toChild and the write end of toParent through its environment.
  const pid_t pid = SpawnTest("RelationCallsTest.ChildProcessHoldsATable",
                              {std::string(kHoldDir) + "=" + dir_.Path(),
                               std::string(kHoldPipes) + "=" + std::to_string(toChild[0]) + "," +
                                   std::to_string(toParent[1])});
  ASSERT_GT(pid, 0);
  // The parent closes the ends it does not use.
  close(toChild[0]);
  close(toParent[1]);
  const bool held = WaitByte(toParent[0], 'o');
  EXPECT_TRUE(held);

  TableDef n{Info(u"Staff", 6),
             {Field(u"Id", ctRecordId, 0, 0, u"", u"", 1), Field(u"Name", ctString, 30, 0, u"", u"", 2)}};
  if (held) {
    // The restructure is tried only if the child reported holding the table, to keep the test from
    // depending on timing.
    EXPECT_EQ(Restructure(rltn, n), kRestructureFailed);
    EXPECT_LT(LastCode(), 0);
  }
  // Telling the child to stop comes before waitpid, otherwise the parent would wait forever.
  EXPECT_EQ(write(toChild[1], "c", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Exit status 0 means the child's own assertions passed.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(toChild[1]);
  close(toParent[0]);
  // Once it is gone the table is ours to change.
  EXPECT_EQ(Restructure(rltn, n), 0) << LastError(sess_);
}

// ---- indexes ------------------------------------------------------------------------------------

TEST_F(RelationCallsTest, IndexesThroughTheCalls) {
  TableDef d{Info(u"Goods", 6),
             {Field(u"Id", ctRecordId), Field(u"Name", ctString, 20), Field(u"Qty", ctInteger)},
             {Key(u"PK_Goods", true, u"Id")}};
  ASSERT_EQ(Create(d), 0) << LastError(sess_);
  const int16_t rltn = Open(u"Goods");
  const int16_t t = ZelTableCreate(rltn, u"fill");
  // The rows are appended with Qty out of order: 7, 3, 11.
  for (const auto& [name, qty] : std::vector<std::pair<const char16_t*, const char16_t*>>{
           {u"Pear", u"7"}, {u"Apple", u"3"}, {u"Plum", u"11"}})
    Append(t, {{2, name}, {3, qty}});

  // ByQty is unique and ByName is not, which ZelRltnGetIndexDesc reports as kinds 1 and 0.
  ASSERT_EQ(ZelRltnCreateIndex(rltn, u"ByQty", u"Qty", true, 0, nullptr), 0) << LastError(sess_);
  ASSERT_EQ(ZelRltnCreateIndex(rltn, u"ByName", u"Name", false, 0, nullptr), 0) << LastError(sess_);
  char16_t names[256];
  ASSERT_EQ(ZelRltnGetIndexNames(rltn, names, 255), 0);
  // Commas around the list let each find match whole names only.
  const std::string list = "," + Text(names) + ",";
  EXPECT_NE(list.find(",ByQty,"), std::string::npos) << list;
  EXPECT_NE(list.find(",ByName,"), std::string::npos) << list;
  EXPECT_NE(list.find(",PK_Goods,"), std::string::npos) << list;
  // Cut at the caller's maximum.
  char16_t cut[8];
  // With a maximum of 4, the first four characters of the full list come back.
  ASSERT_EQ(ZelRltnGetIndexNames(rltn, cut, 4), 0);
  EXPECT_EQ(Text(cut), Text(names).substr(0, 4));

  char16_t desc[64];
  EXPECT_EQ(ZelRltnGetIndexDesc(rltn, u"PK_Goods", desc, 63, true, 0), 2);
  EXPECT_EQ(ZelRltnGetIndexDesc(rltn, u"ByQty", desc, 63, true, 0), 1);
  EXPECT_EQ(Text(desc), "Qty");
  EXPECT_EQ(ZelRltnGetIndexDesc(rltn, u"ByName", desc, 63, true, 0), 0);
  EXPECT_EQ(Text(desc), "Name");
  EXPECT_EQ(ZelRltnGetIndexDesc(rltn, u"Nope", desc, 63, true, 0), kIndexDoesNotExist);
  // The physical name of ByQty is given as ByQty itself.
  EXPECT_EQ(ZelRltnGetRealIndexName(rltn, u"ByQty", desc, 63), 0);
  EXPECT_EQ(Text(desc), "ByQty");

  // The unique index finds a record by its key.
  TZelCursor& cursor = static_cast<TZelCursor&>(*Cursors()->Get(t));
  // A zeroed image the size of a record serves as the search key.
  std::vector<uint8_t> key(size_t(cursor.GetRecordSize()));
  // Only Qty, column 3, is set in the key image, to 11, Plum's value.
  cursor.GetRelation()->SetInt32(key.data(), 3, 11, false);
  bool exact = true;
  // ZelTableLocateRec2 moves the cursor, so Value then reads the found record.
  const int32_t found = ZelTableLocateRec2(t, u"ByQty", key.data(), int32_t(key.size()), 1, exact);
  ASSERT_GT(found, 0) << LastError(sess_);
  EXPECT_EQ(Value(t, 2), "Plum");

  // Refreshing one index, all indexes (null name) or an unknown name: only the last fails.
  EXPECT_EQ(ZelRltnRefreshIndex(rltn, u"ByQty", nullptr), 0) << LastError(sess_);
  EXPECT_EQ(ZelRltnRefreshIndex(rltn, nullptr, nullptr), 0) << LastError(sess_);
  EXPECT_EQ(ZelRltnRefreshIndex(rltn, u"Nope", nullptr), kIndexDoesNotExist);
  exact = true;
  // After the refresh, the same key finds the same record.
  EXPECT_EQ(ZelTableLocateRec2(t, u"ByQty", key.data(), int32_t(key.size()), 1, exact), found);

  // Refusals: a definition the engine cannot read, a name that is no
  // index, an index the table keeps for itself.
  EXPECT_EQ(ZelRltnCreateIndex(rltn, u"Bad", u"Nope", false, 0, nullptr), kInvalidIndexDefinition);
  EXPECT_LT(LastCode(), 0);
  // Reusing the name ByQty is refused as well.
  EXPECT_EQ(ZelRltnCreateIndex(rltn, u"ByQty", u"Qty", false, 0, nullptr), kInvalidIndexDefinition);
  // An unknown name is refused before the engine is asked, so the last code stays 0.
  EXPECT_EQ(ZelRltnDeleteIndex(rltn, u"Nope"), kIndexDoesNotExist);
  EXPECT_EQ(LastCode(), 0);
  // The primary key cannot be deleted.
  EXPECT_EQ(ZelRltnDeleteIndex(rltn, u"PK_Goods"), kCannotDeleteIndex);

  ZelTableDelete(t);
  // With the cursor deleted, ByQty can be dropped; afterwards it is neither described nor listed.
  EXPECT_EQ(ZelRltnDeleteIndex(rltn, u"ByQty"), 0) << LastError(sess_);
  EXPECT_EQ(ZelRltnGetIndexDesc(rltn, u"ByQty", desc, 63, true, 0), kIndexDoesNotExist);
  ASSERT_EQ(ZelRltnGetIndexNames(rltn, names, 255), 0);
  EXPECT_EQ(("," + Text(names) + ",").find(",ByQty,"), std::string::npos);
}

// ---- the link model and relation columns -------------------------------------------------------------

namespace {

// Dept is the parent of Emp through the link Boss. Proj relates to Emp through Staff and to Dept
// through Depts, the latter named with its file extension.
class LinkedTablesTest : public RelationCallsTest {
 protected:
  void SetUp() override {
    RelationCallsTest::SetUp();
    CreateDept();
    dept_ = Open(u"Dept");
    TableDef emp{Info(u"Emp", 6), {Field(u"Id", ctRecordId), Field(u"Name", ctString, 20), Field(u"Boss", ctLink, 0, 0, u"Dept")}};
    ASSERT_EQ(Create(emp), 0) << LastError(sess_);
    emp_ = Open(u"Emp");
    TableDef proj{Info(u"Proj", 6),
                  {Field(u"Id", ctRecordId), Field(u"Name", ctString, 20), Field(u"Staff", ctRelation, 0, 0, u"Emp"),
                   Field(u"Depts", ctRelation, 0, 0, u"Dept.zelt")}};
    ASSERT_EQ(Create(proj), 0) << LastError(sess_);
    proj_ = Open(u"Proj");
  }
  TZelAdlModel& Model() { return Catalog(sess_).AdlModel(); }
  // Puts employee EmpId on the staff of project ProjId (record ids): a pair
  // appended to the link table of Proj.Staff. The link table's handle.
  int16_t AddStaff(const char16_t* ProjId, const char16_t* EmpId) {
    // Proj!rel_Staff, the link table behind Proj.Staff, is found open without being opened here.
    const int16_t link = ZelSessFindRltnHdl(sess_, u"Proj!rel_Staff");
    EXPECT_GT(link, 0);
    const int16_t l = ZelTableCreate(link, u"link");
    EXPECT_GT(l, 0);
    // In the link table, column 1 holds the project's record id and column 2 the employee's.
    if (l > 0) Append(l, {{1, ProjId}, {2, EmpId}});
    ZelTableDelete(l);
    // The link table's handle is returned even though the cursor on it has been deleted.
    return link;
  }

  int16_t dept_ = 0, emp_ = 0, proj_ = 0;
};

}  // namespace

TEST_F(LinkedTablesTest, ParentRelationsAndTheirLinkTexts) {
  // Dept -> Emp (Boss) -> Task (Owner).
  TableDef task{Info(u"Task", 6),
                {Field(u"Id", ctRecordId), Field(u"Name", ctString, 20), Field(u"Owner", ctLink, 0, 0, u"Emp")}};
  ASSERT_EQ(Create(task), 0) << LastError(sess_);
  // Task hangs below Emp, so Dept is two steps above it.
  const int16_t task_ = Open(u"Task");
  // None of the calls may move the model's primary relation.
  const TZelRltnIdx primaryBefore = Model().PrimaryRltnIdx();
  char16_t parent[64], child[64];
  const struct {
    const char* name;
    int16_t rltn, primary;
    int16_t answer;  // 2: the parent is the primary relation; 1: another
    const char* parentText;
    const char* childText;
  } cases[] = {
      // A link column of the child holds the parent's record ids.
      {"link column", emp_, dept_, 2, "Id", "Boss"},
      // Through a relation column of the parent (its link table between).
      {"relation column of the parent", emp_, proj_, 2, "Staff", ""},
      // Through a relation column of the child itself.
      {"relation column of the child", proj_, emp_, 2, "", "Staff"},
      // Parents below the primary relation.
      {"link column below the primary", task_, dept_, 1, "Id", "Owner"},
      {"relation column of the child below the primary", proj_, task_, 1, "", "Staff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both buffers are filled with '#' before each call, so an empty expected text proves a zero
    // was written.
    std::fill(std::begin(parent), std::end(parent), u'#');
    std::fill(std::begin(child), std::end(child), u'#');
    // The answer is 2 when the parent is the primary relation and 1 otherwise, with the column
    // texts of each side.
    EXPECT_EQ(ZelRltnGetMasterLink(c.rltn, c.primary, parent, child, 63, 63), c.answer) << LastError(sess_);
    EXPECT_EQ(Text(parent), c.parentText);
    EXPECT_EQ(Text(child), c.childText);
    EXPECT_EQ(Model().PrimaryRltnIdx(), primaryBefore);
  }
}

TEST_F(LinkedTablesTest, SmallBuffersAndThePrimaryRelationAfterwards) {
  // The model's primary relation is Dept before, during failures and after.
  ASSERT_EQ(Model().SetPrimaryRltnIdx(TZelCatalog::GetRltnIdx(dept_)), 0);
  char16_t parent[16], child[16];
  std::fill(std::begin(parent), std::end(parent), u'#');
  std::fill(std::begin(child), std::end(child), u'#');
  // Texts are never cut: a column list cut short names other columns.
  EXPECT_EQ(ZelRltnGetMasterLink(emp_, proj_, parent, child, 4, 15), kBufferTooSmall);
  // Here the child text is "Staff" with a maximum of 4.
  EXPECT_EQ(ZelRltnGetMasterLink(proj_, emp_, parent, child, 15, 4), kBufferTooSmall);
  // "Id" does not fit in 1 character.
  EXPECT_EQ(ZelRltnGetParentRltn(emp_, parent, child, 1, 15), kBufferTooSmall);
  // "Boss" does not fit in 3 characters.
  EXPECT_EQ(ZelRltnGetParentRltn(emp_, parent, child, 15, 3), kBufferTooSmall);
  // A refused call writes nothing into either buffer.
  EXPECT_TRUE(std::all_of(std::begin(parent), std::end(parent), [](char16_t c) { return c == u'#'; }));
  EXPECT_TRUE(std::all_of(std::begin(child), std::end(child), [](char16_t c) { return c == u'#'; }));
  EXPECT_EQ(Model().PrimaryRltnIdx(), TZelCatalog::GetRltnIdx(dept_));
  // Exact fits work; the parent's handle comes back.
  EXPECT_EQ(ZelRltnGetParentRltn(emp_, parent, child, 2, 4), dept_);
  EXPECT_EQ(Text(parent), "Id");
  EXPECT_EQ(Text(child), "Boss");
  // A child maximum of 0 is enough when the child text is empty.
  EXPECT_EQ(ZelRltnGetMasterLink(emp_, proj_, parent, child, 5, 0), 2);
  EXPECT_EQ(Model().PrimaryRltnIdx(), TZelCatalog::GetRltnIdx(dept_));
  // The primary relation has no parent.
  EXPECT_EQ(ZelRltnGetParentRltn(dept_, parent, child, 15, 15), 0);
  // Handles: either one invalid, or of two sessions.
  const int16_t other = OpenSession(U(dir_.Path()));
  // Emp opened again in a second session, so its handle belongs to another session.
  const int16_t foreign = ZelSessOpenTable(other, u"Emp", u"", 15, 0, 0);
  ASSERT_GT(foreign, 0);
  // Handles from two sessions, a zero handle and a negative handle all give kInvalidSessionHandle.
  EXPECT_EQ(ZelRltnGetMasterLink(emp_, foreign, parent, child, 15, 15), kInvalidSessionHandle);
  EXPECT_EQ(ZelRltnGetMasterLink(emp_, 0, parent, child, 15, 15), kInvalidSessionHandle);
  EXPECT_EQ(ZelRltnGetMasterLink(-1, dept_, parent, child, 15, 15), kInvalidSessionHandle);
  EXPECT_EQ(Model().PrimaryRltnIdx(), TZelCatalog::GetRltnIdx(dept_));
}

TEST_F(LinkedTablesTest, RelationColumnTexts) {
  char16_t buffer[64];
  ASSERT_EQ(ZelRltnFullTextIndexGetIndexNames(proj_, buffer, 63), 0);
  // Proj's relation columns lead to Emp and Dept, listed in column order.
  EXPECT_EQ(ZeroList(buffer, 63), "Emp|Dept|");
  // In "Emp\0Dept\0", index 9 is the extra zero that closes the list.
  EXPECT_EQ(buffer[9], 0);
  // Cut: the last character copied becomes a zero.
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // With a maximum of 6, six characters are written and the sixth becomes a zero. The slot after
  // them keeps its '#'.
  ASSERT_EQ(ZelRltnFullTextIndexGetIndexNames(proj_, buffer, 6), 0);
  EXPECT_EQ(String(buffer, 7), String(u"Emp\0D\0#", 7));
  // A table without relation columns: just the closing zero.
  ASSERT_EQ(ZelRltnFullTextIndexGetIndexNames(emp_, buffer, 63), 0);
  EXPECT_EQ(buffer[0], 0);

  // Only the relation columns leading to the given table are listed: Staff for Emp, Depts for
  // Dept.
  ASSERT_EQ(ZelRltnFullTextIndexGetRelationNames(proj_, emp_, buffer, 63), 0);
  EXPECT_EQ(ZeroList(buffer, 63), "Staff|");
  ASSERT_EQ(ZelRltnFullTextIndexGetRelationNames(proj_, dept_, buffer, 63), 0);
  EXPECT_EQ(ZeroList(buffer, 63), "Depts|");
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // With a maximum of 3, "Dep" and a zero are written, and the next slot keeps its '#'.
  ASSERT_EQ(ZelRltnFullTextIndexGetRelationNames(proj_, dept_, buffer, 3), 0);
  EXPECT_EQ(String(buffer, 5), String(u"Dep\0#", 5));
  // Emp has no relation columns, so nothing leads to Dept and only the closing zero is written.
  ASSERT_EQ(ZelRltnFullTextIndexGetRelationNames(emp_, dept_, buffer, 63), 0);
  EXPECT_EQ(buffer[0], 0);
  const int16_t other = OpenSession(U(dir_.Path()));
  const int16_t foreign = ZelSessOpenTable(other, u"Emp", u"", 15, 0, 0);
  ASSERT_GT(foreign, 0);
  // A handle from another session, and handle 0, are refused as relation handles.
  EXPECT_EQ(ZelRltnFullTextIndexGetRelationNames(proj_, foreign, buffer, 63), kInvalidRelationHandle);
  EXPECT_EQ(ZelRltnFullTextIndexGetRelationNames(proj_, 0, buffer, 63), kInvalidRelationHandle);

  // The column name matches regardless of case: "staff" finds Staff.
  ASSERT_EQ(ZelRltnGetRelationTableName(proj_, u"staff", buffer, 63), 0);
  EXPECT_EQ(Text(buffer), "Proj!rel_Staff.zelt");
  // With a maximum of 8 the name is cut to "Proj!rel".
  ASSERT_EQ(ZelRltnGetRelationTableName(proj_, u"Depts", buffer, 8), 0);
  EXPECT_EQ(Text(buffer), "Proj!rel");
  // Name exists but is not a relation column, so it gets the same answer as a missing column.
  EXPECT_EQ(ZelRltnGetRelationTableName(proj_, u"Name", buffer, 63), kUnknownColumn);
  EXPECT_EQ(ZelRltnGetRelationTableName(proj_, u"Nope", buffer, 63), kUnknownColumn);
  // Rebuilding every index reaches the link tables too.
  EXPECT_EQ(ZelRltnRefreshIndex(proj_, nullptr, nullptr), 0) << LastError(sess_);
}

// A cursor's link texts and look-ups through real link and relation
// columns: Emp.Boss links Dept, Proj.Staff relates Emp and Proj.Depts Dept.
// A link's text is the linked record's key in its table's id index (Dept's
// primary key Code; Emp has none, so its record id).
TEST_F(LinkedTablesTest, CursorLinkTextsAndLinkedRecordIds) {
  const int16_t d = ZelTableCreate(dept_, u"dept");
  ASSERT_GT(d, 0);
  // Dept records with ids 1..3 and codes 10, 20, 30.
  for (const char16_t* code : {u"10", u"20", u"30"}) Append(d, {{2, code}, {3, u"unit"}});
  const int16_t e = ZelTableCreate(emp_, u"emp");
  ASSERT_GT(e, 0);
  // The link is set from Dept's key text: Ann's Boss is Dept record id 2.
  Append(e, {{2, u"Ann"}, {3, u"20"}});
  ASSERT_EQ(Value(e, 3), "20");
  // Bob has no Boss.
  Append(e, {{2, u"Bob"}});
  const int16_t p = ZelTableCreate(proj_, u"proj");
  ASSERT_GT(p, 0);
  Append(p, {{2, u"P1"}});
  // P1 has record id 1 and Bob has record id 2.
  AddStaff(u"1", u"2");  // Bob works on P1

  char16_t text[64];
  const struct {
    const char* name;
    int16_t table, field;
    int32_t id;
    int16_t answer;
    const char* text;
  } infos[] = {
      {"link column", e, 3, 2, 0, "20"},
      {"link column, another record", e, 3, 3, 0, "30"},
      // No record has the id: no text, no failure.
      {"link to no record", e, 3, 99, 0, ""},
      {"relation column to a table with a key", p, 4, 1, 0, "10"},
      {"relation column to a table without a key", p, 3, 2, 0, "2"},
      {"text column", e, 2, 1, kUnknownColumn, ""},
      {"record id column", e, 1, 1, kUnknownColumn, ""},
      {"field 0", e, 0, 1, kUnknownColumn, ""},
      {"field past the last", e, 4, 1, kUnknownColumn, ""},
  };
  for (const auto& c : infos) {
    SCOPED_TRACE(c.name);
    // '#' fill makes an unwritten buffer visible.
    std::fill(std::begin(text), std::end(text), u'#');
    // Only link and relation columns answer. Other column numbers, including 0 and 4 past the last
    // column, give kUnknownColumn.
    EXPECT_EQ(ZelTableGetLinkInfo1(c.table, c.field, c.id, text, 63), c.answer) << LastError(sess_);
    if (c.answer == 0) EXPECT_EQ(Text(text), c.text);
  }
  // A short buffer takes the text cut, and a zero.
  std::fill(std::begin(text), std::end(text), u'#');
  // With a maximum of 1 the buffer holds "2" and a zero, and the slot after stays '#'.
  ASSERT_EQ(ZelTableGetLinkInfo1(e, 3, 2, text, 1), 0);
  EXPECT_EQ(String(text, 3), String(u"2\0#", 3));

  const struct {
    const char* name;
    int16_t table, field;
    const char16_t* idInfo;
    int32_t answer;
    int16_t kind;  // 2 exact, 1 the next key, 0 none
  } finds[] = {
      {"exact key", e, 3, u"20", 2, 2},
      {"first key", e, 3, u"10", 1, 2},
      {"between two keys: the next one", e, 3, u"15", 2, 1},
      {"below every key", e, 3, u"1", 1, 1},
      {"past every key", e, 3, u"99", 0, 0},
      {"relation column, exact", p, 4, u"30", 3, 2},
      {"relation column to a table without a key", p, 3, u"1", 1, 2},
      {"relation column, past every id", p, 3, u"5", 0, 0},
      {"text that is no key", e, 3, u"abc", kRecordDoesNotExist, 0},
  };
  for (const auto& c : finds) {
    SCOPED_TRACE(c.name);
    // -7 is never a valid kind, so the expectation proves the call wrote one.
    int16_t kind = -7;
    // The answer is the linked record id. Kind 2 means an exact key, 1 means the next key above
    // (text "15" gives Dept id 2, code 20), and 0 means none.
    EXPECT_EQ(ZelTableFindLinkedRecordId(c.table, c.field, c.idInfo, kind), c.answer) << LastError(sess_);
    EXPECT_EQ(kind, c.kind);
  }

  // A column that links nothing: -10, and the field number in the error.
  Local(sess_).Services()->ClearLastError();
  int16_t kind = -7;
  // Name links nothing, so the answer is kUnknownColumn, the kind is 0, and the last code is the
  // engine's invalid-parameter code.
  EXPECT_EQ(ZelTableFindLinkedRecordId(e, 2, u"20", kind), kUnknownColumn);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(LastCode(), -err::kInvalidParameterValue);
  EXPECT_NE(LastError(sess_).find("#2"), std::string::npos) << LastError(sess_);
  // Column numbers 0, 4 and -1 all give kUnknownColumn.
  for (int16_t bad : {int16_t(0), int16_t(4), int16_t(-1)}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ZelTableFindLinkedRecordId(e, bad, u"20", kind), kUnknownColumn);
  }

  // The linked table closed: -1, and the table named in the error.
  ZelTableDelete(d);
  ASSERT_EQ(ZelRltnClose(dept_), 0) << LastError(sess_);
  Local(sess_).Services()->ClearLastError();
  // With Dept closed, the call answers -1, sets kind 0 and names Dept in the error.
  EXPECT_EQ(ZelTableFindLinkedRecordId(e, 3, u"20", kind), -1);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(LastCode(), -err::kTableNotFound);
  EXPECT_NE(LastError(sess_).find("Dept"), std::string::npos) << LastError(sess_);
  // Link texts of a closed table are no longer available.
  EXPECT_EQ(ZelTableGetLinkInfo1(e, 3, 2, text, 63), kUnknownColumn);
  // Emp's own columns still answer.
  EXPECT_EQ(ZelTableFindLinkedRecordId(e, 2, u"20", kind), kUnknownColumn);
  ZelTableDelete(e);
  ZelTableDelete(p);
}

// ---- the stored table under a cursor ------------------------------------------------------------------

TEST_F(RelationCallsTest, EmptyUsageAndRecordIds) {
  const int16_t rltn = CreateGoods();
  const int16_t t = ZelTableCreate(rltn, u"ids");
  ASSERT_GT(t, 0);
  auto appendId = [&](const char16_t* Name) {
    Append(t, {{2, Name}});
    return ZelTableGetAutoNo(t);
  };
  // The first record gets id 1.
  EXPECT_EQ(appendId(u"a"), 1);
  // Setting the next id to 100 gives the following record id 100.
  EXPECT_EQ(ZelTableSetNextRecordId(t, 1, 100), 0) << LastError(sess_);
  EXPECT_EQ(appendId(u"b"), 100);
  // Recalculated from the highest id there is.
  EXPECT_EQ(ZelTableSetNextRecordId(t, 1, 500), 0);
  EXPECT_EQ(ZelRltnRecalcAutoInc(rltn), 0) << LastError(sess_);
  EXPECT_EQ(appendId(u"c"), 101);

  // Two sessions hold read locks on the table.
  const int16_t other = OpenSession(U(dir_.Path()));
  const int16_t otherRltn = ZelSessOpenTable(other, u"Goods", u"", 15, 0, 0);
  ASSERT_GT(otherRltn, 0);
  const int16_t otherCursor = ZelTableCreate(otherRltn, u"other");
  ASSERT_GT(otherCursor, 0);
  // Each session takes a read lock, so the usage shows two users, two reads and no writes.
  ASSERT_EQ(ZelTableLock(t, 1, true), 0);
  ASSERT_EQ(ZelTableLock(otherCursor, 1, true), 0);
  TZelTableUsage usage;
  ASSERT_EQ(ZelTableGetUsage(t, &usage), 0) << LastError(sess_);
  EXPECT_EQ(usage.UserCount, 2);
  EXPECT_EQ(usage.ReadCount, 2);
  EXPECT_EQ(usage.WriteCount, 0);
  int inUse = 0;
  // Counts the users marked in use, which must be both sessions.
  for (const TZelTableUserInfo& user : usage.UserInfo) inUse += user.InUse ? 1 : 0;
  EXPECT_EQ(inUse, 2);
  // A null usage buffer is refused as too small.
  EXPECT_EQ(ZelTableGetUsage(t, nullptr), kBufferTooSmall);
  ZelTableUnlock(otherCursor, 1);
  ZelTableUnlock(t, 1);

  // Emptying: refused where the table cannot be changed.
  ZelTableDelete(otherCursor);
  ASSERT_EQ(ZelRltnClose(otherRltn), 0) << LastError(other);
  // Opened with 0 where the others pass 15, this table refuses emptying as read-only and keeps its
  // three records.
  const int16_t readOnly = ZelSessOpenTable(other, u"Goods", u"", 0, 0, 0);
  ASSERT_GT(readOnly, 0) << LastError(other);
  const int16_t r = ZelTableCreate(readOnly, u"ro");
  ASSERT_GT(r, 0);
  EXPECT_EQ(ZelTableEmpty(r), kTableReadOnly);
  EXPECT_EQ(ZelTableGetRowCount(r), 3);
  // Emptying through the writable cursor succeeds and both counts go to 0.
  EXPECT_EQ(ZelTableEmpty(t), 0) << LastError(sess_);
  EXPECT_EQ(ZelTableGetRowCount(t), 0);
  EXPECT_EQ(ZelRltnRecordCount(rltn), 0);
  // The ids start again.
  EXPECT_EQ(appendId(u"d"), 1);
}

TEST_F(RelationCallsTest, CloseWaitsForTheLastCursor) {
  const int16_t rltn = CreateGoods();
  const int16_t t = ZelTableCreate(rltn, u"busy");
  ASSERT_GT(t, 0);
  // The relation refuses to close while a cursor uses it, and the handle stays valid and local.
  EXPECT_EQ(ZelRltnClose(rltn), kCannotDeleteTable);
  EXPECT_EQ(ZelRltnHdlKind(rltn), kLocal);
  EXPECT_EQ(ZelTableDelete(t), 0);
  // After the cursor is deleted, close succeeds.
  EXPECT_EQ(ZelRltnClose(rltn), 0) << LastError(sess_);
  // The handle is stale now.
  EXPECT_EQ(ZelRltnClose(rltn), kInvalidRelationHandle);
  char16_t name[32];
  EXPECT_EQ(ZelRltnGetName(rltn, name, 31, false), kInvalidRelationHandle);
  EXPECT_LE(ZelSessFindRltnHdl(sess_, u"Goods"), 0);
}

// ---- full text ------------------------------------------------------------------------------------------

TEST_F(LinkedTablesTest, FullTextCallsOfATableWithoutIndexes) {
  // Proj has no full-text indexes.
  EXPECT_EQ(ZelRltnGetFullTextIndexCount(proj_), 0);
  TZelFullTextIndexDesc desc;
  // A marker name shows that refused reads write nothing into desc.
  SetFieldText(desc.Name, u"untouched");
  // Positions 1 and 0 are both refused.
  EXPECT_EQ(ZelRltnGetFulltextIndexSpec(proj_, 1, &desc, sizeof desc), kIndexDoesNotExist);
  EXPECT_EQ(ZelRltnGetFulltextIndexSpec(proj_, 0, &desc, sizeof desc), kIndexDoesNotExist);
  EXPECT_EQ(A(FieldText(desc.Name)), "untouched");
  EXPECT_EQ(ZelRltnDeleteFulltextIndex(proj_, u"Words"), kIndexDoesNotExist);
  EXPECT_EQ(ZelRltnRefreshFullTextIndex(proj_, u"Words", nullptr, 0), kIndexDoesNotExist);
  // Making one without its dictionary passes the engine's refusal on.
  EXPECT_EQ(ZelRltnCreateFullTextIndex2(proj_, u"Words", u"Name", u"Dict", u" ,.", nullptr, 0), -18);
  EXPECT_EQ(LastCode(), -zel::err::kTableNotFound);

  // Builds a full-text index of Emp.Name reached through Staff. Each case changes one part of this
  // definition.
  TZelFullTextDefinition def;
  SetFieldText(def.IndexTable, u"Emp");
  SetFieldText(def.Relation, u"Staff");
  SetFieldText(def.FieldList, u"Name;;");
  const struct {
    const char* name;
    std::function<void(TZelFullTextDefinition&)> change;
    int16_t result, engineCode;
  } cases[] = {
      {"index table not open", [](TZelFullTextDefinition& d) { SetFieldText(d.IndexTable, u"Nowhere"); },
       kInvalidRelationHandle, 0},
      {"no such column", [](TZelFullTextDefinition& d) { SetFieldText(d.Relation, u"Nope"); }, kUnknownColumn, -50},
      {"not a relation column", [](TZelFullTextDefinition& d) { SetFieldText(d.Relation, u"Name"); }, kUnknownColumn,
       -50},
      {"column leads elsewhere", [](TZelFullTextDefinition& d) { SetFieldText(d.Relation, u"Depts"); },
       kUnknownColumn, -50},
      // The catalog's build fails: no success is reported.
      {"a field that is no column", [](TZelFullTextDefinition& d) { SetFieldText(d.FieldList, u"Nope;;"); },
       kEngineError, -50},
      // Proj has no records: nothing new is found, which is no failure.
      {"built", [](TZelFullTextDefinition&) {}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Local(sess_).Services()->ClearLastError();
    TZelFullTextDefinition d = def;
    c.change(d);
    // The call result and the last engine code are both fixed for each case, with 0 meaning no
    // engine error.
    EXPECT_EQ(ZelRltnCreateFullTextIndex(proj_, &d, sizeof d, nullptr), c.result);
    EXPECT_EQ(LastCode(), c.engineCode) << LastError(sess_);
  }
  // A size one byte short, or a null definition, is refused as too small.
  EXPECT_EQ(ZelRltnCreateFullTextIndex(proj_, &def, sizeof def - 1, nullptr), kBufferTooSmall);
  EXPECT_EQ(ZelRltnCreateFullTextIndex(proj_, nullptr, sizeof def, nullptr), kBufferTooSmall);
}

// ---- the handle sweep ------------------------------------------------------------------------------------

TEST_F(RelationCallsTest, EveryCallAnswersHandlesThatNameNoRelation) {
  const TableDef d = Goods(u"Goods");
  const int16_t live = CreateGoods();
  // Gone is created, opened and closed again, so its handle is stale.
  const int16_t stale = CreateGoods(u"Gone");
  ASSERT_EQ(ZelRltnClose(stale), 0);
  // A relation index of this session that holds no relation.
  const int16_t forged = int16_t((sess_ - 1) * 256 + 200);

  // The buffers are filled with '#' so any write by a refused call is visible afterwards.
  char16_t text[64];
  std::fill(std::begin(text), std::end(text), u'#');
  char16_t other[64];
  std::fill(std::begin(other), std::end(other), u'#');
  // info is named "Changed" so a write by GetTableInfo would show up.
  TZelTableInfo info = Info(u"Changed", 6);
  TZelCheckSpec check;
  TZelIntegrityRuleSpec rule;
  TZelFullTextIndexDesc desc;
  TZelFullTextDefinition def;
  const struct {
    const char* name;
    std::function<int32_t(int16_t)> call;
    int32_t invalid;
  } calls[] = {
      {"Restructure",
       [&](int16_t h) {
         return ZelRltnRestructure(h, &info, u"", int32_t(d.fields.size()), d.fields.data(), 0, nullptr, 0, nullptr, 0,
                                   nullptr, nullptr);
       },
       kInvalidRelationHandle},
      {"GetName", [&](int16_t h) { return ZelRltnGetName(h, text, 63, true); }, kInvalidRelationHandle},
      {"GetTableInfo", [&](int16_t h) { return ZelRltnGetTableInfo(h, &info, sizeof info); }, kInvalidRelationHandle},
      {"RecordCount", [&](int16_t h) { return ZelRltnRecordCount(h); }, kInvalidTableHandle},
      {"GetCheckCount", [&](int16_t h) { return ZelRltnGetCheckCount(h); }, kInvalidRelationHandle},
      {"GetCheckSpec", [&](int16_t h) { return ZelRltnGetCheckSpec(h, 0, &check, sizeof check); },
       kInvalidRelationHandle},
      {"GetIntegrityRuleCount", [&](int16_t h) { return ZelRltnGetIntegrityRuleCount(h); }, kInvalidRelationHandle},
      {"GetIntegrityRuleSpec", [&](int16_t h) { return ZelRltnGetIntegrityRuleSpec(h, 1, &rule, sizeof rule); },
       kInvalidRelationHandle},
      {"GetParentRltn", [&](int16_t h) { return ZelRltnGetParentRltn(h, text, other, 63, 63); },
       kInvalidRelationHandle},
      {"GetMasterLink", [&](int16_t h) { return ZelRltnGetMasterLink(h, live, text, other, 63, 63); },
       kInvalidSessionHandle},
      {"GetMasterLink primary", [&](int16_t h) { return ZelRltnGetMasterLink(live, h, text, other, 63, 63); },
       kInvalidSessionHandle},
      {"GetIndexNames", [&](int16_t h) { return ZelRltnGetIndexNames(h, text, 63); }, kInvalidRelationHandle},
      {"GetIndexDesc", [&](int16_t h) { return ZelRltnGetIndexDesc(h, u"sys_Inr", text, 63, true, 0); },
       kInvalidRelationHandle},
      {"CreateIndex", [&](int16_t h) { return ZelRltnCreateIndex(h, u"ByName", u"Name", false, 0, nullptr); },
       kInvalidRelationHandle},
      {"DeleteIndex", [&](int16_t h) { return ZelRltnDeleteIndex(h, u"ByName"); }, kInvalidRelationHandle},
      {"RefreshIndex", [&](int16_t h) { return ZelRltnRefreshIndex(h, nullptr, nullptr); }, kInvalidRelationHandle},
      {"GetRealIndexName", [&](int16_t h) { return ZelRltnGetRealIndexName(h, u"sys_Inr", text, 63); },
       kInvalidRelationHandle},
      {"FullTextIndexGetIndexNames", [&](int16_t h) { return ZelRltnFullTextIndexGetIndexNames(h, text, 63); },
       kInvalidRelationHandle},
      {"FullTextIndexGetRelationNames",
       [&](int16_t h) { return ZelRltnFullTextIndexGetRelationNames(h, live, text, 63); }, kInvalidRelationHandle},
      {"FullTextIndexGetRelationNames second",
       [&](int16_t h) { return ZelRltnFullTextIndexGetRelationNames(live, h, text, 63); }, kInvalidRelationHandle},
      {"GetRelationTableName", [&](int16_t h) { return ZelRltnGetRelationTableName(h, u"Name", text, 63); },
       kInvalidRelationHandle},
      {"Close", [&](int16_t h) { return ZelRltnClose(h); }, kInvalidRelationHandle},
      {"ActivateEditLocks", [&](int16_t h) { return ZelRltnActivateEditLocks(h, true); }, kInvalidSessionHandle},
      {"RecalcAutoInc", [&](int16_t h) { return ZelRltnRecalcAutoInc(h); }, kInvalidRelationHandle},
      {"GetFullTextIndexCount", [&](int16_t h) { return ZelRltnGetFullTextIndexCount(h); }, kInvalidRelationHandle},
      {"GetFulltextIndexSpec", [&](int16_t h) { return ZelRltnGetFulltextIndexSpec(h, 1, &desc, sizeof desc); },
       kInvalidRelationHandle},
      {"CreateFullTextIndex", [&](int16_t h) { return ZelRltnCreateFullTextIndex(h, &def, sizeof def, nullptr); },
       kInvalidRelationHandle},
      {"CreateFullTextIndex2",
       [&](int16_t h) { return ZelRltnCreateFullTextIndex2(h, u"W", u"Name", u"D", u" ", nullptr, 0); },
       kInvalidRelationHandle},
      {"DeleteFulltextIndex", [&](int16_t h) { return ZelRltnDeleteFulltextIndex(h, u"W"); }, kInvalidRelationHandle},
      {"RefreshFullTextIndex", [&](int16_t h) { return ZelRltnRefreshFullTextIndex(h, u"W", nullptr, 0); },
       kInvalidRelationHandle},
  };
  // Every call is tried with five bad handles: 0, -1, 32767, forged and stale.
  for (const auto& c : calls)
    for (int16_t h : {int16_t(0), int16_t(-1), int16_t(32767), forged, stale})
      EXPECT_EQ(c.call(h), c.invalid) << c.name << " " << h;
  // No refused call wrote into the buffers or into info.
  EXPECT_TRUE(std::all_of(std::begin(text), std::end(text), [](char16_t c) { return c == u'#'; }));
  EXPECT_TRUE(std::all_of(std::begin(other), std::end(other), [](char16_t c) { return c == u'#'; }));
  EXPECT_EQ(A(FieldText(info.FileName)), "Changed");
  // Goods, the live table, still has no records.
  EXPECT_EQ(ZelRltnRecordCount(live), 0);

  // The session and table calls of this family.
  const TZelTableInfo create = Info(u"Other", 6);
  // Session handles 0, -1, 101 and the handle after this one are all refused.
  for (int16_t h : {int16_t(0), int16_t(-1), int16_t(101), int16_t(sess_ + 1)})
    EXPECT_EQ(ZelSessCreateTable(h, &create, u"", int32_t(d.fields.size()), d.fields.data(), 0, nullptr, 0, nullptr, 0,
                                 nullptr),
              kInvalidSessionHandle);
  // A session handle from NewSession, rather than OpenSession, is refused too.
  const int16_t closed = NewSession();
  EXPECT_EQ(ZelSessCreateTable(closed, &create, u"", int32_t(d.fields.size()), d.fields.data(), 0, nullptr, 0, nullptr,
                               0, nullptr),
            kInvalidSessionHandle);
  // A cursor handle that was valid and then deleted.
  const int16_t gone = ZelTableCreate(live, u"gone");
  ASSERT_EQ(ZelTableDelete(gone), 0);
  TZelTableUsage usage;
  // -9 shows that refused calls leave usage untouched.
  usage.ItemCount = -9;
  // Table handles that are zero, negative, deleted or never given out, including 255 and 256, are
  // refused by all three calls.
  for (int16_t h : {int16_t(0), int16_t(-1), gone, int16_t(255), int16_t(256), int16_t(32767)}) {
    EXPECT_EQ(ZelTableGetUsage(h, &usage), kInvalidTableHandle) << h;
    EXPECT_EQ(ZelTableEmpty(h), kInvalidTableHandle) << h;
    EXPECT_EQ(ZelTableSetNextRecordId(h, 1, 5), kInvalidTableHandle) << h;
  }
  EXPECT_EQ(usage.ItemCount, -9);
  // None of the refused creates left an Other.zelt file.
  EXPECT_FALSE(FileExists(dir_.File("Other.zelt")));
}

// ---- the rows' own numbering, names, keys --------------------------------------------------------------

TEST_F(RelationCallsTest, RowsKeepTheirNumberingAndNames) {
  CreateDept();
  ASSERT_GT(Open(u"Dept"), 0);
  TableDef d{Info(u"Staff", 6),
             {Field(u"Id", ctRecordId), Field(u"Code", ctInteger), Field(u"Qty", ctInteger)},
             {},
             {Check(u"First", u"Qty > 0"), Check(u"Second", u"Qty < 100")},
             {Rule(u"FK_Dept", u"Dept", u"Code", u"Code", 0, 3)}};
  ASSERT_EQ(Create(d), 0) << LastError(sess_);
  const int16_t rltn = Open(u"Staff");
  TZelCheckSpec check;
  // Checks count from 0, foreign keys from 1.
  ASSERT_EQ(ZelRltnGetCheckSpec(rltn, 0, &check, sizeof check), 0);
  EXPECT_EQ(A(FieldText(check.Name)), "First");
  ASSERT_EQ(ZelRltnGetCheckSpec(rltn, 1, &check, sizeof check), 0);
  EXPECT_EQ(A(FieldText(check.Name)), "Second");
  // Index 2 is past the two checks and -1 is before them; both are refused.
  EXPECT_EQ(ZelRltnGetCheckSpec(rltn, 2, &check, sizeof check), kIndexDoesNotExist);
  EXPECT_EQ(ZelRltnGetCheckSpec(rltn, -1, &check, sizeof check), kIndexDoesNotExist);
  // A buffer one byte short is refused.
  EXPECT_EQ(ZelRltnGetCheckSpec(rltn, 0, &check, sizeof check - 1), kBufferTooSmall);
  TZelIntegrityRuleSpec rule;
  // Rules start at 1, so index 0 and index 2 (past the single rule) are refused.
  EXPECT_EQ(ZelRltnGetIntegrityRuleSpec(rltn, 0, &rule, sizeof rule), kUnknownColumn);
  EXPECT_EQ(ZelRltnGetIntegrityRuleSpec(rltn, 2, &rule, sizeof rule), kUnknownColumn);
  ASSERT_EQ(ZelRltnGetIntegrityRuleSpec(rltn, 1, &rule, sizeof rule), 0);
  EXPECT_EQ(rule.DeleteAction, 3);
  // The insert action repeats the update action, 0 here.
  EXPECT_EQ(rule.InsertAction, 0);
  TZelTableInfo info;
  // A table-info buffer one byte short is refused.
  EXPECT_EQ(ZelRltnGetTableInfo(rltn, &info, sizeof info - 1), kBufferTooSmall);

  char16_t name[64];
  // Passing false gives the name without its extension, true gives it with the extension. A
  // maximum of 3 cuts the result to "Sta".
  ASSERT_EQ(ZelRltnGetName(rltn, name, 63, false), 0);
  EXPECT_EQ(Text(name), "Staff");
  ASSERT_EQ(ZelRltnGetName(rltn, name, 63, true), 0);
  EXPECT_EQ(Text(name), "Staff.zelt");
  ASSERT_EQ(ZelRltnGetName(rltn, name, 3, true), 0);
  EXPECT_EQ(Text(name), "Sta");

  // Each setting is read back from the relation object itself.
  EXPECT_EQ(ZelRltnActivateEditLocks(rltn, false), 0);
  EXPECT_FALSE(RelationOfHdl(rltn)->UseEditLocks());
  EXPECT_EQ(ZelRltnActivateEditLocks(rltn, true), 0);
  EXPECT_TRUE(RelationOfHdl(rltn)->UseEditLocks());
}

TEST_F(RelationCallsTest, AnEncryptedTableKeepsTheKeyItWasGiven) {
  TableDef d{Info(u"Secret", 6, u"", uint8_t(temBlowfish)), {Field(u"Id", ctRecordId), Field(u"Name", ctString, 20)}};
  // "sesame" is the key the table is encrypted with.
  ASSERT_EQ(Create(d, u"sesame"), 0) << LastError(sess_);
  // Opening with a different key fails.
  EXPECT_LE(ZelSessOpenTable(sess_, u"Secret", u"wrong", 15, 0, 0), 0);
  const int16_t rltn = ZelSessOpenTable(sess_, u"Secret", u"sesame", 15, 0, 0);
  ASSERT_GT(rltn, 0) << LastError(sess_);
  TZelTableInfo info;
  ASSERT_EQ(ZelRltnGetTableInfo(rltn, &info, sizeof info), 0);
  // The table info reports the method the table was created with.
  EXPECT_EQ(info.EncryptionMethod, uint8_t(temBlowfish));
}

// ---- remote relations ------------------------------------------------------------------------------------

namespace {
// A server session as the dispatch sees it: open, with no connection.
class OpenRemote : public TZelRemoteSession {
 public:
  // The location "db@server" makes this a server session, but no connection is ever made.
  OpenRemote() : TZelRemoteSession(u"db@server") {}
  // Reporting the session as open lets calls get past the open check to where a request would be
  // sent.
  bool GetIsOpen() override { return true; }
};
}  // namespace

TEST_F(RelationCallsTest, RemoteRelationsReachTheirSession) {
  const int16_t remote = GetSessionList().AddSession(std::make_unique<OpenRemote>());
  ASSERT_GT(remote, 0);
  // The session goes into the fixture's sessions_ list like the others.
  sessions_.push_back(remote);
  // Relation handles count 256 per session: session 2 with index 3 gives 259. The handle is built
  // to fall inside the remote session.
  const int16_t rltn = int16_t((remote - 1) * 256 + 3);
  ASSERT_EQ(ZelRltnHdlKind(rltn), kRemote);
  char16_t text[16];
  TZelTableInfo info = Info(u"T", 6);
  const TZelFieldSpec field = Field(u"Id", ctRecordId);
  // Carried calls go to the session, which has no pipe to send on.
  EXPECT_EQ(ZelRltnGetName(rltn, text, 15, false), kServerTimeout);
  EXPECT_EQ(ZelRltnRecordCount(rltn), kServerTimeout);
  EXPECT_EQ(ZelRltnClose(rltn), kServerTimeout);
  EXPECT_EQ(ZelRltnRestructure(rltn, &info, u"", 1, &field, 0, nullptr, 0, nullptr, 0, nullptr, nullptr),
            kServerTimeout);
  // The automatic number counter is not carried.
  EXPECT_EQ(ZelRltnRecalcAutoInc(rltn), kNotSupportedByServer);
  // The server offers no request for the physical index name.
  EXPECT_EQ(ZelRltnGetRealIndexName(rltn, u"x", text, 15), kCannotOpenTable);
  // Creating a table through the remote session is carried too, and times out.
  EXPECT_EQ(ZelSessCreateTable(remote, &info, u"", 1, &field, 0, nullptr, 0, nullptr, 0, nullptr),
            kServerTimeout);
}

// ---- review additions ------------------------------------------------------------------------------------

// A level outside 1..6 makes a table of the default level: its columns,
// calculations and checks are made for that level too, not for the number
// given.
TEST_F(RelationCallsTest, ALevelOutsideTheRangeDefinesForTheDefaultLevel) {
  for (const int16_t level : {int16_t(0), int16_t(-1), int16_t(7)}) {
    SCOPED_TRACE(level);
    // Levels 0, -1 and 7 give the names Level1, Level0 and Level8, one per pass.
    const String name = u"Level" + U(std::to_string(level + 1));
    TableDef d{Info(name, level),
               {Field(u"Id", ctRecordId), Field(u"Qty", ctInteger),
                Field(u"Twice", ctInteger, 0, kColCalcOnWrite, u"", u"Qty * 2")},
               {},
               {Check(u"Positive", u"Qty > 0")}};
    ASSERT_EQ(Create(d), 0) << LastError(sess_);
    const int16_t rltn = Open(name);
    TZelTableInfo info;
    ASSERT_EQ(ZelRltnGetTableInfo(rltn, &info, sizeof info), 0);
    // The table reports level 6 whatever level was asked for.
    EXPECT_EQ(info.Level, 6);
    const int16_t t = ZelTableCreate(rltn, u"read");
    ASSERT_GT(t, 0);
    TZelFieldSpec back;
    ASSERT_EQ(ZelTableGetFieldSpec(t, 3, &back, sizeof back), 0);
    // The formula and the check read back in level 6's plain form.
    EXPECT_EQ(A(FieldText(back.RangeOrFormula)), "Qty * 2");
    TZelCheckSpec check;
    ASSERT_EQ(ZelRltnGetCheckSpec(rltn, 0, &check, sizeof check), 0);
    EXPECT_EQ(A(FieldText(check.SearchCondition)), "Qty > 0");
    ZelTableDelete(t);
  }
}

// Emptying fails while another session holds the table: the engine's
// reason is the last error and every record stays.
TEST_F(RelationCallsTest, EmptyingALockedTableKeepsItsRecords) {
  const int16_t t = FilledGoods({u"a", u"b"});
  ASSERT_GT(t, 0);
  // Another session's read lock on Goods is enough to refuse emptying.
  const int16_t otherCursor = LockedInAnotherSession(u"Goods", 1);
  ASSERT_GT(otherCursor, 0);
  Local(sess_).Services()->ClearLastError();
  // The call answers kEngineError, and the engine's table-locked code is the last error.
  EXPECT_EQ(ZelTableEmpty(t), kEngineError);
  EXPECT_EQ(LastCode(), -err::kTableLocked) << LastError(sess_);
  // The other session still sees both records.
  EXPECT_EQ(ZelTableGetRowCount(otherCursor), 2);
  Release(otherCursor);
  // After the lock is released, emptying succeeds.
  EXPECT_EQ(ZelTableEmpty(t), 0) << LastError(sess_);
  EXPECT_EQ(ZelTableGetRowCount(t), 0);
  // Other sessions see it empty.
  const int16_t reader = LockedInAnotherSession(u"Goods", 1);
  ASSERT_GT(reader, 0);
  EXPECT_EQ(ZelTableGetRowCount(reader), 0);
}

// Emptying a table empties the link tables of its relation columns too:
// its record ids count from 1 again, and the next records must not come
// with the links of the old ones. A refusal keeps records and links.
TEST_F(LinkedTablesTest, EmptyingATableTakesItsRelationColumnsLinks) {
  const int16_t e = ZelTableCreate(emp_, u"emp");
  ASSERT_GT(e, 0);
  Append(e, {{2, u"Ann"}});
  const int16_t p = ZelTableCreate(proj_, u"proj");
  ASSERT_GT(p, 0);
  Append(p, {{2, u"P1"}});
  // Project 1 has Ann (record id 1) on its staff.
  const int16_t link = AddStaff(u"1", u"1");
  ASSERT_EQ(ZelRltnRecordCount(link), 1);

  // Another session reads the link table: nothing is emptied.
  const int16_t otherCursor = LockedInAnotherSession(u"Proj!rel_Staff", 1);
  ASSERT_GT(otherCursor, 0);
  EXPECT_EQ(ZelTableEmpty(p), kEngineError);
  EXPECT_EQ(LastCode(), -err::kTableLocked) << LastError(sess_);
  // Both Proj and its link table keep their records.
  EXPECT_EQ(ZelRltnRecordCount(proj_), 1);
  EXPECT_EQ(ZelRltnRecordCount(link), 1);
  Release(otherCursor);

  // With the lock gone, Proj and its link table are both emptied.
  EXPECT_EQ(ZelTableEmpty(p), 0) << LastError(sess_);
  EXPECT_EQ(ZelRltnRecordCount(proj_), 0);
  EXPECT_EQ(ZelRltnRecordCount(link), 0);
  // Other sessions see the link table empty.
  const int16_t reader = LockedInAnotherSession(u"Proj!rel_Staff", 1);
  ASSERT_GT(reader, 0);
  EXPECT_EQ(ZelTableGetRowCount(reader), 0);
  Release(reader);
  // The new project 1 has no staff.
  Append(p, {{2, u"P2"}});
  EXPECT_EQ(ZelTableGetAutoNo(p), 1);
  EXPECT_EQ(ZelRltnRecordCount(link), 0);
}

// A restructure the records refuse (a new primary key over equal values)
// fails late, in the middle of copying: the table keeps its records and
// definitions, and other sessions can still use it.
TEST_F(RelationCallsTest, ARestructureTheRecordsRefuseKeepsTheTable) {
  // Two records with the same name, so a primary key on Name cannot be built.
  const int16_t t = FilledGoods({u"same", u"same"});
  ASSERT_GT(t, 0);
  // The relation handle is taken before the cursor is deleted, because a live cursor would refuse
  // the restructure for that reason instead.
  const int16_t rltn = ZelTableGetRltnHdl(t);
  ZelTableDelete(t);
  const std::set<std::string> before = Files();
  const TableDef keyed{Info(u"Goods", 6),
                       {Field(u"Id", ctRecordId, 0, 0, u"", u"", 1), Field(u"Name", ctString, 20, 0, u"", u"", 2)},
                       {Key(u"PK_Name", true, u"Name")}};
  // The duplicate names make the restructure fail, and the last code is negative.
  EXPECT_EQ(Restructure(rltn, keyed), kRestructureFailed);
  EXPECT_LT(LastCode(), 0);
  // No file is left from the failed copy, and both records remain.
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(ZelRltnRecordCount(rltn), 2);
  char16_t names[64];
  ASSERT_EQ(ZelRltnGetIndexNames(rltn, names, 63), 0);
  // Only the index sys_Inr is listed, so no trace of PK_Name remains.
  EXPECT_EQ(Text(names), "sys_Inr");
  // Another session can still take a write lock and sees both records.
  const int16_t otherCursor = LockedInAnotherSession(u"Goods", 2);
  ASSERT_GT(otherCursor, 0);
  EXPECT_EQ(ZelTableGetRowCount(otherCursor), 2);
  ZelTableUnlock(otherCursor, 2);
}
