// Test support for the procedural language's scanner: scan a whole text in
// one mode into a list of tokens (type, text, line, column) or the error
// that stopped it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

#include "engine/language/procedural/VrcScanner.h"

namespace vrctest {

struct Token {
  TVrcTokenType Type;
  String Text;
  int32_t Line;
  int32_t Column;
  bool operator==(const Token&) const = default;
};

// An EVrcUnexpectedToken (Code 56 and its message), or a plain exception
// (Code 0, its message), with where the scanner reported it.
struct ScanError {
  int16_t Code;
  String Message;
  int32_t Line = 0;
  int32_t Column = 0;
  bool operator==(const ScanError&) const = default;
};

struct ScanResult {
  std::vector<Token> Tokens;  // without the final tptNone
  std::optional<ScanError> Error;
};

inline std::string Show(const String& s) { return os::StringToUtf8(s); }

inline void PrintTo(const Token& t, std::ostream* os) {
  *os << "{" << int(t.Type) << " \"" << Show(t.Text) << "\" " << t.Line << ":" << t.Column << "}";
}
inline void PrintTo(const ScanError& e, std::ostream* os) {
  *os << "{" << e.Code << " \"" << Show(e.Message) << "\" " << e.Line << ":" << e.Column << "}";
}

enum class Mode { Program, ProgramLines, Format };

inline void ReadOne(TVrcScanner& scanner, Mode mode) {
  if (mode == Mode::Format)
    scanner.ReadNextFormat();
  else
    scanner.ReadNextToken(mode == Mode::ProgramLines);
}

inline ScanResult Scan(const String& text, Mode mode) {
  TVrcScanner scanner;
  scanner.Initialize(text, u"Unit1");
  ScanResult result;
  try {
    for (;;) {
      ReadOne(scanner, mode);
      if (scanner.CurrentTokenType() == tptNone) break;
      result.Tokens.push_back({scanner.CurrentTokenType(), scanner.CurrentTokenString(), scanner.SourceLineNo(),
                               scanner.SourceCharNo()});
    }
  } catch (const EVrcUnexpectedToken& e) {
    result.Error = ScanError{e.Code(), e.Message(), e.ErrorLineNo(), e.ErrorCharNo()};
  } catch (const Exception& e) {
    result.Error = ScanError{0, e.Message()};
  }
  return result;
}

}  // namespace vrctest
