// The scroll box, the progress bar and the list box.
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>

#include "platform/gui/GuiComCtrls.h"
#include "platform/gui/GuiExtCtrls.h"
#include "platform/gui/GuiScrollBox.h"
#include "platform/gui/GuiStdCtrls.h"
#include "platform/gui/tests/GuiTestSupport.h"

namespace {

using guitest::GuiTest;

class GuiScrollList : public GuiTest {};

TEST_F(GuiScrollList, ScrollBoxRangesFollowTheChildrenAndBarsTrack) {
  TForm form(nullptr);
  form.SetClientWidth(300);
  form.SetClientHeight(200);
  TScrollBox box(&form);
  box.SetParent(&form);
  box.SetBounds(0, 0, 300, 200);
  TPanel panel(&form);
  panel.SetParent(&box);
  panel.SetBounds(0, 0, 100, 50);
  form.Show();
  guitest::ProcessEvents();
  // Nothing reaches past the edges: the range is the view.
  EXPECT_EQ(box.HorzScrollBar()->Range(), box.ClientWidth());
  EXPECT_FALSE(box.HorzScrollBar()->IsScrollBarVisible());

  panel.SetBounds(20, 30, 900, 700);
  guitest::ProcessEvents();
  // The range reaches the far edge of the child: 20 + 900 = 920 across and 30 + 700 = 730 down.
  EXPECT_EQ(box.HorzScrollBar()->Range(), 920);
  EXPECT_EQ(box.VertScrollBar()->Range(), 730);
  EXPECT_TRUE(box.HorzScrollBar()->Tracking());
  EXPECT_TRUE(box.VertScrollBar()->Tracking());

  struct Case {
    int asked, got;
  } cases[] = {{100, 100}, {-5, 0}, {100000, 920 - box.ClientWidth()}};
  for (const Case& c : cases) {
    box.HorzScrollBar()->SetPosition(c.asked);
    EXPECT_EQ(box.HorzScrollBar()->Position(), c.got) << c.asked;
  }
  // Dragging the thumb moves the view at once: the bar tracks.
  QScrollBar* bar = box.ScrollArea()->verticalScrollBar();
  // Holding the slider down and moving it stands for a drag; with tracking the view follows before
  // release.
  bar->setSliderDown(true);
  bar->setSliderPosition(120);
  EXPECT_EQ(box.VertScrollBar()->Position(), 120);
  // The scrolled content widget moves up by the bar position, 120 pixels.
  EXPECT_EQ(box.ScrollArea()->widget()->y(), -120);
  bar->setSliderDown(false);
  // Children keep their own positions while the view scrolls.
  EXPECT_EQ(panel.Left(), 20);
  EXPECT_EQ(panel.Top(), 30);

  // The range shrinks back when the child does.
  panel.SetBounds(0, 0, 10, 10);
  guitest::ProcessEvents();
  EXPECT_EQ(box.VertScrollBar()->Range(), box.ClientHeight());

  int resized = 0;
  box.SetOnResize([&](TObject*) { ++resized; });
  // The first call narrows the box from 300 to 250 and fires OnResize; the identical second call
  // fires nothing.
  box.SetBounds(0, 0, 250, 200);
  box.SetBounds(0, 0, 250, 200);
  EXPECT_EQ(resized, 1);
}

TEST_F(GuiScrollList, ProgressBarKeepsItsPositionInRange) {
  TProgressBar bar(nullptr);
  struct Case {
    int set, got;
  } cases[] = {{25, 25}, {-3, 0}, {140, 100}, {100, 100}};
  for (const Case& c : cases) {
    bar.SetPosition(c.set);
    EXPECT_EQ(bar.Position(), c.got) << c.set;
    EXPECT_EQ(bar.Bar()->value(), c.got) << c.set;
  }
  // A maximum below the current position of 100 pulls the position down to 50.
  bar.SetMax(50);
  EXPECT_EQ(bar.Position(), 50);
  bar.SetPosition(10);
  bar.SetStep(15);
  // StepIt adds the step: 10 + 15 = 25.
  bar.StepIt();
  EXPECT_EQ(bar.Position(), 25);
}

TEST_F(GuiScrollList, ListBoxItemsAndSelection) {
  TForm form(nullptr);
  TListBox list(&form);
  list.SetParent(&form);
  list.Items()->Add(u"Ács");
  list.Items()->Add(u"Bányász");
  // Inserting at 1 moves "Bányász" to index 2.
  list.Items()->Insert(1, u"Asztalos");
  EXPECT_EQ(list.Items()->Count(), 3);
  EXPECT_EQ(list.Items()->Strings(1), u"Asztalos");
  EXPECT_EQ(list.List()->item(2)->text(), "Bányász");
  EXPECT_EQ(list.ItemIndex(), -1);
  list.SetItemIndex(2);
  EXPECT_EQ(list.ItemIndex(), 2);
  // With three items, 3 is past the end, so both the index and the string lookup throw.
  EXPECT_THROW(list.SetItemIndex(3), Exception);
  EXPECT_THROW(list.Items()->Strings(5), Exception);
  list.Items()->Delete(0);
  // Every line, the last one included, ends with CR LF.
  EXPECT_EQ(list.Items()->Text(), u"Asztalos\r\nBányász\r\n");
  list.Clear();
  EXPECT_EQ(list.Items()->Count(), 0);
  // Clearing the items also resets the selection to -1.
  EXPECT_EQ(list.ItemIndex(), -1);
}

}  // namespace
