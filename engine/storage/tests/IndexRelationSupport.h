// A relation with real index files for the tests of index definitions, keys
// and look-ups: the vector relation of RelationTestSupport.h, whose index
// slots hold index files made in the table-file tests' temporary directory,
// and a small calculation that stands in for the language layer.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/KxMemory.h"
#include "engine/storage/tests/RelationTestSupport.h"
#include "engine/storage/tests/TableFileSupport.h"
#include "platform/os/OsCodePage.h"

namespace indextest {

using namespace zel;
using relationtest::VectorRelation;
using tabletest::U8;

inline std::string Hex(const uint8_t* P, size_t N) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < N; ++i) {
    if (i) out += ' ';
    out += digits[P[i] >> 4];
    out += digits[P[i] & 15];
  }
  return out;
}

// The calculation of a calculated index: its source names a column, and it
// computes that column's value as its result type. "fail" fails to prepare,
// "blob" answers a type no key can hold.
class ColumnCalculation : public TZelCalculation {
 public:
  ColumnCalculation(TZelRelation* Relation, const String& ASource)
      : TZelCalculation(ASource), FRelation(Relation) {}
  TZelExpressionSyntax GetKind() const override { return tesVelmoSQL; }
  std::unique_ptr<TZelCalculation> Clone() const override {
    return std::make_unique<ColumnCalculation>(FRelation, Source());
  }
  void Prepare(TZelRltnIdx, TZelPrepareOptions) override {
    if (Source() == u"fail") throw EZelEngine(err::kInvalidNumber, {Source()});
    if (Source() == u"blob") {
      FResultType = TZelDataType::GetDataType(ctBlob, true, FRelation->GetLevel());
      return;
    }
    FColumn = FRelation->FindColumn(Source(), false);
    if (FColumn == 0) throw EZelEngine(err::kInvalidIndexSpecification, {Source()});
    if (!FResultType) FResultType = FRelation->GetColumnDef(FColumn)->DataType;
    ++Prepared;
  }
  void Unprepare() override { --Prepared; }
  bool IsSame(const TZelCalculation& Other) const override { return Other.Source() == Source(); }
  void Calculate(TZelDataValue&) override {}
  void Calculate(TZelRltnIdx, const void* RecBuffer, TZelDataValue& CalcResult) override {
    if (FColumn == 0) FColumn = FRelation->FindColumn(Source(), false);
    FRelation->GetValue(RecBuffer, FColumn, CalcResult, FResultType);
  }

  int Prepared = 0;

 private:
  TZelRelation* FRelation;
  int16_t FColumn = 0;
};

// Index slots that hold real index files.
class IndexedRelation : public VectorRelation {
 public:
  using VectorRelation::VectorRelation;

  TZelIndexFile* GetIndexFile(TZelIndexNo Index) override {
    return Index >= 0 && size_t(Index) < Indexes.size() ? Indexes[size_t(Index)].get() : nullptr;
  }
  String GetDirectory() override { return Directory; }

  // A new index file over Storage with a copy of Def in the next slot,
  // ordered as a table's (by the prepared entry order), holding an entry
  // for every record; its slot number.
  int AddIndex(const String& Name, const TZelSortDef& Def, std::unique_ptr<TZelClientStorage> Storage) {
    auto index = std::make_unique<TZelIndexFile>(Services(), std::move(Storage), uint16_t(GetLevel()));
    index->SetName(Name);
    index->SetFileName(Name + u".idx");
    index->SetCompareFunction(IndexLessFunction());
    index->SetKeyOrder(TZelIndexKeyOrder(*this));
    auto copy = std::unique_ptr<TZelSortDef>(static_cast<TZelSortDef*>(Def.Clone().release()));
    EXPECT_EQ(index->SetIndexDefinition(std::move(copy)), 0);
    EXPECT_EQ(index->NewStorage(uint16_t(GetLevel()), 4096), 0) << os::StringToUtf8(Services()->LastErrorMsg());
    Indexes.push_back(std::move(index));
    FLastIndexNo = int16_t(Indexes.size() - 1);
    const int slot = int(Indexes.size() - 1);
    for (int32_t recNo = 1; recNo <= GetRecordCount(); ++recNo) AddEntry(slot, recNo);
    return slot;
  }
  void AddEntry(int Slot, int32_t RecNo) {
    TZelIndexFile& index = *Indexes[size_t(Slot)];
    std::vector<uint8_t> entry(size_t(index.IndSize()), 0);
    auto& info = *reinterpret_cast<TZelLongIndexInfo*>(entry.data());
    const int32_t length = CalcIndexInfo(Records[size_t(RecNo - 1)].data(), *index.IndexDef(), RecNo, info);
    ASSERT_EQ(index.Add_Index(entry.data(), length + 4), 0);
  }
  void SetIndexNumbers(TZelIndexNo Inr, TZelIndexNo Id, TZelIndexNo Prim) {
    FInrIndexNo = Inr;
    FIdIndexNo = Id;
    FPrimIndexNo = Prim;
  }
  void SetStdName(const String& Name) { FStdName = Name; }
  void CloseIndexes() {
    for (auto& index : Indexes) index->Close(true);
  }

  std::vector<std::unique_ptr<TZelIndexFile>> Indexes;
  String Directory;
};

// Index files in a temporary directory, the ANSI code page 1252, and a
// calculation factory that makes column calculations over the relation set
// in Rel.
class IndexTest : public tabletest::TableFileTest {
 protected:
  IndexTest() : TableFileTest(1252) {}
  void SetUp() override {
    TableFileTest::SetUp();
    services_->SetOnCreateCalculation([this](TZelExpressionSyntax, const String& source) {
      return std::unique_ptr<TZelCalculation>(new ColumnCalculation(calcRelation_, source));
    });
  }
  std::unique_ptr<IndexedRelation> NewRelation(int16_t Level) {
    auto rel = std::make_unique<IndexedRelation>(services_.get(), Level);
    calcRelation_ = rel.get();
    return rel;
  }
  int AddIndex(IndexedRelation& Rel, const String& Name, const TZelSortDef& Def) {
    return Rel.AddIndex(Name, Def, Storage(Name + u".idx"));
  }

  TZelRelation* calcRelation_ = nullptr;
};

// An entry buffer of a definition's entry size.
struct Entry {
  explicit Entry(int32_t Size) : Bytes(size_t(std::max(Size, 8)), 0) {}
  TZelLongIndexInfo& Info() { return *reinterpret_cast<TZelLongIndexInfo*>(Bytes.data()); }
  std::vector<uint8_t> Bytes;
};

}  // namespace indextest
