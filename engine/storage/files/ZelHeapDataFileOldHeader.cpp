// TZelHeapDataFile: the header of levels 1 to 4 (layout in ZelHeapDataFile.h),
// read field by field with every field checked against the file, and written
// the same way; the key check that tells the cryptor its method.

#include <algorithm>
#include <cstring>

#include "engine/foundation/text/KxCollation.h"
#include "engine/foundation/KxMemory.h"
#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/foundation/values/ZelStringTypes.h"
#include "engine/storage/files/ZelHeapDataFile.h"
#include "platform/os/OsCodePage.h"
#include "platform/os/OsFormat.h"
#include "platform/os/OsRandom.h"

using namespace zel;

namespace {

constexpr int kOldNameLength = 40;        // short string[40] of the column descriptors
constexpr int kOldLinkNameLength12 = 35;  // levels 1-2 keep 5 bytes of the name field zero
constexpr int kKeyCheckLength = 10;
constexpr int kCheckTextLength = 40;
constexpr int kEnumNameLength = 20;
constexpr int kOldCalculationLength = 255;
constexpr int kMaxEnumValues = 255;

const AnsiString kFastMarker = "_en:ze_";
const AnsiString kBlowfishMarker = "_en:bf_";
const AnsiString kRijndaelMarker = "_en:rj_";

// Reads an old header straight from the file, checking every field against
// the file's size first.
class TFileHeaderReader : public THeaderReader {
 public:
  // Position is held by reference, so the reader and ReadOldHeader share one cursor: when the
  // caller moves it to the index-name list and past it, the reader's next field follows from
  // there.
  TFileHeaderReader(TZelHeapDataFile& File, int64_t& Position, int64_t Limit)
      : FFile(File), FPosition(Position), FLimit(Limit) {}

 protected:
  void Fetch(void* Dest, size_t Count) override {
    // The bound is tested as Count > Limit - Position rather than Position + Count > Limit, so a
    // huge count cannot overflow. A field that would end past the file's size raises header
    // corruption before any byte is read.
    if (FPosition > FLimit || int64_t(Count) > FLimit - FPosition) RaiseHeaderCorrupt();
    // A null destination only advances the cursor, which lets a skipped field be checked against
    // the file without reading it.
    if (Dest != nullptr && Count > 0) CheckResult(FFile.ReadBytes(Dest, int32_t(Count), false, FPosition));
    FPosition += int64_t(Count);
  }

 private:
  TZelHeapDataFile& FFile;
  int64_t& FPosition;
  int64_t FLimit;
};

String UpperLatin(std::u16string_view S) {
  String out(S);
  for (char16_t& c : out) c = UpCaseLatinChar(c);
  return out;
}

// Old option bits (4 bits) to column options.
uint32_t OptionsFromOld(uint32_t Old, int16_t Type, int Level) {
  // Only the low four bits are old options. Bit 0x08 is overloaded: on record-id and link columns
  // it becomes kColUniqueIdInfo (Old 0x09 gives 0x01 | kColUniqueIdInfo); on any other type it
  // stays set and also makes the column nullable.
  uint32_t options = Old & 0x0F;
  if (Type == ctRecordId || Type == ctLink) {
    if (options & 0x08) options = (options & ~0x08u) | kColUniqueIdInfo;
  } else if (options & 0x08) {
    options |= kColNullable;
  }
  // Types that may be nullable at this level but keep no null byte are always marked nullable,
  // whatever the stored bits say.
  if (TZelColumnDef::MayBeNullable(Type, Level) && !ColumnTypeHasNullByte(Type, int16_t(Level))) options |= kColNullable;
  return options;
}

uint32_t OptionsToOld(uint32_t Options) {
  // This is the inverse of OptionsFromOld for unique-id information: kColUniqueIdInfo folds back
  // into bit 0x08 beside the low three bits. Every other option above bit 0x08 is dropped.
  if (Options & kColUniqueIdInfo) return (Options & 0x07) | 0x08;
  return Options & 0x0F;
}

// The leading run of word characters and points, without trailing
// underscores.
AnsiString TrimOldName(const AnsiString& Raw) {
  // Stored names may carry a linked-table suffix or padding. For "Amount(Orders)" the scan stops
  // at "(" and yields "Amount"; trailing underscores are then cut from what remains.
  size_t n = 0;
  while (n < Raw.size() && (IsWordCharA(uint8_t(Raw[n])) || Raw[n] == '.')) ++n;
  while (n > 0 && Raw[n - 1] == '_') --n;
  return Raw.substr(0, n);
}

// The text between "(" and ")" of a stored link-column name.
AnsiString LinkedTableOfOldName(const AnsiString& Raw) {
  const size_t open = Raw.find('(');
  if (open == AnsiString::npos) return AnsiString();
  const size_t close = Raw.find(')', open + 1);
  // For "Cust(Customers)" this gives "Customers". Without a closing ")" the rest of the string
  // after "(" is taken, and without "(" the result is empty.
  return Raw.substr(open + 1, (close == AnsiString::npos ? Raw.size() : close) - open - 1);
}

// The extra byte of a descriptor: time 5, float scale (0xF0 when it does
// not fit), enum value count.
int32_t OldExtra(const TZelColumnDef& Col) {
  switch (Col.ColumnType()) {
    case ctTime:
      return 5;
    case ctFloat: {
      const int16_t scale = static_cast<const TZelNumberColumnDef&>(Col).Scale();
      // A scale of 300, or a negative scale, is written as 0xF0 because the extra field has no
      // room for it.
      return scale >= 0 && scale < 0xF0 ? scale : 0xF0;
    }
    case ctEnum:
      // For an enum column the extra field holds its value count; the names themselves follow
      // later in the header.
      return static_cast<const TZelEnumType*>(Col.DataType)->ItemCount();
    default:
      return 0;
  }
}

// The sort definition of a record-id index's key text, for the vector
// form of old headers: "(expression)", or a list of columns ("${Name}",
// "$Name", "Name" or a column number, "-" in front for descending, an
// optional ":size" suffix).
std::unique_ptr<TZelSortDef> SortDefOfIndexText(const String& Spec, const TZelColumnDefs& Columns) {
  const String spec = os::Trim(Spec);
  if (spec.size() >= 2 && spec.front() == u'(' && spec.back() == u')') {
    // A whole key text in parentheses is one calculated level named sys_Id; the text between the
    // parentheses is the expression.
    auto def = std::make_unique<TZelSortDef>(String(u"sys_Id"), true, false, spec.substr(1, spec.size() - 2));
    def->AddLevel(0, 0, 0);
    return def;
  }
  auto def = std::make_unique<TZelSortDef>(String(u"sys_Inr"), false, false, spec);
  if (spec.empty()) return def;
  size_t start = 0;
  // Items are split at commas, and the loop leaves through the break once the last item, the one
  // ending at the string's end, is handled. "-${Last Name}, 2:10" gives Last Name descending, then
  // column 2 with its ":10" cut.
  while (start <= spec.size()) {
    size_t comma = spec.find(u',', start);
    if (comma == String::npos) comma = spec.size();
    String item = os::Trim(spec.substr(start, comma - start));
    start = comma + 1;
    bool descending = false;
    if (!item.empty() && item[0] == u'-') {
      descending = true;
      item = os::Trim(item.substr(1));
    }
    // "$" is dropped first, so both "${Name}" and "{Name}" take the text inside the braces. A size
    // suffix is cut only from an unbraced item, since a braced name may itself contain ":".
    if (!item.empty() && item[0] == u'$') item.erase(0, 1);
    if (!item.empty() && item[0] == u'{') {
      const size_t close = item.find(u'}');
      item = close == String::npos ? item.substr(1) : item.substr(1, close - 1);
    } else if (const size_t colon = item.rfind(u':'); colon != String::npos) {
      item.erase(colon);  // a size suffix
    }
    int index = Columns.Find(item);
    int64_t number = 0;
    // An item that names no column is read as a 1-based column number, so "3" means Columns[2].
    // Any other item rejects the whole specification.
    if (index < 0 && os::TryStrToInt(item, number) && number >= 1 && number <= Columns.Count()) index = number - 1;
    if (index < 0) throw EZelEngine(err::kInvalidIndexSpecification, Spec);
    const TZelColumnDef& col = *Columns[index];
    def->AddLevel(int16_t(index + 1), uint8_t(col.ColumnType()), col.Size, descending);
    if (comma == spec.size()) break;
  }
  return def;
}
}  // namespace

void TZelHeapDataFile::ReadOldHeader(TZelNamedDefs& ForeignKeys, TZelNamedDefs& CandidateKeys,
                                     TZelNamedDefs& Checks, TZelColumnDefs& Columns, String& DefaultCollation,
                                     int32_t& Capacity) {
  // The cursor starts after the magic (4 bytes) and the int16 level.
  int64_t position = 6;
  TFileHeaderReader r(*this, position, FStorage->Size());

  DefaultCollation.clear();
  if (FLevel >= 3) {
    // The collation code is kept when it names a collation; otherwise the
    // table uses the built-in one.
    const String code = os::AnsiToString(r.ReadShortString(3));
    // The code is a short string of 3, so at levels 3-4 the record count moves from offset 6 to
    // 10.
    if (!code.empty() && TZelStringType::IsSupportedCollation(code)) DefaultCollation = code;
  }
  FFileSize = r.ReadInt32();
  FRecordSize = r.ReadWord();
  // The top bit of the column count is masked off before the count is checked.
  const int columnCount = r.ReadWord() & 0x7FFF;
  // Levels below 4 store no capacity and report kOldCapacity.
  Capacity = FLevel == 4 ? r.ReadInt32() : kOldCapacity;
  if (columnCount == 0 || columnCount > kMaxColumns || FRecordSize == 0 || FRecordSize > kMaxRecordSize ||
      Capacity <= 0 || FFileSize < 0)
    RaiseHeaderCorrupt();

  // The reader's cursor jumps to the list's fixed position; ReadOldIndexNames reads the list
  // itself, and the cursor is then moved past its full size.
  position = GetIndexNamesPosition();
  // The list reads from the file directly; it must lie inside it.
  if (position + GetIndexNamesSize() > FStorage->Size()) RaiseHeaderCorrupt();
  ReadOldIndexNames();
  position += GetIndexNamesSize();

  // Descriptors.
  struct Pending {
    int Index;       // in Columns
    int EnumCount;   // enum columns: values stored in field 12
  };
  std::vector<Pending> enums;
  int dropped = 0;
  for (int i = 0; i < columnCount; ++i) {
    AnsiString rawName;
    int32_t sizeMinus1 = 0;
    int32_t extra = 0;
    int16_t type = 0;
    uint32_t options = 0;
    AnsiString linked;
    // Levels 1-2 use 46-byte descriptors: 2 skipped, a short string of 40 (41 bytes), one byte
    // each for size - 1 and extra, and type and options packed into one byte. Level 3 adds up to
    // 54 with word fields and 5 trailing bytes.
    if (FLevel <= 2) {
      r.Skip(2);
      rawName = r.ReadShortString(kOldNameLength);
      sizeMinus1 = r.ReadByte();
      extra = r.ReadByte();
      const uint8_t b = r.ReadByte();
      type = int16_t(b & 0x0F);
      options = OptionsFromOld(b >> 4, type, FLevel);
    } else if (FLevel == 3) {
      r.Skip(2);
      rawName = r.ReadShortString(kOldNameLength);
      sizeMinus1 = r.ReadWord();
      extra = r.ReadInt16();
      type = r.ReadByte();
      options = OptionsFromOld(r.ReadByte(), type, FLevel);
      r.Skip(5);
    } else {
      rawName = r.ReadAnsiString();
      sizeMinus1 = r.ReadWord();
      type = r.ReadByte();
      const uint32_t stored = uint32_t(r.ReadInt32());
      // Level 4 options with bit 0x80 set are in the current form and are taken whole, as
      // WriteOldHeader writes them. Without that bit, only the low byte is converted from the old
      // bits.
      options = (stored & 0x80) ? stored : OptionsFromOld(stored & 0xFF, type, FLevel);
      if (type == ctLink || type == ctRelation) linked = r.ReadAnsiString();
      // Only the low four bits of the extra word are kept, which is why the writer refuses values
      // above 15.
      if (type == ctFloat || type == ctTime || type == ctEnum) extra = r.ReadWord() & 0x0F;
    }
    // Before level 4 the linked table lives inside the stored name, as "Name(Table)".
    if ((type == ctLink || type == ctRelation) && FLevel <= 3) linked = LinkedTableOfOldName(rawName);
    String name = os::AnsiToString(TrimOldName(rawName));
    if (name.empty()) name = u"Column" + os::IntToStr(i + 1);
    const int32_t size = sizeMinus1 + 1;
    if (type == ctMemo && size != 4) throw EZelEngine(err::kOldTableVersion, {name});

    String typeText = os::AnsiToString(linked);
    int precision = 4;
    if (type == ctFloat) precision = extra;
    // Levels 1-3 store 5 here, the width OldExtra writes, so their precision is fixed at 2.
    if (type == ctTime) precision = FLevel <= 3 ? 2 : extra;  // levels 1-3 know minutes only; 5 is the width
    if (type == ctEnum) {
      if (extra < 1 || extra > kMaxEnumValues) RaiseHeaderCorrupt();
      // Placeholder names are built from the count so the column can be created now; they are
      // replaced once the stored names are read after the descriptors.
      typeText = TZelEnumType::CalcDefaultEnumNames(extra, u',', 0);
    }
    auto def = MakeColumnDef(name, type, DefaultCollation, FLevel, typeText, options, precision, size);
    if (!def) {
      // Columns of type 14 or 15 that cannot be built are left out. The count check below
      // subtracts them, and every other type that cannot be built is corruption.
      if (type == 14 || type == 15) {
        ++dropped;
        continue;
      }
      RaiseHeaderCorrupt();
    }
    // A relation column takes no bytes of the record (its rows live in a
    // link table), which a "size - 1" field cannot say: levels 1-3 store 0
    // and level 4 the wrapped -1. Every other size must be the column's own.
    if (type != ctRelation)
      CheckStoredColumnSize(*def, size, Columns.Count() > 0 ? Columns.RecordSize() : 0, FRecordSize);
    AddColumnDef(Columns, std::move(def));
    if (type == ctEnum) enums.push_back({Columns.Count() - 1, extra});
  }
  // The columns kept must match the stored count less those dropped, and together they must fill
  // the record size exactly.
  if (Columns.Count() == 0 || Columns.Count() != columnCount - dropped) RaiseHeaderCorrupt();
  CheckColumnsFillRecord(Columns, FRecordSize);

  // Key check and check text; both are tested once the header is read.
  const AnsiString keyCheck = r.ReadShortString(kKeyCheckLength);
  std::vector<uint8_t> checkText;
  if (FLevel == 4) {
    // A check text of any length other than 40 characters is reported as bad credentials, not as
    // corruption.
    if (r.ReadWord() != kCheckTextLength) throw EZelEngine(err::kInvalidCredentials, {});
    checkText.resize(2 * kCheckTextLength);
    r.ReadBytes(checkText.data(), checkText.size());
  }

  // Enum value names.
  for (const Pending& e : enums) {
    std::vector<String> names;
    // Each value name is a short string of 20. An enum column with 3 values takes 3 x 21 bytes
    // here, in column order.
    for (int k = 0; k < e.EnumCount; ++k) names.push_back(os::AnsiToString(r.ReadShortString(kEnumNameLength)));
    String list;
    for (size_t k = 0; k < names.size(); ++k) list += (k ? u"," : u"") + names[k];
    TZelColumnDef& old = *Columns[e.Index];
    // The placeholder column is rebuilt from its name and options with the real value names joined
    // by commas.
    auto def = TZelEnumColumnDef::Create(old.Name, FLevel, old.Options, list);
    Columns.Replace(e.Index, std::move(def));
  }

  // Calculations.
  if (FLevel <= 3) {
    // Levels 1-3 keep one 255-character short string for every column with kColCalcOnWrite, even
    // when it is empty. An empty string leaves the column without a calculation.
    for (int i = 0; i < Columns.Count(); ++i) {
      TZelColumnDef& col = *Columns[i];
      if (!(col.Options & kColCalcOnWrite)) continue;
      const String source = os::AnsiToString(r.ReadShortString(kOldCalculationLength));
      if (!source.empty()) col.SetCalculation(FServices->CreateCalculation(source, FLevel));
    }
  } else {
    const uint16_t count = r.ReadWord();
    for (int k = 0; k < count; ++k) {
      const uint16_t columnNo = r.ReadWord();
      const String source = r.ReadWideString();
      // The column number is checked only after both fields are read, so a bad entry still raises
      // corruption rather than misreading later fields.
      if (columnNo < 1 || columnNo > Columns.Count()) RaiseHeaderCorrupt();
      if (!source.empty()) Columns[columnNo - 1]->SetCalculation(FServices->CreateCalculation(source, FLevel));
    }
  }

  // Range bounds.
  for (int i = 0; i < Columns.Count(); ++i) {
    // Each column with option bit 0x02 has two doubles, lower then upper bound, in column order.
    // They are kept in FBerList for the writer to put back.
    if (!(Columns[i]->Options & 0x02)) continue;
    TZelRangeBounds bounds;
    bounds.ColumnNo = int16_t(i + 1);
    bounds.LowerBound = r.ReadDouble();
    bounds.UpperBound = r.ReadDouble();
    FBerList.push_back(bounds);
  }

  if (FLevel == 4) {
    const uint16_t keyCount = r.ReadWord();
    for (int k = 0; k < keyCount; ++k) {
      const bool primary = r.ReadByte() != 0;
      const String name = os::AnsiToString(r.ReadAnsiString());
      const String columns = os::AnsiToString(r.ReadAnsiString());
      CandidateKeys.Add(std::make_unique<TZelCandidateKeyDef>(name, primary, columns));
    }
    const uint16_t checkCount = r.ReadWord();
    for (int k = 0; k < checkCount; ++k) {
      const String name = os::AnsiToString(r.ReadAnsiString());
      const String condition = r.ReadWideString();
      Checks.Add(std::make_unique<TZelCheckDef>(name, FServices->CreateCondition(condition, FLevel)));
    }
    const uint16_t fkCount = r.ReadWord();
    for (int k = 0; k < fkCount; ++k) {
      const String name = os::AnsiToString(r.ReadAnsiString());
      const String parentTable = os::AnsiToString(r.ReadAnsiString());
      const String parentColumns = r.ReadWideString();
      const String columns = r.ReadWideString();
      // The writer repeats the update action in this byte, so only the second and third bytes are
      // used.
      r.ReadByte();  // the first update-action byte is not used
      const uint8_t update = r.ReadByte();
      const uint8_t del = r.ReadByte();
      // Any action value above traCascade is not a known referential action and counts as
      // corruption.
      if (update > traCascade || del > traCascade) RaiseHeaderCorrupt();
      ForeignKeys.Add(std::make_unique<TZelForeignKeyDef>(name, TZelReferentialAction(del),
                                                          TZelReferentialAction(update), parentColumns, parentTable,
                                                          columns));
    }
  }

  // The 50-byte sort vector and the next record id are present only when the table has a record-id
  // column.
  if (auto* recordId = static_cast<TZelRecordIdColumnDef*>(Columns.FindFirst(ctRecordId))) {
    uint8_t vector[kSortVectorSize];
    r.ReadBytes(vector, sizeof vector);
    TZelSortDef def(u"sys_Inr");
    def.SetVectorData(vector, FLevel, CreateIndexCalculation, FServices);
    // A vector with no levels and no calculation means the record-id column has no index
    // specification, so it gets an empty text.
    recordId->SetIndexSpec(def.LevelCount > 0 || def.IsCalculated
                               ? def.CalcSpecification(Columns, false, false, 0, false)
                               : String());
    r.ReadInt32();  // the next record id, read where it is needed
  }
  // Old headers have no padding, so record 1 starts right after the last header field read.
  FFileOffset = position;

  // Duplicate column names become unique.
  for (int i = 1; i < Columns.Count(); ++i) {
    TZelColumnDef& col = *Columns[i];
    bool duplicate = false;
    // Each column is compared with every earlier column, so the first of a set of equal names
    // keeps its name and each later one is renamed.
    for (int j = 0; j < i && !duplicate; ++j) duplicate = CompareTextCollated(Columns[j]->Name, col.Name) == 0;
    if (!duplicate) continue;
    for (int n = 2;; ++n) {
      const String suffix = u"_" + os::IntToStr(n);
      String base = col.Name;
      // The base is cut so the name plus suffix fits 40 characters. The suffix grows until no
      // column has the name: a second "Name" becomes "Name_2", or "Name_3" when "Name_2" already
      // exists.
      if (base.size() + suffix.size() > size_t(kOldNameLength)) base.resize(size_t(kOldNameLength) - suffix.size());
      const String candidate = base + suffix;
      if (Columns.Find(candidate) < 0) {
        col.Name = candidate;
        break;
      }
    }
  }

  ApplyOldKeyCheck(keyCheck);
  if (FLevel == 4) {
    // The level-4 check text must decrypt to the record size at character 7 (byte 12) and the
    // column count at character 31 (byte 60). A wrong key fails here.
    Encryption().DecryptBlock(checkText.data(), int(checkText.size()));
    const uint16_t recordSize = TKxMemory::ReadUInt16(checkText.data(), 2 * 6);
    const uint16_t count = TKxMemory::ReadUInt16(checkText.data(), 2 * 30);
    if (recordSize != FRecordSize || count != columnCount) throw EZelEngine(err::kInvalidCredentials, {});
  }
}

AnsiString TZelHeapDataFile::OldKeyCheck() const {
  String marker;
  switch (FCryptor->EncryptionMethod()) {
    // Protection stores part of the key and Classic1 part of the password. The three block methods
    // store only a fixed marker, and any other method stores an empty check.
    case emProtection:
      marker = FCryptor->Key();
      break;
    case emClassic1:
      marker = FCryptor->GetPassword();
      if (marker.empty()) throw EZelEngine(err::kInvalidPassword, {});
      break;
    case emFast:
      return FlipPasswordA(kFastMarker);
    case emBlowfish:
      return FlipPasswordA(kBlowfishMarker);
    case emRijndael:
      return FlipPasswordA(kRijndaelMarker);
    default:
      return AnsiString();
  }
  // Levels 1-3 compare Latin letters case-blind, so the text is upper-cased before being cut to 10
  // characters. AnsiOf refuses characters the code page lacks.
  if (FLevel <= 3) marker = UpperLatin(marker);
  if (marker.size() > size_t(kKeyCheckLength)) marker.resize(size_t(kKeyCheckLength));
  return FlipPasswordA(AnsiOf(marker, FileName()));
}

void TZelHeapDataFile::ApplyOldKeyCheck(const AnsiString& Stored) {
  const AnsiString text = FlipPasswordA(Stored);
  TKxCryptor& cryptor = *FCryptor;
  AnsiString expected;
  bool compare = true;
  // A stored marker or an empty check sets the method with nothing to compare. Any other text is a
  // password check: level 4 is always Protection, and older levels use Classic1 when the cryptor
  // allows it.
  if (text == kFastMarker) {
    cryptor.SetEncryptionMethod(emFast);
    compare = false;
  } else if (text == kBlowfishMarker) {
    cryptor.SetEncryptionMethod(emBlowfish);
    compare = false;
  } else if (text == kRijndaelMarker) {
    cryptor.SetEncryptionMethod(emRijndael);
    compare = false;
  } else if (text.empty()) {
    cryptor.SetEncryptionMethod(emNone);
    compare = false;
  } else if (FLevel == 4) {
    cryptor.SetEncryptionMethod(emProtection);
  } else if (cryptor.CanBeClassic()) {
    cryptor.SetEncryptionMethod(emClassic1);
  } else {
    cryptor.SetEncryptionMethod(emProtection);
  }
  if (compare) {
    String password;
    try {
      password = cryptor.GetPassword();
    } catch (const Exception&) {
      throw EZelEngine(err::kInvalidCredentials, {});
    }
    if (FLevel <= 3) password = UpperLatin(password);
    if (password.size() > size_t(kKeyCheckLength)) password.resize(size_t(kKeyCheckLength));
    AnsiString ansi;
    // The password is prepared as OldKeyCheck prepares it: upper-cased at levels 1-3, cut to 10
    // characters, converted to the code page. It must then equal the stored text exactly.
    if (!os::TryStringToAnsi(password, os::AnsiCodePage(), ansi) || ansi != text)
      throw EZelEngine(err::kInvalidCredentials, {});
  }
  // Initialization runs for every method, including none, after the method is chosen.
  if (!cryptor.Initialize()) throw EZelEngine(err::kInvalidCredentials, {});
}

void TZelHeapDataFile::WriteOldHeader(const TZelNamedDefs& ForeignKeys, const TZelNamedDefs& CandidateKeys,
                                      const TZelNamedDefs& Checks, const TZelColumnDefs& Columns,
                                      const String& DefaultCollation, int32_t Capacity, int32_t NextRecordId) {
  const String& file = FileName();
  // Level 4 stores the capacity, so it must be positive; older levels write none.
  if (FLevel == 4 && Capacity <= 0) RaiseNotAtLevel(file, u"Capacity");
  THeaderWriter w;
  w.WriteInt32(int32_t(kMagic));
  w.WriteInt16(FLevel);
  if (FLevel >= 3) w.WriteShortString(AnsiOf(DefaultCollation.substr(0, 3), file), 3);
  // The record count field starts at 0.
  w.WriteInt32(0);
  w.WriteWord(FRecordSize);
  w.WriteWord(uint16_t(Columns.Count()));
  if (FLevel == 4) w.WriteInt32(Capacity);

  // Index names.
  const size_t listStart = w.Size();
  // Levels 1-4 have room for only 1, 15 or 50 index names of at most 44 bytes each. Beyond that
  // the header is not written at all.
  if (int(FIndexNames.size()) > OldIndexNameRoom(FLevel)) throw EZelEngine(err::kWriteFile, u"Internal file creation error");
  w.WriteInt16(int16_t(FIndexNames.size()));
  for (const String& name : FIndexNames) {
    const AnsiString ansi = AnsiOf(name, file);
    if (ansi.size() > size_t(kOldIndexNameLength)) throw EZelEngine(err::kWriteFile, u"Internal file creation error");
    w.WriteShortString(ansi, kOldIndexNameLength);
  }
  // Zeros pad the list out to its fixed size, so the descriptors start where the reader expects
  // them.
  w.WriteZeros(listStart + size_t(GetIndexNamesSize()) - w.Size());

  // Column descriptors.
  for (int i = 0; i < Columns.Count(); ++i) {
    const TZelColumnDef& col = *Columns[i];
    const int type = col.ColumnType();
    AnsiString name = AnsiOf(col.Name, file);
    const bool link = type == ctLink || type == ctRelation;
    const String linked = link ? static_cast<const TZelAdlColumnDef&>(col).LinkedTable : String();
    const int32_t extra = OldExtra(col);
    if (FLevel <= 3) {
      if (link) name += "(" + AnsiOf(linked, file) + ")";
      // At levels 1-3 the linked table is appended to the name as "(Table)". The whole text is cut
      // to 35 bytes at levels 1-2 for link columns, otherwise to 40.
      name.resize(std::min(name.size(), size_t(FLevel <= 2 && link ? kOldLinkNameLength12 : kOldNameLength)));
      // A relation column takes no record bytes, so levels 1-3 store 0 as its size - 1.
      const int32_t sizeMinus1 = type == ctRelation ? 0 : col.Size - 1;
      w.WriteByte(0);
      w.WriteByte(0);
      w.WriteShortString(name, kOldNameLength);
      if (FLevel <= 2) {
        // Levels 1-2 keep size - 1 in one byte (columns of 1 to 256 bytes) and the type in four
        // bits (types up to 15).
        if (sizeMinus1 < 0 || sizeMinus1 > 255) RaiseNotAtLevel(file, u"Column size");
        if (type > 15) RaiseNotAtLevel(file, u"Column type");
        w.WriteByte(uint8_t(sizeMinus1));
        w.WriteByte(uint8_t(extra));
        w.WriteByte(uint8_t((OptionsToOld(col.Options) << 4) | uint32_t(type)));
      } else {
        w.WriteWord(uint16_t(sizeMinus1));
        w.WriteInt16(int16_t(extra));
        w.WriteByte(uint8_t(type));
        w.WriteByte(uint8_t(OptionsToOld(col.Options)));
        w.WriteZeros(5);
      }
    } else {
      w.WriteAnsiString(name);
      // For a relation column of size 0 this wraps to 0xFFFF, the "wrapped -1" that ReadOldHeader
      // expects.
      w.WriteWord(uint16_t(col.Size - 1));
      w.WriteByte(uint8_t(type));
      // Bit 0x80 tells the reader these are current-form options, not old bits to convert.
      w.WriteInt32(int32_t(col.Options | 0x80));
      if (link) w.WriteAnsiString(AnsiOf(linked, file));
      if (type == ctFloat || type == ctTime || type == ctEnum) {
        const int32_t value = type == ctTime ? static_cast<const TZelTimeColumnDef&>(col).Precision() : extra;
        // The reader keeps 4 bits.
        if (value < 0 || value > 15) RaiseNotAtLevel(file, type == ctEnum ? u"Enum value count" : u"Scale");
        w.WriteWord(uint16_t(value));
      }
    }
  }

  w.WriteShortString(OldKeyCheck(), kKeyCheckLength);
  size_t checkTextAt = 0;
  if (FLevel == 4) {
    w.WriteWord(kCheckTextLength);
    checkTextAt = w.Size();
    for (int k = 1; k <= kCheckTextLength; ++k) {
      // The check text is 40 random lowercase letters with the record size at character 7 and the
      // column count at character 31. It is encrypted in place only once the rest of the header is
      // built.
      uint16_t unit = uint16_t(u'a' + os::Random(26));
      if (k == 7) unit = FRecordSize;
      if (k == 31) unit = uint16_t(Columns.Count());
      w.WriteWord(unit);
    }
  }

  for (int i = 0; i < Columns.Count(); ++i) {
    const TZelColumnDef& col = *Columns[i];
    if (col.ColumnType() != ctEnum) continue;
    for (const TZelEnumItem& item : static_cast<const TZelEnumType*>(col.DataType)->Items()) {
      const AnsiString name = AnsiOf(item.Name, file);
      if (name.size() > size_t(kEnumNameLength)) RaiseNotAtLevel(file, u"Enum value length");
      w.WriteShortString(name, kEnumNameLength);
    }
  }

  if (FLevel <= 3) {
    for (int i = 0; i < Columns.Count(); ++i) {
      const TZelColumnDef& col = *Columns[i];
      if (!(col.Options & kColCalcOnWrite)) continue;
      const AnsiString source = AnsiOf(col.CalculationSource(), file);
      if (source.size() > size_t(kOldCalculationLength)) RaiseNotAtLevel(file, u"Calculation length");
      w.WriteShortString(source, kOldCalculationLength);
    }
  } else {
    int count = 0;
    for (int i = 0; i < Columns.Count(); ++i) count += Columns[i]->Calculation() ? 1 : 0;
    w.WriteWord(uint16_t(count));
    for (int i = 0; i < Columns.Count(); ++i) {
      const TZelColumnDef& col = *Columns[i];
      if (!col.Calculation()) continue;
      w.WriteWord(uint16_t(i + 1));
      w.WriteWideString(TZelServices::GetCalculationDef(*col.Calculation(), FLevel));
    }
  }

  for (int i = 0; i < Columns.Count(); ++i) {
    if (!(Columns[i]->Options & 0x02)) continue;
    TZelRangeBounds bounds;
    for (const TZelRangeBounds& b : FBerList)
      if (b.ColumnNo == i + 1) bounds = b;
    w.WriteDouble(bounds.LowerBound);
    w.WriteDouble(bounds.UpperBound);
  }

  if (FLevel == 4) {
    w.WriteWord(uint16_t(CandidateKeys.Count()));
    for (int k = 0; k < CandidateKeys.Count(); ++k) {
      const auto* key = CandidateKeys.GetDefAs<TZelCandidateKeyDef>(k);
      w.WriteByte(key->IsPrimaryKey() ? 1 : 0);
      w.WriteAnsiString(AnsiOf(key->Name(), file));
      w.WriteAnsiString(AnsiOf(key->ColumnNamesStr(), file));
    }
    w.WriteWord(uint16_t(Checks.Count()));
    for (int k = 0; k < Checks.Count(); ++k) {
      const auto* check = Checks.GetDefAs<TZelCheckDef>(k);
      w.WriteAnsiString(AnsiOf(check->Name(), file));
      w.WriteWideString(check->Condition() ? TZelServices::GetConditionDef(*check->Condition(), FLevel) : String());
    }
    w.WriteWord(uint16_t(ForeignKeys.Count()));
    for (int k = 0; k < ForeignKeys.Count(); ++k) {
      const auto* fk = ForeignKeys.GetDefAs<TZelForeignKeyDef>(k);
      w.WriteAnsiString(AnsiOf(fk->Name(), file));
      w.WriteAnsiString(AnsiOf(fk->ParentTableName(), file));
      w.WriteWideString(fk->GetParentColumnNamesZel());
      w.WriteWideString(fk->GetColumnNamesZel());
      // The update action is written twice because the reader ignores the first of the three
      // action bytes.
      w.WriteByte(uint8_t(fk->UpdateAction()));
      w.WriteByte(uint8_t(fk->UpdateAction()));
      w.WriteByte(uint8_t(fk->DeleteAction()));
    }
  }

  if (const auto* recordId = static_cast<const TZelRecordIdColumnDef*>(Columns.FindFirst(ctRecordId))) {
    uint8_t vector[kSortVectorSize];
    // The record-id column's index text is turned into its sort definition, which is stored in its
    // vector form.
    SortDefOfIndexText(recordId->IndexSpec(), Columns)->GetVectorData(vector);
    w.WriteBytes(vector, sizeof vector);
    w.WriteInt32(NextRecordId);
  }

  // The header is written whole at offset 0 in one call, and record 1 starts right after it.
  if (FLevel == 4) Encryption().EncryptBlock(w.Data() + checkTextAt, 2 * kCheckTextLength);
  if (WriteBytes(w.Data(), int32_t(w.Size()), false, 0) < 0) throw EZelEngine(err::kWriteFile, file);
  FFileOffset = int64_t(w.Size());
}
