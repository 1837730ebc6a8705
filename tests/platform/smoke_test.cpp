/*
 * Pins host characters to two bytes and the three fixed text buffers to their lengths in
 * characters.
 */
#include "platform/toolkit/pro_types.h"

#include <gtest/gtest.h>

TEST(ToolkitTypes, HostCharacterIsSixteenBits) {
    static_assert(sizeof(ProCharType) == 2, "host strings are UTF-16 code units");
    EXPECT_EQ(sizeof(ProName) / sizeof(ProCharType), 32u);
    EXPECT_EQ(sizeof(ProMdlName) / sizeof(ProCharType), 362u);
    EXPECT_EQ(sizeof(ProPath) / sizeof(ProCharType), 260u);
}
