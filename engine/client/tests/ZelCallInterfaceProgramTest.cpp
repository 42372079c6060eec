// The small application of the call interface (ZelCallInterfaceProgram.cpp)
// against the same work done inside the engine: a catalog, an accessor and
// an SQL condition on a second database must read the same record images
// in the same order at every step.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/client/ZelLocalSession.h"
#include "engine/client/tests/RemoteTestSupport.h"
#include "engine/client/tests/ZelCallInterfaceProgram.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "platform/os/OsTempDir.h"

using namespace callprogram;

namespace {

// The program's work inside the engine; a session of the interface only
// gives the database.
Steps RunInside(const std::string& Directory) {
  Steps steps;
  ZelClientStartup();
  const int16_t sess = ZelCreateSession(u"");
  const String dir = os::Utf8ToString(Directory);
  EXPECT_EQ(ZelSessCreateDatabase(sess, 0, dir.c_str(), false, 0, u""), 0);
  EXPECT_EQ(ZelSessOpenDb(sess, dir.c_str(), u"user", u"", 4096, 0), 0);
  auto& session = *static_cast<TZelLocalSession*>(LocalSessionOfHdl(sess));
  TZelServices& services = *session.Services();
  TZelCatalog& catalog = *session.Catalog();
  {
    TZelColumnDefs defs;
    for (const TZelFieldSpec& spec : FieldSpecs()) defs.Add(zelclient::FieldSpecToColumnDef(spec, 6, String(), services));
    EXPECT_EQ(catalog.CreateTable(u"Goods", String(), nullptr, rfmList, nullptr, nullptr, nullptr, nullptr, defs,
                                  kRecords, 6, String(), temNone),
              0);
    const TZelRltnIdx idx = catalog.AddTable(u"Goods", String(), TZelCatalog::kRightsAll, false);
    auto& table = *dynamic_cast<TZelBaseTable*>(catalog.GetRelation(idx));
    EXPECT_EQ(table.CreateUserIndex(u"ById", u"Id", true, kRecords, nullptr), 0);

    Layout layout;
    for (int16_t f = kId; f <= kKind; ++f) {
      const TZelColumnDef& column = *table.GetColumnDef(f);
      layout.Offset[f] = column.Position;
      layout.Size[f] = column.Size;
      layout.Indicator[f] = column.HasNullByte();
    }
    for (int32_t k = 0; k < 3; ++k) layout.KindOrdinal[k] = uint8_t(table.GetEnumValue(kKind, KindOf(k)));
    TZelAccessor accessor(&table, u"inside");
    std::vector<uint8_t> image(size_t(table.GetRecordSize()));
    for (int32_t row = 1; row <= kRecords; ++row) {
      BuildImage(layout, row, image);
      EXPECT_GE(accessor.Append(), 0);
      accessor.SetRecord(image.data());
      if (!NoteOf(row).empty()) EXPECT_GE(accessor.SetMemo(kNote, NoteOf(row)), 0);
      EXPECT_GE(accessor.Post(), 0);
    }
    auto walk = [&](TZelCondition* Condition) {
      Images images;
      for (int16_t r = accessor.First(); r == 0; r = accessor.Next()) {
        if (Condition && !Condition->Evaluate(idx, accessor.RecordPtr())) continue;
        accessor.GetRecord(image.data());
        images.push_back(image);
      }
      return images;
    };
    accessor.SetAccess(table.FindIndex(u"Id", TZelIndexFindOptions{}), false);
    steps.IndexOrder = walk(nullptr);
    EXPECT_EQ(accessor.SetRange(accessor.CurrentIndexNo(), u"2001", u';', u"3000"), 0);
    steps.KeyRange = walk(nullptr);
    accessor.ClearRange();
    accessor.SetAccess(TZelAccessor::kRecordNoAccess, false);
    std::unique_ptr<TZelCondition> condition = services.CreateCondition(tesVelmoSQL, kFilter);
    TZelRltnIdxSet available{};
    IncludeRltnIdx(available, idx);
    condition->Prepare(available, idx, TZelPrepareOptions());
    steps.Filtered = walk(condition.get());
  }
  EXPECT_EQ(ZelSessDelete(sess), 0);
  ZelClientShutdown();
  return steps;
}

}  // namespace

TEST(CallInterfaceProgram, ReadsWhatTheEngineReadsInside) {
  os::ScopedTempDir dir;
  const Steps program = callprogram::Run(dir.Path() + "/Calls");
  ASSERT_EQ(program.Failure, "");
  const Steps inside = RunInside(dir.Path() + "/Inside");
  ASSERT_EQ(program.IndexOrder.size(), size_t(kRecords));
  EXPECT_TRUE(program.IndexOrder == inside.IndexOrder);
  ASSERT_EQ(program.KeyRange.size(), size_t(1000));
  EXPECT_TRUE(program.KeyRange == inside.KeyRange);
  // Amount 250 .. 749.5 are rows 500 .. 1499, a third of them of kind b.
  EXPECT_EQ(program.Filtered.size(), size_t(1000 - 1000 / 3));
  EXPECT_TRUE(program.Filtered == inside.Filtered);
}

// The same program on a database server started as a process reads what
// it reads on a local session. Some 60,000 requests: a long test
// (ZEL_LONG_TESTS=1); the suite's differential run is the table calls' trace
// in ZelRemoteCallsTest.cpp.
TEST(CallInterfaceProgram, ReadsTheSameThroughAServer) {
  if (!std::getenv("ZEL_LONG_TESTS")) GTEST_SKIP() << "a long test: set ZEL_LONG_TESTS=1";
  os::ScopedTempDir dir;
  const Steps local = callprogram::Run(dir.Path() + "/Calls");
  ASSERT_EQ(local.Failure, "");
  os::ScopedTempDir pipeDir("zelpipe");
  os::SetLocalPipeDirectory(pipeDir.Path());
  {
    remotetest::ServerProcess server(pipeDir.Path());
    ASSERT_TRUE(server.WaitUntilAccepting());
    const Steps remote = callprogram::Run("Calls@.");
    EXPECT_EQ(remote.Failure, "");
    EXPECT_TRUE(remote.IndexOrder == local.IndexOrder);
    EXPECT_TRUE(remote.KeyRange == local.KeyRange);
    EXPECT_TRUE(remote.Filtered == local.Filtered);
    EXPECT_EQ(server.Stop(), 0);
  }
  os::SetLocalPipeDirectory("");
}
