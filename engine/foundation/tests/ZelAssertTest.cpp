#include "engine/foundation/services/ZelAssert.h"

#include <gtest/gtest.h>

#include "engine/foundation/KxUtils.h"

#ifndef NDEBUG

TEST(ZelAssertDeathTest, FalseConditionAbortsNamingItFileAndLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int evaluated = 0;
  ZEL_ASSERT(++evaluated == 1);  // a true condition passes, evaluated once
  EXPECT_EQ(evaluated, 1);
  EXPECT_DEATH(ZEL_ASSERT(evaluated + 1 == 3), R"(Assertion failed: evaluated \+ 1 == 3 \(.*ZelAssertTest\.cpp:[0-9]+\))");
}

TEST(ZelAssertDeathTest, LeavingACriticalSectionThisThreadDoesNotHoldAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TKxCriticalSection cs;
  EXPECT_DEATH(cs.Leave(), "IsHeldByThisThread");
}

#else

TEST(ZelAssert, ReleaseBuildsDoNotEvaluateTheCondition) {
  int evaluated = 0;
  ZEL_ASSERT(++evaluated == 5);
  EXPECT_EQ(evaluated, 0);
}

#endif
