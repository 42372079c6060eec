// Inside the relation's sources only: one column of a relation as the codec
// needs it, and a value record referring to a column's bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/foundation/values/ZelData.h"
#include "engine/foundation/values/ZelDefinitions.h"
#include "engine/foundation/values/ZelFieldCodec.h"
#include "engine/storage/tables/ZelRelation.h"

namespace zel::relation {

// Column FieldNo of a relation: what the codec is handed.
struct Column {
  Column(TZelRelation& Relation, int32_t FieldNo)
      : Def(Relation.GetColumnDef(FieldNo)), Code(Def->DataType->ColumnType()), Pos(Def->Position),
        Size(Def->Size), Level(Relation.GetLevel()), NullByte(Def->HasNullByte()) {}

  // Whether the column has room for a value form of Bytes bytes beside its
  // null byte. The codec writes and reads whole forms, so a column without
  // that room is neither read nor written.
  bool Fits(int32_t Bytes) const { return Size >= 1 && zel::codec::ValueRoom(Size, NullByte) >= Bytes; }

  const TZelColumnDef* Def;
  int16_t Code;
  int32_t Pos;
  int32_t Size;
  int Level;
  bool NullByte;
};

// A value record of the column's own type that refers to the column's bytes.
// When the column is smaller than its type's stored form, the reference is to
// a zero-padded copy, so that nothing past the column is read.
class ColumnRef {
 public:
  ColumnRef(const void* Record, const TZelColumnDef& Def) : Guard(Def.DataType) {
    const uint8_t* p = static_cast<const uint8_t*>(Record) + Def.Position;
    int32_t need = Def.DataType->GetDataSize();
    if (Def.Size < need) {
      FCopy.assign(size_t(need), 0);
      if (Def.Size > 0) std::memcpy(FCopy.data(), p, size_t(Def.Size));
      p = FCopy.data();
    }
    Def.DataType->SetReference(Guard.Value, const_cast<uint8_t*>(p));
  }

 private:
  std::vector<uint8_t> FCopy;
  zel::TZelValueGuard Guard;

 public:
  TZelDataValue& Value = Guard.Value;
};

}  // namespace zel::relation
