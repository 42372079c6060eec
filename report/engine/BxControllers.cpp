// The detail loop of a controller and its group operations.
#include "report/engine/BxControllers.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/data/Params.h"
#include "platform/os/FormatSettings.h"
#include "report/engine/BrisaRpt.h"

void bx::ProcessThreadMessages() {
  // A report thread has no queue of its own: its messages (progress, pages)
  // are posted to the user-interface thread, which pumps them there.
  if (!QCoreApplication::instance()) return;
  QThread* thread = QThread::currentThread();
  if (!thread || !thread->eventDispatcher()) return;
  QCoreApplication::processEvents();
}

TBxController::~TBxController() = default;

// ---- properties ----

namespace {

// Keeps a reference and asks to be told when its component goes.
template <class T>
void Refer(TComponent* self, T*& slot, T* value) {
  slot = value;
  if (value) value->FreeNotification(self);
}

}  // namespace

void TBxController::SetDataSet(TDataSet* value) { Refer(this, data_set_, value); }
void TBxController::SetDetail(TBxCustomBand* value) { Refer(this, detail_, value); }
void TBxController::SetHeader(TBxCustomBand* value) { Refer(this, header_, value); }
void TBxController::SetFooter(TBxCustomBand* value) { Refer(this, footer_, value); }

void TBxController::Notification(TComponent* component, TOperation operation) {
  TBxCustomController::Notification(component, operation);
  if (operation != opRemove) return;
  if (component == data_set_) data_set_ = nullptr;
  if (component == detail_) detail_ = nullptr;
  if (component == header_) header_ = nullptr;
  if (component == footer_) footer_ = nullptr;
}

// ---- lists ----

std::vector<TBxGroup*> TBxController::Groups() const {
  std::vector<TBxGroup*> groups;
  for (TComponent* component : GroupList)
    if (auto* group = dynamic_cast<TBxGroup*>(component)) groups.push_back(group);
  return groups;
}

void TBxController::RegisterBands() {
  TCustomBrisaRep* report = ParentReport();
  if (!report) return;
  const std::vector<TBxGroup*> groups = Groups();
  report->RegisterBandChain(header_);
  for (TBxGroup* group : groups) report->RegisterBandChain(group);
  for (TBxCustomController* controller : PrintBeforeList) controller->RegisterBands();
  report->RegisterBandChain(detail_);
  for (TBxCustomController* controller : PrintAfterList) controller->RegisterBands();
  for (auto it = groups.rbegin(); it != groups.rend(); ++it) report->RegisterBandChain((*it)->FooterBand());
  report->RegisterBandChain(footer_);
}

void TBxController::RegisterDataSets() {
  TCustomBrisaRep* report = ParentReport();
  if (!data_set_ || !data_set_->Active() || !report || !report->AllDataSets()) return;
  TBxDataSetList& list = *report->AllDataSets();
  if (std::find(list.begin(), list.end(), data_set_) == list.end()) list.push_back(data_set_);
}

void TBxController::Prepare() {
  TBxCustomController::Prepare();
  UpdateSQLParams = false;
  TParams* params = QueryParams();
  TCustomBrisaRep* report = ParentReport();
  if (!params || !report || !report->Functions()) return;
  for (int i = 0; i < params->Count() && !UpdateSQLParams; ++i)
    UpdateSQLParams = report->Functions()->IndexOf(params->Items(i).Name()) >= 0;
}

// ---- parameters from the environment ----

bool bx::SetParamFromValue(TParam& param, const TBxEvResult& value) {
  switch (param.DataType()) {
    case ftString:
      if (value.Kind != resString) return false;
      param.SetAsString(value.StringVal);
      return true;
    case ftWideString:
      if (value.Kind != resString) return false;
      param.SetAsWideString(value.StringVal);
      return true;
    case ftFixedChar:
    case ftFixedWideChar:
      if (value.Kind != resString) return false;
      param.SetValue(Variant(value.StringVal));
      return true;
    // A number the parameter's type cannot hold would reach the query cut
    // down to another number: such a value is not of the parameter's kind.
    case ftSmallint:
      if (value.Kind != resInt || value.intResult < INT16_MIN || value.intResult > INT16_MAX) return false;
      param.SetAsSmallInt(int16_t(value.intResult));
      return true;
    case ftInteger:
      if (value.Kind != resInt) return false;
      param.SetAsInteger(value.intResult);
      return true;
    case ftWord:
      if (value.Kind != resInt || value.intResult < 0 || value.intResult > UINT16_MAX) return false;
      param.SetValue(Variant(int(value.intResult)));
      return true;
    case ftBoolean:
      if (value.Kind != resBool) return false;
      param.SetAsBoolean(value.booResult);
      return true;
    // An infinite or undefined number has no text the query could take.
    case ftFloat:
      if (value.Kind != resDouble || !std::isfinite(value.dblResult)) return false;
      param.SetAsFloat(value.dblResult);
      return true;
    case ftCurrency:
      if (value.Kind != resDouble || !std::isfinite(value.dblResult)) return false;
      param.SetAsCurrency(value.dblResult);
      return true;
    case ftBCD:
      if (value.Kind != resDouble || !std::isfinite(value.dblResult)) return false;
      param.SetValue(Variant(value.dblResult));
      return true;
    case ftDate:
    case ftTime:
    case ftDateTime: {
      if (value.Kind != resString) return false;
      const TFormatSettings settings = DefaultFormatSettings();
      TDateTime converted = 0;
      const TFieldType type = param.DataType();
      const bool ok = type == ftDate   ? TryStrToDate(value.StringVal, converted, settings)
                      : type == ftTime ? TryStrToTime(value.StringVal, converted, settings)
                                       : TryStrToDateTime(value.StringVal, converted, settings);
      if (!ok) return false;
      if (type == ftDate) param.SetAsDate(converted);
      else if (type == ftTime) param.SetAsTime(converted);
      else param.SetAsDateTime(converted);
      return true;
    }
    default:
      return false;
  }
}

TParams* TBxController::QueryParams() const {
  if (!data_set_) return nullptr;
  TParams* params = data_set_->PSGetParams();
  return params && params->Count() > 0 ? params : nullptr;
}

void TBxController::TransferParams() {
  TCustomBrisaRep* report = ParentReport();
  TBxEvEnvironment* environment = report ? report->Functions() : nullptr;
  data_set_->Close();
  // The parameters only take values: the statement's text stays as it is,
  // so no entry can change what the query does.
  if (TParams* params = QueryParams(); params && environment)
    for (int i = 0; i < params->Count(); ++i) {
      TParam& param = params->Items(i);
      if (environment->IndexOf(param.Name()) < 0) continue;
      // Entries are typed by users: one that cannot be evaluated leaves
      // its parameter as it was, like a value of the wrong kind.
      try {
        bx::SetParamFromValue(param, environment->Value(param.Name()));
      } catch (const std::exception&) {
      }
    }
  data_set_->Open();
}

// ---- the groups ----

void TBxController::OpenGroupsFrom(const std::vector<TBxGroup*>& groups, size_t from) {
  for (size_t i = from; i < groups.size(); ++i) groups[i]->Open();
}

bool TBxController::EvaluateGroupBreaks() {
  const std::vector<TBxGroup*> groups = Groups();
  for (size_t i = 0; i < groups.size(); ++i)
    if (groups[i]->TestBreak()) {
      OpenGroupsFrom(groups, i + 1);
      return true;
    }
  return false;
}

void TBxController::PrintGroupHeaders() {
  TCustomBrisaRep* report = ParentReport();
  if (!report) return;
  for (TBxGroup* group : Groups()) {
    if (!group->FReprint) continue;
    report->PlaceBand(group);
    group->SetInGroup(true);
    group->PrintPageNumber = report->PageNumber;
  }
}

void TBxController::PrintGroupFooters() {
  TCustomBrisaRep* report = ParentReport();
  if (!report) return;
  const std::vector<TBxGroup*> groups = Groups();
  for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
    TBxGroup* group = *it;
    if (!group->FReprint) continue;
    if (group->FooterBand()) report->PlaceBand(group->FooterBand());
    group->SetInGroup(false);
  }
}

void TBxController::ReprintGroupHeaders() {
  const std::vector<TBxGroup*> groups = Groups();
  // The break came while group bands of this level are being printed.
  for (TBxGroup* group : groups)
    if (group->FReprint) return;
  for (TBxCustomController* controller : std::vector<TBxCustomController*>(PrintBeforeList))
    controller->ReprintGroupHeaders();
  for (size_t i = 0; i < groups.size(); ++i)
    if (groups[i]->TestReprint()) {
      OpenGroupsFrom(groups, i + 1);
      PrintGroupHeaders();
      break;
    }
  for (TBxCustomController* controller : std::vector<TBxCustomController*>(PrintAfterList))
    controller->ReprintGroupHeaders();
}

// ---- the loop ----

void TBxController::PrintEmpty() {
  TCustomBrisaRep* report = ParentReport();
  if (report) report->PlaceBand(header_);
  PrintBeforeControllers();
  if (report) report->PlaceBand(detail_);
  PrintAfterControllers();
  if (report) report->PlaceBand(footer_);
}

bool TBxController::NeedData() {
  bool more = false;
  if (OnNeedData) OnNeedData(SelfCheck(), more);
  return more;
}

bool TBxController::RunCancelled() const {
  TCustomBrisaRep* report = ParentReport();
  if (!report) return true;
  if (report->Cancelled) return true;
  TBxPrinter* printer = report->BxPrinter();
  return printer && printer->Cancelled();
}

void TBxController::Execute() {
  for (TBxGroup* group : Groups()) group->HasResult = false;
  int64_t recordCount = 1;
  TCustomBrisaRep* report = ParentReport();
  // The detail band counts records for aggregates only once there is one:
  // printed once for an empty level it must not count (a run before may
  // have left it counting).
  if (detail_) detail_->SetNotifyController(nullptr);
  // A level its master runs after the run was cancelled (a sub-detail
  // after the one that saw the cancel) prints nothing at all.
  if (report && RunCancelled()) return;
  // A data set that is closed (or gone) and no handler: an empty level.
  const bool hasData = data_set_ && data_set_->Active();
  if ((!hasData && !OnNeedData) || !report) {
    if (report && PrintIfEmpty()) PrintEmpty();
    return;
  }
  auto* brisaRep = dynamic_cast<TBrisaRep*>(report);
  bool more = true;
  if (hasData) {
    if (UpdateSQLParams) TransferParams();
    data_set_->First();
    more = !data_set_->Eof();
    if (brisaRep) recordCount = brisaRep->RecordCount();
    if (!more && PrintIfEmpty()) PrintEmpty();
  } else {
    OnNeedData(SelfCheck(), more);
  }
  detail_number_ = 0;
  if (detail_) detail_->SetNotifyController(this);
  if (!more) return;
  bx::ProcessThreadMessages();
  if (RunCancelled()) return;
  if (header_) {
    report->PlaceBand(header_);
    if (SelfCheck() == report) report->NoForceNewPage = true;
  }
  if (SelfCheck() == report) {
    TBxCustomBand* columnHeader = report->Bands()->ColumnHeaderBand();
    if (columnHeader && columnHeader->Enabled() && (report->PageNumber < 2 || report->RunState().CompositeRun)) {
      report->PlaceBand(columnHeader);
      report->NoForceNewPage = true;
    }
  }
  EvaluateGroupBreaks();
  // Only the report's own loop starts afresh: a sub-detail's loop must not
  // drop a stop asked for while its master's record prints.
  if (SelfCheck() == report) report->UserCancel = false;
  // Progress goes to the printer only for the report's own data level.
  // A data set that cannot count its records answers a negative count:
  // no percentage can be made of it either.
  const bool reportsProgress = brisaRep && hasData && brisaRep->DataSet() == data_set_ && recordCount > 0;
  while (more) {
    bx::ProcessThreadMessages();
    // A cancelled run ends here: no footers, no summary.
    if (RunCancelled()) return;
    bx::SetCurrentDetailNumber(detail_number_);
    ++detail_number_;
    PrintGroupHeaders();
    PrintBeforeControllers();
    report->PlaceBand(detail_);
    PrintAfterControllers();
    // Cancelled while this record printed: no footer of a break follows.
    if (RunCancelled()) return;
    // The data set may have gone while its records were printed.
    TDataSet* dataSet = hasData ? data_set_ : nullptr;
    if (hasData && !dataSet) {
      more = false;
    } else if (dataSet) {
      dataSet->Next();
      more = !dataSet->Eof();
    } else {
      more = NeedData();
    }
    // A data set that went takes its fields with it: the groups are not
    // evaluated over it again and only close.
    if (hasData && !data_set_) {
      for (TBxGroup* group : Groups()) group->FReprint = false;
    } else if (EvaluateGroupBreaks()) {
      // Footers see the last record of the old group. At the end of the
      // data the data set still stands on it (a value that changes with
      // the page, say, breaks there): stepping back would show the one
      // before.
      const bool stepBack = more && dataSet && data_set_;
      if (stepBack) data_set_->Prior();
      PrintGroupFooters();
      if (stepBack && data_set_) data_set_->Next();
    }
    if (reportsProgress && report->BxPrinter())
      report->BxPrinter()->SetProgress(int(int64_t(detail_number_) * 100 / recordCount));
    const bool hadMore = more;
    more = more && !report->UserCancel;
    if (report->PagesInPreview > 0 && report->BxPrinter())
      more = more && report->BxPrinter()->PageNumber() <= report->PagesInPreview;
    // Stopped early, the data set is on a record that was not printed: the
    // last footers and the footer band see the last one that was.
    if (hadMore && !more && dataSet && data_set_) data_set_->Prior();
  }
  // The groups whose footers the last break printed are closed; the others
  // get their footers now.
  for (TBxGroup* group : Groups()) group->FReprint = !group->FReprint;
  PrintGroupFooters();
  if (footer_) {
    if (report->PageNumber == 0) report->NewPage();
    if (footer_->Size()->NativeLength() > report->AvailableSpace()) report->NewColumn();
    report->PlaceBand(footer_);
  }
}
