// Index entries from text and back: key texts typed by a user or sent by a
// client become entries (range bounds, searches), entries go back into the
// columns of a record buffer, and a record's key is shown as text.
//
// Text comes from outside, so every item is converted through its column's
// type and stored by the checked column store: an item that does not convert
// or does not fit gives a recorded error, and a part is never written beyond
// its level. Key parts are laid out exactly as for a record (the values go
// through a scratch record and the key builder), so a variable-size or prefix
// part from text compares like one from a record.
#include <algorithm>
#include <cstring>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/values/ZelStringTypes.h"
#include "engine/storage/tables/ZelRelation.h"
#include "platform/os/OsCodePage.h"

using namespace zel;

namespace {

// The items of a key text as positions in it; none for an empty text. Only
// the first kMaxLevels are kept, as no key has more parts to read them into.
// A look-up by text runs this for every key: it allocates nothing.
class KeyTextItems {
 public:
  KeyTextItems(const String& Str, char16_t Separator) : FText(Str) {
    if (Str.empty()) return;
    size_t start = 0;
    for (;;) {
      const size_t at = Str.find(Separator, start);
      const size_t end = at == String::npos ? Str.size() : at;
      if (FCount < kMax) FItems[FCount] = {start, end - start};
      ++FCount;
      if (at == String::npos) break;
      start = at + 1;
    }
  }
  bool Empty() const { return FCount == 0; }
  bool Has(size_t I) const { return I < FCount && I < kMax; }
  // Item I (Has(I)): the text itself when it is the only item, else a copy
  // in Scratch.
  const String& Item(size_t I, String& Scratch) const {
    const Span span = FItems[I];
    if (span.Start == 0 && span.Length == FText.size()) return FText;
    Scratch.assign(FText, span.Start, span.Length);
    return Scratch;
  }

 private:
  static constexpr size_t kMax = size_t(TZelSortDef::kMaxLevels);
  const String& FText;
  // Left uninitialised: only the first FCount are read.
  struct Span {
    size_t Start, Length;
  };
  Span FItems[kMax];
  size_t FCount = 0;
};

// A missing item is a bound: the entry with record number 1 begins a range,
// the one with 0x7FFFFFFF ends it.
bool BoundIsMaximum(int32_t RecordNo, bool Descending) {
  return Descending ? RecordNo == 1 : RecordNo == 0x7FFFFFFF;
}

void SetBound(const TZelDataType* Type, TZelDataValue& Value, bool Maximum) {
  if (Maximum) Type->GetMaximum(Value);
  else Type->GetMinimum(Value);
}

// The type a calculated key is read as from text.
const TZelDataType* CalculatedTextType(int Code, int16_t Level) {
  switch (Code) {
    case ctString:
      return TZelDataType::GetStringType(ctString, true, Level, String(), 255);
    case ctWideString:
      return TZelDataType::GetStringType(ctWideString, true, Level, String(), 255);
    case ctFloat:
      return TZelDataType::GetDataType(ctFloat, true, Level);
    default:
      return TZelDataType::GetDataType(ctBigInt, true, Level);
  }
}

// The type of a calculated key's missing item: the key's own. The type the
// text is read as is wider (Int64 for every integer) and nullable, so its
// bounds would not fit a smaller key, and its minimum, NULL, would be stored
// as 0 in a key without a null byte, above every negative key.
const TZelDataType* CalculatedBoundType(int Code, bool HasNullByte, int16_t Level) {
  if (Code == ctString || Code == ctWideString)
    return TZelDataType::GetStringType(Code, HasNullByte, Level, String(), Code == ctString ? 255 : 127);
  return TZelDataType::GetDataType(Code, HasNullByte, Level);
}

}  // namespace

const TZelSortDef* TZelRelation::OpenedIndexDef(TZelIndexNo IndexNo) {
  if (CheckIndexOpen(IndexNo, false)) return GetIndexFile(IndexNo)->IndexDef();
  TZelIndexFile* index = IndexNo >= 0 ? GetIndexFile(IndexNo) : nullptr;
  RecordError(err::kIndexCorrupt, {index ? index->Name() : u"Index#" + os::IntToStr(IndexNo)});
  return nullptr;
}

int16_t TZelRelation::StringToIndex(TZelIndexNo IndexNo, const String& Str, int32_t RecordNo, char16_t Separator,
                                    TZelLongIndexInfo& IndexInfo) {
  if (!CheckIndexOpen(IndexNo, false)) return -err::kInconsistentIndexDefinition;
  const TZelSortDef& def = *GetIndexFile(IndexNo)->IndexDef();
  const int16_t level = GetLevel();
  const KeyTextItems items(Str, Separator);
  String scratch;
  const String* item = nullptr;
  try {
    if (def.IsCalculated) {
      const TZelSortLevel& part = def.Items[0];
      const bool nullByte = CalculatedKeyHasNullByte(def, level);
      const TZelDataType* type = items.Empty() ? CalculatedBoundType(part.ColumnType, nullByte, level)
                                               : CalculatedTextType(part.ColumnType, level);
      TZelValueGuard value(type);
      if (!items.Empty()) {
        item = &items.Item(0, scratch);
        type->ConvertFromString(value.Value, *item);
      } else {
        SetBound(type, value.Value, BoundIsMaximum(RecordNo, false));
      }
      ClearIndexInfo(IndexInfo, def.Size());
      IndexInfo.DateiVerweis = RecordNo;
      const int32_t size = std::min<int32_t>(part.Size, def.Size() - 4);
      const int16_t r = StoreValue(IndexInfo.Key, part.ColumnType, 0, type, value.Value, level, nullByte, size);
      if (r == -81) return RecordRangeError(value.Value, type, part.ColumnType);
      if (r < 0) return RecordError(err::kInvalidIndexSpecification, {Str});
      return 0;
    }
    // The values go into their columns of a scratch record; each part is
    // then built from it as from any record.
    std::vector<uint8_t>& record = FKeyTextRecord;
    record.assign(size_t(std::max<int32_t>(GetRecordSize(), 1)), 0);
    const int32_t room = std::clamp<int32_t>(def.Size() - 4, 0, kMaxKeySize);
    ClearIndexInfo(IndexInfo, def.Size());
    IndexInfo.DateiVerweis = RecordNo;
    int32_t offset = 0;
    for (int i = 0; i < std::clamp<int>(def.LevelCount, 0, TZelSortDef::kMaxLevels); ++i) {
      const TZelSortLevel& part = def.Items[size_t(i)];
      item = items.Has(size_t(i)) ? &items.Item(size_t(i), scratch) : nullptr;
      if (part.ColumnType == 25) {
        // A relation-table part holds a record number, not a column value.
        int64_t n = BoundIsMaximum(RecordNo, part.Descending) ? INT32_MAX : 0;
        if (item && (!os::TryStrToInt(*item, n) || n < INT32_MIN || n > INT32_MAX))
          return RecordError(err::kInvalidNumber, {*item});
        if (part.Size < 4 || part.Size > room - offset) throw EZelEngine(err::kInconsistentIndexDefinition, def.Name());
        TKxMemory::WriteInt32(IndexInfo.Key + offset, 0, int32_t(n));
        offset += part.Size;
        continue;
      }
      if (IsRelationMaskLevel(part)) {
        int64_t n = BoundIsMaximum(RecordNo, part.Descending) ? INT16_MAX : INT16_MIN;
        if (item && (!os::TryStrToInt(*item, n) || n < INT16_MIN || n > INT16_MAX))
          return RecordError(err::kInvalidNumber, {*item});
        if (part.Size > room - offset) throw EZelEngine(err::kInconsistentIndexDefinition, def.Name());
        TKxMemory::WriteInt16(IndexInfo.Key + offset, 0, int16_t(n));
        offset += part.Size;
        continue;
      }
      const TZelColumnDef* column = GetColumnDef(part.ColumnNo);
      const TZelDataType* type = column->DataType;
      if (item && type->ColumnType() == ctString && IsAnsiStringType(type)) {
        // A look-up by name: the item goes into its one-byte text column
        // as a value of the column's type would (its code page, cut to its
        // length), without a value record and its copies of the text.
        const auto& text = static_cast<const TZelAnsiStringType&>(*type);
        os::StringToAnsiInto(*item, text.CodePage(), FKeyTextChars);
        if (int64_t(FKeyTextChars.size()) > text.MaxLength()) FKeyTextChars.resize(size_t(text.MaxLength()));
        if (StoreAnsiText(record.data(), column->Position, FKeyTextChars, false, level, column->HasNullByte(),
                          column->Size) < 0)
          return RecordError(err::kInvalidIndexSpecification, {Str});
        offset += BuildKeyPart(record.data(), def, i, IndexInfo.Key + offset, room - offset);
        continue;
      }
      TZelValueGuard value(type);
      if (item) type->ConvertFromString(value.Value, *item);
      else SetBound(type, value.Value, BoundIsMaximum(RecordNo, part.Descending));
      const int16_t r = StoreValue(record.data(), type->ColumnType(), column->Position, type, value.Value, level,
                                   column->HasNullByte(), column->Size);
      if (r == -81) return RecordRangeError(value.Value, type, type->ColumnType());
      if (r < 0) return RecordError(err::kInvalidIndexSpecification, {Str});
      offset += BuildKeyPart(record.data(), def, i, IndexInfo.Key + offset, room - offset);
    }
    return 0;
  } catch (const EZelEngine& E) {
    return FServices->SetLastError(E);
  } catch (const Exception&) {
    return RecordError(err::kInvalidNumber, {item ? *item : Str});
  }
}

int16_t TZelRelation::WriteIndexInfo(TZelIndexNo IndexNo, const TZelLongIndexInfo& IndexInfo, void* Buffer) {
  const TZelSortDef* def = OpenedIndexDef(IndexNo);
  if (!def) return -err::kIndexCorrupt;
  if (def->IsCalculated) return 0;  // no column holds a calculated key
  auto* record = static_cast<uint8_t*>(Buffer);
  const int level = GetLevel();
  const int32_t room = std::clamp<int32_t>(def->Size() - 4, 0, kMaxKeySize);
  int32_t offset = 0;
  for (int i = 0; i < std::clamp<int>(def->LevelCount, 0, TZelSortDef::kMaxLevels); ++i) {
    const TZelSortLevel& item = def->Items[size_t(i)];
    if (item.Size < 0 || item.Size > room - offset) throw EZelEngine(err::kInconsistentIndexDefinition, def->Name());
    const uint8_t* part = IndexInfo.Key + offset;
    if (IsRecordlessKeyPart(item)) {
      offset += item.Size;
      continue;
    }
    const TZelColumnDef* column = GetColumnDef(item.ColumnNo);
    const int16_t code = column->DataType->ColumnType();
    const bool nullByte = column->HasNullByte();
    std::memcpy(record + column->Position, part, size_t(std::clamp<int32_t>(column->Size, 0, item.Size)));
    // Up to level 3 a key part keeps no null state (its last byte is 0):
    // what comes back from a key is a value.
    if (nullByte && level < 4 && column->Size > 0) record[column->Position + column->Size - 1] = 1;
    if (code == ctString || code == ctWideString) {
      // A shorter part carries its null byte last at levels 4 and 5; it
      // belongs at the column's end.
      if (nullByte && level >= 4 && level < 6 && item.Size < column->Size && item.Size > 0)
        record[column->Position + column->Size - 1] = part[item.Size - 1];
      if (code == ctString) {
        AnsiString s;
        const bool present = GetAnsiString(record, item.ColumnNo, s);
        SetAnsiString(record, item.ColumnNo, s, !present);
      } else {
        String s;
        const bool present = GetWideString(record, item.ColumnNo, s);
        SetWideString(record, item.ColumnNo, s, !present);
      }
    }
    offset += def->IsVarSize ? CalcKeyFieldSize(part, *def, i + 1, nullByte, level, column->Size) : item.Size;
  }
  return 0;
}

int16_t TZelRelation::CompleteIndexInfo(TZelLongIndexInfo& IndexInfo, TZelIndexNo IndexNo, int16_t LevelCount,
                                        bool Upper) {
  try {
    const int16_t written = WriteIndexInfo(IndexNo, IndexInfo, EnsureRecBuffer());
    if (written < 0) return written;
    const TZelSortDef& def = *GetIndexFile(IndexNo)->IndexDef();
    if (def.IsCalculated) return 0;
    uint8_t* record = RecBuffer();
    for (int i = std::max<int>(LevelCount, 0); i < std::clamp<int>(def.LevelCount, 0, TZelSortDef::kMaxLevels); ++i) {
      const TZelSortLevel& item = def.Items[size_t(i)];
      if (IsRecordlessKeyPart(item)) continue;
      const TZelColumnDef* column = GetColumnDef(item.ColumnNo);
      TZelValueGuard value(column->DataType);
      SetBound(column->DataType, value.Value, Upper != item.Descending);
      StoreValue(record, column->DataType->ColumnType(), column->Position, column->DataType, value.Value, GetLevel(),
                 column->HasNullByte(), column->Size);
    }
    CalcIndexInfo(record, def, IndexInfo.DateiVerweis, IndexInfo);
    return 0;
  } catch (const EZelEngine& E) {
    return FServices->SetLastError(E);
  }
}

int16_t TZelRelation::CalcRangeInfo(TZelAccessType AccessType, TZelIndexNo IndexNo, const String& IndStr,
                                    TZelLongIndexInfo& IndexInfo, char16_t Separator, bool First) {
  if (AccessType == tatIndex) return StringToIndex(IndexNo, IndStr, First ? 1 : 0x7FFFFFFF, Separator, IndexInfo);
  int64_t n = 0;
  if (!os::TryStrToInt(os::Trim(IndStr), n) || n < INT32_MIN || n > INT32_MAX) return err::kInvalidNumber;
  IndexInfo.DateiVerweis = int32_t(n);
  return 0;
}

int16_t TZelRelation::IndString(const void* RecBuffer, TZelIndexNo IndexNo, String& Str) {
  Str.clear();
  const TZelSortDef* def = OpenedIndexDef(IndexNo);
  if (!def) return -err::kIndexCorrupt;
  try {
    if (def->IsCalculated) {
      const TZelDataType* type = def->Calculation() ? def->Calculation()->ResultType() : nullptr;
      if (!type) return 0;
      const int code = type->ColumnType();
      if (code != ctString && code != ctFloat && code != ctWideString) return 0;
      std::vector<uint8_t> entry(size_t(std::max<int32_t>(def->Size(), 4)), 0);
      auto& info = *reinterpret_cast<TZelLongIndexInfo*>(entry.data());
      CalcIndexInfoC(RecBuffer, *def, 0, info);
      TZelDataValue ref;
      TZelDataType::InitValue(ref);
      type->SetReference(ref, info.Key);
      type->ConvertToString(ref, Str);
      return 0;
    }
    for (int i = 0; i < std::clamp<int>(def->LevelCount, 0, TZelSortDef::kMaxLevels); ++i) {
      const TZelSortLevel& item = def->Items[size_t(i)];
      if (i > 0) Str += u", ";
      if (IsRecordlessKeyPart(item)) continue;
      String text;
      GetAsStringW(RecBuffer, item.ColumnNo, text);
      text = os::TrimLeft(text);
      if (item.ColumnType == ctString) {
        const int32_t keep = std::max<int32_t>(item.Size - 1 - (GetHasNullByte(item.ColumnNo) ? 1 : 0), 0);
        if (int32_t(text.size()) > keep) text.resize(size_t(keep));
      }
      Str += text;
    }
    return 0;
  } catch (const EZelEngine& E) {
    return FServices->SetLastError(E);
  }
}
