// Full-text indexes of the stored table: making, opening, filling,
// deleting and searching them, and their part of the record operations.
//
// An index keeps its words in a dictionary: another table of the same
// database (named without directory), which has no full-text index of its
// own and may serve several indexes. A refresh therefore empties the index
// only, never the dictionary.
//
// Every full-text index is opened before a record operation changes the
// table, so no write is missed; one that cannot open fails the operation
// before anything is written. The words of an operation are gathered while
// it runs, the dictionaries are write-locked before the data write (the lock
// is what another process may refuse), and the words are applied once the
// data write, the index updates and the log entry have succeeded. Words that
// cannot be applied after all mark the index stale and fail the operation;
// a stale index is rebuilt before it next answers or changes. Words written
// into a dictionary belong to no transaction: a rollback replays the record
// operations, which take their items out again, and the words may stay.
#include <algorithm>
#include <new>

#include "engine/foundation/ZelSorter.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/text/KxCollation.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/catalog/ZelRelationList.h"
#include "engine/storage/fulltext/ZelFullTextScanner.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "platform/os/OsFormat.h"

using namespace zel;

namespace {

bool IsChainColumn(int16_t ColumnType) {
  return ColumnType == ctMemo || ColumnType == ctBlob || ColumnType == ctWideMemo;
}

// A name part every host can call a file.
bool IsFileNamePart(const String& Name) {
  if (Name.empty() || Name == u"." || Name == u"..") return false;
  for (char16_t c : Name)
    if (c < 0x20 || String(u"<>:\"/\\|?*").find(c) != String::npos) return false;
  return true;
}

String Trimmed(const String& Text) {
  const size_t b = Text.find_first_not_of(u" \t");
  if (b == String::npos) return String();
  const size_t e = Text.find_last_not_of(u" \t");
  return Text.substr(b, e - b + 1);
}

// The dictionary's words belong to no transaction: its locks and writes
// are made outside the session's isolation level.
class TNoIsolation {
 public:
  explicit TNoIsolation(TZelServices& Services) : FServices(Services), FSaved(Services.GetIsolationLevel()) {
    FServices.SetIsolationLevel(tilNone);
  }
  ~TNoIsolation() { FServices.SetIsolationLevel(FSaved); }
  TNoIsolation(const TNoIsolation&) = delete;
  TNoIsolation& operator=(const TNoIsolation&) = delete;

 private:
  TZelServices& FServices;
  TZelIsolationLevel FSaved;
};

// The progress of ApplyScan through the caller's progress function.
void ApplyProgress(int32_t Position, int32_t Total, void* Param) {
  auto fun = reinterpret_cast<ProgressCallback>(Param);
  if (fun) fun(Position, Total);
}

}  // namespace

// ---- the list ---------------------------------------------------------------------------------

TZelFulltextIndex* TZelBaseTable::GetFullTextIndex(int32_t IndexNo) const {
  if (IndexNo < 1 || IndexNo > int32_t(FFullTextIndexes.size())) return nullptr;
  return FFullTextIndexes[size_t(IndexNo - 1)].get();
}

int16_t TZelBaseTable::GetFullTextIndexNo(const String& IndexName) {
  for (size_t i = 0; i < FFullTextIndexes.size(); ++i)
    if (FFullTextIndexes[i] && CompareTextCollated(FFullTextIndexes[i]->Name(), IndexName) == 0) return int16_t(i + 1);
  return 0;
}

String TZelBaseTable::CalcFullTextFileName(const String& IndexName) {
  if (!IsFileNamePart(IndexName)) throw EZelEngine(err::kInvalidTableOrIndexName, {IndexName});
  return GetDirectory() + GetName() + u"!" + IndexName + (FLevel < 6 ? u".ift" : u".zelf");
}

int32_t TZelBaseTable::AddFullTextIndexObject(const String& Name) {
  const String fileName = CalcFullTextFileName(Name);
  auto index = std::make_unique<TZelFulltextIndex>(
      Name, NewStorage(GetIndexFileSystem(tikUser), fileName, FLevel > 5 ? FCryptor.get() : nullptr), FLevel);
  index->SetFileName(fileName);
  index->SetReadOnly(GetReadOnly());
  index->SetExclusive(GetExclusive());
  TZelTableLockingScope scope(*this);
  for (size_t i = 0; i < FFullTextIndexes.size(); ++i)
    if (!FFullTextIndexes[i]) {
      FFullTextIndexes[i] = std::move(index);
      return int32_t(i + 1);
    }
  FFullTextIndexes.push_back(std::move(index));
  return int32_t(FFullTextIndexes.size());
}

bool TZelBaseTable::HasFullText() const {
  return std::any_of(FFullTextIndexes.begin(), FFullTextIndexes.end(), [](const auto& i) { return i != nullptr; });
}

// ---- opening ------------------------------------------------------------------------------------

TZelRelation* TZelBaseTable::FindDictionary(const String& Name) {
  // Another table of this database, named without a directory; a name
  // read from a damaged file must not make the engine write elsewhere.
  TZelRelation* found = nullptr;
  if (IsFileNamePart(Name) && !IsSameTableName(Name) && FParentTableLookup)
    found = FParentTableLookup(Name, kRightAppend | kRightEdit | kRightDelete | kRightIndex);
  auto* table = dynamic_cast<TZelBaseTable*>(found);
  // A dictionary with full-text indexes of its own would update them from
  // inside another table's operation.
  if (!found || found == this || (table && table->GetFullTextIndexCount() > 0)) {
    RecordError(err::kTableNotFound, {Name});
    return nullptr;
  }
  return found;
}

int16_t TZelBaseTable::OpenDictionary(int32_t IndexNo) {
  TZelFulltextIndex* index = GetFullTextIndex(IndexNo);
  if (!index) return RecordError(err::kTableNotFound, {String()});
  TZelRelation* dictionary = FindDictionary(index->DictionaryName());
  if (!dictionary) return -err::kTableNotFound;
  try {
    index->SetDictionaryAccessor(std::make_unique<TZelAccessor>(dictionary, u"Dictionary_Accessor"));
  } catch (const EZelEngine& e) {
    return FServices->SetLastError(e);
  } catch (const Exception&) {
    // No word index or no record-id column: no dictionary for an index.
    return RecordError(err::kTableNotFound, {index->DictionaryName()});
  }
  return 0;
}

int16_t TZelBaseTable::ResolveFullTextColumns(int32_t IndexNo) {
  TZelFulltextIndex* index = GetFullTextIndex(IndexNo);
  if (!index) return RecordError(err::kNotADataField, {String()});
  std::vector<int16_t> columns;
  const String& list = index->FieldNames();
  size_t start = 0;
  do {
    const size_t comma = list.find(u',', start);
    String name = Trimmed(list.substr(start, comma == String::npos ? String::npos : comma - start));
    start = comma == String::npos ? list.size() + 1 : comma + 1;
    if (!name.empty() && name.front() == u'$') name.erase(0, 1);
    const int16_t no = FindColumn(name, FServices->CaseSensitive());
    if (no <= 0) return RecordError(err::kNotADataField, {name});
    if (std::find(columns.begin(), columns.end(), no) == columns.end()) columns.push_back(no);
  } while (start <= list.size());
  try {
    index->SetColumns(columns);
  } catch (const EZelEngine& e) {
    return FServices->SetLastError(e);
  }
  return 0;
}

int16_t TZelBaseTable::OpenFullTextIndex(int32_t IndexNo) {
  TZelFulltextIndex* index = GetFullTextIndex(IndexNo);
  if (!index) return RecordError(err::kIndexCorrupt, {os::Format(u"Fulltext#%d", IndexNo)});
  if (index->IsOpen() && index->DictionaryAccessor() && !index->Stale()) return 0;
  TZelTableLockingScope scope(*this);
  try {
    if (!index->IsOpen()) {
      index->Open();
      String names;
      for (int16_t c : index->Columns()) {
        if (c > GetColumnCount()) throw EZelEngine(err::kInconsistentIndexDefinition, {index->Name()});
        if (!names.empty()) names += u",";
        names += GetFieldName(c);
      }
      index->SetFieldNames(names);
      // The file's open forgets what the dictionary is like: it is taken
      // up again.
      index->SetDictionaryAccessor(nullptr);
    }
    if (!index->DictionaryAccessor())
      if (const int16_t r = OpenDictionary(IndexNo); r < 0) {
        index->Close();
        return r;
      }
    if (index->Stale()) {
      // A change never reached it: it is made again from the records.
      if (GetReadOnly()) throw EZelEngine(err::kInconsistentIndexDefinition, {index->Name()});
      if (const int16_t r = BeginWrite(true); r < 0) {
        index->Close();
        return r;
      }
      const int16_t r = FillFullTextIndex(*index, nullptr);
      EndWrite();
      if (r < 0) {
        index->Close();
        return r;
      }
    }
  } catch (const EZelEngine& e) {
    index->Close();
    return FServices->SetLastError(e);
  }
  return 0;
}

bool TZelBaseTable::CheckFullTextIndexOpen(int32_t IndexNo) {
  return GetFullTextIndex(IndexNo) && OpenFullTextIndex(IndexNo) >= 0;
}

int16_t TZelBaseTable::FindFtIndexNo(const TZelColumnNoList& ColumnNos) {
  for (int32_t no = 1; no <= GetFullTextIndexCount(); ++no) {
    TZelFulltextIndex* index = GetFullTextIndex(no);
    if (!index) continue;
    if (!CheckFullTextIndexOpen(no)) return int16_t(err::kAlreadyRecorded);
    if (std::all_of(ColumnNos.begin(), ColumnNos.end(), [&](int16_t c) { return index->IncludesColumn(c); }))
      return int16_t(no);
  }
  return -1;
}

// ---- filling ------------------------------------------------------------------------------------

int16_t TZelBaseTable::FillFullTextIndex(TZelFulltextIndex& Index, ProgressCallback ProgFun) {
  TNoIsolation noIsolation(*FServices);
  try {
    // Until the fill completes the file says the index is to be rebuilt: a
    // process killed part way leaves no index answering with part of the
    // records.
    Index.SetStale(true);
    Index.Clear();
    Index.Flush();
    Index.StartScan();
    Index.BeginFill();
    const int32_t count = GetRecordCount();
    // The caller's progress function answers 1 to stop: the fill ends
    // there, cancelled, and the index stays marked stale.
    auto progress = [&](int32_t Done) {
      if (ProgFun && ProgFun(Done, count) == 1) throw EZelEngine(err::kOperationCanceled, {});
    };
    progress(0);
    std::vector<uint8_t> record(static_cast<size_t>(GetRecordSize()));
    TZelBlobDataList only, strings, images;
    for (int16_t c : Index.Columns())
      if (c <= GetColumnCount() && IsChainColumn(GetDataType(c))) only.push_back({c, AnsiString(), String()});
    bool eliminated = false;
    int32_t appliedUpTo = 0, done = 0;
    auto apply = [&](int32_t Upto) {
      Index.ApplyScan(&ApplyProgress, reinterpret_cast<void*>(ProgFun), appliedUpTo, Upto, count);
      appliedUpTo = Upto;
      Index.Flush();
    };
    for (int32_t recNo = GetFirstRecordNo(); recNo > 0; recNo = GetNextRecordNo(recNo)) {
      if (const int32_t r = FDataFile->ReadRecord(recNo, record.data()); r < 0)
        throw EZelEngine(err::kAlreadyRecorded, {});
      strings.clear();
      for (int16_t c : Index.Columns()) {
        if (c > GetColumnCount() || IsChainColumn(GetDataType(c))) continue;
        TZelBlobData d;
        d.FieldNo = c;
        if (GetDataType(c) == ctWideString)
          GetWideString(record.data(), c, d.WideData);
        else
          GetAsStringA(record.data(), c, d.AnsiData);
        strings.push_back(std::move(d));
      }
      Index.InsertStrings(strings, recNo);
      if (!only.empty()) {
        if (const int16_t r = CollectBlobImages(record.data(), images, &only); r < 0)
          throw EZelEngine(err::kAlreadyRecorded, {});
        Index.InsertStrings(images, recNo);
      }
      ++done;
      if (done % 256 == 0) progress(done);
      if (Index.GetCurrentWordCount() > 10000) {
        if (!eliminated) Index.EliminateFrequentWords(recNo);
        eliminated = true;
        apply(done);
      }
    }
    if (!eliminated) Index.EliminateFrequentWords(count);
    apply(done);
    Index.EndFill();
    Index.SetStale(false);
    Index.Flush();
  } catch (const EZelEngine& e) {
    Index.AbandonFill();
    Index.StartScan();
    return FServices->SetLastError(e);
  } catch (const EZelPageManager&) {
    Index.AbandonFill();
    Index.StartScan();
    return RecordError(err::kWriteFile, {Index.FileName()});
  } catch (const std::bad_alloc&) {
    // The gathered items or their copy by word found no memory: the fill
    // ends like any other failure, the index left marked stale, and the
    // caller still ends its write.
    Index.AbandonFill();
    Index.StartScan();
    return FServices->SetLastError(err::kOutOfMemory, {});
  }
  return 0;
}

int16_t TZelBaseTable::RefreshFullTextIndex(int32_t IndexNo, ProgressCallback ProgFun) {
  TZelFulltextIndex* index = GetFullTextIndex(IndexNo);
  if (!index || OpenFullTextIndex(IndexNo) < 0) {
    if (!index) RecordError(err::kIndexCorrupt, {os::Format(u"Fulltext#%d", IndexNo)});
    return -err::kAlreadyRecorded;
  }
  if (const int16_t r = BeginWrite(true); r < 0) return r;
  const int16_t r = FillFullTextIndex(*index, ProgFun);
  EndWrite();
  return r;
}

int16_t TZelBaseTable::RefreshAllFulltextIndexes() {
  // No other writer between the refreshes; an upgrade lock, as a read lock
  // cannot grow into the write lock each refresh takes.
  if (const int16_t r = BeginUpgrade(true); r < 0) return r;
  int16_t result = 0;
  for (int32_t no = 1; no <= GetFullTextIndexCount() && result >= 0; ++no)
    if (GetFullTextIndex(no)) result = RefreshFullTextIndex(no, nullptr);
  EndUpgrade();
  return result;
}

// ---- making and deleting --------------------------------------------------------------------------

int16_t TZelBaseTable::NewFullTextIndex(const String& Name, const String& Fields, const String& Dictionary,
                                        const String& Separators, ProgressCallback ProgFun) {
  if (!GetActive()) return RecordError(err::kFileNotFoundOrAccessDenied, {FFileName});
  // Tables up to level 3 search through link tables only: an index of
  // their own would never be searched.
  if (FLevel <= 3) return RecordError(err::kFeatureNotAtLevel, {GetFullName(), String(u"full-text indexes")});
  if (!(FRights & kRightIndex)) return RecordError(err::kCannotCreateIndex, {Name});
  String fileName;
  try {
    fileName = CalcFullTextFileName(Name);
  } catch (const EZelEngine& e) {
    return FServices->SetLastError(e);
  }
  TKxFileSystem* fileSystem = GetIndexFileSystem(tikUser);
  if (fileSystem && fileSystem->FileExists(fileName)) return RecordError(err::kIndexFileExists, {fileName});
  if (GetFullTextIndexNo(Name) > 0 || FindIndexByName(Name) >= 0) return RecordError(err::kIndexAlreadyOpen, {Name});
  if (!FindDictionary(Dictionary)) return -err::kTableNotFound;

  if (const int16_t r = BeginWrite(true); r < 0) return r;
  int16_t result = 0;
  // Another process may have made one of that name while this one waited.
  if (GetFullTextIndexNo(Name) > 0 || FindIndexByName(Name) >= 0)
    result = RecordError(err::kIndexAlreadyOpen, {Name});
  int32_t no = 0;
  bool fileMade = false;
  if (result == 0) {
    try {
      no = AddFullTextIndexObject(Name);
      TZelFulltextIndex& index = *GetFullTextIndex(no);
      index.SetPageSize(TZelFulltextIndex::kPageSize);
      index.SetFieldNames(Fields);
      index.SetDictionaryName(Dictionary);
      // Levels 4 and 5 store no separators: their set is fixed.
      if (!Separators.empty() && FLevel >= 6) index.SetSeparators(Separators);
      result = ResolveFullTextColumns(no);
      if (result == 0) {
        TZelTableLockingScope scope(*this);
        index.NewFile();
        fileMade = true;
      }
      if (result == 0) result = OpenDictionary(no);
      if (result == 0) result = FillFullTextIndex(index, ProgFun);
      if (result == 0) result = NoteIndexAdded();
    } catch (const EZelEngine& e) {
      result = FServices->SetLastError(e);
    } catch (const EZelPageManager&) {
      result = RecordError(err::kWriteFile, {fileName});
    }
  }
  if (result < 0 && no > 0) {
    std::unique_ptr<EZelEngine> reason = FServices->CreateLastErrorExc();
    {
      TZelTableLockingScope scope(*this);
      if (TZelFulltextIndex* index = GetFullTextIndex(no)) index->Close();
      FFullTextIndexes[size_t(no - 1)].reset();
      while (!FFullTextIndexes.empty() && !FFullTextIndexes.back()) FFullTextIndexes.pop_back();
    }
    if (fileMade && fileSystem) fileSystem->DeleteFile(fileName);
    if (reason) FServices->SetLastError(*reason);
  } else if (result >= 0) {
    // A new file is open for this process alone: it is opened again as
    // the table's other files are, when it is next used.
    TZelTableLockingScope scope(*this);
    GetFullTextIndex(no)->Close();
    result = int16_t(no);
  }
  EndWrite();
  return result;
}

int16_t TZelBaseTable::CreateFullTextIndex(const String& Name, const String& Fields, const String& Dictionary,
                                           const String& Separators, ProgressCallback ProgFun) {
  const int16_t no = NewFullTextIndex(Name, Fields, Dictionary, Separators, ProgFun);
  if (no <= 0) return -18;
  if (OpenFullTextIndex(no) < 0) return -32;
  return 0;
}

int16_t TZelBaseTable::DeleteFulltextIndex(int32_t IndexNo) {
  TZelFulltextIndex* index = GetFullTextIndex(IndexNo);
  if (!index) return RecordError(err::kIndexCorrupt, {os::Format(u"Fulltext#%d", IndexNo)});
  if (const int16_t r = BeginExclusive(); r < 0) return r;
  TZelTableLockingScope scope(*this);
  // The names go first: a list that cannot be written keeps the index.
  std::unique_ptr<TZelFulltextIndex> taken = std::move(FFullTextIndexes[size_t(IndexNo - 1)]);
  int16_t result = GetReadOnly() ? int16_t(0) : WriteIndNames(false);
  if (result < 0) {
    FFullTextIndexes[size_t(IndexNo - 1)] = std::move(taken);
  } else {
    if (FLockFile) {
      try {
        FLockFile->WriteIndexCount(int16_t(FDataFile->IndexNames().size()));
      } catch (const EZelEngine& e) {
        FServices->SetLastError(e);
      }
    }
    const String fileName = taken->FileName();
    taken->Close();
    taken.reset();
    while (!FFullTextIndexes.empty() && !FFullTextIndexes.back()) FFullTextIndexes.pop_back();
    if (TKxFileSystem* fileSystem = GetIndexFileSystem(tikUser)) fileSystem->DeleteFile(fileName);
    result = 0;
  }
  EndExclusive();
  return result;
}

// ---- searching ----------------------------------------------------------------------------------------

int16_t TZelBaseTable::SearchFullText(const TZelColumnNoList& Columns, const String& SearchExpression,
                                      TZelFulltextResult* FulltextResult, int16_t Mode, ProgressCallback) {
  if (!FulltextResult) return RecordError(err::kFullTextConditionError, {});
  auto columnNames = [&] {
    String names;
    for (int16_t c : Columns) {
      if (!names.empty()) names += u",";
      names += c >= 1 && c <= GetColumnCount() ? GetFieldName(c) : os::Format(u"%d", int32_t(c));
    }
    return names;
  };
  if (FLevel <= 3) {
    // Link-table full text: the first relation column names the word
    // table and the relation table.
    TZelAdlColumnDef* relation = nullptr;
    for (int16_t c = 1; c <= GetColumnCount() && !relation; ++c)
      if (GetDataType(c) == ctRelation) relation = dynamic_cast<TZelAdlColumnDef*>(GetColumnDef(c));
    if (!relation) return RecordError(err::kNoSuitableIndex, {columnNames()});
    TZelBitArray marks(GetRecordCount() + 1, false);
    TRelFiles files{};
    files[0] = TRelationList::CalcRltnHdl(FServices->SessionHdl(), relation->LinkedRltnIdx);
    const int32_t r = SearchLinkFullText(GetRltnHdl(), relation->RelatedRltnIdx, SearchExpression, marks, 0, files,
                                         String(), u"_0123456789");
    // The scanner's own refusals of an expression (text left over, a
    // parenthesis missing) are no engine codes and record nothing: the
    // caller gets the full-text condition error as the reason.
    if (r < 0) return FServices->LastErrorCode() > 0 ? int16_t(r) : RecordError(err::kFullTextConditionError, {});
    if (Mode == 6) FulltextResult->IntersectWithBitArray(marks);
    if (Mode == 1) FulltextResult->CopyFromBitArray(marks);
    return 0;
  }
  int32_t no = Columns.empty() ? 1 : FindFtIndexNo(Columns);
  if (no == err::kAlreadyRecorded) return -err::kAlreadyRecorded;
  if (!HasFullText() || no <= 0 || !GetFullTextIndex(no)) return RecordError(err::kNoSuitableIndex, {columnNames()});
  if (FLevel < 6 && !Columns.empty())
    return RecordError(err::kFeatureNotAtLevel, {String(u"full-text search"), String(u"column-sensitivity")});
  if (!CheckFullTextIndexOpen(no)) return -err::kAlreadyRecorded;
  TZelFulltextIndex& index = *GetFullTextIndex(no);
  if (const int16_t r = BeginRead(true); r < 0) return r;
  // The lock takes up what other processes wrote, a mark that the index
  // is stale among it: then it is rebuilt before it answers.
  for (int round = 0; index.Stale(); ++round) {
    EndRead();
    if (round == 2) return RecordError(err::kInconsistentIndexDefinition, {index.Name()});
    if (!CheckFullTextIndexOpen(no)) return -err::kAlreadyRecorded;
    if (const int16_t r = BeginRead(true); r < 0) return r;
  }
  // The dictionary read-locked too: a lock takes up what other processes
  // wrote into it.
  TZelRelation* dictionary = index.DictionaryAccessor()->Relation();
  {
    TNoIsolation noIsolation(*FServices);
    if (const int16_t r = dictionary->BeginRead(true); r < 0) {
      EndRead();
      return r;
    }
  }
  int16_t result = 0;
  try {
    // A B+tree data file numbers records by their ids: the last number,
    // not the count, bounds the hits.
    FulltextResult->SetMaxRecordCount(std::max(GetRecordCount(), GetLastRecordNo()));
    index.Search(SearchExpression, index.CalcColumnMask(Columns), *FulltextResult);
  } catch (const EZelEngine& e) {
    result = FServices->SetLastError(e);
  } catch (const EZelPageManager&) {
    result = RecordError(err::kReadFile, {index.FileName()});
  }
  {
    TNoIsolation noIsolation(*FServices);
    dictionary->EndRead();
  }
  EndRead();
  return result;
}

// ---- the record operations' part ----------------------------------------------------------------------

namespace {
bool Usable(const TZelFulltextIndex* Index) {
  return Index && Index->IsOpen() && Index->DictionaryAccessor() && !Index->Stale();
}
}  // namespace

int16_t TZelBaseTable::OpenFullTextIndexesForWrite() {
  if (FRecoveryReplay) return 0;
  for (int32_t no = 1; no <= GetFullTextIndexCount(); ++no) {
    TZelFulltextIndex* index = GetFullTextIndex(no);
    if (!index || Usable(index)) continue;
    const int16_t opened = OpenFullTextIndex(no);
    if (opened >= 0) continue;
    if (!FRollingBack) return opened;
    // A replay goes on: the index is rebuilt before it is used again.
    try {
      TZelTableLockingScope scope(*this);
      if (!index->IsOpen()) index->Open();
      index->SetStale(true);
      index->Flush();
    } catch (const std::exception&) {
      // A file that does not open is reported by Check.
    }
  }
  return 0;
}

bool TZelBaseTable::IsFullTextColumn(int16_t ColumnNo) const {
  return std::any_of(FFullTextIndexes.begin(), FFullTextIndexes.end(),
                     [&](const auto& i) { return Usable(i.get()) && i->IncludesColumn(ColumnNo); });
}

void TZelBaseTable::CollectFullTextStrings(const void* RecBuffer, TZelBlobDataList& Strings) {
  Strings.clear();
  for (int16_t c = 1; c <= GetColumnCount(); ++c) {
    if (!IsFullTextColumn(c)) continue;
    TZelBlobData d;
    d.FieldNo = c;
    const int16_t type = GetDataType(c);
    if (type == ctWideString)
      GetWideString(RecBuffer, c, d.WideData);
    else if (!IsChainColumn(type))
      GetAsStringA(RecBuffer, c, d.AnsiData);
    Strings.push_back(std::move(d));
  }
}

void TZelBaseTable::InsertFullText(const void* RecBuffer, const TZelBlobDataList& Blobs, int32_t RecordNo) {
  if (FRecoveryReplay || !HasFullText()) return;
  TZelBlobDataList strings;
  CollectFullTextStrings(RecBuffer, strings);
  for (auto& index : FFullTextIndexes) {
    if (!Usable(index.get())) continue;
    index->InsertStrings(strings, RecordNo);
    index->InsertStrings(Blobs, RecordNo);
  }
}

void TZelBaseTable::UpdateFullText(const void* Orig, const void* New, int32_t RecordNo,
                                   const TZelBlobDataList& NewBlobs, const TZelBlobDataList& OldBlobs) {
  if (FRecoveryReplay || !HasFullText()) return;
  TZelBlobDataList before, after;
  CollectFullTextStrings(Orig, before);
  CollectFullTextStrings(New, after);
  for (auto& index : FFullTextIndexes) {
    if (!Usable(index.get())) continue;
    index->UpdateStrings(before, after, RecordNo);
    index->UpdateStrings(OldBlobs, NewBlobs, RecordNo);
  }
}

void TZelBaseTable::RemoveFullText(const void* RecBuffer, const TZelBlobDataList& Blobs, int32_t RecordNo) {
  if (FRecoveryReplay || !HasFullText()) return;
  TZelBlobDataList strings;
  CollectFullTextStrings(RecBuffer, strings);
  for (auto& index : FFullTextIndexes) {
    if (!Usable(index.get())) continue;
    index->RemoveStrings(strings, RecordNo);
    index->RemoveStrings(Blobs, RecordNo);
  }
}

int16_t TZelBaseTable::LockDictionaries() {
  if (FRecoveryReplay || !HasFullText()) return 0;
  TNoIsolation noIsolation(*FServices);
  for (auto& index : FFullTextIndexes) {
    if (!Usable(index.get())) continue;
    TZelRelation* dictionary = index->DictionaryAccessor()->Relation();
    if (std::find(FLockedDictionaries.begin(), FLockedDictionaries.end(), dictionary) != FLockedDictionaries.end())
      continue;
    if (const int16_t r = dictionary->WaitWrite(); r < 0) {
      UnlockDictionaries();
      return r;
    }
    FLockedDictionaries.push_back(dictionary);
  }
  return 0;
}

void TZelBaseTable::UnlockDictionaries() {
  if (FLockedDictionaries.empty()) return;
  TNoIsolation noIsolation(*FServices);
  for (TZelRelation* dictionary : FLockedDictionaries) dictionary->EndWrite();
  FLockedDictionaries.clear();
}

int16_t TZelBaseTable::ApplyFullText() {
  if (FRecoveryReplay || !HasFullText()) return 0;
  struct TUnlock {
    TZelBaseTable& T;
    ~TUnlock() { T.UnlockDictionaries(); }
  } unlock{*this};
  TNoIsolation noIsolation(*FServices);
  int16_t result = 0;
  for (auto& index : FFullTextIndexes) {
    if (!Usable(index.get())) continue;
    try {
      index->ApplyScan();
    } catch (const std::exception& e) {
      if (result == 0) {
        const auto* engine = dynamic_cast<const EZelEngine*>(&e);
        result = engine ? FServices->SetLastError(*engine) : RecordError(err::kWriteFile, {index->FileName()});
      }
      // Part of its words may be in: it is made again before it is used.
      index->StartScan();
      index->SetStale(true);
      try {
        index->Flush();
      } catch (const std::exception&) {
      }
    }
  }
  return result;
}

void TZelBaseTable::ResetFullText() {
  for (auto& index : FFullTextIndexes)
    if (index && index->IsOpen()) index->StartScan();
  UnlockDictionaries();
}

int16_t TZelBaseTable::FlushDictionaries() {
  int16_t result = 0;
  std::vector<TZelRelation*> done;
  for (auto& index : FFullTextIndexes) {
    if (!Usable(index.get())) continue;
    TZelRelation* dictionary = index->DictionaryAccessor()->Relation();
    if (!dictionary || std::find(done.begin(), done.end(), dictionary) != done.end()) continue;
    done.push_back(dictionary);
    if (auto* table = dynamic_cast<TZelBaseTable*>(dictionary)) {
      // On the unlock thread nothing is recorded in the session.
      const bool quiet = table->FOnUnlockThread;
      table->FOnUnlockThread = FOnUnlockThread;
      const int16_t r = table->Flush(true);
      table->FOnUnlockThread = quiet;
      if (r < 0 && result == 0) result = r;
    }
  }
  return result;
}

int16_t TZelBaseTable::RebuildFullTextAfterRecovery() {
  TNoIsolation noIsolation(*FServices);
  int16_t result = 0;
  for (int32_t no = 1; no <= GetFullTextIndexCount(); ++no) {
    TZelFulltextIndex* index = GetFullTextIndex(no);
    if (!index) continue;
    try {
      TZelTableLockingScope scope(*this);
      if (!index->IsOpen()) index->Open();
    } catch (const std::exception&) {
      continue;  // no file to mend; Check reports it
    }
    const bool reachable = index->DictionaryAccessor() || OpenDictionary(no) >= 0;
    if (reachable) {
      const int16_t r = FillFullTextIndex(*index, nullptr);
      if (r < 0 && result == 0) result = r;
      continue;
    }
    // Without its dictionary (a table opened outside a catalog) the index
    // waits, marked, for the next open that can reach it.
    try {
      TZelTableLockingScope scope(*this);
      index->SetStale(true);
      index->Flush();
    } catch (const std::exception&) {
    }
  }
  return result;
}

int16_t TZelBaseTable::CheckFullTextIndexes(TZelRelation* ReportRelation, std::vector<uint8_t>& RecBuffer) {
  constexpr uint8_t kObjectIndex = 3;
  for (const String& name : FBadFullTextNames)
    AddCheckResult(FStdName, kObjectIndex, RecBuffer, ReportRelation, u"Index cannot be found", 1, name);
  for (int32_t no = 1; no <= GetFullTextIndexCount(); ++no) {
    TZelFulltextIndex* index = GetFullTextIndex(no);
    if (!index) continue;
    auto report = [&](const char16_t* Text, uint8_t Severity) {
      AddCheckResult(FStdName, kObjectIndex, RecBuffer, ReportRelation, Text, Severity, index->Name());
    };
    if (!CheckFullTextIndexOpen(no)) {
      report(u"Index cannot be found", 1);
      continue;
    }
    try {
      int32_t items = 0, wrongOrder = 0;
      index->GuardTree([&] { index->CheckTree(items, wrongOrder); });
      if (wrongOrder > 0) report(u"Index has unordered sequence", 2);
    } catch (const std::exception&) {
      report(u"Index ist corrupt", 2);
    }
  }
  return 0;
}
