/*
 * Pins down the edge cases of small JSON text helpers and a hash. The two field finders match a
 * key by its text, so their cases turn on where the key stands and what follows it. ScanJsonString
 * decodes one string literal and JsonEscape produces the inside of one, while IsJsonText judges a
 * whole text and LooksLikeJsonValue just the first character after white space.
 */
#include "quorvane/packet_fields.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace ondrel;

namespace {

TEST(PacketFields, FindStringFieldTakesTheFirstKeyWithAStringValue) {
    std::string v;
    EXPECT_FALSE(FindStringField(R"({"a":1,"name":"x"})", "a", v));
    ASSERT_TRUE(FindStringField(R"({"a":1,"name":"x"})", "name", v));
    EXPECT_EQ(v, "x");
    // The "name" inside the array has no colon after it, so the search moves on to the real key
    // and yields "b1". FindIntField, tested below, gives up in the same position.
    ASSERT_TRUE(FindStringField(R"({"list":["name"],"name":"b1"})", "name", v));
    EXPECT_EQ(v, "b1");
    ASSERT_TRUE(FindStringField("{\"data\" :\t\"{\\\"name\\\":\\\"b1\\\"}\"}", "data", v));
    EXPECT_EQ(v, R"({"name":"b1"})");
    EXPECT_FALSE(FindStringField(R"({"name":"unterminated)", "name", v));
}

TEST(PacketFields, FindIntFieldLooksAtTheFirstOccurrenceOnly) {
    std::int32_t v = 0;
    EXPECT_FALSE(FindIntField(R"({"list":["size"],"size":3})", "size", v));
    EXPECT_FALSE(FindIntField(R"({"size":"3"})", "size", v));
    EXPECT_FALSE(FindIntField(R"({"size":99999999999})", "size", v));
    EXPECT_FALSE(FindIntField(R"({"size":-})", "size", v));
    ASSERT_TRUE(FindIntField(R"({"size" : -7})", "size", v));
    EXPECT_EQ(v, -7);
    // The digits are read up to the first character that is not one, so 12.5 gives 12. A value
    // past 2147483647 is refused, not wrapped or clamped.
    ASSERT_TRUE(FindIntField(R"({"size":12.5})", "size", v));
    EXPECT_EQ(v, 12);
    ASSERT_TRUE(FindIntField(R"({"size":2147483647})", "size", v));
    EXPECT_EQ(v, 2147483647);
    EXPECT_FALSE(FindIntField(R"({"size":2147483648})", "size", v));
}

TEST(PacketFields, ScanJsonStringEscapes) {
    struct Case {
        const char* literal;
        bool ok;
        const char* value;
    } cases[] = {
        {R"("\u00e9")", true, "\xC3\xA9"},
        {R"("\u4E2D")", true, "\xE4\xB8\xAD"},
        {R"("\ud83d\ude00")", true, "\xF0\x9F\x98\x80"},  // one code point, four bytes
        {R"("\ud83dx")", true,
         "\xEF\xBF\xBD"
         "x"},  // a lone half is replaced
        {R"("a\/b\\c\"d\b\f\n\r\t")", true, "a/b\\c\"d\b\f\n\r\t"},
        {R"("\x41")", false, ""},
        {R"("\u12")", false, ""},
        {R"("\u12g4")", false, ""},
        {R"("open)", false, ""},
        {R"(x"")", false, ""},
    };
    for (const Case& c : cases) {
        std::string v;
        std::size_t end = 0;
        EXPECT_EQ(ScanJsonString(c.literal, 0, v, end), c.ok) << c.literal;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.literal;
            // On success end is one past the closing quote, which for these cases is the literal's
            // full length.
            EXPECT_EQ(end, std::string(c.literal).size());
        }
    }
}

TEST(PacketFields, JsonEscapeAlwaysGivesAValidJsonString) {
    EXPECT_EQ(JsonEscape("a\tb"), "a\\tb");
    EXPECT_EQ(JsonEscape("q\"\\"), "q\\\"\\\\");
    EXPECT_EQ(JsonEscape(std::string("\x01", 1)), "\\u0001");
    EXPECT_EQ(JsonEscape("中文"), "中文");
    EXPECT_EQ(JsonEscape("a\xFF"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    // Each of the three bytes is replaced on its own, so one encoded surrogate becomes three
    // U+FFFD.
    EXPECT_EQ(JsonEscape("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // an encoded surrogate
    std::string every;
    for (int c = 0; c < 256; ++c) every += static_cast<char>(c);
    const nlohmann::json parsed = nlohmann::json::parse("\"" + JsonEscape(every) + "\"");
    // Bytes from 0x80 up form no valid UTF-8 in this ascending order and come back replaced, so
    // only the 128 ASCII characters can be compared.
    EXPECT_EQ(parsed.get<std::string>().substr(0, 128), every.substr(0, 128));
}

TEST(PacketFields, LooksLikeJsonValueReadsOneCharacter) {
    for (const char* yes : {"  {", " 12", "true", "nonsense", "[", "\"", "-1", "\r\n\t{"})
        EXPECT_TRUE(LooksLikeJsonValue(yes)) << yes;
    // A vertical tab is not JSON white space, so the brace after it is not reached.
    for (const char* no : {"", "   ", "abc", "undefined", "\v{"}) EXPECT_FALSE(LooksLikeJsonValue(no)) << no;
}

TEST(PacketFields, IsJsonTextTakesOnlyAWholeValue) {
    for (const char* yes : {"{}", " [1, \"a\\u0000b\"] ", "-0.5", "\"\\u00e9\"", "null"})
        EXPECT_TRUE(IsJsonText(yes)) << yes;
    // The explicit lengths keep the embedded NULs, which would otherwise end the text early and
    // turn "1\0x" into a valid "1".
    for (const std::string& no : {std::string(), std::string("{} x"), std::string("{\"a\":"), std::string("1\0x", 3),
                                  std::string("{}\0", 3), std::string("\"\0\"", 3), std::string("\"\xff\"")})
        EXPECT_FALSE(IsJsonText(no)) << no;
}

TEST(PacketFields, Fnv1a32Hex) {
    EXPECT_EQ(Fnv1a32Hex(""), "811c9dc5");
    EXPECT_EQ(Fnv1a32Hex("abc"), "1a47e90b");
    // One round by hand: 811c9dc5 xor 61 is 811c9da4, and multiplied by 01000193 modulo 2^32 that
    // is e40c292c.
    EXPECT_EQ(Fnv1a32Hex("a"), "e40c292c");
}

}  // namespace
