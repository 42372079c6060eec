/*
 * Implements the memory stream, the path and directory helpers, the file size and byte-range lock
 * wrappers, small numeric and GUID helpers, and counted strings in streams. TKxMemoryStream keeps
 * a buffer, size, capacity and position. Write and SetSize both grow through SetCapacity, which
 * reallocates in 4096-byte steps, and both zero any gap so growth never exposes stale bytes. The
 * path helpers accept both delimiters and build on WithoutTrailingDelimiter and
 * ExtractFileDirCompat. The stream string routines write little-endian counts and UTF-16 units
 * byte by byte, and ReadUnits checks a count against the bytes left before it allocates.
 */
#include "engine/foundation/KxUtils.h"

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/os/OsFormat.h"
#include "platform/os/OsTime.h"

// ---------------------------------------------------------------------------
// Streams


namespace {

// Capacity granularity: a request for 5000 bytes reserves 8192.
constexpr int64_t kMemoryDelta = 4096;

}  // namespace

// A negative size is clamped to 0; capacity starts equal to the size, so the first write past the
// end reallocates.
TKxMemoryStream::TKxMemoryStream(void* Memory, int32_t Size)
    : FMemory(static_cast<char*>(Memory)), FSize(Size < 0 ? 0 : Size), FCapacity(FSize) {}

TKxMemoryStream::~TKxMemoryStream() { std::free(FMemory); }

int64_t TKxMemoryStream::Read(void* Buffer, int64_t Count) {
  // A negative position left by Seek reads nothing rather than indexing before the buffer.
  if (Count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
  int64_t n = std::min<int64_t>(Count, FSize - FPosition);
  std::memcpy(Buffer, FMemory + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TKxMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0 || FPosition < 0) return 0;
  int64_t end = FPosition + Count;
  // FSize is 32-bit, so an end beyond INT32_MAX is reported as an allocation failure before
  // anything changes.
  if (end > INT32_MAX) throw std::bad_alloc();
  if (end > FCapacity) SetCapacity(end);
  // Bytes between the old end and a position sought beyond it are zeroed,
  // so no stale heap content reaches a file.
  if (FPosition > FSize) std::memset(FMemory + FSize, 0, static_cast<size_t>(FPosition - FSize));
  std::memcpy(FMemory + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition = end;
  // Writing inside the existing data keeps the size; only a write past the end raises it.
  if (FPosition > FSize) FSize = static_cast<int32_t>(FPosition);
  return Count;
}

int64_t TKxMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
    // An origin outside the three cases leaves the position unchanged.
    case soBeginning: FPosition = Offset; break;
    case soCurrent: FPosition += Offset; break;
    case soEnd: FPosition = FSize + Offset; break;
  }
  return FPosition;
}

void TKxMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) NewSize = 0;
  if (NewSize > INT32_MAX) throw std::bad_alloc();
  // SetCapacity never shrinks, so a smaller size keeps the whole buffer allocated.
  SetCapacity(NewSize);
  // Growth exposes zero bytes, never stale ones.
  if (NewSize > FSize) std::memset(FMemory + FSize, 0, static_cast<size_t>(NewSize - FSize));
  FSize = static_cast<int32_t>(NewSize);
  if (FPosition > FSize) FPosition = FSize;
}

void TKxMemoryStream::SetCapacity(int64_t Value) {
  if (Value <= FCapacity) return;
  // Rounds up to a multiple of 4096: 4097 gives (4097 + 4095) / 4096 * 4096 = 8192, while 4096
  // stays 4096.
  int64_t rounded = (Value + kMemoryDelta - 1) / kMemoryDelta * kMemoryDelta;
  if (rounded > INT32_MAX) throw std::bad_alloc();
  void* grown = std::realloc(FMemory, static_cast<size_t>(rounded));
  // A failed realloc leaves the old block in place, so FMemory and FCapacity still describe valid
  // memory.
  if (!grown) throw std::bad_alloc();
  FMemory = static_cast<char*>(grown);
  FCapacity = static_cast<int32_t>(rounded);
}

void* TKxMemoryStream::DetachMemory() {
  void* memory = FMemory;
  // With FMemory null, the destructor's std::free does nothing.
  FMemory = nullptr;
  FSize = 0;
  FPosition = 0;
  FCapacity = 0;
  return memory;
}

// ---------------------------------------------------------------------------
// Paths

namespace zel {

bool IsPathDelimiter(char16_t c) { return c == u'/' || c == u'\\'; }

}  // namespace zel

namespace {

using zel::IsPathDelimiter;

using zel::host::DelimiterOf;
using zel::host::HasDrive;

String WithTrailingDelimiter(std::u16string_view p) { return zel::IncludeTrailingPathDelimiter(p); }

// Without trailing delimiters, but a root ("/", "C:\") keeps its one.
String WithoutTrailingDelimiter(std::u16string_view p) {
  size_t n = p.size();
  while (n > 0 && IsPathDelimiter(p[n - 1])) {
    // A single delimiter, or the third character after a drive part ("C:\"), is a root and stays.
    // "/a//" gives "/a" and "//" gives "/".
    bool root = n == 1 || (n == 3 && HasDrive(p));
    if (root) break;
    --n;
  }
  return String(p.substr(0, n));
}

bool IsRootPath(std::u16string_view p) {
  if (p.empty()) return false;
  bool allDelimiters = true;
  for (char16_t c : p) allDelimiters = allDelimiters && IsPathDelimiter(c);
  if (allDelimiters) return true;
  // A drive part followed only by delimiters is a root, and so is a bare "C:", whose rest is
  // empty.
  if (!HasDrive(p)) return false;
  std::u16string_view rest = p.substr(2);
  for (char16_t c : rest)
    if (!IsPathDelimiter(c)) return false;
  return true;
}

bool SetRangeLock(int handle, short type, int64_t from, int64_t to) {
  // The range becomes a start and a length; an empty, inverted or negative range fails without
  // calling the host.
  if (handle < 0 || from < 0 || to <= from) return false;
  return zel::host::SetLock(handle, type, from, to - from) == 0;
}

}  // namespace

namespace zel {

String IncludeTrailingPathDelimiter(std::u16string_view path) {
  String s(path);
  if (!s.empty() && !IsPathDelimiter(s.back())) s += DelimiterOf(path);
  return s;
}

bool IsFileRangeLocked(int Handle, int64_t From, int64_t To) {
  if (Handle < 0 || From < 0 || To <= From) return false;
  // Only a probe result of 1 means a conflicting lock; any other result, an error included,
  // answers false.
  return host::ProbeLock(Handle, F_WRLCK, From, To - From) == 1;
}

}  // namespace zel

String ExtractFileDirCompat(std::u16string_view Path) {
  size_t i = Path.size();
  while (i > 0 && !IsPathDelimiter(Path[i - 1]) && !(i == 2 && HasDrive(Path))) --i;
  String dir(Path.substr(0, i));
  if (i >= 2 && IsPathDelimiter(dir.back())) {
    char16_t before = dir[i - 2];
    bool afterDrive = i == 3 && HasDrive(dir);
    // Traces: "/a/" loses its delimiter to give "/a", "C:\" keeps it, and "/" is too short to lose
    // it.
    if (!IsPathDelimiter(before) && !afterDrive) dir.pop_back();
  }
  return dir;
}

bool IsAbsolutePath(std::u16string_view FileName) {
  if (FileName.empty()) return false;
  return IsPathDelimiter(FileName[0]) || HasDrive(FileName);
}

String ExpandRelativePath(std::u16string_view BaseDir, std::u16string_view FileName) {
  if (FileName.empty()) return WithTrailingDelimiter(BaseDir);
  if (IsAbsolutePath(FileName)) return String(FileName);
  std::u16string_view rest = FileName;
  if (rest.size() >= 2 && rest[0] == u'.' && IsPathDelimiter(rest[1])) rest.remove_prefix(2);
  // A trailing delimiter on the base is not a directory level of its own.
  String dir = WithoutTrailingDelimiter(BaseDir);
  // Example: base "/data/db/" and "../x" give dir "/data", then "/data/x". At the root,
  // ExtractFileDirCompat keeps "/", so further "../" steps stay there.
  while (rest.size() >= 3 && rest[0] == u'.' && rest[1] == u'.' && IsPathDelimiter(rest[2])) {
    dir = ExtractFileDirCompat(dir);
    rest.remove_prefix(3);
  }
  return WithTrailingDelimiter(dir) + String(rest);
}

bool DirExists(std::u16string_view Path) {
  if (Path.empty()) return false;
  zel::host::FileInfo info;
  return zel::host::PathInfo(zel::HostPath(Path), info) && info.directory;
}

bool ForceDirs(std::u16string_view Path) {
  String dir = WithoutTrailingDelimiter(Path);
  // Nothing to create for an empty name, a root or a bare drive part.
  if (dir.empty() || IsRootPath(dir) || (dir.size() == 2 && HasDrive(dir))) return true;
  if (DirExists(dir)) return true;
  String parent = ExtractFileDirCompat(dir);
  // The parent == dir test stops the recursion once ExtractFileDirCompat no longer shortens the
  // name.
  if (parent != dir && !ForceDirs(parent)) return false;
  if (zel::host::MakeDirectory(zel::HostPath(dir))) return true;
  // Another creator may win the race; EEXIST counts as success only when the name really is a
  // directory.
  return errno == EEXIST && DirExists(dir);
}

bool ClearDirectory(std::u16string_view Dir, bool WithSubDirs) {
  // Only a host-absolute name: on this host "C:\x" would be relative.
  if (Dir.empty() || !IsPathDelimiter(Dir[0]) || IsRootPath(Dir)) return false;
  String dir = WithoutTrailingDelimiter(Dir);
  if (!DirExists(dir)) return false;
  // Refuse every spelling of the root ("/.", "/tmp/..", a link to "/").
  std::string host = zel::HostPath(dir);
  // RealPath resolves links and dot segments, so "/." or a link to "/" is caught here. An empty
  // result means resolution failed.
  const std::string real = zel::host::RealPath(host);
  if (real.empty() || real == "/") return false;
  // The directory is opened once and cleared through that descriptor.
  const int fd = zel::host::Open(host, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  zel::host::ClearFailure failure;
  if (zel::host::ClearOpenDirectory(fd, WithSubDirs, failure)) return true;
  String full = dir;
  // The names in failure are appended level by level to dir, giving the full name of the item that
  // could not be removed.
  for (const std::string& name : failure.names) full = WithTrailingDelimiter(full) + os::Utf8ToString(name);
  throw Exception(os::Format(failure.directory ? u"Cannot remove directory \"%s\"." : u"Cannot delete file \"%s\".",
                             full));
}

int64_t GetFileSize64(int Handle) {
  zel::host::FileInfo info;
  if (!zel::host::HandleInfo(Handle, info))
    throw Exception(os::Format(u"Windows cannot determine file size (%d).", errno));
  return info.size;
}

bool SetFileSize64(int Handle, int64_t Size) {
  if (Size < 0) return false;
  return zel::host::Resize(Handle, Size);
}

bool LockFileRange(int Handle, int64_t From, int64_t To) {
  return SetRangeLock(Handle, F_WRLCK, From, To);
}

bool UnlockFileRange(int Handle, int64_t From, int64_t To) {
  return SetRangeLock(Handle, F_UNLCK, From, To);
}

int GetLastErrorCode() { return errno; }
void SetLastErrorCode(int Code) { errno = Code; }
uint32_t TickCount() { return os::GetTickCount(); }
void SleepMs(uint32_t Milliseconds) { os::Sleep(Milliseconds); }

bool SameFloatDigits(int Digits, double A, double B) {
  // The epsilon goes through float. With Digits 3 it is about 0.001, so 1.0 and 1.0005 compare
  // equal: 0.0005 / 2.0005 is about 0.00025.
  const double eps = static_cast<float>(std::pow(10.0, -Digits));
  const double sum = std::fabs(A) + std::fabs(B);
  // Two values that are both within epsilon of zero count as equal, which also avoids dividing by
  // zero.
  if (sum <= eps) return true;
  return std::fabs(B - A) / sum <= eps;
}

int CompareGuids(const zel::TGUID& A, const zel::TGUID& B) {
  auto cmp = [](auto a, auto b) { return a < b ? -1 : (a > b ? 1 : 0); };
  if (int c = cmp(A.D1, B.D1)) return c;
  if (int c = cmp(A.D2, B.D2)) return c;
  if (int c = cmp(A.D3, B.D3)) return c;
  // Bytes 8 and 9 are compared as a little-endian word, so byte 9 decides first. D4[0]=0xFF,
  // D4[1]=0x00 (0x00FF) sorts below D4[0]=0x00, D4[1]=0x01 (0x0100).
  uint16_t a89 = uint16_t(A.D4[0] | (A.D4[1] << 8));
  uint16_t b89 = uint16_t(B.D4[0] | (B.D4[1] << 8));
  if (int c = cmp(a89, b89)) return c;
  for (int i = 7; i >= 2; --i)  // bytes 15 down to 10
    if (int c = cmp(A.D4[i], B.D4[i])) return c;
  return 0;
}

zel::TGUID NullGuid() { return zel::TGUID{}; }

zel::TGUID MaxGuid() {
  zel::TGUID g;
  // Every field is all ones, so this GUID compares greater than or equal to every other in
  // CompareGuids.
  g.D1 = 0xFFFFFFFFu;
  g.D2 = 0xFFFF;
  g.D3 = 0xFFFF;
  g.D4.fill(0xFF);
  return g;
}

void FailPrecondition(const String& Msg) { throw EKxPreconditionFailed(Msg); }

void CheckPrecondition(bool Condition, const String& Msg) {
  if (!Condition) FailPrecondition(Msg);
}

// ---------------------------------------------------------------------------
// Counted strings in streams

namespace {

void WriteLE(zel::TStream& s, uint64_t v, int bytes) {
  uint8_t b[8];
  // Low byte first, whatever the host order; bytes must not exceed 8.
  for (int i = 0; i < bytes; ++i) b[i] = uint8_t(v >> (8 * i));
  s.WriteBuffer(b, bytes);
}

uint64_t ReadLE(zel::TStream& s, int bytes) {
  uint8_t b[8];
  s.ReadBuffer(b, bytes);
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t(b[i]) << (8 * i);
  return v;
}

void WriteUnits(zel::TStream& s, std::u16string_view str) {
  std::vector<uint8_t> bytes(str.size() * 2);
  for (size_t i = 0; i < str.size(); ++i) {
    // Each code unit is written low byte first.
    bytes[2 * i] = uint8_t(str[i]);
    bytes[2 * i + 1] = uint8_t(str[i] >> 8);
  }
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// A count read from a stream is checked against what the stream still holds
// before anything is allocated: a damaged header gives an error, not a huge
// allocation.
String ReadUnits(zel::TStream& s, int64_t count) {
  // A negative count, as a damaged 32-bit count can be, reads as empty without consuming anything.
  if (count <= 0) return String();
  int64_t left = s.Size() - s.Position();
  if (count * 2 > left || count * 2 > INT32_MAX) throw EReadError(u"Stream read error");
  std::vector<uint8_t> bytes(static_cast<size_t>(count * 2));
  s.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  String out(static_cast<size_t>(count), u'\0');
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return out;
}

}  // namespace

void StreamWriteByte(zel::TStream& S, uint8_t B) { WriteLE(S, B, 1); }
void StreamWriteWord(zel::TStream& S, uint16_t W) { WriteLE(S, W, 2); }
void StreamWriteInteger(zel::TStream& S, int32_t I) { WriteLE(S, uint32_t(I), 4); }
uint16_t StreamReadWord(zel::TStream& S) { return uint16_t(ReadLE(S, 2)); }

void StreamWriteString(zel::TStream& S, std::u16string_view Str) {
  // Checked before the count is written, so a failure leaves the stream untouched.
  if (Str.size() > 0xFFFF) throw EWriteError(u"String too long for its 16-bit count");
  StreamWriteWord(S, uint16_t(Str.size()));
  WriteUnits(S, Str);
}

String StreamReadString(zel::TStream& S) { return ReadUnits(S, StreamReadWord(S)); }

void StreamWriteFixedString(zel::TStream& S, std::u16string_view Str, int N) {
  // N above 0xFFFF could not be stored in the count, so it is rejected before anything is written.
  if (N < 0 || Str.size() > size_t(N) || N > 0xFFFF)
    throw EWriteError(u"String too long for its fixed field");
  StreamWriteWord(S, uint16_t(Str.size()));
  WriteUnits(S, Str);
  // The padding is N minus the string's length, written as zero code units.
  if (size_t(N) > Str.size()) WriteUnits(S, String(size_t(N) - Str.size(), u'\0'));
}

String StreamReadFixedString(zel::TStream& S, int N) {
  uint16_t count = StreamReadWord(S);
  // A count larger than the field is taken as damage.
  if (N < 0 || count > N) throw EReadError(u"Stream read error");
  String out = ReadUnits(S, count);
  // The padding is read and discarded; it too is checked against what the stream still holds.
  ReadUnits(S, N - count);  // the padding of the field
  return out;
}

void StreamWriteLongString(zel::TStream& S, std::u16string_view Str) {
  // The limit keeps the byte count, two per unit, within 32 bits.
  if (Str.size() > INT32_MAX / 2) throw EWriteError(u"String too long for a stream");
  StreamWriteInteger(S, int32_t(Str.size()));
  WriteUnits(S, Str);
}

String StreamReadLongString(zel::TStream& S) {
  // The unsigned field is reinterpreted as signed, so a count with the top bit set reads as empty.
  int32_t count = int32_t(uint32_t(ReadLE(S, 4)));
  return ReadUnits(S, count);
}
