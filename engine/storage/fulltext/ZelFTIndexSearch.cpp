// Search expressions: the parser, the terms and both forms of the search.
#include <algorithm>
#include <cstring>

#include "engine/foundation/ZelSorter.h"
#include "engine/storage/catalog/ZelRelationList.h"
#include "engine/storage/fulltext/ZelFTIndex.h"

namespace {

// One word's items, by rising record number, read a tree page at a time,
// with jumps over stretches no other word of an AND shares.
class WordItems {
 public:
  WordItems(TZelFulltextIndex& Index, int32_t WordId, uint64_t ColumnMask)
      : FIndex(Index), FTree(*Index.Tree()), FSize(size_t(Index.ItemSize())), FWordId(WordId), FMask(ColumnMask),
        FMaskPlace(Index.ItemMaskPlace()), FRun(FSize * kRunCapacity), FKey(FSize) {}

  // The first record at or after RecordNo whose item names a column of the
  // mask; 0 when the word has none left.
  int32_t SeekHit(int32_t RecordNo) {
    for (;;) {
      for (; FAt < FCount; ++FAt) {
        const uint8_t* item = At(FAt);
        if (TZelFulltextIndex::ItemWordId(item) != FWordId) return End();
        // A word's items come by rising record number; one that does not
        // is a damaged tree, which could lead the walk round in a circle.
        const int32_t recordNo = TZelFulltextIndex::ItemRecordNo(item);
        if (recordNo <= FPassed) FIndex.RaiseCorrupt();
        if (recordNo >= RecordNo && (TZelFulltextIndex::ItemMask(item, FMaskPlace) & FMask) != 0) return recordNo;
        FPassed = recordNo;
      }
      if (FEnded || !Fetch(RecordNo)) return End();
    }
  }

  // Every record whose item names a column of the mask, by rising record
  // number, to Visit: the walk of SeekHit(1), SeekHit(hit + 1) ... with each
  // item read once rather than again by the seek after its hit.
  // The run is walked with its place and the record passed kept in
  // locals, stored back before each fetch.
  template <class F>
  void ForEachHit(F Visit) {
    const int32_t wordId = FWordId;
    const uint64_t mask = FMask;
    const TZelFulltextIndex::MaskPlace place = FMaskPlace;
    for (;;) {
      // (A fetch may move it on, past items it jumped over.)
      int32_t passed = FPassed;
      const uint8_t* const end = At(FCount);
      for (const uint8_t* item = At(FAt); item < end; item += FSize) {
        if (TZelFulltextIndex::ItemWordId(item) != wordId) {
          FPassed = passed;
          End();
          return;
        }
        const int32_t recordNo = TZelFulltextIndex::ItemRecordNo(item);
        if (recordNo <= passed) FIndex.RaiseCorrupt();
        passed = recordNo;
        if ((TZelFulltextIndex::ItemMask(item, place) & mask) != 0) Visit(recordNo);
      }
      FAt = FCount;
      FPassed = passed;
      if (FEnded || !Fetch(FPassed + 1)) {
        End();
        return;
      }
    }
  }

 private:
  static constexpr int32_t kRunCapacity = 512;

  const uint8_t* At(int32_t Index) const { return FRun.data() + size_t(Index) * FSize; }
  int32_t End() {
    FEnded = true;
    FAt = FCount;
    return 0;
  }
  // The next page's items into the run. When they all lie before RecordNo
  // (and belong to the word), the tree is searched for RecordNo instead.
  bool Fetch(int32_t RecordNo) {
    int32_t r;
    if (!FStarted) {
      FStarted = true;
      r = Jump(std::max(RecordNo, 1));
    } else {
      std::memcpy(FKey.data(), At(FCount - 1), FSize);
      r = FTree.FindNextRun(FKey.data(), FRun.data(), kRunCapacity, FCount);
      if (r == 0 && FCount > 1) {
        const TZelFulltextIndex::Item last = FIndex.DecodeItem(At(FCount - 1));
        if (last.WordId == FWordId && last.RecordNo < RecordNo - 1 && last.RecordNo > FPassed) {
          FPassed = last.RecordNo;
          r = Jump(RecordNo);
        }
      }
    }
    FAt = 0;
    return r == 0 && FCount > 0;
  }
  int32_t Jump(int32_t RecordNo) {
    TZelFulltextIndex::Item start;
    start.WordId = FWordId;
    start.RecordNo = RecordNo;
    FIndex.EncodeItem(start, FKey.data());
    const int32_t r = FTree.Find(FKey.data(), FRun.data(), int32_t(FSize));
    FCount = r == 0 ? 1 : 0;
    return r;
  }

  TZelFulltextIndex& FIndex;
  TZelBTree& FTree;
  const size_t FSize;
  const int32_t FWordId;
  const uint64_t FMask;
  const TZelFulltextIndex::MaskPlace FMaskPlace;
  std::vector<uint8_t> FRun, FKey;
  int32_t FCount = 0, FAt = 0;
  // The record of the last item passed over: every later one lies beyond.
  int32_t FPassed = 0;
  bool FStarted = false, FEnded = false;
};

bool IsOperator(char16_t Ch) { return Ch == u',' || Ch == u'+' || Ch == u'/' || Ch == u'-'; }

// The first term's hits into Result, every further term's into one more
// result joined to it: a few results, however many terms.
template <class Term>
void EvaluateAll(const std::vector<std::unique_ptr<Term>>& Terms, uint64_t ColumnMask, TZelFulltextResult& Result,
                 void (TZelFulltextResult::*Join)(const TZelFulltextResult&)) {
  if (Terms.empty()) {
    Result.Clear();
    return;
  }
  Terms[0]->Evaluate(ColumnMask, Result);
  if (Terms.size() == 1) return;
  TZelFulltextResult more(Result.MaxRecordCount());
  for (size_t i = 1; i < Terms.size(); ++i) {
    Terms[i]->Evaluate(ColumnMask, more);
    (Result.*Join)(more);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Parser

TZelFullTextSearchConditionParser::TZelFullTextSearchConditionParser(int16_t Version, const String& Separators)
    : FVersion(Version), FSeparators(Separators) {}

// Control characters separate words here as in indexed texts.
bool TZelFullTextSearchConditionParser::IsSeparator(char16_t Ch) const {
  return TZelFulltextIndex::IsControlChar(Ch) || FSeparators.find(Ch) != String::npos;
}

void TZelFullTextSearchConditionParser::SetSearchConditionText(const String& Text) {
  FSearchConditionText = Text;
  FPosition = 1;
  NextToken();
}

void TZelFullTextSearchConditionParser::NextToken() {
  FLastTokenString.clear();
  const String& t = FSearchConditionText;
  const auto at = [&](size_t Pos) { return t[Pos - 1]; };
  while (FPosition <= t.size() && IsSeparator(at(FPosition)) && !IsOperator(at(FPosition)) &&
         at(FPosition) != u'*' && at(FPosition) != u'?')
    ++FPosition;
  if (FPosition > t.size()) return;
  const char16_t c = at(FPosition);
  if (IsOperator(c)) {
    FLastTokenString = c == u'/' ? u"+" : String(1, c);
    ++FPosition;
    return;
  }
  const size_t start = FPosition;
  while (FPosition <= t.size() &&
         (!IsSeparator(at(FPosition)) || at(FPosition) == u'*' || at(FPosition) == u'?'))
    ++FPosition;
  FLastTokenString = t.substr(start - 1, FPosition - start);
}

std::unique_ptr<TZelFullTextSearchCondition> TZelFullTextSearchConditionParser::ParseSearchCondition() {
  auto condition = std::make_unique<TZelFullTextSearchCondition>();
  while (!FLastTokenString.empty()) {
    condition->AddTerm(ParseTerm());
    if (FLastTokenString == u",") NextToken();
  }
  return condition;
}

std::unique_ptr<TZelFullTextTerm> TZelFullTextSearchConditionParser::ParseTerm() {
  if (FLastTokenString == u"-") {
    NextToken();
    auto atom = std::make_unique<TZelFullTextAtom>(FVersion, FLastTokenString, true);
    NextToken();
    return atom;
  }
  auto list = std::make_unique<TZelFullTextOrList>();
  if (FLastTokenString == u"+") NextToken();
  for (;;) {
    list->AddWord(FVersion, FLastTokenString);
    NextToken();
    if (FLastTokenString != u"+") break;
    NextToken();
  }
  return list;
}

// ---------------------------------------------------------------------------
// Atom

TZelFullTextAtom::TZelFullTextAtom(int16_t Version, const String& Word, bool Excluded)
    : FVersion(Version), FExcluded(Excluded), FWord(Word) {}

int32_t TZelFullTextAtom::GetRecordNo() {
  int32_t recNo = 0;
  if (FIndexInfo.size() >= 4) std::memcpy(&recNo, FIndexInfo.data(), 4);
  return recNo;
}

bool TZelFullTextAtom::NextWord() {
  FWordId = 0;
  if (FWord.empty()) return false;
  int32_t id = 0;
  if (FFulltextIndex->FindWordId(FWord, FCurrentWord, FCurrentRecNo, id) == 0) return false;
  FWordId = id;
  return true;
}

void TZelFullTextAtom::Reset() {
  FCurrentWord.clear();
  FCurrentRecNo = 0;
  FIndexInfo.assign(size_t(FFulltextIndex->ItemSize()), 0);
  NextWord();
  TZelFulltextIndex::Item start;
  start.WordId = FWordId;
  FFulltextIndex->EncodeItem(start, FIndexInfo.data());
  FStarted = false;
}

bool TZelFullTextAtom::FindNext() {
  TZelBTree& tree = *FFulltextIndex->Tree();
  std::vector<uint8_t> found(FIndexInfo.size());
  while (FWordId > 0) {
    const int32_t r = FStarted ? tree.FindNext(FIndexInfo.data(), found.data(), int32_t(found.size()))
                               : tree.Find(FIndexInfo.data(), found.data(), int32_t(found.size()));
    if (r == 0) {
      const TZelFulltextIndex::Item item = FFulltextIndex->DecodeItem(found.data());
      if (item.WordId == FWordId) {
        // A word's items come by rising record number; one that does not
        // is a damaged tree, which could lead the walk round in a circle.
        if (FStarted && item.RecordNo <= GetRecordNo()) FFulltextIndex->RaiseCorrupt();
        FStarted = true;
        FIndexInfo = found;
        return true;
      }
    }
    if (!NextWord()) break;
    TZelFulltextIndex::Item start;
    start.WordId = FWordId;
    FFulltextIndex->EncodeItem(start, FIndexInfo.data());
    FStarted = false;
  }
  return false;
}

void TZelFullTextAtom::Prepare(TZelFulltextIndex* FulltextIndex) {
  FFulltextIndex = FulltextIndex;
  FTestWordIds.clear();
  FTestWordIdsKnown = false;
}

void TZelFullTextAtom::Unprepare() {
  FFulltextIndex = nullptr;
  FTestWordIds.clear();
  FTestWordIdsKnown = false;
}

const std::vector<int32_t>& TZelFullTextAtom::WordIds() {
  if (!FTestWordIdsKnown) {
    String word;
    int32_t recNo = 0, wordId = 0;
    while (!FWord.empty() && FFulltextIndex->FindWordId(FWord, word, recNo, wordId) != 0)
      FTestWordIds.push_back(wordId);
    FTestWordIdsKnown = true;
  }
  return FTestWordIds;
}

bool TZelFullTextAtom::TestRecord(int32_t RecordNo) {
  WordIds();
  TZelBTree& tree = *FFulltextIndex->Tree();
  std::vector<uint8_t> key(size_t(FFulltextIndex->ItemSize())), found(key.size());
  bool hit = false;
  for (size_t i = 0; !hit && i < FTestWordIds.size(); ++i) {
    TZelFulltextIndex::Item item;
    item.RecordNo = RecordNo;
    item.WordId = FTestWordIds[i];
    FFulltextIndex->EncodeItem(item, key.data());
    if (tree.Find(key.data(), found.data(), int32_t(found.size())) == 0) {
      const TZelFulltextIndex::Item there = FFulltextIndex->DecodeItem(found.data());
      hit = there.WordId == item.WordId && there.RecordNo == RecordNo;
    }
  }
  return hit != FExcluded;
}

void TZelFullTextAtom::Evaluate(uint64_t ColumnMask, TZelFulltextResult& Result) {
  if (FExcluded)
    Result.Fill();
  else
    Result.Clear();
  // Gathered a few thousand at a time, then set block by block: the hits
  // come ascending.
  constexpr size_t kGathered = 4096;
  std::vector<int32_t> hits(FExcluded ? 0 : kGathered);
  for (const int32_t wordId : WordIds()) {
    WordItems items(*FFulltextIndex, wordId, ColumnMask);
    if (FExcluded) {
      items.ForEachHit([&Result](int32_t R) { Result.RemoveReference(R); });
    } else {
      int32_t* const gathered = hits.data();
      size_t count = 0;
      items.ForEachHit([&](int32_t R) {
        gathered[count++] = R;
        if (count == kGathered) {
          Result.AppendReferences(gathered, count);
          count = 0;
        }
      });
      Result.AppendReferences(gathered, count);
    }
  }
}

// ---------------------------------------------------------------------------
// OR-list

void TZelFullTextOrList::AddWord(int16_t Version, const String& Word) {
  FWords.push_back(std::make_unique<TZelFullTextAtom>(Version, Word, false));
}

int32_t TZelFullTextOrList::GetRecordNo() {
  return FCurrentWordIdx < FWords.size() ? FWords[FCurrentWordIdx]->GetRecordNo() : 0;
}

int16_t TZelFullTextOrList::GetRank() {
  return FCurrentWordIdx < FWords.size() ? FWords[FCurrentWordIdx]->GetRank() : 0;
}

void TZelFullTextOrList::Prepare(TZelFulltextIndex* FulltextIndex) {
  for (auto& w : FWords) w->Prepare(FulltextIndex);
}

void TZelFullTextOrList::Unprepare() {
  for (auto& w : FWords) w->Unprepare();
}

bool TZelFullTextOrList::TestRecord(int32_t RecordNo) {
  return std::any_of(FWords.begin(), FWords.end(), [RecordNo](auto& w) { return w->TestRecord(RecordNo); });
}

void TZelFullTextOrList::Reset() {
  for (auto& w : FWords) w->Reset();
  FCurrentWordIdx = 0;
}

bool TZelFullTextOrList::FindNext() {
  for (; FCurrentWordIdx < FWords.size(); ++FCurrentWordIdx)
    if (FWords[FCurrentWordIdx]->FindNext()) return true;
  return false;
}

void TZelFullTextOrList::Evaluate(uint64_t ColumnMask, TZelFulltextResult& Result) {
  EvaluateAll(FWords, ColumnMask, Result, &TZelFulltextResult::OrFTResult);
}

// ---------------------------------------------------------------------------
// Condition

void TZelFullTextSearchCondition::AddTerm(std::unique_ptr<TZelFullTextTerm> Term) {
  FTerms.push_back(std::move(Term));
}

void TZelFullTextSearchCondition::Prepare(TZelFulltextIndex* FulltextIndex) {
  for (auto& t : FTerms) t->Prepare(FulltextIndex);
}

void TZelFullTextSearchCondition::Unprepare() {
  for (auto& t : FTerms) t->Unprepare();
}

// Terms of one plain word (one dictionary word, not excluded) are joined
// by walking their items side by side, each jumping to the record the
// others reached: a rare word then spares reading most of a frequent one.
// The other terms are evaluated whole and joined to that.
void TZelFullTextSearchCondition::Evaluate(uint64_t ColumnMask, TZelFulltextResult& Result) {
  std::vector<int32_t> single;
  TZelFulltextIndex* index = nullptr;
  for (auto& t : FTerms) {
    auto* list = dynamic_cast<TZelFullTextOrList*>(t.get());
    TZelFullTextAtom* atom = list ? list->OnlyWord() : nullptr;
    if (atom && !atom->IsExcluded() && atom->WordIds().size() == 1) {
      single.push_back(atom->WordIds()[0]);
      index = atom->Index();
    } else if (atom && !atom->IsExcluded() && atom->WordIds().empty()) {
      // A word no record holds: no record holds every term.
      Result.Clear();
      return;
    }
  }
  if (single.size() < 2) {
    EvaluateAll(FTerms, ColumnMask, Result, &TZelFulltextResult::AndFTResult);
    return;
  }
  Result.Clear();
  std::vector<std::unique_ptr<WordItems>> words;
  for (const int32_t id : single) words.push_back(std::make_unique<WordItems>(*index, id, ColumnMask));
  const size_t n = words.size();
  int32_t candidate = words[0]->SeekHit(1);
  size_t agreeing = 1, next = 1;
  while (candidate != 0) {
    const int32_t r = words[next]->SeekHit(candidate);
    if (r == 0) break;
    if (r == candidate) {
      if (++agreeing == n) {
        Result.AppendReference(candidate, 100);
        candidate = words[next]->SeekHit(candidate + 1);
        agreeing = 1;
      }
    } else {
      candidate = r;
      agreeing = 1;
    }
    next = (next + 1) % n;
  }
  TZelFulltextResult more(Result.MaxRecordCount());
  for (auto& t : FTerms) {
    auto* list = dynamic_cast<TZelFullTextOrList*>(t.get());
    TZelFullTextAtom* atom = list ? list->OnlyWord() : nullptr;
    if (atom && !atom->IsExcluded() && atom->WordIds().size() == 1) continue;
    t->Evaluate(ColumnMask, more);
    Result.AndFTResult(more);
  }
}

void TZelFullTextSearchCondition::Reset() {
  FDriver = nullptr;
  for (auto& t : FTerms)
    if (!t->IsExcluded()) {
      FDriver = t.get();
      break;
    }
  if (FDriver) FDriver->Reset();
}

bool TZelFullTextSearchCondition::FindNext() {
  if (!FDriver) return false;
  while (FDriver->FindNext()) {
    const int32_t r = FDriver->RecordNo();
    bool all = true;
    for (auto& t : FTerms)
      if (t.get() != FDriver && !t->TestRecord(r)) {
        all = false;
        break;
      }
    if (all) return true;
  }
  return false;
}

bool TZelFullTextSearchCondition::TestRecord(int32_t RecordNo) {
  return std::all_of(FTerms.begin(), FTerms.end(), [RecordNo](auto& t) { return t->TestRecord(RecordNo); });
}

int32_t TZelFullTextSearchCondition::RecordNo() { return FDriver ? FDriver->RecordNo() : 0; }

int16_t TZelFullTextSearchCondition::Rank() {
  if (FTerms.empty()) return 0;
  int32_t sum = 0;
  for (auto& t : FTerms) sum += t->Rank();
  return int16_t(sum / int32_t(FTerms.size()));
}

// ---------------------------------------------------------------------------
// The searches

namespace {

std::unique_ptr<TZelFullTextSearchCondition> ParseExpression(TZelFulltextIndex& Index,
                                                             const String& SearchExpression) {
  const String expanded =
      ExpandLigatures(SearchExpression.data(), int(SearchExpression.size()), int(Index.KeywordBuffer().LocaleId()));
  TZelFullTextSearchConditionParser parser(Index.Version(), Index.StoredSeparators());
  parser.SetSearchConditionText(expanded);
  return parser.ParseSearchCondition();
}

// Unprepares the condition on every way out.
struct PreparedCondition {
  PreparedCondition(TZelFullTextSearchCondition& C, TZelFulltextIndex& Index) : Condition(C) { C.Prepare(&Index); }
  ~PreparedCondition() { Condition.Unprepare(); }
  TZelFullTextSearchCondition& Condition;
};

}  // namespace

void TZelFulltextIndex::Search(const String& SearchExpression, uint64_t ColumnMask,
                               TZelFulltextResult& FulltextResult) {
  if (!FIsOpen) RaiseCorrupt();
  auto condition = ParseExpression(*this, SearchExpression);
  PreparedCondition prepared(*condition, *this);
  GuardTree([&] { condition->Evaluate(ColumnMask, FulltextResult); });
  CheckTreeError();
}

void TZelFulltextIndex::Search(const String& SearchExpression, uint64_t, TZelBookmarkList& Bookmarks,
                               std::vector<int16_t>* RelevanceList) {
  if (!FIsOpen) RaiseCorrupt();
  auto condition = ParseExpression(*this, SearchExpression);
  PreparedCondition prepared(*condition, *this);
  // Record numbers may lie beyond the item count: the array grows.
  TZelBitArray delivered(0, true);
  GuardTree([&] {
    condition->Reset();
    while (condition->FindNext()) {
      const int32_t r = condition->RecordNo();
      if (r < 1 || delivered.TestBit(r - 1)) continue;
      Bookmarks.Append(r);
      if (RelevanceList) RelevanceList->push_back(condition->Rank());
      delivered.SetBit(r - 1);
    }
  });
  CheckTreeError();
}
