/*
 * Finds definitions by name, and reads and writes the two comma-list forms that foreign keys use
 * for their column names. A key built by the constructor, by Clone or by the Zel setters keeps its
 * names through CommaTextToStrings, and the Zel getters write them back with StringsToCommaText.
 * CreateStr instead splits the bare names with CommaListToStrings and puts "$" in front of each.
 * The Str getters strip that "$" again through StripDollar.
 */
#include "engine/foundation/values/ZelNamedDefs.h"

#include "engine/foundation/text/KxCollation.h"
#include "platform/os/Exceptions.h"
#include "platform/os/OsFormat.h"

// ---- TZelNamedDefs ---------------------------------------------------------------

int TZelNamedDefs::FindByName(std::u16string_view Name) const {
  for (int i = 0; i < Count(); ++i) {
    const TZelNamedDef* def = GetNamedDef(i);
    // A null item from an overridden GetNamedDef is skipped. The scan runs in list order, so when
    // names repeat the lowest index wins.
    if (def && CompareTextCollated(def->Name(), Name) == 0) return i;
  }
  return -1;
}

void TZelNamedDefs::DeleteByName(std::u16string_view Name) {
  int index = FindByName(Name);
  if (index >= 0) Delete(index);
}

// ---- comma text --------------------------------------------------------------------

namespace zel {

namespace {

constexpr char16_t kQuote = u'"';
constexpr char16_t kComma = u',';

bool IsBlank(char16_t c) { return c >= 1 && c <= u' '; }

}  // namespace

std::vector<String> CommaTextToStrings(std::u16string_view Text) {
  std::vector<String> items;
  size_t i = 0;
  const size_t n = Text.size();
  while (i < n && IsBlank(Text[i])) ++i;
  // A NUL character ends the text: nothing after it is read.
  while (i < n && Text[i] != 0) {
    String item;
    if (Text[i] == kQuote) {
      // A quoted item ends at a single quote; a doubled one is a literal.
      ++i;
      while (i < n) {
        if (Text[i] == kQuote) {
          if (i + 1 < n && Text[i + 1] == kQuote) {
            item.push_back(kQuote);
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item.push_back(Text[i++]);
      }
    } else {
      // An unquoted item stops at any blank or comma, so "a b" gives two items.
      size_t start = i;
      while (i < n && Text[i] > u' ' && Text[i] != kComma) ++i;
      item.assign(Text.substr(start, i - start));
    }
    items.push_back(std::move(item));
    while (i < n && IsBlank(Text[i])) ++i;
    if (i < n && Text[i] == kComma) {
      // Only a comma in the very last position, or one just before a NUL, adds an empty item. "a,"
      // gives ["a", ""], but "a, " gives ["a"]. Two commas in a row give an empty item through the
      // unquoted branch: "a,,b" gives ["a", "", "b"].
      if (i + 1 >= n || Text[i + 1] == 0) items.emplace_back();
      do {
        ++i;
      } while (i < n && IsBlank(Text[i]));
    }
  }
  return items;
}

String StringsToCommaText(const std::vector<String>& Items) {
  // Without the quotes this would write empty text, and empty text reads back as no items at all.
  if (Items.size() == 1 && Items[0].empty()) return u"\"\"";
  String out;
  for (size_t k = 0; k < Items.size(); ++k) {
    const String& s = Items[k];
    bool quote = false;
    for (char16_t c : s)
      if (c <= u' ' || c == kQuote || c == kComma) {
        quote = true;
        break;
      }
    if (k > 0) out.push_back(kComma);
    if (!quote) {
      out += s;
      continue;
    }
    out.push_back(kQuote);
    for (char16_t c : s) {
      // Quotes inside the item are doubled, the form CommaTextToStrings reads back as one quote.
      if (c == kQuote) out.push_back(kQuote);
      out.push_back(c);
    }
    out.push_back(kQuote);
  }
  return out;
}

std::vector<String> CommaListToStrings(std::u16string_view Text) {
  std::vector<String> items;
  size_t i = 0;
  const size_t n = Text.size();
  while (i < n && IsBlank(Text[i])) ++i;
  // Empty or blank-only text gives no items. Past this point, each pass adds exactly one item.
  if (i >= n) return items;
  for (;;) {
    while (i < n && IsBlank(Text[i])) ++i;
    String item;
    if (i < n && Text[i] == kQuote) {
      ++i;
      while (i < n) {
        if (Text[i] == kQuote) {
          if (i + 1 < n && Text[i + 1] == kQuote) {
            item.push_back(kQuote);
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item.push_back(Text[i++]);
      }
      while (i < n && Text[i] != kComma) ++i;  // anything after the closing quote
    } else {
      size_t start = i;
      while (i < n && Text[i] != kComma) ++i;
      // Blanks before the item were skipped at the top of the loop; trailing ones are cut here. "
      // a b , c" gives ["a b", "c"].
      size_t end = i;
      while (end > start && IsBlank(Text[end - 1])) --end;
      item.assign(Text.substr(start, end - start));
    }
    items.push_back(std::move(item));
    if (i >= n) break;
    ++i;  // the comma; one at the very end still gives an empty item
  }
  return items;
}

String StripDollar(std::u16string_view Name) {
  // Only one "$" is removed: "$$a" gives "$a".
  if (!Name.empty() && Name[0] == u'$') Name.remove_prefix(1);
  return String(Name);
}

}  // namespace zel

// ---- TZelForeignKeyDef ---------------------------------------------------------------

TZelForeignKeyDef::TZelForeignKeyDef(const String& AName, TZelReferentialAction ADeleteAction,
                                     TZelReferentialAction AUpdateAction, const String& AParentColumnNames,
                                     const String& AParentTableName, const String& AColumnNames)
    : TZelNamedDef(AName),
      FColumnNames(zel::CommaTextToStrings(AColumnNames)),
      FParentTableName(AParentTableName),
      FParentColumnNames(zel::CommaTextToStrings(AParentColumnNames)),
      FUpdateAction(AUpdateAction),
      FDeleteAction(ADeleteAction) {}

std::unique_ptr<TZelForeignKeyDef> TZelForeignKeyDef::CreateStr(const String& AName,
                                                                TZelReferentialAction ADeleteAction,
                                                                TZelReferentialAction AUpdateAction,
                                                                const String& AParentColumnNames,
                                                                const String& AParentTableName,
                                                                const String& AColumnNames) {
  // The lists start empty and are filled below, so the names never pass through
  // CommaTextToStrings, which would split them at blanks.
  auto def = std::make_unique<TZelForeignKeyDef>(AName, ADeleteAction, AUpdateAction, String(), AParentTableName,
                                                 String());
  // "Cust No,Id" gives "$Cust No" and "$Id".
  for (const String& name : zel::CommaListToStrings(AColumnNames)) def->AddColumnName(u"$" + name);
  for (const String& name : zel::CommaListToStrings(AParentColumnNames)) def->AddParentColumnName(u"$" + name);
  return def;
}

std::unique_ptr<TZelNamedDef> TZelForeignKeyDef::Clone() const {
  // Arguments follow the constructor's order: delete action, update action, parent names, parent
  // table, child names. The lists round-trip through comma text. The index fields are not passed,
  // so the copy's stay 0.
  return std::make_unique<TZelForeignKeyDef>(Name(), FDeleteAction, FUpdateAction, GetParentColumnNamesZel(),
                                             FParentTableName, GetColumnNamesZel());
}

namespace {

const String& NameAt(const std::vector<String>& List, int Index) {
  // A negative index is rejected as well as one past the end.
  if (Index < 0 || Index >= int(List.size()))
    throw EListError(os::Format(u"List index out of bounds (%d)", Index));
  return List[size_t(Index)];
}

// The names are joined without quoting, the form CreateStr reads back.
String JoinBare(const std::vector<String>& List) {
  String out;
  for (size_t i = 0; i < List.size(); ++i) {
    if (i > 0) out.push_back(u',');
    out += zel::StripDollar(List[i]);
  }
  return out;
}

}  // namespace

const String& TZelForeignKeyDef::GetColumnName(int Index) const { return NameAt(FColumnNames, Index); }
const String& TZelForeignKeyDef::GetParentColumnName(int Index) const { return NameAt(FParentColumnNames, Index); }
String TZelForeignKeyDef::ColumnNamesStr() const { return JoinBare(FColumnNames); }
String TZelForeignKeyDef::ParentColumnNamesStr() const { return JoinBare(FParentColumnNames); }
