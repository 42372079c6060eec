/*
 * Gives the base export filter its identity texts and page calls that do nothing, with `Start` and
 * `Finish` only switching `Active` on and off. It also keeps the registry of filter classes.
 * `AddFilter` makes a throwaway instance to read a class's name and extension, and keeps one entry
 * per class name. `RemoveFilter` finds its entry by filter name. Extension lookups ignore case,
 * and the save dialog's type list is built from the entries in the order they were added.
 */
#include "report/engine/BxExportFilter.h"

#include <QString>

namespace {

const char16_t kDescription[] = u"Abstract non-working export filter";
const char16_t kName[] = u"Abstract filter";
// The name filters write as their creator.
const char16_t kVendor[] = u"BrisaReports";
const char16_t kSavedReportType[] = u"BrisaReport file";

// Compares the two UTF-16 texts through `QString` ignoring case, so "bxp" matches "BXP".
bool SameText(const String& a, const String& b) {
  return QString::fromUtf16(a.data(), qsizetype(a.size()))
             .compare(QString::fromUtf16(b.data(), qsizetype(b.size())), Qt::CaseInsensitive) == 0;
}

}  // namespace

TBxExportFilter::TBxExportFilter(String fileName) : file_name_(std::move(fileName)) {}

String TBxExportFilter::GetDescription() const { return kDescription; }
String TBxExportFilter::GetFileExtension() const { return String(); }
String TBxExportFilter::GetName() const { return kName; }
String TBxExportFilter::GetVendor() const { return kVendor; }
bool TBxExportFilter::GetStreaming() const { return false; }

void TBxExportFilter::Start(int, int, TFont*) { active_ = true; }
void TBxExportFilter::EndPage() {}
void TBxExportFilter::Finish() { active_ = false; }
void TBxExportFilter::NewPage() {}
void TBxExportFilter::AcceptGraphic(double, double, TControl*) {}
void TBxExportFilter::AcceptTextControl(double, double, TControl*) {}
void TBxExportFilter::AcceptBand(TControl*, double, double, double) {}
void TBxExportFilter::TextOut(double, double, TFont*, TColor, TAlignment, const String&) {}
void TBxExportFilter::TextOutRec(TExportInfoRec&) {}

void TBxExportFilterLibrary::AddFilter(const TBxExportFilterClass& filter) {
  // A class without a maker is ignored, and nothing is added for it.
  if (!filter.Make) return;
  auto entry = std::make_unique<TBxExportFilterLibraryEntry>();
  {
    // The instance gets an empty file name and lives only to this block's end. If its constructor
    // raises, the exception leaves before anything is added.
    std::unique_ptr<TBxExportFilter> instance = filter.Make(String());
    entry->ExportFilterClass = filter;
    entry->FilterName = instance->Name();
    entry->Extension = instance->FileExtension();
  }
  // A second class with the same class name is dropped, and the entry already listed stays.
  for (const auto& listed : filters_)
    if (listed->ExportFilterClass.ClassName == filter.ClassName) return;
  filters_.push_back(std::move(entry));
}

void TBxExportFilterLibrary::RemoveFilter(const TBxExportFilterClass& filter) {
  try {
    if (!filter.Make) return;
    // Matches on the filter name, not the class name, and erases only the first entry with that
    // name.
    String name = filter.Make(String())->Name();
    for (auto it = filters_.begin(); it != filters_.end(); ++it) {
      if ((*it)->FilterName == name) {
        filters_.erase(it);
        return;
      }
    }
  } catch (...) {
    // Removing is best effort: a class that cannot be made is simply not removed.
  }
}

TBxExportFilterLibraryEntry* TBxExportFilterLibrary::GetFilterByExtension(const String& extension) {
  for (const auto& entry : filters_)
    if (SameText(entry->Extension, extension)) return entry.get();
  return nullptr;
}

String TBxExportFilterLibrary::SaveDialogFilterString() const {
  // Pairs of description and pattern separated by "|": with one entry named "Text" with extension
  // "txt" this gives "BrisaReport file(*.BXP)|*.BXP|Text (*.txt)|*.txt".
  String text = String(kSavedReportType) + u"(*.BXP)|*.BXP";
  for (const auto& entry : filters_)
    text += u"|" + entry->FilterName + u" (*." + entry->Extension + u")|*." + entry->Extension;
  return text;
}
