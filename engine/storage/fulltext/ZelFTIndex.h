// The full-text index of a stored table: which records hold which words of
// some text, memo and blob columns.
//
// Words are kept once, as records of a dictionary table (column 1 holds the
// word; the table has an index over it and a record-id column). The index
// file holds a B-tree of small fixed-size items, one per (word, record)
// pair, ordered by word id, then record number (both signed 32-bit):
//
//   0 int32 record number      4 int32 word id (the dictionary record's id)
//   8 count: 2 bytes below level 6; at level 6 1 byte for at most 8 columns
//     (saturating at 255), else 2 bytes (saturating at 32767)
//   then, at level 6 only, the column mask: 1, 2, 4 or 8 bytes for at most
//     8, 16, 32 or 64 columns; bit j: the word occurs in the j-th indexed
//     column. Below level 6 every item counts as present in all columns.
//
// Page 0 (page size 4096, little-endian):
//   0 int32 magic 15021999 (ignored when read)   4 int16 table level
//   6 the B-tree header (the tree's version is the table level)
//   then int16 column count n, n x int16 column numbers, at level 6 the
//   separators (int16 count + UTF-16, the control set in front), the
//   dictionary name (int16 length + bytes in the ANSI code page) and int16
//   flags (bit 0 auto-insert, bit 1 stale: to be rebuilt before use).
//
// Changes are gathered per word and record in the word buffer
// (`TKeywordBuffer`) and written in one pass in word order (`ApplyScan`).
// Searches take an expression of words, "," (all must hold), "+" or "/"
// (alternatives), "-" (exclusion) and the wild cards "*" and "?" inside
// words; see TZelFullTextSearchConditionParser.
//
// The unit's sources: ZelFTIndex.cpp (the file, columns, separators),
// ZelFTIndexScan.cpp (the word buffer, splitting, ApplyScan, the dictionary),
// ZelFTIndexSearch.cpp (the parser, the terms and both searches).
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/text/KxCollation.h"
#include "engine/foundation/values/ZelDefinitions.h"
#include "engine/storage/pages/ZelPageMan.h"
#include "engine/storage/trees/ZelBTree.h"
#include "platform/os/OsMemory.h"
#include "platform/os/OsString.h"

class TZelAccessor;
class TZelBookmarkList;
class TZelFulltextIndex;
class TZelFulltextResult;
class TZelRelation;
class TZelSortDef;

// ---------------------------------------------------------------------------
// The word buffer

// One word's change for one record (40 bytes, as the buffer keeps them).
struct TKeywordReference {
  int32_t RecordNo;
  int16_t NetChange;     // saturating at -32768 and 32767
  int16_t Column;        // column number last touched
  int16_t ColumnChange;  // change within that column
  uint8_t Unused1[6];
  uint64_t Changed;  // columns whose text changed
  uint64_t Present;  // of those, the ones that hold the word afterwards
  int32_t Previous;  // the word's previous reference, -1 ends the chain
  int32_t Node;      // the word's node (TKeywordBuffer::Node)
};
static_assert(sizeof(TKeywordReference) == 40);

// A fill's item of one word in one record, gathered while the records are
// scanned: how often the word occurs there and in which columns.
struct TKeywordPosting {
  int32_t RecordNo;
  int32_t Count;  // saturating at 32767
  uint64_t Mask;
};

// A posting as gathered: the items of all words in the order met, each
// naming its word's node.
struct TKeywordGathered {
  TKeywordPosting Posting;
  int32_t Node;
};

class TKeywordNode {
 public:
  AnsiString FWordL;  // the word of an ANSI dictionary
  String FWordW;      // the word of a wide dictionary
  int32_t FFrequency = 0;
  int32_t FLastReference = -1;  // newest reference, -1 for none
  int32_t FLastRecordNo = 0;    // that reference's (or newest item's) record, read without it
  int32_t FIndex = 0;           // its number in the buffer
  int32_t FWordId = 0;          // the dictionary's id once applied, 0 for none
  // A fill's items of the word kept (TKeywordBuffer::Gathered): how many,
  // the newest one's place, and the place before which the word's items
  // were dropped.
  int32_t FPostingCount = 0;
  size_t FLastPosting = 0;
  size_t FKeepFrom = 0;
};

// The node of each spelling met: open addressing over one array of slots,
// the spellings' bytes in one block, so a look-up touches a slot and the
// spelling's bytes (a map of strings would walk a bucket's nodes, each
// somewhere else in memory).
class TKeywordSpellings {
 public:
  // The node of the spelling, null when it was not met.
  TKeywordNode* Find(std::string_view Bytes, uint64_t Hash) const;
  void Add(std::string_view Bytes, uint64_t Hash, TKeywordNode* Node);
  void Clear();

 private:
  struct Slot {
    uint64_t Hash = 0;
    uint32_t Offset = 0;
    uint32_t Length = 0;
    TKeywordNode* Node = nullptr;  // null: the slot is free
  };
  void Grow();

  std::vector<Slot> FSlots;  // a power of two of them, at most three quarters used
  std::string FBytes;
  size_t FCount = 0;
};

// Pending word changes, one node per word in word order, each with a chain
// of references (one per record). The words are kept in a balanced tree, so
// a word costs logarithmic time however the words arrive (a memo's words
// may come sorted); its order is the whole words' collated order, shorter
// first among words it holds equal, so that words the common-prefix
// comparison holds equal share one node.
class TKeywordBuffer {
 public:
  TKeywordBuffer();
  TKeywordBuffer(const TKeywordBuffer&) = delete;
  TKeywordBuffer& operator=(const TKeywordBuffer&) = delete;

  void SetCollation(uint32_t LocaleId, TStrCmpOptions Options, bool Wide);
  uint32_t LocaleId() const { return FLocaleId; }
  TStrCmpOptions StrCmpOptions() const { return FStrCmpOptions; }
  bool Wide() const { return FWide; }

  // While gathering (a fill) a word's change for a record becomes the
  // word's item of the record (Gathered) at once, instead of a reference
  // to be applied: a fill scans each record once, inserting only. Reset
  // ends it.
  void StartGathering() { FGathering = true; }
  bool Gathering() const { return FGathering; }
  // The items gathered so far and kept.
  size_t PostingCount() const { return FPostingCount; }
  // Every item gathered, in the order met: one store rather than one per
  // word, so that a word met writes where the last word met wrote, in
  // chunks, so that it grows without copying. A node's items are those
  // naming it from its FKeepFrom on.
  size_t GatheredCount() const { return FGatheredCount; }
  TKeywordGathered& Gathered(size_t Place) {
    return FGathered[Place >> kGatheredChunkBits][Place & (kGatheredPerChunk - 1)];
  }
  bool Kept(const TKeywordGathered& Item, size_t Place) const {
    return Place >= FNodes[size_t(Item.Node)]->FKeepFrom;
  }
  // The gathered items' memory freed (once they are copied by word).
  void ReleaseGathered();
  // The items of dropped words taken out of the store, once they are more
  // than the kept ones: a fill whose dictionary takes no new words drops
  // most of what it meets, batch after batch.
  void CompactGathered();
  // A node's items dropped (its word is not indexed).
  void DropPostings(TKeywordNode& Node);
  // Every node back to the free chain, no references.
  void Reset();
  // Reset, and the free chain freed too.
  void Clear();
  // The references gone, the nodes kept (with their ids): a fill's next
  // batch finds its words' ids there.
  void ResetReferences();
  int32_t NodeCount() const { return FNodeCount; }
  // Words with references since the last reset.
  int32_t PendingCount() const { return FPendingCount; }
  // Those words' node numbers (a number may come twice).
  const std::vector<int32_t>& PendingNodes() const { return FPendingNodes; }
  // Nodes sorted in word order, each once.
  void SortInWordOrder(std::vector<TKeywordNode*>& Nodes) const;
  bool IsEmpty() const { return FReferenceList.empty() && FPendingCount == 0; }

  void ChangeWordFrequencyL(std::string_view Word, int32_t RecordNo, int16_t Column, uint64_t Mask, int16_t Change);
  void ChangeWordFrequencyW(std::u16string_view Word, int32_t RecordNo, int16_t Column, uint64_t Mask,
                            int16_t Change);

  // The nodes in word order.
  template <class F>
  void ForEachNode(F Visit) {
    for (TKeywordNode* node : FKeywords) Visit(*node);
  }
  const TKeywordReference& Reference(int32_t Index) const { return FReferenceList[size_t(Index)]; }
  // Every reference in the order made, and the node one belongs to.
  const std::vector<TKeywordReference>& References() const { return FReferenceList; }
  TKeywordNode& Node(int32_t Index) { return *FNodes[size_t(Index)]; }

  // The common-prefix comparison: the first min(length 1, length 2)
  // characters under the collation; equal so far, the shorter word first.
  static int CompareWordsW(std::u16string_view W1, std::u16string_view W2, TStrCmpOptions Options, int Locale);
  static int CompareWordsL(std::string_view W1, std::string_view W2, TStrCmpOptions Options, int Locale);

 private:
  struct NodeLess {
    const TKeywordBuffer* Owner;
    bool operator()(const TKeywordNode* A, const TKeywordNode* B) const;
  };
  TKeywordNode& FindOrAddNode(TKeywordNode& Probe);
  void ChangeReference(TKeywordNode& Node, int32_t RecordNo, int16_t Column, uint64_t Mask, int16_t Change);
  void Gather(TKeywordNode& Node, int32_t RecordNo, uint64_t Mask, int16_t Change);

  uint32_t FLocaleId = BuiltinCollationLocale;
  TStrCmpOptions FStrCmpOptions = 0;
  bool FWide = true;
  std::set<TKeywordNode*, NodeLess> FKeywords;
  // The node of each spelling met, so a word met again costs a hash
  // instead of a walk of collated comparisons; spellings the collation
  // holds equal lead to one node.
  TKeywordSpellings FSpellings;
  // The nodes that got their first reference since the references were
  // last reset (a node may be there twice), so that a fill's batch visits
  // the words it met, not every word kept.
  std::vector<int32_t> FPendingNodes;
  // Every node made; those from FUsedNodes on are the free chain.
  std::vector<std::unique_ptr<TKeywordNode>> FNodes;
  size_t FUsedNodes = 0;
  TKeywordNode FProbe;
  std::vector<TKeywordReference> FReferenceList;
  int32_t FNodeCount = 0;
  int32_t FPendingCount = 0;
  bool FGathering = false;
  size_t FPostingCount = 0;
  // A chunk is whole large blocks: the store is written once, front to
  // back, and a fresh small page for every few hundred items cost a fault
  // each. A power of two of items, so a place is found without a division.
  static constexpr int kGatheredChunkBits = 18;
  static constexpr size_t kGatheredPerChunk = size_t(1) << kGatheredChunkBits;
  static_assert(kGatheredPerChunk * sizeof(TKeywordGathered) % os::kLargeBlockSize == 0);
  std::vector<os::LargeArray<TKeywordGathered>> FGathered;
  size_t FGatheredCount = 0;
};

// ---------------------------------------------------------------------------
// Search conditions

class TZelFullTextTerm {
 public:
  virtual ~TZelFullTextTerm() = default;
  virtual int32_t GetRecordNo() = 0;
  virtual int16_t GetRank() = 0;
  virtual void Prepare(TZelFulltextIndex* FulltextIndex) = 0;
  virtual void Unprepare() = 0;
  virtual bool TestRecord(int32_t RecordNo) = 0;
  virtual void Reset() = 0;
  virtual bool FindNext() = 0;
  // Writes the term's hits into Result (its bits are set or cleared first).
  virtual void Evaluate(uint64_t ColumnMask, TZelFulltextResult& Result) = 0;
  // Whether the term is one excluded word: it can test records but not
  // give them.
  virtual bool IsExcluded() const { return false; }
  int32_t RecordNo() { return GetRecordNo(); }
  int16_t Rank() { return GetRank(); }
};

// One word pattern, maybe excluded.
class TZelFullTextAtom : public TZelFullTextTerm {
 public:
  TZelFullTextAtom(int16_t Version, const String& Word, bool Excluded);
  int32_t GetRecordNo() override;
  int16_t GetRank() override { return 1; }
  void Prepare(TZelFulltextIndex* FulltextIndex) override;
  void Unprepare() override;
  bool TestRecord(int32_t RecordNo) override;
  void Reset() override;
  bool FindNext() override;
  void Evaluate(uint64_t ColumnMask, TZelFulltextResult& Result) override;
  bool IsExcluded() const override { return FExcluded; }
  const String& Word() const { return FWord; }
  // The ids of the dictionary words the pattern matches, looked up once.
  const std::vector<int32_t>& WordIds();
  TZelFulltextIndex* Index() const { return FFulltextIndex; }

 private:
  // The next dictionary word matching the pattern: its id into FWordId;
  // false (FWordId 0) when none is left.
  bool NextWord();

  int16_t FVersion;
  bool FExcluded;
  String FWord;
  int32_t FWordId = 0;
  String FCurrentWord;
  int32_t FCurrentRecNo = 0;
  TZelFulltextIndex* FFulltextIndex = nullptr;
  // The ids of the words the pattern matches, found at the first test of
  // a record: a hit's test then costs one tree look-up per word.
  std::vector<int32_t> FTestWordIds;
  bool FTestWordIdsKnown = false;
  // Whether the item buffer holds a hit (FindNext goes on after it) rather
  // than the start of a word's items (Find).
  bool FStarted = false;
  // The item buffer: record number at 0, word id at 4.
  std::vector<uint8_t> FIndexInfo;
};

// Alternative word patterns.
class TZelFullTextOrList : public TZelFullTextTerm {
 public:
  void AddWord(int16_t Version, const String& Word);
  int32_t WordCount() const { return int32_t(FWords.size()); }
  // The one word of a list of one, else none.
  TZelFullTextAtom* OnlyWord() { return FWords.size() == 1 ? FWords[0].get() : nullptr; }
  TZelFullTextAtom& WordAt(int32_t Index) { return *FWords[size_t(Index)]; }
  int32_t GetRecordNo() override;
  int16_t GetRank() override;
  void Prepare(TZelFulltextIndex* FulltextIndex) override;
  void Unprepare() override;
  bool TestRecord(int32_t RecordNo) override;
  void Reset() override;
  bool FindNext() override;
  void Evaluate(uint64_t ColumnMask, TZelFulltextResult& Result) override;

 private:
  std::vector<std::unique_ptr<TZelFullTextAtom>> FWords;
  size_t FCurrentWordIdx = 0;
};

// Terms that must all hold.
class TZelFullTextSearchCondition {
 public:
  void AddTerm(std::unique_ptr<TZelFullTextTerm> Term);
  int32_t TermCount() const { return int32_t(FTerms.size()); }
  TZelFullTextTerm& TermAt(int32_t Index) { return *FTerms[size_t(Index)]; }
  void Prepare(TZelFulltextIndex* FulltextIndex);
  void Unprepare();
  void Evaluate(uint64_t ColumnMask, TZelFulltextResult& Result);
  // The enumeration is driven by the first term that is not an exclusion;
  // a condition of exclusions only has no hits to enumerate.
  void Reset();
  bool FindNext();
  bool TestRecord(int32_t RecordNo);
  int32_t RecordNo();
  int16_t Rank();

 private:
  std::vector<std::unique_ptr<TZelFullTextTerm>> FTerms;
  TZelFullTextTerm* FDriver = nullptr;
};

// Any text parses: words separated by blanks or "," are terms that must all
// hold, "+" and "/" join alternatives, "-" in front of a word excludes it.
class TZelFullTextSearchConditionParser {
 public:
  TZelFullTextSearchConditionParser(int16_t Version, const String& Separators);
  void SetSearchConditionText(const String& Text);
  std::unique_ptr<TZelFullTextSearchCondition> ParseSearchCondition();
  std::unique_ptr<TZelFullTextTerm> ParseTerm();

 private:
  void NextToken();
  bool IsSeparator(char16_t Ch) const;

  int16_t FVersion;
  String FSeparators;
  String FSearchConditionText;
  size_t FPosition = 1;
  String FLastTokenString;
};

// ---------------------------------------------------------------------------
// The index

// Progress of ApplyScan: (position, total, the caller's parameter).
using TZelFTProgressFunc = void (*)(int32_t Position, int32_t Total, void* Param);

class TZelFulltextIndex {
 public:
  static constexpr int32_t kMagic = 15021999;
  static constexpr int32_t kPageSize = 4096;
  static constexpr int16_t kTreeOffset = 6;
  static constexpr int kMaxColumns = 64;

  // Control characters (C0, DEL and C1) split words whatever the
  // separators: a NUL inside a word would make a partial key of it.
  static bool IsControlChar(char16_t Ch) { return Ch < 0x20 || (Ch >= 0x7F && Ch <= 0x9F); }

  // The fixed separator sets.
  static const String& DefaultSeparatorsUpTo5();
  static const String& ControlSeparators();
  static const String& DefaultSeparators6();

  TZelFulltextIndex(const String& Name, std::unique_ptr<TZelClientStorage> Storage, int16_t TableLevel);
  TZelFulltextIndex(const TZelFulltextIndex&) = delete;
  TZelFulltextIndex& operator=(const TZelFulltextIndex&) = delete;
  ~TZelFulltextIndex();

  // ---- properties ---------------------------------------------------------------
  const String& Name() const { return FName; }
  int16_t Version() const { return FTableLevel; }
  const String& FileName() const { return FFileName; }
  void SetFileName(const String& Value) { FFileName = Value; }
  int32_t PageSize() const { return FPageSize; }
  void SetPageSize(int32_t Value) { FPageSize = Value; }
  const String& FieldNames() const { return FFieldNames; }
  void SetFieldNames(const String& Value) { FFieldNames = Value; }
  const String& DictionaryName() const { return FDictionaryName; }
  void SetDictionaryName(const String& Value) { FDictionaryName = Value; }
  bool IsOpen() const { return FIsOpen; }
  bool WideDictionary() const { return FWideDictionary; }
  bool AutoInsert() const { return FAutoInsert; }
  void SetAutoInsert(bool Value) { FAutoInsert = Value; }
  // Marked when a change could not reach the index (a recovery without its
  // dictionary): the owner rebuilds it before it next answers or changes.
  // Bit 1 of the definition's flag word, which readers before it ignore.
  bool Stale() const { return FStale; }
  void SetStale(bool Value) { FStale = Value; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  TZelAccessor* DictionaryAccessor() const { return FDictionaryAccessor.get(); }
  TZelBTree* Tree() const { return FTree.get(); }
  TZelClientStorage& Storage() const { return *FStorage; }
  TKeywordBuffer& KeywordBuffer() { return *FKeywordBuffer; }
  // Bytes of one item of this index.
  int32_t ItemSize() const;
  int32_t CountWidth() const;
  int32_t MaskWidth() const;

  // ---- the file ---------------------------------------------------------------------
  void NewFile();
  void Open();
  void Close();
  void Flush();
  void Clear();
  int32_t ClearDictionary();
  void CheckTree(int32_t& ItemCount, int32_t& WrongSortCount);
  void Undo();
  void Update();
  void UpdateDir();
  void Preload();

  // ---- columns, dictionary, separators ---------------------------------------------
  void SetColumns(const std::vector<int16_t>& Columns);
  const std::vector<int16_t>& Columns() const { return FColumns; }
  int32_t ColumnCount() const { return int32_t(FColumns.size()); }
  void SetDictionaryAccessor(std::unique_ptr<TZelAccessor> Accessor);
  String Separators() const;
  // The separators as stored: the control set in front at level 6.
  const String& StoredSeparators() const { return FSeparatorsW; }
  void SetSeparators(const String& Value);
  bool IncludesColumn(int32_t ColumnNo) const;
  uint64_t CalcColumnMask(const std::vector<int16_t>& ColumnNos) const;

  // ---- the scan ------------------------------------------------------------------------
  void StartScan();
  void InsertStrings(const TZelBlobDataList& Strings, int32_t RecordNo);
  void RemoveStrings(const TZelBlobDataList& Strings, int32_t RecordNo);
  void UpdateStrings(const TZelBlobDataList& OrigStrings, const TZelBlobDataList& NewStrings, int32_t RecordNo);
  int32_t GetCurrentWordCount() const { return FKeywordBuffer->PendingCount(); }
  void EliminateFrequentWords(int32_t Limit);
  void ApplyScan(TZelFTProgressFunc ProgressFunc = nullptr, void* ProgressParam = nullptr, int32_t ProgressFrom = 0,
                 int32_t ProgressTo = 0, int32_t ProgressTotal = 0);
  // A fill of the emptied index: the scans' items are gathered per word
  // instead of written, and EndFill loads them into the tree page by page,
  // the words in the order of their ids. Items or words beyond a memory
  // budget are loaded at once and the rest of the fill goes item by item.
  // A fill left by an exception is ended with AbandonFill.
  void BeginFill();
  void EndFill();
  void AbandonFill();

  // ---- the dictionary and searches --------------------------------------------------------
  // The next dictionary word matching Pattern after (Word, RecNo); its
  // record number (Word and RecNo set to it), 0 when none.
  int32_t FindWord(const String& Pattern, String& Word, int32_t& RecNo);
  // The same, also answering the word's id (the record id of the record
  // found), which is what the items hold.
  int32_t FindWordId(const String& Pattern, String& Word, int32_t& RecNo, int32_t& WordId);
  void Search(const String& SearchExpression, uint64_t ColumnMask, TZelFulltextResult& FulltextResult);
  void Search(const String& SearchExpression, uint64_t ColumnMask, TZelBookmarkList& Bookmarks,
              std::vector<int16_t>* RelevanceList);

  // ---- items ---------------------------------------------------------------------------------
  struct Item {
    int32_t RecordNo = 0;
    int32_t WordId = 0;
    int32_t Count = 0;
    uint64_t Mask = 0;
  };
  void EncodeItem(const Item& Value, uint8_t* Buffer) const;
  Item DecodeItem(const uint8_t* Buffer) const;
  // The parts of an item a search reads, as DecodeItem reads them, in line:
  // a search reads every item of its words. ItemMask takes MaskPlace's
  // answer (a width of 0: items without a mask name every column).
  static int32_t ItemRecordNo(const uint8_t* Buffer) { return ItemNumber(Buffer); }
  static int32_t ItemWordId(const uint8_t* Buffer) { return ItemNumber(Buffer + 4); }
  struct MaskPlace {
    int32_t At = 0;
    int32_t Width = 0;
  };
  MaskPlace ItemMaskPlace() const;
  static uint64_t ItemMask(const uint8_t* Buffer, MaskPlace Place) {
    if (Place.Width == 0) return ~uint64_t(0);
    uint64_t v = 0;
    for (int32_t i = Place.Width - 1; i >= 0; --i) v = (v << 8) | Buffer[Place.At + i];
    return v;
  }
  // Error 28 naming the file: the file's contents cannot be right.
  [[noreturn]] void RaiseCorrupt() const;

 private:
  static int32_t ItemNumber(const uint8_t* P) {
    return int32_t(uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24);
  }

 public:
  // Runs a walk of the tree: a damaged page the tree reports in its own
  // words becomes error 28 naming the file; engine errors pass.
  template <class F>
  void GuardTree(F Walk) {
    try {
      Walk();
    } catch (const EZelEngine&) {
      throw;
    } catch (const std::exception&) {
      RaiseCorrupt();
    }
  }

 private:
  void MakeTree();
  void WriteDefinition();
  // StaleOnly: only the stale flag is taken up.
  void ReadDefinition(bool StaleOnly = false);
  void BuildColumnMap();
  void FreeFile();
  void CheckTreeError() const;

  // Splitting and entering words (ZelFTIndexScan.cpp).
  void EnterText(const TZelBlobData& Data, int32_t RecordNo, int16_t Change);
  void EnterWordsW(std::u16string_view Text, int32_t RecordNo, int16_t Column, uint64_t Mask, int16_t Change);
  void EnterWordsL(std::string_view Text, int32_t RecordNo, int16_t Column, uint64_t Mask, int16_t Change);
  void ApplyNode(TKeywordNode& Node, std::vector<uint8_t>& Key, std::vector<uint8_t>& Found);
  // The word's dictionary id, the word appended when new (auto-insert);
  // 0 when it is not to be indexed. Absent: the dictionary is known to lack
  // the word, so it is not looked up.
  int32_t NodeWordId(TKeywordNode& Node, bool Absent = false);
  // Whether the dictionary holds only words this fill appended (checked
  // under its write lock); then a word without an id is known to be absent.
  bool FillOwnsDictionary(TZelRelation& Dictionary);
  // Notes the dictionary as a batch of the fill leaves it.
  void NoteFillDictionary(TZelRelation& Dictionary);
  // The item a reference leaves of Old (count 0 when the record has no
  // item); false when none is left.
  bool ApplyReference(const TKeywordReference& Ref, Item& Old) const;
  // Asked for every character of every text indexed: inline.
  bool IsSeparatorW(char16_t Ch) const { return IsControlChar(Ch) || FSeparatorSetW.test(Ch); }
  bool IsSeparatorL(unsigned char Ch) const { return Ch < 0x20 || Ch == 0x7F || FSeparatorSetA.test(Ch); }
  void BuildSeparatorSets();

  // The dictionary (ZelFTIndexScan.cpp).
  TZelRelation& Dictionary() const;
  int32_t WordColumnMaxLength() const;
  String CutWord(std::u16string_view Word) const;
  // The word index's entry of a word (record number RecordNo) into Key.
  void BuildWordKey(const String& Word, int32_t RecordNo, TZelLongIndexInfo& Key);
  String ReadDictionaryWord(int32_t RecordNo);
  // Positions the dictionary accessor on the word's record; false when the
  // dictionary has none.
  bool LookupWord(const String& Word);
  int32_t AppendWord(const String& Word);

  String FName;
  int16_t FTableLevel;
  String FFileName;
  std::unique_ptr<TZelClientStorage> FStorage;
  std::unique_ptr<TZelStoragePageSite> FPageSite;
  bool FReadOnly = false;
  bool FExclusive = false;
  int32_t FPageSize = kPageSize;
  String FFieldNames;
  String FDictionaryName;
  bool FWideDictionary = false;
  bool FIsOpen = false;
  std::unique_ptr<TZelAccessor> FDictionaryAccessor;
  int16_t FWordIndexNo = -1;
  std::unique_ptr<TZelBTree> FTree;
  std::unique_ptr<TKeywordBuffer> FKeywordBuffer;
  AnsiString FSeparatorsA;
  String FSeparatorsW;
  std::bitset<65536> FSeparatorSetW;
  std::bitset<256> FSeparatorSetA;
  bool FAutoInsert = true;
  bool FStale = false;
  std::vector<uint64_t> FColumnMap;
  std::vector<int16_t> FColumns;
  // Scratch of the dictionary look-ups: a record of the dictionary and two
  // word-index entries.
  std::vector<uint8_t> FWordRecord;
  std::unique_ptr<TZelLongIndexInfo> FKeyLow;
  std::unique_ptr<TZelLongIndexInfo> FKeyHigh;
  std::unique_ptr<TZelLongIndexInfo> FKeyFound;
  // ApplyScan's list of one word's references.
  std::vector<int32_t> FChain;
  // A fill runs (BeginFill): its items are gathered by the word buffer,
  // each word's in record order, and its words keep their ids from batch
  // to batch, so a batch looks up only new words.
  bool FFilling = false;
  // Whether the fill's dictionary was empty when the fill began and has
  // changed since only by the fill's appends: its record count and next
  // record id as the fill's last batch left them (any other append raises
  // the id, a removal lowers the count).
  enum class FillDictionary : uint8_t { Unknown, Own, Shared };
  FillDictionary FFillDictionary = FillDictionary::Unknown;
  int32_t FFillDictionaryCount = 0;
  int32_t FFillDictionaryNextId = 0;
};
