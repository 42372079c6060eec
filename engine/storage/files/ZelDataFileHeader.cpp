// The table header block of levels 5 and 6 (layout in ZelDataFile.h):
// writing it, and reading it back with every field checked.
#include <vector>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/values/ZelDateTimeType.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/values/ZelStringTypes.h"
#include "engine/storage/files/ZelDataFile.h"
#include "platform/os/OsCodePage.h"
#include "platform/os/OsRandom.h"

using namespace zel;

// Fills all 40 units with random letters, then fixes units 7, 24 and 37 to 'z', 'e' and 'l'.
// ReadTableHeader checks only those three units after decrypting, so a block decrypted with the
// wrong key is caught there.
String TZelDataFile::MakeSignature() {
  // The 'a' fill only gives the string its length; the loop below overwrites every unit.
  String s(size_t(kSignatureLength), u'a');
  for (char16_t& c : s) c = char16_t(u'a' + os::Random(26));
  s[7] = u'z';
  s[24] = u'e';
  s[37] = u'l';
  return s;
}

// The cryptor's password (empty when there is no cryptor), transformed for the header's fixed
// field. Level 6 flips the UTF-16 text. Level 5 first converts the password to single bytes and
// stores each byte as one UTF-16 unit.
String TZelDataFile::StoredPassword(int Level) const {
  const String password = FCryptor ? FCryptor->GetPassword() : String();
  String stored;
  if (Level >= 6) {
    stored = FlipPassword(password);
  } else {
    // Level 5 keeps the single-byte form, one byte per UTF-16 unit.
    for (char c : FlipPasswordA(os::StringToAnsi(password))) stored.push_back(char16_t(uint8_t(c)));
  }
  // The field holds 40 units, so a longer result is cut. IsStoredPassword likewise compares
  // against only the first 40 units or bytes of the password.
  if (stored.size() > size_t(kPasswordFieldLength)) stored.resize(size_t(kPasswordFieldLength));
  return stored;
}

// Undoes the transformation on the stored field and compares the result with the cryptor's current
// password cut to 40. A false result becomes engine error 38 in ReadTableHeader.
bool TZelDataFile::IsStoredPassword(const String& Stored, int Level) const {
  const String password = FCryptor ? FCryptor->GetPassword() : String();
  if (Level >= 6) return FlipPassword(Stored) == password.substr(0, size_t(kPasswordFieldLength));
  AnsiString bytes;
  for (char16_t c : Stored) {
    // The level-5 form only ever holds byte values, so a unit such as 0x0100 cannot match and is
    // refused at once.
    if (c > 0xFF) return false;
    bytes.push_back(char(c));
  }
  AnsiString expected = os::StringToAnsi(password);
  if (expected.size() > size_t(kPasswordFieldLength)) expected.resize(size_t(kPasswordFieldLength));
  return FlipPasswordA(bytes) == expected;
}

namespace {

// The header stores 1 for a primary key and 0 for any other key; the reader treats only 1 as
// primary.
uint8_t CandidateKeyKind(const TZelCandidateKeyDef& Key) { return Key.IsPrimaryKey() ? 1 : 0; }

TZelReferentialAction ReadAction(THeaderReader& R) {
  const uint8_t b = R.ReadByte();
  // Accepts the bytes 0 to traCascade. Any larger byte names no action, so the header counts as
  // damaged (134).
  if (b > traCascade) RaiseHeaderCorrupt();
  return TZelReferentialAction(b);
}

}  // namespace

// Checks the limits, builds the whole block in memory, pads it with zeros, then writes the plain
// length and the block encrypted as one piece. The reader applies these same limits, so a header
// it would refuse is never written.
void TZelDataFile::WriteTableHeader(int64_t& Position, int32_t Capacity, const TZelNamedDefs& CandidateKeys,
                                    const TZelNamedDefs& Checks, const TZelColumnDefs& Columns,
                                    const TZelNamedDefs& Types, const TZelNamedDefs& ForeignKeys,
                                    const String& DefaultCollation) {
  // What the reader refuses is not written: such a header could never be
  // opened again.
  if (Columns.Count() < 1 || Columns.Count() > kMaxColumns)
    throw EZelEngine(err::kFeatureNotAtLevel, {FileName(), String(u"Column count")});
  const int32_t recordSize = Columns.RecordSize();
  if (recordSize < 1 || recordSize > kMaxRecordSize)
    throw EZelEngine(err::kFeatureNotAtLevel, {FileName(), String(u"Record size")});
  if (Capacity <= 0) throw EZelEngine(err::kFeatureNotAtLevel, {FileName(), String(u"Capacity")});
  // Set before anything is written, so FRecordSize changes even when a write below fails.
  FRecordSize = uint16_t(recordSize);

  THeaderWriter w;
  // Each write draws a new random signature.
  w.WriteWideString(MakeSignature());
  const String password = StoredPassword(FLevel);
  w.WriteWord(uint16_t(password.size()));
  // Always 40 units, zero-filled after the password; the length word before them tells the reader
  // how many units count.
  for (int i = 0; i < kPasswordFieldLength; ++i) w.WriteWord(size_t(i) < password.size() ? password[size_t(i)] : 0);
  w.WriteWideString(DefaultCollation);
  w.WriteInt32(Capacity);
  // Zeros after the capacity and after the record size; the reader reads and discards both.
  w.WriteInt32(0);
  w.WriteWord(FRecordSize);
  w.WriteWord(0);

  const auto* recordId = static_cast<const TZelRecordIdColumnDef*>(Columns.FindFirst(ctRecordId));
  const String recordIdIndex = recordId ? recordId->IndexSpec() : String();
  w.WriteWideString(recordIdIndex);
  if (!recordIdIndex.empty()) w.WriteByte(recordId->UniqueIdInfo() ? 1 : 0);

  // The reader also decides on FLevel, so writing and reading must use the same level or the
  // fields after this point shift.
  if (FLevel >= 6) {
    w.WriteWord(uint16_t(Types.Count()));
    for (int i = 0; i < Types.Count(); ++i) {
      const auto* type = Types.GetDefAs<TZelTypeDef>(i);
      w.WriteWideString(type->Name());
      w.WriteWord(uint16_t(type->TypeCode));
      w.WriteWord(uint16_t(type->SuperTypeCode));
    }
  }

  w.WriteWord(uint16_t(Columns.Count()));
  for (int i = 0; i < Columns.Count(); ++i) {
    const TZelColumnDef& col = *Columns[i];
    const int type = col.ColumnType();
    w.WriteByte(uint8_t(type));
    w.WriteWideString(col.Name);
    w.WriteInt32(int32_t(col.Options));
    w.WriteWord(uint16_t(col.Size));
    // The calculation is stored as text and rebuilt by CreateCalculation when the header is read.
    w.WriteWideString(col.Calculation() ? TZelServices::GetCalculationDef(*col.Calculation(), FLevel) : String());
    // The extras for each type must match the reader's switch: string types store a collation and
    // a maximum length. Float and time store one byte each. Memos store a collation. Enums store a
    // comma-separated list, and links and relations store a table name.
    switch (type) {
      case ctString:
      case ctWideString: {
        const auto& text = static_cast<const TZelTextColumnDef&>(col);
        w.WriteWideString(text.CollationName());
        w.WriteWord(uint16_t(text.MaxLen()));
        break;
      }
      case ctFloat:
        w.WriteByte(uint8_t(static_cast<const TZelNumberColumnDef&>(col).Scale()));
        break;
      case ctTime:
        w.WriteByte(uint8_t(static_cast<const TZelTimeColumnDef&>(col).Precision()));
        break;
      case ctMemo:
      case ctWideMemo:
        w.WriteWideString(static_cast<const TZelTextColumnDef&>(col).CollationName());
        break;
      case ctEnum:
        w.WriteWideString(static_cast<const TZelEnumColumnDef&>(col).CalcEnumValueList(u','));
        break;
      case ctLink:
      case ctRelation:
        w.WriteWideString(static_cast<const TZelAdlColumnDef&>(col).LinkedTable);
        break;
      default:
        break;
    }
  }

  w.WriteWord(uint16_t(CandidateKeys.Count()));
  for (int i = 0; i < CandidateKeys.Count(); ++i) {
    const auto* key = CandidateKeys.GetDefAs<TZelCandidateKeyDef>(i);
    w.WriteByte(CandidateKeyKind(*key));
    w.WriteWideString(key->Name());
    w.WriteWideString(key->ColumnNamesStr());
  }
  w.WriteWord(uint16_t(Checks.Count()));
  for (int i = 0; i < Checks.Count(); ++i) {
    const auto* check = Checks.GetDefAs<TZelCheckDef>(i);
    w.WriteWideString(check->Name());
    w.WriteWideString(check->Condition() ? TZelServices::GetConditionDef(*check->Condition(), FLevel) : String());
    // An always-empty third string for each check, which the reader reads and drops.
    w.WriteWideString(String());
  }
  w.WriteWord(uint16_t(ForeignKeys.Count()));
  for (int i = 0; i < ForeignKeys.Count(); ++i) {
    const auto* fk = ForeignKeys.GetDefAs<TZelForeignKeyDef>(i);
    w.WriteWideString(fk->Name());
    w.WriteWideString(fk->ColumnNamesStr());
    w.WriteWideString(fk->ParentTableName());
    w.WriteWideString(fk->ParentColumnNamesStr());
    w.WriteByte(uint8_t(fk->UpdateAction()));
    w.WriteByte(uint8_t(fk->DeleteAction()));
  }

  // The block ends on a page-size multiple with more than 8192 and at most
  // 16384 bytes of room after the fields, for later additions.
  const int64_t end = ((Position + 4 + int64_t(w.Size()) + 16384) / 8192) * 8192;
  // Example: Position 0 with 1000 bytes of fields gives (4 + 1000 + 16384) / 8192 = 2, so end is
  // 16384 and length is 16380. That leaves 15380 bytes of room after the fields.
  const int64_t length = end - Position - 4;
  // The length always exceeds the fields by more than 8192 bytes, so this padding count is
  // positive.
  w.WriteZeros(size_t(length) - w.Size());

  uint8_t lengthBytes[4];
  // The length is written unencrypted, so the reader can check its size against the file before it
  // decrypts anything.
  TKxMemory::WriteInt32(lengthBytes, 0, int32_t(length));
  // The block is encrypted in a single call over its whole length, which is how ReadTableHeader
  // decrypts it. Either write failing raises the write-file error.
  if (WriteBytes(lengthBytes, 4, false, Position) < 0 || WriteBytes(w.Data(), int32_t(length), true, Position + 4) < 0)
    throw EZelEngine(err::kWriteFile, FileName());
  // Position is left at the end of the block for whatever the caller stores next.
  Position = end;
}

// Mirrors WriteTableHeader field by field. A bad signature or password raises 38. A read past the
// block or a bad value raises 134.
void TZelDataFile::ReadTableHeader(int64_t& Position, int32_t& Capacity, TZelNamedDefs& CandidateKeys,
                                   TZelNamedDefs& Checks, TZelColumnDefs& Columns, TZelNamedDefs& Types,
                                   TZelNamedDefs& ForeignKeys, String& DefaultCollation) {
  uint8_t lengthBytes[4];
  // Check turns a negative ReadBytes result into an EZelEngine exception.
  Check(ReadBytes(lengthBytes, 4, false, Position));
  Position += 4;
  const int32_t length = TKxMemory::ReadInt32(lengthBytes, 0);
  // The length is checked against the file before anything of that size is
  // made.
  if (length <= 0 || int64_t(length) > FStorage->Size() - Position) RaiseHeaderCorrupt();
  // The allocation can be no larger than what is left of the file.
  std::vector<uint8_t> block(size_t(length), 0);
  Check(ReadBytes(block.data(), length, true, Position));
  Position += length;

  TMemoryHeaderReader r(block.data(), block.size());
  // A wrong key decrypts to garbage: the signature's length is checked
  // before it is used, so garbage reads as wrong credentials.
  if (r.ReadWord() != kSignatureLength) throw EZelEngine(err::kInvalidCredentials, {});
  String signature;
  for (int i = 0; i < kSignatureLength; ++i) signature.push_back(char16_t(r.ReadWord()));
  // Only these three units are checked; the other 37 are random.
  if (signature[7] != u'z' || signature[24] != u'e' || signature[37] != u'l')
    throw EZelEngine(err::kInvalidCredentials, {});
  const uint16_t passwordLength = r.ReadWord();
  String password;
  // All 40 units are read before the length is checked, and a length above 40 also counts as wrong
  // credentials.
  for (int i = 0; i < kPasswordFieldLength; ++i) password.push_back(char16_t(r.ReadWord()));
  if (passwordLength > kPasswordFieldLength) throw EZelEngine(err::kInvalidCredentials, {});
  // Units past the stored length are zero fill and are dropped.
  password.resize(passwordLength);
  if (!IsStoredPassword(password, FLevel)) throw EZelEngine(err::kInvalidCredentials, {});

  DefaultCollation = r.ReadWideString();
  Capacity = r.ReadInt32();
  r.ReadInt32();
  FRecordSize = r.ReadWord();
  r.ReadWord();
  const String recordIdIndex = r.ReadWideString();
  const uint8_t uniqueIdInfo = recordIdIndex.empty() ? 0 : r.ReadByte();

  // Cleared at every level, so a level-5 file reads back no types.
  Types.Clear();
  if (FLevel >= 6) {
    const uint16_t count = r.ReadWord();
    for (int i = 0; i < count; ++i) {
      String name = r.ReadWideString();
      // Written as uint16 and read as int16; the same 16 bits come back.
      const int16_t code = r.ReadInt16();
      const int16_t superCode = r.ReadInt16();
      Types.Add(std::make_unique<TZelTypeDef>(name, code, superCode));
    }
  }

  const uint16_t columnCount = r.ReadWord();
  // Capacity and record size are checked here, together with the column count, before any column
  // is built.
  if (columnCount == 0 || columnCount > kMaxColumns || FRecordSize == 0 || FRecordSize > kMaxRecordSize ||
      Capacity <= 0)
    RaiseHeaderCorrupt();
  Columns.Clear();
  for (int i = 0; i < columnCount; ++i) {
    const int16_t type = r.ReadByte();
    const String name = r.ReadWideString();
    // Only the low 16 bits of the options are kept.
    const uint32_t options = uint32_t(r.ReadInt32()) & 0xFFFF;
    const uint16_t size = r.ReadWord();
    const String calculation = r.ReadWideString();
    String typeText;
    int precision = 4;  // the registry's default for dates and time stamps, which store none
    switch (type) {
      case ctString:
      case ctWideString:
        typeText = r.ReadWideString();
        r.ReadWord();  // the maximum length follows from the size
        break;
      case ctFloat:
      case ctTime:
        // Both a float's scale and a time's precision go into the one precision argument.
        precision = r.ReadByte();
        break;
      case ctMemo:
      case ctWideMemo:
      case ctEnum:
      case ctLink:
      case ctRelation:
        typeText = r.ReadWideString();
        break;
      default:
        break;
    }
    auto def = MakeColumnDef(name, type, DefaultCollation, FLevel, typeText, options, precision, size);
    if (!def) continue;  // counted below
    // The column's position is the record size of the columns added so far, which is 0 for the
    // first column.
    CheckStoredColumnSize(*def, size, Columns.Count() > 0 ? Columns.RecordSize() : 0, FRecordSize);
    if (!calculation.empty()) def->SetCalculation(FServices->CreateCalculation(calculation, FLevel));
    // Turns a link to "@" into this table's name and records where a record-id column lies.
    AddColumnDef(Columns, std::move(def));
  }
  if (Columns.Count() != columnCount) RaiseHeaderCorrupt();
  CheckColumnsFillRecord(Columns, FRecordSize);

  // The record-id column takes the stored index name even when it is empty. A name stored without
  // any record-id column is damage (134).
  if (auto* recordId = static_cast<TZelRecordIdColumnDef*>(Columns.FindFirst(ctRecordId))) {
    recordId->SetIndexSpec(recordIdIndex);
    if (!recordIdIndex.empty()) recordId->SetUniqueIdInfo(uniqueIdInfo != 0);
  } else if (!recordIdIndex.empty()) {
    RaiseHeaderCorrupt();
  }

  CandidateKeys.Clear();
  const uint16_t keyCount = r.ReadWord();
  for (int i = 0; i < keyCount; ++i) {
    const uint8_t kind = r.ReadByte();
    const String name = r.ReadWideString();
    const String columns = r.ReadWideString();
    // Any kind byte other than 1 is read as a key that is not primary.
    CandidateKeys.Add(std::make_unique<TZelCandidateKeyDef>(name, kind == 1, columns));
  }
  Checks.Clear();
  const uint16_t checkCount = r.ReadWord();
  for (int i = 0; i < checkCount; ++i) {
    const String name = r.ReadWideString();
    const String condition = r.ReadWideString();
    r.ReadWideString();
    // The condition is rebuilt from its text; the third string is dropped.
    Checks.Add(std::make_unique<TZelCheckDef>(name, FServices->CreateCondition(condition, FLevel)));
  }
  ForeignKeys.Clear();
  const uint16_t fkCount = r.ReadWord();
  for (int i = 0; i < fkCount; ++i) {
    const String name = r.ReadWideString();
    const String columns = r.ReadWideString();
    const String parentTable = r.ReadWideString();
    const String parentColumns = r.ReadWideString();
    const TZelReferentialAction update = ReadAction(r);
    const TZelReferentialAction del = ReadAction(r);
    // The file stores the update action first, but CreateStr takes the delete action before the
    // update action.
    ForeignKeys.Add(TZelForeignKeyDef::CreateStr(name, del, update, parentColumns, parentTable, columns));
  }
}

void TZelDataFile::AddColumnDef(TZelColumnDefs& Columns, std::unique_ptr<TZelColumnDef> Def) {
  // For example, a file named data/Orders.zelt turns "@" into "Orders".
  if (auto* adl = dynamic_cast<TZelAdlColumnDef*>(Def.get()); adl && adl->LinkedTable == u"@")
    adl->LinkedTable = TableNameOfFile(FileName());
  const bool isRecordId = Def->ColumnType() == ctRecordId;
  const int index = Columns.Add(std::move(Def));
  // The position is taken from the list's entry after Add, not from Def, which Add now owns.
  if (isRecordId) FRecordIdPosition = Columns[index]->Position;
}
