// Bands and the band list: the order of the list, the layout of bands on
// the page and its reactions, units, the band slotTypes, naming, child and
// linked bands, a user's resize, new printables, and building a layout
// inside and outside the loading state.
#include "report/engine/BxBands.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <climits>
#include <cmath>
#include <map>

#include "platform/graphics/GfxBitmap.h"
#include "platform/graphics/GfxQtCanvas.h"
#include "report/engine/BrisaRpt.h"
#include "report/engine/BxRound.h"
#include "report/engine/tests/BxGuiFixture.h"
#include "report/engine/tests/BxReportFixture.h"

namespace {

// Every report made by NewReport is owned by owner_. Bands and printables the reports create are
// owned there too, so they are named against owner_'s components.
class BxBandsTest : public bxtest::ReportFixture {
 protected:
  // The reports are owned by a component like a form, so bands get names.
  std::unique_ptr<TComponent> owner_ = std::make_unique<TComponent>(nullptr);
  // Returns a raw pointer that tests wrap in unique_ptr, so a report can be deleted while owner_
  // still lives.
  TCustomBrisaRep* NewReport() { return new TCustomBrisaRep(owner_.get()); }
};

// Gives the band types in the report's list order, for comparing orderings.
std::vector<TBxBandType> TypesOf(const TCustomBrisaRep& report) {
  std::vector<TBxBandType> types;
  for (TBxCustomBand* band : report.BandList()) types.push_back(band->BandType());
  return types;
}

// Setting HasChild makes the band create its child, which is returned. Calling it on a child band
// makes a grandchild.
TBxChildBand* ChildOf(TBxCustomBand* band) {
  band->SetHasChild(true);
  return band->ChildBand();
}

// Pairs the class name with a factory making an unowned shape. AddPrintable is tried with this and
// with an empty reference.
TBxClassRef<TBxPrintable> ShapeClass() {
  return {u"TBxShape", []() -> std::unique_ptr<TBxPrintable> { return std::make_unique<TBxShape>(nullptr); }};
}

// ---- the band list ----

// A new band joins the list as a title and takes its type afterwards, so
// among the bands that only fill the list ("the rest") the order is the one
// the list had when the type was set.
TEST_F(BxBandsTest, BandListOrderByType) {
  // In the first case, footer, detail, title and header created in that order list as header,
  // title, footer, detail. The two titles in the third case keep their creation order.
  struct Case {
    std::vector<TBxBandType> Created;
    std::vector<TBxBandType> Listed;
  } cases[] = {
      {{rbPageFooter, rbDetail, rbTitle, rbPageHeader}, {rbPageHeader, rbTitle, rbPageFooter, rbDetail}},
      {{rbSummary, rbColumnHeader, rbPageHeader, rbWild}, {rbPageHeader, rbColumnHeader, rbWild, rbSummary}},
      {{rbOverlay, rbTitle, rbPageFooter, rbTitle, rbPageHeader}, {rbPageHeader, rbTitle, rbTitle, rbPageFooter, rbOverlay}},
      {{rbDetail, rbGroupHeader, rbColumnHeader}, {rbColumnHeader, rbGroupHeader, rbDetail}},
      {{rbDetail, rbDetail, rbDetail}, {rbDetail, rbDetail, rbDetail}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TCustomBrisaRep> report(NewReport());
    for (TBxBandType type : c.Created) report->CreateBand(type);
    // The cases have no names, so the band count tells them apart.
    EXPECT_EQ(TypesOf(*report), c.Listed) << "bands: " << c.Created.size();
  }
}

TEST_F(BxBandsTest, ChildChainsStayBehindTheirParents) {
  std::unique_ptr<TCustomBrisaRep> report(NewReport());
  TBxBand* detail = report->CreateBand(rbDetail);
  TBxChildBand* c1 = ChildOf(detail);
  TBxChildBand* c2 = ChildOf(c1);
  TBxBand* title = report->CreateBand(rbTitle);
  TBxChildBand* ct = ChildOf(title);
  TBxBand* header = report->CreateBand(rbPageHeader);
  // The header goes first though made last, and each child chain follows directly behind its root.
  std::vector<TBxCustomBand*> expected{header, title, ct, detail, c1, c2};
  EXPECT_EQ(report->BandList(), expected);
  EXPECT_EQ(c1->ParentBand(), detail);
  EXPECT_EQ(c2->ParentBand(), c1);
  EXPECT_EQ(c2->RootBand(), detail);
  EXPECT_TRUE(detail->HasChild());
  EXPECT_FALSE(c2->HasChild());
  // Changing a type re-orders at once.
  detail->SetBandType(rbPageFooter);
  expected = {header, title, ct, detail, c1, c2};
  EXPECT_EQ(report->BandList(), expected);
  // Wild moves the title behind the footer, taking its child along.
  title->SetBandType(rbWild);
  expected = {header, detail, c1, c2, title, ct};
  EXPECT_EQ(report->BandList(), expected);
}

TEST_F(BxBandsTest, RotateBandsByModuloOfTheCount) {
  std::unique_ptr<TCustomBrisaRep> report(NewReport());
  TBxBand* pf = report->CreateBand(rbPageFooter);
  TBxBand* d = report->CreateBand(rbDetail);
  TBxBand* t = report->CreateBand(rbTitle);
  TBxBand* ph = report->CreateBand(rbPageHeader);
  // Rotation moves bands from the front to the back. At 1 the header goes last, while 4 and -5
  // give the plain order.
  struct Case {
    int Rotate;
    std::vector<TBxCustomBand*> Listed;
  } cases[] = {
      {0, {ph, t, pf, d}}, {1, {t, pf, d, ph}},       {4, {ph, t, pf, d}},
      {INT_MAX, {d, ph, t, pf}},  // INT_MAX % 4 == 3
      {-5, {ph, t, pf, d}},
  };
  for (const Case& c : cases) {
    // The first band's Top is checked after each rotation, so the bands are laid out again in the
    // new order.
    report->SetRotateBands(c.Rotate);
    EXPECT_EQ(report->BandList(), c.Listed) << c.Rotate;
    // The first band sits on the top margin whatever the order.
    EXPECT_EQ(report->BandList().front()->Top(), 38) << c.Rotate;
  }
}

TEST_F(BxBandsTest, RemovingAndDestroyingBandsLeavesTheList) {
  std::unique_ptr<TCustomBrisaRep> report(NewReport());
  TBxBand* title = report->CreateBand(rbTitle);
  TBxBand* detail = report->CreateBand(rbDetail);
  TBxBand* summary = report->CreateBand(rbSummary);
  // Bands default to 40 pixels high: title at 38, summary at 78, detail at 118.
  EXPECT_EQ(report->BandList(), (std::vector<TBxCustomBand*>{title, summary, detail}));
  EXPECT_EQ(detail->Top(), 118);
  // Taken off the report.
  detail->SetParent(nullptr);
  EXPECT_EQ(report->BandList(), (std::vector<TBxCustomBand*>{title, summary}));
  EXPECT_EQ(summary->Top(), 78);
  detail->SetParent(report.get());
  EXPECT_EQ(report->BandList().size(), 3u);
  // Destroyed.
  delete title;
  // Deleting the first band moves each later one up by 40: summary 38, detail 78.
  EXPECT_EQ(report->BandList(), (std::vector<TBxCustomBand*>{summary, detail}));
  EXPECT_EQ(summary->Top(), 38);
  EXPECT_EQ(detail->Top(), 78);
  // A band put on a band goes to the band's report.
  auto* nested = new TBxBand(owner_.get());
  // The band lands on the detail's report, not the detail, and the list does not grow.
  nested->SetParent(detail);
  EXPECT_EQ(nested->Parent(), report.get());
  EXPECT_EQ(report->BandList().size(), 3u);
  // The report goes before the bands its owner keeps.
  report.reset();
  EXPECT_EQ(detail->ParentReport(), nullptr);
  EXPECT_EQ(detail->ChildBand(), nullptr);
  delete detail;
}

// ---- layout ----

// What the layout must be, worked out from the page in native units.
void ExpectLaidOut(TCustomBrisaRep& report, const std::string& step) {
  const TBxPage& page = *report.Page();
  // Native units are tenths of a millimetre, 254 to the inch. At 100 % a 10 mm margin of 100 is
  // 37.8, rounding to 38 pixels.
  const double scale = 96.0 / 254 * report.Zoom() / 100;
  auto px = [&](double native) { return int64_t(std::nearbyint(native * scale)); };
  // For A4 at 100 %: 794 − (38 + 38) = 718.
  const int64_t full = report.Width() - px(page.Native(TBxPage::kLeftMargin) + page.Native(TBxPage::kRightMargin));
  const int64_t columns = page.Columns();
  // With two columns 5 mm apart: (718 − 19) / 2 = 349 after integer division.
  const int64_t column = (full - px(page.Native(TBxPage::kColumnSpace)) * (columns - 1)) / columns;
  int64_t y = px(page.Native(TBxPage::kTopMargin));
  for (TBxCustomBand* band : report.BandList()) {
    TBxBandType type = band->BandType();
    // A child is sized by its root's type. A child whose chain has no root keeps its own type.
    if (auto* child = dynamic_cast<TBxChildBand*>(band); child && child->RootBand()) type = child->RootBand()->BandType();
    // Group bands span the margins only when printing row by row. Otherwise they take a column
    // like the detail.
    bool fullWidth = type == rbTitle || type == rbPageHeader || type == rbPageFooter || type == rbSummary ||
                     type == rbOverlay ||
                     ((type == rbGroupHeader || type == rbGroupFooter) && page.PrintOrder() == TBxPrintOrder::RowByRow);
    EXPECT_EQ(band->Left(), px(page.Native(TBxPage::kLeftMargin))) << step;
    // Hidden bands all sit at the page length, below the page. Otherwise each band stacks on the
    // one before.
    EXPECT_EQ(band->Top(), report.HideBands() ? px(page.Native(TBxPage::kLength)) : y) << step;
    // Widths never go below zero, even with margins wider than the page.
    EXPECT_EQ(band->Width(), std::max<int64_t>(0, fullWidth ? full : column)) << step << " type " << type;
    EXPECT_EQ(band->Height(), px(band->Size()->NativeLength())) << step;
    y += band->Height();
  }
}

TEST_F(BxBandsTest, LayoutFollowsEveryChange) {
  std::unique_ptr<TCustomBrisaRep> report(NewReport());
  TBxBand* title = report->CreateBand(rbTitle);
  TBxChildBand* titleChild = ChildOf(title);
  TBxBand* detail = report->CreateBand(rbDetail);
  TBxChildBand* detailChild = ChildOf(detail);
  TBxBand* group = report->CreateBand(rbGroupHeader);
  report->CreateBand(rbPageFooter);
  TBxPage& page = *report->Page();
  page.SetColumns(2);
  page.SetColumnSpace(5);
  // A4 at 96 pixels per inch, 10 mm margins, two columns 5 mm apart.
  EXPECT_EQ(report->Width(), 794);
  // The title and its child span the margins, while the detail, its child and the group header
  // each take one column.
  EXPECT_EQ(title->Width(), 718);
  EXPECT_EQ(titleChild->Width(), 718);
  EXPECT_EQ(detail->Width(), 349);
  EXPECT_EQ(detailChild->Width(), 349);
  EXPECT_EQ(group->Width(), 349);
  ExpectLaidOut(*report, "start");

  struct Step {
    const char* Name;
    std::function<void()> Change;
  } steps[] = {
      {"left margin", [&] { page.SetLeftMargin(25); }},
      {"right margin", [&] { page.SetRightMargin(3.5); }},
      {"top margin", [&] { page.SetTopMargin(40); }},
      {"columns", [&] { page.SetColumns(3); }},
      {"column space", [&] { page.SetColumnSpace(12); }},
      {"row by row", [&] { page.SetPrintOrder(TBxPrintOrder::RowByRow); report->SetBandValues(); }},
      {"zoom", [&] { report->SetZoom(50); }},
      {"zoom back", [&] { report->SetZoom(150); }},
      {"units", [&] { report->SetUnits(TBxUnit::Inches); }},
      {"paper", [&] { page.SetPaperSize(TBxPaperSize::A5); }},
      {"orientation", [&] { page.SetOrientation(poLandscape); }},
      {"band height", [&] { title->Size()->SetHeight(2); }},
      {"band type", [&] { detail->SetBandType(rbSummary); }},
      {"parent band", [&] { detailChild->SetParentBand(title); }},
      {"hide bands", [&] { report->SetHideBands(true); }},
      {"show bands", [&] { report->SetHideBands(false); }},
      {"custom paper", [&] { page.SetPaperSize(TBxPaperSize::Custom); page.SetWidth(3); }},
  };
  for (const Step& step : steps) {
    step.Change();
    ExpectLaidOut(*report, step.Name);
  }
  // After the parent-band step the detail's child hangs under the title and takes its full width.
  EXPECT_EQ(detailChild->Width(), title->Width());
}

TEST_F(BxBandsTest, HideBandsPutsEveryBandBelowThePage) {
  std::unique_ptr<TCustomBrisaRep> report(NewReport());
  report->CreateBand(rbTitle);
  report->CreateBand(rbDetail);
  report->SetHideBands(true);
  // Report height is the page length in pixels, where ExpectLaidOut puts hidden bands.
  for (TBxCustomBand* band : report->BandList()) EXPECT_EQ(band->Top(), report->Height());
  report->SetHideBands(false);
  // The detail comes second, behind the title: 38 + 40.
  EXPECT_EQ(report->BandList()[1]->Top(), 78);
}

TEST_F(BxBandsTest, BadLayoutValuesLayOutWithoutFault) {
  std::unique_ptr<TCustomBrisaRep> report(NewReport());
  TBxBand* detail = report->CreateBand(rbDetail);
  TBxBand* title = report->CreateBand(rbTitle);
  TBxPage& page = *report->Page();
  struct Step {
    const char* Name;
    std::function<void()> Change;
  } steps[] = {
      {"margins wider than the page", [&] { page.SetLeftMargin(500); page.SetRightMargin(500); }},
      {"more columns than pixels", [&] { page.SetColumns(INT_MAX); }},
      {"huge column space", [&] { page.SetColumnSpace(1e12); }},
      {"negative height", [&] { detail->Size()->SetHeight(-30); }},
      {"zero height", [&] { title->Size()->SetHeight(0); }},
      {"huge height", [&] { title->Size()->SetHeight(1e15); }},
      {"huge top margin", [&] { page.SetTopMargin(1e15); }},
  };
  for (const Step& step : steps) {
    step.Change();
    for (TBxCustomBand* band : report->BandList()) {
      EXPECT_GE(band->Width(), 0) << step.Name;
      // Even with heights and margins of 1e15, no band's Top exceeds bx::kMaxCoordinate in
      // magnitude.
      EXPECT_LE(std::abs(int64_t(band->Top())), int64_t(bx::kMaxCoordinate)) << step.Name;
    }
  }
}

// ---- units ----

TEST_F(BxBandsTest, SwitchingThroughEveryUnitKeepsTheSizes) {
  std::unique_ptr<TCustomBrisaRep> report(NewReport());
  // A band, a printable on it, a printable directly on the report and the page margin are all set
  // in millimetres first.
  TBxBand* detail = report->CreateBand(rbDetail);
  detail->Size()->SetHeight(23.4);
  auto* shape = static_cast<TBxShape*>(detail->AddPrintable(ShapeClass()));
  shape->Size()->SetHeight(7.5);
  auto* onReport = new TBxShape(owner_.get());
  onReport->SetParent(report.get());
  onReport->Size()->SetTop(12.25);
  report->Page()->SetLeftMargin(17.3);
  const double band = detail->Size()->NativeLength();
  const double printable = shape->Size()->Native(TBxPrintableSize::kHeight);
  const double direct = onReport->Size()->Native(TBxPrintableSize::kTop);
  const double margin = report->Page()->Native(TBxPage::kLeftMargin);
  // MM comes last, so the final values are read in the units they were set in.
  for (TBxUnit unit : {TBxUnit::Inches, TBxUnit::Pixels, TBxUnit::Characters, TBxUnit::Native, TBxUnit::MM}) {
    report->SetUnits(unit);
    EXPECT_EQ(detail->Size()->Units(), unit);
    EXPECT_EQ(shape->Size()->Units(), unit);
    EXPECT_EQ(onReport->Size()->Units(), unit);
  }
  // After the round trip the shown values match within 1e-9 and the native values exactly.
  EXPECT_NEAR(detail->Size()->Height(), 23.4, 1e-9);
  EXPECT_NEAR(shape->Size()->Height(), 7.5, 1e-9);
  EXPECT_NEAR(onReport->Size()->Top(), 12.25, 1e-9);
  EXPECT_DOUBLE_EQ(detail->Size()->NativeLength(), band);
  EXPECT_DOUBLE_EQ(shape->Size()->Native(TBxPrintableSize::kHeight), printable);
  EXPECT_DOUBLE_EQ(onReport->Size()->Native(TBxPrintableSize::kTop), direct);
  EXPECT_DOUBLE_EQ(report->Page()->Native(TBxPage::kLeftMargin), margin);
}

// ---- band slotTypes and naming ----

TEST_F(BxBandsTest, BandSlotsCreateAndDestroyTheirBands) {
  std::unique_ptr<TCustomBrisaRep> report(NewReport());
  TBrisaRepBands& bands = *report->Bands();
  // Slot 5 has no entry. Further down, it is shown to make no band.
  const std::map<int, TBxBandType> slotTypes{{1, rbTitle},    {2, rbPageHeader}, {3, rbColumnHeader},
                                         {4, rbDetail},   {6, rbPageFooter}, {7, rbSummary}};
  for (auto [index, type] : slotTypes) {
    EXPECT_FALSE(bands.GetHasBand(index)) << index;
    bands.SetHasBand(index, true);
    ASSERT_TRUE(bands.GetHasBand(index)) << index;
    EXPECT_EQ(bands.GetBand(index)->BandType(), type);
    TBxCustomBand* first = bands.GetBand(index);
    // A second true on the same slot adds no band.
    bands.SetHasBand(index, true);  // one is enough
    EXPECT_EQ(report->BandList().size(), 1u);
    // The report and that one band are owner_'s only components.
    EXPECT_EQ(owner_->ComponentCount(), 2);  // the report and the band
    bands.SetHasBand(index, false);
    EXPECT_FALSE(bands.GetHasBand(index));
    // Turning the slot off destroys the band, so its name (type name plus 1) is no longer found.
    EXPECT_EQ(owner_->FindComponent(bx::BandTypeName(type) + u"1"), nullptr) << "destroyed";
    (void)first;
  }
  bands.SetHasTitle(true);
  bands.SetHasDetail(true);
  EXPECT_EQ(bands.TitleBand()->BandType(), rbTitle);
  EXPECT_EQ(bands.DetailBand()->BandType(), rbDetail);
  EXPECT_EQ(bands.SummaryBand(), nullptr);
  // Slot 5 ignores the request: there is no column footer and the list keeps its two bands.
  bands.SetHasBand(5, true);
  EXPECT_FALSE(bands.GetHasBand(5));
  EXPECT_EQ(bands.ColumnFooterBand(), nullptr);
  EXPECT_EQ(report->BandList().size(), 2u);
}

TEST_F(BxBandsTest, CreateBandNamesAfterTheTypeWithTheFirstFreeNumber) {
  std::unique_ptr<TCustomBrisaRep> report(NewReport());
  // A component of owner_ already holds TitleBand2, so titles are numbered 1, 3, 4.
  auto* taken = new TComponent(owner_.get());
  taken->SetName(u"TitleBand2");
  EXPECT_EQ(report->CreateBand(rbTitle)->Name(), u"TitleBand1");
  EXPECT_EQ(report->CreateBand(rbTitle)->Name(), u"TitleBand3");
  EXPECT_EQ(report->CreateBand(rbDetail)->Name(), u"DetailBand1");
  EXPECT_EQ(report->CreateBand(rbTitle)->Name(), u"TitleBand4");
  // Bands of an owned report are owned by the report's owner.
  EXPECT_EQ(report->CreateBand(rbColumnHeader)->Owner(), owner_.get());
  // A report without an owner owns its bands.
  TCustomBrisaRep alone(nullptr);
  TBxBand* band = alone.CreateBand(rbSummary);
  EXPECT_EQ(band->Owner(), &alone);
  EXPECT_EQ(band->Name(), u"SummaryBand1");
  EXPECT_EQ(alone.CreateBand(rbSummary)->Name(), u"SummaryBand2");
}

TEST_F(BxBandsTest, TypeTexts) {
  const char16_t* captions[] = {u"Title",        u"Page Header",  u"Detail",     u"Page Footer",
                                u"Summary",      u"Group Header", u"Group Footer", u"Sub Detail",
                                u"Column Header", u"Overlay",     u"Wild",       u"Child"};
  // The loop indexes the caption array by type value, so it relies on types running from rbTitle
  // at 0 to rbChild at 11.
  for (int t = rbTitle; t <= rbChild; ++t) {
    EXPECT_EQ(bx::BandTypeCaption(TBxBandType(t)), captions[t]);
    String stem = captions[t];
    stem.erase(std::remove(stem.begin(), stem.end(), u' '), stem.end());
    // The name is the caption without spaces plus "Band": "Page Header" gives "PageHeaderBand". A
    // value outside the types gives an empty name.
    EXPECT_EQ(bx::BandTypeName(TBxBandType(t)), stem + u"Band");
  }
  EXPECT_EQ(bx::BandTypeName(TBxBandType(99)), u"");
}

// ---- child and linked bands ----

TEST_F(BxBandsTest, HasChildOffHandsTheGrandchildToTheBand) {
  std::unique_ptr<TCustomBrisaRep> report(NewReport());
  TBxBand* detail = report->CreateBand(rbDetail);
  TBxChildBand* child = ChildOf(detail);
  TBxChildBand* grandChild = ChildOf(child);
  // A new child prints after its parent and belongs to the report's owner.
  EXPECT_EQ(child->PrintOrder(), cboAfterParent);
  EXPECT_EQ(child->Owner(), owner_.get());
  EXPECT_EQ(report->BandList().size(), 3u);
  // Turning HasChild off removes only the direct child. The grandchild moves up under the band.
  detail->SetHasChild(false);
  EXPECT_EQ(grandChild->ParentBand(), detail);
  EXPECT_EQ(detail->ChildBand(), grandChild);
  EXPECT_EQ(report->BandList(), (std::vector<TBxCustomBand*>{detail, grandChild}));
  // owner_ now holds the report, the detail and the grandchild, since the child is gone.
  EXPECT_EQ(owner_->ComponentCount(), 3);
  // A child band off any report keeps no parent band.
  TBxChildBand loose(nullptr);
  // The parent band is refused because the child is on no report.
  loose.SetParentBand(detail);
  EXPECT_EQ(loose.ParentBand(), nullptr);
}

TEST_F(BxBandsTest, CircularChainsAreRefusedInAnyOrder) {
  std::unique_ptr<TCustomBrisaRep> report(NewReport());
  TBxBand* a = report->CreateBand(rbDetail);
  TBxBand* b = report->CreateBand(rbDetail);
  TBxBand* c = report->CreateBand(rbDetail);
  TBxBand* bands[] = {a, b, c};
  // Every order of setting the ring a -> b -> c -> a: the last link refused.
  int orders[][3] = {{0, 1, 2}, {2, 0, 1}, {1, 2, 0}, {2, 1, 0}};
  for (auto& order : orders) {
    for (TBxBand* band : bands) band->SetLinkBand(nullptr);
    // Each band links to the next around the ring, set in this case's order after clearing every
    // link.
    for (int k = 0; k < 3; ++k) bands[order[k]]->SetLinkBand(bands[(order[k] + 1) % 3]);
    int links = 0;
    for (TBxBand* band : bands) links += band->LinkBand() != nullptr;
    EXPECT_EQ(links, 2);
    // Whichever link would close the ring is the one left unset.
    EXPECT_EQ(bands[order[2]]->LinkBand(), nullptr);
  }
  a->SetLinkBand(a);
  // A band cannot link to itself.
  EXPECT_NE(a->LinkBand(), a);

  TBxChildBand* c1 = ChildOf(a);
  TBxChildBand* c2 = ChildOf(c1);
  // c2 is c1's child, so making it c1's parent would close a loop and is refused. So is c1 as its
  // own parent.
  c1->SetParentBand(c2);
  EXPECT_EQ(c1->ParentBand(), a);
  c1->SetParentBand(c1);
  EXPECT_EQ(c1->ParentBand(), a);
  // Moving c2 onto b also makes it b's child band.
  c2->SetParentBand(b);  // not a ring
  EXPECT_EQ(c2->ParentBand(), b);
  EXPECT_EQ(b->ChildBand(), c2);
}

TEST_F(BxBandsTest, DestroyingAReferencedBandClearsTheReferences) {
  std::unique_ptr<TCustomBrisaRep> report(NewReport());
  TBxBand* a = report->CreateBand(rbTitle);
  TBxBand* b = report->CreateBand(rbDetail);
  TBxChildBand* child = ChildOf(b);
  TBxChildBand* grandChild = ChildOf(child);
  a->SetLinkBand(b);
  child->SetLinkBand(a);
  // Deleting b clears a's link to it and the child's parent. The grandchild keeps child as its
  // parent but now has no root.
  delete b;
  EXPECT_EQ(a->LinkBand(), nullptr);
  EXPECT_EQ(child->ParentBand(), nullptr);
  EXPECT_EQ(grandChild->ParentBand(), child);
  EXPECT_EQ(grandChild->RootBand(), nullptr);
  // Child and grandchild stay in the list behind a.
  EXPECT_EQ(report->BandList(), (std::vector<TBxCustomBand*>{a, child, grandChild}));
  delete child;
  EXPECT_EQ(grandChild->ParentBand(), nullptr);
  EXPECT_EQ(report->BandList(), (std::vector<TBxCustomBand*>{a, grandChild}));
  // Children without a root lay out by their own child type.
  ExpectLaidOut(*report, "after destroying");
}

// ---- sizes ----

TEST_F(BxBandsTest, UserResizeStoresTheHeightAndKeepsTheReportsWidth) {
  std::unique_ptr<TCustomBrisaRep> report(NewReport());
  TBxBand* title = report->CreateBand(rbTitle);
  TBxBand* detail = report->CreateBand(rbDetail);
  // After this paint the report reads as unmodified, so the resize below is what sets Modified.
  report->Paint(*std::make_unique<TBitmap>(1, 1)->Canvas());
  EXPECT_FALSE(report->Modified());
  // Width 123 is ignored and the band keeps the margin width, 718. The height of 77 pixels is
  // stored as 77 × 254 / 96 ≈ 203.7 native.
  title->SetBounds(title->Left(), title->Top(), 123, 77);
  EXPECT_EQ(title->Height(), 77);
  EXPECT_EQ(title->Width(), 718);
  EXPECT_NEAR(title->Size()->NativeLength(), 77 * 254.0 / 96, 1e-9);
  EXPECT_EQ(title->Size()->Units(), TBxUnit::MM);
  // The detail moves down to sit directly under the taller title.
  EXPECT_EQ(detail->Top(), 38 + 77);
  EXPECT_TRUE(report->Modified());
  // A move alone sets the place but not the size.
  title->SetBounds(5, 6, 1, title->Height());
  EXPECT_EQ(title->Left(), 5);
  EXPECT_EQ(title->Width(), 718);
}

TEST_F(BxBandsTest, LoadingKeepsTheLoadedHeight) {
  TBxBand band(nullptr);
  // A new band is 40 pixels high.
  EXPECT_EQ(band.Height(), 40);
  band.BeginLoading();
  // While loading, SetBounds only records the height in LoadedHeight. Height stays 40 until Loaded
  // applies the last value recorded, 90.
  band.SetBounds(0, 0, 300, 40);
  EXPECT_EQ(band.LoadedHeight, 40);
  band.SetBounds(0, 0, 300, 90);
  EXPECT_EQ(band.LoadedHeight, 90);
  EXPECT_EQ(band.Height(), 40);
  band.Loaded();
  EXPECT_EQ(band.Height(), 90);
  EXPECT_NEAR(band.Size()->NativeLength(), 90 * 254.0 / 96, 1e-9);
}

TEST_F(BxBandsTest, AddPrintablePlacesNewOnesToTheRight) {
  std::unique_ptr<TCustomBrisaRep> report(NewReport());
  TBxBand* band = report->CreateBand(rbDetail);
  TBxPrintable* first = band->AddPrintable(ShapeClass());
  // The first shape is placed at 20 with width 10.
  EXPECT_EQ(first->Left(), 20);
  EXPECT_EQ(first->Width(), 10);
  EXPECT_EQ(first->Owner(), owner_.get());
  EXPECT_EQ(first->Parent(), band);
  // Each new printable goes 10 pixels past the rightmost right edge: 30 + 10 = 40. After the first
  // moves to 100 with width 50, it is 150 + 10 = 160.
  EXPECT_EQ(band->AddPrintable(ShapeClass())->Left(), 40);
  first->SetBounds(100, 0, 50, 10);
  EXPECT_EQ(band->AddPrintable(ShapeClass())->Left(), 160);
  // An empty class reference makes no printable.
  EXPECT_EQ(band->AddPrintable(TBxClassRef<TBxPrintable>{}), nullptr);
}

// ---- loading ----

struct Built {
  // Owner holds the report, so Report stays valid as long as the Built value lives.
  std::unique_ptr<TComponent> Owner = std::make_unique<TComponent>(nullptr);
  TCustomBrisaRep* Report = nullptr;
};

// The same report in code, inside the loading state or not.
Built BuildReport(bool loading) {
  Built built;
  built.Report = new TCustomBrisaRep(built.Owner.get());
  TCustomBrisaRep& report = *built.Report;
  std::vector<TBxCustomBand*> made;
  // In loading mode the report and every band begin loading before setup. The bands finish loading
  // before the report does.
  if (loading) report.BeginLoading();
  report.Page()->SetColumns(2);
  report.SetZoom(75);
  // Each band gets its type before it joins the report, and its height afterwards.
  auto band = [&](TBxBandType type, double height) {
    auto* b = new TBxBand(built.Owner.get());
    if (loading) b->BeginLoading();
    b->SetBandType(type);
    b->SetParent(&report);
    b->Size()->SetHeight(height);
    made.push_back(b);
    return b;
  };
  band(rbSummary, 12);
  TBxBand* detail = band(rbDetail, 7);
  band(rbPageHeader, 15);
  band(rbTitle, 30);
  auto* child = new TBxChildBand(built.Owner.get());
  if (loading) child->BeginLoading();
  child->SetParent(&report);
  // The child joins the report before it takes its parent band.
  child->SetParentBand(detail);
  child->Size()->SetHeight(21);
  made.push_back(child);
  if (loading) {
    for (TBxCustomBand* b : made) b->Loaded();
    report.Loaded();
  }
  return built;
}

TEST_F(BxBandsTest, ALayoutBuiltWithAndWithoutLoadingIsTheSame) {
  Built plain = BuildReport(false);
  Built loaded = BuildReport(true);
  const auto& a = plain.Report->BandList();
  const auto& b = loaded.Report->BandList();
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(a.size(), 5u);
  // Created as summary, detail, header, title, child, the bands list as header, title, summary,
  // detail, child.
  EXPECT_EQ(TypesOf(*plain.Report), (std::vector<TBxBandType>{rbPageHeader, rbTitle, rbSummary, rbDetail, rbChild}));
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i]->BandType(), b[i]->BandType()) << i;
    EXPECT_EQ(a[i]->BoundsRect(), b[i]->BoundsRect()) << i;
    EXPECT_DOUBLE_EQ(a[i]->Size()->NativeLength(), b[i]->Size()->NativeLength()) << i;
    EXPECT_DOUBLE_EQ(a[i]->Size()->NativeWidth(), b[i]->Size()->NativeWidth()) << i;
  }
  ExpectLaidOut(*loaded.Report, "loaded");
}

// ---- design-time face ----

// The report and its bands drawn as the designer shows them.
QImage DesignFace(TCustomBrisaRep& report) {
  // The report is painted first. Each band is then painted on its own gray image of its size and
  // drawn at its place, covering the report's face.
  QImage image(report.Width(), report.Height(), QImage::Format_RGB32);
  image.fill(Qt::gray);
  {
    TQtCanvas canvas(&image, gfx::ScreenDeviceCaps());
    report.Paint(canvas);
  }
  QPainter painter(&image);
  for (TBxCustomBand* band : report.BandList()) {
    QImage face(band->Width(), band->Height(), QImage::Format_RGB32);
    face.fill(Qt::gray);
    {
      TQtCanvas canvas(&face, gfx::ScreenDeviceCaps());
      band->Paint(canvas);
    }
    painter.drawImage(band->Left(), band->Top(), face);
  }
  return image;
}

TEST_F(BxBandsTest, DesignFaceOfBandsAtTwoZooms) {
  std::unique_ptr<TCustomBrisaRep> report(NewReport());
  report->CreateBand(rbPageHeader);
  TBxBand* title = report->CreateBand(rbTitle);
  title->Size()->SetHeight(20);
  TBxBand* detail = report->CreateBand(rbDetail);
  detail->Frame()->SetDrawTop(true);
  detail->Frame()->SetDrawBottom(true);
  detail->Frame()->SetWidth(3);
  ChildOf(detail);
  report->CreateBand(rbPageFooter);
  report->Page()->SetColumns(2);
  // The same bands are checked at 100 % and again at 60 %.
  for (int zoom : {100, 60}) {
    report->SetZoom(zoom);
    QImage face = DesignFace(*report);
    EXPECT_TRUE(bxtest::SaveScreenshot(face, QString("bands-face-%1.png").arg(zoom)));
    for (TBxCustomBand* band : report->BandList()) {
      // The caption sits at the bottom left; the outline runs along the top.
      QRect caption(band->Left() + 2, band->Top() + band->Height() / 2, 30, band->Height() / 2 - 2);
      EXPECT_GT(bxtest::InkIn(face, caption), 0) << zoom << " " << band->BandType();
      int outline = 0;
      // Any pixel on the band's top row that is not pure white counts toward the outline.
      for (int x = band->Left(); x < band->Left() + band->Width(); ++x)
        outline += qGray(face.pixel(x, band->Top())) < 255;
      EXPECT_GT(outline, band->Width() / 4) << zoom;  // dotted
    }
    // The detail's frame: a thick line under its top edge.
    int frameInk = 0;
    // With a frame 3 wide, rows 1 to 3 below the detail's top at mid-width are checked for a pixel
    // darker than 80.
    for (int y = detail->Top() + 1; y < detail->Top() + 4; ++y)
      frameInk += qGray(face.pixel(detail->Left() + detail->Width() / 2, y)) < 80;
    EXPECT_GT(frameInk, 0) << zoom;
  }
}

}  // namespace
