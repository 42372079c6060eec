/*
 * Builds the register's tables in one directory from their code lists. SeedTables reads and checks
 * every list first, then creates, defines, fills and closes each table in the order
 * RegisterTables() gives. It works through a database component of its own, named kSeedDatabase,
 * located at the directory. The tables are closed before the database, and the database is closed
 * before the directory's control file is removed. Define turns a layout into field and index
 * definitions, and Fill turns a list into appended records.
 */
#include "app/TableSeeder.h"

#include <filesystem>
#include <memory>
#include <vector>

#include "engine/client/ZelDatabase.h"
#include "platform/os/OsString.h"

namespace morvint {

namespace {

// The seeder's own database, apart from the data module's.
constexpr const char16_t* kSeedDatabase = u"MorvintSeed";

// Columns are defined in layout order, only the first ColumnCount of them. Code columns get the
// flag set and Name columns do not. Description columns are wide memos, so their width is 0.
void Define(TZelTable& Table, const TableLayout& Layout) {
  for (int i = 0; i < Layout.ColumnCount; ++i) {
    const ColumnLayout& column = Layout.Columns[size_t(i)];
    switch (column.Kind) {
      case ColumnKind::Code:
        Table.FieldDefsZel().Add(column.Name, zelds::dtWideString, true, kCollation, column.Width);
        break;
      case ColumnKind::Name:
        Table.FieldDefsZel().Add(column.Name, zelds::dtWideString, false, kCollation, column.Width);
        break;
      case ColumnKind::Description:
        Table.FieldDefsZel().Add(column.Name, zelds::dtWideMemo, false, kCollation, 0);
        break;
    }
  }
  // Each index gets only the options its layout asks for. An index with neither flag set is added
  // with an empty option set.
  for (const IndexLayout& index : Layout.Indexes) {
    TIndexOptions options;
    if (index.Unique) options.Include(ixUnique);
    if (index.CaseInsensitive) options.Include(ixCaseInsensitive);
    Table.IndexDefs().Add(index.Name, index.Field, options);
  }
}

// Appends one record per list row. An empty value is not assigned, so that field keeps the value a
// fresh record has.
void Fill(TZelTable& Table, const TableLayout& Layout, const CodeList& List) {
  for (size_t row = 0; row < List.Rows.size(); ++row) {
    try {
      Table.Append();
      for (int i = 0; i < Layout.ColumnCount; ++i) {
        const String& value = List.Rows[row][size_t(i)];
        if (!value.empty()) Table.FieldByName(Layout.Columns[size_t(i)].Name).SetAsString(value);
      }
      Table.Post();
    } catch (const ECodeListError&) {
      // A list error is passed on unchanged, without cancelling.
      throw;
    } catch (const Exception& e) {
      Table.Cancel();
      throw ECodeListError(List.ListName, int(row) + 2, e.Message());
    } catch (const std::exception& e) {
      Table.Cancel();
      throw ECodeListError(List.ListName, int(row) + 2, os::Utf8ToString(e.what()));
    }
  }
}

// Opening a directory leaves a control file named after it; the staging
// directory's would be a stranger once it is renamed.
void RemoveControlFile(const std::string& Directory) {
  std::filesystem::path dir(Directory);
  std::error_code ignored;
  std::filesystem::remove(dir / (dir.filename().string() + ".zeld"), ignored);
}

}  // namespace

// Every list is read before any table is created. A faulty list therefore raises before anything
// is written to Directory.
void SeedTables(const std::string& Directory, const ListSource& Lists) {
  std::vector<CodeList> lists;
  for (const TableLayout& layout : RegisterTables()) lists.push_back(ReadCodeList(layout, Lists(layout)));

  {
    auto database = std::make_unique<TZelDatabase>(nullptr);
    database->SetDatabaseName(kSeedDatabase);
    database->SetLocation(os::Utf8ToString(Directory));
    for (size_t t = 0; t < lists.size(); ++t) {
      // RegisterTables() is indexed in step with lists, which were built from it in the same
      // order.
      const TableLayout& layout = RegisterTables()[t];
      TZelTable table(nullptr);
      table.SetDatabaseName(kSeedDatabase);
      table.SetTableName(layout.TableName);
      table.SetTableLevel(kTableLevel);
      Define(table, layout);
      table.CreateTable();
      table.Open();
      Fill(table, layout, lists[t]);
      table.Close();
    }
    // Closing the database closes the tables' files and writes what is left.
    database->Close();
  }
  // Runs only after the block has closed and destroyed the database.
  RemoveControlFile(Directory);
}

}  // namespace morvint
