// Search expressions: the parser, the terms and both forms of the search.
#include <algorithm>
#include <cstring>

#include "engine/foundation/ZelSorter.h"
#include "engine/storage/catalog/ZelRelationList.h"
#include "engine/storage/fulltext/ZelFTIndex.h"

namespace {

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

bool TZelFullTextAtom::TestRecord(int32_t RecordNo) {
  if (!FTestWordIdsKnown) {
    String word;
    int32_t recNo = 0, wordId = 0;
    while (!FWord.empty() && FFulltextIndex->FindWordId(FWord, word, recNo, wordId) != 0)
      FTestWordIds.push_back(wordId);
    FTestWordIdsKnown = true;
  }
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
  if (FWord.empty()) return;
  TZelBTree& tree = *FFulltextIndex->Tree();
  std::vector<uint8_t> key(size_t(FFulltextIndex->ItemSize())), found(key.size());
  String word;
  int32_t recNo = 0, wordId = 0;
  while (FFulltextIndex->FindWordId(FWord, word, recNo, wordId) != 0) {
    TZelFulltextIndex::Item start;
    start.WordId = wordId;
    FFulltextIndex->EncodeItem(start, key.data());
    int32_t last = 0;
    bool first = true;
    for (int32_t r = tree.Find(key.data(), found.data(), int32_t(found.size())); r == 0;
         r = tree.FindNext(key.data(), found.data(), int32_t(found.size()))) {
      const TZelFulltextIndex::Item item = FFulltextIndex->DecodeItem(found.data());
      if (item.WordId != wordId) break;
      if (!first && item.RecordNo <= last) FFulltextIndex->RaiseCorrupt();
      first = false;
      last = item.RecordNo;
      if ((item.Mask & ColumnMask) != 0) {
        if (FExcluded)
          Result.RemoveReference(item.RecordNo);
        else
          Result.AppendReference(item.RecordNo, 100);
      }
      key.swap(found);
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

void TZelFullTextSearchCondition::Evaluate(uint64_t ColumnMask, TZelFulltextResult& Result) {
  EvaluateAll(FTerms, ColumnMask, Result, &TZelFulltextResult::AndFTResult);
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
