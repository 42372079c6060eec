// The job printout against a fake host (10 units a character, 12 a line,
// every event logged), and print jobs compiled from ".job" sources and
// printed by the interpreter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/language/procedural/VrcDotProcedure.h"
#include "engine/language/procedural/VrcPrintout.h"
#include "engine/language/tests/VrcDotProcedureSupport.h"
#include "engine/language/tests/VrcMachineSupport.h"

namespace vrctest {
namespace {

std::string U8(const String& S) { return os::StringToUtf8(S); }

// A host that measures CharWidth units a character (scaled by the font size
// over 10 when ScaleByFont) and LineHeight a line, and logs what it is asked
// to draw: "P x,y text", "F face size bold italic underline", "N".
struct FakeHost {
  int SheetWidth = 200, SheetHeight = 1000;
  int CharWidth = 10, LineHeight = 12;
  bool ScaleByFont = false;
  int FontSize = 10;
  int Pages = 1;
  std::vector<std::string> Log;
  struct Drawn {
    int X, Y, W, H, Page;
    String Text;
  };
  std::vector<Drawn> Strings;

  int Width(int Count) const { return (ScaleByFont ? CharWidth * FontSize / 10 : CharWidth) * Count; }
  int Height() const { return ScaleByFont ? LineHeight * FontSize / 10 : LineHeight; }

  TVrcPrintStringProc Print() {
    return [this](int X, int Y, const String& S) {
      Log.push_back("P " + std::to_string(X) + "," + std::to_string(Y) + " " + U8(S));
      Strings.push_back({X, Y, Width(int(S.size())), Height(), Pages, S});
    };
  }
  TVrcMeasureStringProc Measure() {
    return [this](const String&, int, int Count, int& W, int& H) {
      W = Width(Count);
      H = Height();
    };
  }
  TVrcNewPageProc NewPage() {
    return [this] {
      Log.push_back("N");
      // A layout that never ends fails here instead of hanging.
      if (++Pages > 5000) throw Exception(u"too many pages");
    };
  }
  TVrcGetSheetSizeProc Sheet() {
    return [this](int& W, int& H) {
      W = SheetWidth;
      H = SheetHeight;
    };
  }
  TVrcSetFont Font() {
    return [this](const String& Face, int16_t Size, bool B, bool I, bool U) {
      FontSize = Size;
      Log.push_back("F " + U8(Face) + " " + std::to_string(Size) + (B ? " b" : "") + (I ? " i" : "") +
                    (U ? " u" : ""));
    };
  }
  void Bind(TVrcPrintout& P) {
    P.SetOnPrintString(Print());
    P.SetOnMeasureString(Measure());
    P.SetOnNewPage(NewPage());
    P.SetOnGetSheetSize(Sheet());
    P.SetOnSetFont(Font());
  }
  void Bind(TVrcInterpreter& I) { I.SetPrintingCallbacks(Print(), Measure(), NewPage(), Sheet(), Font()); }
};

std::string Joined(const std::vector<std::string>& Log) {
  std::string s;
  for (const std::string& line : Log) s += line + "\n";
  return s;
}

// ---- the layout, driven directly -------------------------------------------------------

struct Emit {
  enum Kind { Text, Break, Font, LeftMargin, TopMargin } What;
  String Str;
  TVrcJustification Justification = tjuDefault;
  int Width = 0;
};
Emit T(const String& S, TVrcJustification J = tjuDefault, int W = 0) { return {Emit::Text, S, J, W}; }
Emit B() { return {Emit::Break, u""}; }
Emit Fo(const String& Id) { return {Emit::Font, Id}; }
Emit Ml(int V) { return {Emit::LeftMargin, u"", tjuDefault, V}; }

class PrintoutTest : public langtest::EngineTest {
 protected:
  void SetUp() override {
    langtest::EngineTest::SetUp();
    host_.Bind(out_);
    out_.AddFont(std::make_unique<TVrcFont>(u"Body", u"Arial", 10, false, false, false));
    out_.AddFont(std::make_unique<TVrcFont>(u"Big", u"Courier", 14, true, false, true));
  }
  // One band of the emitted items, printed after a fresh document start.
  std::string Band(const std::vector<Emit>& Items) {
    out_.StartDocument();
    host_.Log.clear();
    out_.StartBand();
    for (const Emit& e : Items) {
      switch (e.What) {
        case Emit::Text: out_.AddTextComponent(e.Str, e.Justification, e.Width, 0, 0); break;
        case Emit::Break: out_.AddLineBreakComponent(); break;
        case Emit::Font: out_.SetFont(e.Str); break;
        case Emit::LeftMargin: out_.SetLeftMargin(e.Width); break;
        case Emit::TopMargin: out_.SetTopMargin(e.Width); break;
      }
    }
    const bool done = out_.EndBand();
    return (done ? "" : "pending\n") + Joined(host_.Log);
  }

  FakeHost host_;
  TVrcPrintout out_;
};

TEST_F(PrintoutTest, LaysOutLinesAsExpected) {
  struct Case {
    const char* Name;
    std::vector<Emit> Items;
    std::string Log;
  } cases[] = {
      {"wraps after the last blank that leaves a fitting line", {T(u"aaa bbb ccc", tjuLeft, 70)},
       "P 0,0 aaa bbb\nP 0,12 ccc\n"},
      {"trailing blanks are dropped and the next line starts after them", {T(u"aaa   bbb", tjuLeft, 50)},
       "P 0,0 aaa\nP 0,12 bbb\n"},
      {"a hyphen stays on the first line", {T(u"well-known", tjuLeft, 60)}, "P 0,0 well-\nP 0,12 known\n"},
      {"a word wider than the column is cut", {T(u"abcdefgh", tjuLeft, 30)},
       "P 0,0 abc\nP 0,12 def\nP 0,24 gh\n"},
      {"a column narrower than a character holds one a line", {T(u"abc", tjuLeft, 5)},
       "P 0,0 a\nP 0,12 b\nP 0,24 c\n"},
      {"centred text", {T(u"abcd", tjuCenter, 100)}, "P 30,0 abcd\n"},
      {"centred with an odd rest rounds toward zero", {T(u"abc", tjuCenter, 100)}, "P 35,0 abc\n"},
      {"right-justified text", {T(u"abcd", tjuRight, 100)}, "P 60,0 abcd\n"},
      {"a tab prints nothing and takes its width", {T(u"ab", tjuTab, 50), T(u"cd")}, "P 50,0 cd\n"},
      {"left text without width advances by its width", {T(u"ab"), T(u"cd")}, "P 0,0 ab\nP 20,0 cd\n"},
      {"a column advances by its width", {T(u"ab", tjuLeft, 50), T(u"cd")}, "P 0,0 ab\nP 50,0 cd\n"},
      {"two line breaks move by the line and then by 1", {T(u"ab"), B(), B(), T(u"cd")},
       "P 0,0 ab\nP 0,13 cd\n"},
      {"text reaching the right edge goes on the next line", {T(u"ab", tjuLeft, 200), T(u"cd")},
       "P 0,0 ab\nP 0,12 cd\n"},
      {"a left margin at the current position carries it along", {Ml(50), T(u"ab")}, "P 50,0 ab\n"},
      {"empty text prints nothing and finishes", {T(u""), T(u"ab")}, "P 0,0 ab\n"},
      {"each component prints in the font it was emitted in",
       {Fo(u"body"), T(u"ab"), Fo(u"BIG"), T(u"cd"), B(), Fo(u"Body"), T(u"ef")},
       "F Arial 10\nF Courier 14 b u\nF Arial 10\nP 0,0 ab\nF Courier 14 b u\nP 20,0 cd\nF Arial 10\nP 0,12 ef\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Band(c.Items), c.Log);
  }
}

TEST_F(PrintoutTest, ForcedCharactersAreMeasuredOnTheirOwn) {
  // A host answering 0 for the empty span: a forced character still
  // moves the next line down by its own height.
  host_.Bind(out_);
  out_.SetOnMeasureString([](const String&, int, int Count, int& W, int& H) {
    W = 10 * Count;
    H = Count == 0 ? 0 : 12;
  });
  EXPECT_EQ(Band({T(u"abc", tjuLeft, 5)}), "P 0,0 a\nP 0,12 b\nP 0,24 c\n");
}

TEST_F(PrintoutTest, MarginsMoveOrKeepTheCurrentPosition) {
  out_.StartDocument();
  out_.SetLeftMargin(30);
  EXPECT_EQ(out_.CurrentX(), 30);  // stood at the old margin
  out_.StartBand();
  out_.AddTextComponent(u"abcdef", tjuLeft, 0, 0, 0);
  EXPECT_TRUE(out_.EndBand());
  EXPECT_EQ(out_.CurrentX(), 90);
  out_.SetLeftMargin(50);
  EXPECT_EQ(out_.CurrentX(), 90);  // output already lies right of the new margin
  out_.SetLeftMargin(120);
  EXPECT_EQ(out_.CurrentX(), 120);  // left of the new margin
  out_.SetTopMargin(40);
  EXPECT_EQ(out_.CurrentY(), 40);
  EXPECT_GT(out_.NewY(), 40);  // a line break never goes back above it
  out_.NewLine();
  EXPECT_EQ(out_.CurrentY(), 41);
}

TEST_F(PrintoutTest, FontsAndErrors) {
  out_.AddFont(std::make_unique<TVrcFont>(u"BODY", u"Times", 9, false, true, false));
  EXPECT_EQ(out_.FontCount(), 2);  // the later definition replaced the earlier
  EXPECT_EQ(out_.FindFont(u"body")->FaceName(), u"Times");
  EXPECT_EQ(out_.FindFont(u"none"), nullptr);
  try {
    out_.SetFont(u"none");
    FAIL() << "no error";
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Code(), 50);
    EXPECT_NE(U8(e.Message()).find("none"), std::string::npos) << U8(e.Message());
  }
}

TEST_F(PrintoutTest, EndBandWithNothingPendingAnswersTrue) {
  out_.StartDocument();
  EXPECT_EQ(out_.FirstActiveComponent(), -1);
  EXPECT_TRUE(out_.EndBand());
  out_.StartBand();
  out_.AddTextComponent(u"ab", tjuLeft, 0, 0, 0);
  EXPECT_TRUE(out_.EndBand());
  // Finished components are gone even without a line break after them.
  EXPECT_EQ(out_.ComponentCount(), 0);
  EXPECT_EQ(out_.FirstActiveComponent(), -1);
  EXPECT_TRUE(out_.EndBand());
}

TEST_F(PrintoutTest, HostileNumbersNeverStallTheLayout) {
  struct Case {
    const char* Name;
    int SheetWidth, SheetHeight, Left, Right, Width;
  } cases[] = {
      {"no sheet", 0, 0, 0, 0, 0},
      {"a sheet smaller than its margins", 50, 50, 40, 40, 0},
      {"negative width", 200, 1000, 0, 0, -30},
      {"huge margins", 200, 1000, 2000000000, 2000000000, 0},
      {"huge negative margins", 200, 1000, -2000000000, -2000000000, 2000000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    host_.SheetWidth = c.SheetWidth;
    host_.SheetHeight = c.SheetHeight;
    out_.StartDocument();
    out_.SetLeftMargin(c.Left);
    out_.SetRightMargin(c.Right);
    out_.StartBand();
    out_.AddTextComponent(u"some words - and more", tjuCenter, c.Width, 0, 0);
    out_.AddLineBreakComponent();
    // The page may be full; a fresh page takes at least one line each time.
    int pages = 0;
    while (!out_.EndBand() && pages < 100) {
      out_.NewPage();
      out_.ForceNextLine(true);
      ++pages;
    }
    out_.ForceNextLine(false);
    EXPECT_LT(pages, 100);
  }
  // Measurements of 0 print everything on one spot, and end.
  out_.SetOnMeasureString([](const String&, int, int, int& W, int& H) { W = H = 0; });
  EXPECT_EQ(Band({T(u"ab cd", tjuLeft, 10)}), "P 0,0 ab cd\n");
}

// ---- jobs printed by the interpreter -----------------------------------------------------

class PrintJobTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    AddMarginDotProcedures(Lib());
    host_.Bind(interpreter_);
  }
  // Prints the job "J" of Source; the host's log.
  std::string Print(const String& Source) {
    Load({{u"J.job", u"", u"", Source}});
    host_.Log.clear();
    interpreter_.PrintJob(u"J", program_.get(), context_.get());
    return Joined(host_.Log);
  }

  FakeHost host_;
};

TEST_F(PrintJobTest, CompiledJobsPrintThroughTheHost) {
  const String source =
      u".font B = Arial, 10\n"
      u".font H = Courier, 14, bold\n"
      u".ml 20, mt 30\n"
      u".prologue\n"
      u".setfont H\n"
      u"Title\n"
      u".setfont B\n"
      u"$( 'left' LJust 100 'mid' CJust 50 )\n"
      u"$( 6 * 7 RJust 50 )x$( 'plain' )\n";
  const std::string expected =
      "F Courier 14 b\n"
      "F Arial 10\n"
      "F Courier 14 b\n"
      "P 20,30 Title\n"
      "F Arial 10\n"
      "P 20,42 left\n"
      "P 130,42 mid\n"
      "P 50,54 42\n"
      "P 70,54 x\n"
      "P 80,54 plain\n";
  for (const String& text : {source, WithCrLf(source)}) EXPECT_EQ(Print(text), expected);
  // Nothing is left in the printout or on the context.
  EXPECT_EQ(context_->Printout(), nullptr);
  EXPECT_EQ(interpreter_.Printout().ComponentCount(), 0);
}

TEST_F(PrintJobTest, BandsAcrossPages) {
  host_.SheetWidth = 100;
  host_.SheetHeight = 100;
  // Page area 10..90, the footer's 12 kept free at the bottom: five lines a
  // page; the header takes one from page 2 on.
  const std::string log = Print(
      u".mt 10, mb 10\n"
      u".prologue\n"
      u"a1\na2\na3\na4\na5\na6\na7\na8\na9\n"
      u".header\n"
      u"H\n"
      u".footer\n"
      u"F\n");
  EXPECT_EQ(log,
            "P 0,10 a1\nP 0,22 a2\nP 0,34 a3\nP 0,46 a4\nP 0,58 a5\n"
            "P 0,78 F\nN\n"
            "P 0,10 H\nP 0,22 a6\nP 0,34 a7\nP 0,46 a8\nP 0,58 a9\n"
            "P 0,78 F\n");
}

TEST_F(PrintJobTest, OutputCarriedOverAPageBreakKeepsItsColumn) {
  host_.SheetWidth = 200;
  host_.SheetHeight = 40;
  // A wrapped column that does not fit goes on at its column on the next page.
  const std::string log = Print(u".prologue\nab$( 'aaa bbb ccc ddd' LJust 40 )\n");
  EXPECT_EQ(log, "P 0,0 ab\nP 20,0 aaa\nP 20,12 bbb\nP 20,24 ccc\nN\nP 20,0 ddd\n");
}

TEST_F(PrintJobTest, MainPartOutputOverAPageBreakIsNotLost) {
  host_.SheetHeight = 24;
  // Two lines a page: the main part's third line goes on the next page,
  // before the prologue's output, with or without a page header.
  EXPECT_EQ(Print(u"m1\nm2\nm3\n.prologue\np\n"), "P 0,0 m1\nP 0,12 m2\nN\nP 0,0 m3\nP 0,12 p\n");
  EXPECT_EQ(Print(u"m1\nm2\nm3\n.prologue\np\n.header\nH\n"),
            "P 0,0 m1\nP 0,12 m2\nN\nP 0,0 H\nP 0,12 m3\nN\nP 0,0 H\nP 0,12 p\n");
  // A full main part at the end of a job is not printed by the next one.
  EXPECT_EQ(Print(u"m1\nm2\nm3\n"), "P 0,0 m1\nP 0,12 m2\nN\nP 0,0 m3\n");
  EXPECT_EQ(Print(u".prologue\np\n"), "P 0,0 p\n");
  // A prologue in a smaller font still fits the page the main part filled:
  // the main part's rest follows on the next page.
  host_.ScaleByFont = true;
  host_.SheetHeight = 30;
  EXPECT_EQ(Print(u".font S = A, 5\n.font L = A, 20\n.setfont L\nm1\nm2\n.prologue\n.setfont S\np\n"),
            "F A 20\nP 0,0 m1\nF A 5\nP 0,24 p\nN\nF A 20\nP 0,0 m2\n");
}

TEST_F(PrintJobTest, Failures) {
  Load({{u"M.vrc", u"", u"", u"procedure Main\nendproc\n"}, {u"J.job", u"", u"", u".prologue\nx\n"}});
  EXPECT_EQ(ErrorOf([&] { interpreter_.PrintJob(u"Nothing", program_.get(), context_.get()); }), "Job not found");
  EXPECT_EQ(ErrorOf([&] { interpreter_.PrintJob(u"M", program_.get(), context_.get()); }), "Not a job");
  EXPECT_EQ(ErrorOf([&] { Print(u".prologue\n.setfont Nope\nx\n"); }), "50");
  EXPECT_EQ(context_->Printout(), nullptr);
  // An engine error inside a band ends the job and clears the printout; the
  // next job prints.
  EXPECT_EQ(ErrorOf([&] { Print(u".prologue\nbefore\n$( 1 / 0 )\n"); }), std::to_string(err::kDivisionByZero));
  EXPECT_EQ(context_->Printout(), nullptr);
  EXPECT_EQ(Print(u".prologue\nnext\n"), "P 0,0 next\n");
  // What the failed job left pending is never printed by a later job, also
  // not by one whose output continues pending output (main part only, or a
  // page break with a header).
  EXPECT_EQ(ErrorOf([&] { Print(u".prologue\nbefore\n$( 1 / 0 )\n"); }), std::to_string(err::kDivisionByZero));
  EXPECT_EQ(interpreter_.Printout().ComponentCount(), 0);
  EXPECT_EQ(Print(u"next\n"), "P 0,0 next\n");
  EXPECT_EQ(ErrorOf([&] { Print(u".prologue\nbefore\n$( 1 / 0 )\n"); }), std::to_string(err::kDivisionByZero));
  host_.SheetHeight = 24;
  EXPECT_EQ(Print(u".prologue\nn1\nn2\nn3\n.header\nH\n"), "P 0,0 n1\nP 0,12 n2\nN\nP 0,0 H\nP 0,12 n3\n");
}

TEST_F(PrintJobTest, AJobWithoutFontsPrintsInTheHostsFont) {
  EXPECT_EQ(Print(u".font B = Courier, 14\n.prologue\n.setfont B\na\n"), "F Courier 14\nP 0,0 a\n");
  // The font the last job ended with is not chosen for the next one.
  EXPECT_EQ(Print(u".prologue\nb\n"), "P 0,0 b\n");
}

TEST_F(PrintJobTest, TheFirstUnitIsFound) {
  program_ = std::make_unique<TVrcProgram>();
  CompileUnits({{u"J.job", u"", u"", u".prologue\nfirst\n"}, {u"M.vrc", u"", u"", u"procedure Main\nendproc\n"}},
               program_.get());
  host_.Log.clear();
  interpreter_.PrintJob(u"J", program_.get(), context_.get());
  EXPECT_EQ(Joined(host_.Log), "P 0,0 first\n");
}

TEST_F(PrintJobTest, OutputOfNonTextValues) {
  EXPECT_EQ(Print(u".prologue\n$( 12 )|$( 2.5 )|$( 'x' )\n"), "P 0,0 12\nP 20,0 |\nP 30,0 2.5\nP 60,0 |\nP 70,0 x\n");
}

// Outside a job there is no printout to set a margin of: engine error 187.
TEST_F(PrintJobTest, DotProceduresOutsideAJobAreRefused) {
  EXPECT_EQ(ErrorOf([&] {
              interpreter_.EvaluateStatements(0, Code().Int(40).P(13).W(kMargin + 1).Bytes(), context_.get());
            }),
            "187");
}

// Two interpreters, each with its own context and host, print at the same
// time on two threads: each host gets only its own job's text, and the dot
// margins of one job never reach the other's printout.
TEST_F(PrintJobTest, TwoThreadsPrintTwoJobsAtOnce) {
  struct Session {
    std::unique_ptr<TVrcProgram> Program = std::make_unique<TVrcProgram>();
    std::unique_ptr<TVrcContext> Context;
    TVrcInterpreter Interpreter;
    FakeHost Host;
    std::string Error;
  };
  Session sessions[2];
  const String texts[2] = {u"alpha", u"omega"};
  for (int i = 0; i < 2; ++i) {
    String source = u".ml " + os::IntToStr(10 * (i + 1)) + u"\n.prologue\n";
    for (int line = 0; line < 200; ++line) source += texts[i] + u"\n";
    CompileUnits({{u"J.job", u"", u"", source}}, sessions[i].Program.get());
    sessions[i].Context = std::make_unique<TVrcContext>(&Lib(), nullptr);
    sessions[i].Host.Bind(sessions[i].Interpreter);
  }
  std::vector<std::thread> threads;
  for (Session& s : sessions)
    threads.emplace_back([&s] {
      try {
        s.Interpreter.PrintJob(u"J", s.Program.get(), s.Context.get());
      } catch (const Exception& e) {
        s.Error = U8(e.Message());
      }
    });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sessions[i].Error, "");
    ASSERT_EQ(sessions[i].Host.Strings.size(), 200u);
    for (const FakeHost::Drawn& d : sessions[i].Host.Strings) {
      EXPECT_EQ(d.Text, texts[i]);
      EXPECT_EQ(d.X, 10 * (i + 1));
    }
  }
}

// Random jobs over random sheets, margins, fonts, widths, justifications,
// line breaks and bands: every job ends, the body text is printed once and in
// order, and nothing starts outside the sheet. ZEL_PRINTOUT_FUZZ_JOBS sets
// the number of jobs (default 60).
TEST_F(PrintJobTest, RandomLayoutsEndAndPrintEverythingOnce) {
  const char* env = std::getenv("ZEL_PRINTOUT_FUZZ_JOBS");
  const int jobs = env ? std::atoi(env) : 60;
  std::mt19937 rng(20261213);
  const auto pick = [&](int Lo, int Hi) { return std::uniform_int_distribution<int>(Lo, Hi)(rng); };
  host_.ScaleByFont = true;
  for (int j = 0; j < jobs; ++j) {
    SCOPED_TRACE(j);
    host_.SheetWidth = pick(0, 400);
    host_.SheetHeight = pick(0, 400);
    host_.Pages = 1;
    host_.Strings.clear();
    String source = u".font S = Small, " + os::IntToStr(pick(1, 10)) + u"\n.font L = Large, " +
                    os::IntToStr(pick(10, 60)) + u"\n";
    const int top = pick(0, 60);
    source += u".ml " + os::IntToStr(pick(0, 60)) + u", mr " + os::IntToStr(pick(0, 60)) + u", mt " +
              os::IntToStr(top) + u", mb " + os::IntToStr(pick(0, 60)) + u"\n";
    const bool header = pick(0, 1) == 1, footer = pick(0, 1) == 1;
    String body;
    const int items = pick(1, 25);
    // Output may start in the main part, before the prologue.
    const int prologueAt = pick(0, 1) ? 0 : pick(0, items);
    for (int i = 0; i < items; ++i) {
      if (i == prologueAt) source += String(source.back() == u'\n' ? u"" : u"\n") + u".prologue\n";
      String word;
      for (int k = pick(0, 12); k > 0; --k) word += char16_t(pick(0, 5) == 0 ? u' ' : u'a' + pick(0, 25));
      switch (pick(0, 5)) {
        case 0: source += String(source.back() == u'\n' ? u"" : u"\n") + u".setfont " + String(pick(0, 1) ? u"S" : u"L") + u"\n"; break;
        case 1: source += u"\n"; break;
        case 2: {
          const char16_t* just[] = {u":", u"LJust", u"CJust", u"RJust"};
          source += u"$( '" + word + u"' " + just[pick(0, 3)] + u" " + os::IntToStr(pick(0, 200)) + u" )";
          body += word;
          break;
        }
        default:
          if (!word.empty() && word.front() != u' ' && word.front() != u'.') {
            source += word;
            body += word;
          }
      }
    }
    source += u"\n";
    if (prologueAt == items) source += u".prologue\n";
    if (header) source += u".header\nHH\n";
    if (footer) source += u".footer\nFF\n";
    Load({{u"J.job", u"", u"", source}});
    interpreter_.PrintJob(u"J", program_.get(), context_.get());
    String drawn;
    for (const FakeHost::Drawn& d : host_.Strings) {
      // Header and footer texts are capitals, the body's small letters.
      if (d.Text.find_first_of(u"HF") != String::npos) continue;
      drawn += d.Text;
      // A line starts on the sheet; a forced one may start at the top
      // margin of a sheet smaller than it (moved down by 1 for each line
      // break before it) and is clipped there.
      EXPECT_GE(d.Y, 0) << U8(d.Text);
      EXPECT_LE(d.Y, std::max<int64_t>(host_.SheetHeight, top + std::count(source.begin(), source.end(), u'\n')))
          << U8(d.Text);
    }
    const auto noBlanks = [](String S) {
      std::erase(S, u' ');
      return S;
    };
    // Columns of one line print side by side: a column carried over a page
    // break goes on after the columns beside it, so the order is checked
    // where nothing was carried over.
    String drawnLetters = noBlanks(drawn), bodyLetters = noBlanks(body);
    if (host_.Pages == 1) EXPECT_EQ(U8(drawnLetters), U8(bodyLetters)) << U8(source);
    std::sort(drawnLetters.begin(), drawnLetters.end());
    std::sort(bodyLetters.begin(), bodyLetters.end());
    EXPECT_EQ(U8(drawnLetters), U8(bodyLetters)) << U8(source);
    EXPECT_EQ(interpreter_.Printout().ComponentCount(), 0);
  }
}

}  // namespace
}  // namespace vrctest
