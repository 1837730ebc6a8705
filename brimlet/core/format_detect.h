// Structural format detection of a parsed modelling document: v1 part, v1 assembly, v2 part, v2 assembly.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace zelto {

// 0 unknown, 1 v1-part, 2 v1-assembly, 3 v2, 4 v2-assembly.
typedef int DocumentFormat;
enum : int {
    kDocumentUnknown = 0,
    kDocumentV1Part = 1,
    kDocumentV1Assembly = 2,
    kDocumentV2Part = 3,
    kDocumentV2Assembly = 4,
};

// The structure decides; `reason` (may be null) is emptied, then holds the refusal for kind 0 or a note when
// "version" contradicts the structure. Never throws for a well-formed value.
DocumentFormat DetectDocumentFormat(const nlohmann::json& document, std::string* reason);

// "unknown", "v1-part", "v1-assembly", "v2", "v2-assembly"; any other value "unknown".
const char* DocumentFormatName(DocumentFormat kind);

// The root "version" when it is a number (truncated toward zero); 0 otherwise.
int ReadDocumentVersion(const nlohmann::json& document);

// Member names in stored (sorted) order joined by ", "; past 12 names, the separator and "…".
std::string RootKeysText(const nlohmann::json& document);

// An assembly document: an object whose "docType" is "assembly", or whose "parts" and "components" are arrays.
bool IsAssemblyDocument(const nlohmann::json& document);

// A request's document as the route hands it on: its text read once, its format decided once.
struct RequestDocument {
    bool parsed = false;
    std::string parseError;  // what makes the text no JSON document, when not parsed
    nlohmann::json value;    // null when not parsed
    DocumentFormat format = kDocumentUnknown;
    std::string formatNote;  // DetectDocumentFormat's reason: the refusal for kind 0, or a note
};

// Parses the text (ParseJsonDocumentText) and detects the format of what it holds; a v2 document that is an
// assembly document (IsAssemblyDocument) is kind 4 also when it holds "bodies".
RequestDocument ReadRequestDocument(const std::string& text);

// The kind a build result names: "v1-part", "v1-assembly", "v2" (parts and assemblies), "" for kind 0.
const char* DocumentKindName(DocumentFormat kind);

}  // namespace zelto
