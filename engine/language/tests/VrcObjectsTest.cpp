/*
 * Exercises the procedural object model directly, without compiling source: the value stack,
 * procedures with parameters and locals, class member numbering, class values as non-owning object
 * references, array objects and their resizing, and module and job lookups. The Arrays fixture
 * keeps its own value stack because Redim, GetElementPtr, SetElement and GetElement read their
 * indices or bounds from the top of a stack. Its helpers push the numbers, make the call and pop
 * them again, even when the call throws.
 */
#include "engine/language/procedural/VrcObjects.h"

#include <gtest/gtest.h>

#include "engine/foundation/services/ZelCommon.h"
#include "engine/language/tests/LanguageTestSupport.h"

namespace {

using namespace zel;
using namespace langtest;

// Adds nothing to EngineTest and only groups the object-model tests.
class ObjectModel : public EngineTest {};

// The tests compare type pointers (for example at the placeholder check), so these calls must hand
// back the same type objects each time.
const TZelDataType* PlInt() { return TZelDataType::GetVelmoPLDataType(ctBigInt); }
const TZelDataType* PlString() { return TZelDataType::GetVelmoPLDataType(ctWideString); }

TEST_F(ObjectModel, StackItemsAndVariablesStayPutWhileTheStackGrows) {
  TVrcValueStack stack;
  EXPECT_EQ(stack.Capacity(), 100);
  TVrcVariable var(u"v", PlString());
  PlString()->SetWideString(*var.DataValuePtr(), u"before");

  // Push returns a reference to the new slot, and the later checks show it stays valid after the
  // stack reallocates.
  TZelDataValue& text = stack.Push(PlString());
  PlString()->SetWideString(text, u"first item");
  // The item refers to var's value rather than copying it, so writing through ref changes var.
  TZelDataValue& ref = stack.PushValueReference(*var.DataValuePtr(), PlString());
  for (int i = 0; i < 250; ++i) stack.PushInteger(i);
  EXPECT_EQ(stack.Height(), 252);
  // Growth is in chunks of 30: 252 items exceed 100 + 5 * 30 = 250, so six chunks give a capacity
  // of 280.
  EXPECT_EQ(stack.Capacity(), 100 + 6 * 30);

  // Both references were taken before the stack grew by six chunks.
  EXPECT_EQ(TZelDataType::GetWideString(PlString(), text), u"first item");
  PlString()->SetWideString(ref, u"after");
  EXPECT_EQ(TZelDataType::GetWideString(PlString(), *var.DataValuePtr()), u"after");
  // Negative positions count from the top, so -1 is the last pushed integer, 249, typed as a big
  // integer.
  EXPECT_EQ(stack.GetStackDataType(-1)->GetInteger(stack.GetStackDataValue(-1)), 249);
  EXPECT_EQ(stack.GetStackDataType(-1)->ColumnType(), ctBigInt);
  stack.Pop(250);
  // With the 250 integers popped, -2 is the first pushed item again, at its address from before
  // the growth.
  EXPECT_EQ(&stack.GetStackDataValue(-2), &text);
}

TEST_F(ObjectModel, StackPopsAndPlaceholders) {
  TVrcValueStack stack;
  // Popping zero items from an empty stack does nothing.
  stack.Pop(0);
  EXPECT_EQ(stack.Height(), 0);
  stack.PushInteger(1);
  // The placeholder carries a GUID type until ReplaceEmptyStackItem types it; the slot keeps its
  // address.
  TZelDataValue& placeholder = stack.PushEmpty();
  EXPECT_EQ(stack.GetStackDataType(-1), TZelDataType::GetDataType(ctGuid, false, 6));
  EXPECT_EQ(&stack.ReplaceEmptyStackItem(-1, PlString()), &placeholder);
  PlString()->SetWideString(placeholder, u"typed later");
  EXPECT_EQ(stack.GetStackDataType(-1), PlString());

  // Over-popping throws without popping anything, so the height stays 2; reading below the bottom
  // throws the same way.
  EXPECT_THROW(stack.Pop(3), EKxPreconditionFailed);
  EXPECT_EQ(stack.Height(), 2);
  EXPECT_THROW(stack.GetStackDataValue(-3), EKxPreconditionFailed);

  // Clearing empties the value but keeps the item's type.
  stack.ClearStackItem(-1);
  EXPECT_EQ(stack.GetStackDataType(-1), PlString());
  EXPECT_TRUE(TZelDataType::IsEmpty(stack.GetStackDataValue(-1)));

  for (int i = 0; i < 150; ++i) stack.PushInteger(i);
  // Reset empties the stack and shrinks it back to the first 100 slots after growth.
  stack.Reset();
  EXPECT_EQ(stack.Height(), 0);
  EXPECT_EQ(stack.Capacity(), 100);
}

TEST_F(ObjectModel, ProcedureParametersLocalsAndSignature) {
  TVrcArrayClass arrays(u"IntArray", PlInt());  // outlives the locals of its type
  // A procedure with no parameters has a count of 0, and any lookup gives -1.
  TVrcProcedure proc(1, u"Calc", nullptr, {}, u"");
  EXPECT_EQ(proc.ParameterCount(), 0);
  EXPECT_EQ(proc.FindParameter(u"a"), -1);
  auto params = std::make_unique<TKxObjectList<TVrcParameter>>();
  params->Add(std::make_unique<TVrcParameter>(u"a", TypeOf(ctInteger), tppIn));
  params->Add(std::make_unique<TVrcParameter>(u"b", TZelDataType::GetStringType(ctString, true, 6, String(), 20),
                                              tppInOut));
  params->Add(std::make_unique<TVrcParameter>(u"c", TypeOf(ctFloat), tppOut));
  proc.SetParameters(std::move(params));
  // In-out and out parameters show as "var", and types use the language's names: ctString as
  // String, ctFloat as Real.
  EXPECT_EQ(proc.Signature(), u"a:Integer; var b:String; var c:Real");
  // Parameter lookup ignores case.
  EXPECT_EQ(proc.FindParameter(u"B"), 1);

  // With one mandatory parameter, parameter 0 is required and every later one is optional.
  proc.SetMandatoryParamCount(1);
  EXPECT_FALSE(proc.GetParameter(0)->IsOptional());
  EXPECT_TRUE(proc.GetParameter(1)->IsOptional());
  EXPECT_TRUE(proc.GetParameter(2)->IsOptional());

  proc.AddLocalVariable(std::make_unique<TVrcVariable>(u"Count", PlInt()));
  proc.AddLocalVariable(std::make_unique<TVrcVariable>(u"Items", &arrays));
  EXPECT_EQ(proc.FindLocalVariable(u"ITEMS"), 1);
  // Initialisation gives the array local a live array object and zeroes the integer.
  proc.InitLocalVariables();
  TVrcVariable* count = proc.GetLocalVariable(0);
  TZelDataValue& items = *proc.GetLocalVariable(1)->DataValuePtr();
  void* firstArray = arrays.GetObject(items);
  ASSERT_NE(firstArray, nullptr);
  PlInt()->SetInteger(*count->DataValuePtr(), 42);
  // A second initialisation resets Count to 0 but keeps the same array object for Items.
  proc.InitLocalVariables();
  EXPECT_EQ(PlInt()->GetInteger(*count->DataValuePtr()), 0);
  EXPECT_EQ(arrays.GetObject(items), firstArray);
}

// Members are numbered with the base first, so the base's Name and Open take 0 and 1 and the
// derived's name and Close take 2 and 3.
TEST_F(ObjectModel, ClassMembersNumberTheBaseChainFirst) {
  TVrcClass base(u"Base", false, nullptr, u"Basis");
  base.AddProcedure(std::make_unique<TVrcProcedure>(1, u"Name", nullptr, TVrcProcedureAttributes{cmaProperty}, u""));
  base.AddProcedure(std::make_unique<TVrcProcedure>(2, u"Open", nullptr, TVrcProcedureAttributes{}, u""));
  TVrcClass derived(u"Derived", false, &base, u"Abgeleitet");
  derived.AddProcedure(std::make_unique<TVrcProcedure>(1, u"name", nullptr, TVrcProcedureAttributes{}, u""));
  derived.AddProcedure(std::make_unique<TVrcProcedure>(2, u"Close", nullptr, TVrcProcedureAttributes{}, u""));

  // Four members: the derived "name" is kept as its own member even though it matches the base's
  // Name apart from case.
  EXPECT_EQ(derived.MemberCount(), 4);
  EXPECT_EQ(derived.FindMember(u"NAME"), 0);  // the base's member wins
  EXPECT_EQ(derived.GetMember(0)->OwnerClass(), &base);
  EXPECT_EQ(derived.FindMember(u"close"), 3);
  EXPECT_EQ(derived.GetProcedure(3)->Name(), u"Close");
  EXPECT_EQ(derived.FindMember(u"Missing"), -1);
  EXPECT_TRUE(derived.InheritsFrom(&base));
  EXPECT_FALSE(base.InheritsFrom(&derived));
}

TEST_F(ObjectModel, ClassValuesReferToObjectsWithoutOwningThem) {
  TVrcClass cls(u"Thing", false, nullptr, u"Ding");
  EXPECT_EQ(cls.ColumnType(), ctObject);
  EXPECT_EQ(cls.VrcName(), u"Thing");
  // CreateObject returns the owning pointer; class values only point at the object.
  auto object = cls.CreateObject();
  EXPECT_EQ(object->MyClass(), &cls);

  Val a(&cls), b(&cls);
  EXPECT_TRUE(cls.IsNull(a.Value()));
  cls.SetObject(a.Value(), object.get());
  EXPECT_EQ(a.Value().ColumnType, ctObject);
  // Assign copies the pointer, so b refers to the same object as a.
  cls.Assign(b.Value(), a.Value(), &cls);
  EXPECT_EQ(cls.GetObject(b.Value()), object.get());

  // A reference value reads and writes the value it refers to.
  Val ref(&cls);
  // A reference value's column type is ctObject with kReferenceBit set, and SetNull through it
  // nulls b.
  cls.SetReference(ref.Value(), b.Value(), &cls);
  EXPECT_EQ(uint16_t(ref.Value().ColumnType), uint16_t(ctObject) | kReferenceBit);
  cls.SetNull(ref.Value());
  EXPECT_TRUE(cls.IsNull(b.Value()));
  // DoneValue on a reference empties only the reference itself.
  cls.DoneValue(ref.Value());
  EXPECT_TRUE(TZelDataType::IsEmpty(ref.Value()));

  cls.DoneValue(a.Value());  // the object stays alive
  EXPECT_TRUE(TZelDataType::IsEmpty(a.Value()));
  EXPECT_EQ(object->MyClass(), &cls);
  // Assigning an integer value to a class value throws EZelEngine.
  EXPECT_THROW(cls.Assign(b.Value(), IntVal(3).Value(), PlInt()), EZelEngine);
}

// ---- arrays -------------------------------------------------------------------------

class Arrays : public EngineTest {
 protected:
  // Pushes the integers, runs F, pops them again.
  template <class F>
  auto WithIndices(std::vector<int64_t> Indices, F&& Fn) {
    // Indices are pushed in order, so the last index is on top; Fn gets their count.
    for (int64_t i : Indices) stack.PushInteger(i);
    // The guard pops even when Fn throws, so a refused call leaves the stack at its former height.
    struct PopGuard {
      TVrcValueStack& s;
      int n;
      ~PopGuard() { s.Pop(n); }
    } guard{stack, int(Indices.size())};
    // The return type follows Fn, so the helper serves both void calls and pointer or position
    // results.
    return Fn(int(Indices.size()));
  }
  void Redim(TVrcArrayObject& A, std::vector<int64_t> Bounds) {
    // Each bound is the highest index of its dimension, so {1, 2} gives 2 * 3 elements.
    WithIndices(Bounds, [&](int n) { A.Redim(stack, n); });
  }
  int64_t Position(TVrcArrayObject& A, std::vector<int64_t> Indices, uint8_t* Base, int32_t Size) {
    // The position is the element's byte offset from Base divided by the element size.
    return WithIndices(Indices, [&](int n) { return (A.GetElementPtr(stack, 0, n) - Base) / Size; });
  }

  TVrcValueStack stack;
};

TEST_F(Arrays, PositionsAreRowMajor) {
  TVrcArrayClass cls(u"A", PlInt());
  const int32_t size = PlInt()->GetDataSize();
  for (const std::vector<int64_t>& bounds :
       {std::vector<int64_t>{4}, std::vector<int64_t>{1, 2}, std::vector<int64_t>{2, 3, 1}}) {
    TVrcArrayObject a(&cls);
    Redim(a, bounds);
    int64_t expectedCount = 1;
    // The count is the product of bound + 1, so {2, 3, 1} gives 3 * 4 * 2 = 24.
    for (int64_t b : bounds) expectedCount *= b + 1;
    ASSERT_EQ(a.ElementCount(), expectedCount);
    // Base is the address of the element at all-zero indices.
    uint8_t* base = WithIndices(std::vector<int64_t>(bounds.size(), 0),
                                [&](int n) { return a.GetElementPtr(stack, 0, n); });
    // Every index tuple, in the order a row-major walk meets them.
    std::vector<int64_t> idx(bounds.size(), 0);
    for (int64_t expected = 0; expected < expectedCount; ++expected) {
      EXPECT_EQ(Position(a, idx, base, size), expected);
      // Odometer step: the last index is raised and carries left past its bound, for {1, 2} giving
      // (0,0), (0,1), (0,2), (1,0) and so on.
      for (size_t d = idx.size(); d-- > 0;) {
        if (++idx[d] <= bounds[d]) break;
        idx[d] = 0;
      }
    }
  }
  TVrcArrayObject a(&cls);
  Redim(a, {1, 2});
  uint8_t* base = WithIndices({0, 0}, [&](int n) { return a.GetElementPtr(stack, 0, n); });
  // Under bounds {1, 2} a row holds 3 elements, so (0,2) is at 2 and (1,0) at 3.
  EXPECT_EQ(Position(a, {0, 2}, base, size), 2);
  EXPECT_EQ(Position(a, {1, 0}, base, size), 3);
  // Single indices are not checked, only the position.
  EXPECT_EQ(Position(a, {0, 4}, base, size), 4);
  // (1,3) gives 1 * 3 + 3 = 6, past the last position 5; negative indices and positions that
  // overflow also throw.
  EXPECT_THROW(Position(a, {1, 3}, base, size), EZelEngine);
  EXPECT_THROW(Position(a, {-1, 0}, base, size), EZelEngine);
  EXPECT_THROW(Position(a, {int64_t(1) << 62, int64_t(1) << 62}, base, size), EZelEngine);
}

TEST_F(Arrays, AFreshArrayHasNoElements) {
  TVrcArrayClass cls(u"A", PlInt());
  auto object = cls.CreateObject();
  auto* a = dynamic_cast<TVrcArrayObject*>(object.get());
  ASSERT_NE(a, nullptr);
  // A fresh array has zero elements, so any index is outside the range 0 to -1, as the message
  // shows.
  EXPECT_EQ(a->ElementCount(), 0);
  try {
    WithIndices({0}, [&](int n) { return a->GetElementPtr(stack, 0, n); });
    ADD_FAILURE();
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Code(), 81);
    EXPECT_EQ(e.Message(), u"Value 0 of type array position exceeds the allowed range from 0 to -1");
  }
}

TEST_F(Arrays, ShrinkingAndGrowingKeepBytesByPosition) {
  TVrcArrayClass cls(u"S", PlString());
  TVrcArrayObject a(&cls);
  Redim(a, {3});
  for (int i = 0; i < 4; ++i) {
    // The four elements hold "item 0" to "item 3".
    Val v = WideVal(String(u"item ") + char16_t(u'0' + i));
    WithIndices({i}, [&](int n) { a.SetElement(stack, 0, v.Type(), v.Value(), n); });
  }
  auto get = [&](int64_t i) {
    Val out(PlString());
    WithIndices({i}, [&](int n) { a.GetElement(stack, 0, out.Value(), n); });
    return Show(out.Type(), out.Value());
  };
  // Shrinking to bound 1 keeps the first two elements.
  Redim(a, {1});
  EXPECT_EQ(a.ElementCount(), 2);
  EXPECT_EQ(get(1), u"item 1");
  Redim(a, {4});
  EXPECT_EQ(get(0), u"item 0");
  EXPECT_EQ(get(1), u"item 1");
  // Zero bytes: no indicator, so the grown elements read as null.
  EXPECT_EQ(get(2), u"<null>");
  EXPECT_EQ(get(4), u"<null>");

  // Two dimensions keep bytes by position, not by former indices.
  Redim(a, {1, 1});
  // Under {1, 1}, index (1,0) is position 2, which the earlier growth zero-filled, so it reads as
  // null.
  EXPECT_EQ(WithIndices({1, 0}, [&](int n) {
              Val out(PlString());
              a.GetElement(stack, 0, out.Value(), n);
              return Show(out.Type(), out.Value());
            }),
            u"<null>");
  // A bound of -1 makes a dimension of size zero, so no elements remain.
  Redim(a, {2, -1});
  EXPECT_EQ(a.ElementCount(), 0);
}

TEST_F(Arrays, RefusedSizesChangeNothing) {
  TVrcArrayClass cls(u"A", PlInt());
  TVrcArrayObject a(&cls);
  Redim(a, {2});
  Val seven = IntVal(7);
  // Element 2 holds 7, so each refused resize can be shown to leave the contents alone.
  WithIndices({2}, [&](int n) { a.SetElement(stack, 0, seven.Type(), seven.Value(), n); });
  const std::vector<std::vector<int64_t>> refused = {
      {-2},                                        // below -1
      {70000, 70000},                              // 39 GB of 8-byte elements
      {INT32_MAX - 1, INT32_MAX - 1, INT32_MAX - 1},  // would overflow 64 bits
      {int64_t(1) << 40},                          // not a 32-bit bound
  };
  // After each refused resize the array still has one dimension and three elements, and index 2
  // still holds 7.
  for (const auto& bounds : refused) {
    try {
      Redim(a, bounds);
      ADD_FAILURE() << bounds.size();
    } catch (const EZelEngine& e) {
      EXPECT_EQ(e.Code(), 81);
    }
    EXPECT_EQ(a.Dimension(), 1);
    EXPECT_EQ(a.ElementCount(), 3);
    Val out(PlInt());
    WithIndices({2}, [&](int n) { a.GetElement(stack, 0, out.Value(), n); });
    EXPECT_EQ(PlInt()->GetInteger(out.Value()), 7);
  }
  // A zero-sized dimension makes any other bound harmless.
  Redim(a, {70000, 70000, -1});
  // 70001 * 70001 * 0 = 0, so the resize is accepted with no elements.
  EXPECT_EQ(a.ElementCount(), 0);
}

TEST_F(ObjectModel, UnitsFindTheirProceduresAndBands) {
  TVrcModule module(u"Tools", u"/x/tools.vrc");
  module.AddGlobalVariable(std::make_unique<TVrcVariable>(u"Total", PlInt()));
  module.AddProcedure(std::make_unique<TVrcProcedure>(0, u"Sum", PlInt(), TVrcProcedureAttributes{}, u""));
  // Procedures and globals are looked up by name ignoring case, each in its own list, so "Total"
  // is no procedure.
  EXPECT_EQ(module.FindProcedure(u"SUM"), 0);
  EXPECT_EQ(module.FindGlobalVariable(u"total"), 0);
  EXPECT_EQ(module.FindProcedure(u"Total"), -1);
  EXPECT_EQ(module.ProcedureCount(), 1);

  TVrcJob job(u"Report", u"");
  job.AddBand(std::make_unique<TVrcBand>(takPageHeader, 10));
  job.AddBand(std::make_unique<TVrcBand>(takData, 20));
  job.AddBand(std::make_unique<TVrcBand>(takData, 30));
  // GetFirstBand returns the earliest added band of the kind, address 20 rather than 30, and
  // nullptr when there is none.
  EXPECT_EQ(job.GetFirstBand(takData)->Address(), 20);
  EXPECT_EQ(job.GetFirstBand(takEpilogue), nullptr);
}

}  // namespace
