/*
 * Gives the PDF filters' base class a name and empty hooks, and keeps the code page and text
 * encoding in one settings object shared by every instance. Each getter and setter takes the same
 * mutex before calling Settings(), which creates the object on the first call. The first access of
 * any kind therefore fixes the starting code page. ProcessPage sets FPageProcessed before calling
 * StorePage, so an overriding StorePage already sees the page as processed.
 */
#include "report/export/BxPAbstractExportFilter.h"

#include <climits>
#include <mutex>

#include "platform/os/OsCodePage.h"

namespace {

const char16_t kAbstractName[] = u"BxAbstract";

// The settings every PDF filter shares. Made on first use, so the code
// page is the process's ANSI code page of that moment; kept for the life
// of the process.
struct PdfSettings {
  String Codepage;
  TTextEncoding Encoding = AnsiEncoding;
};

std::mutex gSettingsLock;
PdfSettings* gSettings = nullptr;

// Must be called with gSettingsLock held; neither the null check nor the creation is guarded on
// its own.
PdfSettings& Settings() {
  if (!gSettings) {
    gSettings = new PdfSettings;
    gSettings->Codepage = os::IntToStr(os::AnsiCodePage());
  }
  return *gSettings;
}

}  // namespace

TBxPAbstractExportFilter::TBxPAbstractExportFilter(String fileName) : TBxExportFilter(std::move(fileName)) {}

String TBxPAbstractExportFilter::GetName() const { return kAbstractName; }
String TBxPAbstractExportFilter::GetDescription() const { return String(); }
String TBxPAbstractExportFilter::GetFileExtension() const { return String(); }

void TBxPAbstractExportFilter::NewPage() {}
void TBxPAbstractExportFilter::EndPage() {}
void TBxPAbstractExportFilter::AcceptGraphic(double, double, TControl*) {}
void TBxPAbstractExportFilter::TextOut(double, double, TFont*, TColor, TAlignment, const String&) {}

void TBxPAbstractExportFilter::CreateStream(const String&) {}
void TBxPAbstractExportFilter::CloseStream() {}

void TBxPAbstractExportFilter::ProcessPage() {
  FPageProcessed = true;
  StorePage();
}

void TBxPAbstractExportFilter::StorePage() {}

String TBxPAbstractExportFilter::Codepage() const {
  std::lock_guard lock(gSettingsLock);
  return Settings().Codepage;
}

void TBxPAbstractExportFilter::SetCodepage(const String& value) {
  std::lock_guard lock(gSettingsLock);
  Settings().Codepage = value;
}

TTextEncoding TBxPAbstractExportFilter::TextEncoding() const {
  std::lock_guard lock(gSettingsLock);
  return Settings().Encoding;
}

void TBxPAbstractExportFilter::SetTextEncoding(TTextEncoding value) {
  std::lock_guard lock(gSettingsLock);
  Settings().Encoding = value;
}

int bx::PdfFileCodePage(const String& codepage) {
  int64_t value = 0;
  // Example: " 1250 " trims to 1250 and is returned; "utf8", or a number outside int's range such
  // as 3000000000, gives 1252.
  if (!os::TryStrToInt(os::Trim(codepage), value) || value < INT_MIN || value > INT_MAX) return os::kCodePage1252;
  return int(value);
}
