// The tool bar and its buttons.
#include <QFontMetrics>
#include <QToolButton>
#include <algorithm>

#include "platform/gui/GuiComCtrls.h"
#include "platform/gui/GuiImgList.h"
#include "platform/gui/GuiText.h"

namespace {
// Width a separator or divider takes when it is switched to that style and code has not yet given
// it a width.
constexpr int kSeparatorWidth = 8;
// Every button the bar arranges sits this many pixels below the bar's top edge.
constexpr int kBarTop = 2;
}  // namespace

// ------------------------------------------------------------- TToolButton

TToolButton::TToolButton(TComponent* owner) : TGraphicControl(owner) {
  button_ = new QToolButton;
  button_->setFocusPolicy(Qt::NoFocus);
  button_->setAutoRaise(true);
  SetWidget(button_);
  SetBounds(0, 0, 23, 22);
  // Qt's clicked signal reaches Pressed through gui::Guarded, with this button passed along.
  QObject::connect(button_, &QToolButton::clicked, [this] { gui::Guarded(this, [this] { Pressed(); }); });
}

TToolButton::~TToolButton() {
  // Leaving the bar's list keeps it from holding a freed button. When the bar goes first, its
  // destructor clears bar_, so this check covers either order.
  if (bar_) bar_->RemoveButton(this);
  bar_ = nullptr;
}

void TToolButton::SetParent(TWinControl* parent) {
  // Returning early keeps a button already on this bar from being removed and appended again,
  // which would move it to the end.
  if (parent == Parent()) return;
  if (bar_) bar_->RemoveButton(this);
  bar_ = nullptr;
  TGraphicControl::SetParent(parent);
  if (auto* bar = dynamic_cast<TToolBar*>(parent)) {
    bar_ = bar;
    // Buttons are appended, so their order on the bar is the order in which they were parented to
    // it.
    bar->InsertButton(this);
  }
  // The icon, the caption and the raised look all depend on the bar, so they are worked out again
  // here.
  ApplyFace();
}

int TToolButton::Index() const {
  if (!bar_) return -1;
  auto it = std::find(bar_->buttons_.begin(), bar_->buttons_.end(), this);
  return it == bar_->buttons_.end() ? -1 : int(it - bar_->buttons_.begin());
}

void TToolButton::SetStyle(TToolButtonStyle style) {
  if (style == style_) return;
  style_ = style;
  const bool separator = style == tbsSeparator || style == tbsDivider;
  // A width set by code is kept. TGraphicControl::SetBounds is called directly so that
  // placed_width_ stays false.
  if (separator && !placed_width_) TGraphicControl::SetBounds(Left(), Top(), kSeparatorWidth, Height());
  button_->setCheckable(style == tbsCheck);
  // Leaving the check style releases the button, so Down reads false afterwards.
  if (style != tbsCheck) button_->setChecked(false);
  ApplyFace();
  if (bar_) bar_->ArrangeButtons();
}

void TToolButton::SetImageIndex(int index) {
  image_index_ = index;
  ApplyFace();
}

void TToolButton::SetCaption(const String& caption) {
  caption_ = caption;
  ApplyFace();
  if (bar_) bar_->ArrangeButtons();
}

bool TToolButton::Down() const { return button_->isChecked(); }

void TToolButton::SetDown(bool value) {
  if (style_ != tbsCheck) return;
  button_->setChecked(value);
  if (value)
    for (TToolButton* other : GroupMates()) other->button_->setChecked(false);
}

// The group is the unbroken run of grouped check buttons on either side, hidden ones included. For
// example, on [A, separator, C, D] with A, C and D as grouped checks, C's only mate is D, because
// the separator cuts A off.
std::vector<TToolButton*> TToolButton::GroupMates() const {
  std::vector<TToolButton*> mates;
  if (!bar_ || !grouped_ || style_ != tbsCheck) return mates;
  auto in_group = [](const TToolButton* b) { return b->grouped_ && b->style_ == tbsCheck; };
  const int index = Index();
  for (int i = index - 1; i >= 0 && in_group(bar_->Buttons(i)); --i) mates.push_back(bar_->Buttons(i));
  for (int i = index + 1; i < bar_->ButtonCount() && in_group(bar_->Buttons(i)); ++i)
    mates.push_back(bar_->Buttons(i));
  return mates;
}

void TToolButton::SetBounds(int left, int top, int width, int height) {
  // A width given by code is kept for a separator the bar places.
  if (bar_ && !bar_->arranging_) placed_width_ = true;
  TGraphicControl::SetBounds(left, top, width, height);
  // Arranging puts the button back in its slot. Only a separator keeps the width it was given.
  if (bar_ && !bar_->arranging_) bar_->ArrangeButtons();
}

void TToolButton::VisibleChanged() {
  if (bar_) bar_->ArrangeButtons();
}

void TToolButton::ApplyFace() {
  const bool separator = style_ == tbsSeparator || style_ == tbsDivider;
  QPixmap image = bar_ && bar_->Images() && !separator ? bar_->Images()->Pixmap(image_index_) : QPixmap();
  const bool show_caption = !separator && bar_ && bar_->ShowCaptions() && !caption_.empty();
  // With no image list, a separator, or an empty pixmap, the button shows text only, and the text
  // may be empty.
  button_->setIcon(image.isNull() ? QIcon() : QIcon(image));
  if (!image.isNull()) button_->setIconSize(image.size());
  button_->setText(show_caption ? gfx::ToQString(caption_) : QString());
  button_->setToolButtonStyle(image.isNull() ? Qt::ToolButtonTextOnly
                              : show_caption ? Qt::ToolButtonTextBesideIcon
                                             : Qt::ToolButtonIconOnly);
  // A separator is a gap: nothing to press.
  button_->setAttribute(Qt::WA_TransparentForMouseEvents, separator);
  // The button stays raised-on-hover when it is a separator, when it has no bar, or when the bar
  // is flat.
  button_->setAutoRaise(separator || !bar_ || bar_->Flat());
  if (separator) button_->setEnabled(false);
  else button_->setEnabled(Enabled());
}

void TToolButton::Pressed() {
  if (style_ == tbsSeparator || style_ == tbsDivider) return;
  if (style_ == tbsCheck) {
    // Qt has toggled the button. Going down releases the group; the down
    // button of a group stays down when clicked unless all may be up.
    if (button_->isChecked())
      SetDown(true);
    else if (grouped_ && !allow_all_up_)
      button_->setChecked(true);
  }
  // Click runs for check buttons too, including the case where a grouped button was forced back
  // down.
  Click();
}

// ---------------------------------------------------------------- TToolBar

TToolBar::TToolBar(TComponent* owner) : TWinControl(owner) {
  auto* face = new QWidget;
  face->setAutoFillBackground(true);
  SetWidget(face);
  SetColor(clBtnFace);
  SetTabStop(false);
  // The bar starts as a 200 by 29 strip aligned to the top of its parent.
  SetBounds(0, 0, 200, 29);
  SetAlign(alTop);
}

TToolBar::~TToolBar() {
  // Setting this first makes ArrangeButtons, RemoveButton and Notification skip their work while
  // the bar is torn down.
  SetDestroying();
  if (images_) images_->UnRegisterChanges(this);
  // Buttons can outlive the bar. Clearing bar_ stops their destructors and setters from reaching
  // the freed bar.
  for (TToolButton* b : buttons_) b->bar_ = nullptr;
  buttons_.clear();
}

void TToolBar::SetImages(TImageList* images) {
  if (images == images_) return;
  if (images_) images_->UnRegisterChanges(this);
  images_ = images;
  // Any change to the image list re-faces and re-arranges every button. The old list is
  // unregistered first so it no longer calls this bar.
  if (images_) images_->RegisterChanges(this, [this] { ImagesChanged(); });
  ImagesChanged();
}

void TToolBar::Notification(TComponent* component, TOperation operation) {
  TWinControl::Notification(component, operation);
  if (operation == opRemove && component == images_) {
    images_ = nullptr;
    if (!Destroying()) ImagesChanged();
  }
}

void TToolBar::ImagesChanged() {
  for (TToolButton* b : buttons_) b->ApplyFace();
  ArrangeButtons();
}

void TToolBar::SetButtonWidth(int width) {
  button_width_ = std::max(0, width);
  ArrangeButtons();
}

void TToolBar::SetButtonHeight(int height) {
  button_height_ = std::max(0, height);
  ArrangeButtons();
}

// Only the raised look changes, so widths stay as they are and no rearranging is needed.
void TToolBar::SetFlat(bool value) {
  flat_ = value;
  for (TToolButton* b : buttons_) b->ApplyFace();
}

void TToolBar::SetShowCaptions(bool value) {
  show_captions_ = value;
  // Showing or hiding captions changes button widths, so this re-faces the buttons and arranges
  // them again.
  ImagesChanged();
}

void TToolBar::InsertButton(TToolButton* button) {
  buttons_.push_back(button);
  ArrangeButtons();
}

void TToolBar::RemoveButton(TToolButton* button) {
  buttons_.erase(std::remove(buttons_.begin(), buttons_.end(), button), buttons_.end());
  if (!Destroying()) ArrangeButtons();
}

// Visible buttons are laid left to right from x 0 in list order, and hidden ones take no space.
// The bar itself is not resized.
void TToolBar::ArrangeButtons() {
  // arranging_ blocks re-entry from the SetBounds calls made below.
  if (arranging_ || Destroying()) return;
  arranging_ = true;
  int x = 0;
  for (TToolButton* b : buttons_) {
    if (!b->Visible()) continue;
    int width = button_width_;
    if (b->style_ == tbsSeparator || b->style_ == tbsDivider) {
      width = b->Width();
    } else if (!b->button_->text().isEmpty()) {
      // A caption widens its button to fit.
      QFontMetrics metrics(b->button_->font());
      int icon = b->button_->icon().isNull() ? 0 : b->button_->iconSize().width() + 4;
      // Example: button_width_ 23, a 16-pixel icon and a caption 30 pixels wide give max(23, 30 +
      // 20 + 12) = 62. The text is a copy, so removing '&' drops the mnemonic marker only for the
      // measurement.
      width = std::max(width, metrics.horizontalAdvance(b->button_->text().remove(u'&')) + icon + 12);
    }
    // Calling the base SetBounds bypasses TToolButton::SetBounds, which would mark the width as
    // set by code and arrange again.
    b->TGraphicControl::SetBounds(x, kBarTop, width, button_height_);
    x += width;
  }
  arranging_ = false;
}
