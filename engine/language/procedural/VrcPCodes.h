// The machine's p-codes by name: the interpreter runs them, the FOR EACH
// loop reads its where clause in them.
#pragma once

#include <cstdint>

namespace vrc::pcode {

enum : uint16_t {
  pcLiteral = 1,
  pcPushLocal = 2,
  pcPushLocalRef = 3,
  pcPushParameter = 4,
  pcPushParameterRef = 5,
  pcPushModuleVar = 6,
  pcPushModuleVarRef = 7,
  pcStore = 10,
  pcCallUser = 11,
  pcCallBuiltIn = 12,
  pcDotProcedure = 13,
  pcColumn = 14,
  pcChoice = 15,
  pcReturn = 16,
  pcJump = 18,
  pcJumpIfTrue = 19,
  pcJumpIfFalse = 20,
  pcJumpIfTrueKeep = 21,
  pcJumpIfFalseKeep = 22,
  pcForEach = 23,
  pcNextRow = 24,
  pcTry = 25,
  pcEndTry = 26,
  pcPop = 27,
  pcEmptySlot = 28,
  pcResultSlot = 29,
  pcFontDefinition = 30,
  pcSetFont = 31,
  pcSqlText = 32,
  pcSelectInto = 33,
  pcOutput = 34,
  pcLineBreak = 35,
  pcActiveObject = 36,
  pcAdd = 37,
  pcSubtract = 38,
  pcMultiply = 39,
  pcDivide = 40,
  pcAnd = 41,
  pcOr = 42,
  pcNot = 43,
  pcEqual = 44,
  pcLess = 45,
  pcLessOrEqual = 46,
  pcGreater = 47,
  pcGreaterOrEqual = 48,
  pcNotEqual = 49,
  pcLineMarker = 0xEFEF,
};

}  // namespace vrc::pcode
