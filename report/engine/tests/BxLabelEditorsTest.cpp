// The label and expression editors: their answers to the editor protocol
// and their settings windows, shown modally and driven from inside the
// modal loop.
#include "report/engine/BxLabelEditors.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <functional>

#include "platform/gui/GuiMask.h"
#include "platform/gui/GuiStdCtrls.h"
#include "report/engine/BxCtrlsData.h"
#include "report/engine/BxExprBuilder.h"
#include "report/engine/BxLabel.h"
#include "report/engine/tests/BxGuiFixture.h"

namespace {

using bxtest::GiveUp;
using bxtest::Later;
using bxtest::ModalForm;

// Each test gets one plain label and one expression control with the same settings: native units,
// AutoSize off, 400 by 50, AutoStretch on, not transparent. These differ from every default in
// `Shown`, so a field the window leaves unfilled shows up as a wrong value.
class BxLabelEditorsTest : public bxtest::GuiFixture {
 protected:
  void SetUp() override {
    GuiFixture::SetUp();
    label = std::make_unique<TBxLabel>(nullptr);
    label->SetCaption(u"Név");
    expr = std::make_unique<TBxExpr>(nullptr);
    expr->SetExpression(u"1 + 2");
    expr->SetMask(u"%m Ft");
    for (TBxCustomLabel* c : {static_cast<TBxCustomLabel*>(label.get()), static_cast<TBxCustomLabel*>(expr.get())}) {
      c->Size()->SetUnits(TBxUnit::Native);
      c->SetAutoSize(false);
      c->Size()->SetWidth(400);
      c->Size()->SetHeight(50);
      c->SetAutoStretch(true);
      c->SetTransparent(false);
    }
  }
  // The controls are destroyed before the GUI fixture's own teardown runs.
  void TearDown() override {
    expr.reset();
    label.reset();
    GuiFixture::TearDown();
  }

  // The defaults are the opposite of what SetUp gives the controls. A field the editor window
  // never reports therefore fails the test instead of passing by chance.
  struct Shown {
    String value, width, height, mask;
    bool autoSize = true, stretch = false, transparent = true;
  };

  // Opens the control's editor, notes what its window shows, lets `user`
  // change it and closes it with OK or Cancel.
  bool RunEditor(TBxLabelEditor& editor, Shown& shown, std::function<void(TBxLabelEditorForm&)> user, bool ok,
                 const char* screenshot = nullptr) {
    // ShowEditor blocks in a modal loop until the window closes. So the reading, the user's
    // changes and the closing click must all run from this deferred call inside that loop. GiveUp
    // ends the wait when no modal editor form is up.
    Later([&] {
      auto* form = ModalForm<TBxLabelEditorForm>();
      if (!form) return GiveUp("no editor window");
      shown.value = form->Value->Text();
      shown.width = form->WidthEdit->Text();
      shown.height = form->HeightEdit->Text();
      shown.autoSize = form->AutoSize->Checked();
      shown.stretch = form->Stretch->Checked();
      shown.transparent = form->Transparent->Checked();
      // Only the expression editor's form has a mask field; for the plain label `shown.mask` stays
      // empty.
      if (auto* exprForm = dynamic_cast<TBxExprEditorForm*>(form)) shown.mask = exprForm->Mask->Text();
      if (screenshot) {
        EXPECT_TRUE(bxtest::SaveScreenshot(form->Widget()->grab().toImage(), screenshot));
      }
      // The user's changes are made first, then the window is closed with OKBtn when `ok` holds
      // and with Button4 otherwise.
      if (user) user(*form);
      (ok ? form->OKBtn : form->Button4)->Click();
    });
    // The tests expect true after OK and false after Button4.
    return editor.ShowEditor();
  }

  std::unique_ptr<TBxLabel> label;
  std::unique_ptr<TBxExpr> expr;
};

TEST_F(BxLabelEditorsTest, EditorsAnswerTheProtocol) {
  TBxLabelEditor labelEditor(label.get());
  TBxExprEditor exprEditor(expr.get());
  EXPECT_EQ(labelEditor.PrintableClass(), u"TBxLabel");
  EXPECT_EQ(labelEditor.GlyphResName(), u"BxLABEL");
  EXPECT_EQ(labelEditor.ControlName(), u"Text Control");
  EXPECT_EQ(labelEditor.Value(), u"Név");
  EXPECT_EQ(exprEditor.PrintableClass(), u"TBxExpr");
  EXPECT_EQ(exprEditor.GlyphResName(), u"BxEXPR");
  EXPECT_EQ(exprEditor.ControlName(), u"Expression Control");
  EXPECT_EQ(exprEditor.Value(), u"1 + 2");
  // SetValue writes straight through to the control, the expression here and the caption below.
  exprEditor.SetValue(u"3");
  EXPECT_EQ(expr->Expression(), u"3");
  labelEditor.SetValue(u"Cím");
  EXPECT_EQ(label->Caption(), u"Cím");
  labelEditor.SetAlignment(taRightJustify);
  EXPECT_EQ(label->Alignment(), taRightJustify);
  EXPECT_EQ(labelEditor.Alignment(), taRightJustify);
  labelEditor.SetColor(clRed);
  EXPECT_EQ(labelEditor.Color(), clRed);
  TFont font;
  font.SetSize(17);
  labelEditor.SetFont(font);
  EXPECT_EQ(labelEditor.Font()->Size(), 17);
}

// The same changes go through both editors. Each editor must both show the fixture's values and
// write the edited ones back on OK.
TEST_F(BxLabelEditorsTest, ShowEditorShowsTheControlAndOKAppliesIt) {
  TBxLabelEditor labelEditor(label.get());
  TBxExprEditor exprEditor(expr.get());
  struct Case {
    TBxLabelEditor* editor;
    TBxCustomLabel* control;
    const char16_t* value;
    const char* screenshot;
  } cases[] = {{&labelEditor, label.get(), u"Név", "label-editor.png"},
               {&exprEditor, expr.get(), u"1 + 2", "expr-editor.png"}};
  for (const Case& c : cases) {
    Shown shown;
    bool accepted = RunEditor(
        *c.editor, shown,
        [](TBxLabelEditorForm& form) {
          form.Value->SetText(u"új");
          form.WidthEdit->SetText(u"123");
          form.HeightEdit->SetText(u"45");
          form.Stretch->SetChecked(false);
          form.Transparent->SetChecked(true);
          // Only the expression form has a mask; its new value "%m" is checked once, after the
          // loop.
          if (auto* exprForm = dynamic_cast<TBxExprEditorForm*>(&form)) exprForm->Mask->SetText(u"%m");
        },
        true, c.screenshot);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(shown.value, c.value);
    // Sizes show padded to four characters: 400 becomes "400 " and 50 becomes "50  ".
    EXPECT_EQ(shown.width, u"400 ");
    EXPECT_EQ(shown.height, u"50  ");
    EXPECT_FALSE(shown.autoSize);
    EXPECT_TRUE(shown.stretch);
    EXPECT_FALSE(shown.transparent);
    EXPECT_EQ(c.editor->Value(), u"új");
    EXPECT_EQ(c.control->Size()->Width(), 123);
    EXPECT_EQ(c.control->Size()->Height(), 45);
    EXPECT_FALSE(c.control->AutoStretch());
    EXPECT_TRUE(c.control->Transparent());
  }
  EXPECT_EQ(expr->Mask(), u"%m");
}

TEST_F(BxLabelEditorsTest, SizesAreShownRoundedAsReportPositionsAre) {
  // Halves go to the even neighbour, as everywhere a report position is
  // made whole.
  struct Case {
    double width, height;
    const char16_t* shownWidth;
    const char16_t* shownHeight;
  } cases[] = {{124.5, 0.5, u"124 ", u"0   "},
               {125.5, 1.5, u"126 ", u"2   "},
               {99.4, 2.6, u"99  ", u"3   "}};
  for (const Case& c : cases) {
    label->Size()->SetWidth(c.width);
    label->Size()->SetHeight(c.height);
    TBxLabelEditor editor(label.get());
    Shown shown;
    // Closing with Button4 makes ShowEditor return false and leaves the label untouched for the
    // next case.
    EXPECT_FALSE(RunEditor(editor, shown, nullptr, false));
    EXPECT_EQ(shown.width, c.shownWidth) << c.width;
    EXPECT_EQ(shown.height, c.shownHeight) << c.height;
  }
}

// Line breaks as CR LF, leading and trailing blanks, and tabs must come back from the Value field
// unchanged after OK.
TEST_F(BxLabelEditorsTest, OKWithoutChangesKeepsTheValue) {
  TBxLabelEditor labelEditor(label.get());
  TBxExprEditor exprEditor(expr.get());
  struct Case {
    TBxLabelEditor* editor;
    const char16_t* value;
  } cases[] = {{&labelEditor, u"Első sor\r\nMásodik sor"}, {&labelEditor, u"  körül  "},
               {&exprEditor, u"'a' +\r\n'b'"}, {&labelEditor, u"tab\there"}};
  for (const Case& c : cases) {
    c.editor->SetValue(c.value);
    Shown shown;
    EXPECT_TRUE(RunEditor(*c.editor, shown, nullptr, true));
    EXPECT_EQ(c.editor->Value(), c.value);
  }
}

// The value and width typed before Button4 must not reach the control. The mask shown is the one
// SetUp gave.
TEST_F(BxLabelEditorsTest, CancelAppliesNothing) {
  TBxExprEditor editor(expr.get());
  Shown shown;
  EXPECT_FALSE(RunEditor(
      editor, shown, [](TBxLabelEditorForm& form) { form.Value->SetText(u"x"); form.WidthEdit->SetText(u"1"); },
      false));
  EXPECT_EQ(shown.mask, u"%m Ft");
  EXPECT_EQ(expr->Expression(), u"1 + 2");
  EXPECT_EQ(expr->Size()->Width(), 400);
  EXPECT_TRUE(expr->AutoStretch());
}

// An empty width or height makes ShowEditor throw EConvertError after OK. None of the other edits
// are applied either: not the caption, the size or the transparency.
TEST_F(BxLabelEditorsTest, AWidthOrHeightThatIsNoNumberRaisesAndChangesNothing) {
  struct Case {
    const char16_t* width;
    const char16_t* height;
  } cases[] = {{u"", u"45"}, {u"12", u""}};
  for (const Case& c : cases) {
    TBxLabelEditor editor(label.get());
    Shown shown;
    // The exception leaves ShowEditor after the OK click inside the modal loop, so EXPECT_THROW
    // wraps the whole RunEditor call.
    EXPECT_THROW(RunEditor(
                     editor, shown,
                     [&](TBxLabelEditorForm& form) {
                       form.Value->SetText(u"changed");
                       form.WidthEdit->SetText(c.width);
                       form.HeightEdit->SetText(c.height);
                       form.Transparent->SetChecked(true);
                     },
                     true),
                 EConvertError);
    EXPECT_EQ(label->Caption(), u"Név");
    EXPECT_EQ(label->Size()->Width(), 400);
    EXPECT_EQ(label->Size()->Height(), 50);
    EXPECT_FALSE(label->Transparent());
  }
}

// Clicking the dots button opens the expression builder modally from inside the editor's own modal
// loop. The nested deferred call reads and answers the builder.
TEST_F(BxLabelEditorsTest, TheExpressionFormsDotsRunTheBuilderOnTheValue) {
  TBxExprEditor editor(expr.get());
  String builderText;
  Shown shown;
  bool accepted = RunEditor(
      editor, shown,
      [&](TBxLabelEditorForm& form) {
        auto& exprForm = static_cast<TBxExprEditorForm&>(form);
        // DSForm is expected to be null before the builder is opened.
        EXPECT_EQ(exprForm.DSForm, nullptr);
        Later([&] {
          auto* builder = ModalForm<TBxExpressionBuilder>();
          if (!builder) return GiveUp("no builder");
          builderText = builder->Expr->Text();
          builder->Expr->SetText(u"2 *\r\n3");
          builder->OK->Click();
        });
        // Click returns only after the builder closes. The builder's "2 *\r\n3" comes back into
        // Value as "2 *3", with the line break removed.
        exprForm.ShowExprBuilder->Click();
        EXPECT_EQ(exprForm.Value->Text(), u"2 *3");
      },
      true);
  EXPECT_TRUE(accepted);
  // The builder opened with the editor's current value, not an empty text.
  EXPECT_EQ(builderText, u"1 + 2");
  EXPECT_EQ(expr->Expression(), u"2 *3");
}

}  // namespace
