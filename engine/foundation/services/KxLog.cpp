/*
 * Writes log lines into a numbered series of files and rolls over to the next file of the series.
 * SetSeverityThreshold opens the first file and closes it again. Log filters by severity, builds
 * the line and starts a new file once the current one has reached its size. OpenNextLogFile trims
 * the series, picks the next number and opens that file. WriteText puts every line at the offset
 * kept in FCurrentLogFileSize, which is reset for each new file.
 */
#include "engine/foundation/services/KxLog.h"

#include <algorithm>

#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/KxMemory.h"
#include "engine/foundation/KxUtils.h"
#include "platform/os/Exceptions.h"
#include "platform/os/OsCodePage.h"

namespace {

// The four digits hold numbers up to 9999; passing it makes OpenNextLogFile renumber the series
// from 1.
constexpr int kHighestNumber = 9999;
constexpr int kNumberDigits = 4;

// Each known severity gets three characters so the fields line up; an unknown severity gets an
// empty tag.
const char16_t* SeverityTag(int severity) {
  switch (severity) {
    case 0: return u"   ";
    case 1: return u"ERR";
    case 2: return u"War";
    case 3: return u"   ";
    case 4: return u"   ";
    default: return u"";
  }
}

// The number of a series file: the last four characters of its name without
// extension, all digits and above 0; 0 for a file outside the series.
int SeriesNumber(const String& fileName) {
  String dir, base, ext;
  SplitFileName(fileName, dir, base, ext);
  // A base shorter than four characters cannot end in a number.
  if (base.size() < size_t(kNumberDigits)) return 0;
  int number = 0;
  // Only the last four characters count: "Log0012" gives 12, while "Log00x2" and "Log0000" give 0
  // and stay outside the series.
  for (char16_t c : std::u16string_view(base).substr(base.size() - kNumberDigits)) {
    if (c < u'0' || c > u'9') return 0;
    number = number * 10 + (c - u'0');
  }
  return number;
}

String NumberedName(const String& dir, const String& base, int number, const String& ext) {
  // %.4d pads to four digits, so number 7 is written as 0007.
  return dir + base + os::Format(u"%.4d", number) + ext;
}

}  // namespace

TKxLog::TKxLog() : FFiles(std::make_unique<TKxOSFileSystem>()) {
  // -1 keeps the log closed; no file is created until a threshold of 0 or more is set.
  SetSeverityThreshold(-1);
  SetLogFileCount(5);
  SetLogFileSize(20480000);
}

TKxLog::~TKxLog() { CloseLogFile(); }

void TKxLog::SetSeverityThreshold(int16_t Value) {
  if (Value < 0)
    CloseLogFile();
  else if (FFileHdl == kInvalidHandle)
    OpenNextLogFile();
  FSeverityThreshold = Value;
}

// Clamping to 1 keeps FLogFileCount - 1 in OpenNextLogFile at 0 or more.
void TKxLog::SetLogFileCount(int16_t Value) { FLogFileCount = std::max<int16_t>(Value, 1); }

void TKxLog::SetLogFormat(TKxLogFormat Value) {
  FFormat = Value;
  FSeparator = Value == lfCSV ? u";" : u" ";
}

void TKxLog::SetLogHeader(const String& AHeader, std::initializer_list<os::FormatArg> Args) {
  // The header is formatted once here, not again for each file.
  FHeader = os::FormatV(AHeader, std::vector<os::FormatArg>(Args));
}

void TKxLog::CloseLogFile() {
  if (FFileHdl != kInvalidHandle) FFiles->CloseFile(FFileHdl);
  FFileHdl = kInvalidHandle;
  FCurrentFileName.clear();
}

void TKxLog::OpenNextLogFile() {
  String dir, base, ext;
  SplitFileName(FFilePath, dir, base, ext);
  const String directory = ExtractFileDirCompat(FFilePath);
  if (!directory.empty()) ForceDirs(directory);  // a failure shows when the file is created

  // The series, oldest first: with four fixed digits the name order is the
  // number order.
  std::vector<String> series;
  TKxFindFileRec found;
  // The pattern matches any four characters; SeriesNumber keeps only the names that end in a
  // number.
  for (bool more = FFiles->FindFirstFile(dir + base + u"????" + ext, 0, found); more;
       more = FFiles->FindNextFile(found)) {
    if (SeriesNumber(found.Name) > 0) series.push_back(found.Name);
  }
  FFiles->FindFileClose(found);
  std::sort(series.begin(), series.end(), [](const String& a, const String& b) {
    return os::UpperCaseAscii(a) < os::UpperCaseAscii(b);
  });

  // Room for the new file: LogFileCount - 1 of the old ones stay.
  const size_t keep = size_t(FLogFileCount - 1);
  // With 5 files allowed, 4 are kept: a series of 6 loses its 2 oldest, and the new file makes 5.
  if (series.size() > keep) {
    const size_t drop = series.size() - keep;
    for (size_t i = 0; i < drop; ++i) FFiles->DeleteFile(dir + series[i]);
    series.erase(series.begin(), series.begin() + std::ptrdiff_t(drop));
  }

  // Follows the newest file: if the last is 0007 the new one is 0008; an empty series starts at
  // 0001.
  int number = series.empty() ? 1 : SeriesNumber(series.back()) + 1;
  if (number > kHighestNumber) {
    // Example: kept files 9996 to 9999 become 0001 to 0004, oldest first, and the new file is
    // 0005.
    for (size_t i = 0; i < series.size(); ++i)
      FFiles->RenameFile(dir + series[i], NumberedName(dir, base, int(i) + 1, ext));
    number = int(series.size()) + 1;
  }

  const String fileName = NumberedName(dir, base, number, ext);
  // The file is created, closed and opened again for read-write with other writers shut out. If
  // either step fails, the log raises and stays closed.
  const int32_t created = FFiles->CreateFile(fileName);
  if (created >= 0) FFiles->CloseFile(created);
  const int32_t handle = created >= 0 ? FFiles->OpenFile(fileName, fmOpenReadWrite | fmShareDenyWrite) : -1;
  if (handle < 0) throw Exception(os::Format(u"Cannot create log file \"%s\"", fileName));

  FFileHdl = handle;
  FCurrentFileName = fileName;
  FCurrentLogFileSize = 0;
  // The CSV header is the first line of each file and counts toward its size.
  if (FFormat == lfCSV) WriteText(u"\"SEVERITY\";\"TIMESTAMP\";\"SUBSYSTEM\";" + FHeader + u"\r\n");
}

void TKxLog::Log(int Severity, const String& SubSystem, const String& Msg,
                 std::initializer_list<os::FormatArg> Args) {
  Log(Severity, SubSystem, Msg, std::vector<os::FormatArg>(Args));
}

void TKxLog::Log(int Severity, const String& SubSystem, const String& Msg,
                 const std::vector<os::FormatArg>& Args) {
  if (Severity > FSeverityThreshold) return;
  // An empty clock falls back to the host's local time.
  const zel::LocalDateTime t = FClock ? FClock() : zel::CurrentLocalDateTime();
  String line = SeverityTag(Severity) + FSeparator +
                os::Format(u"%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                           t.Second, t.Millisecond) +
                FSeparator;
  if (FFormat == lfCSV) line += SubSystem + FSeparator;
  // In the formatted layout the subsystem is left out.
  line += os::FormatV(Msg, Args) + u"\r\n";

  // The line that reaches the size limit goes into the next file.
  if (FCurrentLogFileSize >= FLogFileSize) {
    CloseLogFile();
    OpenNextLogFile();
  }
  WriteText(line);
}

void TKxLog::WriteText(const String& Text) {
  // The offset grows by the bytes of the single-byte code page, not by characters.
  const AnsiString bytes = os::StringToAnsi(Text);
  // A failing write is not reported: the log must never stop its caller.
  if (FFileHdl != kInvalidHandle)
    FFiles->FileWrite(FFileHdl, bytes.data(), int32_t(bytes.size()), FCurrentLogFileSize);
  // This runs even when no file is open, so the count follows the offset the next write would use.
  FCurrentLogFileSize += int32_t(bytes.size());
}
