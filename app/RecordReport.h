// The design the register's two record reports share (`TBrisaReport9` over
// the '03 table, `TBrisaReport15` over the '08 table): one A4 page of one
// record, laid out in code as the report has always been laid out.
//
// The page header carries the title; the detail band the code, the name
// and the description below their labels; the page footer the time of the
// run, the program's name with its version and the page number. Every size
// is kept in the engine's native 0.1 mm; the report shows them in
// millimetres. The code and the name print in fixed boxes (a text longer
// than its box is cut there), and the description prints as rich text in a
// box that never stretches, so a record never takes more than its page.
#pragma once

#include "engine/client/ZelDataSet.h"
#include "report/engine/BrisaRpt.h"
#include "report/engine/BxBands.h"
#include "report/engine/BxCtrlsData.h"
#include "report/engine/BxLabel.h"
#include "report/engine/BxRichText.h"

// What sets one record report apart from the other.
struct TRecordReportDesign {
  String Name;
  // The table the report walks.
  TZelTable* DataSet;
  // The page header's title.
  String Heading;
};

class TRecordReport : public TBrisaRep {
 public:
  ~TRecordReport() override;

  TBxBand* BxBand1;  // page header
  TBxBand* BxBand2;  // detail
  TBxBand* BxBand3;  // page footer
  TBxLabel* BxLabel1;
  TBxLabel* BxLabel2;
  TBxLabel* BxLabel3;
  TBxLabel* BxLabel5;
  TBxDBText* BxDBText1;
  TBxDBText* BxDBText2;
  TBxDBRichText* BxDBRichText1;
  TBxSysData* BxSysData1;
  TBxLabel* BxLabel6;
  TBxSysData* BxSysData2;
  TBxLabel* BxLabel7;

 protected:
  // Builds the report (the base's CreateNew), then lays it out.
  TRecordReport(TComponent* Owner, const TRecordReportDesign& Design);

 private:
  void LayOut(const TRecordReportDesign& Design);
};
