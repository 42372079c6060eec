// PDF export: a 1,000-page report (40 text runs a page with Hungarian
// letters, a few boxes and lines, and a small picture that differs from
// page to page) written by the report's PDF filter, against Qt's own PDF
// writer (QPdfWriter through QPainter) drawing the same page content into
// the same A4 pages.
//
// The filter is driven through the calls a report run or a report document
// makes: page breaks, text and graphic items in points, and the picture as
// an image control handed to AcceptGraphic (so the picture's samples are
// read, LZW-compressed and ASCII85-encoded as in a report run). The font
// modes measured are fhNoEmbedding and fhAutoEmbed; Qt always embeds
// subsets of its fonts.
//
// Before timing, each side's file is checked outside the timed part: pdfinfo
// reads 1,000 pages, and pdftotext gives the same text for pages 1, 500 and
// 1,000 on both sides (BENCH_PDF_KEEP=1 keeps the checked files in /tmp).
// Figures: "pages_per_s" and "bytes_per_page".
// Aim: no slower than QPdfWriter, and smaller files.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "benchmarks/BenchQt.h"
#include "platform/graphics/GfxBitmap.h"
#include "platform/graphics/GfxScreen.h"
#include "platform/os/OsFormat.h"
#include "platform/os/Streams.h"
#include "report/engine/BxCtrls.h"
#include "report/engine/tests/BxRunCommand.h"
#include "report/export/BxExportUnit.h"
#include "report/export/BxPDFFilt.h"

namespace {

constexpr int kPages = 1000;
constexpr int kTexts = 40;
constexpr double kPageWidth = 595.28;  // A4 in points
constexpr double kPageHeight = 841.89;
constexpr int kPicturePixels = 48;
constexpr double kPictureLeft = 480, kPictureTop = 770, kPictureSize = 36;  // points

struct Engine {
  Engine() {
    bench::EnsureQt("bench_report_pdf");
    gfx::SetScreenPixelsPerInch(96);
    BxExportStartup();
  }
};

Engine& TheEngine() {
  static Engine engine;
  return engine;
}

// ---- the page content, shared by both sides ----

String TextOf(int page, int line) {
  return os::Format(u"Oldal %d sor %d: foglalkoz\u00E1s %d \u00E1rv\u00EDzt\u0171r\u0151 t\u00FCk\u00F6rf\u00FAr\u00F3g\u00E9p \u0150\u0170",
                    page, line, page * kTexts + line);
}
double TextX(int) { return 56; }
double TextY(int line) { return 90 + line * 16.0; }  // baseline from the top

struct Box {
  double X, Y, W, H;  // points from the top left
  bool Filled;
  TRGBColor Colour;
};
const Box kBoxes[] = {
    {56, 40, 483, 28, true, {220, 220, 220}},
    {50, 76, 495, 648, false, {0, 0, 128}},
    {56, 750, 120, 40, true, {255, 0, 0}},
};
struct Line {
  double X, Y, W;
};
const Line kLines[] = {{56, 735, 483}, {56, 740, 483}, {56, 810, 483}};

// A picture of its own on every page: blocks of flat colour, as a logo or a
// chart has ("Flat"), or a colour gradient changing every pixel, as a photo
// ("Gradient"), which a lossless coder cannot shrink much.
enum PictureKind { kFlat, kGradient };

QImage PictureOf(int page, PictureKind kind) {
  QImage image(kPicturePixels, kPicturePixels, QImage::Format_RGB32);
  for (int y = 0; y < kPicturePixels; ++y)
    for (int x = 0; x < kPicturePixels; ++x) {
      const int bx = x / 12, by = y / 12;
      image.setPixel(x, y,
                     kind == kFlat
                         ? qRgb((bx * 60 + page) & 255, (by * 60 + 3 * page) & 255, ((bx + by) * 40) & 255)
                         : qRgb((x * 5 + page) & 255, (y * 5 + 2 * page) & 255, ((x + y) * 3 + page) & 255));
    }
  return image;
}

const std::vector<QImage>& Pictures(PictureKind kind) {
  auto make = [](PictureKind k) {
    std::vector<QImage> out;
    for (int p = 1; p <= kPages; ++p) out.push_back(PictureOf(p, k));
    return out;
  };
  static const std::vector<QImage> flat = make(kFlat);
  static const std::vector<QImage> gradient = make(kGradient);
  return kind == kFlat ? flat : gradient;
}

// ---- the report's PDF filter ----

std::vector<uint8_t> FilterDocument(TFontHandling handling, PictureKind kind) {
  TBxPDFDocumentFilter filter;
  filter.SetCodepage(u"1250");
  filter.SetFontHandling(handling);
  filter.SetPageParams(kPageWidth, kPageHeight, 0, 0, 0);
  filter.CreateStream(String());
  // The picture goes in as a report's image control, in screen pixels.
  const double pixelsPerPoint = gfx::ScreenPixelsPerInch() / 72.0;
  TBxImage image(nullptr);
  image.SetStretch(true);
  image.SetBounds(0, 0, int(kPictureSize * pixelsPerPoint), int(kPictureSize * pixelsPerPoint));
  TBitmap bitmap;
  for (int p = 1; p <= kPages; ++p) {
    if (p > 1) {
      TPDFItemRec item;
      item.ItemType = IT_NEWPAGE;
      filter.AddItem(item);
    }
    for (int i = 0; i < kTexts; ++i) {
      TPDFItemRec item;
      item.ItemType = IT_TEXT;
      item.XPos = TextX(i);
      item.YPos = TextY(i);
      item.FontName = u"Arial";
      item.FontSize = 10;
      item.fbold = i == 0;
      item.FText = TextOf(p, i);
      filter.AddItem(item);
    }
    for (const Box& b : kBoxes) {
      TPDFItemRec item;
      item.ItemType = IT_GRAPHIC;
      item.Shape = S_BOX;
      item.XPos = b.X, item.YPos = b.Y, item.Width = b.W, item.Height = b.H;
      item.thickness = 1;
      item.Filled = b.Filled;
      (b.Filled ? item.RGBFColor : item.RGBStrokeColor) = b.Colour;
      filter.AddItem(item);
    }
    for (const Line& l : kLines) {
      TPDFItemRec item;
      item.ItemType = IT_GRAPHIC;
      item.Shape = S_HLINE;
      item.XPos = l.X, item.YPos = l.Y, item.Width = l.W, item.Height = 0;
      item.thickness = 1;
      filter.AddItem(item);
    }
    bitmap.SetImage(Pictures(kind)[size_t(p - 1)]);
    image.Picture()->SetGraphic(&bitmap);
    filter.AcceptGraphic(kPictureLeft * pixelsPerPoint, kPictureTop * pixelsPerPoint, &image);
  }
  filter.Finish();
  std::unique_ptr<TStream> stream = filter.TakeStream();
  stream->SetPosition(0);
  return stream->ReadAll();
}

// ---- the peer: QPdfWriter through QPainter ----

std::vector<uint8_t> QtDocument(PictureKind kind) {
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  {
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(72);  // one unit a point
    writer.setCreator("bench");
    QPainter painter(&writer);
    QFont plain(QStringLiteral("Arial"));
    plain.setPointSizeF(10);
    QFont bold = plain;
    bold.setBold(true);
    for (int p = 1; p <= kPages; ++p) {
      if (p > 1) writer.newPage();
      painter.setPen(Qt::black);
      for (int i = 0; i < kTexts; ++i) {
        painter.setFont(i == 0 ? bold : plain);
        const String text = TextOf(p, i);
        painter.drawText(QPointF(TextX(i), TextY(i)),
                         QString::fromUtf16(text.data(), qsizetype(text.size())));
      }
      for (const Box& b : kBoxes) {
        const QColor colour(b.Colour.Red, b.Colour.Green, b.Colour.Blue);
        if (b.Filled) {
          painter.fillRect(QRectF(b.X, b.Y, b.W, b.H), colour);
        } else {
          painter.setPen(QPen(colour, 1));
          painter.setBrush(Qt::NoBrush);
          painter.drawRect(QRectF(b.X, b.Y, b.W, b.H));
        }
      }
      painter.setPen(QPen(Qt::black, 1));
      for (const Line& l : kLines) painter.drawLine(QPointF(l.X, l.Y), QPointF(l.X + l.W, l.Y));
      painter.drawImage(QRectF(kPictureLeft, kPictureTop, kPictureSize, kPictureSize), Pictures(kind)[size_t(p - 1)]);
    }
    painter.end();
  }
  const QByteArray& bytes = buffer.data();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// ---- checks outside the timed part ----

// The words of a text, one blank between them.
std::string Words(const std::string& text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

struct Checked {
  bool Ok = false;
  std::string Pages[3];
};

Checked Check(const std::vector<uint8_t>& file, const char* name) {
  Checked out;
  const std::string path = std::string("/tmp/bench_report_pdf_") + name + ".pdf";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }
  const std::string info = bxtest::RunCommand("pdfinfo '" + path + "' 2>&1");
  const bool pages = info.find("Pages:           1000\n") != std::string::npos;
  const int wanted[3] = {1, 500, 1000};
  bool text = true;
  for (int k = 0; k < 3; ++k) {
    const std::string n = std::to_string(wanted[k]);
    out.Pages[k] = Words(bxtest::RunCommand("pdftotext -enc UTF-8 -f " + n + " -l " + n + " '" + path + "' - 2>&1"));
    const String first = TextOf(wanted[k], 1);
    text = text && out.Pages[k].find(os::StringToUtf8(first)) != std::string::npos;
  }
  out.Ok = pages && text;
  if (!out.Ok) std::fprintf(stderr, "%s: pages %d, text %d\n%s\n", name, int(pages), int(text), info.c_str());
  if (!std::getenv("BENCH_PDF_KEEP")) std::remove(path.c_str());
  return out;
}

// Both sides' texts of the checked pages agree.
bool SameTexts() {
  static const bool same = [] {
    const Checked ours = Check(FilterDocument(fhNoEmbedding, kFlat), "filter");
    const Checked qt = Check(QtDocument(kFlat), "qt");
    bool agree = ours.Ok && qt.Ok;
    for (int k = 0; k < 3; ++k)
      if (ours.Pages[k] != qt.Pages[k]) {
        std::fprintf(stderr, "page text differs:\nfilter: %s\nqt:     %s\n", ours.Pages[k].c_str(), qt.Pages[k].c_str());
        agree = false;
      }
    return agree;
  }();
  return same;
}

void Report(benchmark::State& state, int64_t bytes) {
  state.counters["pages_per_s"] =
      benchmark::Counter(double(kPages) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes_per_page"] = double(bytes) / kPages;
}

void FilterPdf(benchmark::State& state, TFontHandling handling) {
  TheEngine();
  const auto kind = PictureKind(state.range(0));
  if (!SameTexts() || !Check(FilterDocument(handling, kind), "filter_mode").Ok) {
    state.SkipWithError("the filter's file failed its check");
    return;
  }
  int64_t bytes = 0;
  for (auto _ : state) {
    const std::vector<uint8_t> file = FilterDocument(handling, kind);
    bytes = int64_t(file.size());
    benchmark::DoNotOptimize(file.data());
  }
  Report(state, bytes);
}

void FilterNoEmbedding(benchmark::State& state) { FilterPdf(state, fhNoEmbedding); }
void FilterAutoEmbed(benchmark::State& state) { FilterPdf(state, fhAutoEmbed); }

void QPdfWriterPeer(benchmark::State& state) {
  TheEngine();
  const auto kind = PictureKind(state.range(0));
  if (!SameTexts() || !Check(QtDocument(kind), "qt_picture").Ok) {
    state.SkipWithError("the two files' texts differ, or Qt's file failed its check");
    return;
  }
  int64_t bytes = 0;
  for (auto _ : state) {
    const std::vector<uint8_t> file = QtDocument(kind);
    bytes = int64_t(file.size());
    benchmark::DoNotOptimize(file.data());
  }
  Report(state, bytes);
}

// The argument is the picture kind: 0 flat colours, 1 a gradient.
BENCHMARK(FilterNoEmbedding)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(kFlat)->Arg(kGradient);
BENCHMARK(FilterAutoEmbed)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(kFlat)->Arg(kGradient);
BENCHMARK(QPdfWriterPeer)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(kFlat)->Arg(kGradient);

}  // namespace

BENCHMARK_MAIN();
