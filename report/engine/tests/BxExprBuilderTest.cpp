// The expression builder, the environment editor and ListDataSets, driven
// the way a designer would: each wait of a page runs a local event loop, so
// a test posts what the user does next before pressing the button that
// waits, and the posted step runs inside that loop.
#include "report/engine/BxExprBuilder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTimer>
#include <functional>

#include "platform/data/tests/MemDataSet.h"
#include "platform/gui/GuiExtCtrls.h"
#include "platform/gui/GuiGrids.h"
#include "platform/gui/GuiScrollBox.h"
#include "platform/gui/GuiText.h"
#include "report/engine/BxExpr.h"
#include "report/engine/tests/BxGuiFixture.h"

namespace {

using bxtest::GiveUp;
using bxtest::Later;
using bxtest::ModalForm;

using memds::TMemDataSet;

// Searches only the direct children of `parent` and returns the last one of type T, or nullptr
// when there is none.
template <class T>
T* EmbeddedIn(TWinControl* parent) {
  T* found = nullptr;
  for (int i = 0; i < parent->ControlCount(); ++i)
    if (auto* t = dynamic_cast<T*>(parent->Controls(i))) found = t;
  return found;
}

// Sends only a key press, with no release, and delivers it synchronously, so its effect is visible
// when the call returns.
void SendKey(QWidget* target, int key, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(target, &press);
}

// A screenshot that cannot be saved counts as a test failure.
void Shot(TControl* control, const char* name) {
  EXPECT_TRUE(bxtest::SaveScreenshot(control->Widget()->grab().toImage(), name));
}

// -1 when the list has no such item.
int IndexOfItem(TListBox* list, const String& text) { return list->Items()->IndexOf(text); }

// The builder gets dsForm as its data-set form, so it lists Orders and Items. It also gets a local
// environment, and "Shared" exists both there and in the global environment, so tests can see
// which one wins. ShowMessage is redirected into `messages`, so validation collects text instead
// of opening a message box.
class BxExprBuilderTest : public bxtest::GuiFixture {
 protected:
  void SetUp() override {
    GuiFixture::SetUp();
    dsForm = std::make_unique<TForm>(nullptr);
    orders = new TMemDataSet({{u"ID", ftInteger}, {u"CUSTOMER", ftString, 20}}, u"Orders", dsForm.get());
    items = new TMemDataSet({{u"NO", ftInteger}, {u"PRICE", ftFloat}, {u"NAME", ftString, 10}}, u"Items",
                            dsForm.get());
    orders->AddRow({Variant(7), Variant(String(u"Kovács"))});
    items->AddRow({Variant(1), Variant(2.5), Variant(String(u"csavar"))});
    orders->Open();
    items->Open();
    local = std::make_unique<TBxEvEnvironment>();
    local->AddFunction(u"LocalA", u"1 + 1");
    local->AddFunction(u"Shared", u"'local'");
    // The global environment outlives the test, so TearDown deletes these two entries again.
    GlobalEnvironment()->AddFunction(u"Shared", u"'shared'");
    GlobalEnvironment()->AddFunction(u"GlobOnly", u"'global'");
    builder = std::make_unique<TBxExpressionBuilder>(nullptr, dsForm.get(), local.get());
    builder->Show();
    messages.clear();
    builder->ShowMessage = [this](const String& text) { messages.push_back(text); };
  }
  void TearDown() override {
    // The builder goes before the environment and the form it refers to.
    builder.reset();
    GlobalEnvironment()->DeleteFunction(u"Shared");
    GlobalEnvironment()->DeleteFunction(u"GlobOnly");
    local.reset();
    dsForm.reset();
    GuiFixture::TearDown();
  }

  // Chooses `name` on the function page (category All) and continues.
  void ChooseFunction(const String& name) {
    // Index 0 is the All category, so every function is in the list. ASSERT_GE returns only from
    // this helper, not from the test.
    builder->Categories->SetItemIndex(0);
    int index = IndexOfItem(builder->AvailableFunc, name);
    ASSERT_GE(index, 0);
    builder->AvailableFunc->SetItemIndex(index);
    builder->FunctionOKBtn->Click();
  }

  std::unique_ptr<TForm> dsForm;
  TMemDataSet* orders = nullptr;
  TMemDataSet* items = nullptr;
  std::unique_ptr<TBxEvEnvironment> local;
  std::unique_ptr<TBxExpressionBuilder> builder;
  std::vector<String> messages;
};

// Clicking InsertFunctionBtn starts the function page's loop, and the outer step runs inside it.
// Its OK leads to the parameter page, and the inner step runs in that page's loop.
TEST_F(BxExprBuilderTest, CopyBuildsThreeArgumentRowsAndInsertsTheCall) {
  Later([this] {
    ChooseFunction(u"COPY");
    Shot(builder.get(), "expr-builder-function-page.png");
    Later([this] {
      ASSERT_EQ(builder->ArgEdits.size(), 3u);
      EXPECT_EQ(builder->ArgLabels[0]->Caption(), u"Argument 1 - text Value");
      EXPECT_EQ(builder->ArgLabels[1]->Caption(), u"Argument 2 - numeric value");
      EXPECT_EQ(builder->ArgLabels[2]->Caption(), u"Argument 3 - numeric value");
      for (size_t i = 0; i < 3; ++i) {
        // Parameter rows are 40 apart: row 2 has its label at 82. Edits are 60 narrower than the
        // scroll box, and the 20-wide buttons sit 40 from its right edge.
        EXPECT_EQ(builder->ArgLabels[i]->Top(), int(i) * 40 + 2);
        EXPECT_EQ(builder->ArgEdits[i]->Width(), builder->FuncParamSB->Width() - 60);
        EXPECT_EQ(builder->ArgButtons[i]->Left(), builder->FuncParamSB->Width() - 40);
        EXPECT_EQ(builder->ArgButtons[i]->Width(), 20);
      }
      EXPECT_EQ(builder->CopyFuncName->Caption(), u"COPY(<X>, <St>,<Len>)");
      builder->ArgEdits[0]->SetText(u"a");
      builder->ArgEdits[1]->SetText(u"1");
      builder->ArgEdits[2]->SetText(u"2");
      Shot(builder.get(), "expr-builder-parameters-page.png");
      builder->FuncParamOkBtn->Click();
    });
  });
  builder->InsertFunctionBtn->Click();
  // Arguments are joined with commas and no blanks.
  EXPECT_EQ(builder->Expr->Text(), u"COPY(a,1,2)");
  EXPECT_TRUE(builder->ArgEdits.empty()) << "the rows are freed once the page is done";
  EXPECT_TRUE(builder->MainPage->Enabled());
}

// TRUE and COUNT are inserted by name alone. Cancelling the parameter page of UPPER inserts
// nothing, and neither does cancelling the function page itself.
TEST_F(BxExprBuilderTest, FunctionPageInsertsByKindOrNothing) {
  struct Case {
    const char16_t* function;
    bool cancelParameters;
    const char16_t* inserted;
  } cases[] = {
      {u"TRUE", false, u"TRUE"},   // no arguments: no parentheses
      {u"COUNT", false, u"COUNT"},
      {u"UPPER", true, u""},       // the parameter page cancelled
  };
  for (const Case& c : cases) {
    builder->Expr->Clear();
    Later([&] {
      ChooseFunction(c.function);
      // Posted after the function page's OK, so it runs in the loop of the parameter page that
      // follows.
      if (c.cancelParameters) Later([this] { builder->FuncArgCancelBtn->Click(); });
    });
    builder->InsertFunctionBtn->Click();
    EXPECT_EQ(builder->Expr->Text(), c.inserted) << os::StringToUtf8(c.function);
  }
  builder->Expr->Clear();
  Later([this] { builder->FunctionCancelBtn->Click(); });
  builder->InsertFunctionBtn->Click();
  EXPECT_EQ(builder->Expr->Text(), u"");
}

// Category 0 lists every function in library order. Category n lists the entries whose Data begins
// with the digit n. An entry with empty Data appears only under All.
TEST_F(BxExprBuilderTest, CategoriesFilterByTheSignatureDigit) {
  TBxFunctionLibrary* library = FunctionLibrary();
  ASSERT_EQ(builder->Categories->Items()->Count(), 8);
  EXPECT_EQ(builder->Categories->Items()->Strings(3), u"Statistical");
  for (int category = 0; category < 8; ++category) {
    builder->Categories->SetItemIndex(category);
    std::vector<String> expected;
    for (int i = 0; i < library->Count(); ++i) {
      const String& data = library->GetEntry(i)->Data();
      if (category == 0 || (!data.empty() && data[0] == char16_t(u'0' + category)))
        expected.push_back(library->GetEntry(i)->Name());
    }
    std::vector<String> shown;
    for (int i = 0; i < builder->AvailableFunc->Items()->Count(); ++i)
      shown.push_back(builder->AvailableFunc->Items()->Strings(i));
    EXPECT_EQ(shown, expected) << category;
    if (category == 0) {
      EXPECT_EQ(shown, library->EntryList());
    }
  }
  builder->Categories->SetItemIndex(3);
  EXPECT_NE(IndexOfItem(builder->AvailableFunc, u"SUM"), -1);
  EXPECT_EQ(IndexOfItem(builder->AvailableFunc, u"UPPER"), -1);
}

// Blanks around the bar are kept on both sides, as DIV shows: a trailing blank in the name and a
// leading blank in the description.
TEST_F(BxExprBuilderTest, DescriptionSplitsAtTheFirstBar) {
  builder->Categories->SetItemIndex(0);
  builder->AvailableFunc->SetItemIndex(IndexOfItem(builder->AvailableFunc, u"IF"));
  EXPECT_EQ(builder->FuncName->Caption(), u"IF(<Exp>, <X>, <Y>)");
  EXPECT_EQ(builder->FuncDescription->Caption(), u"Returns <X> or <Y> depending on the boolean expression <Exp>");
  builder->AvailableFunc->SetItemIndex(IndexOfItem(builder->AvailableFunc, u"DIV"));
  EXPECT_EQ(builder->FuncName->Caption(), u"DIV(<X>, <Y>) ");
  EXPECT_EQ(builder->FuncDescription->Caption(), u" Integer division of <X> by <Y>");
}

// The dots button embeds a second builder at the top left of the outer one, with no border and the
// argument's text selected. On OK, its text is written back with line breaks removed, so "LEN
// +\r\n1" becomes "LEN +1". Its heading counts parameters from 1.
TEST_F(BxExprBuilderTest, ArgumentDotsRunANestedEmbeddedBuilder) {
  String heading;
  Later([&] {
    ChooseFunction(u"COPY");
    Later([&] {
      builder->ArgEdits[1]->SetText(u"1");
      Later([&] {
        auto* nested = EmbeddedIn<TBxExpressionBuilder>(builder.get());
        if (!nested) return GiveUp("no nested builder");
        heading = nested->Heading->Caption();
        EXPECT_EQ(nested->Left(), 0);
        EXPECT_EQ(nested->Top(), 0);
        EXPECT_EQ(nested->BorderStyle(), bsNone);
        EXPECT_EQ(nested->Expr->Text(), u"1");
        EXPECT_EQ(nested->Expr->SelLength(), 1) << "the text comes selected";
        nested->Expr->SetText(u"LEN +\r\n1");
        Shot(builder.get(), "expr-builder-nested.png");
        nested->OK->Click();
      });
      builder->ArgButtons[1]->Click();
      EXPECT_EQ(EmbeddedIn<TBxExpressionBuilder>(builder.get()), nullptr) << "freed before the outer loop goes on";
      EXPECT_EQ(builder->ArgEdits[1]->Text(), u"LEN +1");
      // A cancelled nested builder leaves the argument as it was.
      Later([&] {
        auto* nested = EmbeddedIn<TBxExpressionBuilder>(builder.get());
        if (!nested) return GiveUp("no nested builder");
        nested->Expr->SetText(u"999");
        nested->Cancel->Click();
      });
      builder->ArgButtons[1]->Click();
      EXPECT_EQ(builder->ArgEdits[1]->Text(), u"LEN +1");
      builder->ArgEdits[0]->SetText(u"'x'");
      builder->ArgEdits[2]->SetText(u"2");
      builder->FuncParamOkBtn->Click();
    });
  });
  builder->InsertFunctionBtn->Click();
  EXPECT_EQ(heading, u"Enter 2. parameter for COPY");
  EXPECT_EQ(builder->Expr->Text(), u"COPY('x',LEN +1,2)");
}

TEST_F(BxExprBuilderTest, DataFieldInsertsAtTheCursorReplacingTheSelection) {
  // Selects the first data set, so its two fields are listed at once.
  builder->FillDatasets();
  ASSERT_EQ(builder->AvailableDatasets->Items()->Count(), 2);
  EXPECT_EQ(builder->AvailableDatasets->ItemIndex(), 0);
  EXPECT_EQ(builder->AvailableFields->Items()->Count(), 2) << "the first data set's fields are listed";
  builder->Expr->SetText(u"1 + X * 2");
  builder->Expr->SetSelStart(4);
  builder->Expr->SetSelLength(1);
  Later([this] {
    builder->AvailableDatasets->SetItemIndex(1);
    ASSERT_EQ(builder->AvailableFields->Items()->Count(), 3);
    EXPECT_EQ(builder->AvailableFields->Items()->Strings(0), u"NO");
    builder->AvailableFields->SetItemIndex(1);
    EXPECT_FALSE(builder->MainPage->Enabled());
    Shot(builder.get(), "expr-builder-datafield-page.png");
    builder->DataFieldOKBtn->Click();
  });
  builder->InsertDataFieldBtn->Click();
  // "X" at position 4 is replaced by "Items.PRICE", 11 characters, so the cursor ends at 4 + 11 =
  // 15.
  EXPECT_EQ(builder->Expr->Text(), u"1 + Items.PRICE * 2");
  EXPECT_EQ(builder->Expr->SelStart(), 15) << "the cursor goes after the inserted text";

  // Cancel leaves the expression exactly as it was, whatever field is selected.
  Later([this] {
    builder->AvailableFields->SetItemIndex(0);
    builder->DataFieldCancelBtn->Click();
  });
  builder->InsertDataFieldBtn->Click();
  EXPECT_EQ(builder->Expr->Text(), u"1 + Items.PRICE * 2");
}

TEST_F(BxExprBuilderTest, AnInsertedDataFieldReadsBackAsThatField) {
  // A name the expression language would split at an operator, or would
  // not take as a name at all, goes in brackets; a plain one stays as it is.
  TForm form(nullptr);
  auto* notes = new TMemDataSet({{u"ID", ftInteger}, {u"UNIT PRICE", ftInteger}, {u"E-MAIL", ftString, 20}}, u"Notes",
                                &form);
  auto* parts = new TMemDataSet(
      {{u"NO", ftInteger}, {u"COST*2", ftInteger}, {u"NÉV", ftString, 10}, {u"A OR B", ftInteger}}, u"Parts", &form);
  auto* temp = new TMemDataSet({{u"X", ftInteger}}, u"_Tmp", &form);
  notes->AddRow({Variant(3), Variant(40), Variant(String(u"a@b.hu"))});
  parts->AddRow({Variant(5), Variant(6), Variant(String(u"csavar")), Variant(8)});
  temp->AddRow({Variant(9)});
  notes->Open();
  parts->Open();
  temp->Open();
  TBxExpressionBuilder b(nullptr, &form, nullptr);
  std::vector<String> shown;
  b.ShowMessage = [&](const String& text) { shown.push_back(text); };
  b.Show();
  b.FillDatasets();
  // Data set indices follow FillDatasets' order here: 0 is Notes, 1 is Parts, 2 is _Tmp.
  struct Case {
    int dataSet, field;
    const char16_t* inserted;
    const char16_t* value;
  } cases[] = {
      {1, 0, u"Parts.NO", u"5"},
      {1, 2, u"Parts.NÉV", u"csavar"},
      {0, 0, u"Notes.ID", u"3"},  // "not" only as a word
      {0, 1, u"Notes.UNIT PRICE", u"40"},
      {1, 1, u"[Parts.COST*2]", u"6"},
      {0, 2, u"[Notes.E-MAIL]", u"a@b.hu"},
      {1, 3, u"[Parts.A OR B]", u"8"},
      {2, 0, u"[_Tmp.X]", u"9"},
  };
  // For each case the inserted text must validate to one message carrying the value from the data
  // set's single row.
  for (const Case& c : cases) {
    b.Expr->Clear();
    Later([&] {
      b.AvailableDatasets->SetItemIndex(c.dataSet);
      b.AvailableFields->SetItemIndex(c.field);
      b.DataFieldOKBtn->Click();
    });
    b.InsertDataFieldBtn->Click();
    EXPECT_EQ(b.Expr->Text(), c.inserted);
    shown.clear();
    b.ValidateBtn->Click();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], String(u"There are no errors. The result is : ") + c.value) << os::StringToUtf8(c.inserted);
  }
}

// Local names come first, upper-cased and in their own order, then every global name, so SHARED
// appears twice. VariableValue shows the text of the selected name, and a name is looked up
// locally first.
TEST_F(BxExprBuilderTest, VariablesListLocalThenGlobalAndPreferTheLocalExpression) {
  builder->FillVariables();
  std::vector<String> expected{u"LOCALA", u"SHARED"};  // then every process-wide name
  for (int i = 0; i < GlobalEnvironment()->Count(); ++i) expected.push_back(GlobalEnvironment()->Strings(i));
  std::vector<String> shown;
  for (int i = 0; i < builder->AvailableVariables->Items()->Count(); ++i)
    shown.push_back(builder->AvailableVariables->Items()->Strings(i));
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(builder->VariableValue->Caption(), u"1 + 1") << "the first is selected";
  builder->AvailableVariables->SetItemIndex(1);
  EXPECT_EQ(builder->VariableValue->Caption(), u"'local'");
  // The process-wide SHARED is listed too, but its name finds the local one.
  builder->AvailableVariables->SetItemIndex(IndexOfItem(builder->AvailableVariables, u"SHARED"));
  EXPECT_EQ(builder->VariableValue->Caption(), u"'local'");
  builder->AvailableVariables->SetItemIndex(IndexOfItem(builder->AvailableVariables, u"GLOBONLY"));
  EXPECT_EQ(builder->VariableValue->Caption(), u"'global'");

  builder->Expr->Clear();
  Later([this] {
    builder->AvailableVariables->SetItemIndex(0);
    Shot(builder.get(), "expr-builder-variable-page.png");
    builder->VariableOKBtn->Click();
  });
  builder->InsertVariableBtn->Click();
  EXPECT_EQ(builder->Expr->Text(), u"LOCALA");
}

TEST_F(BxExprBuilderTest, ModifyVariablesOpensTheEnvironmentEditorOnTheLocalEnvironment) {
  bool seen = false;
  // The editor runs modally on the builder's local environment. Add waits in its own loop, and OK
  // then closes the editor.
  Later([&] {
    auto* editor = ModalForm<TBxEnvironmentEditor>();
    if (!editor) return GiveUp("no environment editor");
    seen = true;
    EXPECT_EQ(editor->Environment(), local.get());
    EXPECT_TRUE(editor->GlobalCB->Enabled());
    EXPECT_EQ(editor->UDFGrid->Cells(0, 1), u"LOCALA");
    // Add waits in a loop of its own for the new entry.
    Later([editor] {
      editor->NameEdit->SetText(u"added");
      editor->ExpressionEdit->SetText(u"42");
      editor->NewOKBtn->Click();
      Later([editor] { editor->VariableOKBtn->Click(); });
    });
    editor->AddBtn->Click();
  });
  builder->ModifyVariables->Click();
  EXPECT_TRUE(seen);
  // Names are stored upper-cased, after LOCALA and SHARED, so the new entry is at index 2.
  EXPECT_EQ(local->IndexOf(u"ADDED"), 2);
  EXPECT_NE(IndexOfItem(builder->AvailableVariables, u"ADDED"), -1) << "the list follows the edit";
}

TEST_F(BxExprBuilderTest, OperatorsInsertTheirCaptionBetweenBlanks) {
  struct Case {
    TButton* button;
    const char16_t* inserted;
  } cases[] = {
      {builder->AddPlus, u" + "},        {builder->AddMinus, u" - "},      {builder->AddMul, u" * "},
      {builder->AddDiv, u" / "},         {builder->AddEqual, u" = "},      {builder->AddSmaller, u" < "},
      {builder->AddLarger, u" > "},      {builder->AddNotEqual, u" <> "},  {builder->AddLessEqual, u" <= "},
      {builder->AddGreaterEqual, u" >= "}, {builder->AddNot, u" Not "},    {builder->AddAnd, u" And "},
      {builder->AddOr, u" Or "},
  };
  // Each operator goes in at the cursor with blanks around it: " <> " between A and B gives "A <>
  // B".
  for (const Case& c : cases) {
    builder->Expr->SetText(u"AB");
    builder->Expr->SetSelStart(1);
    c.button->Click();
    EXPECT_EQ(builder->Expr->Text(), u"A" + String(c.inserted) + u"B");
  }
  builder->Clear->Click();
  EXPECT_EQ(builder->Expr->Text(), u"");
  Shot(builder.get(), "expr-builder-main-page.png");
}

// Items.PRICE is 2.5 in the only row, so the expression gives 5. LOCALA is 1 + 1, so LOCALA * 10
// gives 20, and SHARED finds the local text. An empty string gives "ERROR: " with nothing after
// it. No run leaves the local environment prepared.
TEST_F(BxExprBuilderTest, ValidateShowsTheValueOrTheError) {
  builder->FillDatasets();
  struct Case {
    const char16_t* expression;
    const char16_t* shown;
  } cases[] = {
      {u"1 + 2", u"There are no errors. The result is : 3"},
      {u"'a' +\r\n'b'", u"There are no errors. The result is : ab"},
      {u"1 = 1", u"There are no errors. The result is : True"},
      {u"Items.PRICE * 2", u"There are no errors. The result is : 5"},
      {u"LOCALA * 10", u"There are no errors. The result is : 20"},
      {u"SHARED", u"There are no errors. The result is : local"},
      {u"NOSUCH(1)", u"ERROR: Unknown function : NOSUCH"},
      {u"''", u"ERROR: "},
      {u"1 / 0", u"ERROR: Cannot divide by 0"},
  };
  for (const Case& c : cases) {
    messages.clear();
    builder->Expr->SetText(c.expression);
    builder->ValidateBtn->Click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], c.shown) << os::StringToUtf8(c.expression);
    EXPECT_FALSE(local->Prepared());
  }
  // Past the evaluator's limits: still a message, and nothing stays prepared.
  messages.clear();
  // Ten more opening parentheses than kBxMaxExpressionLength allows.
  builder->Expr->SetText(String(size_t(kBxMaxExpressionLength + 10), u'('));
  builder->ValidateBtn->Click();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind(u"ERROR: ", 0), 0u);
  EXPECT_FALSE(local->Prepared());
}

TEST_F(BxExprBuilderTest, RemoveLineBreaksJoinsTheLines) {
  struct Case {
    const char16_t* text;
    const char16_t* joined;
  } cases[] = {{u"a\r\nb", u"ab"}, {u"a\nb", u"ab"}, {u"a\rb", u"a"}, {u"a\r", u"a"}, {u"a\r\n\r\nb", u"ab"}};
  // "\r\n" and "\n" are removed; a carriage return without a line feed gives "a" for both "a\rb"
  // and "a\r".
  for (const Case& c : cases) EXPECT_EQ(bx::RemoveLineBreaks(c.text), c.joined);
}

// ---------------------------------------------------------------------------
// RunExpressionBuilder

class RunBuilderTest : public bxtest::GuiFixture {};

// Only OK returns true, and it hands back the text with its line breaks removed. Cancel, the close
// box and Escape all return false and empty the expression rather than keep "old".
TEST_F(RunBuilderTest, ModalClosingAnswersByTheWayItClosed) {
  enum Way { ByOK, ByCancel, ByCloseBox, ByEscape };
  struct Case {
    Way way;
    bool accepted;
    const char16_t* text;
  } cases[] = {{ByOK, true, u"1 + 2 + 3"}, {ByCancel, false, u""}, {ByCloseBox, false, u""}, {ByEscape, false, u""}};
  for (const Case& c : cases) {
    String heading;
    Later([&] {
      auto* b = ModalForm<TBxExpressionBuilder>();
      if (!b) return GiveUp("no modal builder");
      heading = b->Heading->Caption();
      b->Expr->SetText(u"1 + 2\r\n + 3");
      if (c.way == ByOK) {
        Shot(b, "expr-builder-modal.png");
        b->OK->Click();
      } else if (c.way == ByCancel) {
        b->Cancel->Click();
      } else if (c.way == ByCloseBox) {
        b->Widget()->close();
      } else {
        SendKey(b->Expr->Editor(), Qt::Key_Escape, QString(QChar(27)));
      }
    });
    String expression = u"old";
    EXPECT_EQ(RunExpressionBuilder(u"", expression, nullptr, nullptr, nullptr), c.accepted) << int(c.way);
    EXPECT_EQ(expression, c.text) << int(c.way);
    EXPECT_EQ(heading, u"Enter expression:");
  }
}

TEST_F(RunBuilderTest, EscapeOnAWaitingPageKeepsTheBuilderAndItsExpression) {
  // Escape is the main page's Cancel only while that page can be used: on a
  // page waiting over it, it must not throw the whole expression away.
  enum Target { OnButton, OnList };
  for (Target target : {OnButton, OnList}) {
    bool stillOpen = false;
    Later([&] {
      auto* b = ModalForm<TBxExpressionBuilder>();
      if (!b) return GiveUp("no modal builder");
      b->Expr->SetText(u"1 + 2");
      Later([&, b] {
        // Escape goes either to the page's OK button or to its list, each holding focus.
        QWidget* w = target == OnButton ? b->FunctionOKBtn->Widget() : b->AvailableFunc->List();
        w->setFocus();
        SendKey(w, Qt::Key_Escape, QString(QChar(27)));
        // The builder must still be waiting on the page, with no modal result, before the page is
        // cancelled and the main page accepted.
        stillOpen = b->Result() == TBxExpressionBuilder::kWaiting && b->ModalResult() == mrNone;
        b->FunctionCancelBtn->Click();
      });
      b->InsertFunctionBtn->Click();
      b->OK->Click();
    });
    String expression;
    EXPECT_TRUE(RunExpressionBuilder(u"", expression, nullptr, nullptr, nullptr)) << int(target);
    EXPECT_TRUE(stillOpen) << int(target);
    EXPECT_EQ(expression, u"1 + 2") << int(target);
  }
}

// Closing the window while the function page waits ends that page as cancelled, with nothing
// inserted. The run then returns false and empties the expression.
TEST_F(RunBuilderTest, ClosingTheWindowEndsAWaitingPageAsCancelled) {
  bool ended = false;
  Later([&] {
    auto* b = ModalForm<TBxExpressionBuilder>();
    if (!b) return GiveUp("no modal builder");
    Later([b] { b->Widget()->close(); });
    b->InsertFunctionBtn->Click();  // waits until the close ends it
    ended = true;
    EXPECT_EQ(b->Expr->Text(), u"x") << "nothing inserted";
  });
  String expression = u"x";
  EXPECT_FALSE(RunExpressionBuilder(u"Heading", expression, nullptr, nullptr, nullptr));
  EXPECT_TRUE(ended);
  EXPECT_EQ(expression, u"");
}

TEST_F(RunBuilderTest, SpaceOnTheFormItselfSetsCancelledAndEndsAnEmbeddedRun) {
  TForm parent(nullptr);
  parent.SetClientWidth(400);
  parent.SetClientHeight(340);
  parent.Show();
  Later([&] {
    auto* b = EmbeddedIn<TBxExpressionBuilder>(&parent);
    if (!b) return GiveUp("no embedded builder");
    EXPECT_EQ(b->Heading->Caption(), u"Head");
    // With no widget holding focus, the key reaches the builder form itself.
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    SendKey(b->Widget(), Qt::Key_Space, u" "_qs);
    EXPECT_TRUE(b->Cancelled);
  });
  String expression = u"1";
  EXPECT_FALSE(RunExpressionBuilder(u"Head", expression, nullptr, nullptr, &parent));
  EXPECT_EQ(expression, u"");
  // Once the run ends, the embedded builder is gone from the parent.
  EXPECT_EQ(parent.ControlCount(), 0);
}

// Closing the parent ends the run even while the variable page waits: the result is false and the
// expression is empty.
TEST_F(RunBuilderTest, ClosingTheParentWindowEndsAnEmbeddedRun) {
  TForm parent(nullptr);
  parent.SetClientWidth(400);
  parent.SetClientHeight(340);
  parent.Show();
  Later([&] {
    auto* b = EmbeddedIn<TBxExpressionBuilder>(&parent);
    if (!b) return GiveUp("no embedded builder");
    b->Expr->SetText(u"2");
    Later([&] { parent.Close(); });
    b->InsertVariableBtn->Click();  // the variable page waits until the close
  });
  String expression = u"1";
  EXPECT_FALSE(RunExpressionBuilder(u"", expression, nullptr, nullptr, &parent));
  EXPECT_EQ(expression, u"");
}

// ---------------------------------------------------------------------------
// The environment editor

class EnvironmentEditorTest : public bxtest::GuiFixture {
 protected:
  // Names are stored upper-cased, so "net" appears as NET and TearDown deletes COMPANY.
  void SetUp() override {
    GuiFixture::SetUp();
    local = std::make_unique<TBxEvEnvironment>();
    local->AddFunction(u"net", u"100");
    local->AddFunction(u"gross", u"NET * 1.27");
    GlobalEnvironment()->AddFunction(u"company", u"'Morvint'");
    editor = std::make_unique<TBxEnvironmentEditor>(nullptr);
    editor->SetEnvironment(local.get());
    editor->FillGrid();
    editor->Show();
  }
  void TearDown() override {
    editor.reset();
    GlobalEnvironment()->DeleteFunction(u"COMPANY");
    local.reset();
    GuiFixture::TearDown();
  }
  // A user's edit of a cell, ended.
  void EditCell(int col, int row, const String& text) {
    // Row 0 is the header; row r shows entry r - 1.
    editor->UDFGrid->Table()->item(row, col)->setText(gfx::ToQString(text));
  }
  std::unique_ptr<TBxEvEnvironment> local;
  std::unique_ptr<TBxEnvironmentEditor> editor;
};

TEST_F(EnvironmentEditorTest, LocalAndGlobalFillTheGrid) {
  EXPECT_EQ(editor->Caption(), u"User Defined Functions Edtor");
  TStringGrid* grid = editor->UDFGrid;
  EXPECT_EQ(grid->Cells(0, 0), u"Name");
  EXPECT_EQ(grid->Cells(1, 0), u"Expression");
  EXPECT_EQ(grid->ColWidths(0), 123);
  EXPECT_EQ(grid->ColWidths(1), 165);
  EXPECT_TRUE(editor->LocalCB->Checked());
  ASSERT_EQ(grid->RowCount(), 3);
  EXPECT_EQ(grid->Cells(0, 1), u"NET");
  EXPECT_EQ(grid->Cells(1, 2), u"NET * 1.27");
  Shot(editor.get(), "environment-editor.png");

  // Checking Global switches the grid to the global environment, with one header row on top of its
  // entries; checking Local again switches it back.
  editor->GlobalCB->SetChecked(true);
  TBxEvEnvironment* global = GlobalEnvironment();
  ASSERT_EQ(grid->RowCount(), global->Count() + 1);
  for (int i = 0; i < global->Count(); ++i) EXPECT_EQ(grid->Cells(0, i + 1), global->Strings(i));
  editor->LocalCB->SetChecked(true);
  EXPECT_EQ(grid->Cells(0, 1), u"NET");
}

TEST_F(EnvironmentEditorTest, RunWithoutAllowGlobalOrWithoutEnvironment) {
  // With an environment, Global is enabled only when allowGlobal is set. Without one, Local is
  // disabled and the grid starts on the global entries.
  struct Case {
    bool withEnvironment;
    bool allowGlobal;
    bool localEnabled, globalEnabled, globalChecked;
  } cases[] = {{true, false, true, false, false}, {true, true, true, true, false}, {false, true, false, true, true}};
  for (const Case& c : cases) {
    bool seen = false;
    Later([&] {
      auto* e = ModalForm<TBxEnvironmentEditor>();
      if (!e) return GiveUp("no environment editor");
      seen = true;
      EXPECT_EQ(e->LocalCB->Enabled(), c.localEnabled);
      EXPECT_EQ(e->GlobalCB->Enabled(), c.globalEnabled);
      EXPECT_EQ(e->GlobalCB->Checked(), c.globalChecked);
      EXPECT_EQ(e->UDFGrid->Cells(0, 1), c.withEnvironment ? u"NET" : GlobalEnvironment()->Strings(0));
      e->VariableOKBtn->Click();
    });
    RunEnvironmentEditor(c.withEnvironment ? local.get() : nullptr, c.allowGlobal, nullptr);
    EXPECT_TRUE(seen);
  }
}

TEST_F(EnvironmentEditorTest, EditingCellsRenamesAndReplacesEntries) {
  // A renamed entry is stored upper-cased, and the grid shows the stored name.
  EditCell(0, 1, u"netto");
  EXPECT_EQ(local->Strings(0), u"NETTO");
  EXPECT_EQ(editor->UDFGrid->Cells(0, 1), u"NETTO");
  EditCell(1, 1, u"200");
  EXPECT_EQ(local->Objects(0)->Expression(), u"200");
  local->Prepare();
  EXPECT_EQ(bx::ResultAsInteger(local->Value(u"NETTO")), 200);
  local->Unprepare();
  // The header row is no entry.
  EditCell(0, 0, u"x");
  EXPECT_EQ(local->Strings(0), u"NETTO");
}

// Preparing and unpreparing an evaluator on COMPANY leaves the global environment prepared. While
// an environment is prepared, edits are refused and the grid cell reverts to the stored
// expression.
TEST_F(EnvironmentEditorTest, APreparedEnvironmentKeepsItsExpression) {
  // The process-wide environment stays prepared once a report ran.
  editor->GlobalCB->SetChecked(true);
  TBxEvEnvironment* global = GlobalEnvironment();
  TBxEvaluator run;
  run.Prepare(u"COMPANY");
  run.UnPrepare();
  ASSERT_TRUE(global->Prepared());
  const int row = global->IndexOf(u"COMPANY") + 1;
  EditCell(1, row, u"'other'");
  EXPECT_EQ(editor->UDFGrid->Cells(1, row), u"'Morvint'");
  EXPECT_EQ(global->Objects(row - 1)->Expression(), u"'Morvint'");

  // A report's environment while prepared, and once unprepared.
  editor->LocalCB->SetChecked(true);
  local->Prepare();
  EditCell(1, 1, u"300");
  EXPECT_EQ(editor->UDFGrid->Cells(1, 1), u"100");
  EXPECT_EQ(local->Objects(0)->Expression(), u"100");
  local->Unprepare();
  EditCell(1, 1, u"300");
  EXPECT_EQ(local->Objects(0)->Expression(), u"300");
}

TEST_F(EnvironmentEditorTest, AddAppendsThroughTheNewEntryGroup) {
  Later([this] {
    // While the new-entry group is shown, Add and OK are hidden; both return once the group ends.
    EXPECT_FALSE(editor->AddBtn->Visible());
    EXPECT_FALSE(editor->VariableOKBtn->Visible());
    editor->NameEdit->SetText(u"tax");
    editor->ExpressionEdit->SetText(u"GROSS - NET");
    Shot(editor.get(), "environment-editor-new-entry.png");
    editor->NewOKBtn->Click();
  });
  editor->AddBtn->Click();
  EXPECT_EQ(local->IndexOf(u"TAX"), 2);
  EXPECT_EQ(editor->UDFGrid->Cells(0, 3), u"TAX");
  EXPECT_TRUE(editor->AddBtn->Visible());
  EXPECT_TRUE(editor->VariableOKBtn->Visible());

  Later([this] {
    editor->NameEdit->SetText(u"never");
    editor->NewCancelBtn->Click();
  });
  editor->AddBtn->Click();
  EXPECT_EQ(local->IndexOf(u"NEVER"), -1);
  EXPECT_EQ(local->Count(), 3);
}

TEST_F(EnvironmentEditorTest, EditAndDoubleClickRunTheEmbeddedBuilder) {
  for (bool doubleClick : {false, true}) {
    // Row 2 is GROSS, so its name is the nested builder's heading.
    editor->UDFGrid->SetRow(2);
    String heading;
    Later([&] {
      auto* b = EmbeddedIn<TBxExpressionBuilder>(editor.get());
      if (!b) return GiveUp("no embedded builder");
      heading = b->Heading->Caption();
      // The embedded builder takes the editor as its data-set form and the local environment, so
      // it lists the same data and variables.
      EXPECT_EQ(b->DatasetForm(), editor.get());
      EXPECT_EQ(b->LocalEnvironment(), local.get());
      b->Expr->SetText(doubleClick ? u"NET * 2" : u"NET * 3");
      b->OK->Click();
    });
    if (doubleClick) editor->UDFGrid->DblClick();
    else editor->EditBtn->Click();
    EXPECT_EQ(heading, u"GROSS");
    EXPECT_EQ(editor->UDFGrid->Cells(1, 2), doubleClick ? u"NET * 2" : u"NET * 3");
    EXPECT_EQ(local->Objects(1)->Expression(), doubleClick ? u"NET * 2" : u"NET * 3");
  }
}

// Delete leaves both the environment and the grid as they were.
TEST_F(EnvironmentEditorTest, DeleteDoesNothing) {
  editor->UDFGrid->SetRow(1);
  editor->DeleteBtn->Click();
  EXPECT_EQ(local->Count(), 2);
  EXPECT_EQ(editor->UDFGrid->RowCount(), 3);
}

// ---------------------------------------------------------------------------
// ListDataSets

class ListDataSetsTest : public bxtest::GuiFixture {};

// Data sets owned by the form come first, including those owned by panels nested on it, in
// creation order. With the second argument true, data sets of the data modules follow, in the
// order the modules were created. A null form with true lists only the modules' data sets. Data
// sets owned by a panel on a data module are not listed.
TEST_F(ListDataSetsTest, WalksOwnedComponentsThenDataModules) {
  TForm form(nullptr);
  new TMemDataSet({{u"A", ftInteger}}, u"First", &form);
  auto* outer = new TPanel(&form);
  outer->SetParent(&form);
  new TMemDataSet({{u"A", ftInteger}}, u"InOuter", outer);
  auto* inner = new TPanel(outer);
  inner->SetParent(outer);
  new TMemDataSet({{u"A", ftInteger}}, u"InInner", inner);
  new TMemDataSet({{u"A", ftInteger}}, u"Last", &form);

  TDataModule* module1 = nullptr;
  TDataModule* module2 = nullptr;
  Application()->CreateForm(module1);
  new TMemDataSet({{u"A", ftInteger}}, u"Module1Set", module1);
  Application()->CreateForm(module2);
  new TMemDataSet({{u"A", ftInteger}}, u"Module2Set", module2);
  // A data module's windowed controls are not searched.
  auto* hidden = new TPanel(module2);
  new TMemDataSet({{u"A", ftInteger}}, u"NotListed", hidden);

  auto names = [](const std::vector<TBxNamedDataSet>& list) {
    std::vector<String> out;
    for (const auto& item : list) {
      // Each listed name equals the data set's component name.
      EXPECT_EQ(item.DataSet->Name(), item.Name);
      out.push_back(item.Name);
    }
    return out;
  };
  EXPECT_EQ(names(ListDataSets(&form, false)), (std::vector<String>{u"First", u"InOuter", u"InInner", u"Last"}));
  EXPECT_EQ(names(ListDataSets(&form, true)),
            (std::vector<String>{u"First", u"InOuter", u"InInner", u"Last", u"Module1Set", u"Module2Set"}));
  EXPECT_EQ(names(ListDataSets(nullptr, true)), (std::vector<String>{u"Module1Set", u"Module2Set"}));
}

}  // namespace
