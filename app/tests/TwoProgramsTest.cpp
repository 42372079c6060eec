// Two programs on one data directory, each driving the '03 table's
// maintenance window: record locks keep an edit of the same record apart,
// a refresh shows what the other posted, and when both have ended every row
// is there once and each index agrees with the rows.
//
// The second program is this test executable started again as a fresh
// process with a filter that runs only `TwoProgramsPeer.Serve`; it reads
// one command a line on its standard input and answers with a line that
// begins with "@@ " on its standard output.
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "app/DataModule10.h"
#include "app/Form1.h"
#include "app/Form2.h"
#include "app/tests/TableWindowTestSupport.h"
#include "engine/client/ZelDatabase.h"
#include "platform/os/OsString.h"

extern char** environ;

namespace {

using morvinttest::TableWindowCases;

std::string A(const String& Text) { return os::StringToUtf8(Text); }
String U(const std::string& Text) { return os::Utf8ToString(Text); }

// Short, so a refused edit is answered at once rather than after the
// default wait.
constexpr int kLockingTimeout = 300;
constexpr const char* kPeerVariable = "MORVINT_TWO_PROGRAMS_PEER";

// Commands both programs understand, run on the window's real controls.
class WindowDriver {
 public:
  explicit WindowDriver(TMaintenanceForm* Form) : form_(Form) {}

  // The last error the application would have shown, emptied by each
  // command.
  std::string error;

  std::string Run(const std::string& Line) {
    std::istringstream in(Line);
    std::string verb, code;
    in >> verb >> code;
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    error.clear();
    TZelTable* t = form_->Table();
    if (verb == "goto") {
      Search(code);
    } else if (verb == "edit") {
      Search(code);
      Press(nbEdit);
      if (error.empty()) t->FieldByName(u"MEGNEV").SetAsString(U(rest));
    } else if (verb == "post") {
      Press(nbPost);
    } else if (verb == "cancel") {
      Press(nbCancel);
    } else if (verb == "refresh") {
      Press(nbRefresh);
    } else if (verb == "append") {
      Press(nbInsert);
      t->FieldByName(u"KOD").SetAsString(U(code));
      t->FieldByName(u"MEGNEV").SetAsString(U(rest));
      Press(nbPost);
    } else if (verb == "delete") {
      Search(code);
      auto yes = guitest::AnswerNextMessageBox("Igen");
      Press(nbDelete);
      if (!yes->shown) error = "no question";
    } else if (verb == "rows") {
      return Rows();
    } else if (verb != "state") {
      return "unknown " + verb;
    }
    if (!error.empty()) return "error " + error;
    return "ok " + std::to_string(int(t->State())) + " " + A(form_->Label2->Caption()) + " " +
           std::to_string(t->RecordCount()) + " " + A(t->FieldByName(u"KOD").AsString()) + " " +
           A(t->FieldByName(u"MEGNEV").AsString());
  }

 private:
  void Search(const std::string& Code) {
    form_->Edit1->LineEdit()->clear();
    form_->Edit1->LineEdit()->insert(QString::fromStdString(Code));
  }
  void Press(TNavigateBtn Button) { form_->DBNavigator1->Button(Button)->click(); }
  // Every code in the window's order, walked by the table the grid shows.
  std::string Rows() {
    TZelTable* t = form_->Table();
    std::string rows;
    for (t->First(); !t->Eof(); t->Next()) rows += A(t->FieldByName(u"KOD").AsString()) + ",";
    t->First();
    return "rows " + rows;
  }

  TMaintenanceForm* form_;
};

// The second program.
class TwoProgramsPeer : public guitest::GuiTest {};

TEST_F(TwoProgramsPeer, Serve) {
  if (!std::getenv(kPeerVariable)) GTEST_SKIP() << "runs only as the second program";
  morvint::EngineScope engines;
  morvint::StartRegister(*app());
  DataModule10->ZelDatabase1->SetLockingTimeout(kLockingTimeout);
  Form1->Show();
  guitest::ProcessEvents();
  ASSERT_TRUE(DataModule10->tbl_03->Active());
  Form2->Show();
  QApplication::setActiveWindow(Form2->Widget());
  guitest::ProcessEvents();
  WindowDriver driver(Form2);
  app()->SetOnException([&driver](TObject*, const std::exception& e) { driver.error = e.what(); });
  for (std::string line; std::getline(std::cin, line) && line != "quit";) {
    std::cout << "@@ " << driver.Run(line) << std::endl;
    guitest::ProcessEvents();
  }
  Form2->Close();
  DataModule10->tbl_03->Close();
}

// The first program's end of the conversation.
class Peer {
 public:
  Peer() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    char exe[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(std::string(kPeerVariable) + "=1");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=TwoProgramsPeer.Serve";
    char* argv[] = {exe, filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    if (posix_spawn(&pid_, exe, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = out[0];
  }
  ~Peer() {
    if (to_) fclose(to_);
    if (from_ >= 0) close(from_);
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Started() const { return pid_ > 0 && to_; }

  // Sends one command and waits (at most half a minute) for its answer.
  std::string Ask(const std::string& Command) {
    fprintf(to_, "%s\n", Command.c_str());
    fflush(to_);
    while (true) {
      const size_t eol = buffer_.find('\n');
      if (eol != std::string::npos) {
        std::string line = buffer_.substr(0, eol);
        buffer_.erase(0, eol + 1);
        if (line.rfind("@@ ", 0) == 0) return line.substr(3);
        continue;
      }
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) return "timeout";
      char chunk[4096];
      const ssize_t got = read(from_, chunk, sizeof chunk);
      if (got <= 0) return "ended";
      buffer_.append(chunk, size_t(got));
    }
  }

  // Ends the program; its exit status.
  int Quit() {
    fprintf(to_, "quit\n");
    fflush(to_);
    int status = -1;
    waitpid(pid_, &status, 0);
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  int from_ = -1;
  std::string buffer_;
  bool ended_ = false;
};

bool Starts(const std::string& Answer, const std::string& Prefix) { return Answer.rfind(Prefix, 0) == 0; }

class TwoPrograms : public morvinttest::TableWindowTest {
 protected:
  void SetUp() override {
    morvinttest::RegisterTest::SetUp();
    Start();
    DataModule10->ZelDatabase1->SetLockingTimeout(kLockingTimeout);
    Form1->Show();
    guitest::ProcessEvents();
  }
};

TEST_F(TwoPrograms, SideBySideOnOneDataDirectory) {
  TZelTable* t = DataModule10->tbl_03;
  t->First();
  t->MoveBy(20);
  const std::string a = A(t->FieldByName(u"KOD").AsString());
  t->MoveBy(20);
  const std::string b = A(t->FieldByName(u"KOD").AsString());
  t->MoveBy(20);
  const std::string c = A(t->FieldByName(u"KOD").AsString());
  const int seeded = t->RecordCount();

  std::string peerRows, ownRows;
  FromMenu(TableWindowCases()[0], [&] {
    auto* form = static_cast<TMaintenanceForm*>(Form2);
    WindowDriver self(form);
    app()->SetOnException([&self](TObject*, const std::exception& e) { self.error = e.what(); });
    Peer peer;
    ASSERT_TRUE(peer.Started());
    ASSERT_TRUE(Starts(peer.Ask("state"), "ok ")) << "the second program did not start";

    // This program edits A; the other's edit of A is refused with the
    // engine's message and changes nothing.
    ASSERT_TRUE(Starts(self.Run("edit " + a + " Első program"), "ok 2 ")) << self.error;
    std::string refused = peer.Ask("edit " + a + " Második program");
    EXPECT_TRUE(Starts(refused, "error ")) << refused;
    EXPECT_NE(refused.find("Record is being edited by another user"), std::string::npos) << refused;
    EXPECT_TRUE(Starts(peer.Ask("state"), "ok 1 ")) << "the refused edit left the record in edit";

    // Meanwhile the other edits and posts B.
    EXPECT_TRUE(Starts(peer.Ask("edit " + b + " Második program B"), "ok 2 "));
    EXPECT_TRUE(Starts(peer.Ask("post"), "ok 1 "));

    // This program posts A and, after a refresh, sees B's new value.
    EXPECT_TRUE(Starts(self.Run("post"), "ok 1 ")) << self.error;
    EXPECT_TRUE(Starts(self.Run("refresh"), "ok 1 ")) << self.error;
    std::string seen = self.Run("goto " + b);
    EXPECT_NE(seen.find("Második program B"), std::string::npos) << seen;

    // The other refreshes, sees A's new value and can now edit A.
    EXPECT_TRUE(Starts(peer.Ask("refresh"), "ok 1 "));
    seen = peer.Ask("goto " + a);
    EXPECT_NE(seen.find("Első program"), std::string::npos) << seen;
    EXPECT_TRUE(Starts(peer.Ask("edit " + a + " Második program A"), "ok 2 "));
    EXPECT_TRUE(Starts(peer.Ask("post"), "ok 1 "));

    // Both append a code; the other deletes C, which this one is showing.
    EXPECT_TRUE(Starts(self.Run("append 9981 Első program új"), "ok 1 ")) << self.error;
    EXPECT_TRUE(Starts(peer.Ask("append 9982 Második program új"), "ok 1 "));
    EXPECT_TRUE(Starts(self.Run("goto " + c), "ok 1 ")) << self.error;
    EXPECT_TRUE(Starts(peer.Ask("delete " + c), "ok 1 "));

    // After a refresh both show the same rows and counts.
    EXPECT_TRUE(Starts(self.Run("refresh"), "ok 1 ")) << self.error;
    EXPECT_TRUE(Starts(peer.Ask("refresh"), "ok 1 "));
    ownRows = self.Run("rows");
    peerRows = peer.Ask("rows");
    EXPECT_EQ(ownRows, peerRows);
    EXPECT_EQ(t->RecordCount(), seeded + 1);
    const std::string peerState = peer.Ask("state");
    EXPECT_NE(peerState.find(" " + std::to_string(seeded + 1) + " "), std::string::npos) << peerState;
    EXPECT_EQ(peer.Quit(), 0);
  });

  // Both ended: every posted row once, and each index agrees with the rows.
  DataModule10->tbl_03->Close();
  std::vector<std::multiset<std::string>> byIndex;
  for (const String& index : {String(u"KOD"), String(u"INDMN")}) {
    TZelTable& r = Reference(Form2, index);
    std::multiset<std::string> codes;
    std::map<std::string, std::string> names;
    for (r.First(); !r.Eof(); r.Next()) {
      codes.insert(A(r.FieldByName(u"KOD").AsString()));
      names[A(r.FieldByName(u"KOD").AsString())] = A(r.FieldByName(u"MEGNEV").AsString());
    }
    EXPECT_EQ(int(codes.size()), r.RecordCount());
    EXPECT_EQ(int(codes.size()), seeded + 1);
    EXPECT_EQ(codes.count("9981"), 1u);
    EXPECT_EQ(codes.count("9982"), 1u);
    EXPECT_EQ(codes.count(c), 0u);
    EXPECT_EQ(names[a], "Második program A");
    EXPECT_EQ(names[b], "Második program B");
    byIndex.push_back(codes);
  }
  EXPECT_EQ(byIndex[0], byIndex[1]);
  EXPECT_EQ(std::set<std::string>(byIndex[0].begin(), byIndex[0].end()).size(), byIndex[0].size());
}

}  // namespace
