// Helpers shared by the table-file tests: a started engine, a temporary
// directory with a host file system and a page manager of its own, services
// whose expression factories make small stand-ins, and column lists of every
// kind a table level allows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/files/KxCrypt.h"
#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/values/ZelDateTimeType.h"
#include "engine/foundation/values/ZelDefinitions.h"
#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/foundation/services/ZelServices.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/foundation/values/ZelStringTypes.h"
#include "engine/storage/files/ZelDataFile.h"
#include "engine/storage/files/ZelHeapDataFile.h"
#include "engine/storage/pages/ZelPageMan.h"
#include "engine/testsupport/ZelTestSupport.h"
#include "platform/os/OsRandom.h"
#include "platform/os/OsTempDir.h"

namespace tabletest {

using namespace zel;

inline std::string U8(const String& s) { return os::StringToUtf8(s); }

using zeltest::FakeCalculation;
using zeltest::FakeCondition;

// What a test opens: the lists a data file fills.
struct TableDefs {
  TZelNamedDefs ForeignKeys, CandidateKeys, Checks, Types;
  TZelColumnDefs Columns;
  String Collation;
  int32_t Capacity = 0;
};

class TableFileTest : public zeltest::EngineTest {
 protected:
  static constexpr int32_t kClient = 1;

  explicit TableFileTest(int CodePage = 0) : zeltest::EngineTest(CodePage) {}

  void SetUp() override {
    zeltest::EngineTest::SetUp();
    fs_.SetBaseDirectory(dir_.Dir());
    pm_ = std::make_unique<TZelPageManager>();
    pm_->RegisterClient(kClient, 64 * 1024);
    services_ = std::make_unique<TZelServices>(1);
    services_->SetOnCreateCalculation([](TZelExpressionSyntax kind, const String& source) {
      return std::unique_ptr<TZelCalculation>(new FakeCalculation(kind, source));
    });
    services_->SetOnCreateCondition([](TZelExpressionSyntax kind, const String& source) {
      return std::unique_ptr<TZelCondition>(new FakeCondition(kind, source));
    });
  }
  void TearDown() override {
    services_.reset();
    pm_.reset();
    os::SetRandomSource(nullptr);
    zeltest::EngineTest::TearDown();
  }

  std::unique_ptr<TZelClientStorage> Storage(const String& name) {
    auto storage = std::make_unique<TZelClientStorage>(*pm_, nullptr, kClient, &fs_);
    storage->SetName(name);
    return storage;
  }
  std::unique_ptr<TZelHeapDataFile> HeapFile(const String& name) {
    return std::make_unique<TZelHeapDataFile>(services_.get(), Storage(name));
  }

  // A new heap file with the given columns (nothing else), flushed and
  // still open.
  std::unique_ptr<TZelHeapDataFile> NewHeap(const String& name, int16_t level, TKxCryptor& cryptor,
                                            const TZelColumnDefs& columns, int32_t capacity = 1000000) {
    auto file = HeapFile(name);
    TZelNamedDefs none;
    const int32_t r = file->NewFile(level, &cryptor, none, none, none, columns, none, String(), capacity);
    EXPECT_EQ(r, 0) << U8(services_->LastErrorMsg());
    return file;
  }
  // Opens a heap file into Defs; the engine error code raised, or 0.
  int OpenHeap(TZelHeapDataFile& file, TableDefs& defs, TKxCryptor& cryptor, bool readOnly = false) {
    try {
      file.Open(readOnly, false, defs.ForeignKeys, defs.CandidateKeys, defs.Checks, defs.Columns, defs.Types,
                defs.Collation, defs.Capacity, &cryptor);
    } catch (const EZelEngine& e) {
      return e.Code() == err::kAlreadyRecorded ? services_->LastErrorCode() : e.Code();
    }
    return 0;
  }

  std::string HostPath(const std::string& name) const { return dir_.File(name); }
  std::vector<uint8_t> ReadHost(const std::string& name) const {
    std::ifstream in(HostPath(name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void WriteHost(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(HostPath(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  os::ScopedTempDir dir_{"tablefiles"};
  TKxOSFileSystem fs_;
  std::unique_ptr<TZelPageManager> pm_;
  std::unique_ptr<TZelServices> services_;
};

// ---- columns ------------------------------------------------------------------------------------

inline void AddRecordId(TZelColumnDefs& columns, int level, const String& name = u"Id",
                        const String& spec = u"${Id}") {
  auto def = TZelColumnDef::CreateColumnDef(name, TZelDataType::GetDataType(ctRecordId, false, int16_t(level)), 0);
  auto& id = static_cast<TZelRecordIdColumnDef&>(*def);
  id.StartValue = 1;
  id.SetIndexSpec(spec);
  columns.Add(std::move(def));
}

inline void AddString(TZelColumnDefs& columns, int level, const String& name, int length, bool nullable = false,
                      int16_t code = ctString, const String& collation = String()) {
  const TZelDataType* type = TZelDataType::GetStringType(code, nullable, int16_t(level), collation, length);
  columns.Add(TZelColumnDef::CreateStringColumnDef(name, type, collation, nullable ? kColNullable : 0));
}

inline void AddPlain(TZelColumnDefs& columns, int level, const String& name, int16_t code, bool nullable = false) {
  columns.Add(TZelColumnDef::CreateColumnDef(name, TZelDataType::GetDataType(code, nullable, int16_t(level)),
                                             nullable ? kColNullable : 0));
}

inline void AddFloat(TZelColumnDefs& columns, int level, const String& name, int16_t scale) {
  columns.Add(TZelColumnDef::CreateColumnDef(name, TZelDataType::GetFloatType(ctFloat, false, int16_t(level), scale), 0));
}

inline void AddEnum(TZelColumnDefs& columns, int level, const String& name, const String& values) {
  columns.Add(TZelEnumColumnDef::Create(name, level, 0, values));
}

inline void AddLink(TZelColumnDefs& columns, int level, const String& name, const String& table) {
  auto def = TZelColumnDef::CreateColumnDef(name, TZelDataType::GetDataType(ctLink, false, int16_t(level)), 0);
  static_cast<TZelAdlColumnDef&>(*def).LinkedTable = table;
  columns.Add(std::move(def));
}

// Record id, a string, a small integer, a float, a date, an enumeration, a
// Boolean and a link: the columns every level keeps.
inline void AddCommonColumns(TZelColumnDefs& columns, int level) {
  AddRecordId(columns, level);
  AddString(columns, level, u"Name", 20);
  AddPlain(columns, level, u"Small", ctSmallInt);
  AddFloat(columns, level, u"Price", 2);
  AddPlain(columns, level, u"Born", ctDate);
  AddEnum(columns, level, u"Colour", u"Red,Green,Blue");
  AddPlain(columns, level, u"Flag", ctBoolean);
  AddLink(columns, level, u"Owner", u"People");
}

// The bytes of record n: different in every record and column.
inline std::vector<uint8_t> RecordBytes(int32_t n, int32_t size) {
  std::vector<uint8_t> out(static_cast<size_t>(size), 0);
  for (int32_t i = 0; i < size; ++i) out[size_t(i)] = uint8_t((n * 131 + i * 7 + (n >> 8)) & 0xFF);
  return out;
}

}  // namespace tabletest
