// The parsed form of a session's recent query texts, so that a statement
// set to a text it was set to before (a query component prepares again at
// every open) copies the tree instead of reading the text again.
//
// What is kept is the tree the parser and its optimisation made, before any
// preparation: names stand as the text wrote them and nothing is resolved
// against the catalog yet (tables, columns and their types are looked up
// when a statement sets up its copy). So a change of a table's definition
// or of the catalog, here or by another process, cannot make an entry wrong:
// every copy is prepared against the catalog as it is then. What parsing
// itself depends on is in the key: the text, the ODBC mode that reads "?"
// as parameters, and the catalog the tree's nodes are made for (a session
// that opens another database has another catalog).
//
// Only a text that parsed into one SELECT without subqueries is kept (its
// subqueries would be shared between copies). A text that fails to parse is
// never kept, so its error and place come from the parser every time.
//
// Bounded: at most kCapacity entries, each of a text of at most kMaxText
// characters; the entry used longest ago goes first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/os/OsString.h"

class TZelCatalog;
class TZelSqlQuery;
class TZelSqlTableExpression;

namespace zel::sql {

class TZelStatementTextCache {
 public:
  static constexpr size_t kCapacity = 32;
  static constexpr size_t kMaxText = 4096;

  TZelStatementTextCache();
  TZelStatementTextCache(const TZelStatementTextCache&) = delete;
  TZelStatementTextCache& operator=(const TZelStatementTextCache&) = delete;
  ~TZelStatementTextCache();

  // What a statement takes from an entry: its own copy of the tree, and
  // the kept tree's table expression, which no one changes, for the copies
  // a query command makes at each later preparation (so it need not copy
  // the tree a second time to keep one as parsed). Pristine keeps the kept
  // tree alive while a statement holds it, after the entry has gone too.
  struct TKept {
    std::unique_ptr<TZelSqlQuery> Tree;
    std::shared_ptr<const TZelSqlTableExpression> Pristine;
  };

  // A copy of the tree kept for the text read in that mode; an empty Tree
  // when no entry has it.
  TKept Find(const String& Text, bool Odbc, const TZelCatalog* Catalog);
  // Keeps the tree the text parsed into (a copy no statement uses), when it
  // is one the cache may keep (see above).
  void Store(const String& Text, bool Odbc, const TZelCatalog* Catalog, std::unique_ptr<TZelSqlQuery> Parsed);
  size_t Count() const;
  void Clear();

 private:
  struct TEntry {
    String Text;
    bool Odbc;
    const TZelCatalog* Catalog;
    // Shared with the statements that hold its table expression.
    std::shared_ptr<const TZelSqlQuery> Tree;
  };
  static bool Keepable(TZelSqlQuery& Parsed);
  std::vector<TEntry>::iterator Entry(const String& Text, bool Odbc, const TZelCatalog* Catalog);

  // Statements of one session may be used from several threads.
  mutable std::mutex FLock;
  // Most recently used last.
  std::vector<TEntry> FEntries;
};

}  // namespace zel::sql
