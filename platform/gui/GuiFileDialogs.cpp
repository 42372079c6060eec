/*
 * Runs a modal open or save dialog from the stored title, filter, filter index, file name and
 * folder, and writes the chosen path and filter back. Execute builds the filter labels once with
 * NameFilters and uses that one list both to preselect the filter at FilterIndex and to turn the
 * chosen label back into a 1-based index.
 */
#include "platform/gui/GuiFileDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>

#include "platform/gui/GuiText.h"

TOpenDialog::TOpenDialog(TComponent* owner) : TComponent(owner) {}

TOpenDialog::~TOpenDialog() = default;

std::vector<String> TOpenDialog::NameFilters(const String& filter) {
  const QStringList parts = gui::ToQString(filter).split(u'|');
  std::vector<String> filters;
  // Walks the parts in pairs, so a trailing description without patterns is dropped. Example:
  // "Reports|*.BXP;*.TXT|All" gives one entry, "Reports (*.BXP *.TXT)".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1].trimmed();
    patterns.replace(u';', u' ');
    QString description = parts[i].trimmed();
    // The toolkit reads the patterns from the last parentheses; a
    // description that shows them already keeps its own.
    if (!description.endsWith(u')')) description += QStringLiteral(" (") + patterns + u')';
    else description = description.left(description.lastIndexOf(u'(')).trimmed() + QStringLiteral(" (") + patterns + u')';
    filters.push_back(gui::FromQString(description));
  }
  return filters;
}

bool TOpenDialog::Execute() {
  QFileDialog dialog(QApplication::activeWindow());
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setWindowTitle(gui::ToQString(title_));
  dialog.setAcceptMode(Saving() ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(Saving() ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  QStringList names;
  for (const String& f : NameFilters(filter_)) names << gui::ToQString(f);
  if (!names.isEmpty()) {
    dialog.setNameFilters(names);
    // A FilterIndex outside 1 to the number of filters leaves the toolkit's own choice.
    if (filter_index_ >= 1 && filter_index_ <= names.size()) dialog.selectNameFilter(names[filter_index_ - 1]);
  }
  const QFileInfo offered(gui::ToQString(file_name_));
  if (!initial_dir_.empty()) dialog.setDirectory(gui::ToQString(initial_dir_));
  else if (!file_name_.empty() && offered.path() != QStringLiteral(".")) dialog.setDirectory(offered.path());
  if (!file_name_.empty()) dialog.selectFile(offered.fileName());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  file_name_ = gui::FromQString(dialog.selectedFiles().first());
  // indexOf gives -1 when the label is not in the list (no filters given), and FilterIndex then
  // keeps its value.
  const qsizetype chosen = names.indexOf(dialog.selectedNameFilter());
  if (chosen >= 0) filter_index_ = int(chosen) + 1;
  return true;
}
