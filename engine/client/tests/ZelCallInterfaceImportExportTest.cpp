// Exports of a cursor's records through the call interface: the records as
// the cursor shows them, column maps, conditions, progress and breaks, the
// refusals, and a table another process holds locked.
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "engine/client/ZelCursor.h"
#include "engine/client/ZelDBase.h"
#include "engine/client/tests/ClientTestSupport.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/tests/ForkedChild.h"

using namespace clienttest;
using namespace zelclient;

namespace {

constexpr int16_t kName = 1, kQty = 2, kNote = 3;

TZelCursor& Cursor(int16_t T) { return static_cast<TZelCursor&>(*Cursors()->Get(T)); }

std::vector<std::pair<int32_t, int32_t>> gProgress;
int32_t gBreakAt = 0;
int16_t RecordProgress(int32_t Done, int32_t Total) {
  gProgress.emplace_back(Done, Total);
  return gBreakAt > 0 && int32_t(gProgress.size()) == gBreakAt ? 1 : 0;
}

class TableExport : public ClientTest {
 public:
  void SetUp() override {
    ClientTest::SetUp();
    sess_ = OpenSession(U(dir_.Path()));
    CreateTable(sess_, u"Goods", String(), u"Note", zel::ctWideMemo);
    if (HasFatalFailure()) return;
    rltn_ = ZelSessOpenTable(sess_, u"Goods", u"", 15, 0, 0);
    ASSERT_GT(rltn_, 0) << LastError(sess_);
    auto* table = dynamic_cast<TZelBaseTable*>(Catalog(sess_).GetRelation(TZelCatalog::GetRltnIdx(rltn_)));
    ASSERT_EQ(table->CreateUserIndex(u"ByName", u"Name", true, 0, nullptr), 0) << LastError(sess_);
    t_ = ZelTableCreate(rltn_, u"test");
    ASSERT_GT(t_, 0);
    gProgress.clear();
    gBreakAt = 0;
  }
  // Rows 1..Count: name "tő<i>", quantity i, note "ű<i>" on even rows.
  void Fill(int Count) {
    for (int i = 1; i <= Count; ++i) {
      ASSERT_EQ(ZelTableAppend(t_), 0);
      TZelAccessor& a = Cursor(t_).Accessor();
      ASSERT_GE(a.SetAsStringW(kName, U("tő" + std::to_string(i)), false), 0);
      ASSERT_GE(a.SetAsStringW(kQty, U(std::to_string(i)), false), 0);
      if (i % 2 == 0) ASSERT_GE(a.SetAsStringW(kNote, U("ű" + std::to_string(i)), false), 0);
      ASSERT_EQ(ZelTableAppendConfirm(t_), 0) << LastError(sess_);
    }
  }
  std::string Path(const std::string& Name) const { return dir_.Path() + "/" + Name; }
  int32_t ToText(const std::string& Name, std::vector<int16_t> Map, const char16_t* Condition = nullptr,
                 bool Header = false, zel::ProgressCallback Progress = nullptr) {
    return ZelTableExportToText(t_, U(Path(Name)).c_str(), '"', ';', Header, tcsAnsi, Map.data(),
                                int32_t(Map.size()), Condition, Progress);
  }
  int16_t LastCode() const {
    int16_t code = 0;
    char16_t buffer[512];
    ZelSessGetLastError(sess_, code, buffer, 511);
    return code;
  }
  String LastExpression() { return Local(sess_).Services()->LastErrorLine(); }

  int16_t sess_ = 0, rltn_ = 0, t_ = 0;
};

TEST_F(TableExport, TextCarriesTheMappedColumnsInTheMapsOrder) {
  Fill(3);
  // Qty first, then Name; the note is left out.
  ASSERT_EQ(ToText("a.txt", {2, 1, 0}, nullptr, true), 3) << LastError(sess_);
  EXPECT_EQ(ReadFile(Path("a.txt")), "\"Qty\";\"Name\"\r\n\"1\";\"t\xF5" "1\"\r\n\"2\";\"t\xF5" "2\"\r\n\"3\";\"t\xF5" "3\"\r\n");
  // The whole row, the memo's text included; a missing note is empty.
  ASSERT_EQ(ToText("b.txt", {1, 2, 3}), 3) << LastError(sess_);
  EXPECT_EQ(ReadFile(Path("b.txt")),
            "\"t\xF5" "1\";\"1\";\r\n\"t\xF5" "2\";\"2\";\"\xFB" "2\"\r\n\"t\xF5" "3\";\"3\";\r\n");
}

TEST_F(TableExport, ConditionsAndTheCursorsRecordSetChooseTheRecords) {
  Fill(10);
  ASSERT_EQ(ToText("none.txt", {1, 2}, u"Qty > 100"), 0) << LastError(sess_);
  EXPECT_TRUE(FileExists(Path("none.txt")));
  EXPECT_EQ(ReadFile(Path("none.txt")), "");
  ASSERT_EQ(ToText("some.txt", {0, 1}, u"Qty >= 9"), 2) << LastError(sess_);
  EXPECT_EQ(ReadFile(Path("some.txt")), "\"9\"\r\n\"10\"\r\n");
  // A filter in force and the condition together.
  ASSERT_EQ(ZelTableSetSQLFilter(t_, u"Qty <= 4", 15, false), 0) << LastError(sess_);
  ASSERT_EQ(ToText("filtered.txt", {0, 1}, u"Qty > 1"), 3) << LastError(sess_);
  EXPECT_EQ(ReadFile(Path("filtered.txt")), "\"2\"\r\n\"3\"\r\n\"4\"\r\n");
  ASSERT_EQ(ZelTableActivateFilter(t_, false), 0);
  // The marks walked as the cursor's access, in the order they were made.
  ASSERT_EQ(ZelTableAddMark(t_, 7), 0);
  ASSERT_EQ(ZelTableAddMark(t_, 5), 0);
  ASSERT_EQ(Cursor(t_).SetAccess(u"Markierung", true), 0);
  ASSERT_EQ(ToText("marked.txt", {0, 1}), 2) << LastError(sess_);
  EXPECT_EQ(ReadFile(Path("marked.txt")), "\"7\"\r\n\"5\"\r\n");
}

TEST_F(TableExport, ProgressComesEveryHundredthAndABreakStops) {
  Fill(1000);
  ASSERT_EQ(ToText("all.txt", {1, 2}, nullptr, false, RecordProgress), 1000);
  // The start, every 10th record, and the end once more.
  ASSERT_EQ(gProgress.size(), 102u);
  EXPECT_EQ(gProgress.front(), std::make_pair(0, 1000));
  EXPECT_EQ(gProgress[1], std::make_pair(10, 1000));
  EXPECT_EQ(gProgress[100], std::make_pair(1000, 1000));

  // Answering 1 at the second report after the start: 20 records visited.
  gProgress.clear();
  gBreakAt = 3;
  ASSERT_EQ(ToText("part.txt", {0, 1}, u"Qty > 5", false, RecordProgress), 15);
  EXPECT_EQ(LastCode(), -zel::err::kOperationCanceled);
  EXPECT_EQ(gProgress.back(), std::make_pair(20, 1000));
  std::string expected;
  for (int i = 6; i <= 20; ++i) expected += "\"" + std::to_string(i) + "\"\r\n";
  EXPECT_EQ(ReadFile(Path("part.txt")), expected);
}

TEST_F(TableExport, BadArgumentsAreRefusedBeforeAFileExists) {
  Fill(2);
  struct Case {
    const char* what;
    std::vector<int16_t> map;
    int16_t charSet;
  };
  const Case cases[] = {
      {"negative entry", {1, -1, 0}, tcsAnsi},
      {"entry past the file's columns", {1, 3, 0}, tcsAnsi},
      {"unknown character set", {1, 2, 0}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = Path("bad.txt");
    EXPECT_EQ(ZelTableExportToText(t_, U(file).c_str(), '"', ';', false, c.charSet, c.map.data(),
                                   int32_t(c.map.size()), nullptr, nullptr),
              kExportFailed);
    EXPECT_EQ(LastCode(), -zel::err::kInvalidParameterValue);
    EXPECT_FALSE(FileExists(file));
  }
  const std::vector<int16_t> wide = {1, 4, 0};
  EXPECT_EQ(ZelTableExportToXml(t_, U(Path("bad.xml")).c_str(), wide.data(), 3, nullptr, nullptr), kExportFailed);
  EXPECT_EQ(ZelTableExportToDBase(t_, U(Path("bad.dbf")).c_str(), tcsAnsi, wide.data(), 3, nullptr, nullptr),
            kExportFailed);
  EXPECT_EQ(ZelTableExportToZel(t_, U(Path("bad")).c_str(), wide.data(), 3, nullptr, nullptr), kExportFailed);
  EXPECT_FALSE(FileExists(Path("bad.xml")));
  EXPECT_FALSE(FileExists(Path("bad.dbf")));

  // A condition that does not compile: its own error.
  const std::vector<int16_t> map = {1, 2};
  EXPECT_LT(ToText("cond.txt", map, u"Qty >"), 0);
  EXPECT_NE(LastCode(), 0);
  EXPECT_FALSE(FileExists(Path("cond.txt")));
  // A file that cannot be created: the failure and the count so far.
  EXPECT_EQ(ToText("no/such/dir/x.txt", map), kExportFailed);
  EXPECT_EQ(LastCode(), -zel::err::kUnknownError);
  EXPECT_EQ(A(LastExpression()), "Erfolgreich exportiert: 0");
  // A row the code page cannot carry.
  ASSERT_EQ(ZelTableAppend(t_), 0);
  ASSERT_GE(Cursor(t_).Accessor().SetAsStringW(kName, u"\u4e2d", false), 0);
  ASSERT_EQ(ZelTableAppendConfirm(t_), 0);
  EXPECT_EQ(ToText("cp.txt", map), kExportFailed);
  EXPECT_EQ(A(LastExpression()), "Erfolgreich exportiert: 2");

  EXPECT_EQ(ZelTableExportToText(999, u"x.txt", '"', ';', false, tcsAnsi, map.data(), 2, nullptr, nullptr),
            kInvalidTableHandle);
}

// A character the file's code page has no place for ends the export at its
// row, named in the error with the column and the character; the rows
// before it are in the file and nothing stands in for the character.
TEST_F(TableExport, ACharacterOutsideTheCodePageIsRefusedAtItsRow) {
  struct Case {
    const char* what;
    bool dBase;
    int16_t charSet;
    int16_t column;
    std::string value;  // given to the third record
    int row;            // the row refused
    std::string named;  // the column and the character as the error names them
    int record = 0;     // the record refused when it is not the row's number
    const char16_t* condition = nullptr;
  };
  const Case cases[] = {
      {"text name", false, tcsAnsi, kName, "\xE4\xB8\xAD", 3, "\"Name\": the character U+4E2D \"\xE4\xB8\xAD\""},
      {"text memo", false, tcsAnsi, kNote, "ű\xD0\xB6", 3, "\"Note\": the character U+0436"},
      // The OEM code page has no ő: it is not written as an o.
      {"text OEM", false, tcsOem, kName, "x", 1, "\"Name\": the character U+0151 \"ő\""},
      {"dBase name", true, tcsAnsi, kName, "\xE4\xB8\xAD", 3, "NAME: the character U+4E2D \"\xE4\xB8\xAD\""},
      {"dBase memo", true, tcsAnsi, kNote, "ű\xD0\xB6", 3, "NOTE: the character U+0436"},
      {"dBase OEM", true, tcsOem, kName, "x", 1, "NAME: the character U+0151 \"ő\""},
      // Record 1 passed over: the refused record is the file's second row.
      {"text after a condition", false, tcsAnsi, kName, "\xE4\xB8\xAD", 2, "\"Name\": the character U+4E2D", 3,
       u"Qty >= 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ZelTableEmpty(t_), 0);
    Fill(4);
    ASSERT_EQ(ZelTableSetRecNo(t_, 3), 3);
    ASSERT_EQ(ZelTableEdit(t_), 0);
    ASSERT_GE(Cursor(t_).Accessor().SetAsStringW(c.column, U(c.value), false), 0);
    ASSERT_EQ(ZelTableEditConfirm(t_), 0) << LastError(sess_);
    const std::vector<int16_t> all = {1, 2, 3};
    const std::string file = Path(c.dBase ? "cp.dbf" : "cp.txt");
    const int32_t result =
        c.dBase ? ZelTableExportToDBase(t_, U(file).c_str(), c.charSet, all.data(), 3, c.condition, nullptr)
                : ZelTableExportToText(t_, U(file).c_str(), '"', ';', false, c.charSet, all.data(), 3, c.condition,
                                       nullptr);
    EXPECT_EQ(result, kExportFailed);
    EXPECT_EQ(LastCode(), -zel::err::kUnknownError);
    const std::string error = LastError(sess_);
    const int record = c.record > 0 ? c.record : c.row;
    EXPECT_NE(error.find("Row " + std::to_string(c.row) + " (record " + std::to_string(record) + ")"),
              std::string::npos)
        << error;
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
    EXPECT_EQ(A(LastExpression()), "Erfolgreich exportiert: " + std::to_string(c.row - 1));
    // The rows before it, read back in the file's code page.
    std::vector<std::string> names, expected;
    for (int i = record - c.row + 1; i < record; ++i) expected.push_back("tő" + std::to_string(i));
    std::unique_ptr<TExternalTable> back;
    if (c.dBase) {
      auto dbf = std::make_unique<TDBaseTable>(*Local(sess_).Services()->LockFileSystem());
      dbf->CharSet = TZelCharSet(c.charSet);
      back = std::move(dbf);
    } else {
      auto text = std::make_unique<TPlainTextTable>(*Local(sess_).Services()->LockFileSystem());
      text->CharSet = TZelCharSet(c.charSet);
      text->Quote = '"';
      text->Separator = ';';
      back = std::move(text);
    }
    back->SetTableName(U(file));
    back->Open();
    for (back->First(); !back->Eof(); back->Next()) names.push_back(A(back->GetFieldString(0)));
    back->Close();
    EXPECT_EQ(names, expected);
  }
}

// A file that stops growing part way (the process's file-size limit, as a
// full disk): the export fails, the file holds whole rows only, and the
// count it gives is the number of rows in the file.
TEST_F(TableExport, AFileThatStopsGrowingHoldsTheRowsTheCountGives) {
  Fill(300);
  const std::vector<int16_t> map = {1, 2};
  const std::string file = Path("full.txt");
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &saved);
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  const rlimit before = limit;
  limit.rlim_cur = 2500;  // past the first hundred rows, short of the second
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const int32_t result = ToText("full.txt", map);
  setrlimit(RLIMIT_FSIZE, &before);
  sigaction(SIGXFSZ, &saved, nullptr);
  EXPECT_EQ(result, kExportFailed);
  const std::string bytes = ReadFile(file);
  size_t rows = 0;
  for (size_t at = bytes.find("\r\n"); at != std::string::npos; at = bytes.find("\r\n", at + 2)) ++rows;
  EXPECT_EQ(rows, 100u);
  EXPECT_TRUE(bytes.size() >= 2 && bytes.compare(bytes.size() - 2, 2, "\r\n") == 0);
  EXPECT_EQ(A(LastExpression()), "Erfolgreich exportiert: " + std::to_string(rows));
}

TEST_F(TableExport, EveryFormatIsWritten) {
  Fill(4);
  const std::vector<int16_t> all = {1, 2, 3};
  ASSERT_EQ(ZelTableExportToXml(t_, U(Path("g")).c_str(), all.data(), 3, u"Qty > 1", nullptr), 3)
      << LastError(sess_);
  const std::string xml = ReadFile(Path("g.xml"));
  EXPECT_NE(xml.find("Name=\"tő2\""), std::string::npos) << xml;
  EXPECT_EQ(xml.find("Name=\"tő1\""), std::string::npos) << xml;

  ASSERT_EQ(ZelTableExportToDBase(t_, U(Path("g")).c_str(), tcsAnsi, all.data(), 3, nullptr, nullptr), 4)
      << LastError(sess_);
  TDBaseTable dbf(*Local(sess_).Services()->LockFileSystem());
  dbf.CharSet = tcsAnsi;
  dbf.SetTableName(U(Path("g.dbf")));
  dbf.Open();
  std::vector<std::string> rows;
  for (dbf.First(); !dbf.Eof(); dbf.Next())
    rows.push_back(A(dbf.GetFieldString(0)) + "|" + A(dbf.GetFieldString(1)) + "|" + A(dbf.GetFieldString(2)));
  dbf.Close();
  EXPECT_EQ(rows, (std::vector<std::string>{"tő1|1|", "tő2|2|ű2", "tő3|3|", "tő4|4|ű4"}));

  ASSERT_EQ(ZelTableExportToZel(t_, U(Path("Copy")).c_str(), all.data(), 3, u"Qty <= 2", nullptr), 2)
      << LastError(sess_);
  const int16_t copy = ZelSessOpenTable(sess_, U(Path("Copy")).c_str(), u"", 15, 0, 0);
  ASSERT_GT(copy, 0) << LastError(sess_);
  EXPECT_EQ(RecordCount(sess_, copy), 2);
  TZelAccessor* a = Catalog(sess_).GetAccessor(TZelCatalog::GetRltnIdx(copy));
  ASSERT_EQ(a->Last(), 0);
  String note;
  a->GetAsString(kNote, note);
  EXPECT_EQ(A(note), "ű2");
}


// ---- imports ----------------------------------------------------------------------------------

// The table's rows as "name|qty|note" in record-number order.
std::vector<std::string> Rows(TableExport& T, int16_t Tbl) {
  std::vector<std::string> rows;
  TZelAccessor& a = Cursor(Tbl).Accessor();
  for (int16_t r = a.First(); r == 0; r = a.Next()) {
    String name, qty, note;
    a.GetAsString(kName, name);
    a.GetAsString(kQty, qty);
    a.GetAsString(kNote, note);
    qty.erase(0, std::min(qty.find_first_not_of(u' '), qty.size()));
    rows.push_back(A(name) + "|" + A(qty) + "|" + A(note));
  }
  (void)T;
  return rows;
}

class TableImport : public TableExport {
 public:
  int32_t FromText(const std::string& Name, int16_t Mode, std::vector<int16_t> Map,
                   const char16_t* Condition = nullptr) {
    return ZelTableImportFromText(t_, U(Path(Name)).c_str(), Mode, '"', ';', false, tcsAnsi, Map.data(),
                                  int32_t(Map.size()), Condition, false, false, nullptr, failures_);
  }
  // A table "Ids" of a record-id column, a name and a GUID; a cursor on
  // it, or 0.
  int16_t IdsTable() {
    TZelBaseTable scratch(Local(sess_).Services());
    scratch.SetLevel(6);
    if (scratch.AddColumn(u"Id", zel::ctRecordId, 1, 0, String(), String()) != 0 ||
        scratch.AddColumn(u"Name", zel::ctWideString, 20, 0, String(), String()) != 0 ||
        scratch.AddColumn(u"G", zel::ctGuid, 0, zel::kColNullable, String(), String()) != 0)
      return 0;
    TZelColumnDefs defs;
    for (int16_t i = 1; i <= scratch.GetColumnCount(); ++i) defs.Add(scratch.GetColumnDef(i)->Clone());
    if (Catalog(sess_).CreateTable(u"Ids", String(), nullptr, rfmAll, nullptr, nullptr, nullptr, nullptr, defs, 100,
                                   6, String(), temNone) != 0)
      return 0;
    return ZelTableCreate(ZelSessOpenTable(sess_, u"Ids", u"", 15, 0, 0), u"ids");
  }
  // The rows of cursor Tbl as "<record id><name>" in record-number order.
  static std::vector<std::string> IdRows(int16_t Tbl) {
    std::vector<std::string> out;
    TZelAccessor& a = Cursor(Tbl).Accessor();
    for (int16_t r = a.First(); r == 0; r = a.Next()) {
      String name;
      a.GetAsString(2, name);
      out.push_back(std::to_string(a.GetRecordId()) + A(name));
    }
    return out;
  }
  int32_t failures_ = -1;
};

TEST_F(TableImport, TextDBaseAndTableFilesRoundTrip) {
  Fill(4);
  const std::vector<std::string> before = Rows(*this, t_);
  const std::vector<int16_t> all = {1, 2, 3};
  ASSERT_EQ(ToText("rt.txt", all), 4);
  ASSERT_EQ(ZelTableExportToDBase(t_, U(Path("rt.dbf")).c_str(), tcsAnsi, all.data(), 3, nullptr, nullptr), 4);
  ASSERT_EQ(ZelTableEmpty(t_), 0);
  ASSERT_EQ(FromText("rt.txt", 0, all), 4) << LastError(sess_);
  EXPECT_EQ(failures_, 0);
  EXPECT_EQ(Rows(*this, t_), before);
  ASSERT_EQ(ZelTableEmpty(t_), 0);
  ASSERT_EQ(ZelTableImportFromDBase(t_, U(Path("rt.dbf")).c_str(), 0, tcsAnsi, all.data(), 3, nullptr, false, false,
                                    nullptr, failures_),
            4)
      << LastError(sess_);
  EXPECT_EQ(Rows(*this, t_), before);
  // An engine table file carries every value as it stands.
  ASSERT_EQ(ZelTableExportToZel(t_, U(Path("Copy")).c_str(), all.data(), 3, nullptr, nullptr), 4);
  ASSERT_EQ(ZelTableEmpty(t_), 0);
  ASSERT_EQ(ZelTableImportFromZel(t_, U(Path("Copy")).c_str(), 0, 0, 0, all.data(), 3, nullptr, false, false,
                                  nullptr, failures_),
            4)
      << LastError(sess_);
  EXPECT_EQ(Rows(*this, t_), before);
  // A map taking a subset in another order: the file's first column is
  // the quantity.
  ASSERT_EQ(ZelTableEmpty(t_), 0);
  WriteFile(Path("swap.txt"), "\"7\";\"x\"\r\n");
  const std::vector<int16_t> swap = {2, 1, 0};
  ASSERT_EQ(FromText("swap.txt", 0, swap), 1) << LastError(sess_);
  EXPECT_EQ(Rows(*this, t_), (std::vector<std::string>{"x|7|"}));
}

TEST_F(TableImport, ModesMatchOnTheIndexTheCursorWalks) {
  struct Case {
    int16_t mode;
    bool byIndex;
    int32_t result;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      // The unique index refuses the second "b": the import ends there.
      {0, true, kImportFailed, {"a|1|", "b|2|", "c|3|"}},
      {1, true, 1, {"a|1|", "b|20|", "c|3|"}},
      {2, true, 2, {"a|1|", "b|20|", "c|3|", "d|40|"}},
      {3, true, 2, {"b|20|", "d|40|"}},
      {4, true, 1, {"a|1|", "c|3|"}},
      {1, false, 0, {"a|1|", "b|2|", "c|3|"}},
      {4, false, 0, {"a|1|", "b|2|", "c|3|"}},
      // Without an index to match on, mode 2 appends: "b" is refused.
      {2, false, kImportFailed, {"a|1|", "b|2|", "c|3|"}},
  };
  WriteFile(Path("in.txt"), "\"b\";\"20\"\r\n\"d\";\"40\"\r\n");
  ASSERT_EQ(Cursor(t_).GetRelation()->GetReadOnly(), false);
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.byIndex ? " by index" : " by number"));
    ASSERT_EQ(ZelTableEmpty(t_), 0);
    ASSERT_EQ(ZelTableSetIndex(t_, u"", false), 0);
    for (const char* row : {"a;1", "b;2", "c;3"}) {
      ASSERT_EQ(ZelTableAppend(t_), 0);
      TZelAccessor& a = Cursor(t_).Accessor();
      ASSERT_GE(a.SetAsStringW(kName, U(std::string(row, 1)), false), 0);
      ASSERT_GE(a.SetAsStringW(kQty, U(row + 2), false), 0);
      ASSERT_EQ(ZelTableAppendConfirm(t_), 0);
    }
    if (c.byIndex) {
      ASSERT_GE(ZelTableSetIndex(t_, u"ByName", false), 0) << LastError(sess_);
      ASSERT_EQ(ZelTableFirst(t_), 1);
    }
    EXPECT_EQ(FromText("in.txt", c.mode, {1, 2}), c.result) << LastError(sess_);
    EXPECT_EQ(Rows(*this, t_), c.rows);
  }
}

TEST_F(TableImport, ARowThatDoesNotConvertEndsTheImport) {
  WriteFile(Path("bad.txt"), "\"a\";\"1\"\r\n\"b\";\"2\"\r\n\"c\";\"x\"\r\n\"d\";\"4\"\r\n");
  EXPECT_EQ(FromText("bad.txt", 0, {1, 2}), kImportFailed);
  EXPECT_EQ(failures_, 1);
  EXPECT_EQ(A(LastExpression()), "Erfolgreich importiert: 2, Feld: x");
  EXPECT_EQ(Rows(*this, t_), (std::vector<std::string>{"a|1|", "b|2|"}));
  // With a condition the row satisfies it is written (the quantity it
  // could not take left as the new record had it)
  // and the import goes on.
  ASSERT_EQ(ZelTableEmpty(t_), 0);
  EXPECT_EQ(FromText("bad.txt", 0, {1, 2}, u"Name <> 'zz'"), 4) << LastError(sess_);
  EXPECT_EQ(failures_, 1);
  EXPECT_EQ(Rows(*this, t_), (std::vector<std::string>{"a|1|", "b|2|", "c|0|", "d|4|"}));
  // Mode 3 reads every row before it empties the table.
  ASSERT_EQ(ZelTableEmpty(t_), 0);
  Fill(2);
  const std::vector<std::string> before = Rows(*this, t_);
  EXPECT_EQ(FromText("bad.txt", 3, {1, 2}), kImportFailed);
  EXPECT_EQ(Rows(*this, t_), before);
  // A row the condition skips does not hold mode 3 back, as it holds no
  // other mode back.
  for (const int16_t mode : {0, 3}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    ASSERT_EQ(ZelTableEmpty(t_), 0);
    Fill(2);
    EXPECT_EQ(FromText("bad.txt", mode, {1, 2}, u"Name <> 'c'"), 3) << LastError(sess_);
    EXPECT_EQ(failures_, 1);
    std::vector<std::string> rows = mode == 3 ? std::vector<std::string>{} : before;
    for (const char* row : {"a|1|", "b|2|", "d|4|"}) rows.push_back(row);
    EXPECT_EQ(Rows(*this, t_), rows);
  }
}

TEST_F(TableImport, RefusalsLeaveTheTableAlone) {
  Fill(2);
  WriteFile(Path("ok.txt"), "\"z\";\"1\"\r\n");
  EXPECT_EQ(FromText("ok.txt", 0, {1, -1}), kImportFailed);
  EXPECT_EQ(LastCode(), -zel::err::kInvalidParameterValue);
  EXPECT_EQ(FromText("missing.txt", 0, {1, 2}), kImportFailed);
  EXPECT_NE(LastError(sess_).find("missing.txt"), std::string::npos) << LastError(sess_);
  // A damaged dBase file.
  WriteFile(Path("junk.dbf"), std::string(40, '\x03'));
  const std::vector<int16_t> map = {1, 2};
  EXPECT_EQ(ZelTableImportFromDBase(t_, U(Path("junk.dbf")).c_str(), 0, tcsAnsi, map.data(), 2, nullptr, false,
                                    false, nullptr, failures_),
            kImportFailed);
  EXPECT_EQ(Rows(*this, t_).size(), 2u);
  // A table opened for reading only.
  const int16_t sess = OpenSession(U(dir_.Path()));
  const int16_t ro = ZelTableCreate(ZelSessOpenTable(sess, u"Goods", u"", 8, 0, 0), u"ro");
  ASSERT_GT(ro, 0) << LastError(sess);
  EXPECT_EQ(ZelTableImportFromText(ro, U(Path("ok.txt")).c_str(), 0, '"', ';', false, tcsAnsi, map.data(), 2,
                                   nullptr, false, false, nullptr, failures_),
            kTableReadOnly);
  int16_t code = 0;
  char16_t buffer[256];
  ZelSessGetLastError(sess, code, buffer, 255);
  EXPECT_EQ(code, -zel::err::kPermissionDenied);
}


// Mutated text and dBase files into the keyed table with its memo column:
// every import answers a count or -205, and the table stays sound. Runs
// ZEL_IMPORT_FUZZ_RUNS mutations of each file (default 60) from the seed
// ZEL_IMPORT_FUZZ_SEED (default 12345), e.g.
//   ZEL_IMPORT_FUZZ_RUNS=25000 ZEL_IMPORT_FUZZ_SEED=2 ./engine_client_tests \
//     --gtest_filter=TableImport.MutatedFiles*
TEST_F(TableImport, MutatedFilesAnswerACountOrAFailure) {
  Fill(6);
  const std::vector<int16_t> all = {1, 2, 3};
  ASSERT_EQ(ToText("seed.txt", all), 6);
  ASSERT_EQ(ZelTableExportToDBase(t_, U(Path("seed.dbf")).c_str(), tcsAnsi, all.data(), 3, nullptr, nullptr), 6);
  const std::string seeds[] = {ReadFile(Path("seed.txt")), ReadFile(Path("seed.dbf"))};
  const std::string dbt = ReadFile(Path("seed.dbt"));
  const char* env = std::getenv("ZEL_IMPORT_FUZZ_RUNS");
  const int runs = env ? std::atoi(env) : 60;
  const char* seed = std::getenv("ZEL_IMPORT_FUZZ_SEED");
  uint32_t state = seed ? uint32_t(std::strtoul(seed, nullptr, 10)) : 12345u;
  auto next = [&state] { return state = state * 1103515245u + 12345u, state >> 8; };
  int failures = 0;
  for (int run = 0; run < runs; ++run) {
    for (int kind = 0; kind < 2; ++kind) {
      std::string bytes = seeds[kind];
      for (int n = 1 + int(next() % 4); n > 0 && !bytes.empty(); --n) {
        const size_t at = next() % bytes.size();
        switch (next() % 3) {
          case 0: bytes[at] = char(next()); break;
          case 1: bytes.erase(at, 1 + next() % 8); break;
          default: bytes.insert(at, 1, char(next())); break;
        }
      }
      ASSERT_EQ(ZelTableEmpty(t_), 0);
      int32_t r = 0;
      if (kind == 0) {
        WriteFile(Path("m.txt"), bytes);
        r = FromText("m.txt", int16_t(run % 4), all);
      } else {
        WriteFile(Path("m.dbf"), bytes);
        WriteFile(Path("m.dbt"), dbt);
        r = ZelTableImportFromDBase(t_, U(Path("m.dbf")).c_str(), int16_t(run % 4), tcsAnsi, all.data(), 3, nullptr,
                                    false, false, nullptr, failures_);
      }
      ASSERT_TRUE(r >= 0 || r == kImportFailed) << "run " << run << " kind " << kind << ": " << r;
      failures += r < 0;
    }
  }
  TZelNetParams params{};
  std::u16string dir = U(dir_.Path());
  std::copy_n(dir.c_str(), std::min<size_t>(dir.size() + 1, std::size(params.PrivateDir)), params.PrivateDir);
  ASSERT_EQ(ZelSessSetNetParams(sess_, &params, sizeof params), 0);
  const int16_t findings = ZelSessCheckTable(sess_, rltn_, nullptr);
  ASSERT_GT(findings, 0) << LastError(sess_);
  EXPECT_EQ(ZelTableGetRowCount(findings), 0);
  ZelTableDelete(findings);
  std::printf("%d mutated imports from seed %s, %d refused\n", runs * 2, seed ? seed : "12345", failures);
}

TEST_F(TableImport, RecordIdsAreKeptOnlyWhenAsked) {
  const int16_t t = IdsTable();
  ASSERT_GT(t, 0);
  WriteFile(Path("ids.txt"), "\"40\";\"p\"\r\n\"7\";\"q\"\r\n");
  const std::vector<int16_t> map = {1, 2};
  auto ids = [&] { return IdRows(t); };
  ASSERT_EQ(ZelTableImportFromText(t, U(Path("ids.txt")).c_str(), 0, '"', ';', false, tcsAnsi, map.data(), 2, nullptr,
                                   false, true, nullptr, failures_),
            2)
      << LastError(sess_);
  EXPECT_EQ(ids(), (std::vector<std::string>{"40p", "7q"}));
  // The automatic number goes on past the highest id imported.
  ASSERT_EQ(ZelTableImportFromText(t, U(Path("ids.txt")).c_str(), 0, '"', ';', false, tcsAnsi, map.data(), 2, nullptr,
                                   false, false, nullptr, failures_),
            2)
      << LastError(sess_);
  EXPECT_EQ(ids(), (std::vector<std::string>{"40p", "7q", "41p", "42q"}));
}

// Record ids and GUIDs written by each format come back as they were when
// the import keeps ids, and the automatic number then goes on past the
// highest id imported. An engine table file numbers its records itself, so
// the ids it brings back are its own. The XML data packet is not read back
// by the engine: a reader of XML finds the ids, names and GUIDs in it as
// text.
TEST_F(TableImport, RecordIdsAndGuidsRoundTripThroughEveryFormat) {
  const int16_t t = IdsTable();
  ASSERT_GT(t, 0) << LastError(sess_);
  const std::string guid = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
  // The ANSI code page's ő and ű; the second GUID null.
  WriteFile(Path("seed.txt"), "\"40\";\"\xF5\";\"" + guid + "\"\r\n\"7\";\"\xFB\";\r\n");
  const std::vector<int16_t> map = {1, 2, 3};
  ASSERT_EQ(ZelTableImportFromText(t, U(Path("seed.txt")).c_str(), 0, '"', ';', false, tcsAnsi, map.data(), 3,
                                   nullptr, false, true, nullptr, failures_),
            2)
      << LastError(sess_);
  // "<id>|<name>|<guid>" in record-number order.
  auto rows = [&] {
    std::vector<std::string> out;
    TZelAccessor& a = Cursor(t).Accessor();
    for (int16_t r = a.First(); r == 0; r = a.Next()) {
      String name, g;
      a.GetAsString(2, name);
      a.GetAsString(3, g);
      out.push_back(std::to_string(a.GetRecordId()) + "|" + A(name) + "|" + A(g));
    }
    return out;
  };
  const std::vector<std::string> before = rows();
  ASSERT_EQ(before, (std::vector<std::string>{"40|ő|" + guid, "7|ű|"}));

  struct Format {
    const char* name;
    std::function<int32_t()> out, in;
    std::vector<std::string> rows;
  };
  const std::u16string text = U(Path("ids.txt")), dbf = U(Path("ids.dbf")), zel = U(Path("IdsCopy"));
  const Format formats[] = {
      {"text",
       [&] { return ZelTableExportToText(t, text.c_str(), '"', ';', false, tcsAnsi, map.data(), 3, nullptr, nullptr); },
       [&] {
         return ZelTableImportFromText(t, text.c_str(), 0, '"', ';', false, tcsAnsi, map.data(), 3, nullptr, false,
                                       true, nullptr, failures_);
       },
       before},
      {"dBase", [&] { return ZelTableExportToDBase(t, dbf.c_str(), tcsAnsi, map.data(), 3, nullptr, nullptr); },
       [&] {
         return ZelTableImportFromDBase(t, dbf.c_str(), 0, tcsAnsi, map.data(), 3, nullptr, false, true, nullptr,
                                        failures_);
       },
       before},
      {"engine table", [&] { return ZelTableExportToZel(t, zel.c_str(), map.data(), 3, nullptr, nullptr); },
       [&] {
         return ZelTableImportFromZel(t, zel.c_str(), 0, 0, 0, map.data(), 3, nullptr, false, true, nullptr,
                                      failures_);
       },
       {"1|ő|" + guid, "2|ű|"}},
  };
  for (const Format& f : formats) {
    SCOPED_TRACE(f.name);
    ASSERT_EQ(f.out(), 2) << LastError(sess_);
    ASSERT_EQ(ZelTableEmpty(t), 0);
    // The automatic number set back: the import must raise it.
    ASSERT_EQ(ZelTableSetNextRecordId(t, 1, 1), 0) << LastError(sess_);
    ASSERT_EQ(f.in(), 2) << LastError(sess_);
    EXPECT_EQ(rows(), f.rows);
    // A record appended afterwards draws the id after the highest.
    int32_t highest = 0;
    for (const std::string& row : f.rows) highest = std::max(highest, std::atoi(row.c_str()));
    ASSERT_EQ(ZelTableAppend(t), 0);
    ASSERT_EQ(ZelTableAppendConfirm(t), 0) << LastError(sess_);
    EXPECT_EQ(ZelTableGetAutoNo(t), highest + 1);
    ASSERT_EQ(ZelTableDeleteRecord(t), 0) << LastError(sess_);
  }

  // The data packet, read by libxml2: every row's id, name and GUID, the
  // GUID's field a string of 38 characters.
  const std::vector<std::string> exported = rows();
  ASSERT_EQ(ZelTableExportToXml(t, U(Path("ids")).c_str(), map.data(), 3, nullptr, nullptr), 2) << LastError(sess_);
  int status = -1;
  RunCommand("xmllint --version >/dev/null 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "no xmllint to read the data packet with";
  // What libxml2 finds at an XPath of the packet, without the line end.
  auto xpath = [&](const std::string& Expression) {
    std::string out = RunCommand("xmllint --xpath '" + Expression + "' " + Path("ids.xml") + " 2>/dev/null");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  std::vector<std::string> read;
  for (const char* row : {"1", "2"}) {
    const std::string at = std::string("//ROWDATA/ROW[") + row + "]/@";
    read.push_back(xpath("string(" + at + "Id)") + "|" + xpath("string(" + at + "Name)") + "|" +
                   xpath("string(" + at + "G)"));
  }
  EXPECT_EQ(read, exported);
  const std::string field = "//FIELD[@attrname=\"G\"]/@";
  EXPECT_EQ(xpath("string(" + field + "fieldtype)") + " " + xpath("string(" + field + "WIDTH)"), "string 38");
}

// ---- another process --------------------------------------------------------------------------

constexpr const char* kPeerDirVar = "ZEL_EXPORT_PEER_DIR";
constexpr const char* kPeerPipesVar = "ZEL_EXPORT_PEER_PIPES";

class TableExportLockPeer : public ClientTest {};

TEST_F(TableExportLockPeer, HoldsTheWriteLock) {
  const char* dir = std::getenv(kPeerDirVar);
  const char* pipes = std::getenv(kPeerPipesVar);
  if (!dir || !pipes) GTEST_SKIP() << "started by AWriteLockElsewhereCreatesNoFile only";
  forktest::Channel channel;
  if (std::sscanf(pipes, "%d,%d", &channel.in, &channel.out) != 2) _exit(13);
  const int16_t sess = OpenSession(U(dir));
  const int16_t t = ZelTableCreate(ZelSessOpenTable(sess, u"Goods", u"", 15, 0, 0), u"peer");
  if (t <= 0 || ZelTableLock(t, 2, true) != 0) _exit(14);
  channel.Send('r');
  if (channel.Receive() != 'q') _exit(15);
  ZelTableUnlock(t, 2);
}

TEST_F(TableExport, AWriteLockElsewhereCreatesNoFile) {
  Fill(3);
  ZelTableLock(t_, 2, true);
  ZelTableUnlock(t_, 2);
  auto peer =
      forktest::ExecSelf("TableExportLockPeer.*", {std::string(kPeerDirVar) + "=" + dir_.Path()}, kPeerPipesVar);
  ASSERT_EQ(peer->Receive(), 'r');
  TZelLockWaitSettings wait;
  wait.WaitStep = 2;
  wait.TryCount = 20;
  SetZelLockWaitSettings(wait);
  const std::vector<int16_t> map = {1, 2};
  EXPECT_EQ(ToText("locked.txt", map), kExportFailed);
  EXPECT_NE(LastCode(), 0);
  EXPECT_FALSE(FileExists(Path("locked.txt")));
  ASSERT_TRUE(peer->Send('q'));
  EXPECT_EQ(peer->Wait(), 0);
  wait.TryCount = 2000;
  SetZelLockWaitSettings(wait);
  EXPECT_EQ(ToText("locked.txt", map), 3) << LastError(sess_);
}

}  // namespace
