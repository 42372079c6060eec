// Stored tables in a temporary directory: sessions with their own services
// and host file systems, tables made through the table's own NewFile, and a
// stand-in for the catalog's unlock thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "engine/foundation/services/ZelStartup.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "engine/storage/pages/ZelPageMan.h"
#include "engine/storage/tests/TableFileSupport.h"
#include "engine/testsupport/ZelTestSupport.h"
#include "platform/os/OsCodePage.h"
#include "platform/os/OsTempDir.h"

namespace basetabletest {

using namespace zel;

inline constexpr int32_t kCacheKB = 16 * 1024;

// One session: its services over host file systems of its own.
struct Session {
  Session(int16_t Hdl, uint32_t Station) : services(Hdl) {
    services.SetOSFileSystem(&fs);
    services.SetDataFileSystem(&fs);
    services.SetLockFileSystem(std::make_unique<TKxOSFileSystem>());
    services.SetStationId(Station);
    services.SetOnCreateCalculation([](TZelExpressionSyntax kind, const String& source) {
      return std::unique_ptr<TZelCalculation>(new tabletest::FakeCalculation(kind, source));
    });
    GetPageManager().RegisterClient(Hdl, kCacheKB);
  }
  ~Session() { GetPageManager().UnregisterClient(services.SessionHdl(), kCacheKB); }

  std::unique_ptr<TZelBaseTable> NewTable(const String& Path) {
    auto table = std::make_unique<TZelBaseTable>(&services);
    table->SetFileName(Path);
    return table;
  }
  // Opens Path; the open's result in Result.
  std::unique_ptr<TZelBaseTable> Open(const String& Path, uint16_t Rights, int16_t& Result,
                                      const String& Key = String(), bool Force = false) {
    auto table = NewTable(Path);
    table->SetRights(Rights);
    table->SetKey(Key);
    Result = table->Open(Force);
    return table;
  }
  std::string Error() const { return os::StringToUtf8(services.LastErrorMsg()); }

  TKxOSFileSystem fs;
  TZelServices services;
};

struct ColumnSpec {
  String Name;
  int16_t Type;
  int32_t Size = 0;
  uint32_t Options = 0;
  String TypeDetail;
  String Formula;
};

// Calls CheckUnlock of the tables every 5 ms, as the catalog's unlock
// thread does, while it lives.
class UnlockThread {
 public:
  explicit UnlockThread(std::vector<TZelBaseTable*> Tables) : tables_(std::move(Tables)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        for (TZelBaseTable* t : tables_) t->CheckUnlock(t->Now());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~UnlockThread() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::vector<TZelBaseTable*> tables_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class BaseTableTest : public zeltest::EngineTest {
 protected:
  BaseTableTest() : zeltest::EngineTest(1252) {}
  void SetUp() override {
    zeltest::EngineTest::SetUp();
    savedWait_ = ZelLockWaitSettings();
    SetZelLockWaitSettings({2, 2500});
    session_ = std::make_unique<Session>(1, 1001);
  }
  void TearDown() override {
    session_.reset();
    SetZelLockWaitSettings(savedWait_);
    os::SetRandomSource(nullptr);
    zeltest::EngineTest::TearDown();
  }

  String Path(const std::string& Name) const { return os::Utf8ToString(dir_.File(Name)); }
  std::vector<uint8_t> ReadHost(const std::string& Name) const {
    std::ifstream in(dir_.File(Name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // A new table of the columns, made and closed; NewFile's result.
  int16_t Create(const std::string& Name, int16_t Level, const std::vector<ColumnSpec>& Columns,
                 TZelEncryptionMethod Method = temNone, const String& Key = String()) {
    auto table = session_->NewTable(Path(Name));
    table->SetLevel(Level);
    table->SetEncryptionMethod(Method);
    table->SetKey(Key);
    for (const ColumnSpec& c : Columns) {
      const int16_t r = table->AddColumn(c.Name, c.Type, c.Size, c.Options, c.TypeDetail, c.Formula);
      EXPECT_EQ(r, 0) << session_->Error();
      if (r != 0) return r;
    }
    TZelNamedDefs none;
    const int16_t result = table->NewFile(&session_->fs, none, none, none);
    table->Close();
    return result;
  }

  // A record buffer of the table with every byte zero.
  static std::vector<uint8_t> Record(TZelBaseTable& Table) {
    return std::vector<uint8_t>(size_t(Table.GetRecordSize()), 0);
  }

  os::ScopedTempDir dir_{"basetable"};
  std::unique_ptr<Session> session_;
  TZelLockWaitSettings savedWait_;
};

// A listener that writes down what it is told.
class RecordingListener : public IRelationListener {
 public:
  String GetTag() override { return u"rec"; }
  void RecordDeleted(int32_t RecNo, int32_t MovedRecNo) override { Moves.push_back({RecNo, MovedRecNo}); }
  void RecordChanged(int32_t) override {}
  void RelationChanged() override { ++Changed; }
  void RelationEmptied() override {}
  void CanRemoveIndex(TZelIndexNo, bool&) override {}
  void IndexRemoved(TZelIndexNo) override {}
  bool IsEditing(int32_t RecNo) override { return RecNo == Editing; }

  std::vector<std::pair<int32_t, int32_t>> Moves;
  int Changed = 0;
  int32_t Editing = 0;
};

}  // namespace basetabletest
