// Textual translation of document expressions into the host's relation syntax: the functions the host lacks
// are expanded or refused, parameter ids become host parameter names, the logical operators are respelled.
// Pure text work, no host calls; what the host cannot read is caught later by the host and the read-back.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

// Document parameter id -> host parameter name.
using RelationNameMap = std::map<std::string, std::string>;

// One expander: argument texts of one call -> replacement text; "" means the call cannot be expanded.
using RelationExpander = std::function<std::string(const std::vector<std::string>&)>;

// True with the relation text in *out, false with the reason in *err. Text that could change what a relation
// line means beyond the expression itself (line breaks, quotes, comment openers, other ASCII punctuation the
// expression language does not use) is refused rather than passed on, and so are the operators the host's
// relations lack ("%", and "?:" left in the text: only a whole expression's outer conditional becomes IF/ELSE,
// split off before its parts are translated).
bool TranslateDslExpressionToRelation(const std::string& expression, const RelationNameMap& names, std::string* out,
                                      std::string* err);

// Replaces every call of `name` with exactly `arity` arguments in *text by the expander's result, calls nested
// in the arguments included. False when a call has another number of arguments, no closing parenthesis, or the
// expander gives "", and when calls nest past 256 levels or the text would grow past 64 KiB.
bool ExpandFunctionCalls(std::string* text, const std::string& name, int arity, const RelationExpander& expander);

// From the '(' at `open`: the argument texts as written and the position of the matching ')'. False when the
// text ends first. "()" gives one empty argument.
bool ParseCallArguments(const std::string& text, std::size_t open, std::size_t* close, std::vector<std::string>* args);

// Splits "cond ? then : else" at the first '?' outside parentheses and its matching ':'; parts keep their blanks.
bool SplitTernary(const std::string& expression, std::string* condition, std::string* thenPart, std::string* elsePart);

// "(text)" for a scale of 1, else "(text)*scale" with the scale in 17 significant digits.
std::string FormatScaledExpression(double scale, const std::string& text);

std::string ExpandClamp(const std::vector<std::string>& args);  // x, lo, hi
std::string ExpandHypot(const std::vector<std::string>& args);  // a, b
std::string ExpandTrunc(const std::vector<std::string>& args);  // x
