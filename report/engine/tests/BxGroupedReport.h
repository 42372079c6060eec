// A grouped record report of the kind the register prints, built in code
// over the framework's in-memory data set (or over a data set the caller
// gives, holding the same columns), shared by the report tests and the
// report-run benchmark: a title; a page header with the date; two group
// levels (region, then department) whose headers print the group values; a
// detail of four data texts (number, name, amount, a memo note); group
// footers with totals; a summary with grand totals; a page footer with
// "page n". Every band has a fixed height, so the pages follow from the
// rows alone (`Model`).
#pragma once

#include <memory>
#include <vector>

#include "platform/data/tests/MemDataSet.h"
#include "platform/os/FormatSettings.h"
#include "report/engine/BrisaRpt.h"
#include "report/engine/BxControllers.h"
#include "report/engine/BxCtrlsData.h"

namespace bxtest {

class GroupedReport {
 public:
  // Band heights in 0.1 mm; the page is A4 with margins of 100.
  static constexpr int kTitle = 200, kPageHeader = 100, kRegion = 80, kDept = 60, kDetail = 50, kFooter = 60,
                       kSummary = 120, kPageFooter = 60;
  static constexpr int kTop = 100, kBottom = 2970 - 100;
  static constexpr const char16_t* kAmountMask = u"#,##0.00";

  struct Row {
    int Id;
    String Region;
    int Dept;
    String Name;
    double Amount;
    String Note;
  };

  // `rows` rows in ten regions of up to four departments each, sorted by
  // both, with Hungarian names and notes.
  static std::vector<Row> Rows(int rows) {
    std::vector<Row> out;
    static const char16_t* const kNames[] = {u"Ács", u"Bőrös", u"Cipész", u"Dűlőőr", u"Esztergályos", u"Fűtő"};
    for (int i = 0; i < rows; ++i) {
      const int region = i * 10 / rows;
      const int dept = (i * 40 / rows) % 4;
      out.push_back({i + 1, u"Régió " + os::IntToStr(region + 1), dept + 1,
                     String(kNames[i % 6]) + u" " + os::IntToStr(i + 1), double((i * 7919) % 100000) / 100.0,
                     u"Megjegyzés " + os::IntToStr(i % 97)});
    }
    return out;
  }

  // Over an in-memory copy of `rows`, or over `source` (an open data set
  // with the columns ID, REGION, DEPT, NAME, AMOUNT and NOTE) when given.
  GroupedReport(const std::vector<Row>& rows, TComponent* owner, TDataSet* source = nullptr) {
    if (!source) {
      data_ = std::make_unique<memds::TMemDataSet>(std::vector<memds::Column>{{u"ID", ftInteger},
                                                                              {u"REGION", ftString, 20},
                                                                              {u"DEPT", ftInteger},
                                                                              {u"NAME", ftString, 40},
                                                                              {u"AMOUNT", ftFloat},
                                                                              {u"NOTE", ftMemo}},
                                                   u"Codes");
      for (const Row& r : rows) data_->AddRow({r.Id, r.Region, r.Dept, r.Name, r.Amount, r.Note});
      data_->Open();
      source = data_.get();
    }
    source_ = source;
    owner_ = owner;
    report_ = new TBrisaRep(owner);
    TBrisaRep& rep = *report_;
    rep.SetUnits(TBxUnit::Native);
    for (int m : {TBxPage::kTopMargin, TBxPage::kBottomMargin, TBxPage::kLeftMargin, TBxPage::kRightMargin})
      rep.Page()->SetValue(m, 100);
    rep.SetDataSet(source_);
    rep.SetReportTitle(u"Foglalkozások");

    Label(Band(rbTitle, kTitle), u"Foglalkozások jegyzéke", 0);
    TBxCustomBand* header = Band(rbPageHeader, kPageHeader);
    Label(header, u"Kelt:", 0);
    Control<TBxSysData>(header, 300)->SetData(bxsDate);

    TBxGroup* region = Group(u"GroupRegion", u"REGION", kRegion);
    DBText(region, u"REGION", 0);
    TBxCustomBand* regionFooter = GroupFooter(region, kFooter);
    TBxGroup* dept = Group(u"GroupDept", u"DEPT", kDept);
    DBText(dept, u"DEPT", 100)->SetMask(u"\"Osztály \"0");

    TBxCustomBand* detail = Band(rbDetail, kDetail);
    DBText(detail, u"ID", 0);
    DBText(detail, u"NAME", 200);
    DBText(detail, u"AMOUNT", 700)->SetMask(kAmountMask);
    TBxDBText* note = DBText(detail, u"NOTE", 1100);
    note->SetAutoSize(false);
    note->Size()->SetWidth(800);
    note->SetAutoStretch(true);

    TBxCustomBand* deptFooter = GroupFooter(dept, kFooter);
    Total(deptFooter, u"COUNT()", u"0", 100, true);
    Total(deptFooter, u"SUM(AMOUNT)", kAmountMask, 700, true);
    Total(regionFooter, u"COUNT()", u"0", 0, true);
    Total(regionFooter, u"SUM(AMOUNT)", kAmountMask, 700, true);
    TBxCustomBand* summary = Band(rbSummary, kSummary);
    Total(summary, u"COUNT()", u"0", 0, false);
    Total(summary, u"SUM(AMOUNT)", kAmountMask, 700, false);

    TBxCustomBand* footer = Band(rbPageFooter, kPageFooter);
    auto* page = Control<TBxSysData>(footer, 800);
    page->SetData(bxsPageNumber);
    page->SetText(u"page ");
  }

  TBrisaRep& Report() const { return *report_; }
  TDataSet& Data() const { return *source_; }

  // The texts of every page, computed from the rows the way the run lays
  // the bands down; `date` is the page header's date text.
  static std::vector<std::vector<String>> Model(const std::vector<Row>& rows, const TFormatSettings& settings,
                                               const String& date) {
    std::vector<std::vector<String>> pages;
    int y = 0;
    const int body = kBottom - kPageFooter;
    auto newPage = [&] {
      if (!pages.empty()) pages.back().push_back(u"page " + os::IntToStr(int64_t(pages.size())));
      pages.emplace_back(std::vector<String>{u"Kelt:", date});
      y = kTop + kPageHeader;
    };
    auto place = [&](int height, std::vector<String> texts) {
      if (pages.empty() || y + height > body) newPage();
      for (String& t : texts) pages.back().push_back(std::move(t));
      y += height;
    };
    auto money = [&](double v) { return FormatFloat(kAmountMask, v, settings); };
    place(kTitle, {u"Foglalkozások jegyzéke"});
    double regionSum = 0, deptSum = 0, total = 0;
    int regionCount = 0, deptCount = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row& r = rows[i];
      const bool newRegion = i == 0 || rows[i - 1].Region != r.Region;
      const bool newDept = newRegion || rows[i - 1].Dept != r.Dept;
      if (newRegion) place(kRegion, {r.Region});
      if (newDept) place(kDept, {u"Osztály " + os::IntToStr(r.Dept)});
      place(kDetail, {os::IntToStr(r.Id), r.Name, money(r.Amount), r.Note});
      regionSum += r.Amount, deptSum += r.Amount, total += r.Amount;
      ++regionCount, ++deptCount;
      const bool lastOfRegion = i + 1 == rows.size() || rows[i + 1].Region != r.Region;
      const bool lastOfDept = lastOfRegion || rows[i + 1].Dept != r.Dept;
      if (lastOfDept) {
        place(kFooter, {os::IntToStr(deptCount), money(deptSum)});
        deptSum = 0, deptCount = 0;
      }
      if (lastOfRegion) {
        place(kFooter, {os::IntToStr(regionCount), money(regionSum)});
        regionSum = 0, regionCount = 0;
      }
    }
    place(kSummary, {os::IntToStr(int64_t(rows.size())), money(total)});
    pages.back().push_back(u"page " + os::IntToStr(int64_t(pages.size())));
    return pages;
  }

 private:
  template <class T>
  T* Control(TWinControl* band, double left) {
    auto* control = new T(owner_);
    control->SetParent(band);
    control->Size()->SetUnits(TBxUnit::Native);
    control->Size()->SetLeft(left);
    control->Size()->SetTop(0);
    control->Size()->SetWidth(left >= 1100 ? 800 : 380);
    control->Size()->SetHeight(45);
    return control;
  }
  TBxLabel* Label(TWinControl* band, const String& caption, double left) {
    auto* label = Control<TBxLabel>(band, left);
    label->SetCaption(caption);
    return label;
  }
  TBxDBText* DBText(TWinControl* band, const String& field, double left) {
    auto* text = Control<TBxDBText>(band, left);
    text->SetDataSet(source_);
    text->SetDataField(field);
    return text;
  }
  void Total(TWinControl* band, const String& expression, const String& mask, double left, bool reset) {
    auto* total = Control<TBxExpr>(band, left);
    total->SetExpression(expression);
    total->SetMask(mask);
    total->SetResetAfterPrint(reset);
  }
  TBxCustomBand* Band(TBxBandType type, int height) {
    TBxCustomBand* band = report_->CreateBand(type);
    band->Size()->SetHeight(height);
    return band;
  }
  TBxGroup* Group(const String& name, const String& expression, int height) {
    auto* group = new TBxGroup(owner_);
    group->SetName(name);
    group->SetParent(report_);
    group->SetExpression(expression);
    group->Size()->SetHeight(height);
    return group;
  }
  TBxCustomBand* GroupFooter(TBxGroup* group, int height) {
    TBxCustomBand* footer = Band(rbGroupFooter, height);
    group->SetFooterBand(footer);
    return footer;
  }

  TComponent* owner_ = nullptr;
  std::unique_ptr<memds::TMemDataSet> data_;
  TDataSet* source_ = nullptr;
  TBrisaRep* report_ = nullptr;
};

}  // namespace bxtest
