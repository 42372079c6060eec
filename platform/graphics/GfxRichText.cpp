/*
 * Holds a document as paragraphs of UTF-16 text with format runs, built from plain text or RTF,
 * and lays out and draws character ranges into a rectangle measured in twips. Positions count each
 * paragraph end as one unit, so they match Text(), which joins paragraphs with a carriage return.
 * Every edit drops the cached line layouts. Font instances are cached by format and resolution
 * until ReleaseLayout. FormatRange finds the paragraph of a start position, gets lines from
 * LinesOf (which runs LayoutLines when needed), and lets DrawLine place the text of each line that
 * fits.
 */
#include "platform/graphics/GfxRichText.h"

#include <algorithm>
#include <cmath>

#include "platform/graphics/GfxRtfReader.h"

namespace {

constexpr char16_t kLineBreak = 0x000B;
constexpr int kDefaultTabTwips = 720;
constexpr double kTwipsPerInch = 1440.0;

bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

TLogFont LogFontOf(const TRichCharFormat& format, int dpi) {
  TLogFont lf;
  // Half points over 144 per inch give pixels: 24 half points (12 pt) at 96 dpi is 24 * 96 / 144 =
  // 16, stored as -16. The height is never smaller than one pixel.
  lf.Height = -std::max(1, int(std::lround(format.HalfPoints * dpi / 144.0)));
  lf.Weight = format.Bold ? 700 : 400;
  lf.Italic = format.Italic;
  lf.Underline = format.Underline;
  lf.StrikeOut = format.StrikeOut;
  lf.CharSet = format.Charset;
  lf.FaceName = format.FontName;
  return lf;
}

}  // namespace

TRichDocument::TRichDocument() { Clear(); }

// A document always keeps at least one paragraph, even when empty, so paragraphs_.back() is valid
// everywhere.
void TRichDocument::Clear() {
  layouts_.clear();
  length_ = 0;
  paragraphs_.clear();
  paragraphs_.emplace_back();
}

// Compares the first five bytes only. Shorter input is taken as plain text.
bool TRichDocument::IsRtf(std::string_view bytes) { return bytes.substr(0, 5) == "{\\rtf"; }

void TRichDocument::SetPlainText(std::u16string_view text, const TRichCharFormat& format,
                                 const TRichParaFormat& para) {
  Clear();
  // The formats are set even for empty text, so an empty document still has a height and font for
  // its end.
  paragraphs_.back().EndFormat = format;
  paragraphs_.back().Format = para;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    bool end = i == text.size();
    // The loop also runs at i == size, so the text after the last break is appended as well.
    if (!end && text[i] != u'\r' && text[i] != u'\n') continue;
    AppendText(text.substr(start, i - start), format, para);
    if (end) break;
    EndParagraph(format, para);
    // CR LF counts as one break: "a\r\nb\rc" gives three paragraphs, "a", "b" and "c".
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
}

TRichReadResult TRichDocument::Load(std::string_view bytes, int ansiCodePage, const TRichCharFormat& plainFormat,
                                    const TRichParaFormat& plainPara) {
  // RTF fills this document through the reader, which reports the result. Anything else is decoded
  // with the given ANSI code page.
  if (IsRtf(bytes)) return gfx::ReadRtf(bytes, ansiCodePage, *this);
  SetPlainText(os::AnsiToString(bytes, ansiCodePage), plainFormat, plainPara);
  return {};
}

void TRichDocument::AppendText(std::u16string_view text, const TRichCharFormat& format, const TRichParaFormat& para) {
  layouts_.clear();
  TRichParagraph& p = paragraphs_.back();
  // The paragraph and end formats follow the latest call, even when the text is empty.
  p.Format = para;
  p.EndFormat = format;
  if (text.empty()) return;
  length_ += text.size();
  // A new run is started only when the format changes, so appending twice in one format extends
  // one run.
  if (p.Runs.empty() || !(p.Runs.back().Format == format)) {
    // A run that covers no text yet is given the new format in place of being followed by a second
    // run at the same position.
    if (!p.Runs.empty() && p.Runs.back().Start == p.Text.size()) {
      p.Runs.back().Format = format;  // an empty run takes the new format
    } else {
      p.Runs.push_back(TRichRun{p.Text.size(), format});
    }
  }
  p.Text.append(text);
}

void TRichDocument::EndParagraph(const TRichCharFormat& format, const TRichParaFormat& para) {
  layouts_.clear();
  // The paragraph end counts as one unit in the length, like the '\r' that Text() puts in its
  // place.
  ++length_;
  paragraphs_.back().Format = para;
  paragraphs_.back().EndFormat = format;
  paragraphs_.emplace_back();
  paragraphs_.back().Format = para;
  paragraphs_.back().EndFormat = format;
}

// The length is counted in size_t and capped at INT32_MAX for callers that take int positions.
int TRichDocument::TextLength() const { return int(std::min<size_t>(length_, size_t(INT32_MAX))); }

String TRichDocument::Text() const {
  String text;
  for (size_t i = 0; i < paragraphs_.size(); ++i) {
    if (i) text.push_back(u'\r');
    text += paragraphs_[i].Text;
  }
  return text;
}

String TRichDocument::TextRange(int from, int to) const {
  String text = Text();
  // Both ends are clamped to the text, and `to` below `from` gives an empty string.
  size_t a = size_t(std::clamp(from, 0, int(text.size())));
  size_t b = size_t(std::clamp(to, int(a), int(text.size())));
  return text.substr(a, b - a);
}

void TRichDocument::ReleaseLayout() {
  layouts_.clear();
  fonts_.clear();
}

const gfx::TFontInstance& TRichDocument::Font(const TRichCharFormat& format, int dpi) {
  // Instances are shared by font name, size, weight, italics and resolution. They stay valid until
  // ReleaseLayout, because the map holds them by pointer.
  auto key = std::make_tuple(format.FontName, format.HalfPoints, format.Bold, format.Italic, dpi);
  auto it = fonts_.find(key);
  if (it == fonts_.end())
    it = fonts_.emplace(key, std::make_unique<gfx::TFontInstance>(LogFontOf(format, dpi))).first;
  return *it->second;
}

const std::vector<TRichDocument::Line>& TRichDocument::LinesOf(size_t para, size_t from, int width, int dpi) {
  // A change in the paragraph count resets every paragraph's cached lines.
  if (layouts_.size() != paragraphs_.size()) layouts_.assign(paragraphs_.size(), ParagraphLayout{});
  ParagraphLayout& layout = layouts_[para];
  // A paragraph is laid out again only when its start offset, width or resolution differs from its
  // cached one.
  if (!layout.Valid || layout.From != from || layout.Width != width || layout.Dpi != dpi) {
    layout.Valid = false;
    LayoutLines(para, from, width, dpi, layout.Lines);
    layout.From = from;
    layout.Width = width;
    layout.Dpi = dpi;
    layout.Valid = true;
  }
  return layout.Lines;
}

// Breaks paragraph `para` from unit `from` into lines of at most `width`
// twips (the rectangle's width; indents are taken off here). Lines break
// after blanks; a word longer than a line breaks between characters; every
// line takes at least one character, so layout always moves on.
void TRichDocument::LayoutLines(size_t para, size_t from, int width, int dpi, std::vector<Line>& lines) {
  lines.clear();
  const TRichParagraph& p = paragraphs_[para];
  const std::u16string_view text = p.Text;
  const size_t n = text.size();

  // Advances and heights per unit, in twips.
  std::vector<double> advance(n, 0);
  // Font advances come in pixels and are converted to twips: 8 pixels at 96 dpi is 8 * 1440 / 96 =
  // 120 twips.
  std::vector<int> ascent(n, 0), descent(n, 0);
  std::vector<int> pixels;
  for (size_t r = 0; r < p.Runs.size(); ++r) {
    size_t a = p.Runs[r].Start, b = r + 1 < p.Runs.size() ? p.Runs[r + 1].Start : n;
    // Runs that cover nothing, or reach past the text, add no measures.
    if (a >= b || b > n) continue;
    const gfx::TFontInstance& font = Font(p.Runs[r].Format, dpi);
    font.Advances(text.substr(a, b - a), pixels);
    int asc = int(std::lround(font.Metric().tmAscent * kTwipsPerInch / dpi));
    int desc = int(std::lround(font.Metric().tmDescent * kTwipsPerInch / dpi));
    for (size_t i = a; i < b; ++i) {
      advance[i] = pixels[i - a] * kTwipsPerInch / dpi;
      ascent[i] = asc;
      descent[i] = desc;
    }
  }
  // The paragraph end's metrics give a height to lines that hold no characters.
  const gfx::TFontInstance& endFont = Font(p.EndFormat, dpi);
  const int endAscent = int(std::lround(endFont.Metric().tmAscent * kTwipsPerInch / dpi));
  const int endDescent = int(std::lround(endFont.Metric().tmDescent * kTwipsPerInch / dpi));

  const TRichParaFormat& f = p.Format;
  size_t pos = from;
  // Only a line starting at offset 0 is the paragraph's first line and takes the first-line
  // indent.
  bool first = from == 0;
  do {
    Line line;
    line.Start = pos;
    line.First = first;
    // The origin is the line's indent from the rectangle's left side, in twips, and the available
    // width is never less than one twip.
    const double origin = double(f.LeftIndent) + (first ? f.FirstIndent : 0);
    const double avail = std::max(1.0, double(width) - origin - f.RightIndent);
    double x = 0;
    size_t breakAfterBlank = 0;  // 0: none yet
    size_t i = pos;
    // X[k] is the position, relative to the indent, where unit Start + k begins, so X holds one
    // entry more than the line's units.
    line.X.push_back(0);
    while (i < n) {
      char16_t c = text[i];
      if (c == kLineBreak) {
        line.X.push_back(x);
        ++i;
        line.HardBreak = true;
        break;
      }
      double adv = advance[i];
      if (c == u'\t') {
        double at = origin + x;
        // Tabs stop at multiples of 720 twips (half an inch), counted from the rectangle's left
        // side. At 1000 twips the next stop is 1440, so the tab takes 440, and a tab at exactly
        // 720 goes on to 1440.
        double next = (std::floor(at / kDefaultTabTwips) + 1) * kDefaultTabTwips;
        adv = next - at;
      }
      bool blank = c == u' ' || c == u'\t';
      // A line breaks before a character that would overflow, except when it is the line's first
      // character or the second half of a surrogate pair. Blanks never break a line and may run
      // past its end.
      if (!blank && i > pos && x + adv > avail && !IsLowSurrogate(c)) {
        // When the line has a blank, the line is cut back to just after the last one, dropping the
        // positions of the word that moved on.
        if (breakAfterBlank > pos) {
          i = breakAfterBlank;
          line.X.resize(i - pos + 1);
        }
        break;
      }
      x += adv;
      line.X.push_back(x);
      ++i;
      if (blank) breakAfterBlank = i;
    }
    line.End = i;
    line.Last = i >= n;
    // Width without trailing blanks and the line break; heights of what
    // the line holds (an empty line has the paragraph end's height).
    size_t visible = line.End;
    while (visible > line.Start &&
           (text[visible - 1] == u' ' || text[visible - 1] == u'\t' || text[visible - 1] == kLineBreak))
      --visible;
    // Trailing blanks and the line break take up no width for alignment, so a line "ab  " is as
    // wide as "ab".
    line.Width = line.X[visible - line.Start];
    for (size_t k = line.Start; k < line.End; ++k) {
      line.Ascent = std::max(line.Ascent, ascent[k]);
      line.Descent = std::max(line.Descent, descent[k]);
      // Only spaces before the visible end are counted, and tabs are not. Justification spreads
      // its extra width over these.
      if (k < visible && text[k] == u' ') ++line.Spaces;
    }
    if (line.Start == line.End || line.Ascent + line.Descent == 0) {
      line.Ascent = std::max(line.Ascent, endAscent);
      line.Descent = std::max(line.Descent, endDescent);
    }
    pos = line.End;
    first = false;
    lines.push_back(std::move(line));
  } while (pos < n);
}

void TRichDocument::DrawLine(const TFormatRange& range, size_t para, const Line& line, size_t end, int left,
                             int width, int baseline) {
  TCanvas& canvas = *range.Target;
  const TRichParagraph& p = paragraphs_[para];
  const TRichParaFormat& f = p.Format;
  // Resolutions of at least 1 keep the conversions below from dividing by zero.
  const int dpiX = std::max(1, canvas.GetDeviceCaps(gfx::LOGPIXELSX));
  const int dpiY = std::max(1, canvas.GetDeviceCaps(gfx::LOGPIXELSY));
  const double origin = left + double(f.LeftIndent) + (line.First ? f.FirstIndent : 0);
  const double avail = std::max(1.0, double(width) - (origin - left) - f.RightIndent);
  double shift = 0, perSpace = 0;
  switch (f.Align) {
    case TRichAlign::Center: shift = std::max(0.0, (avail - line.Width) / 2); break;
    case TRichAlign::Right: shift = std::max(0.0, avail - line.Width); break;
    case TRichAlign::Justify:
      // Justification widens each counted space, except on the paragraph's last line and lines
      // ended by a line break: 7200 twips available, a width of 6000 and 4 spaces add 300 twips
      // per space.
      if (!line.Last && !line.HardBreak && line.Spaces > 0) perSpace = std::max(0.0, avail - line.Width) / line.Spaces;
      break;
    default: break;
  }
  // Unit positions in target pixels, rounded from twips so that runs do not
  // drift apart.
  std::vector<int> px(line.X.size());
  double extra = 0;
  for (size_t k = 0; k < line.X.size(); ++k) {
    px[k] = int(std::lround((origin + shift + line.X[k] + extra) * dpiX / kTwipsPerInch));
    size_t unit = line.Start + k;
    // The extra is added after the space's own position, so it widens the space and moves every
    // later unit.
    if (perSpace > 0 && unit < line.End && p.Text[unit] == u' ') extra += perSpace;
  }
  const int y = int(std::lround(baseline * double(dpiY) / kTwipsPerInch));
  std::vector<int> dx;
  size_t run = 0;
  size_t a = line.Start;
  while (a < end) {
    while (run + 1 < p.Runs.size() && p.Runs[run + 1].Start <= a) ++run;
    char16_t c = p.Text[a];
    // Tabs and line breaks are not drawn; the gap they make is already in the positions of the
    // units after them.
    if (c == u'\t' || c == kLineBreak) {
      ++a;
      continue;
    }
    size_t b = a + 1;
    size_t runEnd = run + 1 < p.Runs.size() ? p.Runs[run + 1].Start : p.Text.size();
    while (b < end && b < runEnd && p.Text[b] != u'\t' && p.Text[b] != kLineBreak) ++b;
    // A paragraph without runs has no text to draw, so it falls back to the end format.
    const TRichCharFormat& format = p.Runs.empty() ? p.EndFormat : p.Runs[run].Format;
    canvas.Font()->SetLogFont(LogFontOf(format, dpiY));
    canvas.Font()->SetColor(format.Color);
    canvas.SetTextColor(format.Color);
    dx.clear();
    // Each character's advance is the difference between rounded positions, so it lands on the
    // position computed from twips and no rounding error builds up along the line.
    for (size_t k = a; k < b; ++k) dx.push_back(px[k + 1 - line.Start] - px[k - line.Start]);
    canvas.ExtTextOut(px[a - line.Start], y, 0, nullptr, std::u16string_view(p.Text).substr(a, b - a), dx.data());
    a = b;
  }
}

int TRichDocument::FormatRange(const TFormatRange& range, bool render) {
  const int length = TextLength();
  // A negative or too-large end means the document's end. A start at or after the end returns at
  // once, and nothing is drawn.
  const int cpMax = range.CpMax < 0 || range.CpMax > length ? length : range.CpMax;
  int cp = std::clamp(range.CpMin, 0, length);
  if (cp >= cpMax) return cpMax;
  render = render && range.Target;
  const int dpi = std::max(1, range.Reference.DpiX > 0 ? range.Reference.DpiX : range.Reference.DpiY);

  // The paragraph and offset of `cp`.
  size_t para = 0;
  int paraStart = 0;
  // A position at a paragraph's end stays in that paragraph. With paragraphs "ab" and "cd",
  // position 2 is paragraph 0 at offset 2, and position 3 is paragraph 1 at offset 0.
  while (para + 1 < paragraphs_.size() && cp > paraStart + int(paragraphs_[para].Text.size())) {
    paraStart += int(paragraphs_[para].Text.size()) + 1;
    ++para;
  }
  size_t offset = size_t(cp - paraStart);

  if (render) {
    // Background mode and text alignment are changed for drawing only and restored by the
    // RestoreDC at the end.
    range.Target->SaveDC();
    range.Target->SetBkMode(TRANSPARENT);
    range.Target->SetTextAlign(TA_BASELINE | TA_LEFT);
  }
  int64_t y = range.Rc.Top;
  int result = cpMax;
  bool stopped = false;
  for (; para < paragraphs_.size() && !stopped; ++para) {
    const TRichParagraph& p = paragraphs_[para];
    // An empty paragraph starting at offset 0 is laid out, giving a blank line of its end's
    // height.
    if (offset == p.Text.size() && offset > 0) {
      // Starting at a paragraph end: the end itself is all that is left.
      paraStart += int(p.Text.size()) + 1;
      offset = 0;
      if (paraStart >= cpMax) break;
      continue;
    }
    // Space before a paragraph is added only when the range starts at the paragraph's beginning.
    if (offset == 0) y += p.Format.SpaceBefore;
    const std::vector<Line>& lines = LinesOf(para, offset, range.Rc.Width(), dpi);
    for (const Line& line : lines) {
      int lineCp = paraStart + int(line.Start);
      if (lineCp >= cpMax) {
        stopped = true;
        break;
      }
      int height = line.Ascent + line.Descent;
      if (p.Format.LineSpacing > 0) height = std::max(height, p.Format.LineSpacing);
      if (p.Format.LineSpacing < 0) height = -p.Format.LineSpacing;
      // The first line that would pass the bottom stops formatting, and its position is returned,
      // so the next call can start there.
      if (y + height > range.Rc.Bottom) {
        result = lineCp;
        stopped = true;
        break;
      }
      if (render) {
        // The baseline sits a descent above the line's bottom, so extra height from line spacing
        // goes above the text.
        int baseline = int(y + height - line.Descent);
        // A range may end inside a line: the line is laid out whole but
        // drawn only up to the range's end.
        size_t end = std::min(line.End, size_t(cpMax - paraStart));
        DrawLine(range, para, line, end, range.Rc.Left, range.Rc.Width(), baseline);
      }
      y += height;
    }
    if (stopped) break;
    y += p.Format.SpaceAfter;
    paraStart += int(p.Text.size()) + 1;
    offset = 0;
    if (paraStart >= cpMax) break;
  }
  if (render) range.Target->RestoreDC(-1);
  // The result is where the next range should start: the first line that did not fit, or the
  // range's end when everything fitted.
  return std::min(result, cpMax);
}
