/*
 * Binds edit, memo and label controls to one field through a field data link, and drives a
 * navigator of ten tool buttons over a data set. Each bound control wires the link's callbacks in
 * its constructor. A data change reloads the text under a loading flag, so the reload is not
 * reported back as a user edit. An editing or activity change recomputes the read-only state, and
 * an update request writes the text into the field. Key handlers ask the link for edit mode before
 * letting a text-changing key through, and eat the key when that fails. The navigator's link
 * recomputes which buttons are enabled on every data set notification, and a click runs the data
 * set action between BeforeAction and OnNavClick.
 */
#include "platform/gui/GuiDBCtrls.h"

#include <QApplication>
#include <QIcon>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QToolButton>

#include "platform/data/DataSet.h"
#include "platform/gui/GuiApplication.h"
#include "platform/gui/GuiDialogs.h"
#include "platform/gui/GuiHints.h"
#include "platform/gui/GuiText.h"

namespace {

// Characters that change a control's text: typed text, Backspace, Ctrl+V and
// Ctrl+X.
bool ChangesText(char16_t key) { return key >= 32 || key == 8 || key == 22 || key == 24; }

}  // namespace

// ------------------------------------------------------------------ TDBEdit

TDBEdit::TDBEdit(TComponent* owner) : TEdit(owner) {
  link_.OnDataChange = [this] { DataChange(); };
  link_.OnEditingChange = [this] { ApplyEditable(); };
  link_.OnActiveChange = [this] { ApplyEditable(); };
  link_.OnUpdateData = [this] { UpdateData(); };
  // With no data source bound there is no field yet, so this first call leaves the line edit
  // read-only.
  ApplyEditable();
}

// The callbacks above capture this, so the data source is detached before the control's members go
// away.
TDBEdit::~TDBEdit() { link_.SetDataSource(nullptr); }

void TDBEdit::SetReadOnly(bool value) {
  read_only_ = value;
  link_.SetReadOnly(value);
  ApplyEditable();
}

void TDBEdit::ApplyEditable() {
  TField* field = link_.Field();
  // Read-only when the control's own flag is set, when no field is bound, or when the field
  // refuses changes; the link's edit state is not consulted, so typing is gated separately in
  // KeyDown and KeyPress.
  LineEdit()->setReadOnly(read_only_ || !field || !field->CanModify());
}

void TDBEdit::DataChange() {
  TField* field = link_.Field();
  // loading_ stays set while SetText runs, so the Change it fires does not call link_.Modified and
  // mark the record as changed.
  loading_ = true;
  if (field) {
    // For string fields the length limit follows the field size: a field of size 30 stops typing
    // at 30 characters; other types keep whatever limit was set before.
    if (field->DataType() == ftString || field->DataType() == ftWideString)
      SetMaxLength(field->Size());
    // While focused the edit shows the field's Text, its editable form; otherwise it shows
    // DisplayText. DoExit reloads so the display form comes back after leaving.
    SetText(Focused() ? field->Text() : field->DisplayText());
  } else {
    SetText(String());
  }
  loading_ = false;
  ApplyEditable();
}

// Called by the link when the record is updated; it expects a field to be bound, since
// link_.Field() is used unchecked.
void TDBEdit::UpdateData() { link_.Field()->SetText(Text()); }

void TDBEdit::Change() {
  // Only user edits reach link_.Modified; the inherited Change runs in both cases.
  if (!loading_) link_.Modified();
  TEdit::Change();
}

bool TDBEdit::KeyDown(uint16_t& key, TShiftState shift) {
  if (TEdit::KeyDown(key, shift)) return true;
  // Delete and Shift+Insert change the text without producing a character for KeyPress, so they
  // are gated here; when link_.Edit() fails the key is eaten.
  if (key == VK_DELETE || (key == VK_INSERT && shift.Contains(ssShift))) {
    if (!link_.Edit()) return true;
  }
  return false;
}

bool TDBEdit::KeyPress(char16_t& key) {
  if (TEdit::KeyPress(key)) return true;
  // Esc (27) puts the field's value back through link_.Reset and selects it; the key is eaten.
  if (key == 27) {
    link_.Reset();
    SelectAll();
    return true;
  }
  // For example, typing 'a' (97) when Edit() fails drops the key, while Ctrl+C (3) passes, since
  // ChangesText does not count it.
  if (ChangesText(key) && !link_.Edit()) return true;  // cannot edit: the key is refused
  return false;
}

void TDBEdit::DoExit() {
  // If writing the pending text into the field throws, the text is selected and the exception
  // rethrown, so the inherited DoExit is skipped.
  try {
    link_.UpdateRecord();
  } catch (...) {
    SelectAll();
    throw;
  }
  TEdit::DoExit();
  // After leaving, Focused() is false, so DataChange switches to DisplayText; it is skipped while
  // link_.IsModified() still reports a change.
  if (link_.Field() && !link_.IsModified()) DataChange();
}

// ------------------------------------------------------------------ TDBMemo

TDBMemo::TDBMemo(TComponent* owner) : TMemo(owner) {
  link_.OnDataChange = [this] { DataChange(); };
  link_.OnEditingChange = [this] { ApplyEditable(); };
  link_.OnActiveChange = [this] { ApplyEditable(); };
  link_.OnUpdateData = [this] { UpdateData(); };
  ApplyEditable();
}

TDBMemo::~TDBMemo() { link_.SetDataSource(nullptr); }

void TDBMemo::SetReadOnly(bool value) {
  read_only_ = value;
  link_.SetReadOnly(value);
  ApplyEditable();
}

void TDBMemo::ApplyEditable() {
  TField* field = link_.Field();
  Editor()->setReadOnly(read_only_ || !field || !field->CanModify());
}

void TDBMemo::DataChange() {
  TField* field = link_.Field();
  loading_ = true;
  // The memo shows AsString whether focused or not, and sets no length limit.
  SetText(field ? field->AsString() : String());
  loading_ = false;
  ApplyEditable();
}

void TDBMemo::UpdateData() { link_.Field()->SetAsString(Text()); }

void TDBMemo::Change() {
  if (!loading_) link_.Modified();
  TMemo::Change();
}

bool TDBMemo::KeyDown(uint16_t& key, TShiftState shift) {
  if (TMemo::KeyDown(key, shift)) return true;
  if (key == VK_DELETE || (key == VK_INSERT && shift.Contains(ssShift))) {
    if (!link_.Edit()) return true;
  }
  return false;
}

bool TDBMemo::KeyPress(char16_t& key) {
  if (TMemo::KeyPress(key)) return true;
  // Unlike the edit, Esc here resets the field without selecting the text.
  if (key == 27) {
    link_.Reset();
    return true;
  }
  // Enter (13) adds a line in a memo, so it also needs edit mode.
  if ((ChangesText(key) || key == 13) && !link_.Edit()) return true;
  return false;
}

void TDBMemo::DoExit() {
  // An exception from UpdateRecord propagates here with nothing selected, and the inherited DoExit
  // is skipped.
  link_.UpdateRecord();
  TMemo::DoExit();
}

// ------------------------------------------------------------------ TDBText

TDBText::TDBText(TComponent* owner) : TLabel(owner) {
  // AutoSize is off, so a changing value does not resize the label.
  SetAutoSize(false);
  // The label only displays: just the data change callback is wired, and there is no editing state
  // to follow.
  link_.OnDataChange = [this] {
    TField* field = link_.Field();
    SetCaption(field ? field->DisplayText() : String());
  };
}

TDBText::~TDBText() { link_.SetDataSource(nullptr); }

// ------------------------------------------------------------- TDBNavigator

namespace gui {

// Forwards the three data set notifications to UpdateButtons, so the buttons follow moves, state
// changes and activation.
class NavigatorLink : public TDataLink {
 public:
  explicit NavigatorLink(TDBNavigator* navigator) : navigator_(navigator) {}

 protected:
  void ActiveChanged() override { navigator_->UpdateButtons(); }
  void DataSetChanged() override { navigator_->UpdateButtons(); }
  void EditingChanged() override { navigator_->UpdateButtons(); }

 private:
  TDBNavigator* navigator_;
};

namespace {

// One default per button, in TNavigateBtn order; SetHints falls back to these.
const char16_t* const kDefaultHints[TDBNavigator::kButtonCount] = {
    u"Első rekord",     u"Előző rekord",        u"Következő rekord", u"Utolsó rekord",
    u"Új rekord",       u"Rekord törlése",      u"Rekord szerkesztése",
    u"Rekord tárolása", u"Elvetés",             u"Frissítés"};

// The buttons' pictures, drawn so they stay sharp at any size.
QIcon NavigatorGlyph(TNavigateBtn button) {
  // Glyphs use coordinates in a 16×16 transparent square: for nbFirst, a bar spans x 3 to 5 and
  // triangle(true, 6) has its points at (12,3), (12,13) and (6,8).
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QColor ink(0, 0, 128);
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  // Draws a 6-pixel-wide arrow, 10 pixels high between y 3 and 13, starting at x and pointing left
  // when left is true.
  auto triangle = [&](bool left, int x) {
    QPolygonF t;
    if (left)
      t << QPointF(x + 6, 3) << QPointF(x + 6, 13) << QPointF(x, 8);
    else
      t << QPointF(x, 3) << QPointF(x, 13) << QPointF(x + 6, 8);
    p.drawPolygon(t);
  };
  switch (button) {
    case nbFirst:
      p.drawRect(QRectF(3, 3, 2, 10));
      triangle(true, 6);
      break;
    case nbPrior: triangle(true, 5); break;
    case nbNext: triangle(false, 5); break;
    case nbLast:
      triangle(false, 4);
      p.drawRect(QRectF(11, 3, 2, 10));
      break;
    case nbInsert:
      p.drawRect(QRectF(7, 3, 2, 10));
      p.drawRect(QRectF(3, 7, 10, 2));
      break;
    case nbDelete: p.drawRect(QRectF(3, 7, 10, 2)); break;
    case nbEdit: {
      QPolygonF up;
      up << QPointF(3, 11) << QPointF(13, 11) << QPointF(8, 5);
      p.drawPolygon(up);
      break;
    }
    case nbPost: {
      p.setPen(QPen(QColor(0, 128, 0), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(Qt::NoBrush);
      QPainterPath tick;
      tick.moveTo(3, 8);
      tick.lineTo(6.5, 12);
      tick.lineTo(13, 4);
      p.drawPath(tick);
      break;
    }
    case nbCancel:
      p.setPen(QPen(QColor(160, 0, 0), 2.2, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(4, 4), QPointF(12, 12));
      p.drawLine(QPointF(12, 4), QPointF(4, 12));
      break;
    case nbRefresh: {
      p.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      // Qt takes arc angles in sixteenths of a degree: the arc starts at 60° and runs 280° to
      // 340°, leaving an 80° gap at the upper right where the arrowhead is drawn.
      p.drawArc(QRectF(3, 3, 10, 10), 60 * 16, 280 * 16);
      p.setPen(Qt::NoPen);
      p.setBrush(ink);
      QPolygonF head;
      head << QPointF(9, 1) << QPointF(13.5, 3.5) << QPointF(9.5, 6.5);
      p.drawPolygon(head);
      break;
    }
  }
  // Painting is ended before the pixmap is turned into the icon.
  p.end();
  return QIcon(pixmap);
}

}  // namespace
}  // namespace gui

TDBNavigator::TDBNavigator(TComponent* owner) : TCustomControl(owner) {
  link_ = std::make_unique<gui::NavigatorLink>(this);
  // The buttons are children of a plain face widget that becomes the control's widget; with
  // NoFocus, clicking one does not move the focus.
  auto* face = new QWidget;
  for (int i = 0; i < kButtonCount; ++i) {
    auto* b = new QToolButton(face);
    b->setFocusPolicy(Qt::NoFocus);
    b->setIcon(gui::NavigatorGlyph(TNavigateBtn(i)));
    b->setIconSize(QSize(16, 16));
    buttons_[size_t(i)] = b;
    TNavigateBtn which = TNavigateBtn(i);
    // which is captured by value per button, and the action runs inside gui::Guarded, so an
    // exception from the data set is shown rather than reaching Qt.
    QObject::connect(b, &QToolButton::clicked,
                     [this, which] { gui::Guarded(this, [&] { BtnClick(which); }); });
    // Every button starts visible.
    visible_buttons_.Include(which);
  }
  for (const char16_t* hint : gui::kDefaultHints) hints_.push_back(hint);
  SetWidget(face);
  SetTabStop(false);
  SetBounds(0, 0, 240, 25);
  ApplyHint();
  UpdateButtons();
}

TDBNavigator::~TDBNavigator() {
  // Once Destroying() is set, UpdateButtons returns at once, so detaching the data source cannot
  // reach the buttons here.
  SetDestroying();
  link_->SetDataSource(nullptr);
}

TDataSource* TDBNavigator::DataSource() const { return link_->DataSource(); }

void TDBNavigator::SetDataSource(TDataSource* source) {
  link_->SetDataSource(source);
  UpdateButtons();
}

void TDBNavigator::SetVisibleButtons(TButtonSet buttons) {
  visible_buttons_ = buttons;
  for (int i = 0; i < kButtonCount; ++i)
    buttons_[size_t(i)]->setVisible(buttons.Contains(TNavigateBtn(i)));
  LayoutButtons();
}

void TDBNavigator::SetHints(const std::vector<String>& hints) {
  // Starting from the defaults each time means an earlier call leaves nothing behind: {"", "Back"}
  // keeps the first default and replaces only the second.
  hints_.assign(std::begin(gui::kDefaultHints), std::end(gui::kDefaultHints));
  // Given hints replace the defaults in order; missing ones keep the default.
  for (size_t i = 0; i < hints.size() && i < hints_.size(); ++i)
    if (!hints[i].empty()) hints_[i] = hints[i];
  ApplyHint();
}

void TDBNavigator::ApplyHint() {
  TCustomControl::ApplyHint();
  bool show = EffectiveShowHint();
  for (int i = 0; i < kButtonCount; ++i) {
    QToolButton* b = buttons_[size_t(i)];
    // buttons_ is zero-initialised, so a call before the constructor's loop finds null entries and
    // skips them.
    if (!b) continue;
    const String& hint = hints_.size() > size_t(i) ? hints_[size_t(i)] : String();
    // The tooltip gets the short part only when hints apply; the status tip always gets the long
    // part.
    b->setToolTip(show ? gfx::ToQString(GetShortHint(hint)) : QString());
    b->setStatusTip(gfx::ToQString(GetLongHint(hint)));
  }
}

void TDBNavigator::SetBounds(int left, int top, int width, int height) {
  TCustomControl::SetBounds(left, top, width, height);
  LayoutButtons();
}

void TDBNavigator::SetEnabled(bool enabled) {
  TCustomControl::SetEnabled(enabled);
  UpdateButtons();
}

void TDBNavigator::LayoutButtons() {
  int count = 0;
  for (int i = 0; i < kButtonCount; ++i)
    if (visible_buttons_.Contains(TNavigateBtn(i))) ++count;
  // With no visible button, or before the buttons exist, nothing is laid out.
  if (count == 0 || !buttons_[0]) return;
  // The width is split evenly and the remainder goes one pixel at a time to the leftmost visible
  // buttons: 243 pixels over 10 buttons gives 25, 25, 25, then seven of 24. Hidden buttons keep
  // their old geometry.
  int width = Width() / count;
  int extra = Width() - width * count;
  int x = 0;
  for (int i = 0; i < kButtonCount; ++i) {
    if (!visible_buttons_.Contains(TNavigateBtn(i))) continue;
    int w = width + (extra > 0 ? 1 : 0);
    if (extra > 0) --extra;
    buttons_[size_t(i)]->setGeometry(x, 0, w, Height());
    x += w;
  }
}

bool TDBNavigator::ButtonEnabled(TNavigateBtn button) const {
  return buttons_[size_t(button)]->isEnabled();
}

void TDBNavigator::UpdateButtons() {
  if (Destroying() || !buttons_[0]) return;
  TDataSet* ds = link_->Active() ? link_->DataSet() : nullptr;
  bool active = Enabled() && ds != nullptr;
  // With no active data set, bof and eof are both forced true, so all four move buttons are
  // disabled. An empty data set also has both true, which disables Delete while Insert stays on.
  bool bof = !active || ds->Bof();
  bool eof = !active || ds->Eof();
  bool browse = active && ds->State() == dsBrowse;
  bool editing = active && link_->Editing();
  bool can_modify = active && ds->CanModify() && !link_->ReadOnly();
  bool enabled[kButtonCount] = {
      !bof,                                  // first
      !bof,                                  // prior
      !eof,                                  // next
      !eof,                                  // last
      can_modify && browse,                  // insert
      can_modify && browse && !(bof && eof), // delete
      can_modify && browse,                  // edit
      can_modify && editing,                 // post
      can_modify && editing,                 // cancel
      browse,                                // refresh
  };
  // The array above follows TNavigateBtn order, so index i enables button i.
  for (int i = 0; i < kButtonCount; ++i) buttons_[size_t(i)]->setEnabled(enabled[i]);
}

void TDBNavigator::BtnClick(TNavigateBtn button) {
  TDataSource* source = link_->DataSource();
  // Whether the button is enabled is not checked here; a call from code needs only a source that
  // is not inactive.
  if (!source || source->State() == dsInactive) return;
  TDataSet* ds = link_->DataSet();
  // An exception from BeforeAction skips the action and OnNavClick.
  if (before_action_) before_action_(this, button);
  switch (button) {
    case nbFirst: ds->First(); break;
    case nbPrior: ds->Prior(); break;
    case nbNext: ds->Next(); break;
    case nbLast: ds->Last(); break;
    case nbInsert: ds->Insert(); break;
    case nbEdit: ds->Edit(); break;
    case nbPost: ds->Post(); break;
    case nbCancel: ds->Cancel(); break;
    case nbRefresh: ds->Refresh(); break;
    case nbDelete: {
      bool go = true;
      if (confirm_delete_) {
        TApplication* app = Application();
        // Asks through the application's MessageBox when there is an application, otherwise
        // through a box with no parent; any answer other than Cancel deletes.
        int answer = app ? app->MessageBox(u"Törli a rekordot?", u"Megerősítés",
                                           MB_OKCANCEL | MB_ICONQUESTION)
                         : gui::ShowMessageBox(nullptr, u"Törli a rekordot?", u"Megerősítés",
                                               MB_OKCANCEL | MB_ICONQUESTION);
        go = answer != IDCANCEL;
      }
      if (go) ds->Delete();
      break;
    }
  }
  // Runs after every action, including a delete the user cancelled.
  if (on_nav_click_) on_nav_click_(this, button);
}
