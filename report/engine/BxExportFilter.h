// Export filters: the base every filter derives from (the calls a filter
// receives from a report run, in their order), the records and choices
// filters share, and the registry of filter classes behind a save dialog's
// type list.
//
// While a report runs with its exporting flag set, every printable control
// hands its content to the filter instead of drawing it. For one export:
// the filter is made on a file name, its owner and original printer are
// set, `Start` once, then for each page the content calls in the order the
// report prints, `EndPage` and `NewPage` between pages, `Finish` once. The
// base does nothing with any of it; nothing in it depends on that order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/data/DataSetTypes.h"
#include "platform/graphics/GfxColors.h"
#include "platform/graphics/GfxFonts.h"
#include "platform/os/Components.h"
#include "report/engine/BxClassRef.h"

class TBxPrinter;
class TControl;

// How a printable's value is handed to a filter.
enum TExportType { exptText, exptNumeric, exptFormula };

// A filter's choice of output encoding (shared by the PDF, text-grid and
// XML filters).
enum TTextEncoding {
  AnsiEncoding,
  ASCIIEncoding,
  BigEndianUnicodeEncoding,
  DefaultEncoding,
  UnicodeEncoding,
  UTF7Encoding,
  UTF8Encoding
};

// One text run as a record.
struct TExportInfoRec {
  double Xpos = 0;  // report units
  double Ypos = 0;
  TFont* Font = nullptr;
  TColor BGColor = 0;
  TAlignment Alignment = taLeftJustify;
  String Text;
  int Column = 0;
  TExportType ExportAs = exptText;
  String ControlName;
};

class TBxExportFilter : public TObject {
 public:
  explicit TBxExportFilter(String fileName = String());

  TBxPrinter* OriginalBxPrinter() const { return original_printer_; }
  void SetOriginalBxPrinter(TBxPrinter* value) { original_printer_ = value; }
  bool Active() const { return active_; }
  const String& Filename() const { return file_name_; }
  TComponent* Owner() const { return owner_; }
  void SetOwner(TComponent* value) { owner_ = value; }

  String Description() const { return GetDescription(); }
  String FileExtension() const { return GetFileExtension(); }
  String Name() const { return GetName(); }
  String Vendor() const { return GetVendor(); }
  bool Streaming() const { return GetStreaming(); }

  virtual String GetDescription() const;
  // Without a dot.
  virtual String GetFileExtension() const;
  virtual String GetName() const;
  virtual String GetVendor() const;
  virtual bool GetStreaming() const;
  // Whether the filter takes the graphics only the PDF filter draws (the
  // rule and the PDF shape); no filter but that one does.
  virtual bool TakesPdfGraphics() const { return false; }

  // Pages of that size (the caller's units) with the report's default font.
  virtual void Start(int paperWidth, int paperHeight, TFont* font);
  virtual void EndPage();
  virtual void Finish();
  virtual void NewPage();
  virtual void AcceptGraphic(double xoff, double yoff, TControl* control);
  virtual void AcceptTextControl(double xoff, double yoff, TControl* control);
  virtual void AcceptBand(TControl* band, double xoff, double yoff, double expanded);
  virtual void TextOut(double x, double y, TFont* font, TColor bgColor, TAlignment alignment, const String& text);
  virtual void TextOutRec(TExportInfoRec& exportInfo);

 protected:
  void SetActive(bool value) { active_ = value; }
  // The output lines a descendant collects; empty here.
  std::vector<String>& FinalDoc() { return final_doc_; }

 private:
  TBxPrinter* original_printer_ = nullptr;
  bool active_ = false;
  String file_name_;
  TComponent* owner_ = nullptr;
  std::vector<String> final_doc_;
};

// A filter class: its name and a maker of instances on a file name.
struct TBxExportFilterClass {
  String ClassName;
  std::unique_ptr<TBxExportFilter> (*Make)(const String& fileName) = nullptr;

  template <class T>
  static TBxExportFilterClass Of(String className) {
    return TBxExportFilterClass{std::move(className), [](const String& fileName) -> std::unique_ptr<TBxExportFilter> {
                                  return std::make_unique<T>(fileName);
                                }};
  }
};

struct TBxExportFilterLibraryEntry {
  TBxExportFilterClass ExportFilterClass;
  String FilterName;
  String Extension;
};

// The registry of filter classes; the application has one (the printer
// unit's). Nothing registers a filter today, so saving from the preview
// writes saved report files only.
class TBxExportFilterLibrary : public TObject {
 public:
  // Raises whatever the class's constructor raises.
  void AddFilter(const TBxExportFilterClass& filter);
  // Never raises.
  void RemoveFilter(const TBxExportFilterClass& filter);
  // The first entry with that extension, ignoring case; null when none.
  TBxExportFilterLibraryEntry* GetFilterByExtension(const String& extension);
  const std::vector<std::unique_ptr<TBxExportFilterLibraryEntry>>& Filters() const { return filters_; }
  // A save dialog's type list: saved report files first, then each entry.
  String SaveDialogFilterString() const;

 private:
  std::vector<std::unique_ptr<TBxExportFilterLibraryEntry>> filters_;
};

// A text encoding that only marks a choice: it converts nothing.
class TBxTextEncoding {
 public:
  virtual ~TBxTextEncoding() = default;
  int GetMaxByteCount(int charCount) const { return 0; }
  int GetMaxCharCount(int byteCount) const { return byteCount; }
  std::vector<uint8_t> GetPreamble() const { return {}; }
  virtual int GetByteCount(std::u16string_view chars) const = 0;
  virtual std::vector<uint8_t> GetBytes(std::u16string_view chars) const = 0;
  virtual int GetCharCount(const std::vector<uint8_t>& bytes) const = 0;
  virtual String GetChars(const std::vector<uint8_t>& bytes) const = 0;
};
