// The command base: set-up with its sub-commands first and the answers of
// a failing set-up or initialisation, the full-text visitor's refusal of
// FULLTEXTRANK, and how the statement turns what a command raises while it
// runs into an answer with the error behind it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "engine/language/sql/ZelSqlFunctions.h"
#include "engine/language/sql/ZelSqlPredicates.h"
#include "engine/language/tests/StatementSupport.h"

namespace {

using namespace stmttest;
using zel::sql::TZelCommand;
using zel::sql::TZelCommandList;

// A tree that raises what it is told to in either preparation.
class RaisingTree : public TZelSqlCommand {
 public:
  enum Raise { rNothing, rEngine, rOther };
  RaisingTree(TZelCatalog* Catalog, Raise Phase1, Raise Phase2)
      : TZelSqlCommand(Catalog), FPhase1(Phase1), FPhase2(Phase2) {}
  String GetSqlText() const override { return u"RAISING"; }
  void PreparePhase1(TVrcContext*, TZelPrepareOptions, const TCheckForOuterReferenceEvent&) override { Do(FPhase1); }
  void PreparePhase2(TVrcContext*, TZelPrepareOptions, const TCheckForOuterReferenceEvent&) override { Do(FPhase2); }

 private:
  static void Do(Raise What) {
    if (What == rEngine) throw ESqlCommand(117, {os::FormatArg(String(u"x")), os::FormatArg(String(u"y"))});
    if (What == rOther) throw std::runtime_error("boom");
  }
  Raise FPhase1, FPhase2;
};

// Writes down the order of its steps; its Execute may raise.
class StepCommand : public zel::sql::TZelDmlCommand {
 public:
  StepCommand(TZelCatalog* Catalog, std::unique_ptr<TZelSqlCommand> Tree, std::vector<std::string>* Log,
              std::string Name, int16_t SetupAnswer = 0, int Raise = 0)
      : TZelDmlCommand(Catalog, std::move(Tree)), FLog(Log), FName(std::move(Name)), FSetupAnswer(SetupAnswer),
        FRaise(Raise) {}
  int16_t SetupContext() override {
    FLog->push_back(FName + ".context");
    return FSetupAnswer;
  }
  int32_t Execute() override {
    if (FRaise == 1) throw EZelEngine(14, String(u"col"));
    if (FRaise == 2) throw std::runtime_error("lost");
    // The sub-commands run first.
    const int32_t result = TZelDmlCommand::Execute();
    FLog->push_back(FName + ".execute");
    return result;
  }
  // A sub-command of its own, for the tests.
  void AddSub(std::unique_ptr<TZelCommand> Sub) {
    if (!FSubCommands) FSubCommands = std::make_unique<TZelCommandList>();
    FSubCommands->Add(std::move(Sub));
  }

 private:
  std::vector<std::string>* FLog;
  std::string FName;
  int16_t FSetupAnswer;
  int FRaise;
};

class Command : public StatementTest {
 protected:
  std::unique_ptr<StepCommand> Step(const std::string& Name, int16_t SetupAnswer = 0, int Raise = 0,
                                    RaisingTree::Raise Phase1 = RaisingTree::rNothing,
                                    RaisingTree::Raise Phase2 = RaisingTree::rNothing) {
    return std::make_unique<StepCommand>(catalog_.get(), std::make_unique<RaisingTree>(catalog_.get(), Phase1, Phase2),
                                         &log_, Name, SetupAnswer, Raise);
  }
  std::vector<std::string> log_;
};

TEST_F(Command, SubCommandsAreSetUpFirstAndAFailureStopsTheParent) {
  auto parent = Step("parent");
  parent->AddSub(Step("sub1"));
  parent->AddSub(Step("sub2"));
  EXPECT_EQ(parent->GetSubCommandCount(), 2);
  TZelSqlVariableList parameters;
  ASSERT_EQ(parent->SetupTables(&parameters), 0);
  EXPECT_EQ(log_, (std::vector<std::string>{"sub1.context", "sub2.context", "parent.context"}));
  ASSERT_EQ(parent->InitExecution(), 0);
  log_.clear();
  EXPECT_EQ(parent->Execute(), 0);
  EXPECT_EQ(log_, (std::vector<std::string>{"sub1.execute", "sub2.execute", "parent.execute"}));

  // The second sub-command's failure stops before the parent's context.
  auto failing = Step("parent");
  failing->AddSub(Step("sub1"));
  failing->AddSub(Step("sub2", -37));
  log_.clear();
  EXPECT_EQ(failing->SetupTables(&parameters), -37);
  EXPECT_EQ(log_, (std::vector<std::string>{"sub1.context", "sub2.context"}));

  // Without sub-commands there is no list, and the base runs nothing.
  auto alone = Step("alone");
  EXPECT_EQ(alone->SubCommands(), nullptr);
  EXPECT_EQ(alone->GetSubCommandCount(), 0);
  EXPECT_EQ(alone->GetSubResultName(0), String());
}

TEST_F(Command, FailuresOfPreparationAreAnsweredWithTheErrorBehind) {
  TZelSqlVariableList parameters;
  struct Case {
    RaisingTree::Raise Phase1, Phase2;
    int16_t Setup, Init;
    int LastError;
  } cases[] = {
      {RaisingTree::rEngine, RaisingTree::rNothing, -117, 0, 117},
      {RaisingTree::rNothing, RaisingTree::rEngine, 0, -64, 117},
      {RaisingTree::rNothing, RaisingTree::rOther, 0, -102, 52},
  };
  for (const Case& c : cases) {
    ClearError();
    auto command = Step("c", 0, 0, c.Phase1, c.Phase2);
    EXPECT_EQ(command->SetupTables(&parameters), c.Setup);
    if (c.Setup == 0) EXPECT_EQ(command->InitExecution(), c.Init);
    EXPECT_EQ(LastError(), c.LastError) << session_->Error();
  }
  EXPECT_EQ(session_->Error(), "Unknown error: boom");

  // Through a statement: Prepare answers the command's code and leaves the
  // statement unprepared.
  TZelStatement statement(catalog_.get());
  statement.Commands().Add(Step("ok"));
  statement.Commands().Add(Step("bad", 0, 0, RaisingTree::rNothing, RaisingTree::rEngine));
  EXPECT_EQ(statement.Prepare(), -64);
  EXPECT_FALSE(statement.IsPrepared());
  EXPECT_EQ(statement.Execute(), -46);
}

TEST_F(Command, WhatARunRaisesBecomesAnAnswer) {
  struct Case {
    int Raise;
    int LastError;
  } cases[] = {{1, 14}, {2, 52}};
  for (const Case& c : cases) {
    TZelStatement statement(catalog_.get());
    statement.Commands().Add(Step("first"));
    statement.Commands().Add(Step("second", 0, c.Raise));
    statement.Commands().Add(Step("third"));
    ASSERT_EQ(statement.Prepare(), 0);
    ClearError();
    log_.clear();
    EXPECT_EQ(statement.Execute(), -60);
    EXPECT_EQ(LastError(), c.LastError) << session_->Error();
    // The run stopped at the failure.
    EXPECT_EQ(log_, (std::vector<std::string>{"first.execute"}));
  }
}

TEST_F(Command, FulltextVisitor) {
  zel::sql::TZelFulltextVisitor visitor;
  TSqlStdFunction rank(sftFullTextRank);
  try {
    visitor.PerformOperation(rank);
    ADD_FAILURE() << "FULLTEXTRANK accepted";
  } catch (const ESqlCommand& e) {
    EXPECT_EQ(e.Code(), 52);
    EXPECT_EQ(U(e.Message()), "Unknown error: Not yet implemented");
  }
  // Other functions pass.
  TSqlStdFunction upper(sftUpper);
  visitor.PerformOperation(upper);

  // A search over a condition with no full-text predicate does nothing; an
  // unprepared predicate cannot be searched (full-text search comes later).
  auto parent = Step("p");
  EXPECT_EQ(parent->RunFulltextSearches(nullptr), 0);
  TZelSqlFulltextPredicate predicate;
  ClearError();
  try {
    visitor.PerformOperation(predicate);
    ADD_FAILURE() << "unprepared predicate searched";
  } catch (const ESqlCommand& e) {
    EXPECT_EQ(e.Code(), 187);
  }
}

}  // namespace
