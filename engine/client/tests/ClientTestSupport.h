// What the call interface's tests share: the client started for each test,
// a scratch directory, and short ways to make sessions and tables.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelCallInterfaceRelations.h"
#include "engine/client/ZelLocalSession.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/catalog/ZelSessionList.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "platform/os/OsTempDir.h"

namespace clienttest {

inline String U(const std::string& Text) { return os::Utf8ToString(Text); }
inline std::string A(const String& Text) { return os::StringToUtf8(Text); }

inline bool FileExists(const std::string& Path) { return std::ifstream(Path).good(); }
inline std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void WriteFile(const std::string& Path, const std::string& Bytes) {
  std::ofstream(Path, std::ios::binary) << Bytes;
}
// Output and exit status of a shell command.
inline std::string RunCommand(const std::string& Command, int* Status = nullptr) {
  std::string out;
  FILE* pipe = popen(Command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = pclose(pipe);
  if (Status) *Status = status;
  return out;
}

// This test binary started afresh to run the one test Filter names, with
// the variables Env added to the environment (the caller's test flags left
// out, its output dropped); the process id, or -1.
inline pid_t SpawnTest(const std::string& Filter, std::vector<std::string> Env) {
  std::string self = "/proc/self/exe", filter = "--gtest_filter=" + Filter;
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "GTEST_", 6) != 0) envp.push_back(*e);
  for (std::string& e : Env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {self.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int r = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return r == 0 ? pid : -1;
}

// The last error of a session as "code: message".
inline std::string LastError(int16_t Sess) {
  int16_t code = 0;
  char16_t buffer[512];
  ZelSessGetLastError(Sess, code, buffer, 511);
  return std::to_string(code) + ": " + A(buffer);
}

// Records a database component's four connection events in Events, each
// with what its handle shows at that moment.
template <class Database>
void RecordConnectEvents(Database& Db, std::vector<std::string>& Events) {
  Db.BeforeConnect = [&](auto&) { Events.push_back("before connect " + std::to_string(Db.Handle())); };
  Db.AfterConnect = [&](auto&) { Events.push_back("after connect " + std::to_string(Db.Handle() > 0)); };
  Db.BeforeDisconnect = [&](auto&) { Events.push_back("before disconnect"); };
  Db.AfterDisconnect = [&](auto&) { Events.push_back("after disconnect " + std::to_string(Db.Handle())); };
}

// The fixed message of a call-interface result code.
inline String CallMessage(int16_t Code) {
  char16_t buffer[256] = {};
  ZelGetErrorMsg(Code, buffer, 255);
  return buffer;
}

// One column of a table definition.
inline TZelFieldSpec FieldSpec(const String& Name, int16_t Type, int32_t Param = 0,
                               const String& SelectOrLink = String()) {
  TZelFieldSpec spec;
  zelclient::SetFieldText(spec.Name, Name);
  spec.FldType = Type;
  spec.Param = Param;
  zelclient::SetFieldText(spec.SelectOrLink, SelectOrLink);
  return spec;
}

// A table through the call interface: a record id, a name and the given
// further columns.
inline int16_t CreateTableNamed(int16_t Sess, const String& Name, std::vector<TZelFieldSpec> Extra = {}) {
  TZelTableInfo info;
  zelclient::SetFieldText(info.FileName, Name);
  info.Level = 6;
  info.Capacity = 10;
  std::vector<TZelFieldSpec> fields{FieldSpec(u"Id", zel::ctRecordId), FieldSpec(u"Name", zel::ctString, 20)};
  for (auto& f : Extra) fields.push_back(f);
  return ZelSessCreateTable(Sess, &info, u"", int32_t(fields.size()), fields.data(), 0, nullptr, 0, nullptr, 0,
                            nullptr);
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZelClientStartup();
    // Lock waits of 2-4 s in all: a step sleeps between half and one and
    // a half of WaitStep ms, so a step of 1 would not sleep at all and a
    // session would give up before another's unlock thread could act.
    TZelLockWaitSettings wait;
    wait.WaitStep = 2;
    wait.TryCount = 2000;
    SetZelLockWaitSettings(wait);
  }
  void TearDown() override {
    for (int16_t h : sessions_) ZelSessDelete(h);
    ZelClientShutdown();
  }

  // A new local session, deleted at the end of the test.
  int16_t NewSession() {
    const int16_t h = ZelCreateSession(u"");
    EXPECT_GT(h, 0);
    if (h > 0) sessions_.push_back(h);
    return h;
  }
  int16_t OpenSession(const String& Location, int16_t Flags = 0, const String& Password = String()) {
    const int16_t h = NewSession();
    EXPECT_EQ(ZelSessOpenDb(h, Location.c_str(), u"user", Password.c_str(), 1024, Flags), 0) << LastError(h);
    return h;
  }
  TZelLocalSession& Local(int16_t Sess) { return *static_cast<TZelLocalSession*>(LocalSessionOfHdl(Sess)); }
  TZelCatalog& Catalog(int16_t Sess) { return *Local(Sess).Catalog(); }

  // A level-6 table with a string column "Name" and an integer "Qty" (and a
  // third column when one is named), created through the session's catalog
  // and left closed.
  void CreateTable(int16_t Sess, const String& Name, const String& Key = String(),
                   const String& ThirdName = String(), int16_t ThirdType = 0) {
    TZelServices* services = Local(Sess).Services();
    TZelBaseTable scratch(services);
    scratch.SetLevel(6);
    ASSERT_EQ(scratch.AddColumn(u"Name", zel::ctWideString, 20, 0, String(), String()), 0);
    ASSERT_EQ(scratch.AddColumn(u"Qty", zel::ctInteger, 0, 0, String(), String()), 0);
    if (!ThirdName.empty()) ASSERT_EQ(scratch.AddColumn(ThirdName, ThirdType, 0, 0, String(), String()), 0);
    TZelColumnDefs defs;
    for (int16_t i = 1; i <= scratch.GetColumnCount(); ++i) defs.Add(scratch.GetColumnDef(i)->Clone());
    const TZelEncryptionMethod method = Key.empty() ? temNone : temFastEncrypt;
    ASSERT_EQ(Catalog(Sess).CreateTable(Name, String(), nullptr, rfmAll, nullptr, nullptr, nullptr, nullptr, defs,
                                        100, 6, Key, method),
              0)
        << LastError(Sess);
  }
  // Appends a record through the relation's default accessor.
  void AppendRecord(int16_t Sess, int16_t RltnHdl, const String& Name, int Qty) {
    TZelAccessor* accessor = Catalog(Sess).GetAccessor(TZelCatalog::GetRltnIdx(RltnHdl));
    ASSERT_NE(accessor, nullptr);
    ASSERT_GE(accessor->Append(), 0) << LastError(Sess);
    ASSERT_GE(accessor->SetAsStringW(1, Name, false), 0) << LastError(Sess);
    ASSERT_GE(accessor->SetAsStringW(2, os::Utf8ToString(std::to_string(Qty)), false), 0) << LastError(Sess);
    ASSERT_GE(accessor->Post(), 0) << LastError(Sess);
  }
  // Records as the relation's default accessor walks them.
  int32_t RecordCount(int16_t Sess, int16_t RltnHdl) {
    TZelAccessor* accessor = Catalog(Sess).GetAccessor(TZelCatalog::GetRltnIdx(RltnHdl));
    int32_t n = 0;
    for (int16_t r = accessor->First(); r == 0; r = accessor->Next()) ++n;
    return n;
  }
  std::string TableNames(int16_t Sess) {
    char16_t buffer[1024];
    const int32_t n = ZelSessGetTableNames(Sess, buffer, 1023);
    return n < 0 ? "error " + std::to_string(n) : A(buffer);
  }

  os::ScopedTempDir dir_;
  std::vector<int16_t> sessions_;
};

}  // namespace clienttest
