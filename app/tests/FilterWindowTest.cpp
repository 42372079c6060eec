// The register's filter windows through their real widgets: the memo lines
// the rows give, "Beállít" on and off with the counts of both table windows,
// the refused condition, "Alaphelyzet", reopening, the windows reached from
// the menu and from the table windows; and, over a small fixture table whose
// codes and names hold quotes, "*", "%", "_", "?" and ő, typed texts meant
// to change the condition, the wild cards and a seeded random run, each
// checked against a model of the literal comparison over the fixture's rows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>

#include "app/DataModule10.h"
#include "app/FilterCondition.h"
#include "app/Form1.h"
#include "app/Form11.h"
#include "app/Form14.h"
#include "app/Form16.h"
#include "app/Form17.h"
#include "app/Form2.h"
#include "app/Form20.h"
#include "app/Form21.h"
#include "app/Form5.h"
#include "app/Form6.h"
#include "app/tests/TableWindowTestSupport.h"
#include "engine/foundation/values/ZelData.h"
#include "platform/os/OsString.h"

// The window system's entry for mouse events, which QtTest's clicks use.
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* Window, const QPointF& Local, const QPointF& Global,
                                      Qt::MouseButtons State, Qt::MouseButton Button, QEvent::Type Type,
                                      Qt::KeyboardModifiers Modifiers, int Timestamp);

namespace {

using Codes = std::vector<String>;

std::string A(const String& Text) { return os::StringToUtf8(Text); }
QString Q(const String& Text) { return QString::fromStdU16String(Text); }

constexpr const char16_t* kMessage = u"Hibás a szűrési feltétel !!!";

// The fixture's rows: codes and names that a pasted condition would read as
// syntax or as wild cards.
struct FixtureRow {
  const char16_t* Code;
  const char16_t* Name;
};
const FixtureRow kFixture[] = {
    {u"1'2", u"O'Brien's"},      {u"12*", u"csillag*"},      {u"12", u"tizenkettő"},
    {u"123", u"százhuszonhárom"}, {u"1%3", u"száz%"},          {u"1_3", u"alá_húzás"},
    {u"1?", u"kérdés?"},         {u"ő1", u"Őrző"},           {u"x", u"\"idéző\""},
    {u"X' OR", u"' OR ''='"},    {u"1x3", u"ab%cd"},         {u"abcd", u"a*c"},
    {u"abcdef", u"hat\u00A0betű"}, {u"1 2", u"két sor"},
};

// What the register's columns compare with: the engine's own collation, so
// that the model orders and matches texts as the table does.
class Model {
 public:
  explicit Model(std::vector<TFilterField> Fields) : fields_(std::move(Fields)) {
    column_ = TZelDataType::GetStringType(zel::ctWideString, true, 6, u"Hungarian", 200);
    literal_ = TZelDataType::GetStringType(zel::ctWideString, true, 6, u"", 200);
  }

  // A column compares in its collation; two literals in the built-in one.
  int Compare(const String& Left, const String& Right, bool Literals = false) const {
    const TZelDataType* type = Literals ? literal_ : column_;
    zel::TZelValueGuard left(type), right(type);
    type->SetWideString(left.Value, Left);
    type->SetWideString(right.Value, Right);
    return TZelDataType::Compare(left.Value, type, right.Value, type, TStrCmpOptions());
  }

  // The rows of the fixture the two typed rows select, or nothing when the
  // condition is not a valid one (the message is then due). The rows'
  // parts are read as one run of words, as the joined memo lines are: a
  // listed name, a listed operator or connector, or a literal.
  std::optional<Codes> Rows(const TFilterRow& Row1, const TFilterRow& Row2) const {
    std::vector<Word> words;
    for (const TFilterRow& row : {Row1, Row2}) Words(row, words);
    // comparison (connector comparison)*; "And" before "Or".
    struct Comparison {
      Word Left, Right;
      String Op;
    };
    std::vector<Comparison> comparisons;
    std::vector<String> connectors;
    size_t at = 0;
    auto operand = [&](size_t k) { return k < words.size() && (words[k].Kind == Column || words[k].Kind == Literal); };
    while (true) {
      if (!operand(at) || at + 1 >= words.size() || words[at + 1].Kind != Operator || !operand(at + 2))
        return words.empty() ? std::optional<Codes>(All()) : std::nullopt;
      comparisons.push_back({words[at], words[at + 2], words[at + 1].Text});
      at += 3;
      if (at == words.size()) break;
      if (words[at].Kind != Connector) return std::nullopt;
      connectors.push_back(words[at].Text);
      ++at;
    }
    Codes shown;
    for (const FixtureRow& row : kFixture) {
      bool any = false, group = true;
      for (size_t i = 0; i < comparisons.size(); ++i) {
        const Comparison& cmp = comparisons[i];
        group = group && Holds(Value(row, cmp.Left), cmp.Op, cmp.Right.Kind == Literal,
                               cmp.Left.Kind == Literal && cmp.Right.Kind == Literal, Value(row, cmp.Right));
        if (i == connectors.size() || connectors[i] == u"Or") {
          any = any || group;
          group = true;
        }
      }
      if (any) shown.push_back(row.Code);
    }
    std::sort(shown.begin(), shown.end());
    return shown;
  }

 private:
  enum WordKind { Column, Literal, Operator, Connector };
  struct Word {
    WordKind Kind;
    String Text;
  };

  void Words(const TFilterRow& Row, std::vector<Word>& Out) const {
    const String field = os::Trim(Row.Field), op = os::Trim(Row.Operator), value = os::Trim(Row.Value),
                 connector = os::Trim(Row.Connector);
    const std::vector<String> ops = {u"<", u">", u"=", u"<=", u">=", u"<>"};
    if (!field.empty()) {
      const bool listed = field == fields_[0].Item || field == fields_[1].Item;
      Out.push_back({listed ? Column : Literal, field});
    }
    if (!op.empty())
      Out.push_back({std::find(ops.begin(), ops.end(), op) != ops.end() ? Operator : Literal, op});
    if (!value.empty() || (!field.empty() && !op.empty())) Out.push_back({Literal, value});
    if (!connector.empty())
      Out.push_back({connector == u"And" || connector == u"Or" ? Connector : Literal, connector});
  }

  String Value(const FixtureRow& Row, const Word& W) const {
    if (W.Kind != Column) return W.Text;
    return W.Text == fields_[0].Item ? String(Row.Code) : String(Row.Name);
  }

  static Codes All() {
    Codes codes;
    for (const FixtureRow& row : kFixture) codes.push_back(row.Code);
    std::sort(codes.begin(), codes.end());
    return codes;
  }

  bool Holds(const String& Left, const String& Op, bool RightLiteral, bool Literals, const String& Value) const {
    if (Op == u"=" && RightLiteral && !Value.empty() && Value.back() == u'*') {
      // The engine's joker rule: a trailing "*" asks for the prefix.
      const String prefix = Value.substr(0, Value.size() - 1);
      return Left.size() >= prefix.size() &&
             Compare(Left.substr(0, prefix.size()), prefix, Literals) == zel::cmpEqual;
    }
    const int answer = Compare(Left, Value, Literals);
    if (Op == u"=") return answer == zel::cmpEqual;
    if (Op == u"<>") return answer != zel::cmpEqual;
    if (Op == u"<") return answer == zel::cmpLess;
    if (Op == u">") return answer == zel::cmpGreater;
    if (Op == u"<=") return answer != zel::cmpGreater;
    return answer != zel::cmpLess;
  }

  std::vector<TFilterField> fields_;
  const TZelDataType* column_;
  const TZelDataType* literal_;
};

class FilterWindows : public morvinttest::TableWindowTest {
 protected:
  // The '03 table holds the fixture's rows instead of the list.
  void UseFixture() {
    TZelTable* table = DataModule10->tbl_03;
    table->Close();
    table->EmptyTable();
    table->Open();
    for (const FixtureRow& row : kFixture) {
      table->Append();
      table->FieldByName(u"KOD").SetAsString(row.Code);
      table->FieldByName(u"MEGNEV").SetAsString(row.Name);
      table->Post();
    }
    table->First();
  }

  // Shows the window as Open does (modally by default), runs Body once it
  // is active and closes it with "Befejezés".
  static void InWindow(TFilterForm* Form, const std::function<void()>& Body,
                       const std::function<void()>& Open = {}) {
    bool ran = false;
    guitest::RunWhen([Form] { return Form->Modal() && Form->Widget()->isVisible(); },
                     [Form, Body, &ran] {
                       QApplication::setActiveWindow(Form->Widget());
                       guitest::ProcessEvents();
                       Body();
                       ran = true;
                       if (Form->Modal()) Form->BitBtn1->Button()->click();
                     });
    if (Open)
      Open();
    else
      Form->ShowModal();
    guitest::ProcessEvents();
    EXPECT_TRUE(ran) << "the filter window was never shown";
    EXPECT_FALSE(Form->Widget()->isVisible());
  }

  // Types the rows' texts into the controls and lets the focus pass
  // through a row control, as a user leaving the last one does.
  static void Fill(TFilterForm* Form, const TFilterRow& Row1, const TFilterRow& Row2) {
    auto combo = [](TComboBox* Box, const String& Text) { Box->Combo()->setEditText(Q(Text)); };
    combo(Form->ComboBox1, Row1.Field);
    combo(Form->ComboBox2, Row1.Operator);
    Form->Edit1->LineEdit()->setText(Q(Row1.Value));
    combo(Form->ComboBox3, Row1.Connector);
    combo(Form->ComboBox4, Row2.Field);
    combo(Form->ComboBox5, Row2.Operator);
    Form->Edit2->LineEdit()->setText(Q(Row2.Value));
    combo(Form->ComboBox6, Row2.Connector);
    PassFocus(Form);
  }

  static void PassFocus(TFilterForm* Form) {
    // A message box closed just before does not always hand the activation
    // back on the offscreen platform; without it no focus moves.
    QApplication::setActiveWindow(Form->Widget());
    Form->Edit2->LineEdit()->setFocus();
    guitest::ProcessEvents();
    Form->Memo1->Editor()->setFocus();
    guitest::ProcessEvents();
  }

  static String Memo(TFilterForm* Form) {
    String text;
    for (int i = 0; i < Form->Memo1->Lines()->Count(); ++i)
      text += (i ? u"|" : u"") + Form->Memo1->Lines()->Strings(i);
    return text;
  }

  // Clicks "Beállít" with the radio button On (or Off) chosen; the text of
  // the message box it showed (pressing OK), empty when none was shown.
  static String Apply(TFilterForm* Form, bool On) {
    (On ? Form->RadioButton1 : Form->RadioButton2)->SetChecked(true);
    auto seen = std::make_shared<String>();
    auto caption = std::make_shared<String>();
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [seen, caption] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      *seen = box->text().toStdU16String();
      *caption = box->windowTitle().toStdU16String();
      for (QAbstractButton* button : box->buttons())
        if (button->text().remove('&') == "OK") return button->click();
      box->accept();
    });
    watch.start();
    Form->BitBtn2->Button()->click();
    watch.stop();
    if (*seen == kMessage) {
      EXPECT_EQ(A(*caption), "Szűrő beállítása:");
    }
    return *seen;
  }

  // The codes the table shows, sorted.
  static Codes Shown(TZelTable* Table, const String& Field = u"KOD") {
    Codes codes;
    for (Table->First(); !Table->Eof(); Table->Next()) codes.push_back(Table->FieldByName(Field).AsString());
    std::sort(codes.begin(), codes.end());
    return codes;
  }

  static Codes AllCodes() {
    Codes codes;
    for (const FixtureRow& row : kFixture) codes.push_back(row.Code);
    std::sort(codes.begin(), codes.end());
    return codes;
  }

  static String Count(TTableForm* Form) { return Form->Label2->Caption(); }

  // The outcome the model wants of an apply with the filter on.
  // Either: the message will do as well (a text the engine cannot take).
  void ExpectModel(const Model& M, const TFilterRow& Row1, const TFilterRow& Row2, bool Either = false) {
    const std::optional<Codes> wanted = M.Rows(Row1, Row2);
    Fill(Form6, Row1, Row2);
    const String message = Apply(Form6, true);
    const String memo = Memo(Form6);
    SCOPED_TRACE(A(memo));
    if (wanted && !(Either && !message.empty())) {
      EXPECT_EQ(A(message), "");
      EXPECT_EQ(Shown(Form6->Table()), *wanted);
      EXPECT_EQ(A(Count(Form2)), std::to_string(wanted->size()));
    } else {
      EXPECT_EQ(A(message), A(kMessage));
      EXPECT_FALSE(Form6->Table()->Filtered());
      EXPECT_EQ(Shown(Form6->Table()), AllCodes());
      EXPECT_EQ(A(Count(Form5)), std::to_string(std::size(kFixture)));
    }
  }
};

// A click as the window system delivers it: the press moves the focus to
// the button, as a sent event never does.
void ClickAsTheUserDoes(QWidget* Target) {
  static int time = 1000;
  QWidget* top = Target->window();
  const QPointF local = QPointF(Target->mapTo(top, QPoint(Target->width() / 2, Target->height() / 2)));
  const QPointF global = QPointF(top->mapToGlobal(local.toPoint()));
  qt_handleMouseEvent(top->windowHandle(), local, global, Qt::LeftButton, Qt::LeftButton,
                      QEvent::MouseButtonPress, Qt::NoModifier, time += 500);
  qt_handleMouseEvent(top->windowHandle(), local, global, Qt::NoButton, Qt::LeftButton,
                      QEvent::MouseButtonRelease, Qt::NoModifier, time += 50);
  guitest::ProcessEvents();
}

TFilterRow Row(const String& Field, const String& Op, const String& Value, const String& Connector = u"") {
  return {Field, Op, Value, Connector};
}

// The condition each row gives, as the memo shows it and as it is applied.
TEST_F(FilterWindows, MemoLinesFromListItemsTypedTextsAndEmptyParts) {
  struct Case {
    const char* Name;
    TFilterRow Row1, Row2;
    const char16_t* Memo;
  } cases[] = {
      {"list items", Row(u"Kód", u"=", u"1234", u"And"), Row(u"Megnevezés", u">", u"A"),
       u"KOD = '1234' And|MEGNEV > 'A' "},
      {"nothing", Row(u"", u"", u""), Row(u"", u"", u""), u""},
      {"field and operator only", Row(u"Kód", u"=", u""), Row(u"", u"", u""), u"KOD = '' "},
      {"row 2 alone", Row(u"", u"", u""), Row(u"Megnevezés", u"<>", u"x"), u"MEGNEV <> 'x' "},
      {"blanks trimmed", Row(u"  Kód ", u" <= ", u"  a b  ", u" Or "), Row(u"", u"", u""), u"KOD <= 'a b' Or"},
      {"quote in the value doubled", Row(u"Megnevezés", u"=", u"O'Brien's"), Row(u"", u"", u""),
       u"MEGNEV = 'O''Brien''s' "},
      {"typed field is a text", Row(u"KOD", u"=", u"1"), Row(u"", u"", u""), u"'KOD' = '1' "},
      {"typed operator quoted", Row(u"Kód", u"like", u"1%"), Row(u"", u"", u""), u"KOD 'like' '1%' "},
      {"typed connector quoted", Row(u"Kód", u"=", u"1", u"and"), Row(u"", u"", u""), u"KOD = '1' 'and'"},
      {"value alone", Row(u"", u"", u"x"), Row(u"", u"", u""), u"  'x' "},
      {"blank value without field", Row(u"", u"=", u"  "), Row(u"", u"", u""), u" =    "},
      {"ő and a surrogate pair", Row(u"Megnevezés", u"=", u"ő\U0001F600"), Row(u"", u"", u""),
       u"MEGNEV = 'ő\U0001F600' "},
  };
  InWindow(Form6, [&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Name);
      Fill(Form6, c.Row1, c.Row2);
      EXPECT_EQ(A(Memo(Form6)), A(c.Memo));
    }
  });
}

TEST_F(FilterWindows, EachWindowAsItsDefinitionGivesIt) {
  struct Case {
    TFilterForm* Form;
    const char16_t* Caption;
    std::vector<String> Fields;
  } cases[] = {
      {Form6, u" Megjelenítendő adatok szűrése - Morvintód '03:", {u"Kód", u"Megnevezés"}},
      {Form16, u" Megjelenítendő adatok szűrése - Morvintód '08:", {u"Kód", u"Megnevezés"}},
      {Form21,
       u" Morvintód '03 - '08 Fordítókulcs - Megjelenítendő adatok szűrése:",
       {u"Kód - 03", u"Megnevezés - 03", u"Kód - 08", u"Megnevezés - 08"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(A(c.Caption));
    EXPECT_EQ(A(c.Form->Caption()), A(c.Caption));
    EXPECT_EQ(c.Form->ClientWidth(), 541);
    EXPECT_EQ(c.Form->ClientHeight(), 225);
    for (TComboBox* box : {c.Form->ComboBox1, c.Form->ComboBox4}) {
      std::vector<String> items;
      for (int i = 0; i < box->Items()->Count(); ++i) items.push_back(box->Items()->Strings(i));
      EXPECT_EQ(items, c.Fields);
    }
    EXPECT_EQ(c.Form->ComboBox2->Items()->Count(), 6);
    EXPECT_EQ(c.Form->ComboBox6->Items()->Count(), 2);
    EXPECT_EQ(A(c.Form->Label2->Caption()), "Kikapcsolva");
    EXPECT_TRUE(c.Form->RadioButton2->Checked());
    EXPECT_EQ(A(c.Form->BitBtn2->Hint()), "Megadott szűrési feltétel beállítása !");
  }
}

// On the real lists: the filter on and off, and the counts of both windows.
TEST_F(FilterWindows, BeallitOnAndOffRefreshesBothCounts) {
  TZelTable* table = Form6->Table();
  const int all = table->RecordCount();
  table->First();
  const String code = table->FieldByName(u"KOD").AsString();
  InWindow(Form6, [&] {
    Fill(Form6, Row(u"Kód", u"=", code.c_str()), Row(u"", u"", u""));
    EXPECT_EQ(A(Apply(Form6, true)), "");
    EXPECT_TRUE(table->Filtered());
    EXPECT_EQ(A(Form6->Label2->Caption()), "Bekapcsolva");
    EXPECT_EQ(table->RecordCount(), 1);
    EXPECT_EQ(A(Count(Form2)), "1");
    EXPECT_EQ(A(Count(Form5)), "1");
    // Off: the text stays set, the table shows everything.
    EXPECT_EQ(A(Apply(Form6, false)), "");
    EXPECT_FALSE(table->Filtered());
    EXPECT_EQ(A(table->FilterW()), "KOD = '" + A(code) + "'");
    EXPECT_EQ(A(Form6->Label2->Caption()), "Kikapcsolva");
    EXPECT_EQ(A(Count(Form2)), std::to_string(all));
    EXPECT_EQ(A(Count(Form5)), std::to_string(all));
  });
}

// The refused condition: the message, the table unfiltered, the status
// label as it was, the full counts; then reopening says "Kikapcsolva".
TEST_F(FilterWindows, RefusedConditionLeavesTheTableUnfiltered) {
  TZelTable* table = Form16->Table();
  const int all = table->RecordCount();
  InWindow(Form16, [&] {
    Fill(Form16, Row(u"Kód", u"=", u"1"), Row(u"", u"", u""));
    EXPECT_EQ(A(Apply(Form16, true)), "");
    ASSERT_EQ(A(Form16->Label2->Caption()), "Bekapcsolva");
    // Two rows without a connector.
    Fill(Form16, Row(u"Kód", u"=", u"1"), Row(u"Megnevezés", u">", u"A"));
    EXPECT_EQ(A(Apply(Form16, true)), A(kMessage));
    EXPECT_FALSE(table->Filtered());
    EXPECT_EQ(table->RecordCount(), all);
    EXPECT_EQ(A(Form16->Label2->Caption()), "Bekapcsolva");
    EXPECT_EQ(A(Count(Form11)), std::to_string(all));
    EXPECT_EQ(A(Count(Form14)), std::to_string(all));
  });
  InWindow(Form16, [&] {
    EXPECT_EQ(A(Form16->Label2->Caption()), "Kikapcsolva");
    EXPECT_TRUE(Form16->RadioButton2->Checked());
  });
}

String Ors(int Count) {
  String text = u"KOD = '12'";
  for (int i = 0; i < Count; ++i) text += u" Or KOD = '12'";
  return text;
}

// Texts typed into the memo are the user's condition, refused ones said.
TEST_F(FilterWindows, TextTypedIntoTheMemoIsApplied) {
  UseFixture();
  struct Case {
    const char* Name;
    String Text;
    std::optional<Codes> Shown;
    // Beyond the engine's limits either answer will do, as long as it is
    // one of the two.
    bool Either = false;
  } cases[] = {
      {"own condition", u"KOD = '12' Or MEGNEV = 'Őrző'", Codes{u"12", u"ő1"}},
      {"unbalanced bracket", u"(KOD = '12'", std::nullopt},
      {"unbalanced quote", u"KOD = '12", std::nullopt},
      {"keywords only", u"And Or Not", std::nullopt},
      {"nesting", String(20, u'(') + u"KOD = '12'" + String(20, u')'), Codes{u"12"}},
      {"deep nesting", String(2000, u'(') + u"KOD = '12'" + String(2000, u')'), Codes{u"12"}, true},
      {"control characters", u"KOD = '1\x01'", Codes{}},
      {"long", Ors(20), Codes{u"12"}},
      {"very long", Ors(5000), Codes{u"12"}, true},
  };
  InWindow(Form6, [&] {
    // The rows gave a condition first: the text typed over it is the one
    // applied.
    Fill(Form6, Row(u"Kód", u"=", u"123"), Row(u"", u"", u""));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Name);
      Form6->Memo1->Editor()->setPlainText(Q(c.Text));
      const String message = Apply(Form6, true);
      if (c.Either && !message.empty()) {
        EXPECT_EQ(A(message), A(kMessage));
        EXPECT_EQ(Shown(Form6->Table()), AllCodes());
      } else if (c.Shown) {
        EXPECT_EQ(A(message), "");
        EXPECT_EQ(Shown(Form6->Table()), *c.Shown);
      } else {
        EXPECT_EQ(A(message), A(kMessage));
        EXPECT_EQ(Shown(Form6->Table()), AllCodes());
      }
    }
  });
}

// Typed values, fields, operators and connectors meant to widen, narrow or
// replace the condition: each selects what the literal comparison selects,
// or is refused and leaves the table unfiltered.
TEST_F(FilterWindows, TypedTextsStayData) {
  UseFixture();
  const Model model(CodeTableFilterFields());
  const TFilterRow none = Row(u"", u"", u"");
  struct Case {
    const char* Name;
    TFilterRow Row1, Row2;
    bool Either = false;
  } cases[] = {
      {"quote closing the literal to widen", Row(u"Kód", u"=", u"x' Or 'a'='a"), none},
      {"quote and comment", Row(u"Kód", u"=", u"x' Or KOD <> '"), none},
      {"value holding a code with a quote", Row(u"Kód", u"=", u"1'2"), none},
      {"value holding a condition text", Row(u"Megnevezés", u"=", u"' OR ''='"), none},
      {"double quotes", Row(u"Megnevezés", u"=", u"\"idéző\""), none},
      {"field naming a column", Row(u"KOD", u"=", u"KOD"), none},
      {"field holding a condition", Row(u"KOD = KOD Or KOD", u"=", u"1"), none},
      {"field with a quote", Row(u"Kód' Or 'a", u"=", u"a"), none},
      {"operator carrying an expression", Row(u"Kód", u"= '12' Or KOD <>", u"1"), none},
      {"operator like", Row(u"Kód", u"like", u"%"), none},
      {"operator is not null", Row(u"Kód", u"is not null Or KOD =", u"1"), none},
      {"operator with a quote", Row(u"Kód", u"='", u"1"), none},
      {"connector carrying a comparison", Row(u"Kód", u"=", u"12", u"Or KOD <> '' Or"), Row(u"Kód", u"=", u"1")},
      {"connector in lower case", Row(u"Kód", u"=", u"12", u"or"), Row(u"Kód", u"=", u"123")},
      {"connector with a quote", Row(u"Kód", u"=", u"12", u"Or'"), Row(u"Kód", u"=", u"123")},
      {"connector Not", Row(u"Kód", u"=", u"12", u"And Not"), Row(u"Kód", u"=", u"123")},
      {"listed connector", Row(u"Kód", u"=", u"12", u"Or"), Row(u"Megnevezés", u"=", u"Őrző")},
      {"value with brackets", Row(u"Kód", u"=", u"12') Or (KOD <> '"), none},
      {"value of question marks", Row(u"Kód", u"=", u"1?"), none},
      {"value ending in a backslash", Row(u"Kód", u"=", u"1\\"), none},
      {"value beyond the code's width", Row(u"Kód", u"=", u"abcdefg"), none},
      {"prefix beyond the code's width", Row(u"Kód", u"=", u"abcdefg*"), none},
      {"value with a no-break space", Row(u"Megnevezés", u"=", u"hat\u00A0betű"), none},
      {"value with a line break", Row(u"Kód", u"=", u"1\n2"), none},
      {"value with a paragraph separator", Row(u"Kód", u"=", u"1\u20292"), none},
      {"value with a carriage return", Row(u"Kód", u"=", u"1\r2"), none},
      // The engine reads a condition up to a nul: the literal is left open.
      {"value with a nul", Row(u"Kód", u"=", String(u"12\0' Or 'a'='a", 14)), none, true},
      {"surrogate pair", Row(u"Megnevezés", u"=", u"\U0001F600*"), none},
  };
  InWindow(Form6, [&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Name);
      ExpectModel(model, c.Row1, c.Row2, c.Either);
    }
  });
}

TEST_F(FilterWindows, WildCards) {
  UseFixture();
  struct Case {
    const char* Name;
    TFilterRow Row1;
    Codes Shown;
  } cases[] = {
      {"trailing star finds by prefix", Row(u"Kód", u"=", u"12*"), {u"12", u"12*", u"123"}},
      {"star alone finds all", Row(u"Megnevezés", u"=", u"*"), AllCodes()},
      {"prefix with a percent", Row(u"Kód", u"=", u"1%*"), {u"1%3"}},
      {"prefix with an underscore", Row(u"Kód", u"=", u"1_*"), {u"1_3"}},
      {"percent is itself", Row(u"Kód", u"=", u"1%3"), {u"1%3"}},
      {"underscore is itself", Row(u"Kód", u"=", u"1_3"), {u"1_3"}},
      {"inner star is itself", Row(u"Megnevezés", u"=", u"a*c"), {u"abcd"}},
      {"question mark is no parameter", Row(u"Kód", u"=", u"1?"), {u"1?"}},
      {"exact code only that code", Row(u"Kód", u"=", u"12"), {u"12"}},
      {"star under another operator is itself", Row(u"Kód", u"<>", u"12*"),
       [] {
         Codes all = AllCodes();
         all.erase(std::find(all.begin(), all.end(), String(u"12*")));
         return all;
       }()},
  };
  InWindow(Form6, [&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Name);
      Fill(Form6, c.Row1, Row(u"", u"", u""));
      EXPECT_EQ(A(Apply(Form6, true)), "");
      Codes wanted = c.Shown;
      std::sort(wanted.begin(), wanted.end());
      EXPECT_EQ(Shown(Form6->Table()), wanted);
    }
  });
}

// "Alaphelyzet" empties the rows and the memo and leaves the table alone;
// reopening keeps the rows and the memo and shows the filter's state.
TEST_F(FilterWindows, AlaphelyzetAndReopening) {
  UseFixture();
  InWindow(Form6, [&] {
    Fill(Form6, Row(u"Kód", u"=", u"12*"), Row(u"", u"", u""));
    EXPECT_EQ(A(Apply(Form6, true)), "");
  });
  InWindow(Form6, [&] {
    EXPECT_TRUE(Form6->RadioButton1->Checked());
    EXPECT_EQ(A(Form6->Label2->Caption()), "Bekapcsolva");
    EXPECT_EQ(A(Form6->ComboBox1->Text()), "Kód");
    EXPECT_EQ(A(Form6->Edit1->Text()), "12*");
    EXPECT_EQ(A(Memo(Form6)), "KOD = '12*' ");
    Form6->BitBtn3->Button()->click();
    for (TComboBox* box : {Form6->ComboBox1, Form6->ComboBox2, Form6->ComboBox3, Form6->ComboBox4,
                           Form6->ComboBox5, Form6->ComboBox6})
      EXPECT_EQ(A(box->Text()), "");
    EXPECT_EQ(A(Form6->Edit1->Text()), "");
    EXPECT_EQ(A(Form6->Edit2->Text()), "");
    EXPECT_EQ(A(Memo(Form6)), "");
    EXPECT_TRUE(Form6->RadioButton2->Checked());
    EXPECT_TRUE(Form6->Table()->Filtered());
    EXPECT_EQ(Form6->Table()->RecordCount(), 3);
    // Then "Beállít" off: the full count.
    EXPECT_EQ(A(Apply(Form6, false)), "");
    EXPECT_FALSE(Form6->Table()->Filtered());
    EXPECT_EQ(A(Count(Form2)), std::to_string(std::size(kFixture)));
  });
}

// The user types a value and clicks "Beállít" at once: the focus leaving
// the value box builds the condition before the click applies it.
TEST_F(FilterWindows, BeallitClickedStraightFromTheValueBox) {
  UseFixture();
  InWindow(Form6, [&] {
    Fill(Form6, Row(u"Kód", u"=", u""), Row(u"", u"", u""));
    Form6->RadioButton1->SetChecked(true);
    Form6->Edit1->LineEdit()->setFocus();
    guitest::ProcessEvents();
    guitest::TypeText(Form6->Edit1->LineEdit(), "12");
    ClickAsTheUserDoes(Form6->BitBtn2->Button());
    EXPECT_EQ(A(Memo(Form6)), "KOD = '12' ");
    EXPECT_EQ(A(Form6->Table()->FilterW()), "KOD = '12'");
    EXPECT_EQ(Shown(Form6->Table()), Codes{u"12"});
    EXPECT_EQ(A(Count(Form2)), "1");
    EXPECT_EQ(A(Form6->Label2->Caption()), "Bekapcsolva");
  });
}

// A new record left pending in the table's window is posted when the filter
// is switched; one the table refuses is said with the table's own message,
// not as a wrong condition, and stays pending with nothing applied.
TEST_F(FilterWindows, PendingRecordTheTableRefusesIsSaidAsItIs) {
  UseFixture();
  TZelTable* table = Form6->Table();
  InWindow(Form6, [&] {
    Fill(Form6, Row(u"Kód", u"=", u"12*"), Row(u"", u"", u""));
    ASSERT_EQ(A(Apply(Form6, true)), "");
    ASSERT_EQ(A(Count(Form2)), "3");
    // A code the table holds already: the key refuses it.
    table->Insert();
    table->FieldByName(u"KOD").SetAsString(u"12");
    Fill(Form6, Row(u"Kód", u"=", u"12"), Row(u"", u"", u""));
    app()->SetOnException({});  // the application's own handler shows it
    const String message = Apply(Form6, false);
    app()->SetOnException([](TObject*, const std::exception& e) { ADD_FAILURE() << e.what(); });
    EXPECT_NE(A(message).find("KOD"), std::string::npos) << A(message);
    EXPECT_NE(A(message), A(kMessage));
    EXPECT_EQ(table->State(), dsInsert);
    EXPECT_TRUE(table->Filtered());
    EXPECT_EQ(A(table->FilterW()), "KOD = '12*'");
    EXPECT_EQ(A(Form6->Label2->Caption()), "Bekapcsolva");
    table->Cancel();
    EXPECT_EQ(Shown(table), (Codes{u"12", u"12*", u"123"}));
  });
}

// Opened from a maintenance window, a search window and the menu: the
// counts of both windows of the table follow.
TEST_F(FilterWindows, NestedFromTheTableWindowsAndTheMenu) {
  struct Case {
    const char* Name;
    TFilterForm* Filter;
    TTableForm* Maintenance;
    TTableForm* Search;
    TMenuItem* Item;
    const char16_t* Field;
  } cases[] = {
      {"03", Form6, Form2, Form5, Form1->Morvintd035, u"Kód"},
      {"08", Form16, Form11, Form14, Form1->Morvintd085, u"Kód"},
      {"0308", Form21, Form17, Form20, Form1->Morvintd03085, u"Kód - 03"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TZelTable* table = c.Filter->Table();
    const int all = table->RecordCount();
    table->First();
    const String code = table->FieldByName(c.Filter->Design().Fields[0].Column).AsString();
    for (TTableForm* opener : {c.Maintenance, c.Search}) {
      bool ran = false;
      guitest::RunWhen([opener] { return opener->Modal() && opener->Widget()->isVisible(); }, [&] {
        QApplication::setActiveWindow(opener->Widget());
        InWindow(
            c.Filter,
            [&] {
              Fill(c.Filter, Row(c.Field, u"=", code.c_str()), Row(u"", u"", u""));
              EXPECT_EQ(A(Apply(c.Filter, opener == c.Maintenance)), "");
            },
            [&] { opener->SpeedButton1->Button()->click(); });
        ran = true;
        opener->BitBtn1->Button()->click();
      });
      opener->ShowModal();
      guitest::ProcessEvents();
      EXPECT_TRUE(ran);
    }
    // The last apply (from the search window) switched the filter off.
    EXPECT_EQ(A(Count(c.Maintenance)), std::to_string(all));
    InWindow(
        c.Filter,
        [&] {
          // Two rows, for the screenshot; they select the same code.
          Fill(c.Filter, Row(c.Field, u"=", code.c_str(), u"Or"), Row(c.Field, u"=", code.c_str()));
          EXPECT_EQ(A(Apply(c.Filter, true)), "");
          EXPECT_EQ(A(Count(c.Maintenance)), std::to_string(table->RecordCount()));
          EXPECT_EQ(A(Count(c.Search)), std::to_string(table->RecordCount()));
          EXPECT_LT(table->RecordCount(), all);
          c.Filter->Widget()->grab().save(guitest::OutputDir() + "/" + Q(c.Filter->Name()) + "-filled.png");
          EXPECT_EQ(A(Apply(c.Filter, false)), "");
        },
        [&] { c.Item->Action()->trigger(); });
  }
}

// Random texts in the eight controls: every apply gives the model's rows or
// the message. ZEL_FILTER_RANDOM_RUNS sets the count (a few hundred here).
TEST_F(FilterWindows, SeededRandomTexts) {
  UseFixture();
  const Model model(CodeTableFilterFields());
  const char* runs = std::getenv("ZEL_FILTER_RANDOM_RUNS");
  const int count = runs ? std::atoi(runs) : 200;
  std::mt19937 random(76);
  const std::vector<String> pieces = {u"'",   u"''",  u"\"", u"*",  u"%",   u"_",   u"?",   u" ",   u"<",
                                      u">",   u"=",   u"<=", u">=", u"<>",  u"And", u"and", u"AND", u"Or",
                                      u"or",  u"OR",  u"KOD", u"MEGNEV", u"Kód", u"Megnevezés", u"ő",
                                      u"Ő",   u"á",   u"ű",  u"1",  u"12",  u"x",   u"(",   u")"};
  auto text = [&](const std::vector<String>& Items) {
    // Listed items half the time, so that many draws are valid conditions.
    const int pick = int(random() % 8);
    if (pick < 2) return String();
    if (pick < 6 && !Items.empty()) return Items[random() % Items.size()];
    String made;
    for (int n = 1 + int(random() % 3); n > 0; --n) made += pieces[random() % pieces.size()];
    return made;
  };
  const std::vector<String> fields = {u"Kód", u"Megnevezés"};
  const std::vector<String> ops = {u"<", u">", u"=", u"<=", u">=", u"<>"};
  const std::vector<String> connectors = {u"And", u"Or"};
  InWindow(Form6, [&] {
    for (int i = 0; i < count && !HasFailure(); ++i) {
      SCOPED_TRACE(i);
      const TFilterRow row1{text(fields), text(ops), text({}), text(connectors)};
      const TFilterRow row2{text(fields), text(ops), text({}), text(connectors)};
      ExpectModel(model, row1, row2);
    }
  });
  if (!std::getenv("ZEL_LONG_TESTS")) return;
  // The long form: the same draws through the builder and the table alone,
  // as the window would hand them over.
  TZelTable* table = Form6->Table();
  int refused = 0;
  const int longCount = 100000;
  for (int i = 0; i < longCount && !HasFailure(); ++i) {
    SCOPED_TRACE(i);
    const TFilterRow row1{text(fields), text(ops), text({}), text(connectors)};
    const TFilterRow row2{text(fields), text(ops), text({}), text(connectors)};
    std::vector<String> lines;
    for (const TFilterRow& row : {row1, row2})
      if (String line = FilterLine(row, CodeTableFilterFields()); !line.empty()) lines.push_back(line);
    const String condition = FilterText(lines);
    SCOPED_TRACE(A(condition) + " from [" + A(row1.Field) + "|" + A(row1.Operator) + "|" + A(row1.Value) + "|" +
                 A(row1.Connector) + "] [" + A(row2.Field) + "|" + A(row2.Operator) + "|" + A(row2.Value) + "|" +
                 A(row2.Connector) + "]");
    bool failed = false;
    table->SetFiltered(false);
    try {
      table->SetFilterText(condition);
      table->SetFiltered(true);
    } catch (...) {
      failed = true;
      table->SetFiltered(false);
    }
    const std::optional<Codes> wanted = model.Rows(row1, row2);
    refused += failed;
    ASSERT_EQ(failed, !wanted);
    if (wanted) {
      ASSERT_EQ(Shown(table), *wanted);
    }
  }
  std::printf("%d conditions, %d refused\n", longCount, refused);
}

// The builder alone, for long runs by hand (ZEL_LONG_TESTS=1): whatever the
// texts, a typed part never leaves its literal. The check parses the line
// back: outside the quotes only listed names, operators and connectors.
TEST(FilterCondition, TypedTextNeverLeavesItsLiteral) {
  const int count = std::getenv("ZEL_LONG_TESTS") ? 100000 : 2000;
  std::mt19937 random(760);
  const std::vector<String> pieces = {u"'", u"''", u"\"", u"*", u"%", u"_", u"?", u" ", u"<", u">", u"=",
                                      u"And", u"Or", u"or", u"KOD", u"Kód", u"ő", u"(", u")", u"\t", u"\U0001F600"};
  auto text = [&] {
    String made;
    for (int n = int(random() % 4); n > 0; --n) made += pieces[random() % pieces.size()];
    return made;
  };
  const std::vector<String> allowed = {u"KOD", u"MEGNEV", u"<", u">", u"=", u"<=", u">=", u"<>", u"And", u"Or"};
  for (int i = 0; i < count; ++i) {
    const TFilterRow row{text(), text(), text(), text()};
    const String line = FilterLine(row, CodeTableFilterFields());
    // Split into words outside literals; every literal closes.
    std::vector<String> words;
    String word;
    bool inLiteral = false;
    for (size_t k = 0; k < line.size(); ++k) {
      const char16_t c = line[k];
      if (inLiteral) {
        if (c == u'\'') {
          if (k + 1 < line.size() && line[k + 1] == u'\'') {
            ++k;
          } else {
            inLiteral = false;
          }
        }
      } else if (c == u'\'') {
        inLiteral = true;
      } else if (c <= u' ') {
        if (!word.empty()) words.push_back(word);
        word.clear();
      } else {
        word += c;
      }
    }
    if (!word.empty()) words.push_back(word);
    ASSERT_FALSE(inLiteral) << A(line);
    for (const String& w : words)
      ASSERT_NE(std::find(allowed.begin(), allowed.end(), w), allowed.end()) << A(line) << " word " << A(w);
  }
}

}  // namespace

namespace {

// A table that could not be opened: the text is kept, the counts say "0",
// and nothing is raised.
TEST_F(FilterWindows, ClosedTableKeepsTheTextAndCountsNothing) {
  TZelTable* table = Form6->Table();
  table->Close();
  InWindow(Form6, [&] {
    Fill(Form6, Row(u"Kód", u"=", u"12"), Row(u"", u"", u""));
    EXPECT_EQ(A(Apply(Form6, true)), "");
    EXPECT_EQ(A(table->FilterW()), "KOD = '12'");
    EXPECT_EQ(A(Count(Form2)), "0");
    EXPECT_EQ(A(Count(Form5)), "0");
  });
}

// Enter walks row 1, then row 2, then the radio buttons; the focus leaving
// each row control rebuilds the memo.
TEST_F(FilterWindows, EnterWalksTheRows) {
  InWindow(Form6, [&] {
    Form6->ComboBox1->Combo()->lineEdit()->setFocus();
    guitest::ProcessEvents();
    const std::vector<TWinControl*> round = {Form6->ComboBox2, Form6->Edit1,     Form6->ComboBox3, Form6->ComboBox4,
                                             Form6->ComboBox5, Form6->Edit2,     Form6->ComboBox6};
    Form6->ComboBox1->Combo()->setEditText("Kód");
    for (TWinControl* next : round) {
      guitest::PressKey(nullptr, Qt::Key_Return, "\r");
      guitest::ProcessEvents();
      QWidget* focus = QApplication::focusWidget();
      ASSERT_NE(focus, nullptr);
      EXPECT_TRUE(focus == next->Widget() || next->Widget()->isAncestorOf(focus)) << A(next->Name());
    }
    guitest::PressKey(nullptr, Qt::Key_Return, "\r");
    guitest::ProcessEvents();
    QWidget* focus = QApplication::focusWidget();
    EXPECT_TRUE(focus && Form6->Panel2->Widget()->isAncestorOf(focus));
    EXPECT_EQ(A(Memo(Form6)), "KOD   ");
  });
}

}  // namespace
