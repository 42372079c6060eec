// `TZelStack`: a last-in-first-out store of byte blocks and strings. Code
// that walks recursive structures without recursion (the sorter, the link
// model, accessor sets, the word scanner) saves its state here: each push
// copies the caller's bytes into a block of its own, each pop copies them
// back and frees the block. Pushes and pops pair up in strict reverse order;
// a caller that may leave early records GetStackPosition first and later
// unwinds to it.
//
// Not thread-safe: one stack is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/os/OsString.h"

struct TStackEntry {
  std::unique_ptr<uint8_t[]> VarMem;  // the entry's own copy of the pushed bytes
  int32_t NBytes = 0;
  TStackEntry* Next = nullptr;  // the entry below; nullptr at the bottom
};

class TZelStack {
 public:
  TZelStack() = default;
  TZelStack(const TZelStack&) = delete;
  TZelStack& operator=(const TZelStack&) = delete;
  // Frees entries still on the stack, so an owner that did not unwind leaks
  // nothing.
  ~TZelStack();

  void Push(const void* Bytes, int32_t Size);
  // Drops the top entry.
  void Pop();
  // Copies Size bytes of the top entry into Bytes, then drops it. At most the
  // entry's own size is copied; the rest of Bytes is left as it was.
  void Pop(void* Bytes, int32_t Size);

  // A 32-bit character count, then the characters (1 byte or 2 bytes each).
  void PushAnsiStr(std::string_view S);
  void PushStringW(std::u16string_view S);
  void PopString(AnsiString& S);
  void PopString(String& S);

  // An opaque position: the current top entry.
  const TStackEntry* GetStackPosition() const { return UsStack; }
  // Pops until the top is Position or the stack is empty.
  void UnwindStack(const TStackEntry* Position);
  // NBytes of the top entry (0 on an empty stack).
  int32_t StackGetTopSize() const { return UsStack ? UsStack->NBytes : 0; }
  bool Empty() const { return UsStack == nullptr; }

 private:
  // Unlinks the top entry; raises EKxPreconditionFailed on an empty stack
  // instead of following a null pointer.
  std::unique_ptr<TStackEntry> TakeTop();

  TStackEntry* UsStack = nullptr;
};
