// Rich text: a document of formatted paragraphs, read from RTF or plain
// text, and the "format range" operation that lays a character range out
// into a rectangle and draws or measures it.
//
// This is what the report's rich text controls print through. Positions are
// UTF-16 units of the document's text, in which every paragraph end but the
// last counts one unit ("\r"), and a line break inside a paragraph one
// (U+000B). Layout is measured on a reference device (the printer, or the
// screen while previewing) and drawn on a target canvas, both in twips
// (1/1440 inch): the line breaks a printer would make are the ones the
// preview shows. Text is drawn with the canvas's text calls, one call per
// run of one format, so a metafile canvas records ordinary text records.
#pragma once

#include <map>
#include <memory>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/graphics/GfxCanvas.h"
#include "platform/graphics/GfxColors.h"
#include "platform/os/OsCodePage.h"
#include "platform/os/OsString.h"

// The format of a run of characters.
struct TRichCharFormat {
  String FontName = u"Arial";
  int HalfPoints = 20;  // font size in half points
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  TColor Color = clBlack;
  uint8_t Charset = DEFAULT_CHARSET;

  friend bool operator==(const TRichCharFormat&, const TRichCharFormat&) = default;
};

enum class TRichAlign { Left, Center, Right, Justify };

// Paragraph format; lengths in twips. `LineSpacing` > 0 is a minimum line
// height, < 0 an exact one, 0 the font's own.
struct TRichParaFormat {
  TRichAlign Align = TRichAlign::Left;
  int LeftIndent = 0;
  int RightIndent = 0;
  int FirstIndent = 0;  // relative to the left indent
  int SpaceBefore = 0;
  int SpaceAfter = 0;
  int LineSpacing = 0;

  friend bool operator==(const TRichParaFormat&, const TRichParaFormat&) = default;
};

struct TRichRun {
  size_t Start = 0;  // offset in the paragraph's text
  TRichCharFormat Format;
};

struct TRichParagraph {
  String Text;  // without the paragraph end
  std::vector<TRichRun> Runs;  // ascending starts; the first starts at 0
  TRichParaFormat Format;
  TRichCharFormat EndFormat;  // the paragraph end's format (height of an empty line)
};

// The outcome of reading rich text. A damaged or hostile text keeps what
// was read before the damage and says what is wrong.
struct TRichReadResult {
  bool Ok = true;
  String Error;
  size_t Offset = 0;  // byte offset of the damage
};

// The format-range record. `Target` is drawn on (it may be null when only
// measuring); `Reference` is the device the lines are laid out for. The
// rectangles are twips on the target; `RcPage` is the page the rectangle
// sits on. `CpMax` -1 means the end of the text.
struct TFormatRange {
  TCanvas* Target = nullptr;
  gfx::TDeviceCaps Reference;
  TRect Rc;
  TRect RcPage;
  int CpMin = 0;
  int CpMax = -1;
};

class TRichDocument {
 public:
  TRichDocument();

  void Clear();
  // Plain text: "\r\n", "\n" and "\r" end paragraphs.
  void SetPlainText(std::u16string_view text, const TRichCharFormat& format = {},
                    const TRichParaFormat& para = {});
  // Stored text: RTF when it starts with the RTF header, otherwise plain
  // text in `ansiCodePage` with `plainFormat` and `plainPara`.
  TRichReadResult Load(std::string_view bytes, int ansiCodePage = os::AnsiCodePage(),
                       const TRichCharFormat& plainFormat = {}, const TRichParaFormat& plainPara = {});
  static bool IsRtf(std::string_view bytes);

  const std::vector<TRichParagraph>& Paragraphs() const { return paragraphs_; }
  // Length in UTF-16 units, paragraph ends counted.
  int TextLength() const;
  String Text() const;
  // Units [from, to) of `Text()`, clipped to it.
  String TextRange(int from, int to) const;

  // Lays the range out from `CpMin` into `Rc` and, when `render`, draws the
  // lines that fit. Answers the first position that did not fit (the text
  // length, or `CpMax`, when everything fitted). A line goes in only whole;
  // a rectangle too low for the first line takes nothing.
  int FormatRange(const TFormatRange& range, bool render);
  // Drops what layout keeps between calls (resolved fonts and the lines of
  // each paragraph).
  void ReleaseLayout();

  // Building, for the readers: text in a format, and the end of the
  // current paragraph.
  void AppendText(std::u16string_view text, const TRichCharFormat& format, const TRichParaFormat& para);
  void EndParagraph(const TRichCharFormat& format, const TRichParaFormat& para);

 private:
  // One laid-out line of a paragraph: units [Start, End) of its text, the
  // x offset (twips from the line's start) of every unit and of the end.
  struct Line {
    size_t Start = 0;
    size_t End = 0;
    std::vector<double> X;
    double Width = 0;  // up to the last unit that is not a blank
    int Ascent = 0;
    int Descent = 0;
    bool First = false;
    bool Last = false;       // the paragraph's last line
    bool HardBreak = false;  // ends with a line break
    int Spaces = 0;          // inner blanks, for justification
  };
  // A paragraph's lines from one unit at one width and resolution. Callers
  // measure the same text at many heights (a band stretching, a page
  // continuing), so the lines are kept until the text changes; one layout
  // per paragraph keeps the memory to that of the text laid out once.
  struct ParagraphLayout {
    bool Valid = false;
    size_t From = 0;
    int Width = 0;
    int Dpi = 0;
    std::vector<Line> Lines;
  };
  const gfx::TFontInstance& Font(const TRichCharFormat& format, int dpi);
  const std::vector<Line>& LinesOf(size_t para, size_t from, int width, int dpi);
  void LayoutLines(size_t para, size_t from, int width, int dpi, std::vector<Line>& lines);
  // Draws the line's units up to `end`.
  void DrawLine(const TFormatRange& range, size_t para, const Line& line, size_t end, int left, int width,
                int baseline);

  std::vector<TRichParagraph> paragraphs_;
  std::vector<ParagraphLayout> layouts_;  // by paragraph; emptied when the text changes
  size_t length_ = 0;                     // of the text, kept as it grows: layout asks for it at every measure
  std::map<std::tuple<String, int, bool, bool, int>, std::unique_ptr<gfx::TFontInstance>> fonts_;
};
