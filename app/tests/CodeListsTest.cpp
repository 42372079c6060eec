// The reader of the shipped code lists: the real lists read whole, and a
// table of damaged lists, each refused with the list and the line named.
#include <gtest/gtest.h>

#include <string>

#include "app/CodeLists.h"
#include "app/tests/RegisterStartSupport.h"
#include "platform/os/OsString.h"

namespace {

using morvint::ECodeListError;
using morvint::ReadCodeList;
using morvint::RegisterTables;

TEST(CodeLists, ShippedListsReadWhole) {
  for (const morvint::TableLayout& table : RegisterTables()) {
    const std::string list = os::StringToUtf8(table.ListName);
    morvint::CodeList read = ReadCodeList(table, morvint::ShippedListText(table));
    EXPECT_EQ(int(read.Rows.size()), morvinttest::ListRows(list)) << list;
    for (const auto& row : read.Rows) ASSERT_EQ(int(row.size()), table.ColumnCount) << list;
  }
  // Hungarian letters survive the trip, ő and ű among them.
  morvint::CodeList codes08 = ReadCodeList(RegisterTables()[1], morvint::ShippedListText(RegisterTables()[1]));
  EXPECT_EQ(codes08.Rows[0][0], u"1110");
  EXPECT_EQ(codes08.Rows[0][1], u"Törvényhozó, miniszter, államtitkár");
}

TEST(CodeLists, EndOfLineFormsAccepted) {
  const morvint::TableLayout& codes = RegisterTables()[0];
  for (const char* text : {"KOD;MEGNEV;LEIRAS\n0110;Első;\n", "KOD;MEGNEV;LEIRAS\r\n0110;Első;\r\n",
                           "KOD;MEGNEV;LEIRAS\n0110;Első;"}) {
    morvint::CodeList read = ReadCodeList(codes, text);
    ASSERT_EQ(read.Rows.size(), 1u) << text;
    EXPECT_EQ(read.Rows[0][1], u"Első");
    EXPECT_EQ(read.Rows[0][2], u"");
  }
}

TEST(CodeLists, DamagedListsNameTheListAndTheLine) {
  const std::string long_name(201, 'a');
  const std::string fitting_name(200, 'a');
  struct Case {
    const char* what;
    int table;
    std::string text;
    int line;
    const char16_t* reason;  // a part of the message
  } cases[] = {
      {"empty list", 0, "", 1, u"üres"},
      {"other header", 0, "KOD;NEV;LEIRAS\n0110;a;\n", 1, u"fejléc"},
      {"header in lower case", 1, "kod;megnev;leiras\n", 1, u"fejléc"},
      {"crosswalk header on a code list", 0, "KOD03;MEGNEV03;KOD08;MEGNEV08\n", 1, u"fejléc"},
      {"byte-order mark", 0, "\xEF\xBB\xBFKOD;MEGNEV;LEIRAS\n", 1, u"fejléc"},
      {"field missing", 0, "KOD;MEGNEV;LEIRAS\n0110;a;\n0120;b\n", 3, u"2 mező"},
      {"field too many", 2, "KOD03;MEGNEV03;KOD08;MEGNEV08\n1;a;2;b;c\n", 2, u"5 mező"},
      {"blank line inside", 0, "KOD;MEGNEV;LEIRAS\n0110;a;\n\n0120;b;\n", 3, u"1 mező"},
      {"code too long", 1, "KOD;MEGNEV;LEIRAS\n1234567;a;\n", 2, u"KOD kód 7 karakter"},
      {"empty code", 1, "KOD;MEGNEV;LEIRAS\n0110;a;\n;b;\n", 3, u"KOD kód 0 karakter"},
      {"crosswalk '08 code empty", 2, "KOD03;MEGNEV03;KOD08;MEGNEV08\n1110;a;;b\n", 2, u"KOD08 kód 0"},
      {"name too long", 0, "KOD;MEGNEV;LEIRAS\n0110;" + long_name + ";\n", 2, u"MEGNEV név 201 karakter"},
      {"crosswalk name too long", 2, "KOD03;MEGNEV03;KOD08;MEGNEV08\n1;a;2;" + long_name + "\n", 2,
       u"MEGNEV08 név 201"},
      {"truncated UTF-8", 0, "KOD;MEGNEV;LEIRAS\n0110;Els\xC5;\n", 2, u"UTF-8"},
      {"lone continuation byte", 0, "KOD;MEGNEV;LEIRAS\n0110;\x80;\n", 2, u"UTF-8"},
      {"overlong slash", 0, "KOD;MEGNEV;LEIRAS\n0110;\xC0\xAF;\n", 2, u"UTF-8"},
      {"encoded surrogate", 1, "KOD;MEGNEV;LEIRAS\n0110;a;\xED\xA0\x80\n", 2, u"UTF-8"},
      {"code page 1250 text", 1, "KOD;MEGNEV;LEIRAS\n0110;T\xF6rv\xE9ny;\n", 2, u"UTF-8"},
      // A stray control character would be stored in a one-line column (a
      // NUL would even cut the value short in the table).
      {"carriage return inside a name", 0, "KOD;MEGNEV;LEIRAS\n0110;a\rb;\n", 2, u"vezérlőkarakter"},
      {"two carriage returns before the end", 2, "KOD03;MEGNEV03;KOD08;MEGNEV08\r\n1;a;2;b\r\r\n", 2,
       u"vezérlőkarakter"},
      {"NUL in a code", 1, std::string("KOD;MEGNEV;LEIRAS\n01") + '\0' + "10;a;\n", 2, u"vezérlőkarakter"},
      {"tab in a name", 0, "KOD;MEGNEV;LEIRAS\n0110;a\tb;\n", 2, u"vezérlőkarakter"},
      {"escape in a description", 0, "KOD;MEGNEV;LEIRAS\n0110;a;x\x1By\n", 2, u"vezérlőkarakter"},
  };
  for (const Case& c : cases) {
    const morvint::TableLayout& table = RegisterTables()[size_t(c.table)];
    try {
      ReadCodeList(table, c.text);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const ECodeListError& e) {
      EXPECT_EQ(e.ListName(), table.ListName) << c.what;
      EXPECT_EQ(e.Line(), c.line) << c.what;
      const String expected_start = String(table.ListName) + u", " + os::Utf8ToString(std::to_string(c.line)) + u". sor: ";
      EXPECT_EQ(e.Message().rfind(expected_start, 0), 0u) << c.what << ": " << e.what();
      EXPECT_NE(e.Message().find(c.reason), String::npos) << c.what << ": " << e.what();
    }
  }
  // A tab stays a tab in a description, a memo.
  EXPECT_EQ(ReadCodeList(RegisterTables()[0], "KOD;MEGNEV;LEIRAS\n1;a;x\ty\n").Rows[0][2], u"x\ty");
  // A name exactly as long as its column fits; six characters fit a code.
  EXPECT_EQ(ReadCodeList(RegisterTables()[0], "KOD;MEGNEV;LEIRAS\n123456;" + fitting_name + ";\n").Rows.size(), 1u);
  // Characters are counted, not bytes: 200 two-byte letters fit.
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\xC5\x91";  // ő
  EXPECT_EQ(ReadCodeList(RegisterTables()[0], "KOD;MEGNEV;LEIRAS\n1;" + accents + ";\n").Rows[0][1].size(), 200u);
}

}  // namespace
