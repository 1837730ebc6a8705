// Document expressions rewritten as host relation text.
#include "brimlet/core/relation_syntax.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/engine_log.h"
#include "common/pro_str.h"

namespace {

// Rewrites a document expression as relation text the host can parse, working on strings alone.
// TranslateDslExpressionToRelation first refuses characters that would change the relation line,
// then expands clamp, hypot and trunc into abs, sqrt and floor, refuses what has no counterpart,
// and last walks the text token by token to swap names and respell operators. The order matters:
// expansions copy argument text, and the final walk then rewrites the copies along with the rest.
// SplitTernary has to run before the translation, because a '?' still in the text is refused
// there.
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWordChar(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A call of `name` at `at`: not the tail of a longer identifier, and '(' next after blanks. *open gets the '('.
bool IsCallAt(const std::string& text, std::size_t at, const std::string& name, std::size_t* open) {
    // Looks one character back, so "myclamp(" is no call of clamp; "clamp2(" fails further down,
    // where a '2' stands in place of the '('.
    if (at > 0 && IsWordChar(text[at - 1])) return false;
    std::size_t p = at + name.size();
    while (p < text.size() && IsBlank(text[p])) ++p;
    if (p >= text.size() || text[p] != '(') return false;
    if (open) *open = p;
    return true;
}

// Every ASCII character the expression language itself uses; bytes of other characters pass (the host judges
// them). Anything else would carry its own meaning into the relation line: a line break starts another
// relation, a quote a string, "/*" a comment.
bool IsExpressionChar(char c) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
    if (IsWordChar(c) || IsBlank(c)) return true;
    switch (c) {
        case '.':
        case '+':
        case '-':
        case '*':
        case '/':
        case '%':
        case '^':
        case '!':
        case '<':
        case '>':
        case '=':
        case '&':
        case '|':
        case '?':
        case ':':
        case '(':
        case ')':
        case ',': return true;
        default: return false;
    }
}

// Runs on the text as the document wrote it, before any expansion. The expansions add nothing but
// letters, digits, parentheses and arithmetic operators, so their result needs no second check.
bool CheckRelationSafe(const std::string& text, std::string* err) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!IsExpressionChar(c)) {
            char shown[16];
            // Control characters are shown as hex, a line feed as 0x0A, so that they do not break
            // up the message itself.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                std::snprintf(shown, sizeof shown, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
            else std::snprintf(shown, sizeof shown, "'%c'", c);
            if (err)
                *err = StringPrintf("表达式第 %zu 个字节是 %s，不是表达式语言里的字符，写进关系式会另有含义 —— 不写",
                                    i + 1, shown);
            return false;
        }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            if (err) *err = StringPrintf("表达式第 %zu 个字节起是 /*，在关系式里会变成注释 —— 不写", i + 1);
            return false;
        }
    }
    return true;
}

const char kSignRefusal[] =
    "Creo 关系式没有 sign()，而它没有只用 abs/floor 的等价展开（用比较式展开要依赖 Creo 的真假值取 1/0，那是没实测过的假设）";

// The length of the hexadecimal number strtod reads at `at` ("0x" followed by at least one hexadecimal digit,
// a fraction and a binary exponent), or 0.
std::size_t HexNumberLength(const std::string& text, std::size_t at) {
    const char* begin = text.c_str() + at;
    char* end = nullptr;
    std::strtod(begin, &end);
    const std::size_t length = static_cast<std::size_t>(end - begin);
    // "0x1e" gives 4. For "0x" or "0xg" strtod takes just the "0", a length of 1, and the result
    // is 0, which sends the caller to its decimal branch.
    return length > 2 ? length : 0;
}

const char kPercentRefusal[] = "Creo 关系式没有取模运算符 %（要写成 mod(a, b)）—— 不写";
const char kNestedTernaryRefusal[] =
    "Creo 关系式没有 ?: —— 只有整条式子最外层的一个条件式能写成 IF/ELSE，嵌在里面的（或草图尺寸上的）不写";

bool HasCallOf(const std::string& text, const std::string& name) {
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1))
        if (IsCallAt(text, at, name, nullptr)) return true;
    return false;
}

// Keeps an argument such as "a-b" together when it lands next to another operator.
std::string Paren(const std::string& s) { return "(" + s + ")"; }

}  // namespace

bool ParseCallArguments(const std::string& text, std::size_t open, std::size_t* close, std::vector<std::string>* args) {
    std::vector<std::string> found;
    // The scan starts on the opening parenthesis, which takes the depth to 1. From "(a, max(b,c))"
    // come "a" and " max(b,c)": the second comma sits at depth 2 and splits nothing.
    int depth = 0;
    std::size_t start = open + 1;
    for (std::size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
            if (depth == 0) {
                found.push_back(text.substr(start, i - start));
                if (close) *close = i;
                if (args) *args = std::move(found);
                return true;
            }
        } else if (c == ',' && depth == 1) {
            found.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return false;
}

namespace {

// Calls nested deeper than this, or an expansion longer than this, are not expanded: the engine's evaluator
// refuses deeper text anyway, and clamp and trunc copy their argument, so nesting multiplies the length.
constexpr int kMaxExpansionNesting = 256;
constexpr std::size_t kMaxExpandedLength = 65536;

bool ExpandCallsIn(std::string* text, const std::string& name, int arity, const RelationExpander& expander,
                   int nesting) {
    if (nesting > kMaxExpansionNesting) return false;
    std::size_t pos = 0;
    while (true) {
        const std::size_t at = text->find(name, pos);
        if (at == std::string::npos) return true;
        std::size_t open = 0;
        if (!IsCallAt(*text, at, name, &open)) {
            // A longer identifier, or the name without a '(' behind it, is stepped over and stays
            // as it is.
            pos = at + name.size();
            continue;
        }
        std::size_t close = 0;
        std::vector<std::string> args;
        if (!ParseCallArguments(*text, open, &close, &args)) return false;
        if (static_cast<int>(args.size()) != arity) return false;
        // Calls inside the arguments first: the expansion copies its arguments and is not scanned again.
        for (std::string& arg : args)
            if (!ExpandCallsIn(&arg, name, arity, expander, nesting + 1)) return false;
        const std::string replacement = expander(args);
        if (replacement.empty()) return false;
        // The new length is worked out before the text is touched. Growth is steep: clamp repeats
        // x four times, so three clamps nested in x give 64 copies of the innermost argument.
        if (text->size() - (close + 1 - at) + replacement.size() > kMaxExpandedLength) return false;
        text->replace(at, close + 1 - at, replacement);
        // Scanning goes on behind the inserted text, so the loop ends even if an expander's result
        // contains the name again.
        pos = at + replacement.size();
    }
}

}  // namespace

bool ExpandFunctionCalls(std::string* text, const std::string& name, int arity, const RelationExpander& expander) {
    // On failure *text may already hold some expanded calls; a caller that still needs the old
    // text must pass a copy.
    return ExpandCallsIn(text, name, arity, expander, 0);
}

std::string ExpandClamp(const std::vector<std::string>& args) {
    if (args.size() != 3) return "";
    const std::string x = Paren(args[0]), lo = Paren(args[1]), hi = Paren(args[2]);
    // max(x, lo) written as (x+lo+|x-lo|)/2; the next line takes the minimum of that and hi in the
    // same way, with a minus. clamp(12, 0, 10): (12+0+12)/2 = 12, then (12+10-2)/2 = 10. With lo
    // above hi the result is hi, because the upper bound is applied last.
    const std::string larger = "((" + x + "+" + lo + "+abs(" + x + "-" + lo + "))/2)";
    return "((" + larger + "+" + hi + "-abs(" + larger + "-" + hi + "))/2)";
}

std::string ExpandHypot(const std::vector<std::string>& args) {
    if (args.size() != 2) return "";
    // The inner parentheses make the power cover the whole argument: -3 and 4 give (-3)^2+(4)^2 =
    // 25 and the root 5.
    return "(sqrt((" + args[0] + ")^2+(" + args[1] + ")^2))";
}

std::string ExpandTrunc(const std::vector<std::string>& args) {
    if (args.size() != 1) return "";
    const std::string x = Paren(args[0]);
    // Rounds toward zero with floor alone: the first term floors the positive part, the second the
    // size of the negative part. For -2.7 that is floor(0)-floor(2.7) = -2, for 2.7 it is 2-0 = 2.
    return "(floor((" + x + "+abs(" + x + "))/2)-floor((abs(" + x + ")-" + x + ")/2))";
}

bool TranslateDslExpressionToRelation(const std::string& expression, const RelationNameMap& names, std::string* out,
                                      std::string* err) {
    if (!CheckRelationSafe(expression, err)) return false;
    std::string text = expression;

    struct Expansion {
        const char* name;
        int arity;
        std::string (*expander)(const std::vector<std::string>&);
        const char* failure;
    };
    // One pass over the table is enough, since no expansion writes a call of another function in
    // it; a mix such as hypot(clamp(a,0,1),b) resolves too.
    static const Expansion kExpansions[] = {
        {"clamp", 3, ExpandClamp, "clamp(...) 展不开"},
        {"hypot", 2, ExpandHypot, "hypot(...) 展不开"},
        {"trunc", 1, ExpandTrunc, "trunc(...) 展不开"},
    };
    for (const Expansion& e : kExpansions) {
        if (!ExpandFunctionCalls(&text, e.name, e.arity, e.expander)) {
            if (err) *err = e.failure;
            return false;
        }
    }
    // Only a call is refused; a parameter whose id is sign goes on to the name lookup.
    if (HasCallOf(text, "sign")) {
        if (err) *err = kSignRefusal;
        return false;
    }
    // Operators the host's relations do not have: one such line would make the host refuse the whole set.
    if (text.find('%') != std::string::npos) {
        if (err) *err = kPercentRefusal;
        return false;
    }
    if (text.find_first_of("?:") != std::string::npos) {
        if (err) *err = kNestedTernaryRefusal;
        return false;
    }

    std::string result;
    result.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (IsAsciiLetter(c) || c == '_') {
            std::size_t end = i;
            while (end < text.size() && IsWordChar(text[end])) ++end;
            const std::string word = text.substr(i, end - i);
            std::size_t next = end;
            while (next < text.size() && IsBlank(text[next])) ++next;
            // A name with '(' behind it is a function and is copied as it stands, even when a
            // parameter has the same id.
            const bool isCall = next < text.size() && text[next] == '(';
            auto it = isCall ? names.end() : names.find(word);
            result += it != names.end() ? it->second : word;
            i = end;
        } else if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
                   HexNumberLength(text, i) > 0) {
            // The evaluator reads hexadecimal numbers too (0x1e); the host's relations know only decimal ones.
            const std::size_t length = HexNumberLength(text, i);
            // "0x1e+2" becomes "30+2", because the 'e' is a hexadecimal digit here. This branch
            // must stay ahead of the decimal one, which would take 'e' and '+' for an exponent and
            // swallow the whole text as one number.
            const double value = std::strtod(text.substr(i, length).c_str(), nullptr);
            // A large binary exponent makes strtod return infinity, which cannot be written as a
            // decimal number.
            if (!std::isfinite(value)) {
                if (err) *err = "表达式里的十六进制数 " + text.substr(i, length) + " 超出 double 的范围 —— 不写";
                return false;
            }
            result += FormatNumberShortest(value);
            i += length;
        } else if (IsAsciiDigit(c)) {
            // A number (with its exponent letters) is copied whole, so "1e5" never looks like a name "e5".
            std::size_t end = i;
            while (end < text.size() && (IsWordChar(text[end]) || text[end] == '.')) {
                // Takes the exponent's sign along: "1.5e-3" is one number, while "1.5-3" ends at
                // the '-'.
                if ((text[end] == 'e' || text[end] == 'E') && end + 1 < text.size() &&
                    (text[end + 1] == '+' || text[end + 1] == '-'))
                    ++end;
                ++end;
            }
            result.append(text, i, end - i);
            i = end;
        } else if (c == '&' && i + 1 < text.size() && text[i + 1] == '&') {
            result += '&';
            i += 2;
        } else if (c == '|' && i + 1 < text.size() && text[i + 1] == '|') {
            result += '|';
            i += 2;
        } else if (c == '!') {
            if (i + 1 < text.size() && text[i + 1] == '=') {
                result += "!=";
                i += 2;
            } else {
                result += '~';
                ++i;
            }
        } else {
            result += c;
            ++i;
        }
    }
    // Written only here, so a refused expression leaves *out as it was.
    if (out) *out = std::move(result);
    return true;
}

// In "a>0 ? 1 : b>0 ? 2 : 3" the split falls at the first ':' and the else part is " b>0 ? 2 : 3".
// A conditional wrapped in parentheses has its '?' at depth 1 and gives false.
bool SplitTernary(const std::string& expression, std::string* condition, std::string* thenPart, std::string* elsePart) {
    int depth = 0;
    std::size_t question = std::string::npos;
    for (std::size_t i = 0; i < expression.size(); ++i) {
        const char c = expression[i];
        if (c == '(') ++depth;
        else if (c == ')') --depth;
        else if (c == '?' && depth == 0) {
            question = i;
            break;
        }
    }
    if (question == std::string::npos || question + 1 >= expression.size()) return false;
    depth = 0;
    int nested = 0;
    for (std::size_t i = question + 1; i < expression.size(); ++i) {
        const char c = expression[i];
        if (c == '(') ++depth;
        else if (c == ')') --depth;
        else if (depth == 0 && c == '?') ++nested;
        else if (depth == 0 && c == ':') {
            // An inner '?' claims the next ':'. In "a ? b ? 1 : 2 : 3" nested rises to 1, the
            // first ':' brings it back to 0 and the second one splits.
            if (nested > 0) {
                --nested;
                continue;
            }
            if (condition) *condition = expression.substr(0, question);
            if (thenPart) *thenPart = expression.substr(question + 1, i - question - 1);
            if (elsePart) *elsePart = expression.substr(i + 1);
            return true;
        }
    }
    return false;
}

// The parentheses let the scale cover the whole text: "a+b" with a scale of 10 gives "(a+b)*10".
std::string FormatScaledExpression(double scale, const std::string& text) {
    if (std::fabs(scale - 1.0) < 1e-12) return "(" + text + ")";
    return StringPrintf("(%s)*%.17g", text.c_str(), scale);
}
