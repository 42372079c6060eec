// Copying one column's value from a record of one relation into a record of
// another as the codec stores it, without a value record in between.
//
// The copy serves only pairs of columns that store their values in one and
// the same form: the same data type but for nullability (so the same code
// page, length and range) and the same room for the value, at record level
// 6 or above. A nullable column goes only into a nullable one; a column
// without nulls may go into a nullable one (a result column is nullable
// whatever its base). For them it writes exactly the bytes a read of the
// value and a write of it (GetValue, SetValue) would write: the null byte,
// the value's bytes, a null as zeros. A text that is empty or null is left
// to that general path, which decides what an empty text becomes.
#pragma once

#include <cstdint>

class TZelRelation;

namespace zel {

class TZelStoredValueCopy {
 public:
  // Whether column From of Source and column To of Target qualify.
  static bool Applies(TZelRelation& Source, int16_t From, TZelRelation& Target, int16_t To);

  // Only for a pair that Applies.
  TZelStoredValueCopy(TZelRelation& Source, int16_t From, TZelRelation& Target, int16_t To);

  // Writes the value of SourceRecord's column into TargetRecord's column;
  // false (nothing written) for a text the general path must take.
  bool Copy(const uint8_t* SourceRecord, uint8_t* TargetRecord) const;

 private:
  int16_t FType;
  int32_t FFrom;
  int32_t FFromSize;
  bool FFromNullByte;
  int32_t FTo;
  int32_t FToSize;
  bool FToNullByte;
};

}  // namespace zel
