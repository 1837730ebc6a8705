/*
 * Checks that a parsed JSON document is classed by which root members it holds and their JSON
 * types, while its version number adds a remark to the reason without deciding the kind. One table
 * pairs documents with the expected kind and the exact reason text. The other tests cover the
 * capped list of root keys, the version reader and the printable names of the kinds. The tests
 * share no mutable state, so their order does not matter.
 */
#include "brimlet/core/format_detect.h"

#include <gtest/gtest.h>

using nlohmann::json;
using namespace zelto;

namespace {

struct FormatCase {
    const char* document;
    DocumentFormat kind;
    const char* reason;  // exact expected reason text
};

// A member counts when its JSON type fits too: an object under bodies is no v2 mark, and with
// sequences as an object the partList array decides. Array sequences win over partList, and bodies
// over docType. Fractions are cut in the remark, so 1.9 reads as 1 and 7.5 as 7, while the string
// "2" reads as no version and raises no remark.
const FormatCase kCases[] = {
    {R"({"version": 2, "bodies": []})", kDocumentV2Part, ""},
    {R"({"bodies": {}})", kDocumentUnknown,
     "既不是 v1（没有 sequences[] / partList[]）也不是 v2（没有 bodies[]，也不是 docType==assembly / "
     "parts[]+components[] 的 v2 装配）。version=0，根键是：bodies"},
    {R"({"sequences": [], "bodies": []})", kDocumentUnknown,
     "文档同时含 v1 的 sequences[] 与 v2 的 bodies[]，无法判定格式（version=0）—— 拒收，请上游确认发的是哪一代"},
    {R"({"partList": [], "bodies": [], "version": 3})", kDocumentUnknown,
     "文档同时含 v1 的 partList[] 与 v2 的 bodies[]，无法判定格式（version=3）—— 拒收，请上游确认发的是哪一代"},
    {R"({"sequences": [], "partList": []})", kDocumentV1Part, ""},
    {R"({"partList": [{}]})", kDocumentV1Assembly, ""},
    {R"({"sequences": {}, "partList": []})", kDocumentV1Assembly, ""},
    {R"({"docType": "assembly"})", kDocumentV2Assembly, ""},
    {R"({"parts": [], "components": []})", kDocumentV2Assembly, ""},
    {R"({"parts": [], "components": {}, "version": 2})", kDocumentUnknown,
     "既不是 v1（没有 sequences[] / partList[]）也不是 v2（没有 bodies[]，也不是 docType==assembly / "
     "parts[]+components[] 的 v2 装配）。version=2，根键是：components, parts, version"},
    {R"({"docType": "assembly", "bodies": []})", kDocumentV2Part, ""},
    {R"({"version": 1.9, "bodies": []})", kDocumentV2Part,
     "文档写着 version=1，结构却是 v2 的 bodies[] —— 以结构为准按 v2 建模"},
    {R"({"version": 1, "docType": "assembly"})", kDocumentV2Assembly,
     "文档写着 version=1，结构却是 v2 的 bodies[] —— 以结构为准按 v2 建模"},
    {R"({"version": "2", "sequences": []})", kDocumentV1Part, ""},
    {R"({"version": 2, "sequences": []})", kDocumentV1Part,
     "文档写着 version=2，结构却是 v1 的 sequences[] —— 以结构为准按 v1 建模"},
    {R"({"version": 7.5, "partList": []})", kDocumentV1Assembly,
     "文档写着 version=7，结构却是 v1 的 partList[] —— 以结构为准按 v1 建模"},
    {R"({"version": 1, "sequences": []})", kDocumentV1Part, ""},
    {R"([{"bodies": []}])", kDocumentUnknown, "文档根不是 JSON 对象"},
    {R"("bodies")", kDocumentUnknown, "文档根不是 JSON 对象"},
};

}  // namespace

TEST(DocumentFormat, DecidesByStructureWithTheReasonTexts) {
    for (const FormatCase& c : kCases) {
        SCOPED_TRACE(c.document);
        json doc = json::parse(c.document);
        // The preset text makes the cases with an empty reason prove that the string is
        // overwritten, not just left alone.
        std::string reason = "left over";
        EXPECT_EQ(DetectDocumentFormat(doc, &reason), c.kind);
        EXPECT_EQ(reason, c.reason);
        // Without a reason string the kind is the same.
        EXPECT_EQ(DetectDocumentFormat(doc, nullptr), c.kind);
    }
}

// The names go in unsorted because nlohmann::json keeps object keys in sorted order; of the
// thirteen, m sorts last and is the one the ellipsis replaces.
TEST(DocumentFormat, RootKeysStopAfterTwelveNamesWithAnEllipsis) {
    json doc = json::object();
    const char* names[] = {"m", "a", "l", "b", "k", "c", "j", "d", "i", "e", "h", "f", "g"};
    for (const char* n : names) doc[n] = 1;
    EXPECT_EQ(RootKeysText(doc), "a, b, c, d, e, f, g, h, i, j, k, l, \u2026");

    std::string reason;
    EXPECT_EQ(DetectDocumentFormat(doc, &reason), kDocumentUnknown);
    EXPECT_NE(reason.find("根键是：a, b, c, d, e, f, g, h, i, j, k, l, \u2026"), std::string::npos) << reason;

    // Exactly twelve keys are left, so the list is whole and has no ellipsis.
    doc.erase("m");
    EXPECT_EQ(RootKeysText(doc), "a, b, c, d, e, f, g, h, i, j, k, l");
    EXPECT_EQ(RootKeysText(json::object()), "");
}

// If a key were used as a printf format, %s and %n would reach for arguments that were not passed;
// the key must come out unchanged.
TEST(DocumentFormat, KeyNamesFromTheDocumentAreTextNotFormat) {
    json doc = {{"%s%n%d", 1}};
    std::string reason;
    EXPECT_EQ(DetectDocumentFormat(doc, &reason), kDocumentUnknown);
    EXPECT_NE(reason.find("根键是：%s%n%d"), std::string::npos) << reason;
}

// Fractions are cut toward zero, so -2.7 gives -2, and numbers beyond int stop at its limits
// instead of wrapping. A boolean, null, absent member or non-object root gives 0.
TEST(DocumentFormat, VersionReadsNumbersOnlyAndSaturates) {
    struct {
        json doc;
        int version;
    } cases[] = {
        {json::parse(R"({"version": 3})"), 3},
        {json::parse(R"({"version": -2.7})"), -2},
        {json::parse(R"({"version": 18446744073709551615})"), 2147483647},
        {json::parse(R"({"version": 1e300})"), 2147483647},
        {json::parse(R"({"version": -1e300})"), -2147483647 - 1},
        {json::parse(R"({"version": true})"), 0},
        {json::parse(R"({"version": null})"), 0},
        {json::parse(R"({})"), 0},
        {json::parse(R"([2])"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc.dump());
        EXPECT_EQ(ReadDocumentVersion(c.doc), c.version);
    }
}

// Raw integers tie each name to its number; values on either side of the range fall back to
// unknown.
TEST(DocumentFormat, NamesOfKinds) {
    EXPECT_STREQ(DocumentFormatName(0), "unknown");
    EXPECT_STREQ(DocumentFormatName(1), "v1-part");
    EXPECT_STREQ(DocumentFormatName(2), "v1-assembly");
    EXPECT_STREQ(DocumentFormatName(3), "v2");
    EXPECT_STREQ(DocumentFormatName(4), "v2-assembly");
    EXPECT_STREQ(DocumentFormatName(5), "unknown");
    EXPECT_STREQ(DocumentFormatName(-1), "unknown");
}
