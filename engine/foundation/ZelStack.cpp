/*
 * Keeps a singly linked list of heap entries with the top in UsStack. Push copies the caller's
 * bytes into a new entry and links it on top. Every pop goes through TakeTop, whose unique_ptr
 * frees the entry once the caller is done with it. Strings are pushed as one counted block and
 * read back by PopString.
 */
#include "engine/foundation/ZelStack.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/KxUtils.h"

TZelStack::~TZelStack() { UnwindStack(nullptr); }

void TZelStack::Push(const void* Bytes, int32_t Size) {
  auto entry = std::make_unique<TStackEntry>();
  // A negative Size still pushes an empty entry, so pushes and pops stay paired.
  entry->NBytes = std::max(Size, 0);
  entry->VarMem = std::make_unique<uint8_t[]>(size_t(entry->NBytes));
  if (entry->NBytes) std::memcpy(entry->VarMem.get(), Bytes, size_t(entry->NBytes));
  entry->Next = UsStack;
  UsStack = entry.release();
}

std::unique_ptr<TStackEntry> TZelStack::TakeTop() {
  if (!UsStack) throw EKxPreconditionFailed(u"The value stack is empty");
  std::unique_ptr<TStackEntry> top(UsStack);
  UsStack = top->Next;
  top->Next = nullptr;
  return top;
}

void TZelStack::Pop() { TakeTop(); }

void TZelStack::Pop(void* Bytes, int32_t Size) {
  std::unique_ptr<TStackEntry> top = TakeTop();
  // Copies the smaller of Size and the entry's size: popping 8 bytes from a 4-byte entry fills
  // only the first 4.
  const int32_t n = std::min(std::max(Size, 0), top->NBytes);
  if (n) std::memcpy(Bytes, top->VarMem.get(), size_t(n));
}

namespace {

// Count (32-bit, little-endian) followed by the raw characters.
template <class Char>
std::unique_ptr<uint8_t[]> Counted(std::basic_string_view<Char> s, int32_t& nbytes) {
  const uint32_t count = uint32_t(s.size());
  // For u"ab" this gives 4 + 2*2 = 8 bytes: 02 00 00 00, then each character low byte first.
  nbytes = int32_t(4 + s.size() * sizeof(Char));
  auto mem = std::make_unique<uint8_t[]>(size_t(nbytes));
  for (int i = 0; i < 4; ++i) mem[i] = uint8_t(count >> (8 * i));
  for (size_t i = 0; i < s.size(); ++i)
    for (size_t b = 0; b < sizeof(Char); ++b)
      mem[4 + i * sizeof(Char) + b] = uint8_t(uint32_t(s[i]) >> (8 * b));
  return mem;
}

}  // namespace

void TZelStack::PushAnsiStr(std::string_view S) {
  int32_t nbytes = 0;
  auto mem = Counted(S, nbytes);
  Push(mem.get(), nbytes);
}

void TZelStack::PushStringW(std::u16string_view S) {
  int32_t nbytes = 0;
  auto mem = Counted(S, nbytes);
  Push(mem.get(), nbytes);
}

void TZelStack::PopString(AnsiString& S) {
  std::unique_ptr<TStackEntry> top = TakeTop();
  // The length comes from the entry size, not from the stored count, and an entry shorter than 4
  // bytes yields an empty string.
  const int32_t count = std::max(top->NBytes - 4, 0);
  if (count == 0) {
    S.clear();
    return;
  }
  S.assign(reinterpret_cast<const char*>(top->VarMem.get()) + 4, size_t(count));
}

void TZelStack::PopString(String& S) {
  std::unique_ptr<TStackEntry> top = TakeTop();
  // An odd trailing byte is dropped by the division.
  const int32_t count = std::max(top->NBytes - 4, 0) / 2;
  S.assign(size_t(count), u'\0');
  if (count == 0) return;
  const uint8_t* chars = top->VarMem.get() + 4;
  for (int32_t i = 0; i < count; ++i) S[size_t(i)] = char16_t(chars[2 * i] | (chars[2 * i + 1] << 8));
}

// A null Position, or one no longer on the stack, empties it.
void TZelStack::UnwindStack(const TStackEntry* Position) {
  while (UsStack && UsStack != Position) TakeTop();
}
