// The About box and the picture window through their real widgets: the
// system report from a fixed probe under a Hungarian and an English locale,
// and from this machine's kernel; the links, the picture window, the
// system-information button; screenshots of both windows.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>

#include "app/DataModule10.h"
#include "app/Form1.h"
#include "app/Form7.h"
#include "app/Form8.h"
#include "app/tests/RegisterStartSupport.h"
#include "platform/os/FormatSettings.h"

namespace {

// The process's format settings for the lifetime of the object.
class ScopedFormatSettings {
 public:
  // The settings in force are saved before they are replaced.
  explicit ScopedFormatSettings(const TFormatSettings& Settings) : old_(DefaultFormatSettings()) {
    SetDefaultFormatSettings(Settings);
  }
  // Restores them even when an expectation fails.
  ~ScopedFormatSettings() { SetDefaultFormatSettings(old_); }

 private:
  TFormatSettings old_;
};

// A 3 GHz x86-64 machine with 16 GB, 37 % of it in use.
std::unique_ptr<os::FixedSystemProbe> FixedMachine() {
  // These figures feed the expected captions. 85 * 256 + 7 is shown as "Rev. 21767", and 2 993 456
  // 000 Hz is shown as 2993.46 MHz.
  auto probe = std::make_unique<os::FixedSystemProbe>();
  probe->VersionRecord = {os::kPlatformLinux, 6, 1, 0};
  probe->Memory = {37, 0xFFFFFFFFu};
  probe->Processor = {os::kProcessorAmdX8664, 85 * 256 + 7};
  probe->CounterHz = 2'993'456'000.0;
  probe->CounterBase = 123'456'789;
  return probe;
}

// A window shown modally and on the screen (the offscreen platform does not
// always make the second showing of a window the active one).
bool Showing(TCustomForm* Form) { return Form->Modal() && Form->Widget()->isVisible(); }

class AboutBox : public morvinttest::RegisterTest {
 protected:
  AboutBox() { start_from_copy_ = true; }
  void SetUp() override {
    RegisterTest::SetUp();
    Start();
  }
  // Shows the box from the main menu and reads it while it is open.
  void ShowFromMenu(std::function<void()> Body) {
    // Arms the body before the click. The menu click runs the box modally and returns only after
    // the box is closed, so the body must run from within that loop.
    guitest::RunWhen([] { return Showing(Form7); },
                     [Body] {
                       Body();
                       // Closing the box ends the modal loop, so the click below returns.
                       Form7->BitBtn1->Click();
                     });
    Form1->Nvjegy1->Click();
  }
  static void Send(QWidget* Widget, QEvent::Type Type) {
    const QPointF at(4, 4);
    // Only the release carries no pressed buttons. Press and double-click events hold the left
    // button.
    QMouseEvent event(Type, at, Widget->mapToGlobal(at), Qt::LeftButton,
                      Type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Widget, &event);
  }
  static void ClickOn(QWidget* Widget) {
    Send(Widget, QEvent::MouseButtonPress);
    Send(Widget, QEvent::MouseButtonRelease);
  }
};

TEST_F(AboutBox, BothWindowsAreMadeHiddenAfterTheDataModuleAndGoWithTheApplication) {
  ASSERT_NE(Form7, nullptr);
  ASSERT_NE(Form8, nullptr);
  EXPECT_FALSE(Form7->Widget()->isVisible());
  EXPECT_FALSE(Form8->Widget()->isVisible());
  // The box belongs to the application and not to the main window, and it is made after the data
  // module. The picture window comes directly after the box.
  EXPECT_EQ(Form7->Owner(), app());
  EXPECT_GT(Form7->ComponentIndex(), DataModule10->ComponentIndex());
  EXPECT_EQ(Form8->ComponentIndex(), Form7->ComponentIndex() + 1);
  EXPECT_EQ(app()->MainForm(), Form1);
  // Destroying the application clears both globals.
  DestroyApp();
  EXPECT_EQ(Form7, nullptr);
  EXPECT_EQ(Form8, nullptr);
}

TEST_F(AboutBox, WindowAsItsDefinitionGivesIt) {
  EXPECT_EQ(Form7->Caption(), u" Névjegy:");
  EXPECT_EQ(Form7->ClientWidth(), 298);
  EXPECT_EQ(Form7->ClientHeight(), 364);
  EXPECT_EQ(Form7->BorderStyle(), bsSingle);
  EXPECT_TRUE(Form7->BorderIcons().Contains(biSystemMenu));
  EXPECT_FALSE(Form7->BorderIcons().Contains(biMinimize));
  EXPECT_FALSE(Form7->BorderIcons().Contains(biMaximize));
  EXPECT_EQ(Form7->Label1->Caption(), u"Morvintódok jegyzéke");
  EXPECT_EQ(Form7->Label2->Caption(), u"V2.0.0.0");
  EXPECT_EQ(Form7->Label7->Hint(), u"E-mail küldése|E-mail küldése a szerzőnek !");
  EXPECT_EQ(Form7->Label18->Hint(), u"Cím behívása|Cím behívása böngésző programba !");
  EXPECT_EQ(Form7->Label7->Cursor(), crHandPoint);
  EXPECT_EQ(Form7->Label18->Cursor(), crHandPoint);
  EXPECT_EQ(Form7->BitBtn1->Caption(), u"Befejezés");
  EXPECT_EQ(Form7->BitBtn1->Hint(), u"Befejezés !");
  EXPECT_EQ(Form7->BitBtn2->Caption(), u"MS Info");
  EXPECT_EQ(Form7->BitBtn2->Hint(), u"Rendszerinformáció megjelenítése !");
  EXPECT_FALSE(Form7->Image1->Picture()->Empty());
  const std::vector<std::pair<TLabel*, const char16_t*>> captions = {
      {Form7->Label8, u"Operációs rendszer:"},  {Form7->Label9, u"Processzor típusa:"},
      {Form7->Label10, u"Processzor sebessége:"}, {Form7->Label11, u"Fizikai memória:"},
      {Form7->Label12, u"Memória használatban:"}};
  for (const auto& [label, caption] : captions) EXPECT_EQ(label->Caption(), caption);
  for (TLabel* value : {Form7->Label13, Form7->Label14, Form7->Label15, Form7->Label16, Form7->Label17}) {
    EXPECT_EQ(value->Width(), 145);
    EXPECT_EQ(value->Alignment(), taRightJustify);
  }

  EXPECT_EQ(Form8->ClientWidth(), 145);
  EXPECT_EQ(Form8->ClientHeight(), 153);
  EXPECT_EQ(Form8->BorderStyle(), bsNone);
  EXPECT_EQ(Form8->Panel1->BorderWidth(), 4);
  EXPECT_EQ(Form8->Panel1->BevelOuter(), bvLowered);
  EXPECT_EQ(Form8->Image1->Width(), 129);
  EXPECT_EQ(Form8->Image1->Height(), 137);
  EXPECT_FALSE(Form8->Image1->Picture()->Empty());
}

TEST_F(AboutBox, SystemReportFromTheFixedProbeUnderEachLocale) {
  struct Case {
    const char* name;
    TFormatSettings settings;
    const char16_t* memory;
    const char16_t* clock;
  } cases[] = {
      // 0xFFFFFFFF / 1024 = 4194303.999 rounds up; the Hungarian group
      // separator is a no-break space.
      {"Hungarian", TFormatSettings(), u"4\u00A0194\u00A0304 KB", u"2993,46 MHz"},
      {"English", TFormatSettings::English(), u"4,194,304 KB", u"2993.46 MHz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedFormatSettings locale(c.settings);
    auto probe = FixedMachine();
    os::FixedSystemProbe* fixed = probe.get();
    // Each case installs a fresh probe. The pointer is kept only to read its sleeps after the box
    // has closed.
    Form7->SetSystemProbe(std::move(probe));
    ShowFromMenu([&] {
      EXPECT_EQ(Form7->Label13->Caption(), u"Linux  (6.1.0)");
      EXPECT_EQ(Form7->Label14->Caption(), u"8664  Rev. 21767");
      EXPECT_EQ(Form7->Label15->Caption(), c.clock);
      EXPECT_EQ(Form7->Label16->Caption(), c.memory);
      EXPECT_EQ(Form7->Label17->Caption(), u"37 %");
      EXPECT_FALSE(Form7->BitBtn2->Enabled());
    });
    // The box asked the probe for a 10 ms and then a 500 ms sleep while measuring the clock.
    EXPECT_EQ(fixed->Sleeps, (std::vector<uint32_t>{10, 500}));
  }
}

TEST_F(AboutBox, OddFiguresAndFamilies) {
  struct Case {
    const char* name;
    uint32_t platform;
    os::TMemoryStatus memory;
    bool counter;
    double kernelMHz;
    const char16_t* system;
    const char16_t* memoryText;
    const char16_t* load;
    const char16_t* clock;
  } cases[] = {
      {"an unknown family leaves two leading blanks", 7, {0, 2147483648u}, true, 0, u"  (6.1.0)",
       u"2\u00A0097\u00A0152 KB", u"0 %", u"2993,46 MHz"},
      {"the original families keep their names", os::kPlatformWinNT, {100, 1024}, true, 0, u"Win NT  (6.1.0)",
       u"1 KB", u"100 %", u"2993,46 MHz"},
      {"Win 9x", os::kPlatformWin9x, {1, 1536}, true, 0, u"Win 9x  (6.1.0)", u"2 KB", u"1 %", u"2993,46 MHz"},
      {"Win 3.x; no memory figure and no clock at all", os::kPlatformWin3x, {0, 0}, false, 0, u"Win 3.x  (6.1.0)",
       u" KB", u"0 %", u"0,00 MHz"},
      {"no counter: the kernel's frequency", os::kPlatformLinux, {50, 1024 * 1024}, false, 3500, u"Linux  (6.1.0)",
       u"1\u00A0024 KB", u"50 %", u"3500,00 MHz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedFormatSettings locale{TFormatSettings()};
    auto probe = FixedMachine();
    probe->VersionRecord.PlatformId = c.platform;
    probe->Memory = c.memory;
    probe->HasCounter = c.counter;
    probe->KernelMHz = c.kernelMHz;
    Form7->SetSystemProbe(std::move(probe));
    ShowFromMenu([&] {
      EXPECT_EQ(Form7->Label13->Caption(), c.system);
      EXPECT_EQ(Form7->Label16->Caption(), c.memoryText);
      EXPECT_EQ(Form7->Label17->Caption(), c.load);
      EXPECT_EQ(Form7->Label15->Caption(), c.clock);
    });
  }
}

// Reads the counter and the monotonic clock together, so the test knows the
// counter's true rate over the very wait the box measured.
class TimedProbe : public os::LinuxSystemProbe {
 public:
  // Each read is paired with the monotonic time taken right after it, so two reads bracket the
  // measured wait.
  std::vector<std::pair<uint64_t, uint64_t>> Reads;  // counter, nanoseconds
  bool ReadTimeStampCounter(uint64_t& Counter) override {
    const bool ok = LinuxSystemProbe::ReadTimeStampCounter(Counter);
    if (ok) Reads.emplace_back(Counter, LinuxSystemProbe::MonotonicNanoseconds());
    return ok;
  }
};

struct Priorities {
  int scheduler, nice, threadNice;
  bool operator==(const Priorities&) const = default;
};
Priorities Current() {
  // getpriority can rightly return -1, so errno is cleared first for callers that need to tell the
  // two cases apart.
  errno = 0;
  // Captures the process's scheduler, the process's nice value and the calling thread's nice
  // value. The test compares them before and after the box.
  return {::sched_getscheduler(0), ::getpriority(PRIO_PROCESS, 0),
          ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)))};
}

TEST_F(AboutBox, SystemReportFromThisMachine) {
  ScopedFormatSettings locale{TFormatSettings::English()};
  auto probe = std::make_unique<TimedProbe>();
  TimedProbe* timed = probe.get();
  Form7->SetSystemProbe(std::move(probe));
  const Priorities before = Current();
  String memory, clock, system;
  ShowFromMenu([&] {
    memory = Form7->Label16->Caption();
    clock = Form7->Label15->Caption();
    system = Form7->Label13->Caption();
  });
  // The clock measurement leaves the scheduling priorities as it found them.
  EXPECT_EQ(Current(), before);

  struct sysinfo si {};
  ASSERT_EQ(::sysinfo(&si), 0);
  // Capped at 0xFFFFFFFF, as the box caps the total it shows.
  const uint64_t total = std::min<uint64_t>(uint64_t(si.totalram) * si.mem_unit, 0xFFFFFFFFu);
  EXPECT_EQ(memory, FormatFloat(u"#,###\" KB\"", double(total) / 1024.0, TFormatSettings::English()));
  EXPECT_EQ(system.rfind(u"Linux  (", 0), 0u) << os::StringToUtf8(system);

  // Exactly two reads mean the box timed the counter over its wait. Ticks per microsecond is the
  // rate in MHz, which must lie within 1 % of the shown figure.
  if (timed->Reads.size() == 2) {
    const double ticks = double(timed->Reads[1].first - timed->Reads[0].first);
    const double micros = double(timed->Reads[1].second - timed->Reads[0].second) / 1000.0;
    const double rate = ticks / micros;
    ASSERT_EQ(clock.substr(clock.size() - 4), u" MHz");
    const double shown = std::stod(os::StringToUtf8(clock.substr(0, clock.size() - 4)));
    EXPECT_NEAR(shown, rate, rate * 0.01) << os::StringToUtf8(clock);
    // The bracketed wait covers at least the 500 ms sleep.
    EXPECT_GE(micros, 500'000);
  } else {
    // No readable counter here: the kernel's figure stands in.
    GTEST_LOG_(INFO) << "no time-stamp counter; clock " << os::StringToUtf8(clock);
  }
}

TEST_F(AboutBox, LinksGoToTheDesktopsOpener) {
  guitest::UrlCatcher catcher;
  // The desktop's URL handlers are replaced by the catcher, so no real mail program or browser
  // opens.
  for (const char* scheme : {"mailto", "https", "http"}) QDesktopServices::setUrlHandler(scheme, &catcher, "Open");
  Form7->SetSystemProbe(FixedMachine());
  ShowFromMenu([&] {
    ClickOn(Form7->Label7->Widget());
    ClickOn(Form7->Label18->Widget());
  });
  for (const char* scheme : {"mailto", "https", "http"}) QDesktopServices::unsetUrlHandler(scheme);
  ASSERT_EQ(catcher.opened.size(), 2);
  EXPECT_EQ(catcher.opened[0].scheme(), "mailto");
  // The mail link opens a mailto URL with no recipient in its path.
  EXPECT_TRUE(catcher.opened[0].path().isEmpty()) << "no fixed recipient";
  EXPECT_EQ(catcher.opened[1], QUrl("https://www.ksh.hu"));
}

TEST_F(AboutBox, AuthorLineOpensThePictureWindowAndAClickClosesIt) {
  Form7->SetSystemProbe(FixedMachine());
  // A click on the picture and a click on the panel's frame must each close the picture window.
  for (bool onPicture : {true, false}) {
    SCOPED_TRACE(onPicture ? "picture" : "frame");
    bool pictureShown = false;
    ShowFromMenu([&] {
      guitest::RunWhen([] { return Showing(Form8); },
                       [&] {
                         pictureShown = Form8->Widget()->isVisible();
                         // The frame is the panel's edge, outside the picture.
                         ClickOn(onPicture ? Form8->Image1->Widget() : Form8->Panel1->Widget());
                       });
      // Replays a real double click on Label3. The picture window runs modally inside the
      // double-click event and is closed by the armed body before these sends return.
      Send(Form7->Label3->Widget(), QEvent::MouseButtonPress);
      Send(Form7->Label3->Widget(), QEvent::MouseButtonRelease);
      Send(Form7->Label3->Widget(), QEvent::MouseButtonDblClick);
      Send(Form7->Label3->Widget(), QEvent::MouseButtonRelease);
      EXPECT_FALSE(Form8->Widget()->isVisible());
    });
    EXPECT_TRUE(pictureShown);
  }
}

TEST_F(AboutBox, SystemInformationButtonOnlyWithTheTool) {
  auto probe = FixedMachine();
  // With the tool present, the probe reports it and the button is enabled when the box is shown.
  probe->ExistingFiles.insert(kSystemInformationTool);
  os::FixedSystemProbe* fixed = probe.get();
  Form7->SetSystemProbe(std::move(probe));
  ShowFromMenu([&] {
    EXPECT_TRUE(Form7->BitBtn2->Enabled());
    // Removed since the box was shown: nothing visible happens.
    fixed->ExistingFiles.clear();
    Form7->BitBtn2->Click();
    EXPECT_TRUE(guitest::NoMessageBox());
  });
  // The program's own probe never finds the tool of the other platform.
  os::LinuxSystemProbe linux;
  // The real Linux probe does not report the tool as an existing file.
  EXPECT_FALSE(linux.FileExists(kSystemInformationTool));
}

TEST_F(AboutBox, Screenshots) {
  Form7->SetSystemProbe(FixedMachine());
  ShowFromMenu([&] {
    QImage box = Form7->Widget()->grab().toImage();
    EXPECT_EQ(box.width(), 298);
    EXPECT_TRUE(box.save(guitest::OutputDir() + "/morvint-about-box.png"));
    guitest::RunWhen([] { return Showing(Form8); },
                     [&] {
                       QImage picture = Form8->Widget()->grab().toImage();
                       EXPECT_EQ(picture.size(), QSize(145, 153));
                       EXPECT_TRUE(picture.save(guitest::OutputDir() + "/morvint-picture-window.png"));
                       Form8->Close();
                     });
    // DblClick opens the picture window directly. The armed body grabs it and closes it, so this
    // call returns with the box still showing.
    Form7->Label3->DblClick();
  });
}

}  // namespace
