// A small application of the call interface (ZelCallInterfaceProgram.cpp),
// written as a client writes one: it sees nothing but the interface's header
// and the field codec. Its tests compare what it reads with the same work
// done inside the engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/client/ZelCallInterface.h"

namespace callprogram {

using Image = std::vector<uint8_t>;
using Images = std::vector<Image>;

// The record images read at each step of the program.
struct Steps {
  Images IndexOrder;  // every record by Id
  Images KeyRange;    // Id 2001..3000
  Images Filtered;    // the SQL filter below, in record-number order
  std::string Failure;  // the first call that failed, empty when none did
};

constexpr int kRecords = 10000;
// The filter the program activates.
constexpr const char16_t* kFilter = u"Amount >= 250 AND Amount < 750 AND Kind <> 'b'";

// The values of record Row (1..kRecords).
int32_t IdOf(int32_t Row);
double AmountOf(int32_t Row);
int32_t DayOf(int32_t Row);
std::u16string NameOf(int32_t Row);
// The enumeration's value text ("a", "b", "c").
std::u16string KindOf(int32_t Row);
// Rows with a memo have its text, others none.
std::string NoteOf(int32_t Row);

// The table's columns: Id (integer, the unique key "ById"), Name (wide
// string), Amount (float), Day (date), Note (memo), Kind (enumeration
// "a,b,c"); all nullable.
constexpr int16_t kId = 1, kName = 2, kAmount = 3, kDay = 4, kNote = 5, kKind = 6;
std::vector<TZelFieldSpec> FieldSpecs();

// Where the columns sit in a record image, and the enumeration's ordinals.
struct Layout {
  int32_t Offset[kKind + 1] = {};
  int32_t Size[kKind + 1] = {};
  bool Indicator[kKind + 1] = {};
  int Level = 6;
  uint8_t KindOrdinal[3] = {};
};
// The image of row Row (its memo goes separately), the codec writing each
// column at its place.
void BuildImage(const Layout& L, int32_t Row, std::vector<uint8_t>& Image);

// Starts the client, creates the directory database Directory (the name of
// a directory that does not exist yet), opens it, creates the table
// "Goods", appends the records through a cursor, walks them, closes
// everything and shuts the client down. A Directory of the form
// "name@server" runs the program on a database server.
Steps Run(const std::string& Directory);

}  // namespace callprogram
