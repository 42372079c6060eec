// TZelRelation: the generic copy of a column into a caller's buffer, and the
// comparison of stored column values.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/foundation/text/KxCollation.h"
#include "engine/foundation/KxMemory.h"
#include "engine/foundation/text/KxStrUtils.h"
#include "engine/foundation/values/ZelFieldCodec.h"
#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/storage/files/ZelEntryOrder.h"
#include "engine/storage/tables/ZelRelation.h"
#include "engine/storage/tables/ZelRelationColumn.h"
#include "platform/os/OsCodePage.h"

using zel::relation::Column;

namespace {

constexpr int16_t kNoRepresentation = -14;

// The caller's buffer of Length bytes. Every write checks the room first:
// a number or a terminator that does not fit answers -14 and writes nothing.
class Out {
 public:
  // A null Buffer is treated as zero room, so every later write that needs at least one byte
  // answers kNoRepresentation instead of touching memory.
  Out(void* Buffer, int32_t Length) : FP(static_cast<uint8_t*>(Buffer)), FLength(Buffer ? Length : 0) {}

  // The bytes always land at the start of the buffer; nothing advances FP, so each call overwrites
  // what an earlier one wrote. N of zero or less succeeds without copying.
  int16_t Bytes(const void* Src, int32_t N) {
    if (N > FLength) return kNoRepresentation;
    if (N > 0) std::memcpy(FP, Src, size_t(N));
    return 0;
  }
  template <class T>
  int16_t Number(T V) {
    return Bytes(&V, int32_t(sizeof V));
  }
  // Zero-terminated 8-bit text. A text may be cut to the room; a number's
  // text (MayCut false) must fit whole.
  int16_t AnsiZ(std::string_view S, bool MayCut) {
    // One byte is kept for the terminator. For example, with FLength 4, "12345" with MayCut true
    // becomes "123" plus zero, and with MayCut false it answers kNoRepresentation.
    if (FLength < 1 || (!MayCut && int64_t(S.size()) > FLength - 1)) return kNoRepresentation;
    size_t n = std::min(S.size(), size_t(FLength - 1));
    std::memcpy(FP, S.data(), n);
    FP[n] = 0;
    return 0;
  }
  // A length byte and at most 255 characters.
  int16_t AnsiCounted(std::string_view S, bool MayCut) {
    // Room is the buffer less the length byte, capped at 255 because the count must fit one byte.
    // With FLength 300, a 400-character text with MayCut true is cut to 255 characters.
    size_t room = FLength < 1 ? 0 : std::min<size_t>(size_t(FLength - 1), 255);
    if (FLength < 1 || (!MayCut && S.size() > room)) return kNoRepresentation;
    size_t n = std::min(S.size(), room);
    FP[0] = uint8_t(n);
    std::memcpy(FP + 1, S.data(), n);
    return 0;
  }
  // Zero-terminated UTF-16 text of at most Capacity characters.
  int16_t WideZ(std::u16string_view S, int32_t Capacity) {
    // The character count is the smallest of the text length, Capacity and the characters that fit
    // before a two-byte terminator. With FLength 10, at most 4 characters plus the terminator fill
    // all 10 bytes.
    if (Capacity < 0 || FLength < 2) return kNoRepresentation;
    size_t n = std::min(S.size(), size_t(std::min(Capacity, FLength / 2 - 1)));
    // Each unit goes through TKxMemory at a byte offset of twice its index, followed by the zero
    // unit.
    for (size_t i = 0; i < n; ++i) TKxMemory::WriteUInt16(FP, 2 * i, S[i]);
    TKxMemory::WriteUInt16(FP, 2 * n, 0);
    return 0;
  }
  int32_t Length() const { return FLength; }

 private:
  uint8_t* FP;
  int32_t FLength;
};

// Converts through the platform code page, so the returned text holds 8-bit characters for the
// ANSI writers.
AnsiString Narrow(const String& S) { return os::StringToAnsi(S); }

// The representations of an integer-like column. Stored is the byte width of
// the stored form; Allowed has bit g for each generic type g the column
// offers; Text, when given, replaces the decimal text.
int16_t IntegerOut(Out& O, int16_t Gen, int64_t V, int32_t Stored, unsigned Allowed,
                   const std::string* Text = nullptr) {
  // Rejects a Gen outside 0 to 6, or one whose bit is clear in Allowed, before any write. An
  // unknown or disallowed request therefore leaves the buffer untouched.
  if (Gen < 0 || Gen > 6 || !(Allowed & (1u << Gen))) return kNoRepresentation;
  switch (Gen) {
    case kGenStored:
      // Stored widths 1, 2 and 4 are narrowed by cast. Any other width writes the full 64-bit
      // value.
      switch (Stored) {
        case 1:
          return O.Number(uint8_t(V));
        case 2:
          return O.Number(int16_t(V));
        case 4:
          return O.Number(int32_t(V));
        default:
          return O.Number(V);
      }
    case kGenInt32:
      return O.Number(int32_t(V));
    case kGenDouble:
      return O.Number(double(V));
    case kGenAnsiZ:
      // Supplied text, such as "True" or a blob label, may be cut to the room. Decimal text of the
      // number must fit whole or the call fails.
      return Text ? O.AnsiZ(*Text, true) : O.AnsiZ(std::to_string(V), false);
    case kGenAnsiCounted:
      return Text ? O.AnsiCounted(*Text, true) : O.AnsiCounted(std::to_string(V), false);
    case kGenInt64:
      return O.Number(V);
    default:
      return kNoRepresentation;
  }
}

// Builds the Allowed mask with bit g set for each listed generic type. For example, {0, 1, 3}
// gives binary 1011, which is 11.
constexpr unsigned Gens(std::initializer_list<int> List) {
  unsigned mask = 0;
  for (int g : List) mask |= 1u << g;
  return mask;
}

}  // namespace

int16_t TZelRelation::GetRecordField(const void* ARecordPtr, int32_t FieldNo, int16_t GenericType, void* Buffer,
                                     int32_t BufferLength, int32_t& Indicator) {
  // Column collects the definition's type code, position, size, level and null-byte flag once, so
  // the raw readers below can use them directly.
  Column c(*this, FieldNo);
  const int16_t no = int16_t(FieldNo);
  Out out(Buffer, BufferLength);
  bool present = false;
  // Starts at kNoRepresentation, so a type code or GenericType that no branch handles fails.
  // Indicator is then left unchanged.
  int16_t result = kNoRepresentation;
  switch (c.Code) {
    case zel::ctChar: {
      char ch = 0;
      // A column of zero size is never read, and ch stays zero.
      present = c.Size >= 1 && ReadFieldAnsiChar(ARecordPtr, c.Pos, c.Size, ch, c.Level, c.NullByte);
      const uint8_t b = uint8_t(ch);
      switch (GenericType) {
        case kGenStored:
          result = out.Number(b);
          break;
        case kGenInt32:
          result = out.Number(int32_t(b));
          break;
        case kGenDouble:
          result = out.Number(double(b));
          break;
        case kGenAnsiZ:
          // Needs room for the character and its terminator. A zero character gives an empty text.
          result = BufferLength < 2 ? kNoRepresentation : out.AnsiZ(std::string(b ? 1 : 0, ch), true);
          break;
        case kGenAnsiCounted:
          result = BufferLength < 2 ? kNoRepresentation : out.AnsiCounted(std::string(b ? 1 : 0, ch), true);
          break;
        case kGenWideZ:
          // A zero character counts as absent for wide text only. The other forms report presence
          // as read.
          if (b == 0) present = false;
          // Four bytes hold one UTF-16 unit and the terminator; Capacity 1 allows at most one
          // unit.
          result = BufferLength < 4 ? kNoRepresentation
                                    : out.WideZ(b ? os::AnsiToString(std::string(1, ch)) : String(), 1);
          break;
      }
      break;
    }
    case zel::ctString: {
      AnsiString s;
      present = GetAnsiString(ARecordPtr, no, s);
      if (GenericType == kGenStored) {
        // The stored form: its length prefix and characters, cut to leave
        // room for a terminator.
        int32_t width = zel::codec::ValueRoom(c.Size, c.NullByte) <= 256 ? 1 : 2;
        if (BufferLength < width + 1) break;
        // Leaves one byte for the trailing zero. With BufferLength 10 and width 1, at most 8
        // characters are copied, and the form is 10 bytes long.
        size_t n = std::min(s.size(), size_t(BufferLength - 1 - width));
        std::vector<uint8_t> form(size_t(width) + n + 1, 0);
        form[0] = uint8_t(n);
        if (width == 2) form[1] = uint8_t(n >> 8);
        std::memcpy(form.data() + width, s.data(), n);
        result = out.Bytes(form.data(), int32_t(form.size()));
      } else if (GenericType == kGenAnsiZ) {
        // Only the stored form and the two ANSI text forms are offered for an ANSI string. Any
        // other request stays at kNoRepresentation.
        result = out.AnsiZ(s, true);
      } else if (GenericType == kGenAnsiCounted) {
        result = out.AnsiCounted(s, true);
      }
      break;
    }
    case zel::ctSmallInt: {
      int16_t v = 0;
      present = GetInt16(ARecordPtr, no, v);
      result = IntegerOut(out, GenericType, v, 2, Gens({0, 1, 2, 3, 4}));
      break;
    }
    case zel::ctByte: {
      uint8_t v = 0;
      present = GetUInt8(ARecordPtr, no, v);
      result = IntegerOut(out, GenericType, v, 1, Gens({0, 1, 2, 3, 4}));
      break;
    }
    case zel::ctBoolean: {
      uint8_t v = 0;
      present = GetUInt8(ARecordPtr, no, v);
      std::string text = v ? "True" : "False";
      result = IntegerOut(out, GenericType, v, 1, Gens({0, 1, 2, 3, 4}), &text);
      break;
    }
    case zel::ctEnum: {
      uint8_t v = 0;
      // Reads only when the column has room for a one-byte value beside its null byte. Otherwise v
      // stays zero and the value counts as absent.
      present = c.Fits(1) && ReadFieldEnum(ARecordPtr, c.Pos, c.Size, v, c.Level, c.NullByte);
      // The enum's name for v is used wherever text is requested.
      std::string text = Narrow(GetEnumString(FieldNo, v));
      result = IntegerOut(out, GenericType, v, 1, Gens({0, 1, 3, 4}), &text);
      break;
    }
    case zel::ctRecordId:
    case zel::ctLink:
    case zel::ctInteger: {
      int32_t v = 0;
      present = c.Code == zel::ctLink ? GetLink(ARecordPtr, no, v) : GetInt32(ARecordPtr, no, v);
      // Only a record-id column allows bit 2. Link and integer columns leave it out of the mask.
      unsigned gens = c.Code == zel::ctRecordId ? Gens({0, 1, 2, 3, 4}) : Gens({0, 1, 3, 4});
      result = IntegerOut(out, GenericType, v, 4, gens);
      break;
    }
    case zel::ctBigInt: {
      int64_t v = 0;
      present = GetInt64(ARecordPtr, no, v);
      result = IntegerOut(out, GenericType, v, 8, Gens({0, 1, 3, 4, 6}));
      break;
    }
    case zel::ctMemo:
    case zel::ctWideMemo:
    case zel::ctBlob: {
      int32_t block = 0;
      // The block index is the value. An index of zero counts as absent, whatever the reader
      // returns.
      GetBlockIdx(ARecordPtr, no, block);
      present = block != 0;
      // A blob's label changes with presence. A memo gives "Memo" when present and empty text when
      // absent.
      std::string text = c.Code == zel::ctBlob ? (present ? "(BLOB)" : "(Blob)") : (present ? "Memo" : "");
      result = IntegerOut(out, GenericType, block, 4, Gens({0, 1, 3, 4}), &text);
      break;
    }
    case zel::ctFloat: {
      double v = 0;
      present = GetDouble(ARecordPtr, no, v);
      // The scale is taken only when the column's type is a float type. Otherwise -1 is passed.
      auto* type = dynamic_cast<const TZelFloatType*>(c.Def->DataType);
      switch (GenericType) {
        case kGenStored:
        case kGenDouble:
          result = out.Number(v);
          break;
        case kGenAnsiZ:
          result = out.AnsiZ(Narrow(FloatToStrStd(v)), false);
          break;
        case kGenAnsiCounted:
          // The counted text uses the scaled decimal form, while the zero-terminated text uses the
          // standard float form. Neither may be cut.
          result = out.AnsiCounted(FloatToStrDecA(type ? type->Scale() : -1, v), false);
          break;
      }
      break;
    }
    case zel::ctDate: {
      int32_t v = 0;
      // A stored zero counts as absent, and v is forced back to zero so the numeric forms write 0.
      present = GetInt32(ARecordPtr, no, v) && v != 0;
      if (!present) v = 0;
      switch (GenericType) {
        case kGenStored:
        case kGenInt32:
          result = out.Number(v);
          break;
        case kGenDouble: {
          TDateTime d = 0;
          if (present) {
            int y, m, day;
            DecodePackedDate(v, y, m, day);
            // If the packed date cannot be encoded, the break skips the write and result stays
            // kNoRepresentation.
            if (!zel::TryEncodeDateTime(y, m, day, 0, 0, 0, 0, d)) break;
          }
          result = out.Number(double(d));
          break;
        }
        case kGenAnsiZ:
          result = out.AnsiZ(present ? Narrow(PackedDateToStrStd(v)) : std::string(), false);
          break;
        case kGenAnsiCounted:
          result = out.AnsiCounted(present ? Narrow(PackedDateToStrStd(v)) : std::string(), false);
          break;
      }
      break;
    }
    case zel::ctTime: {
      int64_t ticks = 0;
      present = GetTicks(ARecordPtr, no, ticks);
      std::string text = present ? Narrow(TimeMsToStrStd(TicksToMs(ticks), 4)) : std::string();
      switch (GenericType) {
        case kGenStored:
          // Copies the column's raw bytes from the record, c.Size of them, null byte included if
          // the column has one.
          result = out.Bytes(static_cast<const uint8_t*>(ARecordPtr) + c.Pos, c.Size);
          break;
        case kGenInt32:
          result = out.Number(TicksToMs(ticks));
          break;
        case kGenDouble:
          result = out.Number(double(ticks) / 8.64e11);
          break;
        case kGenAnsiZ:
          result = out.AnsiZ(text, false);
          break;
        case kGenAnsiCounted:
          result = out.AnsiCounted(text, false);
          break;
      }
      break;
    }
    case zel::ctTimeStamp: {
      TZelTimeStamp stamp;
      present = GetTimeStamp(ARecordPtr, no, stamp);
      switch (GenericType) {
        case kGenStored: {
          // The stored form is eight bytes: the date word first, then the time word.
          int32_t form[2] = {stamp.Date, stamp.Time};
          result = out.Bytes(form, 8);
          break;
        }
        case kGenDouble: {
          double d = 0;
          // A zero date, a failed read or a throwing conversion all give absence and a written
          // 0.0.
          if (present && stamp.Date != 0) {
            try {
              d = ZelTimeStampToDateTime(stamp);
            } catch (const Exception&) {
              present = false;
            }
          } else {
            present = false;
          }
          result = out.Number(present ? d : 0.0);
          break;
        }
        case kGenAnsiZ:
          result = out.AnsiZ(present ? Narrow(ZelTimeStampToStrStd(stamp, 2)) : std::string(), false);
          break;
        case kGenAnsiCounted:
          result = out.AnsiCounted(present ? Narrow(ZelTimeStampToStrStd(stamp, 2)) : std::string(), false);
          break;
      }
      break;
    }
    case zel::ctWideString: {
      String w;
      present = GetWideString(ARecordPtr, no, w);
      switch (GenericType) {
        case kGenStored:
        case kGenWideZ:
          // The stored and wide forms both use WideZ with a capacity of half the buffer less two
          // units.
          result = out.WideZ(w, BufferLength / 2 - 2);
          break;
        case kGenAnsiZ:
          result = out.AnsiZ(Narrow(w), true);
          break;
        case kGenAnsiCounted:
          result = out.AnsiCounted(Narrow(w), true);
          break;
      }
      break;
    }
    case zel::ctGuid: {
      zel::TGUID g{};
      present = GetGuid(ARecordPtr, no, g);
      String text = present ? zel::GuidToString(g) : String();
      switch (GenericType) {
        case kGenStored:
          result = out.Bytes(&g, 16);
          break;
        case kGenAnsiZ:
          result = out.AnsiZ(Narrow(text), false);
          break;
        case kGenAnsiCounted:
          result = out.AnsiCounted(Narrow(text), false);
          break;
        case kGenWideZ:
          // A GUID's text is not cut.
          result = int64_t(text.size()) > BufferLength / 2 - 1 ? kNoRepresentation
                                                                : out.WideZ(text, int32_t(text.size()));
          break;
      }
      break;
    }
    case zel::ctRelation:
      // A relation column always reports presence. Its stored form writes nothing, and its text
      // forms write empty text.
      present = true;
      switch (GenericType) {
        case kGenStored:
          result = 0;
          break;
        case kGenAnsiZ:
          result = out.AnsiZ("", true);
          break;
        case kGenAnsiCounted:
          result = out.AnsiCounted("", true);
          break;
        case kGenWideZ:
          result = out.WideZ(u"", 0);
          break;
      }
      break;
    default:
      break;
  }
  // On failure the error code is returned and Indicator keeps its old value.
  if (result < 0) return result;
  Indicator = present ? 1 : 0;
  return 0;
}

// ---- comparisons --------------------------------------------------------------------------------

namespace {

template <class T>
int16_t Sign(T A, T B) {
  // Three-way result of -1, 0 or 1, using the type's own < and >, so unsigned bytes and signed
  // words compare as their types do.
  return A < B ? -1 : (A > B ? 1 : 0);
}

}  // namespace

int16_t TZelRelation::CompareRawValues(const void* Value1, const void* Value2, int16_t DataType, int32_t DataSize1,
                                       int32_t DataSize2, int16_t FieldSize, bool HasNullByte, int LocaleId,
                                       TStrCmpOptions Options) {
  const auto* p1 = static_cast<const uint8_t*>(Value1);
  const auto* p2 = static_cast<const uint8_t*>(Value2);
  // The value bytes of the field; the null byte is not among them.
  const int32_t room = zel::codec::ValueRoom(FieldSize, HasNullByte);
  switch (DataType) {
    case zel::ctChar:
    case zel::ctByte:
    case zel::ctBoolean:
    case zel::ctEnum:
      // These one-byte types compare by their first byte as an unsigned value.
      return Sign(p1[0], p2[0]);
    case zel::ctString: {
      const char *c1, *c2;
      int32_t n1, n2;
      ReadFieldAnsiPtr(p1, 0, room, c1, n1, 5, false);
      ReadFieldAnsiPtr(p2, 0, room, c2, n2, 5, false);
      return int16_t(CompareStrLocaleA(c1, c2, n1, Options, LocaleId, n2));
    }
    case zel::ctSmallInt:
      return Sign(TKxMemory::ReadInt16(p1, 0), TKxMemory::ReadInt16(p2, 0));
    case zel::ctFloat:
      return Sign(TKxMemory::ReadDouble(p1, 0), TKxMemory::ReadDouble(p2, 0));
    case zel::ctTime:
      // If either side reports fewer than four bytes, only the first 16-bit word of each is
      // compared.
      if (DataSize1 < 4 || DataSize2 < 4) return Sign(TKxMemory::ReadInt16(p1, 0), TKxMemory::ReadInt16(p2, 0));
      return Sign(TKxMemory::ReadInt32(p1, 0), TKxMemory::ReadInt32(p2, 0));
    case zel::ctDate:
    case zel::ctRecordId:
    case zel::ctLink:
    case zel::ctInteger:
    case 25:
      return Sign(TKxMemory::ReadInt32(p1, 0), TKxMemory::ReadInt32(p2, 0));
    case zel::ctTimeStamp: {
      int16_t byDate = Sign(TKxMemory::ReadInt32(p1, 0), TKxMemory::ReadInt32(p2, 0));
      // Time words are compared only when the date words are equal.
      return byDate != 0 ? byDate : Sign(TKxMemory::ReadInt32(p1, 4), TKxMemory::ReadInt32(p2, 4));
    }
    case zel::ctWideString: {
      const uint8_t *w1, *w2;
      int32_t n1, n2;
      ReadFieldWidePtr(p1, 0, room, w1, n1, 5, false);
      ReadFieldWidePtr(p2, 0, room, w2, n2, 5, false);
      // The characters of a stored form need not be aligned.
      String s1(size_t(n1), u'\0'), s2(size_t(n2), u'\0');
      for (int32_t i = 0; i < n1; ++i) s1[size_t(i)] = char16_t(TKxMemory::ReadUInt16(w1, size_t(2 * i)));
      for (int32_t i = 0; i < n2; ++i) s2[size_t(i)] = char16_t(TKxMemory::ReadUInt16(w2, size_t(2 * i)));
      return int16_t(CompareStrLocale(s1, s2, Options, LocaleId));
    }
    case zel::ctBigInt:
      return Sign(TKxMemory::ReadInt64(p1, 0), TKxMemory::ReadInt64(p2, 0));
    case zel::ctGuid:
      return int16_t(CompareGuids(TKxMemory::ReadGuid(p1, 0), TKxMemory::ReadGuid(p2, 0)));
    default:
      return 0;
  }
}

// Uses the relation's own level to choose where the null byte is and how it ranks.
int16_t TZelRelation::CompareFields(const void* Value1, const void* Value2, int16_t DataType, int32_t DataSize1,
                                    int32_t DataSize2, int16_t FieldSize, bool HasNullByte, int LocaleId,
                                    TStrCmpOptions Options) {
  return CompareFieldsAtLevel(Value1, Value2, DataType, DataSize1, DataSize2, FieldSize, HasNullByte, GetLevel(),
                              LocaleId, Options);
}

int16_t CompareFieldsAtLevel(const void* Value1, const void* Value2, int16_t DataType, int32_t DataSize1,
                             int32_t DataSize2, int16_t FieldSize, bool HasNullByte, int TableLevel, int LocaleId,
                             TStrCmpOptions Options) {
  const auto* p1 = static_cast<const uint8_t*>(Value1);
  const auto* p2 = static_cast<const uint8_t*>(Value2);
  const int level = TableLevel;
  // Without a null byte, or with a field size below one, the raw values are compared directly.
  if (HasNullByte && FieldSize >= 1) {
    // A character keeps its null byte last at every level.
    if (level >= 6 && DataType != zel::ctChar) {
      // The null byte leads: NULL sorts below any value.
      bool null1 = p1[0] == 0, null2 = p2[0] == 0;
      // With the null byte leading, two NULLs are equal. One NULL against a value gives -1 or 1 so
      // that NULL is lower; for example null1 true and null2 false gives 0 minus 1, which is -1.
      if (null1 || null2) return int16_t(int(null2) - int(null1));
      // The value bytes start after the leading null byte.
      return TZelRelation::CompareRawValues(p1 + 1, p2 + 1, DataType, DataSize1, DataSize2, FieldSize, true, LocaleId, Options);
    }
    // The trailing null byte difference: zero means NULL, so with bytes 0 and 1 byNull is -1 and
    // the NULL side ranks lower.
    int16_t byNull = int16_t(int(p1[FieldSize - 1]) - int(p2[FieldSize - 1]));
    if (level >= 4) {
      // At levels 4 and 5 a NULL on either side decides by the null byte alone, and values are
      // compared only when both are present.
      if (p1[FieldSize - 1] == 0 || p2[FieldSize - 1] == 0) return byNull;
      return TZelRelation::CompareRawValues(p1, p2, DataType, DataSize1, DataSize2, FieldSize, true, LocaleId, Options);
    }
    // Below level 4 the values are compared first, and the null byte only breaks a tie.
    int16_t byValue = TZelRelation::CompareRawValues(p1, p2, DataType, DataSize1, DataSize2, FieldSize, true, LocaleId, Options);
    return byValue != 0 ? byValue : byNull;
  }
  return TZelRelation::CompareRawValues(p1, p2, DataType, DataSize1, DataSize2, FieldSize, false, LocaleId, Options);
}

// Compares every column in order and stops at the first unequal one. A relation with no columns
// gives true.
bool TZelRelation::RecordFieldsEqual(const void* RecordPtr1, const void* RecordPtr2) {
  const auto* r1 = static_cast<const uint8_t*>(RecordPtr1);
  const auto* r2 = static_cast<const uint8_t*>(RecordPtr2);
  for (int i = 0; i < FColumnDefs->Count(); ++i) {
    const TZelColumnDef* def = FColumnDefs->GetColumnDef(i);
    int32_t room = zel::codec::ValueRoom(def->Size, def->HasNullByte());
    // Both sizes are the column's value room, and Options is zero, so string columns compare with
    // no options at each column's own locale.
    if (CompareFields(r1 + def->Position, r2 + def->Position, def->DataType->ColumnType(), room, room, def->Size,
                      def->HasNullByte(), def->LocaleId(), 0) != 0)
      return false;
  }
  return true;
}

// Sorts type codes into groups by list membership. A code in the first or second list matches only
// codes in its own list, and a code in the last list matches only itself.
bool TZelRelation::CanCompareColumnTypes(int16_t TypeA, int16_t TypeB) {
  auto in = [](int16_t T, std::initializer_list<int16_t> Set) {
    return std::find(Set.begin(), Set.end(), T) != Set.end();
  };
  const std::initializer_list<int16_t> strings = {0, 1, 7, 18, 19};
  const std::initializer_list<int16_t> integers = {2, 4, 8, 9, 10, 16, 20};
  if (in(TypeA, strings)) return in(TypeB, strings);
  if (in(TypeA, integers)) return in(TypeB, integers);
  // A float column is accepted against the codes in this list.
  if (TypeA == zel::ctFloat) return in(TypeB, {2, 3, 4, 9, 10, 16, 20});
  if (in(TypeA, {5, 6, 11, 13, 17, 21})) return TypeA == TypeB;
  // Any code outside all of the lists is never comparable.
  return false;
}
