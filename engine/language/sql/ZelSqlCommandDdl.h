// The parsed forms of the statements that change a database's schema:
// CREATE TABLE, ALTER TABLE, CREATE INDEX, CREATE FULLTEXTINDEX, UPDATE
// INDEX and DROP. The parser fills them; execution turns them into the
// engine's column, key, check and foreign-key definitions and calls the
// catalog. The trees themselves touch no file.
//
// Their SQL text is a fixed placeholder ("CREATE TABLE..." and so on): the
// statement is never written back, and a table's password never leaves
// the tree.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/files/KxCrypt.h"
#include "engine/foundation/values/ZelDefinitions.h"
#include "engine/language/sql/ZelSqlColumnDefinition.h"
#include "engine/language/sql/ZelSqlCommand.h"

class TZelServices;

// CHECK (condition), with the constraint's name (may be empty).
class TZelSqlCheckConstraint {
 public:
  explicit TZelSqlCheckConstraint(const String& AName) : FName(AName) {}
  TZelSqlCheckConstraint(const TZelSqlCheckConstraint&) = delete;
  TZelSqlCheckConstraint& operator=(const TZelSqlCheckConstraint&) = delete;
  ~TZelSqlCheckConstraint();

  const String& Name() const { return FName; }
  TZelSearchCondition* SearchCondition() const { return FSearchCondition.get(); }
  void SetSearchCondition(std::unique_ptr<TZelSearchCondition> Value);

 private:
  String FName;
  std::unique_ptr<TZelSearchCondition> FSearchCondition;
};

// What CREATE TABLE and ALTER TABLE share: the table options, the column
// definitions, candidate and foreign keys and checks, and building the
// engine's definitions from them.
class TZelSqlTableSchemaCommand : public TZelSqlCommand {
 public:
  ~TZelSqlTableSchemaCommand() override;

  int16_t Level() const { return FLevel; }
  void SetLevel(int16_t Value) { FLevel = Value; }
  // The collation name.
  const String& Language() const { return FLanguage; }
  void SetLanguage(const String& Value) { FLanguage = Value; }
  // The password.
  const String& Key() const { return FKey; }
  void SetKey(const String& Value) { FKey = Value; }
  int32_t Capacity() const { return FCapacity; }
  void SetCapacity(int32_t Value) { FCapacity = Value; }

  // An entry may be none (ALTER's DROP of a column).
  void AddColumnDefinition(std::unique_ptr<TZelSqlColumnDefinition> Definition);
  void AddCandidateKey(std::unique_ptr<TZelCandidateKeyDef> Key);
  void AddForeignKey(std::unique_ptr<TZelForeignKeyDef> Key);
  void AddCheck(std::unique_ptr<TZelSqlCheckConstraint> Check);
  TZelSqlColumnDefinition* GetColumnDefinition(int Index) const { return FColumnDefinitions.at(size_t(Index)).get(); }
  int GetCandidateKeyCount() const { return FCandidateKeys.Count(); }
  int GetForeignKeyCount() const { return FForeignKeys.Count(); }
  int GetCheckCount() const { return int(FCheckConstraints.size()); }
  TZelNamedDefs& CandidateKeys() { return FCandidateKeys; }
  TZelNamedDefs& ForeignKeys() { return FForeignKeys; }
  TZelSqlCheckConstraint* GetCheck(int Index) const { return FCheckConstraints.at(size_t(Index)).get(); }

  // The engine column of definition Index (none for an entry without a
  // definition or a rename-only one). Its calculation, when it has an
  // expression, comes from the services' factory in SQL syntax. ESqlCommand
  // 117 for an expression whose text would not read back, up to level 4
  // also for one whose SQL text is not also its procedural text.
  std::unique_ptr<TZelColumnDef> CreateColumnDef(int Index, TZelServices* Services) const;
  // The engine check of constraint Index, in the table level's syntax:
  // procedural up to level 4, SQL above. The services are the catalog's
  // unless given. ESqlCommand 117 for a condition with no faithful form at
  // the level.
  std::unique_ptr<TZelCheckDef> CreateCheckDef(int Index, TZelServices* Services = nullptr) const;

 protected:
  TZelSqlTableSchemaCommand(TZelCatalog* ACatalog, int16_t ALevel, int32_t ACapacity);

  int16_t FLevel;
  String FLanguage;
  String FKey;
  int32_t FCapacity;
  std::vector<std::unique_ptr<TZelSqlColumnDefinition>> FColumnDefinitions;
  TZelNamedDefs FCandidateKeys;
  TZelNamedDefs FForeignKeys;
  std::vector<std::unique_ptr<TZelSqlCheckConstraint>> FCheckConstraints;
};

// CREATE TABLE name [options] (elements).
class TZelSqlCreateTableCommand : public TZelSqlTableSchemaCommand {
 public:
  static constexpr int16_t kDefaultLevel = 6;
  static constexpr int32_t kDefaultCapacity = 1000000;

  explicit TZelSqlCreateTableCommand(TZelCatalog* ACatalog);
  ~TZelSqlCreateTableCommand() override;

  TZelEncryptionMethod SecurityLevel() const { return FSecurityLevel; }
  void SetSecurityLevel(TZelEncryptionMethod Value) { FSecurityLevel = Value; }
  int GetColumnCount() const { return int(FColumnDefinitions.size()); }

  String GetSqlText() const override { return u"CREATE TABLE..."; }

 private:
  TZelEncryptionMethod FSecurityLevel = temDefault;
};

// ALTER TABLE name [options] alterations. Level 0, an empty language and
// capacity 0 keep what the table has; so does a missing ENCRYPTION clause
// (the method and password stay), while a written one applies with its
// PASSWORD ("None" decrypts).
//
// The alteration lists run in parallel: entry i of the old names and of the
// definitions describes alteration i. ADD has an empty old name, DROP no
// definition, RENAME a definition of type sqlNone under the new name.
class TZelSqlAlterTableCommand : public TZelSqlTableSchemaCommand {
 public:
  explicit TZelSqlAlterTableCommand(TZelCatalog* ACatalog);
  ~TZelSqlAlterTableCommand() override;

  TZelEncryptionMethod EncryptionMethod() const { return FEncryptionMethod; }
  void SetEncryptionMethod(TZelEncryptionMethod Value) { FEncryptionMethod = Value; }
  // Whether the statement wrote an ENCRYPTION clause.
  bool EncryptionGiven() const { return FEncryptionGiven; }
  void SetEncryptionGiven(bool Value) { FEncryptionGiven = Value; }

  void AddColumnName(const String& OldName) { FColumnNames.push_back(OldName); }
  void AddConstraintNameToDelete(const String& Name) { FDeletedConstraintNames.push_back(Name); }
  // The number of alterations.
  int GetColumnDefinitionCount() const { return int(FColumnDefinitions.size()); }
  const String& GetOldColumnName(int Index) const { return FColumnNames.at(size_t(Index)); }
  // The definition's column name; empty without a definition.
  String GetNewColumnName(int Index) const;
  // The definition's type; sqlNone without a definition.
  TZelSqlType GetNewColumnType(int Index) const;
  int GetCheckConstraintCount() const { return GetCheckCount(); }
  int GetDeletedConstraintCount() const { return int(FDeletedConstraintNames.size()); }
  const String& GetDeletedConstraintName(int Index) const { return FDeletedConstraintNames.at(size_t(Index)); }

  String GetSqlText() const override { return u"ALTER TABLE..."; }

 private:
  TZelEncryptionMethod FEncryptionMethod = temNone;
  bool FEncryptionGiven = false;
  std::vector<String> FColumnNames;
  std::vector<String> FDeletedConstraintNames;
};

// CREATE [UNIQUE] INDEX name ON table (sort columns).
class TZelSqlCreateIndexCommand : public TZelSqlCommand {
 public:
  explicit TZelSqlCreateIndexCommand(TZelCatalog* ACatalog);
  ~TZelSqlCreateIndexCommand() override;

  const String& IndexName() const { return FIndexName; }
  void SetIndexName(const String& Value) { FIndexName = Value; }
  bool Unique() const { return FUnique; }
  void SetUnique(bool Value) { FUnique = Value; }
  void AddSortSpecification(std::unique_ptr<TZelSqlSortSpecification> Item) { FSortSpecifications.Add(std::move(Item)); }
  const TZelSqlSortSpecificationList& SortSpecifications() const { return FSortSpecifications; }

  // The index text: each column as "{column}", "-" before a
  // descending one, joined by ",".
  String GetZelIndexExpression() const;
  String ZelIndexExpression() const { return GetZelIndexExpression(); }

  String GetSqlText() const override { return u"CREATE INDEX..."; }

 private:
  String FIndexName;
  bool FUnique = false;
  TZelSqlSortSpecificationList FSortSpecifications;
};

// CREATE FULLTEXTINDEX name ON table (columns) DICTIONARY table [CREATE]
// [UPDATE] [separators 'characters'].
class TZelSqlCreateFulltextIndexCommand : public TZelSqlCommand {
 public:
  explicit TZelSqlCreateFulltextIndexCommand(TZelCatalog* ACatalog);
  ~TZelSqlCreateFulltextIndexCommand() override;

  const String& IndexName() const { return FIndexName; }
  void SetIndexName(const String& Value) { FIndexName = Value; }
  const std::vector<String>& FieldNames() const { return FFieldNames; }
  void AddFieldName(const String& Name) { FFieldNames.push_back(Name); }
  const String& DictionaryName() const { return FDictionaryName; }
  void SetDictionaryName(const String& Value) { FDictionaryName = Value; }
  // Read by nothing yet: the dictionary is always filled as the index is.
  bool CreateDictionary() const { return FCreateDictionary; }
  void SetCreateDictionary(bool Value) { FCreateDictionary = Value; }
  bool UpdateDictionary() const { return FUpdateDictionary; }
  void SetUpdateDictionary(bool Value) { FUpdateDictionary = Value; }
  const String& Separators() const { return FSeparators; }
  void SetSeparators(const String& Value) { FSeparators = Value; }

  String GetSqlText() const override { return u"CREATE FULLTEXT INDEX..."; }

 private:
  String FIndexName;
  std::vector<String> FFieldNames;
  String FDictionaryName;
  bool FCreateDictionary = false;
  bool FUpdateDictionary = false;
  String FSeparators;
};

// UPDATE INDEX|FULLTEXTINDEX table.index, or table.* for all.
class TZelSqlUpdateIndexCommand : public TZelSqlCommand {
 public:
  explicit TZelSqlUpdateIndexCommand(TZelCatalog* ACatalog);
  ~TZelSqlUpdateIndexCommand() override;

  // "*" for every index.
  const String& IndexName() const { return FIndexName; }
  void SetIndexName(const String& Value) { FIndexName = Value; }
  bool IsFulltext() const { return FIsFulltext; }
  void SetIsFulltext(bool Value) { FIsFulltext = Value; }

  String GetSqlText() const override { return u"UPDATE INDEX..."; }

 private:
  String FIndexName;
  bool FIsFulltext = false;
};

// DROP TABLE name, or DROP INDEX|FULLTEXTINDEX table.index.
class TZelSqlDropCommand : public TZelSqlCommand {
 public:
  explicit TZelSqlDropCommand(TZelCatalog* ACatalog);
  ~TZelSqlDropCommand() override;

  // Empty: the table itself.
  const String& IndexName() const { return FIndexName; }
  void SetIndexName(const String& Value) { FIndexName = Value; }
  bool ForIndex() const { return !FIndexName.empty(); }

  String GetSqlText() const override { return u"DROP..."; }

 private:
  String FIndexName;
};
