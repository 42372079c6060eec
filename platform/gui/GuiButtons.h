// Bitmap buttons and speed buttons.
//
// A glyph is a picture strip of NumGlyphs images (up, disabled, ...); the
// first is shown. A glyph without transparency of its own is transparent where
// it has the colour of its bottom-left pixel, as on the platform.
// A speed button never takes the focus: clicking it leaves the focus where it
// was, so the search box keeps its text cursor.
#pragma once

#include <QPixmap>

#include "platform/graphics/GfxPictures.h"
#include "platform/gui/GuiStdCtrls.h"

class QToolButton;

enum TBitBtnKind { bkCustom, bkOK, bkCancel, bkHelp, bkYes, bkNo, bkClose, bkAbort, bkRetry, bkIgnore, bkAll };
enum TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };

namespace gui {
// The first image of a glyph strip, with the platform's transparency rule.
QPixmap GlyphPixmap(const QImage& strip, int numGlyphs);
}  // namespace gui

class TBitBtn : public TButton {
 public:
  explicit TBitBtn(TComponent* owner);

  TPicture* Glyph() { return &glyph_; }
  int NumGlyphs() const { return num_glyphs_; }
  void SetNumGlyphs(int n);
  TBitBtnKind Kind() const { return kind_; }
  // Sets the modal result the kind stands for; a kind's stock glyph is shown
  // while Glyph is empty.
  void SetKind(TBitBtnKind kind);
  TButtonLayout Layout() const { return layout_; }
  void SetLayout(TButtonLayout layout);

  // bkClose closes the form instead of running OnClick, as on the platform.
  void Click() override;

 private:
  void ApplyGlyph();

  TPicture glyph_;
  int num_glyphs_ = 1;
  TBitBtnKind kind_ = bkCustom;
  TButtonLayout layout_ = blGlyphLeft;
};

class TSpeedButton : public TGraphicControl {
 public:
  explicit TSpeedButton(TComponent* owner);

  String Caption() const;
  void SetCaption(const String& caption);
  TPicture* Glyph() { return &glyph_; }
  int NumGlyphs() const { return num_glyphs_; }
  void SetNumGlyphs(int n);
  bool Flat() const;
  void SetFlat(bool value);
  int GroupIndex() const { return group_index_; }
  void SetGroupIndex(int index);
  bool Down() const;
  void SetDown(bool value);
  bool AllowAllUp() const { return allow_all_up_; }
  void SetAllowAllUp(bool value) { allow_all_up_ = value; }

  QToolButton* Button() const { return button_; }

 protected:
  bool WantsMouseClicks() const override { return false; }
  void ApplyColor() override {}

 private:
  void ApplyGlyph();
  void Pressed();

  QToolButton* button_;
  TPicture glyph_;
  int num_glyphs_ = 1;
  int group_index_ = 0;
  bool allow_all_up_ = false;
};
