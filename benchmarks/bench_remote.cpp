// The call interface through a database server against the same calls on a
// local session, in one binary. The server is the program zelserver,
// started as a separate process on a home directory that holds a copy of
// the local database, so both sides work on the same table, each shared
// with its lock file.
//
// The table is the call-interface benchmark's shape, (Id, Name, Amount,
// Day): Id an integer with a unique index, Name a wide string, Amount a
// float, Day a date, 100,000 rows with Ids a scrambled permutation. Each
// side runs the same calls and must give the same answer (a count and a
// checksum of the record images it read):
// - floor: a bare SEQPACKET round trip of the sizes of one table request
//   and its reply (6 and 8 bytes) between this process and an echo process
//   forked from it at start, no protocol: one send and one receive on each
//   side, each one system call; what a remote call can never beat;
// - single calls: ZelTableGetRecNo; ZelTableLocateRec2 on the unique index
//   then ZelTableGetRecord, for ids in random order; ZelSessExistsTable;
// - walk: ZelTableFirst, then ZelTableGetRecord and ZelTableMoveBy over
//   every row;
// - bulk in one request: "UPDATE Goods SET Amount = Amount + 1" over every
//   row (in a transaction that is committed), and ZelTableExportToZel of
//   every row into a new table (dropped afterwards, outside the timing);
// - a blob of 1 MB written (ZelTableEdit, ZelTableSetBlob,
//   ZelTableEditConfirm) and read (ZelTableInitGetBlob,
//   ZelTablePerformGetBlob), in bytes per second.
//
// The aims (remote less the floor per round trip, against local) are the
// reader's to work out from the times printed; every remote benchmark
// reports its round trips per iteration.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "benchmarks/BenchTempDir.h"
#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelCallInterfaceImportExport.h"
#include "engine/client/ZelCallInterfaceRelations.h"
#include "engine/client/ZelCallInterfaceStatements.h"
#include "engine/foundation/values/ZelData.h"
#include "platform/os/OsLocalPipe.h"
#include "platform/os/OsString.h"

extern char** environ;

namespace {

constexpr int32_t kRows = 100000;
constexpr const char* kEchoPipe = "BenchEcho";

int32_t IdOf(int32_t Row) { return 1 + int32_t((int64_t(Row) * 7919) % kRows); }

// ---- the echo process of the floor ---------------------------------------------------------------

// Answers every message with 8 bytes until its peer goes.
[[noreturn]] void Echo(os::LocalPipeListener& Listener) {
  std::unique_ptr<os::LocalPipe> pipe;
  while (!(pipe = Listener.Accept(1000))) {
  }
  char message[64];
  const char reply[8] = {2, 0, 22, 12, 1, 0, 0, 0};
  for (;;) {
    int32_t size;
    try {
      size = pipe->ReceiveMessage(message, sizeof message, 60000);
    } catch (...) {
      _exit(0);
    }
    if (size < 0) _exit(0);
    pipe->Send(reply, sizeof reply, 5000);
  }
}

// ---- the two sides ------------------------------------------------------------------------------

struct Side {
  int16_t Sess = 0;
  int16_t Rltn = 0;
  int16_t Cursor = 0;
  int16_t BlobCursor = 0;
  int16_t RecordSize = 0;
  std::vector<std::vector<char>> Images;  // every row's image by record number
};

int32_t Check(int32_t R, const char* What) {
  if (R < 0) {
    std::fprintf(stderr, "bench_remote: %s answered %d\n", What, int(R));
    std::abort();
  }
  return R;
}

int32_t Execute(int16_t Sess, const char16_t* Sql) {
  const int16_t s = Check(ZelSessCreateStatement(Sess), "statement");
  Check(ZelStmtSetSqlText(s, Sql), "sql");
  Check(ZelStmtPrepare(s, 0), "prepare");
  const int32_t n = Check(ZelStmtExecute(s), "execute");
  ZelStmtDelete(s);
  return n;
}

TZelFieldSpec Column(const String& Name, int16_t Type, int32_t Param = 0) {
  TZelFieldSpec spec;
  zelclient::SetFieldText(spec.Name, Name);
  spec.FldType = Type;
  spec.Param = Param;
  return spec;
}

// The database "bench" in Dir: Goods with its rows and unique index, and
// Blobs with one record.
void MakeDatabase(const std::string& Dir) {
  const int16_t s = Check(ZelCreateSession(u""), "session");
  const String db = os::Utf8ToString(Dir + "/bench");
  Check(ZelSessCreateDatabase(s, 0, db.c_str(), true, 0, u""), "create database");
  Check(ZelSessOpenDb(s, db.c_str(), u"", u"", 64 * 1024, 0), "open");
  const TZelFieldSpec goods[] = {Column(u"Id", zel::ctInteger), Column(u"Name", zel::ctWideString, 20),
                                 Column(u"Amount", zel::ctFloat), Column(u"Day", zel::ctDate)};
  TZelTableInfo info;
  zelclient::SetFieldText(info.FileName, u"Goods");
  info.Level = 6;
  info.Capacity = kRows;
  Check(ZelSessCreateTable(s, &info, u"", 4, goods, 0, nullptr, 0, nullptr, 0, nullptr), "create Goods");
  const TZelFieldSpec blobs[] = {Column(u"Id", zel::ctInteger), Column(u"Pic", zel::ctBlob)};
  zelclient::SetFieldText(info.FileName, u"Blobs");
  info.Capacity = 10;
  Check(ZelSessCreateTable(s, &info, u"", 2, blobs, 0, nullptr, 0, nullptr, 0, nullptr), "create Blobs");
  Check(ZelSessBeginTransaction(s), "begin");
  const int16_t insert = Check(ZelSessCreateStatement(s), "statement");
  Check(ZelStmtSetSqlText(insert, u"INSERT INTO Goods (Id, Name, Amount) VALUES (:I, :N, :A)"),
        "sql");
  Check(ZelStmtAddParam(insert, u"I", zel::ctInteger, 0), "param");
  Check(ZelStmtAddParam(insert, u"N", zel::ctWideString, 20), "param");
  Check(ZelStmtAddParam(insert, u"A", zel::ctFloat, 0), "param");
  Check(ZelStmtPrepare(insert, 2), "prepare");
  for (int32_t row = 1; row <= kRows; ++row) {
    const String id = os::Utf8ToString(std::to_string(IdOf(row)));
    const String name = os::Utf8ToString("name " + std::to_string(row % 977));
    const String amount = os::Utf8ToString(std::to_string(row) + ".25");
    ZelStmtSetParam(insert, u"I", id.c_str(), int32_t(id.size()));
    ZelStmtSetParam(insert, u"N", name.c_str(), int32_t(name.size()));
    ZelStmtSetParam(insert, u"A", amount.c_str(), int32_t(amount.size()));
    Check(ZelStmtExecute(insert), "insert");
  }
  ZelStmtDelete(insert);
  Execute(s, u"INSERT INTO Blobs (Id) VALUES (1)");
  Check(ZelSessEndTransaction(s), "commit");
  const int16_t rltn = Check(ZelSessFindRltnHdl(s, u"Goods"), "find");
  Check(ZelRltnCreateIndex(rltn, u"ById", u"Id", true, 0, nullptr), "index");
  ZelSessCloseDb(s);
  ZelSessDelete(s);
}

void OpenSide(Side& S, const String& Location) {
  S.Sess = Check(ZelCreateSession(Location.find(u'@') != String::npos ? Location.c_str() : u""), "session");
  Check(ZelSessOpenDb(S.Sess, Location.c_str(), u"", u"", 64 * 1024, 0), "open");
  S.Rltn = Check(ZelSessFindRltnHdl(S.Sess, u"Goods"), "Goods");
  S.Cursor = Check(ZelTableCreate(S.Rltn, u"Bench"), "cursor");
  Check(ZelTableSetIndex(S.Cursor, u"ById", false), "index");
  S.RecordSize = Check(ZelTableGetRecordSize(S.Cursor), "record size");
  S.BlobCursor = Check(ZelTableCreate(Check(ZelSessFindRltnHdl(S.Sess, u"Blobs"), "Blobs"), u"Blob"), "cursor");
  Check(ZelTableFirst(S.BlobCursor), "first blob");
  S.Images.assign(size_t(kRows) + 1, std::vector<char>(size_t(S.RecordSize)));
  for (int32_t r = ZelTableFirst(S.Cursor); r >= 0; r = ZelTableMoveBy(S.Cursor, 1))
    Check(ZelTableGetRecord(S.Cursor, S.Images[size_t(ZelTableGetRecNo(S.Cursor))].data(), S.RecordSize), "get");
}

struct World {
  bench::TempDir Local{"bench-remote-local"};
  bench::TempDir Home{"bench-remote-home"};
  pid_t Server = -1;
  int ServerInput = -1;
  Side L, R;
  std::unique_ptr<os::LocalPipe> EchoPipe;

  std::string PipeDir;

  World(const std::string& ServerProgram, std::string Pipes) : PipeDir(std::move(Pipes)) {
    ZelClientStartup();
    MakeDatabase(Local.Path());
    std::filesystem::copy(Local.Path() + "/bench", Home.Path() + "/bench", std::filesystem::copy_options::recursive);
    StartServer(ServerProgram);
    OpenSide(L, os::Utf8ToString(Local.Path() + "/bench"));
    OpenSide(R, u"bench@.");
    EchoPipe = os::LocalPipe::Connect(kEchoPipe, 5000);
  }
  ~World() {
    ZelSessDelete(R.Sess);
    ZelSessDelete(L.Sess);
    if (Server > 0) {
      kill(Server, SIGTERM);
      waitpid(Server, nullptr, 0);
    }
    if (ServerInput >= 0) close(ServerInput);
    ZelClientShutdown();
  }
  void StartServer(const std::string& Program) {
    int in[2];
    if (pipe(in) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    std::vector<std::string> args = {Program, "--home", Home.Path(), "--pipe-dir", PipeDir, "--log-level", "0"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&Server, Program.c_str(), &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    ServerInput = in[1];
    for (int i = 0; i < 1000; ++i) {
      try {
        os::LocalPipe::Connect("VelmoDBServer6", 1000);
        return;
      } catch (const os::PipeError&) {
        usleep(5000);
      }
    }
    std::abort();
  }
};

World* TheWorld = nullptr;

Side& SideOf(const benchmark::State& State) { return State.range(0) ? TheWorld->R : TheWorld->L; }
void Label(benchmark::State& State, double RoundTrips) {
  State.SetLabel(State.range(0) ? "remote" : "local");
  if (State.range(0)) State.counters["round_trips"] = RoundTrips;
}
uint64_t Mix(uint64_t Sum, const void* Data, size_t Size) {
  const auto* p = static_cast<const uint8_t*>(Data);
  for (size_t i = 0; i < Size; ++i) Sum = (Sum ^ p[i]) * 1099511628211ull;
  return Sum;
}
// Both sides must give the answer the rows give.
void Expect(benchmark::State& State, uint64_t Got, uint64_t Expected, const char* What) {
  if (Got != Expected) State.SkipWithError(What);
}

// ---- the benchmarks -----------------------------------------------------------------------------

void BM_Floor(benchmark::State& State) {
  const char request[6] = {1, 0, 22, 12, 7, 0};
  char reply[16];
  for (auto _ : State) {
    TheWorld->EchoPipe->Send(request, sizeof request, 5000);
    if (TheWorld->EchoPipe->ReceiveMessage(reply, sizeof reply, 5000) != 8) State.SkipWithError("echo");
  }
  State.SetLabel("SEQPACKET round trip");
}

void BM_GetRecNo(benchmark::State& State) {
  Side& s = SideOf(State);
  Check(ZelTableSetRecNo(s.Cursor, 500), "set");
  const int32_t expected = ZelTableGetRecNo(s.Cursor);
  for (auto _ : State)
    if (ZelTableGetRecNo(s.Cursor) != expected) State.SkipWithError("record number");
  Label(State, 1);
}

void BM_LocateAndGet(benchmark::State& State) {
  Side& s = SideOf(State);
  std::vector<char> record(size_t(s.RecordSize));
  std::mt19937 rng(7);
  for (auto _ : State) {
    const int32_t recNo = 1 + int32_t(rng() % kRows);
    bool exact = true;
    const int32_t found = ZelTableLocateRec2(s.Cursor, u"ById", s.Images[size_t(recNo)].data(), s.RecordSize, 1, exact);
    ZelTableGetRecord(s.Cursor, record.data(), s.RecordSize);
    if (found < 0 || std::memcmp(record.data(), s.Images[size_t(recNo)].data(), record.size()) != 0)
      State.SkipWithError("locate");
  }
  // LocateRec2 asks the record size first.
  Label(State, 3);
}

void BM_ExistsTable(benchmark::State& State) {
  Side& s = SideOf(State);
  for (auto _ : State)
    if (ZelSessExistsTable(s.Sess, u"Goods") != 1) State.SkipWithError("exists");
  Label(State, 1);
}

void BM_Walk(benchmark::State& State) {
  Side& s = SideOf(State);
  std::vector<char> record(size_t(s.RecordSize));
  uint64_t expected = 14695981039346656037ull;
  for (int32_t k = 1; k <= kRows; ++k) expected = Mix(expected, s.Images[size_t(k)].data(), record.size());
  Check(ZelTableSetIndex(s.Cursor, u"", false), "record order");
  for (auto _ : State) {
    uint64_t sum = 14695981039346656037ull;
    for (int32_t r = ZelTableFirst(s.Cursor); r >= 0; r = ZelTableMoveBy(s.Cursor, 1)) {
      ZelTableGetRecord(s.Cursor, record.data(), s.RecordSize);
      sum = Mix(sum, record.data(), record.size());
    }
    Expect(State, sum, expected, "walk");
  }
  Check(ZelTableSetIndex(s.Cursor, u"ById", false), "index");
  State.SetItemsProcessed(State.iterations() * kRows);
  Label(State, 2.0 * kRows + 1);
}

void BM_Update(benchmark::State& State) {
  Side& s = SideOf(State);
  for (auto _ : State) {
    Check(ZelSessBeginTransaction(s.Sess), "begin");
    Expect(State, uint64_t(Execute(s.Sess, u"UPDATE Goods SET Amount = Amount + 1")), kRows, "update");
    Check(ZelSessEndTransaction(s.Sess), "commit");
  }
  State.SetItemsProcessed(State.iterations() * kRows);
  Label(State, 7);
}

void BM_Export(benchmark::State& State) {
  Side& s = SideOf(State);
  for (auto _ : State) {
    Expect(State, uint64_t(ZelTableExportToZel(s.Cursor, u"Copy", nullptr, 0, u"", nullptr)), kRows, "export");
    State.PauseTiming();
    ZelSessDeleteTable(s.Sess, u"Copy", u"");
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * kRows);
  Label(State, 1);
}

std::string& Megabyte() {
  static std::string value = [] {
    std::string v(size_t(1) << 20, '\0');
    for (size_t i = 0; i < v.size(); ++i) v[i] = char((i * 7919) >> 5);
    return v;
  }();
  return value;
}

void BM_BlobWrite(benchmark::State& State) {
  Side& s = SideOf(State);
  const std::string& value = Megabyte();
  for (auto _ : State) {
    Check(ZelTableEdit(s.BlobCursor), "edit");
    Check(ZelTableSetBlob(s.BlobCursor, 2, value.data(), int32_t(value.size())), "set blob");
    Check(ZelTableEditConfirm(s.BlobCursor), "post");
  }
  State.SetBytesProcessed(State.iterations() * int64_t(value.size()));
  Label(State, 2 + 2 + 32);
}

void BM_BlobRead(benchmark::State& State) {
  Side& s = SideOf(State);
  const std::string& value = Megabyte();
  Check(ZelTableEdit(s.BlobCursor), "edit");
  Check(ZelTableSetBlob(s.BlobCursor, 2, value.data(), int32_t(value.size())), "set blob");
  Check(ZelTableEditConfirm(s.BlobCursor), "post");
  std::string back(value.size(), '\0');
  for (auto _ : State) {
    int16_t type = 0;
    const int32_t size = ZelTableInitGetBlob(s.BlobCursor, 2, 0, type);
    if (size != int32_t(value.size()) - 2) State.SkipWithError("blob size");
    Check(ZelTablePerformGetBlob(s.BlobCursor, back.data(), size), "get blob");
  }
  // The value's first two bytes are its type.
  if (std::memcmp(back.data(), value.data() + 2, value.size() - 2) != 0) State.SkipWithError("blob bytes");
  State.SetBytesProcessed(State.iterations() * int64_t(value.size()));
  Label(State, 1 + 256 + 1);
}

BENCHMARK(BM_Floor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetRecNo)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LocateAndGet)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExistsTable)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Walk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Update)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlobWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlobRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// zelserver beside this program, or one directory up (the build tree's top).
std::string ServerProgram(const char* Self) {
  if (const char* given = std::getenv("ZEL_SERVER_PROGRAM")) return given;
  const std::filesystem::path self = std::filesystem::canonical(Self).parent_path();
  for (const auto& dir : {self, self.parent_path()})
    if (std::filesystem::exists(dir / "zelserver")) return (dir / "zelserver").string();
  std::fprintf(stderr, "bench_remote: no zelserver beside %s (set ZEL_SERVER_PROGRAM)\n", Self);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string server = ServerProgram(argv[0]);
  bench::TempDir echoDir("bench-remote-echo");
  os::SetLocalPipeDirectory(echoDir.Path());
  // The echo process is forked before any thread runs here.
  os::LocalPipeListener listener(kEchoPipe);
  const pid_t echo = fork();
  if (echo == 0) Echo(listener);
  benchmark::Initialize(&argc, argv);
  {
    World world(server, echoDir.Path());
    TheWorld = &world;
    benchmark::RunSpecifiedBenchmarks();
    TheWorld = nullptr;
  }
  kill(echo, SIGTERM);
  waitpid(echo, nullptr, 0);
  benchmark::Shutdown();
  return 0;
}
