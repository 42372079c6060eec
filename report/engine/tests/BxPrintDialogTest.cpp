// The print dialog component over the fake printer back end: the flag word,
// a preset page range, the disabled page choice, cancelling, duplex, the
// device mode and names reaching the shared printer, the window's place,
// typed numbers that are refused, and a screenshot.
#include "report/engine/BxPrintDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <deque>

#include "platform/gui/GuiStdCtrls.h"
#include "report/engine/tests/BxGuiFixture.h"

namespace {

// Fixture for tests that show the dialog: Run drives one modal session, AnswerMessageBox answers
// one refusal box, and shown_ records that the show handler found the form.
class BxPrintDialogTest : public bxtest::GuiFixture {
 protected:
  // Runs the dialog; `body` acts on its window once the modal loop runs,
  // then OK (or Cancel) is pressed.
  bool Run(TBxPrintDialog& dialog, std::function<void(TPrintDialogForm&)> body, bool accept = true) {
    // The form is found through the widget behind the dialog's handle; a failed cast ends the
    // handler before anything is scheduled, so body never runs on a null form.
    dialog.SetOnShow([&, body, accept](TObject*) {
      auto* form = dynamic_cast<TPrintDialogForm*>(gui::ControlOfWidget(dialog.Handle()));
      ASSERT_NE(form, nullptr);
      shown_ = true;
      // A zero-delay timer defers body and the button click until the modal loop started by
      // Execute processes events, so body sees a shown window and the click ends that loop.
      QTimer::singleShot(0, [form, body, accept] {
        body(*form);
        (accept ? form->OkButton : form->CancelButton)->Button()->click();
      });
    });
    // Returns once the window closes: true after OK, false after Cancel in the tests below.
    return dialog.Execute();
  }

  // Answers the next message box with OK and keeps its text, then runs
  // `then`.
  void AnswerMessageBox(QString* text, std::function<void()> then) {
    // The counter and the closure live in shared pointers so each timer copy of the closure sees
    // the same count and can reschedule itself.
    auto tries = std::make_shared<int>(0);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [text, tries, poll, then] {
      // A box shown modally runs its own event loop, in which these timer shots keep firing, so
      // polling activeModalWidget finds it while the OK click is still inside that loop.
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box) {
        *text = box->text();
        // The first button is taken as the box's OK; `then` is deferred so it runs after the box
        // has closed and control is back in the dialog.
        box->buttons().first()->click();
        QTimer::singleShot(0, then);
        *poll = nullptr;
        return;
      }
      // 400 tries spaced 5 ms apart give up after roughly two seconds.
      if (++*tries > 400) {
        ADD_FAILURE() << "no message box";
        *poll = nullptr;
        return;
      }
      QTimer::singleShot(5, *poll);
    };
    QTimer::singleShot(0, *poll);
  }

  // Pages 2 to 5 of 1 to 9, with the page-number choice.
  static void PresetPagesTwoToFiveOfNine(TBxPrintDialog& dialog) {
    // Only poPageNums is set, so the page choice is enabled; FromPage and ToPage lie inside 1..9,
    // the range the typed-number refusals quote.
    dialog.Options = {poPageNums};
    dialog.PrintRange = prPageNums;
    dialog.FromPage = 2;
    dialog.ToPage = 5;
    dialog.MinPage = 1;
    dialog.MaxPage = 9;
  }

  // Set true by Run's show handler once the form has been found.
  bool shown_ = false;
};

// Over the fake back end too: the dialog takes the shared printer.
class BxPrintDialogFlags : public bxtest::GuiFixture {};

// With no options, each missing option adds its refusing flag (no page numbers, no selection, no
// warning) and print-to-file is hidden; the range, collate and file choices add nothing.
TEST_F(BxPrintDialogFlags, FromOptionsRangeCollateAndPrintToFile) {
  struct Case {
    TPrintDialogOptions options;
    TPrintRange range;
    int collate;
    bool toFile;
    uint32_t flags;
  } cases[] = {
      {{}, prAllPages, 0, false, 0x3000 | PD_HIDEPRINTTOFILE | PD_NOPAGENUMS | PD_NOSELECTION | PD_NOWARNING},
      {{poPrintToFile, poPageNums, poSelection, poWarning, poHelp},
       prPageNums,
       1,
       true,
       0x3000 | PD_PAGENUMS | PD_COLLATE | PD_PRINTTOFILE | PD_SHOWHELP},
      {{poPageNums, poDisablePrintToFile},
       prSelection,
       0,
       false,
       0x3000 | PD_SELECTION | PD_HIDEPRINTTOFILE | PD_NOSELECTION | PD_DISABLEPRINTTOFILE | PD_NOWARNING},
      {{poWarning, poSelection, poPrintToFile},
       prAllPages,
       5,
       false,
       0x3000 | PD_COLLATE | PD_NOPAGENUMS},
  };
  // Case 2: poWarning keeps PD_NOWARNING out, prPageNums gives PD_PAGENUMS, Collate 1 gives
  // PD_COLLATE and PrintToFile gives PD_PRINTTOFILE. Case 3: prSelection gives PD_SELECTION even
  // while the missing poSelection adds PD_NOSELECTION. Case 4: Collate 5 still gives PD_COLLATE,
  // so any nonzero value counts.
  for (const Case& c : cases) {
    TBxPrintDialog dialog(nullptr);
    dialog.Options = c.options;
    dialog.PrintRange = c.range;
    dialog.Collate = c.collate;
    dialog.PrintToFile = c.toFile;
    EXPECT_EQ(dialog.Flags(), c.flags) << std::hex << c.flags;
  }
  // The 0x3000 in every expected word is exactly these two hook flags, so each case asks for both
  // hooks.
  EXPECT_EQ(0x3000u, PD_ENABLEPRINTHOOK | PD_ENABLESETUPHOOK);
}

TEST_F(BxPrintDialogTest, PresetPageRangeComesBackUnchanged) {
  TBxPrintDialog dialog(nullptr);
  PresetPagesTwoToFiveOfNine(dialog);
  int shows = 0;
  bool pagesChosen = false;
  String from, to;
  // shows is set inside body, proving body ran within the modal session before OK was pressed.
  bool accepted = Run(dialog, [&](TPrintDialogForm& form) {
    pagesChosen = form.PagesButton->Checked() && form.PagesButton->Enabled();
    from = form.FromEdit->Text();
    to = form.ToEdit->Text();
    shows = 1;
  });
  EXPECT_TRUE(accepted);
  EXPECT_TRUE(pagesChosen);
  EXPECT_EQ(from, u"2");
  EXPECT_EQ(to, u"5");
  EXPECT_EQ(dialog.FromPage, 2);
  EXPECT_EQ(dialog.ToPage, 5);
  EXPECT_EQ(dialog.PrintRange, prPageNums);
  // The handle is null again once Execute returns, so the window exists only while the dialog
  // runs.
  EXPECT_EQ(dialog.Handle(), nullptr);
  EXPECT_EQ(shows, 1);
}

TEST_F(BxPrintDialogTest, WithoutPageNumbersTheChoiceIsDisabled) {
  TBxPrintDialog dialog(nullptr);
  // prPageNums is asked for while poPageNums is absent; the dialog falls back to all pages and
  // reports prAllPages afterwards.
  dialog.Options = {poSelection};
  dialog.PrintRange = prPageNums;
  bool pagesEnabled = true, editEnabled = true, allChosen = false, fileVisible = true;
  EXPECT_TRUE(Run(dialog, [&](TPrintDialogForm& form) {
    pagesEnabled = form.PagesButton->Enabled();
    editEnabled = form.FromEdit->Enabled();
    allChosen = form.AllButton->Checked();
    // poPrintToFile is absent, which hides the box, matching PD_HIDEPRINTTOFILE in the flags test.
    fileVisible = form.PrintToFileBox->Visible();
  }));
  EXPECT_FALSE(pagesEnabled);
  EXPECT_FALSE(editEnabled);
  EXPECT_TRUE(allChosen);
  EXPECT_FALSE(fileVisible);
  EXPECT_EQ(dialog.PrintRange, prAllPages);
}

TEST_F(BxPrintDialogTest, CancellingChangesNothing) {
  TBxPrintDialog dialog(nullptr);
  dialog.Options = {poPageNums, poPrintToFile};
  dialog.FromPage = 3;
  dialog.ToPage = 4;
  dialog.MinPage = 1;
  dialog.MaxPage = 9;
  dialog.PaperSize = 77;
  dialog.DuplexCode = 9;
  dialog.Collate = 0;
  // A full copy of the shared printer's device mode, compared whole after Cancel to show that
  // nothing was written to it.
  TDeviceMode before = *Printer()->DeviceMode();
  int closes = 0;
  dialog.SetOnClose([&](TObject*) { ++closes; });
  // Every control is changed, the printer and orientation included, so any of the form's state
  // kept after Cancel would show in the checks below.
  bool accepted = Run(
      dialog,
      [](TPrintDialogForm& form) {
        form.PrinterBox->SetItemIndex(1);
        form.OrientationBox->SetItemIndex(1);
        form.PagesButton->SetChecked(true);
        form.FromEdit->SetText(u"1");
        form.CopiesEdit->SetText(u"3");
        form.CollateBox->SetChecked(true);
        form.PrintToFileBox->SetChecked(true);
      },
      false);
  EXPECT_FALSE(accepted);
  // The close handler runs exactly once, even when the dialog is cancelled.
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(dialog.FromPage, 3);
  EXPECT_EQ(dialog.ToPage, 4);
  // PrintRange was never set and stays prAllPages, although the pages button was checked in the
  // form.
  EXPECT_EQ(dialog.PrintRange, prAllPages);
  EXPECT_EQ(dialog.PaperSize, 77);
  EXPECT_EQ(dialog.DuplexCode, 9);
  EXPECT_EQ(dialog.Collate, 0);
  EXPECT_FALSE(dialog.PrintToFile);
  // The printer picked in the form is not carried over: the shared printer stays at index 0.
  EXPECT_EQ(Printer()->PrinterIndex(), 0);
  EXPECT_EQ(*Printer()->DeviceMode(), before);
}

TEST_F(BxPrintDialogTest, DuplexCodeAndDuplex) {
  struct Case {
    int item;  // simplex, long edge, short edge
    int code;
    bool duplex;
  } cases[] = {{1, DMDUP_VERTICAL, true}, {0, DMDUP_SIMPLEX, false}, {2, DMDUP_HORIZONTAL, true}};
  // Each case uses a new dialog over the same shared printer, and dmDuplex is checked after each
  // OK, so the chosen code is written through on accept.
  for (const Case& c : cases) {
    TBxPrintDialog dialog(nullptr);
    bool enabled = false;
    EXPECT_TRUE(Run(dialog, [&](TPrintDialogForm& form) {
      enabled = form.DuplexBox->Enabled();
      form.DuplexBox->SetItemIndex(c.item);
    }));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(dialog.DuplexCode, c.code) << c.item;
    EXPECT_EQ(dialog.Duplex, c.duplex) << c.item;
    EXPECT_EQ(Printer()->DeviceMode()->dmDuplex, c.code);
  }
}

TEST_F(BxPrintDialogTest, ChosenDeviceModeAndNamesReachTheSharedPrinter) {
  TBxPrintDialog dialog(nullptr);
  dialog.Options = {poPrintToFile};
  bool duplexOnSecond = true;
  EXPECT_TRUE(Run(dialog, [&](TPrintDialogForm& form) {
    form.PrinterBox->SetItemIndex(1);
    // The change handler is called directly so the form is refreshed for the second printer before
    // DuplexBox and the paper list are read.
    form.PrinterBox->OnChange()(form.PrinterBox);
    // The second printer has no duplex unit.
    duplexOnSecond = form.DuplexBox->Enabled();
    int a5 = form.PaperBox->Items()->IndexOf(u"A5");
    // Stops the body if the second printer offers no A5, instead of selecting index -1.
    ASSERT_GE(a5, 0);
    form.PaperBox->SetItemIndex(a5);
    form.OrientationBox->SetItemIndex(1);
    // The source entry is looked up by its text; its code 4 is checked below as dmDefaultSource
    // and as OutputBin.
    form.SourceBox->SetItemIndex(form.SourceBox->Items()->IndexOf(u"Kézi adagolás"));
    form.ColorBox->SetChecked(false);
    form.CopiesEdit->SetText(u"3");
    form.CollateBox->SetChecked(true);
    form.PrintToFileBox->SetChecked(true);
  }));
  EXPECT_FALSE(duplexOnSecond);
  // On OK the dialog moves the shared printer to index 1 and writes the chosen device mode into
  // it.
  EXPECT_EQ(Printer()->PrinterIndex(), 1);
  String device, driver, port;
  TDeviceMode* mode = nullptr;
  ASSERT_TRUE(Printer()->GetPrinter(device, driver, port, mode));
  EXPECT_EQ(device, u"Irodai");
  // 11 is the code behind the A5 entry chosen above.
  EXPECT_EQ(mode->dmPaperSize, 11);
  EXPECT_EQ(mode->dmOrientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(mode->dmDefaultSource, 4);
  EXPECT_EQ(mode->dmColor, DMCOLOR_MONOCHROME);
  EXPECT_EQ(mode->dmCopies, 3);
  EXPECT_EQ(dialog.PaperSize, 11);
  EXPECT_EQ(dialog.Orientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(dialog.OutputBin, 4);
  EXPECT_EQ(dialog.ColorOption, DMCOLOR_MONOCHROME);
  EXPECT_EQ(dialog.Copies(), 3);
  EXPECT_EQ(dialog.Collate, DMCOLLATE_TRUE);
  EXPECT_TRUE(dialog.PrintToFile);
  // FdmFields and Paperwidth mirror the device mode record the printer now holds.
  EXPECT_EQ(dialog.FdmFields, mode->dmFields);
  EXPECT_EQ(dialog.Paperwidth, mode->dmPaperWidth);
}

TEST_F(BxPrintDialogTest, WindowIsCentredWithItsTopAtOneThird) {
  TBxPrintDialog dialog(nullptr);
  QRect where;
  QString caption;
  EXPECT_TRUE(Run(dialog, [&](TPrintDialogForm& form) {
    where = QRect(form.Left(), form.Top(), form.Width(), form.Height());
    caption = form.Widget()->windowTitle();
    QImage shot = form.Widget()->grab().toImage();
    EXPECT_TRUE(bxtest::SaveScreenshot(shot, "print-dialog.png"));
    EXPECT_TRUE(form.Widget()->isModal() || QApplication::activeModalWidget() == form.Widget());
  }));
  QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // Horizontally the window is centred; vertically a third of the free height lies above it, both
  // measured in the available geometry of the primary screen.
  EXPECT_EQ(where.left(), screen.x() + (screen.width() - where.width()) / 2);
  EXPECT_EQ(where.top(), screen.y() + (screen.height() - where.height()) / 3);
  EXPECT_EQ(caption, "Nyomtatás");
  // A window larger than the screen stays on it.
  EXPECT_EQ(gui::PrintDialogPosition(QRect(0, 0, 400, 300), QSize(500, 400)), QPoint(0, 0));
  // Trace: left 10 + (1000 - 400) / 2 = 310, top 20 + (700 - 100) / 3 = 220. In the case above,
  // (400 - 500) / 2 gives -50, which is clamped to the corner (0, 0).
  EXPECT_EQ(gui::PrintDialogPosition(QRect(10, 20, 1000, 700), QSize(400, 100)), QPoint(310, 220));
}

TEST_F(BxPrintDialogTest, TypedNumbersOutOfRangeAreRefusedAndTheDialogStaysOpen) {
  TBxPrintDialog dialog(nullptr);
  PresetPagesTwoToFiveOfNine(dialog);
  // Refusals traced: "abc" and "x" are not numbers; 0 and 10 fall outside MinPage..MaxPage of
  // 1..9; the twenty-digit value overflows and gets the same text as "abc" rather than a range
  // message; from 6 above to 5 is refused; copies 0 and -3 fall outside 1 to 9999.
  struct Case {
    const char16_t* from;
    const char16_t* to;
    const char16_t* copies;
    const char* message;  // part of the refusal
  } cases[] = {
      {u"abc", u"5", u"1", "Érvénytelen szám"},
      {u"0", u"5", u"1", "1 és 9 között"},
      {u"2", u"10", u"1", "1 és 9 között"},
      {u"99999999999999999999", u"5", u"1", "Érvénytelen szám"},
      {u"6", u"5", u"1", "nagyobb"},
      {u"2", u"5", u"0", "1 és 9999 között"},
      {u"2", u"5", u"x", "Érvénytelen szám"},
      {u"2", u"5", u"-3", "1 és 9999 között"},
  };
  // A deque keeps the QString that seen.back() points to valid while later cases append further
  // elements.
  std::deque<QString> seen;
  int stillOpen = 0;
  // This test installs its own show handler instead of Run, since it must press OK once per case
  // within one session.
  dialog.SetOnShow([&](TObject*) {
    auto* form = dynamic_cast<TPrintDialogForm*>(gui::ControlOfWidget(dialog.Handle()));
    ASSERT_NE(form, nullptr);
    auto step = std::make_shared<size_t>(0);
    auto next = std::make_shared<std::function<void()>>();
    *next = [&, form, step, next] {
      // From the second call on, the previous refusal has been answered; the window still being
      // visible shows OK did not close it. The final call counts too, so stillOpen ends equal to
      // the number of cases.
      if (*step > 0 && form->Widget()->isVisible()) ++stillOpen;
      // After the last case, valid values are typed and OK closes the dialog, which makes Execute
      // return true.
      if (*step == std::size(cases)) {
        form->FromEdit->SetText(u"3");
        form->ToEdit->SetText(u"4");
        form->CopiesEdit->SetText(u"2");
        form->OkButton->Button()->click();
        *next = nullptr;
        return;
      }
      const Case& c = cases[*step];
      form->FromEdit->SetText(c.from);
      form->ToEdit->SetText(c.to);
      form->CopiesEdit->SetText(c.copies);
      seen.emplace_back();
      ++*step;
      // The answerer is armed before the click, because the refusal appears during the click; next
      // runs only after that box is answered.
      AnswerMessageBox(&seen.back(), *next);
      form->OkButton->Button()->click();
    };
    QTimer::singleShot(0, *next);
  });
  EXPECT_TRUE(dialog.Execute());
  ASSERT_EQ(seen.size(), std::size(cases));
  for (size_t i = 0; i < seen.size(); ++i)
    EXPECT_TRUE(seen[i].contains(QString::fromUtf8(cases[i].message))) << i << ": " << seen[i].toStdString();
  EXPECT_EQ(stillOpen, int(std::size(cases)));
  // Only the final valid entry reaches the dialog's fields.
  EXPECT_EQ(dialog.FromPage, 3);
  EXPECT_EQ(dialog.ToPage, 4);
  EXPECT_EQ(dialog.Copies(), 2);
}

}  // namespace
