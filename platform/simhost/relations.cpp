// The host's relation language: lines "NAME = expression", "IF condition", "ELSE", "ENDIF" and comments
// ("/*"). Expressions: numbers, "strings", parameter names and dimension symbols (any case), PI, + - * / ^,
// comparisons (== != <> ~= < <= > >=), & | ~, and the functions of kFunctions. Angles are in degrees.
// Relations run at regeneration, before the features are evaluated, all or nothing.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "platform/simhost/host_api.h"
#include "platform/math_constants.h"

namespace simhost {
namespace {
// One operand or result. isString says whether str or num holds it. Truth values have no kind of
// their own and travel as the numbers 1 and 0.
struct Value {
    bool isString = false;
    double num = 0;
    std::string str;
};

// Carries an error message up through the recursion. ParseAll and RunRelations catch it and put
// the line number in front, so the text itself should not name a line.
struct Fail {
    std::string text;
};

// Changes a to z only. Other bytes stay as they are, so UTF-8 names remain intact, the length is
// unchanged, and an accented letter keeps its case and must be written the same way each time.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Bytes from 0x80 up are parts of UTF-8 characters and are accepted, so names may hold letters
// outside ASCII. The parameter is unsigned because isalpha is undefined for negative values.
bool IdentStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool IdentChar(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

struct Function {
    const char* name;
    int arity;  // -1: two or more
};
// Holds only names and argument counts; Call picks the computation by comparing the name again. A
// new entry needs its own branch there, otherwise it runs into the MIN/MAX code at the end and
// returns a maximum.
const Function kFunctions[] = {
    {"SIN", 1},  {"COS", 1},  {"TAN", 1},  {"ASIN", 1}, {"ACOS", 1},  {"ATAN", 1}, {"ATAN2", 2}, {"SINH", 1},
    {"COSH", 1}, {"TANH", 1}, {"SQRT", 1}, {"ABS", 1},  {"FLOOR", 1}, {"CEIL", 1}, {"ROUND", 1}, {"MIN", -1},
    {"MAX", -1}, {"MOD", 2},  {"POW", 2},  {"EXP", 1},  {"LN", 1},    {"LOG", 1},  {"LOG10", 1},
};

// The comparison is exact, so the name must already have gone through Upper.
const Function* FindFunction(const std::string& upper) {
    for (const Function& f : kFunctions)
        if (upper == f.name) return &f;
    return nullptr;
}

// Names are looked up through this while evaluating; null while only checking syntax.
typedef std::function<Value(const std::string& upperName)> Lookup;

// Recursive descent over one expression; with a null lookup it only checks the syntax.
class Parser {
public:
    Parser(const std::string& text, const Lookup* lookup) : t_(text), lookup_(lookup) {}

    // Entry point. Text left over after a complete expression is an error: "1 2" stops after the 1
    // and reports "unexpected '2' at 3", counting bytes from 1.
    Value Whole() {
        Value v = Or();
        Skip();
        if (p_ < t_.size()) throw Fail{"unexpected '" + t_.substr(p_, 1) + "' at " + std::to_string(p_ + 1)};
        return v;
    }

private:
    void Skip() {
        while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t')) ++p_;
    }
    // Consumes tok if it comes next. Blanks before it are skipped even when it does not match,
    // which is harmless because no token depends on them. At the end of the text the comparison
    // simply fails.
    bool Eat(const char* tok) {
        Skip();
        size_t n = std::strlen(tok);
        if (t_.compare(p_, n, tok) != 0) return false;
        p_ += n;
        return true;
    }
    // Every arithmetic or logical use of a value goes through here, so a string cannot slip into a
    // calculation as 0.
    static double Num(const Value& v) {
        if (v.isString) throw Fail{"a string where a number is expected"};
        return v.num;
    }
    static Value N(double d) {
        Value v;
        v.num = d;
        return v;
    }
    bool Checking() const { return lookup_ == nullptr; }

    // The loosest level. Each level takes its operands from the next tighter one: Or, And, Cmp,
    // Add, Mul, Unary, Power, Primary. The loops group equal operators from the left, so 10 - 4 -
    // 3 is 3.
    Value Or() {
        Value a = And();
        while (true) {
            Skip();
            if (p_ < t_.size() && t_[p_] == '|') {
                ++p_;
                // The right side is evaluated even when the left has already decided, because
                // reading and evaluating are one step. With A at 0, "A == 0 | 1 / A > 2" therefore
                // fails with a division by zero. And works the same way.
                Value b = And();
                a = N((Num(a) != 0 || Num(b) != 0) ? 1 : 0);
            } else {
                return a;
            }
        }
    }
    Value And() {
        Value a = Cmp();
        while (true) {
            Skip();
            if (p_ < t_.size() && t_[p_] == '&') {
                ++p_;
                Value b = Cmp();
                a = N((Num(a) != 0 && Num(b) != 0) ? 1 : 0);
            } else {
                return a;
            }
        }
    }
    static bool Equal(const Value& a, const Value& b) {
        if (a.isString != b.isString) throw Fail{"a string compared with a number"};
        if (a.isString) return a.str == b.str;
        // The tolerance is 1e-9 absolute up to magnitude 1 and relative above it: 1000 and
        // 1000.0000005 are equal, since the limit there is 1e-6. Only == and != use it; the
        // ordering operators compare exactly.
        double m = std::max(1.0, std::max(std::fabs(a.num), std::fabs(b.num)));
        return std::fabs(a.num - b.num) <= 1e-9 * m;
    }
    Value Cmp() {
        Value a = Add();
        while (true) {
            int op = 0;
            // Two-character operators must be tried before "<" and ">". Otherwise "<=" would be
            // taken as "<" and the "=" left over as the start of an operand.
            if (Eat("==")) op = 1;
            else if (Eat("!=") || Eat("<>") || Eat("~=")) op = 2;
            else if (Eat("<=")) op = 3;
            else if (Eat(">=")) op = 4;
            else if (Eat("<")) op = 5;
            else if (Eat(">")) op = 6;
            if (!op) return a;
            Value b = Add();
            bool r = false;
            switch (op) {
                case 1: r = Equal(a, b); break;
                case 2: r = !Equal(a, b); break;
                case 3: r = Num(a) <= Num(b); break;
                case 4: r = Num(a) >= Num(b); break;
                case 5: r = Num(a) < Num(b); break;
                default: r = Num(a) > Num(b); break;
            }
            // The result becomes the left operand of a further comparison, so "3 > 2 > 1" is read
            // as "1 > 1" and gives 0.
            a = N(r ? 1 : 0);
        }
    }
    Value Add() {
        Value a = Mul();
        while (true) {
            Skip();
            if (p_ >= t_.size() || (t_[p_] != '+' && t_[p_] != '-')) return a;
            char op = t_[p_++];
            Value b = Mul();
            if (op == '+' && a.isString && b.isString) a.str += b.str;
            else a = N(op == '+' ? Num(a) + Num(b) : Num(a) - Num(b));
        }
    }
    Value Mul() {
        Value a = Unary();
        while (true) {
            Skip();
            if (p_ >= t_.size() || (t_[p_] != '*' && t_[p_] != '/')) return a;
            char op = t_[p_++];
            Value b = Unary();
            if (op == '*') {
                a = N(Num(a) * Num(b));
            } else {
                // While only checking, names stand for 0, so "1 / A" would be refused without
                // reason if the divisor were tested then.
                if (!Checking() && Num(b) == 0) throw Fail{"division by zero"};
                a = N(Checking() ? 0 : Num(a) / Num(b));
            }
        }
    }
    // Every nesting (parentheses, a call's arguments, a sign, a power's exponent) passes through here.
    Value Unary() {
        // Bounds the recursion before it can exhaust the stack. A throw here leaves the counter
        // raised, which does not matter because the parser is given up after a Fail.
        if (++depth_ > kMaxNesting)
            throw Fail{"expression nested deeper than " + std::to_string(kMaxNesting) + " levels"};
        // Lowers the counter on each way out, returns and exceptions alike, so depth_ measures
        // nesting and not the number of operands read.
        struct Leave {
            int& depth;
            ~Leave() { --depth; }
        } leave{depth_};
        Skip();
        if (p_ < t_.size() && (t_[p_] == '-' || t_[p_] == '+' || t_[p_] == '~')) {
            char op = t_[p_++];
            // The operand is again a Unary, so signs can be stacked. Power lies below it, so
            // "-2^2" is -4. "~" binds tighter than a comparison: "~A == 1" means "(~A) == 1".
            double v = Num(Unary());
            return N(op == '-' ? -v : op == '+' ? v : (v == 0 ? 1 : 0));
        }
        return Power();
    }
    Value Power() {
        Value base = Primary();
        if (!Eat("^")) return base;
        // The exponent comes from Unary, which allows a sign in "2^-1" and groups from the right:
        // "2^3^2" is 2^9, or 512.
        double e = Num(Unary());
        double b = Num(base);
        // Must come before the domain tests, since a name's placeholder 0 would make "A^-1" look
        // like zero to a negative power.
        if (Checking()) return N(0);
        // An exponent within 1e-9 of a whole number counts as whole: (-2)^3 passes, (-8)^0.5 is
        // refused. Without the test pow would return NaN and it would spread through the later
        // lines.
        if (b < 0 && std::fabs(e - std::floor(e + 0.5)) >= 1e-9) throw Fail{"negative base with a fractional power"};
        if (b == 0 && e < 0) throw Fail{"zero to a negative power"};
        return N(std::pow(b, e));
    }
    Value Primary() {
        Skip();
        if (p_ >= t_.size()) throw Fail{"operand missing at the end"};
        unsigned char c = static_cast<unsigned char>(t_[p_]);
        if (std::isdigit(c) ||
            (c == '.' && p_ + 1 < t_.size() && std::isdigit(static_cast<unsigned char>(t_[p_ + 1])))) {
            // Digits and dots are collected freely and strtod judges the result. "1.2.3" is taken
            // whole, strtod stops at the second dot, and the literal is refused.
            size_t q = p_;
            while (q < t_.size() && (std::isdigit(static_cast<unsigned char>(t_[q])) || t_[q] == '.')) ++q;
            // The exponent belongs to the number only if a digit follows. In "2e" the number ends
            // after the 2 and the "e" is left over, which Whole then reports.
            if (q < t_.size() && (t_[q] == 'e' || t_[q] == 'E')) {
                size_t r = q + 1;
                if (r < t_.size() && (t_[r] == '+' || t_[r] == '-')) ++r;
                if (r < t_.size() && std::isdigit(static_cast<unsigned char>(t_[r]))) {
                    q = r;
                    while (q < t_.size() && std::isdigit(static_cast<unsigned char>(t_[q]))) ++q;
                }
            }
            std::string lit = t_.substr(p_, q - p_);
            char* end = nullptr;
            double d = std::strtod(lit.c_str(), &end);
            if (!end || *end) throw Fail{"bad number '" + lit + "'"};
            p_ = q;
            return N(d);
        }
        if (c == '"') {
            // There are no escapes; the next quote ends the string, so a string cannot contain
            // one.
            size_t q = t_.find('"', p_ + 1);
            if (q == std::string::npos) throw Fail{"string without its closing quote"};
            Value v;
            v.isString = true;
            v.str = t_.substr(p_ + 1, q - p_ - 1);
            p_ = q + 1;
            return v;
        }
        if (c == '(') {
            ++p_;
            // Starts again at the loosest level, so any expression may stand in parentheses,
            // comparisons included.
            Value v = Or();
            if (!Eat(")")) throw Fail{"')' missing"};
            return v;
        }
        if (IdentStart(c)) {
            size_t q = p_;
            while (q < t_.size() && IdentChar(static_cast<unsigned char>(t_[q]))) ++q;
            std::string name = Upper(t_.substr(p_, q - p_));
            p_ = q;
            Skip();
            // A parenthesis after a name always makes it a call, with or without blanks between:
            // "SIN (30)" works, and a parameter cannot be multiplied by writing "A(2)".
            if (p_ < t_.size() && t_[p_] == '(') {
                ++p_;
                return Call(name);
            }
            // Answered before the lookup, so a parameter or dimension called PI cannot be read in
            // an expression.
            if (name == "PI") return N(kPi);
            if (Checking()) return N(0);
            return (*lookup_)(name);
        }
        throw Fail{"unexpected '" + t_.substr(p_, 1) + "' at " + std::to_string(p_ + 1)};
    }
    Value Call(const std::string& name) {
        const Function* f = FindFunction(name);
        if (!f) throw Fail{"unknown function " + name};
        std::vector<double> args;
        // An empty list "()" is read without error here and then refused by the count below, as no
        // function takes zero arguments.
        if (!Eat(")")) {
            do {
                args.push_back(Num(Or()));
            } while (Eat(","));
            if (!Eat(")")) throw Fail{"')' missing after the arguments of " + name};
        }
        int n = static_cast<int>(args.size());
        if (f->arity == -1 ? n < 2 : n != f->arity)
            throw Fail{"wrong number of arguments for " + name + ": " + std::to_string(n)};
        // Leaves before the domain tests for the same reason as Power: the arguments may be
        // placeholders, and "LN(A)" must pass the check.
        if (Checking()) return N(0);
        // args[0] exists because the count was verified and every entry of kFunctions takes at
        // least one argument. Trigonometric functions use rad, their inverses multiply by deg.
        const double x = args[0], rad = x * kPi / 180, deg = 180 / kPi;
        // Used on the left of a comma operator, so it throws before the right side is computed and
        // no NaN is returned for a bad argument.
        auto domain = [&](bool bad) {
            if (bad) throw Fail{name + " outside its domain"};
        };
        if (name == "SIN") return N(std::sin(rad));
        if (name == "COS") return N(std::cos(rad));
        if (name == "TAN") return N(std::tan(rad));
        if (name == "ASIN") return domain(x < -1 || x > 1), N(std::asin(x) * deg);
        if (name == "ACOS") return domain(x < -1 || x > 1), N(std::acos(x) * deg);
        if (name == "ATAN") return N(std::atan(x) * deg);
        // The first argument is y and the second x: ATAN2(1, 0) is 90. The origin has no direction
        // and is refused.
        if (name == "ATAN2") return domain(x == 0 && args[1] == 0), N(std::atan2(x, args[1]) * deg);
        if (name == "SINH") return N(std::sinh(x));
        if (name == "COSH") return N(std::cosh(x));
        if (name == "TANH") return N(std::tanh(x));
        if (name == "SQRT") return domain(x < 0), N(std::sqrt(x));
        if (name == "ABS") return N(std::fabs(x));
        if (name == "FLOOR") return N(std::floor(x));
        if (name == "CEIL") return N(std::ceil(x));
        // Halves go upwards, not away from zero: 2.5 gives 3 and -2.5 gives -2.
        if (name == "ROUND") return N(std::floor(x + 0.5));
        // fmod keeps the sign of the dividend, so MOD(-7, 3) is -1.
        if (name == "MOD") return domain(args[1] == 0), N(std::fmod(x, args[1]));
        if (name == "POW") {
            // The same limits as for the "^" operator; change both together.
            domain(x < 0 && std::fabs(args[1] - std::floor(args[1] + 0.5)) >= 1e-9);
            domain(x == 0 && args[1] < 0);
            return N(std::pow(x, args[1]));
        }
        if (name == "EXP") return N(std::exp(x));
        if (name == "LN") return domain(x <= 0), N(std::log(x));
        if (name == "LOG" || name == "LOG10") return domain(x <= 0), N(std::log10(x));
        // Only MIN and MAX get here. Starting from the first argument and meeting it again in the
        // loop changes nothing.
        double r = x;
        for (double a : args) r = name == "MIN" ? std::fmin(r, a) : std::fmax(r, a);
        return N(r);
    }

    // Deep enough for any relation the engine writes from an expression its own evaluator accepts, shallow
    // enough for the stack of the thread that regenerates.
    static constexpr int kMaxNesting = 1000;

    // Held by reference, as lookup_ is by pointer: the text and the lookup must outlive the
    // parser. The callers build it as a temporary and use it at once.
    const std::string& t_;
    const Lookup* lookup_;
    size_t p_ = 0;
    int depth_ = 0;
};

enum class Kind { Blank, Assign, If, Else, EndIf };
// One relation line after parsing. expr stays text and is parsed again at run time with a lookup;
// target is filled only for Assign and expr only for Assign and If.
struct Statement {
    Kind kind = Kind::Blank;
    std::string target;  // upper case
    std::string expr;
};

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return std::string();
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Recognises the kind of line and checks the syntax of its expression at once, so a mistake is
// found even in a branch that would not be taken.
Statement ParseLine(const std::string& raw) {
    Statement st;
    std::string line = Trim(raw);
    // The comment mark counts only at the start of the trimmed line. Such a line still yields a
    // Blank statement, which keeps statements and lines in step.
    if (line.empty() || line.compare(0, 2, "/*") == 0) return st;
    std::string up = Upper(line);
    if (up == "ELSE") {
        st.kind = Kind::Else;
        return st;
    }
    if (up == "ENDIF" || up == "END IF") {
        st.kind = Kind::EndIf;
        return st;
    }
    // A blank or parenthesis must follow, so a name such as IFACE can still be assigned. Offsets
    // found in up are valid in line because Upper keeps the length.
    if (up.compare(0, 2, "IF") == 0 && up.size() > 2 && (up[2] == ' ' || up[2] == '\t' || up[2] == '(')) {
        st.kind = Kind::If;
        st.expr = Trim(line.substr(2));
        Parser(st.expr, nullptr).Whole();
        return st;
    }
    size_t q = 0;
    if (!IdentStart(static_cast<unsigned char>(line[0]))) throw Fail{"a relation starts with a name"};
    while (q < line.size() && IdentChar(static_cast<unsigned char>(line[q]))) ++q;
    st.target = Upper(line.substr(0, q));
    while (q < line.size() && (line[q] == ' ' || line[q] == '\t')) ++q;
    // A second "=" is refused, so "A == 3" is reported and not taken as an assignment of "= 3".
    if (q >= line.size() || line[q] != '=' || (q + 1 < line.size() && line[q + 1] == '='))
        throw Fail{"'=' expected after " + line.substr(0, q)};
    st.kind = Kind::Assign;
    st.expr = Trim(line.substr(q + 1));
    Parser(st.expr, nullptr).Whole();
    return st;
}

// Adds one statement per line, so the index in out is the line index, on which RunRelations relies
// for its messages. On failure out keeps the lines before the bad one.
bool ParseAll(const std::vector<std::u16string>& lines, std::vector<Statement>& out, std::string& error) {
    int depth = 0;
    // One entry for each open IF, innermost last, telling whether its ELSE has been seen. Its size
    // always equals depth.
    std::vector<bool> sawElse;
    for (size_t i = 0; i < lines.size(); ++i) {
        try {
            Statement st = ParseLine(Utf8(lines[i]));
            if (st.kind == Kind::If) {
                ++depth;
                sawElse.push_back(false);
            } else if (st.kind == Kind::Else) {
                // Also catches a second ELSE of the same IF.
                if (depth == 0 || sawElse.back()) throw Fail{"ELSE without IF"};
                sawElse.back() = true;
            } else if (st.kind == Kind::EndIf) {
                if (depth == 0) throw Fail{"ENDIF without IF"};
                --depth;
                sawElse.pop_back();
            }
            out.push_back(st);
        } catch (const Fail& f) {
            error = "line " + std::to_string(i + 1) + ": " + f.text;
            return false;
        }
    }
    if (depth != 0) {
        error = "IF without ENDIF";
        return false;
    }
    return true;
}

}  // namespace

// Checks syntax and IF nesting without a model. Unknown functions are reported, but unknown
// parameter or dimension names only show up in RunRelations.
bool CheckRelations(const std::vector<std::u16string>& lines, std::string& error) {
    std::vector<Statement> sts;
    return ParseAll(lines, sts, error);
}

std::set<std::string> RelationTargets(const Model& m) {
    std::vector<Statement> sts;
    std::string error;
    std::set<std::string> out;
    // The result is ignored on purpose of the return type, which has no room for an error: with a
    // faulty line, the targets of the lines before it are still returned.
    ParseAll(m.relations, sts, error);
    // Conditions are not evaluated, so the targets of both arms of an IF are included.
    for (const Statement& st : sts)
        if (st.kind == Kind::Assign) out.insert(st.target);
    return out;
}

// Values assigned are kept aside and written only when every line ran.
bool RunRelations(Model& m, std::string& error) {
    error.clear();
    if (m.relations.empty()) return true;
    std::vector<Statement> sts;
    if (!ParseAll(m.relations, sts, error)) return false;
    std::map<std::string, Value> assigned;
    // Looks among the values assigned by earlier lines first, then parameters, then dimensions.
    // Checking and writing below also try parameters before dimensions, so a name shared by both
    // means the parameter throughout.
    auto current = [&](const std::string& name) -> Value {
        auto it = assigned.find(name);
        if (it != assigned.end()) return it->second;
        Value v;
        std::u16string w = Wide(name);
        if (Parameter* p = FindParameter(m, w)) {
            if (p->type == PRO_PARAM_STRING) {
                v.isString = true;
                v.str = Utf8(p->s);
            } else {
                v.num = p->type == PRO_PARAM_DOUBLE ? p->d : p->i;
            }
            return v;
        }
        if (Dimension* d = FindDimensionBySymbol(m, w)) {
            if (DimensionValueOf(m, *d, v.num)) return v;
        }
        throw Fail{"unknown name " + name};
    };
    Lookup lookup = current;
    // State of one open IF. parentOn records whether the surrounding lines were running, so an IF
    // inside a skipped arm takes neither its own IF part nor its ELSE part.
    struct Branch {
        bool parentOn;
        bool cond;
        bool inElse;
        bool Taking() const { return parentOn && (inElse ? !cond : cond); }
    };
    std::vector<Branch> open;  // the IFs around the current line
    size_t line = 0;
    try {
        for (; line < sts.size(); ++line) {
            const Statement& st = sts[line];
            // Determined before the statement acts. ParseAll has verified the nesting, so open is
            // never empty at an ELSE or ENDIF.
            bool here = open.empty() || open.back().Taking();
            switch (st.kind) {
                case Kind::Blank: break;
                case Kind::If: {
                    bool cond = false;
                    // A skipped condition is not evaluated, so names unknown to the model do no
                    // harm there, but the IF is still pushed so that its ENDIF finds it.
                    if (here) {
                        Value c = Parser(st.expr, &lookup).Whole();
                        if (c.isString) throw Fail{"a string as a condition"};
                        cond = c.num != 0;
                    }
                    open.push_back(Branch{here, cond, false});
                    break;
                }
                case Kind::Else: open.back().inElse = true; break;
                case Kind::EndIf: open.pop_back(); break;
                case Kind::Assign: {
                    if (!here) break;
                    Value v = Parser(st.expr, &lookup).Whole();
                    std::u16string w = Wide(st.target);
                    if (Parameter* p = FindParameter(m, w)) {
                        if (p->lock != 0) throw Fail{"parameter " + st.target + " is locked"};
                        if ((p->type == PRO_PARAM_STRING) != v.isString)
                            throw Fail{"parameter " + st.target + " takes a " +
                                       (v.isString ? std::string("number") : std::string("string"))};
                        // Later lines see the value as the parameter holds it.
                        if (p->type == PRO_PARAM_INTEGER) v.num = std::floor(v.num + 0.5);
                        // Any value other than 0 counts as true, so assigning 0.5 makes later
                        // lines read 1.
                        if (p->type == PRO_PARAM_BOOLEAN) v.num = v.num != 0 ? 1 : 0;
                    } else if (!FindDimensionBySymbol(m, w)) {
                        throw Fail{"unknown name " + st.target};
                    } else if (v.isString) {
                        throw Fail{"dimension " + st.target + " takes a number"};
                    } else if (!DimensionAccepts(m, *FindDimensionBySymbol(m, w), v.num)) {
                        throw Fail{"dimension " + st.target + " cannot take the value " + std::to_string(v.num)};
                    }
                    // Assigning a name again replaces its earlier value, and later lines read the
                    // new one. The model is still untouched.
                    assigned[st.target] = v;
                    break;
                }
            }
        }
    } catch (const Fail& f) {
        error = "line " + std::to_string(line + 1) + ": " + f.text;
        return false;
    }
    // Goes through the names in alphabetical order, not line order. This is possible because every
    // value has already been computed.
    for (const auto& kv : assigned) {
        std::u16string w = Wide(kv.first);
        if (Parameter* p = FindParameter(m, w)) {
            // Kept for comparison, so that relations which yield the value already present do not
            // mark the model as modified.
            const Parameter before = *p;
            switch (p->type) {
                case PRO_PARAM_STRING: p->s = Wide(kv.second.str); break;
                case PRO_PARAM_INTEGER: p->i = static_cast<int>(std::floor(kv.second.num + 0.5)); break;
                case PRO_PARAM_BOOLEAN: p->i = kv.second.num != 0 ? 1 : 0; break;
                default: p->d = kv.second.num; break;
            }
            if (p->s != before.s || p->i != before.i || p->d != before.d) m.modified = true;
        } else if (Dimension* d = FindDimensionBySymbol(m, w)) {
            AssignDimensionValue(m, *d, kv.second.num);
        }
    }
    return true;
}

}  // namespace simhost
