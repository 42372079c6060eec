// Looking a row up by the values of some of its columns in an index of a
// relation, or in the order a result set sorts its rows by: what IN over a
// subquery and EXCEPT/INTERSECT ask of the relation they read.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/foundation/values/ZelDefinitions.h"
#include "engine/foundation/values/ZelData.h"
#include "engine/storage/tables/ZelRelation.h"


namespace zel::sql {

class TZelKeyLookup {
 public:
  // Index: the relation's index number (a result set answers by its own
  // sort order, whatever the number).
  TZelKeyLookup(TZelRelation& ARelation, TZelSortNo AIndex);

  // The definition keys are computed by; none when the index cannot be
  // read.
  const TZelSortDef* KeyDef() const { return FKeyDef; }
  // A new row of the relation's defaults.
  void Begin();
  // Puts the value into a column of the row; false when the column cannot
  // hold it as it is (a longer text, a fraction for an integer): cut to fit
  // it would match a value it is not equal to.
  bool Put(int16_t Column, const TZelDataValue& Value, const TZelDataType* Type);
  // Put for a whole number into a 32-bit integer column, without a value
  // record; false when the column is of another type or cannot hold it.
  bool PutWholeNumber(int16_t Column, int64_t Value) {
    return FRelation.SetWholeNumberInInt32Column(FRecord.data(), Column, Value);
  }
  // Whether a row with the row's key occurs. A result set's row that the
  // search cannot read raises its read error (recorded).
  bool Occurs();
  // The keys bounding the index entries whose first Fixed levels hold the
  // row's values (none when the index cannot be read).
  bool LeadingRange(int Fixed, TZelLongIndexInfo& Lower, TZelLongIndexInfo& Upper);

 private:
  TZelRelation& FRelation;
  TZelSortNo FIndex;
  const TZelSortDef* FKeyDef = nullptr;
  bool FResultSet = false;
  std::vector<uint8_t> FRecord;
  std::vector<uint8_t> FSearch;
  std::vector<uint8_t> FFound;
};

// The keys bounding the entries of an index (Def) whose first Fixed levels
// hold Record's values: the later levels run from their lowest to their
// highest value, written into Record's columns on the way.
void CalcLeadingKeyRange(TZelRelation& Relation, uint8_t* Record, const TZelSortDef& Def, int Fixed,
                         TZelLongIndexInfo& Lower, TZelLongIndexInfo& Upper);

}  // namespace zel::sql
