// The rollback log of a table: before-images of the records a transaction
// changes, so that the changes can be undone.
//
// The stored table appends an entry before each insert, update or delete it
// makes while a transaction runs; to roll back (or to recover after a
// session died in the middle of one) it reads the entries backwards, newest
// first, and reverses them. Every entry ends with its own length, so the file
// is walked from its end:
//
//   header   uint32 magic 0xE0D0C0B0, int32 0 (stops the backward walk)
//   insert   uint8 0, int32 record number, int32 5
//   update   uint8 1, int32 record number, the record as it was, int32 L
//   delete   uint8 2, int32 record number, the deleted record, int32 L
//   value    uint8 3 (Ansi bytes) or 4 (UTF-16 text), int32 field number,
//            the bytes, int32 L
//
// where L counts the entry's bytes before its closing length. An update or
// delete is followed by the memo and blob values of its record, one entry per
// value.
//
// A crash can leave the last action half written. Such a tail is never used
// to undo anything:
//  - an action and its values are written first with an invalid kind byte,
//    which is set to the real kind only once every byte of them is in place,
//    so an action whose values did not all reach the file is never complete;
//  - `Open` checks the chain of entries from the end back to the header
//    (lengths, kinds and sizes). When it does not hold and the tail is such
//    an unfinished action, the log ends before it. Damage of any other kind
//    is left where it is: reading backwards stops with an error when it gets
//    there, after the newer actions, so undoing keeps its order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/files/ZelStream.h"
#include "platform/os/OsString.h"

enum TZelTableActionKind : uint8_t { takInsert, takUpdate, takDelete, takBlob, takWideMemo };

class TZelRedoLog {
 public:
  static constexpr uint32_t kMagic = 0xE0D0C0B0;
  static constexpr int32_t kHeaderSize = 8;
  // Exclusive, read-write: one session owns its log.
  static constexpr int32_t kAccess = fmOpenReadWrite | fmShareExclusive;
  // Values of fields beyond this number are taken for damage, not data.
  static constexpr int32_t kMaxFieldNo = 32767;

  // The file system is used, not owned. The log's name is the table's file
  // name with the extension of its kind (".zelr" at level 6, ".rtr" for link
  // tables, ".tra" otherwise) in place of its own.
  TZelRedoLog(TKxFileSystem& FileSystem, int32_t RecordSize, bool LinkTable, int Level, const String& TableFileName);
  ~TZelRedoLog();
  TZelRedoLog(const TZelRedoLog&) = delete;
  TZelRedoLog& operator=(const TZelRedoLog&) = delete;

  static String LogFileName(const String& TableFileName, int Level, bool LinkTable);

  // Creates the log anew (header only); the stream's result.
  int16_t NewFile();
  // Opens an existing log for reading backwards: the stream's error when it
  // cannot be opened, -1 when it is no rollback log, else 0. The position is
  // the end of the last complete action.
  int16_t Open();
  // After an Open that answered -1: the file opened but is shorter than the
  // header, so nothing was ever logged in it (a log emptied by Clear, or
  // one whose writer died before its header was in).
  bool HeaderMissing() const { return FHeaderMissing; }
  void Close();
  // Closes and deletes the file. The file is emptied first, while it is
  // still held: between the close and the delete another session may open
  // it, and must then find nothing to undo.
  void Erase();

  // A session that writes the table again soon keeps its log file between
  // transactions instead of deleting and creating it each time. Clear ends
  // a transaction's log: the file is cut to nothing (not to its header: a
  // log of its header alone tells a recovery to rebuild the indexes) and
  // stays open, held exclusive. Restart begins the next transaction's log
  // in it, writing the header as NewFile does. Both answer 0 or the
  // stream's error; a file that failed either is to be erased.
  int16_t Clear();
  int16_t Restart();
  int32_t RecordSize() const { return FRecordSize; }

  // Append at the position; 0 or the stream's negated error.
  int16_t LogInsert(int32_t RecordNo);
  int16_t LogUpdate(int32_t RecordNo, const void* RecBuffer, const TZelBlobDataList& Blobs);
  int16_t LogDelete(int32_t RecordNo, const void* RecBuffer, const TZelBlobDataList& Blobs);

  // Buffered, appended entries stay in memory until a flush writes them
  // with the pages that hold their changes (PrepareChange into the flush's
  // group, or WritePending just before the pages where the table's files
  // keep no journals), so the file never holds an entry whose change is not
  // in the table's files as well (undoing such an entry would undo what
  // never happened). Reading backwards sees the pending entries too: a
  // rollback whose flush failed undoes them in memory, with the pages
  // that hold their changes.
  void SetBuffered(bool Value) { FBuffered = Value; }
  bool HasPending() const { return !FPending.empty(); }
  // 0, or the stream's negated error with the entries still pending and
  // the file ending where it did. A cut taken back later (CutBackLater)
  // is made first.
  int16_t WritePending();

  // The file's change that a flush group makes with the pages (see
  // TZelFlushGroup::AddFileWrite): nothing, the kind byte of the pending
  // block's first action (the block itself is written by PrepareChange
  // with that byte unfinished, so until the group commits the log ends
  // before it), or after a CutBackLater the whole new tail and the size.
  // The kind byte comes with the size at the block's end: a block written
  // ahead for a group that failed may have been longer, and what it left
  // behind must not chain onto the log.
  struct TChange {
    int64_t Position = 0;
    std::vector<uint8_t> Bytes;
    int64_t NewSize = -1;
    // The bytes complete a block PrepareChange wrote ahead (which must be
    // on the disk before the group where flushes wait for it).
    bool WrittenAhead = false;
    bool Empty() const { return Bytes.empty() && NewSize < 0; }
  };
  // 0, or the stream's negated error (the entries stay pending).
  int16_t PrepareChange(TChange& Change);
  // The group made the change: the pending entries count as written.
  void ChangeMade();
  // Like CutBack, but a file that holds entries past Position keeps them
  // until the next flush makes the cut with its pages (WritePending or
  // PrepareChange): an undo's log is cut exactly when the undone state
  // lands.
  void CutBackLater(int64_t Position);
  bool CutDue() const { return FCutDue; }
  // Gives up the pending entries and a cut not made yet (their pages were
  // discarded): the log is again what its file holds, and goes on behind
  // it.
  void DropUnwritten();
  int32_t Handle() const { return FLogFile->Handle(); }
  // Drops everything from Position on (a failed or taken-back append):
  // the position becomes Position and the file ends there. 0 or the
  // stream's negated error.
  int16_t CutBack(int64_t Position);
  // Makes the written entries durable on the medium.
  bool Sync();

  // Reads the action before the position, with the values logged after it,
  // and moves the position to its start; false at the header. A log that
  // cannot be read raises EZelEngine 2 (the rest of the log stays for
  // another try).
  bool ReadPriorAction();

  TZelTableActionKind LastActionKind() const { return FLastActionKind; }
  int32_t LastActionRecordNo() const { return FLastActionRecordNo; }
  const uint8_t* LastActionRecBuffer() const { return FLastActionRecBuffer.data(); }
  // Indexed by field number - 1; entries of fields without a value read
  // since the log was opened have field number 0. Not cleared between
  // actions: the reader takes the fields its action's table has.
  const TZelBlobDataList& LastActionBlobs() const { return FLastActionBlobs; }

  // When set, record images and values are stored encrypted (lengths and
  // kinds stay plain, so the walk works): the before-images of an encrypted
  // table do not reach the disk in clear. Not owned.
  void SetEncryption(TZelEncryption* Value) { FEncryption = Value; }
  TZelEncryption* Encryption() const { return FEncryption; }

  const String& FileName() const { return FFileName; }
  // The file's canonical host path, for flush groups that replay the log's
  // changes by path. Looked up once by the table and kept with the log:
  // the file stays open under that path while the log object lives, also
  // between transactions.
  const std::string& HostPath() const { return FHostPath; }
  void SetHostPath(std::string Value) { FHostPath = std::move(Value); }
  int64_t Position() const { return FPosition; }

 private:
  // One entry's fields, as found before an end position.
  struct EntryHead {
    int64_t start = 0;
    uint8_t kind = 0;
    int32_t number = 0;
    int32_t length = 0;  // L
  };

  int16_t LogRecordAction(TZelTableActionKind Kind, int32_t RecordNo, const void* RecBuffer,
                          const TZelBlobDataList& Blobs);
  // Appends one entry at Position, which moves past it; 0 or the stream's
  // negated error.
  int16_t AppendEntry(int64_t& Position, uint8_t Kind, int32_t Number, const void* Data, int32_t Size);
  // The entry that ends at End, when its length, kind and sizes hold.
  bool EntryBefore(int64_t End, EntryHead& Entry);
  bool ChainHolds(int64_t End);
  int64_t LastCompleteEnd(int64_t Size);
  void ReadData(int64_t Position, void* Buffer, int32_t Size);
  // Size bytes of the log at Position: from the file below the pending
  // entries, from memory within them; false when they cannot be read.
  bool ReadAt(int64_t Position, void* Buffer, int32_t Size);

  TKxFileSystem& FFileSystem;  // not owned
  std::unique_ptr<TKxFileSystemZelStream> FLogFile;
  String FFileName;
  int32_t FRecordSize;
  int64_t FPosition = 0;
  TZelTableActionKind FLastActionKind = takInsert;
  int32_t FLastActionRecordNo = 0;
  std::vector<uint8_t> FLastActionRecBuffer;
  TZelBlobDataList FLastActionBlobs;
  TZelEncryption* FEncryption = nullptr;  // not owned
  std::vector<uint8_t> FEntryBuffer;
  bool FBuffered = false;
  // Entries appended but not yet written; they start at FWritten.
  std::vector<uint8_t> FPending;
  int64_t FWritten = 0;
  // The file still holds entries past FWritten that a flush is to cut;
  // they end at FFileEnd.
  bool FCutDue = false;
  int64_t FFileEnd = 0;
  bool FHeaderMissing = false;
  std::string FHostPath;
};
