// Datum curves from an equation: three lines "x = …", "y = …", "z = …" in the parameter t, evaluated in the
// frame of the referenced coordinate system (angles of cos, sin and tan in degrees) for t between the range
// elements, and made into a curve through dense samples of it.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>

#include "platform/simhost/host_api.h"
#include "platform/math_constants.h"

namespace simhost {
namespace {
// the functions sin, cos, tan (degrees), sqrt, abs, exp, log.
class Expr {
public:
    Expr(const std::string& text, double t) : s_(text), t_(t) {}
    bool Eval(double& out, std::string& why) {
        out = Sum();
        Skip();
        if (ok_ && p_ != s_.size()) Fail("unexpected '" + s_.substr(p_, 1) + "'");
        why = why_;
        return ok_ && std::isfinite(out);
    }

private:
    void Skip() {
        while (p_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[p_]))) ++p_;
    }
    void Fail(const std::string& why) {
        if (ok_) why_ = why;
        ok_ = false;
    }
    bool Eat(char c) {
        Skip();
        if (p_ < s_.size() && s_[p_] == c) {
            ++p_;
            return true;
        }
        return false;
    }
    double Sum() {
        double v = Product();
        for (;;) {
            if (Eat('+')) v += Product();
            else if (Eat('-')) v -= Product();
            else return v;
        }
    }
    double Product() {
        double v = Power();
        for (;;) {
            if (Eat('*')) v *= Power();
            else if (Eat('/')) v /= Power();
            else return v;
        }
    }
    double Power() {
        double v = Unary();
        if (Eat('^')) v = std::pow(v, Power());
        return v;
    }
    double Unary() {
        if (Eat('-')) return -Unary();
        if (Eat('+')) return Unary();
        return Atom();
    }
    double Atom() {
        if (!ok_ || ++depth_ > 200) {
            Fail("the expression is nested too deeply");
            return 0;
        }
        Skip();
        double v = 0;
        if (Eat('(')) {
            v = Sum();
            if (!Eat(')')) Fail("missing ')'");
        } else if (p_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[p_])) || s_[p_] == '.')) {
            v = Number();
        } else if (p_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[p_]))) {
            size_t b = p_;
            while (p_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[p_])) || s_[p_] == '_')) ++p_;
            const std::string name = s_.substr(b, p_ - b);
            if (name == "t") {
                v = t_;
            } else if (name == "pi") {
                v = kPi;
            } else {
                if (!Eat('(')) {
                    Fail("unknown name " + name);
                    --depth_;
                    return 0;
                }
                const double a = Sum();
                if (!Eat(')')) Fail("missing ')'");
                if (name == "sin") v = std::sin(a * kPi / 180);
                else if (name == "cos") v = std::cos(a * kPi / 180);
                else if (name == "tan") v = std::tan(a * kPi / 180);
                else if (name == "sqrt") v = std::sqrt(a);
                else if (name == "abs") v = std::fabs(a);
                else if (name == "exp") v = std::exp(a);
                else if (name == "log") v = std::log(a);
                else Fail("unknown function " + name);
            }
        } else {
            Fail(p_ < s_.size() ? "unexpected '" + s_.substr(p_, 1) + "'" : "the expression ends early");
        }
        --depth_;
        return v;
    }

    // The number at p_, read where it stands (a copy of the rest of the text at each number would cost the
    // square of the text's length): what strtod reads, refused as "bad number" when it reads nothing or the
    // value is out of a double's range.
    double Number() {
        const char* begin = s_.c_str() + p_;
        char* end = nullptr;
        const int saved = errno;
        errno = 0;
        const double v = std::strtod(begin, &end);
        const bool outOfRange = errno == ERANGE;
        errno = saved;
        if (end == begin || outOfRange) {
            Fail("bad number");
            return 0;
        }
        p_ += static_cast<size_t>(end - begin);
        return v;
    }

    const std::string& s_;
    double t_;
    size_t p_ = 0;
    int depth_ = 0;
    bool ok_ = true;
    std::string why_;
};

// The three right-hand sides by coordinate name.
bool SplitEquation(const std::string& text, std::map<char, std::string>& rhs, std::string& why) {
    size_t b = 0;
    while (b < text.size()) {
        size_t e = text.find('\n', b);
        if (e == std::string::npos) e = text.size();
        std::string line = text.substr(b, e - b);
        b = e + 1;
        size_t eq = line.find('=');
        size_t k = 0;
        while (k < line.size() && std::isspace(static_cast<unsigned char>(line[k]))) ++k;
        if (k == line.size()) continue;
        if (eq == std::string::npos || (line[k] != 'x' && line[k] != 'y' && line[k] != 'z')) {
            why = "equation line \"" + line + "\" is not \"x|y|z = expression\"";
            return false;
        }
        rhs[line[k]] = line.substr(eq + 1);
    }
    if (rhs.size() != 3) {
        why = "the equation needs one line for each of x, y and z";
        return false;
    }
    return true;
}

}  // namespace

bool EvalEquationCurve(Model& m, Feature& f, const FeaturePlace& at, const geom::Shape& prev, geom::Shape& out,
                       EvalError& err) {
    err.elemId = PRO_E_CURVE_EQUATION;
    std::string& error = err.text;
    const ProElementHandle* root = f.tree.get();
    const ProElementHandle* cs = FindChild(root, PRO_E_CURVE_EQ_CSYS);
    const Datum* csys = cs && cs->kind == ValueKind::Reference ? FindDatum(m, PRO_CSYS, cs->ref.id) : nullptr;
    if (!csys) {
        error = "the equation's coordinate system is missing";
        return false;
    }
    const ProElementHandle* eq = FindChild(root, PRO_E_CURVE_EQUATION);
    if (!eq || eq->kind != ValueKind::Wstring) {
        error = "the curve has no equation";
        return false;
    }
    double t0 = 0, t1 = 1;
    DoubleAt(root, {PRO_E_CURVE_EQ_T_FROM}, t0);
    DoubleAt(root, {PRO_E_CURVE_EQ_T_TO}, t1);
    if (!(t1 > t0)) {
        error = "the parameter range of the equation is empty";
        return false;
    }
    std::map<char, std::string> rhs;
    if (!SplitEquation(Utf8(eq->s), rhs, error)) return false;
    // The equation at u in 0..1 (the curve's own parameter; the equation's t runs from t0 to t1 over it).
    auto at01 = [&](double u, geom::Vec3& p) {
        const double t = t0 + (t1 - t0) * u;
        double local[3];
        for (int k = 0; k < 3; ++k) {
            Expr e(rhs["xyz"[k]], t);
            if (!e.Eval(local[k], error)) {
                error = std::string("equation of ") + "xyz"[k] + ": " + (error.empty() ? "not a finite value" : error);
                return false;
            }
        }
        p = geom::ToWorld(csys->frame, geom::Vec3{local[0], local[1], local[2]});
        return true;
    };
    // A cubic through evenly spaced samples is exact at them and strays most halfway between; its error falls
    // with the fourth power of the spacing. The samples are made denser until every halfway point is within
    // 1e-7 of the equation, or their number reaches the cap.
    const double kTolerance = 1e-7;
    const int kMaxSamples = (1 << 18) + 1;
    int samples = 2049;
    for (;;) {
        std::vector<geom::Vec3> points(samples);
        for (int i = 0; i < samples; ++i)
            if (!at01(static_cast<double>(i) / (samples - 1), points[i])) return false;
        geom::Status st = geom::AddCurveThrough(prev, at.featureId, points, m.ids, out);
        if (!st) {
            error = st.message;
            return false;
        }
        int curveId = 0;
        for (int c : out.Curves())
            if (out.FeatureOf(c) == at.featureId) curveId = c;
        double worst = 0;
        for (int i = 0; i + 1 < samples; ++i) {
            const double u = (i + 0.5) / (samples - 1);
            geom::Vec3 want;
            geom::CurveEval got;
            if (!at01(u, want)) return false;
            if (!out.CurveEvalAt(curveId, u, got)) {
                error = "the curve through the equation's samples cannot be evaluated";
                return false;
            }
            worst = std::max(worst, geom::Length(got.point - want));
        }
        if (worst <= kTolerance || samples >= kMaxSamples) return true;
        const double denser = std::ceil(std::pow(worst / kTolerance, 0.25) * 1.2);
        samples = static_cast<int>(std::min<double>(kMaxSamples, (samples - 1) * std::max(2.0, denser) + 1));
    }
}

}  // namespace simhost
