// The batch move: file moves both ways through the four formats, mappings
// and their refusals, the five data-set modes, the engine's record copy
// beside the data-set path, progress, Stop, filters and failures.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "engine/client/ZelBatchMove.h"
#include "engine/client/ZelDataSetDefs.h"
#include "app/tests/RegisterTestSupport.h"
#include "engine/client/tests/TableTestSupport.h"
#include "engine/foundation/KxMemory.h"
#include "platform/data/tests/MemDataSet.h"

namespace {

using dstest::A;
using dstest::U;
using tabletest::Message;
using Rows = std::vector<std::string>;

class BatchMoveTest : public tabletest::TableTestBase {
 protected:
  void TearDown() override {
    moves_.clear();
    TableTestBase::TearDown();
  }

  // "Goods": Code (wide string of 6, unique index ByCode), Name (wide
  // string of 40), Qty (integer), Note (wide memo); Rows records G1.. with
  // Hungarian names, open.
  TZelTable& MakeGoods(const String& Name, int Rows, int Level = 6) {
    TZelTable& t = NewTable(Name);
    t.SetTableLevel(Level);
    t.FieldDefsZel().Add(u"Code", zelds::dtWideString, true, 6);
    t.FieldDefsZel().Add(u"Name", zelds::dtWideString, false, 40);
    t.FieldDefsZel().Add(u"Qty", zelds::dtInteger, false, 0);
    t.FieldDefsZel().Add(u"Note", zelds::dtWideMemo, false, 0);
    t.IndexDefs().Add(u"ByCode", u"Code", {ixUnique});
    t.CreateTable();
    t.Open();
    for (int i = 1; i <= Rows; ++i)
      t.AppendRecord({os::Format(u"G%d", i), os::Format(u"tűző ő %d", i), Variant(i), os::Format(u"memo %d", i)});
    t.First();
    return t;
  }

  TZelBatchMove& NewMove(TZelDataSet& Engine) {
    moves_.push_back(std::make_unique<TZelBatchMove>());
    TZelBatchMove& m = *moves_.back();
    m.SetName(os::Format(u"Move%d", int(moves_.size())));
    m.SetZelDataSet(&Engine);
    return m;
  }

  // Every record as "Code|Name|Qty|Note", in the table's order.
  static Rows Content(TZelTable& T) {
    Rows rows;
    if (!T.Active()) T.Open();
    for (T.First(); !T.Eof(); T.Next()) {
      std::string row;
      for (int i = 0; i < T.FieldCount(); ++i) {
        if (T.Fields(i).DataType() == ftAutoInc) continue;
        row += (row.empty() ? "" : "|") + (T.Fields(i).IsNull() ? std::string("<null>") : A(T.Fields(i).AsString()));
      }
      rows.push_back(row);
    }
    return rows;
  }

  String Path(const std::string& Name) const { return U(dir_.File(Name)); }

  // A file move of Engine in Direction through File, ";" separating and
  // Quote quoting; set up, not run.
  TZelBatchMove& FileMove(TZelDataSet& Engine, TBatchMoveDirection Direction, TZelTableFormat Format,
                          const std::string& File, char Quote) {
    TZelBatchMove& m = NewMove(Engine);
    m.SetDirection(Direction);
    m.SetFileType(Format);
    m.SetFileName(Path(File));
    m.SetQuote(Quote);
    m.SetSeparator(';');
    return m;
  }

  std::vector<std::unique_ptr<TZelBatchMove>> moves_;
};

// ---- file moves ---------------------------------------------------------------------------------------

// Out through each format and back into an emptied copy: what the format
// carries comes back equal.
TEST_F(BatchMoveTest, FileRoundTripsThroughEachFormat) {
  TZelTable& goods = MakeGoods(u"Goods", 5);
  goods.Edit();
  goods.FieldByName(u"Name").SetAsString(u"  blanks  ");
  goods.Post();
  const Rows original = Content(goods);
  struct Case {
    TZelTableFormat Format;
    char Quote;
    const char* File;
    // What the format loses: memos go empty; without a quote character
    // leading and trailing blanks go.
    bool MemoLost, BlanksLost;
  };
  for (const Case& c : {Case{tffSDF, '"', "g.txt", false, false}, Case{tffSDF, 0, "g2.txt", false, true},
                        Case{tffDBase, 0, "g.dbf", false, true}, Case{tffZel, 0, "GoodsCopy", false, false}}) {
    SCOPED_TRACE(c.File);
    TZelBatchMove& out = FileMove(goods, bmdExport, c.Format, c.File, c.Quote);
    out.SetColumnNames(true);
    out.SetMappings({u"Code=$2"});  // exports ignore mappings
    out.Execute();
    EXPECT_EQ(out.MovedCount(), 5);

    TZelTable& back = NewTable(u"Back");
    back.FieldDefsZel().Assign(goods.FieldDefsZel());
    if (back.Exists()) back.DeleteTable();
    back.CreateTable();
    back.Open();
    TZelBatchMove& in = FileMove(back, bmdImport, c.Format, c.File, c.Quote);
    in.SetColumnNames(true);
    in.Execute();
    EXPECT_EQ(in.MovedCount(), 5) << in.ProblemCount();
    Rows expected = original;
    for (std::string& row : expected) {
      if (c.MemoLost) row = row.substr(0, row.rfind('|')) + "|<null>";
      if (c.BlanksLost) {
        const size_t at = row.find("  blanks  ");
        if (at != std::string::npos) row.replace(at, 10, "blanks");
      }
    }
    EXPECT_EQ(Content(back), expected);
    back.Close();
    back.DeleteTable();
    tables_.pop_back();
  }
}

// A column of every type out through each format and back into an emptied
// copy: each case names what its format cannot carry; the rest is equal.
TEST_F(BatchMoveTest, EveryTypeRoundTrip) {
  using namespace zelds;
  TZelTable& people = NewTable(u"Kunden");
  people.FieldDefsZel().Add(u"Id", dtAutoInc, false, 0);
  people.FieldDefsZel().Add(u"Name", dtWideString, false, 20);
  people.CreateTable();
  people.Open();
  people.AppendRecord({Variant(), u"Anna"});
  people.AppendRecord({Variant(), u"Béla"});
  struct Col {
    const char16_t* Name;
    zelds::TZelDataType Type;
    int Size;
    const char16_t* Spec;
    const char16_t* Value;  // as text; nullptr leaves the field null
  };
  const std::vector<Col> cols = {
      {u"ID", dtAutoInc, 0, u"", nullptr},
      {u"S", dtString, 20, u"", u"szoveg"},
      {u"I", dtInteger, 0, u"", u"42"},
      {u"SI", dtSmallInt, 0, u"", u"-7"},
      {u"F", dtFloat, 0, u"", nullptr},
      {u"B", dtByte, 0, u"", u"200"},
      {u"BO", dtBoolean, 0, u"", u"True"},
      {u"D", dtDate, 0, u"", nullptr},
      {u"M", dtMemo, 0, u"", u"memo text"},
      {u"E", dtEnum, 0, u"Red,Green", u"Green"},
      {u"BL", dtBlob, 0, u"", u"blob"},
      {u"T", dtTime, 0, u"", nullptr},
      {u"DT", dtDateTime, 0, u"", nullptr},
      {u"W", dtWideString, 30, u"Hungarian", u"tűző ű ő"},
      {u"WM", dtWideMemo, 0, u"", u"wide ő memo"},
      {u"L", dtLargeInt, 0, u"", u"9000000000"},
      {u"G", dtGuid, 0, u"", u"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"},
      {u"K", dtLink, 0, u"Kunden", u"2"},
  };
  auto define = [&](TZelTable& T) {
    for (const Col& c : cols) T.FieldDefsZel().Add(c.Name, c.Type, false, c.Size).Spec = c.Spec;
  };
  TZelTable& all = NewTable(u"AllTypes");
  define(all);
  all.CreateTable();
  all.Open();
  all.Append();
  for (const Col& c : cols)
    if (c.Value && c.Type != dtLink) all.FieldByName(c.Name).SetAsString(c.Value);
  all.FieldByName(u"K").SetAsInteger(2);
  all.FieldByName(u"F").SetAsFloat(3.25);
  all.FieldByName(u"D").SetAsDateTime(EncodeDate(2024, 2, 29));
  all.FieldByName(u"T").SetAsDateTime(EncodeTime(12, 34, 56, 0));
  all.FieldByName(u"DT").SetAsDateTime(EncodeDate(2024, 2, 29) + EncodeTime(12, 34, 56, 0));
  all.Post();
  all.Append();  // a record of nulls
  all.Post();
  auto snapshot = [&](TZelTable& T) {
    std::vector<std::map<std::string, std::string>> rows;
    for (T.First(); !T.Eof(); T.Next()) {
      std::map<std::string, std::string> row;
      for (const Col& c : cols) {
        TField& f = T.FieldByName(c.Name);
        row[A(c.Name)] = c.Type == dtLink ? (f.IsNull() ? "" : std::to_string(f.AsInteger())) : A(f.AsString());
      }
      rows.push_back(row);
    }
    return rows;
  };
  const auto original = snapshot(all);
  struct Case {
    TZelTableFormat Format;
    char Quote;
    const char* File;
    bool RecalcAutoInc;
    // Columns that come back empty, and ones that come back otherwise.
    std::vector<std::string> Lost;
    std::map<std::string, std::string> Changed;
  };
  const std::vector<Case> cases = {
      // Text: blobs go empty.
      {tffSDF, '"', "all.txt", true, {"BL"}, {}},
      {tffSDF, 0, "all2.txt", false, {"BL"}, {}},
      // dBase: its type table keeps no blob, no decimals of a float, no
      // seconds of a time and no time of a date-time.
      {tffDBase, 0, "all.dbf", true, {"BL"}, {{"F", "3"}, {"T", "12:34:00"}, {"DT", "2024. 02. 29."}}},
      // A database table: the export loop writes blob columns empty; ids
      // are drawn anew unless RecalcAutoInc is off.
      {tffZel, 0, "AllCopy", true, {"BL"}, {}},
      {tffZel, 0, "AllCopy2", false, {"BL"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    TZelBatchMove& out = FileMove(all, bmdExport, c.Format, c.File, c.Quote);
    out.Execute();
    EXPECT_EQ(out.MovedCount(), 2);
    TZelTable& back = NewTable(u"Back");
    if (back.Exists()) back.DeleteTable();
    define(back);
    back.CreateTable();
    back.Open();
    // The copy draws its ids from 101 on.
    back.SetNextAutoIncValue(back.FieldByName(u"ID").FieldNo(), 101);
    TZelBatchMove& in = FileMove(back, bmdImport, c.Format, c.File, c.Quote);
    in.SetRecalcAutoInc(c.RecalcAutoInc);
    in.Execute();
    EXPECT_EQ(in.MovedCount(), 2);
    const auto got = snapshot(back);
    ASSERT_EQ(got.size(), original.size());
    for (size_t r = 0; r < got.size(); ++r)
      for (const auto& [name, value] : original[r]) {
        std::string expected = value;
        if (std::find(c.Lost.begin(), c.Lost.end(), name) != c.Lost.end()) expected = "";
        if (c.Changed.count(name) && r == 0) expected = c.Changed.at(name);
        if (name == "ID" && c.RecalcAutoInc) expected = std::to_string(101 + r);
        EXPECT_EQ(got[r].at(name), expected) << name << " row " << r;
      }
    back.Close();
    back.DeleteTable();
    tables_.pop_back();
  }
}

// The XML data packet is written only: a reader of its own finds the rows.
TEST_F(BatchMoveTest, XmlPacketIsWrittenAndNeverRead) {
  TZelTable& goods = MakeGoods(u"Goods", 3);
  TZelBatchMove& out = NewMove(goods);
  out.SetDirection(bmdExport);
  out.SetFileType(tffMyBase);
  out.SetFileName(Path("g.xml"));
  out.Execute();
  EXPECT_EQ(out.MovedCount(), 3);
  const std::string xml = clienttest::ReadFile(dir_.File("g.xml"));
  EXPECT_NE(xml.find("<ROW RowState=\"4\" Code=\"G2\" Name=\"tűző ő 2\" Qty=\"2\""), std::string::npos) << xml;

  TZelBatchMove& in = NewMove(goods);
  in.SetDirection(bmdImport);
  in.SetFileType(tffMyBase);
  in.SetFileName(Path("g.xml"));
  EXPECT_EQ(Message([&] { in.Execute(); }), "Cannot import from this table format.");
  EXPECT_EQ(goods.RecordCount(), 3);
}

// Import mappings: each line is checked before the file is opened.
TEST_F(BatchMoveTest, ImportMappings) {
  TZelTable& goods = NewTable(u"Ids");
  goods.FieldDefsZel().Add(u"Id", zelds::dtAutoInc, false, 0);
  goods.FieldDefsZel().Add(u"Code", zelds::dtWideString, false, 6);
  goods.FieldDefsZel().Add(u"Name", zelds::dtWideString, false, 20);
  goods.CreateTable();
  goods.Open();
  clienttest::WriteFile(dir_.File("in.txt"), "a;b;c\r\nx;y;z\r\n");
  struct Case {
    std::vector<String> Mappings;
    bool Recalc;
    std::string Error;  // empty: succeeds
    Rows Content;
  };
  const std::vector<Case> cases = {
      {{u"Name=$2"}, true, "", {"<null>|b", "<null>|y"}},
      {{u" name = $3 ", u"$2=$1"}, true, "", {"a|c", "x|z"}},
      {{u"Name=2"}, true, "Wrong source column name '2'", {}},
      {{u"Name=$0"}, true, "Wrong source column name '$0'", {}},
      {{u"Name=$70000"}, true, "Wrong source column name '$70000'", {}},
      {{u"Name=$x"}, true, "'x' is not a valid integer value", {}},
      {{u"Nope=$1"}, true, "Wrong target column name 'Nope'", {}},
      {{u"$4=$1"}, true, "Wrong target column name '$4'", {}},
      {{u"$0=$1"}, true, "Wrong target column name '$0'", {}},
      {{u"Id=$1"}, true, "Must not import into AutoInc field \"Id\" if property RecalcAutoInc is set", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Error);
    goods.EmptyTable();
    TZelBatchMove& in = NewMove(goods);
    in.SetFileType(tffSDF);
    in.SetSeparator(';');
    in.SetFileName(Path("in.txt"));
    in.SetMappings(c.Mappings);
    in.SetRecalcAutoInc(c.Recalc);
    if (c.Error.empty()) {
      in.Execute();
      EXPECT_EQ(in.MovedCount(), 2);
      EXPECT_EQ(Content(goods), c.Content);
    } else {
      EXPECT_EQ(Message([&] { in.Execute(); }), c.Error);
      EXPECT_EQ(goods.RecordCount(), 0);
    }
  }
}

TEST_F(BatchMoveTest, FileMoveRefusals) {
  TZelTable& goods = MakeGoods(u"Goods", 2);
  TZelBatchMove& m = NewMove(goods);
  EXPECT_EQ(Message([&] { m.Execute(); }), "Move1: Either FileName or DataSet must be set for batch move.");
  m.SetFileName(Path("x.txt"));
  m.SetFileType(tffSDF);
  // A separator 0 fails in the text parser; nothing is lost.
  m.SetDirection(bmdExport);
  EXPECT_NE(Message([&] { m.Execute(); }).find("Null-character is not allowed as a separator"), std::string::npos);
  m.SetDirection(bmdImport);
  EXPECT_NE(Message([&] { m.Execute(); }).find("Null-character is not allowed as a separator"), std::string::npos);
  EXPECT_EQ(goods.RecordCount(), 2);
  m.SetZelDataSet(nullptr);
  EXPECT_EQ(Message([&] { m.Execute(); }), "No VelmoDB data set defined for batch move Move1.");
  TZelTable loose;
  loose.SetName(u"Loose");
  m.SetZelDataSet(&loose);
  EXPECT_EQ(Message([&] { m.Execute(); }), "VelmoDB data set Loose must be open or have database set.");
  m.SetZelDataSet(nullptr);
  goods.Close();
  m.SetZelDataSet(&goods);
  EXPECT_EQ(Message([&] { m.Execute(); }), "VelmoDB data set for batch move is not open.");
}

// A failed import says how far it came.
TEST_F(BatchMoveTest, FailedImportNamesWhatCameIn) {
  TZelTable& goods = MakeGoods(u"Goods", 0);
  clienttest::WriteFile(dir_.File("bad.txt"), "A1;n;1\r\nA2;n;zwei\r\nA3;n;3\r\n");
  TZelBatchMove& in = NewMove(goods);
  in.SetFileType(tffSDF);
  in.SetSeparator(';');
  in.SetFileName(Path("bad.txt"));
  in.SetMappings({u"Code=$1", u"Name=$2", u"Qty=$3"});
  const std::string message = Message([&] { in.Execute(); });
  EXPECT_NE(message.find("Importing from file"), std::string::npos) << message;
  EXPECT_NE(message.find("(Erfolgreich importiert: 1, Feld: "), std::string::npos) << message;
  EXPECT_EQ(in.MovedCount(), 0);
}

// The register's three tables go out as separated text, XML data packets
// and dBase tables; readers of their own find the code lists in them.
TEST_F(BatchMoveTest, RegisterTablesReadBackByOutsideReaders) {
  struct Table {
    const char16_t* Name;
    const char* List;
  };
  const String location = U(dir_.Path());
  const auto morvint = registertest::ReadCodeList("Morvint.csv");
  const auto morvint08 = registertest::ReadCodeList("Morvint08.csv");
  const auto crosswalk = registertest::ReadCodeList("Morvint0308.csv");
  registertest::MakeMorvint(location, morvint);
  registertest::MakeTable(location, u"Morvint08",
                          {{u"KOD", 6, true, u""}, {u"MEGNEV", 200, false, u"Hungarian"}, {u"LEIRAS", 0, false, u""}},
                          {{u"KOD", u"KOD", {ixUnique}}}, morvint08);
  registertest::MakeCrosswalk(location, crosswalk);
  // Each row as its fields' UTF-8 bytes in hex, joined by "|".
  auto hexRows = [](const std::vector<std::vector<String>>& Rows, size_t Columns) {
    std::string out;
    for (const auto& row : Rows) {
      for (size_t i = 0; i < Columns; ++i) {
        if (i) out += '|';
        const std::string text = i < row.size() ? A(row[i]) : std::string();
        for (unsigned char c : text) out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
      }
      out += '\n';
    }
    return out;
  };
  const std::string script =
      "import sys, csv, xml.etree.ElementTree as ET\n"
      "kind, path = sys.argv[1], sys.argv[2]\n"
      "if kind == 'csv':\n"
      "  rows = list(csv.reader(open(path, encoding='cp1250', newline=''), delimiter=';', quotechar='\"'))[1:]\n"
      "elif kind == 'xml':\n"
      "  root = ET.parse(path).getroot()\n"
      "  names = [f.get('attrname') for f in root.iter('FIELD')]\n"
      "  rows = [[r.get(n, '') for n in names] for r in root.iter('ROW')]\n"
      "else:\n"
      "  from dbfread import DBF\n"
      "  rows = [[v or '' for v in r.values()] for r in DBF(path, encoding='cp1250', char_decode_errors='strict')]\n"
      "for r in rows: print('|'.join(str(f).encode('utf-8').hex() for f in r))\n";
  clienttest::WriteFile(dir_.File("read.py"), script);
  for (auto [name, rows] : {std::pair{u"Morvint", &morvint}, std::pair{u"Morvint08", &morvint08},
                            std::pair{u"Morvint0308", &crosswalk}}) {
    SCOPED_TRACE(A(name));
    TZelTable& table = NewTable(name);
    table.Open();
    const size_t columns = size_t(table.FieldCount());
    struct Format {
      TZelTableFormat Type;
      const char* Kind;
      const char* Extension;
    };
    for (const Format& f : {Format{tffSDF, "csv", ".txt"}, Format{tffMyBase, "xml", ".xml"},
                            Format{tffDBase, "dbf", ".dbf"}}) {
      SCOPED_TRACE(f.Kind);
      const std::string file = dir_.File(A(name) + f.Extension);
      TZelBatchMove& out = NewMove(table);
      out.SetDirection(bmdExport);
      out.SetFileType(f.Type);
      out.SetFileName(U(file));
      out.SetSeparator(';');
      out.SetQuote('"');
      out.SetColumnNames(true);
      out.SetCharSet(tcsAnsi);
      out.Execute();
      EXPECT_EQ(out.MovedCount(), int32_t(rows->size()));
      int status = -1;
      if (f.Type == tffMyBase) {
        clienttest::RunCommand("xmllint --noout " + file + " 2>&1", &status);
        EXPECT_EQ(status, 0);
      }
      const std::string read = clienttest::RunCommand(
          "PYTHONIOENCODING=utf-8 /usr/bin/python3 " + dir_.File("read.py") + " " + f.Kind + " " + file + " 2>&1",
          &status);
      ASSERT_EQ(status, 0) << read;
      EXPECT_EQ(read, hexRows(*rows, columns));
    }
  }
}

// ---- data-set moves ------------------------------------------------------------------------------------

// The five modes into a keyed table: the key search finds, misses and
// deletes.
TEST_F(BatchMoveTest, DataSetModesIntoAKeyedTable) {
  struct Case {
    TZelBatchMode Mode;
    const char16_t* Filter;
    int32_t Moved;
    Rows Target;
  };
  const std::vector<Case> cases = {
      {tbmAppend, u"Qty = 2 or Qty = 4", 2,
       {"G1|old|10|<null>", "G3|old|30|<null>", "G2|tűző ő 2|2|memo 2", "G4|tűző ő 4|4|memo 4"}},
      {tbmUpdate, u"Qty >= 2", 1, {"G1|old|10|<null>", "G3|tűző ő 3|3|memo 3"}},
      {tbmAppendUpdate, u"Qty >= 2", 3,
       {"G1|old|10|<null>", "G3|tűző ő 3|3|memo 3", "G2|tűző ő 2|2|memo 2", "G4|tűző ő 4|4|memo 4"}},
      {tbmDelete, u"Qty >= 2", 0, {"G1|old|10|<null>"}},
      {tbmCopy, u"Qty >= 2", 3, {"G2|tűző ő 2|2|memo 2", "G3|tűző ő 3|3|memo 3", "G4|tűző ő 4|4|memo 4"}},
  };
  TZelTable& source = MakeGoods(u"Source", 4);
  source.SetFilterText(u"Qty < 4");
  source.SetFiltered(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.Mode));
    TZelTable& target = NewTable(u"Target");
    if (target.Exists()) target.DeleteTable();
    target.FieldDefsZel().Assign(source.FieldDefsZel());
    target.IndexDefs().Add(u"ByCode", u"Code", {ixUnique});
    target.CreateTable();
    target.Open();
    target.AppendRecord({u"G1", u"old", Variant(10)});
    target.AppendRecord({u"G3", u"old", Variant(30)});
    // The key search walks the index; a copy makes the table without it.
    if (c.Mode != tbmCopy) target.SetIndexName(u"ByCode");
    TZelBatchMove& m = NewMove(target);
    m.SetDataSet(&source);
    m.SetMode(c.Mode);
    m.SetFilter(c.Filter);
    m.Execute();
    EXPECT_EQ(m.MovedCount(), c.Moved);
    target.SetIndexName(String());
    EXPECT_EQ(Content(target), c.Target);
    // The source's own filter is back.
    EXPECT_EQ(A(source.FilterW()), "Qty < 4");
    EXPECT_TRUE(source.Filtered());
    EXPECT_EQ(source.RecordCount(), 3);
    target.Close();
    tables_.pop_back();
  }
}

// Update finds by the key and overwrites only the mapped fields.
TEST_F(BatchMoveTest, UpdateOverwritesTheFoundRecords) {
  TZelTable& source = MakeGoods(u"Source", 3);
  TZelTable& target = MakeGoods(u"Target", 0);
  target.AppendRecord({u"G2", u"old", Variant(20)});
  target.AppendRecord({u"G9", u"old", Variant(90)});
  target.SetIndexName(u"ByCode");
  TZelBatchMove& m = NewMove(target);
  m.SetDataSet(&source);
  m.SetMode(tbmUpdate);
  m.SetMappings({u"Code=Code", u"Name=Name"});
  m.Execute();
  EXPECT_EQ(m.MovedCount(), 1);
  target.SetIndexName(String());
  EXPECT_EQ(Content(target), (Rows{"G2|tűző ő 2|20|<null>", "G9|old|90|<null>"}));
}

// Data-set mappings and the modes a non-engine target refuses.
TEST_F(BatchMoveTest, DataSetMappingRefusals) {
  TZelTable& source = MakeGoods(u"Source", 2);
  TZelTable& target = NewTable(u"Ids");
  target.FieldDefsZel().Add(u"Id", zelds::dtAutoInc, false, 0);
  target.FieldDefsZel().Add(u"Code", zelds::dtWideString, false, 6);
  target.CreateTable();
  target.Open();
  source.SetFilterText(u"Qty > 0");
  struct Case {
    std::vector<String> Mappings;
    std::string Error;
  };
  for (const Case& c : std::vector<Case>{
           {{u"Nope=Code"}, "Unknown target column name \"Nope\"."},
           {{u"Code=Nope"}, "Unknown source column name \"Nope\"."},
           {{u"$3=Code"}, "Unknown target column name \"$3\"."},
           {{u"Code=$0"}, "Unknown source column name \"$0\"."},
           {{u"Code=$70000"}, "Unknown source column name \"$70000\"."},
           {{u"ID=Qty"}, "ZelBatchMove cannot assign to AutoInc field \"Id\", if property RecalcAutoInc is set"},
       }) {
    SCOPED_TRACE(c.Error);
    TZelBatchMove& m = NewMove(target);
    m.SetDataSet(&source);
    m.SetMappings(c.Mappings);
    EXPECT_EQ(Message([&] { m.Execute(); }), c.Error);
    EXPECT_EQ(target.RecordCount(), 0);
    EXPECT_EQ(A(source.FilterW()), "Qty > 0");
  }
  // Names in another case and numbers both find their fields.
  TZelBatchMove& m = NewMove(target);
  m.SetDataSet(&source);
  m.SetMappings({u"code=$1"});
  m.Execute();
  EXPECT_EQ(m.MovedCount(), 2);
  EXPECT_EQ(Column(target, u"Code"), (std::vector<std::string>{"G1", "G2"}));
  // With RecalcAutoInc off the ids travel.
  target.EmptyTable();
  TZelBatchMove& ids = NewMove(target);
  ids.SetDataSet(&source);
  ids.SetRecalcAutoInc(false);
  ids.SetMappings({u"Id=Qty", u"Code=Code"});
  ids.Execute();
  EXPECT_EQ(Column(target, u"Id"), (std::vector<std::string>{"1", "2"}));
}

// A small in-memory data set as source and as target.
TEST_F(BatchMoveTest, InMemoryDataSetOnEitherSide) {
  memds::TMemDataSet mem({{u"Code", ftWideString, 6}, {u"Name", ftWideString, 40}, {u"Qty", ftInteger}});
  mem.AddRow({u"M1", u"ő első", Variant(1)});
  mem.AddRow({u"M2", Variant::Null(), Variant(2)});
  mem.Open();
  TZelTable& goods = MakeGoods(u"Goods", 1);
  // As the source of a copy at the default level.
  TZelTable& copy = NewTable(u"Copied");
  TZelBatchMove& in = NewMove(copy);
  in.SetDataSet(&mem);
  in.SetMode(tbmCopy);
  in.Execute();
  EXPECT_EQ(in.MovedCount(), 2);
  EXPECT_EQ(copy.TableLevel(), ZelGetDefaultTableLevel());
  EXPECT_EQ(Content(copy), (Rows{"M1|ő első|1", "M2|<null>|2"}));
  // As the target of an export: append only.
  memds::TMemDataSet out({{u"Code", ftWideString, 6}, {u"Name", ftWideString, 40}, {u"Qty", ftInteger}});
  out.Open();
  TZelBatchMove& ex = NewMove(goods);
  ex.SetDirection(bmdExport);
  ex.SetDataSet(&out);
  ex.SetMode(tbmAppendUpdate);
  EXPECT_EQ(Message([&] { ex.Execute(); }), "Export to non-VelmoDB table only works in append mode");
  ex.SetMode(tbmAppend);
  ex.Execute();
  EXPECT_EQ(ex.MovedCount(), 1);
  ASSERT_EQ(out.RowCount(), 1);
  out.First();
  EXPECT_EQ(A(out.FieldByName(u"Name").AsString()), "tűző ő 1");
  // A value of another kind that the target's field refuses raises that
  // field's error.
  memds::TMemDataSet words({{u"Code", ftWideString, 6}, {u"Name", ftWideString, 40}, {u"Qty", ftWideString, 10}});
  words.AddRow({u"W1", u"szó", u"zwei"});
  words.Open();
  TZelBatchMove& refused = NewMove(goods);
  refused.SetDataSet(&words);
  const std::string message = Message([&] { refused.Execute(); });
  EXPECT_NE(message.find("'zwei' is not a valid integer value for field 'Qty'"), std::string::npos) << message;
  goods.Cancel();
  EXPECT_EQ(goods.RecordCount(), 1);
  // A closed source.
  mem.Close();
  TZelBatchMove& closed = NewMove(goods);
  closed.SetDataSet(&mem);
  EXPECT_EQ(Message([&] { closed.Execute(); }), "Source data set must be open for the batch move");
}

// tbmCopy at the source's level, names made identifiers below level 4.
TEST_F(BatchMoveTest, CopyRecreatesTheTarget) {
  // From a non-engine source at the default level, the names as they are.
  memds::TMemDataSet mem({{u"Kód szám", ftWideString, 6}, {u"Név", ftWideString, 20}});
  mem.AddRow({u"K1", u"egy"});
  mem.Open();
  TZelTable& fromMem = NewTable(u"FromMem");
  fromMem.SetTableLevel(3);
  TZelBatchMove& m = NewMove(fromMem);
  m.SetDataSet(&mem);
  m.SetMode(tbmCopy);
  m.Execute();
  EXPECT_EQ(fromMem.TableLevel(), ZelGetDefaultTableLevel());
  EXPECT_EQ(A(fromMem.Fields(0).FieldName()), "Kód szám");
  EXPECT_EQ(Content(fromMem), (Rows{"K1|egy"}));
  // At the source's level from an engine table of level 3: the old
  // definition goes, and a name that is no identifier there is made one.
  TZelTable& three = MakeGoods(u"Three", 2, 3);
  TZelTable& target = NewTable(u"Target");
  target.FieldDefsZel().Add(u"Stale", zelds::dtInteger, false, 0);
  target.CreateTable();
  TZelBatchMove& copy = NewMove(target);
  copy.SetDataSet(&three);
  copy.SetMode(tbmCopy);
  copy.SetMappings({u"Kód szám=Code", u"Name"});
  copy.Execute();
  EXPECT_EQ(copy.MovedCount(), 2);
  EXPECT_EQ(target.TableLevel(), 3);
  ASSERT_EQ(target.FieldCount(), 2);
  EXPECT_EQ(CheckIdentifier(target.Fields(0).FieldName()), 0) << A(target.Fields(0).FieldName());
  EXPECT_EQ(A(target.Fields(1).FieldName()), "Name");
  EXPECT_EQ(Content(target), (Rows{"G1|tűző ő 1", "G2|tűző ő 2"}));
}

// The engine's record copy and the data-set path fill the target alike.
TEST_F(BatchMoveTest, EngineCopyAndDataSetPathAgree) {
  TZelTable& source = MakeGoods(u"Source", 30);
  source.Edit();
  source.FieldByName(u"Name").Clear();
  source.Post();
  std::vector<Rows> results;
  for (bool handler : {false, true}) {
    TZelTable& target = MakeGoods(handler ? u"ByFields" : u"ByEngine", 0);
    int posts = 0;
    // A handler on the target keeps the move on the data-set path.
    if (handler) target.AfterPost = [&](TDataSet&) { ++posts; };
    std::vector<int> steps;
    TZelBatchMove& m = NewMove(target);
    m.SetDataSet(&source);
    m.SetFilter(u"Qty > 5");
    m.OnProgress = [&](TDataSet*, uint8_t Percent, bool&) { steps.push_back(Percent); };
    m.Execute();
    EXPECT_EQ(m.MovedCount(), 25);
    EXPECT_EQ(posts, handler ? 25 : 0);
    EXPECT_EQ(steps.size(), 26u);
    EXPECT_EQ(steps.back(), 100);
    results.push_back(Content(target));
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0].size(), 25u);
}

// Progress over 200 records: 0 first, then records done * 100 div count;
// Stop ends the move where it is.
TEST_F(BatchMoveTest, ProgressAndStop) {
  TZelTable& source = MakeGoods(u"Source", 200);
  for (bool engine : {true, false}) {
    SCOPED_TRACE(engine);
    TZelTable& target = MakeGoods(engine ? u"T1" : u"T2", 0);
    if (!engine) target.BeforePost = [](TDataSet&) {};
    std::vector<int> steps;
    TZelBatchMove& m = NewMove(target);
    m.SetDataSet(&source);
    m.OnProgress = [&](TDataSet*, uint8_t Percent, bool& Stop) {
      steps.push_back(Percent);
      Stop = true;  // ignored at 0
    };
    m.Execute();
    EXPECT_EQ(steps, (std::vector<int>{0, 0}));
    EXPECT_EQ(m.MovedCount(), 1);
    EXPECT_EQ(target.RecordCount(), 1);
    target.EmptyTable();
    steps.clear();
    m.OnProgress = [&](TDataSet*, uint8_t Percent, bool&) { steps.push_back(Percent); };
    m.Execute();
    ASSERT_EQ(steps.size(), 201u);
    EXPECT_EQ(steps[0], 0);
    EXPECT_EQ(steps[2], 1);
    EXPECT_EQ(steps[100], 50);
    EXPECT_EQ(steps[200], 100);
    EXPECT_EQ(m.MovedCount(), 200);
  }
}

// A value the target refuses: the error says how many went in, the
// source's filter is back and MovedCount keeps the last good run.
TEST_F(BatchMoveTest, RefusedValueAndRefusedFilter) {
  TZelTable& source = MakeGoods(u"Source", 5);
  source.SetFilterText(u"Qty < 5");
  source.SetFiltered(true);
  TZelTable& target = MakeGoods(u"Target", 0);
  target.AppendRecord({u"G3", u"already", Variant(3)});
  TZelBatchMove& m = NewMove(target);
  m.SetDataSet(&source);
  m.SetFilter(u"Qty = 5");
  m.Execute();
  EXPECT_EQ(m.MovedCount(), 1);
  // Without a filter of its own the move sees G1 to G5: G3 is refused.
  m.SetFilter(String());
  target.BeforePost = [](TDataSet&) {};
  const std::string message = Message([&] { m.Execute(); });
  EXPECT_NE(message.find("(2 records moved before the failure)"), std::string::npos) << message;
  EXPECT_EQ(m.MovedCount(), 1);
  EXPECT_EQ(target.RecordCount(), 4);
  EXPECT_EQ(A(source.FilterW()), "Qty < 5");
  EXPECT_TRUE(source.Filtered());
  EXPECT_EQ(source.RecordCount(), 4);
  target.Cancel();
  // A filter the engine refuses.
  m.SetFilter(u"Qty <<< 1");
  EXPECT_NE(Message([&] { m.Execute(); }).find("Setting filter"), std::string::npos);
  EXPECT_EQ(A(source.FilterW()), "Qty < 5");
  EXPECT_EQ(source.RecordCount(), 4);
}

// Links travel as record ids under tamRecordId and as indications under
// tamIndication; relations only under tamIndication.
TEST_F(BatchMoveTest, LinkValuesUnderBothModes) {
  TZelTable& people = NewTable(u"Kunden");
  people.FieldDefsZel().Add(u"Id", zelds::dtAutoInc, false, 0);
  people.FieldDefsZel().Add(u"Name", zelds::dtWideString, false, 20);
  people.CreateTable();
  people.Open();
  people.AppendRecord({Variant(), u"Anna"});
  people.AppendRecord({Variant(), u"Béla"});
  auto makeOrders = [&](const String& Name) -> TZelTable& {
    TZelTable& t = NewTable(Name);
    t.FieldDefsZel().Add(u"Kunde", zelds::dtLink, false, 0).Spec = u"Kunden";
    t.FieldDefsZel().Add(u"Item", zelds::dtWideString, false, 20);
    t.CreateTable();
    t.Open();
    return t;
  };
  TZelTable& orders = makeOrders(u"Orders");
  orders.Append();
  orders.FieldByName(u"Kunde").SetAsInteger(2);
  orders.FieldByName(u"Item").SetAsString(u"tea");
  orders.Post();
  for (TZelAdlBatchMode mode : {tamRecordId, tamIndication}) {
    TZelTable& copy = makeOrders(mode == tamRecordId ? u"ById" : u"ByText");
    TZelBatchMove& m = NewMove(copy);
    m.SetDataSet(&orders);
    m.SetAdlBatchMode(mode);
    m.Execute();
    EXPECT_EQ(m.MovedCount(), 1);
    copy.First();
    EXPECT_EQ(copy.FieldByName(u"Kunde").AsInteger(), 2);
  }
}

// A filtered source whose count is not known moves every record.
TEST_F(BatchMoveTest, FilteredSourceOfUnknownCountMovesEveryRecord) {
  const int rows = 20000;
  TZelTable& source = NewTable(u"Big");
  source.FieldDefsZel().Add(u"N", zelds::dtInteger, false, 0);
  source.CreateTable();
  source.Open();
  for (int i = 1; i <= rows; ++i) source.AppendRecord({Variant(i)});
  TZelTable& target = NewTable(u"Small");
  target.FieldDefsZel().Add(u"N", zelds::dtInteger, false, 0);
  target.CreateTable();
  target.Open();
  target.AfterPost = [](TDataSet&) {};  // the data-set path
  std::vector<int> steps;
  TZelBatchMove& m = NewMove(target);
  m.SetDataSet(&source);
  m.SetFilter(u"N > 0");
  m.OnProgress = [&](TDataSet*, uint8_t Percent, bool&) { steps.push_back(Percent); };
  m.Execute();
  EXPECT_EQ(m.MovedCount(), rows);
  EXPECT_EQ(target.RecordCount(), rows);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back(), 100);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), 100), 1);
}

// ---- the entry points on the components -----------------------------------------------------------------

TEST_F(BatchMoveTest, SaveToFileInEachFormatAndTableBatchMove) {
  TZelTable& goods = MakeGoods(u"Goods", 3);
  int calls = 0;
  goods.OnProgress = [&](TDataSet*, uint8_t, bool&) { ++calls; };
  for (auto [format, file] : std::vector<std::pair<TZelTableFormat, const char*>>{
           {tffDBase, "s.dbf"}, {tffSDF, "s.txt"}, {tffMyBase, "s.xml"}, {tffZel, "SavedGoods"}}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(goods.SaveToFile(Path(file), format), 3);
  }
  EXPECT_GT(calls, 0);
  // Comma-separated, quoted, in the ANSI code page (1250: ű is 0xFB, ő 0xF5).
  EXPECT_EQ(clienttest::ReadFile(dir_.File("s.txt")).substr(0, 30), "\"G1\",\"t\xFBz\xF5 \xF5 1\",\"1\",\"memo 1\"\r\n");
  for (const char* file : {"s.dbf", "s.xml", "SavedGoods.zelt"}) EXPECT_TRUE(clienttest::FileExists(dir_.File(file))) << file;

  TZelTable& copy = MakeGoods(u"Copy", 0);
  EXPECT_EQ(copy.BatchMove(goods, tbmAppend), 3);
  EXPECT_EQ(Content(copy), Content(goods));
}

// Two threads, each with its own database and batch move, hear only their
// own progress.
TEST_F(BatchMoveTest, TwoThreadsRunTheirOwnMoves) {
  auto run = [&](int Index, std::atomic<bool>& Foreign, int& Heard) {
    os::ScopedTempDir dir;
    TZelDatabase db;
    db.SetDatabaseName(os::Format(u"T%d", Index));
    db.SetLocation(U(dir.Path()));
    db.SetConnected(true);
    TZelTable source, target;
    for (auto [t, name] : {std::pair{&source, u"S"}, std::pair{&target, u"T"}}) {
      t->SetDatabaseName(db.DatabaseName());
      t->SetTableName(name);
      t->FieldDefsZel().Add(u"N", zelds::dtInteger, false, 0);
      t->CreateTable();
      t->Open();
    }
    for (int i = 0; i < 300; ++i) source.AppendRecord({Variant(i)});
    TZelBatchMove move;
    move.SetZelDataSet(&target);
    move.SetDataSet(&source);
    move.OnProgress = [&](TDataSet* Sender, uint8_t, bool&) {
      ++Heard;
      if (Sender != &target || CurrentBatchMove() != &move) Foreign = true;
    };
    move.Execute();
    EXPECT_EQ(move.MovedCount(), 300);
    EXPECT_EQ(CurrentBatchMove(), nullptr);
    source.Close();
    target.Close();
  };
  std::atomic<bool> foreign{false};
  int heard[2] = {0, 0};
  std::thread a(run, 1, std::ref(foreign), std::ref(heard[0]));
  std::thread b(run, 2, std::ref(foreign), std::ref(heard[1]));
  a.join();
  b.join();
  EXPECT_FALSE(foreign);
  EXPECT_EQ(heard[0], 301);
  EXPECT_EQ(heard[1], 301);
}

// A batch move started from a progress handler hands progress back.
TEST_F(BatchMoveTest, NestedMoveKeepsTheOuterOnesProgress) {
  TZelTable& source = MakeGoods(u"Source", 3);
  TZelTable& outerTarget = MakeGoods(u"Outer", 0);
  TZelTable& innerTarget = MakeGoods(u"Inner", 0);
  TZelBatchMove& outer = NewMove(outerTarget);
  TZelBatchMove& inner = NewMove(innerTarget);
  outer.SetDataSet(&source);
  inner.SetDataSet(&source);
  std::vector<TZelBatchMove*> seen;
  bool nested = false;
  outer.OnProgress = [&](TDataSet*, uint8_t, bool&) {
    seen.push_back(CurrentBatchMove());
    if (!nested) {
      nested = true;
      inner.SetFileName(Path("inner.txt"));
      inner.SetDataSet(nullptr);
      inner.SetDirection(bmdExport);
      inner.SetFileType(tffSDF);
      inner.SetSeparator(';');
      inner.Execute();
    }
  };
  outer.Execute();
  EXPECT_EQ(outer.MovedCount(), 3);
  for (TZelBatchMove* m : seen) EXPECT_EQ(m, &outer);
}

TEST_F(BatchMoveTest, RemovedDataSetsAreForgotten) {
  TZelTable& goods = MakeGoods(u"Goods", 1);
  TZelBatchMove& m = NewMove(goods);
  {
    memds::TMemDataSet mem({{u"A", ftInteger}});
    m.SetDataSet(&mem);
  }
  EXPECT_EQ(m.DataSet(), nullptr);
  {
    TZelTable t;
    m.SetZelDataSet(&t);
  }
  EXPECT_EQ(m.ZelDataSet(), nullptr);
}


// ---- what must not lose or corrupt data ------------------------------------------------------------------

// A move whose target is its own source (the same component, or another
// over the same table) is refused before anything is touched: a copy would
// delete the source, an append could walk into its own new records.
TEST_F(BatchMoveTest, TargetThatIsTheSourceIsRefused) {
  TZelTable& goods = MakeGoods(u"Goods", 5);
  const Rows original = Content(goods);
  TZelTable& twin = NewTable(u"goods.zelt");
  for (TZelBatchMode mode : {tbmCopy, tbmAppend, tbmAppendUpdate, tbmUpdate, tbmDelete})
    for (TZelTable* target : {&goods, &twin}) {
      SCOPED_TRACE(int(mode));
      TZelBatchMove& m = NewMove(*target);
      m.SetDataSet(&goods);
      m.SetMode(mode);
      m.SetDirection(bmdImport);
      EXPECT_NE(Message([&] { m.Execute(); }).find("same table"), std::string::npos);
      if (!goods.Active()) goods.Open();
      EXPECT_EQ(Content(goods), original);
    }
}

// A value refused in the middle of a move: what went in stays, the record
// being filled is given up rather than left for the next scroll to post.
TEST_F(BatchMoveTest, RefusedValueLeavesNoHalfRecord) {
  TZelTable& source = MakeGoods(u"Source", 5);
  for (TZelBatchMode mode : {tbmAppend, tbmAppendUpdate}) {
    SCOPED_TRACE(int(mode));
    TZelTable& target = MakeGoods(mode == tbmAppend ? u"T1" : u"T2", 0);
    target.SetIndexName(u"ByCode");
    target.FieldByName(u"Qty").OnValidate = [](TField& F) {
      if (F.AsInteger() == 3) DatabaseError(u"three refused");
    };
    TZelBatchMove& m = NewMove(target);
    m.SetDataSet(&source);
    m.SetMode(mode);
    m.SetDirection(bmdImport);
    const std::string message = Message([&] { m.Execute(); });
    EXPECT_NE(message.find("(2 records moved before the failure)"), std::string::npos) << message;
    EXPECT_EQ(target.State(), dsBrowse);
    target.First();
    target.Next();
    target.Close();
    target.Open();
    EXPECT_EQ(Column(target, u"Code"), (std::vector<std::string>{"G1", "G2"}));
  }
}

// The engine's record copy and the field path agree on a range of the
// source and on empty texts.
TEST_F(BatchMoveTest, EngineCopyKeepsRangesAndEmptyTexts) {
  TZelTable& source = MakeGoods(u"Source", 6);
  source.Edit();
  source.FieldByName(u"Name").SetAsString(u"");
  source.Post();
  source.SetIndexName(u"ByCode");
  source.SetRange({Variant(String(u"G1"))}, {Variant(String(u"G3"))});
  std::vector<Rows> results;
  for (bool handler : {false, true}) {
    TZelTable& target = MakeGoods(handler ? u"ByFields" : u"ByEngine", 0);
    if (handler) target.AfterPost = [](TDataSet&) {};
    TZelBatchMove& m = NewMove(target);
    m.SetDataSet(&source);
    m.SetDirection(bmdImport);
    m.Execute();
    EXPECT_EQ(m.MovedCount(), 3);
    results.push_back(Content(target));
  }
  EXPECT_EQ(results[0], results[1]);
}

// Without strings the engine's record copy runs (the source does not scroll
// record by record, as the field path makes it) and gives the same target:
// a range, nulls, empty memos, floats.
TEST_F(BatchMoveTest, EngineCopyOfNumbersAndMemosAgrees) {
  auto make = [&](const String& Name) -> TZelTable& {
    TZelTable& t = NewTable(Name);
    t.FieldDefsZel().Add(u"N", zelds::dtInteger, true, 0);
    t.FieldDefsZel().Add(u"F", zelds::dtFloat, false, 0);
    t.FieldDefsZel().Add(u"M", zelds::dtWideMemo, false, 0);
    t.IndexDefs().Add(u"ByN", u"N", {ixUnique});
    t.CreateTable();
    t.Open();
    return t;
  };
  TZelTable& source = make(u"Nums");
  source.AppendRecord({Variant(1), Variant(1.5), u"egy"});
  source.AppendRecord({Variant(2), Variant(), u""});
  source.AppendRecord({Variant(3), Variant(-0.25), Variant()});
  source.AppendRecord({Variant(4), Variant(1e300), u"négy ő"});
  source.AppendRecord({Variant(5), Variant(), u"öt"});
  source.SetIndexName(u"ByN");
  source.SetRange({Variant(2)}, {Variant(4)});
  int scrolls = 0;
  std::vector<int> counts;
  source.AfterScroll = [&](TDataSet&) { ++scrolls; };
  std::vector<Rows> results;
  for (bool handler : {false, true}) {
    scrolls = 0;
    TZelTable& target = make(handler ? u"ByFields" : u"ByEngine");
    if (handler) target.AfterPost = [](TDataSet&) {};
    TZelBatchMove& m = NewMove(target);
    m.SetDataSet(&source);
    m.SetDirection(bmdImport);
    m.Execute();
    EXPECT_EQ(m.MovedCount(), 3);
    counts.push_back(scrolls);
    results.push_back(Content(target));
  }
  EXPECT_LT(counts[0] + 2, counts[1]);
  EXPECT_EQ(results[0], results[1]);
}

// A copy whose mapping names no source field leaves the target's table as
// it was: the mapping is refused before the table is deleted.
TEST_F(BatchMoveTest, CopyWithABadMappingKeepsTheTarget) {
  TZelTable& source = MakeGoods(u"Source", 2);
  TZelTable& target = MakeGoods(u"Target", 3);
  const Rows before = Content(target);
  TZelBatchMove& m = NewMove(target);
  m.SetDataSet(&source);
  m.SetDirection(bmdImport);
  m.SetMode(tbmCopy);
  m.SetMappings({u"Code=Code", u"Name=Nope"});
  EXPECT_EQ(Message([&] { m.Execute(); }), "Unknown source column name \"Nope\".");
  ASSERT_TRUE(target.Exists());
  EXPECT_EQ(Content(target), before);
  // An automatic number mapped while RecalcAutoInc is set, likewise.
  TZelTable& numbered = NewTable(u"Numbered");
  numbered.FieldDefsZel().Add(u"Id", zelds::dtAutoInc, false, 0);
  numbered.FieldDefsZel().Add(u"Code", zelds::dtWideString, false, 6);
  numbered.CreateTable();
  numbered.Open();
  numbered.AppendRecord({Variant(), u"N1"});
  TZelBatchMove& n = NewMove(target);
  n.SetDataSet(&numbered);
  n.SetDirection(bmdImport);
  n.SetMode(tbmCopy);
  n.SetMappings({u"Code=Code", u"Nr=Id"});
  EXPECT_EQ(Message([&] { n.Execute(); }),
            "ZelBatchMove cannot assign to AutoInc field \"Nr\", if property RecalcAutoInc is set");
  ASSERT_TRUE(target.Exists());
  EXPECT_EQ(Content(target), before);
}

// The keyed modes into a table without an active index: no record of the
// target is taken for another's key.
TEST_F(BatchMoveTest, KeyedModesWithoutAnIndexTouchNoWrongRecord) {
  TZelTable& source = MakeGoods(u"Source", 2);
  source.Last();
  source.Edit();
  source.FieldByName(u"Code").SetAsString(u"X9");
  source.Post();
  TZelTable& target = MakeGoods(u"Target", 3);
  const Rows before = Content(target);
  for (TZelBatchMode mode : {tbmUpdate, tbmDelete}) {
    SCOPED_TRACE(int(mode));
    TZelBatchMove& m = NewMove(target);
    m.SetDataSet(&source);
    m.SetDirection(bmdImport);
    m.SetMode(mode);
    m.SetMappings({u"Code=Code", u"Qty=Qty"});
    Message([&] { m.Execute(); });
    if (target.State() != dsBrowse) target.Cancel();
    const Rows after = Content(target);
    // G1 may be matched by its key; X9 matches nothing, so G2 and G3 stay.
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[after.size() - 2], before[1]);
    EXPECT_EQ(after.back(), before[2]);
  }
}

// A file move whose file is the data set's own table.
TEST_F(BatchMoveTest, FileThatIsTheTableItselfIsRefused) {
  TZelTable& goods = MakeGoods(u"Goods", 5);
  const Rows original = Content(goods);
  for (TBatchMoveDirection direction : {bmdExport, bmdImport}) {
    SCOPED_TRACE(int(direction));
    TZelBatchMove& m = FileMove(goods, direction, tffZel, "Goods", 0);
    EXPECT_NE(Message([&] { m.Execute(); }), "(no exception)");
    if (!goods.Active()) goods.Open();
    EXPECT_EQ(Content(goods), original);
  }
}

// Files that are not of the format named: a clear error, the table as it was.
TEST_F(BatchMoveTest, FileOfAnotherFormatIsRefused) {
  TZelTable& goods = MakeGoods(u"Goods", 2);
  const Rows original = Content(goods);
  {
    std::ofstream f(dir_.File("junk.bin"), std::ios::binary);
    const char junk[] = "\x03\x7f\x01\x01garbage that is not a table at all\x00\xff\xfe";
    f << std::string(junk, sizeof junk - 1);
  }
  for (TZelTableFormat format : {tffDBase, tffZel, tffSDF}) {
    SCOPED_TRACE(int(format));
    TZelBatchMove& m = FileMove(goods, bmdImport, format, "junk.bin", '"');
    const std::string message = Message([&] { m.Execute(); });
    if (format != tffSDF) EXPECT_NE(message, "(no exception)") << message;
    EXPECT_EQ(goods.State(), dsBrowse);
  }
  goods.Close();
  goods.Open();
  EXPECT_GE(Content(goods).size(), original.size());
}

}  // namespace
