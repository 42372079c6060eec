// The Linux probe over kernel files of the test's own making: the usual
// forms, and odd ones (missing, cut short, too large, not numbers, a FIFO or
// a directory in a file's place), none of which may crash or block it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <filesystem>
#include <fstream>

#include "platform/os/OsSystemProbe.h"
#include "platform/os/OsTempDir.h"

namespace {

namespace fs = std::filesystem;
using os::LinuxSystemProbe;

// Gives each test its own temporary tree with proc and sys folders, and points the probe at them,
// with the kernel release and machine name passed in as strings rather than taken from the system.
class LinuxProbe : public testing::Test {
 protected:
  // Both folders exist before any test runs, so a test only has to write files; the cpufreq path
  // follows the sysfs layout under sys.
  void SetUp() override {
    fs::create_directories(Proc());
    fs::create_directories(CpuFreq());
  }
  std::string Proc() const { return dir_.File("proc"); }
  std::string CpuFreq() const { return dir_.File("sys/devices/system/cpu/cpu0/cpufreq"); }
  void Write(const std::string& Path, const std::string& Content) {
    // Truncating makes each case replace the previous content rather than add to it, and binary
    // mode keeps NUL and CR bytes as written.
    std::ofstream(Path, std::ios::binary | std::ios::trunc) << Content;
  }
  LinuxSystemProbe Probe(std::optional<std::string> Release = "6.1.0-13-amd64",
                         std::optional<std::string> Machine = "x86_64") {
    return LinuxSystemProbe({Proc(), dir_.File("sys"), std::move(Release), std::move(Machine)});
  }

  // Removed with its contents when the fixture goes, so no case leaves files for the next test.
  os::ScopedTempDir dir_{"probe"};
};

// The first three dot-separated decimal numbers, read up to the first non-digit: missing parts are
// 0, a leading non-digit gives all zeros, an empty part ends the reading, and a part beyond 32
// bits becomes 0 and ends the reading with it, as "4294967295.4294967296.1" gives 4294967295, 0,
// 0.
TEST_F(LinuxProbe, KernelReleaseGivesTheFirstThreeNumbers) {
  struct Case {
    std::string release;
    uint32_t major, minor, build;
  } cases[] = {
      {"6.1.0-13-amd64", 6, 1, 0},
      {"5.15.133.1-microsoft-standard-WSL2", 5, 15, 133},
      {"4.19", 4, 19, 0},
      {"6", 6, 0, 0},
      {"6.8.0rc1", 6, 8, 0},
      {"6..1", 6, 0, 0},
      {"", 0, 0, 0},
      {"linux", 0, 0, 0},
      {"-6.1.0", 0, 0, 0},
      {"4294967295.4294967296.1", 4294967295u, 0, 0},
      {"99999999999999999999999.1.2", 0, 0, 0},
      {std::string("6.1\0.2", 6), 6, 1, 0},
  };
  for (const Case& c : cases) {
    // A fresh probe for each case, since the release is fixed when the probe is made.
    os::TOSVersionInfo v = Probe(c.release).Version();
    EXPECT_EQ(v.PlatformId, os::kPlatformLinux) << c.release;
    EXPECT_EQ(v.MajorVersion, c.major) << c.release;
    EXPECT_EQ(v.MinorVersion, c.minor) << c.release;
    EXPECT_EQ(v.BuildNumber, c.build) << c.release;
  }
}

// TotalPhys is MemTotal in kB times 1024, capped at 0xFFFFFFFF; MemoryLoad is the rounded
// percentage of MemTotal not available, so 3 kB with 1 kB available gives 2/3, shown as 67. A
// missing MemAvailable, or one above the total, gives a load of 0. Another unit, a negative
// figure, text, a last line with no newline, or a product past 64 bits (18014398509481984 kB is
// 2^64 bytes) gives zeros.
TEST_F(LinuxProbe, MemoryFromMeminfoCappedAt32Bits) {
  struct Case {
    const char* name;
    std::string meminfo;
    uint32_t total;
    uint32_t load;
  } cases[] = {
      {"two gigabytes, a quarter used",
       "MemTotal:        2097152 kB\nMemFree:          100000 kB\nMemAvailable:    1572864 kB\n", 2147483648u, 25},
      {"sixteen gigabytes: the cap", "MemTotal:       16777216 kB\nMemAvailable:    4194304 kB\n", 0xFFFFFFFFu, 75},
      {"exactly four gigabytes less one kilobyte", "MemTotal: 4194303 kB\nMemAvailable: 0 kB\n", 4294966272u, 100},
      {"no MemAvailable: no load", "MemTotal: 1024 kB\nMemFree: 10 kB\n", 1048576u, 0},
      {"more available than there is", "MemTotal: 1024 kB\nMemAvailable: 2048 kB\n", 1048576u, 0},
      {"rounded to the nearest percent", "MemTotal: 3 kB\nMemAvailable: 1 kB\n", 3072u, 67},
      {"no total", "MemFree: 10 kB\nMemAvailable: 5 kB\n", 0, 0},
      {"total of zero", "MemTotal: 0 kB\nMemAvailable: 0 kB\n", 0, 0},
      {"another unit", "MemTotal: 2048 MB\nMemAvailable: 1 MB\n", 0, 0},
      {"not a number", "MemTotal: lots kB\n", 0, 0},
      {"negative", "MemTotal: -5 kB\n", 0, 0},
      {"overflows 64 bits", "MemTotal: 99999999999999999999 kB\n", 0, 0},
      {"overflows when made bytes", "MemTotal: 18014398509481984 kB\nMemAvailable: 1 kB\n", 0, 0},
      {"near the 64-bit limit", "MemTotal: 18014398509481983 kB\nMemAvailable: 9007199254740991 kB\n", 0xFFFFFFFFu,
       50},
      {"cut short", "MemTotal:       20971", 0, 0},
      {"empty", "", 0, 0},
      {"binary", std::string("\0\xff\xfe:\n\0", 6), 0, 0},
      {"no line ends", "MemTotal: 1024 kB MemAvailable: 512 kB", 0, 0},
      {"carriage returns", "MemTotal: 1024 kB\r\nMemAvailable: 512 kB\r\n", 1048576u, 50},
  };
  for (const Case& c : cases) {
    // The one meminfo file is rewritten for each case before the probe reads it.
    Write(Proc() + "/meminfo", c.meminfo);
    os::TMemoryStatus m = Probe().MemoryStatus();
    EXPECT_EQ(m.TotalPhys, c.total) << c.name;
    EXPECT_EQ(m.MemoryLoad, c.load) << c.name;
  }
}

// Two processor blocks: only the first block's model 85, stepping 7 and 2999.998 MHz may be used,
// and the second block's figures must not be taken.
constexpr const char* kCpuInfo =
    "processor\t: 0\n"
    "vendor_id\t: GenuineIntel\n"
    "cpu family\t: 6\n"
    "model\t\t: 85\n"
    "model name\t: Intel(R) Xeon(R) CPU @ 3.00GHz\n"
    "stepping\t: 7\n"
    "cpu MHz\t\t: 2999.998\n"
    "\n"
    "processor\t: 1\n"
    "model\t\t: 1\n"
    "stepping\t: 1\n"
    "cpu MHz\t\t: 1200.000\n";

// The type comes from the machine name: 8664 for x86_64, 586 for i686 and i386, 0 for any other,
// which also gives revision 0. The revision is model times 256 plus stepping from the first block,
// e.g. 85 * 256 + 7 = 21767, and is 0 when either field is missing, the model is above 255 or not
// a number, or the fields only appear after the first blank line.
TEST_F(LinuxProbe, ProcessorTypeAndRevision) {
  struct Case {
    const char* name;
    const char* machine;
    std::string cpuinfo;
    uint32_t type, revision;
  } cases[] = {
      {"x86-64, first processor only", "x86_64", kCpuInfo, 8664, 85 * 256 + 7},
      {"32-bit x86", "i686", kCpuInfo, 586, 85 * 256 + 7},
      {"i386", "i386", kCpuInfo, 586, 85 * 256 + 7},
      {"another processor", "aarch64", kCpuInfo, 0, 0},
      {"no machine", "", kCpuInfo, 0, 0},
      {"no stepping", "x86_64", "processor : 0\nmodel : 85\n", 8664, 0},
      {"model beyond a byte", "x86_64", "model : 256\nstepping : 1\n", 8664, 0},
      {"model not a number", "x86_64", "model : eighty\nstepping : 1\n", 8664, 0},
      {"fields after the first block", "x86_64", "processor : 0\n\nmodel : 85\nstepping : 7\n", 8664, 0},
      {"empty", "x86_64", "", 8664, 0},
  };
  for (const Case& c : cases) {
    Write(Proc() + "/cpuinfo", c.cpuinfo);
    os::TSystemInfo info = Probe("6.1.0", std::string(c.machine)).SystemInfo();
    EXPECT_EQ(info.ProcessorType, c.type) << c.name;
    EXPECT_EQ(info.ProcessorRevision, c.revision) << c.name;
  }
}

// The first block's "cpu MHz" is used when it is a positive finite number; otherwise
// cpuinfo_max_freq, in kHz, is divided by 1000, so 3500000 gives 3500.0. A bad figure in both, or
// an overflowing cpufreq number, gives 0.
TEST_F(LinuxProbe, KernelClockFromCpuinfoElseCpufreq) {
  struct Case {
    const char* name;
    std::optional<std::string> cpuinfo, maxFreq;
    double mhz;
  } cases[] = {
      {"cpuinfo", kCpuInfo, "3500000\n", 2999.998},
      {"cpufreq when cpuinfo has none", "processor : 0\n", "3500000\n", 3500.0},
      {"cpufreq when cpuinfo is missing", std::nullopt, "2400000", 2400.0},
      {"odd cpuinfo figure", "cpu MHz : fast\n", "1800000\n", 1800.0},
      {"negative", "cpu MHz : -3000\n", std::nullopt, 0},
      {"not finite", "cpu MHz : inf\n", "nan\n", 0},
      {"neither", std::nullopt, std::nullopt, 0},
      {"cpufreq overflow", std::nullopt, "184467440737095516160\n", 0},
  };
  for (const Case& c : cases) {
    // Both sources are removed first, so a file written for an earlier case cannot supply the
    // figure.
    fs::remove(Proc() + "/cpuinfo");
    fs::remove(CpuFreq() + "/cpuinfo_max_freq");
    if (c.cpuinfo) Write(Proc() + "/cpuinfo", *c.cpuinfo);
    if (c.maxFreq) Write(CpuFreq() + "/cpuinfo_max_freq", *c.maxFreq);
    EXPECT_DOUBLE_EQ(Probe().KernelClockMHz(), c.mhz) << c.name;
  }
}

TEST_F(LinuxProbe, MissingFilesAndOtherKindsGiveZerosWithoutBlocking) {
  // Nothing there at all.
  LinuxSystemProbe empty = Probe();
  EXPECT_EQ(empty.MemoryStatus().TotalPhys, 0u);
  // With no files at all, the processor type still comes from the default machine name, x86_64.
  EXPECT_EQ(empty.SystemInfo().ProcessorType, 8664u);
  EXPECT_EQ(empty.SystemInfo().ProcessorRevision, 0u);
  EXPECT_EQ(empty.KernelClockMHz(), 0);

  // A FIFO nobody writes would hold a reader that waits for a writer; a
  // directory cannot be read as a file.
  ASSERT_EQ(::mkfifo((Proc() + "/meminfo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((Proc() + "/cpuinfo").c_str(), 0600), 0);
  // A directory where the cpufreq file would be.
  fs::create_directories(CpuFreq() + "/cpuinfo_max_freq");
  LinuxSystemProbe odd = Probe();
  EXPECT_EQ(odd.MemoryStatus().TotalPhys, 0u);
  EXPECT_EQ(odd.SystemInfo().ProcessorRevision, 0u);
  EXPECT_EQ(odd.KernelClockMHz(), 0);
}

TEST_F(LinuxProbe, HugeFileIsReadOnlyInPart) {
  // A first block that never ends: the figure after the part that is read
  // is not seen, and nothing grows without bound.
  std::string cpuinfo = "model : 85\n" + std::string(1 << 20, 'x') + "\nstepping : 7\n";
  Write(Proc() + "/cpuinfo", cpuinfo);
  // The stepping line lies past the part that is read, and the revision needs both fields, so it
  // stays 0.
  EXPECT_EQ(Probe().SystemInfo().ProcessorRevision, 0u);
}

// Only an existing regular file named by an absolute path counts: a directory, a missing file, a
// drive path, a bare name and an empty string are all false.
TEST_F(LinuxProbe, OnlyAbsolutePathsAreLookedUp) {
  const std::string file = dir_.File("Msinfo32.exe");
  Write(file, "x");
  LinuxSystemProbe probe = Probe();
  EXPECT_TRUE(probe.FileExists(os::Utf8ToString(file)));
  EXPECT_FALSE(probe.FileExists(os::Utf8ToString(dir_.Path())));
  EXPECT_FALSE(probe.FileExists(os::Utf8ToString(file + ".missing")));
  // A drive path, and a name a relative lookup would find in the working
  // directory.
  EXPECT_FALSE(probe.FileExists(u"C:\\Program Files\\Common Files\\Microsoft Shared\\MSINFO\\Msinfo32.exe"));
  const fs::path old = fs::current_path();
  // The working directory now holds the file, so a lookup relative to it would succeed; the probe
  // must still answer false.
  fs::current_path(dir_.Path());
  EXPECT_FALSE(probe.FileExists(u"Msinfo32.exe"));
  fs::current_path(old);
  EXPECT_FALSE(probe.FileExists(u""));
}

// The running kernel through the default sources: the figures agree with
// what the system calls answer.
TEST(LinuxProbeOnThisMachine, AgreesWithTheSystemCalls) {
  // Default-constructed, so the probe reads the running system's own files.
  LinuxSystemProbe probe;
  struct utsname name {};
  ASSERT_EQ(::uname(&name), 0);
  os::TOSVersionInfo v = probe.Version();
  EXPECT_EQ(v.PlatformId, os::kPlatformLinux);
  const std::string prefix = std::to_string(v.MajorVersion) + "." + std::to_string(v.MinorVersion);
  // rfind from position 0 only matches at the start, so this checks that the release begins with
  // the major.minor figures.
  EXPECT_EQ(std::string(name.release).rfind(prefix, 0), 0u) << name.release;

  struct sysinfo si {};
  ASSERT_EQ(::sysinfo(&si), 0);
  // totalram counts units of mem_unit bytes; their product is the size in bytes, which the probe
  // reports capped at 32 bits.
  const uint64_t total = uint64_t(si.totalram) * si.mem_unit;
  os::TMemoryStatus m = probe.MemoryStatus();
  EXPECT_EQ(m.TotalPhys, uint32_t(std::min<uint64_t>(total, 0xFFFFFFFFu)));
  EXPECT_LE(m.MemoryLoad, 100u);

  // The time-stamp counter is only checked on x86_64, with a 2 ms sleep between the two reads.
  if (std::string(name.machine) == "x86_64") {
    EXPECT_EQ(probe.SystemInfo().ProcessorType, 8664u);
    uint64_t first = 0, second = 0;
    ASSERT_TRUE(probe.ReadTimeStampCounter(first));
    probe.Sleep(2);
    ASSERT_TRUE(probe.ReadTimeStampCounter(second));
    EXPECT_GT(second, first);
  }
  const uint64_t before = probe.MonotonicNanoseconds();
  probe.Sleep(20);
  // A 20 ms sleep must move the monotonic clock by at least 20,000,000 ns.
  EXPECT_GE(probe.MonotonicNanoseconds() - before, 20'000'000u);
}

// The fixed probe's clock stands still until Sleep moves it, and the counter follows that clock:
// 500 ms at 3e9 Hz is 1,500,000,000 counts. Each Sleep request is recorded, and turning HasCounter
// off makes the counter read fail.
TEST(FixedProbe, ClockMovesOnlyBySleepAndDrivesTheCounter) {
  os::FixedSystemProbe probe;
  probe.CounterHz = 3e9;
  probe.CounterBase = 7;
  uint64_t a = 0, b = 0;
  ASSERT_TRUE(probe.ReadTimeStampCounter(a));
  // Two reads with no sleep between them give the same time.
  EXPECT_EQ(probe.MonotonicNanoseconds(), probe.MonotonicNanoseconds());
  probe.Sleep(500);
  ASSERT_TRUE(probe.ReadTimeStampCounter(b));
  EXPECT_EQ(b - a, 1'500'000'000u);
  EXPECT_EQ(probe.Sleeps, std::vector<uint32_t>{500});
  probe.HasCounter = false;
  EXPECT_FALSE(probe.ReadTimeStampCounter(a));
}

}  // namespace
