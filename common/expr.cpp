/*
 * Evaluates the text of an arithmetic or logical expression in a single pass, without building a
 * tree. ExprParser holds one token of lookahead, and its recursive methods compute values while
 * they read; precedence comes from the call chain, from ParseConditional as the loosest to
 * ParsePrimary as the tightest. Operands whose value is not needed are still parsed, but with
 * domain checks muted. A failure is thrown as ExprFailure and becomes a result in
 * EvaluateExpression. The function table serves both the parser and the check for reserved names.
 */
#include "common/expr.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "platform/math_constants.h"

namespace zelto {

// An arity of -1 means two or more arguments. A new function needs the array size raised here and
// its own branch in Compute, whose last line treats whatever name is left as hypot.
const ExprFunction kExprFunctions[23] = {
    {"sin", 1},  {"cos", 1},  {"tan", 1},  {"asin", 1},  {"acos", 1},  {"atan", 1},  {"atan2", 2}, {"abs", 1},
    {"sign", 1}, {"min", -1}, {"max", -1}, {"clamp", 3}, {"floor", 1}, {"ceil", 1},  {"round", 1}, {"trunc", 1},
    {"mod", 2},  {"sqrt", 1}, {"pow", 2},  {"exp", 1},   {"ln", 1},    {"log10", 1}, {"hypot", 2},
};

// The parser gives these names no meaning of its own; they are listed so that IsReservedExprName
// can report them as taken.
const char* const kDatumLiteralNames[6] = {"xoy_plane", "yoz_plane", "zox_plane", "x_axis", "y_axis", "z_axis"};

namespace {
constexpr double kE = 2.718281828459045;

enum class ExprTokenKind {
    End,
    Number,
    Ident,
    Plus,
    Minus,
    Star,
    Slash,
    Percent,
    Caret,
    LParen,
    RParen,
    Comma,
    Less,
    LessEq,
    Greater,
    GreaterEq,
    EqEq,
    NotEq,
    AndAnd,
    OrOr,
    Not,
    Question,
    Colon,
    Unknown,
};

// number is filled for Number tokens only, text for Ident and Unknown only. pos is the byte offset
// of the token after leading blanks, and ends up in error messages.
struct ExprToken {
    ExprTokenKind kind = ExprTokenKind::End;
    double number = 0.0;
    std::string text;
    size_t pos = 0;
};

// Thrown inside one evaluation only; EvaluateExpression turns it into the result.
struct ExprFailure {
    ExprErrorKind kind;
    std::string text;
};

// Zero is false and everything else is true, including negative numbers and NaN.
bool Truthy(const ExprValue& v) { return v.num != 0.0; }

// The cast matters: passing a negative char, such as a byte of UTF-8 text, to the ctype functions
// is undefined.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string QuotedText(const std::string& s) { return "\"" + s + "\""; }

class ExprParser {
public:
    // Reads the first token at once, so each parse method can rely on tok_ being the next unread
    // token. The text is held by reference and must outlive the parser.
    ExprParser(const std::string& text, const ParamEnv* env) : text_(text), env_(env) { Next(); }

    ExprValue ParseExpression() {
        ExprValue v = ParseConditional();
        // Without this test "1 2" would quietly evaluate to 1.
        if (tok_.kind != ExprTokenKind::End) Fail(ExprErrorKind::parseError, "表达式末尾有多余内容");
        return v;
    }

    size_t Position() const { return tok_.pos; }

private:
    // Raises the nesting depth for one nested operand or call; refuses what would go past the bound.
    class Nest {
    public:
        explicit Nest(ExprParser& p) : p_(p) {
            // Bounds the recursion, and so the call stack, for input such as a long run of "(". A
            // depth equal to the bound is still accepted. If this throws, the destructor does not
            // run, but the whole evaluation ends with it.
            if (++p_.depth_ > kExprMaxNesting) {
                p_.Fail(ExprErrorKind::parseError,
                        "表达式嵌套超过 " + std::to_string(kExprMaxNesting) + " 层 —— 不再往下解析");
            }
        }
        ~Nest() { --p_.depth_; }
        Nest(const Nest&) = delete;
        Nest& operator=(const Nest&) = delete;

    private:
        ExprParser& p_;
    };

    // Raises skipDepth while an operand whose value is discarded is read.
    class Skip {
    public:
        Skip(ExprParser& p, bool active) : p_(p), active_(active) {
            // A counter rather than a flag, because skipped operands nest: leaving an inner one
            // must not end the muting of the outer one.
            if (active_) ++p_.skipDepth_;
        }
        ~Skip() {
            if (active_) --p_.skipDepth_;
        }
        Skip(const Skip&) = delete;
        Skip& operator=(const Skip&) = delete;

    private:
        ExprParser& p_;
        bool active_;
    };

    // Being noreturn, it lets ParsePrimary end its failing cases without a return or break.
    [[noreturn]] void Fail(ExprErrorKind kind, const std::string& text) { throw ExprFailure{kind, text}; }

    bool Skipping() const { return skipDepth_ > 0; }

    void Next() {
        while (off_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[off_]))) ++off_;
        tok_ = ExprToken();
        tok_.pos = off_;
        if (off_ >= text_.size()) {
            tok_.kind = ExprTokenKind::End;
            return;
        }
        const char c = text_[off_];
        const bool hasNext = off_ + 1 < text_.size();
        const char n = hasNext ? text_[off_ + 1] : '\0';
        // A dot starts a number only when a digit follows, so ".5" is a number and a lone "." is
        // not. A sign is never part of the token; ParseUnary handles it.
        if (IsDigit(c) || (c == '.' && hasNext && IsDigit(n))) {
            const char* begin = text_.c_str() + off_;
            char* end = nullptr;
            tok_.kind = ExprTokenKind::Number;
            // strtod decides how far the number reaches: "1e3" is one token worth 1000, while "2e"
            // yields 2 followed by the name e.
            tok_.number = std::strtod(begin, &end);
            off_ += static_cast<size_t>(end - begin);
            return;
        }
        if (IsIdentStart(c)) {
            size_t e = off_ + 1;
            while (e < text_.size() && IsIdentChar(text_[e])) ++e;
            tok_.kind = ExprTokenKind::Ident;
            tok_.text = text_.substr(off_, e - off_);
            off_ = e;
            return;
        }
        if (hasNext) {
            struct Pair {
                char a, b;
                ExprTokenKind kind;
            };
            static const Pair kPairs[] = {
                {'<', '=', ExprTokenKind::LessEq}, {'>', '=', ExprTokenKind::GreaterEq},
                {'=', '=', ExprTokenKind::EqEq},   {'!', '=', ExprTokenKind::NotEq},
                {'&', '&', ExprTokenKind::AndAnd}, {'|', '|', ExprTokenKind::OrOr},
            };
            // Pairs are tried before single characters, otherwise "<=" would be read as "<" and a
            // stray "=". A single "=", "&" or "|" has no meaning and becomes Unknown.
            for (const Pair& p : kPairs) {
                if (c == p.a && n == p.b) {
                    tok_.kind = p.kind;
                    off_ += 2;
                    return;
                }
            }
        }
        ExprTokenKind kind = ExprTokenKind::Unknown;
        switch (c) {
            case '!': kind = ExprTokenKind::Not; break;
            case '%': kind = ExprTokenKind::Percent; break;
            case '(': kind = ExprTokenKind::LParen; break;
            case ')': kind = ExprTokenKind::RParen; break;
            case '*': kind = ExprTokenKind::Star; break;
            case '+': kind = ExprTokenKind::Plus; break;
            case ',': kind = ExprTokenKind::Comma; break;
            case '-': kind = ExprTokenKind::Minus; break;
            case '/': kind = ExprTokenKind::Slash; break;
            case ':': kind = ExprTokenKind::Colon; break;
            case '<': kind = ExprTokenKind::Less; break;
            case '>': kind = ExprTokenKind::Greater; break;
            case '?': kind = ExprTokenKind::Question; break;
            case '^': kind = ExprTokenKind::Caret; break;
            default: break;
        }
        tok_.kind = kind;
        // No failure is raised here; the parser reports the character when it reaches the token.
        if (kind == ExprTokenKind::Unknown) tok_.text = std::string(1, c);
        ++off_;
    }

    // Both branches must be read to get past their text, but only the chosen one may raise domain
    // errors. With x = 0, "x != 0 ? 1/x : 0" divides by zero in the skipped branch, discards that
    // value and gives 0. Unknown names and wrong argument counts still fail in a skipped branch.
    ExprValue ParseConditional() {
        ExprValue cond = ParseOr();
        if (tok_.kind != ExprTokenKind::Question) return cond;
        Next();
        const bool take = Truthy(cond);
        // Stays in force through the second branch, so each further link of a chained "a ? b : c ?
        // d : e" counts one level deeper.
        Nest nest(*this);
        ExprValue a, b;
        {
            Skip skip(*this, !take);
            a = ParseConditional();
        }
        if (tok_.kind != ExprTokenKind::Colon) Fail(ExprErrorKind::parseError, "三元运算缺少 ':'");
        Next();
        {
            Skip skip(*this, take);
            b = ParseConditional();
        }
        return take ? a : b;
    }

    // The right side is always parsed, but skipped once the left side is true, so "1 || 1/0" is
    // true instead of an error. The result is a truth value and not one of the operands.
    ExprValue ParseOr() {
        ExprValue left = ParseAnd();
        while (tok_.kind == ExprTokenKind::OrOr) {
            Next();
            const bool l = Truthy(left);
            ExprValue right;
            {
                Skip skip(*this, l);
                right = ParseAnd();
            }
            left = ExprValue::Bool(l || Truthy(right));
        }
        return left;
    }

    ExprValue ParseAnd() {
        ExprValue left = ParseComparison();
        while (tok_.kind == ExprTokenKind::AndAnd) {
            Next();
            const bool l = Truthy(left);
            ExprValue right;
            {
                // Mirror of ParseOr: a false left side settles the result, so "0 && sqrt(-1)" is
                // false without a domain error.
                Skip skip(*this, !l);
                right = ParseComparison();
            }
            left = ExprValue::Bool(l && Truthy(right));
        }
        return left;
    }

    // The tolerance is relative to the larger magnitude but never below 1e-9. So 0.1 + 0.2 equals
    // 0.3, and near 1000000 a difference of up to about 0.001 counts as equal.
    static bool NearlyEqual(double a, double b) {
        const double scale = std::fmax(1.0, std::fmax(std::fabs(a), std::fabs(b)));
        return std::fabs(a - b) <= 1e-9 * scale;
    }

    // All six operators share one level and group from the left: "3 > 2 > 1" compares the result
    // of "3 > 2" with 1. Only == and != use the tolerance; the ordering tests are exact.
    ExprValue ParseComparison() {
        ExprValue left = ParseAdditive();
        for (;;) {
            const ExprTokenKind op = tok_.kind;
            if (op != ExprTokenKind::Less && op != ExprTokenKind::LessEq && op != ExprTokenKind::Greater &&
                op != ExprTokenKind::GreaterEq && op != ExprTokenKind::EqEq && op != ExprTokenKind::NotEq) {
                return left;
            }
            Next();
            const double a = left.num;
            const double b = ParseAdditive().num;
            bool r = false;
            switch (op) {
                case ExprTokenKind::Less: r = a < b; break;
                case ExprTokenKind::LessEq: r = a <= b; break;
                case ExprTokenKind::Greater: r = a > b; break;
                case ExprTokenKind::GreaterEq: r = a >= b; break;
                case ExprTokenKind::EqEq: r = NearlyEqual(a, b); break;
                default: r = !NearlyEqual(a, b); break;
            }
            left = ExprValue::Bool(r);
        }
    }

    // The loop groups from the left, so "10 - 4 - 3" is 6 - 3 = 3. Recursing on the right side
    // would give 9.
    ExprValue ParseAdditive() {
        ExprValue left = ParseMultiplicative();
        while (tok_.kind == ExprTokenKind::Plus || tok_.kind == ExprTokenKind::Minus) {
            const bool plus = tok_.kind == ExprTokenKind::Plus;
            Next();
            const double b = ParseMultiplicative().num;
            left = ExprValue::Number(plus ? left.num + b : left.num - b);
        }
        return left;
    }

    ExprValue ParseMultiplicative() {
        ExprValue left = ParseUnary();
        while (tok_.kind == ExprTokenKind::Star || tok_.kind == ExprTokenKind::Slash ||
               tok_.kind == ExprTokenKind::Percent) {
            const ExprTokenKind op = tok_.kind;
            Next();
            const double a = left.num;
            const double b = ParseUnary().num;
            if (op == ExprTokenKind::Star) {
                left = ExprValue::Number(a * b);
            } else if (op == ExprTokenKind::Slash) {
                // In a skipped operand the division goes ahead and its infinity or NaN is thrown
                // away with the rest.
                if (b == 0.0 && !Skipping()) Fail(ExprErrorKind::domainError, "除以零");
                left = ExprValue::Number(a / b);
            } else {
                if (b == 0.0 && !Skipping()) Fail(ExprErrorKind::domainError, "对零取模");
                // fmod keeps the sign of the dividend: "-7 % 3" is -1, not 2.
                left = ExprValue::Number(std::fmod(a, b));
            }
        }
        return left;
    }

    // The operand is read by ParseUnary again, so signs can be stacked as in "--2". Powers bind
    // tighter than a sign in front: "-2^2" reads 2^2 first and gives -4.
    ExprValue ParseUnary() {
        const ExprTokenKind op = tok_.kind;
        if (op != ExprTokenKind::Minus && op != ExprTokenKind::Plus && op != ExprTokenKind::Not) return ParsePower();
        Next();
        Nest nest(*this);
        const ExprValue x = ParseUnary();
        if (op == ExprTokenKind::Minus) return ExprValue::Number(-x.num);
        if (op == ExprTokenKind::Plus) return ExprValue::Number(x.num);
        return ExprValue::Bool(x.num == 0.0);
    }

    // Measures the distance to the nearest integer: 2.3 lies 0.3 from 2 and counts as non-integer.
    static bool NonInteger(double x) { return std::fabs(x - std::floor(x + 0.5)) >= 1e-9; }

    ExprValue ParsePower() {
        const ExprValue base = ParsePrimary();
        if (tok_.kind != ExprTokenKind::Caret) return base;
        Next();
        Nest nest(*this);
        // Reading the exponent through ParseUnary allows "2^-1" = 0.5 and groups powers from the
        // right: "2^3^2" is 2^9 = 512.
        const double e = ParseUnary().num;
        const double b = base.num;
        if (!Skipping()) {
            // pow would return NaN here, so "(-8)^0.5" is reported as a domain error instead.
            if (b < 0.0 && NonInteger(e)) Fail(ExprErrorKind::domainError, "负底数的非整数次幂在实数域无定义");
            if (b == 0.0 && e < 0.0) Fail(ExprErrorKind::domainError, "零的负次幂");
        }
        return ExprValue::Number(std::pow(b, e));
    }

    ExprValue ParsePrimary() {
        switch (tok_.kind) {
            case ExprTokenKind::Number: {
                const double v = tok_.number;
                Next();
                return ExprValue::Number(v);
            }
            case ExprTokenKind::LParen: {
                Next();
                Nest nest(*this);
                const ExprValue v = ParseConditional();
                if (tok_.kind != ExprTokenKind::RParen) Fail(ExprErrorKind::parseError, "缺少右括号");
                Next();
                return v;
            }
            case ExprTokenKind::Ident: {
                // Copied first because Next replaces the token that holds the name.
                const std::string name = tok_.text;
                Next();
                // A name followed by "(" is looked up among the functions only, so neither
                // constants nor parameters can be called.
                if (tok_.kind == ExprTokenKind::LParen) return ParseCall(name);
                // The constants come before the environment, so a parameter named pi or e would
                // never be read.
                if (name == "pi") return ExprValue::Number(kPi);
                if (name == "e") return ExprValue::Number(kE);
                if (env_) {
                    auto it = env_->find(name);
                    if (it != env_->end()) return it->second;
                }
                Fail(ExprErrorKind::nameError, "引用了不存在的参数 " + QuotedText(name));
            }
            case ExprTokenKind::Unknown: Fail(ExprErrorKind::parseError, "无法识别的字符 " + QuotedText(tok_.text));
            default: Fail(ExprErrorKind::parseError, "缺少操作数");
        }
    }

    // The current token is the "(" after the name.
    ExprValue ParseCall(const std::string& name) {
        const ExprFunction* fn = FindBuiltinFunction(name);
        // Checked before the arguments are read, so an unknown function is reported even when its
        // arguments are malformed.
        if (!fn) Fail(ExprErrorKind::nameError, "未知函数 " + QuotedText(name));
        Next();
        Nest nest(*this);
        std::vector<double> args;
        // An empty list is valid syntax; "sin()" then fails the count test below with 0 instead of
        // 1.
        if (tok_.kind != ExprTokenKind::RParen) {
            args.push_back(ParseConditional().num);
            while (tok_.kind == ExprTokenKind::Comma) {
                Next();
                args.push_back(ParseConditional().num);
            }
        }
        if (tok_.kind != ExprTokenKind::RParen)
            Fail(ExprErrorKind::parseError, "函数 " + QuotedText(name) + " 缺少右括号");
        Next();
        const int count = static_cast<int>(args.size());
        if (fn->arity == -1) {
            if (count < 2) Fail(ExprErrorKind::arityError, "函数 " + QuotedText(name) + " 至少需要 2 个参数");
        } else if (count != fn->arity) {
            Fail(ExprErrorKind::arityError, "函数 " + QuotedText(name) + " 需要 " + std::to_string(fn->arity) +
                                                " 个参数，给了 " + std::to_string(count) + " 个");
        }
        // Name and argument count have been checked by now; the 0 is a placeholder that keeps
        // Compute from raising domain errors for a discarded value.
        if (Skipping()) return ExprValue::Number(0.0);
        return ExprValue::Number(Compute(name, args));
    }

    // Relies on ParseCall having checked the name and argument count, which makes the unguarded
    // indexing valid. Angles are in degrees both ways: sin(30) is 0.5 and atan(1) is 45.
    double Compute(const std::string& f, const std::vector<double>& a) {
        auto rad = [](double deg) { return deg * kPi / 180.0; };
        auto deg = [](double r) { return r * 180.0 / kPi; };
        auto domain = [this](bool bad, const char* text) {
            if (bad) Fail(ExprErrorKind::domainError, text);
        };
        if (f == "sin") return std::sin(rad(a[0]));
        if (f == "cos") return std::cos(rad(a[0]));
        if (f == "tan") return std::tan(rad(a[0]));
        if (f == "asin") {
            domain(a[0] < -1.0 || a[0] > 1.0, "asin 的入参超出 [-1,1]");
            return deg(std::asin(a[0]));
        }
        if (f == "acos") {
            domain(a[0] < -1.0 || a[0] > 1.0, "acos 的入参超出 [-1,1]");
            return deg(std::acos(a[0]));
        }
        if (f == "atan") return deg(std::atan(a[0]));
        if (f == "atan2") {
            domain(a[0] == 0.0 && a[1] == 0.0, "atan2(0,0) 无定义");
            // The first argument is y and the second x, so atan2(1, 0) is 90.
            return deg(std::atan2(a[0], a[1]));
        }
        if (f == "abs") return std::fabs(a[0]);
        if (f == "sign") return a[0] > 0.0 ? 1.0 : (a[0] < 0.0 ? -1.0 : 0.0);
        if (f == "min" || f == "max") {
            double r = a[0];
            for (size_t i = 1; i < a.size(); ++i) r = f == "min" ? std::fmin(r, a[i]) : std::fmax(r, a[i]);
            return r;
        }
        if (f == "clamp") {
            domain(a[1] > a[2], "clamp 的下界大于上界");
            // Raises to the lower bound, then cuts at the upper: clamp(12, 0, 10) keeps 12, then
            // gives 10. Crossed bounds are refused above because the order of these two steps
            // would otherwise decide the result.
            return std::fmin(std::fmax(a[0], a[1]), a[2]);
        }
        if (f == "floor") return std::floor(a[0]);
        if (f == "ceil") return std::ceil(a[0]);
        // Halves go up, towards positive infinity: round(2.5) is 3 and round(-2.5) is -2, where
        // std::round would give -3.
        if (f == "round") return std::floor(a[0] + 0.5);
        if (f == "trunc") return std::trunc(a[0]);
        if (f == "mod") {
            domain(a[1] == 0.0, "mod 的除数为零");
            return std::fmod(a[0], a[1]);
        }
        if (f == "sqrt") {
            domain(a[0] < 0.0, "sqrt 的入参为负");
            return std::sqrt(a[0]);
        }
        if (f == "pow") {
            domain(a[0] < 0.0 && NonInteger(a[1]), "pow 的负底数配非整数指数在实数域无定义");
            domain(a[0] == 0.0 && a[1] < 0.0, "pow(0, 负数)");
            return std::pow(a[0], a[1]);
        }
        if (f == "exp") return std::exp(a[0]);
        if (f == "ln") {
            domain(a[0] <= 0.0, "ln 的入参必须为正");
            return std::log(a[0]);
        }
        if (f == "log10") {
            domain(a[0] <= 0.0, "log10 的入参必须为正");
            return std::log10(a[0]);
        }
        // hypot is the one table entry without a test of its own.
        return std::hypot(a[0], a[1]);
    }

    const std::string& text_;
    // May be null; then pi and e are the only names that resolve.
    const ParamEnv* env_;
    size_t off_ = 0;
    ExprToken tok_;
    int skipDepth_ = 0;
    int depth_ = 0;
};

}  // namespace

ExprResult EvaluateExpression(const std::string& text, const ParamEnv* env) {
    ExprResult result;
    // Declared outside the try block so that the handler can still ask for the position. That is
    // the token reached when the failure was raised, not the start of the faulty operand: "1/0"
    // reports 3, the end of the text.
    ExprParser parser(text, env);
    try {
        result.value = parser.ParseExpression();
    } catch (const ExprFailure& f) {
        result.kind = f.kind;
        // Resets the value so that a failed result carries no partial number.
        result.value = ExprValue();
        result.message = f.text + "（位置 " + std::to_string(parser.Position()) + "，表达式=" + QuotedText(text) + "）";
    }
    return result;
}

// The switch has no default, so a compiler can warn when a new kind lacks a name. The parser above
// raises only the parse, name, arity and domain kinds.
const char* ExprErrorKindName(ExprErrorKind kind) {
    switch (kind) {
        case ExprErrorKind::ok: return "ok";
        case ExprErrorKind::parseError: return "parseError";
        case ExprErrorKind::nameError: return "nameError";
        case ExprErrorKind::arityError: return "arityError";
        case ExprErrorKind::domainError: return "domainError";
        case ExprErrorKind::typeError: return "typeError";
        case ExprErrorKind::cycleError: return "cycleError";
    }
    return "unknown";
}

// The comparison is case-sensitive, so "Sin" is not found. The returned pointer refers to the
// static table and must not be freed.
const ExprFunction* FindBuiltinFunction(const std::string& name) {
    for (const ExprFunction& f : kExprFunctions) {
        if (name == f.name) return &f;
    }
    return nullptr;
}

bool IsReservedExprName(const std::string& name) {
    if (name == "pi" || name == "e" || FindBuiltinFunction(name)) return true;
    for (const char* lit : kDatumLiteralNames) {
        if (name == lit) return true;
    }
    return false;
}

// Checks the spelling only: "sin" passes here, so a caller that must avoid clashes also needs
// IsReservedExprName.
bool IsValidParamId(const std::string& name) {
    if (name.empty() || !IsIdentStart(name[0])) return false;
    for (size_t i = 1; i < name.size(); ++i) {
        if (!IsIdentChar(name[i])) return false;
    }
    return true;
}

// Numbers and truth values share one set of names, so setting a name again replaces its earlier
// value whichever kind it had.
void ParamEnvSetNumber(ParamEnv& env, const std::string& name, double v) { env[name] = ExprValue::Number(v); }

void ParamEnvSetBool(ParamEnv& env, const std::string& name, bool b) { env[name] = ExprValue::Bool(b); }

}  // namespace zelto
