// The word buffer, splitting texts into words, writing the buffer into the
// tree, and the dictionary look-ups.
#include <algorithm>
#include <climits>
#include <cstring>
#include <span>

#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/values/ZelStringTypes.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/fulltext/ZelFTIndex.h"
#include "engine/storage/tables/ZelRelation.h"
#include "platform/os/OsCodePage.h"

using namespace zel;

namespace {

// Items a fill gathers before it loads them (16 bytes each).
constexpr size_t kFillItemBudget = size_t(4) << 20;
// Words a fill keeps with their ids from batch to batch.
constexpr int32_t kFillNodeBudget = 1 << 20;

}  // namespace

// ---------------------------------------------------------------------------
// TKeywordSpellings

TKeywordNode* TKeywordSpellings::Find(std::string_view Bytes, uint64_t Hash) const {
  if (FSlots.empty()) return nullptr;
  const size_t mask = FSlots.size() - 1;
  for (size_t i = size_t(Hash) & mask;; i = (i + 1) & mask) {
    const Slot& slot = FSlots[i];
    if (!slot.Node) return nullptr;
    if (slot.Hash == Hash && slot.Length == Bytes.size() &&
        std::memcmp(FBytes.data() + slot.Offset, Bytes.data(), Bytes.size()) == 0)
      return slot.Node;
  }
}

void TKeywordSpellings::Add(std::string_view Bytes, uint64_t Hash, TKeywordNode* Node) {
  if ((FCount + 1) * 4 > FSlots.size() * 3) Grow();
  const size_t mask = FSlots.size() - 1;
  size_t i = size_t(Hash) & mask;
  while (FSlots[i].Node) i = (i + 1) & mask;
  FSlots[i] = Slot{Hash, uint32_t(FBytes.size()), uint32_t(Bytes.size()), Node};
  FBytes.append(Bytes);
  ++FCount;
}

void TKeywordSpellings::Grow() {
  std::vector<Slot> old = std::move(FSlots);
  FSlots.assign(std::max<size_t>(64, old.size() * 2), Slot{});
  const size_t mask = FSlots.size() - 1;
  for (const Slot& slot : old) {
    if (!slot.Node) continue;
    size_t i = size_t(slot.Hash) & mask;
    while (FSlots[i].Node) i = (i + 1) & mask;
    FSlots[i] = slot;
  }
}

void TKeywordSpellings::Clear() {
  if (FCount == 0) return;
  // A record operation clears the few words it met: a large table left by
  // a fill goes rather than being wiped at every operation.
  if (FSlots.size() > 1024) {
    FSlots = std::vector<Slot>();
    FBytes = std::string();
  } else {
    std::fill(FSlots.begin(), FSlots.end(), Slot{});
    FBytes.clear();
  }
  FCount = 0;
}

// ---------------------------------------------------------------------------
// TKeywordBuffer

TKeywordBuffer::TKeywordBuffer() : FKeywords(NodeLess{this}) {}

void TKeywordBuffer::SetCollation(uint32_t LocaleId, TStrCmpOptions Options, bool Wide) {
  Reset();
  FLocaleId = LocaleId;
  FStrCmpOptions = Options;
  FWide = Wide;
}

void TKeywordBuffer::Reset() {
  // A fill's items go with it, memory and all.
  ReleaseGathered();
  FGathering = false;
  FPostingCount = 0;
  FKeywords.clear();
  FSpellings.Clear();
  FPendingNodes.clear();
  FUsedNodes = 0;
  FReferenceList.clear();
  FNodeCount = 0;
  FPendingCount = 0;
}

void TKeywordBuffer::DropPostings(TKeywordNode& Node) {
  FPostingCount -= size_t(Node.FPostingCount);
  Node.FPostingCount = 0;
  Node.FKeepFrom = FGatheredCount;
}

void TKeywordBuffer::ReleaseGathered() {
  FGathered = std::vector<os::LargeArray<TKeywordGathered>>();
  FGatheredCount = 0;
}

void TKeywordBuffer::CompactGathered() {
  if (FGatheredCount - FPostingCount <= FPostingCount) return;
  // Kept items move down in the order met, so each word's stay in record
  // order; a word's newest item moves with it.
  size_t to = 0;
  for (size_t at = 0; at < FGatheredCount; ++at) {
    const TKeywordGathered item = Gathered(at);
    TKeywordNode& node = *FNodes[size_t(item.Node)];
    if (at < node.FKeepFrom) continue;
    if (node.FLastPosting == at) node.FLastPosting = to;
    Gathered(to++) = item;
  }
  for (size_t n = 0; n < FUsedNodes; ++n) FNodes[n]->FKeepFrom = 0;
  FGatheredCount = to;
  FGathered.resize((to + kGatheredPerChunk - 1) / kGatheredPerChunk);
}

void TKeywordBuffer::ResetReferences() {
  for (const int32_t node : FPendingNodes) FNodes[size_t(node)]->FLastReference = -1;
  FPendingNodes.clear();
  FReferenceList.clear();
  FPendingCount = 0;
}

void TKeywordBuffer::Clear() {
  Reset();
  FNodes.clear();
  FReferenceList.shrink_to_fit();
}

int TKeywordBuffer::CompareWordsW(std::u16string_view W1, std::u16string_view W2, TStrCmpOptions Options,
                                  int Locale) {
  const int n = int(std::min(W1.size(), W2.size()));
  const int r = CompareStrLocale(W1.data(), W2.data(), n, Options, Locale, n);
  if (r != 0 || W1.size() == W2.size()) return r;
  return W1.size() < W2.size() ? -1 : 1;
}

int TKeywordBuffer::CompareWordsL(std::string_view W1, std::string_view W2, TStrCmpOptions Options, int Locale) {
  const int n = int(std::min(W1.size(), W2.size()));
  const int r = CompareStrLocaleA(W1.data(), W2.data(), n, Options, Locale, n);
  if (r != 0 || W1.size() == W2.size()) return r;
  return W1.size() < W2.size() ? -1 : 1;
}

// The words' order must be a strict weak one whose equal words are those
// the common-prefix comparison holds equal, or the tree of nodes loses a
// word's node and a second spelling gets a node of its own. The
// common-prefix comparison is no such order: where the collation weighs
// accents after the letters, cutting both words to the shorter one's length
// makes circles ("zú" < "zúa" < "zub" < "zú"). The whole words'
// collated order is one, and words it holds equal whose lengths differ
// (which the common-prefix comparison holds different) go shorter first.
bool TKeywordBuffer::NodeLess::operator()(const TKeywordNode* A, const TKeywordNode* B) const {
  const int locale = int(Owner->FLocaleId);
  if (Owner->FWide) {
    const int r = CompareStrLocale(A->FWordW, B->FWordW, Owner->FStrCmpOptions, locale);
    return r != 0 ? r < 0 : A->FWordW.size() < B->FWordW.size();
  }
  const int r = CompareStrLocaleA(A->FWordL, B->FWordL, Owner->FStrCmpOptions, locale);
  return r != 0 ? r < 0 : A->FWordL.size() < B->FWordL.size();
}

void TKeywordBuffer::SortInWordOrder(std::vector<TKeywordNode*>& Nodes) const {
  std::sort(Nodes.begin(), Nodes.end(), NodeLess{this});
  // Two nodes never hold collated-equal words: a node's copies lie side
  // by side.
  Nodes.erase(std::unique(Nodes.begin(), Nodes.end()), Nodes.end());
}

TKeywordNode& TKeywordBuffer::FindOrAddNode(TKeywordNode& Probe) {
  if (auto it = FKeywords.find(&Probe); it != FKeywords.end()) return **it;
  if (FUsedNodes == FNodes.size()) FNodes.push_back(std::make_unique<TKeywordNode>());
  TKeywordNode& node = *FNodes[FUsedNodes++];
  node.FWordL = Probe.FWordL;
  node.FWordW = Probe.FWordW;
  node.FFrequency = 0;
  node.FLastReference = -1;
  node.FIndex = int32_t(FUsedNodes - 1);
  node.FWordId = 0;
  node.FPostingCount = 0;
  node.FLastPosting = 0;
  node.FKeepFrom = 0;
  FKeywords.insert(&node);
  ++FNodeCount;
  return node;
}

namespace {

// The spellings' hash, asked for every word of every text: eight bytes at
// a time, mixed so that the low bits (the table's slot) depend on all.
uint64_t SpellingHash(std::string_view Bytes) {
  constexpr uint64_t kMul = 0xBF58476D1CE4E5B9ull;
  uint64_t h = 0x9E3779B97F4A7C15ull ^ Bytes.size();
  const char* p = Bytes.data();
  size_t n = Bytes.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    h = (h ^ v) * kMul;
    h ^= h >> 31;
  }
  if (n > 0) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
    h = (h ^ v) * kMul;
    h ^= h >> 31;
  }
  h ^= h >> 29;
  h *= 0x94D049BB133111EBull;
  return h ^ (h >> 32);
}

}  // namespace

void TKeywordBuffer::ChangeWordFrequencyL(std::string_view Word, int32_t RecordNo, int16_t Column, uint64_t Mask,
                                          int16_t Change) {
  const uint64_t hash = SpellingHash(Word);
  TKeywordNode* node = FSpellings.Find(Word, hash);
  if (!node) {
    FProbe.FWordL.assign(Word);
    FProbe.FWordW.clear();
    node = &FindOrAddNode(FProbe);
    FSpellings.Add(Word, hash, node);
  }
  ChangeReference(*node, RecordNo, Column, Mask, Change);
}

void TKeywordBuffer::ChangeWordFrequencyW(std::u16string_view Word, int32_t RecordNo, int16_t Column,
                                          uint64_t Mask, int16_t Change) {
  const std::string_view bytes(reinterpret_cast<const char*>(Word.data()), Word.size() * sizeof(char16_t));
  const uint64_t hash = SpellingHash(bytes);
  TKeywordNode* node = FSpellings.Find(bytes, hash);
  if (!node) {
    FProbe.FWordW.assign(Word);
    FProbe.FWordL.clear();
    node = &FindOrAddNode(FProbe);
    FSpellings.Add(bytes, hash, node);
  }
  ChangeReference(*node, RecordNo, Column, Mask, Change);
}

// The column masks follow the order of the changes: a removal of a column's
// text clears the column's present bit, an insertion sets it, so the bit
// ends as the column's last text has it. Removals of a record's texts come
// before the insertions of its new ones, also across several changes of one
// record in one scan.
void TKeywordBuffer::ChangeReference(TKeywordNode& Node, int32_t RecordNo, int16_t Column, uint64_t Mask,
                                     int16_t Change) {
  if (FGathering) {
    Gather(Node, RecordNo, Mask, Change);
    return;
  }
  if (Node.FLastReference >= 0 && Node.FLastRecordNo == RecordNo) {
    TKeywordReference& r = FReferenceList[size_t(Node.FLastReference)];
    r.NetChange = int16_t(std::clamp(int32_t(r.NetChange) + Change, -32768, 32767));
    if (r.Column == Column) {
      r.ColumnChange = int16_t(std::clamp(int32_t(r.ColumnChange) + Change, -32768, 32767));
    } else {
      r.Column = Column;
      r.ColumnChange = Change;
    }
    r.Changed |= Mask;
    if (Change < 0)
      r.Present &= ~Mask;
    else
      r.Present |= Mask;
    return;
  }
  if (Node.FLastReference < 0) {
    ++FPendingCount;
    FPendingNodes.push_back(Node.FIndex);
  }
  TKeywordReference r{};
  r.RecordNo = RecordNo;
  r.NetChange = Change;
  r.Column = Column;
  r.ColumnChange = Change;
  r.Changed = Mask;
  r.Present = Change > 0 ? Mask : 0;
  r.Previous = Node.FLastReference;
  r.Node = Node.FIndex;
  FReferenceList.push_back(r);
  Node.FLastReference = int32_t(FReferenceList.size() - 1);
  Node.FLastRecordNo = RecordNo;
}

// The item a fill's changes leave, as ApplyReference would make it of an
// empty index's: the count of the occurrences, the columns that hold the
// word. The node counts as met by the batch until the references are reset.
void TKeywordBuffer::Gather(TKeywordNode& Node, int32_t RecordNo, uint64_t Mask, int16_t Change) {
  if (Node.FLastReference < 0) {
    ++FPendingCount;
    FPendingNodes.push_back(Node.FIndex);
    Node.FLastReference = 0;
  }
  // The node knows its newest item's record: an item of an earlier record
  // is not read (it lies far back in the store, out of the cache).
  if (Node.FPostingCount > 0 && Node.FLastRecordNo == RecordNo) {
    TKeywordPosting& p = Gathered(Node.FLastPosting).Posting;
    p.Count = std::clamp(p.Count + Change, -32768, 32767);
    if (Change > 0) p.Mask |= Mask;
    return;
  }
  if (FGatheredCount == FGathered.size() * kGatheredPerChunk) FGathered.emplace_back(kGatheredPerChunk);
  Node.FLastPosting = FGatheredCount;
  Node.FLastRecordNo = RecordNo;
  Gathered(FGatheredCount++) = TKeywordGathered{TKeywordPosting{RecordNo, Change, Change > 0 ? Mask : 0}, Node.FIndex};
  ++Node.FPostingCount;
  ++FPostingCount;
}

// ---------------------------------------------------------------------------
// The scan

void TZelFulltextIndex::StartScan() { FKeywordBuffer->Reset(); }

void TZelFulltextIndex::InsertStrings(const TZelBlobDataList& Strings, int32_t RecordNo) {
  for (const TZelBlobData& d : Strings)
    if (IncludesColumn(d.FieldNo)) EnterText(d, RecordNo, 1);
}

void TZelFulltextIndex::RemoveStrings(const TZelBlobDataList& Strings, int32_t RecordNo) {
  for (const TZelBlobData& d : Strings)
    if (IncludesColumn(d.FieldNo)) EnterText(d, RecordNo, -1);
}

void TZelFulltextIndex::UpdateStrings(const TZelBlobDataList& OrigStrings, const TZelBlobDataList& NewStrings,
                                      int32_t RecordNo) {
  int32_t highest = 0;
  for (const TZelBlobData& d : OrigStrings) highest = std::max(highest, d.FieldNo);
  for (const TZelBlobData& d : NewStrings) highest = std::max(highest, d.FieldNo);
  // No indexed column lies beyond the column map.
  highest = std::min(highest, int32_t(FColumnMap.size()));
  const auto pass = [&](const TZelBlobDataList& List, int16_t Change) {
    for (int32_t c = 1; c <= highest; ++c) {
      if (!IncludesColumn(c)) continue;
      auto it = std::find_if(List.begin(), List.end(), [c](const TZelBlobData& d) { return d.FieldNo == c; });
      if (it != List.end()) EnterText(*it, RecordNo, Change);
    }
  };
  pass(OrigStrings, -1);
  pass(NewStrings, 1);
}

void TZelFulltextIndex::EliminateFrequentWords(int32_t Limit) {
  FKeywordBuffer->ForEachNode([Limit](TKeywordNode& Node) {
    if (Node.FFrequency > Limit) Node.FLastReference = -1;
  });
}

void TZelFulltextIndex::EnterText(const TZelBlobData& Data, int32_t RecordNo, int16_t Change) {
  const int16_t column = int16_t(Data.FieldNo);
  const uint64_t mask = FColumnMap[size_t(column - 1)];
  if (FKeywordBuffer->Wide()) {
    if (!Data.AnsiData.empty()) EnterWordsW(os::AnsiToString(Data.AnsiData), RecordNo, column, mask, Change);
    if (!Data.WideData.empty()) EnterWordsW(Data.WideData, RecordNo, column, mask, Change);
  } else {
    if (!Data.AnsiData.empty()) EnterWordsL(Data.AnsiData, RecordNo, column, mask, Change);
    if (!Data.WideData.empty()) EnterWordsL(os::StringToAnsi(Data.WideData), RecordNo, column, mask, Change);
  }
}

namespace {

// Calls Word(start, length) for every maximal run of characters that are
// no separators.
template <class Char, class IsSeparator, class OnWord>
void SplitWords(std::basic_string_view<Char> Text, IsSeparator Separator, OnWord Word) {
  size_t i = 0;
  while (i < Text.size()) {
    while (i < Text.size() && Separator(Text[i])) ++i;
    const size_t start = i;
    while (i < Text.size() && !Separator(Text[i])) ++i;
    if (i > start) Word(Text.data() + start, int(i - start));
  }
}

}  // namespace

// A word longer than the dictionary holds is entered as the dictionary's
// word, cut. Under the built-in collation no letter expands, so a word is
// entered as the text holds it, without a copy (a text has no NUL inside a
// word: control characters split words).
void TZelFulltextIndex::EnterWordsW(std::u16string_view Text, int32_t RecordNo, int16_t Column, uint64_t Mask,
                                    int16_t Change) {
  const int locale = int(FKeywordBuffer->LocaleId());
  const bool expands = locale != BuiltinCollationLocale;
  const size_t maxLength = size_t(WordColumnMaxLength());
  String expanded;
  SplitWords(Text, [this](char16_t Ch) { return IsSeparatorW(Ch); }, [&](const char16_t* Start, int Length) {
    std::u16string_view word(Start, size_t(Length));
    if (expands) {
      expanded = ExpandLigatures(Start, Length, locale);
      word = expanded;
    }
    word = word.substr(0, std::min(word.size(), maxLength));
    if (!word.empty()) FKeywordBuffer->ChangeWordFrequencyW(word, RecordNo, Column, Mask, Change);
  });
}

void TZelFulltextIndex::EnterWordsL(std::string_view Text, int32_t RecordNo, int16_t Column, uint64_t Mask,
                                    int16_t Change) {
  const int locale = int(FKeywordBuffer->LocaleId());
  const bool expands = locale != BuiltinCollationLocale;
  const size_t maxLength = size_t(WordColumnMaxLength());
  AnsiString expanded;
  SplitWords(Text, [this](char Ch) { return IsSeparatorL(static_cast<unsigned char>(Ch)); },
             [&](const char* Start, int Length) {
               std::string_view word(Start, size_t(Length));
               if (expands) {
                 expanded = ExpandLigaturesA(Start, Length, locale);
                 word = expanded;
               }
               word = word.substr(0, std::min(word.size(), maxLength));
               if (!word.empty()) FKeywordBuffer->ChangeWordFrequencyL(word, RecordNo, Column, Mask, Change);
             });
}

namespace {

// The words a fill's batch met that have no id yet, in word order, each
// once. The buffer keeps its words in that order: when they are a good
// share of all it keeps, a walk of them costs less than sorting them with
// collated comparisons.
void FreshInWordOrder(TKeywordBuffer& Buffer, std::vector<TKeywordNode*>& Fresh) {
  const auto isFresh = [](const TKeywordNode& Node) { return Node.FLastReference >= 0 && Node.FWordId == 0; };
  Fresh.clear();
  for (const int32_t n : Buffer.PendingNodes())
    if (TKeywordNode& node = Buffer.Node(n); isFresh(node)) Fresh.push_back(&node);
  if (Fresh.size() * 32 < size_t(Buffer.NodeCount())) {
    Buffer.SortInWordOrder(Fresh);
    return;
  }
  Fresh.clear();
  Buffer.ForEachNode([&](TKeywordNode& Node) {
    if (isFresh(Node)) Fresh.push_back(&Node);
  });
}

}  // namespace

void TZelFulltextIndex::ApplyScan(TZelFTProgressFunc ProgressFunc, void* ProgressParam, int32_t ProgressFrom,
                                  int32_t ProgressTo, int32_t ProgressTotal) {
  if (FKeywordBuffer->IsEmpty()) return;
  if (!FIsOpen) RaiseCorrupt();
  TZelRelation& dictionary = Dictionary();
  if (dictionary.WaitWrite() < 0) throw EZelEngine(err::kAlreadyRecorded, {});
  struct WriteLock {
    TZelRelation& R;
    ~WriteLock() { R.EndWrite(); }
  } lock{dictionary};
  dictionary.CheckIndexOpen(FWordIndexNo);
  const size_t itemSize = static_cast<size_t>(ItemSize());
  std::vector<uint8_t> key(itemSize), found(itemSize);
  int32_t nodes = FKeywordBuffer->PendingCount();
  int32_t processed = 0;
  const auto progress = [&] {
    ++processed;
    if (ProgressFunc && processed % 100 == 0 && nodes > 0)
      ProgressFunc(int32_t(ProgressFrom + int64_t(ProgressTo - ProgressFrom) * processed / nodes), ProgressTotal,
                   ProgressParam);
  };
  GuardTree([&] {
    if (!FFilling) {
      FKeywordBuffer->ForEachNode([&](TKeywordNode& Node) {
        ApplyNode(Node, key, found);
        progress();
      });
      return;
    }
    // A fill's batch looks up the words it met that have no id yet, in
    // word order (new words enter the dictionary in that order), not every
    // word kept from the batches before.
    std::vector<TKeywordNode*> fresh;
    FreshInWordOrder(*FKeywordBuffer, fresh);
    nodes = int32_t(fresh.size());
    // A dictionary holding only the fill's words has none of them: every
    // word the fill met there has its id already.
    const bool absent = FillOwnsDictionary(dictionary);
    for (TKeywordNode* node : fresh) {
      node->FWordId = NodeWordId(*node, absent);
      progress();
    }
    NoteFillDictionary(dictionary);
  });
  CheckTreeError();
  if (!FFilling) {
    FKeywordBuffer->Reset();
    return;
  }
  // Words not to be indexed keep no items.
  for (const int32_t n : FKeywordBuffer->PendingNodes()) {
    TKeywordNode& node = FKeywordBuffer->Node(n);
    if (node.FWordId == 0) FKeywordBuffer->DropPostings(node);
  }
  FKeywordBuffer->CompactGathered();
  FKeywordBuffer->ResetReferences();
  // Past the budget the gathered items go into the tree now; the rest of
  // the fill is written item by item.
  if (FKeywordBuffer->PostingCount() >= kFillItemBudget || FKeywordBuffer->NodeCount() >= kFillNodeBudget) EndFill();
}

bool TZelFulltextIndex::FillOwnsDictionary(TZelRelation& Dictionary) {
  if (FFillDictionary == FillDictionary::Unknown)
    FFillDictionary = Dictionary.GetRecordCount() == 0 ? FillDictionary::Own : FillDictionary::Shared;
  else if (FFillDictionary == FillDictionary::Own &&
           (Dictionary.GetRecordCount() != FFillDictionaryCount ||
            Dictionary.ReadNextRecordId() != FFillDictionaryNextId))
    FFillDictionary = FillDictionary::Shared;
  return FFillDictionary == FillDictionary::Own;
}

void TZelFulltextIndex::NoteFillDictionary(TZelRelation& Dictionary) {
  if (FFillDictionary != FillDictionary::Own) return;
  FFillDictionaryCount = Dictionary.GetRecordCount();
  FFillDictionaryNextId = Dictionary.ReadNextRecordId();
  // An id that cannot be read names no state to compare with.
  if (FFillDictionaryNextId < 0) FFillDictionary = FillDictionary::Shared;
}

int32_t TZelFulltextIndex::NodeWordId(TKeywordNode& Node, bool Absent) {
  const String word = FKeywordBuffer->Wide() ? Node.FWordW : os::AnsiToString(Node.FWordL);
  if (Absent || !LookupWord(word)) {
    if (!FAutoInsert) return 0;
    AppendWord(word);
  }
  int32_t wordId = 0;
  if (FDictionaryAccessor->GetRecordId(wordId) < 0) throw EZelEngine(err::kAlreadyRecorded, {});
  return wordId;
}

void TZelFulltextIndex::ApplyNode(TKeywordNode& Node, std::vector<uint8_t>& Key, std::vector<uint8_t>& Found) {
  if (Node.FLastReference < 0) return;
  const int32_t wordId = NodeWordId(Node);
  if (wordId == 0) return;
  // A word's references of one record are several when other records'
  // came between them; each holds the changes after the one before it, so
  // they are written oldest first.
  FChain.clear();
  for (int32_t i = Node.FLastReference; i >= 0; i = FKeywordBuffer->Reference(i).Previous) FChain.push_back(i);
  for (auto it = FChain.rbegin(); it != FChain.rend(); ++it) {
    const TKeywordReference& r = FKeywordBuffer->Reference(*it);
    if (r.Changed == 0) continue;
    Item item;
    item.RecordNo = r.RecordNo;
    item.WordId = wordId;
    item.Mask = FTableLevel >= 6 ? 0 : ~uint64_t(0);
    EncodeItem(item, Key.data());
    const int32_t f = FTree->Find(Key.data(), Found.data(), int32_t(Found.size()));
    if (f == 0) {
      const Item there = DecodeItem(Found.data());
      if (there.RecordNo == item.RecordNo && there.WordId == wordId) {
        item = there;
        FTree->Delete(Key.data());
      }
    }
    CheckTreeError();
    if (!ApplyReference(r, item)) continue;
    EncodeItem(item, Key.data());
    FTree->Insert(Key.data(), ItemSize());
    CheckTreeError();
  }
}

bool TZelFulltextIndex::ApplyReference(const TKeywordReference& Ref, Item& Old) const {
  const bool level6 = FTableLevel >= 6;
  Old.Mask = (Old.Mask & ~Ref.Changed) | (Ref.Present & Ref.Changed);
  Old.Count += Ref.NetChange;
  if (Old.Count > 0) return true;
  // A count stored at its limit is below the real one: a removal of more
  // occurrences than it says must not drop a word the record still holds.
  const uint64_t columns = ColumnCount() >= 64 ? ~uint64_t(0) : (uint64_t(1) << ColumnCount()) - 1;
  const bool stillThere = ((level6 ? Old.Mask : Ref.Present & Ref.Changed) & columns) != 0;
  if (!stillThere) return false;
  Old.Count = 1;
  return true;
}

// ---------------------------------------------------------------------------
// The fill

void TZelFulltextIndex::BeginFill() {
  AbandonFill();
  FFilling = true;
  FFillDictionary = FillDictionary::Unknown;
  FKeywordBuffer->Reset();
  FKeywordBuffer->StartGathering();
}

void TZelFulltextIndex::AbandonFill() {
  // The words a fill kept go with it.
  if (FFilling) FKeywordBuffer->Reset();
  FFilling = false;
}

namespace {

// The kept items of a fill, each node's together in the order gathered,
// the nodes' in the order of their numbers; a node's items start at
// Starts[node] and end at Starts[node + 1].
struct WordPostings {
  os::LargeArray<TKeywordPosting> Items;
  std::vector<size_t> Starts;
  std::span<const TKeywordPosting> Of(const TKeywordNode& Node) const {
    return Items.Span().subspan(Starts[size_t(Node.FIndex)],
                                                           Starts[size_t(Node.FIndex) + 1] - Starts[size_t(Node.FIndex)]);
  }
};

WordPostings PostingsByWord(TKeywordBuffer& Buffer, size_t NodeCount) {
  const size_t count = Buffer.GatheredCount();
  WordPostings out;
  out.Starts.assign(NodeCount + 1, 0);
  for (size_t at = 0; at < count; ++at)
    if (const TKeywordGathered& g = Buffer.Gathered(at); Buffer.Kept(g, at)) ++out.Starts[size_t(g.Node) + 1];
  for (size_t n = 0; n < NodeCount; ++n) out.Starts[n + 1] += out.Starts[n];
  out.Items = os::LargeArray<TKeywordPosting>(out.Starts[NodeCount]);
  std::vector<size_t> next(out.Starts.begin(), out.Starts.end() - 1);
  for (size_t at = 0; at < count; ++at)
    if (const TKeywordGathered& g = Buffer.Gathered(at); Buffer.Kept(g, at)) out.Items[next[size_t(g.Node)]++] = g.Posting;
  return out;
}

// One word's gathered items in record order, each record once: a fill
// scans the records in rising order, so they are that already; two nodes
// that reached one dictionary word have theirs merged.
std::vector<TKeywordPosting> MergedPostings(const std::vector<TKeywordNode*>& Nodes, const WordPostings& Postings) {
  std::vector<TKeywordPosting> all;
  for (const TKeywordNode* node : Nodes) {
    const std::span<const TKeywordPosting> own = Postings.Of(*node);
    all.insert(all.end(), own.begin(), own.end());
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const TKeywordPosting& A, const TKeywordPosting& B) { return A.RecordNo < B.RecordNo; });
  std::vector<TKeywordPosting> out;
  for (const TKeywordPosting& p : all) {
    if (!out.empty() && out.back().RecordNo == p.RecordNo) {
      out.back().Count = std::min(out.back().Count + p.Count, 32767);
      out.back().Mask |= p.Mask;
    } else {
      out.push_back(p);
    }
  }
  return out;
}

bool InRecordOrder(std::span<const TKeywordPosting> Postings) {
  for (size_t i = 1; i < Postings.size(); ++i)
    if (Postings[i - 1].RecordNo >= Postings[i].RecordNo) return false;
  return true;
}

}  // namespace

void TZelFulltextIndex::EndFill() {
  if (!FFilling) return;
  struct Done {
    TZelFulltextIndex& Index;
    ~Done() { Index.AbandonFill(); }
  } done{*this};
  // The words with items, in the order of their ids: the items' order is
  // word id, then record number.
  std::vector<TKeywordNode*> words;
  FKeywordBuffer->ForEachNode([&](TKeywordNode& Node) {
    if (Node.FWordId != 0 && Node.FPostingCount > 0) words.push_back(&Node);
  });
  std::sort(words.begin(), words.end(), [](const TKeywordNode* A, const TKeywordNode* B) {
    return A->FWordId != B->FWordId ? A->FWordId < B->FWordId : A->FIndex < B->FIndex;
  });
  const bool level6 = FTableLevel >= 6;
  // The items by word, from one array of all gathered: the array goes, so
  // the two are not kept at once for long.
  const WordPostings postings = PostingsByWord(*FKeywordBuffer, size_t(FKeywordBuffer->NodeCount()));
  FKeywordBuffer->ReleaseGathered();
  GuardTree([&] {
    // The tree was emptied for the fill; one that will not load (or an
    // item out of order) takes the items one by one.
    bool loading = FTree->BeginLoad();
    struct EndLoad {
      TZelTreeBase& Tree;
      bool& Loading;
      ~EndLoad() {
        if (!Loading) return;
        try {
          Tree.EndLoad();
        } catch (...) {
        }
      }
    } end{*FTree, loading};
    const int32_t itemSize = ItemSize();
    std::vector<uint8_t> key(size_t(itemSize), 0);
    const auto put = [&](int32_t WordId, const TKeywordPosting& P) {
      // A count that the changes left at 0 or below leaves no item (none
      // in a fill, which only inserts).
      if (P.Count <= 0) return;
      Item item;
      item.RecordNo = P.RecordNo;
      item.WordId = WordId;
      item.Count = P.Count;
      item.Mask = level6 ? P.Mask : ~uint64_t(0);
      EncodeItem(item, key.data());
      if (loading && FTree->LoadItem(key.data(), itemSize)) return;
      if (loading) {
        loading = false;
        FTree->EndLoad();
      }
      FTree->Insert(key.data(), itemSize);
      CheckTreeError();
    };
    std::vector<TKeywordNode*> group;
    for (size_t at = 0; at < words.size();) {
      size_t end = at + 1;
      while (end < words.size() && words[end]->FWordId == words[at]->FWordId) ++end;
      const int32_t wordId = words[at]->FWordId;
      if (end == at + 1 && InRecordOrder(postings.Of(*words[at]))) {
        for (const TKeywordPosting& p : postings.Of(*words[at])) put(wordId, p);
      } else {
        group.assign(words.begin() + ptrdiff_t(at), words.begin() + ptrdiff_t(end));
        for (const TKeywordPosting& p : MergedPostings(group, postings)) put(wordId, p);
      }
      at = end;
    }
    if (loading) {
      loading = false;
      FTree->EndLoad();
    }
  });
  CheckTreeError();
}

// ---------------------------------------------------------------------------
// The dictionary

namespace {

// A word or a pattern (with the wild cards "?" and "*") as a dictionary
// compares it with its words: as its index and the word buffer do, which
// for a one-byte dictionary is in the code page's bytes. Compared in UTF-16
// instead, a letter of the code page beyond Latin-1 (ő, ű in code page 1250)
// weighs differently (under the built-in collation its byte folds with its
// capital, its UTF-16 code does not), so a look-up would miss the entry its
// key found and append the word a second time, and a search would miss it.
// A text with a character the code page lacks names no word of a one-byte
// dictionary (its lossy bytes would turn that character into "?").
class DictionaryProbe {
 public:
  DictionaryProbe(bool Wide, std::u16string_view Text, TStrCmpOptions Options, int Locale)
      : FWide(Wide), FText(Text), FOptions(Options), FLocale(Locale) {
    if (!Wide) FConvertible = os::TryStringToAnsi(Text, os::AnsiCodePage(), FBytes);
  }
  bool Equals(const String& Stored) const {
    if (FWide) return TKeywordBuffer::CompareWordsW(Stored, FText, FOptions, FLocale) == 0;
    return FConvertible && TKeywordBuffer::CompareWordsL(os::StringToAnsi(Stored), FBytes, FOptions, FLocale) == 0;
  }
  bool Matches(const String& Stored) const {
    if (FWide)
      return StrMatchesPattern(Stored.data(), FText.data(), int(Stored.size()), int(FText.size()), FLocale, FOptions,
                               u'?', u'*', 0);
    if (!FConvertible) return false;
    const AnsiString stored = os::StringToAnsi(Stored);
    return StrMatchesPatternA(stored.data(), FBytes.data(), int(stored.size()), int(FBytes.size()), FLocale,
                              FOptions, '?', '*', 0);
  }

 private:
  bool FWide;
  std::u16string_view FText;
  TStrCmpOptions FOptions;
  int FLocale;
  bool FConvertible = true;
  AnsiString FBytes;
};

}  // namespace

TZelRelation& TZelFulltextIndex::Dictionary() const {
  if (!FDictionaryAccessor) throw EZelEngine(err::kFeatureNotAtLevel, {FName, u"Full-text dictionary"});
  return *FDictionaryAccessor->Relation();
}

void TZelFulltextIndex::SetDictionaryAccessor(std::unique_ptr<TZelAccessor> Accessor) {
  FDictionaryAccessor.reset();
  FWordIndexNo = -1;
  if (!Accessor) return;
  TZelRelation& relation = *Accessor->Relation();
  if (relation.GetColumnCount() < 1) throw Exception(u"Full-text index needs index on keyword column in dictionary table");
  const int16_t type = relation.GetDataType(1);
  if (type != ctString && type != ctWideString)
    throw Exception(u"Full-text index needs index on keyword column in dictionary table");
  const TZelSortNo no = relation.FindIndex(relation.GetFieldName(1), TZelIndexFindOptions{tifoNoReverse});
  if (no < 0 || no >= 100) throw Exception(u"Full-text index needs index on keyword column in dictionary table");
  // The items hold the words' record ids, which stay when records move.
  if (!relation.HasRecordId()) throw Exception(u"Full-text index needs a record-id column in dictionary table");
  FDictionaryAccessor = std::move(Accessor);
  FWordIndexNo = no;
  FWideDictionary = type == ctWideString;
  const TZelColumnDef& column = *relation.GetColumnDef(1);
  FKeywordBuffer->SetCollation(uint32_t(column.LocaleId()), column.StrCmpOptions(), FWideDictionary);
  FWordRecord.assign(size_t(relation.GetRecordSize()), 0);
  if (!FKeyLow) {
    FKeyLow = std::make_unique<TZelLongIndexInfo>();
    FKeyHigh = std::make_unique<TZelLongIndexInfo>();
    FKeyFound = std::make_unique<TZelLongIndexInfo>();
  }
}

int32_t TZelFulltextIndex::WordColumnMaxLength() const {
  if (!FDictionaryAccessor) return INT32_MAX;
  const auto* type = dynamic_cast<const TZelStringType*>(Dictionary().GetColumnDef(1)->DataType);
  return type && !type->IsUnlimited() && type->MaxLength() > 0 ? type->MaxLength() : INT32_MAX;
}

String TZelFulltextIndex::CutWord(std::u16string_view Word) const {
  const size_t maxLength = size_t(WordColumnMaxLength());
  return String(Word.substr(0, std::min(Word.size(), maxLength)));
}

void TZelFulltextIndex::BuildWordKey(const String& Word, int32_t RecordNo, TZelLongIndexInfo& Key) {
  TZelRelation& relation = Dictionary();
  std::fill(FWordRecord.begin(), FWordRecord.end(), 0);
  if (FWideDictionary)
    relation.SetWideString(FWordRecord.data(), 1, Word, false);
  else
    relation.SetAnsiString(FWordRecord.data(), 1, os::StringToAnsi(Word), false);
  TZelIndexFile* index = relation.GetIndexFile(FWordIndexNo);
  relation.CalcIndexInfo(FWordRecord.data(), *index->IndexDef(), RecordNo, Key);
}

String TZelFulltextIndex::ReadDictionaryWord(int32_t RecordNo) {
  if (FDictionaryAccessor->GotoRecord(RecordNo) < 0) throw EZelEngine(err::kAlreadyRecorded, {});
  String word;
  FDictionaryAccessor->GetAsString(1, word);
  return word;
}

bool TZelFulltextIndex::LookupWord(const String& Word) {
  TZelRelation& relation = Dictionary();
  relation.CheckIndexOpen(FWordIndexNo);
  TZelIndexFile* index = relation.GetIndexFile(FWordIndexNo);
  const TZelSortDef& def = *index->IndexDef();
  const String cut = CutWord(Word);
  BuildWordKey(cut, 0, *FKeyLow);
  const size_t size = size_t(index->IndSize());
  std::memcpy(FKeyFound.get(), FKeyLow.get(), size);
  const DictionaryProbe probe(FWideDictionary, cut, FKeywordBuffer->StrCmpOptions(), int(FKeywordBuffer->LocaleId()));
  for (int32_t r = index->Suche_Index(FKeyFound.get()); r == 0 && relation.IsSameIndexKey(*FKeyFound, *FKeyLow, def);
       r = index->Naechster_Index(FKeyFound.get())) {
    const int32_t recNo = FKeyFound->DateiVerweis;
    if (probe.Equals(ReadDictionaryWord(recNo))) return true;
  }
  return false;
}

int32_t TZelFulltextIndex::AppendWord(const String& Word) {
  TZelAccessor& a = *FDictionaryAccessor;
  if (a.Append() < 0) throw EZelEngine(err::kAlreadyRecorded, {});
  if (a.SetAsStringW(1, CutWord(Word), false) < 0 || a.Post() < 0) {
    a.Cancel();
    throw EZelEngine(err::kAlreadyRecorded, {});
  }
  return a.RecordNo();
}

int32_t TZelFulltextIndex::FindWord(const String& Pattern, String& Word, int32_t& RecNo) {
  int32_t wordId = 0;
  return FindWordId(Pattern, Word, RecNo, wordId);
}

int32_t TZelFulltextIndex::FindWordId(const String& Pattern, String& Word, int32_t& RecNo, int32_t& WordId) {
  WordId = 0;
  TZelRelation& relation = Dictionary();
  relation.CheckIndexOpen(FWordIndexNo);
  TZelIndexFile* index = relation.GetIndexFile(FWordIndexNo);
  const TZelSortDef& def = *index->IndexDef();
  const int32_t maxLength = WordColumnMaxLength();
  const size_t wild = Pattern.find_first_of(u"*?");
  const bool exact = wild == String::npos;
  const String prefix = CutWord(std::u16string_view(Pattern).substr(0, exact ? Pattern.size() : wild));
  if (Word.empty()) Word = prefix;
  RecNo = RecNo > 0 ? RecNo + 1 : 1;
  BuildWordKey(CutWord(Word), RecNo, *FKeyLow);
  // Upper bound: a pattern without wild cards is its own key, one look-up;
  // else every word that begins with the prefix (a trailing NUL makes the
  // key a partial one).
  String upper = prefix;
  if (!exact && int32_t(upper.size()) < maxLength) upper.push_back(u'\0');
  BuildWordKey(upper, INT32_MAX, *FKeyHigh);
  const size_t size = size_t(index->IndSize());
  std::memcpy(FKeyFound.get(), FKeyLow.get(), size);
  // An exact word is cut as the dictionary's words are; a pattern to the
  // word column's length.
  const String cutPattern = CutWord(Pattern);
  const DictionaryProbe probe(FWideDictionary,
                              exact ? std::u16string_view(cutPattern)
                                    : std::u16string_view(Pattern).substr(0, size_t(std::max(maxLength, 0))),
                              FKeywordBuffer->StrCmpOptions(), int(FKeywordBuffer->LocaleId()));
  bool unique = false;
  for (int32_t r = index->Suche_Index(FKeyFound.get()); r == 0; r = index->Naechster_Index(FKeyFound.get())) {
    if (!relation.IndexLess(FKeyFound.get(), FKeyHigh.get(), def, 0, unique)) break;
    const int32_t recNo = FKeyFound->DateiVerweis;
    Word = ReadDictionaryWord(recNo);
    RecNo = recNo;
    if (exact ? probe.Equals(Word) : probe.Matches(Word)) {
      if (FDictionaryAccessor->GetRecordId(WordId) < 0) throw EZelEngine(err::kAlreadyRecorded, {});
      return recNo;
    }
  }
  return 0;
}
