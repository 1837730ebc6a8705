// The legacy engine's small services: safe names, host text limits, decimals, the report writer, the log.
#include <gtest/gtest.h>

#include "legacy_v1/v1_report.h"
#include "legacy_v1/v1_util.h"
#include "tests/legacy_v1/legacy_test_support.h"

namespace {

using legacytest::LegacyTest;
using nlohmann::json;

// Each Chinese character takes 3 bytes in UTF-8. Five pairs are 30 bytes and fit; one more
// character makes 33, and a cut at byte 31 would split it, so the whole character is dropped and
// 30 bytes remain.
TEST(V1SanitiseName, UnsafeBytesBecomeUnderscoresWithinThirtyOneBytes) {
    const std::string chinese = "零件";  // 6 bytes
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a.b c", "a_b_c"},
        {"", "unnamed"},
        {"x/y\\z:w", "x_y_z_w"},
        {"零件-1_a", "零件-1_a"},
        {std::string(40, 'a'), std::string(31, 'a')},
        {chinese + chinese + chinese + chinese + chinese, chinese + chinese + chinese + chinese + chinese},
        {chinese + chinese + chinese + chinese + chinese + "零", chinese + chinese + chinese + chinese + chinese},
    };
    for (const Case& c : cases) EXPECT_EQ(V1SanitiseName(c.in), c.out) << c.in;
}

// A path that is too long or empty is refused, since a shortened path would point elsewhere, while
// a long name is cut without an error.
TEST(V1HostText, PathsUpTo361UnitsAndNamesCutTo31) {
    ProCharType buffer[PRO_MDLNAME_SIZE];
    EXPECT_TRUE(V1ToWidePath(std::string(361, 'p'), buffer));
    EXPECT_FALSE(V1ToWidePath(std::string(362, 'p'), buffer));
    EXPECT_FALSE(V1ToWidePath("", buffer));
    ProCharType name[PRO_NAME_SIZE];
    V1ToWideName(std::string(40, 'n'), name);
    EXPECT_EQ(std::u16string(name), std::u16string(31, u'n'));
}

// Two decimals is the least given, even for 12; -1 means no number of decimals tried shows the
// value, as for 1/3.
TEST(V1DecimalsFor, FewestDecimalsThatShowTheValue) {
    EXPECT_EQ(V1DecimalsFor(12.5), 2);
    EXPECT_EQ(V1DecimalsFor(12), 2);
    EXPECT_EQ(V1DecimalsFor(0.125), 3);
    EXPECT_EQ(V1DecimalsFor(1.0 / 3), -1);
}

TEST_F(LegacyTest, ReportReplacesInvalidUtf8AndWritesChineseUnescaped) {
    g_v1ReportPath = dir_ + "/r.report.json";
    // The literal is split because a hex escape would otherwise take in the following b as another
    // digit.
    g_v1Report = {{"name", "零件"},
                  {"bad", std::string("a\xff"
                                      "b")}};
    V1WriteReport();
    const std::string text = legacytest::ReadText(g_v1ReportPath);
    EXPECT_NE(text.find("零件"), std::string::npos);
    // The bad byte becomes U+FFFD, three bytes in UTF-8, and its neighbours survive.
    EXPECT_EQ(json::parse(text)["bad"],
              "a\xEF\xBF\xBD"
              "b");
}

TEST_F(LegacyTest, LogLiesInsideThePluginFolderNamedByTheDate) {
    win32sim::SetVirtualClock(1772668799500LL);  // 2026-03-04 23:59:59.500
    V1Log("[req] 第一行 %d", 1);
    // Moves the clock past midnight to 00:00:01.000. The second line still goes into the first
    // day's file, so the file name does not follow the date change.
    win32sim::AdvanceVirtualClock(1500);
    V1Log("[req] 过了午夜");
    // Restored before the checks, so later tests do not inherit the virtual clock.
    win32sim::UseRealClock();
    const std::string text = legacytest::ReadText(dir_ + "/plugin/logs/Tarnwick-20260304.log");
    EXPECT_EQ(text, "23:59:59.500 [req] 第一行 1\r\n00:00:01.000 [req] 过了午夜\r\n");
    EXPECT_FALSE(legacytest::fs::exists(dir_ + "/plugin/logs/Tarnwick-20260305.log"));
    EXPECT_FALSE(legacytest::fs::exists(dir_ + "/logs"));
}

}  // namespace
