// Dot procedures: the margin setters print jobs call with a dot command
// (".ml 200"). Each takes one integer and sets one margin of the printout of
// the job being printed, which the job's context carries.
#pragma once

#include "engine/language/procedural/VrcLibrary.h"

class TVrcDotProcedure : public TVrcBuiltInProcedure {
 public:
  // The margin each id sets.
  enum : uint16_t { kLeftMargin = 1, kTopMargin = 2, kRightMargin = 3, kBottomMargin = 4 };

  TVrcDotProcedure(uint16_t AId, const String& AName, const String& ADescription);

  // Sets the margin from the integer on top of the stack. Outside a job
  // there is no printout: engine error 187.
  void ExecuteStatic(TVrcContext& Context, const TVrcClass* Class, TVrcValueStack& Stack) override;
};
