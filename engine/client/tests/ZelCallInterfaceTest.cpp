#include <gtest/gtest.h>

#include "engine/client/ZelCallInterface.h"

TEST(ZelCallInterfaceBuild, Links) { EXPECT_EQ(ZelGetVersion(), 8102); }
