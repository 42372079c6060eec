// The parsed trees of a session's recent query texts (see the header).
#include "engine/language/sql/ZelStatementTextCache.h"

#include <algorithm>

#include "engine/language/sql/ZelSqlCommand.h"
#include "engine/language/sql/ZelSqlPredicates.h"

namespace zel::sql {

namespace {

// Finds a subquery anywhere in a tree: a copy of the tree would share it.
class TSubQueryFinder : public TZelSyntaxNodeVisitor {
 public:
  // Called for each node of a depth-first walk; once any node is a subquery comparison, Found
  // stays true, so one finder serves one tree.
  void PerformOperation(TZelSyntaxNode& Node) override {
    if (AsSubQueryComparison(Node)) Found = true;
  }
  bool Found = false;
};

}  // namespace

TZelStatementTextCache::TZelStatementTextCache() = default;
TZelStatementTextCache::~TZelStatementTextCache() = default;

// Walks the whole tree and refuses it if any subquery comparison appears, since clones of such a
// tree would share that subquery.
bool TZelStatementTextCache::Keepable(TZelSqlQuery& Parsed) {
  TSubQueryFinder finder;
  Parsed.TraverseDepthFirst(finder);
  return !finder.Found;
}

// Linear search over at most kCapacity entries; text, ODBC mode and catalog must all match, and
// the caller must already hold FLock.
std::vector<TZelStatementTextCache::TEntry>::iterator TZelStatementTextCache::Entry(const String& Text, bool Odbc,
                                                                                  const TZelCatalog* Catalog) {
  return std::find_if(FEntries.begin(), FEntries.end(),
                      [&](const TEntry& E) { return E.Odbc == Odbc && E.Catalog == Catalog && E.Text == Text; });
}

TZelStatementTextCache::TKept TZelStatementTextCache::Find(const String& Text, bool Odbc, const TZelCatalog* Catalog) {
  std::lock_guard<std::mutex> lock(FLock);
  const auto found = Entry(Text, Odbc, Catalog);
  if (found == FEntries.end()) return {};
  // Moves the hit to the back to keep the most recently used last, e.g. A,B,C with A found becomes
  // B,C,A.
  std::rotate(found, found + 1, FEntries.end());
  const std::shared_ptr<const TZelSqlQuery>& tree = FEntries.back().Tree;
  TKept kept{tree->Clone(), nullptr};
  if (const TZelSqlTableExpression* expression = tree->TableExpression())
    kept.Pristine = std::shared_ptr<const TZelSqlTableExpression>(tree, expression);
  return kept;
}

void TZelStatementTextCache::Store(const String& Text, bool Odbc, const TZelCatalog* Catalog,
                                   std::unique_ptr<TZelSqlQuery> Parsed) {
  // Rejected input is dropped before locking and leaves the cache unchanged.
  if (!Parsed || Text.size() > kMaxText || !Keepable(*Parsed)) return;
  std::lock_guard<std::mutex> lock(FLock);
  const auto found = Entry(Text, Odbc, Catalog);
  // Removing an old entry with the same key keeps keys unique and makes the new tree the most
  // recent.
  if (found != FEntries.end()) FEntries.erase(found);
  // At capacity the front entry, the least recently used, goes first, so the size never exceeds
  // kCapacity.
  if (FEntries.size() >= kCapacity) FEntries.erase(FEntries.begin());
  FEntries.push_back(TEntry{Text, Odbc, Catalog, std::move(Parsed)});
}

size_t TZelStatementTextCache::Count() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FEntries.size();
}

void TZelStatementTextCache::Clear() {
  std::lock_guard<std::mutex> lock(FLock);
  FEntries.clear();
}

}  // namespace zel::sql
