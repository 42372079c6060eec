// The page control and its tab sheets.
#include <QTabBar>
#include <algorithm>

#include "platform/gui/GuiComCtrls.h"
#include "platform/gui/GuiText.h"

namespace {
// The frame around the page area below the tabs.
constexpr int kPageFrame = 2;
}  // namespace

// --------------------------------------------------------------- TTabSheet

TTabSheet::TTabSheet(TComponent* owner) : TWinControl(owner) {
  auto* face = new QWidget;
  face->setAutoFillBackground(true);
  SetWidget(face);
  SetColor(clBtnFace);
  SetTabStop(false);
  // alClient makes the sheet fill the page control's client area, which AdjustClientRect shrinks
  // to the part below the tabs.
  SetAlign(alClient);
}

TTabSheet::~TTabSheet() {
  SetDestroying();
  // A sheet destroyed while on a page control takes itself off it. The control's own destructor
  // clears page_control_ first, so this call is skipped then.
  if (page_control_) page_control_->RemovePage(this);
  page_control_ = nullptr;
}

void TTabSheet::SetPageControl(TPageControl* control) {
  if (control == page_control_) return;
  // The order matters: leaving the old control moves its active page on, then the sheet is
  // reparented and appended, becoming active if the new control had none.
  if (page_control_) page_control_->RemovePage(this);
  page_control_ = control;
  SetParent(control);
  if (control) control->InsertPage(this);
}

int TTabSheet::PageIndex() const {
  if (!page_control_) return -1;
  const auto& pages = page_control_->pages_;
  auto it = std::find(pages.begin(), pages.end(), this);
  return it == pages.end() ? -1 : int(it - pages.begin());
}

// Only visible tabs before this sheet are counted. With pages A, B (tab hidden) and C, C has
// TabIndex 1 but PageIndex 2.
int TTabSheet::TabIndex() const {
  if (!page_control_ || !tab_visible_) return -1;
  int index = 0;
  for (TTabSheet* page : page_control_->pages_) {
    if (page == this) return index;
    if (page->tab_visible_) ++index;
  }
  return -1;
}

void TTabSheet::SetCaption(const String& caption) {
  caption_ = caption;
  if (page_control_) page_control_->UpdateTabs();
}

void TTabSheet::SetTabVisible(bool value) {
  if (value == tab_visible_) return;
  tab_visible_ = value;
  if (!page_control_) return;
  // The active page's tab going leaves the next shown one active.
  if (!value && page_control_->active_ == this) page_control_->active_ = page_control_->NextVisible(this);
  // Showing a tab on a control with no active page makes this sheet the active one.
  if (value && !page_control_->active_) page_control_->active_ = this;
  page_control_->UpdateTabs();
}

// ------------------------------------------------------------ TPageControl

TPageControl::TPageControl(TComponent* owner) : TWinControl(owner) {
  auto* face = new QWidget;
  face->setAutoFillBackground(true);
  tab_bar_ = new QTabBar(face);
  tab_bar_->setDrawBase(true);
  tab_bar_->setExpanding(false);
  tab_bar_->setFocusPolicy(Qt::NoFocus);
  SetWidget(face);
  WatchWidget(tab_bar_);
  SetColor(clBtnFace);
  SetTabStop(false);
  SetBounds(0, 0, 289, 193);
  // While UpdateTabs rebuilds the tabs, updating_ keeps the currentChanged signals that causes
  // from counting as a user's choice.
  QObject::connect(tab_bar_, &QTabBar::currentChanged, [this](int tab) {
    if (updating_) return;
    gui::Guarded(this, [this, tab] { TabChosen(tab); });
  });
}

TPageControl::~TPageControl() {
  SetDestroying();
  // Sheets are not deleted here. They are detached so their own destructors do not call back into
  // this control.
  for (TTabSheet* page : pages_) page->page_control_ = nullptr;
  pages_.clear();
}

QRect TPageControl::AdjustClientRect(const QRect& rect) const {
  // The tab bar spans the top at its preferred height, and the page area below it is inset by
  // kPageFrame on every side. With 24-pixel tabs, a 289 by 193 rect gives a 285 by 165 page area
  // starting at y 26.
  const int tabs = tab_bar_->sizeHint().height();
  tab_bar_->setGeometry(0, 0, rect.width(), tabs);
  return rect.adjusted(kPageFrame, tabs + kPageFrame, -kPageFrame, -kPageFrame);
}

void TPageControl::InsertPage(TTabSheet* page) {
  pages_.push_back(page);
  if (!active_ && page->TabVisible()) active_ = page;
  UpdateTabs();
}

void TPageControl::RemovePage(TTabSheet* page) {
  if (active_ == page) active_ = NextVisible(page);
  if (active_ == page) active_ = nullptr;
  pages_.erase(std::remove(pages_.begin(), pages_.end(), page), pages_.end());
  // While the control itself is being destroyed, the tabs are not rebuilt.
  if (!Destroying()) UpdateTabs();
}

TTabSheet* TPageControl::NextVisible(TTabSheet* page) const {
  auto it = std::find(pages_.begin(), pages_.end(), page);
  const size_t start = it == pages_.end() ? 0 : size_t(it - pages_.begin());
  // The search starts after `page` and wraps, and `page` itself is skipped: with pages A, B, C and
  // B, it visits C and then A. If `page` is not found, the search starts at index 1, and index 0
  // is checked last.
  for (size_t step = 1; step <= pages_.size(); ++step) {
    TTabSheet* next = pages_[(start + step) % pages_.size()];
    if (next != page && next->TabVisible()) return next;
  }
  return nullptr;
}

void TPageControl::SetActivePage(TTabSheet* page) {
  // The check throws before anything changes, so the active page stays as it was.
  if (page && (page->PageControl() != this || !page->TabVisible())) throw Exception(u"Invalid page");
  active_ = page;
  UpdateTabs();
}

void TPageControl::SetActivePageIndex(int index) {
  // An index out of range, -1 included, shows no page instead of throwing. A valid index whose tab
  // is hidden still throws through SetActivePage.
  if (index < 0 || index >= PageCount()) {
    SetActivePage(nullptr);
    return;
  }
  SetActivePage(pages_[size_t(index)]);
}

void TPageControl::UpdateTabs() {
  if (Destroying()) return;
  updating_ = true;
  while (tab_bar_->count() > 0) tab_bar_->removeTab(0);
  for (TTabSheet* page : pages_)
    if (page->TabVisible()) tab_bar_->addTab(gfx::ToQString(page->Caption()));
  tab_bar_->setCurrentIndex(active_ ? active_->TabIndex() : -1);
  updating_ = false;
  // Sheet visibility is set after updating_ is cleared, and only the active sheet shows; Realign
  // then lays it out below the tabs.
  for (TTabSheet* page : pages_) page->SetVisible(page == active_);
  Realign();
}

void TPageControl::TabChosen(int tab) {
  TTabSheet* chosen = nullptr;
  for (TTabSheet* page : pages_)
    if (page->TabIndex() == tab) chosen = page;
  // Choosing the tab that is already active, or a tab that maps to no sheet, does nothing.
  if (!chosen || chosen == active_) return;
  bool allow = true;
  if (on_changing_) on_changing_(this, allow);
  if (!allow) {
    // The tab bar has moved already: it goes back to the page shown.
    UpdateTabs();
    return;
  }
  active_ = chosen;
  UpdateTabs();
  // OnChange runs only after the tabs and sheets are updated, so a handler sees the new
  // ActivePage.
  if (on_change_) on_change_(this);
}
