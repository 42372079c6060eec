// A catalog over a temporary directory of tables, for the catalog's tests
// that need more than the stored-table fixture: the session of the fixture,
// its catalog (opened by the test) and short ways to make and open tables.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/tests/BaseTableSupport.h"
#include "engine/storage/tests/ForkedChild.h"

namespace catalogtest {

using namespace basetabletest;

// Column definitions made the way a table makes its own.
inline std::unique_ptr<TZelColumnDefs> MakeColumns(TZelServices& Services, const std::vector<ColumnSpec>& Specs,
                                                   int16_t Level = 6) {
  TZelBaseTable scratch(&Services);
  scratch.SetLevel(Level);
  for (const ColumnSpec& c : Specs)
    EXPECT_EQ(scratch.AddColumn(c.Name, c.Type, c.Size, c.Options, c.TypeDetail, c.Formula), 0);
  auto defs = std::make_unique<TZelColumnDefs>();
  for (int16_t i = 1; i <= scratch.GetColumnCount(); ++i) defs->Add(scratch.GetColumnDef(i)->Clone());
  return defs;
}

// HoldTableOpen's process finds its table and its two pipe ends here.
inline constexpr const char* kHoldTableVar = "ZEL_TEST_HOLD_TABLE";
inline constexpr const char* kHoldPipesVar = "ZEL_TEST_HOLD_PIPES";

// Writes N as ten digits, with nothing that allocates (between fork and exec).
inline void PutTenDigits(char* At, int N) {
  for (int i = 9; i >= 0; --i, N /= 10) At[i] = char('0' + N % 10);
}

// A process that opens the table file and holds it open: it sends 'o' once
// the table is open, closes it when it receives 'c', then sends 'd' and
// exits with 0. It is this test binary started afresh (TableHolderProcess
// runs the protocol), not a fork that runs on: the caller's catalog has its
// unlock thread, and a fork copies every lock as that thread holds it at
// that moment (the allocator's, the page manager's), to wait on for good.
inline std::unique_ptr<forktest::Child> HoldTableOpen(const String& TableFile) {
  // Everything exec needs is made here; the child only fills in the pipes.
  struct Exec {
    std::vector<std::string> env;
    std::vector<char*> envp;
    std::string self = "/proc/self/exe", filter = "--gtest_filter=TableHolderProcess.*";
    std::vector<char*> argv;
  };
  auto exec = std::make_shared<Exec>();
  // Without the caller's test flags: a report file named there would be
  // written over by the holder's run.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "GTEST_", 6) != 0) exec->env.emplace_back(*e);
  exec->env.push_back(std::string(kHoldTableVar) + "=" + os::StringToUtf8(TableFile));
  exec->env.push_back(std::string(kHoldPipesVar) + "=0000000000,0000000000");
  for (std::string& e : exec->env) exec->envp.push_back(e.data());
  exec->envp.push_back(nullptr);
  exec->argv = {exec->self.data(), exec->filter.data(), nullptr};
  return std::make_unique<forktest::Child>([exec](forktest::Channel& C) {
    char* pipes = exec->env.back().data() + std::strlen(kHoldPipesVar) + 1;
    PutTenDigits(pipes, C.in);
    PutTenDigits(pipes + 11, C.out);
    // Its report lines would mix with the test's own.
    if (const int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, 1);
    execve(exec->self.c_str(), exec->argv.data(), exec->envp.data());
    return 12;
  });
}

class CatalogFixture : public BaseTableTest {
 protected:
  void SetUp() override {
    BaseTableTest::SetUp();
    catalog_ = std::make_unique<TZelCatalog>(&session_->services);
    catalog_->SetLocation(os::Utf8ToString(dir_.Path()));
  }
  void TearDown() override {
    catalog_.reset();
    BaseTableTest::TearDown();
  }
  // Opens the table file (name with or without extension) with its link
  // tables; the index or the negative code.
  TZelRltnIdx Open(const std::string& Name, uint16_t Rights = 15) {
    return catalog_->OpenTable(Path(Name), String(), Rights, true, false, false);
  }
  TZelRelation& Rel(TZelRltnIdx RltnIdx) { return *catalog_->GetRelation(RltnIdx); }
  // A sort definition of the relation from an index text.
  std::unique_ptr<TZelSortDef> Def(TZelRltnIdx RltnIdx, const String& IndexText) {
    std::unique_ptr<TZelSortDef> def;
    EXPECT_EQ(Rel(RltnIdx).CalcIndexDefinition(IndexText, false, def), 0) << session_->Error();
    return def;
  }

  std::unique_ptr<TZelCatalog> catalog_;
};

}  // namespace catalogtest
