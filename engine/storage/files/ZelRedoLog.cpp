#include "engine/storage/files/ZelRedoLog.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/foundation/KxMemory.h"

namespace {

constexpr int32_t kEntryHeadSize = 5;   // kind and number
constexpr int32_t kEntryOverhead = 9;   // kind, number and closing length
// The kind byte of an action whose entries are still being written.
constexpr uint8_t kUnfinished = 0xFF;
// How much of a torn tail is looked at in one read while the last complete
// end is searched.
constexpr int64_t kScanWindow = 64 * 1024;

TZelLowFileRights Rights(std::initializer_list<TZelLowFileRight> rights) {
  TZelLowFileRights set = 0;
  for (TZelLowFileRight r : rights) set = TZelLowFileRights(set | (1u << r));
  return set;
}

}  // namespace

TZelRedoLog::TZelRedoLog(TKxFileSystem& FileSystem, int32_t RecordSize, bool LinkTable, int Level,
                         const String& TableFileName)
    : FFileSystem(FileSystem),
      FLogFile(std::make_unique<TKxFileSystemZelStream>(FileSystem)),
      FFileName(LogFileName(TableFileName, Level, LinkTable)),
      FRecordSize(std::max<int32_t>(RecordSize, 0)),
      FLastActionRecBuffer(size_t(FRecordSize)) {}

TZelRedoLog::~TZelRedoLog() { Close(); }

String TZelRedoLog::LogFileName(const String& TableFileName, int Level, bool LinkTable) {
  String dir, base, ext;
  SplitFileName(TableFileName, dir, base, ext);
  const char16_t* extension = Level == 6 ? u".zelr" : LinkTable ? u".rtr" : u".tra";
  return dir + base + extension;
}

int16_t TZelRedoLog::NewFile() {
  const int16_t result =
      FLogFile->Rewrite(FFileName, kAccess, Rights({lfrReadUser, lfrWriteUser, lfrReadGroup, lfrWriteGroup}));
  if (result != 0) return result;
  return Restart();
}

int16_t TZelRedoLog::Restart() {
  uint8_t header[kHeaderSize];
  TKxMemory::WriteUInt32(header, 0, kMagic);
  TKxMemory::WriteInt32(header, 4, 0);
  FPosition = 0;
  FCutDue = false;
  const int16_t written = FLogFile->WriteNBytes(kHeaderSize, header, false, 0);
  if (written == 0) FPosition = kHeaderSize;
  FWritten = FPosition;
  FPending.clear();
  return written;
}

int16_t TZelRedoLog::Clear() {
  FPending.clear();
  FCutDue = false;
  FPosition = FWritten = 0;
  return FLogFile->Cut(0);
}

int16_t TZelRedoLog::Open() {
  FHeaderMissing = false;
  const int16_t result = FLogFile->Reset(FFileName, kAccess);
  if (result != 0) return result;
  const int64_t fileSize = FLogFile->Size();
  if (fileSize < 0) return int16_t(fileSize);
  if (fileSize < kHeaderSize) {
    FHeaderMissing = true;
    return -1;
  }
  uint8_t magic[4];
  if (FLogFile->ReadNBytes(4, magic, false, 0) != 0 || TKxMemory::ReadUInt32(magic, 0) != kMagic) return -1;
  FPosition = LastCompleteEnd(fileSize);
  FWritten = FPosition;
  FPending.clear();
  return 0;
}

void TZelRedoLog::Close() { FLogFile->Close(); }

void TZelRedoLog::Erase() {
  if (FLogFile->IsOpen()) Clear();
  FPending.clear();
  FLogFile->Close();
  FLogFile->Erase();
}

// ---------------------------------------------------------------------------
// Writing

int16_t TZelRedoLog::AppendEntry(int64_t& Position, uint8_t Kind, int32_t Number, const void* Data, int32_t Size) {
  const int32_t entrySize = kEntryOverhead + Size;
  FEntryBuffer.resize(size_t(entrySize));
  uint8_t* b = FEntryBuffer.data();
  b[0] = Kind;
  TKxMemory::WriteInt32(b, 1, Number);
  if (Size > 0) {
    std::memcpy(b + kEntryHeadSize, Data, size_t(Size));
    if (FEncryption != nullptr) FEncryption->EncryptBlock(b + kEntryHeadSize, Size);
  }
  TKxMemory::WriteInt32(b, kEntryHeadSize + Size, kEntryHeadSize + Size);
  if (FBuffered) {
    FPending.insert(FPending.end(), b, b + entrySize);
    Position += entrySize;
    return 0;
  }
  const int16_t result = FLogFile->WriteNBytes(entrySize, b, false, Position);
  if (result == 0) Position += entrySize;
  return result;
}

int16_t TZelRedoLog::LogRecordAction(TZelTableActionKind Kind, int32_t RecordNo, const void* RecBuffer,
                                     const TZelBlobDataList& Blobs) {
  // The action goes in with an invalid kind; only when it and all its values
  // are written does it get its real one. A crash in between leaves an
  // action that the walk refuses instead of one with values missing.
  int64_t end = FPosition;
  const int32_t imageSize = Kind == takInsert ? 0 : FRecordSize;
  if (int16_t r = AppendEntry(end, kUnfinished, RecordNo, RecBuffer, imageSize)) return r;
  if (Kind != takInsert) {
    std::vector<uint8_t> wide;
    for (const TZelBlobData& blob : Blobs) {
      if (blob.FieldNo <= 0) continue;
      if (blob.FieldNo > kMaxFieldNo) return -zsWriteFailed;  // the reader would refuse it
      int16_t r;
      if (!blob.WideData.empty()) {
        if (blob.WideData.size() > size_t(std::numeric_limits<int32_t>::max() - kEntryOverhead) / 2) return -zsWriteFailed;
        wide.resize(blob.WideData.size() * 2);
        for (size_t i = 0; i < blob.WideData.size(); ++i) TKxMemory::WriteUInt16(wide.data(), 2 * i, blob.WideData[i]);
        r = AppendEntry(end, takWideMemo, blob.FieldNo, wide.data(), int32_t(wide.size()));
      } else {
        if (blob.AnsiData.size() > size_t(std::numeric_limits<int32_t>::max() - kEntryOverhead)) return -zsWriteFailed;
        r = AppendEntry(end, takBlob, blob.FieldNo, blob.AnsiData.data(), int32_t(blob.AnsiData.size()));
      }
      if (r != 0) return r;
    }
  }
  const uint8_t kind = Kind;
  if (FBuffered) {
    FPending[size_t(FPosition - FWritten)] = kind;
  } else if (int16_t r = FLogFile->WriteNBytes(1, &kind, false, FPosition)) {
    return r;
  }
  FPosition = end;
  return 0;
}

int16_t TZelRedoLog::WritePending() {
  if (FCutDue) {
    if (int16_t r = FLogFile->Cut(FWritten)) return r;
    FCutDue = false;
  }
  if (FPending.empty()) return 0;
  // The same rule as for one action: the block goes in with its first
  // action unfinished, which gets its kind once every byte is in place, so
  // a torn block ends the log before it.
  const uint8_t kind = FPending[0];
  FPending[0] = kUnfinished;
  int16_t r = FLogFile->WriteNBytes(int32_t(FPending.size()), FPending.data(), false, FWritten);
  FPending[0] = kind;
  if (r == 0) r = FLogFile->WriteNBytes(1, &kind, false, FWritten);
  if (r != 0) {
    // What did reach the file goes again; the entries stay pending.
    FLogFile->Cut(FWritten);
    return r;
  }
  FWritten += int64_t(FPending.size());
  FPending.clear();
  return 0;
}

int16_t TZelRedoLog::PrepareChange(TChange& Change) {
  Change = TChange();
  Change.Position = FWritten;
  if (FCutDue) {
    // The file past FWritten holds entries that count until the group
    // lands: the new tail cannot go there before; it goes with the group.
    Change.Bytes = FPending;
    Change.NewSize = FWritten + int64_t(FPending.size());
    return 0;
  }
  if (FPending.empty()) return 0;
  // Behind the file's end, so nothing that counts is overwritten; with its
  // first kind unfinished the block is no part of the log until the group
  // sets it.
  const uint8_t kind = FPending[0];
  FPending[0] = kUnfinished;
  const int16_t r = FLogFile->WriteNBytes(int32_t(FPending.size()), FPending.data(), false, FWritten);
  FPending[0] = kind;
  if (r != 0) {
    FLogFile->Cut(FWritten);
    return r;
  }
  Change.Bytes.assign(1, kind);
  Change.WrittenAhead = true;
  Change.NewSize = FWritten + int64_t(FPending.size());
  return 0;
}

void TZelRedoLog::ChangeMade() {
  FWritten += int64_t(FPending.size());
  FPending.clear();
  FCutDue = false;
}

void TZelRedoLog::CutBackLater(int64_t Position) {
  if (Position < kHeaderSize) Position = kHeaderSize;
  if (Position >= FWritten) {
    CutBack(Position);
    return;
  }
  if (!FCutDue) FFileEnd = FWritten;
  FPosition = Position;
  FPending.clear();
  FWritten = Position;
  FCutDue = true;
}

void TZelRedoLog::DropUnwritten() {
  FPending.clear();
  if (FCutDue) FWritten = FFileEnd;
  FCutDue = false;
  FPosition = FWritten;
}

int16_t TZelRedoLog::LogInsert(int32_t RecordNo) { return LogRecordAction(takInsert, RecordNo, nullptr, {}); }

int16_t TZelRedoLog::LogUpdate(int32_t RecordNo, const void* RecBuffer, const TZelBlobDataList& Blobs) {
  return LogRecordAction(takUpdate, RecordNo, RecBuffer, Blobs);
}

int16_t TZelRedoLog::LogDelete(int32_t RecordNo, const void* RecBuffer, const TZelBlobDataList& Blobs) {
  return LogRecordAction(takDelete, RecordNo, RecBuffer, Blobs);
}

int16_t TZelRedoLog::CutBack(int64_t Position) {
  if (Position < kHeaderSize) Position = kHeaderSize;
  FPosition = Position;
  if (Position >= FWritten) {
    FPending.resize(size_t(Position - FWritten));
    // Unbuffered, a failed append may have left bytes past the end.
    return FBuffered ? 0 : FLogFile->Cut(Position);
  }
  FPending.clear();
  FWritten = Position;
  FCutDue = false;
  return FLogFile->Cut(Position);
}

bool TZelRedoLog::Sync() {
  return FLogFile->IsOpen() && FFileSystem.SyncFile(FLogFile->Handle());
}

// ---------------------------------------------------------------------------
// Reading backwards

bool TZelRedoLog::EntryBefore(int64_t End, EntryHead& Entry) {
  if (End - 4 < kHeaderSize + kEntryHeadSize) return false;
  uint8_t b[kEntryHeadSize];
  if (!ReadAt(End - 4, b, 4)) return false;
  const int32_t length = TKxMemory::ReadInt32(b, 0);
  if (length < kEntryHeadSize || End - 4 - length < kHeaderSize) return false;
  const int64_t start = End - 4 - length;
  if (!ReadAt(start, b, kEntryHeadSize)) return false;
  Entry.start = start;
  Entry.kind = b[0];
  Entry.number = TKxMemory::ReadInt32(b, 1);
  Entry.length = length;
  const int32_t dataSize = length - kEntryHeadSize;
  switch (Entry.kind) {
    case takInsert: return dataSize == 0;
    case takUpdate:
    case takDelete: return dataSize == FRecordSize;
    case takBlob: return Entry.number >= 1 && Entry.number <= kMaxFieldNo;
    case takWideMemo: return Entry.number >= 1 && Entry.number <= kMaxFieldNo && dataSize % 2 == 0;
    default: return false;  // an unfinished action among them
  }
}

bool TZelRedoLog::ChainHolds(int64_t End) {
  // Values belong to the update or delete before them.
  bool valuesPending = false;
  while (End > kHeaderSize) {
    EntryHead entry;
    if (!EntryBefore(End, entry)) return false;
    if (entry.kind >= takBlob) {
      valuesPending = true;
    } else {
      if (entry.kind == takInsert && valuesPending) return false;
      valuesPending = false;
    }
    End = entry.start;
  }
  return End == kHeaderSize && !valuesPending;
}

int64_t TZelRedoLog::LastCompleteEnd(int64_t Size) {
  if (Size <= kHeaderSize) return std::min<int64_t>(Size, kHeaderSize);
  if (ChainHolds(Size)) return Size;
  // A tail from which the walk fails. Torn by a crash, it is an action
  // that never got its kind: it starts with the unfinished mark right after
  // the last complete action. Positions are ruled out by that byte and the
  // length before them, looked at in a window read once; only the rest are
  // walked. Damage anywhere else is no torn tail: the end stays where it is
  // and reading stops with an error when it gets there, so that no action
  // is ever undone before the newer ones.
  std::vector<uint8_t> window;
  int64_t windowStart = Size;
  for (int64_t end = Size - 1; end >= kHeaderSize; --end) {
    if (end - 4 < windowStart) {
      const int64_t windowEnd = end + 1;
      windowStart = std::max<int64_t>(0, windowEnd - kScanWindow);
      window.resize(size_t(windowEnd - windowStart));
      if (FLogFile->ReadNBytes(int32_t(window.size()), window.data(), false, windowStart) != 0) return Size;
    }
    if (window[size_t(end - windowStart)] != kUnfinished) continue;
    if (end > kHeaderSize) {
      const int32_t length = TKxMemory::ReadInt32(window.data(), size_t(end - 4 - windowStart));
      if (length < kEntryHeadSize || end - 4 - length < kHeaderSize) continue;
    }
    if (ChainHolds(end)) return end;
  }
  return Size;
}

bool TZelRedoLog::ReadAt(int64_t Position, void* Buffer, int32_t Size) {
  auto* bytes = static_cast<uint8_t*>(Buffer);
  // Unbuffered, every entry is in the file (and FWritten stays behind).
  const int64_t pendingAt = FPending.empty() ? std::numeric_limits<int64_t>::max() : FWritten;
  if (Position < pendingAt) {
    const int32_t fromFile = int32_t(std::min<int64_t>(Size, pendingAt - Position));
    if (FLogFile->ReadNBytes(fromFile, bytes, false, Position) != 0) return false;
    Position += fromFile;
    bytes += fromFile;
    Size -= fromFile;
  }
  if (Size <= 0) return true;
  // Past the written part: the pending entries, from memory.
  const int64_t offset = Position - pendingAt;
  if (offset + Size > int64_t(FPending.size())) return false;
  std::memcpy(bytes, FPending.data() + offset, size_t(Size));
  return true;
}

void TZelRedoLog::ReadData(int64_t Position, void* Buffer, int32_t Size) {
  if (Size <= 0) return;
  if (!ReadAt(Position, Buffer, Size)) RaiseEngineError(zel::err::kReadFile, FFileName);
  if (FEncryption != nullptr) FEncryption->DecryptBlock(Buffer, Size);
}

bool TZelRedoLog::ReadPriorAction() {
  for (;;) {
    if (FPosition <= kHeaderSize) return false;
    EntryHead entry;
    if (!EntryBefore(FPosition, entry)) RaiseEngineError(zel::err::kReadFile, FFileName);
    const int64_t data = entry.start + kEntryHeadSize;
    const int32_t dataSize = entry.length - kEntryHeadSize;
    FLastActionKind = TZelTableActionKind(entry.kind);
    FLastActionRecordNo = entry.number;
    switch (entry.kind) {
      case takBlob:
      case takWideMemo: {
        if (FLastActionBlobs.size() < size_t(entry.number)) FLastActionBlobs.resize(size_t(entry.number));
        TZelBlobData& blob = FLastActionBlobs[size_t(entry.number - 1)];
        blob.FieldNo = entry.number;
        std::vector<uint8_t> bytes(static_cast<size_t>(dataSize));
        ReadData(data, bytes.data(), dataSize);
        if (entry.kind == takBlob) {
          blob.AnsiData.assign(bytes.begin(), bytes.end());
          blob.WideData.clear();
        } else {
          blob.WideData.resize(size_t(dataSize / 2));
          for (size_t i = 0; i < blob.WideData.size(); ++i) blob.WideData[i] = TKxMemory::ReadUInt16(bytes.data(), 2 * i);
          blob.AnsiData.clear();
        }
        break;
      }
      case takUpdate:
      case takDelete: ReadData(data, FLastActionRecBuffer.data(), dataSize); break;
      default: break;
    }
    FPosition = entry.start;
    if (entry.kind <= takDelete) return true;
  }
}
