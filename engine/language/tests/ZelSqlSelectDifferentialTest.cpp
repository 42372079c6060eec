// SELECT against SQLite: random tables of INTEGER, DOUBLE and VARCHAR
// columns with nulls (and empty texts, which are no nulls) and some indexes,
// a column that holds no null among them, the same rows fed to both engines
// (text compared in SQLite under a collation that calls the engine's
// built-in comparison), and generated queries inside the dialect both
// share: comparisons, BETWEEN, IN lists, LIKE, IS NULL, AND/OR/NOT,
// arithmetic in the select list, inner, left, right, full and cross joins
// of two or three tables, ORDER BY, and TOP against LIMIT under an ORDER BY
// of every column; GROUP BY with COUNT, SUM, MIN, MAX and AVG and HAVING,
// DISTINCT, and UNION [ALL], EXCEPT and INTERSECT of two selections (SQLite
// has no EXCEPT ALL or INTERSECT ALL); subqueries in WHERE and HAVING: IN,
// NOT IN, EXISTS, NOT EXISTS, comparisons with ANY, SOME and ALL (given to
// SQLite, which lacks them, in their EXISTS form) and with a COUNT(*),
// correlated or not, nested two levels. Answers are compared as multisets, or in order under
// ORDER BY; numbers within a tolerance. Random INSERT, UPDATE and DELETE
// statements change both sides alike, with subqueries too.
//
// Where the dialects part, the generator stays out and a test of its own
// shows the engine's way (at the end of the file).
//
// A few hundred queries per run; ZEL_DIFF_QUERIES=n runs n, ZEL_SEED=s
// another seed.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>

#include "engine/foundation/text/KxCollation.h"
#include "engine/language/tests/SqlSelectSupport.h"

namespace {

using namespace selecttest;

constexpr int kTables = 3;

int SqliteCollate(void* Options, int Len1, const void* S1, int Len2, const void* S2) {
  const int answer = CompareBuiltinA(static_cast<const char*>(S1), Len1, static_cast<const char*>(S2), Len2,
                                     *static_cast<TStrCmpOptions*>(Options));
  return answer < 0 ? -1 : answer > 0 ? 1 : 0;
}

class SelectDifferential : public SelectTest {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    const char* seed = std::getenv("ZEL_SEED");
    seed_ = seed ? uint32_t(std::strtoul(seed, nullptr, 10)) : 57u;
    random_.seed(seed_);
    for (int t = 1; t <= kTables; ++t) {
      const std::string name = "t" + std::to_string(t);
      // id holds no null: on the side an outer join finds no row for it is
      // null all the same.
      RunOk(os::Utf8ToString("CREATE TABLE " + name + " (id INTEGER NOT NULL, i INTEGER, d DOUBLE, s VARCHAR(6))"));
      if (t == 1) options_ = Table(u"t1")->GetColumnDef(4)->StrCmpOptions();
      if (t == 1) {
        ASSERT_EQ(sqlite3_create_collation(db_, "zel", SQLITE_UTF8, &options_, SqliteCollate), SQLITE_OK);
      }
      Exec("CREATE TABLE " + name + " (id INTEGER NOT NULL, i INTEGER, d REAL, s TEXT COLLATE zel)");
      const int rows = 4 + int(random_() % 14);
      for (int r = 1; r <= rows; ++r) {
        const std::vector<std::string> values{std::to_string(r), Maybe(std::to_string(int(random_() % 11) - 3)),
                                              Maybe(std::to_string(int(random_() % 9) - 2) + ".5"),
                                              Maybe(Pick(6) == 0 ? std::string() : Word())};
        Append(os::Utf8ToString(name), values);
        std::string sql = "INSERT INTO " + name + " VALUES (";
        for (size_t v = 0; v < values.size(); ++v)
          sql += (v ? ", " : "") + (values[v] == "NULL" || v < 3 ? values[v] : "'" + values[v] + "'");
        Exec(sql + ")");
      }
    }
    RunOk(u"CREATE INDEX t1i ON t1 (i); CREATE INDEX t2i ON t2 (i); CREATE INDEX t3s ON t3 (s)");
  }
  void TearDown() override {
    sqlite3_close(db_);
    SelectTest::TearDown();
  }

  void Exec(const std::string& Sql) {
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, Sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << Sql << ": " << message;
  }
  std::string Maybe(const std::string& Value) { return random_() % 5 == 0 ? "NULL" : Value; }
  std::string Word() {
    std::string w;
    for (int n = 1 + int(random_() % 3); n > 0; --n) w += char('a' + random_() % 3);
    return w;
  }
  Rows Peer(const std::string& Sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, Sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << Sql << sqlite3_errmsg(db_);
    Rows rows;
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
      Row row;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c)
        row.push_back(sqlite3_column_type(stmt, c) == SQLITE_NULL
                          ? "NULL"
                          : reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)));
      rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    return rows;
  }

  // ---- the generator ----------------------------------------------------------------------
  int Pick(int N) { return int(random_() % uint32_t(N)); }
  std::string Column(const std::vector<std::string>& Tables, const char* Names) {
    return Tables[size_t(Pick(int(Tables.size())))] + "." + std::string(1, Names[Pick(int(std::strlen(Names)))]);
  }
  std::string Number() { return std::to_string(Pick(11) - 3) + (Pick(3) == 0 ? ".5" : ""); }
  std::string Predicate(const std::vector<std::string>& T, int Depth) {
    const int kind = Depth > 2 ? Pick(6) : Pick(9);
    switch (kind) {
      case 0: {
        static const char* ops[] = {"=", "<>", "<", "<=", ">", ">="};
        return Column(T, "id") + " " + ops[Pick(6)] + " " + Number();
      }
      case 1: {
        static const char* ops[] = {"=", "<", ">="};
        return Column(T, "idi") + " " + ops[Pick(3)] + " " + Column(T, "d");
      }
      case 2: return Column(T, "id") + " BETWEEN " + Number() + " AND " + Number();
      case 3: {
        std::string list;
        for (int n = 1 + Pick(4); n > 0; --n) list += (list.empty() ? "" : ", ") + std::to_string(Pick(9) - 2);
        return Column(T, "i") + (Pick(3) == 0 ? " NOT IN (" : " IN (") + list + ")";
      }
      case 4: {
        // LIKE over a null is false here and unknown there: asked only of
        // a text that is there.
        const std::string s = Column(T, "s");
        return "(" + s + " IS NOT NULL AND " + s + " LIKE '" + std::string(1, char('a' + Pick(3))) + "%')";
      }
      case 5: return Column(T, "ids") + (Pick(2) ? " IS NULL" : " IS NOT NULL");
      case 6: return "(" + Predicate(T, Depth + 1) + " AND " + Predicate(T, Depth + 1) + ")";
      case 7: return "(" + Predicate(T, Depth + 1) + " OR " + Predicate(T, Depth + 1) + ")";
      default: return "NOT (" + Predicate(T, Depth + 1) + ")";
    }
  }
  std::string Item(const std::vector<std::string>& T) {
    switch (Pick(4)) {
      case 0: return Column(T, "i") + " + " + Column(T, "id");
      case 1: return Column(T, "i") + " * " + std::to_string(Pick(5) - 2) + " - " + Column(T, "d");
      default: return Column(T, "idsi");
    }
  }

  struct Generated {
    std::string Engine, Peer;
    bool Ordered = false;
  };
  Generated Generate() {
    const int tables = 1 + Pick(3);
    std::vector<std::string> used;
    // An ON condition sees the tables of its own join chain; a comma starts
    // a new one.
    size_t scope = 0;
    std::string from;
    for (int t = 0; t < tables; ++t) {
      const std::string name = "t" + std::to_string(1 + Pick(kTables));
      const std::string alias = "x" + std::to_string(t);
      used.push_back(alias);
      if (t == 0) {
        from = name + " " + alias;
        continue;
      }
      static const char* joins[] = {" JOIN ", " LEFT JOIN ", " RIGHT JOIN ", " FULL JOIN ", " CROSS JOIN ", ", "};
      // SQLite reads "a, b RIGHT JOIN c" as "(a, b) RIGHT JOIN c"; the
      // standard, and the engine, as "a, (b RIGHT JOIN c)": a comma only
      // comes last.
      int join = Pick(6);
      if (join == 5 && t + 1 < tables) join = 4;
      from += joins[join] + name + " " + alias;
      if (join == 5) scope = used.size() - 1;
      if (join < 4) {
        std::vector<std::string> left(used.begin() + std::ptrdiff_t(scope), used.end() - 1);
        const char* column = Pick(2) ? "i" : "s";
        from += " ON " + alias + "." + column + " = " + left[size_t(Pick(int(left.size())))] + "." + column;
        if (Pick(3) == 0) from += " AND " + Predicate({alias}, 2);
      }
    }
    std::vector<std::string> items;
    for (int n = 1 + Pick(4); n > 0; --n) items.push_back(Item(used));
    std::string list;
    for (const std::string& item : items) list += (list.empty() ? "" : ", ") + item;
    std::string where = Pick(4) ? " WHERE " + Predicate(used, 0) : "";
    Generated g;
    std::string order;
    int top = 0;
    if (Pick(3) == 0) {
      g.Ordered = true;
      // Every column orders: rows that tie are equal.
      for (size_t c = 1; c <= items.size(); ++c) order += (c > 1 ? ", " : "") + std::to_string(c);
      if (Pick(2)) top = 1 + Pick(6);
    }
    const std::string tail = where + (order.empty() ? "" : " ORDER BY " + order);
    g.Engine = "SELECT " + (top ? "TOP " + std::to_string(top) + " " : std::string()) + list + " FROM " + from + tail;
    g.Peer = "SELECT " + list + " FROM " + from + tail + (top ? " LIMIT " + std::to_string(top) : "");
    return g;
  }

  // A grouping, a DISTINCT or a set operation over one table a side.
  Generated GenerateCombined() {
    const auto table = [this] { return "t" + std::to_string(1 + Pick(kTables)); };
    const auto where = [this](const std::string& Alias) { return Pick(3) ? " WHERE " + Predicate({Alias}, 1) : ""; };
    Generated g;
    switch (Pick(3)) {
      case 0: {
        const std::string key = Column({"x"}, "is");
        std::string list = key;
        static const char* aggregates[] = {"COUNT(*)", "COUNT(x.d)", "SUM(x.i)", "MIN(x.s)", "MAX(x.d)", "AVG(x.d)"};
        for (int n = 1 + Pick(3); n > 0; --n) list += std::string(", ") + aggregates[Pick(6)];
        std::string having = Pick(3) == 0 ? " HAVING COUNT(*) > " + std::to_string(Pick(3)) : "";
        g.Engine = "SELECT " + list + " FROM " + table() + " x" + where("x") + " GROUP BY " + key + having;
        if (Pick(2)) {
          g.Ordered = true;
          g.Engine += " ORDER BY 1";
        }
        break;
      }
      case 1: {
        std::string list = Column({"x"}, "ids");
        if (Pick(2)) list += ", " + Column({"x"}, "is");
        g.Engine = "SELECT DISTINCT " + list + " FROM " + table() + " x" + where("x");
        break;
      }
      default: {
        // Both sides show the same columns, so they meet in one type.
        std::string columns;
        for (int n = 1 + Pick(2); n > 0; --n) columns += std::string(columns.empty() ? "" : ", ") + "y." + "ids"[Pick(3)];
        std::string right = columns;
        for (size_t at = 0; (at = right.find("y.", at)) != std::string::npos; ++at) right[at] = 'z';
        static const char* operations[] = {" UNION ", " UNION ALL ", " EXCEPT ", " INTERSECT "};
        g.Engine = "SELECT " + columns + " FROM " + table() + " y" + where("y") + operations[Pick(4)] + "SELECT " +
                   right + " FROM " + table() + " z" + where("z");
      }
    }
    g.Peer = g.Engine;
    return g;
  }

  // A subquery predicate whose left operand is one of Left (columns of the
  // outer alias): the engine's text and SQLite's. Nulls stay out of the
  // subquery's column and the left operand, where the engine's look-ups
  // part from standard SQL (pinned in its own tests).
  std::pair<std::string, std::string> SubPredicate(const std::string& Outer, const char* Left, int Depth) {
    const std::string inner = "s" + std::to_string(Depth);
    const std::string table = "t" + std::to_string(1 + Pick(kTables));
    // A HAVING reads the group's key only (a number).
    const bool keyOnly = std::strlen(Left) == 1;
    const std::string column = inner + "." + std::string(1, "ids"[Pick(keyOnly ? 2 : 3)]);
    const std::string left = Outer + "." + std::string(1, Left[Pick(int(std::strlen(Left)))]);
    // The left operand is compared with the subquery's column: both of one
    // kind (numbers or texts).
    const bool text = column.back() == 's';
    const std::string operand = text ? Outer + ".s" : left.back() == 's' ? Outer + ".i" : left;
    // Correlated through the outer columns the predicate may read.
    std::string rest;
    switch (Pick(4)) {
      case 0: rest = inner + ".i = " + Outer + ".i"; break;
      case 1: rest = inner + ".id < " + Outer + (keyOnly ? ".i" : ".id"); break;
      case 2: rest = keyOnly ? inner + ".i > " + Outer + ".i" : inner + ".s = " + Outer + ".s"; break;
      default: rest = inner + ".id > 0"; break;
    }
    if (Pick(2)) rest += " AND " + Predicate({inner}, 2);
    std::string peerRest = rest;
    if (Depth == 0 && Pick(3) == 0) {
      const auto [engine, peer] = SubPredicate(inner, "ids", 1);
      const bool both = Pick(2);
      rest += (both ? " AND " : " OR ") + engine;
      peerRest += (both ? " AND " : " OR ") + peer;
    }
    // A subquery's select list reads its own row only: outer columns there
    // are not resolved (error 50).
    const std::string shown = column;
    // The subquery's column is never null, whatever the rest says.
    const std::string where = column + " IS NOT NULL AND (" + rest + ")";
    const std::string peerWhere = column + " IS NOT NULL AND (" + peerRest + ")";
    const std::string from = " FROM " + table + " " + inner + " WHERE ";
    const std::string guard = "(" + operand + " IS NOT NULL AND ";
    static const char* ops[] = {"=", "<>", "<", "<=", ">", ">="};
    const std::string op = ops[Pick(6)];
    switch (Pick(7)) {
      case 0:
      case 1: {
        const std::string in = Pick(2) ? " IN (" : " NOT IN (";
        return {guard + operand + in + "SELECT " + shown + from + where + "))",
                guard + operand + in + "SELECT " + shown + from + peerWhere + "))"};
      }
      case 2: {
        const std::string exists = Pick(2) ? "EXISTS (" : "NOT EXISTS (";
        const std::string list = Pick(2) ? "*" : shown;
        return {exists + "SELECT " + list + from + where + ")", exists + "SELECT " + list + from + peerWhere + ")"};
      }
      case 3:
      case 4: {
        const bool all = Pick(2);
        const char* quantifier = all ? " ALL (" : Pick(2) ? " ANY (" : " SOME (";
        const std::string test = operand + " " + op + " " + shown;
        return {guard + operand + " " + op + quantifier + "SELECT " + shown + from + where + "))",
                guard + (all ? "NOT EXISTS (SELECT *" + from + "(" + peerWhere + ") AND NOT (" + test + ")))"
                             : "EXISTS (SELECT *" + from + "(" + peerWhere + ") AND " + test + "))")};
      }
      default: {
        // A COUNT is never null and gives one row: compared with ANY or
        // ALL it is SQLite's scalar subquery.
        const std::string number = operand.back() == 's' ? Outer + ".i" : operand;
        const char* quantifier = Pick(2) ? " ALL (" : " ANY (";
        const std::string count = "COUNT(*)";
        return {"(" + number + " IS NOT NULL AND " + number + " " + op + quantifier + "SELECT " + count + from + where +
                    "))",
                "(" + number + " IS NOT NULL AND " + number + " " + op + " (SELECT " + count + from + peerWhere +
                    "))"};
      }
    }
  }

  // A selection of one table whose WHERE, or whose grouping's HAVING,
  // holds subqueries.
  Generated GenerateWithSubqueries() {
    const std::string table = "t" + std::to_string(1 + Pick(kTables));
    Generated g;
    if (Pick(4) == 0) {
      // HAVING sees the group's key only.
      const auto [engine, peer] = SubPredicate("x", "i", 0);
      const std::string head = "SELECT x.i, COUNT(*) FROM " + table + " x GROUP BY x.i HAVING ";
      g.Engine = head + engine;
      g.Peer = head + peer;
      return g;
    }
    auto [engine, peer] = SubPredicate("x", "ids", 0);
    if (Pick(3) == 0) {
      const std::string other = Predicate({"x"}, 1);
      const std::string join = Pick(2) ? " AND " : " OR ";
      engine = "(" + engine + join + other + ")";
      peer = "(" + peer + join + other + ")";
    }
    if (Pick(4) == 0) {
      const auto [second, secondPeer] = SubPredicate("x", "ids", 1);
      engine += " AND " + second;
      peer += " AND " + secondPeer;
    }
    if (Pick(5) == 0) {
      engine = "NOT (" + engine + ")";
      peer = "NOT (" + peer + ")";
    }
    const std::string head = "SELECT x.id, x.i, x.s FROM " + table + " x WHERE ";
    g.Engine = head + engine;
    g.Peer = head + peer;
    return g;
  }

  static bool SameValue(const std::string& A, const std::string& B) {
    if (A == B) return true;
    char* endA = nullptr;
    char* endB = nullptr;
    const double a = std::strtod(A.c_str(), &endA);
    const double b = std::strtod(B.c_str(), &endB);
    return !A.empty() && !B.empty() && *endA == 0 && *endB == 0 && std::fabs(a - b) <= 1e-9 * (1 + std::fabs(b));
  }
  static bool SameRows(Rows A, Rows B, bool Ordered) {
    if (A.size() != B.size()) return false;
    // Numbers are compared as numbers; a canonical text makes the multiset
    // comparison a sort.
    const auto canonical = [](Rows& R) {
      for (Row& row : R)
        for (std::string& v : row) {
          char* end = nullptr;
          const double d = std::strtod(v.c_str(), &end);
          if (!v.empty() && *end == 0) {
            std::ostringstream out;
            out.precision(12);
            out << d;
            v = out.str();
          }
        }
    };
    canonical(A);
    canonical(B);
    if (!Ordered) {
      std::sort(A.begin(), A.end());
      std::sort(B.begin(), B.end());
    }
    for (size_t r = 0; r < A.size(); ++r) {
      if (A[r].size() != B[r].size()) return false;
      for (size_t c = 0; c < A[r].size(); ++c)
        if (!SameValue(A[r][c], B[r][c])) return false;
    }
    return true;
  }
  static std::string Show(const Rows& R) {
    std::string s;
    for (const Row& row : R) {
      s += "(";
      for (const std::string& v : row) s += v + " ";
      s += ") ";
    }
    return s;
  }

  // Runs the query on both sides and compares the answers.
  void Compare(const Generated& G, int Q) {
    SCOPED_TRACE("seed " + std::to_string(seed_) + " query " + std::to_string(Q) + ": " + G.Engine);
    auto statement = std::make_unique<TZelStatement>(catalog_.get());
    ASSERT_EQ(statement->SetText(os::Utf8ToString(G.Engine)), 0) << session_->Error();
    ASSERT_EQ(statement->Prepare(), 0) << session_->Error();
    ASSERT_EQ(statement->Execute(), 0) << session_->Error();
    const Rows mine = ReadAll(Result(*statement), statement->ResultIndexNo());
    const Rows theirs = Peer(G.Peer);
    ASSERT_TRUE(SameRows(mine, theirs, G.Ordered)) << "engine: " << Show(mine) << "\nsqlite: " << Show(theirs);
  }

  sqlite3* db_ = nullptr;
  uint32_t seed_ = 0;
  std::mt19937 random_;
  TStrCmpOptions options_{};
};

TEST_F(SelectDifferential, GeneratedQueriesAgreeWithSqlite) {
  const char* count = std::getenv("ZEL_DIFF_QUERIES");
  const int queries = count ? std::atoi(count) : 200;
  const int32_t slots = Slots();
  int compared = 0;
  for (int q = 0; q < queries; ++q) {
    ASSERT_NO_FATAL_FAILURE(Compare(Generate(), q));
    ++compared;
  }
  EXPECT_EQ(Slots(), slots);
  std::printf("differential: %d queries compared (seed %u)\n", compared, seed_);
}

TEST_F(SelectDifferential, GroupingDistinctAndSetOperationsAgreeWithSqlite) {
  const char* count = std::getenv("ZEL_DIFF_QUERIES");
  const int queries = count ? std::atoi(count) : 200;
  const int32_t slots = Slots();
  for (int q = 0; q < queries; ++q) ASSERT_NO_FATAL_FAILURE(Compare(GenerateCombined(), q));
  EXPECT_EQ(Slots(), slots);
  std::printf("differential: %d grouping and set queries compared (seed %u)\n", queries, seed_);
}

// Random INSERT (of values and of a selection), UPDATE and DELETE applied
// to both engines: the rows each answers to have changed agree, and so do
// the written table's rows after each statement. A few hundred statements
// per run; ZEL_DIFF_WRITES=n runs n, ZEL_SEED=s another seed.
TEST_F(SelectDifferential, GeneratedWritesAgreeWithSqlite) {
  const char* count = std::getenv("ZEL_DIFF_WRITES");
  const int writes = count ? std::atoi(count) : 200;
  const int32_t slots = Slots();
  int nextId = 100;
  for (int w = 0; w < writes; ++w) {
    const std::string table = "t" + std::to_string(1 + Pick(kTables));
    const std::string where = Pick(4) ? " WHERE " + Predicate({table}, 1) : "";
    std::string sql;
    switch (Pick(4)) {
      case 0: {
        const std::string s = Maybe("'" + Word() + "'");
        sql = "INSERT INTO " + table + " VALUES (" + std::to_string(++nextId) + ", " + Maybe(std::to_string(Pick(11) - 3)) +
              ", " + Maybe(Number()) + ", " + s + ")";
        break;
      }
      case 1: {
        // The tables stay small: a selection is copied while its target
        // has room.
        if (Peer("SELECT COUNT(*) FROM " + table)[0][0].size() > 1) continue;
        const std::string source = "t" + std::to_string(1 + Pick(kTables));
        sql = "INSERT INTO " + table + " (s, id, i) SELECT " + source + ".s, " + source + ".id + 1000, " + source +
              ".i FROM " + source + (Pick(3) ? " WHERE " + Predicate({source}, 1) : "");
        break;
      }
      case 2: {
        static const char* integers[] = {"i + 1", "i - 2", "id", "0 - i", "NULL", "3"};
        // The first two read i.
        static const char* doubles[] = {"d - i", "i", "NULL", "2.5", "d + 1.5"};
        static const char* texts[] = {"'ab'", "NULL", "'c'", "s"};
        std::vector<std::string> sets;
        if (Pick(2)) sets.push_back(std::string("i = ") + integers[Pick(6)]);
        // The engine assigns in order (a departure shown below): a column
        // assigned is read by no later assignment.
        if (Pick(2)) sets.push_back(std::string("d = ") + (sets.empty() ? doubles[Pick(5)] : doubles[2 + Pick(3)]));
        if (sets.empty() || Pick(2)) sets.push_back(std::string("s = ") + texts[Pick(4)]);
        std::string list;
        for (const std::string& set : sets) list += (list.empty() ? "" : ", ") + set;
        sql = "UPDATE " + table + " SET " + list + where;
        break;
      }
      default: sql = "DELETE FROM " + table + where;
    }
    SCOPED_TRACE("seed " + std::to_string(seed_) + " write " + std::to_string(w) + ": " + sql);
    const int32_t mine = Run(os::Utf8ToString(sql));
    ASSERT_GE(mine, 0) << session_->Error();
    Exec(sql);
    EXPECT_EQ(mine, sqlite3_changes(db_));
    const std::string all = "SELECT id, i, d, s FROM " + table;
    const Rows engine = Query(os::Utf8ToString(all));
    const Rows peer = Peer(all);
    ASSERT_TRUE(SameRows(engine, peer, false)) << "engine: " << Show(engine) << "\nsqlite: " << Show(peer);
  }
  EXPECT_EQ(Slots(), slots);
  std::printf("differential: %d writes compared (seed %u)\n", writes, seed_);
}

// Every subquery is a sub-command of its own and a correlated one runs for
// each outer row: fewer queries than the others by default.
TEST_F(SelectDifferential, SubqueriesAgreeWithSqlite) {
  const char* count = std::getenv("ZEL_DIFF_QUERIES");
  const int queries = count ? std::atoi(count) : 80;
  const int32_t slots = Slots();
  for (int q = 0; q < queries; ++q) ASSERT_NO_FATAL_FAILURE(Compare(GenerateWithSubqueries(), q));
  EXPECT_EQ(Slots(), slots);
  std::printf("differential: %d subquery queries compared (seed %u)\n", queries, seed_);
}

// UPDATE and DELETE whose WHERE holds subqueries (correlated through their
// conditions), over any table the written one included, and UPDATE whose
// SET reads a correlated subquery, on both engines: the counts and the
// written table agree. A SET subquery reads another table than the one
// written: it runs again only when the outer values it reads change, so it
// would not see every earlier row's change, where SQLite sees them all.
// ZEL_DIFF_WRITES=n runs n.
TEST_F(SelectDifferential, WritesWithSubqueriesAgreeWithSqlite) {
  const char* count = std::getenv("ZEL_DIFF_WRITES");
  const int writes = count ? std::atoi(count) : 60;
  const int32_t slots = Slots();
  for (int w = 0; w < writes; ++w) {
    const int target = Pick(kTables);
    const std::string table = "t" + std::to_string(1 + target);
    const std::string other = "t" + std::to_string(1 + (target + 1 + Pick(kTables - 1)) % kTables);
    const auto [where, condition] = SubPredicate(table, "ids", 0);
    // SQLite is given the rows first, as the engine fixes them before the
    // first change (SQLite would read the rows already changed).
    const std::string peerWhere = "rowid IN (SELECT rowid FROM " + table + " WHERE " + condition + ")";
    std::string sql, peer;
    switch (Pick(4)) {
      case 0:
        sql = peer = "INSERT INTO " + table + " VALUES (" + std::to_string(200 + w) + ", " + std::to_string(Pick(11) - 3) +
                     ", " + Number() + ", '" + Word() + "')";
        break;
      case 1: {
        // One row at most (ids are unique), or a count: the same value on
        // both sides.
        const std::string set =
            Pick(2) ? "d = (SELECT s.d FROM " + other + " s WHERE s.id = " + table + ".id)"
                    : "i = (SELECT COUNT(*) FROM " + other + " s WHERE s.i = " + table + ".i)";
        const bool filtered = Pick(2);
        sql = "UPDATE " + table + " SET " + set + (filtered ? " WHERE " + where : "");
        peer = "UPDATE " + table + " SET " + set + (filtered ? " WHERE " + peerWhere : "");
        break;
      }
      case 2:
        sql = "UPDATE " + table + " SET s = 'u' WHERE " + where;
        peer = "UPDATE " + table + " SET s = 'u' WHERE " + peerWhere;
        break;
      default:
        sql = "DELETE FROM " + table + " WHERE " + where;
        peer = "DELETE FROM " + table + " WHERE " + peerWhere;
    }
    SCOPED_TRACE("seed " + std::to_string(seed_) + " write " + std::to_string(w) + ": " + sql);
    // The tables as they were, to show a disagreement.
    std::string before;
    for (int t = 1; t <= kTables; ++t)
      before += "t" + std::to_string(t) + ": " + Show(Peer("SELECT id, i, d, s FROM t" + std::to_string(t))) + "\n";
    SCOPED_TRACE(before);
    const int32_t mine = Run(os::Utf8ToString(sql));
    ASSERT_GE(mine, 0) << session_->Error();
    Exec(peer);
    EXPECT_EQ(mine, sqlite3_changes(db_));
    const std::string all = "SELECT id, i, d, s FROM " + table;
    const Rows engine = Query(os::Utf8ToString(all));
    const Rows theirs = Peer(all);
    ASSERT_TRUE(SameRows(engine, theirs, false)) << "engine: " << Show(engine) << "\nsqlite: " << Show(theirs);
  }
  EXPECT_EQ(Slots(), slots);
  std::printf("differential: %d writes with subqueries compared (seed %u)\n", writes, seed_);
}

// Generated and mutated SELECTs (subqueries too) and UPDATE and DELETE
// with subqueries under a small budget: each ends with rows or a clear
// error, and the relation slots and temporary files are as
// before. A few hundred per run; ZEL_FUZZ_RUNS=n runs n, ZEL_SEED=s
// another seed.
TEST_F(SelectDifferential, MutatedQueriesEndWithRowsOrAClearError) {
  const char* runs = std::getenv("ZEL_FUZZ_RUNS");
  const int count = runs ? std::atoi(runs) : 300;
  const int32_t slots = Slots();
  const auto privateFiles = [this] {
    size_t n = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(private_.Path());
         it != std::filesystem::recursive_directory_iterator(); ++it)
      ++n;
    return n;
  };
  const size_t files = privateFiles();
  static const char* pieces[] = {" ", "(", ")", ",", "*", ".", "'", "x9", "t1", "NULL", " ORDER BY ", " JOIN ",
                                 " WHERE ", " AND ", " OR ", " IN (", "1e308", "-", "/", "=", " TOP 0 ", "??"};
  int rows = 0, errors = 0;
  for (int q = 0; q < count; ++q) {
    std::string text;
    switch (Pick(5)) {
      case 0: text = Generate().Engine; break;
      case 1: text = GenerateCombined().Engine; break;
      case 2: text = GenerateWithSubqueries().Engine; break;
      case 3: {
        // A SET subquery, correlated or not, and subqueries in WHERE.
        const std::string table = "t" + std::to_string(1 + Pick(kTables));
        text = "UPDATE " + table + " SET i = (SELECT COUNT(*) FROM t" + std::to_string(1 + Pick(kTables)) +
               " s WHERE s.i = " + table + ".i) WHERE " + SubPredicate(table, "ids", 0).first;
        break;
      }
      default: {
        const std::string table = "t" + std::to_string(1 + Pick(kTables));
        text = "DELETE FROM " + table + " WHERE " + SubPredicate(table, "ids", 0).first;
      }
    }
    // Nested and parenthesised chains.
    if (Pick(4) == 0) text = "(" + text + ")" + (Pick(2) ? " UNION " : " EXCEPT ") + "(" + GenerateCombined().Engine + ")";
    for (int edits = Pick(4); edits > 0; --edits) {
      const size_t at = size_t(Pick(int(text.size())));
      switch (Pick(3)) {
        case 0: text.erase(at, size_t(1 + Pick(6))); break;
        case 1: text.insert(at, pieces[Pick(int(std::size(pieces)))]); break;
        default: text[at] = char(32 + Pick(95));
      }
    }
    SCOPED_TRACE(text);
    TZelStatement statement(catalog_.get());
    statement.SetLimits({20000, 5000, std::chrono::milliseconds(0)});
    int32_t result = statement.SetText(os::Utf8ToString(text));
    if (result >= 0) result = statement.Prepare();
    if (result >= 0) result = statement.Execute();
    if (result >= 0) {
      ++rows;
      continue;
    }
    ++errors;
    // A failure names itself.
    EXPECT_NE(LastError(), 0);
    EXPECT_FALSE(session_->Error().empty());
  }
  EXPECT_EQ(Slots(), slots);
  EXPECT_EQ(privateFiles(), files);
  std::printf("select fuzz: %d queries, %d with rows, %d refused (seed %u)\n", count, rows, errors, seed_);
}

// ---- where the dialects part ---------------------------------------------------------------------

TEST_F(SelectDifferential, DeparturesFromSqlite) {
  RunOk(u"CREATE TABLE q (v INTEGER, s VARCHAR(4))");
  Append(u"q", {"1", "NULL"});
  Append(u"q", {"2", "ab"});
  // The last element of an IN list decides when nothing matched: a null
  // there makes the comparison unknown, a value after a null false.
  EXPECT_EQ(Query(u"SELECT v FROM q WHERE NOT (v IN (5, NULL))"), (Rows{}));
  EXPECT_EQ(Query(u"SELECT v FROM q WHERE NOT (v IN (NULL, 5)) ORDER BY v"), (Rows{{"1"}, {"2"}}));
  // LIKE over a null is false, so NOT LIKE holds for it.
  EXPECT_EQ(Query(u"SELECT v FROM q WHERE NOT (s LIKE 'a%')"), (Rows{{"1"}}));
  // "/" divides as floats.
  EXPECT_EQ(Query(u"SELECT v / 2 FROM q WHERE v = 1"), (Rows{{"0.5"}}));
  // UPDATE assigns in order: a later assignment reads an earlier one's
  // value.
  RunOk(u"CREATE TABLE u (a INTEGER, b INTEGER)");
  Append(u"u", {"1", "0"});
  RunOk(u"UPDATE u SET a = a + 1, b = a");
  EXPECT_EQ(Query(u"SELECT a, b FROM u"), (Rows{{"2", "2"}}));
}

// UPDATE and DELETE fix their rows before the first change, so a WHERE
// subquery over the written table reads it as it was. SQLite (3.40) reads
// the rows already changed: after row 1 becomes 'u', no 'b' row holds
// i < d, and it leaves row 2 alone.
TEST_F(SelectDifferential, WritesReadTheirOwnTableAsItWasBeforeTheFirstChange) {
  RunOk(u"CREATE TABLE w (id INTEGER, i INTEGER, d DOUBLE, s VARCHAR(4))");
  const auto fill = [this] {
    RunOk(u"DELETE FROM w");
    Append(u"w", {"1", "3", "5.0", "b"});
    Append(u"w", {"2", "6", "-2.0", "b"});
    Append(u"w", {"3", "4", "2.0", "u"});
  };
  const std::u16string exists = u" WHERE EXISTS (SELECT * FROM w s WHERE s.s = w.s AND s.i < s.d)";
  fill();
  EXPECT_EQ(Run(u"UPDATE w SET s = 'u'" + exists), 2) << session_->Error();
  EXPECT_EQ(Query(u"SELECT id, s FROM w ORDER BY id"), (Rows{{"1", "u"}, {"2", "u"}, {"3", "u"}}));
  // A comparison with ALL, rewritten into NOT EXISTS: only 'b' is at most
  // every text, though 'c' would be once 'b' is gone.
  fill();
  RunOk(u"UPDATE w SET s = 'c' WHERE id = 3");
  EXPECT_EQ(Run(u"UPDATE w SET s = 'z' WHERE w.s <= ALL (SELECT s.s FROM w s)"), 2) << session_->Error();
  EXPECT_EQ(Query(u"SELECT id, s FROM w ORDER BY id"), (Rows{{"1", "z"}, {"2", "z"}, {"3", "c"}}));
  // DELETE removes the rows highest record first: the first removal must
  // not take the second row's reason away.
  fill();
  EXPECT_EQ(Run(u"DELETE FROM w" + exists), 2) << session_->Error();
  EXPECT_EQ(Query(u"SELECT id FROM w"), (Rows{{"3"}}));
}

}  // namespace
