// Expression evaluator for numeric fields and parameters of v2 documents: one pure call per text, no state.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace zelto {

// A number, or a boolean carried as 1.0 / 0.0. Truth is num != 0.0 (NaN counts as true) for both.
struct ExprValue {
    double num = 0.0;
    bool isBool = false;

    static ExprValue Number(double v) { return ExprValue{v, false}; }
    static ExprValue Bool(bool b) { return ExprValue{b ? 1.0 : 0.0, true}; }
};

enum class ExprErrorKind : std::uint32_t {
    ok = 0,
    parseError = 1,
    nameError = 2,
    arityError = 3,
    domainError = 4,
    typeError = 5,   // reserved, never produced
    cycleError = 6,  // reserved, never produced
};

struct ExprResult {
    ExprErrorKind kind = ExprErrorKind::ok;
    ExprValue value;      // {0.0, false} unless kind is ok
    std::string message;  // empty on success; else the error text with its position suffix
};

// Solved parameter values by id (byte-wise order).
using ParamEnv = std::map<std::string, ExprValue>;

struct ExprFunction {
    const char* name;
    int arity;  // -1: two or more arguments
};

// The 23 built-in functions, in table order; angles are in degrees.
extern const ExprFunction kExprFunctions[23];
// Literals naming the base datum planes and axes in references; reserved as names.
extern const char* const kDatumLiteralNames[6];

// Nesting of operands and calls beyond this is refused as a parseError, so no text can exhaust the stack.
constexpr int kExprMaxNesting = 256;

// Evaluates the bare expression text (no leading "=") against env, which may be null. Never throws.
ExprResult EvaluateExpression(const std::string& text, const ParamEnv* env);

// "ok", "parseError", ... ; "unknown" for any other value.
const char* ExprErrorKindName(ExprErrorKind kind);

// The built-in function of exactly that name, or null.
const ExprFunction* FindBuiltinFunction(const std::string& name);

// True for "pi", "e", a built-in function name or a datum literal (exact, case-sensitive).
bool IsReservedExprName(const std::string& name);

// True for ^[A-Za-z_][A-Za-z0-9_]*$.
bool IsValidParamId(const std::string& name);

void ParamEnvSetNumber(ParamEnv& env, const std::string& name, double v);
void ParamEnvSetBool(ParamEnv& env, const std::string& name, bool b);

}  // namespace zelto
