// The small types of the data-set framework: states, fetch modes, bookmark
// flags, field types and kinds, option sets and the data events that a data
// set sends to its data sources and their links.
//
// The enumerations keep the platform's names (dsBrowse, ftString ...) at
// global scope, so the engine's data sets and the data-aware controls read
// like the code they were designed as.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/os/SetOf.h"
#include "platform/os/OsString.h"

// A record buffer of the data set's ring. Its size and layout belong to the
// data set that allocates it (`AllocRecordBuffer`).
using TRecordBuffer = uint8_t*;

enum TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};

// Which record `GetRecord` fetches: the one the cursor stands on, or the
// next or previous one.
enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };

// Where a buffer's record stands. Data sets store the flag as one byte, so
// the ordinals are fixed.
enum TBookmarkFlag : uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };

// An opaque bookmark: `BookmarkSize` bytes chosen by the data set. Empty
// means "no bookmark".
using TBookmark = std::vector<uint8_t>;

enum TResyncModeItem { rmExact, rmCenter };
using TResyncMode = os::SetOf<TResyncModeItem>;

enum TFieldType {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftVariant,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd,
  ftFixedWideChar,
  ftWideMemo,
};

// The type's name as messages show it ("String", "Integer" ...).
String FieldTypeName(TFieldType type);
// Blob-like types: their values travel through blob streams, not buffers.
bool IsBlobFieldType(TFieldType type);

enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

enum TFieldAttribute { faHiddenCol, faReadOnly, faRequired, faLink, faUnNamed, faFixed };
using TFieldAttributes = os::SetOf<TFieldAttribute>;

enum TLocateOption { loCaseInsensitive, loPartialKey };
using TLocateOptions = os::SetOf<TLocateOption>;

enum TFilterOption { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = os::SetOf<TFilterOption>;

enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

// What an error handler (OnPostError, OnEditError, OnDeleteError) asks for.
enum TDataAction { daFail, daAbort, daRetry };

enum TIndexOption {
  ixPrimary,
  ixUnique,
  ixDescending,
  ixCaseInsensitive,
  ixExpression,
  ixNonMaintained,
};
using TIndexOptions = os::SetOf<TIndexOption>;

enum TLockType { ltReadLock, ltWriteLock };

// How a control aligns a field's text by default.
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

// How a resolver that writes changes back may use a field.
enum TProviderFlag { pfInUpdate, pfInWhere, pfInKey, pfHidden };
using TProviderFlags = os::SetOf<TProviderFlag>;

// What a data set tells its data sources (and they their links).
enum TDataEvent {
  deFieldChange,      // info: the field whose value changed
  deRecordChange,     // info: the field, or null for the whole record
  deDataSetChange,    // the ring was refilled: everything may differ
  deDataSetScroll,    // info: records the ring scrolled forward (negative: back)
  deLayoutChange,     // fields were added, removed or moved
  deUpdateRecord,     // controls: write your pending values into the fields
  deUpdateState,      // the state changed
  deCheckBrowseMode,  // controls: the data set leaves edit mode
  dePropertyChange,   // a property the controls may show changed
  deFieldListChange,  // the field list changed
  deFocusControl,     // info: the field whose control should take the focus
};
