/*
 * Implements the SQL built-in functions (the standard ones plus CAST, CURRENTRECORDID and PICK)
 * and the CASE expression as nodes of the expression tree. Preparing a node checks its arguments,
 * fixes its result type and, for aggregates, the types of up to two running values
 * (FValue1/FValue2). Row-by-row work is split up: ResetAggregations starts a group,
 * CalcAggregations is called once per row to accumulate, and DoCalculate turns the running values
 * into the result. COUNT, SUM and AVG over a lone integer column or a literal can use a planned
 * direct path that reads record bytes and batches rows before writing them into the running
 * values. GetSqlText and GetEasyText print the node back as SQL and as native text, using the name
 * tables below before falling back to per-function switches.
 */
#include "engine/language/sql/ZelSqlFunctions.h"

#include <functional>
#include <utility>

#include "engine/foundation/values/ZelStringTypes.h"
#include "engine/language/expressions/ZelDataFuncs.h"
#include "engine/language/sql/ZelSqlCommand.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/tables/ZelRelation.h"

using namespace zel;

namespace {

// Level passed with every data type this file asks the type registry for.
constexpr int16_t kSqlLevel = 6;
// Returned by ParameterColumnType for a parameter that has no required column type.
constexpr int16_t kAnyType = -99;

// Names of the functions whose SQL text is NAME(argument) and whose native
// text is another name around the same argument.
struct FunctionTexts {
  TFunctionId Id;
  std::u16string_view Sql;
  std::u16string_view Easy;
};
// Searched by GetSqlText and GetEasyText before any per-function switch, and the first matching id
// wins; sftLen and sftChar_Length both print as CHAR_LENGTH in SQL and as Length in native text.
constexpr FunctionTexts kOneArgumentTexts[] = {
    {sftMax, u"MAX", u"MAX"},
    {sftMin, u"MIN", u"MIN"},
    {sftFirst, u"FIRST", u"FIRST"},
    {sftLast, u"LAST", u"LAST"},
    {sftAvg, u"AVG", u"AVG"},
    {sftSum, u"SUM", u"SUM"},
    {sftUpper, u"UPPER", u"UPPER"},
    {sftLower, u"LOWER", u"LOWER"},
    {sftCeiling, u"CEILING", u"Ceil"},
    {sftFloor, u"FLOOR", u"Floor"},
    {sftLog, u"LOG", u"Log"},
    {sftRealVal, u"REALVAL", u"RealVal"},
    {sftChr, u"CHR", u"Chr"},
    {sftAbs, u"ABS", u"Abs"},
    {sftExp, u"EXP", u"Exp"},
    {sftFrac, u"FRAC", u"Frac"},
    {sftInt, u"INT", u"Int"},
    {sftSqrt, u"SQRT", u"Sqrt"},
    {sftRandom, u"RANDOM", u"Random"},
    {sftLen, u"CHAR_LENGTH", u"Length"},
    {sftChar_Length, u"CHAR_LENGTH", u"Length"},
};

// EXTRACT parts: the word in SQL text and the native function.
constexpr FunctionTexts kExtractTexts[] = {
    {sftExtractYear, u"YEAR", u"Year"},
    {sftExtractMonth, u"MONTH", u"Month"},
    {sftExtractDay, u"DAY", u"DAY"},
    {sftExtractWeekDay, u"WEEKDAY", u"WeekDayNo"},
    {sftExtractWeekDayName, u"WEEKDAYNAME", u"DayOfWeek"},
    {sftExtractHour, u"HOUR", u"Hour"},
    {sftExtractMillisecond, u"MILLISECOND", u"Millisecond"},
    {sftExtractMinute, u"MINUTE", u"Minute"},
    {sftExtractSecond, u"SECOND", u"Second"},
    {sftExtractWeek, u"WEEK", u"Week"},
};

// Functions written NAME(a, b, ...) in both texts, with or without
// arguments.
constexpr FunctionTexts kListTexts[] = {
    {sftExchange, u"EXCHANGE", u"Exchange"},   {sftFillStr, u"FILLSTR", u"FillStr"},
    {sftStr, u"STR", u"Str"},                  {sftDigitStr, u"DIGITSTR", u"DigitStr"},
    {sftNTimes, u"NTIMES", u"NTimes"},
};

// Linear scan of a name table; returns nullptr when the id is absent, so the caller falls through
// to the next table and finally to its switch.
template <size_t N>
const FunctionTexts* FindTexts(const FunctionTexts (&ATable)[N], TFunctionId AId) {
  for (const FunctionTexts& entry : ATable)
    if (entry.Id == AId) return &entry;
  return nullptr;
}

// Relies on the extract ids forming one contiguous range from sftExtractYear to sftExtractWeek;
// any id placed inside that range counts as an extract part here.
bool IsExtractId(TFunctionId AId) { return AId >= sftExtractYear && AId <= sftExtractWeek; }

}  // namespace

// ---------------------------------------------------------------------------
// Construction

TSqlStdFunction::TSqlStdFunction(TFunctionId ASqlFunction) : FSqlFunction(ASqlFunction) {
  // Both running values start initialized but typed by nothing; PrepareStandard chooses
  // FDataType1/FDataType2 later.
  TZelDataType::InitValue(FValue1);
  TZelDataType::InitValue(FValue2);
}

// A copy keeps the running types (a prepared copy computes without being
// prepared again) but starts with empty running values.
TSqlStdFunction::TSqlStdFunction(const TSqlStdFunction& Source)
    : TZelFunction(Source),
      FSqlFunction(Source.FSqlFunction),
      FDataType1(Source.FDataType1),
      FDataType2(Source.FDataType2) {
  TZelDataType::InitValue(FValue1);
  TZelDataType::InitValue(FValue2);
}

// Frees the running values through whichever types preparation gave them.
TSqlStdFunction::~TSqlStdFunction() { ReleaseRunningValues(); }

void TSqlStdFunction::ReleaseRunningValues() {
  // A running value whose type was never set is skipped, which covers nodes that were never
  // prepared.
  if (FDataType1) FDataType1->DoneValue(FValue1);
  if (FDataType2) FDataType2->DoneValue(FValue2);
}

// Goes through the copy constructor, so the clone keeps the prepared types but has empty running
// values.
std::unique_ptr<TZelFunction> TSqlStdFunction::Clone() const {
  return std::unique_ptr<TZelFunction>(new TSqlStdFunction(*this));
}

// ---------------------------------------------------------------------------
// Kinds and parameter types

bool TSqlStdFunction::IsAggregationId(TFunctionId AId) {
  // The ids that accumulate across the rows of a group; their parameters take any type, and
  // GetIsAggregation reports true for them.
  switch (AId) {
    case sftMax:
    case sftMin:
    case sftMaxN:
    case sftMinN:
    case sftFirst:
    case sftLast:
    case sftAvg:
    case sftSum:
    case sftCount:
    case sftPick:
      return true;
    default:
      return false;
  }
}

// Aggregates whose result is one of the argument's own values, so PrepareStandard gives them the
// first argument's type made nullable; COUNT, SUM and AVG compute new values and are not in this
// list.
bool TSqlStdFunction::IsArgumentValueId(TFunctionId AId) {
  switch (AId) {
    case sftMax:
    case sftMin:
    case sftMaxN:
    case sftMinN:
    case sftFirst:
    case sftLast:
    case sftPick:
      return true;
    default:
      return false;
  }
}

// Only RANDOM gives different results for the same arguments.
bool TSqlStdFunction::GetIsDeterministic() const { return FSqlFunction != sftRandom; }
bool TSqlStdFunction::GetIsAggregation() const { return IsAggregationId(FSqlFunction); }

// The column type argument AIndex of function AId must have, or kAnyType when any type will do.
// For example, STR wants a float at 0, big integers at 1 and 2 and wide strings at 3 to 5, while
// SUBSTRING wants a wide string at 0 and big integers at 1 and 2.
int16_t TSqlStdFunction::ParameterColumnType(TFunctionId AId, int AIndex) {
  if (IsAggregationId(AId)) return kAnyType;
  if (IsExtractId(AId)) return AIndex == 0 ? ctTimeStamp : kAnyType;
  switch (AId) {
    case sftCeiling:
    case sftFloor:
    case sftLog:
    case sftRealVal:
    case sftAbs:
    case sftExp:
    case sftFrac:
    case sftInt:
    case sftRound:
    case sftSqrt:
    case sftDigitStr:
      // Numeric functions take a float as their first argument, whatever the caller passed.
      return AIndex == 0 ? ctFloat : kAnyType;
    case sftSubString:
      return AIndex == 0 ? ctWideString : AIndex <= 2 ? ctBigInt : kAnyType;
    case sftCast:
      return AIndex == 1 ? ctBigInt : kAnyType;
    case sftChr:
    case sftRandom:
    case sftCurrentRecordId:
      return AIndex == 0 ? ctBigInt : kAnyType;
    case sftExchange:
      return AIndex <= 1 ? ctWideString : kAnyType;
    case sftFillStr:
    case sftNTimes:
      return AIndex == 0 ? ctWideString : AIndex == 1 ? ctBigInt : kAnyType;
    case sftStr:
      return AIndex == 0 ? ctFloat : AIndex <= 2 ? ctBigInt : AIndex <= 5 ? ctWideString : kAnyType;
    case sftNone:
    case sftExtract:
    case sftFullTextRank:
    case sftTrim:
    case sftCurrent_Date:
    case sftCurrent_Time:
    case sftCurrent_Timestamp:
      return kAnyType;
    default:
      // Any other function expects a wide string as its first argument.
      return AIndex == 0 ? ctWideString : kAnyType;
  }
}

int16_t TSqlStdFunction::GetParameterColumnType(int AIndex) const {
  return ParameterColumnType(FSqlFunction, AIndex);
}

// ---------------------------------------------------------------------------
// Preparation

void TSqlStdFunction::AppendDefaultArgument(TVrcContext* AContext, TZelPrepareOptions AOptions,
                                            const String& AText, int16_t ACode) {
  // The literal is prepared on its own because it is appended after TZelFunction::Prepare has
  // already prepared the given arguments.
  auto argument = TZelExpression::CreateLiteral(AText, ACode);
  argument->Prepare(AContext, AOptions, {});
  AddArgument(std::move(argument));
}

void TSqlStdFunction::Prepare(TVrcContext* AContext, TZelPrepareOptions AOptions,
                              const TCheckForOuterReferenceEvent& ACheckForOuterReference) {
  // Subclasses override Prepare, call PrepareStandard, and then set their own result type.
  PrepareStandard(AContext, AOptions, ACheckForOuterReference);
}

namespace {

bool IsTimePart(TFunctionId Id) {
  // These parts need a time of day, so CheckArgumentTypes accepts TIME for them besides TIMESTAMP;
  // the calendar parts accept DATE instead.
  return Id == sftExtractHour || Id == sftExtractMinute || Id == sftExtractSecond || Id == sftExtractMillisecond;
}

}  // namespace

void TSqlStdFunction::CheckArgumentTypes() const {
  // Only two cases are checked: the first argument of an EXTRACT and the position and count of a
  // SUBSTRING. An argument with no type or with the null type always passes.
  for (int i = 0; i < ArgumentCount(); ++i) {
    const TZelExpression& argument = *GetArgument(i);
    const TZelDataType* type = argument.DataType();
    if (type == nullptr || IsNullType(type)) continue;
    const int16_t code = type->ColumnType();
    bool fits = true;
    // For example, EXTRACT(HOUR FROM a date) and EXTRACT(YEAR FROM a time) are both refused, while
    // a TIMESTAMP fits every part.
    if (IsExtractId(FSqlFunction) && i == 0)
      // A date has no time of day, a time no calendar day.
      fits = code == ctTimeStamp || code == (IsTimePart(FSqlFunction) ? ctTime : ctDate);
    else if (FSqlFunction == sftSubString && i >= 1)
      // A position or a count is whole: a fraction is refused, not cut.
      fits = IsIntegerType(type);
    // The message names the argument, its SQL type and the whole call.
    if (!fits)
      throw EZelEngine(err::kTypeMismatch, argument.SqlText() + u": " + type->SqlName() + u" in " + GetSqlText());
  }
}

void TSqlStdFunction::PrepareStandard(TVrcContext* AContext, TZelPrepareOptions AOptions,
                                      const TCheckForOuterReferenceEvent& ACheckForOuterReference) {
  // The base preparation runs first, so the argument types read below are known.
  TZelFunction::Prepare(AContext, AOptions, ACheckForOuterReference);
  CheckArgumentTypes();
  const auto argumentType = [this] { return ArgumentCount() > 0 ? GetArgument(0)->DataType() : nullptr; };
  const TZelDataType* first = argumentType();
  // For CHR, LENGTH, RANDOM, STR, DIGITSTR, NTIMES and the default numeric case, the result may be
  // null only when the first argument may be.
  const bool likeArgument = first && first->Nullable();
  if (IsArgumentValueId(FSqlFunction)) {
    // With no argument both types stay null, which later keeps ResetAggregations and
    // CalcAggregations from running values.
    FResultType = first ? first->GetNullableType(true) : nullptr;
    FDataType1 = FResultType;
  } else switch (FSqlFunction) {
    case sftAvg:
      // AVG keeps a float running sum in value 1 and an integer row count in value 2; DoCalculate
      // divides the first by the second.
      FResultType = TZelDataType::GetDataType(ctFloat, true, kSqlLevel);
      FDataType1 = FResultType;
      FDataType2 = TZelDataType::GetDataType(ctInteger, true, kSqlLevel);
      break;
    case sftSum:
      // An integer argument sums into BIGINT and a float argument into FLOAT; any other argument,
      // such as a string, throws a type mismatch.
      if (first && IsIntegerType(first))
        FResultType = TZelDataType::GetDataType(ctBigInt, true, kSqlLevel);
      else if (first && IsFloatType(first))
        FResultType = TZelDataType::GetDataType(ctFloat, true, kSqlLevel);
      else
        throw EZelEngine(err::kTypeMismatch, u"SUM");
      FDataType1 = FResultType;
      break;
    case sftCount:
      // COUNT cannot be null: ResetAggregations starts it at 0.
      FResultType = TZelDataType::GetDataType(ctInteger, false, kSqlLevel);
      FDataType1 = FResultType;
      break;
    case sftExtractWeekDayName:
      FResultType = TZelDataType::GetStringType(ctWideString, true, kSqlLevel, u"English", 20);
      break;
    case sftFullTextRank:
      FResultType = TZelDataType::GetDataType(ctByte, true, kSqlLevel);
      break;
    case sftSubString:
      // A SUBSTRING without FOR gets a count of -1, so CalcSubString always receives three
      // arguments.
      if (ArgumentCount() < 3) AppendDefaultArgument(AContext, AOptions, u"-1", ctInteger);
      FResultType = first;
      break;
    case sftUpper:
    case sftLower:
    case sftLikeLower:
    case sftLikeUpper:
    case sftExchange:
    case sftFillStr:
      FResultType = first;
      break;
    case sftTrimBoth:
    case sftTrimLeading:
    case sftTrimTrailing:
      // TRIM without characters gets an empty string, which GetSqlText prints back as ''.
      if (ArgumentCount() < 2) AppendDefaultArgument(AContext, AOptions, String(), ctWideString);
      FResultType = first;
      break;
    case sftChr:
      FResultType = TZelDataType::GetStringType(ctWideString, likeArgument, kSqlLevel, String(), 1);
      break;
    case sftLen:
    case sftChar_Length:
      FResultType = TZelDataType::GetDataType(ctInteger, likeArgument, kSqlLevel);
      break;
    case sftRandom:
      FResultType = TZelDataType::GetDataType(ctBigInt, likeArgument, kSqlLevel);
      break;
    // After both loops STR always has six arguments; for example STR(x) becomes STR(x, 0, 0, '',
    // '', ''), matching the six values CalcStr takes. The result is a 40-character string, wide
    // when the first argument is an enum.
    case sftStr:
      while (ArgumentCount() < 3) AppendDefaultArgument(AContext, AOptions, u"0", ctInteger);
      while (ArgumentCount() < 6) AppendDefaultArgument(AContext, AOptions, String(), ctWideString);
      FResultType = TZelDataType::GetStringType(first && first->ColumnType() == ctEnum ? ctWideString : ctString,
                                                likeArgument, kSqlLevel, String(), 40);
      break;
    case sftDigitStr:
    case sftNTimes:
      FResultType = TZelDataType::GetStringType(ctString, likeArgument, kSqlLevel, String(), 255);
      break;
    case sftCurrent_Date:
      FResultType = TZelDataType::GetDataType(ctDate, false, kSqlLevel);
      break;
    case sftCurrent_Time:
      FResultType = TZelDataType::GetDataType(ctTime, false, kSqlLevel);
      break;
    case sftCurrent_Timestamp:
      FResultType = TZelDataType::GetDataType(ctTimeStamp, false, kSqlLevel);
      break;
    case sftNone:
    case sftExtract:
    case sftTrim:
    case sftCast:
    case sftCurrentRecordId:
      // No result type is set here: CAST and CURRENTRECORDID set it in their own Prepare after
      // this one returns.
      break;
    default:
      // The remaining extract parts give a nullable integer; every other function gives a float.
      if (IsExtractId(FSqlFunction))
        FResultType = TZelDataType::GetDataType(ctInteger, true, kSqlLevel);
      else
        FResultType = TZelDataType::GetDataType(ctFloat, likeArgument, kSqlLevel);
      break;
  }
  // Planning comes last because it needs FDataType1 to be set.
  PlanDirectArgument();
}

// ---------------------------------------------------------------------------
// Calculation

bool TSqlStdFunction::CalculateStandard(TZelDataValue& Result, TZelRltnIdxSet& RltnIdxs) {
  // Returns what CalculateArguments returns; when that is false, the result is set to null and the
  // caller returns early.
  if (CalculateArguments(RltnIdxs)) return true;
  FResultType->SetNull(Result);
  return false;
}

void TSqlStdFunction::DoCalculate(TZelDataValue& Result, TZelRltnIdxSet& RltnIdxs) {
  // Rows batched by the direct path are folded into the running values before those values are
  // read.
  WriteDirectRows();
  switch (FSqlFunction) {
    case sftMax:
    case sftMin:
    case sftSum:
    case sftCount:
    case sftFirst:
    case sftLast:
      // These aggregates already hold their answer in value 1, which is converted into the result
      // type.
      FResultType->Assign(Result, FValue1, FDataType1);
      return;
    case sftAvg:
      // An average over no rows, or over nulls only, is null rather than a division by zero.
      if (FDataType1->IsNull(FValue1) || FDataType2->GetInteger(FValue2) == 0)
        FResultType->SetNull(Result);
      else
        TZelDataType::Calculate(dboDivide, FDataType1, FValue1, FDataType2, FValue2, FResultType, Result);
      return;
    case sftMaxN:
    case sftMinN:
    case sftPick:
      // These leave Result untouched here.
      return;
    default:
      break;
  }
  // Everything below is a scalar function computed from freshly calculated arguments.
  if (!CalculateStandard(Result, RltnIdxs)) return;
  const auto arg = [this](int i) { return TZelArg{GetArgument(i)->ResultValue, GetArgument(i)->DataType()}; };
  const TZelResult r{Result, FResultType};
  switch (FSqlFunction) {
    case sftCeiling: CalcCeiling(arg(0), r); break;
    case sftUpper: CalcUpper(arg(0), r); break;
    case sftLower: CalcLower(arg(0), r); break;
    case sftExtractYear: CalcYearOfDate(arg(0), r); break;
    case sftExtractMonth: CalcMonthOfDate(arg(0), r); break;
    case sftExtractDay: CalcDayOfDate(arg(0), r); break;
    case sftExtractWeekDay: CalcWeekDayNo(arg(0), r); break;
    case sftExtractWeekDayName: CalcWeekDayName(arg(0), r); break;
    case sftExtractHour: CalcHour(arg(0), r); break;
    case sftExtractMillisecond: CalcMillisecond(arg(0), r); break;
    case sftExtractMinute: CalcMinute(arg(0), r); break;
    case sftExtractSecond: CalcSecond(arg(0), r); break;
    case sftExtractWeek: CalcWeek(arg(0), r); break;
    case sftFloor: CalcFloor(arg(0), r); break;
    case sftLog: CalcLog(arg(0), r); break;
    case sftSubString: {
      // The count is always present, because PrepareStandard appended a default when FOR was
      // missing.
      const TZelArg count = arg(2);
      CalcSubString(arg(0), arg(1), &count, r);
      break;
    }
    case sftTrimBoth: CalcTrimBoth(arg(0), arg(1), r); break;
    case sftTrimLeading: CalcTrimLeading(arg(0), arg(1), r); break;
    case sftTrimTrailing: CalcTrimTrailing(arg(0), arg(1), r); break;
    case sftRealVal: CalcRealVal(arg(0), r); break;
    case sftChr: CalcChr(arg(0), r); break;
    case sftLen:
    case sftChar_Length: CalcLength(arg(0), r); break;
    case sftAbs: CalcAbs(arg(0), r); break;
    case sftExp: CalcExp(arg(0), r); break;
    case sftFrac: CalcFrac(arg(0), r); break;
    case sftInt: CalcInt(arg(0), r); break;
    case sftRound: CalcRound(arg(0), arg(1), r); break;
    case sftSqrt: CalcSqrt(arg(0), r); break;
    case sftRandom: CalcRandom(arg(0), r); break;
    case sftExchange: CalcExchange(arg(0), arg(1), arg(2), r); break;
    case sftFillStr: CalcFillStr(arg(0), arg(1), arg(2), r); break;
    case sftStr: CalcStr(arg(0), arg(1), arg(2), arg(3), arg(4), arg(5), r); break;
    case sftDigitStr: CalcDigitStr(arg(0), r); break;
    case sftNTimes: CalcNTimes(arg(0), arg(1), r); break;
    case sftCurrent_Date: CalcCurrentDate(r); break;
    case sftCurrent_Time: CalcCurrentTime(r); break;
    case sftCurrent_Timestamp: CalcCurrentTimeStamp(r); break;
    // The bound of a LIKE pattern, computed from the pattern text rather than from the helper
    // functions.
    case sftLikeLower: CalculateLikeBound(Result, false); break;
    case sftLikeUpper: CalculateLikeBound(Result, true); break;
    default: break;
  }
}

bool TSqlStdFunction::IsSyntacticallyEqual(const TZelFunction& Other) const {
  // Besides the base equality, the two calls must have the same function id.
  return TZelFunction::IsSyntacticallyEqual(Other) &&
         static_cast<const TSqlStdFunction&>(Other).FSqlFunction == FSqlFunction;
}

void TSqlStdFunction::CalculateLikeBound(TZelDataValue& Result, bool AUpper) {
  const TZelExpression& patternArg = *GetArgument(0);
  const String pattern = TZelDataType::GetWideString(patternArg.DataType(), patternArg.ResultValue);
  char16_t escape = 0;
  if (ArgumentCount() > 1) {
    const TZelExpression& escapeArg = *GetArgument(1);
    const String escapeText = TZelDataType::GetWideString(escapeArg.DataType(), escapeArg.ResultValue);
    // Only the first character of the escape text counts; an empty escape text means no escape.
    if (!escapeText.empty()) escape = escapeText[0];
  }
  String prefix;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char16_t c = pattern[i];
    if (escape != 0 && c == escape) {
      // The character after an escape stands for itself, jokers too.
      if (++i < pattern.size()) prefix += pattern[i];
      continue;
    }
    // % and _ end the prefix; a trailing escape with no character after it adds nothing.
    if (c == u'%' || c == u'_') break;
    prefix += c;
  }
  FResultType->SetWideString(Result, prefix);
  if (AUpper)
    if (const TZelStringType* stringType = FResultType->AsStringType()) stringType->GetMaximumFill(Result);
}

// ---------------------------------------------------------------------------
// Aggregates

void TSqlStdFunction::ResetAggregations() {
  // Clears any batched direct rows, resets the arguments' own aggregates, and then starts the
  // running values again: null for MAX, MIN, SUM, FIRST and LAST, and zero for a count.
  FDirect.Pending = false;
  FDirect.Rows = FDirect.Sum = 0;
  for (int i = 0; i < ArgumentCount(); ++i) GetArgument(i)->ResetAggregations();
  if (!FDataType1) return;  // not prepared: nothing runs yet
  switch (FSqlFunction) {
    case sftMax:
    case sftMin:
    case sftSum:
    case sftFirst:
    case sftLast:
      FDataType1->DoneValue(FValue1);
      FDataType1->SetNull(FValue1);
      break;
    case sftAvg:
      FDataType1->DoneValue(FValue1);
      FDataType1->SetNull(FValue1);
      FDataType2->DoneValue(FValue2);
      FDataType2->SetInteger(FValue2, 0);
      break;
    case sftCount:
      FDataType1->DoneValue(FValue1);
      FDataType1->SetInteger(FValue1, 0);
      break;
    default:
      break;
  }
}

void TSqlStdFunction::PlanDirectArgument() {
  // Starts from the default plan; only COUNT, SUM and AVG with exactly one argument that has a
  // lone factor and a prepared running type get more than that.
  FDirect = DirectArgument();
  if (FSqlFunction != sftCount && FSqlFunction != sftSum && FSqlFunction != sftAvg) return;
  if (ArgumentCount() != 1 || !FDataType1) return;
  TZelExpression& argument = *GetArgument(0);
  const TZelDataType* type = argument.DataType();
  auto* factor = dynamic_cast<TZelSimpleFactor*>(argument.LoneFactor());
  if (!type || !factor) return;
  if (FSqlFunction == sftCount && factor->FactorType() == sftLiteral) {
    // COUNT(*) and COUNT of any other literal: every row counts, unless
    // the literal is null (or cannot be computed: the general way says so
    // at every row).
    zel::TZelValueGuard value(type);
    try {
      argument.Calculate(value.Value);
    } catch (const Exception&) {
      return;
    }
    // The literal is computed only once, at plan time; a non-null literal marks every row as
    // counted without being read.
    FDirect.EveryRow = !type->IsNull(value.Value);
    return;
  }
  // A column an outer join may leave without a record reads as null then,
  // which its accessor's record does not show.
  const TZelIntegerType* integer = type->AsIntegerType();
  // The direct path is used only for an integer column whose record cannot be missing and which
  // TZelBooleanFactor accepts as plannable.
  if (!integer || factor->MayLackRecord() || !TZelBooleanFactor::PlannableColumn(argument, type)) return;
  FDirect.Accessor = factor->Accessor();
  FDirect.FieldNo = factor->FieldNo();
  FDirect.Type = integer;
  FDirect.StoredSize = integer->GetDataSize();
  // A stored value outside these bounds is sent back to the general path by AccumulateDirectly.
  TZelIntegerType::Bounds(integer->ColumnType(), FDirect.Low, FDirect.High);
}

// Returns true when this row has been handled by the direct path; false sends CalcAggregations
// down the general path for this row.
bool TSqlStdFunction::AccumulateDirectly() {
  if (FDirect.EveryRow) {
    FDirect.Pending = true;
    ++FDirect.Rows;
    return true;
  }
  if (!FDirect.Type) return false;
  const uint8_t* field =
      TZelBooleanFactor::PlannedField(*FDirect.Accessor, FDirect.FieldNo, FDirect.Type, FDirect.StoredSize);
  // A field the accessor cannot supply right now also falls back to the general path.
  if (!field) return false;
  int64_t n = 0;
  if (!FDirect.Type->ReadStored(field, n)) return true;  // a null adds nothing
  // A value outside the bounds of its column type is handled the general way.
  if (n < FDirect.Low || n > FDirect.High) return false;
  switch (FSqlFunction) {
    case sftCount:
      break;
    case sftSum:
      // A group's first value is converted into the running sum's type.
      if (!FDirect.Pending && FDataType1->IsNull(FValue1)) return false;
      // The addition is done in unsigned arithmetic, so an overflow wraps instead of being
      // undefined.
      FDirect.Sum = int64_t(uint64_t(FDirect.Sum) + uint64_t(n));
      break;
    case sftAvg:
      if (!FDirect.Pending) {
        if (FDataType1->IsNull(FValue1)) return false;
        // A new batch starts its running total from the current running value; for example, a
        // value of 10.0 followed by 3 and 4 gives a total of 17.0.
        FDirect.Total = FDataType1->GetDouble(FValue1);
      }
      FDirect.Total += double(n);
      break;
    default:
      return false;
  }
  FDirect.Pending = true;
  ++FDirect.Rows;
  return true;
}

// Writes a batch into the running values and empties it. For example, a COUNT of 10 plus 5 batched
// rows becomes 15, and a SUM adds the batch sum with the same wrapping addition.
void TSqlStdFunction::WriteDirectRows() {
  if (!FDirect.Pending) return;
  FDirect.Pending = false;
  const int64_t rows = std::exchange(FDirect.Rows, 0);
  const int64_t sum = std::exchange(FDirect.Sum, 0);
  switch (FSqlFunction) {
    case sftCount:
      FDataType1->SetInteger(FValue1, FDataType1->GetInteger(FValue1) + rows);
      break;
    case sftSum:
      FDataType1->SetInteger(FValue1, int64_t(uint64_t(FDataType1->GetInteger(FValue1)) + uint64_t(sum)));
      break;
    case sftAvg:
      FDataType2->SetInteger(FValue2, FDataType2->GetInteger(FValue2) + rows);
      // The total already includes the earlier running value, so it replaces that value rather
      // than being added to it.
      FDataType1->SetDouble(FValue1, FDirect.Total);
      break;
    default:
      break;
  }
}

// Called once per row. It tries the planned direct path first; otherwise it writes out the batch,
// drives the arguments' own aggregates, recomputes each argument and folds the first one into the
// running values.
void TSqlStdFunction::CalcAggregations() {
  // A planned argument is a lone column or literal: it holds no aggregate
  // of its own to drive.
  if ((FDirect.EveryRow || FDirect.Type) && AccumulateDirectly()) return;
  // The batch must be written before the general path changes the running value, or the two would
  // be combined in the wrong order.
  WriteDirectRows();
  for (int i = 0; i < ArgumentCount(); ++i) GetArgument(i)->CalcAggregations();
  // A function that is not an aggregate only drives its arguments.
  if (!GetIsAggregation() || !FDataType1) return;
  TZelRltnIdxSet read;
  for (int i = 0; i < ArgumentCount(); ++i) {
    TZelExpression* argument = GetArgument(i);
    // The previous row's result is released before the argument is calculated again into the same
    // storage.
    argument->DataType()->DoneValue(argument->ResultValue);
    argument->Calculate(argument->ResultValue, read);
    // A null argument changes no running value, so COUNT(column) skips nulls and MAX ignores them.
    if (argument->DataType()->IsNull(argument->ResultValue)) return;
  }
  const auto accumulate = [this](const TZelExpression& AArgument) {
    // The first value of a group is converted into the running type; later values are added into a
    // guarded temporary that is swapped in, so the guard frees the old sum.
    if (FDataType1->IsNull(FValue1)) {
      FDataType1->DoneValue(FValue1);
      TZelDataType::Convert(AArgument.ResultValue, FValue1, AArgument.DataType(), FDataType1, false);
      return;
    }
    zel::TZelValueGuard sum(FDataType1);
    TZelDataType::Calculate(dboPlus, FDataType1, FValue1, AArgument.DataType(), AArgument.ResultValue, FDataType1,
                            sum.Value);
    std::swap(sum.Value, FValue1);
  };
  const TZelExpression* argument = ArgumentCount() > 0 ? GetArgument(0) : nullptr;
  switch (FSqlFunction) {
    case sftMax:
    case sftMin: {
      // MAX replaces the kept value when it compares less than the new one, and MIN when it
      // compares greater; for example, MAX over 3 then 7 keeps 7.
      const int wanted = FSqlFunction == sftMax ? cmpLess : cmpGreater;
      if (FDataType1->IsNull(FValue1) ||
          TZelDataType::Compare(FValue1, FDataType1, argument->ResultValue, argument->DataType(), 0) == wanted) {
        FDataType1->DoneValue(FValue1);
        TZelDataType::Convert(argument->ResultValue, FValue1, argument->DataType(), FDataType1, false);
      }
      break;
    }
    case sftFirst:
    case sftLast:
      // FIRST keeps the first non-null value it sees, while LAST overwrites on every non-null
      // value.
      if (FSqlFunction == sftLast || FDataType1->IsNull(FValue1)) {
        FDataType1->DoneValue(FValue1);
        TZelDataType::Convert(argument->ResultValue, FValue1, argument->DataType(), FDataType1, false);
      }
      break;
    case sftSum:
      accumulate(*argument);
      break;
    case sftAvg:
      FDataType2->SetInteger(FValue2, FDataType2->GetInteger(FValue2) + 1);
      accumulate(*argument);
      break;
    case sftCount:
      FDataType1->SetInteger(FValue1, FDataType1->GetInteger(FValue1) + 1);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// Texts

String TSqlStdFunction::ArgumentSqlText(int AIndex) const {
  // An argument that does not exist prints as empty text.
  return AIndex < ArgumentCount() ? GetArgument(AIndex)->SqlText() : String();
}

String TSqlStdFunction::ArgumentEasyText(int AIndex) const {
  return AIndex < ArgumentCount() ? GetArgument(AIndex)->VrcText() : String();
}

namespace {

// Joins the texts for indexes 0 to ACount-1, putting ASeparator between them; a count of zero
// gives empty text.
String JoinArguments(int ACount, const std::function<String(int)>& AText, std::u16string_view ASeparator) {
  String text;
  for (int i = 0; i < ACount; ++i) {
    if (i > 0) text += ASeparator;
    text += AText(i);
  }
  return text;
}

}  // namespace

String TSqlStdFunction::GetSqlText() const {
  // The name tables are searched in order, and the switch below only sees ids that none of them
  // hold.
  if (const FunctionTexts* texts = FindTexts(kOneArgumentTexts, FSqlFunction))
    return String(texts->Sql) + u"(" + ArgumentSqlText(0) + u")";
  if (const FunctionTexts* texts = FindTexts(kExtractTexts, FSqlFunction))
    return u"EXTRACT(" + String(texts->Sql) + u" FROM " + ArgumentSqlText(0) + u")";
  if (const FunctionTexts* texts = FindTexts(kListTexts, FSqlFunction)) {
    String text(texts->Sql);
    // A list function called with no arguments is printed as its bare name, without parentheses.
    if (ArgumentCount() > 0)
      text += u"(" + JoinArguments(ArgumentCount(), [this](int i) { return ArgumentSqlText(i); }, u", ") + u")";
    return text;
  }
  // The characters TRIM removes: none given reads as '', which trims
  // blanks, and prints so that the text reads back the same way.
  const auto trimCharacters = [this] { return ArgumentCount() > 1 ? ArgumentSqlText(1) : String(u"''"); };
  switch (FSqlFunction) {
    // MAXN and MINN always print 2 as their second argument.
    case sftMaxN: return u"MAXN(" + ArgumentSqlText(0) + u", 2)";
    case sftMinN: return u"MINN(" + ArgumentSqlText(0) + u", 2)";
    case sftCount: {
      // Any literal counts every row, as "*" does; a null literal counts
      // none and keeps its own text.
      const String argument = ArgumentSqlText(0);
      // A null literal is recognized by its text ending in NULL, and it keeps its own form.
      if (ArgumentCount() > 0 && GetArgument(0)->IsLiteral() && !argument.ends_with(u"NULL")) return u"COUNT(*)";
      return u"COUNT(" + argument + u")";
    }
    case sftPick: return u"PICK(" + ArgumentSqlText(0) + u", " + ArgumentSqlText(1) + u")";
    case sftFullTextRank: return u"FULLTEXTRANK(" + ArgumentSqlText(0) + u", " + ArgumentSqlText(1) + u")";
    case sftRound: return u"ROUND(" + ArgumentSqlText(0) + u", " + ArgumentSqlText(1) + u")";
    case sftSubString: {
      // FOR is printed only when a count is present; after preparation it always is, as -1 when it
      // was defaulted.
      String text = u"SUBSTRING(" + ArgumentSqlText(0) + u" FROM " + ArgumentSqlText(1);
      if (ArgumentCount() > 2) text += u" FOR " + ArgumentSqlText(2);
      return text + u")";
    }
    case sftTrimBoth: return u"TRIM(BOTH " + trimCharacters() + u" FROM " + ArgumentSqlText(0) + u")";
    case sftTrimLeading:
      // TRIM reads its characters only when they start with a string; other
      // characters (LTRIM's second argument) keep LTRIM's form.
      if (!trimCharacters().starts_with(u'\''))
        return u"LTRIM(" + ArgumentSqlText(0) + u", " + ArgumentSqlText(1) + u")";
      return u"TRIM(LEADING " + trimCharacters() + u" FROM " + ArgumentSqlText(0) + u")";
    case sftTrimTrailing: return u"TRIM(TRAILING " + trimCharacters() + u" FROM " + ArgumentSqlText(0) + u")";
    case sftCurrent_Date: return u"CURRENT_DATE";
    case sftCurrent_Time: return u"CURRENT_TIME";
    case sftCurrent_Timestamp: return u"CURRENT_TIMESTAMP";
    case sftCurrentRecordId: {
      String text = u"CURRENTRECORDID";
      if (ArgumentCount() > 0)
        text += u"(" + JoinArguments(ArgumentCount(), [this](int i) { return ArgumentSqlText(i); }, u", ") + u")";
      return text;
    }
    // An id not handled above has no SQL text.
    default: return String();
  }
}

String TSqlStdFunction::GetEasyText() const {
  if (const FunctionTexts* texts = FindTexts(kOneArgumentTexts, FSqlFunction))
    return String(texts->Easy) + u"(" + ArgumentEasyText(0) + u")";
  if (const FunctionTexts* texts = FindTexts(kExtractTexts, FSqlFunction))
    return String(texts->Easy) + u"(" + ArgumentEasyText(0) + u")";
  if (const FunctionTexts* texts = FindTexts(kListTexts, FSqlFunction))
    return String(texts->Easy) + u"(" +
           JoinArguments(ArgumentCount(), [this](int i) { return ArgumentEasyText(i); }, u", ") + u")";
  // The first two arguments' native texts, each empty when that argument is absent.
  const String s = ArgumentEasyText(0);
  const String c = ArgumentEasyText(1);
  switch (FSqlFunction) {
    case sftMaxN: return u"MAXN(" + s + u", 2)";
    case sftMinN: return u"MINN(" + s + u", 2)";
    // A bare "*" argument becomes COUNT(0) in native text.
    case sftCount: return s == u"*" ? String(u"COUNT(0)") : u"COUNT(" + s + u")";
    case sftPick: return u"PICK(" + s + u"," + c + u")";
    case sftFullTextRank: return u"FullTextRank(" + s + u", " + c + u")";
    case sftRound: return u"Round(" + s + u", " + c + u")";
    case sftSubString: {
      // SUBSTRING(s FROM 2 FOR 3) becomes LeftStr(RightStr(s, Length(s) - 2 + 1),3).
      String text = u"RightStr(" + s + u", Length(" + s + u") - " + c + u" + 1)";
      if (ArgumentCount() > 2) text = u"LeftStr(" + text + u"," + ArgumentEasyText(2) + u")";
      return text;
    }
    // A BOTH trim is written as an RTrim nested inside an LTrim, both using the same characters.
    case sftTrimBoth: return u"LTrim(RTrim(" + s + u", " + c + u"), " + c + u")";
    case sftTrimLeading: return u"LTrim(" + s + u", " + c + u")";
    case sftTrimTrailing: return u"RTrim(" + s + u", " + c + u")";
    case sftCurrent_Date: return u"Today";
    case sftCurrent_Time: return u"Now";
    case sftCurrent_Timestamp: return u"CombineDateTime(Today, Now)";
    case sftCurrentRecordId:
      return u"CurrentRecordId(" +
             JoinArguments(ArgumentCount(), [this](int i) { return ArgumentEasyText(i); }, u", ") + u")";
    default: return String();
  }
}

// ---------------------------------------------------------------------------
// CAST

namespace {

// A name as the SQL text of a column writes it, so that it scans back as
// one name whatever it holds.
String SqlName(const String& AName) { return TZelSimpleFactor::CreateColumnReference(AName)->SqlText(); }

// Splits on commas and quotes each piece as a column name; for example, "a,b c" gives the quoted
// forms of "a" and "b c" joined by ", ".
String SqlNameList(const String& ANames) {
  String text;
  size_t start = 0;
  for (;;) {
    const size_t comma = ANames.find(u',', start);
    if (!text.empty()) text += u", ";
    text += SqlName(ANames.substr(start, comma == String::npos ? String::npos : comma - start));
    if (comma == String::npos) return text;
    start = comma + 1;
  }
}

}  // namespace

TSqlCastFunction::TSqlCastFunction(std::unique_ptr<TZelSqlColumnDefinition> ATargetType)
    : TSqlStdFunction(sftCast), FTargetType(std::move(ATargetType)) {}

// The target type is copied deeply, so the copy owns its own column definition.
TSqlCastFunction::TSqlCastFunction(const TSqlCastFunction& Source)
    : TSqlStdFunction(Source),
      FTargetType(TZelSqlColumnDefinition::CreateCopy(*Source.FTargetType)),
      FReverseConversion(Source.FReverseConversion) {}

std::unique_ptr<TZelFunction> TSqlCastFunction::Clone() const {
  return std::unique_ptr<TZelFunction>(new TSqlCastFunction(*this));
}

void TSqlCastFunction::Prepare(TVrcContext* AContext, TZelPrepareOptions AOptions,
                               const TCheckForOuterReferenceEvent& ACheckForOuterReference) {
  // The standard preparation runs first and chooses no type for CAST; the target definition then
  // supplies the result type.
  PrepareStandard(AContext, AOptions, ACheckForOuterReference);
  FResultType = FTargetType->GetDataType();
  const TZelDataType* argumentType = GetArgument(0)->DataType();
  // A conversion done by the target type itself is preferred; failing that, the argument's type
  // converts into the target; if neither can, preparation throws with "source->target".
  if (FResultType && argumentType && FResultType->CanConvertFrom(argumentType, true))
    FReverseConversion = false;
  else if (FResultType && argumentType && argumentType->CanConvertTo(FResultType, true))
    FReverseConversion = true;
  else
    throw ESqlCommand(err::kTypeMismatch, (argumentType ? argumentType->SqlName() : String()) + u"->" +
                                              (FResultType ? FResultType->SqlName() : String()));
}

void TSqlCastFunction::DoCalculate(TZelDataValue& Result, TZelRltnIdxSet& RltnIdxs) {
  // A null or uncomputable argument has already left the result null.
  if (!CalculateStandard(Result, RltnIdxs)) return;
  const TZelExpression& argument = *GetArgument(0);
  try {
    if (FReverseConversion)
      argument.DataType()->ConvertTo(argument.ResultValue, Result, FResultType);
    else
      FResultType->ConvertFrom(Result, argument.ResultValue, argument.DataType());
  } catch (const EZelEngine&) {
    // A conversion that fails at run time yields the target type's null or default value instead
    // of an error.
    FResultType->DoneValue(Result);
    TZelDataType::SetNullOrDefault(FResultType, Result);
  } catch (const EConvertError&) {
    // A text that is no number fails in the platform's conversion; it is
    // as much a failed conversion as the engine's own.
    FResultType->DoneValue(Result);
    TZelDataType::SetNullOrDefault(FResultType, Result);
  }
}

String TSqlCastFunction::GetSqlText() const {
  // The type is printed with its SQL name.
  const TZelSqlType sqlType = FTargetType->SqlType();
  String text = u"CAST(" + ArgumentSqlText(0) + u" AS " + TSqlParser::GetSqlTypeName(sqlType);
  switch (sqlType) {
    case sqlChar:
    case sqlVarChar:
    case sqlWChar:
    case sqlVarWChar:
      // Character types print their length; for example, CAST(x AS VARCHAR(20)).
      text += u"(" + os::IntToStr(FTargetType->Size()) + u")";
      break;
    // These types cannot be read without their list: written with it, the
    // text parses back.
    case sqlEnum:
      text += u"(" + SqlNameList(FTargetType->StringParam()) + u")";
      break;
    case sqlLink:
    case sqlRelation:
      text += u"(" + SqlName(FTargetType->StringParam()) + u")";
      break;
    default:
      break;
  }
  return text + u")";
}

String TSqlCastFunction::GetEasyText() const {
  return u"(" + ArgumentEasyText(0) + u" AS " + (FResultType ? FResultType->VrcName() : String()) + u")";
}

// ---------------------------------------------------------------------------
// CURRENTRECORDID

TSqlCurrentRecordIdFunction::TSqlCurrentRecordIdFunction() : TSqlStdFunction(sftCurrentRecordId) {}

// The copy keeps the accessor set and the table index found by preparation, so it can compute
// without being prepared again.
TSqlCurrentRecordIdFunction::TSqlCurrentRecordIdFunction(const TSqlCurrentRecordIdFunction& Source)
    : TSqlStdFunction(Source), FContext(Source.FContext), FRltnIdx(Source.FRltnIdx) {}

std::unique_ptr<TZelFunction> TSqlCurrentRecordIdFunction::Clone() const {
  return std::unique_ptr<TZelFunction>(new TSqlCurrentRecordIdFunction(*this));
}

void TSqlCurrentRecordIdFunction::Prepare(TVrcContext* AContext, TZelPrepareOptions AOptions,
                                          const TCheckForOuterReferenceEvent& ACheckForOuterReference) {
  // With no context or no accessor set, FContext stays null and the catalog lookup below fails
  // with table-not-found.
  FContext = AContext && AContext->AccessorSet() ? AContext->AccessorSet()->ZelAccessorSet() : nullptr;
  TZelExpression& argument = *GetArgument(0);
  // A prepared copy holds the name as a literal already.
  const String tableName = argument.IsColumnName()
                               ? static_cast<TZelSimpleFactor*>(argument.LoneFactor())->ColumnNameOrLiteral()
                               : argument.LiteralValue();
  TZelCatalog* catalog = FContext ? FContext->Catalog() : nullptr;
  // An index of zero or less means the table was not found, including when there is no catalog.
  FRltnIdx = catalog ? catalog->FindRltnIdx(tableName) : 0;
  if (FRltnIdx <= 0) throw EZelEngine(err::kTableNotFound, tableName);
  // The argument is replaced by a string literal of the name, so the base preparation and later
  // preparations read a literal and not a column.
  FArgumentList[0] = TZelExpression::CreateLiteral(tableName, ctWideString);
  PrepareStandard(AContext, AOptions, ACheckForOuterReference);
  // Overrides the type set by PrepareStandard: the result is an integer that is never null.
  FResultType = TZelDataType::GetDataType(ctInteger, false, kSqlLevel);
}

void TSqlCurrentRecordIdFunction::DoCalculate(TZelDataValue& Result, TZelRltnIdxSet&) {
  // The relation is looked up by index at every calculation, and a missing relation throws again.
  TZelRelation* relation = FContext->Catalog()->GetRelation(FRltnIdx);
  if (!relation) throw EZelEngine(err::kTableNotFound, GetArgument(0)->LiteralValue());
  const int32_t next = CheckResult(relation->ReadNextRecordId());
  // The result is one less than the next record id; for example, a next id of 42 gives 41.
  FResultType->SetInteger(Result, int64_t(next) - 1);
}

namespace {

// The table a CURRENTRECORDID argument names: a column name as parsed, a
// string literal once prepared.
String RecordIdTableName(const TZelExpression& AArgument) {
  // Accepts both forms an argument takes: a column name before preparation and a literal after it.
  return AArgument.IsColumnName() ? static_cast<TZelSimpleFactor*>(AArgument.LoneFactor())->ColumnNameOrLiteral()
                                  : AArgument.LiteralValue();
}

// True when ATable, written bare, reads back as a column of that name.
bool ReadsBackAsName(const String& ATable) {
  // Parses the name as a whole expression; any parse error, or an empty name, means the name needs
  // quotes.
  if (ATable.empty()) return false;
  try {
    TSqlParser parser;
    parser.SetStatementText(ATable);
    parser.InitParsing(nullptr);
    auto expression = parser.ParseExpression();
    parser.ParseEnd();
    // It passes only when the parse gives a single column name with exactly the same text; for
    // example, a keyword or a name with a blank fails.
    return expression->IsColumnName() && RecordIdTableName(*expression) == ATable;
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace

// The table name is written bare; a name that would not read back so (a
// blank, a quote, a keyword) keeps the quotes of a column name.
String TSqlCurrentRecordIdFunction::GetSqlText() const {
  // The name is printed bare when it reads back as itself, and in quoted column form otherwise.
  const String table = RecordIdTableName(*GetArgument(0));
  return u"CURRENTRECORDID(" + (ReadsBackAsName(table) ? table : SqlName(table)) + u")";
}

String TSqlCurrentRecordIdFunction::GetEasyText() const {
  return u"CurrentRecordId(" + RecordIdTableName(*GetArgument(0)) + u")";
}

// ---------------------------------------------------------------------------
// PICK

TSqlPickFunction::TSqlPickFunction(std::unique_ptr<TZelSearchCondition> APickCondition)
    : TSqlStdFunction(sftPick), FPickCondition(std::move(APickCondition)) {}

// The pick condition is cloned, so each copy owns its own condition.
TSqlPickFunction::TSqlPickFunction(const TSqlPickFunction& Source)
    : TSqlStdFunction(Source), FPickCondition(Source.FPickCondition->Clone()) {}

std::unique_ptr<TZelFunction> TSqlPickFunction::Clone() const {
  return std::unique_ptr<TZelFunction>(new TSqlPickFunction(*this));
}

void TSqlPickFunction::Prepare(TVrcContext* AContext, TZelPrepareOptions AOptions,
                               const TCheckForOuterReferenceEvent& ACheckForOuterReference) {
  PrepareStandard(AContext, AOptions, ACheckForOuterReference);
  // Replaces the nullable type PrepareStandard chose with the argument's own type; FDataType1
  // keeps the nullable one.
  FResultType = GetArgument(0)->DataType();
  FPickCondition->Prepare(AContext, AOptions, ACheckForOuterReference);
}

String TSqlPickFunction::GetSqlText() const {
  return u"PICK(" + ArgumentSqlText(0) + u" AT " + FPickCondition->SqlText() + u")";
}

String TSqlPickFunction::GetEasyText() const {
  return u"PICK(" + ArgumentEasyText(0) + u", " + FPickCondition->EasyText() + u")";
}

// ---------------------------------------------------------------------------
// CASE

TZelSqlCaseOperation::~TZelSqlCaseOperation() = default;

// Every condition and every THEN expression is cloned deeply.
TZelSqlCaseOperation::TZelSqlCaseOperation(const TZelSqlCaseOperation& Source) : TZelFactor(Source) {
  for (const auto& condition : Source.FWhenConditions) FWhenConditions.push_back(condition->Clone());
  for (const auto& expression : Source.FThenExpressions) FThenExpressions.push_back(expression->Clone());
}

std::unique_ptr<TZelFactor> TZelSqlCaseOperation::Clone() const {
  return std::unique_ptr<TZelFactor>(new TZelSqlCaseOperation(*this));
}

void TZelSqlCaseOperation::AddWhenCondition(std::unique_ptr<TZelSearchCondition> Condition) {
  FWhenConditions.push_back(std::move(Condition));
}

void TZelSqlCaseOperation::AddThenExpression(std::unique_ptr<TZelExpression> Expression) {
  FThenExpressions.push_back(std::move(Expression));
}

// Only the THEN expressions are asked; their non-empty lists are joined with commas.
String TZelSqlCaseOperation::GetInvolvedTables() const {
  String tables;
  for (const auto& expression : FThenExpressions) {
    const String involved = expression->InvolvedTables();
    if (involved.empty()) continue;
    if (!tables.empty()) tables += u",";
    tables += involved;
  }
  return tables;
}

void TZelSqlCaseOperation::Prepare(TVrcContext* Context, TZelPrepareOptions Options,
                                   const TCheckForOuterReferenceEvent& OnCheckForOuterReference) {
  // All parts are prepared first, so every THEN expression has a type before the types are
  // combined.
  for (const auto& condition : FWhenConditions) condition->Prepare(Context, Options, OnCheckForOuterReference);
  for (const auto& expression : FThenExpressions) expression->Prepare(Context, Options, OnCheckForOuterReference);
  const TZelDataType* type = nullptr;
  for (const auto& expression : FThenExpressions) {
    const TZelDataType* next = expression->DataType();
    if (!type) {
      type = next;
      continue;
    }
    // The types are combined pairwise from left to right; two THEN types with no common super type
    // throw "type->type".
    const TZelDataType* super = TZelDataType::GetSuperType(type, next);
    if (!super) throw ESqlCommand(err::kTypeMismatch, type->SqlName() + u"->" + (next ? next->SqlName() : String()));
    type = super;
  }
  // Made nullable because DoCalculate returns null when no WHEN matches and there is no ELSE.
  FDataType = type ? type->GetNullableType(true) : nullptr;
}

// The branch is computed in its own type into a guarded value and then converted into the CASE
// type.
void TZelSqlCaseOperation::CalculateThen(int AIndex, TZelDataValue& Result, TZelRltnIdxSet& RltnIdxs) {
  TZelExpression& expression = *FThenExpressions[size_t(AIndex)];
  zel::TZelValueGuard value(expression.DataType());
  expression.Calculate(value.Value, RltnIdxs);
  TZelDataType::Convert(value.Value, Result, expression.DataType(), FDataType, true);
}

void TZelSqlCaseOperation::DoCalculate(TZelDataValue& Result, TZelRltnIdxSet& RltnIdxs) {
  int chosen = -1;
  // The first condition that holds wins and the rest are not evaluated; the relations read by
  // every condition tested are added to RltnIdxs.
  for (size_t i = 0; i < FWhenConditions.size() && chosen < 0; ++i) {
    TZelRltnIdxSet read;
    if (FWhenConditions[i]->Evaluate(read)) chosen = int(i);
    UnionRltnIdxSet(RltnIdxs, read);
  }
  // With an ELSE, its expression is the last THEN entry.
  if (chosen < 0 && HasElse()) chosen = int(FThenExpressions.size()) - 1;
  if (chosen < 0)
    FDataType->SetNull(Result);
  else
    CalculateThen(chosen, Result, RltnIdxs);
  // The sign written before CASE is applied to whichever value was chosen, null included.
  ApplySign(Result);
}

namespace {
// A plus or minus sign prints as itself; no sign prints as nothing.
String SignText(TSqlFactorSign ASign) {
  return ASign == sfsMinus ? String(u"-") : ASign == sfsPlus ? String(u"+") : String();
}
}  // namespace

String TZelSqlCaseOperation::GetSqlText() const {
  String text = SignText(FSign) + u"CASE";
  for (size_t i = 0; i < FWhenConditions.size(); ++i)
    text += u" WHEN " + FWhenConditions[i]->SqlText() + u" THEN " + FThenExpressions[i]->SqlText();
  // The ELSE is the trailing THEN entry that has no condition of its own.
  if (HasElse()) text += u" ELSE " + FThenExpressions.back()->SqlText();
  return text + u" END";
}

String TZelSqlCaseOperation::GetEasyText() const {
  String text = SignText(FSign);
  // Each WHEN opens a nested Choice; for example, CASE WHEN a THEN x ELSE y END becomes
  // Choice(Sel(a), x, y), and one closing parenthesis is appended per WHEN.
  for (size_t i = 0; i < FWhenConditions.size(); ++i)
    text += u"Choice(Sel(" + FWhenConditions[i]->EasyText() + u"), " + FThenExpressions[i]->VrcText() + u", ";
  text += HasElse() ? FThenExpressions.back()->VrcText() : String(u"NULL");
  text.append(FWhenConditions.size(), u')');
  return text;
}

// The CASE node is visited first, then all of its conditions, then all of its THEN expressions.
void TZelSqlCaseOperation::TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  for (const auto& condition : FWhenConditions) condition->TraverseDepthFirst(Visitor);
  for (const auto& expression : FThenExpressions) expression->TraverseDepthFirst(Visitor);
}

// Both the conditions and the THEN expressions get the alias replaced.
void TZelSqlCaseOperation::ReplaceAlias(const String& Alias, const String& InternalName) {
  for (const auto& condition : FWhenConditions) condition->ReplaceAlias(Alias, InternalName);
  for (const auto& expression : FThenExpressions) expression->ReplaceAlias(Alias, InternalName);
}

void TZelSqlCaseOperation::ConvertColumnsToOuterRefs() {
  for (const auto& expression : FThenExpressions) expression->ConvertColumnsToOuterRefs();
}

// Only the THEN expressions are reset.
void TZelSqlCaseOperation::ResetAggregations() {
  for (const auto& expression : FThenExpressions) expression->ResetAggregations();
}

// Only the THEN expressions drive their aggregates.
void TZelSqlCaseOperation::CalcAggregations() {
  for (const auto& expression : FThenExpressions) expression->CalcAggregations();
}
