// User-interface macros played by the simulated host: features picked by name in the model-tree search,
// mirrored about a datum plane by the mirror tool and renamed; macros that do not apply stop and take back
// what they made; quoted text stays text.
#include "tests/platform/simhost_test_support.h"

namespace {

using simtest::W;

std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// The commands that select the named features, mirror them about the plane and rename the mirror.
std::u16string MirrorMacro(const std::vector<std::u16string>& names, const std::u16string& plane,
                           const std::u16string& label) {
    std::u16string m =
        u"~ Command `ProCmdMdlTreeSearch` ;~ Select `selspecdlg0` `SelOptionRadio` 1 `Feature`;"
        u"~ Select `selspecdlg0` `LookByOptionMenu` 1 `Feature`;";
    for (const std::u16string& n : names)
        m += u"~ Update `selspecdlg0` `ExtRulesLayout.ExtBasicNameLayout.BasicNameList` `" + n +
             u"`;~ Activate `selspecdlg0` `EvaluateBtn`;~ Activate `selspecdlg0` `ApplyBtn`;";
    m += u"~ Activate `selspecdlg0` `CancelButton`;~ Command `ProCmdFtMirror` ;~ Command `ProCmdMdlTreeSearch` ;"
         u"~ Update `selspecdlg0` `ExtRulesLayout.ExtBasicNameLayout.BasicNameList` `" +
         plane +
         u"`;~ Activate `selspecdlg0` `EvaluateBtn`;~ Activate `selspecdlg0` `ApplyBtn`;"
         u"~ Activate `selspecdlg0` `CancelButton`;~ Activate `main_dlg_cur` `dashInst0.stdbtn_1`;"
         u"~ Command `ProCmdRename` ;~ Update `main_dlg_cur` `PHTLeft.node_edit` `" +
         label + u"`;~ Activate `main_dlg_cur` `PHTLeft.node_edit`;";
    return m;
}

class MacroTest : public simtest::HostTest {
protected:
    // A 40×20×10 block centred on RIGHT (x in [-20, 20], y in [0, 10], z in [-20, 0]) with a 5×5 boss at
    // x in [10, 15] rising from TOP to y = 15, named BOSS: 5×5×5 of it stands above the block.
    ProMdl BlockWithBoss(const std::string& name) {
        ProMdl mdl = NewPart(name);
        ProFeature f{};
        ProErrorlist errs;
        int sk = Sketch(mdl, "TOP", "BASE_SK", [](ProSection s) { Rect(s, -20, 0, 20, 20); });
        EXPECT_EQ(Extrude(mdl, sk, false, {PRO_EXT_DEPTH_FROM_BLIND, 10, true}, {PRO_EXT_DEPTH_TO_BLIND, 0, true}, -1,
                          &f, &errs),
                  PRO_TK_NO_ERROR);
        sk = Sketch(mdl, "TOP", "BOSS_SK", [](ProSection s) { Rect(s, 10, 5, 15, 10); });
        EXPECT_EQ(Extrude(mdl, sk, false, {PRO_EXT_DEPTH_FROM_BLIND, 15, true}, {PRO_EXT_DEPTH_TO_BLIND, 0, true}, -1,
                          &f, &errs),
                  PRO_TK_NO_ERROR);
        Rename(mdl, f.id, u"BOSS");
        return mdl;
    }

    static void Rename(ProMdl mdl, int feature, const std::u16string& name) {
        ProModelitem item{PRO_FEATURE, feature, mdl};
        EXPECT_EQ(ProModelitemNameSet(&item, name.c_str()), PRO_TK_NO_ERROR);
    }

    static ProError Play(const std::u16string& macro) {
        const ProError load = ProMacroLoad(macro.c_str());
        return load != PRO_TK_NO_ERROR ? load : ProMacroExecute();
    }

    static int FeatureCount(ProMdl mdl) {
        int n = 0;
        ProSolidFeatVisit(
            mdl,
            [](ProFeature*, ProError, ProAppData d) -> ProError { return ++*static_cast<int*>(d), PRO_TK_NO_ERROR; },
            nullptr, &n);
        return n;
    }

    // The last feature of the part, with its name and status.
    static ProFeature Last(ProMdl mdl, std::u16string* name = nullptr, int* status = nullptr) {
        ProFeature last{};
        ProSolidFeatVisit(
            mdl,
            [](ProFeature* f, ProError, ProAppData d) -> ProError {
                *static_cast<ProFeature*>(d) = *f;
                return PRO_TK_NO_ERROR;
            },
            nullptr, &last);
        if (name) {
            ProName n{};
            ProModelitemNameGet(&last, n);
            *name = n;
        }
        if (status) ProFeatureStatusGet(&last, status);
        return last;
    }
};

TEST_F(MacroTest, AMirroredBossDoublesTheBossVolumeAndItsCentreOfGravityIsMirrored) {
    ProMdl mdl = BlockWithBoss("boss");
    double c0[3], c1[3];
    const double v0 = Volume(mdl, c0);
    ASSERT_NEAR(v0, 8000 + 125, 1e-6);
    ASSERT_EQ(Play(MirrorMacro({u"BOSS"}, u"RIGHT", u"M1")), PRO_TK_NO_ERROR) << simhost::LastMacroError();
    const double v1 = Volume(mdl, c1);
    EXPECT_NEAR(v1, 8000 + 2 * 125, 1e-6);
    // What the mirror added is the boss's top seen in RIGHT: its centre at (-12.5, 12.5, -7.5).
    double added[3];
    for (int i = 0; i < 3; ++i) added[i] = (c1[i] * v1 - c0[i] * v0) / (v1 - v0);
    EXPECT_NEAR(added[0], -12.5, 1e-6);
    EXPECT_NEAR(added[1], 12.5, 1e-6);
    EXPECT_NEAR(added[2], -7.5, 1e-6);
    std::u16string name;
    int status = -1;
    ProFeature mirror = Last(mdl, &name, &status);
    int type = 0;
    ProFeatureTypeGet(&mirror, &type);
    EXPECT_EQ(type, PRO_FEAT_GEN_MERGE);
    EXPECT_EQ(name, u"M1");
    EXPECT_EQ(status, PRO_FEAT_ACTIVE);
    EXPECT_TRUE(simhost::LastMacroError().empty());

    // The mirror is a feature of the part: it follows the boss when the part changes, and the saved part
    // brings it back.
    EXPECT_EQ(ProSolidRegenerate(mdl, PRO_REGEN_NO_RESOLVE_MODE), PRO_TK_NO_ERROR);
    EXPECT_NEAR(Volume(mdl), 8250, 1e-6);
    ASSERT_EQ(ProMdlSave(mdl), PRO_TK_NO_ERROR);
    ProMdlErase(mdl);
    simhost::ReturnToHost();
    ProMdl again = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "/boss.prt").c_str(), PRO_MDLFILE_PART, &again), PRO_TK_NO_ERROR);
    EXPECT_NEAR(Volume(again), 8250, 1e-6);
    Last(again, &name);
    EXPECT_EQ(name, u"M1");
}

TEST_F(MacroTest, CutsAndSeveralFeaturesAreMirroredInOneMacro) {
    // A Ø6 hole through the block at x = 10 and the boss, mirrored together about RIGHT; an unnamed mirror
    // keeps the host's name.
    ProMdl mdl = BlockWithBoss("cut");
    const int hole = Sketch(mdl, "TOP", "HOLE_SK", [](ProSection s) { Circle(s, 5, 15, 3); });
    ProFeature f{};
    ProErrorlist errs;
    ASSERT_EQ(
        Extrude(mdl, hole, true, {PRO_EXT_DEPTH_FROM_ALL, 0, false}, {PRO_EXT_DEPTH_TO_BLIND, 0, true}, -1, &f, &errs),
        PRO_TK_NO_ERROR);
    Rename(mdl, f.id, u"HOLE");
    const double hollow = 3.14159265358979 * 9 * 10;
    const double v0 = Volume(mdl);
    ASSERT_NEAR(v0, 8125 - hollow, 1e-3);
    ASSERT_EQ(Play(MirrorMacro({u"BOSS", u"HOLE"}, u"RIGHT", u"")), PRO_TK_NO_ERROR) << simhost::LastMacroError();
    EXPECT_NEAR(Volume(mdl), 8250 - 2 * hollow, 1e-3);
    std::u16string name;
    Last(mdl, &name);
    EXPECT_EQ(name, u"MIRROR_1");
    // Two mirrors in one text, the second renamed to a name the host refuses (it keeps its own).
    ProMdl other = BlockWithBoss("twice");
    ASSERT_EQ(Play(MirrorMacro({u"BOSS"}, u"RIGHT", u"A") + MirrorMacro({u"BOSS"}, u"FRONT", u"bad.name")),
              PRO_TK_NO_ERROR)
        << simhost::LastMacroError();
    EXPECT_EQ(FeatureCount(other), FeatureCount(mdl) - 1);  // no hole, its sketch, but one more mirror
    Last(other, &name);
    EXPECT_EQ(name, u"MIRROR_1");  // the first mirror took that name until it was renamed
}

TEST_F(MacroTest, AMacroThatDoesNotApplyStopsAndTakesBackWhatItMade) {
    ProMdl mdl = BlockWithBoss("stops");
    const int features = FeatureCount(mdl);
    const double volume = Volume(mdl);
    const struct {
        std::u16string macro;
        const char* reason;
    } cases[] = {
        {u"~ Command `ProCmdExit` ;", "this host has no command ProCmdExit"},
        {u"~ Close `selspecdlg0`;", "no such command"},
        {MirrorMacro({u"GHOST"}, u"RIGHT", u"M"), "no feature of stops is named GHOST"},
        {MirrorMacro({}, u"RIGHT", u"M"), "nothing is selected to mirror"},
        {MirrorMacro({u"BOSS"}, u"NOWHERE", u"M"), "no datum plane of stops is named NOWHERE"},
        {MirrorMacro({u"BOSS"}, u"BOSS", u"M"), "no datum plane of stops is named BOSS"},
        {u"~ Command `ProCmdMdlTreeSearch` ;~ Select `selspecdlg0` `SelOptionRadio` 1 `Surface`;", "features only"},
        {u"~ Command `ProCmdMdlTreeSearch` ;", "ends with the model tree search still open"},
        {u"~ Activate `main_dlg_cur` `dashInst0.stdbtn_1`;", "the mirror tool is not open"},
        {u"~ Command `ProCmdRename` ;", "renaming needs exactly one selected feature"},
        // A mirror that was made goes again when a later command stops the macro.
        {MirrorMacro({u"BOSS"}, u"RIGHT", u"M") + u"~ Command `ProCmdExit` ;", "command 18 (~ Command `ProCmdExit`;)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Play(c.macro), PRO_TK_GENERAL_ERROR) << Narrow(c.macro);
        EXPECT_NE(simhost::LastMacroError().find(c.reason), std::string::npos) << simhost::LastMacroError();
        EXPECT_EQ(FeatureCount(mdl), features) << c.reason;
        EXPECT_NEAR(Volume(mdl), volume, 1e-6) << c.reason;
    }
    // Nothing to play, or text that is not commands, is refused at loading.
    EXPECT_EQ(ProMacroExecute(), PRO_TK_E_NOT_FOUND);
    for (const char16_t* bad : {u"", u"Command `ProCmdFtMirror` ;", u"~ Update `a` `unclosed;", u"~ `Command`;",
                                u"~ Command `ProCmdFtMirror` ~ Command `ProCmdExit` ;"})
        EXPECT_EQ(ProMacroLoad(bad), PRO_TK_BAD_INPUTS) << Narrow(bad);
    EXPECT_EQ(ProMacroExecute(), PRO_TK_E_NOT_FOUND);
}

TEST_F(MacroTest, QuotedTextIsNeverACommand) {
    // A feature whose name holds the language's separators is found by that whole name; the command in it
    // is not run.
    ProMdl mdl = BlockWithBoss("quoted");
    Rename(mdl, Last(mdl).id, u"B;~ Command `ProCmdExit");
    EXPECT_EQ(ProMacroLoad(MirrorMacro({u"B;~ Command `ProCmdExit"}, u"RIGHT", u"M").c_str()), PRO_TK_BAD_INPUTS);
    Rename(mdl, Last(mdl).id, u"B;~ Command ProCmdExit ;");
    ASSERT_EQ(Play(MirrorMacro({u"B;~ Command ProCmdExit ;"}, u"RIGHT", u"M")), PRO_TK_NO_ERROR)
        << simhost::LastMacroError();
    EXPECT_NEAR(Volume(mdl), 8250, 1e-6);
}

TEST_F(MacroTest, TheMacroWorksOnTheModelOfTheCurrentWindow) {
    ProMdl shown = BlockWithBoss("shown");
    ProMdl later = BlockWithBoss("later");
    // Without a window, the part retrieved last.
    ASSERT_EQ(Play(MirrorMacro({u"BOSS"}, u"RIGHT", u"M")), PRO_TK_NO_ERROR) << simhost::LastMacroError();
    EXPECT_NEAR(Volume(later), 8250, 1e-6);
    EXPECT_NEAR(Volume(shown), 8125, 1e-6);
    int window = -1;
    ASSERT_EQ(ProObjectwindowMdlnameCreate(u"shown", PRO_MDL_PART, &window), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProWindowCurrentSet(window), PRO_TK_NO_ERROR);
    ASSERT_EQ(Play(MirrorMacro({u"BOSS"}, u"RIGHT", u"M")), PRO_TK_NO_ERROR) << simhost::LastMacroError();
    EXPECT_NEAR(Volume(shown), 8250, 1e-6);
    EXPECT_NEAR(Volume(later), 8250, 1e-6);
}

}  // namespace
