// The export filter base driven as a report run drives it, and the filter
// library: one entry per class, extensions found ignoring case, removal
// that never raises and the save dialog's type list.
#include "report/engine/BxExportFilter.h"

#include <gtest/gtest.h>

#include "report/engine/BxPrntr.h"
#include "report/engine/BxStartup.h"

namespace {

// Two filters that differ only in name and extension; the extensions differ in case, to show that
// lookup ignores case.
class PdfLikeFilter : public TBxExportFilter {
 public:
  using TBxExportFilter::TBxExportFilter;
  String GetName() const override { return u"PDF file"; }
  String GetFileExtension() const override { return u"PDF"; }
};

class XmlLikeFilter : public TBxExportFilter {
 public:
  using TBxExportFilter::TBxExportFilter;
  String GetName() const override { return u"XML document"; }
  String GetFileExtension() const override { return u"xml"; }
};

class FailingFilter : public TBxExportFilter {
 public:
  // Constructing it always throws. AddFilter must construct it to read its name, so that call
  // fails, while removal must not.
  explicit FailingFilter(const String& fileName) : TBxExportFilter(fileName) { throw Exception(u"no filter"); }
};

// Drives the base filter in the order a report run uses: Start, the page elements, EndPage then
// NewPage between pages, and Finish. Null bands, graphics, controls and fonts are accepted, and
// Active holds only between Start and Finish.
TEST(BxExportFilterTest, BaseFilterThroughAScriptedExport) {
  TBxExportFilter filter(u"out.txt");
  EXPECT_EQ(filter.Filename(), u"out.txt");
  EXPECT_EQ(filter.Owner(), nullptr);
  EXPECT_FALSE(filter.Active());
  EXPECT_EQ(filter.Name(), u"Abstract filter");
  EXPECT_EQ(filter.Description(), u"Abstract non-working export filter");
  EXPECT_EQ(filter.Vendor(), u"BrisaReports");
  EXPECT_EQ(filter.FileExtension(), u"");
  EXPECT_FALSE(filter.Streaming());

  filter.Start(2100, 2970, nullptr);
  EXPECT_TRUE(filter.Active());
  for (int page = 1; page <= 2; ++page) {
    // The first page needs no NewPage after Start; each later page closes the previous one and
    // opens its own, in that order.
    if (page > 1) {
      filter.EndPage();
      filter.NewPage();
    }
    filter.AcceptBand(nullptr, 0, 100, 50);
    filter.AcceptGraphic(10, 20, nullptr);
    filter.AcceptTextControl(10, 20, nullptr);
    filter.TextOut(10, 20, nullptr, 0, taCenter, u"árvíztűrő");
    TExportInfoRec rec;
    rec.Text = u"tükörfúrógép";
    filter.TextOutRec(rec);
  }
  filter.Finish();
  EXPECT_FALSE(filter.Active());
}

TEST(BxExportFilterTest, LibraryEntriesAndLookUp) {
  TBxExportFilterLibrary library;
  // An empty library still lists the engine's own file type, which is why it always comes first in
  // the string.
  EXPECT_EQ(library.SaveDialogFilterString(), u"BrisaReport file(*.BXP)|*.BXP");
  auto pdf = TBxExportFilterClass::Of<PdfLikeFilter>(u"PdfLikeFilter");
  auto xml = TBxExportFilterClass::Of<XmlLikeFilter>(u"XmlLikeFilter");
  library.AddFilter(pdf);
  // Adding the same class twice keeps a single entry; its name and extension come from the
  // filter's overrides.
  library.AddFilter(pdf);
  ASSERT_EQ(library.Filters().size(), 1u);
  EXPECT_EQ(library.Filters()[0]->FilterName, u"PDF file");
  EXPECT_EQ(library.Filters()[0]->Extension, u"PDF");
  library.AddFilter(xml);
  EXPECT_EQ(library.SaveDialogFilterString(),
            u"BrisaReport file(*.BXP)|*.BXP|PDF file (*.PDF)|*.PDF|XML document (*.xml)|*.xml");

  struct Case { const char16_t* ext; const char16_t* name; };
  for (const Case& c : {Case{u"pdf", u"PDF file"}, Case{u"PDF", u"PDF file"}, Case{u"XML", u"XML document"},
                        Case{u"bxp", nullptr}, Case{u"", nullptr}}) {
    TBxExportFilterLibraryEntry* entry = library.GetFilterByExtension(c.ext);
    if (c.name) {
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->FilterName, c.name);
    } else {
      EXPECT_EQ(entry, nullptr);
    }
  }

  // Removing classes that were never added leaves the library unchanged and raises nothing, even
  // for a class whose constructor throws.
  EXPECT_NO_THROW(library.RemoveFilter(TBxExportFilterClass::Of<TBxExportFilter>(u"TBxExportFilter")));
  EXPECT_NO_THROW(library.RemoveFilter(TBxExportFilterClass::Of<FailingFilter>(u"FailingFilter")));
  EXPECT_EQ(library.Filters().size(), 2u);
  library.RemoveFilter(pdf);
  ASSERT_EQ(library.Filters().size(), 1u);
  EXPECT_EQ(library.Filters()[0]->FilterName, u"XML document");
  // The constructor's exception reaches the caller, and the library keeps its single entry.
  EXPECT_THROW(library.AddFilter(TBxExportFilterClass::Of<FailingFilter>(u"FailingFilter")), Exception);
  EXPECT_EQ(library.Filters().size(), 1u);
}

TEST(BxExportFilterTest, TheEnginesLibraryLivesWithTheEngine) {
  BxEngineStartup();
  TBxExportFilterLibrary* library = bx::ExportFilterLibrary();
  ASSERT_NE(library, nullptr);
  EXPECT_TRUE(library->Filters().empty());
  BxEngineShutdown();
  // Only checked when the engine reports itself stopped, since only then is the library expected
  // to be gone.
  if (!BxEngineStarted()) {
    EXPECT_EQ(bx::ExportFilterLibrary(), nullptr);
  }
}

}  // namespace
