// A table file of the engine itself as an external table (ZelExtTable.h), so
// that the row-by-row import and export loops can copy between two database
// tables of a session.
//
// Read: the table is opened through the session's catalog and walked with
// the catalog's accessor of its relation; each field goes out as the
// accessor's text of its column (a memo's text is its content). Written: the
// table is created through the catalog from the column definitions the
// caller added, then opened and filled row by row; record ids are drawn
// anew by each append.
//
// Names and keys go to the catalog, which checks them and opens the files:
// its refusals come back as ETable with the catalog's (negative) result code.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/client/ZelExtTable.h"
#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/values/ZelDefinitions.h"

class TZelCatalog;
class TZelAccessor;
class TZelRelation;

class TExtZelTable : public TExternalTable {
 public:
  // The capacity a created table is given.
  static constexpr int32_t kCreateCapacity = 10000000;

  // Catalog is only used: the catalog of the session the table is opened in.
  explicit TExtZelTable(TZelCatalog& Catalog);
  // Closes the table when it is still open (errors are dropped).
  ~TExtZelTable() override;

  // The table's password.
  void SetKey(const String& Value) { FKey = Value; }
  // The level of a table to be created.
  int16_t TableLevel() const { return FTableLevel; }
  void SetTableLevel(int16_t Value) { FTableLevel = Value; }
  // A column definition of a table to be created (ownership passes).
  void AddColumnDef(std::unique_ptr<TZelColumnDef> ColumnDef);
  // The columns of a table to be written come from AddColumnDef only.
  void AddColumn(const String&, int16_t, int32_t) override {}
  void CopyZelStructure(TZelRelation*, int32_t) {}

  TZelRltnIdx RltnIdx() const { return FRltnIdx; }

  // Writing: creates TableName (capacity kCreateCapacity, TableLevel, no
  // key, no encryption), then in both directions opens it with the key and
  // all four rights. ETable with the catalog's result on either failure.
  void Open() override;
  // Writing: a deep flush first. The relation is closed in every case; a
  // flush that failed is then raised as ETable.
  void Close() override;

  int32_t ColumnCount() override;
  String GetColumnName(int32_t Index) override;
  int16_t GetColumnType(int32_t Index) override;
  int32_t GetColumnWidth(int32_t Index) override;
  String GetFieldString(int32_t ColumnIdx) override;
  // A record-id column is left alone: the append drew its id.
  void SetFieldString(int32_t ColumnIdx, const String& Str) override;
  // Only the end of the table sets Eof; any other failure raises ETable.
  void First() override;
  void Next() override;
  bool Eof() override;
  void Append() override;
  void Post() override;
  void Flush() override;
  // Records of the relation, and the current record's number - 1.
  int64_t Size() override;
  int64_t Position() override;

 private:
  TZelRelation& Relation() const;
  TZelAccessor& Accessor() const;
  // The column of a 0-based index, 1-based; EListError outside the table.
  int16_t ColumnNo(int32_t Index) const;
  void CheckStep(int16_t Result);
  // Flushes a written table deeply and closes the relation; the flush's
  // result.
  int16_t CloseRelation();

  TZelCatalog* FCatalog;
  TZelRltnIdx FRltnIdx = 0;
  TZelAccessor* FAccessor = nullptr;
  String FKey;
  int16_t FTableLevel = 6;
  TZelColumnDefs FColumnDefs;
};
