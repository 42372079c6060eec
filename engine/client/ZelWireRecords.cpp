/*
 * Flattens the engine's field, key, check and integrity-rule records into wire value lists and
 * rebuilds them from those lists, and packs a table's usage into a flat byte image and back. Each
 * writer and its reader agree only on the position of each value in an entry, so the two sides of
 * a pair must change together. The usage image is a header of eight 32-bit counters followed by
 * fixed-size per-user entries; its reader tolerates short or oversized images.
 */
#include "engine/client/ZelWireRecords.h"

#include "engine/client/ZelRemRequests.h"
#include "engine/storage/files/ZelLockFile.h"

using namespace zelclient;

namespace zelwire {

namespace {

// One entry per record, built by F; a null array or a Count of zero or less gives an empty list.
template <class Record, class ToEntry>
TWireValue ListOf(const Record* Records, int32_t Count, ToEntry&& F) {
  std::vector<TWireValues> entries;
  for (int32_t i = 0; Records && i < Count; ++i) entries.push_back(F(Records[i]));
  return TWireValue::List(std::move(entries));
}

// One default-constructed record per list item, filled by F in list order, so an empty list gives
// an empty vector.
template <class Record, class FromEntry>
std::vector<Record> RecordsOf(const TWireValue& List, FromEntry&& F) {
  std::vector<Record> records(List.Items.size());
  for (size_t i = 0; i < records.size(); ++i) F(List.Items[i], records[i]);
  return records;
}

}  // namespace

TWireValue FieldList(const TZelFieldSpec* Fields, int32_t Count) {
  // Nine values per field; FieldsOf reads them back by index 0 to 8 in this same order.
  return ListOf(Fields, Count, [](const TZelFieldSpec& F) -> TWireValues {
    return {
        F.No,    WireText(F.Name),  F.Options,     WireText(F.RangeOrFormula), WireText(F.SelectOrLink), F.FldType,
        F.Param, F.InternalPosition, F.InternalSize};
  });
}

TWireValue KeyList(const TZelKeySpec* Keys, int32_t Count) {
  return ListOf(Keys, Count, [](const TZelKeySpec& K) -> TWireValues {
    // The primary-key flag travels as a 16-bit 0 or 1, and KeysOf treats any nonzero value as
    // true.
    return {int16_t(K.IsPrimaryKey ? 1 : 0), WireText(K.Name), WireText(K.Fields)};
  });
}

TWireValue CheckList(const TZelCheckSpec* Checks, int32_t Count) {
  return ListOf(Checks, Count, [](const TZelCheckSpec& C) -> TWireValues {
    return {C.ConstraintType, WireText(C.Name), WireText(C.SearchCondition)};
  });
}

TWireValues RuleValues(const TZelIntegrityRuleSpec& R) {
  // Seven values, which RuleFromValues reads back at positions 0 to 6.
  return {WireText(R.Name),      WireText(R.MasterTable), WireText(R.MasterIndexSpec),
          WireText(R.IndexSpec), R.InsertAction,           R.UpdateAction,
          R.DeleteAction};
}

void RuleFromValues(const TWireValue* E, TZelIntegrityRuleSpec& R) {
  SetFieldText(R.Name, E[0].Text);
  SetFieldText(R.MasterTable, E[1].Text);
  SetFieldText(R.MasterIndexSpec, E[2].Text);
  SetFieldText(R.IndexSpec, E[3].Text);
  R.InsertAction = int16_t(E[4].Int);
  R.UpdateAction = int16_t(E[5].Int);
  R.DeleteAction = int16_t(E[6].Int);
}

TWireValue RuleList(const TZelIntegrityRuleSpec* Rules, int32_t Count) { return ListOf(Rules, Count, RuleValues); }

std::vector<TZelFieldSpec> FieldsOf(const TWireValue& List) {
  return RecordsOf<TZelFieldSpec>(List, [](const TWireValues& E, TZelFieldSpec& F) {
    F.No = int16_t(E[0].Int);
    SetFieldText(F.Name, E[1].Text);
    F.Options = uint8_t(E[2].Int);
    SetFieldText(F.RangeOrFormula, E[3].Text);
    SetFieldText(F.SelectOrLink, E[4].Text);
    F.FldType = int16_t(E[5].Int);
    F.Param = int32_t(E[6].Int);
    F.InternalPosition = int16_t(E[7].Int);
    F.InternalSize = int16_t(E[8].Int);
  });
}

std::vector<TZelKeySpec> KeysOf(const TWireValue& List) {
  return RecordsOf<TZelKeySpec>(List, [](const TWireValues& E, TZelKeySpec& K) {
    K.IsPrimaryKey = E[0].Int != 0;
    SetFieldText(K.Name, E[1].Text);
    SetFieldText(K.Fields, E[2].Text);
  });
}

std::vector<TZelCheckSpec> ChecksOf(const TWireValue& List) {
  return RecordsOf<TZelCheckSpec>(List, [](const TWireValues& E, TZelCheckSpec& C) {
    C.ConstraintType = int16_t(E[0].Int);
    SetFieldText(C.Name, E[1].Text);
    SetFieldText(C.SearchCondition, E[2].Text);
  });
}

std::vector<TZelIntegrityRuleSpec> RulesOf(const TWireValue& List) {
  return RecordsOf<TZelIntegrityRuleSpec>(
      List, [](const TWireValues& E, TZelIntegrityRuleSpec& R) { RuleFromValues(E.data(), R); });
}

// ---- the usage of a table ----------------------------------------------------------------------------

namespace {

constexpr int32_t kUsageNameChars = 128;

// memcpy handles offsets that need not be aligned; values keep the host's byte order.
void PutInt32(std::string& Image, size_t At, int32_t Value) { std::memcpy(&Image[At], &Value, 4); }
int32_t GetInt32(const std::string& Image, size_t At) {
  int32_t v;
  std::memcpy(&v, &Image[At], 4);
  return v;
}

}  // namespace

std::string UsageImage(const TZelTableUsage& Usage) {
  // Users beyond what fits in kMaxUsageImage are dropped, so the image never exceeds that size.
  const size_t entries =
      std::min(Usage.UserInfo.size(), size_t((kMaxUsageImage - kUsageHeaderSize) / kUsageEntrySize));
  // Zero-filled, so padding bytes and the unused tail of each name slot read back as zero.
  std::string image(size_t(kUsageHeaderSize) + entries * kUsageEntrySize, '\0');
  const int32_t counters[] = {Usage.ItemCount, Usage.UserCount,   Usage.ReadCount,      Usage.UpgradeCount,
                              Usage.WriteCount, Usage.WaitCount, Usage.WaitWriteCount, Usage.UpdateCount};
  // The counters take bytes 0 to 31 in this order, which UsageFromImage repeats.
  for (size_t i = 0; i < 8; ++i) PutInt32(image, i * 4, counters[i]);
  for (size_t e = 0; e < entries; ++e) {
    const TZelTableUserInfo& user = Usage.UserInfo[e];
    const size_t at = size_t(kUsageHeaderSize) + e * kUsageEntrySize;
    PutInt32(image, at, user.SessionId);
    image[at + 4] = user.InUse ? 1 : 0;
    PutInt32(image, at + 8, user.TableLock);
    PutInt32(image, at + 12, user.Reserved);
    PutInt32(image, at + 16, user.EditRecNo);
    // At most 127 characters are copied, so the zeroed 128th stays a terminator. For example, a
    // 200-character name keeps its first 127 characters, which take 254 bytes.
    const size_t n = std::min(user.SessionName.size(), size_t(kUsageNameChars - 1));
    std::memcpy(&image[at + 20], user.SessionName.data(), n * 2);
  }
  return image;
}

void UsageFromImage(const std::string& Image, TZelTableUsage& Usage) {
  // Bytes past kMaxUsageImage are ignored, as the writer never produces them.
  const size_t size = std::min(Image.size(), size_t(kMaxUsageImage));
  int32_t* counters[] = {&Usage.ItemCount,  &Usage.UserCount, &Usage.ReadCount,      &Usage.UpgradeCount,
                         &Usage.WriteCount, &Usage.WaitCount, &Usage.WaitWriteCount, &Usage.UpdateCount};
  // A counter is read only if its four bytes are present; counters beyond a short image keep their
  // previous values.
  for (size_t i = 0; i < 8 && (i + 1) * 4 <= size; ++i) *counters[i] = GetInt32(Image, i * 4);
  Usage.UserInfo.clear();
  // Only whole entries are read; a trailing partial entry is dropped.
  for (size_t at = kUsageHeaderSize; at + kUsageEntrySize <= size; at += kUsageEntrySize) {
    TZelTableUserInfo user;
    user.SessionId = GetInt32(Image, at);
    user.InUse = Image[at + 4] != 0;
    user.TableLock = GetInt32(Image, at + 8);
    user.Reserved = GetInt32(Image, at + 12);
    user.EditRecNo = GetInt32(Image, at + 16);
    char16_t name[kUsageNameChars];
    std::memcpy(name, &Image[at + 20], sizeof name);
    // Forces a terminator, so the name ends within its slot even if the image held no zero.
    name[kUsageNameChars - 1] = 0;
    user.SessionName = String(name);
    Usage.UserInfo.push_back(std::move(user));
  }
}

}  // namespace zelwire
