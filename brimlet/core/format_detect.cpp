/*
 * Decides which generation and kind of modelling document a JSON value is, from the arrays at its
 * root and not from its declared version. ReadRequestDocument is the route from raw text: it
 * parses, has DetectDocumentFormat classify the value, then turns a v2 part into an assembly where
 * IsAssemblyDocument says so. The version number serves only the explanatory text, which is either
 * a refusal or a note on a contradiction. No state is kept between calls.
 */
#include "brimlet/core/format_detect.h"
#include "common/json_util.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace zelto {

namespace {

// The format must take the int first and the string second, since both are passed in that order.
// The first snprintf only measures; the extra byte holds the terminator of the second and is cut
// off again. A formatting error gives an empty string.
std::string FormatReason(const char* format, int version, const char* text) {
    // The texts are fixed; only the version and a fixed or computed name are put in.
    std::string textPart = text ? text : "";
    int needed = std::snprintf(nullptr, 0, format, version, textPart.c_str());
    if (needed < 0) return std::string();
    std::string out(static_cast<std::size_t>(needed) + 1, '\0');
    std::snprintf(&out[0], out.size(), format, version, textPart.c_str());
    out.resize(static_cast<std::size_t>(needed));
    return out;
}

}  // namespace

// A v1 array together with "bodies" is refused as ambiguous. With both v1 arrays present,
// "sequences" wins and the document is a v1 part. "bodies" is tested before the assembly form, so
// a document with both comes out here as a v2 part.
DocumentFormat DetectDocumentFormat(const nlohmann::json& document, std::string* reason) {
    if (reason) reason->clear();
    if (!document.is_object()) {
        if (reason) *reason = "文档根不是 JSON 对象";
        return kDocumentUnknown;
    }
    const bool seq = JsonIsArrayMember(document, "sequences");
    const bool list = JsonIsArrayMember(document, "partList");
    const bool bodies = JsonIsArrayMember(document, "bodies");
    const int version = ReadDocumentVersion(document);

    DocumentFormat kind = kDocumentUnknown;
    if (!seq && !list) {
        if (bodies) {
            kind = kDocumentV2Part;
        } else if (IsAssemblyDocument(document)) {
            kind = kDocumentV2Assembly;
        } else {
            if (reason) {
                *reason = FormatReason(
                    "既不是 v1（没有 sequences[] / partList[]）也不是 v2（没有 bodies[]，也不是 docType==assembly / "
                    "parts[]+components[] 的 v2 装配）。version=%d，根键是：%s",
                    version, RootKeysText(document).c_str());
            }
            return kDocumentUnknown;
        }
    } else {
        const char* v1Key = seq ? "sequences[]" : "partList[]";
        if (bodies) {
            if (reason) {
                // The key name comes first in this text, so it is put together by hand.
                *reason = std::string("文档同时含 v1 的 ") + v1Key +
                          " 与 v2 的 bodies[]，无法判定格式（version=" + std::to_string(version) +
                          "）—— 拒收，请上游确认发的是哪一代";
            }
            return kDocumentUnknown;
        }
        kind = seq ? kDocumentV1Part : kDocumentV1Assembly;
    }

    // Only a contradiction leaves a note: {"version":1,"bodies":[]} is still a v2 part, but with a
    // note. A missing version reads as 0 and matches neither test, so reason stays empty.
    if (reason) {
        if (version == 1 && (kind == kDocumentV2Part || kind == kDocumentV2Assembly)) {
            *reason = "文档写着 version=1，结构却是 v2 的 bodies[] —— 以结构为准按 v2 建模";
        } else if (version >= 2 && (kind == kDocumentV1Part || kind == kDocumentV1Assembly)) {
            *reason = FormatReason("文档写着 version=%d，结构却是 v1 的 %s —— 以结构为准按 v1 建模", version,
                                   kind == kDocumentV1Part ? "sequences[]" : "partList[]");
        }
    }
    return kind;
}

const char* DocumentFormatName(DocumentFormat kind) {
    switch (kind) {
        case kDocumentV1Part: return "v1-part";
        case kDocumentV1Assembly: return "v1-assembly";
        case kDocumentV2Part: return "v2";
        case kDocumentV2Assembly: return "v2-assembly";
        default: return "unknown";
    }
}

int ReadDocumentVersion(const nlohmann::json& document) {
    if (!document.is_object()) return 0;
    auto it = document.find("version");
    if (it == document.end()) return 0;
    const int maxInt = std::numeric_limits<int>::max();
    const int minInt = std::numeric_limits<int>::min();
    // Unsigned is tested first because is_number_integer is true for unsigned values too; a value
    // above the int64 range would otherwise wrap to a negative one. Both integer branches clamp to
    // the int range.
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        return v > static_cast<std::uint64_t>(maxInt) ? maxInt : static_cast<int>(v);
    }
    if (it->is_number_integer()) {
        auto v = it->get<std::int64_t>();
        if (v > maxInt) return maxInt;
        if (v < minInt) return minInt;
        return static_cast<int>(v);
    }
    if (it->is_number_float()) {
        // Out-of-range values saturate instead of overflowing the conversion.
        double v = std::trunc(it->get<double>());
        if (std::isnan(v)) return 0;
        if (v >= static_cast<double>(maxInt)) return maxInt;
        if (v <= static_cast<double>(minInt)) return minInt;
        return static_cast<int>(v);
    }
    return 0;
}

std::string RootKeysText(const nlohmann::json& document) {
    std::string out;
    if (!document.is_object()) return out;
    int count = 0;
    for (auto it = document.begin(); it != document.end(); ++it) {
        // Checked before a name is added, so exactly 12 names print in full and the mark appears
        // only when a 13th exists.
        if (count == 12) {
            out += ", \u2026";
            break;
        }
        if (count > 0) out += ", ";
        out += it.key();
        ++count;
    }
    return out;
}

bool IsAssemblyDocument(const nlohmann::json& document) {
    if (!document.is_object()) return false;
    auto docType = document.find("docType");
    // Another docType does not rule an assembly out; the test then falls through to the two
    // arrays.
    if (docType != document.end() && docType->is_string() && docType->get<std::string>() == "assembly") return true;
    return JsonIsArrayMember(document, "parts") && JsonIsArrayMember(document, "components");
}

// When parsing fails, the format stays unknown, the value null and formatNote empty; only
// parseError is filled. A parsed document can still be of unknown format, with the refusal in
// formatNote, so callers need to look at both.
RequestDocument ReadRequestDocument(const std::string& text) {
    RequestDocument document;
    ParsedJsonText parsed = ParseJsonDocumentText(text);
    if (!parsed.ok) {
        document.parseError = std::move(parsed.error);
        return document;
    }
    document.parsed = true;
    document.value = std::move(parsed.value);
    document.format = DetectDocumentFormat(document.value, &document.formatNote);
    // An assembly document is built as one even when it also holds "bodies" of its own.
    if (document.format == kDocumentV2Part && IsAssemblyDocument(document.value)) document.format = kDocumentV2Assembly;
    return document;
}

// Unlike DocumentFormatName, this gives both v2 kinds one name and an unknown kind an empty
// string, so the two are not interchangeable.
const char* DocumentKindName(DocumentFormat kind) {
    switch (kind) {
        case kDocumentV1Part: return "v1-part";
        case kDocumentV1Assembly: return "v1-assembly";
        case kDocumentV2Part:
        case kDocumentV2Assembly: return "v2";
        default: return "";
    }
}

}  // namespace zelto
