// The records a remote session carries as byte images, and the two that
// travel only between a remote session and its server.
//
// A byte image is the record's own layout: little-endian, the offsets
// pinned below, padding zero. An image read from a reply is copied over the
// record up to the record's size only, whatever length the reply gives.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/client/ZelCallInterface.h"

// What a relation holds: records, columns and sizes.
struct TZelRltnInfo {
  int32_t nRecs = 0;
  uint16_t nFields = 0;
  uint16_t RecSize = 0;
  int32_t FSize = 0;
  int32_t TotalSize = 0;
  uint8_t MemoOkay = 0;
  uint8_t BlobOkay = 0;
};

// One index as a server describes it.
struct TZelIndexInfoBlock {
  char16_t Name[45] = {};
  uint16_t KeySize = 0;
  uint16_t Order = 0;
  uint16_t Height = 0;
  int64_t Cap = 0;
  int32_t PageSize = 0;
};

static_assert(sizeof(TZelCheckSpec) == 596 && offsetof(TZelCheckSpec, Name) == 2 &&
              offsetof(TZelCheckSpec, SearchCondition) == 84);
static_assert(sizeof(TZelRltnInfo) == 20 && offsetof(TZelRltnInfo, nFields) == 4 &&
              offsetof(TZelRltnInfo, RecSize) == 6 && offsetof(TZelRltnInfo, FSize) == 8 &&
              offsetof(TZelRltnInfo, TotalSize) == 12 && offsetof(TZelRltnInfo, MemoOkay) == 16 &&
              offsetof(TZelRltnInfo, BlobOkay) == 17);
static_assert(sizeof(TZelDatabaseInfo) == 4 && offsetof(TZelDatabaseInfo, EncryptionMethod) == 2);
static_assert(sizeof(TZelFullTextDefinition) == 1820 && offsetof(TZelFullTextDefinition, Relation) == 90 &&
              offsetof(TZelFullTextDefinition, FieldList) == 172 &&
              offsetof(TZelFullTextDefinition, ExtendedCharSet) == 684 &&
              offsetof(TZelFullTextDefinition, ContraIndex) == 1196 &&
              offsetof(TZelFullTextDefinition, ContraIndexIsAnsi) == 1708 &&
              offsetof(TZelFullTextDefinition, MaskField) == 1710 &&
              offsetof(TZelFullTextDefinition, MaxReference) == 1792 &&
              offsetof(TZelFullTextDefinition, WorkStep) == 1796 &&
              offsetof(TZelFullTextDefinition, UseExistingIndexTable) == 1800 &&
              offsetof(TZelFullTextDefinition, MinimalMode) == 1804 &&
              offsetof(TZelFullTextDefinition, RecordsRead) == 1808 &&
              offsetof(TZelFullTextDefinition, SizeOfIndexTable) == 1812 &&
              offsetof(TZelFullTextDefinition, SizeOfRelTable) == 1816);
static_assert(sizeof(TZelFullTextSearch) == 1636 && offsetof(TZelFullTextSearch, Mask) == 1634);

namespace zelwire {

// The record's bytes, padding zeroed.
template <class Record>
std::string RecordImage(const Record& R) {
  static_assert(std::is_trivially_copyable_v<Record>);
  Record copy;
  std::memset(static_cast<void*>(&copy), 0, sizeof copy);
  copy = R;
  return std::string(reinterpret_cast<const char*>(&copy), sizeof copy);
}

// A record's text field as it travels: up to its first zero, and never its
// last character, the terminator's place; a receiver's field of the same
// capacity keeps it with its zero.
template <size_t N>
String WireText(const char16_t (&Field)[N]) {
  String text = zelclient::FieldText(Field);
  if (text.size() > N - 1) text.resize(N - 1);
  return text;
}

// Copies an image over the record: at most the record's size, however long
// the image says it is; a shorter image leaves the rest as it was.
template <class Record>
void CopyImage(const std::string& Image, Record& R) {
  static_assert(std::is_trivially_copyable_v<Record>);
  std::memcpy(static_cast<void*>(&R), Image.data(), std::min(Image.size(), sizeof R));
}

}  // namespace zelwire

// ---- the definition lists of creating and restructuring a table -------------------------------------

struct TZelTableInfo;
struct TZelFieldSpec;
struct TZelKeySpec;
struct TZelIntegrityRuleSpec;

namespace zelwire {

struct TWireValue;

// The lists as wire values; a record's text field travels as at most its
// capacity less the terminator.
TWireValue FieldList(const TZelFieldSpec* Fields, int32_t Count);
TWireValue KeyList(const TZelKeySpec* Keys, int32_t Count);
TWireValue CheckList(const TZelCheckSpec* Checks, int32_t Count);
TWireValue RuleList(const TZelIntegrityRuleSpec* Rules, int32_t Count);
// One integrity rule as its seven values (a list entry, or the values of
// a reply from At on) and back.
std::vector<TWireValue> RuleValues(const TZelIntegrityRuleSpec& Rule);
void RuleFromValues(const TWireValue* At, TZelIntegrityRuleSpec& Rule);
// And back: the records of a list read by the server (texts cut to their
// fields).
std::vector<TZelFieldSpec> FieldsOf(const TWireValue& List);
std::vector<TZelKeySpec> KeysOf(const TWireValue& List);
std::vector<TZelCheckSpec> ChecksOf(const TWireValue& List);
std::vector<TZelIntegrityRuleSpec> RulesOf(const TWireValue& List);

}  // namespace zelwire

// ---- the usage of a table ----------------------------------------------------------------------------

struct TZelTableUsage;

namespace zelwire {

// The image of TZelTableUsage: the eight counters (Int32 each), then one
// entry of kUsageEntrySize bytes per user: 0 SessionId Int32, 4 InUse
// byte, 8 TableLock Int32, 12 Reserved Int32, 16 EditRecNo Int32, 20
// SessionName 128 characters (zero-terminated within them); at most
// kMaxUsageImage bytes in all.
inline constexpr int32_t kUsageHeaderSize = 32;
inline constexpr int32_t kUsageEntrySize = 276;
inline constexpr int32_t kMaxUsageImage = 276032;
std::string UsageImage(const TZelTableUsage& Usage);
// The record from an image: at most kMaxUsageImage bytes of it are read,
// whatever its length; an entry cut short is left out.
void UsageFromImage(const std::string& Image, TZelTableUsage& Usage);

}  // namespace zelwire
