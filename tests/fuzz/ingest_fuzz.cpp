// Document ingest as a received document meets it: the nesting bound and the parse of the request's text,
// format detection, the repair passes and the reader (parameters solved, ids indexed), the unit binding with
// its sketch normalisation, then every numeric field of every node through the typed readers and every
// "=expr" text through the evaluator. Text that fails to parse is handed to the evaluator as an expression.
// Invariants besides "no crash, no leak, no undefined behaviour, no exception": a parse error's message and
// every document warning reach JSON once made valid UTF-8, and a numeric field read as a value is usable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brimlet/core/export_common.h"
#include "brimlet/core/export_util.h"
#include "brimlet/core/format_detect.h"
#include "brimlet/core/unit_binding.h"
#include "brimlet/core/v2_ingest.h"
#include "common/json_util.h"
#include "common/obs_store.h"
#include "common/pro_str.h"
#include "common/v2_doc.h"
#include "common/v2_numeric.h"
#include "quorvane/engine_init.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using nlohmann::json;
using zelto::V2Document;

// Serialises as the reply does after its texts are made valid UTF-8; must never throw.
void RequireReplyText(const std::string& text) {
    const std::string valid = ValidUtf8(text);
    try {
        (void)json(valid).dump();
    } catch (const json::exception& e) {
        fuzzsupport::Require(false, "a text made valid still does not serialise", e.what());
    }
}

void ReadAllFields(V2Document& doc, const json& node, const std::string& label, int depth) {
    if (depth > 8) return;
    if (node.is_array()) {
        double p2[2], p3[3], d3[3];
        zelto::ReadPoint2D(doc, node, p2, label);
        zelto::ReadPoint3(doc, node, p3);
        zelto::ReadUnitDirection3(node, d3);
        for (std::size_t i = 0; i < node.size() && i < 64; ++i)
            ReadAllFields(doc, node[i], label + "[" + std::to_string(i) + "]", depth + 1);
        return;
    }
    if (!node.is_object()) return;
    zelto::IsNodeSuppressed(doc, node);
    for (auto it = node.begin(); it != node.end(); ++it) {
        const std::string& key = it.key();
        zelto::ExprValue value;
        if (zelto::ReadNumericField(doc, node, key, &value, label) == zelto::kNumericValue && !value.isBool)
            fuzzsupport::Require(zelto::IsUsableDocumentNumber(value.num), "a numeric field read as unusable value",
                                 label + "." + key);
        double d = 0;
        int32_t n = 0;
        zelto::ReadLength(doc, node, key, &d, label);
        zelto::ReadAngleDeg(doc, node, key, &d, label);
        zelto::ReadParamInt(doc, node, key, &n, label);
        zelto::ReadBoolOr(doc, node, key, false, label);
        std::string expr;
        if (it->is_string() && zelto::SplitExprString(it->get<std::string>(), &expr))
            zelto::EvaluateExpression(expr, &doc.paramValues);
        ReadAllFields(doc, *it, label + "." + key, depth + 1);
    }
}

void IngestDocument(json& document) {
    StripNullMembers(document);
    std::string reason;
    const zelto::DocumentFormat kind = zelto::DetectDocumentFormat(document, &reason);
    RequireReplyText(reason);
    if (kind != zelto::kDocumentV2Part) return;
    std::string error;
    if (!zelto::V2Ingest(document, &error)) {
        RequireReplyText(error);
        return;
    }
    zelto::V2BindModelLengthUnit(nullptr, document);
    V2Document& doc = zelto::g_v2doc;
    if (doc.bodies && doc.bodies->is_array()) {
        for (std::size_t i = 0; i < doc.bodies->size() && i < 256; ++i) {
            const json& node = (*doc.bodies)[i];
            const std::string id = zelto::NodeId(node);
            ReadAllFields(doc, node, id.empty() ? "bodies[" + std::to_string(i) + "]" : id, 0);
        }
    }
    for (const zelto::V2ParamDef& p : doc.parameters) {
        RequireReplyText(p.id);
        RequireReplyText(p.evalError);
    }
    for (const std::string& w : doc.warnings) RequireReplyText(w);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::ScratchRoot();
    ProvideShellServices();
    // No store: every snapshot address the document names is dropped without a connection.
    LoadSnapshotStoreConfig();
    snapshotStoreConfig.enabled = false;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ResetEngineState();
    if (zelto::JsonTextNestingDepth(text) > zelto::kMaxJsonNesting) return 0;
    json document;
    try {
        document = json::parse(text);
    } catch (const json::exception& e) {
        RequireReplyText(std::string("not JSON: ") + e.what());
        zelto::ParamEnv env;
        zelto::ParamEnvSetNumber(env, "w", 40);
        zelto::ParamEnvSetNumber(env, "h", -2.5);
        zelto::ParamEnvSetBool(env, "on", true);
        const zelto::ExprResult r = zelto::EvaluateExpression(text, &env);
        RequireReplyText(r.message);
        fuzzsupport::EndOfInput();
        return 0;
    }
    IngestDocument(document);
    ResetEngineState();
    fuzzsupport::EndOfInput();
    return 0;
}
