// Rich text printables: formatted text laid out straight onto the page.
//
// `TBxRichEdit` holds the document (a rich-text document of the graphics
// layer) with the font, colour and alignment plain text takes; it makes no
// widget. `TBxCustomRichText` prints its editor's document (or that of a
// parent editor) inside the control's rectangle through the document's
// format range: it measures how far the text gets, grows its band in 5 mm
// steps with `AutoStretch` until the rest fits or the band cannot grow, and
// goes on from the first unprinted character (`LastChar`) when the band
// continues on the next page. While the report exports, the printed part is
// recorded into a metafile and handed to the filter as a picture control
// named after the control. `TBxDBRichText` takes its text from a memo or
// blob field of the current record.
//
// Every path that reads a field (`GetFieldString`, `GetExpandedHeight`,
// `Print`) loads the document the same way, so what is measured is what is
// printed: a memo text that begins with the RTF header is read as RTF (its
// characters above 127 passed as RTF Unicode escapes, so nothing is lost to
// a code page), any other memo text is plain text in the control's font,
// and a blob's bytes are RTF or plain text in the ANSI code page.
#pragma once

#include <memory>
#include <string_view>

#include "platform/graphics/GfxRichText.h"
#include "platform/gui/GuiControls.h"
#include "platform/gui/GuiStrings.h"
#include "report/engine/BxCtrls.h"
#include "report/engine/BxFieldLink.h"

class TBxRichEdit;
class TBxCustomBand;

// The editor's lines: the document's paragraphs as plain text. Changing a
// line sets the whole document as plain text in the editor's font.
class TBxRichEditLines : public TStrings {
 public:
  explicit TBxRichEditLines(TBxRichEdit& editor) : editor_(editor) {}
  int Count() const override;
  String Strings(int index) const override;
  void Put(int index, const String& s) override;
  void Insert(int index, const String& s) override;
  void Delete(int index) override;
  void Clear() override;
  // Stored text: RTF, or plain text in the ANSI code page.
  void LoadFromStream(TStream& stream);

 private:
  std::vector<String> All() const;
  void SetAll(const std::vector<String>& lines);
  TBxRichEdit& editor_;
};

class TBxRichEdit : public TControl {
 public:
  explicit TBxRichEdit(TComponent* owner);
  ~TBxRichEdit() override;

  TRichDocument& Document() { return document_; }
  TBxRichEditLines* Lines() { return lines_.get(); }
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value) { alignment_ = value; }
  TBorderStyle BorderStyle() const { return border_style_; }
  void SetBorderStyle(TBorderStyle value) { border_style_ = value; }

  // The formats plain text takes: the editor's font and alignment.
  TRichCharFormat PlainFormat() const;
  TRichParaFormat PlainParaFormat() const;
  // The whole text as plain text.
  void SetPlainText(std::u16string_view text);
  // Stored bytes: RTF when they begin with the RTF header, otherwise plain
  // text in `ansiCodePage`.
  TRichReadResult LoadBytes(std::string_view bytes, int ansiCodePage);
  // A text that begins with the RTF header is read as RTF, every character
  // above 127 passed as an RTF Unicode escape; any other is plain text.
  TRichReadResult LoadText(std::u16string_view text);

 private:
  TRichDocument document_;
  std::unique_ptr<TBxRichEditLines> lines_;
  TAlignment alignment_ = taLeftJustify;
  TBorderStyle border_style_ = bsSingle;
};

class TBxCustomRichText : public TBxPrintable {
 public:
  explicit TBxCustomRichText(TComponent* owner);
  ~TBxCustomRichText() override;

  // The first character not yet printed.
  int LastChar = 0;

  bool AutoStretch() const { return FAutoStretch; }
  void SetAutoStretch(bool value) { FAutoStretch = value; }
  // When set, its content is printed instead of the own editor's.
  TBxRichEdit* ParentRichEdit() const { return FParentRichEdit; }
  void SetParentRichEdit(TBxRichEdit* value);
  TBxRichEdit* RichEdit() const { return FRichEdit.get(); }
  // The editor's properties (they hide the control's own).
  TFont* Font() { return FRichEdit->Font(); }
  TColor Color() const { return FRichEdit->Color(); }
  void SetColor(TColor value);
  void SetAlignment(TAlignment value) override;
  TBxRichEditLines* Lines() { return FRichEdit->Lines(); }

  void SetBounds(int left, int top, int width, int height) override;
  void Print(int x, int y) override;
  // Pixels of the virtual screen.
  void GetExpandedHeight(double& height) override;
  int64_t PrintProgress() const override { return LastChar; }
  void Unprepare() override;

 protected:
  void Notification(TComponent* component, TOperation operation) override;
  // The editor whose document prints.
  TBxRichEdit& PrintedEditor() const { return FParentRichEdit ? *FParentRichEdit : *FRichEdit; }

 private:
  struct Layout;
  void PrintText(int x, int y);
  // Grows the band while the rest does not fit; answers the expansion.
  double Stretch(Layout& layout, TBxCustomBand& band);
  void ExportRange(Layout& layout, int x, int y, int from, int to);

  bool FAutoStretch = false;
  TBxRichEdit* FParentRichEdit = nullptr;
  std::unique_ptr<TBxRichEdit> FRichEdit;
};

class TBxDBRichText : public TBxCustomRichText {
 public:
  explicit TBxDBRichText(TComponent* owner);

  TDataSet* DataSet() const { return link_.DataSet(); }
  void SetDataSet(TDataSet* value) { link_.SetDataSet(value); }
  const String& DataField() const { return link_.DataField(); }
  void SetDataField(const String& value) { link_.SetDataField(value); }
  TField* Field() const { return link_.Field(); }

  void Prepare() override;
  void Unprepare() override;
  void GetFieldString(String& text) override;
  void GetExpandedHeight(double& height) override;
  void Print(int x, int y) override;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  // A memo or blob field's content into the editor; false for another
  // field class.
  bool LoadField();

  bx::TBxFieldLink link_{*this};
  // The run's text comes from a memo or blob field: what the editor holds
  // at the end is a record's, not the control's own.
  bool text_from_field_ = false;
};

namespace bx {
// A text as RTF bytes: ASCII as it is, every other UTF-16 unit as "\uN?".
std::string RtfEscaped(std::u16string_view text);
}  // namespace bx
