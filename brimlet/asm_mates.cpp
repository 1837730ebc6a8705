// The mates step of the assembly build. Mates are not turned into host constraints in this release: every
// mate is recorded as skipped in the receipt with its reason, and its components stay at their matrices.
#include "brimlet/asm_export.h"
#include "common/engine_log.h"

using nlohmann::json;

void ApplyAssemblyMates(AsmMateContext&, const json& asmDoc, json& receipt) {
    receipt = json{{"total", 0}, {"applied", 0}, {"reverted", 0}, {"skipped", 0}, {"items", json::array()}};
    const json* mates = asmDoc.is_object() && asmDoc.contains("mates") ? &asmDoc["mates"] : nullptr;
    if (!mates || !mates->is_array() || mates->empty()) return;
    for (const json& mate : *mates) {
        const std::string id = mate.is_object() && mate.contains("id") && mate["id"].is_string() ? mate["id"].get<std::string>() : "?";
        const std::string name = mate.is_object() && mate.contains("constraintName") && mate["constraintName"].is_string()
                                     ? mate["constraintName"].get<std::string>()
                                     : "";
        receipt["items"].push_back(json{{"id", id},
                                        {"constraintName", name},
                                        {"status", "skipped"},
                                        {"why", "本版本未把 mates 落成 Creo 约束 —— 实例按 matrix 放置"}});
    }
    const int total = static_cast<int>(mates->size());
    receipt["total"] = total;
    receipt["skipped"] = total;
    AddAsmWarning("mates", StringPrintf("装配带 %d 条 mates —— 本版本未落成 Creo 约束，实例全部按 matrix 放置", total), false);
}

void ApplyFixedComponents(AsmMateContext&, const std::set<std::string>&, json& receipt) {
    if (!receipt.is_object()) receipt = json::object();
    receipt["fixedTried"] = 0;
}

int VerifyPlacementsAfterRegen(AsmMateContext&, json&) { return 0; }
