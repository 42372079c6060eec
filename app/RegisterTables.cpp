/*
 * Keeps the three table layouts in one function-local constant, built on the first call and handed
 * out by reference for the rest of the process.
 */
#include "app/RegisterTables.h"

namespace morvint {

// The two code tables fill only three of the four column slots, and ColumnCount says so (3 there,
// 4 in the crosswalk). The crosswalk's two code indexes are both non-unique and case-sensitive.
const std::array<TableLayout, 3>& RegisterTables() {
  // The older list repeats a name, so the name index cannot be unique.
  static const std::array<TableLayout, 3> kTables = {{
      {u"Morvint",
       u"Morvint.csv",
       {{{u"KOD", ColumnKind::Code, kCodeWidth},
         {u"MEGNEV", ColumnKind::Name, kNameWidth},
         {u"LEIRAS", ColumnKind::Description, 0},
         {}}},
       3,
       {{{u"KOD", u"KOD", true, false}, {u"INDMN", u"MEGNEV", false, true}}}},
      {u"Morvint08",
       u"Morvint08.csv",
       {{{u"KOD", ColumnKind::Code, kCodeWidth},
         {u"MEGNEV", ColumnKind::Name, kNameWidth},
         {u"LEIRAS", ColumnKind::Description, 0},
         {}}},
       3,
       {{{u"KOD", u"KOD", true, false}, {u"INDMN", u"MEGNEV", false, true}}}},
      {u"Morvint0308",
       u"Morvint0308.csv",
       {{{u"KOD03", ColumnKind::Code, kCodeWidth},
         {u"MEGNEV03", ColumnKind::Name, kNameWidth},
         {u"KOD08", ColumnKind::Code, kCodeWidth},
         {u"MEGNEV08", ColumnKind::Name, kNameWidth}}},
       4,
       {{{u"KOD03", u"KOD03", false, false}, {u"KOD08", u"KOD08", false, false}}}},
  }};
  return kTables;
}

}  // namespace morvint
