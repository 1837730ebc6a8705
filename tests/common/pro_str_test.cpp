/*
 * Checks the conversion of UTF-8 text into UTF-16 fields of fixed capacity and back, the refusals
 * it reports, and the text form of numbers. The fixture-based tests watch two side channels
 * besides the result: the error string handed back to the caller, and the engine log, where a
 * refused field leaves a warning. Strict converters are set against lenient ones that put a
 * replacement character in place of bad input. Number text, matrix copying and UTF-8 repair need
 * no log and are checked by their results alone.
 */
#include "common/pro_str.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "common/engine_log.h"
#include "platform/win32/win32_sim.h"
#include "tests/support/dated_engine_log.h"

namespace {

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Spells out the refusal for 33 needed units against a capacity of 32. The tests append the part
// that quotes the value, so a change of wording has to be made here as well as in the converter.
const std::string kOverflowName33 = "名称 过长：需要 33 个字符（含结尾），但 Pro/TOOLKIT 的该字段固定容量只有 32。";

// The log is pinned to a fixed date and time, and each test gets its own fixture object, so Log()
// can be compared with fixed text.
class ProStrTest : public testing::Test {
protected:
    std::string Log() { return log_.DayFile(); }
    testsupport::DatedEngineLog log_{"pro_str_test", 2026, 1, 2, 3, 4, 5};
};

}  // namespace

TEST_F(ProStrTest, FieldCapacityCountsUtf16UnitsWithTheTerminator) {
    const struct {
        bool (*convert)(const std::string&, ProCharType*, std::string*);
        int capacity;
        const char* label;
    } fields[] = {{Utf8ToProName, PRO_NAME_SIZE, "名称"},
                  {Utf8ToProMdlName, PRO_MDLNAME_SIZE, "模型名"},
                  {Utf8ToProPath, PRO_PATH_SIZE, "路径"}};
    for (const auto& f : fields) {
        // Eight spare units filled with '#' lie behind the field, so a write past the capacity
        // lands in owned memory and can be seen in the refusal check below.
        std::u16string out(f.capacity + 8, u'#');
        std::string err = "untouched";
        // Fits exactly: capacity-1 units of which one is a surrogate pair.
        const std::string fits = Repeat("中", f.capacity - 3) + "\xF0\x9F\x98\x80";
        // With capacity 32 the text is 29 + 2 = 31 units plus the terminator. The pair fills
        // indexes 29 and 30, and the zero sits at 31. The same text takes 29 * 3 + 4 = 91 bytes,
        // so a check that counted bytes would wrongly refuse it.
        ASSERT_TRUE(f.convert(fits, &out[0], &err)) << f.label;
        EXPECT_EQ("untouched", err);
        EXPECT_EQ(0, out[f.capacity - 1]);
        EXPECT_EQ(u'\xD83D', out[f.capacity - 3]);
        EXPECT_EQ(fits, WideCStrToUtf8(out.c_str()));

        std::u16string untouched(f.capacity + 8, u'#');
        const std::string tooLong = fits + "a";
        // One more unit makes capacity + 1 with the terminator, which is the number the message
        // must name.
        EXPECT_FALSE(f.convert(tooLong, &untouched[0], &err));
        EXPECT_EQ(0u, err.find(std::string(f.label) + " 过长：需要 " + std::to_string(f.capacity + 1) + " 个字符"));
        EXPECT_EQ(std::u16string(f.capacity + 8, u'#'), untouched);  // nothing written
        EXPECT_NE(std::string::npos, Log().find("[WARN ] pro_str.cpp:"));
    }
}

TEST_F(ProStrTest, OverflowMessageShowsTheValueWholeUpTo64Bytes) {
    ProName name;
    std::string err;
    // 31 characters and the terminator fill the 32 units of a name; 32 characters need 33 and are
    // refused.
    const std::string n32(32, 'n');
    EXPECT_TRUE(Utf8ToProName(std::string(31, 'n'), name, &err));
    EXPECT_FALSE(Utf8ToProName(n32, name, &err));
    EXPECT_EQ(kOverflowName33 + " 实际值：\"" + n32 + "\"", err);
    EXPECT_NE(std::string::npos, Log().find("  " + err + "\n"));

    const std::string v64(64, 'x'), v65 = std::string(63, 'y') + "中";  // 63 + 3 bytes
    EXPECT_EQ(kOverflowName33 + " 实际值：\"" + v64 + "\"", FormatProStringOverflow("名称", v64, 33, 32));
    // The limit counts bytes: v65 has 66, and the first 64 are the 63 'y' and the lead byte E4 of
    // the last character. The message then switches to its "first 64" wording and ends in an
    // ellipsis.
    EXPECT_EQ(kOverflowName33 + " 实际值前 64 字符：\"" + std::string(63, 'y') + "\xE4" + "…\"",
              FormatProStringOverflow("名称", v65, 33, 32));
    // A null label falls back to a generic word instead of being dereferenced.
    EXPECT_EQ(0u, FormatProStringOverflow(nullptr, "v", 3, 2).find("字符串 过长："));
}

TEST_F(ProStrTest, InvalidUtf8IsRefusedWithTheLabel) {
    ProPath path;
    std::string err;
    // C3 announces a two-byte character, but 28 is a plain '(' and no continuation byte.
    const std::string bad = "\xC3\x28";
    EXPECT_FALSE(Utf8ToProPath(bad, path, &err));
    EXPECT_EQ("路径 不是合法的 UTF-8，无法转换为 Pro/TOOLKIT 宽串", err);
    EXPECT_NE(std::string::npos, Log().find("[WARN ] pro_str.cpp:"));
    EXPECT_FALSE(Utf8ToProWide("ok\xED\xA0\x80", path, PRO_PATH_SIZE, nullptr, &err));  // encoded surrogate
    EXPECT_EQ("字符串 不是合法的 UTF-8，无法转换为 Pro/TOOLKIT 宽串", err);
    // An unusable destination gets an internal error of its own, whatever the text is. The call
    // after it combines zero capacity with a null error pointer, which must be accepted too.
    EXPECT_FALSE(Utf8ToProWide("x", nullptr, 10, "名称", &err));
    EXPECT_EQ("内部错误：目标缓冲区无效", err);
    EXPECT_FALSE(Utf8ToProWide("x", path, 0, "名称", nullptr));

    std::u16string out = u"keep";
    // The strict converter leaves its output as it was on failure, while the lenient one replaces
    // the broken byte and carries on with the '('.
    EXPECT_FALSE(TryUtf8ToWstring(bad, &out));
    EXPECT_EQ(u"keep", out);
    EXPECT_EQ(u"\xFFFD(", Utf8ToWstring(bad));
}

TEST_F(ProStrTest, EmptyTextAndEmbeddedZeros) {
    // Capacity 1 is the smallest usable field: it has room for the terminator, which is all that
    // empty text needs.
    ProCharType one[1] = {u'#'};
    EXPECT_TRUE(Utf8ToProWide("", one, 1, "名称", nullptr));
    EXPECT_EQ(0, one[0]);
    std::u16string out = u"old";
    EXPECT_TRUE(TryUtf8ToWstring("", &out));
    EXPECT_TRUE(out.empty());
    // The explicit length 3 keeps the zero inside the string. The strict converter carries it
    // over; the lenient one ends its result there and returns just "a".
    EXPECT_TRUE(TryUtf8ToWstring(std::string("a\0b", 3), &out));
    EXPECT_EQ(std::u16string(u"a\0b", 3), out);
    EXPECT_EQ(u"a", Utf8ToWstring(std::string("a\0b", 3)));
    EXPECT_EQ("", WideCStrToUtf8(nullptr));
    EXPECT_EQ("", WideCStrToUtf8(u""));
    // A high surrogate without its partner becomes U+FFFD. The literals are split so that 'b' is
    // not read as another digit of the hex escape.
    EXPECT_EQ(
        "a\xEF\xBF\xBD"
        "b",
        WideCStrToUtf8(u"a\xD800"
                       u"b"));
    EXPECT_EQ("", Log());  // none of these is a refusal worth a line
}

TEST(NumberTextTest, ShortestTextReadsBackExactly) {
    const struct {
        double value;
        const char* text;
    } cases[] = {{0.1, "0.1"},
                 {1e6, "1000000"},
                 {1e-5, "0.00001"},
                 {1e20, "1e+20"},
                 {1e-7, "1e-07"},
                 {0.30000000000000004, "0.30000000000000004"},
                 {-0.0, "0"},
                 {0.0, "0"},
                 {123456.5, "123456.5"},
                 {-2.5, "-2.5"},
                 {1e15, "1e+15"},
                 {123456789012345.0, "123456789012345"},
                 {std::numeric_limits<double>::quiet_NaN(), "NaN"},
                 {std::numeric_limits<double>::infinity(), "Infinity"},
                 {-std::numeric_limits<double>::infinity(), "-Infinity"}};
    // The table pins where exponent form takes over: 1e6 and 1e-5 are written out, 1e15 and 1e-7
    // are not. It also pins two-digit exponents, the lost sign of negative zero, and the words for
    // values that are not finite.
    for (const auto& c : cases) EXPECT_EQ(c.text, FormatNumberShortest(c.value)) << c.text;
    for (double v : {1.0 / 3.0, 2.0 / 3.0 * 1e-6, 12345.678901234567, 4.35e-6, 9.999999999999999e14}) {
        const std::string t = FormatNumberShortest(v);
        // Compared with ==, not with a tolerance, because the text must give back the identical
        // double.
        EXPECT_EQ(v, std::strtod(t.c_str(), nullptr)) << t;
    }
}

TEST(NumberTextTest, FixedSixDecimalsAndMatrixCopy) {
    EXPECT_EQ("2.500000", FormatDoubleF(2.5));
    EXPECT_EQ("0.000000", FormatDoubleF(1e-7));
    EXPECT_EQ("-1.000000", FormatDoubleF(-1.0));
    double src[4][4], dst[4][4] = {};
    // Each cell gets a different value, so a transposed copy would show: i = 6 goes to [1][2] as
    // 9.0, while [2][1] holds 13.5.
    for (int i = 0; i < 16; ++i) src[i / 4][i % 4] = i * 1.5;
    CopyMatrix4x4(src, dst);
    EXPECT_EQ(0, std::memcmp(src, dst, sizeof(src)));
}

TEST(ValidUtf8Test, InvalidSequencesBecomeOneReplacementEach) {
    const std::string r = "\xEF\xBF\xBD";
    // The number of replacements follows the broken sequences and not their bytes: two stray
    // continuation bytes give one mark, and so do the four bytes beyond the Unicode range.
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain 块 \xF0\x9F\x99\x82", "plain 块 \xF0\x9F\x99\x82"},  // valid text is kept as it is
        {"a\xFF"
         "b",
         "a" + r + "b"},                                   // a byte that never starts a character
        {"\xE5\x9D", r},                                   // cut inside a character
        {"x\x80\x80y", "x" + r + "y"},                     // stray continuation bytes
        {"\xC0\xAF", r},                                   // overlong '/'
        {"\xED\xA0\x80", r},                               // an encoded surrogate
        {"\xF4\x90\x80\x80", r},                           // beyond U+10FFFF
        {std::string("a\0b", 3), std::string("a\0b", 3)},  // zero bytes are valid UTF-8
    };
    for (const auto& c : cases) {
        const std::string valid = ValidUtf8(c.in);
        EXPECT_EQ(valid, c.out);
        // By default dump() throws on invalid UTF-8, so this confirms the repair with an
        // independent decoder.
        EXPECT_NO_THROW(nlohmann::json(valid).dump());
    }
}
