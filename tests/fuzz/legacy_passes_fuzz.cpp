// The legacy engine's rewrite passes over a v1 part document, as a build runs them before its first node:
// input that is JSON within the engine's nesting bound goes through every pass, then the document and the
// report are serialised as the engine writes them. No pass may throw, crash or leak on any document.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "common/json_util.h"
#include "legacy_v1/v1_builders.h"
#include "legacy_v1/v1_log.h"
#include "legacy_v1/v1_report.h"
#include "legacy_v1/v1_state.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::ScratchRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static unsigned inputs = 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (zelto::JsonTextNestingDepth(text) > zelto::kMaxJsonNesting) return 0;
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) return 0;

    V1ResetState();
    V1RunRewritePasses(document);
    (void)document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    (void)V1ReportText(g_v1Report);
    V1ResetState();

    // The engine's log grows with every input; it starts afresh now and then.
    if (++inputs % 4096 == 0) {
        V1CloseLog();
        std::error_code ec;
        std::filesystem::remove_all(fuzzsupport::ScratchRoot() + "/logs", ec);
    }
    fuzzsupport::EndOfInput();
    return 0;
}
