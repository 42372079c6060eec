// Named definitions: the small base that a relation's schema lists share
// (candidate keys, CHECK constraints, foreign keys, sort and index
// definitions, type definitions), the owning list that finds them by name,
// and the foreign-key definition itself.
//
// Names are found under the engine's name comparison: the built-in
// collation, without regard to case and accents, "ß" as "ss"
// (`CompareTextCollated`, KxCollation.h).
//
// Column names in the engine's internal form start with "$" (a column
// reference, as in index and formula texts). A foreign key keeps its names
// as they were given; its properties ending in `Zel` give them as stored,
// those ending in `Str` without the "$". The level 5-6 table header stores
// the bare names and reads them back with `CreateStr`, which puts the "$"
// in front again; the older headers store the names with it.
//
// The definitions in ZelDefinitions.h (sort, check, candidate key, type)
// derive from `TZelNamedDef` too.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/foundation/KxUtils.h"
#include "engine/foundation/services/ZelCommon.h"
#include "platform/os/OsString.h"

// The number of an index of a table, -1 for none.
using TZelIndexNo = int8_t;

// What happens to the child records when a parent key changes or goes.
enum TZelReferentialAction : uint8_t { traNone, traSetNull, traSetDefault, traCascade };

class TZelNamedDef {
 public:
  explicit TZelNamedDef(const String& AName) : FName(AName) {}
  TZelNamedDef(const TZelNamedDef&) = delete;
  TZelNamedDef& operator=(const TZelNamedDef&) = delete;
  virtual ~TZelNamedDef() = default;

  const String& Name() const { return FName; }
  void SetName(const String& Value) { FName = Value; }

  // A new, independent copy of the definition.
  virtual std::unique_ptr<TZelNamedDef> Clone() const = 0;

 private:
  String FName;
};

// An owning list of named definitions.
class TZelNamedDefs : public TKxObjectList<TZelNamedDef> {
 public:
  TZelNamedDefs() : TKxObjectList<TZelNamedDef>(true) {}

  virtual TZelNamedDef* GetNamedDef(int Index) const { return GetItem(Index); }
  // The item at Index as a T; EInvalidCast when it is another kind of
  // definition.
  template <class T>
  T* GetDefAs(int Index) const {
    T* def = dynamic_cast<T*>(GetNamedDef(Index));
    if (!def) throw EInvalidCast(u"Invalid class typecast");
    return def;
  }

  // Index of the first definition whose name equals Name under the engine's
  // name comparison; -1 when none.
  int FindByName(std::u16string_view Name) const;
  // Frees the definition FindByName finds; nothing when none.
  void DeleteByName(std::u16string_view Name);
};

namespace zel {

// A copy of a definition with its own class: Clone answers the base.
template <class T>
std::unique_ptr<T> CloneDef(const T& Def) {
  return std::unique_ptr<T>(static_cast<T*>(Def.Clone().release()));
}

// The run-time library's comma text. Reading: items are separated by commas
// and by blanks (characters up to " "); an item in double quotes may hold
// blanks, commas and doubled quotes; a comma at the very end adds an empty
// item. Writing: items joined by ",", an item holding a blank, a comma or a
// double quote written in double quotes with its quotes doubled; a single
// empty item is written as "".
std::vector<String> CommaTextToStrings(std::u16string_view Text);
String StringsToCommaText(const std::vector<String>& Items);
// Items separated by commas only: blanks around an item are dropped, blanks
// inside it stay; an item in double quotes may hold commas and doubled
// quotes; a comma at the very end adds an empty item.
std::vector<String> CommaListToStrings(std::u16string_view Text);

// Name without one leading "$".
String StripDollar(std::u16string_view Name);

}  // namespace zel

// A foreign key (integrity rule) of a child table.
class TZelForeignKeyDef : public TZelNamedDef {
 public:
  // The column lists are comma texts; names are stored unchanged.
  TZelForeignKeyDef(const String& AName, TZelReferentialAction ADeleteAction, TZelReferentialAction AUpdateAction,
                    const String& AParentColumnNames, const String& AParentTableName, const String& AColumnNames);
  // The same, with "$" put in front of every child and parent column name.
  // The lists are the bare names the level 5-6 header keeps, joined by ","
  // without quoting, so they are split at commas only: a blank inside a
  // column name does not split it.
  static std::unique_ptr<TZelForeignKeyDef> CreateStr(const String& AName, TZelReferentialAction ADeleteAction,
                                                      TZelReferentialAction AUpdateAction,
                                                      const String& AParentColumnNames,
                                                      const String& AParentTableName, const String& AColumnNames);

  // Name, actions, parent table and both lists; the three fields resolved by
  // the stored table start at 0 again.
  std::unique_ptr<TZelNamedDef> Clone() const override;

  void AddColumnName(const String& Name) { FColumnNames.push_back(Name); }
  void AddParentColumnName(const String& Name) { FParentColumnNames.push_back(Name); }
  int ColumnCount() const { return int(FColumnNames.size()); }
  int ParentColumnCount() const { return int(FParentColumnNames.size()); }
  // One name as stored; EListError for an index outside the list.
  const String& GetColumnName(int Index) const;
  const String& GetParentColumnName(int Index) const;
  const std::vector<String>& ColumnNames() const { return FColumnNames; }
  const std::vector<String>& ParentColumnNames() const { return FParentColumnNames; }

  // The lists as comma text, names as stored.
  String GetColumnNamesZel() const { return zel::StringsToCommaText(FColumnNames); }
  String GetParentColumnNamesZel() const { return zel::StringsToCommaText(FParentColumnNames); }
  void SetColumnNamesZel(const String& Value) { FColumnNames = zel::CommaTextToStrings(Value); }
  void SetParentColumnNamesZel(const String& Value) { FParentColumnNames = zel::CommaTextToStrings(Value); }
  // The names joined by ",", each without a leading "$"; no quoting.
  String ColumnNamesStr() const;
  String ParentColumnNamesStr() const;

  const String& ParentTableName() const { return FParentTableName; }
  void SetParentTableName(const String& Value) { FParentTableName = Value; }
  TZelReferentialAction UpdateAction() const { return FUpdateAction; }
  void SetUpdateAction(TZelReferentialAction Value) { FUpdateAction = Value; }
  TZelReferentialAction DeleteAction() const { return FDeleteAction; }
  void SetDeleteAction(TZelReferentialAction Value) { FDeleteAction = Value; }

  // Filled in by the stored table when it prepares integrity checking.
  TZelIndexNo ChildIndexNo() const { return FChildIndexNo; }
  void SetChildIndexNo(TZelIndexNo Value) { FChildIndexNo = Value; }
  TZelRltnIdx ParentRltnIdx() const { return FParentRltnIdx; }
  void SetParentRltnIdx(TZelRltnIdx Value) { FParentRltnIdx = Value; }
  TZelIndexNo ParentIndexNo() const { return FParentIndexNo; }
  void SetParentIndexNo(TZelIndexNo Value) { FParentIndexNo = Value; }

 private:
  std::vector<String> FColumnNames;
  String FParentTableName;
  std::vector<String> FParentColumnNames;
  TZelReferentialAction FUpdateAction;
  TZelReferentialAction FDeleteAction;
  TZelIndexNo FChildIndexNo = 0;
  TZelRltnIdx FParentRltnIdx = 0;
  TZelIndexNo FParentIndexNo = 0;
};
