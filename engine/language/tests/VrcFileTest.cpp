// File objects: the four kinds written and read back, line breaks, the
// errors of short reads and failed writes, directories, memory files, a
// seeded run over random bytes (ZEL_VRC_FILE_FUZZ_RUNS runs, 2000 by
// default; ZEL_VRC_FILE_FUZZ_SEED), and the gate in front of the host.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "engine/language/procedural/VrcFile.h"
#include "engine/language/tests/VrcSystemSupport.h"
#include "platform/os/OsCodePage.h"
#include "platform/os/OsTempDir.h"

using namespace vrcsystest;

namespace {

std::string U(const String& S) { return os::StringToUtf8(S); }

// Reads the file as raw bytes, so the expected byte strings can be compared without any line-break
// or text conversion.
std::string Slurp(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Spit(const std::string& Path, const std::string& Bytes) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out << Bytes;
}

// Every name below the directory, recursively, with the bytes of files.
std::set<std::string> Listing(const std::string& Dir) {
  std::set<std::string> names;
  // D is the real path being read and P the prefix shown in the set; lstat means a link is listed
  // by its own name and never walked, so a link to outside_ adds one entry and nothing behind it.
  std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& D, const std::string& P) {
    DIR* dir = opendir(D.c_str());
    if (!dir) return;
    while (dirent* e = readdir(dir)) {
      const std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      struct stat st;
      lstat((D + "/" + n).c_str(), &st);
      // A regular file's entry carries "=" and its contents, so a changed byte changes the set
      // just as an added or removed name does.
      names.insert(P + n + (S_ISREG(st.st_mode) ? "=" + Slurp(D + "/" + n) : ""));
      if (S_ISDIR(st.st_mode)) walk(D + "/" + n, P + n + "/");
    }
    closedir(dir);
  };
  walk(Dir, "");
  return names;
}

// Every entry of /proc/self/fd not starting with '.' is counted, including the descriptor opendir
// holds while counting; that one is there in every call, so differences between two counts are
// exact.
int OpenDescriptors() {
  int n = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
  closedir(dir);
  return n;
}

}  // namespace

class FileTest : public SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    codePage_ = os::AnsiCodePage();
    // A fixed code page makes the Ansi bytes expected below the same on every host; TearDown puts
    // back the page saved in codePage_.
    ASSERT_TRUE(os::SetAnsiCodePage(os::kCodePage1250));
    inside_ = dir_.Path() + "/in";
    outside_ = dir_.Path() + "/out";
    mkdir(inside_.c_str(), 0777);
    mkdir(outside_.c_str(), 0777);
    // The file outside the permitted directory exists only so tests can check that nothing
    // reaches, changes or erases it.
    Spit(outside_ + "/secret.txt", "secret");
    context_->SetAllowHostIO(true);
    // Only the absolute inside_ is permitted, and relative names such as "k.txt" land in it, as
    // the Slurp(In(...)) checks show.
    context_->SetPermittedDirectories({os::Utf8ToString(inside_)});
  }
  void TearDown() override {
    os::SetAnsiCodePage(codePage_);
    SystemTest::TearDown();
  }
  const TVrcClass* FileClass() { return library_.GetClass(4); }
  TVrcFileObject* Create(const std::string& Name, TVrcFileKind Kind) {
    return TVrcFileObject::CreateFile(*context_, FileClass(), os::Utf8ToString(Name), Kind);
  }
  TVrcFileObject* Open(const std::string& Name, TVrcFileKind Kind, int Mode = 0) {
    return TVrcFileObject::OpenFile(*context_, FileClass(), os::Utf8ToString(Name), Kind, Mode);
  }
  std::string In(const std::string& Name) const { return inside_ + "/" + Name; }

  os::ScopedTempDir dir_;
  std::string inside_, outside_;
  int codePage_ = 0;
};

// ---- kinds ------------------------------------------------------------------------------------------

TEST_F(FileTest, EachKindWritesAndReadsItsOwnBytes) {
  const struct {
    TVrcFileKind Kind;
    const char16_t* Text;
    std::string Bytes;  // of WriteLine(Text)
  } cases[] = {
      {tfkAnsi, u"Árvíztűrő", std::string("\xC1rv\xEDzt\xFBr\xF5\r\n")},
      {tfkOem, u"ä", std::string("\x84\r\n")},
      {tfkUnicode, u"ab", std::string("a\0b\0\r\0\n\0", 8)},
      {tfkBinary, u"ő", std::string("\x51\x01\r\0\n\0", 6)},
  };
  // Each case reuses "k.txt"; the expected bytes are this case's alone, so CreateFile must replace
  // what the previous case wrote.
  for (const auto& c : cases) {
    SCOPED_TRACE(U(c.Text));
    TVrcFileObject* f = Create("k.txt", c.Kind);
    f->WriteLine(c.Text);
    // An empty WriteString adds no bytes, so the file holds exactly what WriteLine wrote: the text
    // in the kind's encoding followed by a CR LF break, two bytes each in the Unicode and Binary
    // kinds.
    f->WriteString(u"");
    f->Close();
    EXPECT_EQ(Slurp(In("k.txt")), c.Bytes);
    TVrcFileObject* r = Open("k.txt", c.Kind);
    EXPECT_EQ(U(r->ReadLine()), U(c.Text));
    // The trailing break written by WriteLine ends the line; it does not start a second, empty
    // one.
    EXPECT_TRUE(r->IsEndOfFile());
    r->Close();
  }
}

TEST_F(FileTest, ACharacterThePageLacksWritesNothing) {
  for (TVrcFileKind kind : {tfkAnsi, tfkOem}) {
    TVrcFileObject* f = Create("p.txt", kind);
    f->WriteString(u"ok");
    // The whole line is refused with error 3, including the "x" before the missing character, so
    // the file keeps only "ok".
    EXPECT_EQ(ErrorOf([&] { f->WriteLine(u"x\u6F22y"); }), "3");
    f->Close();
    EXPECT_EQ(Slurp(In("p.txt")), "ok");
  }
}

TEST_F(FileTest, ReadLineOverEveryLineBreak) {
  const struct {
    std::string Bytes;
    std::vector<const char16_t*> Lines;
  } cases[] = {
      {"ab\r\nc", {u"ab", u"c"}},
      {"a\nb\n", {u"a", u"b"}},
      {"a\rbc\rd", {u"a", u"bc", u"d"}},
      {"a\r", {u"a"}},
      {"\r\n\r\n", {u"", u""}},
      {"x\n\ny", {u"x", u"", u"y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Bytes);
    Spit(In("l.txt"), c.Bytes);
    TVrcFileObject* f = Open("l.txt", tfkAnsi);
    std::vector<std::string> lines;
    while (!f->IsEndOfFile()) lines.push_back(U(f->ReadLine()));
    f->Close();
    std::vector<std::string> want;
    for (const char16_t* l : c.Lines) want.push_back(U(l));
    EXPECT_EQ(lines, want);
  }
}

TEST_F(FileTest, ShortReadsAndClosedObjects) {
  // In the Unicode kind 'a' takes the first two bytes; the third byte alone is a short read and
  // raises error 2.
  Spit(In("odd.txt"), std::string("a\0b", 3));
  TVrcFileObject* f = Open("odd.txt", tfkUnicode);
  EXPECT_EQ(f->ReadChar(), u'a');
  EXPECT_EQ(ErrorOf([&] { f->ReadChar(); }), "2");
  f->Close();
  // A closed object is still usable as a pointer; every call on it, a second Close included,
  // raises 133.
  EXPECT_EQ(ErrorOf([&] { f->ReadLine(); }), "133");
  EXPECT_EQ(ErrorOf([&] { f->IsEndOfFile(); }), "133");
  EXPECT_EQ(ErrorOf([&] { f->Close(); }), "133");

  Spit(In("one.txt"), "z");
  TVrcFileObject* a = Open("one.txt", tfkAnsi);
  EXPECT_EQ(a->ReadChar(), u'z');
  EXPECT_EQ(ErrorOf([&] { a->ReadChar(); }), "2");
  // Opened while a still holds the file; the automatic kind also raises the short read on a
  // one-byte file.
  TVrcFileObject* automatic = Open("one.txt", tfkAuto);
  EXPECT_EQ(ErrorOf([&] { automatic->ReadChar(); }), "2");
  // Reading only: a write is refused, not dropped.
  EXPECT_EQ(ErrorOf([&] { a->WriteString(u"q"); }), "3");
  EXPECT_EQ(Slurp(In("one.txt")), "z");
  // A leading byte-order mark is a character like any other.
  Spit(In("bom.txt"), std::string("\xFF\xFE" "a\0", 4));
  // The FF FE mark is returned as the character U+FEFF rather than skipped.
  EXPECT_EQ(Open("bom.txt", tfkUnicode)->ReadChar(), char16_t(0xFEFF));
}

TEST_F(FileTest, WriteFailingUnderAFileSizeLimitIsError3) {
  // The size limit is set only in a forked child, so the parent and the other tests keep writing
  // normally.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // With SIGXFSZ ignored, a write over the limit fails with an error instead of killing the
    // child.
    signal(SIGXFSZ, SIG_IGN);
    // A 4-byte limit against a 10-character Ansi write guarantees the write fails.
    rlimit limit{4, 4};
    setrlimit(RLIMIT_FSIZE, &limit);
    // Exit code 1 means nothing was thrown, 0 the expected engine error 3, 2 another engine code
    // and 3 any other exception; the parent accepts only 0.
    int code = 1;
    try {
      TVrcFileObject* f = Create("big.txt", tfkAnsi);
      f->WriteString(u"0123456789");
    } catch (const EZelEngine& e) {
      code = e.Code() == 3 ? 0 : 2;
    } catch (...) {
      code = 3;
    }
    // _exit ends the child here without returning into the test framework, so only the parent
    // reports results.
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(FileTest, DirectoriesAndErasing) {
  // Backslashes count as separators, so this creates the nested a/b/c checked next.
  TVrcFileObject::CreateDirectory(*context_, u"a/b\\c");
  EXPECT_TRUE(TVrcFileObject::DirectoryExists(*context_, u"a/b/c"));
  EXPECT_FALSE(TVrcFileObject::FileExists(*context_, u"a/b/c"));
  EXPECT_FALSE(TVrcFileObject::FileExists(*context_, u"missing.txt"));
  // An empty name fails with a message rather than a numeric code.
  EXPECT_EQ(ErrorOf([&] { TVrcFileObject::CreateDirectory(*context_, u""); }), "Unable to create directory");
  Spit(In("a/b/c/f.txt"), "x");
  Spit(In("a/file"), "y");
  // A component that is a file makes the creation fail with error 3.
  EXPECT_EQ(ErrorOf([&] { TVrcFileObject::CreateDirectory(*context_, u"a/file/sub"); }), "3");
  EXPECT_TRUE(TVrcFileObject::FileExists(*context_, u"a/b/c/f.txt"));
  // Without content a full directory stays and the failure is reported.
  EXPECT_EQ(ErrorOf([&] { TVrcFileObject::EraseDirectory(*context_, u"a/b", false); }), "155");
  EXPECT_TRUE(TVrcFileObject::DirectoryExists(*context_, u"a/b/c"));
  // A name that does not exist gives false without raising, for EraseFile as well.
  EXPECT_FALSE(TVrcFileObject::EraseDirectory(*context_, u"nothing", true));
  EXPECT_FALSE(TVrcFileObject::EraseFile(*context_, u"nothing.txt"));
  // EraseFile on a directory is a reported failure, 155.
  EXPECT_EQ(ErrorOf([&] { TVrcFileObject::EraseFile(*context_, u"a/b"); }), "155");

  // A link inside the tree to outside: the link goes, the outside stays.
  ASSERT_EQ(symlink(outside_.c_str(), In("a/b/out").c_str()), 0);
  ASSERT_EQ(symlink((outside_ + "/secret.txt").c_str(), In("a/b/c/secret").c_str()), 0);
  const auto before = Listing(outside_);
  EXPECT_TRUE(TVrcFileObject::EraseDirectory(*context_, u"a", true));
  EXPECT_FALSE(TVrcFileObject::DirectoryExists(*context_, u"a"));
  EXPECT_EQ(Listing(outside_), before);
  EXPECT_EQ(Slurp(outside_ + "/secret.txt"), "secret");
}

TEST_F(FileTest, MemoryFiles) {
  // Memory files are found by name without regard to case, and every object opened on a name
  // shares the one stream returned here.
  TStream* ram = TVrcFileObject::FindMemoryFile(u"ramtext");
  ASSERT_NE(ram, nullptr);
  EXPECT_EQ(TVrcFileObject::FindMemoryFile(u"RamText"), ram);
  EXPECT_EQ(TVrcFileObject::FindMemoryFile(u"other"), nullptr);
  // Mode 1 opens for writing; the default 0 opens for reading.
  auto w = TVrcFileObject::OpenMemoryFile(FileClass(), u"RAMTEXT", tfkUnicode, 1);
  w->WriteLine(u"hi");
  w->Close();
  // Closing an object leaves the memory file for the next.
  ram->SetPosition(0);
  auto r = TVrcFileObject::OpenMemoryFile(FileClass(), u"RamText", tfkUnicode, 0);
  EXPECT_EQ(r->ReadLine(), u"hi");
  // An unknown memory name still yields an object, whose reads raise the same 133 as a closed
  // object's.
  auto none = TVrcFileObject::OpenMemoryFile(FileClass(), u"none", tfkUnicode, 0);
  EXPECT_EQ(ErrorOf([&] { none->ReadLine(); }), "133");
}

TEST_F(FileTest, RandomBytesInEveryKind) {
  const char* runsText = std::getenv("ZEL_VRC_FILE_FUZZ_RUNS");
  const char* seedText = std::getenv("ZEL_VRC_FILE_FUZZ_SEED");
  // The environment variables override the defaults; atol turns a non-number into 0, which runs
  // nothing.
  const long runs = runsText ? std::atol(runsText) : 2000;
  const unsigned seed = seedText ? unsigned(std::atol(seedText)) : 104u;
  std::mt19937 random(seed);
  long errors = 0;
  for (long run = 0; run < runs; ++run) {
    // Lengths run from 0 to 39, and about a quarter of the bytes come from a fixed four-byte set
    // holding CR, LF and NUL, so breaks and odd units occur often.
    std::vector<uint8_t> bytes(random() % 40);
    for (auto& b : bytes) b = uint8_t(random() % 4 == 0 ? "\r\n\0\x84"[random() % 4] : random());
    TMemoryStream stream(bytes);
    // Any of the kind values 0 to 4 is tried, so every kind meets every shape of input.
    const auto kind = TVrcFileKind(random() % 5);
    TVrcFileObject f(FileClass(), &stream, kind, false, u"fuzz");
    int64_t chars = 0;
    try {
      while (!f.IsEndOfFile()) {
        // Line reads and character reads are mixed at random so their interplay at breaks and at
        // the end is exercised.
        if (random() % 2)
          chars += int64_t(f.ReadLine().size()) + 1;
        else
          chars += (f.ReadChar(), 1);
      }
    } catch (const EZelEngine& e) {
      // A short read is the only acceptable failure; any other code stops the test with the
      // failing run's number.
      ASSERT_EQ(e.Code(), 2) << "run " << run;
      ++errors;
    }
    // Each read consumes at least one byte, and a line counts one more for its break; the +1
    // covers a last line without a break, e.g. the Ansi byte "a" read as a line gives 1 + 1 = 2,
    // against 1 + 1 allowed.
    ASSERT_LE(chars, int64_t(bytes.size()) + 1) << "run " << run;
  }
  // The run count and the number of short reads are written to the test report.
  RecordProperty("fuzz_runs", std::to_string(runs));
  RecordProperty("fuzz_short_reads", std::to_string(errors));
}

// ---- the gate in front of the host -------------------------------------------------------------------------

TEST_F(FileTest, HostAccessAsATable) {
  Spit(In("there.txt"), "t");
  mkdir(In("sub").c_str(), 0777);
  // "leak" is a directory link and "leak.txt" a file link, both lying inside but leading to
  // outside_.
  ASSERT_EQ(symlink(outside_.c_str(), In("leak").c_str()), 0);
  ASSERT_EQ(symlink((outside_ + "/secret.txt").c_str(), In("leak.txt").c_str()), 0);
  const std::string out = outside_;
  const String absIn = os::Utf8ToString(In("there.txt"));
  const String absOut = os::Utf8ToString(out + "/secret.txt");
  // An empty Inside means the call is expected to pass the gate when host access is on; "34" means
  // it must be refused.
  const struct {
    const char* Name;
    String Path;
    std::string Inside;   // result inside, host access on
  } paths[] = {
      {"relative inside", u"there.txt", ""},
      {"absolute inside", absIn, ""},
      {"backslashes inside", u"sub\\..\\there.txt", ""},
      {"absolute outside", absOut, "34"},
      {"dot-dot outside", u"../out/secret.txt", "34"},
      {"link leading out", u"leak.txt", "34"},
      {"through a linked directory", u"leak/secret.txt", "34"},
      {"another root", u"C:\\secret.txt", "34"},
      {"a NUL inside", String(u"there.txt\0x", 11), "34"},
  };
  const struct {
    const char* Name;
    std::function<void(const String&)> Call;
  } procedures[] = {
      {"OpenFile", [&](const String& p) { TVrcFileObject::OpenFile(*context_, FileClass(), p, tfkAnsi, 0)->Close(); }},
      {"CreateFile", [&](const String& p) { TVrcFileObject::CreateFile(*context_, FileClass(), p, tfkAnsi)->Close(); }},
      {"FileExists", [&](const String& p) { TVrcFileObject::FileExists(*context_, p); }},
      {"DirectoryExists", [&](const String& p) { TVrcFileObject::DirectoryExists(*context_, p); }},
      {"EraseFile", [&](const String& p) { TVrcFileObject::EraseFile(*context_, p); }},
      {"EraseDirectory", [&](const String& p) { TVrcFileObject::EraseDirectory(*context_, p, true); }},
      {"CreateDirectory", [&](const String& p) { TVrcFileObject::CreateDirectory(*context_, p); }},
  };
  for (const auto& proc : procedures) {
    for (const auto& path : paths) {
      SCOPED_TRACE(std::string(proc.Name) + ", " + path.Name);
      Spit(In("there.txt"), "t");
      // An earlier procedure may have erased these; the symlink call simply fails when the link
      // still exists.
      symlink((out + "/secret.txt").c_str(), In("leak.txt").c_str());
      // Erasing a link removes the link, which lies inside; nothing follows it.
      const bool removesLink = std::string(path.Name) == "link leading out" &&
                               (std::string(proc.Name) == "EraseFile" || std::string(proc.Name) == "EraseDirectory");
      const auto outsideBefore = Listing(out);
      // Off: refused before anything is touched.
      context_->SetAllowHostIO(false);
      auto insideBefore = Listing(inside_);
      EXPECT_EQ(ErrorOf([&] { proc.Call(path.Path); }), "34");
      EXPECT_EQ(Listing(inside_), insideBefore);
      // On, but inside an evaluation of stored code: refused as well.
      context_->SetAllowHostIO(true);
      // Inside an evaluation of stored code the setting does not help: the call is refused the
      // same way.
      context_->EnterEvaluation();
      EXPECT_EQ(ErrorOf([&] { proc.Call(path.Path); }), "34");
      context_->LeaveEvaluation();
      EXPECT_EQ(Listing(inside_), insideBefore);
      // On.
      const std::string got = ErrorOf([&] { proc.Call(path.Path); });
      if (path.Inside == "34" && !removesLink) {
        EXPECT_EQ(got, "34");
        EXPECT_EQ(Listing(inside_), insideBefore);
      } else {
        // Any outcome except a refusal is accepted here, as earlier rounds may have erased the
        // file or directory the call expects.
        EXPECT_NE(got, "34");
      }
      // In every phase and case nothing outside changes.
      EXPECT_EQ(Listing(out), outsideBefore);
    }
  }
  // The permitted directory itself is never erased.
  EXPECT_EQ(ErrorOf([&] { TVrcFileObject::EraseDirectory(*context_, os::Utf8ToString(inside_), true); }), "34");
  EXPECT_EQ(ErrorOf([&] { TVrcFileObject::EraseDirectory(*context_, u"sub/..", true); }), "34");
  // An empty name stands for the permitted directory itself and exists.
  EXPECT_TRUE(TVrcFileObject::DirectoryExists(*context_, u""));
  // No directory permitted: nothing is.
  context_->SetPermittedDirectories({});
  EXPECT_EQ(ErrorOf([&] { TVrcFileObject::FileExists(*context_, u"there.txt"); }), "34");
}

TEST_F(FileTest, ProgramsMeetTheGateAndCatchIt) {
  // The except branch turns any raised error, a refusal included, into r = 34; a full run sets r =
  // 1.
  const String module =
      u"vardef f: File;\nvardef s: string;\nvardef r: integer;\nvardef b: boolean;\nprocedure Main\n"
      u"try\nf := CreateFile('p.txt', FileType.Ansi);\nf.WriteLine('Árvíz');\nf.Close;\n"
      u"f := OpenFile('p.txt', FileType.Ansi, FileAccess.Read);\ns := f.ReadLine;\nf.Close;\n"
      u"b := FileExists('p.txt');\nr := 1;\n"
      u"except\nr := 34;\nend;\nendproc\n";
  RunModule(module);
  EXPECT_EQ(Text(u"s"), u"Árvíz");
  EXPECT_EQ(Text(u"r"), u"1");
  EXPECT_EQ(Text(u"b"), u"True");
  // With host access off, CreateFile raises at once and the except branch sets r to 34.
  context_->SetAllowHostIO(false);
  RunModule(module);
  EXPECT_EQ(Text(u"r"), u"34");
  // Uncaught, the refusal ends the run.
  EXPECT_EQ(ErrorOf([&] { RunModule(u"procedure Main\nEraseFile('p.txt');\nendproc\n"); }), "34");
  // The file from the first run survives the refused erase, holding the Ansi bytes of the text
  // plus CR LF.
  EXPECT_EQ(Slurp(In("p.txt")), "\xC1rv\xEDz\r\n");
  // Stored code's evaluations never reach the host, whatever the setting.
  context_->SetAllowHostIO(true);
  // Eval counts as an evaluation of stored code, so it is refused even with host access on.
  EXPECT_EQ(ErrorOf([&] { Eval(u"FileExists('p.txt')"); }), "34");
  EXPECT_EQ(ErrorOf([&] { Eval(u"CreateFile('q.txt', FileType.Ansi)"); }), "34");
  // The refused CreateFile left no q.txt behind.
  EXPECT_FALSE(TVrcFileObject::FileExists(*context_, u"q.txt"));
}

TEST_F(FileTest, OpenFilesAreLimitedAndFreedWithTheirContext) {
  Spit(In("many.txt"), "m");
  const int before = OpenDescriptors();
  int refused = 0;
  // The objects are never closed, so every open past the limit is refused with error 1.
  for (int i = 0; i < 10000; ++i) {
    const std::string e = ErrorOf([&] { Open("many.txt", tfkAnsi); });
    if (e == "1") ++refused;
  }
  // Exactly kMaxOpenFiles opens succeed, and each holds one descriptor.
  EXPECT_EQ(refused, 10000 - TVrcFileObject::kMaxOpenFiles);
  EXPECT_EQ(OpenDescriptors(), before + TVrcFileObject::kMaxOpenFiles);
  // A closed one makes room for one more.
  dynamic_cast<TVrcFileObject*>(context_->GetObject(1))->Close();
  EXPECT_EQ(ErrorOf([&] { Open("many.txt", tfkAnsi); }), "");
  // Replacing the context destroys the old one, which closes all files it still held.
  context_ = std::make_unique<TVrcContext>(&library_, nullptr);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(FileTest, PathsAtTheEdgesOfThePermittedDirectories) {
  Spit(In("there.txt"), "t");
  // A permitted directory named by a relative path permits nothing.
  context_->SetPermittedDirectories({u"in"});
  EXPECT_EQ(ErrorOf([&] { TVrcFileObject::FileExists(*context_, u"there.txt"); }), "34");
  // One named through a link is reached through it.
  const std::string link = dir_.Path() + "/link";
  ASSERT_EQ(symlink(inside_.c_str(), link.c_str()), 0);
  // Relative names resolve through the linked directory, reaching the files of inside_.
  context_->SetPermittedDirectories({os::Utf8ToString(link)});
  EXPECT_TRUE(TVrcFileObject::FileExists(*context_, u"there.txt"));
  // The link naming the permitted directory cannot be erased either, and the directory stays.
  EXPECT_EQ(ErrorOf([&] { TVrcFileObject::EraseDirectory(*context_, os::Utf8ToString(link), true); }), "34");
  EXPECT_TRUE(TVrcFileObject::DirectoryExists(*context_, u""));
  context_->SetPermittedDirectories({os::Utf8ToString(inside_)});

  // Empty components and "." are no parts; a very long path is an ordinary
  // failure, not a refusal.
  EXPECT_TRUE(TVrcFileObject::FileExists(*context_, u".//there.txt"));
  String longPath;
  // 3000 repeats of 7 characters give a 21000-character path plus "x", far longer than the host
  // accepts.
  for (int i = 0; i < 3000; ++i) longPath += u"abcdef/";
  EXPECT_FALSE(TVrcFileObject::FileExists(*context_, longPath + u"x"));
  // The over-long path passes the gate and fails at the host, so the message names the open
  // failure instead of a refusal.
  EXPECT_NE(ErrorOf([&] { Open(U(longPath + u"x"), tfkAnsi); }).find("Cannot open file"), std::string::npos);

  // A directory link as the last part: erasing removes the link only.
  ASSERT_EQ(symlink(outside_.c_str(), In("outdir").c_str()), 0);
  const auto before = Listing(outside_);
  // A directory link as the erase target fails with 155 whether or not content is erased, and the
  // target is not touched.
  EXPECT_EQ(ErrorOf([&] { TVrcFileObject::EraseDirectory(*context_, u"outdir", true); }), "155");
  EXPECT_EQ(ErrorOf([&] { TVrcFileObject::EraseDirectory(*context_, u"outdir", false); }), "155");
  // Creating through the link is refused, since the path it reaches lies outside.
  EXPECT_EQ(ErrorOf([&] { TVrcFileObject::CreateFile(*context_, FileClass(), u"outdir/new.txt", tfkAnsi); }), "34");
  EXPECT_EQ(ErrorOf([&] { TVrcFileObject::CreateDirectory(*context_, u"outdir/new"); }), "34");
  EXPECT_EQ(Listing(outside_), before);
}

TEST_F(FileTest, EraseDirectoryKeepsAPermittedDirectoryBelowIt) {
  mkdir(In("p").c_str(), 0777);
  mkdir(In("p/keep").c_str(), 0777);
  Spit(In("p/keep/data.txt"), "d");
  context_->SetPermittedDirectories({os::Utf8ToString(inside_), os::Utf8ToString(In("p/keep"))});
  const auto before = Listing(inside_);
  // Three spellings of the same directory p, each of which holds the permitted p/keep; all are
  // refused and nothing changes.
  for (const char16_t* path : {u"p", u"p/", u"p/keep/.."}) {
    SCOPED_TRACE(U(path));
    EXPECT_EQ(ErrorOf([&] { TVrcFileObject::EraseDirectory(*context_, path, true); }), "34");
    EXPECT_EQ(Listing(inside_), before);
  }
  // The permitted directory itself is refused through either root.
  EXPECT_EQ(ErrorOf([&] { TVrcFileObject::EraseDirectory(*context_, u"p/keep", true); }), "34");
  EXPECT_EQ(Slurp(In("p/keep/data.txt")), "d");
  // A sibling goes as before.
  mkdir(In("p2").c_str(), 0777);
  // p2 holds no permitted directory, so the recursive erase goes ahead and returns true.
  EXPECT_TRUE(TVrcFileObject::EraseDirectory(*context_, u"p2", true));
}

// A path is placed in the most specific permitted directory holding it,
// whatever the order of the list: a permitted directory named through a
// link is reached through that link also when an enclosing permitted
// directory comes first (beneath the enclosing one the link leads out).
TEST_F(FileTest, APathIsPlacedInItsMostSpecificPermittedDirectory) {
  // "ext" lies inside inside_ yet leads to outside_, and is also named as a permitted directory
  // itself.
  ASSERT_EQ(symlink(outside_.c_str(), In("ext").c_str()), 0);
  const String ext = os::Utf8ToString(In("ext"));
  // Both orders of the list must give the same result, so order cannot decide where a path is
  // placed.
  for (const auto& permitted : {std::vector<String>{os::Utf8ToString(inside_), ext},
                                std::vector<String>{ext, os::Utf8ToString(inside_)}}) {
    SCOPED_TRACE(U(permitted.front()));
    context_->SetPermittedDirectories(permitted);
    EXPECT_TRUE(TVrcFileObject::FileExists(*context_, ext + u"/secret.txt"));
    TVrcFileObject* f = Open(U(ext) + "/secret.txt", tfkAnsi);
    EXPECT_EQ(f->ReadLine(), u"secret");
    f->Close();
    // The permitted directory itself is still never erased.
    EXPECT_EQ(ErrorOf([&] { TVrcFileObject::EraseDirectory(*context_, ext, true); }), "34");
    EXPECT_EQ(Slurp(outside_ + "/secret.txt"), "secret");
  }
}

// The guard looks at the directories the host would erase, not at the
// texts: a link on the way ("here" leads back to the outer directory) or a
// permitted directory named through a link ("alias" for "q") reaches no
// permitted directory either.
TEST_F(FileTest, EraseDirectoryKeepsAPermittedDirectoryReachedThroughALink) {
  mkdir(In("p").c_str(), 0777);
  mkdir(In("p/keep").c_str(), 0777);
  Spit(In("p/keep/data.txt"), "d");
  mkdir(In("q").c_str(), 0777);
  Spit(In("q/data.txt"), "q");
  // "here" points to "." in inside_, so here/p is inside_/p and here/here/p/keep is p/keep again.
  ASSERT_EQ(symlink(".", In("here").c_str()), 0);
  const std::string alias = dir_.Path() + "/alias";
  // The alias lies outside inside_ and leads to inside_/q, so erasing q would erase a permitted
  // directory.
  ASSERT_EQ(symlink(In("q").c_str(), alias.c_str()), 0);
  context_->SetPermittedDirectories(
      {os::Utf8ToString(inside_), os::Utf8ToString(In("p/keep")), os::Utf8ToString(alias)});
  const auto before = Listing(inside_);
  for (const char16_t* path : {u"here/p/keep", u"here/p", u"here/here/p/keep/", u"q", u"here/q"}) {
    SCOPED_TRACE(U(path));
    EXPECT_EQ(ErrorOf([&] { TVrcFileObject::EraseDirectory(*context_, path, true); }), "34");
    EXPECT_EQ(Listing(inside_), before);
  }
  // Through the link, a directory holding no permitted one still goes.
  mkdir(In("p/other").c_str(), 0777);
  EXPECT_TRUE(TVrcFileObject::EraseDirectory(*context_, u"here/p/other", true));
  EXPECT_EQ(Listing(inside_), before);
}
