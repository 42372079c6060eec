// Small helpers for the language layer's tests: an engine started for the
// fixture's life, and typed values that release themselves.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/values/KxDateUtils.h"
#include "engine/foundation/text/KxStrUtils.h"
#include "engine/foundation/values/ZelData.h"
#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/foundation/values/ZelStringTypes.h"
#include "engine/testsupport/ZelTestSupport.h"
#include "platform/os/OsCodePage.h"

namespace langtest {

// The engine started, with the code page the language tests expect.
class EngineTest : public zeltest::EngineTest {
 protected:
  EngineTest() : zeltest::EngineTest(os::kCodePage1250) {}
};

// The engine error code or the plain message Fn raises; "" when none.
template <class F>
std::string EngineErrorOf(F&& Fn) {
  try {
    Fn();
  } catch (const EZelEngine& e) {
    return std::to_string(e.Code());
  } catch (const Exception& e) {
    return os::StringToUtf8(e.Message());
  }
  return "";
}

// A value record with its type, released at the end of its life.
class Val {
 public:
  explicit Val(const TZelDataType* T) : guard_(std::make_shared<zel::TZelValueGuard>(T)) {}
  TZelDataValue& Value() const { return guard_->Value; }
  const TZelDataType* Type() const { return guard_->Type(); }

 private:
  std::shared_ptr<zel::TZelValueGuard> guard_;
};

inline const TZelDataType* TypeOf(int16_t Code) { return TZelDataType::GetDataType(Code, true, 6); }
inline const TZelDataType* WideType(int32_t Max = 0) {
  return TZelDataType::GetStringType(zel::ctWideString, true, 6, String(), Max);
}
inline const TZelDataType* AnsiType(int32_t Max = 0) {
  return TZelDataType::GetStringType(zel::ctString, true, 6, String(), Max);
}

inline Val IntVal(int64_t N, int16_t Code = zel::ctBigInt) {
  Val v(TypeOf(Code));
  v.Type()->SetInteger(v.Value(), N);
  return v;
}
inline Val FloatVal(double D) {
  Val v(TypeOf(zel::ctFloat));
  v.Type()->SetDouble(v.Value(), D);
  return v;
}
inline Val WideVal(const String& S) {
  Val v(WideType());
  v.Type()->SetWideString(v.Value(), S);
  return v;
}
inline Val AnsiVal(const AnsiString& S) {
  Val v(AnsiType());
  v.Type()->SetAnsiString(v.Value(), S);
  return v;
}
inline Val NullVal(const TZelDataType* T) {
  Val v(T);
  T->SetNull(v.Value());
  return v;
}
inline Val DateVal(int Y, int M, int D) {
  Val v(TypeOf(zel::ctDate));
  v.Type()->SetDate(v.Value(), EncodePackedDate(Y, M, D));
  return v;
}
inline Val TimeVal(int H, int N, int S, int Z) {
  Val v(TypeOf(zel::ctTime));
  v.Type()->SetTime(v.Value(), MsToTicks(TryEncodeTimeMs(H, N, S, Z)));
  return v;
}
inline Val StampVal(int Y, int M, int D, int H, int N, int S, int Z) {
  Val v(TypeOf(zel::ctTimeStamp));
  v.Type()->SetTimeStamp(v.Value(), MakeZelTimeStamp(EncodePackedDate(Y, M, D), TryEncodeTimeMs(H, N, S, Z)));
  return v;
}

// A value as a text to compare with: "<null>" for a null, the fixed forms
// for numbers, dates and times, the text of strings.
inline String Show(const TZelDataType* T, const TZelDataValue& V) {
  if (T->IsNull(V)) return u"<null>";
  if (zel::IsIntegerType(T)) return os::IntToStr(T->GetInteger(V));
  if (zel::IsStringType(T)) {
    String s;
    T->GetWideString(V, s);
    return s;
  }
  switch (T->ColumnType()) {
    case zel::ctFloat: return FloatToStrStd(T->GetDouble(V));
    case zel::ctDate: return PackedDateToStrStd(T->GetDate(V));
    case zel::ctTime: return TimeTicksToStr(4, T->GetTime(V));
    case zel::ctTimeStamp: {
      TZelTimeStamp s;
      T->GetTimeStamp(V, s);
      return ZelTimeStampToStrStd(s, 4);
    }
    default: {
      String s;
      T->ConvertToString(V, s);
      return s;
    }
  }
}

}  // namespace langtest
