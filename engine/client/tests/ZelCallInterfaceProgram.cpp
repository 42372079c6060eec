// A small application of the call interface: only the interface's header
// and the field codec, as a program outside the engine would have them.
#include "engine/client/tests/ZelCallInterfaceProgram.h"

#include <algorithm>

#include "engine/client/ZelCallInterface.h"
#include "engine/foundation/values/ZelFieldCodec.h"

namespace callprogram {

// Maps rows 1..kRecords onto ids 1..kRecords with each id used once, because 7919 shares no factor
// with 10000. For example, row 1 gives 1 + 7919 = 7920 and row 10000 gives 1 + 0 = 1. Id order
// therefore differs from record-number order.
int32_t IdOf(int32_t Row) { return 1 + int32_t((int64_t(Row) * 7919) % kRecords); }
// Row 500 gives 250 and row 1499 gives 749.5, which are the bounds that the filter's Amount test
// selects.
double AmountOf(int32_t Row) { return Row * 0.5; }
// Row 13 gives year 2013, month 2, day 14. The day never exceeds 28, so it is valid in every
// month.
int32_t DayOf(int32_t Row) { return EncodePackedDate(2000 + Row % 20, 1 + Row % 12, 1 + Row % 28); }
std::u16string NameOf(int32_t Row) { return u"Név " + os::Utf8ToString(std::to_string(Row)); }
// The value cycles a, b, c by Row % 3, so row 4 gives "b".
std::u16string KindOf(int32_t Row) { return std::u16string(1, char16_t(u'a' + Row % 3)); }
// Only every fiftieth row has a memo. The empty string tells Append to set no blob for that row.
std::string NoteOf(int32_t Row) { return Row % 50 == 0 ? "note of row " + std::to_string(Row) : std::string(); }

namespace {

// Type codes of the columns.
constexpr int16_t kInteger = 16, kWideString = 18, kFloat = 3, kDate = 6, kMemo = 7, kEnum = 8;
// Field-spec options: nullable; the record keeps a null indicator byte.
constexpr uint8_t kNullable = 0x20, kHasIndicator = 0x08;

// Every column built here is nullable. Values carries the enumeration's value list and is empty
// for other types.
TZelFieldSpec Field(const char16_t* Name, int16_t Type, int32_t Param = 0, const char16_t* Values = u"") {
  TZelFieldSpec spec;
  zelclient::SetFieldText(spec.Name, Name);
  spec.FldType = Type;
  spec.Param = Param;
  spec.Options = kNullable;
  zelclient::SetFieldText(spec.SelectOrLink, Values);
  return spec;
}

class Program {
 public:
  // Cleanup runs even after a failed step. The cursor is deleted only if one was created, then the
  // database is closed and the session deleted.
  Steps Run(const std::string& Directory) {
    ZelClientStartup();
    const String dir = os::Utf8ToString(Directory);
    // A location naming a server runs the program there.
    const String location = dir.find(u'@') != String::npos ? dir : String();
    if (Check(FSess = ZelCreateSession(location.c_str()), "ZelCreateSession")) {
      // The && chain stops at the first failing step, so Walks runs only once every record has
      // been appended.
      if (Check(ZelSessCreateDatabase(FSess, 0, dir.c_str(), false, 0, u""), "ZelSessCreateDatabase") &&
          Check(ZelSessOpenDb(FSess, dir.c_str(), u"user", u"", 4096, 0), "ZelSessOpenDb") && CreateTable() &&
          OpenCursor() && Append())
        Walks();
      if (FCursor > 0) Check(ZelTableDelete(FCursor), "ZelTableDelete");
      Check(ZelSessCloseDb(FSess), "ZelSessCloseDb");
      Check(ZelSessDelete(FSess), "ZelSessDelete");
    }
    ZelClientShutdown();
    return std::move(FSteps);
  }

 private:
  // Any negative result counts as a failure. Only the first one is kept, so errors during cleanup
  // cannot hide the cause.
  bool Check(int32_t Result, const char* What) {
    if (Result >= 0) return true;
    if (FSteps.Failure.empty()) FSteps.Failure = std::string(What) + " answered " + std::to_string(Result);
    return false;
  }

  bool CreateTable() {
    TZelTableInfo info;
    zelclient::SetFieldText(info.FileName, u"Goods");
    info.Level = 6;
    info.Capacity = kRecords;
    const std::vector<TZelFieldSpec> fields = FieldSpecs();
    TZelKeySpec key;
    zelclient::SetFieldText(key.Name, u"ById");
    zelclient::SetFieldText(key.Fields, u"Id");
    return Check(ZelSessCreateTable(FSess, &info, u"", int32_t(fields.size()), fields.data(), 1, &key, 0, nullptr, 0, nullptr),
                 "ZelSessCreateTable");
  }

  bool OpenCursor() {
    const int16_t rltn = ZelSessOpenTable(FSess, u"Goods", u"", 15, 0, 0);
    if (!Check(rltn, "ZelSessOpenTable") || !Check(FCursor = ZelTableCreate(rltn, u"program"), "ZelTableCreate"))
      return false;
    // The codec writes each column according to the table's level, so the level is read from the
    // table rather than assumed.
    FLayout.Level = ZelTableGetRltnVersion(FCursor);
    // Offsets, sizes and null indicators for columns kId..kKind come from the table itself.
    for (int16_t f = kId; f <= kKind; ++f) {
      TZelFieldSpec spec;
      if (!Check(ZelTableGetFieldSpec(FCursor, f, &spec, sizeof spec), "ZelTableGetFieldSpec")) return false;
      FLayout.Offset[f] = spec.InternalPosition;
      FLayout.Size[f] = spec.InternalSize;
      FLayout.Indicator[f] = (spec.Options & kHasIndicator) != 0;
    }
    // The ordinals of "a", "b" and "c" are asked of the table, so each image carries the stored
    // ordinal rather than an assumed 0..2.
    for (int32_t k = 0; k < 3; ++k)
      FLayout.KindOrdinal[k] = uint8_t(ZelTableGetEnumValue(FCursor, kKind, KindOf(k).c_str()));
    // One buffer of the record's size serves both for building images and for reading them back.
    FImage.assign(size_t(ZelTableGetRecordSize(FCursor)), 0);
    return true;
  }

  bool Append() {
    const int32_t size = int32_t(FImage.size());
    for (int32_t row = 1; row <= kRecords; ++row) {
      // The order per row is: append, set the image, set the memo (which BuildImage leaves zero),
      // then confirm.
      BuildImage(FLayout, row, FImage);
      if (!Check(ZelTableAppend(FCursor), "ZelTableAppend") ||
          !Check(ZelTableSetRecord(FCursor, FImage.data(), size), "ZelTableSetRecord"))
        return false;
      const std::string note = NoteOf(row);
      if (!note.empty() && !Check(ZelTableSetBlob(FCursor, kNote, note.data(), int32_t(note.size())), "ZelTableSetBlob"))
        return false;
      if (!Check(ZelTableAppendConfirm(FCursor), "ZelTableAppendConfirm")) return false;
    }
    return true;
  }

  Images Walk() {
    Images images;
    // The walk stops at the first negative move. Each record is read into FImage and copied into
    // the result.
    for (int32_t r = ZelTableFirst(FCursor); r >= 0; r = ZelTableMoveBy(FCursor, 1)) {
      if (!Check(ZelTableGetRecord(FCursor, FImage.data(), int32_t(FImage.size())), "ZelTableGetRecord")) break;
      images.push_back(FImage);
    }
    return images;
  }

  void Walks() {
    if (!Check(ZelTableSetSortOrder(FCursor, u"Id"), "ZelTableSetSortOrder")) return;
    FSteps.IndexOrder = Walk();
    // Both images are zeroed and carry only an Id, 2001 or 3000, the bounds of the key range.
    std::vector<uint8_t> low(FImage.size(), 0), high(FImage.size(), 0);
    WriteFieldInt32(low.data(), FLayout.Offset[kId], FLayout.Size[kId], false, 2001, FLayout.Level,
                    FLayout.Indicator[kId]);
    WriteFieldInt32(high.data(), FLayout.Offset[kId], FLayout.Size[kId], false, 3000, FLayout.Level,
                    FLayout.Indicator[kId]);
    if (!Check(ZelTableSetRange(FCursor, low.data(), high.data(), int32_t(low.size()), 1, 1), "ZelTableSetRange"))
      return;
    FSteps.KeyRange = Walk();
    if (!Check(ZelTableClearRange(FCursor), "ZelTableClearRange") ||
        !Check(ZelTableSetSortOrder(FCursor, nullptr), "ZelTableSetSortOrder") ||
        !Check(ZelTableSetSQLFilter(FCursor, kFilter, 1, true), "ZelTableSetSQLFilter") ||
        !Check(ZelTableActivateFilter(FCursor, true), "ZelTableActivateFilter"))
      return;
    FSteps.Filtered = Walk();
  }

  Steps FSteps;
  int16_t FSess = 0, FCursor = 0;
  Layout FLayout;
  std::vector<uint8_t> FImage;
};

}  // namespace

// The order of this list fixes the column numbers kId..kKind as 1..6.
std::vector<TZelFieldSpec> FieldSpecs() {
  return {Field(u"Id", kInteger), Field(u"Name", kWideString, 30), Field(u"Amount", kFloat),
          Field(u"Day", kDate),   Field(u"Note", kMemo),           Field(u"Kind", kEnum, 0, u"a,b,c")};
}

void BuildImage(const Layout& L, int32_t Row, std::vector<uint8_t>& Image) {
  uint8_t* rec = Image.data();
  // Zeroing first leaves Note and every unwritten byte as zero, so images from both sides compare
  // byte for byte.
  std::fill(Image.begin(), Image.end(), 0);
  WriteFieldInt32(rec, L.Offset[kId], L.Size[kId], false, IdOf(Row), L.Level, L.Indicator[kId]);
  WriteFieldWideString(rec, L.Offset[kName], L.Size[kName], false, NameOf(Row), L.Level, L.Indicator[kName]);
  WriteFieldDouble(rec, L.Offset[kAmount], L.Size[kAmount], false, AmountOf(Row), L.Level, L.Indicator[kAmount]);
  WriteFieldInt32(rec, L.Offset[kDay], L.Size[kDay], false, DayOf(Row), L.Level, L.Indicator[kDay]);
  // The Kind ordinal is picked by Row % 3, the same cycle KindOf uses.
  WriteFieldUInt8(rec, L.Offset[kKind], L.Size[kKind], false, L.KindOrdinal[Row % 3], L.Level, L.Indicator[kKind]);
}

// A fresh Program is built per call, so no handle or result carries over into another run.
Steps Run(const std::string& Directory) { return Program().Run(Directory); }

}  // namespace callprogram
