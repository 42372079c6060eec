#include "engine/client/ZelExtTable.h"

#include <algorithm>

#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/text/KxStrUtils.h"
#include "engine/foundation/values/ZelData.h"
#include "platform/os/OsCodePage.h"
#include "platform/os/OsFormat.h"

namespace {

[[noreturn]] void RaiseListIndex(int32_t Index) {
  throw EListError(os::Format(u"List index out of bounds (%d)", Index));
}

template <typename T>
const T& ListItem(const std::vector<T>& List, int32_t Index) {
  if (Index < 0 || size_t(Index) >= List.size()) RaiseListIndex(Index);
  return List[size_t(Index)];
}

// The character at S[I] as a code point (a surrogate pair read whole, a lone
// surrogate as itself); Units is set to the UTF-16 units it takes.
uint32_t CodePointAt(std::u16string_view S, size_t I, size_t& Units) {
  const char16_t c = S[I];
  Units = 1;
  if (c >= 0xD800 && c <= 0xDBFF && I + 1 < S.size() && S[I + 1] >= 0xDC00 && S[I + 1] <= 0xDFFF) {
    Units = 2;
    return 0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(S[I + 1]) - 0xDC00);
  }
  return c;
}

// "U+0151 "ő"" for a character that shows, "U+0001" for one that does not.
String DescribeCharacter(std::u16string_view S, size_t I) {
  size_t units = 1;
  const uint32_t cp = CodePointAt(S, I, units);
  String text = os::Format(u"U+%.4X", int(cp));
  const bool shows = cp >= 0x20 && !(cp >= 0x7F && cp < 0xA0) && !(cp >= 0xD800 && cp <= 0xDFFF);
  if (shows) text += u" \"" + String(S.substr(I, units)) + u"\"";
  return text;
}

String ColumnLabel(const std::vector<String>* Names, size_t Index) {
  if (Names && Index < Names->size()) return u"\"" + (*Names)[Index] + u"\"";
  return os::Format(u"%d", int(Index + 1));
}

String MessageOf(const std::exception& E) {
  if (const auto* e = dynamic_cast<const Exception*>(&E)) return e->Message();
  return os::Utf8ToString(E.what());
}

}  // namespace

// ---- TRowWriteBuffer --------------------------------------------------------------------------------

void TRowWriteBuffer::WriteTo(TKxFileSystemStream& File) {
  if (FPending.empty()) return;
  // At FWritten, the end of the last whole write: a write that fails part
  // way is cut off again, so that the file never holds part of a row.
  try {
    File.Seek(FWritten, soBeginning);
    File.WriteBuffer(FPending.data(), int64_t(FPending.size()));
  } catch (...) {
    try {
      File.SetSize(FWritten);
      File.Seek(FWritten, soBeginning);
    } catch (...) {
    }
    throw;
  }
  FWritten += int64_t(FPending.size());
  FPending.clear();
}

void TRowWriteBuffer::WriteLast(TKxFileSystemStream& File) {
  try {
    WriteTo(File);
  } catch (...) {
    Reset();
    throw;
  }
  Reset();
}

void TRowWriteBuffer::Reset() {
  FPending.clear();
  FWritten = 0;
}

void RaiseTableError(const String& Message, int16_t Code) { throw ETable(Message, Code); }

void RaiseCodePageError(const String& Column, std::u16string_view Text, int Page) {
  size_t at = 0;
  for (size_t units = 1; at < Text.size(); at += units) {
    CodePointAt(Text, at, units);
    AnsiString one;
    if (!os::TryStringToAnsi(Text.substr(at, units), Page, one)) break;
  }
  RaiseTableError(os::Format(u"Cannot write column %s: the character %s has no place in code page %d", Column,
                             DescribeCharacter(Text, std::min(at, Text.size() - 1)), Page),
                  0);
}

int zelclient::CodePageOf(TZelCharSet CharSet) {
  return CharSet == tcsOem ? os::OemCodePage() : os::AnsiCodePage();
}

String zelclient::WithDefaultExtension(const String& Name, std::u16string_view Extension) {
  const size_t slash = Name.find_last_of(u"/\\");
  const size_t start = slash == String::npos ? 0 : slash + 1;
  return Name.find(u'.', start) == String::npos ? Name + String(Extension) : Name;
}

// ---- TExternalTable ---------------------------------------------------------------------------------

namespace {
[[noreturn]] void RaiseAbstract() { throw EAbstractError(u"Abstract Error"); }
}  // namespace

int32_t TExternalTable::ColumnCount() { RaiseAbstract(); }
String TExternalTable::GetColumnName(int32_t) { RaiseAbstract(); }
int16_t TExternalTable::GetColumnType(int32_t) { RaiseAbstract(); }
int32_t TExternalTable::GetColumnWidth(int32_t) { RaiseAbstract(); }
int64_t TExternalTable::Size() { RaiseAbstract(); }
int64_t TExternalTable::Position() { RaiseAbstract(); }
String TExternalTable::GetFieldString(int32_t) { RaiseAbstract(); }
void TExternalTable::SetFieldString(int32_t, const String&) { RaiseAbstract(); }
void TExternalTable::Open() { RaiseAbstract(); }
void TExternalTable::Close() { RaiseAbstract(); }
void TExternalTable::First() { RaiseAbstract(); }
void TExternalTable::Next() { RaiseAbstract(); }
void TExternalTable::Append() { RaiseAbstract(); }
void TExternalTable::Post() { RaiseAbstract(); }
void TExternalTable::Flush() { RaiseAbstract(); }
bool TExternalTable::Eof() { RaiseAbstract(); }
void TExternalTable::AddColumn(const String&, int16_t, int32_t) { RaiseAbstract(); }

// ---- TFileTable -------------------------------------------------------------------------------------

String TFileTable::GetColumnName(int32_t Index) { return ListItem(FColumnNames, Index); }
int16_t TFileTable::GetColumnType(int32_t Index) { return ListItem(FColumnTypes, Index); }
int32_t TFileTable::GetColumnWidth(int32_t Index) { return ListItem(FColumnWidths, Index); }
String TFileTable::GetFieldString(int32_t ColumnIdx) { return ListItem(FFieldStrings, ColumnIdx); }

void TFileTable::SetFieldString(int32_t ColumnIdx, const String& Str) {
  if (ColumnIdx < 0) RaiseListIndex(ColumnIdx);
  if (size_t(ColumnIdx) >= FFieldStrings.size()) FFieldStrings.resize(size_t(ColumnIdx) + 1);
  FFieldStrings[size_t(ColumnIdx)] = Str;
}

void TFileTable::Append() {
  if (!FWriting) RaiseTableError(u"Must be in writing mode to append", 0);
  FFieldStrings.assign(FColumnNames.size(), String());
}

void TFileTable::AddColumn(const String& Name, int16_t DataType, int32_t Width) {
  FColumnNames.push_back(Name);
  FColumnTypes.push_back(DataType);
  FColumnWidths.push_back(Width);
}

void TFileTable::AddDefaultExtension(std::u16string_view Extension) {
  FTableName = zelclient::WithDefaultExtension(FTableName, Extension);
}

// ---- TTextFileParser --------------------------------------------------------------------------------

TTextFileParser::TTextFileParser(int32_t Mode, TKxFileSystem& FileSystem) : FFileSystem(&FileSystem), FMode(Mode) {}

TTextFileParser::~TTextFileParser() = default;


void TTextFileParser::SetSeparator(char Value) {
  if (Value == 0) throw ETextFileParser(u"Null-character is not allowed as a separator");
  FSeparator = Value;
}

void TTextFileParser::CheckSettings() const {
  if (FSeparator == 0) throw ETextFileParser(u"Null-character is not allowed as a separator");
  // Either would make the file impossible to read back: a line end ends the
  // line before the reader sees it as a separator or quote, and a quote
  // equal to the separator cannot tell the two apart.
  if (FSeparator == '\r' || FSeparator == '\n' || Quote == '\r' || Quote == '\n')
    throw ETextFileParser(u"CR and LF are not allowed as a separator or quote character");
  if (Quote != 0 && Quote == FSeparator)
    throw ETextFileParser(u"The quote character must differ from the separator");
}

void TTextFileParser::Open() {
  CheckSettings();
  Close();
  if (FMode == 0) {
    FFile = std::make_unique<TKxFileSystemStream>(FileName, *FFileSystem, fmOpenRead | fmShareExclusive);
    // A small file needs no large buffer: many small files are read in turn.
    FFileSize = FFile->Size();
    FBuffer.resize(size_t(std::clamp<int64_t>(FFileSize, 1, int64_t(TTextFileParser::kReadChunk))));
    Rewind();
  } else {
    FFile = std::make_unique<TKxFileSystemStream>(FileName, *FFileSystem, TKxFileSystemStream::fmCreate);
    FOut.Reset();
  }
  FError = 0;
  FErrorMessage.clear();
}

void TTextFileParser::Close() {
  std::unique_ptr<TKxFileSystemStream> file = std::move(FFile);
  FBuffer.clear();
  FBuffer.shrink_to_fit();
  FAtEnd = true;
  FNextChar = 0;
  FFileSize = 0;
  // The file is closed (on leaving) before a failure is told.
  if (file && FMode != 0) FOut.WriteLast(*file);
  FOut.Reset();
}

void TTextFileParser::Flush() {
  if (FFile && FMode != 0) FOut.WriteTo(*FFile);
}

void TTextFileParser::Rewind() {
  if (!FFile || FMode != 0) return;
  FBufferStart = 0;
  FLine = 1;
  FPendingCR = false;
  FAtEnd = false;
  FError = 0;
  FErrorMessage.clear();
  FFile->Seek(0, soBeginning);
  if (FillBuffer()) TakeNextChar();
  // Blank lines carry no row, at the start of the file as between lines.
  PassLineEnds();
}

void TTextFileParser::Advance() {
  if (FAtEnd) return;
  const char passed = FBuffer[FBufferPos];
  if (passed == '\r') {
    ++FLine;
    FPendingCR = true;
  } else {
    if (passed == '\n' && !FPendingCR) ++FLine;
    FPendingCR = false;
  }
  if (++FBufferPos >= FBufferLen) {
    FBufferStart += int64_t(FBufferLen);
    if (!FillBuffer()) return;
  }
  TakeNextChar();
}

bool TTextFileParser::FillBuffer() {
  FBufferPos = 0;
  FBufferLen = 0;
  const int64_t n = FFile->Read(FBuffer.data(), int64_t(FBuffer.size()));
  if (n < 0) throw EReadError(os::Format(u"Cannot read \"%s\"", FileName));
  FBufferLen = size_t(n);
  FAtEnd = FBufferLen == 0;
  if (FAtEnd) FNextChar = 0;
  return !FAtEnd;
}

void TTextFileParser::TakeNextChar() {
  // A byte 0 would end the text early for a reader of C strings.
  const char c = FBuffer[FBufferPos];
  FNextChar = c == 0 ? ' ' : c;
}

void TTextFileParser::Fail(const String& What) const { throw ETextFileParser(What); }

void TTextFileParser::PassLineEnds() {
  while (!FAtEnd && (FNextChar == '\r' || FNextChar == '\n')) Advance();
}

void TTextFileParser::TakeRun(char Stop, AnsiString& Bytes) {
  if (FAtEnd) return;
  const char* const from = FBuffer.data() + FBufferPos;
  const char* const end = FBuffer.data() + FBufferLen;
  const char* at = from;
  // A 0 stops the run too: it reads as a blank, which may be the separator.
  while (at < end && *at != Stop && *at != FSeparator && *at != '\r' && *at != '\n' && *at != 0) ++at;
  if (at == from) return;
  TakeBytes(std::string_view(from, size_t(at - from)), Bytes);
  // None of the run is a line end, so passing it changes no line count:
  // the read position moves to its last byte and Advance passes that one
  // (reading the next chunk when the run ends this one).
  FBufferPos += size_t(at - from) - 1;
  Advance();
}

void TTextFileParser::TakeBytes(std::string_view Run, AnsiString& Bytes) const {
  if (int64_t(Bytes.size()) + int64_t(Run.size()) > MaxFieldBytes)
    Fail(os::Format(u"A field is longer than %d bytes", int(std::min<int64_t>(MaxFieldBytes, INT32_MAX))));
  Bytes.append(Run);
}

void TTextFileParser::ReadField(String& Field) {
  AnsiString& bytes = FFieldBytes;
  bytes.clear();
  const auto take = [&](char c) { TakeBytes(std::string_view(&c, 1), bytes); };
  if (Quote != 0 && !FAtEnd && FNextChar == Quote) {
    Advance();
    while (!FAtEnd) {
      // Bytes up to the next quote or line end in one piece; a line end
      // inside the quotes is passed on its own, to count the lines.
      TakeRun(Quote, bytes);
      if (FAtEnd) break;
      const char c = FNextChar;
      Advance();
      if (c == Quote) {
        if (FAtEnd || FNextChar != Quote) break;
        Advance();
      }
      take(c);
    }
    // Whatever follows the closing quote up to the field's end is dropped.
    while (!FAtEnd && FNextChar != FSeparator && FNextChar != '\r' && FNextChar != '\n') Advance();
  } else {
    while (!FAtEnd && FNextChar != FSeparator && FNextChar != '\r' && FNextChar != '\n') {
      TakeRun(FSeparator, bytes);
      if (FAtEnd || FNextChar == FSeparator || FNextChar == '\r' || FNextChar == '\n') break;
      take(FNextChar);
      Advance();
    }
    // Blanks and control bytes at either end go.
    size_t first = 0, last = bytes.size();
    while (first < last && static_cast<unsigned char>(bytes[first]) < 33) ++first;
    while (last > first && static_cast<unsigned char>(bytes[last - 1]) < 33) --last;
    bytes.erase(last);
    bytes.erase(0, first);
  }
  // Into the field's own text, whose room is kept from line to line.
  const int page = zelclient::CodePageOf(CharSet);
  Field.resize(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) Field[i] = os::CodePageChar(static_cast<unsigned char>(bytes[i]), page);
}

void TTextFileParser::ReadLine(std::vector<String>& List) {
  // The list's texts are written over, not made anew: their room serves the
  // next line.
  size_t count = 0;
  const auto next = [&]() -> String& {
    if (count == List.size()) List.emplace_back();
    return List[count++];
  };
  ReadField(next());
  while (!FAtEnd && FNextChar == FSeparator) {
    Advance();
    if (int32_t(count) >= kMaxLineFields) Fail(os::Format(u"A line has more than %d fields", kMaxLineFields));
    ReadField(next());
  }
  List.resize(count);
  PassLineEnds();
}

int TTextFileParser::ReadOneLine(std::vector<String>& List) {
  FErrorMessage.clear();
  if (!FFile || FMode != 0) {
    List.clear();
    FError = kLineFailed;
    FErrorMessage = u"The file is not open for reading";
    return FError;
  }
  if (FAtEnd) {
    List.clear();
    return FError = kEndOfFile;
  }
  FLineStart = FLine;
  try {
    ReadLine(List);
    FError = kLineRead;
  } catch (const std::exception& e) {
    // Nothing of a line that failed is handed out: an import would store
    // part of a record.
    List.clear();
    FError = kLineFailed;
    FErrorMessage = os::Format(u"Line %d of \"%s\": %s", int(std::min<int64_t>(FLineStart, INT32_MAX)), FileName,
                               MessageOf(e));
  }
  return FError;
}

AnsiString TTextFileParser::EncodeLine(const std::vector<String>& List, const std::vector<String>* Names) const {
  AnsiString line;
  AppendLine(List, Names, line);
  return line;
}

void TTextFileParser::AppendLine(const std::vector<String>& List, const std::vector<String>* Names,
                                 AnsiString& Line) const {
  const int page = zelclient::CodePageOf(CharSet);
  AnsiString& line = Line;
  AnsiString bytes;
  for (size_t i = 0; i < List.size(); ++i) {
    if (i > 0) line.push_back(FSeparator);
    const String& field = List[i];
    if (field.empty()) continue;
    if (!os::TryStringToAnsi(field, page, bytes)) RaiseCodePageError(ColumnLabel(Names, i), field, page);
    if (Quote != 0) {
      // The runs between quotes go in whole; each quote is doubled.
      line.push_back(Quote);
      size_t from = 0;
      for (size_t at; (at = bytes.find(Quote, from)) != AnsiString::npos; from = at + 1) {
        line.append(bytes, from, at + 1 - from);
        line.push_back(Quote);
      }
      line.append(bytes, from, AnsiString::npos);
      line.push_back(Quote);
    } else {
      if (bytes.find_first_of(AnsiString{FSeparator, '\r', '\n'}) != AnsiString::npos)
        RaiseTableError(os::Format(u"Cannot write column %s: without a quote character a field cannot hold the "
                                   u"separator, a CR or an LF",
                                   ColumnLabel(Names, i)),
                        0);
      line += bytes;
    }
  }
  line += "\r\n";
}

void TTextFileParser::WriteOneLine(const std::vector<String>& List, const std::vector<String>* Names) {
  if (!FFile || FMode == 0) RaiseTableError(u"Cannot post in non-writing mode", 0);
  // Encoded straight behind the lines gathered; a refused line is taken
  // off again.
  AnsiString& rows = FOut.Rows();
  const size_t before = rows.size();
  try {
    AppendLine(List, Names, rows);
  } catch (...) {
    rows.resize(before);
    throw;
  }
}

int64_t TTextFileParser::GetFilePos() const {
  if (!FFile) return 0;
  return FMode == 0 ? FBufferStart + int64_t(FBufferPos) : FOut.Size();
}

int64_t TTextFileParser::GetFileSize() const {
  if (!FFile) return 0;
  return FMode == 0 ? FFileSize : FOut.Size();
}

// ---- TPlainTextTable ----------------------------------------------------------------------------------

TPlainTextTable::~TPlainTextTable() = default;

void TPlainTextTable::Open() {
  Close();
  AddDefaultExtension(u".txt");
  auto parser = std::make_unique<TTextFileParser>(FWriting ? 1 : 0, FileSystem());
  parser->FileName = FTableName;
  parser->Quote = Quote;
  parser->SetSeparator(Separator);
  parser->CharSet = CharSet;
  parser->MaxFieldBytes = MaxFieldBytes;
  if (FWriting) {
    // A header that cannot be written is refused before the file is made.
    if (ColumnRow) parser->EncodeLine(FColumnNames, &FColumnNames);
    parser->Open();
    FParser = std::move(parser);
    FFieldStrings.assign(FColumnNames.size(), String());
    if (ColumnRow) FParser->WriteOneLine(FColumnNames, &FColumnNames);
    return;
  }
  parser->Open();
  FParser = std::move(parser);
  // Reading learns only the names: types and widths stay unknown.
  FColumnNames.clear();
  FColumnTypes.clear();
  FColumnWidths.clear();
  std::vector<String> first;
  if (FParser->ReadOneLine(first) == TTextFileParser::kLineFailed) {
    const String message = FParser->ErrorMessage();
    Close();
    RaiseTableError(message, TTextFileParser::kLineFailed);
  }
  if (ColumnRow) {
    FColumnNames = std::move(first);
  } else {
    for (size_t i = 0; i < first.size(); ++i) FColumnNames.push_back(os::Format(u"Column%d", int(i + 1)));
  }
  FFieldStrings.clear();
}

void TPlainTextTable::Close() {
  // Closed even when the rows gathered cannot be written.
  const std::unique_ptr<TTextFileParser> parser = std::move(FParser);
  if (parser) parser->Close();
}

void TPlainTextTable::ReadRow() {
  if (!FParser || FWriting) RaiseTableError(u"The table is not open for reading", 0);
  if (FParser->ReadOneLine(FFieldStrings) == TTextFileParser::kLineFailed)
    RaiseTableError(FParser->ErrorMessage(), TTextFileParser::kLineFailed);
  if (FFieldStrings.size() < FColumnNames.size()) FFieldStrings.resize(FColumnNames.size());
}

void TPlainTextTable::First() {
  if (!FParser || FWriting) RaiseTableError(u"The table is not open for reading", 0);
  FParser->Rewind();
  if (ColumnRow) ReadRow();
  ReadRow();
}

void TPlainTextTable::Next() { ReadRow(); }

bool TPlainTextTable::Eof() { return !FParser || FParser->GetError() == TTextFileParser::kEndOfFile; }

void TPlainTextTable::Post() {
  if (!FParser || !FWriting) RaiseTableError(u"Cannot post in non-writing mode", 0);
  FParser->WriteOneLine(FFieldStrings, &FColumnNames);
}

void TPlainTextTable::Flush() {
  if (FParser && FWriting) FParser->Flush();
}

int64_t TPlainTextTable::Size() { return FParser ? FParser->GetFileSize() : 0; }

int64_t TPlainTextTable::Position() { return FParser ? FParser->GetFilePos() : 0; }

// ---- TXmlTable ----------------------------------------------------------------------------------------

namespace {

// Columns of this type appear nowhere in a data packet.
bool LeftOut(int16_t DataType) { return DataType == zel::ctGuid; }

bool IsXmlChar(uint32_t Cp) {
  return Cp == 0x9 || Cp == 0xA || Cp == 0xD || (Cp >= 0x20 && Cp <= 0xD7FF) || (Cp >= 0xE000 && Cp <= 0xFFFD) ||
         (Cp >= 0x10000 && Cp <= 0x10FFFF);
}

bool IsNameStartChar(uint32_t Cp) {
  return (Cp >= 'A' && Cp <= 'Z') || Cp == '_' || (Cp >= 'a' && Cp <= 'z') || (Cp >= 0xC0 && Cp <= 0xD6) ||
         (Cp >= 0xD8 && Cp <= 0xF6) || (Cp >= 0xF8 && Cp <= 0x2FF) || (Cp >= 0x370 && Cp <= 0x37D) ||
         (Cp >= 0x37F && Cp <= 0x1FFF) || (Cp >= 0x200C && Cp <= 0x200D) || (Cp >= 0x2070 && Cp <= 0x218F) ||
         (Cp >= 0x2C00 && Cp <= 0x2FEF) || (Cp >= 0x3001 && Cp <= 0xD7FF) || (Cp >= 0xF900 && Cp <= 0xFDCF) ||
         (Cp >= 0xFDF0 && Cp <= 0xFFFD) || (Cp >= 0x10000 && Cp <= 0xEFFFF);
}

bool IsNameChar(uint32_t Cp) {
  return IsNameStartChar(Cp) || Cp == '-' || Cp == '.' || (Cp >= '0' && Cp <= '9') || Cp == 0xB7 ||
         (Cp >= 0x300 && Cp <= 0x36F) || (Cp >= 0x203F && Cp <= 0x2040);
}

// A name an attribute can have without a namespace: no colon, and not the
// namespace declaration's own name.
bool IsAttributeName(std::u16string_view Name) {
  if (Name.empty() || Name == u"xmlns") return false;
  size_t units = 1;
  for (size_t i = 0; i < Name.size(); i += units) {
    const uint32_t cp = CodePointAt(Name, i, units);
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    if (i == 0 ? !IsNameStartChar(cp) : !IsNameChar(cp)) return false;
  }
  return true;
}

// The index of the first character XML 1.0 cannot carry; npos when none.
size_t FindNonXmlChar(std::u16string_view S) {
  size_t units = 1;
  for (size_t i = 0; i < S.size(); i += units)
    if (!IsXmlChar(CodePointAt(S, i, units)) || (S[i] >= 0xD800 && S[i] <= 0xDFFF && units == 1)) return i;
  return std::u16string_view::npos;
}

// Text for an attribute value between double quotes. Line breaks and tabs
// go as character references: a reader normalises them to blanks otherwise.
String EscapeAttribute(std::u16string_view S, const String& ColumnName) {
  if (const size_t bad = FindNonXmlChar(S); bad != std::u16string_view::npos)
    RaiseTableError(os::Format(u"Cannot write column \"%s\": the character %s cannot stand in an XML document",
                               ColumnName, DescribeCharacter(S, bad)),
                    0);
  String out;
  out.reserve(S.size());
  for (char16_t c : S) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\r': out += u"&#13;"; break;
      case u'\n': out += u"&#10;"; break;
      case u'\t': out += u"&#9;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

TXmlTable::~TXmlTable() = default;

String TXmlTable::FieldTypeText(int16_t DataType, int32_t Width) {
  switch (DataType) {
    case zel::ctString:
    case zel::ctWideString: return os::Format(u"string\" WIDTH=\"%d", Width);
    case zel::ctSmallInt:
    case zel::ctByte: return u"i2";
    case zel::ctFloat: return u"r8";
    case zel::ctBoolean: return u"boolean";
    case zel::ctDate: return u"date";
    case zel::ctMemo:
    case zel::ctWideMemo: return u"bin.hex\" SUBTYPE=\"Text";
    case zel::ctEnum: return u"string\" WIDTH=\"40";
    case zel::ctRecordId:
    case zel::ctLink:
    case zel::ctInteger: return u"i4";
    case zel::ctBlob: return u"bin.hex\" SUBTYPE=\"Binary";
    case zel::ctTime: return u"time";
    case zel::ctTimeStamp: return u"dateTime";
    case zel::ctBigInt: return u"i8";
    default: return String();
  }
}

String TXmlTable::ValueText(int16_t DataType, const String& Text, const String& ColumnName) {
  String value;
  // An empty text is a null: every type writes an empty attribute for it.
  if (!Text.empty()) {
    switch (DataType) {
      case zel::ctString:
      case zel::ctMemo:
      case zel::ctEnum:
      case zel::ctWideString:
      case zel::ctWideMemo:
      case zel::ctSmallInt:
      case zel::ctByte:
      case zel::ctRecordId:
      case zel::ctInteger:
      case zel::ctBigInt: value = Text; break;
      case zel::ctFloat:
        value = Text;
        std::replace(value.begin(), value.end(), u',', u'.');
        break;
      case zel::ctBoolean: value = Text[0] == u'T' ? u"TRUE" : u"FALSE"; break;
      // dd.mm.yyyy -> yyyymmdd
      case zel::ctDate: value = os::Copy(Text, 7, 4) + os::Copy(Text, 4, 2) + os::Copy(Text, 1, 2); break;
      case zel::ctTime: value = Text + u":00000"; break;
      // dd.mm.yyyy hh:nn:ss.zzz -> yyyymmddThh:nn:sszzz
      case zel::ctTimeStamp:
        value = os::Copy(Text, 7, 4) + os::Copy(Text, 4, 2) + os::Copy(Text, 1, 2) + u"T" + os::Copy(Text, 12, 8) +
                os::Copy(Text, 21, 3);
        break;
      default: break;
    }
  }
  return EscapeAttribute(value, ColumnName);
}

void TXmlTable::Open() {
  Close();
  AddDefaultExtension(u".xml");
  FFieldStrings.resize(FColumnNames.size());
  if (!FWriting) {
    FFile = std::make_unique<TKxFileSystemStream>(FTableName, FileSystem(), fmOpenRead | fmShareExclusive);
    FOut.Reset();
    return;
  }
  // Everything the head needs is checked before the file is made.
  String head = u"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
  if (!Comment.empty()) {
    String comment = Comment;
    EncodeSpecialChars(comment, u"");
    // "--" may not stand inside a comment.
    for (size_t at = comment.find(u"--"); at != String::npos; at = comment.find(u"--", at)) comment.insert(at + 1, u" ");
    if (const size_t bad = FindNonXmlChar(comment); bad != String::npos)
      RaiseTableError(os::Format(u"The comment's character %s cannot stand in an XML document",
                                 DescribeCharacter(comment, bad)),
                      0);
    head += u"<!-- " + comment + u" -->\r\n";
  }
  head += u"<DATAPACKET Version=\"2.0\">\r\n  <METADATA>\r\n    <FIELDS>\r\n";
  std::vector<const String*> seen;
  for (size_t i = 0; i < FColumnNames.size(); ++i) {
    const int16_t type = i < FColumnTypes.size() ? FColumnTypes[i] : 0;
    if (LeftOut(type)) continue;
    const String& name = FColumnNames[i];
    const bool twice = std::any_of(seen.begin(), seen.end(), [&](const String* s) { return *s == name; });
    if (!IsAttributeName(name) || name == u"RowState" || twice)
      RaiseTableError(os::Format(u"The column name \"%s\" cannot stand in an XML data packet", name), 0);
    seen.push_back(&name);
    head += u"      <FIELD attrname=\"" + EscapeAttribute(name, name) + u"\" fieldtype=\"" +
            FieldTypeText(type, i < FColumnWidths.size() ? FColumnWidths[i] : 0) + u"\" />\r\n";
  }
  head += u"    </FIELDS>\r\n  </METADATA>\r\n  <ROWDATA>\r\n";
  FFile = std::make_unique<TKxFileSystemStream>(FTableName, FileSystem(), TKxFileSystemStream::fmCreate);
  FOut.Reset();
  WriteText(head);
}

void TXmlTable::Post() {
  if (!FWriting || !FFile) RaiseTableError(u"Cannot post in non-writing mode", 0);
  String row = u"    <ROW RowState=\"4";
  for (size_t i = 0; i < FColumnNames.size(); ++i) {
    const int16_t type = i < FColumnTypes.size() ? FColumnTypes[i] : 0;
    if (LeftOut(type)) continue;
    const String& name = FColumnNames[i];
    row += u"\" " + EscapeAttribute(name, name) + u"=\"" +
           ValueText(type, i < FFieldStrings.size() ? FFieldStrings[i] : String(), name);
  }
  row += u"\" />\r\n";
  WriteText(row);
}

void TXmlTable::Close() {
  std::unique_ptr<TKxFileSystemStream> file = std::move(FFile);
  if (file && FWriting) {
    // The file is closed (on leaving) even when the rows gathered or its
    // tail cannot be written.
    WriteText(u"  </ROWDATA>\r\n</DATAPACKET>\r\n");
    FOut.WriteLast(*file);
  }
  FOut.Reset();
}

void TXmlTable::Flush() {
  if (FFile && FWriting) FOut.WriteTo(*FFile);
}

void TXmlTable::WriteText(const String& Text) { FOut.Add(os::StringToUtf8(Text)); }

int64_t TXmlTable::Size() { return FFile ? (FWriting ? FOut.Size() : FFile->Size()) : 0; }

int64_t TXmlTable::Position() { return FFile ? (FWriting ? FOut.Size() : 0) : 0; }
