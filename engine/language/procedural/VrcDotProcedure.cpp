/*
 * Implements the dot margin procedures. Each takes one integer parameter and, inside a print job,
 * passes the clamped value to the printout setter chosen by its id.
 */
#include "engine/language/procedural/VrcDotProcedure.h"

#include "engine/foundation/services/ZelMessages.h"
#include "engine/language/procedural/VrcContext.h"
#include "engine/language/procedural/VrcPrintout.h"

TVrcDotProcedure::TVrcDotProcedure(uint16_t AId, const String& AName, const String& ADescription)
    : TVrcBuiltInProcedure(AId, AName, nullptr, {}, ADescription) {
  // The one integer a dot command passes.
  auto parameters = std::make_unique<TKxObjectList<TVrcParameter>>();
  parameters->Add(std::make_unique<TVrcParameter>(u"Value", TZelDataType::GetVelmoPLDataType(zel::ctBigInt), tppIn));
  SetParameters(std::move(parameters));
}

void TVrcDotProcedure::ExecuteStatic(TVrcContext& Context, const TVrcClass*, TVrcValueStack& Stack) {
  TVrcPrintout* printout = Context.Printout();
  if (!printout) throw EZelEngine(zel::err::kNotSupported, {String(u"outside a print job")});
  // An empty stack sets nothing and raises nothing.
  if (Stack.Height() < 1) return;
  const TZelDataType* type = Stack.GetStackDataType(-1);
  const TZelDataValue& value = Stack.GetStackDataValue(-1);
  // A null value sets the margin to 0; any other value is bounded by ClampCoordinate first.
  const int margin = type->IsNull(value) ? 0 : vrc::ClampCoordinate(type->GetInteger(value));
  switch (Id()) {
    case kLeftMargin: printout->SetLeftMargin(margin); break;
    case kTopMargin: printout->SetTopMargin(margin); break;
    case kRightMargin: printout->SetRightMargin(margin); break;
    case kBottomMargin: printout->SetBottomMargin(margin); break;
    // Ids outside 1 to 4 change nothing.
    default: break;
  }
}
