// Values, the queue's elements and the evaluator at run time: evaluation,
// operators, field values and conversions. Compiling is in
// BxExprCompile.cpp, the library and environments in BxExprEnvironment.cpp.
#include "report/engine/BxExpr.h"

#include <cmath>
#include <limits>

#include "platform/data/DataSet.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/Fields.h"
#include "platform/os/Exceptions.h"
#include "platform/os/OsFormat.h"

using bx::msg::kCannot;
using bx::msg::kNotCompatible;

// ---------------------------------------------------------------------------
// Values

TBxEvResult TBxEvResult::Int(int32_t value) {
  // Each maker sets `Kind` and the one payload member that kind reads, leaving the others at their
  // defaults.
  TBxEvResult r;
  r.Kind = resInt;
  r.intResult = value;
  return r;
}

TBxEvResult TBxEvResult::Double(double value) {
  TBxEvResult r;
  r.Kind = resDouble;
  r.dblResult = value;
  return r;
}

TBxEvResult TBxEvResult::Str(String value) {
  TBxEvResult r;
  r.Kind = resString;
  r.StringVal = std::move(value);
  return r;
}

TBxEvResult TBxEvResult::Bool(bool value) {
  TBxEvResult r;
  r.Kind = resBool;
  r.booResult = value;
  return r;
}

TBxEvResult TBxEvResult::Error(String message) {
  TBxEvResult r;
  r.Kind = resError;
  // An error's message shares `StringVal` with string values; only `Kind` tells them apart.
  r.StringVal = std::move(message);
  return r;
}

namespace bx {

// Raises for an error value, with its message inside, rather than turning it into text. Doubles go
// through `FloatToStr` with the given settings.
String ResultText(const TBxEvResult& value, const TFormatSettings& settings) {
  switch (value.Kind) {
    case resInt: return os::IntToStr(value.intResult);
    case resDouble: return FloatToStr(value.dblResult, settings);
    case resString: return value.StringVal;
    case resBool: return value.booResult ? msg::kTrue : msg::kFalse;
    case resError: break;
  }
  throw Exception(os::Format(msg::kErrorInExpression, value.StringVal));
}

String ResultAsString(const TBxEvResult& value, const TFormatSettings& settings) {
  return ResultText(value, settings);
}

// Doubles are rounded to the nearest integer with halves going to the even neighbour, so 2.5 gives
// 2 and 3.5 gives 4; 3e9, NaN, strings and logical values raise.
int32_t ResultAsInteger(const TBxEvResult& value) {
  if (value.Kind == resInt) return value.intResult;
  if (value.Kind == resDouble) {
    // Halves go to the even neighbour, as the platform's rounding does; what
    // does not fit 32 bits is no integer at all rather than a wrapped one.
    double r = std::nearbyint(value.dblResult);
    if (std::isfinite(r) && r >= double(std::numeric_limits<int32_t>::min()) &&
        r <= double(std::numeric_limits<int32_t>::max()))
      return int32_t(r);
  }
  throw Exception(os::Format(msg::kNotAValue, msg::kNumeric));
}

// An integer widens to a double; any other kind raises.
double ResultAsFloat(const TBxEvResult& value) {
  if (value.Kind == resInt) return value.intResult;
  if (value.Kind == resDouble) return value.dblResult;
  throw Exception(os::Format(msg::kNotAValue, msg::kNumeric));
}

bool ResultAsBoolean(const TBxEvResult& value) {
  if (value.Kind == resBool) return value.booResult;
  if (value.Kind == resString) {
    // A string counts as logical only when it is "TRUE" or "FALSE" ignoring ASCII case, so "true"
    // gives true and "yes" raises.
    if (os::SameTextAscii(value.StringVal, u"TRUE")) return true;
    if (os::SameTextAscii(value.StringVal, u"FALSE")) return false;
  }
  throw Exception(os::Format(msg::kNotAValue, msg::kBoolean));
}

Variant ResultAsVariant(const TBxEvResult& value) {
  switch (value.Kind) {
    case resInt: return Variant(int(value.intResult));
    case resDouble: return Variant(value.dblResult);
    case resString: return Variant(value.StringVal);
    case resBool: return Variant(value.booResult);
    case resError: break;
  }
  throw Exception(os::Format(msg::kErrorInExpression, value.StringVal));
}

}  // namespace bx

// ---------------------------------------------------------------------------
// Operators

namespace {

// The element taken pulls its own operands from the queue; a queue that runs out gives an error
// value instead of a null dereference.
TBxEvResult EvaluateNext(TBxFiFo& fifo) {
  TBxEvElement* element = fifo.Get();
  return element ? element->Value(fifo) : TBxEvResult::Error();
}

// Sums and products wrap at 32 bits, computed unsigned so that no signed
// overflow happens on the way.
int32_t Wrap(uint32_t value) { return int32_t(value); }

// Used only in messages; an operator not listed gives the empty text.
const char16_t* OperatorText(TBxEvOperator op) {
  switch (op) {
    case opLess: return u"<";
    case opLessOrEqual: return u"<=";
    case opGreater: return u">";
    case opGreaterOrEqual: return u">=";
    case opOr: return u"OR";
    case opAnd: return u"AND";
    default: return u"";
  }
}

template <class T>
TBxEvResult Compare(TBxEvOperator op, const T& l, const T& r) {
  // Callers pass only comparison operators, so the default case stands for `opUnequal`.
  switch (op) {
    case opLess: return TBxEvResult::Bool(l < r);
    case opLessOrEqual: return TBxEvResult::Bool(l <= r);
    case opGreater: return TBxEvResult::Bool(l > r);
    case opGreaterOrEqual: return TBxEvResult::Bool(l >= r);
    case opEqual: return TBxEvResult::Bool(l == r);
    default: return TBxEvResult::Bool(l != r);
  }
}

// Treats every operator up to `opUnequal`, in the enum's order, as a comparison.
bool IsComparison(TBxEvOperator op) { return op <= opUnequal; }

TBxEvResult OperateInt(TBxEvOperator op, int32_t l, int32_t r) {
  if (IsComparison(op)) return Compare(op, l, r);
  uint32_t a = uint32_t(l), b = uint32_t(r);
  // Plus, minus and times wrap in 32 bits, so 2147483647 + 1 gives -2147483648. OR and AND are
  // bitwise, so 6 OR 3 gives 7, and the default case stands for `opAnd`.
  switch (op) {
    case opPlus: return TBxEvResult::Int(Wrap(a + b));
    case opMinus: return TBxEvResult::Int(Wrap(a - b));
    case opMul: return TBxEvResult::Int(Wrap(a * b));
    case opDiv:
      if (r == 0) return TBxEvResult::Error(bx::msg::kDivideByZero);
      // Division always yields a double: 7 / 2 gives 3.5, not 3.
      return TBxEvResult::Double(double(l) / double(r));
    case opOr: return TBxEvResult::Int(Wrap(a | b));
    default: return TBxEvResult::Int(Wrap(a & b));
  }
}

TBxEvResult OperateDouble(TBxEvOperator op, double l, double r) {
  if (IsComparison(op)) return Compare(op, l, r);
  switch (op) {
    case opPlus: return TBxEvResult::Double(l + r);
    case opMinus: return TBxEvResult::Double(l - r);
    case opMul: return TBxEvResult::Double(l * r);
    case opDiv:
      // A zero divisor gives an error value instead of an infinity; -0.0 compares equal to 0 and
      // is caught too.
      if (r == 0) return TBxEvResult::Error(bx::msg::kDivideByZero);
      return TBxEvResult::Double(l / r);
    default: return TBxEvResult::Error(os::Format(kNotCompatible, OperatorText(op), bx::msg::kNumeric));
  }
}

TBxEvResult OperateString(TBxEvOperator op, const String& l, const String& r) {
  if (IsComparison(op)) return Compare(op, l, r);  // UTF-16 code unit order
  switch (op) {
    case opPlus: return TBxEvResult::Str(l + r);
    case opMinus: return TBxEvResult::Error(os::Format(kCannot, u"subtract", bx::msg::kString));
    case opMul: return TBxEvResult::Error(os::Format(kCannot, u"multiply", bx::msg::kString));
    case opDiv: return TBxEvResult::Error(os::Format(kCannot, u"divide", bx::msg::kString));
    default: return TBxEvResult::Error(os::Format(kNotCompatible, OperatorText(op), bx::msg::kString));
  }
}

// Logical values have no order, so `<` and the other ordering operators reach the default case and
// give a "not compatible" error.
TBxEvResult OperateBool(TBxEvOperator op, bool l, bool r) {
  switch (op) {
    case opEqual: return TBxEvResult::Bool(l == r);
    case opUnequal: return TBxEvResult::Bool(l != r);
    case opOr: return TBxEvResult::Bool(l || r);
    case opAnd: return TBxEvResult::Bool(l && r);
    case opPlus: return TBxEvResult::Error(os::Format(kCannot, u"add", bx::msg::kBoolean));
    case opMinus: return TBxEvResult::Error(os::Format(kCannot, u"subtract", bx::msg::kBoolean));
    case opMul: return TBxEvResult::Error(os::Format(kCannot, u"multiply", bx::msg::kBoolean));
    case opDiv: return TBxEvResult::Error(os::Format(kCannot, u"divide", bx::msg::kBoolean));
    default: return TBxEvResult::Error(os::Format(kNotCompatible, OperatorText(op), bx::msg::kBoolean));
  }
}

TBxEvResult Operate(TBxEvOperator op, TBxEvResult l, TBxEvResult r, const TFormatSettings& settings) {
  // Error kinds are kept out of this conversion because `ResultText` raises on them. An integer
  // meeting a double is widened; any other mismatch turns both sides into text, so 1 + "a" gives
  // "1a".
  if (l.Kind != resError && r.Kind != resError && l.Kind != r.Kind) {
    if (l.Kind == resInt && r.Kind == resDouble) {
      l = TBxEvResult::Double(l.intResult);
    } else if (l.Kind == resDouble && r.Kind == resInt) {
      r = TBxEvResult::Double(r.intResult);
    } else {
      l = TBxEvResult::Str(bx::ResultText(l, settings));
      r = TBxEvResult::Str(bx::ResultText(r, settings));
    }
  }
  // When both sides are errors, the left one's message wins.
  if (l.Kind == resError) return l;
  if (r.Kind == resError) return r;
  switch (l.Kind) {
    case resInt: return OperateInt(op, l.intResult, r.intResult);
    case resDouble: return OperateDouble(op, l.dblResult, r.dblResult);
    case resString: return OperateString(op, l.StringVal, r.StringVal);
    default: return OperateBool(op, l.booResult, r.booResult);
  }
}

String ExceptionText(const std::exception& e) {
  if (auto* ex = dynamic_cast<const Exception*>(&e)) return ex->Message();
  // Exceptions outside the platform's own type give their `what()` text, decoded as UTF-8.
  return os::Utf8ToString(e.what());
}

}  // namespace

// ---------------------------------------------------------------------------
// Elements

TBxEvResult TBxEvElement::Value(TBxFiFo&) { return TBxEvResult::Error(); }

TBxEvResult TBxEvElementOperator::Value(TBxFiFo& fifo) {
  // Both operands are always evaluated, even when the left one is an error, so the cursor passes
  // over the whole right subtree and the next element is read from the right place.
  TBxEvResult l = EvaluateNext(fifo);
  TBxEvResult r = EvaluateNext(fifo);
  return Operate(FOpCode, std::move(l), std::move(r), fifo.Settings());
}

TBxEvResult TBxEvElementNot::Value(TBxFiFo& fifo) {
  TBxEvResult v = EvaluateNext(fifo);
  // Only logical values can be negated; an error passes through unchanged.
  if (v.Kind == resBool) return TBxEvResult::Bool(!v.booResult);
  if (v.Kind == resError) return v;
  return TBxEvResult::Error(bx::msg::kInvalidNot);
}

TBxEvResult TBxEvElementFunction::Value(TBxFiFo& fifo) {
  // The element is reused on every evaluation, so the argument list is emptied before and after.
  // Arguments are read until the argument-end marker or the end of the queue, each evaluating its
  // own subtree.
  ArgList.clear();
  for (;;) {
    TBxEvElement* element = fifo.Get();
    if (!element || dynamic_cast<TBxEvElementArgumentEnd*>(element)) break;
    ArgList.push_back(std::make_unique<TBxEvResultClass>(element->Value(fifo)));
  }
  // The settings pointer is valid only during this call; `FormatSettings` falls back to the
  // process settings outside it.
  FSettings = &fifo.Settings();
  TBxEvResult result;
  try {
    // On an aggregation pass, the running totals fold before the value is computed.
    if (fifo.Aggreg()) Aggregate();
    result = Calculate();
  } catch (const std::exception& e) {
    // A registered function that raises still gives a value: evaluating
    // raises for nothing but an unprepared evaluator.
    result = TBxEvResult::Error(ExceptionText(e));
  }
  FSettings = nullptr;
  ArgList.clear();
  return result;
}

const TFormatSettings& TBxEvElementFunction::FormatSettings() const {
  if (FSettings) return *FSettings;
  thread_local TFormatSettings process;
  // Refreshed on every call, so a change to the process's settings is seen the next time.
  process = DefaultFormatSettings();
  return process;
}

// The data set, index and name are recorded at compile time so that `Value` can fetch the field
// again later. A null field leaves them at their defaults, and `Value` then reports the field as
// not found.
TBxEvElementDataField::TBxEvElementDataField(TField* field) : FField(field) {
  if (!field) return;
  FDataSet = field->DataSet();
  FFieldNo = field->Index();
  FDefaultField = FDataSet && FDataSet->DefaultFields();
  FFieldName = field->FieldName();
}

TBxEvResult TBxEvElementDataField::Value(TBxFiFo&) {
  TField* field = FField;
  if (FDefaultField) {
    // The object we were given died when the data set closed; fetch the one
    // at the same place now, if the data set has it.
    field = FDataSet && FFieldNo >= 0 && FFieldNo < FDataSet->FieldCount() ? &FDataSet->Fields(FFieldNo) : nullptr;
    if (!field) return TBxEvResult::Error(os::Format(data::msg::kFieldNotFound, FFieldName));
  }
  if (!field) return TBxEvResult::Error(os::Format(data::msg::kFieldNotFound, FFieldName));
  try {
    TFieldType type = field->DataType();
    // The checks run in this order and the first match wins; BCD types are caught by type before
    // the float class, and dates and timestamps come back as text.
    if (dynamic_cast<TWideStringField*>(field)) return TBxEvResult::Str(field->AsWideString());
    if (dynamic_cast<TStringField*>(field)) return TBxEvResult::Str(field->AsString());
    if (dynamic_cast<TIntegerField*>(field) || dynamic_cast<TLargeintField*>(field))
      return TBxEvResult::Int(field->AsInteger());
    if (type == ftBCD || type == ftFMTBcd) return TBxEvResult::Double(field->AsFloat());
    if (dynamic_cast<TFloatField*>(field)) return TBxEvResult::Double(field->AsFloat());
    if (dynamic_cast<TBooleanField*>(field)) return TBxEvResult::Bool(field->AsBoolean());
    if (dynamic_cast<TDateField*>(field) || type == ftTimeStamp) return TBxEvResult::Str(field->AsString());
    if (dynamic_cast<TDateTimeField*>(field)) return TBxEvResult::Str(field->AsString());
    return TBxEvResult::Error(os::Format(bx::msg::kUnknownFieldType, field->FieldName()));
  } catch (const std::exception& e) {
    // A value the field cannot give (a large integer beyond 32 bits, ...)
    // is an error value like any other.
    return TBxEvResult::Error(ExceptionText(e));
  }
}

TBxEvResult TBxEvElementWrapper::Value(TBxFiFo&) {
  // Holds the entry weakly: once the entry is gone, the name reads as an unknown function.
  std::shared_ptr<TBxEvEmbeddedFunction> entry = FEmbeddedFunction.lock();
  if (!entry) return TBxEvResult::Error(os::Format(bx::msg::kUnknownFunction, FName));
  return entry->Value();
}

// ---------------------------------------------------------------------------
// The queue

std::unique_ptr<TBxEvElement> TBxFiFo::GetAndFree() {
  // Hands ownership of the first element to the caller and rewinds the cursor to the start.
  if (FiFo.empty()) return nullptr;
  std::unique_ptr<TBxEvElement> first = std::move(FiFo.front());
  FiFo.erase(FiFo.begin());
  FNextItem = 0;
  return first;
}

TBxEvElement* TBxFiFo::Peek(int position) const {
  return position >= 0 && size_t(position) < FiFo.size() ? FiFo[size_t(position)].get() : nullptr;
}

void TBxFiFo::Clear() {
  FiFo.clear();
  FNextItem = 0;
}

// ---------------------------------------------------------------------------
// The evaluator at run time

namespace {

// How deep the evaluations running on this thread nest, counted in the
// tree depths of their queues: an expression naming an entry that names an
// entry ... adds them up, and together they may go no deeper than one
// expression can, so the stack one expression needs is enough for all.
thread_local int gEvaluationDepth = 0;
// Example: with budget B, an outer expression of tree depth 10 costs 14, so a nested one can run
// only if 14 + d + 4 <= B + 4, that is d <= B - 14.
constexpr int kEvaluationBudget = kBxMaxCompileDepth;
constexpr int kEvaluationFrame = 4;  // the wrapper, entry and evaluator calls around a queue

}  // namespace

TBxEvaluator::TBxEvaluator() = default;

TBxEvaluator::~TBxEvaluator() {
  if (FPrepared) UnPrepare();
}

TBxDataSetList* TBxEvaluator::DataSets() {
  // Makes a list of its own, owned by the evaluator, the first time one is asked for and none was
  // set.
  if (!FDataSets) {
    OwnDataSets = std::make_unique<TBxDataSetList>();
    FDataSets = OwnDataSets.get();
  }
  return FDataSets;
}

void TBxEvaluator::SetDataSets(TBxDataSetList* list) {
  // The owned list is dropped unless it is the one being set; setting null makes the next
  // `DataSets` create a fresh one.
  if (OwnDataSets && OwnDataSets.get() != list) OwnDataSets.reset();
  FDataSets = list;
}

void TBxEvaluator::UnPrepare() {
  // Dropping the queue means `Value` raises until `Prepare` runs again; the global environment is
  // unprepared as well.
  FiFo.reset();
  if (TBxEvEnvironment* global = GlobalEnvironment()) global->Unprepare();
  FPrepared = false;
  FTreeDepth = 0;
}

TBxEvResult TBxEvaluator::Value() {
  // Evaluation raises only for an unprepared evaluator; an empty queue gives an error value
  // instead.
  if (!FPrepared) throw Exception(bx::msg::kNotPrepared);
  if (FiFo->Count() == 0) return TBxEvResult::Error();
  int cost = FTreeDepth + kEvaluationFrame;
  if (gEvaluationDepth + cost > kEvaluationBudget + kEvaluationFrame)
    return TBxEvResult::Error(bx::msg::kTooComplex);
  gEvaluationDepth += cost;
  // The depth is given back even when an element raises.
  struct Restore {
    int cost;
    ~Restore() { gEvaluationDepth -= cost; }
  } restore{cost};
  // Rewinds the cursor; the first element is the tree's root and pulls in everything else.
  FiFo->Start();
  TBxEvElement* first = FiFo->Get();
  return first->Value(*FiFo);
}

void TBxEvaluator::Reset() {
  if (!FiFo) return;
  // Clears the state of every element, which includes the aggregate totals.
  for (int i = 0; i < FiFo->Count(); ++i) FiFo->Peek(i)->Reset();
}

void TBxEvaluator::DoAggregate() {
  if (!FPrepared) throw Exception(bx::msg::kNotPrepared);
  // Aggregation stays on for this single evaluation only; the guard switches it off even if
  // `Value` raises.
  FiFo->SetAggreg(true);
  struct Clear {
    TBxFiFo& fifo;
    ~Clear() { fifo.SetAggreg(false); }
  } clear{*FiFo};
  Value();
}

bool TBxEvaluator::IsAggreg() const {
  if (!FiFo) return false;
  for (int i = 0; i < FiFo->Count(); ++i)
    if (FiFo->Peek(i)->IsAggreg()) return true;
  return false;
}

void TBxEvaluator::SetAggregate(bool value) {
  if (FiFo) FiFo->SetAggreg(value);
}

String TBxEvaluator::AsString() {
  // Raises for an error value, because `ResultAsString` does.
  TBxEvResult v = Value();
  return bx::ResultAsString(v, FiFo->Settings());
}

int32_t TBxEvaluator::AsInteger() { return bx::ResultAsInteger(Value()); }
double TBxEvaluator::AsFloat() { return bx::ResultAsFloat(Value()); }
bool TBxEvaluator::AsBoolean() { return bx::ResultAsBoolean(Value()); }
Variant TBxEvaluator::AsVariant() { return bx::ResultAsVariant(Value()); }

// Leaves the evaluator unprepared afterwards, so any expression prepared before is discarded.
TBxEvResult TBxEvaluator::Calculate(const String& expression) {
  Prepare(expression);
  TBxEvResult result = Value();
  UnPrepare();
  return result;
}

TBxEvElement* TBxEvaluator::Peek(int position) const {
  // Null when unprepared or out of range.
  return FPrepared && FiFo ? FiFo->Peek(position) : nullptr;
}
