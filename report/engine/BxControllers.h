// The detail loop and what it drives: `TBxController` walks a data set (or
// asks an `OnNeedData` handler) record by record and prints its header, one
// detail band per record and its footer; groups (`TBxGroup`) are bands whose
// expression is evaluated for every record, a change of value closing the
// old group (footer) and opening a new one (header); controller bands
// (`TBxControllerBand`, and `TBxSubDetail` among them) carry controllers of
// their own that the master's loop runs before or after each of its detail
// bands.
//
// Every band is placed through the report (`PlaceBand`, `NewColumn`,
// `NewPage`); the report's `NewColumn` calls back `ReprintGroupHeaders` so
// that groups which ask for it show their header again on a new page.
#pragma once

#include <functional>
#include <memory>

#include "platform/data/DataSet.h"
#include "platform/data/Params.h"
#include "report/engine/BxBands.h"
#include "report/engine/BxController.h"
#include "report/engine/BxExpr.h"

class TBxGroup;

// Asked for the next record of a level driven without a data set: `more`
// says whether there is one.
using TBxOnNeedDataEvent = std::function<void(TObject* sender, bool& more)>;

namespace bx {
// Pending user-interface messages of the calling thread; nothing on a
// thread without a message queue.
void ProcessThreadMessages();
// A query parameter takes an expression value when the value's kind fits
// the parameter's data type: text types take texts; small-integer, integer
// and word take integers their range holds; boolean takes booleans; float,
// currency and BCD take finite doubles; date, time and date-time take
// texts the process's default formats convert. Answers whether it did;
// any other value leaves the parameter as it was (never cleared).
bool SetParamFromValue(TParam& param, const TBxEvResult& value);
}  // namespace bx

class TBxController : public TBxCustomController {
 public:
  using TBxCustomController::TBxCustomController;
  ~TBxController() override;

  TDataSet* DataSet() const { return data_set_; }
  void SetDataSet(TDataSet* value);
  TBxCustomBand* Detail() const { return detail_; }
  void SetDetail(TBxCustomBand* value);
  TBxCustomBand* Header() const { return header_; }
  void SetHeader(TBxCustomBand* value);
  TBxCustomBand* Footer() const { return footer_; }
  void SetFooter(TBxCustomBand* value);
  TBxOnNeedDataEvent OnNeedData;
  // Records printed by the current (or last) loop.
  int DetailNumber() const { return detail_number_; }
  // Set by `Prepare` when the data set is a parameterised query one of
  // whose parameters is named like an entry of the report's environment:
  // the loop then closes the query, gives those parameters the entries'
  // values and opens it again before its first record.
  bool UpdateSQLParams = false;

  void Execute() override;
  void Prepare() override;
  void PrintEmpty() override;
  void RegisterBands() override;
  void RegisterDataSets() override;
  void ReprintGroupHeaders() override;

  // ---- the groups ----
  // Tests the groups in order; from the first that breaks on, every group
  // takes the new value and is due (an outer break opens every inner
  // group). Answers whether any group broke.
  bool EvaluateGroupBreaks();
  void PrintGroupHeaders();
  // Innermost first, the footers of the groups that are due.
  void PrintGroupFooters();

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  // The groups of the lists, in order (only groups this layer makes).
  std::vector<TBxGroup*> Groups() const;
  // From `from` on, every group takes its value and is due.
  void OpenGroupsFrom(const std::vector<TBxGroup*>& groups, size_t from);
  // Asks the handler for another record (false without one).
  bool NeedData();
  // The data set's parameters (a parameterised query's), or null.
  TParams* QueryParams() const;
  // Closes the query, sets the parameters that entries of the report's
  // environment name from their values, and opens it again.
  void TransferParams();
  // The run's stop by the printer or by `Cancel`.
  bool RunCancelled() const;

  TDataSet* data_set_ = nullptr;
  TBxCustomBand* detail_ = nullptr;
  TBxCustomBand* header_ = nullptr;
  TBxCustomBand* footer_ = nullptr;
  int detail_number_ = 0;
};

// A band that starts a new group whenever its expression's value changes.
class TBxGroup : public TBxCustomBand, public TBxControllerGroup {
 public:
  explicit TBxGroup(TComponent* owner);
  ~TBxGroup() override;

  const String& Expression() const { return expression_; }
  void SetExpression(const String& value) { expression_ = value; }
  TBxCustomBand* FooterBand() const { return footer_band_; }
  // The band becomes a group footer.
  void SetFooterBand(TBxCustomBand* value);
  // The report or controller band whose controller owns the group; other
  // values are ignored.
  TComponent* Master() const { return master_; }
  void SetMaster(TComponent* value);
  bool ReprintOnNewPage = false;

  // ---- the group's state in a run ----
  std::unique_ptr<TBxEvaluator> Evaluator;
  TBxEvResult GroupValue;
  // The header and footer are due.
  bool FReprint = false;
  // A value was taken since the group was prepared.
  bool HasResult = false;
  // The page the header was printed on last.
  int PrintPageNumber = 1;
  void SetInGroup(bool value) { in_group_ = value; }

  // The expression's value at the current record; an error value when the
  // group is not prepared.
  TBxEvResult GroupExpressionValue();
  // The break test: whether the value differs from the group's by kind or
  // by value (two error values never differ); a break takes the new value
  // and makes the group due. The first test always opens the group.
  bool TestBreak();
  // Takes the current value and makes the group due.
  void Open();
  // Due again on a page after the one its header was printed on.
  bool TestReprint();

  // ---- what the controller sees ----
  TComponent* GroupMaster() const override { return master_; }
  void SetGroupReport(TCustomBrisaRep* report) override { SetParentReport(report); }
  bool InGroup() const override { return in_group_; }
  void PrepareGroup() override;
  void UnprepareGroup() override;

  // A group put on a report without a master belongs to the report.
  void SetParentReport(TCustomBrisaRep* report) override;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  String expression_;
  TBxCustomBand* footer_band_ = nullptr;
  TComponent* master_ = nullptr;
  bool in_group_ = false;
};

// A band that owns a controller: the controller's detail band is the band
// itself, and its master's loop runs it before or after each detail band.
class TBxControllerBand : public TBxCustomBand, public TBxControllerCarrier {
 public:
  explicit TBxControllerBand(TComponent* owner);
  ~TBxControllerBand() override;

  TBxController* Controller() const { return controller_.get(); }
  TBxCustomController* CarriedController() const override { return controller_.get(); }
  TComponent* Master() const { return master_; }
  // A report, a controller or a controller band; a chain of controller
  // bands that leads back to this band is refused.
  virtual void SetMaster(TComponent* value);
  bool PrintBefore() const { return controller_->PrintBefore(); }
  // Re-orders the report's bands.
  void SetPrintBefore(bool value);
  bool PrintIfEmpty() const { return controller_->PrintIfEmpty(); }
  void SetPrintIfEmpty(bool value);

  // Enters the band and its child chain in the report's band list.
  virtual void RegisterBands();
  // The local variable: an entry of the report's environment named after
  // the band, whose text `GetLocalVarExpression` gives (none in this class).
  virtual void CreateLocalVar();
  virtual void DeleteLocalVar();
  virtual String GetLocalVarExpression() const { return String(); }
  bool LocalVarCreated() const { return local_var_created_; }

  // A band put on a report without a master runs under the report's
  // controller; getting a report creates the local variable.
  void SetParentReport(TCustomBrisaRep* report) override;
  // The local variable follows the band's name.
  void SetName(const String& name) override;

 protected:
  void Notification(TComponent* component, TOperation operation) override;
  // Makes the controller whose detail band is this band.
  void CreateController();

 private:
  std::unique_ptr<TBxController> controller_;
  TComponent* master_ = nullptr;
  bool local_var_created_ = false;
};

class TBxSubDetail;

// Whether a sub-detail has a header or a footer band; setting one makes or
// destroys the band.
class TBxSubDetailGroupBands : public TPersistent {
 public:
  explicit TBxSubDetailGroupBands(TBxSubDetail* owner) : Owner(owner) {}
  bool HasHeader() const;
  void SetHasHeader(bool value);
  bool HasFooter() const;
  void SetHasFooter(bool value);

  TBxSubDetail* Owner;
};

// A controller band over a data set of its own, walked once for every
// record of its master, with a header and a footer band around it.
class TBxSubDetail : public TBxControllerBand {
 public:
  explicit TBxSubDetail(TComponent* owner);
  ~TBxSubDetail() override;

  TBxSubDetailGroupBands* Bands() const { return bands_.get(); }
  TDataSet* DataSet() const { return Controller()->DataSet(); }
  void SetDataSet(TDataSet* value) { Controller()->SetDataSet(value); }
  const TBxOnNeedDataEvent& OnNeedData() const { return Controller()->OnNeedData; }
  void SetOnNeedData(TBxOnNeedDataEvent value) { Controller()->OnNeedData = std::move(value); }
  TBxCustomBand* HeaderBand() const { return Controller()->Header(); }
  // The band becomes a group header.
  void SetHeaderBand(TBxCustomBand* value);
  TBxCustomBand* FooterBand() const { return Controller()->Footer(); }
  // The band becomes a group footer.
  void SetFooterBand(TBxCustomBand* value);
  void AddNotifyClient(TBxPrintable* client) { Controller()->AddNotifyClient(client); }

  // The header's chain, the band's own, the footer's.
  void RegisterBands() override;

 private:
  std::unique_ptr<TBxSubDetailGroupBands> bands_;
};
