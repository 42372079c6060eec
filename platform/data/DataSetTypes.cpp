/*
 * Maps each TFieldType to the display name that messages use, and says which field types are
 * blob-like. Both are plain switches over the enumeration with no shared state, so they can be
 * called in any order.
 */
#include "platform/data/DataSetTypes.h"

String FieldTypeName(TFieldType type) {
  switch (type) {
    case ftUnknown: return u"Unknown";
    case ftString: return u"String";
    case ftSmallint: return u"SmallInt";
    case ftInteger: return u"Integer";
    case ftWord: return u"Word";
    case ftBoolean: return u"Boolean";
    case ftFloat: return u"Float";
    case ftCurrency: return u"Currency";
    case ftBCD: return u"BCD";
    case ftDate: return u"Date";
    case ftTime: return u"Time";
    case ftDateTime: return u"DateTime";
    case ftBytes: return u"Bytes";
    case ftVarBytes: return u"VarBytes";
    case ftAutoInc: return u"AutoInc";
    case ftBlob: return u"Blob";
    case ftMemo: return u"Memo";
    case ftGraphic: return u"Graphic";
    case ftFmtMemo: return u"FmtMemo";
    case ftParadoxOle: return u"ParadoxOle";
    case ftDBaseOle: return u"DBaseOle";
    case ftTypedBinary: return u"TypedBinary";
    case ftFixedChar: return u"FixedChar";
    case ftWideString: return u"WideString";
    case ftLargeint: return u"LargeInt";
    case ftVariant: return u"Variant";
    case ftGuid: return u"Guid";
    case ftTimeStamp: return u"TimeStamp";
    case ftFMTBcd: return u"FMTBcd";
    case ftFixedWideChar: return u"FixedWideChar";
    case ftWideMemo: return u"WideMemo";
  }
  // Every enumerator returns inside the switch, so this line is reached only for a value outside
  // the enumeration, such as an int cast to TFieldType. It still answers with a name.
  return u"Unknown";
}

bool IsBlobFieldType(TFieldType type) {
  switch (type) {
    // Exactly these eight types count as blobs. ftBytes, ftVarBytes and the string types fall to
    // default and answer false.
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftWideMemo:
      return true;
    default:
      return false;
  }
}
