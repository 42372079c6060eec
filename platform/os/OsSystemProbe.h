// What a program may learn of the machine it runs on, in the form the
// register's About box reports it: the operating system's version record,
// physical memory and its load, the processor's type and revision, its
// time-stamp counter and clock, and whether a file exists.
//
// The figures follow the records of the platform the register was written
// for, so the box keeps its layout and its rules: the memory total is a
// 32-bit byte count (larger machines report the cap), the processor is a
// type number with a revision of model * 256 + stepping.
//
// `LinuxSystemProbe` reads them from uname, /proc and /sys; the roots of the
// two file trees can be moved so that tests feed it kernel files of their
// own. Every figure is read defensively: a missing file, a figure that is
// odd, too large or cut short gives an empty or zero value, and a file that
// is not a regular file (a FIFO, a directory) is never read, so nothing here
// can block. `FixedSystemProbe` answers figures set by its owner and keeps
// a clock of its own that only its Sleep advances: a test's About box shows
// the same text on every machine.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/os/OsString.h"

namespace os {

// Platform ids of the version record. The first three are the original
// platform's families, kept so a record of theirs keeps its name; the
// fourth is this system's own.
constexpr uint32_t kPlatformWin3x = 0;
constexpr uint32_t kPlatformWin9x = 1;
constexpr uint32_t kPlatformWinNT = 2;
constexpr uint32_t kPlatformLinux = 3;

struct TOSVersionInfo {
  uint32_t PlatformId = 0;
  uint32_t MajorVersion = 0;
  uint32_t MinorVersion = 0;
  uint32_t BuildNumber = 0;
};

struct TMemoryStatus {
  // Percent of physical memory in use, 0..100.
  uint32_t MemoryLoad = 0;
  // Physical memory in bytes, capped at 0xFFFFFFFF.
  uint32_t TotalPhys = 0;
};

// Processor type numbers of the records this one follows.
constexpr uint32_t kProcessorIntelPentium = 586;
constexpr uint32_t kProcessorAmdX8664 = 8664;

struct TSystemInfo {
  uint32_t ProcessorType = 0;
  // Model * 256 + stepping.
  uint32_t ProcessorRevision = 0;
};

class SystemProbe {
 public:
  virtual ~SystemProbe() = default;

  virtual TOSVersionInfo Version() const = 0;
  virtual TMemoryStatus MemoryStatus() const = 0;
  virtual TSystemInfo SystemInfo() const = 0;
  // The processor's time-stamp counter; false when this processor has none
  // the program may read.
  virtual bool ReadTimeStampCounter(uint64_t& Counter) = 0;
  // The processor's clock as the kernel reports it, in MHz; 0 when it
  // reports none.
  virtual double KernelClockMHz() const = 0;
  // A clock that only moves forward, in nanoseconds.
  virtual uint64_t MonotonicNanoseconds() = 0;
  virtual void Sleep(uint32_t Milliseconds) = 0;
  // True when Path names an existing regular file.
  virtual bool FileExists(const String& Path) const = 0;
};

class LinuxSystemProbe : public SystemProbe {
 public:
  // Where the kernel's files are read, and what uname would answer; an
  // unset field is asked of the running kernel.
  struct Sources {
    std::string ProcRoot = "/proc";
    std::string SysRoot = "/sys";
    std::optional<std::string> Release;
    std::optional<std::string> Machine;
  };

  LinuxSystemProbe() = default;
  explicit LinuxSystemProbe(Sources From) : sources_(std::move(From)) {}

  // Platform kPlatformLinux; major, minor and build are the first three
  // numbers of the kernel release ("6.1.0-13-amd64" gives 6, 1, 0).
  TOSVersionInfo Version() const override;
  // MemTotal of meminfo; the load is the share that is not MemAvailable.
  TMemoryStatus MemoryStatus() const override;
  // Type 8664 on x86-64 and 586 on 32-bit x86, with the model and stepping
  // of the first processor in cpuinfo; 0 and 0 on any other processor.
  TSystemInfo SystemInfo() const override;
  bool ReadTimeStampCounter(uint64_t& Counter) override;
  // "cpu MHz" of the first processor in cpuinfo, else cpufreq's maximum.
  double KernelClockMHz() const override;
  uint64_t MonotonicNanoseconds() override;
  void Sleep(uint32_t Milliseconds) override;
  // Only an absolute path is looked up: a drive path of the original
  // platform ("C:\...") names no file here, and a relative name must never
  // find something in whatever the working directory happens to be.
  bool FileExists(const String& Path) const override;

 private:
  std::string Release() const;
  std::string Machine() const;

  Sources sources_;
};

class FixedSystemProbe : public SystemProbe {
 public:
  TOSVersionInfo VersionRecord;
  TMemoryStatus Memory;
  TSystemInfo Processor;
  // The counter runs at CounterHz of the probe's own clock; without one,
  // KernelMHz is all there is.
  bool HasCounter = true;
  double CounterHz = 0;
  uint64_t CounterBase = 0;
  double KernelMHz = 0;
  std::set<String> ExistingFiles;

  // The probe's clock, advanced only by Sleep.
  uint64_t ClockNanoseconds = 1'000'000'000;
  // Every sleep asked for, in order.
  std::vector<uint32_t> Sleeps;

  TOSVersionInfo Version() const override { return VersionRecord; }
  TMemoryStatus MemoryStatus() const override { return Memory; }
  TSystemInfo SystemInfo() const override { return Processor; }
  bool ReadTimeStampCounter(uint64_t& Counter) override;
  double KernelClockMHz() const override { return KernelMHz; }
  uint64_t MonotonicNanoseconds() override { return ClockNanoseconds; }
  void Sleep(uint32_t Milliseconds) override;
  bool FileExists(const String& Path) const override { return ExistingFiles.count(Path) != 0; }
};

}  // namespace os
