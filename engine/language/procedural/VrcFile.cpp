#include "engine/language/procedural/VrcFile.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/foundation/files/KxHostFile.h"
#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/foundation/text/KxStrUtils.h"
#include "engine/language/procedural/VrcContext.h"
#include "platform/os/OsCodePage.h"
#include "platform/os/OsFormat.h"

using namespace zel;

namespace {

// ---- host paths --------------------------------------------------------------------------

// A host path split into the permitted directory it lies in and the rest.
struct THostPath {
  String Root;
  String Relative;  // "" for the permitted directory itself
  // A permitted directory is the path itself or lies below it.
  bool HoldsPermittedDirectory = false;
};

[[noreturn]] void Refuse() { throw EZelEngine(err::kPermissionDenied, {}); }

// "/" separated parts with "." dropped and ".." taken back; false when a
// ".." climbs above the top.
bool NormalParts(const String& Path, std::vector<String>& Parts) {
  size_t from = 0;
  while (from <= Path.size()) {
    size_t slash = Path.find(u'/', from);
    if (slash == String::npos) slash = Path.size();
    String part = Path.substr(from, slash - from);
    from = slash + 1;
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      if (Parts.empty()) return false;
      Parts.pop_back();
      continue;
    }
    Parts.push_back(std::move(part));
  }
  return true;
}

String JoinParts(const std::vector<String>& Parts, size_t From) {
  String s;
  for (size_t i = From; i < Parts.size(); ++i) {
    if (!s.empty()) s += u'/';
    s += Parts[i];
  }
  return s;
}

// A permitted directory with "/" separators; empty for one not named from
// the root, which permits nothing.
String PermittedDirectoryPath(String Dir) {
  for (char16_t& c : Dir)
    if (c == u'\\') c = u'/';
  return !Dir.empty() && Dir[0] == u'/' ? Dir : String();
}

// Asks the gate, then places the path: engine error 34 for anything that
// does not lie inside a permitted directory. Nothing here touches the host.
THostPath ResolveHostPath(const TVrcContext& Context, const String& FilePath) {
  Context.CheckHostIO();
  const std::vector<String>& permitted = Context.PermittedDirectories();
  if (permitted.empty()) Refuse();
  String path = FilePath;
  for (char16_t& c : path) {
    if (c == u'\\') c = u'/';
    if (c == 0) Refuse();
  }
  // Another root ("C:") is no directory of this host.
  if (path.size() >= 2 && path[1] == u':') Refuse();
  if (path.empty() || path[0] != u'/') path = permitted.front() + u"/" + path;
  std::vector<String> parts;
  if (!NormalParts(path, parts)) Refuse();
  // The most specific permitted directory holding the path is its root: a
  // permitted directory named through a link is then reached through it,
  // whatever encloses it in the list.
  bool found = false;
  size_t rootDepth = 0;
  THostPath result;
  for (const String& dir : permitted) {
    std::vector<String> dirParts;
    const String d = PermittedDirectoryPath(dir);
    if (d.empty() || !NormalParts(d, dirParts)) continue;
    bool inside = true;
    for (size_t i = 0; i < std::min(dirParts.size(), parts.size()) && inside; ++i) inside = dirParts[i] == parts[i];
    if (!inside) continue;
    if (dirParts.size() >= parts.size()) result.HoldsPermittedDirectory = true;
    if (dirParts.size() > parts.size()) continue;
    if (!found || dirParts.size() > rootDepth) {
      result.Root = u"/" + JoinParts(dirParts, 0);
      result.Relative = JoinParts(parts, dirParts.size());
      rootDepth = dirParts.size();
      found = true;
    }
  }
  if (!found) Refuse();
  return result;
}

std::string HostText(const String& Text) { return os::StringToUtf8(Text); }

// The host's own name of a path, links and ".." resolved; empty when it
// cannot be resolved.
std::string RealHostPath(const std::string& Path) {
  char* real = ::realpath(Path.c_str(), nullptr);
  if (!real) return {};
  std::string s(real);
  std::free(real);
  return s;
}

// Whether erasing the directory at Place would erase a permitted one, itself
// or one below it. The names compared are those the host resolves: a link on
// the way to Place (the confined host calls follow links that stay beneath
// the root) or a permitted directory named through a link would slip past a
// comparison of the texts. The last part is not resolved, as erasing never
// follows it.
bool ErasesPermittedDirectory(const TVrcContext& Context, const THostPath& Place) {
  const size_t slash = Place.Relative.rfind(u'/');
  const String parent = slash == String::npos ? String() : Place.Relative.substr(0, slash);
  std::string target = RealHostPath(HostText(parent.empty() ? Place.Root : Place.Root + u"/" + parent));
  // Nothing there: nothing to erase.
  if (target.empty()) return false;
  if (target.back() != '/') target += '/';
  target += HostText(slash == String::npos ? Place.Relative : Place.Relative.substr(slash + 1));
  for (const String& dir : Context.PermittedDirectories()) {
    const String d = PermittedDirectoryPath(dir);
    const std::string real = d.empty() ? std::string() : RealHostPath(HostText(d));
    if (real.empty()) continue;
    if (real == target || (real.size() > target.size() && real.compare(0, target.size(), target) == 0 &&
                           real[target.size()] == '/'))
      return true;
  }
  return false;
}

// An error of the confined host calls: EXDEV (a link or ".." that the host
// resolved out of the directory) is refused as a path outside would have
// been.
int Confined(int Error) {
  if (Error == EXDEV) Refuse();
  return Error;
}

String ErrorText(int Error) { return os::Utf8ToString(std::strerror(Error)); }

// A stream over an open host file (owned): reads and writes at the
// handle's position.
class THostFileStream : public TStream {
 public:
  explicit THostFileStream(int Fd) : FFd(Fd) {}
  ~THostFileStream() override { host::Close(FFd); }
  int64_t Read(void* Buffer, int64_t Count) override {
    const int64_t n = host::ReadSome(FFd, Buffer, size_t(Count));
    if (n < 0) throw EReadError(u"Read error");
    return n;
  }
  int64_t Write(const void* Buffer, int64_t Count) override {
    if (host::WriteAll(FFd, Buffer, size_t(Count)) != 0) throw EWriteError(u"Write error");
    return Count;
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    const int whence = Origin == soBeginning ? SEEK_SET : Origin == soCurrent ? SEEK_CUR : SEEK_END;
    const int64_t p = host::SeekTo(FFd, Offset, whence);
    if (p < 0) throw EStreamError(u"Seek error");
    return p;
  }
  int64_t GetSize() override {
    host::FileInfo info;
    if (!host::HandleInfo(FFd, info)) throw EStreamError(u"Size error");
    return info.size;
  }

 private:
  int FFd;
};

int OpenFileCount(const TVrcContext& Context) {
  int n = 0;
  for (int id = 1; id <= Context.ObjectCount(); ++id)
    if (const auto* file = dynamic_cast<const TVrcFileObject*>(Context.GetObject(id)); file && file->IsOpen()) ++n;
  return n;
}

// Mode -1 creates (replacing), else 0 read, 1 write, 2 read and write.
TVrcFileObject* OpenHostFile(TVrcContext& Context, const TVrcClass* VrcClass, const String& FilePath,
                             TVrcFileKind Kind, int Mode) {
  const THostPath place = ResolveHostPath(Context, FilePath);
  if (OpenFileCount(Context) >= TVrcFileObject::kMaxOpenFiles) throw EZelEngine(err::kCannotOpenFile, {FilePath});
  const int flags = Mode < 0 ? O_RDWR | O_CREAT | O_TRUNC : Mode == 0 ? O_RDONLY : Mode == 1 ? O_WRONLY : O_RDWR;
  const int fd = host::OpenBeneath(HostText(place.Root), HostText(place.Relative), flags);
  if (fd < 0) {
    Confined(-fd);
    throw Exception(os::Format(Mode < 0 ? u"Cannot create file \"%s\". %s" : u"Cannot open file \"%s\". %s",
                               FilePath, ErrorText(-fd)));
  }
  auto object = std::make_unique<TVrcFileObject>(VrcClass, new THostFileStream(fd), Kind, true, FilePath, Mode == 0);
  TVrcFileObject* result = object.get();
  Context.AddObject(std::move(object));
  return result;
}

// ---- memory files ------------------------------------------------------------------------

struct TMemoryFiles {
  std::mutex Lock;
  std::vector<std::pair<String, std::unique_ptr<TMemoryStream>>> Files;
};
TMemoryFiles* gMemoryFiles = nullptr;
std::mutex gMemoryFilesLock;  // guards creation and freeing

}  // namespace

// ---- the object -------------------------------------------------------------------------------

TVrcFileObject::TVrcFileObject(const TVrcClass* MyClass, TStream* Stream, TVrcFileKind Kind, bool OwnsStream,
                               const String& Path, bool ReadOnly)
    : TVrcObject(MyClass), FKind(Kind), FStream(Stream), FPath(Path), FReadOnly(ReadOnly) {
  if (OwnsStream) FOwnedStream.reset(Stream);
}

TVrcFileObject::~TVrcFileObject() = default;

TVrcFileObject* TVrcFileObject::OpenFile(TVrcContext& Context, const TVrcClass* VrcClass, const String& FilePath,
                                         TVrcFileKind Kind, int Mode) {
  if (Mode < 0 || Mode > 2) throw EZelEngine(err::kCannotOpenFile, {FilePath});
  return OpenHostFile(Context, VrcClass, FilePath, Kind, Mode);
}

TVrcFileObject* TVrcFileObject::CreateFile(TVrcContext& Context, const TVrcClass* VrcClass, const String& FilePath,
                                           TVrcFileKind Kind) {
  return OpenHostFile(Context, VrcClass, FilePath, Kind, -1);
}

namespace {
host::EntryKind KindAt(TVrcContext& Context, const String& Path) {
  const THostPath place = ResolveHostPath(Context, Path);
  host::EntryKind kind;
  Confined(host::EntryKindBeneath(HostText(place.Root), HostText(place.Relative), kind));
  return kind;
}
}  // namespace

bool TVrcFileObject::FileExists(TVrcContext& Context, const String& FilePath) {
  return KindAt(Context, FilePath) == host::EntryKind::File;
}

bool TVrcFileObject::DirectoryExists(TVrcContext& Context, const String& DirPath) {
  return KindAt(Context, DirPath) == host::EntryKind::Directory;
}

bool TVrcFileObject::EraseFile(TVrcContext& Context, const String& FilePath) {
  const THostPath place = ResolveHostPath(Context, FilePath);
  if (place.Relative.empty()) throw EZelEngine(err::kCannotDeleteFiles, {FilePath});
  const int error = Confined(host::UnlinkBeneath(HostText(place.Root), HostText(place.Relative)));
  if (error == ENOENT) return false;
  if (error != 0) throw EZelEngine(err::kCannotDeleteFiles, {FilePath});
  return true;
}

bool TVrcFileObject::EraseDirectory(TVrcContext& Context, const String& DirectoryPath, bool Recursively) {
  const THostPath place = ResolveHostPath(Context, DirectoryPath);
  // Erasing one that holds a permitted directory would erase that too.
  if (place.HoldsPermittedDirectory || ErasesPermittedDirectory(Context, place)) Refuse();
  const int error =
      Confined(host::RemoveDirectoryBeneath(HostText(place.Root), HostText(place.Relative), Recursively));
  if (error == ENOENT) return false;
  if (error != 0) throw EZelEngine(err::kCannotDeleteFiles, {DirectoryPath});
  return true;
}

void TVrcFileObject::CreateDirectory(TVrcContext& Context, const String& DirPath) {
  // Refused or not, an empty path names no directory to make.
  Context.CheckHostIO();
  if (DirPath.empty()) throw Exception(u"Unable to create directory");
  const THostPath place = ResolveHostPath(Context, DirPath);
  if (Confined(host::MakeDirectoriesBeneath(HostText(place.Root), HostText(place.Relative))) != 0)
    throw EZelEngine(err::kWriteFile, {DirPath});
}

TStream* TVrcFileObject::FindMemoryFile(const String& FileName) {
  std::lock_guard guard(gMemoryFilesLock);
  if (!gMemoryFiles) return nullptr;
  for (auto& [name, stream] : gMemoryFiles->Files)
    if (os::SameTextAscii(name, FileName)) return stream.get();
  return nullptr;
}

std::unique_ptr<TVrcFileObject> TVrcFileObject::OpenMemoryFile(const TVrcClass* VrcClass, const String& FileName,
                                                               TVrcFileKind Kind, int) {
  return std::make_unique<TVrcFileObject>(VrcClass, FindMemoryFile(FileName), Kind, false, FileName);
}

void TVrcFileObject::EraseAllMemoryFiles() {
  std::lock_guard guard(gMemoryFilesLock);
  delete gMemoryFiles;
  gMemoryFiles = nullptr;
}

// ---- members ----------------------------------------------------------------------------------

void TVrcFileObject::CheckOpen() const {
  if (!FStream) throw EZelEngine(err::kInvalidObjectReference, {});
}

bool TVrcFileObject::IsEndOfFile() {
  CheckOpen();
  return FStream->Position() >= FStream->Size();
}

char16_t TVrcFileObject::ReadChar() {
  CheckOpen();
  if (FKind == tfkAuto) throw EZelEngine(err::kReadFile, {String()});
  uint8_t bytes[2] = {0, 0};
  const int size = CharSize();
  int64_t got = 0;
  try {
    got = FStream->Read(bytes, size);
  } catch (const EStreamError&) {
    throw EZelEngine(err::kReadFile, {String()});
  }
  if (got != size) throw EZelEngine(err::kReadFile, {String()});
  switch (FKind) {
    case tfkOem: return os::CodePageChar(OemToAnsiChar(bytes[0]), os::kCodePage1252);
    case tfkAnsi: return os::CodePageChar(bytes[0], os::AnsiCodePage());
    default: return char16_t(bytes[0] | (bytes[1] << 8));
  }
}

String TVrcFileObject::ReadLine() {
  CheckOpen();
  String line;
  while (!IsEndOfFile()) {
    const char16_t c = ReadChar();
    if (c == u'\n') break;
    if (c == u'\r') {
      // Only the line feed of a carriage return and line feed pair goes
      // with the break; any other character starts the next line.
      if (!IsEndOfFile() && ReadChar() != u'\n') FStream->Seek(-CharSize(), soCurrent);
      break;
    }
    line += c;
  }
  return line;
}

AnsiString TVrcFileObject::Encode(const String& Text) const {
  AnsiString bytes;
  switch (FKind) {
    case tfkOem:
      if (!os::TryStringToAnsi(Text, os::kCodePage1252, bytes)) throw EZelEngine(err::kWriteFile, {FPath});
      for (char& b : bytes) b = char(AnsiToOemChar(uint8_t(b)));
      break;
    case tfkAnsi:
      if (!os::TryStringToAnsi(Text, os::AnsiCodePage(), bytes)) throw EZelEngine(err::kWriteFile, {FPath});
      break;
    default:
      bytes.reserve(Text.size() * 2);
      for (char16_t c : Text) {
        bytes += char(c & 0xFF);
        bytes += char(c >> 8);
      }
      break;
  }
  return bytes;
}

void TVrcFileObject::WriteString(const String& Str) {
  CheckOpen();
  if (Str.empty()) return;
  const AnsiString bytes = Encode(Str);
  if (FReadOnly) throw EZelEngine(err::kWriteFile, {FPath});
  int64_t written = 0;
  try {
    written = FStream->Write(bytes.data(), int64_t(bytes.size()));
  } catch (const EStreamError&) {
    throw EZelEngine(err::kWriteFile, {FPath});
  }
  if (written != int64_t(bytes.size())) throw EZelEngine(err::kWriteFile, {FPath});
}

void TVrcFileObject::WriteLine(const String& Line) {
  // One write, so a line the page cannot hold leaves nothing behind.
  WriteString(Line + u"\r\n");
}

void TVrcFileObject::Close() {
  CheckOpen();
  // A memory file outlives the objects over it.
  FOwnedStream.reset();
  FStream = nullptr;
}

// ---- unit start-up ----------------------------------------------------------------------------

void InitVrcFile() {
  {
    std::lock_guard guard(gMemoryFilesLock);
    if (gMemoryFiles) return;
    gMemoryFiles = new TMemoryFiles();
    gMemoryFiles->Files.emplace_back(u"RamText", std::make_unique<TMemoryStream>());
  }
  ZelAtEngineShutdown(FinalVrcFile);
}

void FinalVrcFile() { TVrcFileObject::EraseAllMemoryFiles(); }
