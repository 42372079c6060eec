// External tables: a file seen as a sequence of rows of text fields with
// named columns, the one shape every import into and export from the
// engine's tables walks.
//
// `TExternalTable` is the interface: the caller sets the table name and the
// direction, declares the columns of a table to be written, opens it, then
// either walks it (`First`, `GetFieldString`, `Next` until `Eof`) or writes
// it row by row (`Append`, `SetFieldString`, `Post`) and closes it. The
// branches here keep their columns and the current row in lists
// (`TFileTable`): separated text (`TPlainTextTable`, read and written by
// `TTextFileParser`) and XML data packets (`TXmlTable`, written only). A
// dBase table and a table file of the engine itself are external tables of
// their own units.
//
// Files from outside. The text reader holds one line at a time within named
// limits (the size of a field, the fields of a line) and reports a line that
// does not read as an error naming the line; it never hands out part of one.
// The writers build a whole row before they write any of it: a row that
// cannot be written as it stands (a character the file's code page or XML
// lacks, a separator in an unquoted field) is refused with `ETable` and the
// file holds no trace of it. Rows written are gathered in memory and reach
// the file at `Flush` and `Close` (`TRowWriteBuffer`), each time in one
// write that the file takes whole or not at all.
//
// Files are opened through a `TKxFileSystem` given to the table (a session
// gives its lock file system), never through the host calls: a relative
// name resolves against that file system's base directory, and the host
// layer's share-mode locks make the opens exclusive.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/foundation/services/ZelCommon.h"
#include "platform/os/Exceptions.h"
#include "platform/os/OsString.h"

class TKxFileSystem;
class TKxFileSystemStream;

namespace zelclient {
// The code page the files of a character set are written in: the process's
// ANSI code page, or 850. Text converts straight between UTF-16 and it.
int CodePageOf(TZelCharSet CharSet);
// Name with Extension (".txt") added when its last component has none.
String WithDefaultExtension(const String& Name, std::u16string_view Extension);
}  // namespace zelclient

// A failure of an external table: its message and a code (an engine result
// code, a parser result, or 0).
class ETable : public Exception {
 public:
  ETable(String Message, int16_t Code) : Exception(std::move(Message)), FErrorCode(Code) {}
  int16_t ErrorCode() const { return FErrorCode; }

 private:
  int16_t FErrorCode;
};

[[noreturn]] void RaiseTableError(const String& Message, int16_t Code);
// ETable for a field a code page cannot carry: names the column (as Column
// gives it) and the first character of Text that code page Page has no
// place for. A writer refuses such a field rather than write another letter.
[[noreturn]] void RaiseCodePageError(const String& Column, std::u16string_view Text, int Page);

// A separated-text setting or line the parser cannot work with.
class ETextFileParser : public Exception {
 public:
  using Exception::Exception;
};

// The rows a writer has made, gathered in memory and handed to its file in
// one write at a time (a row's own write, a system call a line, cost more
// than the row). A write that fails part way is cut off again and its rows
// stay gathered for the next attempt: the file only ever holds whole rows,
// and every row goes out once the host takes it.
class TRowWriteBuffer {
 public:
  // Bytes the next Add appends to; a row is added whole (see Add).
  AnsiString& Rows() { return FPending; }
  void Add(std::string_view Row) { FPending.append(Row); }
  // Writes the gathered rows behind those written before; the stream's
  // exception when the host refuses them, the file cut back to the last
  // whole write.
  void WriteTo(TKxFileSystemStream& File);
  // WriteTo for a file about to close: the rows and the count are
  // forgotten whether the write succeeds or not.
  void WriteLast(TKxFileSystemStream& File);
  // Forgets the rows and the count (a new file).
  void Reset();
  // Bytes written to the file and bytes gathered.
  int64_t Written() const { return FWritten; }
  int64_t Size() const { return FWritten + int64_t(FPending.size()); }

 private:
  AnsiString FPending;
  int64_t FWritten = 0;
};

class TExternalTable {
 public:
  TExternalTable() = default;
  virtual ~TExternalTable() = default;
  TExternalTable(const TExternalTable&) = delete;
  TExternalTable& operator=(const TExternalTable&) = delete;

  const String& TableName() const { return FTableName; }
  // Stores the path; branches that know their files add an extension later.
  virtual void SetTableName(const String& Value) { FTableName = Value; }
  // False for a source that is read, true for a target that is written; set
  // before Open.
  bool Writing() const { return FWriting; }
  void SetWriting(bool Value) { FWriting = Value; }

  // The base raises EAbstractError for every one of these.
  virtual int32_t ColumnCount();
  // Columns count from 0.
  virtual String GetColumnName(int32_t Index);
  virtual int16_t GetColumnType(int32_t Index);
  virtual int32_t GetColumnWidth(int32_t Index);
  // Size of the source and the position reached in it, for progress (bytes
  // or records).
  virtual int64_t Size();
  virtual int64_t Position();
  virtual String GetFieldString(int32_t ColumnIdx);
  virtual void SetFieldString(int32_t ColumnIdx, const String& Str);
  virtual void Open();
  virtual void Close();
  virtual void First();
  virtual void Next();
  virtual void Append();
  virtual void Post();
  virtual void Flush();
  virtual bool Eof();
  virtual void AddColumn(const String& Name, int16_t DataType, int32_t Width);

 protected:
  String FTableName;
  bool FWriting = false;
};

// An external table kept in a file of a file system: its columns and the
// current row in four lists.
class TFileTable : public TExternalTable {
 public:
  // FileSystem is only used; it must outlive the table.
  explicit TFileTable(TKxFileSystem& FileSystem) : FFileSystem(&FileSystem) {}

  int32_t ColumnCount() override { return int32_t(FColumnNames.size()); }
  // Each raises EListError for an index outside its list.
  String GetColumnName(int32_t Index) override;
  int16_t GetColumnType(int32_t Index) override;
  int32_t GetColumnWidth(int32_t Index) override;
  String GetFieldString(int32_t ColumnIdx) override;
  // Extends the row with empty fields until the index exists.
  void SetFieldString(int32_t ColumnIdx, const String& Str) override;
  // One empty field per column; ETable (code 0) when not writing.
  void Append() override;
  void AddColumn(const String& Name, int16_t DataType, int32_t Width) override;

 protected:
  TKxFileSystem& FileSystem() const { return *FFileSystem; }
  // TableName with Extension added when its last component has none.
  void AddDefaultExtension(std::u16string_view Extension);

  std::vector<String> FColumnNames;
  std::vector<int16_t> FColumnTypes;
  std::vector<int32_t> FColumnWidths;
  std::vector<String> FFieldStrings;

 private:
  TKxFileSystem* FFileSystem;
};

// Reads and writes separated text a line at a time.
class TTextFileParser {
 public:
  // ReadOneLine's results.
  static constexpr int kLineRead = 0;
  static constexpr int kEndOfFile = 1;
  static constexpr int kLineFailed = 255;
  // The most fields a line may have: what a 16-bit column map can name.
  static constexpr int32_t kMaxLineFields = 32767;
  // The default limit on one field's bytes.
  static constexpr int64_t kDefaultMaxFieldBytes = int64_t(64) << 20;
  // The reader takes a file in chunks of this many bytes.
  static constexpr size_t kReadChunk = 64 * 1024;

  // Mode 0 reads, any other value writes.
  TTextFileParser(int32_t Mode, TKxFileSystem& FileSystem);
  ~TTextFileParser();
  TTextFileParser(const TTextFileParser&) = delete;
  TTextFileParser& operator=(const TTextFileParser&) = delete;

  String FileName;
  char Quote = 0;
  TZelCharSet CharSet = tcsAnsi;
  char Separator() const { return FSeparator; }
  // ETextFileParser for 0.
  void SetSeparator(char Value);
  int64_t MaxFieldBytes = kDefaultMaxFieldBytes;

  // Refuses settings a file could not be read back with (ETextFileParser),
  // then opens FileName: for reading read-only and exclusively, for writing
  // created (an existing file replaced) for exclusive use. The file
  // system's exception when the file cannot be opened or created.
  void Open();
  // A file being written gets its gathered lines first; it is closed even
  // when they cannot be written, and the failure raised after.
  void Close();
  // Reading from the start again.
  void Rewind();
  // kLineRead, kEndOfFile (List empty) or kLineFailed (List empty;
  // ErrorMessage says why, naming the line). Also kept in Error.
  int ReadOneLine(std::vector<String>& List);
  // The row as one line in the file's code page, ended by CR LF. ETable
  // naming the column (Names, when given, else its number) when a field
  // cannot be written so that it reads back; nothing is written then. The
  // line is gathered with those before it and reaches the file at Flush or
  // Close.
  void WriteOneLine(const std::vector<String>& List, const std::vector<String>* Names = nullptr);
  // The line's bytes as WriteOneLine would write them.
  AnsiString EncodeLine(const std::vector<String>& List, const std::vector<String>* Names = nullptr) const;
  // Hands the gathered lines to the file; the stream's exception when the
  // host refuses them (they stay gathered, the file ends with the last
  // whole line written).
  void Flush();

  int GetError() const { return FError; }
  const String& ErrorMessage() const { return FErrorMessage; }
  // Bytes read (or written, with the lines gathered) so far, and the file's
  // size: a file being read is held exclusively, so its size is the one it
  // had when opened.
  int64_t GetFilePos() const;
  int64_t GetFileSize() const;
  // The byte at the read position; 0 at the end of the file.
  char NextChar() const { return FNextChar; }
  bool IsOpen() const { return FFile != nullptr; }

 private:
  void CheckSettings() const;
  void Advance();
  // Reads the chunk at FBufferStart from its first byte; false at the end
  // of the file.
  bool FillBuffer();
  void TakeNextChar();
  // The line's fields into List, written over its texts.
  void ReadLine(std::vector<String>& List);
  void ReadField(String& Field);
  // Takes the bytes from the read position up to the first that is Stop,
  // the separator, a line end or a 0, within the chunk read.
  void TakeRun(char Stop, AnsiString& Bytes);
  // Appends Run to a field's Bytes; ETextFileParser past MaxFieldBytes.
  void TakeBytes(std::string_view Run, AnsiString& Bytes) const;
  void PassLineEnds();
  [[noreturn]] void Fail(const String& What) const;
  // Appends the line's bytes to Line; raises (Line then holds part of it)
  // as EncodeLine does.
  void AppendLine(const std::vector<String>& List, const std::vector<String>* Names, AnsiString& Line) const;

  TKxFileSystem* FFileSystem;
  std::unique_ptr<TKxFileSystemStream> FFile;
  char FSeparator = 0;
  int32_t FMode;
  int FError = 0;
  String FErrorMessage;
  // Read buffer: bytes FBuffer[FBufferPos..] of the file from FBufferStart.
  std::vector<char> FBuffer;
  size_t FBufferPos = 0;
  size_t FBufferLen = 0;
  int64_t FBufferStart = 0;
  char FNextChar = 0;
  bool FAtEnd = true;
  bool FPendingCR = false;
  // The physical line NextChar stands on, and the one the line being read
  // started on (both from 1).
  int64_t FLine = 1;
  int64_t FLineStart = 1;
  int64_t FFileSize = 0;  // of a file being read
  AnsiString FFieldBytes; // the bytes of the field being read
  TRowWriteBuffer FOut;   // of a file being written
};

// Separated text: one row a line, fields joined by a separator byte,
// optionally quoted.
class TPlainTextTable : public TFileTable {
 public:
  explicit TPlainTextTable(TKxFileSystem& FileSystem) : TFileTable(FileSystem) {}
  ~TPlainTextTable() override;

  TZelCharSet CharSet = tcsAnsi;
  // The first line holds the column names.
  bool ColumnRow = false;
  // 0 for none.
  char Quote = 0;
  char Separator = 0;
  // The most bytes one field of a file being read may have.
  int64_t MaxFieldBytes = TTextFileParser::kDefaultMaxFieldBytes;

  // ".txt" is added to a name without extension.
  void Open() override;
  void Close() override;
  void First() override;
  void Next() override;
  bool Eof() override;
  void Post() override;
  // Hands the rows posted to the file (they are gathered until then).
  void Flush() override;
  int64_t Size() override;
  int64_t Position() override;

 private:
  // Reads the next line into the row; ETable for a line that failed.
  void ReadRow();

  std::unique_ptr<TTextFileParser> FParser;
};

// An XML data packet (UTF-8), written row by row; opened for reading it
// has no rows.
class TXmlTable : public TFileTable {
 public:
  explicit TXmlTable(TKxFileSystem& FileSystem) : TFileTable(FileSystem) {}
  ~TXmlTable() override;

  // Written as an XML comment after the declaration when not empty.
  String Comment;

  // ".xml" is added to a name without extension. Column names that are no
  // XML name (or "RowState", or a name twice) and a comment XML cannot
  // carry are refused with ETable before the file is created.
  void Open() override;
  void Close() override;
  void First() override {}
  void Next() override {}
  // Hands the rows posted to the file (they are gathered until then).
  void Flush() override;
  bool Eof() override { return true; }
  void Post() override;
  int64_t Size() override;
  int64_t Position() override;

  // A column's field type text, as it stands between the quotes of
  // fieldtype="..." (it may close that attribute and open another).
  static String FieldTypeText(int16_t DataType, int32_t Width);
  // The attribute value a field text gives for a column type, escaped;
  // ETable when it holds a character XML 1.0 cannot carry.
  static String ValueText(int16_t DataType, const String& Text, const String& ColumnName);

 private:
  void WriteText(const String& Text);

  std::unique_ptr<TKxFileSystemStream> FFile;
  TRowWriteBuffer FOut;
};
