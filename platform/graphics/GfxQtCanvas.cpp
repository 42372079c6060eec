#include "platform/graphics/GfxQtCanvas.h"

#include <QCoreApplication>
#include <QGlyphRun>
#include <QImage>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>
#include <cmath>
#include <map>

#include "platform/graphics/GfxText.h"

namespace {

constexpr double kLargestCachedGlyph = 256;

QColor Rgb(TColor c) { return gfx::ColorToQColor(gfx::ColorToRGB(c)); }

QRect ToQRect(const TRect& r) {
  TRect n = NormalizedRect(r);
  return QRect(n.Left, n.Top, n.Width(), n.Height());
}

// Raw fonts by file and size, one cache per thread: Qt's font engines and
// the FreeType faces under them belong to the thread that made them, and
// two threads drawing with one engine corrupt its glyph cache. Each file is
// read once per thread; its sizes are clones that share the file's data,
// and a thread keeps at most `kMaxSizes` of them (sizes come from outside
// metafiles too), so the cache stays small whatever is drawn.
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

  QRawFont Get(const gfx::TFontInstance& font) {
    FileKey file{font.File().Path(), font.File().FaceIndex()};
    int64_t size = std::llround(font.EmPixels() * 64);
    auto it = fonts_->sized.find({file, size});
    if (it != fonts_->sized.end()) return it->second;
    auto base = fonts_->files.find(file);
    if (base == fonts_->files.end())
      base = fonts_->files.emplace(file, QRawFont(QString::fromStdString(file.first), font.EmPixels())).first;
    QRawFont raw = base->second;
    raw.setPixelSize(font.EmPixels());
    if (fonts_->sized.size() >= kMaxSizes) fonts_->sized.clear();
    fonts_->sized.emplace(std::make_pair(file, size), raw);
    return raw;
  }

 private:
  static constexpr size_t kMaxSizes = 64;
  using FileKey = std::pair<std::string, int>;
  struct Fonts {
    std::map<FileKey, QRawFont> files;
    std::map<std::pair<FileKey, int64_t>, QRawFont> sized;
  };
  Fonts* fonts_ = new Fonts();
};

QRawFont RawFontFor(const gfx::TFontInstance& font) {
  thread_local RawFontCache cache;
  return cache.Get(font);
}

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
  QRegion added;
  const QTransform& t = painter_->worldTransform();
  for (const TRect& r : rects) added += t.mapRect(ToQRect(r));
  if (mode == RGN_COPY && rects.empty()) {
    clip_.reset();
    painter_->setClipping(false);
    return;
  }
  QRegion all(0, 0, painter_->device()->width(), painter_->device()->height());
  QRegion current = clip_ ? *clip_ : all;
  switch (mode) {
    case RGN_AND: current &= added; break;
    case RGN_OR: current |= added; break;
    case RGN_XOR: current ^= added; break;
    case RGN_DIFF: current -= added; break;
    default: current = added; break;
  }
  clip_ = current;
  QTransform saved = painter_->worldTransform();
  painter_->setWorldTransform(QTransform());
  painter_->setClipRegion(current, Qt::ReplaceClip);
  painter_->setWorldTransform(saved);
}

void TQtCanvas::OnSaveDC() {
  painter_->save();
  saved_clips_.push_back(clip_);
}

void TQtCanvas::OnRestoreDC(int count) {
  for (int i = 0; i < count && !saved_clips_.empty(); ++i) {
    painter_->restore();
    clip_ = saved_clips_.back();
    saved_clips_.pop_back();
  }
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
  painter_->drawLine(QPoint(from.X, from.Y), QPoint(x, y));
  SetPenPosInternal(TPoint{x, y});
}

void TQtCanvas::Rectangle(int left, int top, int right, int bottom) {
  TRect r = NormalizedRect(TRect{left, top, right, bottom});
  if (r.IsEmpty()) return;
  ApplyPen();
  ApplyBrush();
  if (!HasPen()) {
    painter_->fillRect(ToQRect(r), painter_->brush());
    return;
  }
  painter_->drawRect(QRectF(r.Left, r.Top, r.Width() - 1, r.Height() - 1));
}

void TQtCanvas::Ellipse(int left, int top, int right, int bottom) {
  TRect r = NormalizedRect(TRect{left, top, right, bottom});
  if (r.IsEmpty()) return;
  ApplyPen();
  ApplyBrush();
  painter_->drawEllipse(QRectF(r.Left, r.Top, r.Width() - 1, r.Height() - 1));
}

void TQtCanvas::RoundRect(int left, int top, int right, int bottom, int cw, int ch) {
  TRect r = NormalizedRect(TRect{left, top, right, bottom});
  if (r.IsEmpty()) return;
  ApplyPen();
  ApplyBrush();
  painter_->drawRoundedRect(QRectF(r.Left, r.Top, r.Width() - 1, r.Height() - 1), std::abs(cw) / 2.0,
                            std::abs(ch) / 2.0);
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
  painter_->drawPolyline(poly);
}

void TQtCanvas::Polygon(const std::vector<TPoint>& points) {
  if (points.size() < 2) return;
  ApplyPen();
  ApplyBrush();
  QPolygon poly;
  poly.reserve(qsizetype(points.size()));
  for (const TPoint& p : points) poly << QPoint(p.X, p.Y);
  painter_->drawPolygon(poly, PolyFillMode() == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
}

void TQtCanvas::PolyBezier(const std::vector<TPoint>& points) {
  if (points.size() < 4) return;
  ApplyPen();
  QPainterPath path(QPointF(points[0].X, points[0].Y));
  for (size_t i = 1; i + 2 < points.size(); i += 3)
    path.cubicTo(QPointF(points[i].X, points[i].Y), QPointF(points[i + 1].X, points[i + 1].Y),
                 QPointF(points[i + 2].X, points[i + 2].Y));
  painter_->strokePath(path, painter_->pen());
}

void TQtCanvas::ExtTextOut(int x, int y, uint32_t options, const TRect* rect, std::u16string_view text,
                           const int* dx) {
  TTextRun run;
  LayoutText(x, y, options, text, dx, run);
  if (rect && (options & ETO_OPAQUE)) painter_->fillRect(ToQRect(*rect), Rgb(BkColor()));
  if (text.empty()) return;
  painter_->save();
  if (rect && (options & ETO_CLIPPED)) painter_->setClipRect(ToQRect(*rect), Qt::IntersectClip);
  if (run.Angle != 0) {
    painter_->translate(run.Reference.X, run.Reference.Y);
    painter_->rotate(-run.Angle);
    painter_->translate(-run.Reference.X, -run.Reference.Y);
  }
  if (BkMode() == OPAQUE) painter_->fillRect(ToQRect(run.Cell), Rgb(BkColor()));
  painter_->setPen(Rgb(TextColor()));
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
    QRawFont raw = RawFontFor(fi);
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
    } else if (device_em > kLargestCachedGlyph || !std::isfinite(device_em)) {
      QPainterPath path;
      for (qsizetype i = 0; i < glyphs.size(); ++i) path.addPath(raw.pathForGlyph(glyphs[i]).translated(positions[i]));
      painter_->fillPath(path, Rgb(TextColor()));
    } else {
      QGlyphRun glyph_run;
      glyph_run.setRawFont(raw);
      glyph_run.setGlyphIndexes(glyphs);
      glyph_run.setPositions(positions);
      glyph_run.setUnderline(fi.LogFont().Underline != 0);
      glyph_run.setStrikeOut(fi.LogFont().StrikeOut != 0);
      painter_->drawGlyphRun(QPointF(0, 0), glyph_run);
    }
  }
  painter_->restore();
  pen_dirty_ = brush_dirty_ = true;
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
  if (rop == BLACKNESS || rop == WHITENESS) {
    painter_->fillRect(target.normalized(), rop == BLACKNESS ? Qt::black : Qt::white);
    return;
  }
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
  painter_->drawImage(target, image, source);
  painter_->restore();
  painter_->setRenderHint(QPainter::SmoothPixmapTransform, false);
}
