// The report expression language: values, the compiled queue, the
// evaluator, the function library and the expression environments.
//
// Report controls, groups and controllers carry small expressions as text
// ("SUM([Amount])", "IF(PAGENUMBER > 1, 'cont.', '')"). `TBxEvaluator`
// compiles such a text once into a queue of elements in prefix order (an
// operator or function first, then its operands) and evaluates the queue as
// often as needed without parsing again. Compiling never raises: a fault in
// the text becomes an error element, and evaluating it gives an error value
// that carries the message. Only the conversions (`AsString` and the rest)
// and evaluating an unprepared evaluator raise.
//
// Names resolve, in this order, to functions of the process-wide library,
// to fields of the evaluator's data sets, and to entries of its environment
// and then of the process-wide one. Aggregate functions keep running totals
// in their own elements; they fold only when the evaluator aggregates
// (`DoAggregate`) and are cleared by `Reset`.
//
// Threads: an evaluator and its queue belong to one thread at a time. An
// environment guards itself with its own lock: its prepare count and the
// evaluation of its entries (the entries' queues and recursion marks), so
// the process-wide environment is shared by reports on every thread. Lock
// order: a report's environment before the process-wide one.
//
// Limits keep outside text from exhausting the stack or the clock: a text
// longer than kBxMaxExpressionLength, or nested deeper than
// kBxMaxCompileDepth compiling steps, compiles to the single error
// "Expression too complex"; entries naming entries nest at most
// kBxMaxEntryNesting deep, and entries whose expressions together would nest
// deeper than one expression may give that error as their value.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/data/Variant.h"
#include "platform/os/Components.h"
#include "platform/os/FormatSettings.h"
#include "platform/os/OsString.h"
#include "report/engine/BxClassRef.h"

class TDataSet;
class TField;
class TBxEvEnvironment;
class TBxEvEmbeddedFunction;
namespace bx {
class ExpressionCompiler;
}

// ---------------------------------------------------------------------------
// Values

enum TBxEvResultType { resInt, resDouble, resString, resBool, resError };

// A value, copied by value. A string keeps its text in StringVal, an error
// its message; the other kinds use the one of the value parts their kind
// names.
struct TBxEvResult {
  String StringVal;
  TBxEvResultType Kind = resError;
  union {
    int32_t intResult;
    double dblResult = 0;
    bool booResult;
  };

  static TBxEvResult Int(int32_t value);
  static TBxEvResult Double(double value);
  static TBxEvResult Str(String value);
  static TBxEvResult Bool(bool value);
  static TBxEvResult Error(String message = String());
};

// One value on the heap; argument lists are lists of these.
class TBxEvResultClass : public TObject {
 public:
  TBxEvResultClass() = default;
  explicit TBxEvResultClass(TBxEvResult value) : EvResult(std::move(value)) {}
  TBxEvResult EvResult;
};

enum TBxEvOperator {
  opLess, opLessOrEqual, opGreater, opGreaterOrEqual, opEqual, opUnequal,
  opPlus, opMinus, opOr, opMul, opDiv, opAnd
};

// The data sets whose fields an expression may name, in order of preference.
// The list does not own them.
using TBxDataSetList = std::vector<TDataSet*>;

inline constexpr int kBxMaxExpressionLength = 65536;  // UTF-16 units
inline constexpr int kBxMaxCompileDepth = 320;         // recursive compiling steps
inline constexpr int kBxMaxEntryNesting = 64;          // entries evaluated inside entries

// ---------------------------------------------------------------------------
// The queue and its elements

class TBxFiFo;

class TBxEvElement : public TObject {
 public:
  TBxEvElement() = default;
  TBxEvElement(const TBxEvElement&) = delete;
  TBxEvElement& operator=(const TBxEvElement&) = delete;

  // Evaluates the element, taking from the queue what its operands need.
  virtual TBxEvResult Value(TBxFiFo& fifo);
  virtual void Reset() {}
  bool IsAggreg() const { return FIsAggreg; }

 protected:
  bool FIsAggreg = false;
};

class TBxEvElementOperator : public TBxEvElement {
 public:
  explicit TBxEvElementOperator(TBxEvOperator opCode) : FOpCode(opCode) {}
  TBxEvOperator OpCode() const { return FOpCode; }
  TBxEvResult Value(TBxFiFo& fifo) override;

 private:
  TBxEvOperator FOpCode;
};

// Number literals and numeric environment constants.
class TBxEvElementConstant : public TBxEvElement {
 public:
  explicit TBxEvElementConstant(TBxEvResult value) : FValue(std::move(value)) {}
  TBxEvResult Value(TBxFiFo&) override { return FValue; }
  const TBxEvResult& Constant() const { return FValue; }
  void SetConstant(TBxEvResult value) { FValue = std::move(value); }

 private:
  TBxEvResult FValue;
};

// String literals and string environment constants.
class TBxEvElementString : public TBxEvElement {
 public:
  explicit TBxEvElementString(const TBxEvResult& value) : FValue(value.StringVal) {}
  TBxEvResult Value(TBxFiFo&) override { return TBxEvResult::Str(FValue); }
  const String& Text() const { return FValue; }
  void SetText(String text) { FValue = std::move(text); }

 private:
  String FValue;
};

// Closes a function's argument list in the queue.
class TBxEvElementArgumentEnd : public TBxEvElement {};

// The base of every library function. The arguments follow the function in
// the queue up to an argument end; `Value` evaluates them all into ArgList,
// folds them when the queue aggregates, and answers `Calculate`.
class TBxEvElementFunction : public TBxEvElement {
 public:
  TBxEvResult Value(TBxFiFo& fifo) override;
  virtual void Aggregate() {}
  virtual TBxEvResult Calculate() { return TBxEvResult::Error(); }

  std::vector<std::unique_ptr<TBxEvResultClass>> ArgList;

 protected:
  // The evaluator's format settings while Aggregate and Calculate run (the
  // process's settings otherwise), for functions that turn numbers to text.
  const TFormatSettings& FormatSettings() const;

 private:
  const TFormatSettings* FSettings = nullptr;
};

class TBxEvElementDataField : public TBxEvElement {
 public:
  explicit TBxEvElementDataField(TField* field);
  TBxEvResult Value(TBxFiFo& fifo) override;
  TField* Field() const { return FField; }

 private:
  TDataSet* FDataSet = nullptr;
  int FFieldNo = 0;  // the field's index in its data set's field list
  TField* FField = nullptr;
  // Default field objects die when their data set closes and come back new
  // when it opens: such a field is fetched again by its index at each read.
  bool FDefaultField = false;
  String FFieldName;
};

class TBxEvElementError : public TBxEvElement {
 public:
  explicit TBxEvElementError(String message) : FErrorMessage(std::move(message)) {}
  TBxEvResult Value(TBxFiFo&) override { return TBxEvResult::Error(FErrorMessage); }
  const String& ErrorMessage() const { return FErrorMessage; }

 private:
  String FErrorMessage;
};

// The keyword "not": a boolean operand gives its negation, an error passes
// through, any other kind gives "Invalid use of NOT".
class TBxEvElementNot : public TBxEvElement {
 public:
  TBxEvResult Value(TBxFiFo& fifo) override;
};

// Stands in the queue for a name found in an environment. It does not own
// the entry and does not keep it alive: once the entry is deleted the
// wrapper answers "Unknown function : %s" with the name.
class TBxEvElementWrapper : public TBxEvElement {
 public:
  TBxEvElementWrapper(std::weak_ptr<TBxEvEmbeddedFunction> entry, String name)
      : FEmbeddedFunction(std::move(entry)), FName(std::move(name)) {}
  TBxEvResult Value(TBxFiFo& fifo) override;
  // The entry, or nothing once it was deleted.
  std::shared_ptr<TBxEvEmbeddedFunction> EmbeddedFunction() const { return FEmbeddedFunction.lock(); }

 private:
  std::weak_ptr<TBxEvEmbeddedFunction> FEmbeddedFunction;
  String FName;
};

// The compiled queue. It owns its elements; `Get` walks them from `Start`.
class TBxFiFo {
 public:
  explicit TBxFiFo(TFormatSettings settings = DefaultFormatSettings()) : FSettings(std::move(settings)) {}

  bool Aggreg() const { return FAggreg; }
  void SetAggreg(bool value) { FAggreg = value; }
  void Put(std::unique_ptr<TBxEvElement> element) { FiFo.push_back(std::move(element)); }
  void Start() { FNextItem = 0; }
  // The element at the read position, moving on; nothing at the end.
  TBxEvElement* Get() { return FNextItem < FiFo.size() ? FiFo[FNextItem++].get() : nullptr; }
  // Removes and answers the first element.
  std::unique_ptr<TBxEvElement> GetAndFree();
  TBxEvElement* Peek(int position) const;
  int Count() const { return int(FiFo.size()); }
  void Clear();
  // The settings numbers are read and written with while this queue lives.
  const TFormatSettings& Settings() const { return FSettings; }

 private:
  bool FAggreg = false;
  std::vector<std::unique_ptr<TBxEvElement>> FiFo;
  size_t FNextItem = 0;
  TFormatSettings FSettings;
};

// ---------------------------------------------------------------------------
// The evaluator

class TBxEvaluator : public TObject {
 public:
  TBxEvaluator();
  ~TBxEvaluator() override;
  TBxEvaluator(const TBxEvaluator&) = delete;
  TBxEvaluator& operator=(const TBxEvaluator&) = delete;

  // The data-set list; made (and owned) on first read when none was set.
  TBxDataSetList* DataSets();
  void SetDataSets(TBxDataSetList* list);
  // The environment searched before the process-wide one; not owned.
  TBxEvEnvironment* Environment() const { return FEnvironment; }
  void SetEnvironment(TBxEvEnvironment* environment) { FEnvironment = environment; }

  // Compiles the text (unpreparing first when prepared). Never raises.
  void Prepare(const String& expression);
  void UnPrepare();
  bool Prepared() const { return FPrepared; }

  // Evaluates once. Raises "Evaluator not prepared" when not prepared.
  TBxEvResult Value();
  // Clears the aggregate totals.
  void Reset();
  // Evaluates once with the aggregates folding, dropping the value.
  void DoAggregate();
  bool IsAggreg() const;
  bool Aggregate() const { return FiFo && FiFo->Aggreg(); }
  void SetAggregate(bool value);

  // Evaluate once and convert; see bx::ResultAsString and the rest.
  String AsString();
  int32_t AsInteger();
  double AsFloat();
  bool AsBoolean();
  Variant AsVariant();

  // Prepare, Value and UnPrepare in one call.
  TBxEvResult Calculate(const String& expression);

  // The element at a position of the compiled queue; nothing when not
  // prepared or beyond the queue.
  TBxEvElement* Peek(int position) const;

 protected:
  // A call, or a bare name (an empty argument text: NAME and NAME() alike).
  virtual void CompileFunction(const String& name, const String& argumentText);
  virtual void CompileField(const String& name);

 private:
  friend class bx::ExpressionCompiler;

  std::unique_ptr<TBxDataSetList> OwnDataSets;
  TBxDataSetList* FDataSets = nullptr;
  std::unique_ptr<TBxFiFo> FiFo;
  bool FPrepared = false;
  TBxEvEnvironment* FEnvironment = nullptr;
  // The deepest nesting of operators and functions in the queue, which the
  // evaluation of nested entries adds up against the limit.
  int FTreeDepth = 0;
  bx::ExpressionCompiler* FCompiler = nullptr;  // set while Prepare compiles
};

// ---------------------------------------------------------------------------
// The function library

// The element class a library entry makes for each occurrence of its name.
using TBxLibraryItemClass = TBxClassRef<TBxEvElementFunction>;

class TBxLibraryEntry : public TObject {
 public:
  const String& Description() const { return FDescription; }
  const String& Data() const { return FData; }
  const TBxLibraryItemClass& Item() const { return FItem; }
  const String& Name() const { return FName; }
  const String& Vendor() const { return FVendor; }

 private:
  friend class TBxLibrary;
  String FDescription;
  String FData;  // category digit, then one letter per argument (B N S V)
  TBxLibraryItemClass FItem;
  String FName;
  String FVendor;
};

class TBxLibrary : public TObject {
 public:
  TBxLibrary() = default;
  TBxLibrary(const TBxLibrary&) = delete;
  TBxLibrary& operator=(const TBxLibrary&) = delete;

  int Count() const { return int(Entries.size()); }
  // The entry names in registration order.
  std::vector<String> EntryList() const;
  virtual TBxLibraryEntry* GetEntry(int index) const;
  // Index of the entry with that name (ignoring case), or -1.
  int IndexOf(std::u16string_view name) const;
  void Add(const TBxLibraryItemClass& item, const String& name, const String& data, const String& vendor,
           const String& description);

 private:
  std::vector<std::unique_ptr<TBxLibraryEntry>> Entries;
};

class TBxFunctionLibrary : public TBxLibrary {
 public:
  // A new element for the name: the registered function's, or the error
  // "Unknown function : %s".
  std::unique_ptr<TBxEvElement> GetFunction(const String& name) const;
};

// ---------------------------------------------------------------------------
// The aggregate functions
//
// Each keeps a running total in its own element (every occurrence in an
// expression has one). They fold their argument in `Aggregate`, which runs
// only while the evaluator aggregates; `Calculate` answers the total, and
// `Reset` clears it. The simple built-ins (IF, STR, COPY ...) live in
// BxExprFunctions.cpp and are reached through the library only.

// SUM(x): integers add with 32-bit wrap-around until a double comes, which
// turns the total into a double for good. A first value that is no number, a
// later string or a wrong argument count makes the total an error until
// Reset (a first error value keeps its message); later booleans and errors
// are passed over.
class TBxEvSumFunction : public TBxEvElementFunction {
 public:
  TBxEvSumFunction() { FIsAggreg = true; }
  void Aggregate() override { FoldSum(); }
  TBxEvResult Calculate() override;
  void Reset() override;

  TBxEvResult SumResult;     // the total
  bool ResAssigned = false;  // something was folded since the last reset

 protected:
  void FoldSum();
};

// AVERAGE(x): the sum's fold, counting every value (also those the sum
// passes over). Before the first Reset it answers the integer 0, after it
// doubles.
class TBxEvAverageFunction : public TBxEvSumFunction {
 public:
  void Aggregate() override;
  TBxEvResult Calculate() override { return aResult; }
  void Reset() override;

  int64_t Count = 0;  // 64 bits, so no count of folds can wrap it
  TBxEvResult aResult = TBxEvResult::Int(0);  // the current average
};

// MAX(x) and MIN(x): the first value is taken whole; later ones replace it
// when larger (smaller). Integers and doubles compare numerically and the
// winner keeps its kind, strings by UTF-16 code units, booleans with true
// above false. A value that cannot be compared with the total (a string
// against a number, an error) is passed over; an error total stays.
class TBxEvMaxFunction : public TBxEvElementFunction {
 public:
  TBxEvMaxFunction() { FIsAggreg = true; }
  void Aggregate() override;
  TBxEvResult Calculate() override;
  void Reset() override;

  TBxEvResult MaxResult;
  bool ResAssigned = false;
};

class TBxEvMinFunction : public TBxEvElementFunction {
 public:
  TBxEvMinFunction() { FIsAggreg = true; }
  void Aggregate() override;
  TBxEvResult Calculate() override;
  void Reset() override;

  TBxEvResult MinResult;
  bool ResAssigned = false;
};

// COUNT: how many aggregating evaluations there were since the last reset.
// It counts in Value, before the arguments are looked at, so every
// evaluation of an aggregating pass counts once.
class TBxEvCountFunction : public TBxEvElementFunction {
 public:
  TBxEvCountFunction() { FIsAggreg = true; }
  TBxEvResult Value(TBxFiFo& fifo) override;
  TBxEvResult Calculate() override;
  void Reset() override { FCount = 0; }

  int32_t FCount = 0;
};

// ---------------------------------------------------------------------------
// Environments

// A named sub-expression of an environment, compiled by its own evaluator.
class TBxEvEmbeddedFunction : public TBxEvElement {
 public:
  explicit TBxEvEmbeddedFunction(const String& expression);
  ~TBxEvEmbeddedFunction() override;

  // The entry's value; "Recursive calls not allowed" when the entry is
  // already being evaluated on this thread.
  TBxEvResult Value();
  TBxEvResult Value(TBxFiFo&) override { return Value(); }
  void Reset() override;
  const String& Expression() const { return FExpression; }
  TBxEvElement* Peek(int position) const { return FEvaluator->Peek(position); }
  TBxEvaluator& Evaluator() { return *FEvaluator; }

 private:
  friend class TBxEvEnvironment;
  friend class TBxEvConstant;
  void Compile(TBxDataSetList* dataSets, TBxEvEnvironment* environment);

  std::unique_ptr<TBxEvaluator> FEvaluator;
  String FExpression;
  bool FInEvaluate = false;
  TBxEvEnvironment* FOwner = nullptr;  // whose lock guards the evaluation
  uint64_t FGeneration = 0;            // counts compilations, for constant handles
};

// A handle on the literal element of an environment entry. It never points
// at a freed element: once its entry is deleted or compiled again the handle
// is stale and changes through it do nothing.
class TBxEvConstant {
 public:
  TBxEvConstant() = default;
  explicit operator bool() const { return Element() != nullptr; }
  // The element, or nothing when the handle is empty or stale.
  TBxEvElement* Element() const;

 private:
  friend class TBxEvEnvironment;
  std::weak_ptr<TBxEvEmbeddedFunction> FEntry;
  uint64_t FGeneration = 0;
};

class TBxEvEnvironment : public TObject {
 public:
  TBxEvEnvironment();
  ~TBxEvEnvironment() override;
  TBxEvEnvironment(const TBxEvEnvironment&) = delete;
  TBxEvEnvironment& operator=(const TBxEvEnvironment&) = delete;

  // The entries as a list of upper-cased names.
  int Count() const;
  String Strings(int index) const;
  int IndexOf(std::u16string_view name) const;
  TBxEvEmbeddedFunction* Objects(int index) const;

  void Clear();
  // Appends an entry unless one has the name; a prepared environment
  // compiles the new entry at once.
  void AddFunction(const String& name, const String& expression);
  void DeleteFunction(const String& name);
  // Renames the entry at `index` (upper-cased); nothing outside the list.
  void RenameFunction(int index, const String& name);
  // Puts a new entry for `expression` in place of the one at `index`,
  // compiled when the environment is prepared; nothing outside the list.
  void ReplaceFunction(int index, const String& expression);
  // A wrapper over the named entry, or the error "Unknown function : %s".
  std::unique_ptr<TBxEvElement> Element(const String& name);
  // The entry's value; an error without a message for an unknown name.
  TBxEvResult Value(const String& name);

  void Prepare();
  void Unprepare();
  bool Prepared() const;

  // The data sets handed to the entries; made (and owned) on first read.
  TBxDataSetList* Datasets();
  void SetDatasets(TBxDataSetList* list);

  // The first element of the named entry's compiled queue; an empty handle
  // for an unknown or unprepared entry.
  TBxEvConstant GetConstant(const String& name);
  void SetStringConstant(const TBxEvConstant& constant, const String& text);
  void SetIntegerConstant(const TBxEvConstant& constant, int32_t value);
  void SetFloatConstant(const TBxEvConstant& constant, double value);
  void SetBooleanConstant(const TBxEvConstant& constant, bool value);
  void SetConstant(const TBxEvConstant& constant, const TBxEvResult& value);
  void UpdateConstant(const String& name, const TBxEvResult& value);
  void Update() {}

  // What a stored layout keeps: the names, then the expressions in entry
  // order. Names set this way get entries with an empty expression, which
  // SetData then replaces position by position.
  std::vector<String> Names() const;
  void SetNames(const std::vector<String>& names);
  std::vector<String> Data() const;
  void SetData(const std::vector<String>& expressions);

  // The lock that guards the count and the entries' evaluation.
  std::recursive_mutex& Lock() const { return FLock; }

 private:
  struct Item {
    String Name;
    std::shared_ptr<TBxEvEmbeddedFunction> Entry;
  };
  // A new entry of this environment, not yet compiled.
  std::shared_ptr<TBxEvEmbeddedFunction> NewEntry(const String& expression);
  // Compiles an entry already in the list when the environment is prepared.
  void CompileIfPrepared(const std::shared_ptr<TBxEvEmbeddedFunction>& entry);
  void SetNumericConstant(const TBxEvConstant& constant, const TBxEvResult& value);

  mutable std::recursive_mutex FLock;
  std::vector<Item> FItems;
  int PrepareCount = 0;
  std::unique_ptr<TBxDataSetList> OwnDataSets;
  TBxDataSetList* FDatasets = nullptr;
};

// ---------------------------------------------------------------------------
// Process-wide state, built by the report engine's start-up

// Adds a function to the process-wide library (nothing before start-up).
void RegisterLibraryFunction(const TBxLibraryItemClass& item, const String& name, const String& description,
                             const String& data, const String& vendor);
// The process-wide library and environment; nothing before start-up.
TBxFunctionLibrary* FunctionLibrary();
TBxEvEnvironment* GlobalEnvironment();
// The character between a call's arguments.
char16_t ArgSeparator();

namespace bx {

// The texts of the expression language.
namespace msg {
inline constexpr char16_t kNotPrepared[] = u"Evaluator not prepared";
inline constexpr char16_t kErrorInExpression[] = u"Error in expression : %s";
inline constexpr char16_t kNotAValue[] = u"Not a %s value";
inline constexpr char16_t kNumeric[] = u"numeric";
inline constexpr char16_t kBoolean[] = u"boolean";
inline constexpr char16_t kString[] = u"string";
inline constexpr char16_t kTrue[] = u"True";
inline constexpr char16_t kFalse[] = u"False";
inline constexpr char16_t kMissing[] = u"Missing %s";
inline constexpr char16_t kIllegalNumeric[] = u"Illegal character in numeric contant \"%s\"";
inline constexpr char16_t kUnknownFunction[] = u"Unknown function : %s";
inline constexpr char16_t kNotCompatible[] = u"Operator %s is not compatible with %s expressions";
inline constexpr char16_t kCannot[] = u"Cannot %s %s expressions";
inline constexpr char16_t kDivideByZero[] = u"Cannot divide by 0";
inline constexpr char16_t kUnknownFieldType[] = u"Field %s is of unknown type";
inline constexpr char16_t kInvalidNot[] = u"Invalid use of NOT";
inline constexpr char16_t kTooComplex[] = u"Expression too complex";
inline constexpr char16_t kRecursiveCall[] = u"Recursive calls not allowed";
// The built-in functions' messages.
inline constexpr char16_t kWrongArguments[] = u"Wrong arguments for %s";
inline constexpr char16_t kConversionError[] = u"Conversion error";
inline constexpr char16_t kMissingArgument[] = u"Missing argument for %s";
inline constexpr char16_t kTooManyArguments[] = u"Too many arguments";
inline constexpr char16_t kInvalidSqrt[] = u"Invalid argument to SQRT function";
inline constexpr char16_t kDivisionByZero[] = u"Division by Zero";
inline constexpr char16_t kInvalidFormat[] = u"Invalid format or value specified";
// The explanations the expression builder shows after a function's syntax.
inline constexpr char16_t kExplainIf[] = u"Returns <X> or <Y> depending on the boolean expression <Exp>";
inline constexpr char16_t kExplainStr[] = u"Convert a numeric <X> to a string";
inline constexpr char16_t kExplainUpper[] = u"Converts a string to upper case letters";
inline constexpr char16_t kExplainLower[] = u"Converts a string to lower case letters";
inline constexpr char16_t kExplainPretty[] = u"Makes the first character upper case and the rest lower case";
inline constexpr char16_t kExplainTime[] = u"Return current time as a string";
inline constexpr char16_t kExplainDate[] = u"Return current date as a string";
inline constexpr char16_t kExplainCopy[] = u"Returns a substring of string X";
inline constexpr char16_t kExplainSum[] = u"Sums the numeric <X>";
inline constexpr char16_t kExplainCount[] = u"Increments for each iteration";
inline constexpr char16_t kExplainMax[] = u"Returns the highest <X>";
inline constexpr char16_t kExplainMin[] = u"Returns the lowest <X>";
inline constexpr char16_t kExplainAverage[] = u"Returns the average of numeric <X>";
inline constexpr char16_t kExplainBoolean[] = u"boolean value";
inline constexpr char16_t kExplainInt[] = u"Returns the integer part of <X>";
inline constexpr char16_t kExplainFrac[] = u"Returns the fractional part of <X>";
inline constexpr char16_t kExplainSqrt[] = u"Returns square root of <X>";
inline constexpr char16_t kExplainDiv[] = u"Integer division of <X> by <Y>";
inline constexpr char16_t kExplainTypeOf[] = u"Returns the data type of <Exp>";
inline constexpr char16_t kExplainFormatNumeric[] = u"Formats numeric <N> using the mask in <F>";
}  // namespace msg

// The text form of a value: integers in decimal, doubles by FloatToStr with
// the settings, booleans "True" or "False". An error raises "Error in
// expression : %s".
String ResultText(const TBxEvResult& value, const TFormatSettings& settings);
// The conversions; each raises `Exception` with the text of the language.
String ResultAsString(const TBxEvResult& value, const TFormatSettings& settings);
int32_t ResultAsInteger(const TBxEvResult& value);
double ResultAsFloat(const TBxEvResult& value);
bool ResultAsBoolean(const TBxEvResult& value);
Variant ResultAsVariant(const TBxEvResult& value);

// The vendor text the built-in functions are registered with.
inline constexpr char16_t kBuiltInVendor[] = u"Morvint report engine";

// Registers the twenty-one built-in functions in the library, in the order
// the expression builder lists them; the expression unit's start-up calls it.
void RegisterBuiltInFunctions();

// The expression unit's process-wide state (library, environment,
// separator); the report engine's start-up and shut-down call these.
void StartExpressions();
void FinishExpressions();

}  // namespace bx
