// The standard controls driven like a user drives them: typing, Enter,
// focus moves, popup menus, hints and the status bar.
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStatusTipEvent>
#include <QToolButton>

#include "platform/gui/GuiButtons.h"
#include "platform/gui/GuiComCtrls.h"
#include "platform/gui/GuiExtCtrls.h"
#include "platform/gui/GuiForms.h"
#include "platform/gui/GuiMenus.h"
#include "platform/gui/GuiStdCtrls.h"
#include "platform/gui/GuiStyles.h"
#include "platform/gui/tests/GuiTestSupport.h"

namespace {

using guitest::GuiTest;
using guitest::PressKey;
using guitest::RunLater;
using guitest::TypeText;

// A search window in small: a panel on top with the search box and a speed
// button, two more edits and a combo box below, a memo at the bottom.
class SearchForm : public TForm {
 public:
  // The Enter test expects focus to move Edit1, Edit2, ComboBox1, Edit3, matching the order in
  // which these controls are created here, although Edit1 sits on the panel and the others sit
  // directly on the form.
  explicit SearchForm(TComponent* owner) : TForm(owner) {
    SetClientWidth(400);
    SetClientHeight(300);
    SetBorderStyle(bsSingle);
    Panel1 = new TPanel(this);
    Panel1->SetParent(this);
    Panel1->SetAlign(alTop);
    Panel1->SetHeight(41);
    Panel1->SetBevelOuter(bvLowered);
    Edit1 = Make<TEdit>(Panel1, 10, 10);
    SpeedButton1 = new TSpeedButton(this);
    SpeedButton1->SetParent(Panel1);
    SpeedButton1->SetBounds(140, 8, 25, 25);
    Edit2 = Make<TEdit>(this, 10, 60);
    ComboBox1 = Make<TComboBox>(this, 10, 90);
    Edit3 = Make<TEdit>(this, 10, 120);
    Memo1 = Make<TMemo>(this, 10, 150);
    // Only these four controls get the Enter handler and the enter/exit logging; Memo1 and the
    // speed button get neither.
    for (TWinControl* c : std::initializer_list<TWinControl*>{Edit1, Edit2, ComboBox1, Edit3}) {
      c->SetOnKeyPress([this](TObject*, char16_t& key) {
        // Character 13 is the carriage return that the tests send with Return; focus moves to the
        // control after the active one.
        if (key == 13) SelectNext(ActiveControl(), true, true);
      });
      c->SetOnEnter([this, c](TObject*) { log.push_back("enter " + NameOf(c)); });
      c->SetOnExit([this, c](TObject*) { log.push_back("exit " + NameOf(c)); });
    }
  }

  // The form is the owner passed to the constructor, while `parent` decides where the control is
  // shown. Only the position is set, so the size stays at the control's default.
  template <typename T>
  T* Make(TWinControl* parent, int left, int top) {
    T* c = new T(this);
    c->SetParent(parent);
    c->SetLeft(left);
    c->SetTop(top);
    return c;
  }

  // Any control other than the four logged ones appears in the log as "?".
  std::string NameOf(TWinControl* c) const {
    if (c == Edit1) return "Edit1";
    if (c == Edit2) return "Edit2";
    if (c == ComboBox1) return "ComboBox1";
    if (c == Edit3) return "Edit3";
    return "?";
  }

  TPanel* Panel1;
  TEdit* Edit1;
  TSpeedButton* SpeedButton1;
  TEdit* Edit2;
  TComboBox* ComboBox1;
  TEdit* Edit3;
  TMemo* Memo1;
  // The OnEnter and OnExit handlers append here in the order focus moves.
  std::vector<std::string> log;
};

class GuiControls : public GuiTest {
 protected:
  // CreateForm sets `form` to a new SearchForm, so each test starts with fresh controls and an
  // empty log.
  void SetUp() override {
    GuiTest::SetUp();
    app()->CreateForm(form);
  }

  // Runs `body` while the form is shown modally, then closes it.
  void WhileShown(std::function<void()> body) { guitest::WhileModal(form, std::move(body)); }

  SearchForm* form = nullptr;
};

// Each keystroke that changes the text fires OnChange once with the new text, so three typed
// characters and a backspace give four calls.
TEST_F(GuiControls, TypingFiresOnChangeOncePerChange) {
  std::vector<String> seen;
  form->Edit1->SetOnChange([&](TObject*) { seen.push_back(form->Edit1->Text()); });
  WhileShown([&] {
    form->Edit1->SetFocus();
    TypeText(form->Edit1->Widget(), "12a");
    PressKey(form->Edit1->Widget(), Qt::Key_Backspace);
  });
  EXPECT_EQ(seen, (std::vector<String>{u"1", u"12", u"12a", u"12"}));

  // Text set by code: one change; the same text again: none.
  seen.clear();
  // The first call changes "12" to empty and fires; the second finds the same text and does not.
  form->Edit1->SetText(u"");
  form->Edit1->SetText(u"");
  form->Edit1->SetText(u"x");
  EXPECT_EQ(seen, (std::vector<String>{u"", u"x"}));
}

TEST_F(GuiControls, MaxLengthLimitsTypingButNotCode) {
  form->Edit1->SetMaxLength(3);
  WhileShown([&] {
    form->Edit1->SetFocus();
    TypeText(form->Edit1->Widget(), "12345");
    // Characters past the limit are dropped: typing "12345" with a limit of 3 leaves "123".
    EXPECT_EQ(form->Edit1->Text(), u"123");
    // Longer text set by code stays whole, a new limit does not cut it, and
    // the user can still delete from it but not type more.
    form->Edit1->SetText(u"abcdef");
    form->Edit1->SetMaxLength(2);
    EXPECT_EQ(form->Edit1->Text(), u"abcdef");
    // Moves the cursor to the end without selecting, so the typed "g" would append, and the
    // backspace removes the "f".
    form->Edit1->LineEdit()->end(false);
    TypeText(form->Edit1->Widget(), "g");
    EXPECT_EQ(form->Edit1->Text(), u"abcdef");
    PressKey(form->Edit1->Widget(), Qt::Key_Backspace);
    EXPECT_EQ(form->Edit1->Text(), u"abcde");
  });
}

// Each Enter moves focus one control forward, and the log shows the old control's exit before the
// new control's enter every time.
TEST_F(GuiControls, EnterMovesTheFocusInTabOrderWithEnterAndExit) {
  WhileShown([&] {
    form->Edit1->SetFocus();
    form->log.clear();
    PressKey(nullptr, Qt::Key_Return, "\r");
    EXPECT_TRUE(form->Edit2->Focused());
    PressKey(nullptr, Qt::Key_Return, "\r");
    EXPECT_TRUE(form->ComboBox1->Focused());
    PressKey(nullptr, Qt::Key_Return, "\r");
    EXPECT_TRUE(form->Edit3->Focused());
    EXPECT_EQ(QApplication::focusWidget(), form->Edit3->Widget());
  });
  EXPECT_EQ(form->log, (std::vector<std::string>{"exit Edit1", "enter Edit2", "exit Edit2",
                                                 "enter ComboBox1", "exit ComboBox1",
                                                 "enter Edit3"}));
}

TEST_F(GuiControls, TabOrderCanBeChanged) {
  // The form's own controls become Edit3, Panel1, Edit2, ComboBox1, Memo1, so ComboBox1 still
  // follows Edit2.
  form->Edit3->SetTabOrder(0);  // first among the form's own controls
  WhileShown([&] {
    form->Edit2->SetFocus();
    PressKey(nullptr, Qt::Key_Return, "\r");
    EXPECT_TRUE(form->ComboBox1->Focused());
    std::vector<TWinControl*> order;
    form->GetTabOrderList(order);
    EXPECT_EQ(order.front(), form->Edit3);
  });
}

// Clicking the Qt button fires OnClick once while focus stays on Edit1, because the button's focus
// policy is Qt::NoFocus.
TEST_F(GuiControls, SpeedButtonNeverTakesTheFocus) {
  int clicks = 0;
  form->SpeedButton1->SetOnClick([&](TObject*) { ++clicks; });
  WhileShown([&] {
    form->Edit1->SetFocus();
    form->SpeedButton1->Button()->click();
    EXPECT_TRUE(form->Edit1->Focused());
    EXPECT_EQ(form->SpeedButton1->Button()->focusPolicy(), Qt::NoFocus);
  });
  EXPECT_EQ(clicks, 1);
}

// Before the form is shown, setting text that matches an item selects it (ItemIndex 1), and
// setting text outside the list keeps it; neither counts as a change. While the form is shown,
// typing "KO" gives two changes, one per character, and Enter moves focus on to Edit3.
TEST_F(GuiControls, EditableComboBoxKeepsItsTextAndItems) {
  TComboBox* combo = form->ComboBox1;
  int changes = 0;
  combo->SetOnChange([&](TObject*) { ++changes; });
  combo->Items()->Add(u"Kód");
  combo->Items()->Add(u"Megnevezés");
  EXPECT_EQ(combo->Text(), u"") << "adding items selects nothing";
  EXPECT_EQ(combo->ItemIndex(), -1);
  combo->SetText(u"Megnevezés");
  EXPECT_EQ(combo->ItemIndex(), 1);
  combo->SetText(u"own text");
  EXPECT_EQ(combo->Text(), u"own text");
  EXPECT_EQ(changes, 0) << "text set by code is no change";
  WhileShown([&] {
    combo->SetFocus();
    combo->SetText(u"");
    TypeText(nullptr, "KO");
    PressKey(nullptr, Qt::Key_Return, "\r");
  });
  EXPECT_EQ(combo->Text(), u"KO");
  EXPECT_EQ(combo->Items()->Count(), 2) << "typed text is not added to the items";
  EXPECT_EQ(changes, 2);
  // Passes if either Edit3 reports focus itself or the form reports it as the active control after
  // the modal run has ended.
  EXPECT_TRUE(form->Edit3->Focused() || form->ActiveControl() == form->Edit3);
}

// Lines reads the memo itself. Text puts CR LF after every line, and the test expects two lines
// for both "a\r\nb" and "a\r\n\r\n". Reading a line after Clear throws.
TEST_F(GuiControls, MemoLinesCountWhatTheUserSees) {
  TStrings* lines = form->Memo1->Lines();
  EXPECT_EQ(lines->Count(), 0);
  lines->Add(u"KOD = '1234' And");
  lines->Add(u"MEGNEV > 'A' ");
  EXPECT_EQ(lines->Count(), 2);
  EXPECT_EQ(lines->Strings(1), u"MEGNEV > 'A' ");
  EXPECT_EQ(form->Memo1->Text(), u"KOD = '1234' And\r\nMEGNEV > 'A' \r\n");
  form->Memo1->SetText(u"a\r\nb");
  EXPECT_EQ(lines->Count(), 2);
  form->Memo1->SetText(u"a\r\n\r\n");
  EXPECT_EQ(lines->Count(), 2);
  lines->Clear();
  EXPECT_EQ(lines->Count(), 0);
  EXPECT_THROW(lines->Strings(0), Exception);
}

// Checking `on` unchecks `off` on the same parent and fires on's OnClick once. Code may then
// uncheck `on` as well, which leaves neither button checked.
TEST_F(GuiControls, RadioButtonsOfOneParentExcludeEachOther) {
  auto* on = new TRadioButton(form);
  on->SetParent(form);
  on->SetCaption(u"Bekapcsolva");
  auto* off = new TRadioButton(form);
  off->SetParent(form);
  off->SetCaption(u"Kikapcsolva");
  int clicks = 0;
  on->SetOnClick([&](TObject*) { ++clicks; });
  off->SetChecked(true);
  on->SetChecked(true);
  EXPECT_TRUE(on->Checked());
  EXPECT_FALSE(off->Checked());
  EXPECT_EQ(clicks, 1);
  on->SetChecked(false);  // allowed by code, as on the platform
  EXPECT_FALSE(on->Checked());
  EXPECT_FALSE(off->Checked());
}

// In the 400x300 client area, the alTop panel takes the top 41 pixels and the alClient panel the
// remaining 259. Raising the client height to 350 grows the bottom panel to 350 - 41 = 309.
TEST_F(GuiControls, AlignedPanelsShareTheClientArea) {
  auto* bottom = new TPanel(form);
  bottom->SetParent(form);
  bottom->SetAlign(alClient);
  bottom->SetBorderWidth(4);
  auto* grid_stand_in = new TPanel(form);
  grid_stand_in->SetParent(bottom);
  grid_stand_in->SetAlign(alClient);
  EXPECT_EQ(form->Panel1->BoundsRect(), QRect(0, 0, 400, 41));
  EXPECT_EQ(bottom->BoundsRect(), QRect(0, 41, 400, 259));
  // Border width 4 and a raised bevel of 1 leave 5 pixels all round.
  EXPECT_EQ(grid_stand_in->BoundsRect(), QRect(5, 5, 390, 249));
  form->SetClientHeight(350);
  EXPECT_EQ(bottom->Height(), 309);
}

// With AutoSize the label fits its caption, so its width lands between 50 and 140 instead of the
// 145 it was given. A right-justified label keeps its right edge at 100 + 145 = 245 as it shrinks.
// With AutoSize off, the width stays 145 even for a longer caption.
TEST_F(GuiControls, LabelSizesItselfAndKeepsTheRightEdgeWhenRightAligned) {
  auto* label = new TLabel(form);
  label->SetParent(form);
  label->SetBounds(100, 10, 145, 13);
  label->Font()->SetName(u"Arial");
  label->Font()->SetHeight(-12);
  label->SetCaption(u"Fizikai memória:");
  int width = label->Width();
  EXPECT_GT(width, 50);
  EXPECT_LT(width, 140);
  auto* right = new TLabel(form);
  right->SetParent(form);
  right->SetAlignment(taRightJustify);
  right->SetBounds(100, 30, 145, 13);
  right->SetCaption(u"1 024 KB");
  EXPECT_EQ(right->Left() + right->Width(), 245);
  right->SetAutoSize(false);
  right->SetWidth(145);
  right->SetCaption(u"a much longer text than before");
  EXPECT_EQ(right->Width(), 145);
}

// Press, release, double-click, release is the sequence Qt delivers for a double click; it must
// give exactly one OnClick and one OnDblClick. crHandPoint must appear as Qt's pointing-hand
// cursor.
TEST_F(GuiControls, LabelClicksAndDoubleClicks) {
  auto* label = new TLabel(form);
  label->SetParent(form);
  label->SetCaption(u"Szerző");
  label->SetCursor(crHandPoint);
  int clicks = 0, doubles = 0;
  label->SetOnClick([&](TObject*) { ++clicks; });
  label->SetOnDblClick([&](TObject*) { ++doubles; });
  WhileShown([&] {
    QWidget* w = label->Widget();
    QPointF at(2, 2);
    auto send = [&](QEvent::Type type) {
      QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(w, &e);
    };
    send(QEvent::MouseButtonPress);
    send(QEvent::MouseButtonRelease);
    send(QEvent::MouseButtonDblClick);
    send(QEvent::MouseButtonRelease);
    EXPECT_EQ(w->cursor().shape(), Qt::PointingHandCursor);
  });
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(doubles, 1);
}

// The two radio items, with the separator between them, must sit in an exclusive action group in
// the edit's context menu. AutoCheck marks Megnevezés before its OnClick runs. Later, checking Kód
// by code unchecks Megnevezés, and the QMenu actions follow.
TEST_F(GuiControls, PopupMenuRadioItemsReplaceTheEditMenu) {
  auto* popup = new TPopupMenu(form);
  auto* kd1 = new TMenuItem(form);
  kd1->SetCaption(u"Kód");
  kd1->SetRadioItem(true);
  kd1->SetAutoCheck(true);
  kd1->SetChecked(true);
  auto* n1 = new TMenuItem(form);
  n1->SetCaption(u"-");
  auto* magyar1 = new TMenuItem(form);
  magyar1->SetCaption(u"Megnevezés");
  magyar1->SetRadioItem(true);
  magyar1->SetAutoCheck(true);
  popup->Items()->Add(kd1);
  popup->Items()->Add(n1);
  popup->Items()->Add(magyar1);
  form->Edit1->SetPopupMenu(popup);
  std::vector<std::string> clicked;
  kd1->SetOnClick([&](TObject*) { clicked.push_back("Kd1"); });
  magyar1->SetOnClick([&](TObject*) {
    clicked.push_back("Magyar1");
    EXPECT_TRUE(magyar1->Checked()) << "AutoCheck runs before OnClick";
  });

  WhileShown([&] {
    // Right-click on the edit: our menu, with a separator and two radio items.
    RunLater(20, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_NE(menu, nullptr);
      QList<QAction*> actions = menu->actions();
      ASSERT_EQ(actions.size(), 3);
      EXPECT_TRUE(actions[1]->isSeparator());
      EXPECT_TRUE(actions[0]->isChecked());
      EXPECT_TRUE(actions[0]->actionGroup() && actions[0]->actionGroup()->isExclusive());
      actions[2]->trigger();
      menu->close();
    });
    QWidget* w = form->Edit1->Widget();
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(3, 3), w->mapToGlobal(QPoint(3, 3)));
    QCoreApplication::sendEvent(w, &e);
  });
  EXPECT_EQ(clicked, std::vector<std::string>{"Magyar1"});
  EXPECT_TRUE(magyar1->Checked());
  EXPECT_FALSE(kd1->Checked());
  kd1->SetChecked(true);  // code marks the first item again
  EXPECT_FALSE(magyar1->Checked());
  EXPECT_TRUE(popup->Menu()->actions()[0]->isChecked());
  EXPECT_FALSE(popup->Menu()->actions()[2]->isChecked());
}

// The simple-panel status bar takes the bottom 19 pixels of the 300-pixel client area. With
// AutoHint it shows the long part of the current hint, both from the menu item's status text and
// from the edit's status tip; for the menu item, the application's Hint follows too.
TEST_F(GuiControls, MainMenuHintsGoToTheStatusBar) {
  auto* status = new TStatusBar(form);
  status->SetParent(form);
  status->SetSimplePanel(true);
  status->SetAutoHint(true);
  auto* menu = new TMainMenu(form);
  auto* top = new TMenuItem(form);
  top->SetCaption(u"Műveletek");
  top->SetHint(u"Program eljárásai !");
  auto* exit_item = new TMenuItem(form);
  exit_item->SetCaption(u"Befejezés");
  exit_item->SetHint(u"Program használatának befejezése !");
  int exits = 0;
  exit_item->SetOnClick([&](TObject*) { ++exits; });
  top->Add(exit_item);
  menu->Items()->Add(top);
  form->SetMenu(menu);
  EXPECT_EQ(status->BoundsRect(), QRect(0, 300 - 19, 400, 19));

  // The edit's long hint too; its short hint is the tooltip.
  form->Edit1->SetHint(u"Keresendő kifejezés|Jobb egérgomb: rendezettség !");
  form->SetShowHint(true);
  // With ShowHint on, the tooltip holds only the part before the bar.
  EXPECT_EQ(form->Edit1->Widget()->toolTip(), "Keresendő kifejezés");

  WhileShown([&] {
    QAction* item_action = exit_item->Action();
    item_action->showStatusText(form->Widget());
    EXPECT_EQ(status->SimpleText(), u"Program használatának befejezése !");
    EXPECT_EQ(app()->Hint(), u"Program használatának befejezése !");
    // Sends the edit's status tip as Qt would on hover; the status bar must show only the part
    // after the bar.
    QStatusTipEvent tip(form->Edit1->Widget()->statusTip());
    QCoreApplication::sendEvent(form->Edit1->Widget(), &tip);
    EXPECT_EQ(status->SimpleText(), u"Jobb egérgomb: rendezettség !");
    // Triggering the action counts as a menu click; the count is checked after the form has
    // closed.
    item_action->trigger();
  });
  EXPECT_EQ(exits, 1);
}

// A 2x1 picture, red then blue, stretched to 40x20 leaves the left half red and the right half
// blue, so pixels at x=3 and x=36 show the two colours. One press and release on the widget give
// one click.
TEST_F(GuiControls, ImageStretchesItsPictureAndTakesClicks) {
  auto* image = new TImage(form);
  image->SetParent(form);
  image->SetBounds(200, 100, 40, 20);
  image->SetStretch(true);
  QImage picture(2, 1, QImage::Format_RGB32);
  picture.setPixel(0, 0, qRgb(255, 0, 0));
  picture.setPixel(1, 0, qRgb(0, 0, 255));
  image->Picture()->SetImage(picture);
  int clicks = 0;
  image->SetOnClick([&](TObject*) { ++clicks; });
  QImage shot;
  WhileShown([&] {
    shot = image->Widget()->grab().toImage();
    QWidget* w = image->Widget();
    QPointF at(5, 5);
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QCoreApplication::sendEvent(w, &release);
  });
  ASSERT_EQ(shot.size(), QSize(40, 20));
  EXPECT_EQ(QColor(shot.pixel(3, 10)).red(), 255);
  EXPECT_EQ(QColor(shot.pixel(36, 10)).blue(), 255);
  EXPECT_EQ(clicks, 1);
}

// Expects Iceberg Classico among the style resources. Applying it sets a non-empty sheet and the
// reported name, and "Windows" clears the sheet again. An unknown name returns false and shows a
// box naming the style, while the look and the name stay at Windows. With showErrorDialog false,
// no box is answered or expected.
TEST_F(GuiControls, StyleManagerAppliesAStyleOrKeepsTheDefaultLook) {
  app()->SetOnException(nullptr);
  EXPECT_TRUE(TStyleManager::IsValidStyle(u"Iceberg Classico"));
  EXPECT_TRUE(TStyleManager::TrySetStyle(u"Iceberg Classico"));
  EXPECT_EQ(TStyleManager::ActiveStyleName(), u"Iceberg Classico");
  EXPECT_FALSE(qApp->styleSheet().isEmpty());
  EXPECT_TRUE(TStyleManager::TrySetStyle(u"Windows"));
  EXPECT_TRUE(qApp->styleSheet().isEmpty());

  // The title becomes the caption of the error box.
  app()->SetTitle(u"Morvintódok jegyzéke");
  auto seen = guitest::AnswerNextMessageBox("OK");
  EXPECT_FALSE(TStyleManager::TrySetStyle(u"No Such Style"));
  EXPECT_TRUE(seen->shown);
  EXPECT_TRUE(seen->text.contains("No Such Style"));
  EXPECT_EQ(TStyleManager::ActiveStyleName(), u"Windows");
  EXPECT_TRUE(qApp->styleSheet().isEmpty());
  EXPECT_FALSE(TStyleManager::TrySetStyle(u"No Such Style", false));
}

}  // namespace
