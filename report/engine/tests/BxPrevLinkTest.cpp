// Hyperlinks of the preview: the dispatch decision (prefix, source
// signature, scheme, file kind) as a table over real files; the preview's
// cursor events and clicks over a saved report file whose records carry
// links; and a seeded fuzz round over the link sections of damaged files.
//
// The fuzz round runs two thousand inputs in the suite. For a long run set
// ZEL_LINK_FUZZ_ITERATIONS, e.g.
//   ZEL_LINK_FUZZ_ITERATIONS=1000000 ./report_engine_tests --gtest_filter='*LinkFuzz*'
// and ZEL_LINK_FUZZ_SEED to start from another seed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <cstdlib>
#include <random>

#include "platform/os/OsTempDir.h"
#include "platform/os/Streams.h"
#include "report/engine/BxPrev.h"
#include "report/engine/BxStartup.h"
#include "report/engine/tests/BxGuiFixture.h"
#include "report/engine/tests/BxTestSupport.h"

namespace {

using bx::TBxLinkAction;

// A directory with a document, programs of several kinds and a folder.
class LinkFiles {
 public:
  LinkFiles() {
    Write("Leírás.pdf", "%PDF-1.4\n");
    Write("jegyzek.txt", "szoveg");
    Write("prog", "#!/bin/sh\necho\n", true);
    Write("indito.desktop", "[Desktop Entry]\nExec=/bin/true\n");
    Write("telepito.exe", "MZ");
    Write("futtat.sh", "echo");
    QDir(Path()).mkdir("mappa");
    QFile::link(Path() + "/prog", Path() + "/kep.pdf");
  }
  QString Path() const { return QString::fromStdString(dir_.Path()); }
  String Dir() const { return os::Utf8ToString(dir_.Path()); }
  String File(const char* name) const { return Dir() + u"/" + os::Utf8ToString(name); }

 private:
  void Write(const char* name, const char* text, bool executable = false) {
    QFile f(Path() + "/" + QString::fromUtf8(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    if (executable) f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
  }
  os::ScopedTempDir dir_{"bxlinks"};
};

TEST(BxHyperlinkDecision, PrefixSourceSchemeAndFileKind) {
  bxtest::EnsureQt();
  LinkFiles files;
  String dir = files.Dir();
  const std::vector<String> sources = {u"card", u"ca"};
  struct Case {
    String link;
    TBxLinkAction action;
    String text;  // the source's parameters, or what is opened
    int source = -1;
  } cases[] = {
      // EXT: in any case opens a document.
      {u"EXT:Leírás.pdf", TBxLinkAction::Open, u"Leírás.pdf"},
      {u"ext:jegyzek.txt", TBxLinkAction::Open, u"jegyzek.txt"},
      {u"eXt:LEÍRÁS.PDF", TBxLinkAction::Open, u"LEÍRÁS.PDF"},
      {u"EXT:" + files.File("Leírás.pdf"), TBxLinkAction::Open, files.File("Leírás.pdf")},
      {u"EXT:http://www.example.hu/kod?id=7", TBxLinkAction::Open, u"http://www.example.hu/kod?id=7"},
      {u"EXT:HTTPS://www.example.hu", TBxLinkAction::Open, u"HTTPS://www.example.hu"},
      {u"EXT:mailto:szerzo@example.hu", TBxLinkAction::Open, u"mailto:szerzo@example.hu"},
      {u"EXT:file://" + files.File("jegyzek.txt"), TBxLinkAction::Open, u"file://" + files.File("jegyzek.txt")},
      // ... but never a program, a launcher, a folder, a missing file or
      // another scheme.
      {u"EXT:prog", TBxLinkAction::None, u""},
      {u"EXT:indito.desktop", TBxLinkAction::None, u""},
      {u"EXT:telepito.exe", TBxLinkAction::None, u""},
      {u"EXT:futtat.sh", TBxLinkAction::None, u""},
      {u"EXT:kep.pdf", TBxLinkAction::None, u""},
      {u"EXT:mappa", TBxLinkAction::None, u""},
      {u"EXT:nincs.pdf", TBxLinkAction::None, u""},
      {u"EXT:file://" + files.File("prog"), TBxLinkAction::None, u""},
      {u"EXT:file://masik.gep/megosztas/a.pdf", TBxLinkAction::None, u""},
      {u"EXT:ftp://example.hu/a.pdf", TBxLinkAction::None, u""},
      {u"EXT:javascript:alert(1)", TBxLinkAction::None, u""},
      {u"EXT:smb://gep/a.pdf", TBxLinkAction::None, u""},
      {u"EXT:http:", TBxLinkAction::None, u""},
      {u"EXT:", TBxLinkAction::None, u""},
      {u"EXT:jegyzek.txt\n", TBxLinkAction::None, u""},
      {u"EXT:http://example.hu/\x01x", TBxLinkAction::None, u""},
      {String(u"EXT:jegyzek.txt\0x", 17), TBxLinkAction::None, u""},
      // INT: goes to the first source whose signature starts the rest, and
      // never to the desktop.
      {u"INT:card7", TBxLinkAction::Source, u"7", 0},
      {u"int:card", TBxLinkAction::Source, u"", 0},
      {u"INT:cat", TBxLinkAction::Source, u"t", 1},
      {u"INT:nobody", TBxLinkAction::None, u""},
      {u"INT:http://www.example.hu", TBxLinkAction::None, u""},
      {u"INT:Leírás.pdf", TBxLinkAction::None, u""},
      {u"INT:", TBxLinkAction::None, u""},
      // No prefix: offered to the sources, then opened as a whole.
      {u"card?id=7", TBxLinkAction::Source, u"?id=7", 0},
      {u"Leírás.pdf", TBxLinkAction::Open, u"Leírás.pdf"},
      {u"http://www.example.hu", TBxLinkAction::Open, u"http://www.example.hu"},
      {u"prog", TBxLinkAction::None, u""},
      {u"EX", TBxLinkAction::None, u""},
      {u"", TBxLinkAction::None, u""},
      // The prefix is only the first four characters.
      {u" EXT:Leírás.pdf", TBxLinkAction::None, u""},
      {u"EXT:card7", TBxLinkAction::None, u""},
  };
  for (const Case& c : cases) {
    bx::TBxLinkDecision d = bx::DecideHyperlink(c.link, sources, dir);
    std::string name = os::StringToUtf8(c.link);
    EXPECT_EQ(d.Action, c.action) << name;
    EXPECT_EQ(d.Text, c.text) << name;
    if (c.action == TBxLinkAction::Source) EXPECT_EQ(d.Source, c.source) << name;
    if (c.action == TBxLinkAction::Open) EXPECT_TRUE(d.Url.isValid()) << name;
  }
  // With no sources, INT: does nothing and a plain link is only opened.
  EXPECT_EQ(bx::DecideHyperlink(u"INT:card7", {}, dir).Action, TBxLinkAction::None);
  EXPECT_EQ(bx::DecideHyperlink(u"card7", {}, dir).Action, TBxLinkAction::None);
  // A document is handed over as a file URL, one argument.
  bx::TBxLinkDecision doc = bx::DecideHyperlink(u"ext:Leírás.pdf", {}, dir);
  EXPECT_EQ(doc.Url, QUrl::fromLocalFile(files.Path() + "/Leírás.pdf"));
}

// ---- the preview over a saved file with links ------------------------------

class BxPreviewLinks : public bxtest::GuiFixture {
 protected:
  void SetUp() override {
    GuiFixture::SetUp();
    CatchUrls();
    QString doc = files_.Path() + "/Leírás.pdf";
    String docPath = files_.File("Leírás.pdf");
    // Areas in page pixels; the pages are 200 x 120.
    std::vector<THyperlinkList> links = {
        {
            THyperlink(Rect(10, 10, 60, 30), u"ext:" + docPath),
            THyperlink(Rect(10, 40, 60, 60), u"INT:card?id=7"),
            THyperlink(Rect(10, 70, 60, 90), u"INT:nobody"),
            THyperlink(Rect(70, 10, 120, 30), docPath),
            THyperlink(Rect(70, 40, 120, 60), u"EXT:" + files_.File("prog")),
            THyperlink(Rect(70, 70, 120, 90), u"EXT:" + files_.File("indito.desktop")),
            THyperlink(Rect(130, 10, 190, 30), u"EXT:ftp://example.hu/a.pdf"),
            THyperlink(Rect(130, 40, 190, 60), u"cardX"),
            // Saved files may hold any rectangle.
            THyperlink(Rect(INT32_MIN, INT32_MIN, INT32_MIN + 1, INT32_MIN + 1), u"EXT:http://tul.messze"),
            THyperlink(Rect(INT32_MAX - 1, INT32_MAX - 1, INT32_MAX, INT32_MAX), u"EXT:http://tul.messze"),
        },
        {},
    };
    std::unique_ptr<TBxPageList> store = bxtest::MakeStore({bxtest::SmallPage(1), bxtest::SmallPage(2)}, false, &links);
    file_ = os::Utf8ToString(dir_.Path() + "/linkek.bxp");
    store->SaveToFile(file_);
    printer_.Load(file_);
    preview_holder_ = std::make_unique<TBxPreview>(nullptr);
    preview()->SetBounds(0, 0, 400, 400);
    preview()->SetBxPrinter(&printer_);
    preview()->SetZoom(100);
    preview()->SetOnHyperlink([this](TObject* sender, TBxHyperlinkEventType type, const String& link, bool& handled) {
      events_.push_back({sender, type, link});
      if (type == heGoto) handled = handle_;
    });
    bx::HyperlinkSources().push_back({u"card", [this](TObject* sender, const String& params) {
                                        taken_.push_back(params);
                                        EXPECT_EQ(sender, &printer_);
                                      }});
  }
  void TearDown() override {
    preview_holder_.reset();
    GuiFixture::TearDown();
  }

  void Move(int x, int y) {
    QWidget* w = preview()->PreviewImage()->Widget();
    QMouseEvent e(QEvent::MouseMove, QPointF(x, y), w->mapToGlobal(QPointF(x, y)), Qt::NoButton, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
  void Click(int x, int y) {
    Move(x, y);
    QWidget* w = preview()->PreviewImage()->Widget();
    QPointF global = w->mapToGlobal(QPointF(x, y));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(x, y), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(x, y), global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(w, &release);
    Deliver();
  }

  struct Event {
    TObject* sender;
    TBxHyperlinkEventType type;
    String link;
  };
  std::vector<TBxHyperlinkEventType> Types() const {
    std::vector<TBxHyperlinkEventType> out;
    for (const Event& e : events_) out.push_back(e.type);
    return out;
  }

  LinkFiles files_;
  os::ScopedTempDir dir_{"bxpreview"};
  String file_;
  TBxPrinter printer_;
  // Made in SetUp, once the widget application exists.
  std::unique_ptr<TBxPreview> preview_holder_;
  TBxPreview* preview() { return preview_holder_.get(); }
  std::vector<Event> events_;
  std::vector<String> taken_;
  bool handle_ = false;
};

TEST_F(BxPreviewLinks, MovingOverALinkFiresOnceAndLeavingFiresOnce) {
  TBxPreviewImage* image = preview()->PreviewImage();
  ASSERT_TRUE(image->HyperlinksOK());
  EXPECT_EQ(image->Hyperlinks()->size(), 10u);
  Move(5, 5);
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(image->Cursor(), crDefault);
  for (int x = 10; x <= 60; x += 10) Move(x, 20);
  ASSERT_EQ(Types(), (std::vector<TBxHyperlinkEventType>{heCursorMoveOver}));
  EXPECT_EQ(events_[0].sender, &printer_);
  EXPECT_EQ(events_[0].link, u"ext:" + files_.File("Leírás.pdf"));
  EXPECT_EQ(image->Cursor(), crHandPoint);
  Move(61, 20);
  Move(65, 20);
  ASSERT_EQ(Types(), (std::vector<TBxHyperlinkEventType>{heCursorMoveOver, heCursorMoveAway}));
  EXPECT_EQ(events_[1].link, u"");
  EXPECT_EQ(image->Cursor(), crDefault);

  // At 200 % the areas double on screen.
  preview()->SetZoom(200);
  events_.clear();
  Move(100, 40);
  EXPECT_EQ(Types(), (std::vector<TBxHyperlinkEventType>{heCursorMoveOver}));
  // Page 2 has no links.
  preview()->SetPageNumber(2);
  EXPECT_FALSE(image->HyperlinksOK());
  EXPECT_EQ(image->HitTest(100, 40), u"");
}

TEST_F(BxPreviewLinks, ClicksDispatchTheLink) {
  struct Case {
    int x, y;
    int opened;     // documents the desktop got
    int taken;      // calls of the source
  } cases[] = {
      {20, 20, 1, 0},    // ext: opens the document
      {20, 50, 0, 1},    // INT: reaches the source with its parameters
      {20, 80, 0, 0},    // INT: with no source for it does nothing
      {80, 20, 1, 0},    // no prefix, no source: opened
      {80, 50, 0, 0},    // an executable opens nothing
      {80, 80, 0, 0},    // a launcher opens nothing
      {150, 20, 0, 0},   // a foreign scheme opens nothing
      {150, 50, 0, 1},   // no prefix, taken by the source
      {195, 115, 0, 0},  // no link
  };
  for (const Case& c : cases) {
    catcher_.opened.clear();
    taken_.clear();
    Click(c.x, c.y);
    EXPECT_EQ(catcher_.opened.size(), c.opened) << c.x << "," << c.y;
    EXPECT_EQ(int(taken_.size()), c.taken) << c.x << "," << c.y;
    Move(199, 119);
  }
  catcher_.opened.clear();
  taken_.clear();
  Click(20, 20);
  ASSERT_EQ(catcher_.opened.size(), 1);
  EXPECT_EQ(catcher_.opened[0], QUrl::fromLocalFile(files_.Path() + "/Leírás.pdf"));
  Move(199, 119);
  Click(20, 50);
  EXPECT_EQ(taken_, (std::vector<String>{u"?id=7"}));
  Move(199, 119);
  Click(150, 50);
  EXPECT_EQ(taken_.back(), u"X");
  // Each click was offered to OnHyperlink first, with the printer.
  int gotos = 0;
  for (const Event& e : events_)
    if (e.type == heGoto) {
      ++gotos;
      EXPECT_EQ(e.sender, &printer_);
    }
  EXPECT_EQ(gotos, 11);
}

// A click goes to the link under it: after the page or the zoom changed
// under a mouse that stayed put, the link it last moved over is not it.
TEST_F(BxPreviewLinks, ClickAfterThePageChangedUnderTheMouse) {
  auto press = [this](int x, int y) {
    QWidget* w = preview()->PreviewImage()->Widget();
    QMouseEvent e(QEvent::MouseButtonPress, QPointF(x, y), w->mapToGlobal(QPointF(x, y)), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
    Deliver();
  };
  Move(20, 20);
  ASSERT_EQ(Types(), (std::vector<TBxHyperlinkEventType>{heCursorMoveOver}));
  // Page 2 has no links: a click there opens nothing.
  preview()->SetPageNumber(2);
  press(20, 20);
  EXPECT_TRUE(catcher_.opened.isEmpty());
  EXPECT_EQ(Types(), (std::vector<TBxHyperlinkEventType>{heCursorMoveOver}));
  // Back on page 1 at 200 %, the point (20, 50) is inside the first link's
  // area (10, 25 in page pixels), not the second's.
  preview()->SetPageNumber(1);
  preview()->SetZoom(200);
  press(20, 50);
  ASSERT_EQ(catcher_.opened.size(), 1);
  EXPECT_EQ(catcher_.opened[0], QUrl::fromLocalFile(files_.Path() + "/Leírás.pdf"));
  EXPECT_TRUE(taken_.empty());
}

TEST_F(BxPreviewLinks, HandledStopsTheDispatch) {
  handle_ = true;
  Click(20, 20);
  Move(199, 119);
  Click(20, 50);
  EXPECT_TRUE(catcher_.opened.isEmpty());
  EXPECT_TRUE(taken_.empty());
  ASSERT_FALSE(events_.empty());
}

TEST(BxHyperlinkSources, MadeOnFirstUseAndFreedAtShutDown) {
  BxEngineStartup();
  EXPECT_FALSE(bx::HyperlinkSourcesMade());
  bx::HyperlinkSources().push_back({u"card", [](TObject*, const String&) {}});
  EXPECT_TRUE(bx::HyperlinkSourcesMade());
  BxEngineShutdown();
  EXPECT_FALSE(bx::HyperlinkSourcesMade());
}

// ---- fuzz: link sections of damaged saved files -----------------------------

int32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Every link the decision opens is an allowed address or an existing file
// that is no program, and no text with control characters gets through.
void CheckDecision(const String& link, const bx::TBxLinkDecision& d, const QString& dir) {
  if (d.Action != TBxLinkAction::Open) return;
  for (char16_t c : d.Text) ASSERT_FALSE(c < 0x20 || (c >= 0x7F && c <= 0x9F)) << os::StringToUtf8(link);
  QString scheme = d.Url.scheme().toLower();
  ASSERT_TRUE(scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "file")
      << os::StringToUtf8(link);
  if (scheme == "file") {
    QFileInfo info(d.Url.toLocalFile());
    ASSERT_TRUE(info.isFile()) << os::StringToUtf8(link);
    ASSERT_FALSE(info.isExecutable()) << os::StringToUtf8(link);
    ASSERT_NE(info.suffix().toLower(), "desktop") << os::StringToUtf8(link);
  }
}

TEST(BxLinkFuzz, LinkSectionsOfDamagedFiles) {
  bxtest::EnsureQt();
  LinkFiles files;
  QString cwd = QDir::currentPath();
  // Relative links are looked up in the current directory.
  QDir::setCurrent(files.Path());
  std::vector<THyperlinkList> links = {
      {THyperlink(Rect(0, 0, 50, 20), u"EXT:Leírás.pdf"), THyperlink(Rect(0, 30, 50, 50), u"INT:card1"),
       THyperlink(Rect(60, 0, 90, 20), u"ext:prog"), THyperlink(Rect(60, 30, 90, 50), u"http://a.hu/b"),
       THyperlink(Rect(100, 0, 150, 20), u"EXT:file:///etc/passwd")},
      {THyperlink(Rect(5, 5, 100, 100), u"indito.desktop"), THyperlink(Rect(-10, -10, 10, 10), u"mailto:x@y.hu")},
  };
  std::unique_ptr<TBxPageList> store =
      bxtest::MakeStore({bxtest::SmallPage(1), bxtest::SmallPage(2)}, false, &links);
  const std::vector<uint8_t> base = bxtest::StoreBytes(*store);
  // The link sections: after each record's metafile, up to its back offset.
  std::vector<std::pair<size_t, size_t>> sections;
  for (size_t at = 128; at + 12 <= base.size();) {
    size_t next = size_t(Le32(base, at + 4));
    size_t emf = size_t(Le32(base, at + 8 + 48));
    sections.push_back({at + 8 + emf, next - 4});
    at = next;
  }
  ASSERT_EQ(sections.size(), 2u);

  const char* env = std::getenv("ZEL_LINK_FUZZ_ITERATIONS");
  const char* seedEnv = std::getenv("ZEL_LINK_FUZZ_SEED");
  long iterations = env ? std::atol(env) : 2000;
  std::mt19937 rng(seedEnv ? unsigned(std::atol(seedEnv)) : 20261213u);
  const std::vector<String> signatures = {u"card"};
  long loaded = 0, opened = 0;
  for (long i = 0; i < iterations; ++i) {
    std::vector<uint8_t> bytes = base;
    auto [from, to] = sections[rng() % sections.size()];
    int edits = 1 + int(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      size_t at = from + rng() % (to - from);
      switch (rng() % 4) {
        case 0: bytes[at] = uint8_t(rng()); break;
        case 1: bytes[at] ^= uint8_t(1u << (rng() % 8)); break;
        case 2: {  // a count, length or coordinate at an extreme
          static const int32_t extremes[] = {0, -1, 1, INT32_MAX, INT32_MIN, 0x10000, 7};
          int32_t v = extremes[rng() % 7];
          if (at + 4 <= to) std::memcpy(bytes.data() + at, &v, 4);
          break;
        }
        default:  // a control or program-type character in a text
          bytes[at] = uint8_t("\x01\n\x7f/.:\\"[rng() % 7]);
          break;
      }
    }
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), bytes.size());
    stream.SetPosition(0);
    TBxPageList list;
    try {
      list.LoadFromStream(stream);
    } catch (const EStreamError&) {
      continue;
    }
    for (int32_t page = 1; page <= list.PageCount(); ++page) {
      std::unique_ptr<TMetafile> mf;
      std::optional<THyperlinkList> found;
      try {
        list.GetPageEx(page, mf, found);
      } catch (const EStreamError&) {
        continue;
      } catch (const EInvalidGraphic&) {
        continue;
      }
      ++loaded;
      if (!found) continue;
      for (const THyperlink& l : *found) {
        bx::TBxLinkDecision d = bx::DecideHyperlink(l.Link, signatures);
        CheckDecision(l.Link, d, files.Path());
        if (d.Action == TBxLinkAction::Open) ++opened;
        if (::testing::Test::HasFatalFailure()) {
          QDir::setCurrent(cwd);
          return;
        }
      }
    }
  }
  QDir::setCurrent(cwd);
  RecordProperty("pages_read", std::to_string(loaded));
  RecordProperty("links_opened", std::to_string(opened));
  EXPECT_GT(loaded, 0);
}

}  // namespace
