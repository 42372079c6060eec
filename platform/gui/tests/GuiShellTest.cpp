// The shell's "open" and window messages.
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include "platform/gui/GuiForms.h"
#include "platform/gui/GuiMessages.h"
#include "platform/gui/GuiShell.h"
#include "platform/gui/GuiStdCtrls.h"
#include "platform/gui/tests/GuiTestSupport.h"

namespace {

using guitest::GuiTest;

// Each test gets a fresh temporary directory and a catcher that receives mailto, http and file
// URLs in place of the desktop, so a test sees what would be opened without anything opening.
class GuiShell : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    ASSERT_TRUE(dir.isValid());
    // QDesktopServices delivers each of these schemes' URLs to the catcher's Open slot.
    for (const char* scheme : {"mailto", "http", "file"})
      QDesktopServices::setUrlHandler(scheme, &catcher, "Open");
  }
  void TearDown() override {
    // The handlers go before the base teardown, so no later URL reaches a catcher that is about to
    // be destroyed.
    for (const char* scheme : {"mailto", "http", "file"}) QDesktopServices::unsetUrlHandler(scheme);
    GuiTest::TearDown();
  }
  // Absolute path of name inside the temporary directory.
  String Path(const QString& name) { return gfx::FromQString(dir.path() + "/" + name); }

  QTemporaryDir dir;
  guitest::UrlCatcher catcher;
};

TEST_F(GuiShell, MissingDocumentOrProgramFails) {
  struct Case {
    const char16_t* file;
    const char16_t* directory;
    intptr_t expected;
  } cases[] = {
      {u"Leírás.pdf", nullptr, ERROR_FILE_NOT_FOUND},
      {u"C:\\Program Files\\Common Files\\Microsoft Shared\\MSINFO\\Msinfo32.exe", u"",
       ERROR_PATH_NOT_FOUND},
      {u"", nullptr, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // A null directory stands for the temporary directory; an empty one is passed on as empty.
    String directory = c.directory ? String(c.directory) : gfx::FromQString(dir.path());
    intptr_t result = ShellExecute(nullptr, u"open", c.file, u"", directory, SW_SHOWNORMAL);
    EXPECT_EQ(result, c.expected) << os::StringToUtf8(c.file);
    // Every failure code is 32 or less, the range callers read as failure.
    EXPECT_LE(result, 32);
  }
  // A failing call must not fall through to the desktop opener.
  EXPECT_TRUE(catcher.opened.isEmpty());
}

TEST_F(GuiShell, DocumentsAndAddressesGoToTheDesktop) {
  QFile doc(dir.path() + "/Leírás.pdf");
  ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
  doc.close();
  String directory = gfx::FromQString(dir.path());
  // Found ignoring case, as on the platform's file system.
  EXPECT_GT(ShellExecute(nullptr, u"open", u"LEÍRÁS.PDF", u"", directory, SW_SHOWNORMAL), 32);
  EXPECT_GT(ShellExecute(nullptr, u"open", u"mailto:szerzo@example.hu", u"", u"", SW_SHOWNORMAL),
            32);
  // An empty verb acts as open.
  EXPECT_GT(ShellExecute(nullptr, u"", u"http://www.example.hu", u"", u"", SW_SHOWNORMAL), 32);
  ASSERT_EQ(catcher.opened.size(), 3);
  // The URL carries the name as it is on disk, not as it was asked for.
  EXPECT_EQ(catcher.opened[0].toLocalFile(), dir.path() + "/Leírás.pdf");
  EXPECT_EQ(catcher.opened[1].toString(), "mailto:szerzo@example.hu");
  // Only opening is supported; a print request gets the no-association code.
  EXPECT_EQ(ShellExecute(nullptr, u"print", u"Leírás.pdf", u"", directory, SW_SHOWNORMAL),
            SE_ERR_NOASSOC);
}

TEST_F(GuiShell, ProgramGetsItsParametersAsArgumentsWithoutAShell) {
  QString script = dir.path() + "/Update.exe";
  QString out = dir.path() + "/args.txt";
  QFile f(script);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The script writes each argument it receives in brackets, one per line, so splitting and
  // quoting show in the output.
  f.write(("#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > '" + out + "'\n").toUtf8());
  f.close();
  // Owner execute permission lets it run through its #! line despite the .exe name.
  f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

  // Four words: the quoted pair stays whole, and the semicolon and $(id) would only act if a shell
  // read the line.
  intptr_t result = ShellExecute(nullptr, u"open", u"Update.exe",
                                 u"update.nfo \"two words\" ;touch_x $(id)",
                                 gfx::FromQString(dir.path()), SW_SHOWNORMAL);
  EXPECT_EQ(result, kShellSuccess);
  QString text;
  // Polls up to 500 times 10 ms, about five seconds, until all four lines are written.
  for (int i = 0; i < 500 && text.count('\n') < 4; ++i) {
    QThread::msleep(10);
    QFile r(out);
    if (r.open(QIODevice::ReadOnly)) text = QString::fromUtf8(r.readAll());
  }
  EXPECT_EQ(text, "[update.nfo]\n[two words]\n[;touch_x]\n[$(id)]\n");
  // The semicolon started no second command.
  EXPECT_FALSE(QFile::exists(dir.path() + "/touch_x"));
}

TEST_F(GuiShell, DirectStartTakesOnlyAnExecutableAtAnAbsolutePath) {
  // Writes a file with owner read and write plus extra permissions and returns its absolute path.
  auto make = [&](const QString& name, const QByteArray& content, QFileDevice::Permissions extra) {
    QFile f(dir.path() + "/" + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | extra);
    return gfx::FromQString(f.fileName());
  };
  const QString ran = dir.path() + "/ran";
  const QByteArray body = ("echo ran > '" + ran + "'\n").toUtf8();
  const String program = make("program", "#!/bin/sh\n" + body, QFileDevice::ExeOwner);
  const String noHeader = make("no-header", body, QFileDevice::ExeOwner);
  const String notExecutable = make("not-executable", "#!/bin/sh\n" + body, {});
  const String working = gfx::FromQString(dir.path());
  struct Case {
    const char* name;
    String path;
  } refused[] = {
      {"relative", u"program"},
      {"not executable", notExecutable},
      {"a directory", working},
      {"missing", working + u"/missing"},
      // Only the kernel executes: lines a shell would run stay unrun.
      {"no program header", noHeader},
  };
  // Each refused path must make StartProgram return false.
  for (const Case& c : refused) EXPECT_FALSE(gui::StartProgram(c.path, {}, working)) << c.name;
  // A working directory that is not there: the program must not run in
  // whatever directory the caller happens to be in instead (the updater
  // would read another "update.nfo" there).
  EXPECT_FALSE(gui::StartProgram(program, {}, working + u"/gone"));
  // Gives any wrongly started program time to leave its mark before checking that none did.
  QThread::msleep(100);
  EXPECT_FALSE(QFile::exists(ran));

  EXPECT_TRUE(gui::StartProgram(program, {}, working));
  // Polls for up to about five seconds for the program's output file.
  for (int i = 0; i < 500 && !QFile::exists(ran); ++i) QThread::msleep(10);
  EXPECT_TRUE(QFile::exists(ran));
  EXPECT_TRUE(catcher.opened.isEmpty()) << "never the desktop's opener";
}

TEST(GuiShellParameters, SplitLikeACommandLine) {
  using V = std::vector<String>;
  // An empty line gives no arguments, not one empty argument.
  EXPECT_EQ(gui::SplitParameters(u""), V{});
  EXPECT_EQ(gui::SplitParameters(u"  a   b "), (V{u"a", u"b"}));
  // Quotes group the spaced path and backslashes stay as written.
  EXPECT_EQ(gui::SplitParameters(u"\"C:\\My Dir\\x.nfo\" y"), (V{u"C:\\My Dir\\x.nfo", u"y"}));
  // A pair of quotes alone gives one empty argument.
  EXPECT_EQ(gui::SplitParameters(u"\"\""), (V{u""}));
  // Inside quotes, a doubled quote stands for one literal quote.
  EXPECT_EQ(gui::SplitParameters(u"\"say \"\"hi\"\"\""), (V{u"say \"hi\""}));
}

// Records each message from WM_USER up and answers it with WParam + LParam; lower messages take
// the form's normal path.
class MessageForm : public TForm {
 public:
  explicit MessageForm(TComponent* owner) : TForm(owner) {}
  std::vector<TMessage> seen;

 protected:
  void WndProc(TMessage& message) override {
    if (message.Msg >= WM_USER) {
      seen.push_back(message);
      message.Result = intptr_t(message.WParam) + message.LParam;
      return;
    }
    TForm::WndProc(message);
  }
};

TEST_F(GuiShell, PostedMessagesArriveLaterSentOnesAtOnce) {
  MessageForm* form = nullptr;
  app()->CreateForm(form);
  // SendMessage runs WndProc before returning, so the sum 3 + 4 = 7 comes back at once.
  EXPECT_EQ(gui::SendMessage(form->Widget(), WM_USER + 4, 3, 4), 7);
  ASSERT_EQ(form->seen.size(), 1u);
  // Posting only queues the message; WndProc sees it during the next event processing.
  EXPECT_TRUE(gui::PostMessage(form->Widget(), WM_USER, 50, 0));
  EXPECT_EQ(form->seen.size(), 1u) << "posted: not yet";
  guitest::ProcessEvents();
  ASSERT_EQ(form->seen.size(), 2u);
  EXPECT_EQ(form->seen[1].WParam, 50u);
  // Posting to no window fails.
  EXPECT_FALSE(gui::PostMessage(nullptr, WM_USER, 0, 0));

  std::vector<unsigned> window_seen;
  gui::MessageWindow window([&](TMessage& m) {
    window_seen.push_back(m.Msg);
    m.Result = 9;
  });
  // The message window answers through its callback, and sent and posted messages arrive in the
  // order issued.
  EXPECT_EQ(gui::SendMessage(&window, WM_USER + 1, 0, 0), 9);
  gui::PostMessage(&window, WM_USER + 2, 0, 0);
  guitest::ProcessEvents();
  EXPECT_EQ(window_seen, (std::vector<unsigned>{WM_USER + 1, WM_USER + 2}));
}

TEST_F(GuiShell, NextDialogControlMessageMovesTheFocus) {
  MessageForm* form = nullptr;
  app()->CreateForm(form);
  auto* a = new TEdit(form);
  a->SetParent(form);
  auto* b = new TEdit(form);
  b->SetParent(form);
  b->SetTop(30);
  // Runs inside the modal loop, so the edits are shown and can take the focus.
  guitest::RunLater(10, [&] {
    a->SetFocus();
    // WParam 0 moves the focus to the next control, 1 back to the previous one.
    form->Perform(WM_NEXTDLGCTL, 0, 0);
    EXPECT_TRUE(b->Focused());
    form->Perform(WM_NEXTDLGCTL, 1, 0);
    EXPECT_TRUE(a->Focused());
    form->SetModalResult(mrOk);
  });
  form->ShowModal();
}

}  // namespace

namespace {

// Targets that come from files: documents open, programs never do.
TEST_F(GuiShell, DocumentOpenRefusesProgramsLaunchersAndForeignSchemes) {
  // Writes a one-byte file, optionally adding owner execute permission.
  auto write = [&](const QString& name, bool executable) {
    QFile f(dir.path() + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    if (executable) f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
  };
  write("Leírás.pdf", false);
  write("prog", true);
  write("indito.desktop", false);
  write("Setup.EXE", false);
  QDir(dir.path()).mkdir("mappa");
  String d = gfx::FromQString(dir.path());
  // Relative names are looked up in d ignoring case; only http, https, mailto and file URLs pass,
  // while executables, launchers, .EXE names, directories, missing files, other schemes, an empty
  // host and control characters are refused.
  struct Case {
    String target;
    bool opens;
  } cases[] = {
      {u"Leírás.pdf", true},
      {u"leírás.PDF", true},
      {u"http://www.example.hu", true},
      {u"https://www.example.hu/a?b=c", true},
      {u"mailto:szerzo@example.hu", true},
      {u"file://" + Path("Leírás.pdf"), true},
      {u"prog", false},
      {u"indito.desktop", false},
      {u"Setup.EXE", false},
      {u"mappa", false},
      {u"nincs.pdf", false},
      {u"ftp://example.hu", false},
      {u"javascript:alert(1)", false},
      {u"http://", false},
      {u"Leírás.pdf\r", false},
      {u"http://example.hu/\x1b[0m", false},
      {u"", false},
  };
  for (const Case& c : cases) {
    // DocumentUrl only decides; it opens nothing.
    std::optional<QUrl> url = gui::DocumentUrl(c.target, d);
    EXPECT_EQ(url.has_value(), c.opens) << os::StringToUtf8(c.target);
  }
  catcher.opened.clear();
  // A refused target returns false and reaches no handler.
  EXPECT_FALSE(gui::OpenDocument(u"prog", d));
  EXPECT_TRUE(catcher.opened.isEmpty());
  EXPECT_TRUE(gui::OpenDocument(u"Leírás.pdf", d));
  ASSERT_EQ(catcher.opened.size(), 1);
  EXPECT_EQ(catcher.opened[0], QUrl::fromLocalFile(dir.path() + "/Leírás.pdf"));
}

// A program is known by what the file holds, too: the desktop picks the
// handler of a name without a known extension by its content, and would run
// a launcher or hand a Windows program to its runner.
TEST_F(GuiShell, DocumentOpenRefusesProgramsKnownByTheirContent) {
  // No explicit close: the file is closed when f goes out of scope at the end of the lambda.
  auto write = [&](const QString& name, const QByteArray& content) {
    QFile f(dir.path() + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
  };
  write("inditas", "[Desktop Entry]\nType=Application\nExec=/bin/true\n");
  write("telepito", QByteArray("MZ\x90\x00\x03\x00\x00\x00\x04\x00\x00\x00\xff\xff\x00\x00", 16));
  write("szkript", "#!/bin/sh\necho\n");
  write("gepi", QByteArray("\x7f" "ELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x3e\x00", 20));
  write("jegyzet", "Foglalkozások jegyzéke\n");
  write("olvass.txt", "[Desktop Entry]\nExec=/bin/true\n");
  String d = gfx::FromQString(dir.path());
  // The first four files have no extension and must be refused for what they hold; the last two
  // must open.
  struct Case {
    const char16_t* target;
    bool opens;
  } cases[] = {
      {u"inditas", false}, {u"telepito", false}, {u"szkript", false}, {u"gepi", false},
      // Plain text without an extension is a document; a named text file is
      // opened as its extension says.
      {u"jegyzet", true},  {u"olvass.txt", true},
  };
  for (const Case& c : cases) {
    // Each target is tried by bare name and as a file URL, so both ways in look at the content.
    EXPECT_EQ(gui::DocumentUrl(c.target, d).has_value(), c.opens) << os::StringToUtf8(c.target);
    EXPECT_EQ(gui::DocumentUrl(u"file://" + Path(QString::fromUtf16(c.target)), d).has_value(), c.opens)
        << os::StringToUtf8(c.target);
  }
  catcher.opened.clear();
  // A refused target opens nothing, even through OpenDocument.
  EXPECT_FALSE(gui::OpenDocument(u"telepito", d));
  EXPECT_TRUE(catcher.opened.isEmpty());
}

}  // namespace
