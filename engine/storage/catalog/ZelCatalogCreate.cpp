// Creating tables: the checks of a new table's name, columns and
// constraints, its files and indexes, the link tables of its relation
// columns; cloning a relation's columns into a new table; opening a relation
// with its link tables.
//
// A new table is registered for the time of its creation, so that its
// calculations, checks and keys can be prepared against a relation index;
// it leaves the catalog closed. Everything it makes on disk is noted, and a
// creation that fails takes exactly those files away again, so the same
// name can be tried once more, while a file that was there before is never
// touched.
#include <algorithm>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/KxUtils.h"
#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/services/ZelIdentifierHook.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/text/KxCollation.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "engine/storage/catalog/ZelCatalog.h"

using namespace zel;

namespace {

// Relation columns with a link table each: more than this many fail.
constexpr int kMaxRelationColumns = 10;

// True when the extension part of Path compares equal to Ext under the collated text comparison,
// as in the checks against ".zelt", ".dat" and ".rel" below.
bool HasExtension(const String& Path, const char16_t* Ext) {
  String dir, base, ext;
  SplitFileName(Path, dir, base, ext);
  return CompareTextCollated(ext, Ext) == 0;
}

// An empty result means the path names no extension, which is what makes CalcTableFileName append
// one.
String ExtensionOf(const String& Path) {
  String dir, base, ext;
  SplitFileName(Path, dir, base, ext);
  return ext;
}

String DirectoryOf(const String& Path) {
  String dir, base, ext;
  SplitFileName(Path, dir, base, ext);
  return dir;
}

// Column names as an index text: each braced, "$" dropped, joined by ",".
String KeyText(const std::vector<String>& Names) {
  String text;
  for (String name : Names) {
    // Only one leading "$" is dropped from each name, and names are copied so the caller's list is
    // untouched.
    if (!name.empty() && name.front() == u'$') name.erase(0, 1);
    // Worked example: {"$Id", "Name"} gives "{Id},{Name}", and an empty list gives an empty text.
    text += (text.empty() ? u"{" : u",{") + name + u"}";
  }
  return text;
}

// Names come out in the key's own column order, which is the order KeyText joins them in.
std::vector<String> KeyNames(const TZelCandidateKeyDef& Key) {
  std::vector<String> names;
  for (int i = 0; i < Key.ColumnCount(); ++i) names.push_back(Key.GetColumnName(i));
  return names;
}

// What AddColumn needs of a column definition beyond its name, type and
// options: the numeric parameter and the text detail of its type.
void ColumnParameters(const TZelColumnDef& Def, int32_t& Size, String& Detail) {
  // Both outputs are reset first, so a type not listed below, or a definition whose class does not
  // match its type, yields 0 and an empty detail.
  Size = 0;
  Detail.clear();
  switch (Def.ColumnType()) {
    case ctString:
    case ctWideString:
    case ctMemo:
    case ctWideMemo:
      if (auto* text = dynamic_cast<const TZelTextColumnDef*>(&Def)) {
        // Only the fixed-length text types pass a maximum length; memo types pass only their
        // collation name.
        if (Def.ColumnType() == ctString || Def.ColumnType() == ctWideString) Size = text->MaxLen();
        Detail = text->CollationName();
      }
      break;
    case ctFloat:
      if (auto* number = dynamic_cast<const TZelNumberColumnDef*>(&Def)) Size = number->Scale();
      break;
    case ctTime:
      if (auto* time = dynamic_cast<const TZelTimeColumnDef*>(&Def)) Size = time->Precision();
      break;
    case ctRecordId:
      if (auto* id = dynamic_cast<const TZelRecordIdColumnDef*>(&Def)) {
        // A record id column passes its start value as the size and its index specification as the
        // detail.
        Size = id->StartValue;
        Detail = id->IndexSpec();
      }
      break;
    case ctEnum:
      // Enum values reach AddColumn as one comma-separated text.
      if (auto* values = dynamic_cast<const TZelEnumColumnDef*>(&Def)) Detail = values->CalcEnumValueList(u',');
      break;
    case ctLink:
    case ctRelation:
      // Link and relation columns both pass the name of the table they point to.
      if (auto* link = dynamic_cast<const TZelAdlColumnDef*>(&Def)) Detail = link->LinkedTable;
      break;
    default:
      break;
  }
}

// Types no table column can have.
bool AddsNoColumn(int16_t Type) { return Type == 14 || Type == 15 || Type >= 22; }

// A link table still to be created once the main table exists: the table its second link column
// points to, and its full path in the new table's directory.
struct NotedLinkTable {
  String LinkedTable;
  String Path;
};

}  // namespace

// Single-file databases resolve the path against the root "\\"; others resolve it against
// FLocation when one is set, or else keep the path as given.
String TZelCatalog::CalcTableFileName(const String& Path, int16_t Level, bool IsLinkTable) const {
  String name = Path;
  if (FServices->DataBaseType() == dbtSingleFile)
    name = ExpandRelativePath(u"\\", Path);
  else if (!FLocation.empty())
    name = ExpandRelativePath(FLocation, Path);
  // An extension is added only when the name has none: for example "Orders" at level 4, not a link
  // table, becomes "Orders.dat", and at level 6 "Orders.zelt".
  if (ExtensionOf(name).empty()) name += Level == 6 ? u".zelt" : IsLinkTable ? u".rel" : u".dat";
  return name;
}

// Wraps CreateTableFiles so that a failure, whether a negative result or an exception, deletes the
// files that call noted in made and no others.
int16_t TZelCatalog::CreateTable(const String& StoragePath, const String& Collation, TZelRelation* BaseRelation,
                                 TRelFieldsMode RelFieldsMode, TZelNamedDefs* IndexDefs,
                                 TZelNamedDefs* ForeignKeyDefs, TZelNamedDefs* CheckDefs, TZelNamedDefs* KeyDefs,
                                 const TZelColumnDefs& ColumnDefs, int32_t Capacity, int16_t Level,
                                 const String& Key, TZelEncryptionMethod EncryptionMethod) {
  // Filled by CreateTableFiles and, through it, CreateLinkTableFiles, in the order the files
  // appeared.
  std::vector<String> made;
  // The error stays the failed step's; the files this call made go, so
  // that the same name can be created again. So they do when an exception
  // leaves the call.
  auto removeMade = [&] {
    // Deletion runs newest first, and a noted file that is already gone is skipped.
    for (auto it = made.rbegin(); it != made.rend(); ++it)
      if (TKxFileSystem* fs = FileSystemFor(*it); fs && fs->FileExists(*it)) fs->DeleteFile(*it);
  };
  int16_t result = 0;
  try {
    result = CreateTableFiles(StoragePath, Collation, BaseRelation, RelFieldsMode, IndexDefs, ForeignKeyDefs,
                              CheckDefs, KeyDefs, ColumnDefs, Capacity, Level, Key, EncryptionMethod, made);
  } catch (...) {
    removeMade();
    // The exception itself is passed on unchanged once the files are gone.
    throw;
  }
  // A result of zero or more keeps every file that was made.
  if (result < 0) removeMade();
  return result;
}

int16_t TZelCatalog::CreateTableFiles(const String& StoragePath, const String& Collation,
                                      TZelRelation* BaseRelation, TRelFieldsMode RelFieldsMode,
                                      TZelNamedDefs* IndexDefs, TZelNamedDefs* ForeignKeyDefs,
                                      TZelNamedDefs* CheckDefs, TZelNamedDefs* KeyDefs,
                                      const TZelColumnDefs& ColumnDefs, int32_t Capacity, int16_t Level,
                                      const String& Key, TZelEncryptionMethod EncryptionMethod,
                                      std::vector<String>& Made) {
  // A level outside 1 to 6 is treated as 6, which then also decides the allowed extension and the
  // default one.
  if (Level < 1 || Level > 6) Level = 6;
  // Every check before AddRelation returns without anything on disk or in the catalog, so nothing
  // needs undoing.
  if (ColumnDefs.Count() == 0) return FServices->SetLastError(err::kFeatureNotAtLevel, {StoragePath, u"No columns"});
  const String ext = ExtensionOf(StoragePath);
  if (!ext.empty()) {
    // Level 6 accepts only ".zelt"; the other levels accept ".dat" or ".rel".
    const bool fits = Level == 6 ? HasExtension(StoragePath, u".zelt")
                                 : HasExtension(StoragePath, u".dat") || HasExtension(StoragePath, u".rel");
    if (!fits) return FServices->SetLastError(err::kInvalidTableOrIndexName, {StoragePath});
  }
  const String bare = ExtractFileBaseName(StoragePath);
  // Up to level 3 the base name must be a valid identifier, unless it starts with "~".
  if (bare.empty() || (Level <= 3 && bare.front() != u'~' && !zel::IsValidIdentifier(bare)))
    return FServices->SetLastError(err::kInvalidIdentifier, {bare});
  // A name already registered in the catalog is refused before its files could be touched.
  if (FindRltnIdx(bare) > 0) return FServices->SetLastError(err::kTableAlreadyOpen, {bare});
  // "*" stands for the database's own collation: the built-in one.
  const String collation = Collation == u"*" ? String() : Collation;
  int locale = 0;
  TStrCmpOptions options;
  // An unknown collation fails here, before any table object exists.
  if (!ParseCollationName(collation, locale, options))
    return FServices->SetLastError(err::kUnknownCollation, {collation});

  // Until AddRelation takes it, owned frees the table on every early return.
  auto owned = std::make_unique<TZelBaseTable>(FServices);
  TZelBaseTable* table = owned.get();
  table->SetLevel(Level);
  table->SetCapacity(Capacity);
  table->SetCollationName(collation);
  // A ".rel" extension on the given path marks the table as a link table for the default-extension
  // choice.
  table->SetFileName(CalcTableFileName(StoragePath, Level, HasExtension(StoragePath, u".rel")));
  const String stdName = table->StdName();
  const String directory = DirectoryOf(table->FileName());
  // A BaseRelation that is null or not a base table leaves base null, so every relation column
  // counts as new.
  auto* base = dynamic_cast<TZelBaseTable*>(BaseRelation);

  std::vector<NotedLinkTable> linkTables;
  for (int i = 0; i < ColumnDefs.Count(); ++i) {
    const TZelColumnDef& def = *ColumnDefs.GetColumnDef(i);
    const int16_t type = def.ColumnType();
    // Such types are skipped entirely: they add no column and need no link table.
    if (AddsNoColumn(type)) continue;
    if (type == ctRelation) {
      String linkFile;
      try {
        // A column name that yields no link-table file name turns the thrown engine error into the
        // returned error code.
        linkFile = TZelRelation::CalcRelTableFileName(stdName, def.Name, Level);
      } catch (const EZelEngine& e) {
        return FServices->SetLastError(e);
      }
      // A relation column the base table already has keeps the base's link
      // table (its name follows the table's, not the work table's); only a
      // new one gets a link table of its own.
      bool kept = false;
      if (base) {
        try {
          // The probe uses the base table's own name and level; if it throws, the column is
          // treated as new.
          kept = base->HasRelTable(TZelRelation::CalcRelTableFileName(base->StdName(), def.Name, base->GetLevel()));
        } catch (const EZelEngine&) {
        }
      }
      if (!kept) {
        // Only new link tables count: ten are accepted and an eleventh fails with
        // kTooManyLinkFields.
        if (int(linkTables.size()) >= kMaxRelationColumns) return FServices->SetLastError(err::kTooManyLinkFields, {});
        const auto* link = dynamic_cast<const TZelAdlColumnDef*>(&def);
        // A relation definition that is not a TZelAdlColumnDef gets an empty target name.
        linkTables.push_back({link ? link->LinkedTable : String(), directory + linkFile});
      }
    }
    int32_t size = 0;
    String detail;
    ColumnParameters(def, size, detail);
    // The stored form of the calculation: a procedural one on a table that
    // stores SQL keeps its "@", or it would come back as SQL.
    const String formula = def.Calculation() ? TZelServices::GetCalculationDef(*def.Calculation(), Level) : String();
    // Any negative result from AddColumn is reported as -9999; nothing is registered or on disk
    // yet.
    if (table->AddColumn(def.Name, type, size, def.Options, detail, formula) < 0) return -9999;
  }

  // The table is put in translate state before registration, and it stays so until
  // CloseForTranslate further down.
  table->OpenForTranslate();
  const TZelRltnIdx index = AddRelation(std::move(owned));
  // A negative index is returned as it is; owned still holds the table and frees it.
  if (index < 0) return index;
  // From here the catalog owns the table; every way out unregisters it.
  struct Unregister {
    TZelCatalog& Catalog;
    TZelRltnIdx Index;
    // Runs on every way out of this scope, including success and exceptions, so the new table
    // never stays open or registered.
    ~Unregister() {
      if (TZelRelation* relation = Catalog.GetRelation(Index)) relation->Close();
      Catalog.FreeRelation(Index);
    }
  } unregister{*this, index};

  try {
    bool hasRelationColumn = false;
    // Columns are numbered from 1, and a single relation column is enough to require a record id.
    for (int16_t c = 1; c <= table->GetColumnCount(); ++c) hasRelationColumn |= table->GetDataType(c) == ctRelation;
    if (hasRelationColumn && !table->HasRecordId())
      return FServices->SetLastError(err::kNoRecordIdColumn, {stdName});
    if (table->HasRecordId() && !table->IdIndexExpression().empty()) {
      // The record id's index definition is only validated here; idDef is discarded.
      std::unique_ptr<TZelSortDef> idDef;
      if (table->CalcIndexDefinition(table->IdIndexExpression(), table->IdUnique(), idDef) < 0) return -9999;
    }
    for (int16_t c = 1; c <= table->GetColumnCount(); ++c)
      if (TZelCalculation* calculation = table->GetColumnDef(c)->Calculation()) calculation->Prepare(index, {});

    TZelNamedDefs none;
    // A null definitions pointer is handled as an empty list, so the loops below need no null
    // checks.
    TZelNamedDefs& keys = KeyDefs ? *KeyDefs : none;
    for (int i = 0; i < keys.Count(); ++i) {
      auto* key = keys.GetDefAs<TZelCandidateKeyDef>(i);
      // Each key is compared only with the keys before it, using the collated comparison; unnamed
      // keys never count as duplicates.
      for (int k = 0; k < i; ++k)
        if (!key->Name().empty() && CompareTextCollated(keys.GetNamedDef(k)->Name(), key->Name()) == 0)
          return FServices->SetLastError(err::kDuplicateIdentifier, {key->Name()});
      std::unique_ptr<TZelSortDef> def;
      // Every candidate key must form a valid unique index over its columns.
      if (const int16_t r = table->CalcIndexDefinition(KeyText(KeyNames(*key)), true, def); r < 0) return r;
      // Only above level 5 do primary-key columns become NOT NULL; columns that cannot be found
      // are skipped.
      if (key->IsPrimaryKey() && Level > 5) {
        // A primary key identifies its rows: none of its columns may be
        // NULL, and the record layout changes with that.
        for (const String& name : KeyNames(*key))
          if (const int16_t c = table->FindColumn(StripDollar(name), false); c > 0)
            table->GetColumnDef(c)->SetNullable(false, Level);
        table->ColumnDefChanged();
        table->OpenForTranslate();
        // The definition is computed again because the earlier one was made against the old record
        // layout.
        if (const int16_t r = table->CalcIndexDefinition(KeyText(KeyNames(*key)), true, def); r < 0) return r;
      }
      // The key takes ownership of its final index definition.
      key->SetIndexDef(std::move(def));
    }

    TZelNamedDefs& checks = CheckDefs ? *CheckDefs : none;
    for (int i = 0; i < checks.Count(); ++i) {
      auto* check = checks.GetDefAs<TZelCheckDef>(i);
      // An unnamed check is named from its 1-based position, so the third becomes "Check3"; that
      // name can clash with an explicit "Check3" and then fail as a duplicate.
      if (check->Name().empty()) check->SetName(os::Format(u"Check%d", int32_t(i + 1)));
      for (int k = 0; k < i; ++k)
        if (CompareTextCollated(checks.GetNamedDef(k)->Name(), check->Name()) == 0)
          return FServices->SetLastError(err::kDuplicateIdentifier, {check->Name()});
      if (check->Condition()) {
        TZelRltnIdxSet own;
        IncludeRltnIdx(own, index);
        // The condition is prepared against a set that holds only the new table.
        check->Condition()->Prepare(own, index, {});
      }
    }

    TZelNamedDefs& foreignKeys = ForeignKeyDefs ? *ForeignKeyDefs : none;
    for (int i = 0; i < foreignKeys.Count(); ++i) {
      auto* foreignKey = foreignKeys.GetDefAs<TZelForeignKeyDef>(i);
      // Unnamed foreign keys are named the same way, for example "FK2" for the second.
      if (foreignKey->Name().empty()) foreignKey->SetName(os::Format(u"FK%d", int32_t(i + 1)));
      for (int k = 0; k < i; ++k)
        if (CompareTextCollated(foreignKeys.GetNamedDef(k)->Name(), foreignKey->Name()) == 0)
          return FServices->SetLastError(err::kDuplicateIdentifier, {foreignKey->Name()});
      std::unique_ptr<TZelSortDef> child, parentDef;
      // The child columns must form a valid, not necessarily unique, index; the definition is only
      // validated.
      if (const int16_t r = table->CalcIndexDefinition(KeyText(foreignKey->ColumnNames()), false, child); r < 0)
        return r;
      TZelRelation* parent = FindRelation(foreignKey->ParentTableName());
      // The parent table must already be registered in the catalog.
      if (!parent) return FServices->SetLastError(err::kTableNotFound, {foreignKey->ParentTableName()});
      // The parent's referenced columns must form a unique index in the parent table.
      if (const int16_t r = parent->CalcIndexDefinition(KeyText(foreignKey->ParentColumnNames()), true, parentDef);
          r < 0)
        return r;
    }

    if (EncryptionMethod != temDefault) {
      table->SetEncryptionMethod(EncryptionMethod);
      table->SetKey(Key);
    } else {
      // With no method given, a managed catalog copies the method of relation 1; temDefault, or no
      // base table there, gives temNone.
      auto* first = FManagementLevel == tmlManaged ? dynamic_cast<TZelBaseTable*>(GetRelation(1)) : nullptr;
      const TZelEncryptionMethod method = first ? first->GetEncryptionMethod() : temNone;
      table->SetEncryptionMethod(method == temDefault ? temNone : method);
      // The catalog's own key is used here, not the Key argument.
      table->SetKey(this->Key());
    }
    TKxFileSystem* fs = FileSystemFor(table->FileName());
    if (!fs) return FServices->SetLastError(err::kWriteFile, {table->FileName()});
    // Creating a memo or blob file would write over one that is there:
    // such a name is taken, as the data file's is.
    std::vector<String> tableFiles{table->FileName()};
    if (table->HasMemo()) tableFiles.push_back(table->GetMemoFileName());
    if (table->HasBlob()) tableFiles.push_back(table->GetBlobFileName());
    for (const String& file : tableFiles)
      if (fs->FileExists(file)) return FServices->SetLastError(err::kFileOrDirectoryExists, {file});
    if (const int16_t r = table->NewFile(fs, checks, keys, foreignKeys); r < 0) return r;
    // The table's files are noted only after NewFile succeeds.
    Made.insert(Made.end(), tableFiles.begin(), tableFiles.end());

    // Builds the index of a slot unless this call has made its file
    // already, noting the file. A file that was there before belongs to
    // someone else: it is neither built over nor taken as the index.
    auto madeHere = [&](const String& File) { return std::find(Made.begin(), Made.end(), File) != Made.end(); };
    auto buildIndex = [&](TZelIndexNo Slot) -> int16_t {
      TZelIndexFile* file = table->GetIndexFile(Slot);
      // Empty slots and files this call already made are skipped, so indexes from IndexDefs are
      // not built twice.
      if (!file || madeHere(file->FileName())) return 0;
      if (fs->FileExists(file->FileName())) {
        FServices->SetLastError(err::kIndexFileExists, {file->FileName()});
        return -9999;
      }
      const int16_t r = table->ErzeugeIndexFile(Slot, Capacity, false, nullptr);
      // The file is noted whenever it exists afterwards, even after a failed build, so cleanup
      // covers it.
      if (fs->FileExists(file->FileName())) Made.push_back(file->FileName());
      // Every build failure becomes -9999.
      return r < 0 ? int16_t(-9999) : int16_t(0);
    };
    if (IndexDefs)
      for (int i = 0; i < IndexDefs->Count(); ++i) {
        auto* def = IndexDefs->GetDefAs<TZelSortDef>(i);
        if (table->CalcIndexDefinition(*def) < 0) return -9999;
        const String file = table->CalcIndexFileName(def->Name());
        // Checked before CreateIndex, so a file that was there before is never noted or deleted.
        const bool existed = fs->FileExists(file);
        const int16_t r = table->CreateIndex(*def, Capacity, nullptr);
        if (!existed && fs->FileExists(file)) Made.push_back(file);
        if (r < 0) return -9999;
      }
    // Sets up the system index slots from the candidate keys; the loop below then builds any slot
    // not yet on disk.
    table->InitSystemIndexes(keys);
    // Slots run from 0 to GetLastIndexNo inclusive.
    for (int16_t slot = 0; slot <= table->GetLastIndexNo(); ++slot)
      if (buildIndex(TZelIndexNo(slot)) < 0) return -9999;
    if (table->WriteIndNames(true) < 0) return -9999;
    table->CloseForTranslate();
    // Runs while the table is still registered; the Unregister guard closes it afterwards.
    CheckFiles(1);

    if (RelFieldsMode != rfmNone) {
      // A kept base's file name owns the link tables; without a base, the new table does.
      const String owner = base ? base->FileName() : table->FileName();
      for (const NotedLinkTable& link : linkTables)
        if (const int16_t r =
                CreateLinkTableFiles(owner, link.LinkedTable, link.Path, Level, table->GetCapacity(), Made);
            r < 0)
          return r;
    }
  } catch (const EZelEngine& e) {
    // The engine error becomes the return code; Unregister and the caller's cleanup still run.
    return FServices->SetLastError(e);
  }
  return 0;
}

// Used on its own, this keeps its own list of made files and removes them when it fails.
int16_t TZelCatalog::CreateLinkTable(const String& OwnerFileName, const String& LinkedTable,
                                     const String& LinkTablePath, int16_t Level, int32_t OwnerCapacity) {
  std::vector<String> made;
  const int16_t result = CreateLinkTableFiles(OwnerFileName, LinkedTable, LinkTablePath, Level, OwnerCapacity, made);
  if (result < 0)
    for (auto it = made.rbegin(); it != made.rend(); ++it)
      if (TKxFileSystem* fs = FileSystemFor(*it); fs && fs->FileExists(*it)) fs->DeleteFile(*it);
  return result;
}

int16_t TZelCatalog::CreateLinkTableFiles(const String& OwnerFileName, const String& LinkedTable,
                                          const String& LinkTablePath, int16_t Level, int32_t OwnerCapacity,
                                          std::vector<String>& Made) {
  // With the link-table flag set, a path without an extension gets ".rel", or ".zelt" at level 6.
  const String file = CalcTableFileName(LinkTablePath, Level, true);
  // An existing link-table file is refused and never built over.
  if (TKxFileSystem* fs = FileSystemFor(file); fs && fs->FileExists(file))
    return FServices->SetLastError(err::kFileOrDirectoryExists, {file});
  const String owner = TZelRelation::CalcStdTableName(OwnerFileName);
  // "@" makes the second link point back to the owner table.
  const String linked = LinkedTable == u"@" ? owner : TZelRelation::CalcStdTableName(LinkedTable);
  TZelColumnDefs columns;
  // Each link table has two ctLink columns, each pointing to one table.
  auto addLink = [&](const String& Name, const String& Target) {
    auto def = TZelColumnDef::CreateColumnDef(Name, TZelDataType::GetDataType(ctLink, false, Level), 0);
    static_cast<TZelAdlColumnDef&>(*def).LinkedTable = Target;
    columns.Add(std::move(def));
  };
  // Column names are "O-" and "R-" followed by the base name of the owner and of the linked table.
  addLink(u"O-" + ExtractFileBaseName(owner), owner);
  addLink(u"R-" + ExtractFileBaseName(linked), linked);
  // Ten times the owner's capacity, kept within int32: 300000000 gives 3000000000, which is capped
  // at 2147483647.
  const int64_t capacity = std::min<int64_t>(int64_t(OwnerCapacity) * 10, INT32_MAX);
  // The columns are links, not relations, so this nested creation makes no further link tables.
  return CreateTableFiles(LinkTablePath, String(), nullptr, rfmAll, nullptr, nullptr, nullptr, nullptr, columns,
                          int32_t(capacity), Level, String(), temNone, Made);
}

int16_t TZelCatalog::CloneRelation(TZelRltnIdx RltnIdx, const String& FileName, int16_t Level) {
  TZelRelation* relation = GetRelation(RltnIdx);
  if (!relation) return FServices->SetLastError(err::kTableNotFound, {os::IntToStr(RltnIdx)});
  // A level of 0 or less keeps the source relation's level.
  if (Level <= 0) Level = relation->GetLevel();
  auto* table = dynamic_cast<TZelBaseTable*>(relation);
  // A relation that is not a base table gets the "*" collation and a capacity of 1000000.
  const String collation = table ? table->GetCollationName() : String(u"*");
  const int32_t capacity = table ? table->GetCapacity() : 1000000;
  TZelColumnDefs columns;
  // Columns are taken in order from 1, each cloned from the source definition.
  for (int16_t c = 1; c <= relation->GetColumnCount(); ++c) columns.Add(relation->GetColumnDef(c)->Clone());
  // The copy gets the columns only, with no indexes, keys, checks or foreign keys, no encryption,
  // and a level of at most 6.
  return CreateTable(FileName, collation, nullptr, rfmAll, nullptr, nullptr, nullptr, nullptr, columns, capacity,
                     std::min<int16_t>(Level, 6), Key(), temNone);
}

int16_t TZelCatalog::OpenRelationTree(TZelRltnIdx RltnIdx, bool NoAccessor, bool Force) {
  TZelRelation* relation = GetRelation(RltnIdx);
  // An index that names no relation is not an error here.
  if (!relation) return 0;
  const TZelRltnIdxSet before = GetCurrentRltnSet();
  // On failure, every relation opened since the snapshot is closed again, including ones opened in
  // nested calls.
  auto fail = [&](int16_t Code) {
    CloseOpenedSince(before);
    return Code;
  };
  // An active relation is neither opened nor set up again, but its link tables are still visited.
  if (!relation->GetActive()) {
    if (const int16_t r = relation->Open(Force); r < 0) return fail(r);
    // An accessor is added only when the caller wants one and the relation has none yet.
    if (!NoAccessor && !GetAccessor(RltnIdx))
      FAccessorSet->AddAccessor(std::make_unique<TZelAccessor>(relation, u"Catalog"));
    if (const int16_t r = relation->Setup(Force); r < 0) return fail(r);
  }
  for (int16_t c = 1; c <= relation->GetColumnCount(); ++c) {
    if (relation->GetDataType(c) != ctRelation) continue;
    TZelRltnIdx link = 0;
    try {
      // Only link tables that are already registered under their computed name are opened.
      link = FindRltnIdx(relation->CalcRelTableFileName(relation->GetFieldName(c)));
    } catch (const EZelEngine&) {
      // A column whose name yields no link-table file name is skipped.
      continue;
    }
    // A relation column that links the table to itself is not followed again.
    if (link > 0 && link != RltnIdx)
      if (const int16_t r = OpenRelationTree(link, NoAccessor, Force); r < 0) return fail(r);
  }
  // Runs after the whole tree is open.
  CheckFiles(1);
  return 0;
}
