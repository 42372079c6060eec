/*
 * Holds statement parameters and turns ":name" markers in SQL text into "?" placeholders. Typed
 * setters go through SetTyped, which fixes the data type and marks the parameter bound. SetValue
 * and field assignment store Empty as Null. TParams looks names up ignoring case, and ParseSQL
 * gives each new name to CreateParam as an ftUnknown input.
 */
#include "platform/data/Params.h"

#include "platform/data/DataText.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/Fields.h"
#include "platform/os/OsCodePage.h"

namespace {

// Besides ASCII letters, digits and "_", any code unit from 0xC0 below 0x2000 counts, except 0xD7
// and 0xF7, so ":név" is one name.
bool IsNameChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'_' || (c >= 0xC0 && c != 0xD7 && c != 0xF7 && c < 0x2000);
}

bool IsWideType(TFieldType t) {
  return t == ftWideString || t == ftFixedWideChar || t == ftWideMemo;
}

// Null, Empty, arrays and any other kind give ftUnknown, so such a value leaves a still-unknown
// type unknown.
TFieldType TypeOfVariant(const Variant& v) {
  switch (v.VarType()) {
    case varSmallint: return ftSmallint;
    case varInteger: return ftInteger;
    case varInt64: return ftLargeint;
    case varDouble: return ftFloat;
    case varCurrency: return ftCurrency;
    case varDate: return ftDateTime;
    case varBoolean: return ftBoolean;
    case varString: return ftString;
    case varBytes: return ftBlob;
    default: return ftUnknown;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TParam

void TParam::SetValue(const Variant& value) {
  // Only the first value given to an untyped parameter picks its type: SetValue(1) followed by
  // SetValue("x") keeps ftInteger.
  if (dataType_ == ftUnknown) dataType_ = TypeOfVariant(value);
  value_ = value.IsEmpty() ? Variant::Null() : value;
  bound_ = true;
}

// Bound is not reset.
void TParam::Clear() { value_ = Variant::Null(); }

void TParam::SetTyped(TFieldType type, const Variant& value) {
  dataType_ = type;
  value_ = value;
  bound_ = true;
}

std::vector<uint8_t> TParam::AsBlob() const {
  if (IsNull()) return {};
  if (value_.VarType() == varBytes) return value_.AsBytes();
  // A number or a date comes through its text, so Integer 12 gives the bytes of "12".
  String text = value_.AsString();
  // Wide types give two bytes per code unit, low byte first, so "é" (0x00E9) becomes E9 00.
  if (IsWideType(dataType_)) {
    std::vector<uint8_t> out;
    out.reserve(text.size() * 2);
    for (char16_t c : text) {
      out.push_back(uint8_t(c & 0xFF));
      out.push_back(uint8_t(c >> 8));
    }
    return out;
  }
  AnsiString a = os::StringToAnsi(text);
  return std::vector<uint8_t>(a.begin(), a.end());
}

void TParam::AssignField(const TField& field) {
  AssignFieldValue(field, field.AsVariant());
}

void TParam::AssignFieldValue(const TField& field, const Variant& value) {
  dataType_ = field.DataType();
  // An existing name is kept; only a nameless parameter takes the field's name.
  if (name_.empty()) name_ = field.FieldName();
  value_ = VarIsClear(value) ? Variant::Null() : value;
}

void TParam::Assign(const TPersistent& source) {
  if (const auto* other = dynamic_cast<const TParam*>(&source)) {
    name_ = other->name_;
    dataType_ = other->dataType_;
    paramType_ = other->paramType_;
    size_ = other->size_;
    precision_ = other->precision_;
    bound_ = other->bound_;
    value_ = other->value_;
    return;
  }
  if (const auto* field = dynamic_cast<const TField*>(&source)) {
    AssignField(*field);
    return;
  }
  TCollectionItem::Assign(source);
}

// ---------------------------------------------------------------------------
// TParams

TParam& TParams::CreateParam(TFieldType dataType, const String& name, TParamType paramType) {
  TParam& p = AddParam();
  p.SetName(name);
  p.SetDataType(dataType);
  p.SetParamType(paramType);
  return p;
}

TParam* TParams::FindParam(std::u16string_view name) const {
  for (int i = 0; i < Count(); ++i)
    if (data::SameText(Items(i).Name(), name)) return &Items(i);
  return nullptr;
}

TParam& TParams::ParamByName(std::u16string_view name) const {
  TParam* p = FindParam(name);
  if (!p) DatabaseErrorFmt(data::msg::kParameterNotFound, {String(name)});
  return *p;
}

void TParams::AssignValues(const TParams& source) {
  for (int i = 0; i < source.Count(); ++i) {
    const TParam& from = source.Items(i);
    // Parameters of the source with no counterpart here are skipped. A match takes everything,
    // including the source's spelling of the name.
    if (TParam* to = FindParam(from.Name())) to->Assign(from);
  }
}

String TParams::ParseSQL(std::u16string_view sql, bool create) {
  String out;
  out.reserve(sql.size());
  size_t i = 0;
  const size_t n = sql.size();
  while (i < n) {
    char16_t c = sql[i];
    if (c == u'\'' || c == u'"') {
      // Quoted text is copied as it is; a doubled quote stays inside.
      size_t j = i + 1;
      while (j < n) {
        if (sql[j] == c) {
          if (j + 1 < n && sql[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      // An unterminated quote copies the rest of the text, so 'abc gives 'abc.
      size_t end = j < n ? j + 1 : n;
      out.append(sql.substr(i, end - i));
      i = end;
      continue;
    }
    if (c != u':') {
      out.push_back(c);
      ++i;
      continue;
    }
    // "a::int" becomes "a:int": both colons are skipped and one is emitted.
    if (i + 1 < n && sql[i + 1] == u':') {
      out.push_back(u':');
      i += 2;
      continue;
    }
    // A ':' right after a name character, as in "10:20", leaves the name empty, so the colon is
    // copied as text.
    bool afterName = i > 0 && IsNameChar(sql[i - 1]);
    String name;
    size_t next = i + 1;
    if (!afterName && next < n && sql[next] == u'"') {
      size_t close = sql.find(u'"', next + 1);
      // An empty pair ':""' or a missing closing quote gives no name. Only the ':' is copied, and
      // the quote is then handled as quoted text.
      if (close != std::u16string_view::npos && close > next + 1) {
        name = String(sql.substr(next + 1, close - next - 1));
        next = close + 1;
      }
    } else if (!afterName) {
      while (next < n && IsNameChar(sql[next])) ++next;
      name = String(sql.substr(i + 1, next - i - 1));
    }
    if (name.empty()) {
      out.push_back(c);
      ++i;
      continue;
    }
    // Even with create false the marker is replaced. For example, "id=:id or p=:ID" adds one
    // parameter "id" and yields "id=? or p=?".
    if (create && !FindParam(name)) CreateParam(ftUnknown, name, ptInput);
    out.push_back(u'?');
    i = next;
  }
  return out;
}
