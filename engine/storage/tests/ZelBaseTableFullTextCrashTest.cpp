// Full-text indexes across processes: writers killed at random points (in
// transactions, between operations at isolation none, inside flushes), and
// two writers of one table and dictionary; operations failing in another
// process (a write past a file-size limit, a dictionary it holds locked). Reopened by another process,
// every answer equals a scan of the records present.
//
// The suite runs a few kills of each kind. ZEL_FT_KILLS sets how many (the
// long run, ZEL_LONG_TESTS=1: 1000 of each kind), ZEL_FT_KILL_SEED the seed
// (printed), ZEL_FT_KILL_MAX_US the longest a writer lives (40000),
// ZEL_FT_KILL_KINDS which kinds of writer run (digits of 0 in transactions,
// 1 at isolation none, 2 inside flushes; all three unless set),
// ZEL_FT_KILL_KEEP a folder that keeps the files of the last kill. The same
// counts drive a writer killed while it fills the indexes again.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

#include "engine/storage/tests/ForkedChild.h"
#include "engine/storage/tests/FullTextTableSupport.h"
#include "engine/testsupport/ZelTestSupport.h"

namespace fulltexttabletest {
namespace {

using namespace zel;

int EnvInt(const char* Name, int Fallback) {
  const char* v = std::getenv(Name);
  return v && *v ? std::atoi(v) : Fallback;
}

class FullTextProcesses : public FullTextTableFixture {
 protected:
  void Prepare(int Records, uint32_t Seed) {
    MakeTables();
    WordMaker maker(Seed);
    for (int i = 0; i < 120; ++i) vocabulary_.push_back(maker.Word(false));
    for (int i = 0; i < Records; ++i)
      ASSERT_GT(Append({maker.Text(2, vocabulary_), maker.Word(true), maker.Text(10, vocabulary_)}), 0)
          << session_->Error();
    ASSERT_EQ(Docs().CreateFullTextIndex(u"All", u"Name,WName,Body", u"dict", String(), nullptr), 0)
        << session_->Error();
    ASSERT_EQ(Docs().CreateFullTextIndex(u"Bodies", u"Body", u"dict", String(), nullptr), 0) << session_->Error();
  }
  // The catalog closed, so that this process runs no other thread when it
  // forks.
  void CloseAll() {
    catalog_->Close();
    catalog_ = std::make_unique<TZelCatalog>(&session_->services);
    catalog_->SetLocation(os::Utf8ToString(dir_.Path()));
  }
  void OpenAll() {
    catalog_->Open();
    dict_ = Open("dict.zelt");
    docs_ = Open("docs.zelt");
  }
  // Random changes, for ever or Count of them; Kind 0 in transactions
  // (most committed, some rolled back), 1 at isolation none, 2 with a flush
  // after each change.
  void Write(int Kind, uint32_t Seed, int Count) {
    WordMaker maker(Seed);
    std::mt19937& rng = maker.Rng();
    for (int done = 0; Count < 0 || done < Count;) {
      if (Kind == 0 && catalog_->BeginTransaction() < 0) return;
      const int batch = 1 + int(rng() % 6);
      for (int i = 0; i < batch; ++i, ++done) {
        const Doc d{maker.Text(2, vocabulary_), maker.Word(true), maker.Text(int(rng() % 12), vocabulary_)};
        const int kind = int(rng() % 5);
        model_ = ReadAll(Docs());
        const int32_t count = int32_t(model_.size());
        const int32_t recNo = count > 0 ? 1 + int32_t(rng() % uint32_t(count)) : 0;
        if (kind == 0 || count < 5)
          Append(d);
        else if (kind == 4)
          Delete(recNo);
        else
          Edit(recNo, d, kind != 2, kind != 1);
        if (Kind == 2) Docs().Flush(true);
      }
      if (Kind == 0) catalog_->EndTransaction(rng() % 4 != 0);
    }
  }
  // Every question over the records the table holds now.
  void ExpectLikeAScan(const std::string& When) {
    const std::vector<Doc> docs = ReadAll(Docs());
    std::vector<Query> questions = {{{{vocabulary_[0]}}},
                                    {{{vocabulary_[1]}}, {{vocabulary_[2]}}},
                                    {{{vocabulary_[100], vocabulary_[3]}}},
                                    {{{vocabulary_[0]}, true}},
                                    {{{vocabulary_[4].substr(0, 2) + u"*"}}}};
    for (const Query& q : questions) {
      EXPECT_EQ(Search(Docs(), {}, QueryText(q)), Brute(docs, {1, 2, 3}, q)) << When << " " << os::StringToUtf8(QueryText(q));
      EXPECT_EQ(Search(Docs(), {3}, QueryText(q)), Brute(docs, {3}, q)) << When << " " << os::StringToUtf8(QueryText(q));
    }
  }
  // The seed of a kill loop (ZEL_FT_KILL_SEED, else random), printed.
  static uint32_t KillSeed(const char* What) {
    const uint32_t seed = uint32_t(EnvInt("ZEL_FT_KILL_SEED", int(std::random_device()() & 0x7FFFFFFF)));
    std::printf("%s seed %u\n", What, seed);
    return seed;
  }
  // The files as the killed writer left them, copied to the folder
  // ZEL_FT_KILL_KEEP names (when set) before this process reopens and
  // repairs them: a failing kill's files stay there to be examined.
  void KeepFiles() {
    const char* keep = std::getenv("ZEL_FT_KILL_KEEP");
    if (keep == nullptr || *keep == 0) return;
    namespace fs = std::filesystem;
    const fs::path to(keep);
    fs::remove_all(to);
    fs::create_directories(to);
    for (const auto& [from, name] : {std::pair{dir_.Path(), "tables"}, std::pair{private_.Path(), "private"}})
      fs::copy(from, to / name, fs::copy_options::recursive);
  }
  // A forked process runs Writer on the opened tables and is killed at a
  // random time; reopened here, every answer equals a scan.
  void KillWriter(const std::string& When, std::mt19937& Rng, const std::function<int()>& Writer) {
    const int maxUs = EnvInt("ZEL_FT_KILL_MAX_US", 40000);
    CloseAll();
    forktest::Child child([&](forktest::Channel& C) {
      OpenAll();
      if (docs_ <= 0 || dict_ <= 0) {
        // Why, for the parent's report.
        std::fprintf(stderr, "%s: the writer could not open the tables: %s\n", When.c_str(), session_->Error().c_str());
        return 2;
      }
      C.Send('r');
      return Writer();
    });
    if (child.Receive() != 'r') {
      const int code = child.Wait();
      FAIL() << When << ": the writer ended before it began, exit " << code;
    }
    usleep(useconds_t(Rng() % uint32_t(maxUs)));
    child.Kill();
    KeepFiles();
    OpenAll();
    ASSERT_GT(docs_, 0) << When << ": " << session_->Error();
    ASSERT_NO_FATAL_FAILURE(ExpectLikeAScan(When));
  }
  // A forked process that opens the tables beside this one, says it is
  // ready, waits for the word to go on and then runs Work (its exit code).
  std::unique_ptr<forktest::Child> OpenedBeside(std::function<int()> Work) {
    return std::make_unique<forktest::Child>([this, Work](forktest::Channel& C) {
      OpenAll();
      if (docs_ <= 0) return 2;
      C.Send('r');
      if (C.Receive() != 'g') return 3;
      return Work();
    });
  }
  // A forked process runs Steps steps of one transaction (Step's result,
  // the first failure ends them) with its files held to Margin bytes beyond
  // the biggest one, and commits; a step or the commit must fail (What
  // says which file's writes the steps make grow: the file or its
  // journal). Reopened here, the records and every answer are as before.
  void FailUnderFileSizeLimit(const std::string& What, rlim_t Margin, int Steps,
                              const std::function<int16_t(int)>& Step) {
    SCOPED_TRACE(What);
    CloseAll();
    OpenAll();
    const std::vector<Doc> before = ReadAll(Docs());
    CloseAll();
    forktest::Child child([&](forktest::Channel&) {
      OpenAll();
      if (docs_ <= 0) return 2;
      signal(SIGXFSZ, SIG_IGN);
      // The tables' files, and the logs in the private directory.
      uintmax_t biggest = 0;
      for (const std::string& d : {dir_.Path(), private_.Path()})
        for (const auto& e : std::filesystem::directory_iterator(d)) biggest = std::max(biggest, e.file_size());
      const rlim_t limit = rlim_t(biggest) + Margin;
      rlimit lim{limit, limit};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 3;
      if (catalog_->BeginTransaction() < 0) return 4;
      bool failed = false;
      for (int i = 0; i < Steps && !failed; ++i) failed = Step(i) < 0;
      // A failed step leaves its transaction to be rolled back.
      if (catalog_->EndTransaction(!failed) < 0) failed = true;
      return failed ? 0 : 5;
    });
    ASSERT_EQ(child.Wait(), 0);
    OpenAll();
    ASSERT_GT(docs_, 0) << session_->Error();
    EXPECT_TRUE(ReadAll(Docs()) == before);
    ExpectLikeAScan("after a write past the file-size limit in another process");
  }
  std::vector<String> vocabulary_;
};

TEST_F(FullTextProcesses, KilledWritersLeaveAnswersLikeAScan) {
  const uint32_t seed = KillSeed("full-text kill loop");
  SCOPED_TRACE("seed " + std::to_string(seed));
  const int kills = EnvInt("ZEL_FT_KILLS", zeltest::LongOrShort(1000, 2));
  Prepare(40, seed);
  const char* kindsEnv = std::getenv("ZEL_FT_KILL_KINDS");
  const std::string kinds = kindsEnv && *kindsEnv ? kindsEnv : "012";
  std::mt19937 rng(seed);
  for (int kind = 0; kind < 3; ++kind)
    for (int k = 0; kinds.find(char('0' + kind)) != std::string::npos && k < kills; ++k) {
      ASSERT_NO_FATAL_FAILURE(KillWriter("kind " + std::to_string(kind) + " kill " + std::to_string(k), rng, [&] {
        Write(kind, seed + uint32_t(kind * 100000 + k), -1);
        return 0;
      }));
      if (HasFailure()) return;
    }
  std::printf("full-text kill loop: %d kills of each of the kinds %s\n", kills, kinds.c_str());
}

TEST_F(FullTextProcesses, AFillKilledPartWayLeavesNoIndexAnsweringWithPartOfIt) {
  const uint32_t seed = KillSeed("full-text fill kill");
  SCOPED_TRACE("seed " + std::to_string(seed));
  const int kills = EnvInt("ZEL_FT_KILLS", zeltest::LongOrShort(1000, 3));
  Prepare(400, seed);
  std::mt19937 rng(seed);
  for (int k = 0; k < kills; ++k) {
    ASSERT_NO_FATAL_FAILURE(KillWriter("fill kill " + std::to_string(k), rng, [&] {
      for (;;)
        for (int32_t no = 1; no <= 2; ++no)
          if (Docs().RefreshFullTextIndex(no, nullptr) < 0) return 3;
    }));
    if (HasFailure()) return;
  }
  std::printf("full-text fill kill loop: %d kills\n", kills);
}

TEST_F(FullTextProcesses, AnIndexAnotherProcessMarksStaleIsRebuiltBeforeItAnswersHere) {
  const uint32_t seed = zeltest::SeedFor("full-text processes");
  SCOPED_TRACE("seed " + std::to_string(seed));
  Prepare(30, seed);
  CloseAll();
  // The other process adds a record, then leaves the index emptied and
  // marked stale, as a change that cannot reach it does.
  auto child = OpenedBeside([&] {
    if (Append({vocabulary_[0], u"w", vocabulary_[1]}) <= 0) return 4;
    if (Docs().OpenFullTextIndex(1) < 0 || Docs().BeginWrite(true) < 0) return 5;
    TZelFulltextIndex& index = *Docs().GetFullTextIndex(1);
    index.SetStale(true);
    index.Clear();
    index.Flush();
    Docs().EndWrite();
    catalog_->Close();
    return 0;
  });
  ASSERT_EQ(child->Receive(), 'r');
  OpenAll();
  ASSERT_GT(docs_, 0) << session_->Error();
  // This process has the index open and answering.
  ExpectLikeAScan("before");
  child->Send('g');
  ASSERT_EQ(child->Wait(), 0);
  ExpectLikeAScan("after the other process marked the index stale");
  EXPECT_FALSE(Docs().GetFullTextIndex(1)->Stale());
}

TEST_F(FullTextProcesses, TwoWritersOfOneTableAndDictionary) {
  const uint32_t seed = zeltest::SeedFor("full-text processes");
  SCOPED_TRACE("seed " + std::to_string(seed));
  Prepare(30, seed);
  CloseAll();
  auto child = OpenedBeside([&] {
    Write(1, seed + 1, 60);
    catalog_->Close();
    return 0;
  });
  ASSERT_EQ(child->Receive(), 'r');
  OpenAll();
  ASSERT_GT(docs_, 0) << session_->Error();
  child->Send('g');
  Write(1, seed + 2, 60);
  ASSERT_EQ(child->Wait(), 0);
  // This process takes up what the other wrote.
  ASSERT_GE(Docs().CheckUpdate(), 0) << session_->Error();
  ExpectLikeAScan("beside another writer");
  CloseAll();
  // And so does a third process.
  forktest::Child reader([&](forktest::Channel&) {
    OpenAll();
    ExpectLikeAScan("in another process");
    return HasFailure() ? 4 : 0;
  });
  EXPECT_EQ(reader.Wait(), 0);
}

// ---- operations failing in another process -------------------------------------------------------------

TEST_F(FullTextProcesses, AWriteFailingUnderAFileSizeLimitChangesNoAnswer) {
  Prepare(40, 31);
  WordMaker maker(32);
  // The data file grows with appends of records without memo.
  FailUnderFileSizeLimit("data", 16 * 1024, 200, [&](int) {
    return int16_t(std::min(Append({maker.Text(3, vocabulary_), maker.Text(1, vocabulary_), String()}), 0));
  });
  // The memo file with one big memo.
  const String big = maker.Text(12000, vocabulary_);
  FailUnderFileSizeLimit("memo", 16 * 1024, 1, [&](int) { return Edit(1, {String(), String(), big}, false, true); });
  // The log with edits of the names, which leave the data file's size.
  FailUnderFileSizeLimit("log", 16 * 1024, 200, [&](int i) {
    return Edit(1 + i % 40, {maker.Text(2, vocabulary_), maker.Text(1, vocabulary_), String()}, true, false);
  });
}

// Another process holds the dictionary write-locked: appends, edits and
// deletes fail whole, and every answer stays.
TEST_F(FullTextProcesses, ADictionaryWriteLockedByAnotherProcessFailsTheOperationsWhole) {
  Prepare(30, 41);
  CloseAll();
  forktest::Child holder([this](forktest::Channel& C) {
    OpenAll();
    if (dict_ <= 0) return 2;
    C.Send('o');
    if (C.Receive() != 'k' || Rel(dict_).BeginWrite(true) < 0) return 3;
    C.Send('l');
    if (C.Receive() != 'g') return 4;
    Rel(dict_).EndWrite();
    catalog_->Close();
    return 0;
  });
  ASSERT_EQ(holder.Receive(), 'o');
  // Both processes have the tables open before the lock is taken.
  OpenAll();
  ASSERT_GT(docs_, 0) << session_->Error();
  ASSERT_GT(dict_, 0) << session_->Error();
  holder.Send('k');
  ASSERT_EQ(holder.Receive(), 'l');
  model_ = ReadAll(Docs());
  const std::vector<Doc> before = model_;
  // Each refused request waits a short while only.
  SetZelLockWaitSettings({1, 50});
  EXPECT_LT(Append({u"zarolt", u"w", u"zarolt szoveg"}), 0);
  EXPECT_LT(Edit(3, {u"zarolt", u"w", u"zarolt"}, true, true), 0);
  EXPECT_LT(Edit(4, {String(), String(), u"zarolt"}, false, true), 0);
  EXPECT_LT(Delete(3), 0);
  SetZelLockWaitSettings({2, 2500});
  EXPECT_TRUE(ReadAll(Docs()) == before);
  holder.Send('g');
  ASSERT_EQ(holder.Wait(), 0);
  EXPECT_TRUE(Search(Docs(), {}, u"zarolt").empty());
  ExpectLikeAScan("after a dictionary locked by another process");
}

}  // namespace
}  // namespace fulltexttabletest
