// The catalog's link texts (table[index]=table[index]) and its alias
// relations.
#include "engine/foundation/services/ZelIdentifierHook.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/tables/ZelVirtualRelation.h"

using namespace zel;

namespace {

bool IsBlank(char16_t C) { return C == u' ' || C == u'\t' || C == u'\r' || C == u'\n'; }

// Reads one side "name[index]" from Pos on; false when the text does not
// have that form.
bool ReadSide(const String& Link, size_t& Pos, String& Table, String& Index) {
  while (Pos < Link.size() && IsBlank(Link[Pos])) ++Pos;
  size_t start = Pos;
  if (Pos < Link.size() && Link[Pos] == u'$') start = ++Pos;
  while (Pos < Link.size() && Link[Pos] != u'[' && !IsBlank(Link[Pos]) && Link[Pos] != u'=') ++Pos;
  Table = Link.substr(start, Pos - start);
  if (Table.empty() || !zel::IsValidIdentifier(Table)) return false;
  while (Pos < Link.size() && IsBlank(Link[Pos])) ++Pos;
  if (Pos >= Link.size() || Link[Pos] != u'[') return false;
  const size_t close = Link.find(u']', ++Pos);
  if (close == String::npos) return false;
  Index = Link.substr(Pos, close - Pos);
  Pos = close + 1;
  return true;
}

}  // namespace

int16_t TZelCatalog::SplitLink(const String& Link, String& LeftTable, String& LeftIndex, String& RightTable,
                               String& RightIndex) const {
  size_t pos = 0;
  bool ok = ReadSide(Link, pos, LeftTable, LeftIndex);
  if (ok) {
    while (pos < Link.size() && IsBlank(Link[pos])) ++pos;
    ok = pos < Link.size() && Link[pos++] == u'=' && ReadSide(Link, pos, RightTable, RightIndex);
  }
  while (ok && pos < Link.size() && IsBlank(Link[pos])) ++pos;
  if (ok && pos == Link.size()) return 0;
  return FServices->SetLastError(err::kEquateJoinForm, std::vector<os::FormatArg>{});
}

int16_t TZelCatalog::ParseLink(const String& Link, TZelRltnIdx& LeftRltnIdx,
                               std::unique_ptr<TZelSortDef>& LeftIndexDef, TZelRltnIdx& RightRltnIdx,
                               std::unique_ptr<TZelSortDef>& RightIndexDef) {
  String leftTable, leftIndex, rightTable, rightIndex;
  if (const int16_t r = SplitLink(Link, leftTable, leftIndex, rightTable, rightIndex); r < 0) return r;
  LeftRltnIdx = FindRltnIdx(leftTable);
  if (LeftRltnIdx <= 0) return FServices->SetLastError(err::kTableNotFound, {leftTable});
  RightRltnIdx = FindRltnIdx(rightTable);
  if (RightRltnIdx <= 0) return FServices->SetLastError(err::kTableNotFound, {rightTable});
  if (const int16_t r = GetRelation(LeftRltnIdx)->CalcIndexDefinition(leftIndex, false, LeftIndexDef); r < 0) return r;
  return GetRelation(RightRltnIdx)->CalcIndexDefinition(rightIndex, false, RightIndexDef);
}

TZelRltnIdx TZelCatalog::OpenVirtualRelation(const String& Name, TZelRelation* BaseRelation) {
  const TZelRltnIdx index = GetFreeRltnIdx();
  if (index <= 0) return FServices->SetLastError(err::kTooManyTables, {});
  auto alias = std::make_unique<TZelVirtualRelation>(FServices, BaseRelation, Name);
  BindIntegrityHandlers(*alias);
  if (const int16_t r = alias->Open(false); r != 0) return r;
  TZelRelation* relation = alias.get();
  SetRelation(index, std::move(alias));
  FAccessorSet->AddAccessor(std::make_unique<TZelAccessor>(relation, u"Session_Default"));
  CheckFiles(1);
  return index;
}

int32_t TZelCatalog::CountVirtualRelations(TZelRltnIdx RltnIdx) const {
  TZelRelation* base = GetRelation(RltnIdx);
  if (!base) return 0;
  int32_t count = 0;
  for (TZelRltnIdx i = 1; i <= kMaxRltnIdx; ++i)
    if (auto* alias = dynamic_cast<TZelVirtualRelation*>(GetRelation(i)); alias && alias->BaseRelation() == base)
      ++count;
  return count;
}
