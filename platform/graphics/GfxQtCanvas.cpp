#include "platform/graphics/GfxQtCanvas.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QImage>
#include <QPagedPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "platform/graphics/GfxText.h"

namespace {

constexpr double kLargestCachedGlyph = 256;

QColor Rgb(TColor c) { return gfx::ColorToQColor(gfx::ColorToRGB(c)); }

QRect ToQRect(const TRect& r) {
  TRect n = NormalizedRect(r);
  return QRect(n.Left, n.Top, n.Width(), n.Height());
}

// The font file loaded again through Qt's font database, whose engines
// know their file. Qt's PDF writer (under the PDF-file printer and the
// system's printers alike) embeds only such fonts, with a map from glyphs
// back to characters; a font loaded from bytes, as a raw font is, comes
// out as outlines that no reader can search or copy. The twin is taken
// only when its tables are the file's own; otherwise the text stays
// outlines.
QRawFont EmbeddableTwin(const std::string& path, const QRawFont& fromFile) {
  static std::mutex mutex;
  static auto* added = new std::map<std::string, int>();
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!added->count(path)) (*added)[path] = QFontDatabase::addApplicationFont(QString::fromStdString(path));
  }
  QFont font(fromFile.familyName());
  font.setStyleName(fromFile.styleName());
  font.setPixelSize(std::max(1, int(std::lround(fromFile.pixelSize()))));
  font.setStyleStrategy(QFont::NoFontMerging);
  font.setHintingPreference(QFont::PreferNoHinting);
  QRawFont twin = QRawFont::fromFont(font);
  if (!twin.isValid() || twin.fontTable("head") != fromFile.fontTable("head") ||
      twin.fontTable("name") != fromFile.fontTable("name"))
    return fromFile;
  return twin;
}

// Raw fonts by file and size, one cache per thread: Qt's font engines and
// the FreeType faces under them belong to the thread that made them, and
// two threads drawing with one engine corrupt its glyph cache. Each file is
// read once per thread; its sizes are clones that share the file's data,
// and a thread keeps at most `kMaxSizes` of them (sizes come from outside
// metafiles too), so the cache stays small whatever is drawn. Fonts for
// devices that keep text as text are the embeddable twins.
class RawFontCache {
 public:
  ~RawFontCache() {
    // A worker thread ends before its font engines do, and frees the fonts
    // here. After the application has gone (the main thread at exit) the
    // engines are gone too: the fonts are left to the process's end.
    if (QCoreApplication::instance()) {
      delete fonts_;
    } else {
      static auto* left = new std::vector<Fonts*>();
      left->push_back(fonts_);
    }
  }

  QRawFont Get(const gfx::TFontInstance& font, bool embeddable) {
    FileKey file{font.File().Path(), font.File().FaceIndex(), embeddable};
    int64_t size = std::llround(font.EmPixels() * 64);
    auto it = fonts_->sized.find({file, size});
    if (it != fonts_->sized.end()) return it->second;
    auto base = fonts_->files.find(file);
    if (base == fonts_->files.end()) {
      QRawFont raw(QString::fromStdString(font.File().Path()), font.EmPixels());
      if (embeddable) raw = EmbeddableTwin(font.File().Path(), raw);
      base = fonts_->files.emplace(file, raw).first;
    }
    QRawFont raw = base->second;
    raw.setPixelSize(font.EmPixels());
    if (fonts_->sized.size() >= kMaxSizes) fonts_->sized.clear();
    fonts_->sized.emplace(std::make_pair(file, size), raw);
    return raw;
  }

 private:
  static constexpr size_t kMaxSizes = 64;
  using FileKey = std::tuple<std::string, int, bool>;
  struct Fonts {
    std::map<FileKey, QRawFont> files;
    std::map<std::pair<FileKey, int64_t>, QRawFont> sized;
  };
  Fonts* fonts_ = new Fonts();
};

QRawFont RawFontFor(const gfx::TFontInstance& font, bool embeddable = false) {
  thread_local RawFontCache cache;
  return cache.Get(font, embeddable);
}

// The union of many rectangles. Added one by one to a growing region they
// cost time in the square of their number (20,000 took seconds); sorted
// and merged pairwise up a balanced tree, each takes part in a logarithmic
// number of merges of neighbouring, mostly small regions.
QRegion UnionOf(std::vector<QRect> rects) {
  std::erase_if(rects, [](const QRect& r) { return r.isEmpty(); });
  if (rects.empty()) return QRegion();
  std::sort(rects.begin(), rects.end(), [](const QRect& a, const QRect& b) {
    return a.top() != b.top() ? a.top() < b.top() : a.left() < b.left();
  });
  std::vector<QRegion> level(rects.begin(), rects.end());
  while (level.size() > 1) {
    size_t kept = 0;
    for (size_t i = 0; i < level.size(); i += 2)
      level[kept++] = i + 1 < level.size() ? level[i].united(level[i + 1]) : level[i];
    level.resize(kept);
  }
  return level[0];
}

// Qt's composition mode for each binary raster operation, indexed by its
// truth table (bit source * 2 + destination).
constexpr QPainter::CompositionMode kRasterModes[16] = {
    QPainter::RasterOp_ClearDestination,            // 0
    QPainter::RasterOp_NotSourceAndNotDestination,  // ~(s | d)
    QPainter::RasterOp_NotSourceAndDestination,     // ~s & d
    QPainter::RasterOp_NotSource,                   // ~s
    QPainter::RasterOp_SourceAndNotDestination,     // s & ~d
    QPainter::RasterOp_NotDestination,              // ~d
    QPainter::RasterOp_SourceXorDestination,        // s ^ d
    QPainter::RasterOp_NotSourceOrNotDestination,   // ~(s & d)
    QPainter::RasterOp_SourceAndDestination,        // s & d
    QPainter::RasterOp_NotSourceXorDestination,     // ~(s ^ d)
    QPainter::CompositionMode_Destination,          // d
    QPainter::RasterOp_NotSourceOrDestination,      // ~s | d
    QPainter::CompositionMode_SourceOver,           // s
    QPainter::RasterOp_SourceOrNotDestination,      // s | ~d
    QPainter::RasterOp_SourceOrDestination,         // s | d
    QPainter::RasterOp_SetDestination,              // 1
};
constexpr unsigned kTableBlack = 0b0000, kTableNotSource = 0b0011, kTableDestination = 0b1010,
                   kTableSource = 0b1100, kTableWhite = 0b1111;

bool HasStrongRtl(std::u16string_view text) {
  for (char16_t c : text)
    if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFEFC)) return true;
  return false;
}

}  // namespace

TQtCanvas::TQtCanvas(QPaintDevice* device, const gfx::TDeviceCaps& caps)
    : TCanvas(caps), own_painter_(std::make_unique<QPainter>(device)) {
  painter_ = own_painter_.get();
  Begin();
}

TQtCanvas::TQtCanvas(QPainter* painter, const gfx::TDeviceCaps& caps) : TCanvas(caps), painter_(painter) {
  Begin();
}

TQtCanvas::~TQtCanvas() { End(); }

void TQtCanvas::Begin() {
  painter_->setRenderHint(QPainter::Antialiasing, false);
  painter_->setRenderHint(QPainter::TextAntialiasing, true);
  painter_->setRenderHint(QPainter::SmoothPixmapTransform, false);
}

void TQtCanvas::End() {
  if (own_painter_ && own_painter_->isActive()) own_painter_->end();
}

bool TQtCanvas::NewPage() {
  if (!painter_->isActive()) return false;
  auto* paged = dynamic_cast<QPagedPaintDevice*>(painter_->device());
  return paged && paged->newPage();
}

gfx::TDeviceCaps TQtCanvas::CapsOf(QPaintDevice* device) {
  gfx::TDeviceCaps caps;
  caps.DpiX = device->logicalDpiX() > 0 ? device->logicalDpiX() : 96;
  caps.DpiY = device->logicalDpiY() > 0 ? device->logicalDpiY() : 96;
  caps.WidthPixels = device->width();
  caps.HeightPixels = device->height();
  caps.WidthMM = device->widthMM();
  caps.HeightMM = device->heightMM();
  caps.PhysicalWidth = caps.WidthPixels;
  caps.PhysicalHeight = caps.HeightPixels;
  return caps;
}

void TQtCanvas::SetTransform(const TXForm& x) {
  TCanvas::SetTransform(x);
  painter_->setWorldTransform(QTransform(x.eM11, x.eM12, x.eM21, x.eM22, x.eDx, x.eDy));
}

void TQtCanvas::SelectClipRects(const std::vector<TRect>& rects, int mode) {
  if (mode == RGN_COPY && rects.empty()) {
    SetClip(clips_.meta);
    return;
  }
  std::vector<QRect> mapped;
  mapped.reserve(rects.size());
  const QTransform& t = painter_->worldTransform();
  for (const TRect& r : rects) mapped.push_back(t.mapRect(ToQRect(r)));
  QRegion added = UnionOf(std::move(mapped));
  QRegion current = clips_.clip ? *clips_.clip : QRegion(0, 0, painter_->device()->width(), painter_->device()->height());
  switch (mode) {
    case RGN_AND: current &= added; break;
    case RGN_OR: current |= added; break;
    case RGN_XOR: current ^= added; break;
    case RGN_DIFF: current -= added; break;
    default: current = added; break;
  }
  if (clips_.meta) current &= *clips_.meta;
  SetClip(current);
}

void TQtCanvas::SetMetaClip() { clips_.meta = clips_.clip; }

void TQtCanvas::SetClip(const std::optional<QRegion>& clip) {
  clips_.clip = clip;
  if (!clip) {
    painter_->setClipping(false);
    return;
  }
  // The region is in device pixels: set it without the world transform.
  QTransform saved = painter_->worldTransform();
  painter_->setWorldTransform(QTransform());
  painter_->setClipRegion(*clip, Qt::ReplaceClip);
  painter_->setWorldTransform(saved);
}

void TQtCanvas::OnSaveDC() {
  painter_->save();
  saved_clips_.push_back(clips_);
}

void TQtCanvas::OnRestoreDC(int count) {
  for (int i = 0; i < count && !saved_clips_.empty(); ++i) {
    painter_->restore();
    clips_ = saved_clips_.back();
    saved_clips_.pop_back();
  }
  pen_dirty_ = brush_dirty_ = true;
}

bool TQtCanvas::BeginRop(unsigned table) {
  table &= 0xF;
  if (table == kTableSource) return true;
  if (table == kTableDestination) return false;
  if (painter_->paintEngine()->hasFeature(QPaintEngine::RasterOpModes)) {
    painter_->setCompositionMode(kRasterModes[table]);
    return true;
  }
  // A printer or a PDF file has no destination pixels to combine with:
  // the operations that need none become colours, the others draw as a
  // plain copy.
  auto recolour = [table](QColor c) {
    if (table == kTableBlack) return QColor(Qt::black);
    if (table == kTableWhite) return QColor(Qt::white);
    if (table == kTableNotSource) return QColor(255 - c.red(), 255 - c.green(), 255 - c.blue());
    return c;
  };
  QPen pen = painter_->pen();
  pen.setColor(recolour(pen.color()));
  painter_->setPen(pen);
  QBrush brush = painter_->brush();
  brush.setColor(recolour(brush.color()));
  painter_->setBrush(brush);
  return true;
}

void TQtCanvas::EndRop() {
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
  pen_dirty_ = brush_dirty_ = true;
}

bool TQtCanvas::HasPen() const { return const_cast<TQtCanvas*>(this)->Pen()->Style() != psClear; }

void TQtCanvas::ApplyPen() {
  TPen* pen = Pen();
  if (pen->Style() == psClear) {
    painter_->setPen(Qt::NoPen);
    return;
  }
  QPen q(Rgb(pen->Color()));
  // Widths 0 and 1 are the platform's cosmetic pen: one device pixel.
  q.setWidth(pen->Width() <= 1 ? 0 : pen->Width());
  q.setCapStyle(Qt::RoundCap);
  q.setJoinStyle(Qt::RoundJoin);
  switch (pen->Style()) {
    case psDash: q.setStyle(Qt::DashLine); break;
    case psDot: q.setStyle(Qt::DotLine); break;
    case psDashDot: q.setStyle(Qt::DashDotLine); break;
    case psDashDotDot: q.setStyle(Qt::DashDotDotLine); break;
    default: q.setStyle(Qt::SolidLine); break;
  }
  if (pen->Style() != psSolid && pen->Style() != psInsideFrame) q.setCapStyle(Qt::FlatCap);
  painter_->setPen(q);
  pen_dirty_ = false;
}

void TQtCanvas::ApplyBrush() {
  TBrush* brush = Brush();
  Qt::BrushStyle style = Qt::SolidPattern;
  switch (brush->Style()) {
    case bsClear: style = Qt::NoBrush; break;
    case bsHorizontal: style = Qt::HorPattern; break;
    case bsVertical: style = Qt::VerPattern; break;
    case bsFDiagonal: style = Qt::FDiagPattern; break;
    case bsBDiagonal: style = Qt::BDiagPattern; break;
    case bsCross: style = Qt::CrossPattern; break;
    case bsDiagCross: style = Qt::DiagCrossPattern; break;
    default: break;
  }
  painter_->setBrush(QBrush(Rgb(brush->Color()), style));
  painter_->setBackground(QBrush(Rgb(BkColor())));
  painter_->setBackgroundMode(BkMode() == OPAQUE ? Qt::OpaqueMode : Qt::TransparentMode);
  brush_dirty_ = false;
}

void TQtCanvas::LineTo(int x, int y) {
  ApplyPen();
  TPoint from = PenPos();
  if (BeginRop2()) painter_->drawLine(QPoint(from.X, from.Y), QPoint(x, y));
  EndRop();
  SetPenPosInternal(TPoint{x, y});
}

void TQtCanvas::Rectangle(int left, int top, int right, int bottom) {
  TRect r = NormalizedRect(TRect{left, top, right, bottom});
  if (r.IsEmpty()) return;
  ApplyPen();
  ApplyBrush();
  if (BeginRop2()) {
    if (!HasPen()) {
      painter_->fillRect(ToQRect(r), painter_->brush());
    } else {
      painter_->drawRect(QRectF(r.Left, r.Top, r.Width() - 1, r.Height() - 1));
    }
  }
  EndRop();
}

void TQtCanvas::Ellipse(int left, int top, int right, int bottom) {
  TRect r = NormalizedRect(TRect{left, top, right, bottom});
  if (r.IsEmpty()) return;
  ApplyPen();
  ApplyBrush();
  if (BeginRop2()) painter_->drawEllipse(QRectF(r.Left, r.Top, r.Width() - 1, r.Height() - 1));
  EndRop();
}

void TQtCanvas::RoundRect(int left, int top, int right, int bottom, int cw, int ch) {
  TRect r = NormalizedRect(TRect{left, top, right, bottom});
  if (r.IsEmpty()) return;
  ApplyPen();
  ApplyBrush();
  if (BeginRop2())
    painter_->drawRoundedRect(QRectF(r.Left, r.Top, r.Width() - 1, r.Height() - 1), std::abs(cw) / 2.0,
                              std::abs(ch) / 2.0);
  EndRop();
}

void TQtCanvas::FillRect(const TRect& rect) {
  TRect r = NormalizedRect(rect);
  if (r.IsEmpty()) return;
  ApplyBrush();
  painter_->fillRect(ToQRect(r), painter_->brush());
}

void TQtCanvas::Polyline(const std::vector<TPoint>& points) {
  if (points.size() < 2) return;
  ApplyPen();
  QPolygon poly;
  poly.reserve(qsizetype(points.size()));
  for (const TPoint& p : points) poly << QPoint(p.X, p.Y);
  if (BeginRop2()) painter_->drawPolyline(poly);
  EndRop();
}

void TQtCanvas::Polygon(const std::vector<TPoint>& points) {
  if (points.size() < 2) return;
  ApplyPen();
  ApplyBrush();
  QPolygon poly;
  poly.reserve(qsizetype(points.size()));
  for (const TPoint& p : points) poly << QPoint(p.X, p.Y);
  if (BeginRop2()) painter_->drawPolygon(poly, PolyFillMode() == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
  EndRop();
}

void TQtCanvas::PolyBezier(const std::vector<TPoint>& points) {
  if (points.size() < 4) return;
  ApplyPen();
  QPainterPath path(QPointF(points[0].X, points[0].Y));
  for (size_t i = 1; i + 2 < points.size(); i += 3)
    path.cubicTo(QPointF(points[i].X, points[i].Y), QPointF(points[i + 1].X, points[i + 1].Y),
                 QPointF(points[i + 2].X, points[i + 2].Y));
  if (BeginRop2()) painter_->strokePath(path, painter_->pen());
  EndRop();
}

void TQtCanvas::ExtTextOut(int x, int y, uint32_t options, const TRect* rect, std::u16string_view text,
                           const int* dx) {
  TTextRun run;
  LayoutText(x, y, options, text, dx, run);
  // Text sets every painter state it depends on itself: a shape drawn
  // before leaves its brush, background mode and raster operation behind,
  // and glyphs drawn over an opaque background under a zoom or a turn come
  // out scrambled.
  painter_->save();
  painter_->setWorldTransform(QTransform(Transform().eM11, Transform().eM12, Transform().eM21, Transform().eM22,
                                         Transform().eDx, Transform().eDy));
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter_->setBackgroundMode(Qt::TransparentMode);
  painter_->setBrush(Qt::NoBrush);
  painter_->setPen(QPen(Rgb(TextColor()), 0));
  if (rect && (options & ETO_OPAQUE)) painter_->fillRect(ToQRect(*rect), Rgb(BkColor()));
  if (text.empty()) {
    painter_->restore();
    return;
  }
  if (rect && (options & ETO_CLIPPED)) painter_->setClipRect(ToQRect(*rect), Qt::IntersectClip);
  if (run.Angle != 0) {
    painter_->translate(run.Reference.X, run.Reference.Y);
    painter_->rotate(-run.Angle);
    painter_->translate(-run.Reference.X, -run.Reference.Y);
  }
  if (BkMode() == OPAQUE) painter_->fillRect(ToQRect(run.Cell), Rgb(BkColor()));
  if (run.RightToLeft && HasStrongRtl(text)) {
    DrawTextRtl(run, text);
  } else {
    const gfx::TFontInstance& fi = FontInstance();
    QList<quint32> glyphs;
    QList<QPointF> positions;
    glyphs.reserve(qsizetype(text.size()));
    positions.reserve(qsizetype(text.size()));
    double pen_x = run.OriginX;
    for (size_t i = 0; i < text.size(); ++i) {
      char32_t c = text[i];
      double advance = run.Advances[i];
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        ++i;
        advance += run.Advances[i];
      }
      glyphs.push_back(fi.File().GlyphIndex(c));
      positions.push_back(QPointF(pen_x, run.OriginY));
      pen_x += advance;
    }
    // A device that keeps text as text (a PDF file, a printer) gets fonts
    // it can embed, and every glyph as a glyph, whatever its size.
    bool keeps_text = painter_->paintEngine()->type() != QPaintEngine::Raster;
    QRawFont raw = RawFontFor(fi, keeps_text);
    // Qt caches glyphs as bitmaps; a glyph many hundreds of pixels tall on
    // the device (a huge font, or a metafile scaled far up) is filled as
    // an outline instead, which also keeps the cache small.
    const QTransform& t = painter_->combinedTransform();
    double device_em = fi.EmPixels() * std::sqrt(std::abs(t.determinant()));
    // Glyphs far off the device are dropped before Qt sees them: its glyph
    // positions are fixed-point numbers that far-away coordinates overflow.
    QRectF visible = QRectF(0, 0, painter_->device()->width(), painter_->device()->height())
                         .adjusted(-2 * device_em - 64, -2 * device_em - 64, 2 * device_em + 64, 2 * device_em + 64);
    qsizetype kept = 0;
    for (qsizetype i = 0; i < glyphs.size(); ++i) {
      if (!visible.contains(t.map(positions[i]))) continue;
      glyphs[kept] = glyphs[i];
      positions[kept] = positions[i];
      ++kept;
    }
    glyphs.resize(kept);
    positions.resize(kept);
    if (glyphs.isEmpty()) {
      // Nothing of the run is on the device.
    } else if (!keeps_text && (device_em > kLargestCachedGlyph || !std::isfinite(device_em))) {
      QPainterPath path;
      for (qsizetype i = 0; i < glyphs.size(); ++i) path.addPath(raw.pathForGlyph(glyphs[i]).translated(positions[i]));
      painter_->fillPath(path, Rgb(TextColor()));
    } else {
      QGlyphRun glyph_run;
      glyph_run.setRawFont(raw);
      glyph_run.setGlyphIndexes(glyphs);
      glyph_run.setPositions(positions);
      painter_->drawGlyphRun(QPointF(0, 0), glyph_run);
    }
  }
  DrawTextLines(run);
  painter_->restore();
  pen_dirty_ = brush_dirty_ = true;
}

void TQtCanvas::DrawTextLines(const TTextRun& run) {
  const gfx::TFontInstance& fi = FontInstance();
  bool underline = fi.LogFont().Underline != 0, strike_out = fi.LogFont().StrikeOut != 0;
  if ((!underline && !strike_out) || run.Width == 0) return;
  const gfx::TOutlineMetrics& m = fi.File().Metrics();
  double unit = fi.EmPixels() / m.UnitsPerEm;
  // Whole logical units, but never thinner than one device pixel.
  double scale = std::sqrt(std::abs(painter_->worldTransform().determinant()));
  double least = scale > 0 && std::isfinite(scale) ? 1 / scale : 1;
  auto line = [&](int centre, int thickness) {
    double thick = std::max({std::round(thickness * unit), 1.0, least});
    double top = std::round(run.OriginY - centre * unit - thick / 2);
    double left = std::min(run.OriginX, run.OriginX + run.Width);
    painter_->fillRect(QRectF(left, top, std::abs(run.Width), thick), Rgb(TextColor()));
  };
  if (underline) line(m.UnderlinePosition, m.UnderlineThickness);
  if (strike_out) line(m.StrikeoutPosition, m.StrikeoutSize);
}

void TQtCanvas::DrawTextRtl(const TTextRun& run, std::u16string_view text) {
  // Right-to-left scripts need the bidirectional reordering Qt's layout
  // does; the run keeps its box, and the text is set right-aligned in it.
  QRawFont raw = RawFontFor(FontInstance());
  QFont font(raw.familyName());
  font.setPixelSize(std::max(1, int(std::lround(FontInstance().EmPixels()))));
  QTextLayout layout(gfx::ToQString(text), font);
  QTextOption option;
  option.setTextDirection(Qt::RightToLeft);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  layout.endLayout();
  if (!line.isValid()) return;
  double right = run.OriginX + run.Width;
  layout.draw(painter_, QPointF(right - line.naturalTextWidth(), run.OriginY - line.ascent()));
}

void TQtCanvas::StretchImage(const TRect& dest, const QImage& image, const TRect& src, uint32_t rop,
                             bool monochrome) {
  TRect d = dest;
  if (d.Width() == 0 || d.Height() == 0 || image.isNull()) return;
  QRectF target(d.Left, d.Top, d.Width(), d.Height());
  QRectF source(src.Left, src.Top, src.Width(), src.Height());
  // The operation's truth table over pattern (the brush), source and
  // destination. Those that leave out the pattern or the source are
  // binary operations Qt can apply; those that need all three cannot be
  // expressed, and draw the picture as a plain copy.
  unsigned table = (rop >> 16) & 0xFF;
  if (table == 0x00 || table == 0xFF) {
    painter_->fillRect(target.normalized(), table == 0 ? Qt::black : Qt::white);
    return;
  }
  bool uses_pattern = ((table >> 4) & 0xF) != (table & 0xF);
  bool uses_source = ((table >> 2) & 0x33) != (table & 0x33);
  if (!uses_source) {
    unsigned with_brush = (table & 0x3) | ((table >> 2) & 0xC);
    ApplyBrush();
    if (BeginRop(with_brush)) painter_->fillRect(target.normalized(), painter_->brush());
    EndRop();
    return;
  }
  unsigned with_source = uses_pattern ? kTableSource : (table & 0xF);
  QImage drawn = image;
  if (with_source == kTableNotSource && !painter_->paintEngine()->hasFeature(QPaintEngine::RasterOpModes)) {
    drawn = image.convertToFormat(QImage::Format_RGB32);
    drawn.invertPixels();
    with_source = kTableSource;
  }
  if (!BeginRop(with_source)) return;
  bool smooth = StretchBltMode() == HALFTONE && !monochrome;
  painter_->setRenderHint(QPainter::SmoothPixmapTransform, smooth);
  // A negative extent mirrors the picture, as the platform's stretch does.
  painter_->save();
  QTransform flip;
  if (target.width() < 0 || target.height() < 0) {
    flip.translate(target.center().x(), target.center().y());
    flip.scale(target.width() < 0 ? -1 : 1, target.height() < 0 ? -1 : 1);
    flip.translate(-target.center().x(), -target.center().y());
    painter_->setTransform(flip, true);
    target = target.normalized();
  }
  painter_->drawImage(target, drawn, source);
  painter_->restore();
  EndRop();
  painter_->setRenderHint(QPainter::SmoothPixmapTransform, false);
}
