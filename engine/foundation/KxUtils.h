// The engine's utility unit: the object list that almost every engine class
// uses for its children, its thread-safe variant, a memory stream, the
// engine's critical section, and the small free routines that the file
// systems, table headers and lock layers share (paths, directories, 64-bit
// file sizes, byte-range locks, counted strings in streams, GUID order).
//
// Host routines work on POSIX. Paths accept "/" and "\" as separators; a
// leading "X:" is a drive part only when it stands at the very start, so a
// colon elsewhere in a Linux name is an ordinary character. Byte-range locks
// are open-file-description locks: they belong to the handle, conflict
// between two handles of one process, and die with the process.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/foundation/files/KxHostFile.h"
#include "engine/foundation/services/ZelAssert.h"
#include "engine/foundation/services/ZelCommon.h"
#include "platform/os/Guid.h"
#include "platform/os/OsString.h"
#include "platform/os/Streams.h"
#include "platform/os/OsSync.h"

namespace zel {

// The engine's streams and GUIDs are the platform's.
using TStream = ::TStream;
using TGUID = ::TGUID;

// The path delimiter of the host.
inline constexpr char16_t kPathDelimiter = u'/';
bool IsPathDelimiter(char16_t c);
// The path with a delimiter at its end (an empty path stays empty). The
// delimiter added is the one the path already uses ("\" for Windows-style
// names), so composed names stay in one style.
String IncludeTrailingPathDelimiter(std::u16string_view path);

// True when the handle has a lock of another open file description on any
// byte of From .. To - 1. The probe never takes a lock itself, so it cannot
// disturb its owner.
bool IsFileRangeLocked(int Handle, int64_t From, int64_t To);

}  // namespace zel

// A failed internal precondition.
class EKxPreconditionFailed : public Exception {
 public:
  using Exception::Exception;
};

// ---------------------------------------------------------------------------
// TKxObjectList: a list of object pointers that frees what it drops while
// OwnsObjects is set. Items are deleted through T*, so T needs a virtual
// destructor when the list holds derived objects.

template <class T>
class TKxObjectList {
 public:
  explicit TKxObjectList(bool AOwnsObjects = true) : FOwnsObjects(AOwnsObjects) {}
  TKxObjectList(const TKxObjectList&) = delete;
  TKxObjectList& operator=(const TKxObjectList&) = delete;
  // An owning list frees every object in slot order.
  virtual ~TKxObjectList() {
    if (FOwnsObjects)
      for (T* item : FList) delete item;
  }

  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool Value) { FOwnsObjects = Value; }

  int Count() const { return static_cast<int>(FList.size()); }
  // Appends empty slots while below Value; deletes the last slot (freeing it
  // when owning) while above.
  void SetCount(int Value) {
    if (Value < 0) ListError(u"List count out of bounds (%d)", Value);
    while (Count() > Value) Delete(Count() - 1);
    if (Count() < Value) FList.resize(static_cast<size_t>(Value), nullptr);
  }
  int Capacity() const { return static_cast<int>(FList.capacity()); }
  void SetCapacity(int Value) {
    if (Value < Count()) ListError(u"List capacity out of bounds (%d)", Value);
    FList.reserve(static_cast<size_t>(Value));
  }

  T* GetItem(int Index) const {
    CheckIndex(Index);
    return FList[static_cast<size_t>(Index)];
  }
  T* operator[](int Index) const { return GetItem(Index); }
  // An owning list frees the object it replaces, unless it is the new one.
  void SetItem(int Index, T* Item) {
    CheckIndex(Index);
    T*& slot = FList[static_cast<size_t>(Index)];
    if (slot == Item) return;
    T* old = slot;
    slot = Item;
    if (FOwnsObjects) delete old;
  }

  int Add(T* Item) {
    FList.push_back(Item);
    return Count() - 1;
  }
  // Hands the object to an owning list.
  int Add(std::unique_ptr<T> Item) {
    if (!FOwnsObjects) throw EKxPreconditionFailed(u"A list that owns nothing cannot take ownership");
    FList.push_back(Item.get());
    Item.release();
    return Count() - 1;
  }
  void Insert(int Index, T* Item) {
    if (Index < 0 || Index > Count()) ListError(u"List index out of bounds (%d)", Index);
    FList.insert(FList.begin() + Index, Item);
  }

  int IndexOf(const T* Item) const {
    for (size_t i = 0; i < FList.size(); ++i)
      if (FList[i] == Item) return static_cast<int>(i);
    return -1;
  }

  // The slot is emptied before its object is freed, so a destructor that
  // looks at the list never sees a freed object.
  void Delete(int Index) {
    CheckIndex(Index);
    T* old = FList[static_cast<size_t>(Index)];
    FList[static_cast<size_t>(Index)] = nullptr;
    if (FOwnsObjects) delete old;
    FList.erase(FList.begin() + Index);
  }
  // Deletes the first slot holding Item; its index, or -1 (and nothing
  // happens) when absent.
  int Remove(const T* Item) {
    int index = IndexOf(Item);
    if (index >= 0) Delete(index);
    return index;
  }
  // Removes the first slot holding Item without freeing it; answers Item
  // whether or not it was in the list.
  T* Extract(T* Item) {
    int index = IndexOf(Item);
    if (index >= 0) FList.erase(FList.begin() + index);
    return Item;
  }
  T* ExtractAt(int Index) {
    CheckIndex(Index);
    T* item = FList[static_cast<size_t>(Index)];
    FList.erase(FList.begin() + Index);
    return item;
  }
  void Exchange(int Index1, int Index2) {
    CheckIndex(Index1);
    CheckIndex(Index2);
    std::swap(FList[static_cast<size_t>(Index1)], FList[static_cast<size_t>(Index2)]);
  }
  // Frees (when owning) in slot order, then empties the list.
  void Clear() {
    for (T*& slot : FList) {
      T* old = slot;
      slot = nullptr;
      if (FOwnsObjects) delete old;
    }
    FList.clear();
  }

  auto begin() const { return FList.begin(); }
  auto end() const { return FList.end(); }

 private:
  void CheckIndex(int Index) const {
    if (Index < 0 || Index >= Count()) ListError(u"List index out of bounds (%d)", Index);
  }
  [[noreturn]] static void ListError(const char16_t* templ, int value) {
    throw EListError(os::Format(templ, value));
  }

  std::vector<T*> FList;
  bool FOwnsObjects;
};

// ---------------------------------------------------------------------------
// TKxSynchronizedObjectList: an owning object list behind a lock. Each
// operation holds the lock for its own duration; Acquire/Release hold it
// across several. An object taken out is then the caller's to guard.

template <class T>
class TKxSynchronizedObjectList {
 public:
  TKxSynchronizedObjectList() : FObjectList(true) {}

  void Acquire() { FCriticalSection.lock(); }
  void Release() { FCriticalSection.unlock(); }

  int Add(T* Item) { return Locked([&] { return FObjectList.Add(Item); }); }
  void Delete(int Index) { Locked([&] { FObjectList.Delete(Index); }); }
  T* Extract(T* Item) { return Locked([&] { return FObjectList.Extract(Item); }); }
  T* GetItem(int Index) { return Locked([&] { return FObjectList.GetItem(Index); }); }
  void SetItem(int Index, T* Item) { Locked([&] { FObjectList.SetItem(Index, Item); }); }
  int IndexOf(const T* Item) { return Locked([&] { return FObjectList.IndexOf(Item); }); }
  void Insert(int Index, T* Item) { Locked([&] { FObjectList.Insert(Index, Item); }); }
  int Remove(const T* Item) { return Locked([&] { return FObjectList.Remove(Item); }); }
  int Count() { return Locked([&] { return FObjectList.Count(); }); }
  bool OwnsObjects() { return Locked([&] { return FObjectList.OwnsObjects(); }); }
  void SetOwnsObjects(bool Value) { Locked([&] { FObjectList.SetOwnsObjects(Value); }); }

 private:
  template <class F>
  auto Locked(F&& f) {
    std::lock_guard guard(FCriticalSection);
    return f();
  }

  std::recursive_mutex FCriticalSection;
  TKxObjectList<T> FObjectList;
};

// ---------------------------------------------------------------------------
// TKxMemoryStream: a growable buffer with a position. The buffer is allocated
// with std::malloc; the stream owns it (also a wrapped one) until
// DetachMemory or destruction. Capacity grows in steps of 4096 bytes and
// never shrinks. Sizes stay within 32 bits.

class TKxMemoryStream : public TStream {
 public:
  TKxMemoryStream() = default;
  // Wraps a block from std::malloc of Size bytes and takes it over.
  TKxMemoryStream(void* Memory, int32_t Size);
  TKxMemoryStream(const TKxMemoryStream&) = delete;
  TKxMemoryStream& operator=(const TKxMemoryStream&) = delete;
  ~TKxMemoryStream() override;

  // Copies at most size minus position bytes; 0 at or beyond the end and at
  // a negative position.
  int64_t Read(void* Buffer, int64_t Count) override;
  // Grows the capacity to position + Count, copies, advances the position and
  // raises the size to it when passed. Answers Count; 0 (nothing written) for
  // a negative position or count.
  int64_t Write(const void* Buffer, int64_t Count) override;
  // The position is not clipped: a later Read answers 0 there and a later
  // Write fills the gap with zero bytes.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override { return FSize; }
  // SetCapacity(NewSize), size := NewSize, the position clipped to the size.
  void SetSize(int64_t NewSize) override;

  void* Memory() const { return FMemory; }
  int32_t Capacity() const { return FCapacity; }
  // Only grows: Value rounded up to a multiple of 4096.
  void SetCapacity(int64_t Value);
  // Forgets the buffer without freeing it and answers it: the caller now
  // owns it (free with std::free). Memory none, sizes and position 0.
  void* DetachMemory();

 private:
  char* FMemory = nullptr;
  int64_t FPosition = 0;
  int32_t FSize = 0;
  int32_t FCapacity = 0;
};

// ---------------------------------------------------------------------------
// TKxCriticalSection: the engine's plain mutual-exclusion lock, re-entrant for
// the thread that holds it. TryEnter serves background threads that must not
// block.
//
// Debug builds track the holding thread, so that helpers which must run
// under the section can say so: ZEL_ASSERT(FSection.IsHeldByThisThread()).
// The tracking costs a store per enter and leave; release builds (NDEBUG)
// leave it out, and IsHeldByThisThread does not exist there.

class TKxCriticalSection {
 public:
  void Enter() {
    FCriticalSection.Enter();
    NoteEntered();
  }
  void Leave() {
    NoteLeaving();
    FCriticalSection.Leave();
  }
  bool TryEnter() {
    if (!FCriticalSection.TryEnter()) return false;
    NoteEntered();
    return true;
  }
  void lock() { Enter(); }
  void unlock() { Leave(); }

#ifndef NDEBUG
  // Whether the calling thread holds the section (at any depth).
  bool IsHeldByThisThread() const { return FOwner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
#endif

 private:
#ifdef NDEBUG
  void NoteEntered() {}
  void NoteLeaving() {}
#else
  // Only the holder writes the owner, and it clears it before it lets go, so
  // another thread never reads its own id there.
  void NoteEntered() {
    if (FDepth++ == 0) FOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void NoteLeaving() {
    ZEL_ASSERT(IsHeldByThisThread());
    if (--FDepth == 0) FOwner.store(std::thread::id(), std::memory_order_relaxed);
  }

  std::atomic<std::thread::id> FOwner{};
  int FDepth = 0;  // written only by the holder
#endif
  os::CriticalSection FCriticalSection;
};

// TKxObjectWithInterfaces: base of objects that implement interfaces but are
// freed explicitly, never by reference counting (accessors, conditions). An
// interface is an abstract class; QueryInterface finds it on the object.
class TKxObjectWithInterfaces {
 public:
  virtual ~TKxObjectWithInterfaces() = default;
  template <class I>
  I* QueryInterface() {
    return dynamic_cast<I*>(this);
  }
};

// ---------------------------------------------------------------------------
// Free routines

template <class T>
void FreeAndNilObject(T*& Obj) {
  T* old = Obj;
  Obj = nullptr;
  delete old;
}
template <class T>
void FreeAndNilCompat(T*& Obj) {
  FreeAndNilObject(Obj);
}

// The part of Path up to its last delimiter; that delimiter is dropped unless
// it follows another delimiter or the drive colon, or is the root "/" itself.
String ExtractFileDirCompat(std::u16string_view Path);
// True when FileName begins with a delimiter or a drive part ("C:").
bool IsAbsolutePath(std::u16string_view FileName);
// FileName against BaseDir: empty gives BaseDir with a trailing delimiter, an
// absolute name stays, a leading "./" is dropped and each leading "../"
// climbs one directory.
String ExpandRelativePath(std::u16string_view BaseDir, std::u16string_view FileName);
bool DirExists(std::u16string_view Path);
// Creates Path and any missing parents; true when it exists as a directory
// afterwards. A root counts as done.
bool ForceDirs(std::u16string_view Path);
// Deletes the files (and with WithSubDirs the subdirectories not beginning
// with ".") inside the absolute directory Dir, which itself stays. Refuses
// (false, nothing deleted) a relative or empty name, the root "/", a drive
// root and a name that is no directory. Symbolic links inside are removed as
// links, never followed. Raises Exception when a file or directory
// cannot be removed.
bool ClearDirectory(std::u16string_view Dir, bool WithSubDirs);

// The size of the open file; raises Exception when it cannot be read.
int64_t GetFileSize64(int Handle);
// Sets the file's size (and its position) to Size; true on success.
bool SetFileSize64(int Handle, int64_t Size);
// Locks (exclusively) or unlocks the bytes From .. To - 1 for the handle;
// true on success. A lock held by another handle, in this process or
// another, makes LockFileRange fail at once. An empty or negative range
// fails.
bool LockFileRange(int Handle, int64_t From, int64_t To);
bool UnlockFileRange(int Handle, int64_t From, int64_t To);

// The thread's last platform error (errno).
int GetLastErrorCode();
void SetLastErrorCode(int Code);
// Milliseconds of a monotonic clock, wrapping at 2^32.
uint32_t TickCount();
void SleepMs(uint32_t Milliseconds);
constexpr int32_t NegOrZero(int32_t Value) { return Value < 0 ? Value : 0; }
// Equal within Digits significant decimal digits (single-precision epsilon).
bool SameFloatDigits(int Digits, double A, double B);
// -1, 0 or 1 in the engine's GUID order.
int CompareGuids(const zel::TGUID& A, const zel::TGUID& B);
zel::TGUID NullGuid();
zel::TGUID MaxGuid();
// Throws EKxPreconditionFailed with Msg unless Condition holds. The form
// with a literal makes its text only when it throws: some checks guard every
// step of a key walk or a sort.
[[noreturn]] void FailPrecondition(const String& Msg);
void CheckPrecondition(bool Condition, const String& Msg);
inline void CheckPrecondition(bool Condition, const char16_t* Msg) {
  if (!Condition) [[unlikely]] FailPrecondition(String(Msg));
}

// Counted strings in streams (little-endian). Readers raise EReadError
// on a short stream or a count that cannot be right.
void StreamWriteByte(zel::TStream& S, uint8_t B);
void StreamWriteWord(zel::TStream& S, uint16_t W);
void StreamWriteInteger(zel::TStream& S, int32_t I);
uint16_t StreamReadWord(zel::TStream& S);
// Unsigned 16-bit count, then the UTF-16 code units. A longer string cannot
// be stored and raises EWriteError (nothing is written).
void StreamWriteString(zel::TStream& S, std::u16string_view Str);
String StreamReadString(zel::TStream& S);
// A fixed field of 2 + 2N bytes: count, characters, zero padding. A string
// longer than N raises EWriteError (nothing is written).
void StreamWriteFixedString(zel::TStream& S, std::u16string_view Str, int N);
String StreamReadFixedString(zel::TStream& S, int N);
// Signed 32-bit count, then the UTF-16 code units.
void StreamWriteLongString(zel::TStream& S, std::u16string_view Str);
String StreamReadLongString(zel::TStream& S);
