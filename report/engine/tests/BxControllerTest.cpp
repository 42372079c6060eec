// The controller base: its master, the lists its scan builds, notifying
// clients in registration order, the environment constant named after its
// component, and the base run. Also the circular-link message a designer
// sees, answered like a user would.
#include "report/engine/BxController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <set>

#include "report/engine/BrisaRpt.h"
#include "report/engine/tests/BxGuiFixture.h"
#include "report/engine/tests/BxReportFixture.h"

namespace {

class BxControllerTest : public bxtest::ReportFixture {};

// A printable that writes down what it is told.
class Listener : public TBxPrintable {
 public:
  Listener(TComponent* owner, std::vector<std::pair<Listener*, int>>* log) : TBxPrintable(owner), log_(log) {}
  void Notify(TObject* sender, uint8_t operation) override {
    log_->push_back({this, operation});
    Sender = sender;
  }
  TObject* Sender = nullptr;

 private:
  std::vector<std::pair<Listener*, int>>* log_;
};

// A controller that counts its runs into a shared log and has a value.
class CountingController : public TBxCustomController {
 public:
  CountingController(TComponent* orgOwner, std::vector<CountingController*>* runs)
      : TBxCustomController(orgOwner), runs_(runs) {}
  void Execute() override {
    runs_->push_back(this);
    TBxCustomController::Execute();
  }
  void GetEnvironmentValue(TBxEvResult& value) override { value = TBxEvResult::Int(42); }

 private:
  std::vector<CountingController*>* runs_;
};

TEST_F(BxControllerTest, ClientsAreNotifiedInRegistrationOrder) {
  TCustomBrisaRep report(nullptr);
  std::vector<std::pair<Listener*, int>> log;
  auto* a = new Listener(&report, &log);
  auto* b = new Listener(&report, &log);
  auto* c = new Listener(&report, &log);
  report.AddNotifyClient(b);
  report.AddNotifyClient(c);
  report.AddNotifyClient(a);
  report.Controller()->NotifyClients(0);
  EXPECT_EQ(log, (std::vector<std::pair<Listener*, int>>{{b, 0}, {c, 0}, {a, 0}}));
  EXPECT_EQ(a->Sender, report.Controller());
  // A client that goes is told no more.
  delete c;
  log.clear();
  report.Controller()->NotifyClients(1);
  EXPECT_EQ(log, (std::vector<std::pair<Listener*, int>>{{b, 1}, {a, 1}}));
  // Preparing starts a new list.
  report.Controller()->Prepare();
  EXPECT_TRUE(report.Controller()->NotifyList.empty());
}

TEST_F(BxControllerTest, UpdateEnvironmentValueReachesTheEntryNamedAfterTheComponent) {
  TComponent owner(nullptr);
  auto* report = new TCustomBrisaRep(&owner);
  auto* band = new TComponent(&owner);
  band->SetName(u"Totals");
  std::vector<CountingController*> runs;
  CountingController controller(band, &runs);
  controller.SetParentReport(report);
  TBxEvEnvironment& env = *report->Functions();

  // No entry of that name: nothing happens.
  env.Prepare();
  controller.Prepare();
  EXPECT_FALSE(controller.EvConstant);
  controller.UpdateEnvironmentValue();
  EXPECT_EQ(env.Value(u"PAGENUMBER").intResult, 0);
  env.Unprepare();

  env.AddFunction(u"Totals", u"0");
  env.Prepare();
  controller.Prepare();
  ASSERT_TRUE(controller.EvConstant);
  controller.UpdateEnvironmentValue();
  TBxEvResult value = env.Value(u"TOTALS");
  EXPECT_EQ(value.Kind, resInt);
  EXPECT_EQ(value.intResult, 42);
  env.Unprepare();

  // The base answers an error value.
  TBxCustomController plain(band);
  TBxEvResult base = TBxEvResult::Int(1);
  plain.GetEnvironmentValue(base);
  EXPECT_EQ(base.Kind, resError);

  // The component a controller was made for goes first: the controller
  // forgets it and prepares without a constant.
  delete band;
  EXPECT_EQ(controller.OrgOwner(), nullptr);
  EXPECT_EQ(plain.OrgOwner(), nullptr);
  env.Prepare();
  controller.Prepare();
  EXPECT_FALSE(controller.EvConstant);
  env.Unprepare();
}

TEST_F(BxControllerTest, BuildListsFindsTheControllersOfItsMasterAndRunsThemInOrder) {
  TComponent owner(nullptr);
  auto* report = new TCustomBrisaRep(&owner);
  std::vector<CountingController*> runs;
  // Controllers owned by the report's owner, and one owned by the report.
  // `after1` stands for itself and was made for the owner, whose
  // components its own scan walks.
  auto* after1 = new CountingController(&owner, &runs);
  owner.InsertComponent(after1);
  auto* before = new CountingController(nullptr, &runs);
  owner.InsertComponent(before);
  auto* after2 = new CountingController(nullptr, &runs);
  report->InsertComponent(after2);
  auto* stranger = new CountingController(nullptr, &runs);
  owner.InsertComponent(stranger);
  for (CountingController* c : {after1, before, after2}) c->SetMaster(report);
  before->SetPrintBefore(true);
  // Under `after1`: its own sub-controller.
  auto* nested = new CountingController(nullptr, &runs);
  owner.InsertComponent(nested);
  after1->SetSelfCheck(after1);
  nested->SetMaster(after1);

  TBxCustomController& main = *report->Controller();
  main.BuildLists();
  EXPECT_EQ(main.PrintBeforeList, (std::vector<TBxCustomController*>{before}));
  EXPECT_EQ(main.PrintAfterList, (std::vector<TBxCustomController*>{after1, after2}));
  EXPECT_EQ(after1->ParentReport(), report);
  EXPECT_EQ(after1->PrintAfterList, (std::vector<TBxCustomController*>{nested}));

  main.Execute();
  EXPECT_EQ(runs, (std::vector<CountingController*>{before, after1, nested, after2}));
  runs.clear();
  report->SetPrintIfEmpty(false);
  EXPECT_FALSE(main.PrintIfEmpty());
  main.Execute();
  EXPECT_TRUE(runs.empty());

  // Masters that are neither report, controller nor carrier are ignored;
  // a master that goes is forgotten.
  stranger->SetMaster(&owner);
  EXPECT_EQ(stranger->Master(), nullptr);
  stranger->SetMaster(stranger);
  EXPECT_EQ(stranger->Master(), nullptr);
  delete after1;
  EXPECT_EQ(nested->Master(), nullptr);
  EXPECT_EQ(main.PrintAfterList, (std::vector<TBxCustomController*>{after2}));
}

// True when `start` can reach itself through the lists it runs.
bool RunsItself(TBxCustomController* start) {
  std::vector<TBxCustomController*> stack{start};
  std::set<TBxCustomController*> seen;
  while (!stack.empty()) {
    TBxCustomController* c = stack.back();
    stack.pop_back();
    for (auto* list : {&c->PrintBeforeList, &c->PrintAfterList})
      for (TBxCustomController* next : *list) {
        if (next == start) return true;
        if (seen.insert(next).second) stack.push_back(next);
      }
  }
  return false;
}

// Damaged layouts whose masters lead round: every controller is still run a
// bounded number of times and none runs itself.
TEST_F(BxControllerTest, ARingOfMastersBuildsAndRunsOnce) {
  struct Case {
    const char* Name;
    // Sets masters and self checks of x and y under `report`.
    std::function<void(TCustomBrisaRep*, TBxCustomController*, TBxCustomController*)> Wire;
  } cases[] = {
      {"both stand for the report",
       [](TCustomBrisaRep* report, TBxCustomController* x, TBxCustomController* y) {
         x->SetSelfCheck(report);
         y->SetSelfCheck(report);
         x->SetMaster(report);
         y->SetMaster(report);
       }},
      {"each masters the other",
       [](TCustomBrisaRep* report, TBxCustomController* x, TBxCustomController* y) {
         x->SetSelfCheck(x);
         x->SetMaster(report);
         y->SetSelfCheck(report);
         y->SetMaster(x);
       }},
  };
  for (const Case& c : cases) {
    TComponent owner(nullptr);
    auto* report = new TCustomBrisaRep(&owner);
    std::vector<CountingController*> runs;
    auto* x = new CountingController(nullptr, &runs);
    auto* y = new CountingController(nullptr, &runs);
    owner.InsertComponent(x);
    owner.InsertComponent(y);
    c.Wire(report, x, y);
    TBxCustomController& main = *report->Controller();
    main.BuildLists();
    EXPECT_FALSE(main.PrintAfterList.empty()) << c.Name;
    for (TBxCustomController* controller : {&main, static_cast<TBxCustomController*>(x), static_cast<TBxCustomController*>(y)})
      ASSERT_FALSE(RunsItself(controller)) << c.Name;
    main.Prepare();
    main.Execute();
    main.Unprepare();
    EXPECT_GE(runs.size(), 1u) << c.Name;
    EXPECT_LE(runs.size(), 4u) << c.Name;
  }
}

// ---- the designer's message ----

class BxDesignMessageTest : public bxtest::GuiFixture {};

TEST_F(BxDesignMessageTest, CircularLinkingIsToldOnlyWhileDesigning) {
  TCustomBrisaRep report(nullptr);
  TBxBand* a = report.CreateBand(rbDetail);
  TBxBand* b = report.CreateBand(rbDetail);
  a->SetLinkBand(b);
  b->SetLinkBand(a);  // silent
  EXPECT_EQ(b->LinkBand(), nullptr);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  b->SetDesigning(true);
  QString seen;
  int tries = 0;
  std::function<void()> answer = [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      seen = box->text();
      box->buttons().first()->click();
    } else if (++tries < 400) {
      QTimer::singleShot(5, answer);
    }
  };
  QTimer::singleShot(0, answer);
  b->SetLinkBand(a);
  EXPECT_EQ(seen, QString("Circular linking not allowed"));
  EXPECT_EQ(b->LinkBand(), nullptr);
}

}  // namespace
