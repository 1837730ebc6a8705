// Parameters, relations and dimensions of the simulated host, through toolkit calls: a relation that drives
// an extrude's depth from a parameter changes the part's volume at regeneration.
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/win32/windows.h"
#include "tests/platform/simhost_test_support.h"

namespace {

using simtest::HostTest;
using simtest::W;

// Drives parameters, relations, dimensions, windows and macros of the simulated host through
// toolkit calls and reads the results back through the same calls. The fixture's helpers build a
// 10 by 10 block whose depth becomes dimension d0, so a relation or a new dimension value shows up
// in the part's volume as 100 times the depth. A changed value reaches the geometry at
// regeneration, so the tests set, regenerate and then measure. Tests of saved state erase the
// model and return control to the host before they retrieve it, so that the check is made on what
// the file holds. The last tests use the plain host fixture for windows, macros and the erase that
// waits for the host.
class ParamTest : public HostTest {
protected:
    // A 10×10 square on FRONT extruded blind `depth` (one side): volume 100·depth.
    ProMdl Block(const std::string& name, double depth, ProFeature* extrude = nullptr) {
        ProMdl mdl = NewPart(name);
        // The square runs from -5 to 5 both ways, an area of 100, so a depth of 10 gives a volume
        // of 1000. The volumes expected by the tests below rest on this area.
        int sk = Sketch(mdl, "FRONT", "SQ", [](ProSection s) { Rect(s, -5, -5, 5, 5); });
        ProFeature f{};
        ProErrorlist errs;
        EXPECT_EQ(Extrude(mdl, sk, false, {PRO_EXT_DEPTH_FROM_BLIND, depth, true}, {PRO_EXT_DEPTH_TO_BLIND, 0, true},
                          -1, &f, &errs),
                  PRO_TK_NO_ERROR);
        if (extrude) *extrude = f;
        return mdl;
    }

    // Parameter and relation calls take their owner as a model item, so the helpers below pass the
    // model through here first.
    static ProModelitem Owner(ProMdl mdl) {
        ProModelitem item{};
        EXPECT_EQ(ProMdlToModelitem(mdl, &item), PRO_TK_NO_ERROR);
        return item;
    }

    // The status is returned, not asserted, because some callers expect a refusal such as
    // PRO_TK_E_FOUND for a name in use. `out` is written whatever the status, so check the status
    // before using it.
    static ProError CreateDouble(ProMdl mdl, const std::string& name, double v, ProParameter* out = nullptr) {
        ProModelitem owner = Owner(mdl);
        ProParamvalue value;
        ProToolkitParamvalueSet(&value, PRO_PARAM_DOUBLE, &v);
        ProParameter p{};
        ProError st = ProParameterWithUnitsCreate(&owner, W(name).c_str(), &value, nullptr, &p);
        if (out) *out = p;
        return st;
    }

    // Changes a parameter that exists already: a name that is not found returns the lookup's error
    // and nothing is created. The geometry does not follow until the model is regenerated.
    static ProError SetDouble(ProMdl mdl, const std::string& name, double v) {
        ProModelitem owner = Owner(mdl);
        ProParameter p{};
        ProError st = ProParameterInit(&owner, W(name).c_str(), &p);
        if (st != PRO_TK_NO_ERROR) return st;
        ProParamvalue value;
        ProToolkitParamvalueSet(&value, PRO_PARAM_DOUBLE, &v);
        return ProParameterValueWithUnitsSet(&p, &value, nullptr);
    }

    // A failed lookup gives back a zeroed value, and the failure shows only through `st`. Pass
    // `st` wherever the parameter may be missing.
    static ProParamvalue Get(ProMdl mdl, const std::string& name, ProError* st = nullptr) {
        ProModelitem owner = Owner(mdl);
        ProParameter p{};
        ProParamvalue value{};
        ProError s = ProParameterInit(&owner, W(name).c_str(), &p);
        if (s == PRO_TK_NO_ERROR) s = ProParameterValueWithUnitsGet(&p, &value, nullptr);
        if (st) *st = s;
        return value;
    }

    // Works on a new model and on a retrieved one: a model holds one relation set, so when
    // creation answers PRO_TK_E_FOUND the existing set is fetched instead.
    static ProRelset Relset(ProMdl mdl) {
        ProModelitem owner = Owner(mdl);
        ProRelset r{};
        ProError st = ProRelsetCreate(&owner, &r);
        if (st == PRO_TK_E_FOUND) st = ProModelitemToRelset(&owner, &r);
        EXPECT_EQ(st, PRO_TK_NO_ERROR);
        return r;
    }

    // Lines are passed the way the engine passes them: a toolkit array of wide strings.
    static ProError SetLines(ProRelset* r, const std::vector<std::string>& lines) {
        // `wide` owns the characters and the toolkit array holds just pointers into them. It is
        // filled completely before an address is taken, because a push_back that reallocates would
        // move the strings and leave earlier pointers dangling. It also has to outlive the call
        // that sets the relations.
        std::vector<std::u16string> wide;
        for (const std::string& l : lines) wide.push_back(W(l));
        ProCharType** array = nullptr;
        // An empty `lines` allocates no entries and passes a count of 0, which is how the tests
        // clear a relation set.
        ProArrayAlloc(static_cast<int>(wide.size()), sizeof(ProCharType*), 1, reinterpret_cast<ProArray*>(&array));
        for (size_t i = 0; i < wide.size(); ++i) array[i] = &wide[i][0];
        ProError st = ProRelsetRelationsSet(r, array, static_cast<int>(wide.size()));
        ProArrayFree(reinterpret_cast<ProArray*>(&array));
        return st;
    }

    static std::vector<std::u16string> GetLines(ProRelset* r) {
        ProCharType** lines = nullptr;
        ProArrayAlloc(0, sizeof(ProCharType*), 1, reinterpret_cast<ProArray*>(&lines));
        std::vector<std::u16string> out;
        EXPECT_EQ(ProRelsetRelationsGet(r, &lines), PRO_TK_NO_ERROR);
        int n = 0;
        ProArraySizeGet(lines, &n);
        // Each line is copied into a string of its own, since the array is freed before the
        // function returns.
        for (int i = 0; i < n; ++i) out.push_back(lines[i]);
        ProWstringproarrayFree(lines);
        return out;
    }

    struct Dim {
        ProDimension dim;
        std::u16string symbol;
        double value;
    };
    // Collects a feature's dimensions in visiting order, each with its symbol and value as they
    // stand at the call. The result is a snapshot: after a rename or a regeneration, call it
    // again.
    static std::vector<Dim> Dims(ProFeature* f) {
        std::vector<Dim> out;
        ProError st = ProFeatureDimensionVisit(
            f,
            [](ProDimension* d, ProError, ProAppData data) -> ProError {
                // The dimension handle is copied out of the visit, so callers can pass it to later
                // toolkit calls.
                Dim x{*d, {}, 0};
                ProName sym;
                EXPECT_EQ(ProDimensionSymbolGet(d, sym), PRO_TK_NO_ERROR);
                x.symbol = sym;
                EXPECT_EQ(ProDimensionValueGet(d, &x.value), PRO_TK_NO_ERROR);
                // The visitor must convert to a plain function pointer and so cannot capture; the
                // result vector reaches it through the application data pointer.
                static_cast<std::vector<Dim>*>(data)->push_back(x);
                return PRO_TK_NO_ERROR;
            },
            nullptr, &out);
        // A visit that finds nothing answers PRO_TK_E_NOT_FOUND rather than success, so the
        // expected status depends on whether anything was collected.
        EXPECT_EQ(st, out.empty() ? PRO_TK_E_NOT_FOUND : PRO_TK_NO_ERROR);
        return out;
    }
};

TEST_F(ParamTest, ParametersOfEveryTypeAreCreatedReadAndKeptInTheModelFile) {
    ProMdl mdl = NewPart("params");
    ProModelitem owner = Owner(mdl);
    EXPECT_EQ(CreateDouble(mdl, "LEN", 12.5), PRO_TK_NO_ERROR);
    EXPECT_EQ(CreateDouble(mdl, "len", 1), PRO_TK_E_FOUND) << "names compare without case";
    ProParamvalue v;
    int n = 3, yes = 1;
    ProParameter p{};
    ProToolkitParamvalueSet(&v, PRO_PARAM_INTEGER, &n);
    EXPECT_EQ(ProParameterWithUnitsCreate(&owner, u"COUNT", &v, nullptr, &p), PRO_TK_NO_ERROR);
    ProToolkitParamvalueSet(&v, PRO_PARAM_BOOLEAN, &yes);
    EXPECT_EQ(ProParameterWithUnitsCreate(&owner, u"FLAG", &v, nullptr, &p), PRO_TK_NO_ERROR);
    ProToolkitParamvalueSet(&v, PRO_PARAM_STRING, u"钢 Q235");
    EXPECT_EQ(ProParameterWithUnitsCreate(&owner, u"MAT", &v, nullptr, &p), PRO_TK_NO_ERROR);
    // `p` still names MAT, the parameter created last, so the description and the lock below
    // belong to it.
    EXPECT_EQ(ProParameterDescriptionSet(&p, u"材料"), PRO_TK_NO_ERROR);
    EXPECT_EQ(ProParameterLockstatusSet(&p, 2), PRO_TK_NO_ERROR);
    std::u16string tooLong(300, u'x');
    // The refused text must leave the earlier description in place; the check below still reads
    // the short one.
    EXPECT_EQ(ProParameterDescriptionSet(&p, tooLong.c_str()), PRO_TK_NO_CHANGE_OR_TOO_LONG);

    for (const char* bad : {"1ST", "A-B", "A B", "A.B"}) {
        // The value is set to a valid integer again, because `v` last held a string. That leaves
        // the name as the thing being refused: a leading digit, a minus sign, a blank or a dot.
        ProToolkitParamvalueSet(&v, PRO_PARAM_INTEGER, &n);
        EXPECT_EQ(ProParameterWithUnitsCreate(&owner, W(bad).c_str(), &v, nullptr, &p), PRO_TK_INVALID_NAME) << bad;
    }
    ProError st;
    Get(mdl, "NOPE", &st);
    EXPECT_EQ(st, PRO_TK_E_NOT_FOUND);

    // Run once on the live model and once on the retrieved one, so both must answer alike. It
    // looks up "len" and "mat" in lower case although they were created in upper case.
    auto check = [&](ProMdl m) {
        EXPECT_EQ(Get(m, "len").type, PRO_PARAM_DOUBLE);
        EXPECT_EQ(Get(m, "len").value.d_val, 12.5);
        EXPECT_EQ(Get(m, "COUNT").value.i_val, 3);
        EXPECT_EQ(Get(m, "FLAG").type, PRO_PARAM_BOOLEAN);
        EXPECT_EQ(Get(m, "FLAG").value.l_val, 1);
        EXPECT_EQ(std::u16string(Get(m, "MAT").value.s_val), u"钢 Q235");
        ProModelitem o = Owner(m);
        ProParameter q{};
        // Inside a lambda a failed ASSERT leaves the lambda, not the test, so the lines after the
        // call to `check` still run.
        ASSERT_EQ(ProParameterInit(&o, u"mat", &q), PRO_TK_NO_ERROR);
        int lock = -1;
        EXPECT_EQ(ProParameterLockstatusGet(&q, &lock), PRO_TK_NO_ERROR);
        EXPECT_EQ(lock, 2);
        ProComment text;
        EXPECT_EQ(ProParameterDescriptionGet(&q, text), PRO_TK_NO_ERROR);
        EXPECT_EQ(std::u16string(text), u"材料");
    };
    check(mdl);
    ASSERT_EQ(ProMdlSave(mdl), PRO_TK_NO_ERROR);
    ProMdlErase(mdl);
    // An erased model leaves the session only when control returns to the host. Without this call
    // the retrieval below might meet the model still in memory and say nothing about the file.
    simhost::ReturnToHost();
    ProMdl again = nullptr;
    // The path has no version number, while a first save writes a name ending in ".prt.1"; the
    // retrieval finds the saved version.
    ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "/params.prt").c_str(), PRO_MDLFILE_PART, &again), PRO_TK_NO_ERROR);
    check(again);

    ProModelitem o = Owner(again);
    ProParameter q{};
    ASSERT_EQ(ProParameterInit(&o, u"COUNT", &q), PRO_TK_NO_ERROR);
    EXPECT_EQ(ProParameterDelete(&q), PRO_TK_NO_ERROR);
    Get(again, "COUNT", &st);
    EXPECT_EQ(st, PRO_TK_E_NOT_FOUND);
}

// Every number JSON has no form for makes a part unsavable, wherever it sits; the part saves once it is gone.
TEST_F(ParamTest, NoNumberWithoutAJsonFormIsSaved) {
    // The names serve as part of the model and file names, so the three cases do not share a file.
    const struct {
        const char* name;
        double value;
    } cases[] = {{"nan", std::nan("")}, {"plus_inf", HUGE_VAL}, {"minus_inf", -HUGE_VAL}};
    for (const auto& c : cases) {
        ProMdl mdl = Block(std::string("unsavable_") + c.name, 10);
        ProParameter p{};
        ASSERT_EQ(CreateDouble(mdl, "ODD", c.value, &p), PRO_TK_NO_ERROR) << c.name;
        EXPECT_EQ(ProMdlSave(mdl), PRO_TK_GENERAL_ERROR) << c.name;
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/unsavable_" + c.name + ".prt.1")) << c.name;
        EXPECT_EQ(ProParameterDelete(&p), PRO_TK_NO_ERROR) << c.name;
        EXPECT_EQ(ProMdlSave(mdl), PRO_TK_NO_ERROR) << c.name;
        // The first successful save is still version 1, so the refused one used up no version
        // number.
        EXPECT_TRUE(std::filesystem::exists(dir_ + "/unsavable_" + c.name + ".prt.1")) << c.name;
    }
}

TEST_F(ParamTest, AModelItsFileCannotBringBackIsNotSaved) {
    // The model file holds numbers as JSON, which has no infinity: such a model is refused, nothing written.
    ProMdl mdl = NewPart("unsavable");
    ProParameter p{};
    // The product is beyond the range of a double, about 1.8e308, and becomes minus infinity. The
    // parameter itself accepts it; the refusal comes at the save.
    ASSERT_EQ(CreateDouble(mdl, "HUGE", -1e308 * 10, &p), PRO_TK_NO_ERROR);
    EXPECT_EQ(ProMdlSave(mdl), PRO_TK_GENERAL_ERROR);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/unsavable.prt.1"));
    ProParamvalue value;
    double finite = 5;
    ProToolkitParamvalueSet(&value, PRO_PARAM_DOUBLE, &finite);
    // The parameter is kept and given a finite value, where the test above deletes it: a save
    // looks at the values as they are now and remembers no earlier refusal.
    ASSERT_EQ(ProParameterValueWithUnitsSet(&p, &value, nullptr), PRO_TK_NO_ERROR);
    EXPECT_EQ(ProMdlSave(mdl), PRO_TK_NO_ERROR);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/unsavable.prt.1"));

    // A file with a number missing in a feature's element tree is refused when read, and leaves nothing behind.
    ProMdl block = Block("treefile", 10);
    ASSERT_EQ(ProMdlSave(block), PRO_TK_NO_ERROR);
    std::ifstream in(dir_ + "/treefile.prt.1");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The search text is 10 characters long, blank included, so `at + 10` below is the first
    // character of the number, which ends at the next comma, brace or line end. The search depends
    // on the blank the host writes after the colon.
    const std::size_t at = text.find("\"double\": ");
    ASSERT_NE(at, std::string::npos);
    const std::size_t end = text.find_first_of(",}\n", at + 10);
    // The key stays and its number becomes null, so the text is still well-formed JSON and what is
    // tested is the reader's handling of a missing value.
    text.replace(at, end - at, "\"double\": null");
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // retrieval opens the file.
    std::ofstream(dir_ + "/broken.prt") << text;
    ProMdl broken = nullptr;
    EXPECT_NE(ProMdlnameRetrieve(W(dir_ + "/broken.prt").c_str(), PRO_MDLFILE_PART, &broken), PRO_TK_NO_ERROR);
}

TEST_F(ParamTest, TemplateParametersAndLocksDecideWhatMayBeWritten) {
    ProMdl mdl = NewPart("locks");
    ProModelitem owner = Owner(mdl);
    ProParameter p{};
    ProParamvalue v;
    double one = 1;
    ProToolkitParamvalueSet(&v, PRO_PARAM_STRING, u"x");
    // The template's own parameters exist already; the user ones take a value, the host's locked one does not.
    EXPECT_EQ(ProParameterWithUnitsCreate(&owner, u"DESCRIPTION", &v, nullptr, &p), PRO_TK_E_FOUND);
    ASSERT_EQ(ProParameterInit(&owner, u"DESCRIPTION", &p), PRO_TK_NO_ERROR);
    int lock = -1;
    EXPECT_EQ(ProParameterLockstatusGet(&p, &lock), PRO_TK_NO_ERROR);
    EXPECT_EQ(lock, 0);
    EXPECT_EQ(ProParameterValueWithUnitsSet(&p, &v, nullptr), PRO_TK_NO_ERROR);

    ASSERT_EQ(ProParameterInit(&owner, u"MODEL_UNITS", &p), PRO_TK_NO_ERROR);
    EXPECT_EQ(ProParameterLockstatusGet(&p, &lock), PRO_TK_NO_ERROR);
    EXPECT_EQ(lock, 2);
    // The value is a string, the type this parameter holds, so the refusal is for the lock and not
    // for a mismatch of types.
    EXPECT_EQ(ProParameterValueWithUnitsSet(&p, &v, nullptr), PRO_TK_BAD_CONTEXT);
    // The host's own lock cannot be lifted, unlike the same status 2 set by a user on RO below,
    // which goes back to 0.
    EXPECT_EQ(ProParameterLockstatusSet(&p, 0), PRO_TK_BAD_CONTEXT);
    EXPECT_EQ(ProParameterDelete(&p), PRO_TK_BAD_CONTEXT);
    EXPECT_EQ(std::u16string(Get(mdl, "MODEL_UNITS").value.s_val), u"mm");

    // A user parameter locked read-only refuses values until unlocked.
    ASSERT_EQ(CreateDouble(mdl, "RO", 5, &p), PRO_TK_NO_ERROR);
    EXPECT_EQ(ProParameterLockstatusSet(&p, 2), PRO_TK_NO_ERROR);
    ProToolkitParamvalueSet(&v, PRO_PARAM_DOUBLE, &one);
    EXPECT_EQ(ProParameterValueWithUnitsSet(&p, &v, nullptr), PRO_TK_BAD_CONTEXT);
    EXPECT_EQ(Get(mdl, "RO").value.d_val, 5);
    // A status outside the known ones is answered as bad input, while a write to a locked
    // parameter is answered as bad context.
    EXPECT_EQ(ProParameterLockstatusSet(&p, 7), PRO_TK_BAD_INPUTS);
    EXPECT_EQ(ProParameterLockstatusSet(&p, 0), PRO_TK_NO_ERROR);
    EXPECT_EQ(ProParameterValueWithUnitsSet(&p, &v, nullptr), PRO_TK_NO_ERROR);
    EXPECT_EQ(Get(mdl, "RO").value.d_val, 1);
}

TEST_F(ParamTest, OneRelationSetPerModelWhoseLinesAreReplacedAndKept) {
    ProMdl mdl = Block("rels", 10);
    ASSERT_EQ(CreateDouble(mdl, "H", 5), PRO_TK_NO_ERROR);
    ProModelitem owner = Owner(mdl);
    ProRelset r{};
    // Before a set is created, the lookup and the visit both answer that there is none; a part
    // does not start with an empty set.
    EXPECT_EQ(ProModelitemToRelset(&owner, &r), PRO_TK_E_NOT_FOUND);
    EXPECT_EQ(ProSolidRelsetVisit(
                  mdl, [](ProRelset*, ProAppData) -> ProError { return PRO_TK_NO_ERROR; }, nullptr),
              PRO_TK_E_NOT_FOUND);
    ASSERT_EQ(ProRelsetCreate(&owner, &r), PRO_TK_NO_ERROR);
    ProRelset second{};
    EXPECT_EQ(ProRelsetCreate(&owner, &second), PRO_TK_E_FOUND);
    std::vector<ProRelset> found;
    EXPECT_EQ(ProSolidRelsetVisit(
                  mdl,
                  [](ProRelset* set, ProAppData data) -> ProError {
                      static_cast<std::vector<ProRelset>*>(data)->push_back(*set);
                      return PRO_TK_NO_ERROR;
                  },
                  &found),
              PRO_TK_NO_ERROR);
    ASSERT_EQ(found.size(), 1u);

    // The lines are written through the handle from the visit and read through the one from the
    // creation, which shows that both name the same set. The comment and the blank line are kept
    // and counted, giving 3.
    EXPECT_EQ(SetLines(&found[0], {"d0 = H*2", "/* a comment", ""}), PRO_TK_NO_ERROR);
    EXPECT_EQ(GetLines(&r).size(), 3u);
    EXPECT_EQ(SetLines(&r, {"d0 = (H*2)"}), PRO_TK_NO_ERROR);
    ASSERT_EQ(GetLines(&r), std::vector<std::u16string>{u"d0 = (H*2)"});
    // Lines the relation language cannot read refuse the whole set; it keeps what it held.
    for (const char* bad :
         {"d0 = (H*2", "d0 == H", "d0 = H ? 1 : 2", "d0 = sign(H)", "IF H > 1", "ENDIF", "d0 = H % 2", "= 3"}) {
        // Each bad line follows a good one, so a set that took lines up to the first error and
        // appended them would show here. The cases include an unclosed parenthesis, an unknown
        // function, an IF without its ENDIF and an ENDIF without its IF.
        EXPECT_EQ(SetLines(&r, {"d0 = H", bad}), PRO_TK_BAD_INPUTS) << bad;
        EXPECT_EQ(GetLines(&r).size(), 1u) << bad;
    }
    // Nesting is bounded: a relation nested a hundred thousand levels deep is refused, not a stack overflow.
    const auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    const int deep = 100000;
    // Nesting is tried through parentheses, function calls, repeated signs and chained powers,
    // since a bound on one of these need not cover the others.
    for (const std::string& bad : {"d0 = " + repeat("(", deep) + "H" + repeat(")", deep),
                                   "d0 = " + repeat("abs(", deep) + "H" + repeat(")", deep),
                                   "d0 = " + repeat("-", deep) + "H", "d0 = H" + repeat("^1", deep)}) {
        // The message shows the first 12 characters only, because the lines run to hundreds of
        // thousands.
        EXPECT_EQ(SetLines(&r, {"d0 = H", bad}), PRO_TK_BAD_INPUTS) << bad.substr(0, 12);
        EXPECT_EQ(GetLines(&r).size(), 1u);
    }
    // The bound must leave room for this: 900 levels are accepted, so the limit lies somewhere
    // between 900 and 100000.
    EXPECT_EQ(SetLines(&r, {"d0 = " + repeat("(", 900) + "H*2" + repeat(")", 900)}), PRO_TK_NO_ERROR);
    // Puts the short line back, because the check after the retrieval compares the text with it
    // exactly.
    EXPECT_EQ(SetLines(&r, {"d0 = (H*2)"}), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProMdlSave(mdl), PRO_TK_NO_ERROR);
    ProMdlErase(mdl);
    simhost::ReturnToHost();
    ProMdl again = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "/rels.prt").c_str(), PRO_MDLFILE_PART, &again), PRO_TK_NO_ERROR);
    EXPECT_NEAR(Volume(again), 1000, 1e-6) << "the relation ran when the model was retrieved";
    ProRelset back = Relset(again);
    EXPECT_EQ(GetLines(&back), std::vector<std::u16string>{u"d0 = (H*2)"});
    EXPECT_EQ(SetLines(&back, {}), PRO_TK_NO_ERROR);
    // Clearing removes the lines and not the set: reading it still succeeds, as GetLines expects.
    EXPECT_TRUE(GetLines(&back).empty());
}

TEST_F(ParamTest, FeatureDimensionsCarryTheBuiltValuesAndDriveTheGeometry) {
    ProFeature ext{};
    ProMdl mdl = Block("dims", 10, &ext);
    std::vector<Dim> dims = Dims(&ext);
    ASSERT_EQ(dims.size(), 1u) << "the unused second side has no dimension";
    EXPECT_EQ(dims[0].symbol, u"d0");
    EXPECT_EQ(dims[0].value, 10);
    ProModelitem item{};
    // A dimension's id also finds it from the model, without going through its feature.
    EXPECT_EQ(ProModelitemInit(mdl, dims[0].dim.id, PRO_DIMENSION, &item), PRO_TK_NO_ERROR);

    // A second extrude, two-sided: two more dimensions, numbered on.
    int sk = Sketch(mdl, "FRONT", "SQ2", [](ProSection s) { Rect(s, 20, -5, 30, 5); });
    ProFeature two{};
    ProErrorlist errs;
    ASSERT_EQ(Extrude(mdl, sk, false, {PRO_EXT_DEPTH_FROM_BLIND, 4, true}, {PRO_EXT_DEPTH_TO_BLIND, 6, true}, -1, &two,
                      &errs),
              PRO_TK_NO_ERROR);
    std::vector<Dim> d2 = Dims(&two);
    ASSERT_EQ(d2.size(), 2u);
    EXPECT_EQ(d2[0].symbol, u"d1");
    EXPECT_EQ(d2[0].value, 4);
    EXPECT_EQ(d2[1].symbol, u"d2");
    EXPECT_EQ(d2[1].value, 6);
    // The second square has an area of 100 and extends 4 to one side and 6 to the other, so it
    // adds 100 × 10 = 1000. It starts at x = 20, clear of the first square that ends at x = 5, so
    // the volumes simply add up.
    EXPECT_NEAR(Volume(mdl), 1000 + 1000, 1e-6);
    int all = 0;
    ProSolidDimensionVisit(
        mdl, PRO_B_FALSE,
        [](ProDimension*, ProError, ProAppData data) -> ProError {
            ++*static_cast<int*>(data);
            return PRO_TK_NO_ERROR;
        },
        nullptr, &all);
    EXPECT_EQ(all, 3);

    // Symbols: renamable, unique without case among dimensions and parameters.
    EXPECT_EQ(ProDimensionSymbolSet(&dims[0].dim, u"DEPTH"), PRO_TK_NO_ERROR);
    // Refused because the first dimension is called DEPTH by now. The next refusal, of "w", is for
    // the parameter W: dimensions and parameters share one set of names.
    EXPECT_EQ(ProDimensionSymbolSet(&d2[0].dim, u"depth"), PRO_TK_NO_CHANGE_OR_TOO_LONG);
    ASSERT_EQ(CreateDouble(mdl, "W", 1), PRO_TK_NO_ERROR);
    EXPECT_EQ(ProDimensionSymbolSet(&d2[0].dim, u"w"), PRO_TK_NO_CHANGE_OR_TOO_LONG);
    // A symbol the host cannot hold is answered 0 and not taken: only the read-back tells.
    EXPECT_EQ(ProDimensionSymbolSet(&d2[0].dim, u"a:b"), PRO_TK_NO_ERROR);
    EXPECT_EQ(Dims(&two)[0].symbol, u"d1");
    EXPECT_EQ(Dims(&ext)[0].symbol, u"DEPTH");
    int decimals = 0;
    EXPECT_EQ(ProDimensionDecimalsGet(&dims[0].dim, &decimals), PRO_TK_NO_ERROR);
    EXPECT_EQ(decimals, 2);
    EXPECT_EQ(ProDimensionDecimalsSet(&dims[0].dim, 6), PRO_TK_NO_ERROR);

    // A new value takes effect at the next regeneration.
    EXPECT_EQ(ProDimensionValueSet(&dims[0].dim, 25), PRO_TK_NO_ERROR);
    EXPECT_NEAR(Volume(mdl), 2000, 1e-6);
    EXPECT_EQ(ProSolidRegenerate(mdl, PRO_REGEN_NO_RESOLVE_MODE), PRO_TK_NO_ERROR);
    EXPECT_NEAR(Volume(mdl), 2500 + 1000, 1e-6);

    // Symbols, values and decimals stay with the file; ids stay with their feature.
    ASSERT_EQ(ProMdlSave(mdl), PRO_TK_NO_ERROR);
    ProMdlErase(mdl);
    simhost::ReturnToHost();
    ProMdl again = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "/dims.prt").c_str(), PRO_MDLFILE_PART, &again), PRO_TK_NO_ERROR);
    // The handle is made from the old id and the new model, which works only because feature ids
    // survive the save.
    ProFeature e2{PRO_FEATURE, ext.id, again};
    std::vector<Dim> back = Dims(&e2);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].symbol, u"DEPTH");
    EXPECT_EQ(back[0].value, 25);
    EXPECT_EQ(ProDimensionDecimalsGet(&back[0].dim, &decimals), PRO_TK_NO_ERROR);
    EXPECT_EQ(decimals, 6);
    EXPECT_NEAR(Volume(again), 3500, 1e-6);
}

TEST_F(ParamTest, RelationOnTheDepthFollowsTheParameter) {
    ProFeature ext{};
    ProMdl mdl = Block("driven", 10, &ext);
    // The parameter is created as "h" and the relation reads H, so the lookup inside relations
    // must ignore case too.
    ASSERT_EQ(CreateDouble(mdl, "h", 5), PRO_TK_NO_ERROR);
    ProRelset r = Relset(mdl);
    ASSERT_EQ(SetLines(&r, {"d0 = (H*2)"}), PRO_TK_NO_ERROR);
    EXPECT_EQ(ProRelsetRegenerate(&r), PRO_TK_NO_ERROR);
    EXPECT_EQ(ProSolidRegenerate(mdl, PRO_REGEN_NO_RESOLVE_MODE), PRO_TK_NO_ERROR);
    EXPECT_NEAR(Volume(mdl), 1000, 1e-6) << "the relation reproduces the built depth";

    ASSERT_EQ(SetDouble(mdl, "H", 8), PRO_TK_NO_ERROR);
    EXPECT_EQ(ProSolidRegenerate(mdl, PRO_REGEN_NO_RESOLVE_MODE), PRO_TK_NO_ERROR);
    // H = 8 gives d0 = 16, and 100 × 16 = 1600.
    EXPECT_NEAR(Volume(mdl), 1600, 1e-6);
    EXPECT_EQ(Dims(&ext)[0].value, 16);
    // The relation owns the dimension now.
    EXPECT_EQ(ProDimensionValueSet(&Dims(&ext)[0].dim, 3), PRO_TK_BAD_CONTEXT);

    // Relations that cannot run fail the regeneration and change nothing.
    ASSERT_EQ(SetLines(&r, {"d0 = (H*2)", "d0 = NOSUCH + 1"}), PRO_TK_NO_ERROR);
    ASSERT_EQ(SetDouble(mdl, "H", 2), PRO_TK_NO_ERROR);
    EXPECT_EQ(ProSolidRegenerate(mdl, PRO_REGEN_NO_RESOLVE_MODE), PRO_TK_GENERAL_ERROR);
    EXPECT_NE(simhost::RelationError(mdl).find("NOSUCH"), std::string::npos) << simhost::RelationError(mdl);
    // The first relation alone would have made the depth 2 × 2 = 4 and the volume 400. That it
    // stays 1600 shows that a failure in a later line also withholds the results of the lines
    // before it.
    EXPECT_NEAR(Volume(mdl), 1600, 1e-6);
    // Taking the relations back leaves the depth where it is.
    ASSERT_EQ(SetLines(&r, {}), PRO_TK_NO_ERROR);
    EXPECT_EQ(ProSolidRegenerate(mdl, PRO_REGEN_NO_RESOLVE_MODE), PRO_TK_NO_ERROR);
    // H is 2 at this point, yet the depth stays 16: with no relation left, nothing links the
    // dimension to the parameter.
    EXPECT_NEAR(Volume(mdl), 1600, 1e-6);
}

struct RelationCase {
    // Becomes part of the test's name, so it must be unique among the cases and hold only letters,
    // digits and underscores.
    const char* label;
    std::vector<std::string> lines;
    double depth;  // the dimension after regeneration; NAN: the regeneration fails
};

class RelationLanguageTest : public ParamTest, public ::testing::WithParamInterface<RelationCase> {};

// Parameters: H = 5, N = 3 (integer), LOCKED = 1 (locked), FLAG = true.
TEST_P(RelationLanguageTest, DepthComesOutOfTheRelations) {
    const RelationCase& c = GetParam();
    ProFeature ext{};
    ProMdl mdl = Block("lang", 10, &ext);
    ProModelitem owner = Owner(mdl);
    ASSERT_EQ(CreateDouble(mdl, "H", 5), PRO_TK_NO_ERROR);
    ProParameter p{};
    ProParamvalue v;
    int three = 3, yes = 1;
    ProToolkitParamvalueSet(&v, PRO_PARAM_INTEGER, &three);
    ASSERT_EQ(ProParameterWithUnitsCreate(&owner, u"N", &v, nullptr, &p), PRO_TK_NO_ERROR);
    ProToolkitParamvalueSet(&v, PRO_PARAM_BOOLEAN, &yes);
    ASSERT_EQ(ProParameterWithUnitsCreate(&owner, u"FLAG", &v, nullptr, &p), PRO_TK_NO_ERROR);
    ASSERT_EQ(CreateDouble(mdl, "LOCKED", 1, &p), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProParameterLockstatusSet(&p, 2), PRO_TK_NO_ERROR);
    ProRelset r = Relset(mdl);
    // Setting the lines must succeed in the failing cases as well: those are lines that read well
    // and fail when they run. Lines that cannot be read belong in the relation set test above.
    ASSERT_EQ(SetLines(&r, c.lines), PRO_TK_NO_ERROR);
    ProError st = ProSolidRegenerate(mdl, PRO_REGEN_NO_RESOLVE_MODE);
    // NAN compares unequal to everything, itself included, so the failing cases are told apart
    // with isnan.
    if (std::isnan(c.depth)) {
        EXPECT_EQ(st, PRO_TK_GENERAL_ERROR);
        EXPECT_FALSE(simhost::RelationError(mdl).empty());
        // The block is built 10 deep, so a failed run must leave exactly that value.
        EXPECT_EQ(Dims(&ext)[0].value, 10);
        return;
    }
    ASSERT_EQ(st, PRO_TK_NO_ERROR) << simhost::RelationError(mdl);
    EXPECT_NEAR(Dims(&ext)[0].value, c.depth, 1e-9);
    EXPECT_NEAR(Volume(mdl), 100 * c.depth, 1e-6);
}

// The expected depths follow from H = 5 and N = 3. Arithmetic: 11/2 - 4 - 1 = 0.5. Powers: 20 -
// 16/4 + 4 = 20, where binding the sign first would differ. Assigning 2.6 to the integer N stores
// 3, hence 12. The functions add up to 28, with log to base 10 and 0.5 rounded up to 1. Angles are
// in degrees: 20 × 0.5 + 45 + 90 = 145. The division by zero in the untaken branch must not fail
// the run, while the one in a line that runs must.
INSTANTIATE_TEST_SUITE_P(
    Lines, RelationLanguageTest,
    ::testing::Values(
        RelationCase{"arithmetic", {"d0 = (H*2+1)/2 - 2^2 + -1"}, 0.5},
        RelationCase{"power_binds_before_minus", {"d0 = 20 - 2^2^2/4 + (-2)^2"}, 20},
        RelationCase{"parameter_assigned_first", {"H = 7", "d0 = H + N"}, 10},
        RelationCase{"integer_rounds", {"N = 2.6", "d0 = N * 4"}, 12},
        RelationCase{"functions",
                     {"d0 = abs(-2) + floor(2.7) + ceil(0.2) + sqrt(16) + min(3, 1, 2) + max(1, 2) + mod(7, 4) + "
                      "round(0.5) + pow(2, 3) + log(100) + ln(exp(2))"},
                     2 + 2 + 1 + 4 + 1 + 2 + 3 + 1 + 8 + 2 + 2},
        RelationCase{"degrees", {"d0 = 20*sin(30) + atan2(1, 1) + acos(0) + pi*0"}, 10 + 45 + 90},
        RelationCase{"if_else", {"IF H > 3 & ~(N == 4)", "d0 = 7", "ELSE", "d0 = 8", "ENDIF"}, 7},
        RelationCase{"else_branch", {"if H != 5 | N < 3", "d0 = 7", "else", "d0 = 8", "endif"}, 8},
        RelationCase{
            "nested_if", {"IF FLAG", "IF N >= 3", "d0 = 3", "ELSE", "d0 = 4", "ENDIF", "ELSE", "d0 = 5", "ENDIF"}, 3},
        RelationCase{"untaken_branch_not_evaluated", {"IF H < 0", "d0 = 1/0", "ENDIF", "d0 = 6"}, 6},
        RelationCase{"unknown_name", {"d0 = H + WIDTH"}, NAN}, RelationCase{"unknown_target", {"WIDTH = 3"}, NAN},
        RelationCase{"locked_parameter", {"LOCKED = 2", "d0 = 4"}, NAN},
        RelationCase{"division_by_zero", {"d0 = H / (N - 3)"}, NAN}, RelationCase{"domain", {"d0 = sqrt(-1)"}, NAN}),
    [](const ::testing::TestParamInfo<RelationCase>& i) { return i.param.label; });

TEST_F(ParamTest, RevolveAnglesAndDatumOffsetsAreDimensions) {
    ProMdl mdl = NewPart("more");
    // Datum plane offset 12 from FRONT.
    ProElement root = nullptr;
    ProElementAlloc(PRO_E_FEATURE_TREE, &root);
    AddInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_DATUM);
    ProElement cs = Add(root, PRO_E_DTMPLN_CONSTRAINTS);
    ProElement c = Add(cs, PRO_E_DTMPLN_CONSTRAINT);
    AddInt(c, PRO_E_DTMPLN_CONSTR_TYPE, PRO_DTMPLN_OFFS);
    ProModelitem front{};
    ASSERT_EQ(ProModelitemByNameInit(mdl, PRO_SURFACE, u"FRONT", &front), PRO_TK_NO_ERROR);
    ProSelection sel = nullptr;
    ProReference ref = nullptr;
    ProSelectionAlloc(nullptr, &front, &sel);
    ProSelectionToReference(sel, &ref);
    ProElement re = Add(c, PRO_E_DTMPLN_CONSTR_REF);
    ProElementReferenceSet(re, ref);
    AddDouble(c, PRO_E_DTMPLN_CONSTR_REF_OFFSET, 12);
    ProSelection msel = ModelSelection(mdl);
    ProFeature plane{};
    ProErrorlist errs;
    ASSERT_EQ(ProFeatureWithoptionsCreate(msel, root, nullptr, 128, &plane, &errs), PRO_TK_NO_ERROR);
    // Tree, reference and selections are released once the feature stands; `root` is allocated
    // anew for the revolve below.
    ProElementFree(&root);
    ProReferenceFree(ref);
    ProSelectionFree(&sel);
    ProSelectionFree(&msel);
    std::vector<Dim> pd = Dims(&plane);
    ASSERT_EQ(pd.size(), 1u);
    EXPECT_EQ(pd[0].value, 12);

    // Revolve of the default full turn about the section's centre line.
    root = nullptr;
    ProElementAlloc(PRO_E_FEATURE_TREE, &root);
    AddInt(root, PRO_E_FEATURE_FORM, PRO_REVOLVE);
    AddInt(root, PRO_E_EXT_SURF_CUT_SOLID_TYPE, PRO_FEAT_PROTRUSION);
    AddInt(root, PRO_E_REMOVE_MATERIAL, PRO_REV_MATERIAL_ADD);
    AddSketchPlane(mdl, root, "FRONT");
    AddInt(root, PRO_E_REVOLVE_AXIS_OPT, PRO_REVOLVE_AXIS_FROM_SECTION);
    int id = CreateWithSection(mdl, root, [](ProSection s) {
        Rect(s, 2, 0, 4, 4);
        // The centre line lies on x = 0 and serves as the axis, because the axis option above
        // takes it from the section. The rectangle spans x from 2 to 4, so the result is a ring
        // with a hole.
        Line(s, 0, 0, 0, 1, PRO_2D_CENTER_LINE);
    });
    ProFeature rev{PRO_FEATURE, id, mdl};
    std::vector<Dim> rd = Dims(&rev);
    ASSERT_EQ(rd.size(), 1u);
    EXPECT_EQ(rd[0].value, 360);
    // Outer radius 4, inner radius 2, height 4: π × (16 - 4) × 4 = 48π, about 150.8.
    const double full = 3.14159265358979323846 * (16 - 4) * 4;
    EXPECT_NEAR(Volume(mdl), full, full * 1e-9);
    ASSERT_EQ(ProDimensionValueSet(&rd[0].dim, 90), PRO_TK_NO_ERROR);
    // Both dimensions are changed before one regeneration, which must apply the two together. The
    // offset is signed: -3 puts the plane on the other side of FRONT.
    ASSERT_EQ(ProDimensionValueSet(&pd[0].dim, -3), PRO_TK_NO_ERROR);
    EXPECT_EQ(ProSolidRegenerate(mdl, PRO_REGEN_NO_RESOLVE_MODE), PRO_TK_NO_ERROR);
    EXPECT_NEAR(Volume(mdl), full / 4, full * 1e-9);
    // Each surface visited overwrites `surf`, so the last one is kept; that is enough for a datum
    // plane, which has a single surface.
    ProGeomitem surf{};
    ProFeatureGeomitemVisit(
        &plane, PRO_SURFACE,
        [](ProGeomitem* g, ProError, ProAppData d) -> ProError {
            *static_cast<ProGeomitem*>(d) = *g;
            return PRO_TK_NO_ERROR;
        },
        nullptr, &surf);
    ProSurface s = nullptr;
    ASSERT_EQ(ProSurfaceInit(mdl, surf.id, &s), PRO_TK_NO_ERROR);
    ProGeomitemdata* data = nullptr;
    ASSERT_EQ(ProSurfaceDataGet(s, &data), PRO_TK_NO_ERROR);
    // The offset from FRONT runs along z, so the plane's origin must have moved to z = -3.
    EXPECT_NEAR(data->p_surface_data->origin[2], -3, 1e-9);
    ProGeomitemdataFree(&data);
}

TEST_F(HostTest, WindowsShowModelsAndOneIsCurrent) {
    ProMdl a = NewPart("win_a");
    ProMdl b = NewPart("win_b");
    // Starts at a value that is neither a window nor -1, so the check below proves that the
    // failing call writes -1 itself.
    int w = 99;
    EXPECT_EQ(ProWindowCurrentGet(&w), PRO_TK_E_NOT_FOUND);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(ProMdlDisplay(a), PRO_TK_BAD_CONTEXT) << "no window to show it in";
    EXPECT_EQ(ProWindowRefresh(-1), PRO_TK_E_NOT_FOUND);
    EXPECT_EQ(ProObjectwindowMdlnameCreate(u"nosuch", PRO_MDL_PART, &w), PRO_TK_E_NOT_FOUND);

    int wa = -1;
    ASSERT_EQ(ProObjectwindowMdlnameCreate(u"WIN_A", PRO_MDL_PART, &wa), PRO_TK_NO_ERROR);
    EXPECT_GE(wa, 0);
    EXPECT_EQ(ProWindowCurrentGet(&w), PRO_TK_E_NOT_FOUND) << "a new window is not current by itself";
    ASSERT_EQ(ProWindowCurrentSet(wa), PRO_TK_NO_ERROR);
    EXPECT_EQ(ProWindowCurrentGet(&w), PRO_TK_NO_ERROR);
    EXPECT_EQ(w, wa);
    ProMdl shown = nullptr;
    EXPECT_EQ(ProWindowMdlGet(wa, &shown), PRO_TK_NO_ERROR);
    EXPECT_EQ(shown, a);

    // Displayed in place: the current window now shows b.
    EXPECT_EQ(ProMdlDisplay(b), PRO_TK_NO_ERROR);
    // The id -1 stands for the current window, here `wa`. The refresh with -1 above failed because
    // no window was current yet.
    EXPECT_EQ(ProWindowMdlGet(-1, &shown), PRO_TK_NO_ERROR);
    EXPECT_EQ(shown, b);
    EXPECT_EQ(ProMdlWindowGet(b, &w), PRO_TK_NO_ERROR);
    EXPECT_EQ(w, wa);
    EXPECT_EQ(ProMdlWindowGet(a, &w), PRO_TK_E_NOT_FOUND);
    EXPECT_EQ(ProWindowRefresh(-1), PRO_TK_NO_ERROR);
    EXPECT_EQ(ProWindowRefit(wa), PRO_TK_NO_ERROR);
    EXPECT_EQ(ProWindowRepaint(wa), PRO_TK_NO_ERROR);
    EXPECT_EQ(ProTreetoolRefresh(b), PRO_TK_NO_ERROR);
    simhost::WindowInfo info = simhost::WindowState(wa);
    // One refresh is counted: the one through -1 after the window became current. The earlier
    // refused one leaves no trace.
    EXPECT_EQ(info.refreshes, 1);
    EXPECT_EQ(info.refits, 1);
    EXPECT_EQ(info.repaints, 1);
    EXPECT_EQ(simhost::TreetoolRefreshCount(b), 1);

    int wb2 = -1;
    ASSERT_EQ(ProObjectwindowMdlnameCreate(u"win_a", PRO_MDL_PART, &wb2), PRO_TK_NO_ERROR);
    // The model's first window now shows b, and asking for a by name opens a second window rather
    // than reusing that one.
    EXPECT_NE(wb2, wa);
    EXPECT_EQ(ProWindowActivate(wb2), PRO_TK_NO_ERROR);
    EXPECT_EQ(ProWindowCurrentGet(&w), PRO_TK_NO_ERROR);
    EXPECT_EQ(w, wb2);
    EXPECT_EQ(ProWindowDelete(wb2), PRO_TK_NO_ERROR);
    // Deleting the current window leaves none current; the host does not fall back to `wa`,
    // although it is still open.
    EXPECT_EQ(ProWindowCurrentGet(&w), PRO_TK_E_NOT_FOUND);
    EXPECT_EQ(ProWindowMdlGet(wb2, &shown), PRO_TK_BAD_INPUTS);
    EXPECT_EQ(ProWindowDelete(wb2), PRO_TK_BAD_INPUTS);

    // Only models no window shows are erased; a window whose model left shows nothing.
    EXPECT_EQ(ProMdlEraseNotDisplayed(), PRO_TK_NO_ERROR);
    simhost::ReturnToHost();
    // Of the two parts just b is shown, in `wa`, so a goes and one model remains. The erase is
    // counted only after control has returned to the host.
    EXPECT_EQ(simhost::SessionModelCount(), 1);
    EXPECT_EQ(ProMdlErase(b), PRO_TK_NO_ERROR);
    simhost::ReturnToHost();
    // An open window without a model answers "not found" and clears the pointer, while a deleted
    // window's id, as above, is bad input.
    EXPECT_EQ(ProWindowMdlGet(wa, &shown), PRO_TK_E_NOT_FOUND);
    EXPECT_EQ(shown, nullptr);
}

TEST_F(HostTest, MacrosAreRecordedAndNeedAModelToPlayOn) {
    const std::u16string macro =
        u"~ Command `ProCmdMdlTreeSearch` ;~ Select `selspecdlg0` `SelOptionRadio` 1 `Feature`;"
        u"~ Activate `selspecdlg0` `EvaluateBtn`;";
    EXPECT_EQ(ProMacroExecute(), PRO_TK_E_NOT_FOUND);
    EXPECT_EQ(ProMacroLoad(u""), PRO_TK_BAD_INPUTS);
    // Plain words without the tildes, backquotes and semicolons of the macro above are refused at
    // the load, before anything could be run.
    EXPECT_EQ(ProMacroLoad(u"Command ProCmdFtMirror"), PRO_TK_BAD_INPUTS);
    ASSERT_EQ(ProMacroLoad(macro.c_str()), PRO_TK_NO_ERROR);
    // A session without a model has nothing for the commands to work on: the caller is told nothing was done.
    EXPECT_EQ(ProMacroExecute(), PRO_TK_GENERAL_ERROR);
    EXPECT_EQ(simhost::LastMacroError(), "there is no model to work on");
    // The macro is recorded although its execution failed, so a test can check what was sent
    // without having a model.
    ASSERT_EQ(simhost::ExecutedMacros().size(), 1u);
    EXPECT_EQ(simhost::ExecutedMacros()[0], macro);
    // The failed run has still used up the loaded macro, so executing again finds nothing; a retry
    // has to load it first.
    EXPECT_EQ(ProMacroExecute(), PRO_TK_E_NOT_FOUND);
}

TEST_F(HostTest, TheWindowSystemsOuterLoopReturnsControlToTheHost) {
    ProMdl mdl = NewPart("pumped");
    ASSERT_EQ(ProMdlErase(mdl), PRO_TK_NO_ERROR);
    // The erase has succeeded, yet the model still counts: it is removed when control returns to
    // the host, which the message pump below brings about without a call to ReturnToHost.
    EXPECT_EQ(simhost::SessionModelCount(), 1);
    win32sim::PumpUntilIdle();
    EXPECT_EQ(simhost::SessionModelCount(), 0);
}

}  // namespace
