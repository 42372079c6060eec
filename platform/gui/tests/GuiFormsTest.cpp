// Forms: modal showing, closing, the main window's exit path, the default
// exception handler, and windows opened from a modal window.
#include <QApplication>
#include <QWidget>

#include "platform/gui/GuiButtons.h"
#include "platform/gui/GuiForms.h"
#include "platform/gui/GuiMenus.h"
#include "platform/gui/GuiStdCtrls.h"
#include "platform/gui/tests/GuiTestSupport.h"

namespace {

using guitest::GuiTest;
using guitest::RunLater;

// The OK button's kind ends ShowModal with mrOk. The close button calls Close, which ShowModal
// reports as mrCancel. shows counts OnShow calls, so a second showing can be told from the first.
class TestForm : public TForm {
 public:
  explicit TestForm(TComponent* owner) : TForm(owner) {
    SetCaption(u" Teszt ablak:");
    SetBorderStyle(bsSingle);
    SetBorderIcons({biSystemMenu, biMinimize});
    SetPosition(poScreenCenter);
    SetClientWidth(300);
    SetClientHeight(200);
    Edit1 = new TEdit(this);
    Edit1->SetParent(this);
    Edit1->SetBounds(10, 10, 120, 21);
    OkButton = new TBitBtn(this);
    OkButton->SetParent(this);
    OkButton->SetBounds(10, 160, 75, 25);
    OkButton->SetCaption(u"OK");
    OkButton->SetKind(bkOK);
    CloseButton = new TBitBtn(this);
    CloseButton->SetParent(this);
    CloseButton->SetBounds(100, 160, 75, 25);
    CloseButton->SetCaption(u"Befejezés");
    CloseButton->SetOnClick([this](TObject*) { Close(); });
    SetOnShow([this](TObject*) { ++shows; });
  }

  TEdit* Edit1;
  TBitBtn* OkButton;
  TBitBtn* CloseButton;
  int shows = 0;
};

class GuiForms : public GuiTest {};

TEST_F(GuiForms, ModalFormIsShownAndClosedByATimer) {
  TestForm* form = nullptr;
  // The first form created becomes the main form and stays hidden until shown.
  app()->CreateForm(form);
  EXPECT_EQ(app()->MainForm(), form);
  EXPECT_FALSE(form->Visible());

  bool was_visible = false;
  // ShowModal does not return until the form closes, so the work to do while it is up is scheduled
  // beforehand and runs inside its loop.
  RunLater(10, [&] {
    was_visible = form->Widget()->isVisible();
    EXPECT_EQ(QApplication::activeModalWidget(), form->Widget());
    form->Edit1->SetText(u"kept");
    form->CloseButton->Button()->click();
  });
  EXPECT_EQ(form->ShowModal(), mrCancel);
  EXPECT_TRUE(was_visible);
  EXPECT_FALSE(form->Widget()->isVisible());
  EXPECT_EQ(form->shows, 1);

  // Shown again: the same window, its controls keep their contents, and
  // OnShow runs again. A button with a modal result closes it.
  RunLater(10, [&] {
    // A second showing reuses the same widgets, so the text set last time is still there.
    EXPECT_EQ(form->Edit1->Text(), u"kept");
    form->OkButton->Button()->click();
  });
  EXPECT_EQ(form->ShowModal(), mrOk);
  EXPECT_EQ(form->shows, 2);
}

TEST_F(GuiForms, WindowGeometryFollowsTheDefinition) {
  TestForm* form = nullptr;
  app()->CreateForm(form);
  // The checks run with the form up, then SetModalResult ends the loop. A single border fixes the
  // size. Only minimize was asked for, so the window has no maximize hint.
  RunLater(10, [&] {
    QWidget* w = form->Widget();
    EXPECT_EQ(w->size(), QSize(300, 200));
    EXPECT_EQ(w->minimumSize(), w->maximumSize()) << "single border: fixed size";
    EXPECT_EQ(w->windowTitle(), " Teszt ablak:");
    Qt::WindowFlags flags = w->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(form->Edit1->Widget()->geometry(), QRect(10, 10, 120, 21));
    // Centred on the screen.
    QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Centring is checked to within a pixel, as halving an odd size rounds.
    EXPECT_NEAR(form->Left() + form->Width() / 2, screen.center().x(), 1);
    EXPECT_NEAR(form->Top() + form->Height() / 2, screen.center().y(), 1);
    form->SetModalResult(mrOk);
  });
  form->ShowModal();

  // A main menu makes the window taller and keeps the client area.
  auto* menu = new TMainMenu(form);
  // A menu added after showing keeps the client height at 200, so the window grows instead.
  auto* item = new TMenuItem(form);
  item->SetCaption(u"Műveletek");
  menu->Items()->Add(item);
  form->SetMenu(menu);
  EXPECT_EQ(form->ClientHeight(), 200);
  EXPECT_GT(form->Height(), 200);
}

TEST_F(GuiForms, BorderlessPictureWindowClosesThroughACloseKindButton) {
  TestForm* form = nullptr;
  app()->CreateForm(form);
  // bsNone makes the window frameless. Back with a single border and only the system menu, the
  // minimize hint is gone but the close hint stays.
  form->SetBorderStyle(bsNone);
  EXPECT_TRUE(form->Widget()->windowFlags() & Qt::FramelessWindowHint);
  form->SetBorderStyle(bsSingle);
  form->SetBorderIcons({biSystemMenu});
  EXPECT_FALSE(form->Widget()->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(form->Widget()->windowFlags() & Qt::WindowCloseButtonHint);

  // A close-kind button closes the form and does not run OnClick.
  bool clicked = false;
  // A close-kind button closes the form with mrCancel, and the OnClick set next never runs.
  form->OkButton->SetKind(bkClose);
  form->OkButton->SetOnClick([&](TObject*) { clicked = true; });
  RunLater(10, [&] { form->OkButton->Button()->click(); });
  EXPECT_EQ(form->ShowModal(), mrCancel);
  EXPECT_FALSE(clicked);
}

TEST_F(GuiForms, AStayOnTopFormKeepsItsStyleThroughBorderChanges) {
  TestForm* form = nullptr;
  app()->CreateForm(form);
  // Stay-on-top survives a later border change. fsMDIChild drops it without hiding a form that is
  // already shown.
  auto on_top = [&] { return bool(form->Widget()->windowFlags() & Qt::WindowStaysOnTopHint); };
  EXPECT_FALSE(on_top());
  form->SetFormStyle(fsStayOnTop);
  EXPECT_TRUE(on_top());
  form->SetBorderStyle(bsDialog);
  EXPECT_TRUE(on_top()) << "a later border change keeps it";
  form->Show();
  EXPECT_TRUE(form->Widget()->isVisible());
  form->SetFormStyle(fsMDIChild);
  EXPECT_FALSE(on_top());
  EXPECT_TRUE(form->Widget()->isVisible()) << "a shown form stays shown";
}

TEST_F(GuiForms, CloseHandlersCanKeepAModalFormOpen) {
  TestForm* form = nullptr;
  app()->CreateForm(form);
  int asked = 0;
  // The first close is refused by setting caNone. The second close is scheduled from inside the
  // first callback, so it runs after the refusal took effect.
  form->SetOnClose([&](TObject*, TCloseAction& action) {
    if (++asked == 1) action = caNone;
  });
  RunLater(10, [&] {
    form->Close();
    RunLater(10, [&] {
      EXPECT_TRUE(form->Widget()->isVisible()) << "the first close was refused";
      form->Close();
    });
  });
  EXPECT_EQ(form->ShowModal(), mrCancel);
  EXPECT_EQ(asked, 2);
}

TEST_F(GuiForms, ShowModalOfAVisibleFormIsRefused) {
  TestForm* form = nullptr;
  app()->CreateForm(form);
  form->Show();
  // A form already shown with Show cannot be shown modally. It is hidden again so it is not left
  // open.
  EXPECT_THROW(form->ShowModal(), Exception);
  form->Hide();
}

class MainWindow : public TForm {
 public:
  explicit MainWindow(TComponent* owner) : TForm(owner) {
    SetClientWidth(200);
    SetClientHeight(100);
    // Counts each question and refuses the close unless agree is set, so tests can tell closes
    // that ask from those that don't.
    SetOnClose([this](TObject*, TCloseAction& action) {
      ++questions;
      if (!agree) action = caNone;
    });
  }
  int questions = 0;
  bool agree = false;
};

TEST_F(GuiForms, MainWindowCloseAsksAndTerminateDoesNot) {
  MainWindow* main = nullptr;
  // The first form created stays the main form even though another follows.
  app()->CreateForm(main);
  TestForm* other = nullptr;
  app()->CreateForm(other);
  EXPECT_EQ(app()->MainForm(), main);

  // The close box asks; refused, the program goes on.
  RunLater(10, [&] {
    // Closing the main widget asks OnClose. When the close is refused, the program keeps running;
    // when it is agreed, Run returns with Terminated set. questions stops at 2, so nothing asks
    // again on the way out.
    main->Widget()->close();
    RunLater(10, [&] {
      EXPECT_FALSE(app()->Terminated());
      EXPECT_TRUE(main->Widget()->isVisible());
      // Agreed: the application ends and the window is not asked again.
      main->agree = true;
      main->Widget()->close();
    });
  });
  app()->Run();
  EXPECT_TRUE(app()->Terminated());
  EXPECT_EQ(main->questions, 2);
}

TEST_F(GuiForms, TerminateEndsTheLoopWithoutTheCloseQuestion) {
  MainWindow* main = nullptr;
  app()->CreateForm(main);
  TestForm* modal = nullptr;
  app()->CreateForm(modal);
  RunLater(10, [&] {
    // Terminate from inside a modal window (the menu's exit path runs there).
    RunLater(10, [&] { app()->Terminate(); });
    // Terminate fires inside the nested modal loop. Run still returns, and the main form's OnClose
    // is never asked.
    modal->ShowModal();
  });
  app()->Run();
  EXPECT_TRUE(app()->Terminated());
  EXPECT_EQ(main->questions, 0);
}

TEST_F(GuiForms, ExceptionInAHandlerIsShownAndTheProgramGoesOn) {
  // With no OnException handler, the default one shows the message with a full stop added, under
  // the application title. The OK button's modal result is cleared so that its click only runs
  // OnClick, whose throw must not end the loop.
  app()->SetOnException(nullptr);
  app()->SetTitle(u"Morvintódok jegyzéke");
  TestForm* form = nullptr;
  app()->CreateForm(form);
  form->OkButton->SetOnClick([](TObject*) { throw Exception(u"Table is busy"); });
  auto seen = guitest::AnswerNextMessageBox("OK");
  RunLater(10, [&] {
    form->OkButton->Button()->click();
    // The handler's exception did not end the modal loop: the form is still up.
    RunLater(10, [&] {
      EXPECT_TRUE(form->Widget()->isVisible());
      form->SetModalResult(mrCancel);
    });
  });
  form->OkButton->SetModalResult(mrNone);
  form->ShowModal();
  ASSERT_TRUE(seen->shown);
  EXPECT_EQ(seen->text, "Table is busy.");
  EXPECT_EQ(seen->caption, "Morvintódok jegyzéke");
}

TEST_F(GuiForms, ExceptionsReportedByLowerLayersAreShownToo) {
  app()->SetOnException(nullptr);
  app()->SetTitle(u"Morvintódok jegyzéke");
  auto seen = guitest::AnswerNextMessageBox("OK");
  // Lower-layer exceptions reach the same box. EAbort shows none, so nothing is armed for it.
  os::HandleException(EInOutError(u"Cannot create file update.nfo"));
  ASSERT_TRUE(seen->shown);
  EXPECT_EQ(seen->text, "Cannot create file update.nfo.");
  os::HandleException(EAbort());  // silent: no box, nothing to answer
}

TEST_F(GuiForms, SilentAbortShowsNothing) {
  TestForm* form = nullptr;
  app()->CreateForm(form);
  bool after_abort = false;
  form->OkButton->SetModalResult(mrNone);
  form->OkButton->SetOnClick([&](TObject*) {
    // Abort throws, so the line after it never runs. 20 ms later the form must still be the active
    // modal widget, because any box would have taken its place.
    Abort();
    after_abort = true;
  });
  bool box_seen = false;
  RunLater(10, [&] {
    form->OkButton->Button()->click();
    RunLater(20, [&] {
      box_seen = QApplication::activeModalWidget() != form->Widget();
      form->SetModalResult(mrCancel);
    });
  });
  form->ShowModal();
  EXPECT_FALSE(after_abort);
  EXPECT_FALSE(box_seen);
}

TEST_F(GuiForms, ExceptionInOnShowIsShownAndTheWindowStillAppears) {
  app()->SetOnException(nullptr);
  TestForm* form = nullptr;
  app()->CreateForm(form);
  form->SetOnShow([](TObject*) { throw Exception(u"Cannot open table"); });
  auto seen = guitest::AnswerNextMessageBox("OK");
  // RunWhen waits until the OnShow error box has been shown and answered and the form is visible,
  // then ends the loop with mrOk.
  bool visible = false;
  // Once the message is answered, the window appears all the same.
  guitest::RunWhen(
      [&] { return seen->shown && guitest::NoMessageBox() && form->Widget()->isVisible(); },
      [&] {
        visible = true;
        form->SetModalResult(mrOk);
      });
  EXPECT_EQ(form->ShowModal(), mrOk);
  EXPECT_TRUE(seen->shown);
  EXPECT_TRUE(visible);
}

// Records whether Qt blocked a window (a modal window elsewhere took input).
class BlockWatcher : public QObject {
 public:
  // Holds the latest of Qt's blocked and unblocked events for the watched window. Returning false
  // lets every event through.
  bool blocked = false;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::WindowBlocked) blocked = true;
    if (e->type() == QEvent::WindowUnblocked) blocked = false;
    return false;
  }
};

TEST_F(GuiForms, WindowOpenedFromAModalWindowStaysUsable) {
  TestForm* modal = nullptr;
  app()->CreateForm(modal);
  TestForm* preview = nullptr;
  app()->CreateForm(preview);
  BlockWatcher watcher;
  preview->Widget()->installEventFilter(&watcher);
  // These start failing, so the test passes only if the callback ran and saw a visible, unblocked
  // window while another form was modal.
  bool blocked = true;
  bool visible = false;
  RunLater(10, [&] {
    preview->Show();
    guitest::ProcessEvents();
    visible = preview->Widget()->isVisible();
    blocked = watcher.blocked;
    preview->Hide();
    modal->SetModalResult(mrOk);
  });
  modal->ShowModal();
  EXPECT_TRUE(visible);
  EXPECT_FALSE(blocked);
  EXPECT_EQ(preview->Widget()->parentWidget(), nullptr) << "given back after hiding";
}

TEST_F(GuiForms, NestedModalWindows) {
  TestForm* outer = nullptr;
  app()->CreateForm(outer);
  TestForm* inner = nullptr;
  app()->CreateForm(inner);
  TModalResult inner_result = mrNone;
  // The inner form's close is scheduled before inner->ShowModal blocks. Once inner->ShowModal
  // returns, the outer form is the active modal widget again and closes with mrNo.
  RunLater(10, [&] {
    RunLater(10, [&] {
      EXPECT_EQ(QApplication::activeModalWidget(), inner->Widget());
      inner->SetModalResult(mrYes);
    });
    inner_result = inner->ShowModal();
    EXPECT_EQ(QApplication::activeModalWidget(), outer->Widget());
    outer->SetModalResult(mrNo);
  });
  EXPECT_EQ(outer->ShowModal(), mrNo);
  EXPECT_EQ(inner_result, mrYes);
}

TEST_F(GuiForms, DataModuleAndFormsAreCreatedInOrderAndFreedByTheApplication) {
  std::vector<std::string> order;
  // A data module is created through CreateForm like a form and is owned by the application.
  // Destroying the application frees the module, created last, before the main form.
  struct Module : TDataModule {
    explicit Module(TComponent* owner) : TDataModule(owner) {}
  };
  MainWindow* main = nullptr;
  app()->CreateForm(main);
  main->SetOnDestroy([&](TObject*) { order.push_back("main destroyed"); });
  Module* module = nullptr;
  app()->CreateForm(module);
  module->SetOnDestroy([&](TObject*) { order.push_back("module destroyed"); });
  EXPECT_EQ(app()->MainForm(), main);
  EXPECT_EQ(app()->ComponentCount(), 2);
  EXPECT_EQ(module->Owner(), app());
  DestroyApp();
  EXPECT_EQ(order, (std::vector<std::string>{"module destroyed", "main destroyed"}));
}

}  // namespace

// With key preview the form's key handlers see a key meant for one of its
// controls first, once, and may take it from the control; without it the
// form hears only what the control leaves.
TEST_F(GuiForms, KeyPreviewShowsTheFormTheKeysOfItsControlsFirst) {
  // Each case uses a fresh form on the stack with no owner. OnKeyDown receives key codes,
  // uppercase 'A' and 'B', while the edit gets lowercase text. A form handler that sets the key to
  // 0 keeps 'a' out of the edit, and without preview the form hears neither key.
  struct Case {
    bool preview;
    bool formTakesA;
    std::vector<std::string> heard;  // who heard key A, then key B, in order
    QString text;                    // what the edit got
  } cases[] = {
      {true, false, {"form A", "edit A", "form B", "edit B"}, "ab"},
      {true, true, {"form A", "form B", "edit B"}, "b"},
      {false, true, {"edit A", "edit B"}, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preview ? (c.formTakesA ? "form takes A" : "preview") : "no preview");
    TestForm form(nullptr);
    form.SetKeyPreview(c.preview);
    std::vector<std::string> heard;
    form.SetOnKeyDown([&](TObject*, uint16_t& key, TShiftState) {
      heard.push_back(std::string("form ") + char(key));
      if (c.formTakesA && key == 'A') key = 0;
    });
    form.Edit1->SetOnKeyDown([&](TObject*, uint16_t& key, TShiftState) { heard.push_back(std::string("edit ") + char(key)); });
    form.Show();
    guitest::PressKey(form.Edit1->Widget(), Qt::Key_A, "a");
    guitest::PressKey(form.Edit1->Widget(), Qt::Key_B, "b");
    EXPECT_EQ(heard, c.heard);
    EXPECT_EQ(gfx::ToQString(form.Edit1->Text()), c.text);
    form.Hide();
  }
}

// A control that changes a character it is given delivers the new one in its
// place; the form previewed the key already and does not hear it again.
TEST_F(GuiForms, KeyPreviewHearsAKeyAControlRewritesOnce) {
  // OnKeyPress receives characters, so both handlers hear 'a'. The edit's rewrite to 'x' is what
  // lands in the text, and the form is not told of the new character.
  TestForm form(nullptr);
  form.SetKeyPreview(true);
  std::vector<std::string> heard;
  form.SetOnKeyPress([&](TObject*, char16_t& key) { heard.push_back(std::string("form ") + char(key)); });
  form.Edit1->SetOnKeyPress([&](TObject*, char16_t& key) {
    heard.push_back(std::string("edit ") + char(key));
    if (key == u'a') key = u'x';
  });
  form.Show();
  guitest::PressKey(form.Edit1->Widget(), Qt::Key_A, "a");
  EXPECT_EQ(heard, (std::vector<std::string>{"form a", "edit a"}));
  EXPECT_EQ(gfx::ToQString(form.Edit1->Text()), QString("x"));
  form.Hide();
}

// The release of a key reaches the form first and then the control, unless
// the form's handler took it (set the key to 0).
TEST_F(GuiForms, KeyPreviewPassesTheReleaseOnToTheControl) {
  // The release arrives as the key code 'A'. Zeroing it in the form's handler keeps it from the
  // edit.
  for (bool formTakes : {false, true}) {
    SCOPED_TRACE(formTakes ? "form takes the release" : "form passes it on");
    TestForm form(nullptr);
    form.SetKeyPreview(true);
    std::vector<std::string> heard;
    form.SetOnKeyUp([&](TObject*, uint16_t& key, TShiftState) {
      heard.push_back(std::string("form ") + char(key));
      if (formTakes) key = 0;
    });
    form.Edit1->SetOnKeyUp([&](TObject*, uint16_t& key, TShiftState) { heard.push_back(std::string("edit ") + char(key)); });
    form.Show();
    guitest::PressKey(form.Edit1->Widget(), Qt::Key_A, "a");
    const std::vector<std::string> expected =
        formTakes ? std::vector<std::string>{"form A"} : std::vector<std::string>{"form A", "edit A"};
    EXPECT_EQ(heard, expected);
    form.Hide();
  }
}
