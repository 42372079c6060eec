// A stand-in for the catalog behind `TVrcCatalogLink`, for the language
// tests: stored tables defined the way the storage layer defines them
// (`TZelBaseTable::AddColumn`, so column numbers, types and enumeration
// values are the storage layer's own), listed by relation index from 1. No
// file is made; the look-ups only read the definitions.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/foundation/services/ZelServices.h"
#include "engine/language/procedural/VrcContext.h"
#include "engine/storage/tables/ZelBaseTable.h"

namespace vrctest {

// One column for AddTable: its name, its type code, its size (0 by default) and, for an
// enumeration, its values as text.
struct ColumnDef {
  String Name;
  int16_t Type;
  int32_t Size = 0;
  String TypeDetail;  // enumeration values, "A,B,C"
};

// Answers catalog look-ups from tables held in memory. A relation index is a position in tables_
// plus one, and names_ holds each table's name at the same position.
class TestCatalog : public TVrcCatalogLink {
 public:
  TestCatalog() : services_(1) {}

  // The next relation index, its table at level 6 with these columns.
  TZelRltnIdx AddTable(const String& Name, const std::vector<ColumnDef>& Columns) {
    auto table = std::make_unique<TZelBaseTable>(&services_);
    table->SetLevel(6);
    // Every column is added as nullable. AddColumn must answer 0 or more; a refused column fails
    // the test and names it.
    for (const ColumnDef& c : Columns)
      EXPECT_GE(table->AddColumn(c.Name, c.Type, c.Size, zel::kColNullable, c.TypeDetail, String()), 0)
          << os::StringToUtf8(c.Name);
    names_.push_back(Name);
    tables_.push_back(std::move(table));
    // The new size is the index, so the first table is 1 and the second 2.
    return TZelRltnIdx(tables_.size());
  }
  // at() throws std::out_of_range for an index of 0 or past the last table, because 0 minus 1
  // becomes a huge size_t.
  TZelBaseTable& Table(TZelRltnIdx RltnIdx) const { return *tables_.at(size_t(RltnIdx - 1)); }

  // Names are matched with collated comparison and the first match wins. 0 means not found.
  TZelRltnIdx FindRltnIdx(const String& TableName) const override {
    for (size_t i = 0; i < names_.size(); ++i)
      if (CompareTextCollated(names_[i], TableName) == 0) return TZelRltnIdx(i + 1);
    return 0;
  }
  // A name such as "T.c" limits the search to the table named T; a plain name takes the first
  // table in index order, within RltnIdxs, that has the column. FieldNo is written for each table
  // tried, even when false is returned.
  bool FindField(const String& FieldName, const TZelRltnIdxSet& RltnIdxs, bool CaseSensitive, int16_t& FieldNo,
                 TZelRltnIdx& RltnIdx) const override {
    String table, column = FieldName;
    if (const size_t dot = FieldName.find(u'.'); dot != String::npos) {
      table = FieldName.substr(0, dot);
      column = FieldName.substr(dot + 1);
    }
    for (size_t i = 0; i < tables_.size(); ++i) {
      const auto idx = TZelRltnIdx(i + 1);
      if (!RltnIdxInSet(RltnIdxs, idx) || (!table.empty() && FindRltnIdx(table) != idx)) continue;
      // Column numbers start at 1, so a result of 0 or less counts as not found.
      if ((FieldNo = FindColumn(idx, column, CaseSensitive)) > 0) {
        RltnIdx = idx;
        return true;
      }
    }
    return false;
  }
  // The primary table, when given, is searched first, then every allowed table in index order. 0
  // means no enumeration column knows the name.
  int32_t GetEnumValue(const String& Name, const TZelRltnIdxSet& AllowedRltnIdxs,
                       TZelRltnIdx PrimaryRltnIdx) const override {
    if (PrimaryRltnIdx > 0)
      if (int32_t v = EnumValueIn(PrimaryRltnIdx, Name)) return v;
    for (size_t i = 0; i < tables_.size(); ++i)
      if (RltnIdxInSet(AllowedRltnIdxs, int(i + 1)))
        if (int32_t v = EnumValueIn(TZelRltnIdx(i + 1), Name)) return v;
    return 0;
  }
  TZelRltnIdxSet LegalFiles() const override {
    TZelRltnIdxSet set{};
    for (size_t i = 0; i < tables_.size(); ++i) IncludeRltnIdx(set, int(i + 1));
    return set;
  }
  int16_t FindColumn(TZelRltnIdx RltnIdx, const String& Name, bool CaseSensitive) const override {
    return Table(RltnIdx).FindColumn(Name, CaseSensitive);
  }
  const TZelDataType* GetColumnDataType(TZelRltnIdx RltnIdx, int16_t ColumnNo) const override {
    return Table(RltnIdx).GetColumnDef(ColumnNo)->DataType;
  }

 private:
  // Searches the table's enumeration columns in column order and returns the first nonzero value
  // for the name.
  int32_t EnumValueIn(TZelRltnIdx RltnIdx, const String& Name) const {
    TZelBaseTable& table = Table(RltnIdx);
    for (int16_t c = 1; c <= table.ColumnCount(); ++c)
      if (table.GetDataType(c) == zel::ctEnum)
        if (int32_t v = table.GetEnumValue(c, Name)) return v;
    return 0;
  }

  TZelServices services_;
  std::vector<String> names_;
  std::vector<std::unique_ptr<TZelBaseTable>> tables_;
};

}  // namespace vrctest
