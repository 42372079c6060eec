#include "engine/client/ZelDBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/foundation/files/ZelStream.h"
#include "engine/foundation/text/KxCollation.h"
#include "engine/foundation/text/KxStrUtils.h"
#include "engine/foundation/values/ZelData.h"
#include "engine/foundation/values/ZelDefinitions.h"
#include "engine/storage/tables/ZelRelation.h"
#include "platform/os/OsCodePage.h"
#include "platform/os/OsFormat.h"

TDBaseFile::TDBaseFile() = default;
TDBaseFile::~TDBaseFile() = default;

// ---- structure ------------------------------------------------------------------------------------

namespace zelclient::dbase {

namespace {

// Name, or Name with its end replaced by the smallest number that no name
// in Taken has, within 10 bytes.
AnsiString UniqueName(const AnsiString& Name, const std::vector<AnsiString>& Taken) {
  const auto taken = [&](const AnsiString& S) { return std::find(Taken.begin(), Taken.end(), S) != Taken.end(); };
  if (!taken(Name)) return Name;
  for (int k = 1;; ++k) {
    const std::string suffix = std::to_string(k);
    const AnsiString candidate = Name.substr(0, std::min(Name.size(), 10 - suffix.size())) + suffix;
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace

TDbfColumnSource ColumnSourceOf(const TZelColumnDef& Def) {
  TDbfColumnSource c;
  c.Name = Def.Name;
  c.Type = Def.DataType->ColumnType();
  if (const auto* text = dynamic_cast<const TZelTextColumnDef*>(&Def)) c.MaxLength = text->MaxLen();
  if (const auto* number = dynamic_cast<const TZelNumberColumnDef*>(&Def)) {
    c.Precision = number->Precision();
    c.Scale = number->Scale();
  }
  return c;
}

bool DescriptorOf(const TDbfColumnSource& Column, TDbfColumnDefinition& Descriptor) {
  const auto set = [&](char Type, int32_t Width, int32_t Decimals) {
    Descriptor.Typ = Type;
    Descriptor.Len = uint8_t(Width);
    Descriptor.Dezimal = uint8_t(std::clamp(Decimals, 0, 255));
    return true;
  };
  switch (Column.Type) {
    case zel::ctChar: return set('C', 1, 0);
    // The width is one byte: a longer string is stored cut to 255.
    case zel::ctString:
    case zel::ctWideString: return set('C', std::clamp(Column.MaxLength, 1, kMaxCharWidth), 0);
    case zel::ctSmallInt: return set('N', 6, 0);
    case zel::ctFloat: return set('N', std::min(Column.Precision + 2, 15), Column.Scale);
    case zel::ctByte: return set('N', 3, 0);
    case zel::ctBoolean: return set('L', 1, 0);
    case zel::ctDate:
    case zel::ctTimeStamp: return set('D', 8, 0);
    case zel::ctMemo:
    case zel::ctWideMemo: return set('M', 10, 0);
    case zel::ctEnum: return set('C', 40, 0);
    case zel::ctRecordId:
    case zel::ctLink: return set('N', 10, 0);
    case zel::ctBlob: return set('C', 9, 0);
    case zel::ctRelation: return set('C', 255, 0);
    case zel::ctTime: return set('C', 5, 0);
    case zel::ctInteger: return set('N', 11, 0);
    case zel::ctBigInt: return set('N', 20, 0);
    case zel::ctGuid: return set('C', 38, 0);
    default: return false;
  }
}

bool StoredColumnName(const String& Name, int CodePage, AnsiString& Stored) {
  // The umlauts and "ß" have the same codes in UTF-16 as in the Western
  // page the transliteration works in, so it goes character by character
  // before the text meets the file's page.
  String plain;
  for (char16_t c : Name) {
    if (c >= 0x100) {
      plain.push_back(c);
      continue;
    }
    for (char b : TransliterateUmlautsA(std::string(1, char(c)))) plain.push_back(char16_t(uint8_t(b)));
  }
  AnsiString bytes;
  if (!os::TryStringToAnsi(plain, CodePage, bytes)) return false;
  if (bytes.size() > 10) bytes.resize(10);
  // A byte 0 would end the name early.
  if (bytes.empty() || bytes.find('\0') != AnsiString::npos) return false;
  Stored = MapCaseInCodePage(bytes, CodePage, true);
  return true;
}

void BuildStructure(TDBaseFile& F, const std::vector<TDbfColumnSource>& Columns, int CodePage,
                    const String& TableName) {
  const auto refuse = [&] {
    RaiseTableError(os::Format(u"Cannot copy structure to dBase table %s.", TableName), 0);
  };
  std::vector<TDbfColumnDefinition> labels;
  std::vector<uint32_t> offsets;
  std::vector<bool> empty;
  std::vector<AnsiString> names;
  bool memo = false;
  int64_t recordLength = 1;
  for (const TDbfColumnSource& column : Columns) {
    TDbfColumnDefinition d;
    AnsiString name;
    if (!DescriptorOf(column, d) || !StoredColumnName(column.Name, CodePage, name)) refuse();
    name = UniqueName(name, names);
    names.push_back(name);
    std::memcpy(d.LabelString.data(), name.data(), name.size());
    d.RecOfs = uint32_t(recordLength);
    offsets.push_back(d.RecOfs);
    empty.push_back(column.Type == zel::ctBlob);
    recordLength += d.Len;
    memo = memo || d.Typ == 'M';
    labels.push_back(d);
  }
  const int64_t headerLength = int64_t(kDescriptorSize) * int64_t(labels.size()) + kHeaderSize + 1;
  // Both lengths are 16-bit fields.
  if (labels.empty() || headerLength > 0xFFFF || recordLength > 0xFFFF) refuse();
  F.Struktur.fill(0);
  F.Struktur[0] = memo ? kVersionMemo : kVersionPlain;
  // The date of the last update is a fixed one.
  F.Struktur[1] = 90;
  F.Struktur[2] = 6;
  F.Struktur[3] = 26;
  F.Struktur[8] = uint8_t(headerLength);
  F.Struktur[9] = uint8_t(headerLength >> 8);
  F.Struktur[10] = uint8_t(recordLength);
  F.Struktur[11] = uint8_t(recordLength >> 8);
  F.DBFRec = uint16_t(labels.size());
  F.Labels = std::move(labels);
  F.Offsets = std::move(offsets);
  F.WrittenEmpty = std::move(empty);
}

}  // namespace zelclient::dbase

// ---- TDBaseTable ------------------------------------------------------------------------------------

using namespace zelclient::dbase;

namespace {

[[noreturn]] void RefuseField() { RaiseTableError(u"Error while setting dBase field value.", 0); }

bool AllDigits(std::string_view S) {
  return !S.empty() && std::all_of(S.begin(), S.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The text of a number in a column of Decimals decimals: an integer kept
// digit for digit (a double would round a large one), any other number in
// fixed notation. False for what is not a finite number.
bool NumberText(const String& Text, const AnsiString& Bytes, int Decimals, AnsiString& Out) {
  int64_t whole = 0;
  if (Decimals == 0 && os::TryStrToInt(Text, whole)) {
    Out = std::to_string(whole);
    return true;
  }
  double x = 0;
  if (!TryStrToFloatStdA(TrimA(Bytes), x) || !std::isfinite(x)) return false;
  Out = FloatToStrDecA(Decimals, x);
  return true;
}

}  // namespace

TDBaseTable::TDBaseTable(TKxFileSystem& FileSystem)
    : FFileSystem(&FileSystem), FDBaseFile(std::make_unique<TDBaseFile>()) {}

TDBaseTable::~TDBaseTable() {
  try {
    Close();
  } catch (...) {
  }
}

void TDBaseTable::SetTableName(const String& Value) { FTableName = zelclient::WithDefaultExtension(Value, u".dbf"); }

int TDBaseTable::CodePage() const { return zelclient::CodePageOf(CharSet); }

void TDBaseTable::CopyZelStructure(TZelRelation* Relation, int32_t ColumnCount) {
  if (!Relation) RaiseTableError(os::Format(u"Cannot copy structure to dBase table %s.", FTableName), 0);
  const int32_t all = Relation->GetColumnCount();
  const int32_t count = ColumnCount <= 0 || ColumnCount > all ? all : ColumnCount;
  std::vector<TDbfColumnSource> columns;
  for (int32_t i = 1; i <= count; ++i) columns.push_back(ColumnSourceOf(*Relation->GetColumnDef(i)));
  CopyStructure(columns);
}

void TDBaseTable::CopyStructure(const std::vector<TDbfColumnSource>& Columns) {
  auto file = std::make_unique<TDBaseFile>();
  file->IsOem = CharSet == tcsOem;
  BuildStructure(*file, Columns, CodePage(), FTableName);
  Close();
  FDBaseFile = std::move(file);
}

void TDBaseTable::Open() {
  if (FOpen) Close();
  TDBaseFile& f = *FDBaseFile;
  f.FileName = FTableName;
  f.IsOem = CharSet == tcsOem;
  FRecordNo = 0;
  FEof = true;
  if (FWriting) {
    if (f.Labels.empty()) RaiseTableError(os::Format(u"Cannot create dBase file \"%s\".", FTableName), 0);
    CreateFiles(f, *FFileSystem);
  } else {
    OpenFiles(f, *FFileSystem);
  }
  FMemos.assign(f.Labels.size(), AnsiString());
  FRowFailed = false;
  FOpen = true;
}

void TDBaseTable::Close() {
  FOpen = false;
  FEof = true;
  FRecordNo = 0;
  FMemos.clear();
  if (!FDBaseFile) return;
  CloseFiles(*FDBaseFile);
  // The columns go with the file: a new file to write copies its structure
  // again.
  FDBaseFile = std::make_unique<TDBaseFile>();
}

void TDBaseTable::ReadForward() {
  if (!FOpen || FWriting) RaiseTableError(u"The table is not open for reading", 0);
  for (;;) {
    ++FRecordNo;
    if (!ReadRecord(*FDBaseFile, FRecordNo)) {
      FEof = true;
      return;
    }
    // Rows the file's owner deleted stay deleted.
    if (FDBaseFile->E[0] != '*') {
      FEof = false;
      return;
    }
  }
}

void TDBaseTable::First() {
  FRecordNo = 0;
  ReadForward();
}

void TDBaseTable::Next() {
  if (FEof) return;
  ReadForward();
}

int32_t TDBaseTable::ColumnCount() { return FOpen && !FWriting ? int32_t(FDBaseFile->Labels.size()) : 0; }

const TDbfColumnDefinition& TDBaseTable::Column(int32_t Index) const {
  if (!FOpen || Index < 0 || size_t(Index) >= FDBaseFile->Labels.size())
    throw EListError(os::Format(u"List index out of bounds (%d)", Index));
  return FDBaseFile->Labels[size_t(Index)];
}

String TDBaseTable::GetColumnName(int32_t Index) {
  if (FWriting) Column(-1);
  return os::AnsiToString(ColumnNameBytes(Column(Index)), CodePage());
}

int16_t TDBaseTable::GetColumnType(int32_t) { throw Exception(u"TDBaseTable.GetColumnType is not implemented."); }

int32_t TDBaseTable::GetColumnWidth(int32_t) { throw Exception(u"TDBaseTable.GetColumnWidth is not implemented."); }

String TDBaseTable::GetFieldString(int32_t ColumnIdx) {
  const TDbfColumnDefinition& c = Column(ColumnIdx);
  TDBaseFile& f = *FDBaseFile;
  const AnsiString field(f.E.data() + f.Offsets[size_t(ColumnIdx)], c.Len);
  AnsiString text;
  switch (c.Typ) {
    case 'C':
    case 'F':
    case 'N': text = TrimA(field); break;
    // yyyymmdd -> dd.mm.yyyy
    case 'D':
      if (!TrimA(field).empty()) text = os::Copy(field, 7, 2) + "." + os::Copy(field, 5, 2) + "." + os::Copy(field, 1, 4);
      break;
    // "?" and a blank are a null.
    case 'L': {
      const char b = field.empty() ? ' ' : field[0];
      if (std::strchr("TtJjYy", b) && b != 0) text = "True";
      else if (b != '?' && !TrimA(field).empty()) text = "False";
      break;
    }
    // Block digits; anything else names no block.
    case 'M':
      if (const int64_t block = MemoBlockOf(f, field); block > 0) text = ReadMemo(f, block);
      break;
    default: break;
  }
  return os::AnsiToString(text, CodePage());
}

void TDBaseTable::Append() {
  if (!FWriting || !FOpen) RaiseTableError(u"Must be in writing mode to append", 0);
  // Every field starts empty, so that a field the row does not set never
  // repeats the last row's value.
  FDBaseFile->E.assign(FDBaseFile->E.size(), ' ');
  for (size_t i = 0; i < FDBaseFile->Labels.size(); ++i) StoreField(i, String());
  FRowFailed = false;
}

void TDBaseTable::SetFieldString(int32_t ColumnIdx, const String& Str) {
  if (!FWriting) RaiseTableError(u"Must be in writing mode to append", 0);
  Column(ColumnIdx);
  try {
    StoreField(size_t(ColumnIdx), Str);
  } catch (...) {
    FRowFailed = true;
    throw;
  }
}

void TDBaseTable::StoreField(size_t Index, const String& Text) {
  TDBaseFile& f = *FDBaseFile;
  const TDbfColumnDefinition& c = f.Labels[Index];
  const size_t width = c.Len;
  char* field = f.E.data() + f.Offsets[Index];
  AnsiString bytes;
  const bool empty = Index < f.WrittenEmpty.size() && f.WrittenEmpty[Index];
  if (!empty && !os::TryStringToAnsi(Text, CodePage(), bytes))
    RaiseCodePageError(os::AnsiToString(ColumnNameBytes(c), CodePage()), Text, CodePage());
  AnsiString value;
  bool right = false;
  switch (c.Typ) {
    case 'D':
      // dd.mm.yyyy (and a time stamp's date) -> yyyymmdd
      if (!bytes.empty()) {
        value = os::Copy(bytes, 7, 4) + os::Copy(bytes, 4, 2) + os::Copy(bytes, 1, 2);
        if (value.size() != 8 || !AllDigits(value)) RefuseField();
      }
      break;
    case 'L':
      if (bytes.empty()) value = "?";
      else value = std::strchr("JjTt", bytes[0]) && bytes[0] != 0 ? "T" : "F";
      break;
    case 'N':
    case 'F':
      right = true;
      if (!bytes.empty() && (!NumberText(Text, bytes, c.Dezimal, value) || value.size() > width)) RefuseField();
      break;
    case 'M':
      // Either byte would end the memo for a reader.
      if (bytes.find_first_of(AnsiString{'\0', kFileEnd}) != AnsiString::npos) RefuseField();
      // A longer memo would not read back.
      if (int64_t(bytes.size()) > kMaxMemoBytes) RefuseField();
      FMemos[Index] = bytes;
      // The block number comes with Post; until then it names none.
      value = "0";
      right = true;
      break;
    default: value = bytes.substr(0, width); break;
  }
  if (value.size() > width) value.resize(width);
  const size_t fill = width - value.size();
  std::memset(field, ' ', width);
  std::memcpy(field + (right ? fill : 0), value.data(), value.size());
}

void TDBaseTable::Post() {
  if (!FOpen || !FWriting) RaiseTableError(u"Cannot post in non-writing mode", 0);
  // A row with a field that could not be set is not written at all.
  if (FRowFailed) RefuseField();
  TDBaseFile& f = *FDBaseFile;
  const auto fail = [](int16_t Result) { RaiseTableError(u"Error while appending to dBase file.", Result); };
  for (size_t i = 0; i < f.Labels.size(); ++i) {
    if (f.Labels[i].Typ != 'M' || FMemos[i].empty()) continue;
    int16_t result = 0;
    const int64_t block = WriteMemo(f, FMemos[i], result);
    if (result < 0) fail(result);
    const std::string digits = std::to_string(block);
    char* field = f.E.data() + f.Offsets[i];
    const size_t width = f.Labels[i].Len;
    std::memset(field, ' ', width);
    std::memcpy(field + width - std::min(width, digits.size()), digits.data(), std::min(width, digits.size()));
  }
  const int16_t result = AppendRecord(f);
  if (result < 0) fail(result);
  for (AnsiString& memo : FMemos) memo.clear();
}

int64_t TDBaseTable::Size() {
  if (!FOpen || !FDBaseFile->m_f) return 0;
  return FWriting ? std::max<int64_t>(FDBaseFile->m_f->Size(), 0) : FDBaseFile->FileSize;
}

int64_t TDBaseTable::Position() {
  if (!FOpen) return 0;
  const TDBaseFile& f = *FDBaseFile;
  const int64_t header = int64_t(f.Struktur[8]) | int64_t(f.Struktur[9]) << 8;
  const int64_t length = int64_t(f.Struktur[10]) | int64_t(f.Struktur[11]) << 8;
  if (FWriting) return header + int64_t(f.RecordCount) * length;
  return std::min(header + FRecordNo * length, f.FileSize);
}
