/*
 * Builds a stored table's definition, derives its related file names, and answers its simple
 * properties. AddColumn checks a proposed column against the table's level and existing columns,
 * builds it through the type-specific factories and appends it. Each refusal is thrown as a local
 * ColumnRefused and caught at a single point, where the error is recorded and -9999 answered, just
 * as for engine exceptions. Memo, blob, lock and rollback names come from FFileName, the level and
 * whether the database is one compound file. Navigation and size queries delegate to the data,
 * memo and blob files, with a fallback answer when those are missing.
 */
#include "engine/storage/tables/ZelBaseTable.h"

#include <algorithm>

#include "engine/foundation/text/KxCollation.h"
#include "engine/foundation/files/KxCompoundFile.h"
#include "engine/foundation/KxMemory.h"
#include "engine/foundation/values/ZelDateTimeType.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/foundation/values/ZelStringTypes.h"
#include "platform/os/OsTime.h"

using namespace zel;

namespace {

// A collation of this name is stored as the empty name and given back as this name.
constexpr std::u16string_view kBuiltInCollation = u"VelmoDB";

// The directory is kept and only the extension dropped: "D/Orders.dat" gives "D/Orders".
String WithoutExtension(const String& Name) {
  String dir, base, ext;
  SplitFileName(Name, dir, base, ext);
  return dir + base;
}

// Letters a column name may use below level 4 besides A-Z.
bool IsOldNameLetter(char16_t C) {
  // Subtracting 32 upper-cases ASCII a to z only; the switch below tests the original code against
  // a fixed list of further codes.
  const char16_t upper = (C >= u'a' && C <= u'z') ? char16_t(C - 32) : C;
  if (upper >= u'A' && upper <= u'Z') return true;
  switch (C) {
    case 196: case 214: case 220: case 223: case 228: case 246: case 252:
      return true;
    default:
      return false;
  }
}

// At every level, each character must lie in 32..255, and from level 4 that is enough. Below level
// 4 a name starts with a letter, so "2nd" is refused at level 3 but accepted at level 4.
bool IsValidColumnName(const String& Name, int Level) {
  if (Name.empty()) return false;
  for (char16_t c : Name)
    if (c < 32 || c > 255) return false;
  if (Level >= 4) return true;
  if (!IsOldNameLetter(Name[0])) return false;
  return std::all_of(Name.begin() + 1, Name.end(), [](char16_t c) {
    return IsOldNameLetter(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'@' || c == u'_';
  });
}

bool IsStringCode(int16_t Code) {
  return Code == ctString || Code == ctMemo || Code == ctWideString || Code == ctWideMemo;
}

// Empty items are kept: "a,,b" gives three items, and an empty text gives one empty item, never an
// empty list.
std::vector<String> SplitList(const String& Text, char16_t Separator) {
  std::vector<String> items;
  size_t start = 0;
  for (;;) {
    const size_t at = Text.find(Separator, start);
    items.push_back(Text.substr(start, at == String::npos ? String::npos : at - start));
    if (at == String::npos) break;
    start = at + 1;
  }
  return items;
}

// Refusals of AddColumn: the error is recorded, the column not added.
struct ColumnRefused {
  int16_t Code;
  std::vector<os::FormatArg> Args;
};

// Throwing lets each check in AddColumn stop at once; only AddColumn catches ColumnRefused.
[[noreturn]] void Refuse(int16_t Code, std::vector<os::FormatArg> Args = {}) {
  throw ColumnRefused{Code, std::move(Args)};
}

// The error names the column and the label of the feature its level lacks.
[[noreturn]] void RefuseFeature(const String& Name, const char16_t* Feature) {
  Refuse(err::kFeatureNotAtLevel, {Name, String(Feature)});
}

}  // namespace

// The cryptor exists from construction, so the encryption and key accessors dereference it without
// a check.
TZelBaseTable::TZelBaseTable(TZelServices* Services)
    : TZelRelation(Services), FCryptor(std::make_unique<TKxCryptor>()) {}

// The idle rollback log is dropped before the lock-file logout, so no later writer finds this
// session's log.
TZelBaseTable::~TZelBaseTable() {
  if (GetActive()) Close();
  DropIdleRollbackLog();
  // A table that failed half way may hold a login without a data file.
  LogOutLockFile();
}

// ---- definition building ------------------------------------------------------------------

void TZelBaseTable::SetFileName(const String& Value) {
  FFileName = Value;
  FStdName = CalcStdTableName(Value);
}

void TZelBaseTable::SetCollationName(const String& Value) {
  // Any name that compares equal to the built-in one under the collated comparison is stored as
  // empty, so GetCollationName hands back the built-in name.
  FCollationName = CompareTextCollated(Value, kBuiltInCollation) == 0 ? String() : Value;
}

String TZelBaseTable::GetCollationName() const {
  return FCollationName.empty() ? String(kBuiltInCollation) : FCollationName;
}

void TZelBaseTable::SetEncryptionMethod(TZelEncryptionMethod Value) {
  // The level is read here, so SetLevel must come first for the mapping of the classic method
  // below level 5 to take effect.
  if (FLevel < 5 && Value == temClassic)
    FCryptor->SetEncryptionMethod(emClassic1);
  else
    FCryptor->SetEncryptionMethod(ToStorageEncryptionMethod(Value));
}

TZelEncryptionMethod TZelBaseTable::GetEncryptionMethod() const {
  return ToTableEncryptionMethod(uint8_t(FCryptor->EncryptionMethod()));
}

void TZelBaseTable::SetKey(const String& Value) { FCryptor->SetKey(Value); }

const String& TZelBaseTable::GetKey() const { return FCryptor->Key(); }

void TZelBaseTable::AddCheck(std::unique_ptr<TZelCheckDef> Check) { FChecks.Add(std::move(Check)); }

int16_t TZelBaseTable::AddColumn(const String& Name, int16_t ColumnType, int32_t Size, uint32_t Options,
                                 const String& TypeDetail, const String& RangeOrFormula) {
  const int level = FLevel;
  const int16_t lvl = int16_t(level);
  const bool nullable = (Options & kColNullable) != 0;
  // The new definition joins FColumnDefs only once every check has passed, so a refusal leaves the
  // column list unchanged.
  try {
    // This check comes first, so a full table answers kRecordTooLarge whatever the name.
    if (FColumnDefs->Count() >= kMaxColumns) Refuse(err::kRecordTooLarge);
    if (!IsValidColumnName(Name, level)) Refuse(err::kInvalidIdentifier, {Name});
    if (nullable && !TZelColumnDef::MayBeNullable(ColumnType, level)) RefuseFeature(Name, u"Nullable");
    // For types other than the four string codes, TypeDetail carries other data (enum values,
    // index text, linked table), so no collation is taken from it.
    const String collation = IsStringCode(ColumnType) ? TypeDetail : String();
    if (!collation.empty()) {
      if (level < 6) RefuseFeature(Name, u"Collation");
      if (!TZelStringType::IsSupportedCollation(collation)) Refuse(err::kUnknownCollation, {collation});
    }
    if (ColumnType >= 16 && ColumnType <= 21 && level <= 2) RefuseFeature(Name, u"Data type");
    if (ColumnType == ctLink) {
      // Only existing link columns without kColUniqueIdInfo are counted: with nine of them, a new
      // link column is refused whatever its own options.
      int plain = 0;
      for (int i = 0; i < FColumnDefs->Count(); ++i) {
        const TZelColumnDef& def = *FColumnDefs->GetColumnDef(i);
        if (def.ColumnType() == ctLink && !(def.Options & kColUniqueIdInfo)) ++plain;
      }
      if (plain >= 9) Refuse(err::kTooManyLinkFields);
    }
    if (FColumnDefs->Find(Name) >= 0) Refuse(err::kDuplicateIdentifier, {Name});
    if (!RangeOrFormula.empty()) {
      if (level <= 3 && !(Options & kColCalcOnWrite)) RefuseFeature(Name, u"Default value");
      const bool blocked = ColumnType == ctMemo || ColumnType == ctBlob || ColumnType == ctRelation ||
                           ColumnType == ctWideMemo;
      // Bit 0x02 also decides, below, whether the text is compiled as a calculation.
      if (blocked && !(Options & 0x02)) RefuseFeature(Name, u"Default value");
    }

    std::unique_ptr<TZelColumnDef> def;
    switch (ColumnType) {
      case ctString:
      case ctWideString: {
        // A string takes sizes 1 to 32764 and a wide string 1 to 16382. At level 3 or below, a
        // plain string of 300 is refused as a feature, and a size of 0 is refused at any level.
        const int32_t limit = ColumnType == ctString ? 32765 : 16383;
        if (Size < 1) Refuse(err::kZeroFieldSize, {Name});
        if (Size >= limit || (ColumnType == ctString && level <= 3 && Size > 255)) RefuseFeature(Name, u"String length");
        const TZelDataType* type = TZelDataType::GetStringType(ColumnType, nullable, lvl, collation, Size);
        def = TZelColumnDef::CreateStringColumnDef(Name, type, collation, Options);
        break;
      }
      case ctMemo:
      case ctWideMemo: {
        const TZelDataType* type = TZelDataType::GetStringType(ColumnType, nullable, lvl, collation, 0);
        def = TZelColumnDef::CreateStringColumnDef(Name, type, collation, Options);
        break;
      }
      case ctFloat:
        def = TZelColumnDef::CreateColumnDef(Name, TZelDataType::GetFloatType(ctFloat, nullable, lvl, int16_t(Size)),
                                             Options);
        break;
      case ctEnum: {
        // Values come from SplitList, so an empty TypeDetail yields one empty value. Each value is
        // capped at 40 characters at every level; below level 6 there may be at most 15 values of
        // at most 20 characters, from level 6 up to 255.
        const std::vector<String> values = SplitList(TypeDetail, u',');
        for (const String& v : values)
          if (v.size() > 40) Refuse(err::kInvalidIdentifier, {v});
        const size_t maxCount = level < 6 ? 15 : 255;
        if (values.size() > maxCount) RefuseFeature(Name, u"Enum value count");
        if (level < 6)
          for (const String& v : values)
            if (v.size() > 20) RefuseFeature(Name, u"Enum value length");
        def = TZelEnumColumnDef::Create(Name, level, Options, TypeDetail);
        break;
      }
      // For a record id, Size is the start value and must be at least 1. The nullable bit is
      // cleared, and the type is asked for as not nullable.
      case ctRecordId: {
        if (Size < 1) RefuseFeature(Name, u"Start value");
        const uint32_t options = Options & ~kColNullable;
        def = TZelColumnDef::CreateColumnDef(Name, TZelDataType::GetDataType(ctRecordId, false, lvl), options);
        auto& id = static_cast<TZelRecordIdColumnDef&>(*def);
        id.SetIndexSpec(TypeDetail);
        id.StartValue = Size;
        break;
      }
      case ctLink:
      case ctRelation: {
        if (TypeDetail.empty()) Refuse(err::kLinkTableNotFound);
        if (ColumnType == ctRelation) {
          // Its link table is named after the column: a name that is no
          // file name would reach outside the table's directory.
          try {
            // Only whether the call throws matters; its result is discarded.
            CalcRelTableFileName(u"T", Name, level);
          } catch (const EZelEngine&) {
            Refuse(err::kInvalidIdentifier, {Name});
          }
        }
        def = TZelColumnDef::CreateColumnDef(Name, TZelDataType::GetDataType(ColumnType, nullable, lvl), Options);
        static_cast<TZelAdlColumnDef&>(*def).LinkedTable = TypeDetail;
        break;
      }
      case ctTime: {
        // A precision of 0 becomes 2 below level 4 and 3 from level 4. Other values snap: below 3
        // gives 2, 3 stays, above 3 gives 4. So 5 at level 6 gives 4, and 3 at level 3 is refused.
        int16_t precision = int16_t(Size);
        if (precision == 0)
          precision = level <= 3 ? 2 : 3;
        else if (precision < 3)
          precision = 2;
        else if (precision > 3)
          precision = 4;
        if (level < 4 && precision != 2) RefuseFeature(Name, u"Time precision");
        def = TZelColumnDef::CreateColumnDef(Name, TZelDataType::GetDateTimeType(ctTime, nullable, lvl, precision),
                                             Options);
        break;
      }
      default:
        def = TZelColumnDef::CreateColumnDef(Name, TZelDataType::GetDataType(ColumnType, nullable, lvl), Options);
        break;
    }
    // An unknown type code reaches this check through the default branch when the factory makes
    // nothing.
    if (!def) Refuse(err::kUnknownColumnType, {Name});
    if (!RangeOrFormula.empty() && !(Options & 0x02))
      def->SetCalculation(FServices->CreateCalculation(RangeOrFormula, level));
    const int32_t recordSize = FColumnDefs->Count() > 0 ? FColumnDefs->RecordSize() : 0;
    // The total must stay below 32768: an 8-byte column on a 32760-byte record is refused.
    if (recordSize + def->Size >= 32768) Refuse(err::kRecordTooLarge);
    FColumnDefs->Add(std::move(def));
  } catch (const ColumnRefused& refused) {
    FServices->SetLastError(refused.Code, refused.Args);
    // Nothing was added, so no definitions are reloaded.
    return -9999;
  } catch (const EZelEngine& e) {
    FServices->SetLastError(e);
    return -9999;
  }
  // The column info, link flags and scratch buffer are rebuilt only after a successful add.
  ReloadDefinitions();
  return 0;
}

// ---- names and properties -------------------------------------------------------------

bool TZelBaseTable::GetActive() { return FDataFile && FDataFile->GetIsOpen(); }

// GetFullName, GetName and GetDirectory take their parts from the same split of FFileName: name
// with extension, base name, and directory.
String TZelBaseTable::GetFullName() {
  String dir, base, ext;
  SplitFileName(FFileName, dir, base, ext);
  return base + ext;
}

String TZelBaseTable::GetName() { return ExtractFileBaseName(FFileName); }

String TZelBaseTable::GetDirectory() {
  String dir, base, ext;
  SplitFileName(FFileName, dir, base, ext);
  return dir;
}

int32_t TZelBaseTable::GetRecordSize() { return FColumnDefs->Count() > 0 ? FColumnDefs->RecordSize() : 0; }

int32_t TZelBaseTable::GetRecordCount() { return FDataFile ? FDataFile->GetRecordCount() : 0; }

TZelCheckDef* TZelBaseTable::GetConstraint(int32_t Index) { return FChecks.GetDefAs<TZelCheckDef>(Index); }

TZelForeignKeyDef* TZelBaseTable::GetIntegrityRule(int32_t Index) {
  return FForeignKeyDefs.GetDefAs<TZelForeignKeyDef>(Index);
}

TZelCandidateKeyDef* TZelBaseTable::GetCandidateKeyDef(int32_t Index) const {
  return FKeyDefs.GetDefAs<TZelCandidateKeyDef>(Index);
}

TZelIndexFile* TZelBaseTable::GetIndexFile(TZelIndexNo Index) {
  // The array reaches from -1 to 50, but indexes live in 0 .. 49 (0 .. 14
  // up to level 3).
  if (Index < 0 || Index >= GetMaxIndexCount()) return nullptr;
  // Slot numbers are shifted by kFirstIndexSlot: index 0 is element 1.
  return FIndexFiles[size_t(Index - kFirstIndexSlot)].get();
}

TZelSortDef* TZelBaseTable::GetNativeSortDef() {
  // Made once and kept, so every caller gets the same object.
  if (!FNativeSortDef) FNativeSortDef = std::make_unique<TZelSortDef>(String(u"Table_Default"));
  return FNativeSortDef.get();
}

// Directory and extension are compared only when TableName gives them: after the base check,
// "Orders" matches "D/Orders.dat", while "X/Orders.dat" does not.
bool TZelBaseTable::IsSameTableName(const String& TableName) {
  if (!TZelRelation::IsSameTableName(TableName)) return false;
  String dir, base, ext;
  SplitFileName(TableName, dir, base, ext);
  String ownDir, ownBase, ownExt;
  SplitFileName(FFileName, ownDir, ownBase, ownExt);
  if (!dir.empty() && CompareTextCollated(dir, ownDir) != 0) return false;
  if (!ext.empty() && CompareTextCollated(ext, ownExt) != 0) return false;
  return true;
}

int16_t TZelBaseTable::GetBaseField(int16_t AFieldNo, String& TableName, String& ColumnName) {
  TableName = FStdName;
  ColumnName = GetFieldName(AFieldNo);
  return 0;
}

int32_t TZelBaseTable::GetFirstRecordNo() { return FDataFile ? FDataFile->GetFirstRecordNo() : -19; }
int32_t TZelBaseTable::GetNextRecordNo(int32_t RecNo) { return FDataFile ? FDataFile->GetNextRecordNo(RecNo) : -19; }
int32_t TZelBaseTable::GetPrevRecordNo(int32_t RecNo) { return FDataFile ? FDataFile->GetPrevRecordNo(RecNo) : -19; }
int32_t TZelBaseTable::GetLastRecordNo() { return FDataFile ? FDataFile->GetLastRecordNo() : -19; }
bool TZelBaseTable::IsRecordNo(int32_t RecNo) {
  if (GetNumbersWithoutGaps()) return TZelRelation::IsRecordNo(RecNo);
  // Without gap-free numbering, a number counts only when at least 1 and the record exists; the
  // probe runs through QuietRecordNo.
  return RecNo >= 1 && QuietRecordNo([&] { return RecordExists(RecNo); });
}

TKxFileSystem* TZelBaseTable::GetFileSystem() const { return FDataFile ? FDataFile->GetFileSystem() : nullptr; }

int64_t TZelBaseTable::GetStorageSize() { return FDataFile ? FDataFile->GetStorageSize() : 0; }
int64_t TZelBaseTable::GetMemoStorageSize() { return FMemo && FMemo->IsOpen() ? FMemo->GetFileSize() : 0; }
int64_t TZelBaseTable::GetBlobStorageSize() { return FBlob && FBlob->IsOpen() ? FBlob->GetFileSize() : 0; }

// Only level 6 takes the new extension: "D/Orders.zelt" gives "D/Orders.zelm".
String TZelBaseTable::GetMemoFileName() const { return WithoutExtension(FFileName) + (FLevel == 6 ? u".zelm" : u".mmo"); }

String TZelBaseTable::GetBlobFileName() const { return WithoutExtension(FFileName) + (FLevel == 6 ? u".zelb" : u".blb"); }

// In a single-file database with a lock file system, that system's base directory is used.
// Otherwise the name is expanded by the file system chosen for its directory, or kept as given
// when none is found. The result always ends in a delimiter.
String TZelBaseTable::GetPhysicalDirectory() const {
  if (FServices->DataBaseType() == dbtSingleFile && FServices->LockFileSystem())
    return IncludeTrailingPathDelimiter(FServices->LockFileSystem()->GetBaseDirectory());
  TKxFileSystem* fs = FServices->DetermineFileSystem(ExtractFileDirCompat(FFileName));
  String expanded = fs ? fs->ExpandFileName(FFileName) : FFileName;
  String dir, base, ext;
  SplitFileName(expanded, dir, base, ext);
  return IncludeTrailingPathDelimiter(dir);
}

String TZelBaseTable::GetLockFileBaseName() const {
  const String name = ExtractFileBaseName(FFileName);
  if (FServices->DataBaseType() == dbtSingleFile) {
    // A table "Orders" in compound file "Shop.db" gives "<dir>Shop!Orders".
    if (auto* compound = dynamic_cast<TKxCompoundFileIntf*>(FServices->DataFileSystem()))
      return GetPhysicalDirectory() + ExtractFileBaseName(compound->FileName()) + u"!" + name;
  }
  return GetPhysicalDirectory() + name;
}

String TZelBaseTable::GetRollbackLogBaseName() const {
  // In a single-file database, a table name with a directory keeps its rollback log beside the
  // name itself, without the extension.
  if (FServices->DataBaseType() == dbtSingleFile && !ExtractFileDirCompat(FFileName).empty())
    return WithoutExtension(FFileName);
  return GetLockFileBaseName();
}

void TZelBaseTable::GetFileNames(std::vector<String>& FileList) {
  FileList.push_back(FFileName);
  for (auto& index : FIndexFiles)
    if (index) FileList.push_back(index->FileName());
  for (auto& index : FFullTextIndexes)
    if (index) FileList.push_back(index->FileName());
  if (HasMemo()) FileList.push_back(GetMemoFileName());
  if (HasBlob()) FileList.push_back(GetBlobFileName());
}

bool TZelBaseTable::HasRelTable(const String& RelTableName) {
  // Column numbers start at 1 and include the last column.
  for (int i = 1; i <= GetColumnCount(); ++i) {
    if (GetDataType(i) != ctRelation) continue;
    try {
      if (CompareTextCollated(CalcRelTableFileName(GetFieldName(i)), RelTableName) == 0) return true;
    } catch (const EZelEngine&) {
      // A column whose name makes no file name has no link table.
    }
  }
  return false;
}

void TZelBaseTable::GetUsage(TZelTableUsage& TableUsage) {
  // The lock file is also used by the unlock thread, inside this section.
  TZelTableLockingScope scope(*this);
  // Without a lock file, the usage reports a single user, with all other fields at their defaults.
  if (FLockFile) {
    FLockFile->GetLockInfo(TableUsage);
    return;
  }
  TableUsage = TZelTableUsage{};
  TableUsage.UserCount = 1;
}

int32_t TZelBaseTable::NetUsers() {
  TZelTableLockingScope scope(*this);
  return FLockFile ? FLockFile->GetSessionCount() : 0;
}

int16_t TZelBaseTable::DecodeAccessName(const String& Access) {
  // These names are checked before the index lookup, so an index of either name is not reached
  // through this call.
  if (CompareTextCollated(Access, u"Markierung") == 0) return -2;
  if (CompareTextCollated(Access, u"Nummer") == 0) return -1;
  return GetIndexNo(Access);
}

int16_t TZelBaseTable::TableError(int16_t Code) { return FServices->SetLastError(Code, {FStdName}); }

// The stamp is taken at the end of every read, so it comes from the cheap
// clock; the unlock thread sweeps with the same clock.
uint32_t TZelBaseTable::DefaultTicks() { return os::GetCoarseTickCount(); }

void TZelBaseTable::SetTickSource(TTickSource Value) { FTickSource = std::move(Value); }

// The result is the value form's bytes plus one for a null byte: a nullable ctBigInt needs 9,
// ctFloat 6 below level 2 and 8 from there, and a relation column 0 whatever its null byte.
int32_t TZelBaseTable::ColumnBytesNeeded(const TZelColumnDef& Def, int Level) {
  int32_t value = 0;
  switch (Def.ColumnType()) {
    case ctRelation:
      return 0;
    case ctChar:
    case ctString:
    case ctBoolean:
    case ctByte:
    case ctEnum:
      value = 1;
      break;
    case ctSmallInt:
    case ctTime:
    case ctWideString:
      value = 2;
      break;
    case ctFloat:
      value = Level < 2 ? 6 : 8;
      break;
    case ctBigInt:
    case ctTimeStamp:
      value = 8;
      break;
    case ctGuid:
      value = 16;
      break;
    default:
      value = 4;
      break;
  }
  return value + (Def.HasNullByte() ? 1 : 0);
}
