#include "engine/storage/files/ZelIndexFile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <typeinfo>

#include "engine/foundation/text/KxCollation.h"
#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/storage/trees/ZelBPlusTree.h"
#include "engine/storage/trees/ZelBTree.h"

using namespace zel;

namespace {

constexpr int32_t kOpenPageSize = 4096;
constexpr int32_t kTreeOffset = 6;
// An entry leads with its record number, which breaks every tie of its keys:
// two entries of different records never compare equal.
constexpr int32_t kEntryLead = 4;
constexpr int32_t kOldItemCountOffset = 51;  // from D, versions 1-3
constexpr int32_t kOldKeySizeOffset = 55;

bool IsStoragePageSize(int32_t Size) {
  return Size >= 256 && Size <= 16777216 && (kZelTileSizeClass % Size == 0 || Size % kZelTileSizeClass == 0);
}

// The comparator walks the definition's levels over entries of the stored
// size, so the levels must describe that size: the record number and the
// key parts exactly for a plain definition. A calculated key must fit
// (below level 6 its stored size is not the level's).
bool LevelsFitEntry(const TZelSortDef& Def, int Version) {
  if (Def.IsCalculated) return Def.Items[0].Size >= 0 && Def.Items[0].Size + 4 <= Def.Size();
  if (Def.LevelCount < 0 || Def.LevelCount > TZelSortDef::kMaxLevels) return false;
  for (int i = 0; i < Def.LevelCount; ++i)
    if (Def.Items[size_t(i)].Size < 0) return false;
  return CalcIndexInfoSize(Def, Version) == Def.Size();
}

// A tree that could not be made or opened says so in its error field.
void CheckTree(TZelTreeBase& Tree) {
  if (auto* btree = dynamic_cast<TZelBTree*>(&Tree); btree && btree->TreeError() != TZelBTree::kTreeErrorNone)
    throw EZelEngine(err::kIndexCorrupt, String());
}

}  // namespace

TZelIndexFile::TZelIndexFile(TZelServices* Services, std::unique_ptr<TZelClientStorage> Storage, uint16_t Version)
    : FServices(Services), FVersion(Version), FStorage(std::move(Storage)) {}

TZelIndexFile::~TZelIndexFile() {
  try {
    Close(false);
  } catch (...) {
  }
}

int32_t TZelIndexFile::Report(int16_t Code, const String& Argument) {
  if (FOnError) {
    FOnError(Code, Argument);
    return -Code;
  }
  return FServices->SetLastError(Code, Argument);
}

int32_t TZelIndexFile::Report(int16_t Code) {
  if (FOnError) {
    FOnError(Code, String());
    return -Code;
  }
  return FServices->SetLastError(Code, std::vector<os::FormatArg>{});
}

uint16_t TZelIndexFile::Version() const { return BTree ? BTree->GetVersion() : FVersion; }

int32_t TZelIndexFile::IndSize() const { return FIndexDef ? FIndexDef->Size() : 0; }

int32_t TZelIndexFile::ItemCount() {
  if (!IsOpen || !FPageSite) return 0;
  return FPageSite->ReadInt32(FItemCountOffset);
}

void TZelIndexFile::SetItemCount(int32_t Value) {
  if (FPageSite->ReadInt32(FItemCountOffset) != Value) FPageSite->WriteInt32(FItemCountOffset, Value);
}

int32_t TZelIndexFile::SetIndexDefinition(std::unique_ptr<TZelSortDef> Definition) {
  if (Definition && Definition->LevelCount > MaxLevels(FVersion)) return Report(err::kHierarchicalIndexTooDeep);
  FIndexDef = std::move(Definition);
  BindEntryOrder();
  FWorkInfos.clear();
  return 0;
}

void TZelIndexFile::SetKeyOrder(const TZelIndexKeyOrder& Value) {
  FKeyOrder = Value;
  BindEntryOrder();
}

TVglFun TZelIndexFile::TreeLessFunction() const {
  if (FKeyOrder) return TVglFun(&TZelEntryOrder::TreeLess);
  return FCompareFunction;
}

void TZelIndexFile::ProbeInt32Keys(TZelBTree& Tree) const {
  // Only the entry order's compare is known to the probe.
  if (FKeyOrder) Tree.SetInt32Probe(&TZelEntryOrder::TreeInt32Keys);
}

void* TZelIndexFile::TreeCompareParam() {
  if (FKeyOrder) return &FEntryOrder;
  return FIndexDef.get();
}

void TZelIndexFile::SetPrimary(bool Value) {
  FIsPrimary = Value;
  if (Value && FIndexDef) FIndexDef->IsUnique = true;
}

void TZelIndexFile::SetUnique(bool Value) {
  if (FIndexDef) FIndexDef->IsUnique = Value;
}

// ---------------------------------------------------------------------------
// Definition block

void TZelIndexFile::WriteDefinition() {
  TZelStoragePageSite& s = *FPageSite;
  const TZelSortDef& def = *FIndexDef;
  const int32_t d = FDefinitionOffset;
  if (FVersion <= 3) {
    uint8_t vector[kSortVectorSize];
    def.GetVectorData(vector);
    s.CopyFrom(vector, 0, kSortVectorSize, d);
    s.WriteInt32(d + kOldKeySizeOffset, def.Size());
    return;
  }
  s.WriteInt8(d + 5, def.IsCalculated ? 1 : 0);
  s.WriteInt8(d + 6, def.IsUnique ? 1 : 0);
  s.WriteInt16(d + 7, def.LevelCount);
  int32_t at = d + 9;
  if (def.IsCalculated) {
    const String source =
        def.Calculation() ? TZelServices::GetCalculationDef(*def.Calculation(), FVersion) : def.Source();
    if (source.size() > 65535) throw EZelEngine(err::kExpressionTooComplex, {});
    s.WriteInt8(at, def.Items[0].ColumnType);
    s.WriteInt16(at + 1, def.Items[0].Size);
    s.WriteInt16(at + 3, int32_t(source.size()));
    at += 5;
    for (char16_t c : source) {
      s.WriteInt16(at, c);
      at += 2;
    }
  } else {
    for (int i = 0; i < def.LevelCount; ++i) {
      const TZelSortLevel& level = def.Items[size_t(i)];
      s.WriteInt16(at, (level.ColumnNo & 0x7FFF) | (level.Descending ? 0x8000 : 0));
      s.WriteInt16(at + 2, level.Size);
      s.WriteInt8(at + 4, level.ColumnType);
      at += 5;
    }
  }
  s.WriteInt16(at, def.Size());
}

void TZelIndexFile::ReadDefinition() {
  TZelStoragePageSite& s = *FPageSite;
  TZelSortDef& def = *FIndexDef;
  const int32_t d = FDefinitionOffset;
  if (FVersion <= 3) {
    uint8_t vector[kSortVectorSize];
    s.CopyTo(d, vector, kSortVectorSize, 0);
    def.SetVectorData(vector, FVersion, CreateIndexCalculation, FServices);
    def.SetSize(s.ReadInt16(d + kOldKeySizeOffset));
    return;
  }
  def.Clear();
  const bool calculated = s.ReadInt8(d + 5) != 0;
  def.IsUnique = s.ReadInt8(d + 6) != 0;
  const int16_t levels = int16_t(s.ReadInt16(d + 7));
  int32_t at = d + 9;
  if (calculated) {
    const uint8_t type = uint8_t(s.ReadInt8(at));
    const int16_t size = int16_t(s.ReadInt16(at + 1));
    const uint16_t n = s.ReadInt16(at + 3);
    at += 5;
    // The page site refuses a read past the page, so a damaged length ends
    // here with an exception rather than outside the page.
    String source(n, u'\0');
    for (uint16_t k = 0; k < n; ++k) {
      source[k] = char16_t(s.ReadInt16(at));
      at += 2;
    }
    def.IsCalculated = true;
    def.SetSource(source);
    def.AddLevel(0, type, size);
    def.LevelCount = levels;  // written and read back unchanged
    def.SetCalculation(CreateIndexCalculation(FServices, source, FVersion));
  } else {
    if (levels < 0 || levels > MaxLevels(FVersion)) throw EZelEngine(err::kInconsistentIndexDefinition, FFileName);
    for (int i = 0; i < levels; ++i) {
      const uint16_t column = s.ReadInt16(at);
      const int16_t size = int16_t(s.ReadInt16(at + 2));
      const uint8_t type = uint8_t(s.ReadInt8(at + 4));
      def.AddLevel(int16_t(column & 0x7FFF), type, size, (column & 0x8000) != 0);
      at += 5;
    }
  }
  def.SetSize(s.ReadInt16(at));
}

// ---------------------------------------------------------------------------
// File

int32_t TZelIndexFile::NewStorage(uint16_t AVersion, int32_t PageSize) {
  try {
    if (!FIndexDef || FIndexDef->Size() < 1 || AVersion < 1 || AVersion > 6)
      throw EZelEngine(err::kIndexInsert, FName);
    FreeAll();
    FVersion = AVersion;
    FStorage->SetName(FFileName);
    FStorage->SetPageSize(PageSize);
    FStorage->NewStorage();
    FPageSite = FStorage->NewPage(0);
    const bool bplus = AVersion > 5 && FIndexDef->IsVarSize;
    if (bplus) {
      auto bplusTree = std::make_unique<TZelBPlusTree>(FStorage.get(), TreeLessFunction(), kTreeOffset);
      // The comparator reads up to a whole entry of an item.
      bplusTree->SetItemReach(IndSize());
      bplusTree->SetDistinctLead(kEntryLead);
      BTree = std::move(bplusTree);
      FDefinitionOffset = kTreeOffset + TZelBPlusTree::kHeaderSize;
    } else {
      auto btree = std::make_unique<TZelBTree>(FStorage.get(), TreeLessFunction(),
                                               int16_t(AVersion > 3 ? kTreeOffset : 0), AVersion);
      ProbeInt32Keys(*btree);
      if (FIndexDef->Size() > 65535) throw EZelEngine(err::kIndexInsert, FName);
      btree->SetItemSize(uint16_t(FIndexDef->Size()));
      FDefinitionOffset = btree->GetOffset() + btree->GetHeaderSize();
      BTree = std::move(btree);
    }
    BTree->New(PageSize, TreeCompareParam());
    CheckTree(*BTree);
    FPageSite->LoadPage(0);
    if (AVersion > 3) {
      FPageSite->WriteInt32(0, int32_t(bplus ? kBPlusTreeMagic : kBTreeMagic));
      FPageSite->WriteInt16(4, AVersion);
    }
    FItemCountOffset = FDefinitionOffset + (AVersion <= 3 ? kOldItemCountOffset : 0);
    WriteDefinition();
    FPageSite->WriteInt32(FItemCountOffset, 0);
    IsOpen = true;
    IsLost = false;
  } catch (const std::exception&) {
    FreeAll();
    return Report(err::kIndexInsert, FName);
  }
  return 0;
}

int32_t TZelIndexFile::Open() {
  if (!FStorage->FileSystem()->FileExists(FFileName)) {
    IsLost = true;
    return Report(err::kFileNotFoundOrAccessDenied, FFileName);
  }
  try {
    FreeAll();
    FStorage->SetName(FFileName);
    FStorage->SetPageSize(kOpenPageSize);
    FStorage->Open(FReadOnly, FExclusive);
    FPageSite = FStorage->ReadPage(0);
    const uint32_t magic = uint32_t(FPageSite->ReadInt32(0));
    uint16_t version = 1;
    if (magic == kBPlusTreeMagic) {
      version = FPageSite->ReadInt16(4);
      if (version != 6) throw EZelEngine(err::kInconsistentIndexDefinition, FFileName);
      BTree = std::make_unique<TZelBPlusTree>(FStorage.get(), TreeLessFunction(), kTreeOffset);
    } else if (magic == kBTreeMagic) {
      version = FPageSite->ReadInt16(4);
      if (version < 4 || version > 6) throw EZelEngine(err::kInconsistentIndexDefinition, FFileName);
      auto btree = std::make_unique<TZelBTree>(FStorage.get(), TreeLessFunction(), int16_t(kTreeOffset), version);
      ProbeInt32Keys(*btree);
      BTree = std::move(btree);
    } else {
      auto btree = std::make_unique<TZelBTree>(FStorage.get(), TreeLessFunction(), int16_t(0), version);
      ProbeInt32Keys(*btree);
      BTree = std::move(btree);
    }
    FVersion = version;
    // The definition object exists before the tree opens: the tree keeps
    // it as its compare parameter.
    FIndexDef = std::make_unique<TZelSortDef>(FName);
    BindEntryOrder();
    BTree->Open(TreeCompareParam());
    CheckTree(*BTree);
    const int32_t pageSize = BTree->GetPageSize();
    if (!IsStoragePageSize(pageSize)) throw EZelEngine(err::kInconsistentIndexDefinition, FFileName);
    FStorage->SetPageSize(pageSize);
    FPageSite->LoadPage(0);
    FDefinitionOffset = BTree->GetOffset() + BTree->GetHeaderSize();
    FItemCountOffset = FDefinitionOffset + (version <= 3 ? kOldItemCountOffset : 0);
    ReadDefinition();
    if (magic == kBPlusTreeMagic) FIndexDef->IsVarSize = true;
    // What the order was prepared from (if anything compared yet) is read
    // only now.
    BindEntryOrder();
    // Buffers are made of the definition's entry size; a B-tree whose
    // entries are of another size does not belong to this definition.
    if (auto* btree = dynamic_cast<TZelBTree*>(BTree.get()); btree && btree->KeySize() != IndSize())
      throw EZelEngine(err::kInconsistentIndexDefinition, FFileName);
    if (IndSize() < 1 || !LevelsFitEntry(*FIndexDef, FVersion))
      throw EZelEngine(err::kInconsistentIndexDefinition, FFileName);
    // The comparator reads up to a whole entry of an item.
    if (auto* bplus = dynamic_cast<TZelBPlusTree*>(BTree.get())) {
      bplus->SetItemReach(IndSize());
      bplus->SetDistinctLead(kEntryLead);
    }
    // Inserts raise the count and deletes lower it; a negative one never
    // came from them.
    if (FPageSite->ReadInt32(FItemCountOffset) < 0) throw EZelEngine(err::kInconsistentIndexDefinition, FFileName);
    IsOpen = true;
    IsLost = false;
  } catch (const std::exception&) {
    FreeAll();
    IsLost = true;
    return Report(err::kInconsistentIndexDefinition, FFileName);
  }
  return 0;
}

void TZelIndexFile::FreeAll() {
  FWorkInfos.clear();
  FKeyBuffer.clear();
  BTree.reset();
  FPageSite.reset();
  if (FStorage->IsOpen()) FStorage->Close();
  IsOpen = false;
}

int32_t TZelIndexFile::Close(bool Update) {
  if (!IsOpen) return 0;
  try {
    if (Update && !FReadOnly && BTree) BTree->Flush();
    FreeAll();
    FIndexDef.reset();
    BindEntryOrder();
  } catch (const std::exception&) {
    FreeAll();
    FIndexDef.reset();
    BindEntryOrder();
    return Report(err::kCloseFile, FFileName);
  }
  return 0;
}

int32_t TZelIndexFile::Flush() {
  if (FReadOnly || !IsOpen) return 0;
  try {
    BTree->Flush();
  } catch (const std::exception&) {
    return Report(err::kWriteIndex);
  }
  return 0;
}

void TZelIndexFile::Undo() {
  if (BTree) BTree->Undo();
}

void TZelIndexFile::Update() {
  if (BTree) BTree->Update();
}

void TZelIndexFile::UpdateDir() {
  if (FStorage->IsOpen()) FStorage->UpdateDir();
}

// ---------------------------------------------------------------------------
// Keys

int32_t TZelIndexFile::Add_Index(const void* Item, int32_t Size) {
  if (!IsOpen) return Report(err::kWriteIndex);
  try {
    // The count after 0x7FFFFFFF cannot be stored; the tree is not touched.
    const int32_t count = FPageSite->ReadInt32(FItemCountOffset);
    if (count == INT32_MAX) return Report(err::kCapacityReached, FName);
    // The count follows the tree: an equal entry already there adds none.
    // The tree's insert never writes this count (its own header lies apart
    // from it), so the count read above is still the stored one.
    if (BTree->Insert(Item, Size)) FPageSite->WriteInt32(FItemCountOffset, count + 1);
  } catch (const EZelEngine& E) {
    // A tree whose own count is at its limit refuses the same way.
    if (E.Code() == err::kCapacityReached) return Report(err::kCapacityReached, FName);
    return Report(err::kWriteIndex);
  } catch (const std::exception&) {
    return Report(err::kWriteIndex);
  }
  return 0;
}

int32_t TZelIndexFile::Loesche_Index(const void* Key) {
  if (!IsOpen) return Report(err::kWriteIndex);
  try {
    const int32_t count = FPageSite->ReadInt32(FItemCountOffset);
    if (count <= 0) {
      // A count of none over a tree that holds entries disagrees with it:
      // the index must be rebuilt, and nothing is deleted from it first.
      std::vector<uint8_t> first(size_t(IndSize()), 0);
      if (BTree->FindFirst(first.data(), IndSize()) == 0) return Report(err::kIndexCorrupt, FName);
      return 0;
    }
    // The count follows the tree: a key that is not there changes nothing.
    // The tree's delete never writes this count (its own header lies apart
    // from it), so the count read above is still the stored one.
    if (BTree->Delete(Key)) FPageSite->WriteInt32(FItemCountOffset, count - 1);
  } catch (const std::exception&) {
    return Report(err::kWriteIndex);
  }
  return 0;
}

int32_t TZelIndexFile::Clear_Index() {
  if (!IsOpen) return Report(err::kWriteIndex);
  try {
    BTree->Clear();
    SetItemCount(0);
  } catch (const std::exception&) {
    return Report(err::kWriteIndex);
  }
  return 0;
}

int32_t TZelIndexFile::Suche_Index(void* Key) {
  if (!IsOpen) return Report(err::kReadIndex, FName);
  try {
    FKeyBuffer.assign(static_cast<const uint8_t*>(Key), static_cast<const uint8_t*>(Key) + IndSize());
    return BTree->Find(FKeyBuffer.data(), Key, IndSize());
  } catch (const std::exception&) {
    return Report(err::kReadIndex, FName);
  }
}

int32_t TZelIndexFile::Erster_Index(void* Buffer) {
  if (!IsOpen) return Report(err::kReadIndex, FName);
  try {
    return BTree->FindFirst(Buffer, IndSize());
  } catch (const std::exception&) {
    return Report(err::kReadIndex, FName);
  }
}

int32_t TZelIndexFile::Letzter_Index(void* Buffer) {
  if (!IsOpen) return Report(err::kReadIndex, FName);
  try {
    return BTree->FindLast(Buffer, IndSize());
  } catch (const std::exception&) {
    return Report(err::kReadIndex, FName);
  }
}

int32_t TZelIndexFile::Naechster_Index(void* Key) {
  if (!IsOpen) return Report(err::kReadIndex, FName);
  try {
    FKeyBuffer.assign(static_cast<const uint8_t*>(Key), static_cast<const uint8_t*>(Key) + IndSize());
    return BTree->FindNext(FKeyBuffer.data(), Key, IndSize());
  } catch (const std::exception&) {
    return Report(err::kReadIndex, FName);
  }
}

int32_t TZelIndexFile::NextRun(void* Key, uint8_t* Run, int32_t Capacity, int32_t& Count) {
  Count = 0;
  // Only the B-tree hands out runs. A B+ tree, asked at every step of a
  // walk, is told by its exact type: a cast that fails searches the whole
  // class tree, which costs more than the step it would shorten.
  TZelTreeBase* const base = BTree.get();
  auto* tree = base == nullptr || typeid(*base) == typeid(TZelBPlusTree) ? nullptr : dynamic_cast<TZelBTree*>(base);
  if (!IsOpen || tree == nullptr || Capacity < 1 || int32_t(tree->KeySize()) != IndSize()) return Naechster_Index(Key);
  try {
    FKeyBuffer.assign(static_cast<const uint8_t*>(Key), static_cast<const uint8_t*>(Key) + IndSize());
    const int32_t r = tree->FindNextRun(FKeyBuffer.data(), Run, Capacity, Count);
    if (r != 0) {
      Count = 0;
      return r;
    }
    std::memcpy(Key, Run, size_t(IndSize()));
    return 0;
  } catch (const std::exception&) {
    Count = 0;
    return Report(err::kReadIndex, FName);
  }
}

bool TZelIndexFile::PeekNextBeside(const void* Key, void* Next) {
  if (!IsOpen || !BTree) return false;
  try {
    return BTree->PeekNextBeside(Key, Next, IndSize());
  } catch (const std::exception&) {
    return false;
  }
}

int32_t TZelIndexFile::Vorheriger_Index(void* Key) {
  if (!IsOpen) return Report(err::kReadIndex, FName);
  try {
    FKeyBuffer.assign(static_cast<const uint8_t*>(Key), static_cast<const uint8_t*>(Key) + IndSize());
    return BTree->FindPrev(FKeyBuffer.data(), Key, IndSize());
  } catch (const std::exception&) {
    return Report(err::kReadIndex, FName);
  }
}

namespace {

// A tree's load from sorted entries, ended however the build ends: a tree
// left by an exception holds what was loaded and stays a sound tree.
class TTreeLoad {
 public:
  explicit TTreeLoad(TZelTreeBase& Tree) : FTree(Tree), FLoading(Tree.BeginLoad()) {}
  ~TTreeLoad() {
    try {
      End();
    } catch (...) {
      // The build reports its own failure; the pages stay as loaded.
    }
  }
  TTreeLoad(const TTreeLoad&) = delete;
  TTreeLoad& operator=(const TTreeLoad&) = delete;

  // False when the entry must be inserted: no load, or it sorts below the
  // last one loaded (which ends the load).
  bool Add(const void* Item, int32_t ItemSize) {
    if (!FLoading) return false;
    if (FTree.LoadItem(Item, ItemSize)) return true;
    End();
    return false;
  }
  void End() {
    if (!FLoading) return;
    FLoading = false;
    FTree.EndLoad();
  }

 private:
  TZelTreeBase& FTree;
  bool FLoading;
};

}  // namespace

int32_t TZelIndexFile::BulkInsert(void* Parameter, int32_t Count, const TZelBulkProgress& Progress,
                                  const TZelBulkItemSource& Source, void* Relation) {
  if (!IsOpen) return Report(err::kWriteIndex);
  std::vector<uint8_t> buffer(size_t(std::max(IndSize(), 1)), 0);
  int32_t done = 0;
  try {
    if (Progress) Progress(0, Count);
    int32_t count = FPageSite->ReadInt32(FItemCountOffset);
    bool flag = false;
    int32_t itemSize = 0;
    // An empty tree is built page by page while the entries come in key
    // order (a sorted batch); an entry below the last one ends that, and it
    // and the rest are inserted one by one.
    TTreeLoad load(*BTree);
    while (Source(Relation, Parameter, buffer.data(), flag, itemSize)) {
      if (count == INT32_MAX) {
        load.End();
        SetItemCount(count);  // what was loaded stays counted
        throw EZelEngine(err::kCapacityReached, FName);
      }
      const int32_t size = std::clamp<int32_t>(itemSize, 0, int32_t(buffer.size()));
      if (!load.Add(buffer.data(), size)) BTree->Insert(buffer.data(), size);
      ++count;
      ++done;
      if (Progress && done % 1000 == 0) Progress(done, Count);
    }
    load.End();
    BTree->BulkInsert();
    SetItemCount(count);
    if (Progress) Progress(Count, Count);
  } catch (const EZelEngine& E) {
    return FServices->SetLastError(E);
  } catch (const Exception& E) {
    return FServices->SetLastError(err::kUnknownError, E.Message());
  } catch (const std::bad_alloc&) {
    // A build holds a batch of tens of megabytes: running out of memory is
    // an unknown error of the build like any other exception, so its caller
    // ends its locks and takes a new index away again instead of leaving
    // with them.
    return FServices->SetLastError(err::kUnknownError, u"Out of memory");
  }
  return 0;
}

int32_t TZelIndexFile::CalcPageSizeForCapacity(int64_t Capacity) {
  TZelBTree probe(FStorage.get(), FCompareFunction, int16_t(FVersion > 3 ? kTreeOffset : 0), FVersion);
  return probe.CalcPageSize(FVersion, IndSize(), Capacity);
}

std::vector<uint8_t> TZelIndexFile::CreateLongIndexInfo() const { return std::vector<uint8_t>(size_t(IndSize()), 0); }

uint8_t* TZelIndexFile::GetWorkInfo(int Index) {
  if (Index < 0 || Index >= kWorkInfoCount) return nullptr;
  if (FWorkInfos.empty()) FWorkInfos.resize(kWorkInfoCount);
  std::vector<uint8_t>& info = FWorkInfos[size_t(Index)];
  if (info.empty()) info.assign(size_t(std::max(IndSize(), 4)), 0);
  return info.data();
}

bool TZelIndexFile::IsSameName(const String& AName) const {
  String name = AName;
  const size_t dot = name.rfind(u'.');
  if (dot != String::npos) {
    const String ext = os::UpperCaseAscii(name.substr(dot));
    if (ext == u".IND" || ext == u".ZELI") name.erase(dot);
  }
  return CompareTextCollated(name, FName) == 0;
}
