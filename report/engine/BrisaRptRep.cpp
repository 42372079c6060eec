// The report class applications derive their reports from: a report whose
// controller walks a data set.
#include "platform/data/DataSet.h"
#include "report/engine/BrisaRpt.h"
#include "report/engine/BxControllers.h"

TBrisaRep::TBrisaRep(TComponent* owner) : TCustomBrisaRep(owner) {
  SetController(std::make_unique<TBxController>(this));
}

// A background run still uses the whole report: it ends before any part
// of it goes.
TBrisaRep::~TBrisaRep() { StopBackgroundRun(); }

TBxController* TBrisaRep::ReportController() const { return dynamic_cast<TBxController*>(Controller()); }

TDataSet* TBrisaRep::DataSet() const {
  TBxController* controller = ReportController();
  return controller ? controller->DataSet() : nullptr;
}

void TBrisaRep::SetDataSet(TDataSet* value) {
  if (TBxController* controller = ReportController()) controller->SetDataSet(value);
}

int TBrisaRep::RecordNumber() const {
  TBxController* controller = ReportController();
  return controller ? controller->DetailNumber() : 0;
}

int TBrisaRep::RecordCount() const {
  TDataSet* dataSet = DataSet();
  if (!dataSet || !dataSet->Active()) return 1;
  try {
    return dataSet->RecordCount();
  } catch (...) {
    return 1;
  }
}

void TBrisaRep::SetControllerBands() {
  TBxController* controller = ReportController();
  if (!controller || !Bands()) return;
  controller->SetDetail(Bands()->DetailBand());
  controller->SetHeader(Bands()->TitleBand());
  controller->SetFooter(Bands()->SummaryBand());
}

void TBrisaRep::RunController() {
  SetControllerBands();
  TBxController* controller = ReportController();
  if (!controller) return TCustomBrisaRep::RunController();
  controller->OnNeedData = OnNeedData;
  controller->Execute();
}
