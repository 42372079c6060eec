// Any text is input to the procedural scanner: module sources, expressions
// stored with a table, print jobs. A seeded run feeds it random UTF-16 (NUL,
// line breaks and lone surrogates included) and mutated sources in program
// mode (line breaks skipped or as tokens), in format mode and in both modes
// mixed: every text ends in tokens or one of the scanner's errors, every
// read moves forward, the line count at the end is the text's, and nothing
// runs longer than one read per character. The sanitizers watch every read.
//
// ZEL_VRC_FUZZ_INPUTS and ZEL_VRC_FUZZ_SEED set the number of inputs and
// their seed for a longer local run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "engine/language/procedural/VrcScanner.h"
#include "engine/language/tests/LanguageTestSupport.h"

namespace {

constexpr uint32_t kSeed = 0x7653;
constexpr int kSuiteInputs = 3000;

int InputCount() {
  if (const char* n = std::getenv("ZEL_VRC_FUZZ_INPUTS")) return std::max(1, std::atoi(n));
  return kSuiteInputs;
}

uint32_t Seed() {
  if (const char* s = std::getenv("ZEL_VRC_FUZZ_SEED")) return uint32_t(std::strtoul(s, nullptr, 0));
  return kSeed;
}

const char16_t* const kCorpus[] = {
    u"procedure Run(a: integer; var b: string);\r\nvar x: real;\r\nbegin\r\n  x := a * 2.5; .. comment\r\n"
    u"  if x <> 3 then b := 'it''s' elsif x # 4 then b := \"a'b\" end\r\nendproc\r\n",
    u"while {Customer No} >= 10 and not $Name <= 24.12.2014_12:30 do\n  Next := Next - 1\nend\n",
    u".prologue\r\n.font Arial 10\r\nTotal: $( Sum RJust 10 ) items $$5\r\n.data\n$Name\n.footer\rPage $(Page)\r",
    u"Name, -Years:4, {Customer No}:20, $Date",
    u"a-b [1] (x . y) ; 12:30 7.. x = y # z",
};

String RandomText(std::mt19937& rng, size_t length) {
  static const char16_t kInteresting[] = u"{}$'\".:;,=<>#-_()[]\r\n\t ..ßÄä09azAZ";
  String text;
  for (size_t i = 0; i < length; ++i) {
    switch (rng() % 4) {
      case 0: text += char16_t(rng() % 0x10000); break;  // anything, surrogates and NUL included
      case 1: text += char16_t(rng() % 128); break;
      default: text += kInteresting[rng() % (std::size(kInteresting) - 1)]; break;
    }
  }
  return text;
}

String Mutate(std::mt19937& rng, String text) {
  const int edits = 1 + int(rng() % 6);
  for (int e = 0; e < edits; ++e) {
    const size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
    const String piece = RandomText(rng, 1 + rng() % 3);
    switch (rng() % 3) {
      case 0: text.insert(at, piece); break;
      case 1:
        if (at < text.size()) text.erase(at, 1 + rng() % 4);
        break;
      default:
        if (at < text.size()) text.replace(at, 1, piece);
        break;
    }
  }
  return text;
}

int32_t LineCount(const String& text) {
  int32_t lines = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r') {
      ++lines;
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else if (text[i] == u'\n') {
      ++lines;
    }
  }
  return lines;
}

enum class Mode { Program, ProgramLines, Format, Mixed };

// Scans Text and answers what went wrong, or an empty text.
std::string CheckScan(const String& text, Mode mode, std::mt19937& rng) {
  TVrcScanner scanner;
  scanner.Initialize(text, u"Fuzz");
  const int32_t end = int32_t(text.size()) + 1;
  int32_t line = 1;
  try {
    for (size_t reads = 0; reads <= text.size() + 1; ++reads) {
      const int32_t before = scanner.SourcePos();
      const bool format = mode == Mode::Format || (mode == Mode::Mixed && rng() % 2);
      if (format)
        scanner.ReadNextFormat();
      else
        scanner.ReadNextToken(mode == Mode::ProgramLines || (mode == Mode::Mixed && rng() % 2));
      const int32_t pos = scanner.SourcePos();
      if (scanner.SourceLineNo() < line) return "line number went back";
      line = scanner.SourceLineNo();
      if (scanner.CurrentTokenType() == tptNone) {
        if (pos != end) return "end of input inside the text at " + std::to_string(pos);
        // Only program mode skips a line break before the end.
        if (scanner.SourceLineNo() != LineCount(text)) return "line count " + std::to_string(line);
        return {};
      }
      if (pos <= before || pos > end) return "no progress at " + std::to_string(before);
      if (scanner.CurrentTokenPosition() < before || scanner.CurrentTokenPosition() >= pos)
        return "token outside what was read";
      if (scanner.SourceCharNo() < 1) return "column " + std::to_string(scanner.SourceCharNo());
    }
    return "more reads than characters";
  } catch (const EVrcUnexpectedToken& e) {
    if (e.Code() != 56 || e.ErrorLineNo() < 1 || e.ErrorCharNo() < 1) return "error without a position";
    if (e.ErrorLine().find_first_of(u"\r\n") != String::npos) return "error line with a line break";
    return {};
  } catch (const Exception& e) {
    if (e.Message() != u"Unterminated string") return "unexpected exception " + os::StringToUtf8(e.Message());
    return {};
  }
}

class VrcScannerFuzz : public langtest::EngineTest {};

TEST_F(VrcScannerFuzz, EveryTextEndsInTokensOrAnError) {
  std::mt19937 rng(Seed());
  const int count = InputCount();
  for (int n = 0; n < count; ++n) {
    const String text = n % 2 ? RandomText(rng, rng() % 200)
                              : Mutate(rng, kCorpus[rng() % std::size(kCorpus)]);
    for (Mode mode : {Mode::Program, Mode::ProgramLines, Mode::Format, Mode::Mixed}) {
      const std::string fault = CheckScan(text, mode, rng);
      ASSERT_TRUE(fault.empty()) << "input " << n << " mode " << int(mode) << ": " << fault << "\n"
                                 << os::StringToUtf8(text);
    }
    // A rename of a name the text does not hold changes nothing.
    try {
      EXPECT_EQ(TVrcScanner::ReplaceIdentifier(text, u"Qqzz", u"New Name"), text);
    } catch (const EVrcUnexpectedToken&) {
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), u"Unterminated string");
    }
  }
}

TEST_F(VrcScannerFuzz, LongRunsOfOneCharacter) {
  std::mt19937 rng(Seed());
  for (char16_t c : {u'a', u'1', u'.', u'$', u'\r', u'\n', u'{', u' ', u'-', u':'}) {
    const String text(1 << 15, c);
    for (Mode mode : {Mode::Program, Mode::ProgramLines, Mode::Format}) {
      const std::string fault = CheckScan(text, mode, rng);
      EXPECT_TRUE(fault.empty()) << int(c) << " mode " << int(mode) << ": " << fault;
    }
  }
}

}  // namespace
