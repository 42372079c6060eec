// Memo, blob and wide-memo columns of the accessor. A record holds only the
// first block of such a value; what the caller sets waits as a pending entry
// (one per column) until the record is posted, and reads of the record being
// edited see the pending value. Values are read whole, or moved in chunks
// between an Init, Chunk and Done call so that the call interface can stream
// them; a chunk call checks its range against the entry and copies nothing
// it does not fit.
#include <algorithm>
#include <cstring>

#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/files/ZelBlobFile.h"
#include "platform/os/OsCodePage.h"

using namespace zel;

// ---- pending entries -------------------------------------------------------------------------------

bool TZelAccessor::IsChainType(int16_t ColumnType) {
  return ColumnType == ctMemo || ColumnType == ctBlob || ColumnType == ctWideMemo;
}

bool TZelAccessor::IsChainColumn(int16_t FieldNo) const {
  return FieldNo >= 1 && FieldNo <= FRelation->GetColumnCount() && IsChainType(FRelation->GetDataType(FieldNo));
}

TZelBlobData* TZelAccessor::FindPendingBlob(int16_t FieldNo) {
  for (TZelBlobData& entry : FPendingBlobs)
    if (entry.FieldNo == FieldNo) return &entry;
  return nullptr;
}

TZelBlobData& TZelAccessor::AddPendingBlob(int16_t FieldNo) {
  if (TZelBlobData* entry = FindPendingBlob(FieldNo)) return *entry;
  auto free = std::find_if(FPendingBlobs.begin(), FPendingBlobs.end(), [](const TZelBlobData& e) { return e.FieldNo <= 0; });
  TZelBlobData& entry = free != FPendingBlobs.end() ? *free : FPendingBlobs.emplace_back();
  entry.FieldNo = FieldNo;
  entry.AnsiData.clear();
  entry.WideData.clear();
  return entry;
}

void TZelAccessor::ClearPendingBlobs() {
  ClearBlobDataList(FPendingBlobs);
  FBlobTransferFieldNo = 0;
  FBlobTransferWriting = false;
  FBlobTransferTransient = false;
  // Most calls find nothing to clear: every record added or posted comes here.
  if (FTransientBlob.FieldNo != 0 || !FTransientBlob.AnsiData.empty() || !FTransientBlob.WideData.empty())
    FTransientBlob = TZelBlobData{};
}

bool TZelAccessor::HasPendingBlob(int16_t FieldNo) const {
  if (!IsWorkRecordCurrent()) return false;
  return std::any_of(FPendingBlobs.begin(), FPendingBlobs.end(),
                     [FieldNo](const TZelBlobData& e) { return e.FieldNo == FieldNo; });
}

int16_t TZelAccessor::ReadChainValue(int16_t FieldNo, TZelBlobData& Entry) {
  if (!IsChainColumn(FieldNo)) return Services()->SetLastError(err::kBlobFieldExpected, {});
  Entry.FieldNo = FieldNo;
  Entry.AnsiData.clear();
  Entry.WideData.clear();
  if (IsWorkRecordCurrent())
    if (const TZelBlobData* pending = FindPendingBlob(FieldNo)) {
      Entry = *pending;
      // A memo reads as the memo file will give it back once posted (line
      // breaks as CR LF, the text ending at a byte 0 or 26), so that a check
      // judges the value that is stored.
      if (FRelation->GetDataType(FieldNo) == ctMemo) TZelMemoFile::AsStored(pending->AnsiData, Entry.AnsiData, false, -1);
      return 0;
    }
  ReadGuard lock(*FRelation);
  if (!lock.Ok()) return lock.Result();
  // Another session may have written the record since it was read.
  if (!IsWorkRecordCurrent() && FCurrentRecordNo > 0)
    if (const int16_t r = UpdateRecBuf(); r < 0) return r;
  const uint8_t* record = RecordPtr();
  switch (FRelation->GetDataType(FieldNo)) {
    case ctMemo:
      return std::min<int16_t>(FRelation->ReadMemoString(record, FieldNo, Entry.AnsiData, -1, false), 0);
    case ctBlob:
      return std::min<int16_t>(FRelation->ReadBlobData(record, FieldNo, Entry.AnsiData), 0);
    default:
      return std::min<int16_t>(FRelation->ReadBlobDataWide(record, FieldNo, Entry.WideData), 0);
  }
}

// ---- reading -------------------------------------------------------------------------------------

int32_t TZelAccessor::InitGetBlob(int16_t FieldNo, int32_t /*MaxSize*/, int16_t& BlobType) {
  BlobType = 0;
  FBlobTransferFieldNo = 0;
  if (!IsChainColumn(FieldNo)) return Services()->SetLastError(err::kBlobFieldExpected, {});
  const bool pending = IsWorkRecordCurrent() && FindPendingBlob(FieldNo);
  // A value read for this transfer only lives beside the pending entries,
  // so that it can never be posted with them.
  TZelBlobData& entry = pending ? *FindPendingBlob(FieldNo) : FTransientBlob;
  if (!pending)
    if (const int16_t r = ReadChainValue(FieldNo, entry); r < 0) {
      FTransientBlob = TZelBlobData{};
      return r;
    }
  int32_t size;
  switch (FRelation->GetDataType(FieldNo)) {
    case ctMemo:
      size = int32_t(entry.AnsiData.size());
      break;
    case ctBlob:
      if (entry.AnsiData.size() < 2) {
        size = 0;
      } else {
        size = int32_t(entry.AnsiData.size()) - 2;
        BlobType = int16_t(uint8_t(entry.AnsiData[0]) | (uint8_t(entry.AnsiData[1]) << 8));
      }
      break;
    default:
      size = int32_t(entry.WideData.size() * 2);
  }
  if (size < 1) {
    if (!pending) FTransientBlob = TZelBlobData{};
    return size;
  }
  FBlobTransferFieldNo = FieldNo;
  FBlobTransferWriting = false;
  FBlobTransferTransient = !pending;
  return size;
}

namespace {

// Bytes of an entry a chunk of its column reaches (a blob's 2-byte type is
// not part of its value) and where they start.
struct ChunkArea {
  uint8_t* Bytes;
  int64_t Size;
};

ChunkArea AreaOf(TZelBlobData& Entry, int16_t ColumnType) {
  if (ColumnType == ctWideMemo)
    return {reinterpret_cast<uint8_t*>(Entry.WideData.data()), int64_t(Entry.WideData.size()) * 2};
  auto* bytes = reinterpret_cast<uint8_t*>(Entry.AnsiData.data());
  if (ColumnType == ctBlob) {
    const int64_t size = int64_t(Entry.AnsiData.size()) - 2;
    return {bytes + 2, std::max<int64_t>(size, 0)};
  }
  return {bytes, int64_t(Entry.AnsiData.size())};
}

// Start, as the column counts it, as a byte offset: a wide memo's chunks
// start on a character.
int64_t ChunkOffset(int32_t Start, int16_t ColumnType) {
  return ColumnType == ctWideMemo ? int64_t(Start / 2) * 2 : int64_t(Start);
}

}  // namespace

int16_t TZelAccessor::GetBlobChunk(int32_t Start, int32_t Size, void* Data) {
  if (FBlobTransferFieldNo <= 0 || FBlobTransferWriting)
    return Services()->SetLastError(err::kInvalidParameterValue, {String(u"BlobTransfer")});
  TZelBlobData* entry = FBlobTransferTransient ? &FTransientBlob : FindPendingBlob(FBlobTransferFieldNo);
  if (!entry) return Services()->SetLastError(err::kInvalidParameterValue, {String(u"BlobTransfer")});
  const int16_t type = FRelation->GetDataType(FBlobTransferFieldNo);
  const ChunkArea area = AreaOf(*entry, type);
  const int64_t offset = ChunkOffset(Start, type);
  if (Start < 0 || Size < 0 || offset + Size > area.Size || (Size > 0 && !Data))
    return Services()->SetLastError(err::kInvalidParameterValue, {String(u"Start")});
  if (Size > 0) std::memcpy(Data, area.Bytes + offset, size_t(Size));
  return 0;
}

void TZelAccessor::DoneGetBlob() {
  if (FBlobTransferTransient) FTransientBlob = TZelBlobData{};
  FBlobTransferFieldNo = 0;
  FBlobTransferTransient = false;
}

int32_t TZelAccessor::GetMemo(int16_t FieldNo, AnsiString& Data, int32_t MaxLen) {
  int16_t type = 0;
  int32_t size = InitGetBlob(FieldNo, MaxLen, type);
  if (size > 0 && MaxLen >= 0) size = std::min(size, MaxLen);
  if (size <= 0) {
    DoneGetBlob();
    Data.clear();
    return size;
  }
  Data.resize(size_t(size));
  const int16_t r = GetBlobChunk(0, size, Data.data());
  DoneGetBlob();
  if (r < 0) Data.clear();
  return r < 0 ? r : size;
}

int32_t TZelAccessor::GetBlob(int16_t FieldNo, AnsiString& Data, int32_t MaxLen) {
  int16_t type = 0;
  int32_t size = InitGetBlob(FieldNo, MaxLen, type);
  if (size <= 0 || (MaxLen >= 0 && MaxLen < 2)) {
    DoneGetBlob();
    Data.clear();
    return std::min(size, 0);
  }
  if (MaxLen >= 0) size = std::min(size, MaxLen - 2);
  Data.resize(size_t(size) + 2);
  Data[0] = char(type & 0xFF);
  Data[1] = char((type >> 8) & 0xFF);
  const int16_t r = GetBlobChunk(0, size, Data.data() + 2);
  DoneGetBlob();
  if (r < 0) Data.clear();
  return r < 0 ? r : size + 2;
}

int32_t TZelAccessor::GetWideMemo(int16_t FieldNo, String& Data, int32_t MaxLen) {
  int16_t type = 0;
  int32_t bytes = InitGetBlob(FieldNo, MaxLen, type);
  if (bytes > 0 && MaxLen >= 0) bytes = int32_t(std::min<int64_t>(bytes, int64_t(MaxLen) * 2));
  if (bytes <= 0) {
    DoneGetBlob();
    Data.clear();
    return bytes;
  }
  Data.resize(size_t(bytes / 2));
  const int16_t r = GetBlobChunk(0, bytes, Data.data());
  DoneGetBlob();
  if (r < 0) Data.clear();
  return r < 0 ? r : bytes / 2;
}

int32_t TZelAccessor::GetBlobSize(int16_t FieldNo) {
  if (!IsChainColumn(FieldNo)) return Services()->SetLastError(err::kBlobFieldExpected, {});
  const int16_t type = FRelation->GetDataType(FieldNo);
  if (IsWorkRecordCurrent())
    if (const TZelBlobData* entry = FindPendingBlob(FieldNo))
      return type == ctWideMemo ? int32_t(entry->WideData.size() * 2) : int32_t(entry->AnsiData.size());
  ReadGuard lock(*FRelation);
  if (!lock.Ok()) return lock.Result();
  const uint8_t* record = RecordPtr();
  const int32_t size =
      type == ctMemo ? FRelation->GetMemoLength(record, FieldNo) : FRelation->GetBlobLength(record, FieldNo);
  if (size < 0 && Services()->LastErrorMsg().empty()) Services()->SetLastError(int16_t(-size), {FRelation->GetName()});
  return size;
}

int16_t TZelAccessor::GetBlobType(int16_t FieldNo) {
  if (!IsChainColumn(FieldNo)) return Services()->SetLastError(err::kBlobFieldExpected, {});
  if (IsWorkRecordCurrent())
    if (const TZelBlobData* entry = FindPendingBlob(FieldNo)) {
      if (FRelation->GetDataType(FieldNo) != ctBlob || entry->AnsiData.size() < 2) return 0;
      return int16_t(uint8_t(entry->AnsiData[0]) | (uint8_t(entry->AnsiData[1]) << 8));
    }
  if (FRelation->GetDataType(FieldNo) != ctBlob) return 0;
  ReadGuard lock(*FRelation);
  if (!lock.Ok()) return lock.Result();
  return FRelation->GetBlobType(RecordPtr(), FieldNo);
}

// ---- writing -------------------------------------------------------------------------------------

int16_t TZelAccessor::InitSetBlob(int16_t FieldNo, int32_t Size) {
  FBlobTransferFieldNo = 0;
  if (!IsChainColumn(FieldNo)) return Services()->SetLastError(err::kBlobFieldExpected, {});
  if (Size < 0) return Services()->SetLastError(err::kInvalidParameterValue, {String(u"Size")});
  TZelBlobData& entry = AddPendingBlob(FieldNo);
  if (FRelation->GetDataType(FieldNo) == ctWideMemo) {
    entry.AnsiData.clear();
    entry.WideData.assign(size_t(Size / 2), u'\0');
  } else {
    entry.WideData.clear();
    entry.AnsiData.assign(size_t(Size), '\0');
  }
  if (Size > 0) {
    FBlobTransferFieldNo = FieldNo;
    FBlobTransferWriting = true;
    FBlobTransferTransient = false;
  }
  return 0;
}

int16_t TZelAccessor::SetBlobChunk(int32_t Start, int32_t Size, const void* Data) {
  TZelBlobData* entry =
      FBlobTransferFieldNo > 0 && FBlobTransferWriting ? FindPendingBlob(FBlobTransferFieldNo) : nullptr;
  if (!entry) return Services()->SetLastError(err::kInvalidParameterValue, {String(u"BlobTransfer")});
  const int16_t type = FRelation->GetDataType(FBlobTransferFieldNo);
  // A blob written in chunks carries its type in its first two bytes.
  const ChunkArea area = type == ctWideMemo
                             ? AreaOf(*entry, type)
                             : ChunkArea{reinterpret_cast<uint8_t*>(entry->AnsiData.data()),
                                         int64_t(entry->AnsiData.size())};
  const int64_t offset = ChunkOffset(Start, type);
  if (Start < 0 || Size < 0 || offset + Size > area.Size || (Size > 0 && !Data))
    return Services()->SetLastError(err::kInvalidParameterValue, {String(u"Start")});
  if (Size > 0) std::memcpy(area.Bytes + offset, Data, size_t(Size));
  return 0;
}

void TZelAccessor::DoneSetBlob() {
  FBlobTransferFieldNo = 0;
  FBlobTransferWriting = false;
}

int16_t TZelAccessor::SetMemo(int16_t FieldNo, const AnsiString& Data) {
  if (!IsChainColumn(FieldNo)) return Services()->SetLastError(err::kBlobFieldExpected, {});
  TZelBlobData& entry = AddPendingBlob(FieldNo);
  if (FRelation->GetDataType(FieldNo) == ctWideMemo) {
    entry.WideData = os::AnsiToString(Data);
    entry.AnsiData.clear();
  } else {
    entry.AnsiData = Data;
    entry.WideData.clear();
  }
  return 0;
}

int16_t TZelAccessor::SetBlob(int16_t FieldNo, const AnsiString& Data) { return SetMemo(FieldNo, Data); }

int16_t TZelAccessor::SetWideMemo(int16_t FieldNo, const String& Data) {
  if (!IsChainColumn(FieldNo)) return Services()->SetLastError(err::kBlobFieldExpected, {});
  TZelBlobData& entry = AddPendingBlob(FieldNo);
  if (FRelation->GetDataType(FieldNo) == ctWideMemo) {
    entry.WideData = Data;
    entry.AnsiData.clear();
  } else {
    entry.AnsiData = os::StringToAnsi(Data);
    entry.WideData.clear();
  }
  return 0;
}

// ---- values and texts ----------------------------------------------------------------------------

int16_t TZelAccessor::GetChainValue(int16_t FieldNo, TZelDataValue& Value, const TZelDataType* DataType) {
  TZelBlobData entry;
  if (const int16_t r = ReadChainValue(FieldNo, entry); r < 0) return r;
  const int16_t type = FRelation->GetDataType(FieldNo);
  const TZelDataType* target = DataType ? DataType : FRelation->GetColumnDef(FieldNo)->DataType;
  try {
    if (type == ctBlob && entry.AnsiData.empty()) {
      target->SetNull(Value);
    } else if (type == ctWideMemo) {
      target->SetWideString(Value, entry.WideData);
    } else if (IsStringType(target)) {
      target->SetAnsiString(Value, entry.AnsiData);
    } else {
      target->SetBytes(Value, entry.AnsiData.data(), int32_t(entry.AnsiData.size()), nullptr, 0);
    }
  } catch (const EZelEngine& e) {
    return Services()->SetLastError(e);
  } catch (const Exception&) {
    return Services()->SetLastError(err::kTypeMismatch,
                                    {FRelation->GetColumnDef(FieldNo)->DataType->VrcName() + u"->" + target->VrcName()});
  }
  return 0;
}

int16_t TZelAccessor::SetChainValue(int16_t FieldNo, const TZelDataValue& Value, const TZelDataType* DataType,
                                    bool RefuseEmpty) {
  const TZelColumnDef* column = FRelation->GetColumnDef(FieldNo);
  const TZelDataType* source = DataType ? DataType : column->DataType;
  const int16_t type = FRelation->GetDataType(FieldNo);
  // An empty chain and a null one leave the same record: a column that
  // holds no null holds no empty value either.
  const bool refuse = RefuseEmpty && !column->Nullable();
  auto refused = [&] { return Services()->SetLastError(err::kNullNotAllowed, {column->Name}); };
  try {
    if (source->IsNull(Value)) {
      if (refuse) return refused();
      TZelBlobData& entry = AddPendingBlob(FieldNo);
      entry.AnsiData.clear();
      entry.WideData.clear();
      return 0;
    }
    if (type == ctWideMemo) {
      String wide = TZelDataType::GetWideString(source, Value);
      if (refuse && wide.empty()) return refused();
      return SetWideMemo(FieldNo, wide);
    }
    // A binary value hands over its bytes through its Ansi text, zeros and
    // all: no type answers GetBytes, so asking it would refuse every blob.
    const int16_t sourceType = source->ColumnType();
    AnsiString text;
    if (IsStringType(source) || sourceType == ctBlob || sourceType == ctBytes) {
      source->GetAnsiString(Value, text);
      // A binary value leads with its 2-byte blob type: one with no data
      // behind a type 0 (an empty text given to a blob is one) holds nothing
      // a reader gets back, and is stored as an empty blob, which reads
      // back as null as an empty memo does.
      if (type == ctBlob && !IsStringType(source) && text.size() <= 2 &&
          text.find_first_not_of('\0') == AnsiString::npos)
        text.clear();
    } else {
      std::vector<uint8_t> bytes;
      source->GetBytes(Value, bytes);
      text.assign(bytes.begin(), bytes.end());
    }
    if (refuse && text.empty()) return refused();
    return SetMemo(FieldNo, text);
  } catch (const EZelEngine& e) {
    return Services()->SetLastError(e);
  } catch (const Exception&) {
    return Services()->SetLastError(err::kTypeMismatch, {source->VrcName() + u"->" + column->DataType->VrcName()});
  }
}

int16_t TZelAccessor::GetChainText(int16_t FieldNo, AnsiString* Ansi, String* Wide) {
  TZelBlobData entry;
  if (const int16_t r = ReadChainValue(FieldNo, entry); r < 0) return r;
  const bool wideColumn = FRelation->GetDataType(FieldNo) == ctWideMemo;
  if (Ansi) *Ansi = wideColumn ? os::StringToAnsi(entry.WideData) : entry.AnsiData;
  if (Wide) *Wide = wideColumn ? entry.WideData : os::AnsiToString(entry.AnsiData);
  return (Ansi ? !Ansi->empty() : !Wide->empty()) ? 1 : 0;
}
