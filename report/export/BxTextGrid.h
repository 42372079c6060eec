// The character grid both text-grid filter bases keep: a character's width
// and height and the paper's size (0.1 mm), the lines and columns that fit,
// and whether the current page has been processed.
#pragma once

namespace bx {

class TTextGrid {
 public:
  double CharWidth() const { return FCharWidth; }
  double CharHeight() const { return FCharHeight; }
  double PaperWidth() const { return FPaperWidth; }
  double PaperHeight() const { return FPaperHeight; }
  int LineCount() const { return FLineCount; }
  int ColCount() const { return FColCount; }
  bool PageProcessed() const { return FPageProcessed; }

 protected:
  double FCharWidth = 0;
  double FCharHeight = 0;
  double FPaperWidth = 0;
  double FPaperHeight = 0;
  int FLineCount = 0;
  int FColCount = 0;
  bool FPageProcessed = false;
};

}  // namespace bx
