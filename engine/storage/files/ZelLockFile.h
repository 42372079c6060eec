// How several sessions, in one process or in many, share a table: its lock
// file and its move file.
//
// The lock file lies next to the table. A 30-byte header holds the table's
// lock counters and its change count; after it comes one 56-byte slot per
// session with the session's id, name, the table lock it holds, the lock it
// waits for and the record it edits. Three kinds of byte-range lock carry the
// protocol:
//  - bytes 0-3 are the header mutex: a session reads or changes the header
//    and the slots only while it holds them, so it always works on fresh
//    data;
//  - the last byte of each slot is its liveness byte, locked by the owning
//    session for as long as it is logged in. Locks die with their process,
//    so a slot whose byte can be locked by anyone else belongs to a session
//    that died without logging out; the sweep (`CheckSessions`) frees such
//    slots and counts the table locks again from the live ones;
//  - table locks (read, upgrade, write) are not byte locks but counters in
//    the header, granted by whoever holds the mutex. A session that waits for
//    the write lock is counted as a waiting writer, and no new reader is let
//    in while one waits, so writers are not starved by a stream of readers.
//
// Every release of an upgrade or write lock raises the header's change
// count; so does the sweep that frees a dead session's lock (the release
// that never came) and a logout that gives one up. A session compares it
// with the count it has seen to learn that another session changed the
// table and it must reload (`CheckUpdate`). A release (and a logout)
// writes the header before the session's slot: killed between, it leaves
// the change counted and a dead slot that still names the lock, which the
// sweep frees as released. Whether a dead session's lock was released is
// the header's to say: a lock it counts that no live slot holds never was
// (a kill under the lock, or between the slot and the header of a release
// written in the opposite order). The rule behind every order: what frees
// (a release, the end of a wait) reaches the header first, what takes (a
// grant, a wait) the slot first, so a session killed between its writes
// leaves no count that only a sweep could free. The header is what the
// others go by: a change of our own lock whose write fails puts back what
// we held, slot and header (counted again from the live slots); where that
// fails too, we take the lower of the two locks and set our slot right at
// our next call.
//
// The move file is a log of record moves (a deletion fills the hole with the
// last record); each session reads the moves made after it logged in. The
// moves of a write lock gather in memory and reach the file in one write:
// others read them only once they have a lock, so after ours is released.
// The table hands them to the flush that writes the pages which made them,
// so that they land together (see PendingMoves).
//
// A session that holds the write lock edits without the mutex. Nobody else
// can take a record lock then (the write lock refuses it), nor move a record
// (that needs the write lock), so the other sessions' edited records can only
// go, never come: they are read once, at the first record lock or move under
// the write lock, and a record found among them is asked for through the
// file as always. Our own slot keeps the record we edited last in the file;
// the record we edit now lives in memory and reaches the slot with the next
// write of the slot, at the latest when the write lock is released. Until
// then nobody can ask for a record lock, so nobody can see the difference
// (only the lock information of other sessions shows the older record).
//
// Waits are short sleeps of the process-wide lock wait step
// (ZelLockWaitSettings). The mutex is waited for without limit, a table lock
// for the try count, a record lock for one more step. Only a lock that
// another handle holds is waited for: a lock call that fails for any other
// reason raises engine error 109.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/files/ZelStream.h"
#include "platform/os/OsString.h"

enum TZelTableLockType : uint8_t { tltNone, tltRead, tltUpgrade, tltWrite };

// The lock-file header, as last read (30 bytes in the file, little-endian,
// packed, in this order).
struct TZelTableLockData {
  uint32_t Tag = 0;
  int16_t Version = 0;
  int64_t ChangeCount = 0;   // raised whenever an upgrade or write lock is released (or swept)
  int16_t IndexCount = 0;    // the table's index count, kept for the table
  int16_t ReadLocks = 0;     // sessions holding a read lock
  int16_t UpgradeLocks = 0;  // 0 or 1
  int16_t WriteLocks = 0;    // 0 or 1
  int16_t LockWaiters = 0;   // sessions waiting for a table lock
  int16_t WriteWaiters = 0;  // sessions waiting for the write lock
  int16_t ItemCount = 0;     // slots in the file
  int16_t SessionCount = 0;  // sessions logged in
  bool operator==(const TZelTableLockData&) const = default;
};

// One session slot (56 bytes in the file). Slots are read and written as
// their first 55 bytes: the 56th is the liveness byte, which its owner keeps
// locked, so only the owner writes it, once, at login.
struct TZelSessionLockData {
  int64_t Id = 0;       // the session's id; 0 = free slot
  AnsiString Name;      // up to 40 characters (a length byte and 40 bytes)
  uint8_t TableLock = tltNone;
  uint8_t DesiredLock = tltNone;  // the lock waited for, 0 when not waiting
  int32_t EditRecNo = 0;          // the record locked for editing, 0 when none
  uint8_t VitalSign = 0;          // 255 in a slot in use
};

// One slot as `GetLockInfo` reports it.
struct TZelTableUserInfo {
  String SessionName;
  int32_t SessionId = 0;  // low 32 bits
  bool InUse = false;
  int32_t TableLock = 0;  // 0 none, 1 read, 2 upgrade, -1 write
  int32_t Reserved = 0;
  int32_t EditRecNo = 0;
};

struct TZelTableUsage {
  int32_t ItemCount = 0;
  int32_t UserCount = 0;
  int32_t ReadCount = 0;
  int32_t UpgradeCount = 0;
  int32_t WriteCount = 0;
  int32_t WaitCount = 0;
  int32_t WaitWriteCount = 0;
  int32_t UpdateCount = 0;  // low 32 bits of the change count
  std::vector<TZelTableUserInfo> UserInfo;  // one per slot, at most kMaxUserInfo
};

// Called when the sweep found sessions that died; the table rechecks its
// state (and undoes what a dead session left half done). It runs after the
// operation that swept has left the header mutex, with the operation's
// outcome already in place.
using TZelNetHijackEvent = std::function<void()>;
using TZelNetCheckRollback = std::function<void()>;

class TZelLockFile {
 public:
  static constexpr uint32_t kTag = 0x834BCF55;
  static constexpr int16_t kVersion = 7;
  static constexpr int32_t kHeaderSize = 30;
  static constexpr int32_t kSlotSize = 56;
  static constexpr int32_t kSlotDataSize = 55;  // all but the liveness byte
  static constexpr int32_t kMaxNameLength = 40;
  static constexpr int32_t kMaxUserInfo = 1000;
  // Open mode of both files: read-write, shared with everybody.
  static constexpr int32_t kShareMode = fmOpenReadWrite | fmShareDenyNone;

  // The file system is used, not owned, and must outlive the object.
  explicit TZelLockFile(TKxFileSystem& FileSystem);
  ~TZelLockFile();  // logs out; errors are dropped
  TZelLockFile(const TZelLockFile&) = delete;
  TZelLockFile& operator=(const TZelLockFile&) = delete;

  // File names from the table's path without extension: level 6 tables,
  // link tables and all others have their own extensions.
  static String LockFileName(const String& TablePath, int Level, bool LinkTable);
  static String MoveFileName(const String& TablePath, int Level, bool LinkTable);

  // Opens (creating when missing) the lock file, takes a slot and locks its
  // liveness byte, then opens the move file. Raises EZelEngine 115 when the
  // lock file cannot be created, 185 when it is not a lock file of this
  // kind, 106 for any other failure; a failed login leaves nothing behind.
  void LogIn(const String& TablePath, int Level, bool LinkTable);
  // Frees the slot and closes both files; the last session deletes them.
  // Files are closed even when something fails; the first error is raised.
  void LogOut();
  bool IsLoggedIn() const { return FSessionDataPos >= 0; }

  // True when granted. Refused requests wait (unless Immediate) up to the
  // try count, then sweep dead sessions and try once more.
  bool LockTable(TZelTableLockType From, TZelTableLockType To, bool Immediate);
  // Releases From and takes To (never tltWrite) without waiting.
  void UnlockTable(TZelTableLockType From, TZelTableLockType To);
  // UnlockTable, but only when some session waits; true when done.
  bool UnlockTableIfRequired(TZelTableLockType From, TZelTableLockType To);

  // The edit lock of one record: refused while another session edits it or
  // holds the write lock. Tries twice, then sweeps and tries once more.
  bool LockRecord(int32_t RecordNo);
  void UnlockRecord(int32_t RecordNo);
  // A record moved: every session's edit lock on From now names To.
  void SwitchRecordLock(int32_t From, int32_t To);
  int32_t GetLockedRecord() const { return FSessionLockData.EditRecNo; }
  // True while this session holds the write lock: record locks and moves
  // are then settled in memory (see above).
  bool HoldsWriteLock() const { return FTableLock == tltWrite && FSessionDataPos >= 0; }

  // Sweeps, then true when this is the only session left: the header mutex
  // then stays held (everyone else waits) until UnlockExclusive. Any failure
  // answers false.
  bool LockExclusive();
  void UnlockExclusive();

  // True when another session changed the table since this one last saw it.
  bool CheckUpdate();
  int64_t GetTableChangeCount() const { return FTableLockData.ChangeCount; }
  int16_t GetTableIndexCount() const { return FTableLockData.IndexCount; }
  int16_t GetSessionCount() const { return FTableLockData.SessionCount; }
  int32_t GetTableRecordCount() const { return 0; }
  void WriteIndexCount(int16_t Count);
  int16_t ReadLockWaiters();
  void GetLockInfo(TZelTableUsage& Usage);

  // Appends the move (From -> To); this session has seen it. Under the
  // write lock the move waits in memory until the table's flush takes it,
  // or WritePendingMoves.
  void AddRecordMove(int32_t From, int32_t To);
  // Writes the moves waiting in memory. Done at the latest when the write
  // lock is released or the session logs out. Raises EZelEngine on a failed
  // write, keeping the moves for a retry.
  void WritePendingMoves();
  // The moves waiting in memory and where they go in the move file: a flush
  // that writes them with its pages, as one step, calls PendingMovesLanded
  // once that step is made (until then they stay, for the next try).
  const std::vector<uint8_t>& PendingMoves() const { return FPendingMoves; }
  int64_t PendingMovesAt() const { return FMoveEnd; }
  void PendingMovesLanded();
  // The move file's handle, file system and name, for such a flush.
  int32_t MoveFileHandle() const;
  TKxFileSystem& MoveFileSystem() const { return *FFileSystem; }
  const String& MoveFilePath() const { return FMoveFileName; }
  // The flush's host path of the move file, looked up once: empty when the
  // moves cannot go with the pages (set by the table, see PendingMoves).
  bool MoveHostPathKnown() const { return FMoveHostPathKnown; }
  const std::string& MoveHostPath() const { return FMoveHostPath; }
  void SetMoveHostPath(std::string Path) {
    FMoveHostPath = std::move(Path);
    FMoveHostPathKnown = true;
  }
  // A mark in the waiting moves, and the cut back to it: the moves of
  // changes that were discarded before they reached any file go with them.
  size_t PendingMovesMark() const { return FPendingMoves.size(); }
  void CutPendingMoves(size_t Mark);
  // Moves the read position to the file's end: for a session whose state
  // was read after every move in the file (an open).
  void SkipRecordMoves();
  // The next move another session made since this one last read; false when
  // there is none.
  bool ReadRecordMove(int32_t& From, int32_t& To);

  int64_t SessionId() const { return FSessionId; }
  void SetSessionId(int64_t Value) { FSessionId = Value; }
  const String& SessionName() const { return FSessionName; }
  void SetSessionName(const String& Value) { FSessionName = Value; }
  int64_t SessionChangeCount() const { return FChangeCount; }
  void SetSessionChangeCount(int64_t Value) { FChangeCount = Value; }
  TZelTableLockType TableLock() const { return FTableLock; }
  const TZelNetHijackEvent& OnHijack() const { return FOnHijack; }
  void SetOnHijack(TZelNetHijackEvent Value) { FOnHijack = std::move(Value); }
  // Kept for the table; the lock file never calls it.
  const TZelNetCheckRollback& OnCheckRollback() const { return FOnCheckRollback; }
  void SetOnCheckRollback(TZelNetCheckRollback Value) { FOnCheckRollback = std::move(Value); }

  const String& FileName() const { return FLockFileName; }

 private:
  class Entered;

  // The header mutex, nested. Waits while another session holds it; a lock
  // call that fails otherwise raises EZelEngine 109.
  void WaitForMutex();
  // HeaderOnly leaves the own slot as last read: for callers that use the
  // header alone.
  void Enter(bool HeaderOnly = false);
  void Leave();
  void WaitStep();

  void ReadHeader();
  void WriteHeader();
  void ReadSlot(int32_t Index, TZelSessionLockData& Slot);
  void WriteSlot(int32_t Index, const TZelSessionLockData& Slot, bool WithVitalSign = false);
  void ReadOwnSlot();
  void WriteOwnSlot();
  static int64_t SlotOffset(int32_t Index) { return kHeaderSize + int64_t(Index) * kSlotSize; }

  bool TryLockTable(TZelTableLockType From, TZelTableLockType To);
  // A refused request that waits: counted as waiting, tries until the try
  // count runs out, sweeps, stops waiting; true when granted.
  bool WaitForTableLock(Entered& entered, TZelTableLockType From, TZelTableLockType To);
  // Ends the wait for To in the file; when Granted (TryLockTable gave the
  // lock in memory, From given up for it) takes the lock too.
  void StopWaiting(TZelTableLockType From, TZelTableLockType To, bool Granted);
  // Where a change of our own lock started from.
  struct OwnLockStart {
    int64_t Seen;   // the change count we had seen
    int64_t Count;  // the header's change count
  };
  OwnLockStart StartOwnChange() const;
  // After a write of the lock file failed inside a change of our own lock
  // (inside the mutex): we hold Lock, not waiting, and the file is made to
  // say so, our entry written and the header counted again from the live
  // entries. False when that fails too: the repair is then due at the
  // next Enter.
  bool Settle(TZelTableLockType Lock, const OwnLockStart& Start);
  static void DropLockCount(TZelTableLockData& Header, TZelTableLockType Lock);
  bool TryLockRecord(int32_t RecordNo);
  // Under the write lock: whether another session may hold a lock on this
  // record as far as the records read at the first lock show; unknown
  // counts as maybe.
  bool OthersMayEdit(int32_t RecordNo) const;
  void RememberOtherEdits(std::vector<int32_t> Records);
  void SetTableLock(TZelTableLockType Lock);
  void ReleaseTableLock(TZelTableLockType From);
  // Inside the mutex: frees the slots of dead sessions and counts again;
  // true when a slot was freed.
  bool CheckSessions();
  // Runs the hijack event held back by a sweep once the mutex is free.
  void NotifyHijack();

  // Login steps.
  void OpenLockFile();
  void TakeSlot();
  void OpenMoveFile(const String& Name);
  void CloseFiles(bool Last);

  TKxFileSystem* FFileSystem;  // not owned
  int64_t FSessionId = 0;
  String FSessionName;
  std::unique_ptr<TKxFileSystemStream> FNetFile;
  std::unique_ptr<TKxFileSystemZelStream> FMovFile;
  String FLockFileName;
  String FMoveFileName;
  int64_t FChangeCount = 0;
  TZelTableLockData FTableLockData;
  TZelTableLockType FTableLock = tltNone;
  int32_t FSessionDataPos = -1;
  TZelSessionLockData FSessionLockData;
  int64_t FMovePos = 0;  // read position in the move file
  int16_t FEntered = 0;
  // Under the write lock: the records other sessions edited when we first
  // looked (sorted), and whether our slot in the file still names an older
  // record than FSessionLockData.EditRecNo.
  std::vector<int32_t> FOtherEdits;
  bool FOtherEditsKnown = false;
  bool FOwnEditPending = false;
  int64_t FMoveEnd = -1;  // under the write lock: the move file's end once known
  // Under the write lock: moves not written yet, to go at FMoveEnd.
  std::vector<uint8_t> FPendingMoves;
  std::string FMoveHostPath;
  bool FMoveHostPathKnown = false;
  bool FHijackPending = false;
  // Our entry, or the header's count of our lock, may say something else
  // than FTableLock: a failed change could not be put back.
  bool FRepairDue = false;
  TZelNetCheckRollback FOnCheckRollback;
  TZelNetHijackEvent FOnHijack;
};
