/*
 * Builds modal message and input boxes on Qt's QMessageBox and QInputDialog from platform-style
 * flag words. The low four bits pick the button set, the next four the icon, and bits 8 to 11 the
 * default button. Each button gets its label from MessageButtonLabel and a Qt role, and is kept
 * paired with its result code so the clicked button maps straight back to an ID. InputBox is a
 * thin wrapper over InputQuery.
 */
#include "platform/gui/GuiDialogs.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <utility>
#include <vector>

#include "platform/gui/GuiText.h"

namespace gui {
namespace {

// Unknown button-set values, MB_OK among them, fall back to a single OK button.
std::vector<int> ButtonsOf(int flags) {
  switch (flags & 0x0F) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
  }
}

// Abort, Retry and Ignore have no matching Qt role and become ActionRole.
QMessageBox::ButtonRole RoleOf(int id) {
  switch (id) {
    case IDOK: return QMessageBox::AcceptRole;
    case IDYES: return QMessageBox::YesRole;
    case IDNO: return QMessageBox::NoRole;
    case IDCANCEL: return QMessageBox::RejectRole;
    default: return QMessageBox::ActionRole;
  }
}

QMessageBox::Icon IconOf(int flags) {
  switch (flags & 0xF0) {
    case MB_ICONHAND: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONASTERISK: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

}  // namespace

// An unknown id gives an empty label.
String MessageButtonLabel(int id) {
  switch (id) {
    case IDOK: return u"OK";
    case IDCANCEL: return u"Mégse";
    case IDABORT: return u"Megszakítás";
    case IDRETRY: return u"Ismét";
    case IDIGNORE: return u"Kihagyás";
    case IDYES: return u"Igen";
    case IDNO: return u"Nem";
    default: return String();
  }
}

int ShowMessageBox(QWidget* parent, const String& text, const String& caption, int flags) {
  // The active modal dialog is tried before the active window, so the box is parented to an open
  // dialog when there is one; with neither, the box has no parent.
  if (!parent) parent = QApplication::activeModalWidget();
  if (!parent) parent = QApplication::activeWindow();
  QMessageBox box(parent);
  box.setWindowModality(Qt::ApplicationModal);
  box.setWindowTitle(ToQString(caption));
  box.setText(ToQString(text));
  box.setTextFormat(Qt::PlainText);
  box.setIcon(IconOf(flags));

  std::vector<std::pair<QPushButton*, int>> buttons;
  for (int id : ButtonsOf(flags))
    buttons.emplace_back(box.addButton(ToQString(MessageButtonLabel(id)), RoleOf(id)), id);

  // Example: MB_YESNO | MB_DEFBUTTON2 gives index 1, the Nem button; MB_DEFBUTTON3 on a two-button
  // box is out of range and falls back to the first button.
  size_t default_index = size_t((flags >> 8) & 0x0F);
  if (default_index >= buttons.size()) default_index = 0;
  box.setDefaultButton(buttons[default_index].first);

  // The escape button and the closed answer are chosen in this order: Cancel if present, else the
  // only button, else Nem. For MB_ABORTRETRYIGNORE none of these apply, so no escape button is set
  // and closed_result stays 0.
  QPushButton* escape = nullptr;
  int closed_result = 0;
  for (auto& [button, id] : buttons)
    if (id == IDCANCEL) escape = button, closed_result = IDCANCEL;
  if (!escape && buttons.size() == 1) escape = buttons[0].first, closed_result = buttons[0].second;
  if (!escape)
    for (auto& [button, id] : buttons)
      if (id == IDNO) escape = button, closed_result = IDNO;
  if (escape) box.setEscapeButton(escape);

  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  // When the box was closed without a click, the clicked button matches none of ours and control
  // falls through.
  for (auto& [button, id] : buttons)
    if (button == clicked) return id;
  // Closed some other way (the box was hidden from outside): the safe answer.
  return closed_result ? closed_result : buttons.front().second;
}

// Parented to the active window only; OK and Cancel carry the same labels as the message boxes.
bool InputQuery(const String& caption, const String& prompt, String& value) {
  QInputDialog box(QApplication::activeWindow());
  box.setWindowTitle(ToQString(caption));
  box.setLabelText(ToQString(prompt));
  box.setInputMode(QInputDialog::TextInput);
  box.setTextValue(ToQString(value));
  box.setOkButtonText(ToQString(MessageButtonLabel(IDOK)));
  box.setCancelButtonText(ToQString(MessageButtonLabel(IDCANCEL)));
  if (box.exec() != QDialog::Accepted) return false;
  value = FromQString(box.textValue());
  return true;
}

// InputQuery's answer is not needed: on cancel it leaves value untouched, so the default comes
// back.
String InputBox(const String& caption, const String& prompt, const String& defaultValue) {
  String value = defaultValue;
  InputQuery(caption, prompt, value);
  return value;
}

}  // namespace gui
