// Datum curves from an equation on the simulated host: how an equation's text is read.
#include <string>

#include "tests/platform/simhost_test_support.h"

namespace {

using simtest::W;

class EquationCurveTest : public simtest::HostTest {
protected:
    // An equation curve of the text on the part's default coordinate system, t from 0 to 10; its feature id.
    static int EquationCurve(ProMdl part, const std::string& equation) {
        ProElement root = nullptr;
        ProElementAlloc(PRO_E_FEATURE_TREE, &root);
        AddInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_CURVE);
        AddInt(root, PRO_E_CURVE_TYPE, 27);
        ProModelitem csys{};
        EXPECT_EQ(ProModelitemByNameInit(part, PRO_CSYS, u"PRT_CSYS_DEF", &csys), PRO_TK_NO_ERROR);
        ProSelection sel = nullptr;
        EXPECT_EQ(ProSelectionAlloc(nullptr, &csys, &sel), PRO_TK_NO_ERROR);
        ProReference ref = nullptr;
        ProSelectionToReference(sel, &ref);
        ProElementReferenceSet(Add(root, PRO_E_CURVE_EQ_CSYS), ref);
        ProReferenceFree(ref);
        ProSelectionFree(&sel);
        AddDouble(root, PRO_E_CURVE_EQ_T_FROM, 0);
        AddDouble(root, PRO_E_CURVE_EQ_T_TO, 10);
        ProElementWstringSet(Add(root, PRO_E_CURVE_EQUATION), W(equation).c_str());
        return CreatePlain(part, root).id;
    }
};

// Numbers are read where they stand in the text: an equation of four million terms is read through once (a copy
// of the rest of the text at each number took minutes), and every answer stays as it was, a number the reader
// cannot take, or out of a double's range, refused with its reason.
TEST_F(EquationCurveTest, NumbersAreReadInPlaceWithTheSameAnswers) {
    std::string longSum = "x = t";
    for (int i = 0; i < 4000000; ++i) longSum += "+0";
    const struct {
        std::string equation;
        const char* failure;  // "" when the curve is made
    } cases[] = {
        {"x = t\ny = 0x10 + .5*t\nz = 2.5e1 - t", ""},
        {"x = 1e999\ny = 0\nz = 0", "equation of x: bad number"},
        {"x = t\ny = 1e-999\nz = 0", "equation of y: bad number"},
        {"x = t\ny = 0\nz = 1+.", "equation of z: bad number"},
        {"x = t 1\ny = 0\nz = 0", "equation of x: unexpected '1'"},
        {longSum + "+q\ny = 0\nz = 0", "equation of x: unknown name q"},
    };
    ProMdl part = NewPart("curves");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.equation.substr(0, 40));
        const int id = EquationCurve(part, c.equation);
        EXPECT_EQ(simhost::FeatureFailure(part, id), c.failure);
    }
}

}  // namespace
