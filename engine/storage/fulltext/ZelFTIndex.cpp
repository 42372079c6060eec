/*
 * Handles the file side of the full-text index: creating and opening the index file, the
 * definition block on page 0, the byte layout of items, the column map and the separator sets.
 * NewFile and Open both build the B-tree over the client storage with MakeTree. They then write or
 * read the definition, which starts right after the tree's header. The item size follows from the
 * table level and the column count, and Open requires it to equal the tree's key size. SetColumns
 * and ReadDefinition rebuild the column map that CalcColumnMask uses. Every change of the
 * separator string goes through BuildSeparatorSets, which derives the UTF-16 bitset and the ANSI
 * bytes that word splitting tests.
 */
#include "engine/storage/fulltext/ZelFTIndex.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/services/ZelMessages.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/tables/ZelRelation.h"
#include "platform/os/OsCodePage.h"

using namespace zel;

namespace {

// Items ordered by word id, then record number, both signed.
bool ItemLess(const void* X, const void* Y, void*, uint8_t, bool& Equal) {
  // x[0] is the record number at offset 0 and x[1] the word id at offset 4, so the word id decides
  // first. memcpy lets the buffers be unaligned.
  int32_t x[2], y[2];
  std::memcpy(x, X, 8);
  std::memcpy(y, Y, 8);
  Equal = x[0] == y[0] && x[1] == y[1];
  if (x[1] != y[1]) return x[1] < y[1];
  return x[0] < y[0];
}

// Builds the value from the highest byte down, so P[0] is the least significant byte: bytes 0x34,
// 0x12 with width 2 give 0x1234.
uint64_t ReadLittle(const uint8_t* P, int Width) {
  uint64_t v = 0;
  for (int i = Width - 1; i >= 0; --i) v = (v << 8) | P[i];
  return v;
}

// Bits above Width bytes are dropped, which is why EncodeItem clamps the count before writing it.
void WriteLittle(uint8_t* P, int Width, uint64_t Value) {
  for (int i = 0; i < Width; ++i, Value >>= 8) P[i] = uint8_t(Value);
}

// Exactly the characters ControlSeparators holds. NUL is not among them; IsControlChar splits on
// it anyway.
bool IsControlSeparator(char16_t Ch) { return (Ch >= 1 && Ch <= 0x1F) || Ch == 0xA0; }

}  // namespace

// ---------------------------------------------------------------------------
// Separator sets

const String& TZelFulltextIndex::DefaultSeparatorsUpTo5() {
  // The fixed set below level 6 has no control characters, but IsControlChar and IsSeparatorL
  // still split on them.
  static const String set =
      u" \t\n\r\u00B0^!\"\u00A7$%&/\\()[]{}=\u00B4`+-~'#,.;:@|";
  return set;
}

const String& TZelFulltextIndex::ControlSeparators() {
  // Built once: characters 1 to 0x1F, then U+00A0, 32 characters in all.
  static const String set = [] {
    String s;
    for (char16_t c = 1; c <= 0x1F; ++c) s.push_back(c);
    s.push_back(u'\u00A0');
    return s;
  }();
  return set;
}

const String& TZelFulltextIndex::DefaultSeparators6() {
  // The control set comes first, so Separators can strip it as a prefix.
  static const String set = ControlSeparators() +
                            u" \u00B0^!?'\"\u00AB\u00BB\u201E\u201C\u201A\u2018\u00A7$%&/\\()[]{}<>=\u00B4`+-*~#,.;:@|";
  return set;
}

// ---------------------------------------------------------------------------
// Life

TZelFulltextIndex::TZelFulltextIndex(const String& Name, std::unique_ptr<TZelClientStorage> Storage,
                                     int16_t TableLevel)
    : FName(Name),
      FTableLevel(TableLevel),
      FStorage(std::move(Storage)),
      FKeywordBuffer(std::make_unique<TKeywordBuffer>()),
      FSeparatorsW(TableLevel >= 6 ? DefaultSeparators6() : DefaultSeparatorsUpTo5()) {
  // The sets come from the level's default string, so splitting works before any definition has
  // been read.
  BuildSeparatorSets();
}

TZelFulltextIndex::~TZelFulltextIndex() {
  // Closing can throw from the storage, and a destructor must not let that escape.
  try {
    Close();
  } catch (...) {
  }
}

int32_t TZelFulltextIndex::CountWidth() const {
  // One byte only at level 6 with at most 8 columns: 3 columns give 1, 9 columns give 2, and every
  // level below 6 gives 2.
  return FTableLevel >= 6 && FColumns.size() <= 8 ? 1 : 2;
}

int32_t TZelFulltextIndex::MaskWidth() const {
  if (FTableLevel < 6) return 0;
  const size_t n = FColumns.size();
  // For example, 12 columns take 2 bytes and 40 columns take 8.
  return n <= 8 ? 1 : n <= 16 ? 2 : n <= 32 ? 4 : 8;
}

// Level 6 with 12 columns gives 8 + 2 + 2 = 12 bytes; level 5 gives 8 + 2 = 10.
int32_t TZelFulltextIndex::ItemSize() const { return 8 + CountWidth() + MaskWidth(); }

void TZelFulltextIndex::EncodeItem(const Item& Value, uint8_t* Buffer) const {
  WriteLittle(Buffer, 4, uint32_t(Value.RecordNo));
  WriteLittle(Buffer + 4, 4, uint32_t(Value.WordId));
  // The limit matches the width (255 for one byte, 32767 for two, so the count stays positive when
  // read back as int16), and negative counts become 0: a count of 300 in a one-byte item is stored
  // as 255.
  const int32_t limit = FTableLevel >= 6 && CountWidth() == 1 ? 255 : 32767;
  WriteLittle(Buffer + 8, CountWidth(), uint64_t(std::clamp(Value.Count, 0, limit)));
  if (MaskWidth() > 0) WriteLittle(Buffer + 8 + CountWidth(), MaskWidth(), Value.Mask);
}

TZelFulltextIndex::MaskPlace TZelFulltextIndex::ItemMaskPlace() const {
  // Below level 6 the width is 0, and ItemMask then answers every column.
  return FTableLevel >= 6 ? MaskPlace{8 + CountWidth(), MaskWidth()} : MaskPlace{};
}

TZelFulltextIndex::Item TZelFulltextIndex::DecodeItem(const uint8_t* Buffer) const {
  Item v;
  v.RecordNo = ItemRecordNo(Buffer);
  v.WordId = ItemWordId(Buffer);
  if (FTableLevel >= 6) {
    // Two bytes are read as a signed int16, so a stored value above 32767 would come out negative;
    // the max below turns that into 0.
    v.Count = CountWidth() == 1 ? int32_t(Buffer[8]) : int32_t(int16_t(ReadLittle(Buffer + 8, 2)));
    v.Count = std::max(v.Count, 0);
    v.Mask = ItemMask(Buffer, ItemMaskPlace());
  } else {
    // The two bytes hold the count exactly up to 32767. Capping it at 255
    // before adding new counts would make it fall short of the real one, and
    // with no mask to tell that another column still holds the word, a later
    // removal would drop the item of a word the record still has.
    v.Count = std::max(int32_t(int16_t(ReadLittle(Buffer + 8, 2))), 0);
    v.Mask = ~uint64_t(0);
  }
  return v;
}

// ---------------------------------------------------------------------------
// The file

void TZelFulltextIndex::MakeTree() {
  // The tree sorts with ItemLess, puts its header at kTreeOffset behind the magic and the level,
  // and takes the table level as its version.
  FTree = std::make_unique<TZelBTree>(FStorage.get(), TVglFun(&ItemLess), kTreeOffset, uint16_t(FTableLevel));
}

void TZelFulltextIndex::RaiseCorrupt() const { throw EZelEngine(err::kInconsistentIndexDefinition, {FFileName}); }

void TZelFulltextIndex::CheckTreeError() const {
  if (FTree && FTree->TreeError() != TZelBTree::kTreeErrorNone) RaiseCorrupt();
}

void TZelFulltextIndex::NewFile() {
  // The level and the dictionary name are checked before FreeFile, so a rejected call leaves an
  // open file as it was.
  if (FTableLevel < 1 || FTableLevel > 6) throw EZelEngine(err::kFeatureNotAtLevel, {FName, u"Full-text"});
  AnsiString dictionary;
  if (!os::TryStringToAnsi(FDictionaryName, os::AnsiCodePage(), dictionary))
    throw EZelEngine(err::kInvalidTableOrIndexName, {FDictionaryName});
  FreeFile();
  try {
    FStorage->SetName(FFileName);
    FStorage->SetPageSize(kPageSize);
    FStorage->NewStorage();
    FPageSite = FStorage->NewPage(0);
    FPageSite->WriteInt32(0, kMagic);
    FPageSite->WriteInt16(4, FTableLevel);
    MakeTree();
    // The item size must be set before New, because Open later requires the tree's key size to
    // equal ItemSize.
    FTree->SetItemSize(uint16_t(ItemSize()));
    FTree->New(kPageSize, nullptr);
    CheckTreeError();
    FPageSite->LoadPage(0);
    WriteDefinition();
    BuildColumnMap();
    FTree->Flush();
    FIsOpen = true;
  } catch (...) {
    // A failed creation undoes the storage's pending changes before the file is freed, and the
    // exception then passes on.
    if (FStorage->IsOpen()) FStorage->Undo();
    FreeFile();
    throw;
  }
}

void TZelFulltextIndex::WriteDefinition() {
  TZelStoragePageSite& s = *FPageSite;
  AnsiString dictionary;
  if (!os::TryStringToAnsi(FDictionaryName, os::AnsiCodePage(), dictionary))
    throw EZelEngine(err::kInvalidTableOrIndexName, {FDictionaryName});
  int32_t at = kTreeOffset + FTree->GetHeaderSize();
  // The whole block must fit page 0; a name that does not is no name for
  // an index file.
  const int32_t size = 2 + 2 * int32_t(FColumns.size()) + (FTableLevel >= 6 ? 2 + 2 * int32_t(FSeparatorsW.size()) : 0) +
                       2 + int32_t(dictionary.size()) + 2;
  if (at + size > s.GetPageSize()) throw EZelEngine(err::kInvalidTableOrIndexName, {FDictionaryName});
  s.WriteInt16(at, int32_t(FColumns.size()));
  at += 2;
  for (int16_t c : FColumns) {
    s.WriteInt16(at, c);
    at += 2;
  }
  // The string writers move `at` past what they wrote, as the flag word's position shows.
  if (FTableLevel >= 6) s.WriteWPWideString(FSeparatorsW, at);
  s.WriteWPAnsiString(dictionary, at);
  s.WriteInt16(at, (FAutoInsert ? 1 : 0) | (FStale ? 2 : 0));
}

void TZelFulltextIndex::ReadDefinition(bool StaleOnly) {
  TZelStoragePageSite& s = *FPageSite;
  const int32_t page = s.GetPageSize();
  int32_t at = kTreeOffset + FTree->GetHeaderSize();
  // Each length is checked against the page end before it is read, so a damaged length raises
  // error 28 instead of reading past the page; negative sizes fail too.
  const auto need = [&](int32_t Bytes) {
    if (Bytes < 0 || at + Bytes > page) RaiseCorrupt();
  };
  need(2);
  // Read as signed, so a count with its high bit set shows as negative and is rejected.
  const int32_t n = int16_t(s.ReadInt16(at));
  at += 2;
  if (n < 0 || n > kMaxColumns) RaiseCorrupt();
  need(2 * n);
  std::vector<int16_t> columns;
  for (int32_t i = 0; i < n; ++i, at += 2) {
    const int16_t c = int16_t(s.ReadInt16(at));
    if (c <= 0) RaiseCorrupt();
    columns.push_back(c);
  }
  String separators = DefaultSeparatorsUpTo5();
  if (FTableLevel >= 6) {
    need(2);
    const int32_t count = s.ReadInt16(at);
    need(2 + 2 * count);
    separators = s.ReadWPWideString(at);
    // Here `at` is moved by hand past the count and the characters.
    at += 2 + 2 * count;
  }
  need(2);
  const int32_t length = s.ReadInt16(at);
  need(2 + length);
  const String dictionary = os::AnsiToString(s.ReadWPAnsiString(at));
  at += 2 + length;
  need(2);
  const int32_t flags = s.ReadInt16(at);
  // This path still runs every bounds check, but leaves the columns, separators and dictionary
  // name untouched.
  if (StaleOnly) {
    // A mark this process made and has not yet written stays.
    FStale = FStale || (flags & 2) != 0;
    return;
  }
  // Members are replaced only after every check has passed, so a damaged block never leaves a
  // half-read definition.
  FStale = (flags & 2) != 0;
  FColumns = std::move(columns);
  FSeparatorsW = std::move(separators);
  FDictionaryName = dictionary;
  FAutoInsert = (flags & 1) != 0;
  BuildSeparatorSets();
}

void TZelFulltextIndex::Open() {
  FreeFile();
  try {
    FStorage->SetName(FFileName);
    FStorage->SetPageSize(kPageSize);
    FStorage->Open(FReadOnly, FExclusive);
    FPageSite = FStorage->ReadPage(0);
    // The level is taken from the file in place of the constructor's, before the tree is made,
    // since the tree's version and the item layout depend on it.
    const int16_t level = int16_t(FPageSite->ReadInt16(4));
    if (level < 1 || level > 6) RaiseCorrupt();
    FTableLevel = level;
    MakeTree();
    FTree->Open(nullptr);
    CheckTreeError();
    const int32_t pageSize = FTree->GetPageSize();
    // Accepts a page size from 256 bytes to 16 MiB that divides, or is a multiple of, the tile
    // size class.
    if (pageSize < 256 || pageSize > 16777216 ||
        (kZelTileSizeClass % pageSize != 0 && pageSize % kZelTileSizeClass != 0))
      RaiseCorrupt();
    // Switches from the 4096 bytes used to read page 0 to the tree's own page size.
    FStorage->SetPageSize(pageSize);
    FPageSite->LoadPage(0);
    ReadDefinition();
    // The items must be of the size the level and the columns give, or
    // every item read would be cut or overrun.
    if (FTree->KeySize() != ItemSize()) RaiseCorrupt();
    BuildColumnMap();
    FWideDictionary = false;
    FIsOpen = true;
  } catch (const std::exception&) {
    FreeFile();
    FColumns.clear();
    FColumnMap.clear();
    RaiseCorrupt();
  }
}

void TZelFulltextIndex::FreeFile() {
  if (FTree) {
    try {
      // Errors on closing the tree are swallowed, so the storage still gets closed.
      FTree->Close();
    } catch (...) {
    }
    FTree.reset();
  }
  FPageSite.reset();
  if (FStorage && FStorage->IsOpen()) FStorage->Close();
  FIsOpen = false;
}

void TZelFulltextIndex::Close() { FreeFile(); }

void TZelFulltextIndex::Flush() {
  // Writing the definition first puts the current auto-insert and stale flags on page 0 together
  // with the tree's pages.
  if (!FIsOpen || FReadOnly) return;
  FPageSite->LoadPage(0);
  WriteDefinition();
  FTree->Flush();
}

void TZelFulltextIndex::Clear() {
  if (FTree) FTree->Clear();
}

int32_t TZelFulltextIndex::ClearDictionary() { return Dictionary().ClearDat(); }

void TZelFulltextIndex::CheckTree(int32_t& ItemCount, int32_t& WrongSortCount) {
  ItemCount = 0;
  WrongSortCount = 0;
  if (FTree) FTree->Check(ItemCount, WrongSortCount);
}

void TZelFulltextIndex::Undo() {
  if (FTree) FTree->Undo();
}
void TZelFulltextIndex::Update() {
  if (!FTree) return;
  FTree->Update();
  // The flag is read again: another process may have marked the index
  // stale since this one opened it, and its pages no longer answer.
  if (!FIsOpen || !FPageSite) return;
  try {
    FPageSite->LoadPage(0);
    ReadDefinition(true);
  } catch (const std::exception&) {
    // A page that cannot be read now is met again by the next use.
  }
}
void TZelFulltextIndex::UpdateDir() {
  if (FTree) FTree->UpdateDir();
}
void TZelFulltextIndex::Preload() {
  if (FTree) FTree->Preload();
}

// ---------------------------------------------------------------------------
// Columns and separators

void TZelFulltextIndex::SetColumns(const std::vector<int16_t>& Columns) {
  // The mask has 64 bits, so more columns cannot be told apart; column numbers start at 1.
  if (Columns.size() > size_t(kMaxColumns)) throw EZelEngine(err::kFeatureNotAtLevel, {FName, u"Full-text > 64 columns"});
  for (int16_t c : Columns)
    if (c <= 0) throw EZelEngine(err::kInconsistentIndexDefinition, {FName});
  FColumns = Columns;
  BuildColumnMap();
}

void TZelFulltextIndex::BuildColumnMap() {
  int16_t highest = 0;
  for (int16_t c : FColumns) highest = std::max(highest, c);
  FColumnMap.assign(size_t(highest), 0);
  // The map is indexed by column number - 1. For columns {5, 2} it has 5 entries: entry 4 holds
  // bit 0, entry 1 holds bit 1, the rest hold 0. A column listed twice keeps the bit of its later
  // place.
  for (size_t j = 0; j < FColumns.size(); ++j) FColumnMap[size_t(FColumns[j] - 1)] = uint64_t(1) << j;
}

bool TZelFulltextIndex::IncludesColumn(int32_t ColumnNo) const {
  return ColumnNo > 0 && size_t(ColumnNo) <= FColumnMap.size() && FColumnMap[size_t(ColumnNo - 1)] != 0;
}

uint64_t TZelFulltextIndex::CalcColumnMask(const std::vector<int16_t>& ColumnNos) const {
  // An empty list stands for every column.
  if (ColumnNos.empty()) return ~uint64_t(0);
  uint64_t mask = 0;
  for (int16_t c : ColumnNos) {
    if (!IncludesColumn(c)) throw EZelEngine(err::kFullTextConditionError, {});
    mask |= FColumnMap[size_t(c - 1)];
  }
  return mask;
}

String TZelFulltextIndex::Separators() const {
  const String& control = ControlSeparators();
  // When the stored set starts with the control set, as SetSeparators and the level-6 default
  // store it, that prefix is cut off; otherwise control separators are filtered out wherever they
  // stand.
  if (FSeparatorsW.compare(0, control.size(), control) == 0) return FSeparatorsW.substr(control.size());
  String rest;
  for (char16_t c : FSeparatorsW)
    if (!IsControlSeparator(c)) rest.push_back(c);
  return rest;
}

void TZelFulltextIndex::SetSeparators(const String& Value) {
  if (FTableLevel < 6) throw EZelEngine(err::kFeatureNotAtLevel, {FName, u"Configurable separators"});
  String set = ControlSeparators();
  // Control separators given by the caller are dropped, since the set already holds them in front;
  // this way each is stored once.
  for (char16_t c : Value)
    if (!IsControlSeparator(c)) set.push_back(c);
  FSeparatorsW = std::move(set);
  BuildSeparatorSets();
}

void TZelFulltextIndex::BuildSeparatorSets() {
  // The sets are cleared first because they are rebuilt on every change of the separators.
  FSeparatorSetW.reset();
  FSeparatorSetA.reset();
  FSeparatorsA.clear();
  for (char16_t c : FSeparatorsW) {
    FSeparatorSetW.set(c);
    // A character the code page lacks separates nothing in ANSI text: a
    // substitute "?" would make a separator of its own.
    AnsiString one;
    // For example, a character that becomes two bytes, or fails to convert, is left out of the
    // ANSI sets.
    if (os::TryStringToAnsi(std::u16string_view(&c, 1), os::AnsiCodePage(), one) && one.size() == 1) {
      FSeparatorsA += one;
      FSeparatorSetA.set(static_cast<unsigned char>(one[0]));
    }
  }
}

