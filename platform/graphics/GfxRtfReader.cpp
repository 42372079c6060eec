/*
 * Reads RTF bytes into a TRichDocument in one pass without recursion: Run walks the input a byte
 * at a time and dispatches group marks, control words and symbols, and literal bytes. Each open
 * group is a GroupState on stack_, copied from its parent at '{' and dropped at '}', so formats
 * and the destination end with their group. Literal and hex-escaped bytes gather in bytes_ and are
 * decoded only when the state is about to change, so every path that changes state or emits text
 * calls FlushBytes first. Font and colour tables fill fonts_ and colors_, which later \f and \cf
 * words look up. The first failure ends the loop and stays in result_.
 */
#include "platform/graphics/GfxRtfReader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include "platform/graphics/GfxCodePages.h"
#include "platform/graphics/GfxFonts.h"

namespace gfx {
namespace {

// Where the current group's text goes: into the document, nowhere, or into the font or colour
// table being read.
enum class Dest { Text, Skip, FontTable, ColorTable };

// One font-table entry: the name gathered from the entry's text and the charset from \fcharset.
struct Font {
  String Name;
  int Charset = -1;  // -1: none given
};

// What a group carries and restores at its end.
struct GroupState {
  Dest Destination = Dest::Text;
  TRichCharFormat Char;
  TRichParaFormat Para;
  int FontNumber = 0;
  int UnicodeSkip = 1;
  bool StarSeen = false;  // "\*" opened this group
};

// Destinations skipped with everything in them.
constexpr const char* kSkipped[] = {
    "author",    "buptim",       "colorschememapping", "comment",   "company",    "creatim",  "datastore",
    "doccomm",   "falt",         "fldinst",            "footer",    "footerf",    "footerl",  "footerr",
    "footnote",  "generator",    "header",             "headerf",   "headerl",    "headerr",  "info",
    "keywords",  "latentstyles", "listoverridetable",  "listtable", "object",     "operator", "panose",
    "pict",      "printim",      "private",            "revtbl",    "revtim",     "rsidtbl",  "stylesheet",
    "subject",   "themedata",    "title",              "xmlnstbl",  "nonshppict", "filetbl",  "pgdsctbl",
};

bool IsSkipped(std::string_view word) {
  for (const char* w : kSkipped)
    if (word == w) return true;
  return false;
}

// The value of one hex digit, or -1 for any other character, which a \'hh escape treats as damage.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Reader {
 public:
  Reader(std::string_view in, int ansiCodePage, TRichDocument& doc)
      : in_(in), ansi_cp_(ansiCodePage), doc_(doc) {}

  // Clears the document first, so after a failure it holds only what this read appended.
  TRichReadResult Run() {
    doc_.Clear();
    // Size before any \fs: 24 half points, that is 12 points.
    base_.Char.HalfPoints = 24;  // the format's default size
    while (pos_ < in_.size() && result_.Ok) {
      char c = in_[pos_];
      if (c == '{') {
        ++pos_;
        OpenGroup();
      } else if (c == '}') {
        ++pos_;
        // Bytes after the document's closing brace are never read.
        if (!CloseGroup()) break;  // the outermost group ended the document
      } else if (c == '\\') {
        ++pos_;
        ControlWord();
      } else if (c == '\r' || c == '\n') {
        // Bare line ends are not text; paragraphs come from \par or an escaped line end.
        ++pos_;
      } else {
        ++pos_;
        if (stack_.empty()) continue;  // nothing outside the document group counts
        if (ConsumeSkip()) continue;
        if (c == '\t') {
          Special(u'\t');
        } else if (static_cast<unsigned char>(c) >= 0x20) {
          Byte(static_cast<unsigned char>(c));
        }
      }
    }
    // The offset points at the end of the input: what is wrong is the missing closing braces.
    if (result_.Ok && !stack_.empty()) Fail(u"RTF groups are not closed", in_.size());
    // Runs after a failure too, so the document keeps the text read before the damage.
    FlushBytes();
    return result_;
  }

 private:
  GroupState& Top() { return stack_.empty() ? base_ : stack_.back(); }

  // Only the first failure is kept. Setting Ok to false ends the loop in Run.
  void Fail(const String& message, size_t offset) {
    if (!result_.Ok) return;
    result_.Ok = false;
    result_.Error = message;
    result_.Offset = offset;
  }

  void OpenGroup() {
    FlushBytes();
    skip_ = 0;
    // pos_ - 1 is the offset of this '{'. The 257th nested group fails.
    if (int(stack_.size()) >= kRtfMaxDepth) {
      Fail(u"RTF groups are nested too deeply", pos_ - 1);
      return;
    }
    // The new group inherits everything but the \* mark, which belongs only to the group it was
    // seen in.
    GroupState next = Top();
    next.StarSeen = false;
    stack_.push_back(next);
  }

  // False when the outermost group closed.
  bool CloseGroup() {
    FlushBytes();
    skip_ = 0;
    if (stack_.empty()) return false;
    GroupState ended = stack_.back();
    stack_.pop_back();
    // Only when the table itself ends, not an entry group inside it. A font chosen by \f or \deff
    // before the table was read had no name yet, so the fonts are applied again to the base and to
    // every open group.
    if (ended.Destination == Dest::FontTable && Top().Destination != Dest::FontTable) {
      // The fonts are known now: text before any "\\f" is in the default font.
      font_entry_ = false;
      ApplyFont(base_);
      for (GroupState& s : stack_) ApplyFont(s);
    }
    // False once the group that opened the document has closed.
    return !stack_.empty();
  }

  // The code page for bytes in the current font.
  int CodePage() {
    // A charset from the font table wins unless it is DEFAULT_CHARSET; then \ansicpg, then the
    // caller's code page.
    auto it = fonts_.find(Top().FontNumber);
    if (it != fonts_.end() && it->second.Charset >= 0 && it->second.Charset != DEFAULT_CHARSET)
      return CharsetToCodePage(unsigned(it->second.Charset));
    return doc_cp_ > 0 ? doc_cp_ : ansi_cp_;
  }

  // Bytes are gathered and decoded together, so that double-byte code
  // pages see both bytes of a character.
  void Byte(unsigned char b) {
    int cp = CodePage();
    // A change of code page first decodes what was gathered in the old one.
    if (!bytes_.empty() && bytes_cp_ != cp) FlushBytes();
    bytes_cp_ = cp;
    bytes_.push_back(char(b));
  }

  void FlushBytes() {
    if (bytes_.empty()) return;
    String text = CodePageToString(bytes_, bytes_cp_);
    bytes_.clear();
    Text(text);
  }

  void Text(std::u16string_view text) {
    GroupState& g = Top();
    switch (g.Destination) {
      // Appended with the group's current character and paragraph formats.
      case Dest::Text: doc_.AppendText(text, g.Char, g.Para); break;
      case Dest::FontTable:
        for (char16_t c : text) {
          // ';' ends an entry; text after it is ignored until the next \f starts one. Names stop
          // growing at 64 units.
          if (c == u';') {
            font_entry_ = false;
          } else if (font_entry_ && fonts_[g.FontNumber].Name.size() < 64) {
            fonts_[g.FontNumber].Name.push_back(c);
          }
        }
        break;
      case Dest::ColorTable:
        for (char16_t c : text) {
          if (c != u';') continue;
          // One colour per ';'. An entry with no colour words, like the usual empty first one, is
          // clBlack; the components reset for the next entry.
          colors_.push_back(color_given_ ? RGBColor(red_, green_, blue_) : clBlack);
          red_ = green_ = blue_ = 0;
          color_given_ = false;
        }
        break;
      case Dest::Skip: break;
    }
  }

  void Special(char16_t c) {
    FlushBytes();
    char16_t s[1] = {c};
    Text(std::u16string_view(s, 1));
  }

  // A unit of fallback text after "\u" is skipped; answers true when it was.
  bool ConsumeSkip() {
    // Each literal byte, control word, control symbol or \'hh escape counts one unit.
    if (skip_ <= 0) return false;
    --skip_;
    return true;
  }

  void EndParagraph() {
    FlushBytes();
    GroupState& g = Top();
    // Paragraph marks inside font, colour or skipped groups are ignored.
    if (g.Destination == Dest::Text) doc_.EndParagraph(g.Char, g.Para);
  }

  void ControlWord() {
    // The offset of the backslash, reported by every failure below.
    const size_t start = pos_ - 1;
    if (pos_ >= in_.size()) {
      Fail(u"RTF ends inside a control word", start);
      return;
    }
    char c = in_[pos_];
    // A non-letter after the backslash is a one-character control symbol.
    if (!std::isalpha(static_cast<unsigned char>(c))) {
      ++pos_;
      ControlSymbol(c, start);
      return;
    }
    size_t word_start = pos_;
    while (pos_ < in_.size() && std::isalpha(static_cast<unsigned char>(in_[pos_]))) {
      // More than 32 letters stops the read rather than scanning an unbounded word.
      if (pos_ - word_start >= size_t(kRtfMaxWordLength)) {
        Fail(u"RTF control word too long", start);
        return;
      }
      ++pos_;
    }
    std::string_view word = in_.substr(word_start, pos_ - word_start);
    bool has_param = false;
    bool negative = false;
    int64_t param = 0;
    if (pos_ < in_.size() && in_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    size_t digits_start = pos_;
    while (pos_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[pos_]))) {
      // At most 10 digits: 9999999999 still fits int64, and the clamp below brings it into the int
      // range every handler takes.
      if (pos_ - digits_start >= size_t(kRtfMaxDigits)) {
        Fail(u"RTF numeric parameter too long", start);
        return;
      }
      param = param * 10 + (in_[pos_] - '0');
      ++pos_;
    }
    // A '-' with no digits leaves has_param false and param 0.
    has_param = pos_ > digits_start;
    if (negative) param = -param;
    param = std::clamp<int64_t>(param, INT32_MIN, INT32_MAX);
    // One space after a word is its delimiter, not text.
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
    if (word == "bin") {
      // Binary data goes with its word, also when the word is skipped as
      // a unicode fallback: its bytes are never text or group marks.
      ConsumeSkip();
      SkipBinary(has_param ? param : 0);
      return;
    }
    // A word read while skipping is one fallback unit and has no effect.
    if (ConsumeSkip()) return;
    // Bytes before a word belong to the state before it (a colour entry's
    // ";" ends the entry the words before it described).
    FlushBytes();
    Word(word, has_param, int(param));
  }

  void ControlSymbol(char c, size_t start) {
    switch (c) {
      case '\'': {
        // Both hex digits must be present; a \' at the end, or followed by a non-hex character,
        // stops the read.
        if (pos_ + 2 > in_.size() || HexValue(in_[pos_]) < 0 || HexValue(in_[pos_ + 1]) < 0) {
          Fail(u"RTF hex escape is cut short", start);
          return;
        }
        int value = HexValue(in_[pos_]) * 16 + HexValue(in_[pos_ + 1]);
        pos_ += 2;
        // The escape is one fallback unit, not two.
        if (ConsumeSkip()) return;
        // Decoded with its neighbours in the current code page, so two escapes can form one
        // double-byte character.
        Byte(static_cast<unsigned char>(value));
        return;
      }
      case '*':
        // Marks only the innermost group; Word reads and clears the mark at the next control word.
        if (!stack_.empty()) stack_.back().StarSeen = true;
        return;
      case '\r':
      case '\n':
        if (ConsumeSkip()) return;
        EndParagraph();
        return;
      default: break;
    }
    // Any other symbol, ignored or not, uses up one fallback unit.
    if (ConsumeSkip()) return;
    switch (c) {
      // Escaped braces and backslash take the byte path, decoded with the bytes around them.
      case '\\': Byte('\\'); break;
      case '{': Byte('{'); break;
      case '}': Byte('}'); break;
      case '~': Special(0x00A0); break;
      case '_': Special(0x2011); break;
      default: break;  // optional hyphen, index marks and the like
    }
  }

  // The destination a word opens, when it is the group's first.
  bool Destination(std::string_view word) {
    // No destination opens outside the document group. It is set on the innermost group, so it
    // ends when that group closes.
    if (stack_.empty()) return false;
    GroupState& g = stack_.back();
    if (word == "fonttbl") {
      FlushBytes();
      g.Destination = Dest::FontTable;
      return true;
    }
    if (word == "colortbl") {
      FlushBytes();
      g.Destination = Dest::ColorTable;
      red_ = green_ = blue_ = 0;
      color_given_ = false;
      return true;
    }
    if (IsSkipped(word)) {
      FlushBytes();
      g.Destination = Dest::Skip;
      return true;
    }
    return false;
  }

  // Binary data, in any destination: skipped by its count, which must lie
  // inside the input.
  void SkipBinary(int64_t count) {
    // Compared as unsigned against what is left, so a negative or oversized count stops the read
    // instead of moving past the input.
    if (count < 0 || uint64_t(count) > in_.size() - pos_) {
      Fail(u"RTF binary data is cut short", pos_);
      return;
    }
    FlushBytes();
    pos_ += size_t(count);
  }

  void Word(std::string_view w, bool has, int p) {
    // The \* mark applies to this word only. A known destination is honoured even after \*; an
    // unknown word after it skips the whole group.
    bool star = !stack_.empty() && stack_.back().StarSeen;
    if (!stack_.empty()) stack_.back().StarSeen = false;
    if (Destination(w)) return;
    if (star) {
      // "\*" marks a destination a reader may not know: skipped whole.
      FlushBytes();
      stack_.back().Destination = Dest::Skip;
      return;
    }
    GroupState& g = Top();
    // A toggle with no parameter or a nonzero one is on: \b and \b1 turn bold on, \b0 off.
    const bool on = !has || p != 0;
    if (w == "par" || w == "sect" || w == "page") {
      EndParagraph();
    } else if (w == "line") {
      Special(0x000B);
    } else if (w == "tab") {
      Special(u'\t');
    } else if (w == "u") {
      if (!has) return;
      FlushBytes();
      char16_t unit = char16_t(p < 0 ? p + 65536 : p);
      if (p >= -32768 && p <= 65535) Text(std::u16string_view(&unit, 1));
      skip_ = g.UnicodeSkip;
    } else if (w == "uc") {
      g.UnicodeSkip = std::clamp(has ? p : 1, 0, kRtfMaxSkipCount);
    } else if (w == "ansicpg") {
      if (has && p > 0 && p < 65536) doc_cp_ = p;
    } else if (w == "deff") {
      // Sets the number on the base and on every open group but applies no font yet; CloseGroup
      // does that after the font table.
      deff_ = std::max(0, p);
      base_.FontNumber = deff_;
      for (GroupState& s : stack_) s.FontNumber = deff_;
    } else if (w == "f") {
      FlushBytes();
      g.FontNumber = std::max(0, p);
      // In the font table \f starts an entry: the name is cleared, so a repeated number replaces
      // it while keeping any charset given before, and the text that follows fills it.
      if (g.Destination == Dest::FontTable) {
        font_entry_ = true;
        fonts_[g.FontNumber].Name.clear();
      } else {
        // Elsewhere the entry's name and charset go into the character format; an unknown number
        // changes only the number.
        ApplyFont(g);
      }
    } else if (w == "fcharset") {
      if (g.Destination == Dest::FontTable) fonts_[g.FontNumber].Charset = std::clamp(p, 0, 255);
    } else if (w == "red" || w == "green" || w == "blue") {
      // Colour components outside the colour table are ignored; inside it they are clamped to
      // 0..255.
      if (g.Destination != Dest::ColorTable) return;
      int v = std::clamp(p, 0, 255);
      (w == "red" ? red_ : w == "green" ? green_ : blue_) = v;
      color_given_ = true;
    } else if (g.Destination == Dest::Text) {
      Format(w, has, p, on, g);
    }
  }

  void ApplyFont(GroupState& g) {
    auto it = fonts_.find(g.FontNumber);
    if (it == fonts_.end()) return;
    // An entry without a name keeps the current font name; a charset never given becomes
    // DEFAULT_CHARSET.
    if (!it->second.Name.empty()) g.Char.FontName = it->second.Name;
    g.Char.Charset = uint8_t(it->second.Charset >= 0 ? it->second.Charset : DEFAULT_CHARSET);
  }

  void Format(std::string_view w, bool has, int p, bool on, GroupState& g) {
    FlushBytes();
    // Indents and line spacing are clamped to plus or minus 31680 twips.
    auto twips = [&](int limit) { return std::clamp(p, -limit, limit); };
    constexpr int kMaxTwips = 31680;  // 22 inches
    if (w == "fs") {
      // \fs alone is the default 24 half points; otherwise the size is clamped to 2..3276.
      g.Char.HalfPoints = has ? std::clamp(p, 2, 3276) : 24;
    } else if (w == "b") {
      g.Char.Bold = on;
    } else if (w == "i") {
      g.Char.Italic = on;
    } else if (w == "ul" || w == "uld" || w == "uldb" || w == "ulw" || w == "uldash" || w == "ulth") {
      g.Char.Underline = on;
    } else if (w == "ulnone") {
      g.Char.Underline = false;
    } else if (w == "strike" || w == "striked") {
      g.Char.StrikeOut = on;
    } else if (w == "cf") {
      // Index 0 and indices past the table give clBlack; \cf2 takes the table's third entry.
      g.Char.Color = p > 0 && size_t(p) < colors_.size() ? colors_[size_t(p)] : clBlack;
    } else if (w == "plain") {
      // Resets to the defaults at 12 points and takes the \deff font again.
      TRichCharFormat plain;
      plain.HalfPoints = 24;
      g.Char = plain;
      g.FontNumber = deff_;
      ApplyFont(g);
    } else if (w == "pard") {
      g.Para = TRichParaFormat();
    } else if (w == "ql") {
      g.Para.Align = TRichAlign::Left;
    } else if (w == "qr") {
      g.Para.Align = TRichAlign::Right;
    } else if (w == "qc") {
      g.Para.Align = TRichAlign::Center;
    } else if (w == "qj") {
      g.Para.Align = TRichAlign::Justify;
    } else if (w == "li") {
      g.Para.LeftIndent = twips(kMaxTwips);
    } else if (w == "ri") {
      g.Para.RightIndent = twips(kMaxTwips);
    } else if (w == "fi") {
      g.Para.FirstIndent = twips(kMaxTwips);
    } else if (w == "sb") {
      // Spacing before and after cannot be negative.
      g.Para.SpaceBefore = std::clamp(p, 0, kMaxTwips);
    } else if (w == "sa") {
      g.Para.SpaceAfter = std::clamp(p, 0, kMaxTwips);
    } else if (w == "sl") {
      g.Para.LineSpacing = twips(kMaxTwips);
    } else if (w == "emdash") {
      Special(0x2014);
    } else if (w == "endash") {
      Special(0x2013);
    } else if (w == "bullet") {
      Special(0x2022);
    } else if (w == "lquote") {
      Special(0x2018);
    } else if (w == "rquote") {
      Special(0x2019);
    } else if (w == "ldblquote") {
      Special(0x201C);
    } else if (w == "rdblquote") {
      Special(0x201D);
    }
  }

  std::string_view in_;
  size_t pos_ = 0;
  int ansi_cp_;
  // 0 until \ansicpg names a code page; CodePage then falls back to ansi_cp_.
  int doc_cp_ = 0;
  TRichDocument& doc_;
  TRichReadResult result_;
  // Top answers this when no group is open; the first group copies it.
  GroupState base_;
  std::vector<GroupState> stack_;
  std::map<int, Font> fonts_;
  std::vector<TColor> colors_;
  int deff_ = 0;
  // True from \f in the font table to its ';', while the entry's name is being read.
  bool font_entry_ = false;
  // Components of the colour entry being read; color_given_ records whether any was named.
  int red_ = 0, green_ = 0, blue_ = 0;
  bool color_given_ = false;
  int skip_ = 0;
  // Bytes not yet decoded, all in code page bytes_cp_.
  std::string bytes_;
  int bytes_cp_ = 0;
};

}  // namespace

// The document is cleared and refilled; the result tells whether all of the input was read.
TRichReadResult ReadRtf(std::string_view bytes, int ansiCodePage, TRichDocument& doc) {
  return Reader(bytes, ansiCodePage, doc).Run();
}

}  // namespace gfx
