// The schema commands: CREATE TABLE, CREATE [UNIQUE] INDEX, ALTER TABLE,
// UPDATE INDEX and DROP, run through the catalog and the stored table.
//
// A schema statement comes from a user: every table and index name it puts
// into a file name must stay a plain name inside the database (no
// directory, drive or device), so no statement reaches a file outside it.
// A new table may not take a name beginning with "~": those are the work
// tables ALTER TABLE builds and clears.
#include <algorithm>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/services/ZelServices.h"
#include "engine/language/procedural/VrcScanner.h"
#include "engine/language/sql/ZelStatement.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/files/ZelIndexFile.h"
#include "engine/storage/tables/ZelBaseTable.h"

namespace zel::sql {

// ---- table names a statement writes -----------------------------------------------------------

bool IsPlainTableName(const String& Name) {
  if (Name.empty() || Name.find_first_not_of(u'.') == String::npos) return false;
  for (char16_t c : Name)
    if (c == u'/' || c == u'\\' || c == u':' || c < 32) return false;
  return true;
}

String TablePathInDatabase(TZelCatalog& Catalog, const String& Name) {
  // The catalog opens and creates a table by its path; a statement names it
  // inside the database. The path keeps the name's own extension, or none.
  String directory, base, extension;
  SplitFileName(Name, directory, base, extension);
  const String path = Catalog.CalcTableFileName(Name, 6, false);
  if (!extension.empty()) return path;
  SplitFileName(path, directory, base, extension);
  return path.substr(0, path.size() - extension.size());
}

namespace {

// Opened for a schema change: append, edit, delete and index.
constexpr uint16_t kAllRights = 15;

// 58 for a name that would lead a file out of the database.
int16_t CheckPlainName(TZelServices* Services, const String& Name) {
  return IsPlainTableName(Name) ? 0 : Services->SetLastError(err::kInvalidTableOrIndexName, {Name});
}

void CloneDefs(const TZelNamedDefs& From, TZelNamedDefs& To) {
  for (int i = 0; i < From.Count(); ++i) To.Add(From.GetNamedDef(i)->Clone());
}

// A restructure gives its table a new default accessor and a drop frees
// it; a check prepared against it, the table's own or another table's that
// reads its columns, would read freed memory. Every open relation's checks
// are prepared again against the accessors now open, as opening a table
// prepares them; one that no longer prepares (its table went) stays
// unprepared and answers with an error when used. Calculated columns
// prepare afresh each time they compute.
void RebindChecks(TZelCatalog& Catalog) {
  for (TZelRltnIdx r = 1; r <= TZelCatalog::kMaxRltnIdx; ++r) {
    TZelRelation* relation = Catalog.GetRelation(r);
    if (!relation) continue;
    TZelRltnIdxSet own;
    SingleRltnIdxSet(r, own);
    for (int c = 0; c < relation->GetConstraintCount(); ++c) {
      TZelCheckDef* check = relation->GetConstraint(c);
      if (!check || !check->Condition()) continue;
      try {
        check->Condition()->Prepare(own, r, TZelPrepareOptions());
      } catch (const std::exception&) {
        check->Condition()->Unprepare();
      }
    }
  }
}

void DeleteNamed(TZelNamedDefs& Defs, const TZelSqlAlterTableCommand& Alter) {
  for (int d = 0; d < Alter.GetDeletedConstraintCount(); ++d)
    while (Defs.FindByName(Alter.GetDeletedConstraintName(d)) >= 0) Defs.DeleteByName(Alter.GetDeletedConstraintName(d));
}

}  // namespace

// ---- the base ---------------------------------------------------------------------------------

void TZelDdlCommand::GetTouchedRelations(TZelTouchedRelations& Touched) {
  TZelCommand::GetTouchedRelations(Touched);
  Touched.AddManaged(TableRltnIdx());
}

TZelRltnIdx TZelDdlCommand::TableRltnIdx() const {
  if (!FSqlCommand || FSqlCommand->TableName().empty()) return 0;
  const TZelRltnIdx index = FCatalog->FindRltnIdx(FSqlCommand->TableName());
  return index > 0 ? index : 0;
}

TZelBaseTable* TZelDdlCommand::StoredTable() const {
  const TZelRltnIdx index = TableRltnIdx();
  return index > 0 ? dynamic_cast<TZelBaseTable*>(FCatalog->GetRelation(index)) : nullptr;
}

String TZelDdlCommand::TablePath() const { return TablePathInDatabase(*FCatalog, FSqlCommand->TableName()); }

int16_t TZelDdlCommand::OpenTable(bool WithRelatedTables) {
  if (const int16_t checked = CheckPlainName(FCatalog->Services(), FSqlCommand->TableName()); checked < 0)
    return checked;
  if (TableRltnIdx() > 0) return 0;
  const TZelRltnIdx index = FCatalog->TryOpenTable(TablePath(), String(), kAllRights, WithRelatedTables, true);
  return index < 0 ? index : 0;
}

namespace {
// -1 with 88 for a table that is not open or not stored.
int16_t TableNotOpen(TZelServices* Services, const String& Name) {
  Services->SetLastError(err::kTableNotFound, {Name});
  return -1;
}
}  // namespace

// ---- CREATE -----------------------------------------------------------------------------------

int16_t TZelCreateCommand::SetupContext() {
  if (dynamic_cast<TZelSqlCreateIndexCommand*>(FSqlCommand.get())) return OpenTable(true);
  if (dynamic_cast<TZelSqlCreateFulltextIndexCommand*>(FSqlCommand.get())) {
    // A table that does not open is reported by Execute (50).
    OpenTable(true);
    return 0;
  }
  return 0;
}

int32_t TZelCreateCommand::Execute() {
  if (auto* create = dynamic_cast<TZelSqlCreateTableCommand*>(FSqlCommand.get())) return CreateTable(*create);
  if (auto* create = dynamic_cast<TZelSqlCreateIndexCommand*>(FSqlCommand.get())) return CreateIndex(*create);
  if (auto* create = dynamic_cast<TZelSqlCreateFulltextIndexCommand*>(FSqlCommand.get()))
    return CreateFulltextIndex(*create);
  return FCatalog->Services()->SetLastError(err::kUnknownError, {FSqlCommand->SqlText()});
}

int32_t TZelCreateCommand::CreateFulltextIndex(TZelSqlCreateFulltextIndexCommand& Create) {
  TZelBaseTable* table = StoredTable();
  if (!table) {
    FCatalog->Services()->SetLastError(err::kUnknownIdentifier, {Create.TableName()});
    return -err::kUnknownIdentifier;
  }
  String fields;
  for (const String& name : Create.FieldNames()) fields += (fields.empty() ? u"" : u",") + name;
  // The dictionary flags are kept with the command and read by nothing:
  // the dictionary must exist, and it takes the index's words as it fills.
  const int16_t result =
      table->CreateFullTextIndex(Create.IndexName(), fields, Create.DictionaryName(), Create.Separators(), nullptr);
  return result < 0 ? result : 0;
}

int32_t TZelCreateCommand::CreateTable(TZelSqlCreateTableCommand& Create) {
  TZelServices* services = FCatalog->Services();
  if (const int16_t checked = CheckPlainName(services, Create.TableName()); checked < 0) return checked;
  // "~t" is where ALTER TABLE t builds the new table, clearing what it
  // finds there first: a user's table of that name would be lost.
  if (Create.TableName().starts_with(u'~'))
    return services->SetLastError(err::kInvalidTableOrIndexName, {Create.TableName()});
  TZelNamedDefs checks, foreignKeys, keys;
  TZelColumnDefs columns;
  try {
    for (int i = 0; i < Create.GetCheckCount(); ++i) checks.Add(Create.CreateCheckDef(i, services));
    for (int i = 0; i < Create.GetColumnCount(); ++i)
      if (auto column = Create.CreateColumnDef(i, services)) columns.Add(std::move(column));
  } catch (const EZelEngine& e) {
    return services->SetLastError(e);
  }
  CloneDefs(Create.ForeignKeys(), foreignKeys);
  CloneDefs(Create.CandidateKeys(), keys);
  const int16_t result =
      FCatalog->CreateTable(TablePath(), Create.Language(), nullptr, rfmAll, nullptr, &foreignKeys, &checks,
                            &keys, columns, Create.Capacity(), Create.Level(), Create.Key(), Create.SecurityLevel());
  if (result < 0) return -14;
  FCatalog->AddTable(TablePath(), Create.Key(), kAllRights, false);
  return result;
}

int32_t TZelCreateCommand::CreateIndex(TZelSqlCreateIndexCommand& Create) {
  TZelBaseTable* table = StoredTable();
  if (!table) return FCatalog->Services()->SetLastError(err::kUnknownIdentifier, {Create.TableName()});
  const int16_t result = table->CreateUserIndex(Create.IndexName(), Create.ZelIndexExpression(), Create.Unique(),
                                                table->GetCapacity(), nullptr);
  return result < 0 ? result : 0;
}

// ---- ALTER TABLE --------------------------------------------------------------------------------

TZelSqlAlterTableCommand* TZelAlterTableCommand::SqlAlterTableCommand() const {
  return static_cast<TZelSqlAlterTableCommand*>(FSqlCommand.get());
}

int16_t TZelAlterTableCommand::SetupContext() { return OpenTable(true); }

int32_t TZelAlterTableCommand::Execute() {
  TZelSqlAlterTableCommand& alter = *SqlAlterTableCommand();
  TZelServices* services = FCatalog->Services();
  TZelBaseTable* table = StoredTable();
  if (!table) return TableNotOpen(services, alter.TableName());
  const TZelRltnIdx rltnIdx = TableRltnIdx();

  // What the statement leaves out, the table keeps: filled in for this run
  // only, so a prepared statement run again reads the table as it then is.
  struct Restore {
    TZelSqlAlterTableCommand& Alter;
    int16_t Level;
    int32_t Capacity;
    String Language;
    ~Restore() {
      Alter.SetLevel(Level);
      Alter.SetCapacity(Capacity);
      Alter.SetLanguage(Language);
    }
  } restore{alter, alter.Level(), alter.Capacity(), alter.Language()};
  if (alter.Level() < 1) alter.SetLevel(table->GetLevel());
  if (alter.Capacity() < 1) alter.SetCapacity(table->GetCapacity());
  if (alter.Language().empty()) alter.SetLanguage(table->GetCollationName());

  // The new columns start as copies of the old ones, each taking its own
  // data: pairs (old column, new column).
  TZelColumnDefs columns;
  std::vector<std::pair<int16_t, int16_t>> pairs;
  for (int16_t n = 1; n <= table->GetColumnCount(); ++n) {
    columns.Add(table->GetColumnDef(n)->Clone());
    // A record id read from a table has lost its start value, which a new
    // table insists on; the records keep their ids, so 1 serves.
    if (auto* recordId = dynamic_cast<TZelRecordIdColumnDef*>(columns.GetColumnDef(n - 1)); recordId && recordId->StartValue < 1)
      recordId->StartValue = 1;
    if (TZelDataType::CanConvert(table->GetColumnDef(n)->DataType, columns.GetColumnDef(n - 1)->DataType, true))
      pairs.emplace_back(n, n);
  }
  try {
    for (int i = 0; i < alter.GetColumnDefinitionCount(); ++i) {
      const String& oldName = alter.GetOldColumnName(i);
      if (oldName.empty()) {
        if (auto column = alter.CreateColumnDef(i, services)) columns.Add(std::move(column));
        continue;
      }
      const int position = columns.Find(oldName);
      if (position < 0) {
        services->SetLastError(err::kNotADataField, {oldName});
        return -60;
      }
      TZelSqlColumnDefinition* definition = alter.GetColumnDefinition(i);
      if (definition && definition->SqlType() != sqlNone) {
        // MODIFY: the new definition under the old name.
        auto column = alter.CreateColumnDef(i, services);
        column->Name = columns.GetColumnDef(position)->Name;
        columns.Replace(position, std::move(column));
      } else if (definition) {
        // RENAME: the record-id columns' index texts follow the name.
        const String newName = alter.GetNewColumnName(i);
        for (int c = 0; c < columns.Count(); ++c)
          if (auto* recordId = dynamic_cast<TZelRecordIdColumnDef*>(columns.GetColumnDef(c)))
            recordId->SetIndexSpec(TVrcScanner::ReplaceIdentifier(recordId->IndexSpec(), oldName, newName));
        columns.GetColumnDef(position)->Name = newName;
      } else {
        // DROP: its data goes; the later columns move up one.
        columns.Delete(position);
        const int16_t dropped = int16_t(position + 1);
        std::erase_if(pairs, [&](const auto& p) { return p.second == dropped; });
        for (auto& p : pairs)
          if (p.second > dropped) --p.second;
      }
    }
    columns.ColumnDefChanged();

    TZelNamedDefs keys, checks, foreignKeys;
    for (int k = 0; k < table->GetCandidateKeyCount(); ++k) keys.Add(table->GetCandidateKeyDef(k)->Clone());
    for (int c = 0; c < table->GetConstraintCount(); ++c) {
      // A copy of a check the table has used is bound to the accessors of
      // the old table, which the restructure frees: it prepares afresh.
      auto check = table->GetConstraint(c)->Clone();
      if (auto* def = dynamic_cast<TZelCheckDef*>(check.get()); def && def->Condition()) def->Condition()->Unprepare();
      checks.Add(std::move(check));
    }
    for (int f = 0; f < table->GetIntegrityRuleCount(); ++f) foreignKeys.Add(table->GetIntegrityRule(f)->Clone());
    DeleteNamed(keys, alter);
    DeleteNamed(checks, alter);
    DeleteNamed(foreignKeys, alter);
    CloneDefs(alter.CandidateKeys(), keys);
    for (int c = 0; c < alter.GetCheckCount(); ++c) checks.Add(alter.CreateCheckDef(c, services));
    CloneDefs(alter.ForeignKeys(), foreignKeys);

    TZelTransferVector mapping;
    for (const auto& [from, to] : pairs) mapping.Add(from, to);

    // Without an ENCRYPTION clause the table keeps its method and password.
    const bool encryptionGiven = alter.EncryptionGiven();
    const TZelEncryptionMethod method = encryptionGiven ? alter.EncryptionMethod() : table->GetEncryptionMethod();
    const String key = encryptionGiven ? alter.Key() : table->GetKey();
    const int16_t result = FCatalog->AlterTable(rltnIdx, alter.Language(), nullptr, mapping, &foreignKeys, &checks,
                                                &keys, columns, alter.Capacity(), alter.Level(), key, method);
    RebindChecks(*FCatalog);
    return result;
  } catch (const EZelEngine& e) {
    return services->SetLastError(e);
  }
}

// ---- UPDATE INDEX -------------------------------------------------------------------------------

TZelSqlUpdateIndexCommand* TZelUpdateIndexCommand::SqlUpdateIndexCommand() const {
  return static_cast<TZelSqlUpdateIndexCommand*>(FSqlCommand.get());
}

int16_t TZelUpdateIndexCommand::SetupContext() { return OpenTable(false); }

int32_t TZelUpdateIndexCommand::Execute() {
  TZelSqlUpdateIndexCommand& update = *SqlUpdateIndexCommand();
  TZelServices* services = FCatalog->Services();
  TZelBaseTable* table = StoredTable();
  if (!table) return TableNotOpen(services, update.TableName());
  if (update.IndexName() == u"*") {
    if (update.IsFulltext()) return table->RefreshAllFulltextIndexes() < 0 ? -60 : 0;
    return table->RegenIndex(nullptr) < 0 ? -60 : 0;
  }
  if (!update.IsFulltext()) {
    const int16_t indexNo = table->GetIndexNo(update.IndexName());
    if (TZelIndexFile* index = indexNo >= 0 ? table->GetIndexFile(indexNo) : nullptr) {
      // A rebuild is what ends the lost state.
      index->IsLost = false;
      return table->ErzeugeIndexFile(indexNo, table->GetCapacity(), true, nullptr) != 0 ? -60 : 0;
    }
  }
  if (const int16_t fulltextNo = table->GetFullTextIndexNo(update.IndexName()); fulltextNo >= 1)
    return table->RefreshFullTextIndex(fulltextNo, nullptr) != 0 ? -60 : 0;
  services->SetLastError(err::kIndexNotFoundOrInvalid, {update.IndexName()});
  return -16;
}

// ---- DROP -------------------------------------------------------------------------------------

TZelSqlDropCommand* TZelDropCommand::SqlDropCommand() const { return static_cast<TZelSqlDropCommand*>(FSqlCommand.get()); }

int16_t TZelDropCommand::SetupContext() { return OpenTable(true); }

int32_t TZelDropCommand::Execute() {
  TZelSqlDropCommand& drop = *SqlDropCommand();
  TZelServices* services = FCatalog->Services();
  TZelBaseTable* table = StoredTable();
  if (!table) return TableNotOpen(services, drop.TableName());
  if (!drop.ForIndex()) {
    const int16_t result = FCatalog->DeleteTable(TableRltnIdx(), rfmAll, true);
    RebindChecks(*FCatalog);
    return result;
  }
  const int16_t indexNo = table->GetIndexNo(drop.IndexName());
  if (indexNo >= 0 && table->GetIndexFile(indexNo)) {
    // A statement waiting between runs lets go of an index it walks.
    if (table->CheckRemoveIndex(indexNo) < 0) FCatalog->ReleaseIdleHolders(TableRltnIdx());
    return table->DeleteIndex(indexNo) != 0 ? -60 : 0;
  }
  if (const int16_t fulltextNo = table->GetFullTextIndexNo(drop.IndexName()); fulltextNo >= 1)
    return table->DeleteFulltextIndex(fulltextNo) != 0 ? -60 : 0;
  services->SetLastError(err::kIndexNotFoundOrInvalid, {drop.IndexName()});
  return -16;
}

}  // namespace zel::sql
