// Shared pieces of the report surface and printable tests: a fixture with
// the engine started on metric defaults and a fake 600-dpi printer, a filter
// that keeps what it is handed, runs of one page on the report printer, and
// a reader of the drawing records of a recorded page.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "platform/graphics/GfxEmf.h"
#include "platform/graphics/GfxFakePrinter.h"
#include "platform/graphics/GfxMetafile.h"
#include "platform/graphics/GfxScreen.h"
#include "report/engine/BrisaRpt.h"
#include "report/engine/BxCtrls.h"
#include "report/engine/BxPrntr.h"
#include "report/engine/BxStartup.h"
#include "report/engine/tests/BxPageImages.h"
#include "report/engine/tests/BxTestSupport.h"

namespace bxtest {

// One drawing record: its type and its 32-bit words after type and size.
struct EmfOp {
  uint32_t Type = 0;
  std::vector<int32_t> Words;
  int32_t operator[](size_t i) const { return i < Words.size() ? Words[i] : 0; }
};

// The records that draw or clip, in order.
inline std::vector<EmfOp> DrawingOps(const TMetafile& page) {
  using namespace emf;
  static const uint32_t kKinds[] = {EMR_RECTANGLE,  EMR_ELLIPSE,       EMR_ROUNDRECT,         EMR_MOVETOEX,
                                    EMR_LINETO,     EMR_BITBLT,        EMR_STRETCHDIBITS,     EMR_INTERSECTCLIPRECT,
                                    EMR_EXTSELECTCLIPRGN};
  std::vector<EmfOp> ops;
  page.EnumerateRecords([&](const TEmfRecord& r) {
    for (uint32_t kind : kKinds)
      if (r.Type == kind) {
        EmfOp op{r.Type, {}};
        for (size_t at = 8; at + 4 <= r.Bytes.size(); at += 4) {
          int32_t w;
          std::memcpy(&w, r.Bytes.data() + at, 4);
          op.Words.push_back(w);
        }
        ops.push_back(std::move(op));
      }
    return true;
  });
  return ops;
}

inline std::vector<EmfOp> OpsOfType(const std::vector<EmfOp>& ops, uint32_t type) {
  std::vector<EmfOp> out;
  for (const EmfOp& op : ops)
    if (op.Type == type) out.push_back(op);
  return out;
}

// What a filter was handed, copied at once (the frame's shapes are
// temporary).
struct HandedGraphic {
  double X = 0, Y = 0;
  TControl* Control = nullptr;
  int Shape = -1;  // TBxShapeType of a shape, -1 for anything else
  int Left = 0, Top = 0, Width = 0, Height = 0;
  int PenWidth = 0;
  TPenStyle PenStyle = psSolid;
  TColor PenColor = 0;
  TBrushStyle BrushStyle = bsSolid;
  TColor BrushColor = 0;
};

// A band as far as sizes, zoom and alignment go: a panel that is not a report.
class StandInBand : public TBxBasePanel {
 public:
  using TBxBasePanel::TBxBasePanel;
  TCustomBrisaRep* Report = nullptr;
  TBxBandSize Size{this};
  TCustomBrisaRep* PanelReport() const override { return Report; }
  TBxUnitBase* PanelSize() const override { return const_cast<TBxBandSize*>(&Size); }
};

class RecordingFilter : public TBxExportFilter {
 public:
  std::vector<HandedGraphic> Graphics;
  void AcceptGraphic(double x, double y, TControl* control) override {
    HandedGraphic g;
    g.X = x, g.Y = y, g.Control = control;
    g.Left = control->Left(), g.Top = control->Top(), g.Width = control->Width(), g.Height = control->Height();
    if (auto* shape = dynamic_cast<TBxShape*>(control)) {
      g.Shape = shape->Shape();
      g.PenWidth = shape->Pen()->Width();
      g.PenStyle = shape->Pen()->Style();
      g.PenColor = shape->Pen()->Color();
      g.BrushStyle = shape->Brush()->Style();
      g.BrushColor = shape->Brush()->Color();
    }
    Graphics.push_back(g);
  }
};

class ReportFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQt();
    gfx::SetScreenPixelsPerInch(96);
    BxEngineStartup();
    bx::StartUnits(TBxLocaleFacts{});
    backEnd_ = std::make_shared<TFakePrinterBackEnd>();
    TFakePrinterDevice laser = TFakePrinterBackEnd::LaserPrinter(u"Laser");
    laser.Defaults.dmPaperSize = DMPAPER_A4;
    laser.OffsetX = laser.OffsetY = 0;
    backEnd_->Devices.push_back(laser);
    old_ = SetPrinter(std::make_unique<TPrinter>(backEnd_));
  }
  void TearDown() override {
    SetPrinter(std::move(old_));
    bx::StartUnits(bx::SystemLocaleFacts());
    BxEngineShutdown();
    gfx::SetScreenPixelsPerInch(96);
  }

  // One page of `report` on a new printer (to metafiles, or to the fake
  // 600-dpi printer): `print` runs with the page open and every printable
  // placed on the report prepared. Answers the recorded page.
  std::unique_ptr<TMetafile> RunPage(TCustomBrisaRep& report, bool toPrinter, const std::function<void()>& print) {
    report.SetBxPrinter(std::make_unique<TBxPrinter>(&report));
    TBxPrinter& printer = *report.BxPrinter();
    if (toPrinter) printer.SetDestination(bxdPrinter);
    printer.BeginDoc();
    printer.NewPage();
    std::vector<TBxPrintable*> printables;
    for (int i = 0; i < report.ControlCount(); ++i)
      if (auto* p = dynamic_cast<TBxPrintable*>(report.Controls(i))) printables.push_back(p);
    for (TBxPrintable* p : printables) p->Prepare();
    print();
    for (TBxPrintable* p : printables) p->Unprepare();
    printer.EndDoc();
    if (!toPrinter) return printer.GetPage(1);
    if (backEnd_->Jobs.empty() || backEnd_->Jobs.back()->Pages.empty()) return nullptr;
    return std::unique_ptr<TMetafile>(
        static_cast<TMetafile*>(backEnd_->Jobs.back()->Pages.front()->Clone().release()));
  }

  std::shared_ptr<TFakePrinterBackEnd> backEnd_;
  std::unique_ptr<TPrinter> old_;
};

}  // namespace bxtest
