/*
 * Builds button icons from glyph strips and gives bitmap buttons and speed buttons their platform
 * behaviour. GlyphPixmap cuts the first image off a strip and, for an image without alpha, clears
 * every pixel with the bottom-left pixel's colour. Both button classes rebuild their icon through
 * ApplyGlyph, which their constructors hook to the glyph's OnChange and which their setters call
 * again. TBitBtn maps its Kind to a modal result and a stock style icon. TSpeedButton wraps a
 * QToolButton that takes no focus, and keeps buttons sharing a GroupIndex under one parent
 * exclusive.
 */
#include "platform/gui/GuiButtons.h"

#include <QApplication>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include "platform/gui/GuiForms.h"
#include "platform/gui/GuiText.h"

namespace gui {

QPixmap GlyphPixmap(const QImage& strip, int numGlyphs) {
  if (strip.isNull()) return QPixmap();
  int count = std::max(1, numGlyphs);
  // The strip is split evenly by the count: a 64-pixel strip with NumGlyphs 4 gives a 16-pixel
  // glyph. A count below 1 is taken as 1, and a strip narrower than the count falls back to its
  // whole width.
  int width = strip.width() / count;
  if (width <= 0) width = strip.width();
  QImage glyph = strip.copy(0, 0, width, strip.height());
  if (!glyph.hasAlphaChannel()) {
    glyph = glyph.convertToFormat(QImage::Format_ARGB32);
    // The key is the bottom-left pixel's RGB without alpha. Each pixel with that RGB becomes fully
    // transparent (0); the others keep the opaque alpha they got from the ARGB32 conversion.
    QRgb key = glyph.pixel(0, glyph.height() - 1) & 0xFFFFFF;
    for (int y = 0; y < glyph.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(glyph.scanLine(y));
      for (int x = 0; x < glyph.width(); ++x)
        if ((line[x] & 0xFFFFFF) == key) line[x] = 0;
    }
  }
  return QPixmap::fromImage(glyph);
}

}  // namespace gui

// ----------------------------------------------------------------- TBitBtn

TBitBtn::TBitBtn(TComponent* owner) : TButton(owner) {
  // Any change to the picture rebuilds the icon, so a glyph loaded after construction shows
  // without further calls.
  glyph_.SetOnChange([this] { ApplyGlyph(); });
}

void TBitBtn::SetNumGlyphs(int n) {
  // Counts outside 1..4 are clamped, so 0 becomes 1 and 6 becomes 4, before the icon is rebuilt.
  num_glyphs_ = std::clamp(n, 1, 4);
  ApplyGlyph();
}

void TBitBtn::SetKind(TBitBtnKind kind) {
  kind_ = kind;
  // bkCustom, bkHelp and bkClose take the default and clear the modal result; bkClose acts through
  // Click instead.
  switch (kind) {
    case bkOK: SetModalResult(mrOk); break;
    case bkCancel: SetModalResult(mrCancel); break;
    case bkYes: SetModalResult(mrYes); break;
    case bkNo: SetModalResult(mrNo); break;
    case bkAbort: SetModalResult(mrAbort); break;
    case bkRetry: SetModalResult(mrRetry); break;
    case bkIgnore: SetModalResult(mrIgnore); break;
    case bkAll: SetModalResult(mrAll); break;
    default: SetModalResult(mrNone); break;
  }
  ApplyGlyph();
}

void TBitBtn::SetLayout(TButtonLayout layout) {
  layout_ = layout;
  // Only blGlyphRight mirrors the direction, which puts the icon after the text; every other
  // layout gives left to right.
  Button()->setLayoutDirection(layout == blGlyphRight ? Qt::RightToLeft : Qt::LeftToRight);
}

void TBitBtn::ApplyGlyph() {
  QPixmap pixmap = gui::GlyphPixmap(glyph_.Image(), num_glyphs_);
  // A stock icon is used only while Glyph yields no pixmap and the kind is not bkCustom. bkOK
  // keeps the SP_DialogOkButton default set before the switch. The icon size is left to the style
  // here.
  if (pixmap.isNull() && kind_ != bkCustom) {
    QStyle::StandardPixmap sp = QStyle::SP_DialogOkButton;
    switch (kind_) {
      case bkCancel: sp = QStyle::SP_DialogCancelButton; break;
      case bkHelp: sp = QStyle::SP_DialogHelpButton; break;
      case bkYes: sp = QStyle::SP_DialogYesButton; break;
      case bkNo: sp = QStyle::SP_DialogNoButton; break;
      case bkClose: sp = QStyle::SP_DialogCloseButton; break;
      case bkAbort: sp = QStyle::SP_BrowserStop; break;
      case bkRetry: sp = QStyle::SP_BrowserReload; break;
      case bkIgnore: sp = QStyle::SP_DialogDiscardButton; break;
      case bkAll: sp = QStyle::SP_DialogApplyButton; break;
      default: break;
    }
    Button()->setIcon(QApplication::style()->standardIcon(sp));
    return;
  }
  // For bkCustom with no glyph this sets an empty icon, which also removes a stock icon left by an
  // earlier kind.
  Button()->setIcon(QIcon(pixmap));
  if (!pixmap.isNull()) Button()->setIconSize(pixmap.size());
}

void TBitBtn::Click() {
  // A bkClose button on a form closes it and skips TButton::Click, so OnClick does not run. With
  // no parent form it acts as a plain button.
  if (kind_ == bkClose) {
    if (TCustomForm* form = ParentForm()) {
      form->Close();
      return;
    }
  }
  TButton::Click();
}

// ------------------------------------------------------------ TSpeedButton

TSpeedButton::TSpeedButton(TComponent* owner) : TGraphicControl(owner) {
  button_ = new QToolButton;
  button_->setFocusPolicy(Qt::NoFocus);
  button_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  SetWidget(button_);
  SetBounds(0, 0, 23, 22);
  glyph_.SetOnChange([this] { ApplyGlyph(); });
  // The click is run inside gui::Guarded, so an exception from Pressed or OnClick goes there and
  // not back into Qt's event loop.
  QObject::connect(button_, &QToolButton::clicked,
                   [this] { gui::Guarded(this, [this] { Pressed(); }); });
}

String TSpeedButton::Caption() const { return gfx::FromQString(button_->text()); }

void TSpeedButton::SetCaption(const String& caption) {
  button_->setText(gfx::ToQString(caption));
  // A caption change can switch between text only, icon only and text beside icon, so the glyph is
  // applied again.
  ApplyGlyph();
}

void TSpeedButton::SetNumGlyphs(int n) {
  num_glyphs_ = std::clamp(n, 1, 4);
  ApplyGlyph();
}

bool TSpeedButton::Flat() const { return button_->autoRaise(); }
void TSpeedButton::SetFlat(bool value) { button_->setAutoRaise(value); }

bool TSpeedButton::Down() const { return button_->isChecked(); }

void TSpeedButton::SetDown(bool value) {
  // With GroupIndex 0 the call does nothing, and Down stays false.
  if (group_index_ == 0) return;  // only grouped speed buttons stay down
  button_->setCheckable(true);
  button_->setChecked(value);
  if (value && Parent()) {
    // Only siblings under the same parent with the same GroupIndex are released. They are
    // unchecked directly on their QToolButton, so their SetDown and Click do not run.
    for (int i = 0; i < Parent()->ControlCount(); ++i) {
      auto* other = dynamic_cast<TSpeedButton*>(Parent()->Controls(i));
      if (other && other != this && other->group_index_ == group_index_)
        other->button_->setChecked(false);
    }
  }
}

void TSpeedButton::ApplyGlyph() {
  QPixmap pixmap = gui::GlyphPixmap(glyph_.Image(), num_glyphs_);
  button_->setIcon(QIcon(pixmap));
  if (!pixmap.isNull()) button_->setIconSize(pixmap.size());
  bool has_text = !button_->text().isEmpty();
  // No pixmap gives text only, a pixmap with a caption gives text beside the icon, and a pixmap
  // alone gives the icon only.
  button_->setToolButtonStyle(pixmap.isNull()   ? Qt::ToolButtonTextOnly
                              : has_text        ? Qt::ToolButtonTextBesideIcon
                                                : Qt::ToolButtonIconOnly);
}

void TSpeedButton::SetGroupIndex(int index) {
  group_index_ = index;
  // A checkable button is toggled by Qt on each click, which Pressed relies on; index 0 makes it a
  // plain push button again.
  button_->setCheckable(index != 0);
}

void TSpeedButton::Pressed() {
  if (group_index_ != 0) {
    // Qt has toggled the button. A grouped button goes down and releases the
    // others; clicked while down it stays down unless AllowAllUp.
    if (button_->isChecked())
      SetDown(true);
    else if (!allow_all_up_)
      button_->setChecked(true);
  }
  // Click runs on every press, including one that leaves a grouped button down as it was.
  Click();
}
