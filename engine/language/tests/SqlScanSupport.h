// Test support for the SQL scanner: scan a whole text into a list of tokens
// (type, text, row, column) or the error that stopped it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

#include "engine/language/sql/ZelSqlParser.h"
#include "platform/os/FormatSettings.h"

namespace sqltest {

struct Token {
  TSqlTokenType Type;
  String Text;
  int32_t Row;
  int32_t Column;
  bool operator==(const Token&) const = default;
};

struct ScanError {
  int16_t Code;
  String Arg;  // Desc (the character for 45); the whole message for 56
  int32_t Row;
  int32_t Column;
  bool operator==(const ScanError&) const = default;
};

struct ScanResult {
  std::vector<Token> Tokens;  // without the end of the statement
  std::optional<ScanError> Error;
};

inline std::string Show(const String& s) { return os::StringToUtf8(s); }

inline void PrintTo(const Token& t, std::ostream* os) {
  *os << "{" << int(t.Type) << " \"" << Show(t.Text) << "\" " << t.Row << ":" << t.Column << "}";
}
inline void PrintTo(const ScanError& e, std::ostream* os) {
  *os << "{" << e.Code << " \"" << Show(e.Arg) << "\" " << e.Row << ":" << e.Column << "}";
}

// Scans the parser's text to its end, or to the error that stops it.
inline ScanResult ScanAll(TSqlParser& parser) {
  ScanResult result;
  try {
    for (;;) {
      parser.ReadToken();
      if (parser.LastTokenType() == sqltEndOfStatement) break;
      result.Tokens.push_back({parser.LastTokenType(), parser.LastTokenString(),
                               parser.LastTokenRow(), parser.LastTokenColumn()});
    }
  } catch (const EZelSqlUnexpectedToken& e) {
    result.Error = ScanError{e.Code(), e.Message(), e.ErrorLineNo(), e.ErrorCharNo()};
  } catch (const ESqlParser& e) {
    result.Error = ScanError{e.Code(), e.Desc(), e.ErrorLineNo(), e.ErrorCharNo()};
  }
  return result;
}

struct ScanOptions {
  bool Odbc = false;
  bool Local = false;
};

inline ScanResult ScanText(const String& text, ScanOptions options = {}) {
  TSqlParser parser;
  parser.SetIsOdbcCompatible(options.Odbc);
  parser.SetAllowLocalFormats(options.Local);
  parser.SetStatementText(text);
  return ScanAll(parser);
}

// Sets the process's format settings for a test and puts the old ones back.
class FormatSettingsScope {
 public:
  explicit FormatSettingsScope(char16_t decimalSeparator) : saved_(DefaultFormatSettings()) {
    TFormatSettings s = saved_;
    s.DecimalSeparator = decimalSeparator;
    SetDefaultFormatSettings(s);
  }
  ~FormatSettingsScope() { SetDefaultFormatSettings(saved_); }

 private:
  TFormatSettings saved_;
};

}  // namespace sqltest
