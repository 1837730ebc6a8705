// Relations from both sides. The input as a document expression: when the engine's evaluator accepts it, it
// is translated as the relation phase translates it (a top-level "?:" split into IF/ELSE lines) and handed to
// the host, which must take every line the engine writes from an expression it accepts. The input as relation
// lines: handed to the host as they stand and, when the host takes them, run by a regeneration of the part.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "brimlet/core/relation_syntax.h"
#include "brimlet/core/relations.h"
#include "common/expr.h"
#include "common/pro_str.h"
#include "platform/simhost/simhost.h"
#include "platform/toolkit/pro_toolkit.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Part {
    ProMdl model = nullptr;
    ProRelset relset{};
};

std::u16string W(const std::string& s) {
    std::u16string out;
    TryUtf8ToWstring(s, &out);
    return out;
}

void AddDouble(ProModelitem* owner, const char* name, double v) {
    ProParamvalue value;
    ProToolkitParamvalueSet(&value, PRO_PARAM_DOUBLE, &v);
    ProParameter p{};
    ProParameterWithUnitsCreate(owner, W(name).c_str(), &value, nullptr, &p);
}

void SetDouble(ProModelitem* owner, const char* name, double v) {
    ProParameter p{};
    if (ProParameterInit(owner, W(name).c_str(), &p) != PRO_TK_NO_ERROR) return;
    ProParamvalue value;
    ProToolkitParamvalueSet(&value, PRO_PARAM_DOUBLE, &v);
    ProParameterValueWithUnitsSet(&p, &value, nullptr);
}

// A part of the millimetre template with the parameters W, H, N and OUT and a relation set of its own.
Part& ThePart() {
    static Part part = [] {
        Part p;
        const std::string root = fuzzsupport::ScratchRoot();
        simhost::Start();
        const std::string templates = simhost::InstallTemplates(root + "/host");
        const std::string path = root + "/rel.prt";
        std::filesystem::copy_file(templates + "mmns_part_solid.prt", path,
                                   std::filesystem::copy_options::overwrite_existing);
        fuzzsupport::Require(ProMdlnameRetrieve(W(path).c_str(), PRO_MDLFILE_PART, &p.model) == PRO_TK_NO_ERROR,
                             "the part does not open");
        ProModelitem owner{};
        ProMdlToModelitem(p.model, &owner);
        for (const char* name : {"W", "H", "N", "OUT"}) AddDouble(&owner, name, 1.0);
        fuzzsupport::Require(ProRelsetCreate(&owner, &p.relset) == PRO_TK_NO_ERROR, "no relation set");
        return p;
    }();
    return part;
}

void ResetParameters(Part& part) {
    ProModelitem owner{};
    ProMdlToModelitem(part.model, &owner);
    SetDouble(&owner, "W", 40.0);
    SetDouble(&owner, "H", -2.5);
    SetDouble(&owner, "N", 3.0);
    SetDouble(&owner, "OUT", 0.0);
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size() && lines.size() < 64) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// The lines the relation phase writes for "OUT = expression", or false when it gives the expression up.
bool EngineLines(const std::string& expression, std::vector<std::string>* lines) {
    zelto::ParamEnv env;
    zelto::ParamEnvSetNumber(env, "w", 40.0);
    zelto::ParamEnvSetNumber(env, "h", -2.5);
    zelto::ParamEnvSetNumber(env, "n", 3.0);
    if (zelto::EvaluateExpression(expression, &env).kind != zelto::ExprErrorKind::ok) return false;
    const RelationNameMap names = {{"w", "W"}, {"h", "H"}, {"n", "N"}};
    std::string cond, thenPart, elsePart, c, t, e, err;
    if (SplitTernary(expression, &cond, &thenPart, &elsePart)) {
        if (!TranslateDslExpressionToRelation(cond, names, &c, &err) ||
            !TranslateDslExpressionToRelation(thenPart, names, &t, &err) ||
            !TranslateDslExpressionToRelation(elsePart, names, &e, &err))
            return false;
        *lines = {"IF " + c, "OUT = " + FormatScaledExpression(1.0, t), "ELSE",
                  "OUT = " + FormatScaledExpression(1.0, e), "ENDIF"};
        return true;
    }
    if (!TranslateDslExpressionToRelation(expression, names, &t, &err)) return false;
    *lines = {"OUT = " + FormatScaledExpression(1.0, t)};
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ThePart();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Part& part = ThePart();

    std::vector<std::string> lines;
    if (EngineLines(text, &lines)) {
        const ProError st = SetRelsetRelations(&part.relset, lines);
        std::string all;
        for (const std::string& l : lines) all += l + "\n";
        fuzzsupport::Require(
            st == PRO_TK_NO_ERROR, "the host refuses the relation the engine wrote",
            "expression: " + text + "\nlines:\n" + all + "host: " + simhost::RelationError(part.model));
        ResetParameters(part);
        ProSolidRegenerate(static_cast<ProSolid>(part.model), PRO_REGEN_NO_RESOLVE_MODE);
    }

    if (SetRelsetRelations(&part.relset, SplitLines(text)) == PRO_TK_NO_ERROR) {
        ResetParameters(part);
        ProRelsetRegenerate(&part.relset);
        ProSolidRegenerate(static_cast<ProSolid>(part.model), PRO_REGEN_NO_RESOLVE_MODE);
    }
    SetRelsetRelations(&part.relset, {});
    fuzzsupport::EndOfInput();
    return 0;
}
