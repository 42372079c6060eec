// The engine's common unit: the exceptions that carry engine error codes, the
// routines that turn negative results into exceptions, and the small value
// types every layer shares (relation-index sets and vectors, the blob-data
// list, the split of a database name into database and server).
//
// How errors travel. An engine routine that can fail answers a signed result:
// 0 or more is success (often a count or a number), a negative value is the
// negated engine error code (ZelMessages.h). A routine deep down records the
// error in its session's services object and answers the negated code; each
// caller passes a negative result on or, where it cannot return one, calls
// `CheckResult`, which raises `EZelEngine` with code 9999 ("already recorded")
// only to unwind the stack. Where nothing has been recorded, `CheckResultFmt`
// raises with the real code and a formatted message.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/services/ZelMessages.h"
#include "platform/os/Exceptions.h"
#include "platform/os/OsFormat.h"
#include "platform/os/OsString.h"


// An engine error: a code from 1 to 190 (or 9999) and its formatted message.
class EZelEngine : public Exception {
 public:
  // The message is the template of ACode formatted with Args; a template that
  // does not fit its arguments is used raw, placeholders included. Code 9999
  // gets a fixed text and reads no template.
  EZelEngine(int16_t ACode, std::initializer_list<os::FormatArg> Args);
  EZelEngine(int16_t ACode, const std::vector<os::FormatArg>& Args);
  // The same with one text argument (an empty one formats as "").
  EZelEngine(int16_t ACode, const String& ADescription);

  // A ready message, kept unchanged: rebuilds a recorded last error.
  static EZelEngine CreateMsg(int16_t ACode, const String& AMessage);

  int16_t Code() const { return FCode; }

 protected:
  struct ReadyMessage {};
  EZelEngine(ReadyMessage, int16_t ACode, String AMessage);

 private:
  int16_t FCode;
};

// An engine error that points into source text (SQL or procedural language).
class EZelCompilerError : public EZelEngine {
 public:
  EZelCompilerError(int16_t ACode, std::initializer_list<os::FormatArg> Args, const String& UnitName,
                    const String& Line, int32_t LineNo, int32_t CharNo);
  EZelCompilerError(int16_t ACode, const std::vector<os::FormatArg>& Args, const String& UnitName,
                    const String& Line, int32_t LineNo, int32_t CharNo);

  const String& ErrorUnitName() const { return FErrorUnitName; }
  const String& ErrorLine() const { return FErrorLine; }
  int32_t ErrorLineNo() const { return FErrorLineNo; }
  int32_t ErrorCharNo() const { return FErrorCharNo; }

 private:
  String FErrorUnitName;
  String FErrorLine;
  int32_t FErrorLineNo;
  int32_t FErrorCharNo;
};

// Raises EZelEngine(ACode, ADescription).
[[noreturn]] void RaiseEngineError(int16_t ACode, const String& ADescription);

// Result checks. A result is negative when its value is below 0: counts and
// numbers are kept in 32 bits and pass unchanged however large they are; a
// failing result is a negated 16-bit code.
//
// AResult when it is 0 or more; otherwise raises EZelEngine with the code
// -AResult (as a 16-bit value) and its template formatted with Args.
int32_t CheckResultFmt(int32_t AResult, std::initializer_list<os::FormatArg> Args);
int32_t CheckResultFmt(int32_t AResult, const std::vector<os::FormatArg>& Args);
// AResult when it is 0 or more; otherwise raises EZelEngine with code 9999:
// the real code and message are already recorded in the session.
int32_t CheckResult(int32_t AResult);

// AValue when it is negative, else 0.
constexpr int32_t ErrorOf(int32_t AValue) { return AValue < 0 ? AValue : 0; }

// The character set of a text or dBase file that is imported or exported:
// the process's ANSI code page, or the OEM code page (850).
enum TZelCharSet { tcsAnsi, tcsOem };

// ---------------------------------------------------------------------------
// Relation indexes: an open relation's index inside its session, 1 to 254.

using TZelRltnIdx = int16_t;

// A set of 0..255: member i is bit (i mod 8) of byte (i div 8).
struct TZelRltnIdxSet {
  std::array<uint8_t, 32> Bytes{};
  bool operator==(const TZelRltnIdxSet&) const = default;
};
static_assert(sizeof(TZelRltnIdxSet) == 32);

// A list of relation indexes that ends at the first negative entry or after
// the last position. The owner fills the whole array before use.
inline constexpr int kRltnIdxVectorSize = 254;
using TZelRltnIdxVector = std::array<TZelRltnIdx, kRltnIdxVectorSize>;

// Indexes outside 0..255 (negative ones too) are ignored by Include/Exclude
// and are never members.
// Inline: the catalog and the link model test members of these sets for
// every relation slot many times a link.
inline void IncludeRltnIdx(TZelRltnIdxSet& Set, int Idx) {
  if (unsigned(Idx) <= 255u) Set.Bytes[unsigned(Idx) / 8] |= uint8_t(1u << (unsigned(Idx) % 8));
}
inline void ExcludeRltnIdx(TZelRltnIdxSet& Set, int Idx) {
  if (unsigned(Idx) <= 255u) Set.Bytes[unsigned(Idx) / 8] &= uint8_t(~(1u << (unsigned(Idx) % 8)));
}
inline bool RltnIdxInSet(const TZelRltnIdxSet& Set, int Idx) {
  return unsigned(Idx) <= 255u && (Set.Bytes[unsigned(Idx) / 8] & (1u << (unsigned(Idx) % 8))) != 0;
}
// The smallest member above After (After < 0 starts at 0); -1 when there is
// none. The set is read 64 slots at a time, so a walk over a set of a few
// members costs a few steps rather than one per slot: the integrity rules
// walk the open tables at every record written.
inline int NextRltnIdxInSet(const TZelRltnIdxSet& Set, int After) {
  static_assert(std::endian::native == std::endian::little, "slot i is bit i of the set's bytes read as words");
  for (unsigned idx = After < 0 ? 0u : unsigned(After) + 1; idx < 256; idx = (idx / 64 + 1) * 64) {
    uint64_t word;
    std::memcpy(&word, Set.Bytes.data() + idx / 64 * 8, sizeof word);
    word >>= idx % 64;
    if (word != 0) return int(idx) + __builtin_ctzll(word);
  }
  return -1;
}
void UnionRltnIdxSet(TZelRltnIdxSet& Dest, const TZelRltnIdxSet& Source);
bool IsEmptyRltnIdxSet(const TZelRltnIdxSet& Set);
// True when every member of A is also in B.
bool IsSubRltnIdxSet(const TZelRltnIdxSet& A, const TZelRltnIdxSet& B);
// Set := 1..254 (0 and 255 are never relation indexes).
void FillRltnIdxSet(TZelRltnIdxSet& Set);
void ClearRltnIdxSet(TZelRltnIdxSet& Set);
// Set := [Idx] (empty for an Idx outside 0..255).
void SingleRltnIdxSet(int Idx, TZelRltnIdxSet& Set);
// Result := 1..254 minus Set.
void ComplementRltnIdxSet(const TZelRltnIdxSet& Set, TZelRltnIdxSet& Result);

// Position of the first entry equal to Idx, scanning while entries are 0 or
// more; -1 when not found.
int IndexOfRltnIdx(const TZelRltnIdxVector& Vector, int Idx);
// Appends Idx at Count (no terminator is written) unless it is already in the
// list. A full vector (Count outside 0..253) takes nothing more: the answer is
// false then, true when Idx is in the list afterwards.
bool AddRltnIdxToVector(TZelRltnIdxVector& Vector, int& Count, int Idx);
// Scanning positions 253 down to 0, the first whose entry is a member of Set;
// 0 when none is.
int LastRltnIdxInSet(const TZelRltnIdxVector& Vector, const TZelRltnIdxSet& Set);

// ---------------------------------------------------------------------------
// Memo and blob values that travel with a record.

struct TZelBlobData {
  int32_t FieldNo = 0;
  AnsiString AnsiData;
  String WideData;
};
using TZelBlobDataList = std::vector<TZelBlobData>;

// Empties every entry (FieldNo 0, both data empty); the list keeps its length.
void ClearBlobDataList(TZelBlobDataList& List);

// Pairs of column numbers a record copy follows: entry 0 holds the pair
// count n, entries 1..n the source columns and entries 1001..1000+n the
// destination columns. At most 999 pairs fit.
struct TZelTransferVector {
  static constexpr int16_t kMaxPairs = 999;
  static constexpr int16_t kDestinationBase = 1000;
  int16_t Items[2 * kDestinationBase] = {};

  int16_t Count() const { return Items[0]; }
  // Entries 1..Count.
  int16_t Source(int16_t Pair) const { return Items[Pair]; }
  int16_t Destination(int16_t Pair) const { return Items[kDestinationBase + Pair]; }
  // False (nothing added) when the vector is full.
  bool Add(int16_t SourceColumn, int16_t DestinationColumn) {
    if (Items[0] < 0 || Items[0] >= kMaxPairs) return false;
    ++Items[0];
    Items[Items[0]] = SourceColumn;
    Items[kDestinationBase + Items[0]] = DestinationColumn;
    return true;
  }
};

// ---------------------------------------------------------------------------
// A remote database is named "database@server".

bool IsRemoteDatabaseName(std::u16string_view Name);
// The text after the first "@"; empty when there is none.
String ExtractServerPart(std::u16string_view Name);
// The text before the first "@"; the whole name when there is none.
String ExtractDatabasePart(std::u16string_view Name);
