// The compound file: the list of shared engines, the engine's clients with
// its open and close, the lock thread, and the interface's open and close.
// KxCompoundFile.h describes the format and the locking; the rest of the
// engine lies in the side files KxCompoundFile<Part>.cpp (see the README).

#include "engine/foundation/files/KxCompoundFile.h"

#include "engine/foundation/files/KxCompoundFileJournal.h"


#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/os/OsCodePage.h"

using namespace zel;
using namespace zel::compound;

namespace {

constexpr int kLockThreadIntervalMs = 50;

// Turns a captured exception into text so the lock thread can keep the message after it ends;
// Close raises it again as an EKxCompoundFileError.
String ExceptionText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return os::Utf8ToString(e.what());
  } catch (...) {
    return u"Unknown error";
  }
}

// The process-wide list of shared engines, behind its lock. The pointer is
// set by the engine start-up and cleared by the shut-down; engines still
// open then stay with their clients.
std::mutex gSharedListLock;
// Raw pointers: each engine is owned by its clients and deleted by the last Close. While the
// pointer is null, a shared Open raises "not started" and RemoveClient skips the erase.
std::unique_ptr<std::vector<TKxCompoundFileImpl*>> gSharedList;

}  // namespace

void CreateSharedCompoundFiles() {
  std::lock_guard guard(gSharedListLock);
  // A second call keeps the list that exists.
  if (!gSharedList) gSharedList = std::make_unique<std::vector<TKxCompoundFileImpl*>>();
}

void FreeSharedCompoundFiles() {
  std::lock_guard guard(gSharedListLock);
  // Only the list is freed; engines that were in it stay alive with their clients.
  gSharedList.reset();
}

// ---------------------------------------------------------------------------
// EKxCompoundFileError

EKxCompoundFileError::EKxCompoundFileError(String Message, int16_t ACode)
    : Exception(std::move(Message)), FCode(ACode) {}

EKxCompoundFileError EKxCompoundFileError::CreateZelFmt(int16_t ACode, std::u16string_view Format,
                                                        std::initializer_list<os::FormatArg> Args) {
  return EKxCompoundFileError(os::FormatV(Format, std::vector<os::FormatArg>(Args)), ACode);
}

// ---------------------------------------------------------------------------
// The lock thread: every 50 ms, when the engine's critical section is free,
// commits and gives up the byte-range locks no client needs any more. An
// exception ends the thread; the engine raises it again when it closes.

class TKxCompoundFileThread {
 public:
  // The reference is held for the thread's whole life, so the engine must outlive this object; the
  // destructor stops and joins the thread for that reason.
  explicit TKxCompoundFileThread(TKxCompoundFileImpl& CompoundFile) : FCompoundFile(CompoundFile) {}
  ~TKxCompoundFileThread() {
    Terminate();
    WaitFor();
  }
  TKxCompoundFileThread(const TKxCompoundFileThread&) = delete;
  TKxCompoundFileThread& operator=(const TKxCompoundFileThread&) = delete;

  void Start() { FThread = std::thread([this] { Execute(); }); }
  // Setting the flag under FMutex and notifying makes a pending wait_for in Execute return at once
  // instead of after the full interval.
  void Terminate() {
    std::lock_guard guard(FMutex);
    FTerminated = true;
    FWake.notify_all();
  }
  void WaitFor() {
    if (FThread.joinable()) FThread.join();
  }
  // Close reads these only after WaitFor has joined the thread, so the thread's writes are
  // complete by then.
  bool Failed() const { return FFailed; }
  const String& ErrorMessage() const { return FErrorMessage; }

 private:
  // Each round waits up to 50 ms, then tries the engine's section; when another thread holds it,
  // that round is skipped rather than waited for.
  void Execute() {
    std::unique_lock lock(FMutex);
    while (!FTerminated) {
      FWake.wait_for(lock, std::chrono::milliseconds(kLockThreadIntervalMs), [this] { return FTerminated; });
      if (FTerminated) break;
      // FMutex is released during the engine work so that Terminate is not blocked behind it; it
      // is taken again before the flags are touched.
      lock.unlock();
      std::exception_ptr error;
      if (FCompoundFile.FCriticalSection.TryEnter()) {
        try {
          FCompoundFile.ReleaseIdleLocks();
        } catch (...) {
          error = std::current_exception();
        }
        FCompoundFile.FCriticalSection.Leave();
      }
      lock.lock();
      // The first error ends the thread for good; later rounds never run.
      if (error) {
        FFailed = true;
        FErrorMessage = ExceptionText(error);
        break;
      }
    }
  }

  TKxCompoundFileImpl& FCompoundFile;
  std::thread FThread;
  std::mutex FMutex;
  std::condition_variable FWake;
  bool FTerminated = false;
  bool FFailed = false;
  String FErrorMessage;
};

// ---------------------------------------------------------------------------
// TKxCompoundFileImpl: clients, open and close

TKxCompoundFileImpl::TKxCompoundFileImpl(const String& FileName, bool ReadOnly, bool Exclusive)
    : FFileName(FileName), FReadOnly(ReadOnly), FExclusive(Exclusive), FHost(std::make_unique<TKxOSFileSystem>()) {}

TKxCompoundFileImpl::~TKxCompoundFileImpl() {
  // Engines are closed before they are freed; this only cleans up after an
  // error, without committing and without raising.
  if (FCompoundFileThread) {
    FCompoundFileThread->Terminate();
    FCompoundFileThread->WaitFor();
    FCompoundFileThread.reset();
  }
  // The loaded files and their caches go before the host handle is closed; nothing is written back
  // here.
  FVirtualFiles.clear();
  if (IsOpen()) FHost->CloseFile(FHandle);
  FHandle = -1;
}

// For example, a read-only, exclusive engine gives fmOpenRead alone, and a shared read-write one
// gives fmOpenReadWrite | fmShareDenyNone.
int32_t TKxCompoundFileImpl::FileMode() const {
  return (FReadOnly ? fmOpenRead : fmOpenReadWrite) | (FExclusive ? 0 : fmShareDenyNone);
}

// 0 until Open has loaded the header tile.
int32_t TKxCompoundFileImpl::TileCount() const { return FHeaderSlot ? int32_t(HeaderU32(kHdrTileCount)) : 0; }

int32_t TKxCompoundFileImpl::FreePagesCount() {
  std::lock_guard guard(FCriticalSection);
  const int32_t count = TileCount();
  int32_t n = 0;
  for (int32_t tile = FreeListHead(); tile >= 0; tile = ReadAllocEntry(tile)) {
    // Tiles 0 and 1 start the master and root chains, so a free tile must lie in [2, count).
    if (tile < 2 || tile >= count) Damaged(os::Format(u"the free list reaches tile %d outside the file", tile));
    // A list without repeats has at most count entries, so a longer walk must revisit a tile.
    if (++n > count) Damaged(u"the free list runs in a circle");
  }
  return n;
}

TKxPhysicalLockType TKxCompoundFileImpl::PhysicalLockType() {
  std::lock_guard guard(FCriticalSection);
  return FPhysicalLockType;
}

int32_t TKxCompoundFileImpl::LockPosition() {
  std::lock_guard guard(FCriticalSection);
  return FLockPosition;
}

// Client numbers are index + 1, so 0 is never valid. {0, 0} marks a record in use with nothing
// begun; the default -1 marks it free. With 10 records all in use, the vector grows to 20 and the
// answer is 11.
int32_t TKxCompoundFileImpl::AddClient() {
  std::lock_guard guard(FCriticalSection);
  for (size_t i = 0; i < FLocks.size(); ++i) {
    if (!FLocks[i].InUse()) {
      FLocks[i] = {0, 0};
      return int32_t(i) + 1;
    }
  }
  const size_t first = FLocks.size();
  FLocks.resize(first + 10);
  FLocks[first] = {0, 0};
  return int32_t(first) + 1;
}

bool TKxCompoundFileImpl::RemoveClient(int32_t Client, std::exception_ptr& Error) {
  // The list before the critical section: the order every path keeps.
  std::lock_guard listGuard(gSharedListLock);
  std::lock_guard guard(FCriticalSection);
  // ClientOf raises for an unknown client before anything has changed.
  ClientOf(Client) = ClientRecord();
  for (const ClientRecord& c : FLocks)
    if (c.InUse()) return false;
  // The engine leaves the list before it closes, so no Open can attach to an engine that is
  // shutting down.
  if (FInSharedList && gSharedList) {
    auto& list = *gSharedList;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  FInSharedList = false;
  // A close error is handed back instead of raised, so the caller can still delete the engine.
  try {
    Close(Client);
  } catch (...) {
    Error = std::current_exception();
  }
  return true;
}

TKxCompoundFileImpl::ClientRecord& TKxCompoundFileImpl::ClientOf(int32_t Client) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  // Valid numbers run from 1 to the number of records, and the record must be in use.
  if (Client < 1 || size_t(Client) > FLocks.size() || !FLocks[size_t(Client) - 1].InUse())
    throw EKxCompoundFileError(os::Format(u"Invalid compound file client %d.", Client));
  return FLocks[size_t(Client) - 1];
}

bool TKxCompoundFileImpl::OtherClientHolds(int32_t Client, bool Reads) const {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  for (size_t i = 0; i < FLocks.size(); ++i) {
    // The caller's own record is skipped. With Reads false, only begun writes count.
    if (int32_t(i) + 1 == Client || !FLocks[i].InUse()) continue;
    if (FLocks[i].Write > 0 || (Reads && FLocks[i].Read > 0)) return true;
  }
  return false;
}

bool TKxCompoundFileImpl::AnyClientHolds(bool Reads) const {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  for (const ClientRecord& c : FLocks)
    if (c.InUse() && (c.Write > 0 || (Reads && c.Read > 0))) return true;
  return false;
}

void TKxCompoundFileImpl::Open(int32_t Client) {
  std::lock_guard guard(FCriticalSection);
  // Validates the client even when the engine is already open; a later client then returns at the
  // next line.
  ClientOf(Client);
  if (IsOpen()) return;
  const int32_t handle = FHost->OpenFile(FFileName, FileMode());
  if (handle < 0) throw EInOutError(os::Format(u"Cannot open file %s.", FFileName));
  FHandle = handle;
  bool locked = false;
  try {
    // Device and inode are what SameFile compares when a shared Open looks for this engine.
    if (host::FileInfo st; host::HandleInfo(FHandle, st)) {
      FDevice = st.device;
      FInode = st.inode;
    }
    const std::string canonical = FHost->CanonicalHostPath(FFileName);
    if (canonical.empty())
      throw EInOutError(
          os::Format(u"Cannot open file %s: %s", FFileName, HostErrorMessage(GetHostLastError())));
    FJournal = std::make_unique<CompoundJournal>(canonical, kTileSize);
    // The lock is taken and any dead writer's journal rolled back before the header is read, so
    // only a committed state is loaded. When either step fails, nothing is held, so locked is
    // still false.
    if (PhysicalLock(false) != 0 || !RecoverUnfinishedCommit(false))
      throw EInOutError(os::Format(u"Cannot lock file %s.", FFileName));
    locked = true;
    auto master = std::make_unique<TKxMasterFile>(*this);
    auto root = std::make_unique<TKxVirtualDirectory>(*this, nullptr, -1);
    FMasterFile = master.get();
    FRootDir = root.get();
    FVirtualFiles.push_back(std::move(master));
    FVirtualFiles.push_back(std::move(root));
    // The header slot is flagged locked so it is never released while the engine is open.
    FHeaderSlot = FMasterFile->LoadSlot(0, 0, true);
    FHeaderSlot->Flags |= fpfLocked;
    ValidateHeader();
    FMasterFile->LoadFromEntry();
    BuildMasterChain();
    FRootDir->LoadFromEntry();
    // The byte-range lock covers only the load; the thread starts after it is given up.
    PhysicalUnlock(false);
    locked = false;
    FCompoundFileThread = std::make_unique<TKxCompoundFileThread>(*this);
    FCompoundFileThread->Start();
    std::this_thread::yield();
  } catch (...) {
    // Undoes the partial open in reverse, so a failed Open leaves the engine closed with no
    // handle, journal or loaded files.
    if (locked) PhysicalUnlock(false);
    FVirtualFiles.clear();
    FMasterFile = nullptr;
    FRootDir = nullptr;
    FHeaderSlot = nullptr;
    FJournal.reset();
    FHost->CloseFile(FHandle);
    FHandle = -1;
    throw;
  }
}

void TKxCompoundFileImpl::Close(int32_t Client) {
  std::lock_guard guard(FCriticalSection);
  if (!IsOpen()) return;
  std::exception_ptr first;
  // The thread is stopped first, so it cannot commit in parallel with the commit below.
  if (FCompoundFileThread) {
    // The thread only ever tries the critical section, so waiting for it
    // while holding the section cannot block.
    FCompoundFileThread->Terminate();
    FCompoundFileThread->WaitFor();
    if (FCompoundFileThread->Failed())
      first = std::make_exception_ptr(EKxCompoundFileError(FCompoundFileThread->ErrorMessage()));
    FCompoundFileThread.reset();
  }
  try {
    ReleaseIdleLocks();
  } catch (...) {
    if (!first) first = std::current_exception();
  }
  // A lock still held after ReleaseIdleLocks means some client still had a read or write begun. It
  // is given up anyway and reported, unless an earlier error takes its place.
  if (FPhysicalLockType != pltNone) {
    PhysicalUnlock(FPhysicalLockType == pltWrite);
    FPhysicalLockType = pltNone;
    if (!first) first = std::make_exception_ptr(EInOutError(u"Closing compound file with active lock."));
  }
  // The file is closed whatever failed above, so nothing stays open. A
  // commit that failed leaves its journal to be rolled back.
  FJournal.reset();
  FVirtualFiles.clear();
  FMasterFile = nullptr;
  FRootDir = nullptr;
  FHeaderSlot = nullptr;
  FHost->CloseFile(FHandle);
  FHandle = -1;
  // Only the first error is raised, after every resource has been freed.
  if (first) std::rethrow_exception(first);
}

// ---------------------------------------------------------------------------
// TKxCompoundFileIntf: settings, handles, open and close

TKxCompoundFileIntf::TKxCompoundFileIntf(const String& FileName) : FFileName(FileName) {}

TKxCompoundFileIntf::~TKxCompoundFileIntf() {
  try {
    if (FCompoundFileImpl) {
      // Begins this client never ended are ended now, so the engine's
      // critical section is left as often as it was entered.
      TKxCompoundFileImpl* engine = FCompoundFileImpl;
      // The counts are copied under the section; each End below then leaves the section once,
      // writes before reads.
      int16_t reads, writes;
      {
        std::lock_guard guard(engine->FCriticalSection);
        const auto& c = engine->ClientOf(FClientHdl);
        reads = c.Read;
        writes = c.Write;
      }
      for (; writes > 0; --writes) engine->EndWrite(FClientHdl);
      for (; reads > 0; --reads) engine->EndRead(FClientHdl);
    }
    // Errors go to os::HandleException so none leaves the destructor.
    Close();
  } catch (const std::exception& e) {
    os::HandleException(e);
  }
}

void TKxCompoundFileIntf::CheckOpen(bool ForWrite) const {
  if (!FCompoundFileImpl) throw EInOutError(os::Format(u"Compound file \"%s\" not open.", FFileName));
  // Checks both flags: a read-only interface may share a writable engine, and it must still refuse
  // writes.
  if (ForWrite && (FReadOnly || FCompoundFileImpl->ReadOnly()))
    throw EInOutError(os::Format(u"Compound file \"%s\" not open for writing.", FFileName));
}

void TKxCompoundFileIntf::CheckClosed() const {
  if (FCompoundFileImpl) throw EInOutError(u"Compound file is already open.");
}

void TKxCompoundFileIntf::SetFileName(const String& Value) {
  CheckClosed();
  FFileName = Value;
}
void TKxCompoundFileIntf::SetReadOnly(bool Value) {
  CheckClosed();
  FReadOnly = Value;
}
void TKxCompoundFileIntf::SetExclusive(bool Value) {
  CheckClosed();
  FExclusive = Value;
}
void TKxCompoundFileIntf::SetSharedAccess(bool Value) {
  CheckClosed();
  FSharedAccess = Value;
}

int32_t TKxCompoundFileIntf::FileMode() const {
  if (FCompoundFileImpl) return FCompoundFileImpl->FileMode();
  // While closed, the mode is computed from the settings; either exclusive flag drops the sharing
  // bit.
  return (FReadOnly ? fmOpenRead : fmOpenReadWrite) | (FExclusive || FPhysicallyExclusive ? 0 : fmShareDenyNone);
}

int32_t TKxCompoundFileIntf::GetPageSize() { return FCompoundFileImpl ? FCompoundFileImpl->PageSize() : FPageSize; }

int32_t TKxCompoundFileIntf::GetLastError() {
  const int32_t code = FLastError;
  FLastError = 0;
  return code;
}

TKxVirtualFile* TKxCompoundFileIntf::FileOfHandle(int32_t Handle) const {
  // The subtraction is done in 64 bits, so a handle near INT32_MIN cannot overflow; handle 32 maps
  // to index 0.
  const int64_t index = int64_t(Handle) - kFirstHandle;
  if (index < 0 || index >= int64_t(FFileHandles.size())) return nullptr;
  return FFileHandles[size_t(index)];
}

int32_t TKxCompoundFileIntf::AddHandle(TKxVirtualFile* File) {
  ++File->FRefCount;
  FFileHandles.push_back(File);
  // Always appends, so each call gives a new number: with three handles taken, the next is 35.
  // Every handle adds one reference to the file.
  return int32_t(FFileHandles.size() - 1) + kFirstHandle;
}

void TKxCompoundFileIntf::Open() {
  if (FCompoundFileImpl) return;
  const bool exclusive = FExclusive || FPhysicallyExclusive;
  // The engine stays in a unique_ptr until Open succeeds, so a failure frees it together with its
  // client record.
  auto openNew = [&]() {
    auto engine = std::make_unique<TKxCompoundFileImpl>(FFileName, FReadOnly, exclusive);
    const int32_t client = engine->AddClient();
    engine->Open(client);  // on failure the engine, and with it the registration, is dropped
    FClientHdl = client;
    return engine;
  };
  if (FSharedAccess) {
    // The search and any new open happen under the list lock, so two interfaces opening the same
    // file at once end up on one engine.
    std::lock_guard guard(gSharedListLock);
    if (!gSharedList) throw EKxCompoundFileError(u"The database engine is not started.");
    // One engine per host file: the same device and inode, whatever the name.
    TKxOSFileSystem hostFs;
    host::FileInfo st;
    // When the host path cannot be examined, no engine matches and a new one is opened.
    if (host::PathInfo(hostFs.HostPath(FFileName), st)) {
      for (TKxCompoundFileImpl* engine : *gSharedList) {
        // A read-only engine cannot serve a writer, nor a shared one an
        // exclusive open: those get their own engine (and host handle).
        if (engine->SameFile(st.device, st.inode) && (!engine->ReadOnly() || FReadOnly) &&
            (engine->Exclusive() || !exclusive)) {
          FClientHdl = engine->AddClient();
          FCompoundFileImpl = engine;
          break;
        }
      }
    }
    if (!FCompoundFileImpl) {
      auto engine = openNew();
      gSharedList->push_back(engine.get());
      engine->FInSharedList = true;
      FCompoundFileImpl = engine.release();
    }
  } else {
    FCompoundFileImpl = openNew().release();
  }
  // The handle vector is cleared, so numbering starts at 32 again for each open.
  FPageSize = FCompoundFileImpl->PageSize();
  FFileHandles.clear();
}

void TKxCompoundFileIntf::Close() {
  if (!FCompoundFileImpl) return;
  TKxCompoundFileImpl* engine = FCompoundFileImpl;
  {
    std::lock_guard guard(engine->FCriticalSection);
    const auto& c = engine->ClientOf(FClientHdl);
    // Raising here, before any handle is released, leaves the interface unchanged.
    if (c.Read > 0 || c.Write > 0) throw EInOutError(u"Closing compound file with active lock.");
  }
  std::exception_ptr first;
  // Handles are released newest first, each under the section; the first error is kept and the
  // loop goes on.
  for (size_t i = FFileHandles.size(); i-- > 0;) {
    if (!FFileHandles[i]) continue;
    std::lock_guard guard(engine->FCriticalSection);
    TKxVirtualFile* file = FFileHandles[i];
    FFileHandles[i] = nullptr;
    try {
      engine->ReleaseFile(file);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  FFileHandles.clear();
  // The interface counts as closed from here on, whatever RemoveClient raises or hands back.
  FCompoundFileImpl = nullptr;
  std::exception_ptr closeError;
  if (engine->RemoveClient(FClientHdl, closeError)) delete engine;
  FClientHdl = 0;
  // An error from releasing a handle takes precedence over the engine's close error.
  if (!first) first = closeError;
  if (first) std::rethrow_exception(first);
}
