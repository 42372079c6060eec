/*
 * Wraps Qt widgets as the platform's standard controls: each constructor creates its widget,
 * passes it to SetWidget, sets default bounds and connects Qt signals to Change or Click through
 * gui::Guarded. The edit and the editable combo box each own a MaxLengthValidator that lets text
 * set by code through, and whose textChanged handler feeds it the current length. Memo, combo box
 * and list box expose their items as TStrings adapters that read and write the widget on every
 * call and keep no copy. TMultiLineEdit converts between editor positions, where a line break is
 * one character, and positions in the CR LF text.
 */
#include "platform/gui/GuiStdCtrls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QValidator>
#include <algorithm>
#include <climits>

#include "platform/gui/GuiForms.h"
#include "platform/gui/GuiText.h"

namespace gui {

// The platform's MaxLength: the user cannot make the text longer than the
// limit, but text set by code stays whole and the user may still shorten it.
class MaxLengthValidator : public QValidator {
 public:
  // Zero or less means no limit; see the first test in validate.
  void SetMaximum(int maximum) { maximum_ = maximum; }
  // Text set by code passes unchecked.
  void SetProgrammatic(bool value) { programmatic_ = value; }
  // Called from textChanged with the widget's current length, so shortening is judged against the
  // text actually shown.
  void TextSet(int length) { last_length_ = length; }

  // With maximum 5 and code-set text of 8 characters, last_length_ is 8. Deleting one gives 7 < 8,
  // so it is Acceptable. Typing one more then gives 8, which is neither <= 5 nor < 7, so it is
  // Invalid.
  State validate(QString& input, int&) const override {
    if (programmatic_ || maximum_ <= 0) return Acceptable;
    if (input.size() <= maximum_ || input.size() < last_length_) return Acceptable;
    return Invalid;
  }

 private:
  int maximum_ = 0;
  int last_length_ = 0;
  bool programmatic_ = false;
};

namespace {

// '&' marks an accelerator and is not shown; "&&" shows one '&'.
QString WithoutAccelerators(const QString& text) {
  QString out;
  out.reserve(text.size());
  // "&File && Exit" becomes "File & Exit": a lone '&' is dropped along with nothing else, and "&&"
  // yields one '&' and skips its second half. A trailing lone '&' is dropped.
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'&') {
      if (i + 1 < text.size() && text[i + 1] == u'&') {
        out += u'&';
        ++i;
      }
      continue;
    }
    out += text[i];
  }
  return out;
}

// Lines of a memo. The platform does not count a last, empty line: "a" and
// "a\r\n" are both one line, an empty memo has none.
class MemoLines : public TStrings {
 public:
  explicit MemoLines(QPlainTextEdit* editor) : editor_(editor) {}

  // Each call splits the whole editor text afresh, so counts always match what the widget holds.
  int Count() const override { return int(Read().size()); }
  String Strings(int index) const override {
    QStringList lines = Read();
    if (index < 0 || index >= lines.size()) throw Exception(u"List index out of bounds");
    return FromQString(lines[index]);
  }
  void Put(int index, const String& s) override {
    QStringList lines = Read();
    if (index < 0 || index >= lines.size()) throw Exception(u"List index out of bounds");
    lines[index] = ToQString(s);
    // Rewrites the whole document, which raises one textChanged and so one TMemo::Change per call.
    Write(lines);
  }
  void Insert(int index, const String& s) override {
    QStringList lines = Read();
    if (index < 0 || index > lines.size()) throw Exception(u"List index out of bounds");
    lines.insert(index, ToQString(s));
    Write(lines);
  }
  void Delete(int index) override {
    QStringList lines = Read();
    if (index < 0 || index >= lines.size()) throw Exception(u"List index out of bounds");
    lines.removeAt(index);
    Write(lines);
  }
  void Clear() override {
    // Skips the rewrite when the memo is already empty, so clearing an empty memo changes nothing.
    if (!editor_->toPlainText().isEmpty()) editor_->setPlainText(QString());
  }

 private:
  QStringList Read() const {
    QStringList lines = editor_->toPlainText().split(u'\n');
    // Example: "a\n" splits to ["a", ""] and gives one line. "" splits to [""] and gives none.
    // "a\n\n" keeps ["a", ""], which is two lines.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
  }
  void Write(const QStringList& lines) {
    // Every written line ends with a break, so Read's trailing-empty rule gets back exactly these
    // lines.
    editor_->setPlainText(lines.isEmpty() ? QString() : lines.join(u'\n') + u'\n');
  }

  QPlainTextEdit* editor_;
};

// Items of a combo box. Adding items never selects one or changes the text.
class ComboItems : public TStrings {
 public:
  explicit ComboItems(QComboBox* combo) : combo_(combo) {}

  int Count() const override { return combo_->count(); }
  String Strings(int index) const override {
    Check(index, Count());
    return FromQString(combo_->itemText(index));
  }
  void Put(int index, const String& s) override {
    Check(index, Count());
    combo_->setItemText(index, ToQString(s));
  }
  void Insert(int index, const String& s) override {
    if (index < 0 || index > Count()) throw Exception(u"List index out of bounds");
    Preserve([&] { combo_->insertItem(index, ToQString(s)); });
  }
  void Delete(int index) override {
    Check(index, Count());
    Preserve([&] { combo_->removeItem(index); });
  }
  void Clear() override {
    Preserve([&] { combo_->clear(); }, true);
  }

 private:
  static void Check(int index, int count) {
    if (index < 0 || index >= count) throw Exception(u"List index out of bounds");
  }
  template <typename F>
  void Preserve(F&& change, bool clear_selection = false) {
    // Text and index are recorded before the change, because insertItem, removeItem and clear can
    // move the selection and replace the edit text.
    QString text = combo_->isEditable() ? combo_->currentText() : QString();
    int index = combo_->currentIndex();
    // Both the combo and its line edit are blocked, so item edits raise neither Change nor
    // OnSelect.
    QSignalBlocker block(combo_);
    QSignalBlocker block_edit(combo_->lineEdit());
    change();
    // Restores the same index number, or -1 when clearing or when it now lies past the end.
    // Example: with 3 items and index 2, Delete(2) leaves 2 items, so 2 >= 2 gives -1.
    int wanted = clear_selection || index >= combo_->count() ? -1 : index;
    if (combo_->currentIndex() != wanted) combo_->setCurrentIndex(wanted);
    if (combo_->isEditable() && combo_->currentText() != text) combo_->setEditText(text);
  }

  QComboBox* combo_;
};

}  // namespace
}  // namespace gui

// ------------------------------------------------------------------ TLabel

TLabel::TLabel(TComponent* owner) : TGraphicControl(owner) {
  label_ = new QLabel;
  label_->setTextFormat(Qt::PlainText);
  label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  SetWidget(label_);
  // Default size 65 by 13. With AutoSize on, it is replaced once text is measured.
  SetBounds(0, 0, 65, 13);
}

void TLabel::SetCaption(const String& caption) {
  caption_ = caption;
  ApplyText();
}

void TLabel::SetAlignment(TAlignment alignment) {
  alignment_ = alignment;
  ApplyText();
}

void TLabel::SetLayout(TTextLayout layout) {
  layout_ = layout;
  ApplyText();
}

void TLabel::SetAutoSize(bool value) {
  auto_size_ = value;
  // Turning AutoSize on resizes at once. Turning it off keeps the last size.
  AdjustBounds();
}

void TLabel::SetWordWrap(bool value) {
  word_wrap_ = value;
  ApplyText();
}

void TLabel::SetTransparent(bool value) {
  transparent_ = value;
  // FillsBackground follows transparent_; ApplyColor and update make the change show.
  ApplyColor();
  label_->update();
}

void TLabel::SetShowAccelChar(bool value) {
  show_accel_char_ = value;
  ApplyText();
}

void TLabel::ApplyText() {
  QString text = gfx::ToQString(caption_);
  // With ShowAccelChar on, '&' markers are stripped, because the label draws plain text.
  label_->setText(show_accel_char_ ? gui::WithoutAccelerators(text) : text);
  Qt::Alignment h = alignment_ == taCenter        ? Qt::AlignHCenter
                    : alignment_ == taRightJustify ? Qt::AlignRight
                                                   : Qt::AlignLeft;
  Qt::Alignment v = layout_ == tlCenter ? Qt::AlignVCenter
                    : layout_ == tlBottom ? Qt::AlignBottom
                                          : Qt::AlignTop;
  label_->setAlignment(h | v);
  label_->setWordWrap(word_wrap_);
  // Every text, alignment or wrap change can change the needed size.
  AdjustBounds();
}

void TLabel::ApplyFont() {
  TGraphicControl::ApplyFont();
  // Font metrics drive AdjustBounds, so a font change resizes the label.
  AdjustBounds();
}

void TLabel::AdjustBounds() {
  if (!auto_size_ || !label_) return;
  QFontMetrics metrics(Font()->ToQFont());
  QString text = label_->text();
  // Like the platform: an empty text or a trailing line break measures a blank.
  if (text.isEmpty() || text.endsWith(u'\n')) text += u' ';
  int width, height;
  if (word_wrap_) {
    // Wrapped labels keep their width and grow only in height. max(1, width) avoids a zero-width
    // rect, and the tall rect leaves height unbounded.
    width = Width();
    height = metrics.boundingRect(QRect(0, 0, std::max(1, width), INT_MAX / 2),
                                  int(Qt::TextWordWrap), text).height();
  } else {
    width = 0;
    const QStringList lines = text.split(u'\n');
    for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
    // Height is one font line per line of text. Example: "ab\ncd" gives the wider advance by twice
    // metrics.height().
    height = metrics.height() * int(lines.size());
  }
  int left = Left();
  // A right-aligned label keeps its right edge.
  if (alignment_ == taRightJustify && !word_wrap_) left = Left() + Width() - width;
  SetBounds(left, Top(), width, height);
}

// ------------------------------------------------------------------- TEdit

TEdit::TEdit(TComponent* owner) : TWinControl(owner) {
  edit_ = new QLineEdit;
  // The validator is owned here. The line edit only holds a raw pointer to it.
  validator_ = std::make_unique<gui::MaxLengthValidator>();
  edit_->setValidator(validator_.get());
  SetWidget(edit_);
  SetColor(clWindow);
  SetTabStop(true);
  SetBounds(0, 0, 121, 21);
  QObject::connect(edit_, &QLineEdit::textChanged, [this](const QString& text) {
    // The length is updated before OnChange runs, for code-set and typed text alike.
    validator_->TextSet(int(text.size()));
    gui::Guarded(this, [this] { Change(); });
  });
  // textEdited comes only from user editing, so only typing sets Modified.
  QObject::connect(edit_, &QLineEdit::textEdited, [this](const QString&) { modified_ = true; });
}

TEdit::~TEdit() {
  // The validator is detached before validator_ is destroyed, so the line edit never points at a
  // freed validator.
  if (edit_) edit_->setValidator(nullptr);
}

String TEdit::Text() const { return gfx::FromQString(edit_->text()); }

void TEdit::SetText(const String& text) {
  QString q = gfx::ToQString(text);
  if (char_case_ == ecUpperCase) q = q.toUpper();
  if (char_case_ == ecLowerCase) q = q.toLower();
  // Equal text returns early, so OnChange does not run for a no-op set.
  if (q == edit_->text()) return;
  // The programmatic flag makes validate accept text longer than MaxLength, keeping code-set text
  // whole.
  validator_->SetProgrammatic(true);
  edit_->setText(q);
  validator_->SetProgrammatic(false);
  // Text set by code counts as unmodified.
  modified_ = false;
}

void TEdit::SetMaxLength(int length) {
  // Negative lengths become 0, which the validator treats as no limit.
  max_length_ = std::max(0, length);
  validator_->SetMaximum(max_length_);
}

bool TEdit::ReadOnly() const { return edit_->isReadOnly(); }
void TEdit::SetReadOnly(bool value) { edit_->setReadOnly(value); }

void TEdit::SetCharCase(TEditCharCase value) {
  char_case_ = value;
  // Re-setting the current text converts it to the new case. Going back to ecNormal leaves the
  // text as it is.
  if (value != ecNormal) SetText(Text());
}

void TEdit::SetPasswordChar(char16_t c) {
  password_char_ = c;
  edit_->setEchoMode(c ? QLineEdit::Password : QLineEdit::Normal);
}

void TEdit::SetBorderStyle(TBorderStyle style) {
  border_style_ = style;
  edit_->setFrame(style != bsNone);
}

int TEdit::SelStart() const {
  // Without a selection, the cursor position stands for the start.
  return edit_->hasSelectedText() ? int(edit_->selectionStart()) : int(edit_->cursorPosition());
}

void TEdit::SetSelStart(int start) {
  // Deselecting first makes the cursor move collapse any selection.
  edit_->deselect();
  edit_->setCursorPosition(start);
}

int TEdit::SelLength() const { return int(edit_->selectedText().size()); }

// The selection is anchored at the current SelStart and extends by length characters.
void TEdit::SetSelLength(int length) { edit_->setSelection(SelStart(), length); }

String TEdit::SelText() const { return gfx::FromQString(edit_->selectedText()); }

void TEdit::SelectAll() { edit_->selectAll(); }

void TEdit::Change() {
  if (on_change_) on_change_(this);
}

bool TEdit::KeyPress(char16_t& key) {
  if (TWinControl::KeyPress(key)) return true;
  // Printable keys (code 32 and up) are converted in place, so typed characters take the case.
  // Control keys pass through unchanged.
  if (key >= 32 && char_case_ != ecNormal) {
    QChar c(key);
    key = char16_t((char_case_ == ecUpperCase ? c.toUpper() : c.toLower()).unicode());
  }
  return false;
}

bool TEdit::WidgetEvent(QWidget* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn && auto_select_) {
    auto* fe = static_cast<QFocusEvent*>(event);
    // AutoSelect selects all only when focus comes from the keyboard or code, so a mouse click can
    // still place the cursor.
    if (fe->reason() != Qt::MouseFocusReason) edit_->selectAll();
  }
  return TWinControl::WidgetEvent(watched, event);
}

// ------------------------------------------------------------------- TMemo

TMemo::TMemo(TComponent* owner) : TWinControl(owner) {
  editor_ = new QPlainTextEdit;
  // Tab moves focus by default, matching want_tabs_ being false.
  editor_->setTabChangesFocus(true);
  editor_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  lines_ = std::make_unique<gui::MemoLines>(editor_);
  SetWidget(editor_);
  // The viewport is the widget that gets the editor's mouse events, so it is watched as well.
  WatchWidget(editor_->viewport());
  SetColor(clWindow);
  SetTabStop(true);
  SetBounds(0, 0, 185, 89);
  // This also sets the wrap mode from word_wrap_.
  SetScrollBars(ssNone);
  QObject::connect(editor_, &QPlainTextEdit::textChanged,
                   [this] { gui::Guarded(this, [this] { Change(); }); });
}

TMemo::~TMemo() = default;

String TMemo::Text() const {
  QString text = editor_->toPlainText();
  // The editor stores a break as '\n'; callers see CR LF.
  text.replace(u"\n"_qs, u"\r\n"_qs);
  return gfx::FromQString(text);
}

void TMemo::SetText(const String& text) {
  QString q = gfx::ToQString(text);
  // CR LF is replaced before lone CR, otherwise "\r\n" would turn into two breaks.
  q.replace(u"\r\n"_qs, u"\n"_qs);
  q.replace(u'\r', u'\n');
  if (q == editor_->toPlainText()) return;
  editor_->setPlainText(q);
}

bool TMemo::ReadOnly() const { return editor_->isReadOnly(); }
void TMemo::SetReadOnly(bool value) { editor_->setReadOnly(value); }

void TMemo::SetScrollBars(TScrollStyle style) {
  scroll_bars_ = style;
  bool vertical = style == ssVertical || style == ssBoth;
  bool horizontal = style == ssHorizontal || style == ssBoth;
  // Bars are always on or always off, never shown on demand.
  editor_->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  editor_->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn
                                                   : Qt::ScrollBarAlwaysOff);
  // A horizontal scroll bar means long lines are not wrapped.
  editor_->setLineWrapMode(word_wrap_ && !horizontal ? QPlainTextEdit::WidgetWidth
                                                     : QPlainTextEdit::NoWrap);
}

void TMemo::SetWordWrap(bool value) {
  word_wrap_ = value;
  // SetScrollBars decides the wrap mode, so it is re-run with the current style.
  SetScrollBars(scroll_bars_);
}

void TMemo::SetBorderStyle(TBorderStyle style) {
  border_style_ = style;
  editor_->setFrameShape(style == bsNone ? QFrame::NoFrame : QFrame::StyledPanel);
}

void TMemo::SetWantTabs(bool value) {
  want_tabs_ = value;
  // WantTabs on lets Tab insert a tab character instead of moving focus.
  editor_->setTabChangesFocus(!value);
}

void TMemo::Change() {
  // The limit counts editor characters, where a line break counts as one. Example: with MaxLength
  // 10, an 11th character is undone and OnChange does not run.
  if (max_length_ > 0 && editor_->toPlainText().size() > max_length_) {
    // Typed past the limit: the platform refuses the key; undo it.
    QSignalBlocker block(editor_);
    // Blocking signals keeps the undo from raising textChanged and re-entering Change.
    editor_->undo();
    return;
  }
  if (on_change_) on_change_(this);
}

// --------------------------------------------------------- TMultiLineEdit

namespace gui {
namespace {

// Editor positions count a line break as one character, the text handed
// out as two (CR LF).
int TextPosition(const QString& plain, int editorPos) {
  editorPos = std::clamp(editorPos, 0, int(plain.size()));
  // Example: in "ab\ncd", editor position 4 ('d') has one '\n' before it, so 4 + 1 = 5, which is
  // 'd' in "ab\r\ncd".
  return editorPos + int(plain.left(editorPos).count(u'\n'));
}

int EditorPosition(const QString& plain, int textPos) {
  int text = 0;
  for (int i = 0; i < plain.size(); ++i) {
    int width = plain[i] == u'\n' ? 2 : 1;
    // Each break is two text characters wide. Example: in "ab\ncd", text position 5 passes a(1),
    // b(2), the break(4), c(5) and returns 4. Position 3, between CR and LF, returns 2, the break
    // itself.
    if (text + width > textPos) return i;
    text += width;
  }
  // Positions at or past the text end map to the editor end.
  return int(plain.size());
}

}  // namespace
}  // namespace gui

TMultiLineEdit::TMultiLineEdit(TComponent* owner) : TMemo(owner) {
  // Wrapping with no scroll bars keeps one long text inside the control's width.
  SetWordWrap(true);
  SetScrollBars(ssNone);
  Editor()->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  SetBounds(0, 0, 121, 21);
}

int TMultiLineEdit::SelStart() const {
  QTextCursor c = Editor()->textCursor();
  // Only selectionStart is used, so the result is the left end whatever the selection's direction.
  return gui::TextPosition(Editor()->toPlainText(), c.selectionStart());
}

void TMultiLineEdit::SetSelStart(int start) {
  QTextCursor c = Editor()->textCursor();
  // setPosition moves the anchor too, so any selection collapses at the new start.
  c.setPosition(gui::EditorPosition(Editor()->toPlainText(), std::max(0, start)));
  Editor()->setTextCursor(c);
}

int TMultiLineEdit::SelLength() const {
  QTextCursor c = Editor()->textCursor();
  QString plain = Editor()->toPlainText();
  // Both ends are converted, so each selected break adds 2.
  return gui::TextPosition(plain, c.selectionEnd()) - gui::TextPosition(plain, c.selectionStart());
}

void TMultiLineEdit::SetSelLength(int length) {
  QString plain = Editor()->toPlainText();
  QTextCursor c = Editor()->textCursor();
  int start = c.selectionStart();
  // Keeps the selection start and converts start + length back. Example: in "ab\ncd" with the
  // start at 0, length 4 ends at editor position 3, covering "ab" and the break.
  int end = gui::EditorPosition(plain, gui::TextPosition(plain, start) + std::max(0, length));
  c.setPosition(start);
  c.setPosition(end, QTextCursor::KeepAnchor);
  Editor()->setTextCursor(c);
}

String TMultiLineEdit::SelText() const {
  QString text = Editor()->textCursor().selectedText();
  // Qt marks the line breaks of a selection with the paragraph separator.
  text.replace(QChar(0x2029), u"\r\n"_qs);
  return gfx::FromQString(text);
}

void TMultiLineEdit::SetSelText(const String& text) {
  QString q = gfx::ToQString(text);
  q.replace(u"\r\n"_qs, u"\n"_qs);
  q.replace(u'\r', u'\n');
  QTextCursor c = Editor()->textCursor();
  // insertText replaces the selection and leaves the cursor after the new text. The change reaches
  // Change through textChanged, including its MaxLength undo.
  c.insertText(q);
  // The cursor was edited as a copy, so it is handed back to move the editor's visible cursor.
  Editor()->setTextCursor(c);
}

void TMultiLineEdit::SelectAll() { Editor()->selectAll(); }

// --------------------------------------------------------------- TComboBox

TComboBox::TComboBox(TComponent* owner) : TWinControl(owner) {
  combo_ = new QComboBox;
  // Editable by default, matching style_ csDropDown.
  combo_->setEditable(true);
  // NoInsert and no completer keep Enter and typing from adding to or picking from the items on
  // their own.
  combo_->setInsertPolicy(QComboBox::NoInsert);
  combo_->setCompleter(nullptr);
  items_ = std::make_unique<gui::ComboItems>(combo_);
  SetWidget(combo_);
  SetColor(clWindow);
  SetTabStop(true);
  SetBounds(0, 0, 145, 21);
  ConnectEditor();
  QObject::connect(combo_, &QComboBox::activated, [this](int) {
    gui::Guarded(this, [this] {
      // activated comes only from the user picking an item. OnSelect takes precedence, and Change
      // runs only when no OnSelect is set.
      if (on_select_)
        on_select_(this);
      else
        Change();
    });
  });
}

TComboBox::~TComboBox() {
  // The validator is detached before validator_ is destroyed.
  if (combo_ && combo_->lineEdit()) combo_->lineEdit()->setValidator(nullptr);
}

void TComboBox::ConnectEditor() {
  QLineEdit* edit = combo_->lineEdit();
  // A drop-down list has no line edit, so there is no validator or typed-change hook.
  if (!edit) return;
  WatchWidget(edit);
  // Each new line edit gets a fresh validator carrying the stored MaxLength.
  validator_ = std::make_unique<gui::MaxLengthValidator>();
  validator_->SetMaximum(max_length_);
  edit->setValidator(validator_.get());
  // Only what the user types is a change; text set by code is not.
  QObject::connect(edit, &QLineEdit::textEdited, [this](const QString&) {
    gui::Guarded(this, [this] { Change(); });
  });
  QObject::connect(edit, &QLineEdit::textChanged,
                   [this](const QString& text) { validator_->TextSet(int(text.size())); });
}

String TComboBox::Text() const { return gfx::FromQString(combo_->currentText()); }

void TComboBox::SetText(const String& text) {
  QString q = gfx::ToQString(text);
  // Blocking combo signals keeps code-set text from raising OnChange or OnSelect.
  QSignalBlocker block(combo_);
  if (combo_->isEditable()) {
    validator_->SetProgrammatic(true);
    combo_->setEditText(q);
    validator_->SetProgrammatic(false);
    // Selects the item whose text matches exactly, case included, or -1 when none does.
    int match = combo_->findText(q, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (combo_->currentIndex() != match) {
      combo_->setCurrentIndex(match);
      // setCurrentIndex replaces the edit text with the item's text or clears it, so the requested
      // text is set again.
      combo_->setEditText(q);
    }
  } else {
    // MatchFixedString without MatchCaseSensitive matches ignoring case. No match gives -1, which
    // selects nothing.
    combo_->setCurrentIndex(combo_->findText(q, Qt::MatchFixedString));
  }
}

int TComboBox::ItemIndex() const { return combo_->currentIndex(); }

void TComboBox::SetItemIndex(int index) {
  QSignalBlocker block(combo_);
  // Out-of-range indexes become -1 instead of failing, and with an editable box the text is
  // cleared too.
  if (index < -1 || index >= combo_->count()) index = -1;
  combo_->setCurrentIndex(index);
  if (index < 0 && combo_->isEditable()) combo_->setEditText(QString());
}

void TComboBox::SetStyle(TComboBoxStyle style) {
  if (style == style_) return;
  style_ = style;
  // csDropDown and csSimple are both editable, so switching between them only stores the style.
  bool editable = style != csDropDownList;
  if (editable == combo_->isEditable()) return;
  // setEditable replaces or removes the line edit, so the old validator is detached and freed
  // first.
  if (combo_->lineEdit()) combo_->lineEdit()->setValidator(nullptr);
  validator_.reset();
  combo_->setEditable(editable);
  if (editable) {
    combo_->setInsertPolicy(QComboBox::NoInsert);
    combo_->setCompleter(nullptr);
    ConnectEditor();
    // The font is applied again so the new line edit shows the control's font.
    ApplyFont();
  }
}

int TComboBox::DropDownCount() const { return combo_->maxVisibleItems(); }
// At least one item is always visible in the drop-down.
void TComboBox::SetDropDownCount(int count) { combo_->setMaxVisibleItems(std::max(1, count)); }

void TComboBox::SetMaxLength(int length) {
  max_length_ = std::max(0, length);
  // With a drop-down list there is no validator; the value waits in max_length_ for ConnectEditor.
  if (validator_) validator_->SetMaximum(max_length_);
}

void TComboBox::Clear() {
  items_->Clear();
  // The text is cleared after the items, because Preserve restores the old edit text when
  // clearing.
  SetText(String());
}

void TComboBox::Change() {
  if (on_change_) on_change_(this);
}

// ----------------------------------------------------------------- TButton

TButton::TButton(TComponent* owner) : TWinControl(owner) {
  button_ = new QPushButton;
  // Enter on a focused button presses it, as on the platform.
  button_->setAutoDefault(true);
  SetWidget(button_);
  SetTabStop(true);
  SetBounds(0, 0, 75, 25);
  QObject::connect(button_, &QPushButton::clicked,
                   [this] { gui::Guarded(this, [this] { Click(); }); });
}

String TButton::Caption() const { return gfx::FromQString(button_->text()); }
void TButton::SetCaption(const String& caption) { button_->setText(gfx::ToQString(caption)); }

// Only stored; nothing here acts on it.
void TButton::SetDefault(bool value) { default_ = value; }

void TButton::Click() {
  // The form's ModalResult is set before OnClick runs, so the handler can see or override it.
  if (modal_result_ != 0)
    if (TCustomForm* form = ParentForm()) form->SetModalResult(modal_result_);
  TWinControl::Click();
}

// --------------------------------------------------------------- TCheckBox

TCheckBox::TCheckBox(TComponent* owner) : TWinControl(owner) {
  box_ = new QCheckBox;
  SetWidget(box_);
  SetTabStop(true);
  SetBounds(0, 0, 97, 17);
  // The platform runs OnClick whenever the state changes, by hand or by code.
  QObject::connect(box_, &QCheckBox::stateChanged,
                   [this](int) { gui::Guarded(this, [this] { Click(); }); });
}

String TCheckBox::Caption() const { return gfx::FromQString(box_->text()); }
void TCheckBox::SetCaption(const String& caption) { box_->setText(gfx::ToQString(caption)); }
bool TCheckBox::Checked() const { return box_->checkState() == Qt::Checked; }
// setCheckState raises stateChanged, so setting Checked from code also runs OnClick.
void TCheckBox::SetChecked(bool value) { box_->setCheckState(value ? Qt::Checked : Qt::Unchecked); }

TCheckBoxState TCheckBox::State() const {
  switch (box_->checkState()) {
    case Qt::Checked: return cbChecked;
    // Every state other than Checked and PartiallyChecked reads as cbUnchecked.
    case Qt::PartiallyChecked: return cbGrayed;
    default: return cbUnchecked;
  }
}

void TCheckBox::SetState(TCheckBoxState state) {
  box_->setCheckState(state == cbChecked ? Qt::Checked
                      : state == cbGrayed ? Qt::PartiallyChecked
                                          : Qt::Unchecked);
}

bool TCheckBox::AllowGrayed() const { return box_->isTristate(); }
// Grayed can be reached only while tristate is on.
void TCheckBox::SetAllowGrayed(bool value) { box_->setTristate(value); }

// ------------------------------------------------------------ TRadioButton

TRadioButton::TRadioButton(TComponent* owner) : TWinControl(owner) {
  button_ = new QRadioButton;
  SetWidget(button_);
  // Starts out of the tab order; toggled adds it once it is checked.
  SetTabStop(false);
  SetBounds(0, 0, 113, 17);
  QObject::connect(button_, &QRadioButton::toggled, [this](bool checked) {
    // Only the checked button of a group is a tab stop, as on the platform.
    SetTabStop(checked);
    // toggled fires for both the button being unchecked and the one being checked; only the
    // checked one runs OnClick.
    if (checked) gui::Guarded(this, [this] { Click(); });
  });
}

String TRadioButton::Caption() const { return gfx::FromQString(button_->text()); }
void TRadioButton::SetCaption(const String& caption) { button_->setText(gfx::ToQString(caption)); }
bool TRadioButton::Checked() const { return button_->isChecked(); }

void TRadioButton::SetChecked(bool value) {
  if (value == button_->isChecked()) return;
  if (value) {
    button_->setChecked(true);
    return;
  }
  // Qt refuses to uncheck the checked button of a group; the platform allows it.
  button_->setAutoExclusive(false);
  // Turning auto-exclusivity off for the moment lets the button uncheck, which can leave its group
  // with none checked.
  button_->setChecked(false);
  button_->setAutoExclusive(true);
}

// --------------------------------------------------------------- TGroupBox

TGroupBox::TGroupBox(TComponent* owner) : TWinControl(owner) {
  box_ = new QGroupBox;
  SetWidget(box_);
  SetTabStop(false);
  SetBounds(0, 0, 185, 105);
}

String TGroupBox::Caption() const { return gfx::FromQString(box_->title()); }
void TGroupBox::SetCaption(const String& caption) { box_->setTitle(gfx::ToQString(caption)); }

QRect TGroupBox::AdjustClientRect(const QRect& rect) const {
  QFontMetrics metrics(Font()->ToQFont());
  // The client area sits below the title: one font line plus 2 on top, 2 on the other sides.
  // Example: with a 13-pixel font, a 185 by 105 rect becomes 181 by 88, starting at (2, 15).
  return rect.adjusted(2, metrics.height() + 2, -2, -2);
}

// ---------------------------------------------------------------- TListBox

namespace gui {
namespace {

// Lines of a list box, read from and written to its widget.
class ListItems : public TStrings {
 public:
  explicit ListItems(QListWidget* list) : list_(list) {}

  int Count() const override { return list_->count(); }
  String Strings(int index) const override {
    Check(index);
    return FromQString(list_->item(index)->text());
  }
  void Put(int index, const String& s) override {
    Check(index);
    list_->item(index)->setText(ToQString(s));
  }
  void Insert(int index, const String& s) override {
    if (index < 0 || index > Count()) throw Exception(u"List index out of bounds");
    list_->insertItem(index, ToQString(s));
  }
  void Delete(int index) override {
    Check(index);
    // takeItem hands the item to the caller, so it is deleted here.
    delete list_->takeItem(index);
  }
  void Clear() override { list_->clear(); }

 private:
  void Check(int index) const {
    if (index < 0 || index >= Count()) throw Exception(u"List index out of bounds");
  }
  QListWidget* list_;
};

}  // namespace
}  // namespace gui

TListBox::TListBox(TComponent* owner) : TWinControl(owner) {
  list_ = new QListWidget;
  // At most one line can be selected, matching ItemIndex being one row.
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  items_ = std::make_unique<gui::ListItems>(list_);
  SetWidget(list_);
  WatchWidget(list_->viewport());
  SetColor(clWindow);
  SetTabStop(true);
  SetBounds(0, 0, 121, 97);
}

TListBox::~TListBox() = default;

int TListBox::ItemIndex() const { return list_->currentRow(); }

void TListBox::SetItemIndex(int index) {
  // Out-of-range indexes throw, unlike TComboBox::SetItemIndex.
  if (index < -1 || index >= list_->count()) throw Exception(u"List index out of bounds");
  list_->setCurrentRow(index);
  // setCurrentRow(-1) alone can leave a row highlighted, so the selection is cleared as well.
  if (index == -1) list_->clearSelection();
}

int TListBox::TopIndex() const {
  QListWidgetItem* item = list_->itemAt(0, 0);
  // The item at the viewport's top-left corner is the first shown. An empty list gives 0.
  return item ? list_->row(item) : 0;
}

void TListBox::SetTopIndex(int index) {
  // Invalid indexes get no item and are ignored.
  if (QListWidgetItem* item = list_->item(index)) list_->scrollToItem(item, QAbstractItemView::PositionAtTop);
}

void TListBox::SetBorderStyle(TBorderStyle style) {
  border_style_ = style;
  list_->setFrameShape(style == bsNone ? QFrame::NoFrame : QFrame::StyledPanel);
}
