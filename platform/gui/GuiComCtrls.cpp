/*
 * Implements the status bar with its panels, and the progress bar. Each panel holds a pointer to
 * its bar and calls PanelsChanged on every change, which only schedules a repaint. Paint then
 * draws either the simple text or each panel in its own bevel. TProgressBar keeps Min, Max and
 * Position itself and pushes them to its QProgressBar in Apply, holding Min <= Position <= Max.
 */
#include "platform/gui/GuiComCtrls.h"

#include <QPainter>
#include <QProgressBar>
#include <algorithm>

#include "platform/gui/GuiText.h"
#include "platform/gui/GuiWidgets.h"

void TStatusPanel::SetText(const String& text) {
  text_ = text;
  bar_->PanelsChanged();
}

void TStatusPanel::SetWidth(int width) {
  // A negative width becomes 0.
  width_ = std::max(0, width);
  bar_->PanelsChanged();
}

void TStatusPanel::SetAlignment(TAlignment alignment) {
  alignment_ = alignment;
  bar_->PanelsChanged();
}

TStatusPanel* TStatusPanels::Add() {
  // The collection owns its panels; a pointer from Add stays valid until Clear destroys them all.
  panels_.push_back(std::make_unique<TStatusPanel>(bar_));
  bar_->PanelsChanged();
  return panels_.back().get();
}

void TStatusPanels::Clear() {
  panels_.clear();
  bar_->PanelsChanged();
}

TStatusBar::TStatusBar(TComponent* owner) : TWinControl(owner) {
  face_ = new gui::PaintedWidget;
  face_->SetPainter([this](QPainter& p, const QRect& r) { Paint(p, r); });
  SetWidget(face_);
  SetColor(clBtnFace);
  SetTabStop(false);
  SetBounds(0, 0, 200, 19);
  SetAlign(alBottom);
}

void TStatusBar::SetSimplePanel(bool value) {
  simple_panel_ = value;
  face_->update();
}

void TStatusBar::SetSimpleText(const String& text) {
  simple_text_ = text;
  face_->update();
}

void TStatusBar::SetSizeGrip(bool value) {
  size_grip_ = value;
  face_->update();
}

void TStatusBar::PanelsChanged() { face_->update(); }

void TStatusBar::ShowApplicationHint(const String& hint) {
  // The hint becomes the simple text in simple mode, when there are no panels, or when it is
  // empty; otherwise it goes into the first panel. An empty hint therefore leaves the first
  // panel's text as it was.
  if (simple_panel_ || hint.empty() || panels_.Count() == 0)
    SetSimpleText(hint);
  else
    panels_.Items(0)->SetText(hint);
}

void TStatusBar::Paint(QPainter& painter, const QRect& rect) {
  QPalette palette = face_->palette();
  painter.fillRect(rect, palette.color(QPalette::Window));
  painter.setFont(face_->font());
  auto draw_panel = [&](QRect r, const String& text, TAlignment alignment) {
    QRect inner = gui::DrawBevel(painter, r, false, 1, palette);
    painter.setPen(palette.color(QPalette::WindowText));
    Qt::Alignment h = alignment == taCenter        ? Qt::AlignHCenter
                      : alignment == taRightJustify ? Qt::AlignRight
                                                    : Qt::AlignLeft;
    painter.drawText(inner.adjusted(2, 0, -2, 0), int(h | Qt::AlignVCenter),
                     gfx::ToQString(text));
  };
  // Two pixels at the top stay blank above the bevels.
  QRect area = rect.adjusted(0, 2, 0, 0);
  if (simple_panel_ || panels_.Count() == 0) {
    draw_panel(area, simple_text_, taLeftJustify);
    return;
  }
  int x = area.left();
  for (int i = 0; i < panels_.Count(); ++i) {
    TStatusPanel* panel = panels_.Items(i);
    bool last = i == panels_.Count() - 1;
    // The last panel ignores its Width and fills the rest: at x 104 in an area whose right edge is
    // 199 it gets 96 pixels. Neighbouring panels are 2 pixels apart.
    int width = last ? area.right() - x + 1 : panel->Width();
    draw_panel(QRect(x, area.top(), width, area.height()), panel->Text(), panel->Alignment());
    x += width + 2;
  }
}

// ------------------------------------------------------------- TProgressBar

TProgressBar::TProgressBar(TComponent* owner) : TWinControl(owner) {
  bar_ = new QProgressBar;
  // The platform's bar shows no figure of its own.
  bar_->setTextVisible(false);
  SetWidget(bar_);
  SetTabStop(false);
  SetBounds(0, 0, 150, 16);
  Apply();
}

void TProgressBar::SetMin(int value) {
  min_ = value;
  // Raising Min above Max drags Max along: Min 150 with Max 100 gives 150..150.
  if (max_ < min_) max_ = min_;
  Apply();
}

void TProgressBar::SetMax(int value) {
  max_ = value;
  // Lowering Max below Min drags Min down with it.
  if (min_ > max_) min_ = max_;
  Apply();
}

void TProgressBar::SetPosition(int value) {
  position_ = std::clamp(value, min_, max_);
  Apply();
}

void TProgressBar::Apply() {
  // Clamping again here is needed because SetMin and SetMax can move the range past Position.
  position_ = std::clamp(position_, min_, max_);
  bar_->setRange(min_, max_);
  bar_->setValue(position_);
}
