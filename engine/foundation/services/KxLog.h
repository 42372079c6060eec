// `TKxLog`: the engine's general-purpose log writer (the page manager sends
// its messages here when a log is attached; sessions log through their
// services object instead).
//
// A log is a numbered series of text files made from a template path:
// "dir/Log.txt" gives dir/Log0001.txt, dir/Log0002.txt and so on. Every
// opening starts a new file with the next number (a file is never appended
// to), keeps at most LogFileCount files of the series by deleting the oldest,
// and renumbers the series from 0001 when the numbers run out at 9999. A file
// that reaches LogFileSize bytes is followed by the next one.
//
// Lines start with a three-character severity tag ("ERR" for 1, "War" for 2,
// blanks for the others) and a local time stamp; the CSV layout adds the
// subsystem and separates fields with ";", and begins each file with a
// header line. Lines are written in the system's single-byte code page.
//
// Not thread-safe: the owner serialises its calls.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "engine/foundation/services/ZelServices.h"
#include "platform/os/OsFormat.h"
#include "platform/os/OsString.h"

class TKxOSFileSystem;

enum TKxLogFormat { lfFormatted = 0, lfCSV = 1 };

class TKxLog {
 public:
  static constexpr int32_t kInvalidHandle = -1;

  // Closed, with the defaults: template "%TEMP%\Log.txt" (taken literally),
  // formatted layout, 5 files of 20480000 bytes.
  TKxLog();
  // Closes the file.
  ~TKxLog();
  TKxLog(const TKxLog&) = delete;
  TKxLog& operator=(const TKxLog&) = delete;

  const String& FilePath() const { return FFilePath; }
  // Takes effect at the next opening; an open file stays open.
  void SetFilePath(const String& Value) { FFilePath = Value; }
  int16_t SeverityThreshold() const { return FSeverityThreshold; }
  // Below 0 closes the file; 0 or more opens the next file of the series when
  // none is open. When that opening raises, the threshold is unchanged.
  void SetSeverityThreshold(int16_t Value);
  int32_t LogFileSize() const { return FLogFileSize; }
  void SetLogFileSize(int32_t Value) { FLogFileSize = Value; }
  int16_t LogFileCount() const { return FLogFileCount; }
  // At least 1.
  void SetLogFileCount(int16_t Value);
  TKxLogFormat LogFormat() const { return FFormat; }
  void SetLogFormat(TKxLogFormat Value);

  // Writes a line when Severity is at most the threshold. Msg is a Format
  // template for Args.
  void Log(int Severity, const String& SubSystem, const String& Msg,
           std::initializer_list<os::FormatArg> Args = {});
  void Log(int Severity, const String& SubSystem, const String& Msg, const std::vector<os::FormatArg>& Args);
  // The caller's part of the CSV header, written at the top of each file
  // opened afterwards.
  void SetLogHeader(const String& AHeader, std::initializer_list<os::FormatArg> Args = {});
  void CloseLogFile();

  // The file now being written; empty while closed.
  const String& CurrentFileName() const { return FCurrentFileName; }
  int32_t CurrentLogFileSize() const { return FCurrentLogFileSize; }
  // The clock of the time stamps; an empty clock restores the host's.
  void SetClock(zel::LocalClock Clock) { FClock = std::move(Clock); }

 private:
  void OpenNextLogFile();
  void WriteText(const String& Text);

  String FFilePath = u"%TEMP%\\Log.txt";
  int32_t FFileHdl = kInvalidHandle;
  TKxLogFormat FFormat = lfFormatted;
  int16_t FSeverityThreshold = -1;
  int32_t FLogFileSize = 20480000;
  int32_t FCurrentLogFileSize = 0;
  int16_t FLogFileCount = 5;
  String FHeader;
  String FSeparator = u" ";

  // Host files through the engine's file system: share modes, wild-card
  // search and renames that never replace come with it.
  std::unique_ptr<TKxOSFileSystem> FFiles;
  String FCurrentFileName;
  zel::LocalClock FClock;
};
