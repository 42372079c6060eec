/*
 * Tests TZelStack as a last-in, first-out store of byte blocks. StackGetTopSize reports the top
 * entry's byte count, and strings are stored as a 32-bit count followed by their characters. A
 * recorded position can be unwound to, and popping an empty stack throws.
 */
#include "engine/foundation/ZelStack.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/foundation/KxUtils.h"

namespace {

TEST(ZelStack, BlocksPopInReverseOrder) {
  TZelStack s;
  const uint8_t one[] = {1}, two[] = {2, 2}, three[] = {3, 3, 3};
  s.Push(one, 1);
  s.Push(two, 2);
  s.Push(three, 3);
  uint8_t out[3] = {};
  EXPECT_EQ(s.StackGetTopSize(), 3);
  s.Pop(out, 3);
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(s.StackGetTopSize(), 2);
  s.Pop(out, 2);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(s.StackGetTopSize(), 1);
  s.Pop();
  EXPECT_TRUE(s.Empty());
  EXPECT_EQ(s.StackGetTopSize(), 0);

  // Popping more than was pushed copies only what the entry holds.
  s.Push(one, 1);
  uint8_t wide[4] = {9, 9, 9, 9};
  // Only the entry's one byte is copied; the rest of the buffer keeps its 9s.
  s.Pop(wide, 4);
  EXPECT_EQ(wide[0], 1);
  EXPECT_EQ(wide[1], 9);

  EXPECT_THROW(s.Pop(), EKxPreconditionFailed);
  AnsiString a;
  EXPECT_THROW(s.PopString(a), EKxPreconditionFailed);
}

TEST(ZelStack, Strings) {
  TZelStack s;
  s.PushAnsiStr("");
  // An empty string still takes 4 bytes for its count.
  EXPECT_EQ(s.StackGetTopSize(), 4);
  s.PushStringW(u"\u0150sz");
  // Wide strings add 2 bytes per UTF-16 unit: 3 units make 10 bytes.
  EXPECT_EQ(s.StackGetTopSize(), 4 + 2 * 3);
  s.PushAnsiStr("abc");
  EXPECT_EQ(s.StackGetTopSize(), 7);

  AnsiString a = "old";
  String w;
  s.PopString(a);
  EXPECT_EQ(a, "abc");
  s.PopString(w);
  EXPECT_EQ(w, u"\u0150sz");
  s.PopString(a);
  EXPECT_EQ(a, "");
  EXPECT_TRUE(s.Empty());

  // The stored form: 32-bit count, then the characters.
  s.PushStringW(u"A");
  uint8_t raw[6] = {};
  s.Pop(raw, 6);
  const uint8_t expected[] = {1, 0, 0, 0, 'A', 0};
  EXPECT_EQ(std::memcmp(raw, expected, 6), 0);
}

TEST(ZelStack, UnwindToARecordedPosition) {
  TZelStack s;
  int v = 1;
  s.Push(&v, sizeof v);
  const TStackEntry* mark = s.GetStackPosition();
  for (int i = 0; i < 5; ++i) s.Push(&i, sizeof i);
  s.UnwindStack(mark);
  EXPECT_EQ(s.GetStackPosition(), mark);
  int out = 0;
  s.Pop(&out, sizeof out);
  EXPECT_EQ(out, 1);

  // A position no longer on the stack empties it.
  s.Push(&v, sizeof v);
  TZelStack other;
  other.Push(&v, sizeof v);
  s.Push(&v, sizeof v);
  // A position from another stack is never found in this one, so the stack is emptied.
  s.UnwindStack(other.GetStackPosition());
  EXPECT_TRUE(s.Empty());

  s.Push(&v, sizeof v);  // freed by the destructor (ASan reports otherwise)
}

}  // namespace
