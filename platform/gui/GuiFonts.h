// Fonts as the platform's windows describe them: a face name, a size in
// points or a height in pixels, a style and a colour.
//
// The register names Windows faces (Times New Roman, Arial, MS Sans Serif,
// Small Fonts) that a Debian machine does not have. `MapFontFamily` turns them
// into installed faces with the same metrics (the Liberation family), so text
// keeps the width the windows were laid out for. Screen geometry is fixed at
// 96 pixels per inch, as the window definitions assume.
//
// This unit belongs with the graphics layer; it stands here until that layer
// exists and only Qt Gui is used, so it can move unchanged.
#pragma once

#include <functional>

#include <QFont>

#include "platform/gui/GuiColors.h"
#include "platform/os/SetOf.h"
#include "platform/os/OsString.h"

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = os::SetOf<TFontStyle>;

namespace gui {

constexpr int kScreenPixelsPerInch = 96;

// The installed face that stands in for `name`; names without a stand-in are
// returned as they are (fontconfig then picks its own substitute).
String MapFontFamily(const String& name);

}  // namespace gui

class TFont {
 public:
  TFont();

  const String& Name() const { return name_; }
  void SetName(const String& name);
  // Size in points; derived from Height at 96 pixels per inch.
  int Size() const;
  void SetSize(int points);
  // Negative: character height in pixels (without internal leading).
  // Positive: cell height in pixels (with it). 0: the default size.
  int Height() const { return height_; }
  void SetHeight(int pixels);
  TFontStyles Style() const { return style_; }
  void SetStyle(TFontStyles style);
  TColor Color() const { return color_; }
  void SetColor(TColor color);

  void Assign(const TFont& other);
  bool operator==(const TFont& other) const;

  // Runs after every change; the control that owns the font re-applies it.
  void SetOnChange(std::function<void()> handler) { on_change_ = std::move(handler); }

  QFont ToQFont() const;

 private:
  void Changed();

  String name_;
  int height_;
  TFontStyles style_;
  TColor color_ = clWindowText;
  std::function<void()> on_change_;
};
