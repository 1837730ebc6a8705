// The toolkit's checked table over the simulated host: missing functions, scripted statuses, simulated
// access violations, the call log, and the host's name rules seen through it.
#include <cmath>

#include "platform/seh/seh.h"
#include "platform/toolkit/toolkit_table.h"
#include "tests/platform/simhost_test_support.h"

namespace {

using simtest::HostTest;
using simtest::W;

TEST(ToolkitTypes, HostCharacterIsSixteenBits) {
    static_assert(sizeof(ProCharType) == 2, "host strings are UTF-16 code units");
    EXPECT_EQ(sizeof(ProName) / sizeof(ProCharType), 32u);
    EXPECT_EQ(sizeof(ProMdlName) / sizeof(ProCharType), 362u);
    EXPECT_EQ(sizeof(ProPath) / sizeof(ProCharType), 260u);
}

TEST(ToolkitStrings, NarrowWideRoundTripAndRefusals) {
    ProCharType wide[8];
    ASSERT_EQ(ProToolkitNarrowToWide("草图\xF0\x9F\x98\x80", wide, 8), PRO_TK_NO_ERROR);
    EXPECT_EQ(std::u16string(wide), u"草图\U0001F600");
    char narrow[16];
    ASSERT_EQ(ProToolkitWideToNarrow(wide, narrow, sizeof narrow), PRO_TK_NO_ERROR);
    EXPECT_STREQ(narrow, "草图\xF0\x9F\x98\x80");
    EXPECT_EQ(ProToolkitNarrowToWide("a\xC0\xAF", wide, 8), PRO_TK_BAD_INPUTS);  // overlong form
    const ProCharType lone[] = {u'a', 0xD800, 0};
    EXPECT_EQ(ProToolkitWideToNarrow(lone, narrow, sizeof narrow), PRO_TK_BAD_INPUTS);
    ProCharType small[3];
    ProToolkitNarrowToWide("abcdef", small, 3);
    EXPECT_EQ(std::u16string(small), u"ab");  // truncated, always terminated
}

TEST(ToolkitParamvalue, SetterFillsTypedValues) {
    ProParamvalue v;
    double d = 2.5;
    ASSERT_EQ(ProToolkitParamvalueSet(&v, PRO_PARAM_DOUBLE, &d), PRO_TK_NO_ERROR);
    EXPECT_EQ(v.type, PRO_PARAM_DOUBLE);
    EXPECT_EQ(v.value.d_val, 2.5);
    ASSERT_EQ(ProToolkitParamvalueSet(&v, PRO_PARAM_STRING, u"长度"), PRO_TK_NO_ERROR);
    EXPECT_EQ(std::u16string(v.value.s_val), u"长度");
    int i = 7;
    EXPECT_EQ(ProToolkitParamvalueSet(&v, 99, &i), PRO_TK_BAD_INPUTS);
}

TEST_F(HostTest, MissingFunctionsAnswerTheirFixedStatus) {
    const struct {
        const char* name;
        ProError status;
    } cases[] = {{"ProMdlSave", PRO_TK_GENERAL_ERROR},
                 {"ProMdlnameRetrieve", PRO_TK_MISSING_FUNCTION},
                 {"ProFeatureWithoptionsCreate", PRO_TK_MISSING_FUNCTION},
                 {"ProFeatureSketchedWithOptionsCreate", PRO_TK_MISSING_FUNCTION}};
    ProMdl mdl = NewPart("drop");
    for (const auto& c : cases) EXPECT_TRUE(simhost::DropFunction(c.name)) << c.name;
    EXPECT_EQ(ProMdlSave(mdl), PRO_TK_GENERAL_ERROR);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/drop.prt.1"));
    ProMdl other = nullptr;
    EXPECT_EQ(ProMdlnameRetrieve(u"drop", PRO_MDLFILE_PART, &other), PRO_TK_MISSING_FUNCTION);
    EXPECT_EQ(ProFeatureWithoptionsCreate(nullptr, nullptr, nullptr, 0, nullptr, nullptr), PRO_TK_MISSING_FUNCTION);
    EXPECT_EQ(ProFeatureSketchedWithOptionsCreate(nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
              PRO_TK_MISSING_FUNCTION);
    for (const auto& c : cases) EXPECT_EQ(protk::MissingFunctionStatus(c.name), c.status) << c.name;
    // A call that would be refused as bad input never reaches the host once its function is gone.
    EXPECT_TRUE(simhost::DropFunction("ProDimensionValueGet"));
    ProDimension dim{};
    double value = 0;
    EXPECT_EQ(ProDimensionValueGet(&dim, &value), PRO_TK_GENERAL_ERROR);
    simhost::ResetSession();  // a fresh host offers them again
    EXPECT_TRUE(protk::HasFunction("ProMdlSave"));
}

TEST_F(HostTest, ScriptedStatusAnswersOnlyTheNthCall) {
    ProMdl mdl = NewPart("script");
    simhost::ScriptStatus("ProMdlSave", 2, PRO_TK_BAD_CONTEXT);
    simhost::SetCallLog(true);
    EXPECT_EQ(ProMdlSave(mdl), PRO_TK_NO_ERROR);
    EXPECT_EQ(ProMdlSave(mdl), PRO_TK_BAD_CONTEXT);
    EXPECT_EQ(ProMdlSave(mdl), PRO_TK_NO_ERROR);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/script.prt.2"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/script.prt.3"));  // the scripted call did not save
    EXPECT_EQ(simhost::CallLog(), (std::vector<std::string>{"ProMdlSave=0", "ProMdlSave=-8", "ProMdlSave=0"}));
}

struct GuardedCall {
    ProMdl mdl;
    ProError status;
};

// The call of ProMdlTypeGet or ProMdlSave on the call's model, run under the fault guard that takes access
// violations: the guard's code, the call's status kept in the call.
DWORD Guarded(GuardedCall& call, bool save) {
    auto typeCall = [](void* c) {
        GuardedCall* g = static_cast<GuardedCall*>(c);
        ProMdlType t;
        g->status = ProMdlTypeGet(g->mdl, &t);
    };
    auto saveCall = [](void* c) {
        GuardedCall* g = static_cast<GuardedCall*>(c);
        g->status = ProMdlSave(g->mdl);
    };
    auto filter = [](EXCEPTION_POINTERS* p) {
        return p->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION ? EXCEPTION_EXECUTE_HANDLER
                                                                               : EXCEPTION_CONTINUE_SEARCH;
    };
    return seh::TryExcept(save ? +saveCall : +typeCall, &call, filter);
}

TEST_F(HostTest, SimulatedAccessViolationOnlyInTheNamedCall) {
    ProMdl mdl = NewPart("fault");
    simhost::RaiseAccessViolationIn("ProMdlSave");
    GuardedCall type{mdl, -99};
    EXPECT_EQ(Guarded(type, false), 0u);
    EXPECT_EQ(type.status, PRO_TK_NO_ERROR);
    GuardedCall save{mdl, -99};
    EXPECT_EQ(Guarded(save, true), EXCEPTION_ACCESS_VIOLATION);
    EXPECT_EQ(save.status, -99);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/fault.prt.1"));
    EXPECT_EQ(Guarded(save, true), 0u);  // armed once
    EXPECT_EQ(save.status, PRO_TK_NO_ERROR);
}

// A forwarder called before goes straight to the host's function only while nothing is set: each control set
// after calls takes hold at the next call, and every call counts.
TEST_F(HostTest, ControlsSetAfterCallsTakeHoldAtTheNextCall) {
    ProMdl mdl = NewPart("later");
    ProMdlType type;
    simhost::SetCallLog(false);
    auto calls = [] { return protk::CallCount("ProMdlTypeGet"); };
    const int before = calls();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ProMdlTypeGet(mdl, &type), PRO_TK_NO_ERROR);
    EXPECT_EQ(calls() - before, 3);

    simhost::ScriptStatus("ProMdlTypeGet", 1, PRO_TK_BAD_CONTEXT);
    EXPECT_EQ(ProMdlTypeGet(mdl, &type), PRO_TK_BAD_CONTEXT);
    EXPECT_EQ(ProMdlTypeGet(mdl, &type), PRO_TK_NO_ERROR);

    simhost::ClearCallLog();
    simhost::SetCallLog(true);
    EXPECT_EQ(ProMdlTypeGet(mdl, &type), PRO_TK_NO_ERROR);
    EXPECT_EQ(simhost::CallLog(), std::vector<std::string>{"ProMdlTypeGet=0"});
    simhost::SetCallLog(false);
    EXPECT_EQ(ProMdlTypeGet(mdl, &type), PRO_TK_NO_ERROR);
    EXPECT_EQ(simhost::CallLog().size(), 1u);

    simhost::RaiseAccessViolationIn("ProMdlTypeGet");
    GuardedCall call{mdl, -99};
    EXPECT_EQ(Guarded(call, false), EXCEPTION_ACCESS_VIOLATION);
    EXPECT_EQ(Guarded(call, false), 0u);
    EXPECT_EQ(call.status, PRO_TK_NO_ERROR);

    EXPECT_TRUE(simhost::DropFunction("ProMdlTypeGet"));
    EXPECT_EQ(ProMdlTypeGet(mdl, &type), PRO_TK_GENERAL_ERROR);
    EXPECT_EQ(calls() - before, 10);
}

TEST_F(HostTest, ReleaseNumberQuery) {
    int release = 0;
    simhost::SetReleaseNumber(37);
    ASSERT_EQ(ProHostReleaseNumberGet(&release), PRO_TK_NO_ERROR);
    EXPECT_EQ(release, 37);
}

// Only arrays the host handed out are read as arrays: memory in front of anything else is never looked at,
// even when it happens to look like an array's header, and a freed array is no longer one.
TEST_F(HostTest, OnlyArraysTheHostMadeAreArrays) {
    alignas(16) int block[8] = {5, 4, 5, 0x5A7A, 1, 2, 3, 4};  // size, element size, capacity, the host's mark
    int* lookalike = block + 4;
    int n = -1;
    EXPECT_EQ(ProArraySizeGet(lookalike, &n), PRO_TK_BAD_INPUTS);
    EXPECT_EQ(n, -1);
    ProArray plain = lookalike;
    EXPECT_EQ(ProArrayFree(&plain), PRO_TK_BAD_INPUTS);

    int* ids = nullptr;
    ASSERT_EQ(ProArrayAlloc(0, sizeof(int), 1, reinterpret_cast<ProArray*>(&ids)), PRO_TK_NO_ERROR);
    for (int id : {7, 8, 9})
        ASSERT_EQ(ProArrayObjectAdd(reinterpret_cast<ProArray*>(&ids), -1, 1, &id), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProArraySizeGet(ids, &n), PRO_TK_NO_ERROR);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(ids[2], 9);
    ProArray freed = ids;
    ASSERT_EQ(ProArrayFree(reinterpret_cast<ProArray*>(&ids)), PRO_TK_NO_ERROR);
    EXPECT_EQ(ProArrayFree(&freed), PRO_TK_BAD_INPUTS);
}

TEST_F(HostTest, FeatureNamesFollowTheHostRules) {
    ProMdl mdl = NewPart("names");
    int sk = Sketch(mdl, "FRONT", "bad.name", [](ProSection s) { Rect(s, 0, 0, 1, 1); });
    ProFeature f{PRO_FEATURE, sk, mdl};
    ProName name;
    ASSERT_EQ(ProModelitemNameGet(&f, name), PRO_TK_NO_ERROR);
    std::u16string def = name;
    EXPECT_NE(def, u"bad.name");  // refused at creation: the default name stays
    const struct {
        std::u16string name;
        ProError status;
    } cases[] = {{u"A.B", PRO_TK_INVALID_NAME},
                 {std::u16string(32, u'X'), PRO_TK_NO_CHANGE_OR_TOO_LONG},
                 {u"", PRO_TK_BAD_INPUTS},
                 {std::u16string(31, u'Y'), PRO_TK_NO_ERROR},
                 {u"轮廓草图", PRO_TK_NO_ERROR}};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(ProModelitemNameSet(&f, cases[i].name.c_str()), cases[i].status) << "case " << i;
    ASSERT_EQ(ProModelitemNameGet(&f, name), PRO_TK_NO_ERROR);
    EXPECT_EQ(std::u16string(name), u"轮廓草图");
    ProModelitem byName{};
    ASSERT_EQ(ProModelitemByNameInit(mdl, PRO_FEATURE, u"轮廓草图", &byName), PRO_TK_NO_ERROR);
    EXPECT_EQ(byName.id, sk);
    EXPECT_EQ(ProModelitemByNameInit(mdl, PRO_FEATURE, def.c_str(), &byName), PRO_TK_E_NOT_FOUND);
    ProModelitem csys{};
    EXPECT_EQ(ProModelitemByNameInit(mdl, PRO_CSYS, u"PRT_CSYS_DEF", &csys), PRO_TK_NO_ERROR);
}

// Default names take the lowest number no other feature's name gives after the prefix, through renames,
// deletions and a read-back from the file; a name another feature holds is refused until that one lets it go.
TEST_F(HostTest, DefaultNamesAndTakenNamesFollowEveryChange) {
    ProMdl mdl = NewPart("numbers");
    std::vector<int> ids;  // the sketches in the order they were made
    auto nameOf = [&](int k) {
        ProFeature f{PRO_FEATURE, ids[k], mdl};
        ProName n;
        EXPECT_EQ(ProModelitemNameGet(&f, n), PRO_TK_NO_ERROR);
        return std::u16string(n);
    };
    enum Action { New, Rename, Delete, ReadBack };
    const struct {
        Action action;
        int sketch;           // the sketch renamed or deleted
        std::string name;     // the name asked for (in a new sketch's tree; "bad.name" is refused)
        ProError status;      // the rename's answer
        std::u16string gets;  // the name the new or renamed sketch then has
    } steps[] = {
        {New, 0, "bad.name", PRO_TK_NO_ERROR, u"SKETCH_1"},
        {New, 1, "bad.name", PRO_TK_NO_ERROR, u"SKETCH_2"},
        {New, 2, "bad.name", PRO_TK_NO_ERROR, u"SKETCH_3"},
        {Rename, 1, "SKETCH_007", PRO_TK_NO_ERROR, u"SKETCH_007"},  // a leading zero gives no number
        {New, 3, "bad.name", PRO_TK_NO_ERROR, u"SKETCH_2"},
        {Rename, 0, "SKETCH_1000000000000", PRO_TK_NO_ERROR, u"SKETCH_1000000000000"},  // 13 digits: none
        {New, 4, "bad.name", PRO_TK_NO_ERROR, u"SKETCH_1"},
        {Rename, 2, "SKETCH_5", PRO_TK_NO_ERROR, u"SKETCH_5"},
        {New, 5, "bad.name", PRO_TK_NO_ERROR, u"SKETCH_3"},
        {New, 6, "bad.name", PRO_TK_NO_ERROR, u"SKETCH_4"},
        {New, 7, "bad.name", PRO_TK_NO_ERROR, u"SKETCH_6"},
        {Rename, 7, "SKETCH_5", PRO_TK_E_FOUND, u"SKETCH_6"},   // sketch 2 holds it
        {Rename, 7, "SKETCH_6", PRO_TK_NO_ERROR, u"SKETCH_6"},  // its own name is free to it
        {New, 8, "SKETCH_4", PRO_TK_NO_ERROR, u"SKETCH_7"},     // a taken name in the tree: the default
        {Delete, 2, "", PRO_TK_NO_ERROR, u""},                  // SKETCH_5 goes
        {Rename, 7, "SKETCH_5", PRO_TK_NO_ERROR, u"SKETCH_5"},  // free once its holder is gone
        {New, 9, "bad.name", PRO_TK_NO_ERROR, u"SKETCH_6"},
        {Rename, 4, "PLATE", PRO_TK_NO_ERROR, u"PLATE"},  // SKETCH_1 is let go
        {Rename, 9, "PLATE", PRO_TK_E_FOUND, u"SKETCH_6"},
        {Rename, 4, "SKETCH_1", PRO_TK_NO_ERROR, u"SKETCH_1"},  // PLATE is let go
        {Rename, 9, "PLATE", PRO_TK_NO_ERROR, u"PLATE"},
        {New, 10, "bad.name", PRO_TK_NO_ERROR, u"SKETCH_6"},
        {New, 11, "bad.name", PRO_TK_NO_ERROR, u"SKETCH_8"},  // SKETCH_7 is still held
        {ReadBack, 0, "", PRO_TK_NO_ERROR, u""},
        {Rename, 3, "SKETCH_6", PRO_TK_E_FOUND, u"SKETCH_2"},
        {Rename, 9, "SKETCH_2", PRO_TK_E_FOUND, u"PLATE"},
        {Delete, 10, "", PRO_TK_NO_ERROR, u""},  // SKETCH_6 goes
        {New, 12, "bad.name", PRO_TK_NO_ERROR, u"SKETCH_6"},
        {New, 13, "bad.name", PRO_TK_NO_ERROR, u"SKETCH_9"},
    };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        const auto& s = steps[i];
        if (s.action == New) {
            ids.push_back(Sketch(mdl, "FRONT", s.name, [](ProSection sec) { Circle(sec, 0, 0, 1); }));
            ASSERT_EQ(ids.size(), static_cast<size_t>(s.sketch) + 1) << "step " << i;
            EXPECT_EQ(nameOf(s.sketch), s.gets) << "step " << i;
        } else if (s.action == Rename) {
            ProFeature f{PRO_FEATURE, ids[s.sketch], mdl};
            EXPECT_EQ(ProModelitemNameSet(&f, W(s.name).c_str()), s.status) << "step " << i;
            EXPECT_EQ(nameOf(s.sketch), s.gets) << "step " << i;
        } else if (s.action == Delete) {
            int id = ids[s.sketch];
            ASSERT_EQ(ProFeatureDelete(mdl, &id, 1, nullptr, 0), PRO_TK_NO_ERROR) << "step " << i;
        } else {
            mdl = SaveAndRetrieve(mdl, "numbers");
            ASSERT_NE(mdl, nullptr);
        }
    }
}

TEST_F(HostTest, SectionEntitiesDivideEvaluateAndKeepConstructionFlags) {
    ProMdl mdl = NewPart("section");
    Sketch(mdl, "FRONT", "DIV", [](ProSection s) {
        int line = Line(s, 0, 0, 10, 0);
        int circle = Circle(s, 20, 0, 2);
        Pro2dPnt at{4, 0};
        ProSelection sel = nullptr;
        ASSERT_EQ(ProSectionEntityGetSelected(s, line, PRO_ENT_WHOLE, at, -1, &sel), PRO_TK_NO_ERROR);
        int* ids = nullptr;
        ASSERT_EQ(ProSectionEntityDivide(s, sel, &ids), PRO_TK_NO_ERROR);
        int n = 0;
        ProArraySizeGet(ids, &n);
        ASSERT_EQ(n, 2);
        EXPECT_EQ(ids[0], line);  // the piece keeps its id, the new piece is added
        Pro2dEntdef* e = nullptr;
        ASSERT_EQ(ProSectionEntityGet(s, ids[1], &e), PRO_TK_NO_ERROR);
        ASSERT_EQ(e->type, PRO_2D_LINE);
        EXPECT_EQ(reinterpret_cast<Pro2dLinedef*>(e)->end1[0], 4);
        ProArrayFree(reinterpret_cast<ProArray*>(&ids));
        ProSelectionFree(&sel);
        Pro2dPnt p{20, 2};
        double t = -1;
        ASSERT_EQ(ProSectionEntityParamEval(s, circle, p, &t), PRO_TK_NO_ERROR);
        EXPECT_NEAR(t, 0.25, 1e-12);
        Pro2dPnt q;
        ASSERT_EQ(ProSectionEntityEval(s, circle, 0.5, q, nullptr, nullptr), PRO_TK_NO_ERROR);
        EXPECT_NEAR(q[0], 18, 1e-12);
        int pt = 0;
        Pro2dPointdef point{PRO_2D_POINT, {5, 5}};
        ASSERT_EQ(ProSectionEntityAdd(s, reinterpret_cast<Pro2dEntdef*>(&point), &pt), PRO_TK_NO_ERROR);
        ASSERT_EQ(ProSectionEntityConstructionSet(s, circle, PRO_B_TRUE), PRO_TK_NO_ERROR);
        ProBoolean c = PRO_B_FALSE;
        ProSectionEntityIsConstruction(s, circle, &c);
        EXPECT_TRUE(c);
        EXPECT_EQ(ProSectionRegenerate(s, nullptr), PRO_TK_NO_ERROR);  // intent manager is off here
    });
    ProFeature f{PRO_FEATURE, 0, mdl};
    ProModelitemByNameInit(mdl, PRO_FEATURE, u"DIV", &f);
    int curves = 0;
    ProFeatureGeomitemVisit(
        &f, PRO_CURVE,
        [](ProGeomitem*, ProError, ProAppData d) -> ProError {
            ++*static_cast<int*>(d);
            return PRO_TK_NO_ERROR;
        },
        nullptr, &curves);
    EXPECT_EQ(curves, 2);  // the two line pieces; the construction circle and the point make no curve
}

// An elliptical arc as a plug-in makes one: the full ellipse divided at both ends, the piece off the arc deleted.
TEST_F(HostTest, EllipseDividedAtBothEndsLeavesTheArc) {
    ProMdl mdl = NewPart("ellipse");
    int sk = Sketch(mdl, "FRONT", "ELL", [](ProSection s) {
        Pro2dEllipsedef el{PRO_2D_ELLIPSE, {0, 0}, 4, 2, 0};
        int id = -1;
        ASSERT_EQ(ProSectionEntityAdd(s, reinterpret_cast<Pro2dEntdef*>(&el), &id), PRO_TK_NO_ERROR);
        std::vector<int> pieces{id};
        Pro2dPnt ends[2] = {{4, 0}, {0, 2}};
        for (auto& p : ends) {
            std::vector<int> next;
            for (int piece : pieces) {
                ProSelection sel = nullptr;
                int* ids = nullptr;
                if (ProSectionEntityGetSelected(s, piece, PRO_ENT_WHOLE, p, -1, &sel) == PRO_TK_NO_ERROR &&
                    ProSectionEntityDivide(s, sel, &ids) == PRO_TK_NO_ERROR) {
                    next.push_back(ids[0]);
                    next.push_back(ids[1]);
                    ProArrayFree(reinterpret_cast<ProArray*>(&ids));
                } else {
                    next.push_back(piece);
                }
                if (sel) ProSelectionFree(&sel);
            }
            pieces = next;
        }
        const double m = 3.14159265358979323846 / 4;
        Pro2dPnt mid{4 * std::cos(m), 2 * std::sin(m)};
        for (int piece : pieces) {
            double t = -1;
            Pro2dPnt q;
            bool on = ProSectionEntityParamEval(s, piece, mid, &t) == PRO_TK_NO_ERROR && t >= 0 && t <= 1 &&
                      ProSectionEntityEval(s, piece, t, q, nullptr, nullptr) == PRO_TK_NO_ERROR &&
                      std::hypot(q[0] - mid[0], q[1] - mid[1]) < 1e-6;
            if (!on) {
                ASSERT_EQ(ProSectionEntityDelete(s, piece), PRO_TK_NO_ERROR);
                break;
            }
        }
        int* all = nullptr;
        int n = 0;
        ProSectionEntityIdsGet(s, &all, &n);
        ASSERT_EQ(n, 1);
        Pro2dPnt a, b;
        ProSectionEntityEval(s, all[0], 0, a, nullptr, nullptr);
        ProSectionEntityEval(s, all[0], 1, b, nullptr, nullptr);
        EXPECT_NEAR(a[0], 4, 1e-12);
        EXPECT_NEAR(b[1], 2, 1e-12);
        ProArrayFree(reinterpret_cast<ProArray*>(&all));
    });
    ProFeature f{PRO_FEATURE, sk, mdl};
    struct Ctx {
        int n = 0;
        double length = 0;
    } ctx;
    ProFeatureGeomitemVisit(
        &f, PRO_CURVE,
        [](ProGeomitem* item, ProError, ProAppData d) -> ProError {
            Ctx* c = static_cast<Ctx*>(d);
            ProCurve curve = nullptr;
            ProGeomitemToCurve(item, &curve);
            double len = 0;
            ProCurveLengthEval(curve, &len);
            c->length += len;
            ++c->n;
            return PRO_TK_NO_ERROR;
        },
        nullptr, &ctx);
    EXPECT_EQ(ctx.n, 1);
    EXPECT_NEAR(ctx.length, 4.8442, 1e-3);  // a quarter of the ellipse's perimeter
}

}  // namespace
