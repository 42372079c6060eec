// The data-set components' shared ground: their exceptions (ZelDataSetErrors.h),
// condition literals, the
// mappings between the engine's column type codes, the components' column
// types and the framework's field types, list splitting, index
// specifications and the callbacks the engine calls back into.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/data/DataSetTypes.h"
#include "engine/client/ZelDataSetErrors.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/Variant.h"
#include "platform/os/OsFormat.h"

class TDataSet;

namespace zelds {

// The components' column types. A stored value may carry a flag in bit 7;
// every test and mapping looks at the low 7 bits only.
enum TZelDataType : uint8_t {
  dtUnknown,
  dtString,
  dtInteger,
  dtSmallInt,
  dtFloat,
  dtByte,
  dtBoolean,
  dtDate,
  dtMemo,
  dtEnum,
  dtAutoInc,
  dtLink,
  dtBlob,
  dtTime,
  dtRelation,
  dtDateTime,
  dtWideString,
  dtWideMemo,
  dtLargeInt,
  dtGuid,
};
inline constexpr uint8_t kDataTypeMask = 0x7F;

}  // namespace zelds

// ---- values -------------------------------------------------------------------------------------

// Value as a literal of the engine's condition language for a column of the
// type DataTypeZel (time columns cut to Precision). Integer-like columns take
// only numbers; a value that is none raises EConvertError naming it and
// FieldName. Relation, blob and unknown columns have no literal
// (EDatabaseError).
String ZelValueToLiteral(const Variant& Value, uint8_t DataTypeZel, int Precision, const String& FieldName);

// The next top-level item of a comma list from Pos (1-based): commas inside
// single or double quotes do not split. True when the item is not empty.
bool ZelNextListItem(std::u16string_view Text, int& Pos, String& Item);
// A ';' list as a ',' list; an empty text or one in parentheses unchanged.
String ZelListToCommaText(const String& Text);

int16_t ZelDataTypeToColumnType(uint8_t DataType);
// The low byte mapped, the high byte kept; a code outside the table gives
// dtUnknown (read as null), never a type of another width.
uint16_t ZelColumnTypeToDataType(int16_t ColumnType);
TFieldType ZelDataTypeToFieldType(uint8_t DataType);
zelds::TZelDataType ZelFieldTypeToDataType(TFieldType FieldType);
// -99 for a field type no column takes.
int16_t ZelFieldTypeToColumnType(TFieldType FieldType);

// The engine's index text for the framework's index definition:
// "(Fields)" for an expression index, else "${Name}" items, "-${Name}" for
// the descending ones, joined by ",".
void MakeIndexSpec(const String& Fields, TIndexOptions Options, String& Spec, const String& DescFields);

// ---- callbacks ---------------------------------------------------------------------------------

using TZelProgressEvent = std::function<void(TDataSet* Sender, uint8_t PercentDone, bool& Stop)>;
using TZelPasswordEvent =
    std::function<void(void* Sender, const String& TableName, String& Key, bool& Retry)>;

// The data set whose long operation runs on this thread, with its progress
// handler; nullptr (and no handler) when none runs.
void ZelSetProgressDataSet(TDataSet* DataSet, TZelProgressEvent OnProgress = {});
TDataSet* ZelProgressDataSet();
// The engine's progress callback: the thread's handler asked with the
// percentage done; its Stop is the answer (non-zero stops).
int16_t ZelProgressCallback(int32_t Done, int32_t Total);
