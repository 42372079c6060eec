/*
 * Parses and checks the code lists that are compiled into the program. ReadCodeList walks the text
 * line by line and decodes each line from UTF-8. The first line must equal the header that
 * HeaderOf builds from the table layout. Each later line is split on ';' and checked column by
 * column with CheckValue. The first fault throws ECodeListError with the list name and the 1-based
 * line number, and rows that pass are kept in file order. ShippedListText fetches the raw bytes
 * from the Qt resource named after the list, for ReadCodeList to parse.
 */
#include "app/CodeLists.h"

#include <QFile>
#include <QStringDecoder>

#include "app/RegisterResources.h"
#include "platform/os/OsString.h"

namespace morvint {

namespace {

// Decimal text of a count, used inside the Hungarian error messages.
String Number(size_t n) { return os::Utf8ToString(std::to_string(n)); }

// The line as UTF-16, or false when it is not valid UTF-8 (overlong forms,
// surrogates and code points past U+10FFFF included).
bool DecodeLine(std::string_view line, String& out) {
  // A byte-order mark is kept as a character, so the header check sees it.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  // Stateless keeps nothing between calls, so each line is decoded on its own.
  QString text = decoder(QByteArrayView(line.data(), qsizetype(line.size())));
  if (decoder.hasError()) return false;
  out.assign(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
  return true;
}

// Splits on every ';' with no quoting. An empty line gives one empty field, "a;;b" gives three,
// and a trailing ';' adds an empty last field, so no value can hold a ';'.
std::vector<String> SplitFields(const String& line) {
  std::vector<String> fields(1);
  for (char16_t c : line) {
    if (c == u';')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  return fields;
}

// Column names joined by ';'; for example, columns KOD and MEGNEV give "KOD;MEGNEV". The first
// line must match it exactly, blanks and case included.
String HeaderOf(const TableLayout& Table) {
  String header;
  for (int i = 0; i < Table.ColumnCount; ++i) {
    if (i) header += u';';
    header += Table.Columns[size_t(i)].Name;
  }
  return header;
}

// Codes and names are one-line values, and a NUL would cut a value short
// in the table; a description (a memo) may hold tabs, nothing else.
bool HasControlCharacter(const ColumnLayout& Column, const String& Value) {
  for (char16_t c : Value) {
    // A tab is let through only in a description, before the general test below.
    if (c == u'\t' && Column.Kind == ColumnKind::Description) continue;
    // Anything below U+0020, or DEL, is a control character. A CR left inside a line is caught
    // here, because only one CR at the very end was stripped.
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// The reason a value does not fit its column, or empty.
String CheckValue(const ColumnLayout& Column, const String& Value) {
  if (HasControlCharacter(Column, Value)) return String(u"vezérlőkarakter a(z) ") + Column.Name + u" mezőben";
  switch (Column.Kind) {
    case ColumnKind::Code:
      // A code needs 1 to Width characters, counted in UTF-16 units: with Width 4, "ABCDE" gives
      // "5 karakter, 1-4 lehet".
      if (Value.empty() || Value.size() > size_t(Column.Width))
        return String(u"a(z) ") + Column.Name + u" kód " + Number(Value.size()) + u" karakter, 1-" +
               Number(size_t(Column.Width)) + u" lehet";
      return String();
    case ColumnKind::Name:
      // A name may be empty; only its length is limited.
      if (Value.size() > size_t(Column.Width))
        return String(u"a(z) ") + Column.Name + u" név " + Number(Value.size()) + u" karakter, legfeljebb " +
               Number(size_t(Column.Width)) + u" lehet";
      return String();
    case ColumnKind::Description:
      // A description has no length limit.
      return String();
  }
  return String();
}

}  // namespace

ECodeListError::ECodeListError(const String& ListName, int Line, const String& Reason)
    : Exception(ListName + u", " + Number(size_t(Line)) + u". sor: " + Reason), listName_(ListName), line_(Line) {}

CodeList ReadCodeList(const TableLayout& Table, std::string_view Text) {
  CodeList list;
  list.ListName = Table.ListName;
  const String header = HeaderOf(Table);
  size_t pos = 0;
  int line_no = 0;
  bool seen_header = false;
  // Each pass takes one line. A text ending in '\n' stops after that line, so the final newline
  // adds no empty row, while a blank line in the middle is read as one empty field.
  while (pos < Text.size()) {
    size_t end = Text.find('\n', pos);
    std::string_view raw = Text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // Moves past the '\n'; with no '\n' left, this was the last line and the loop ends.
    pos = end == std::string_view::npos ? Text.size() : end + 1;
    ++line_no;
    // Drops one trailing CR so that CR LF endings read like LF.
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    String line;
    if (!DecodeLine(raw, line)) throw ECodeListError(list.ListName, line_no, u"érvénytelen UTF-8 kódolás");
    // The first line is the header whatever it holds; nothing is skipped before it, so a blank
    // first line fails the header check.
    if (!seen_header) {
      if (line != header)
        throw ECodeListError(list.ListName, line_no, u"a fejléc nem \u201E" + header + u"\u201D");
      seen_header = true;
      continue;
    }
    std::vector<String> fields = SplitFields(line);
    // A row with too few or too many ';' fails here, before any value is checked.
    if (fields.size() != size_t(Table.ColumnCount))
      throw ECodeListError(list.ListName, line_no,
                           Number(fields.size()) + u" mező a " + Number(size_t(Table.ColumnCount)) + u" helyett");
    for (int i = 0; i < Table.ColumnCount; ++i) {
      String reason = CheckValue(Table.Columns[size_t(i)], fields[size_t(i)]);
      if (!reason.empty()) throw ECodeListError(list.ListName, line_no, reason);
    }
    list.Rows.push_back(std::move(fields));
  }
  // Reached only for an empty Text, because any first line has either matched the header or
  // thrown.
  if (!seen_header) throw ECodeListError(list.ListName, 1, u"a lista üres");
  return list;
}

std::string ShippedListText(const TableLayout& Table) {
  InitResources();
  // The resource is named exactly after the list: list L is read from :/morvint/data/L.
  QFile file(QStringLiteral(":/morvint/data/") + QString::fromUtf16(Table.ListName));
  if (!file.open(QIODevice::ReadOnly)) throw ECodeListError(Table.ListName, 1, u"a lista nincs a programban");
  QByteArray bytes = file.readAll();
  // Raw bytes are returned undecoded; the UTF-8 check happens in ReadCodeList.
  return std::string(bytes.constData(), size_t(bytes.size()));
}

}  // namespace morvint
