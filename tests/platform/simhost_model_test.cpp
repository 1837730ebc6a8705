// Parts built on the simulated host through toolkit calls: sketches, extrudes, revolves, files, STEP.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "tests/platform/simhost_test_support.h"
#include "tests/support/files.h"
#include "platform/math_constants.h"
#include "platform/simhost/appearance.h"
#include "platform/simhost/geom/geom.h"

namespace {

using simtest::HostTest;
using simtest::W;
using BlockTest = HostTest;

TEST_F(BlockTest, RectangleWithHoleGivesVolumeCentreAndTopology) {
    for (const char* tmpl : {"mmns_part_solid.prt", "inlbs_part_solid.prt"}) {
        SCOPED_TRACE(tmpl);
        ProMdl mdl = BuildBlock("block", true, tmpl);
        double cog[3];
        double v = Volume(mdl, cog);
        EXPECT_NEAR(v, 8000 - 90 * kPi, (8000 - 90 * kPi) * 1e-9);
        // TOP's section frame: x along world x, y along world -z, normal +y.
        EXPECT_NEAR(cog[0], 20, 1e-9);
        EXPECT_NEAR(cog[1], 5, 1e-9);
        EXPECT_NEAR(cog[2], -10, 1e-9);
        Topology t = Topo(mdl);
        EXPECT_EQ(t.faces.size(), 8u);
        EXPECT_EQ(t.edges.size(), 18u);
        ProUnitsystem us;
        ProUnititem unit;
        ASSERT_EQ(ProMdlPrincipalunitsystemGet(mdl, &us), PRO_TK_NO_ERROR);
        ASSERT_EQ(ProUnitsystemUnitGet(&us, PRO_UNITTYPE_LENGTH, &unit), PRO_TK_NO_ERROR);
        EXPECT_EQ(std::u16string(unit.name), std::string(tmpl).rfind("inlbs", 0) == 0 ? u"in" : u"mm");
        ProMdlErase(mdl);
        simhost::ReturnToHost();
    }
}

TEST_F(BlockTest, AbsoluteAccuracyNeedsItsOptionAndIsKeptWithThePart) {
    ProMdl mdl = BuildBlock("acc", true);
    ProSolid solid = static_cast<ProSolid>(mdl);
    int type = 0;
    double value = 0;
    ASSERT_EQ(ProSolidAccuracyGet(solid, &type, &value), PRO_TK_NO_ERROR);
    const int defaultType = type;
    const double defaultValue = value;
    const struct {
        const char16_t* option;  // "enable_absolute_accuracy" (nullptr: never set)
        int type;
        double value;
        ProError status;
    } cases[] = {
        {nullptr, PRO_ACCURACY_ABSOLUTE, 0.01, PRO_TK_BAD_CONTEXT},
        {u"no", PRO_ACCURACY_ABSOLUTE, 0.01, PRO_TK_BAD_CONTEXT},
        {u"no", PRO_ACCURACY_RELATIVE, 0.0012, PRO_TK_NO_ERROR},
        {u"yes", PRO_ACCURACY_ABSOLUTE, 0.0, PRO_TK_BAD_INPUTS},
        {u"yes", 7, 0.01, PRO_TK_BAD_INPUTS},
        {u"yes", PRO_ACCURACY_ABSOLUTE, 0.01, PRO_TK_NO_ERROR},
    };
    int wantType = defaultType;
    double wantValue = defaultValue;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.value));
        if (c.option) {
            ASSERT_EQ(ProConfigoptSet(u"enable_absolute_accuracy", c.option), PRO_TK_NO_ERROR);
        }
        EXPECT_EQ(ProSolidAccuracySet(solid, c.type, c.value), c.status);
        if (c.status == PRO_TK_NO_ERROR) wantType = c.type, wantValue = c.value;
        ASSERT_EQ(ProSolidAccuracyGet(solid, &type, &value), PRO_TK_NO_ERROR);
        EXPECT_EQ(type, wantType);
        EXPECT_EQ(value, wantValue);  // a refused setting leaves the part's as it was
    }
    // The setting is the part's: saved with it and read back in a session of its own.
    ASSERT_EQ(ProMdlSave(mdl), PRO_TK_NO_ERROR);
    simhost::ResetSession();
    ProMdl again = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "/acc.prt").c_str(), PRO_MDLFILE_PART, &again), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProSolidAccuracyGet(static_cast<ProSolid>(again), &type, &value), PRO_TK_NO_ERROR);
    EXPECT_EQ(type, PRO_ACCURACY_ABSOLUTE);
    EXPECT_EQ(value, 0.01);
    ProCharType option[PRO_PATH_SIZE] = {0};
    EXPECT_NE(ProConfigoptionGet(u"enable_absolute_accuracy", option), PRO_TK_NO_ERROR);  // a fresh session's
}

TEST_F(BlockTest, SaveEraseRetrieveKeepsFeaturesVolumeAndIds) {
    ProMdl mdl = BuildBlock("block", true);
    auto features = [](ProMdl m) {
        std::vector<std::pair<int, int>> out;
        ProSolidFeatVisit(
            m,
            [](ProFeature* f, ProError, ProAppData d) -> ProError {
                int type = 0, status = -1;
                ProFeatureTypeGet(f, &type);
                ProFeatureStatusGet(f, &status);
                EXPECT_EQ(status, PRO_FEAT_ACTIVE) << f->id;
                static_cast<std::vector<std::pair<int, int>>*>(d)->push_back({f->id, type});
                return PRO_TK_NO_ERROR;
            },
            nullptr, &out);
        return out;
    };
    auto before = features(mdl);
    double v = Volume(mdl);
    Topology t = Topo(mdl);
    ASSERT_EQ(ProMdlSave(mdl), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProMdlSave(mdl), PRO_TK_NO_ERROR);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/block.prt.1"));
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/block.prt.2"));
    ProPath origin;
    ASSERT_EQ(ProMdlOriginGet(mdl, origin), PRO_TK_NO_ERROR);
    EXPECT_EQ(std::u16string(origin), W(dir_ + "/block.prt.2"));

    ASSERT_EQ(ProMdlErase(mdl), PRO_TK_NO_ERROR);
    EXPECT_EQ(simhost::SessionModelCount(), 1);  // erasure waits for the host
    simhost::ReturnToHost();
    EXPECT_EQ(simhost::SessionModelCount(), 0);

    ProMdl again = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "\\block.prt").c_str(), PRO_MDLFILE_PART, &again), PRO_TK_NO_ERROR);
    EXPECT_EQ(features(again), before);
    EXPECT_NEAR(Volume(again), v, v * 1e-12);
    Topology t2 = Topo(again);
    EXPECT_EQ(t2.faces, t.faces);
    EXPECT_EQ(t2.edges, t.edges);
    ProModelitem hole{};
    ASSERT_EQ(ProModelitemByNameInit(again, PRO_FEATURE, u"HOLE_SK", &hole), PRO_TK_NO_ERROR);

    // Retrieved again by its bare name from the current folder; a hidden item stays hidden.
    EXPECT_EQ(ProModelitemHide(&hole), PRO_TK_NO_ERROR);
    EXPECT_EQ(ProModelitemHide(&hole), PRO_TK_NO_CHANGE);
    ASSERT_EQ(ProMdlSave(again), PRO_TK_NO_ERROR);
    ProMdlErase(again);
    simhost::ReturnToHost();
    ASSERT_EQ(ProDirectoryChange(W(dir_).c_str()), PRO_TK_NO_ERROR);
    ProMdl byName = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(u"block", PRO_MDLFILE_PART, &byName), PRO_TK_NO_ERROR);
    ProMdl same = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(u"block", PRO_MDLFILE_PART, &same), PRO_TK_NO_ERROR);
    EXPECT_EQ(same, byName);  // already in session: the same model
    ASSERT_EQ(ProModelitemByNameInit(byName, PRO_FEATURE, u"HOLE_SK", &hole), PRO_TK_NO_ERROR);
    EXPECT_EQ(ProModelitemHide(&hole), PRO_TK_NO_CHANGE);
    ASSERT_EQ(ProMdlOriginGet(byName, origin), PRO_TK_NO_ERROR);
    EXPECT_EQ(std::u16string(origin), W(dir_ + "/block.prt.3"));
}

// Where a model file holds a whole number: the JSON pointer of the first place of each kind (array positions, and
// the names of the id table's entries, taken as one), by that kind.
void WholeNumberPlaces(const nlohmann::json& j, const std::string& at, const std::string& kind,
                       std::map<std::string, std::string>& places) {
    if (j.is_number_integer()) places.emplace(kind, at);
    if (j.is_array())
        for (std::size_t i = 0; i < j.size(); ++i)
            WholeNumberPlaces(j[i], at + "/" + std::to_string(i), kind + "/*", places);
    if (j.is_object())
        for (auto it = j.begin(); it != j.end(); ++it)
            WholeNumberPlaces(it.value(), at + "/" + it.key(), kind + "/" + (kind == "/ids" ? "*" : it.key()), places);
}

// A number that an int cannot hold, wherever the host reads an int from a model file, refuses the file (reading
// it as an int is undefined); in the part the file keeps built it only leaves the part to be regenerated, as any
// kept part that does not fit its features. The file as it was saved still opens.
TEST_F(BlockTest, AModelFileWithANumberNoIntHoldsWhereAnIntIsReadIsRefused) {
    ProMdl block = BuildBlock("block", true);
    const double volume = Volume(block);
    ProModelitem sketch{};
    ASSERT_EQ(ProModelitemByNameInit(block, PRO_FEATURE, u"HOLE_SK", &sketch), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProModelitemHide(&sketch), PRO_TK_NO_ERROR);
    ProModelitem owner{};
    ASSERT_EQ(ProMdlToModelitem(block, &owner), PRO_TK_NO_ERROR);
    int count = 3;
    ProParamvalue value;
    ProToolkitParamvalueSet(&value, PRO_PARAM_INTEGER, &count);
    ProParameter parameter{};
    ASSERT_EQ(ProParameterWithUnitsCreate(&owner, u"COUNT", &value, nullptr, &parameter), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProMdlSave(block), PRO_TK_NO_ERROR);
    ProMdlErase(block);
    simhost::ReturnToHost();
    const nlohmann::json saved = nlohmann::json::parse(testsupport::ReadText(dir_ + "/block.prt.1"));
    ASSERT_TRUE(saved.contains("built"));

    std::map<std::string, std::string> places;
    WholeNumberPlaces(saved, "", "", places);
    for (const char* kind : {"/hidden/*/*", "/parameters/*/value", "/built/features/*/status",
                             "/features/*/tree/children/*/int", "/features/*/fixedDatums/*/itemId", "/ids/*/*"})
        EXPECT_EQ(places.count(kind), 1u) << kind;
    const std::string crafted = dir_ + "/crafted.prt";
    for (const auto& [kind, at] : places)
        for (const nlohmann::json& number :
             {nlohmann::json(1e308), nlohmann::json(-1e12), nlohmann::json(4294967296u)}) {
            nlohmann::json file = saved;
            file[nlohmann::json::json_pointer(at)] = number;
            std::ofstream(crafted, std::ios::trunc) << file.dump();
            ProMdl opened = nullptr;
            const ProError st = ProMdlnameRetrieve(W(crafted).c_str(), PRO_MDLFILE_PART, &opened);
            if (kind.rfind("/built/", 0) == 0 || kind == "/formatVersion") {
                ASSERT_EQ(st, PRO_TK_NO_ERROR) << at << " = " << number;
                EXPECT_NEAR(Volume(opened), volume, volume * 1e-9) << at << " = " << number;
                ProMdlErase(opened);
                simhost::ReturnToHost();
            } else {
                EXPECT_EQ(st, PRO_TK_GENERAL_ERROR) << at << " = " << number;
                if (st == PRO_TK_NO_ERROR) {
                    ProMdlErase(opened);
                    simhost::ReturnToHost();
                }
            }
            EXPECT_EQ(simhost::SessionModelCount(), 0) << at;
        }
    ProMdl again = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "/block.prt").c_str(), PRO_MDLFILE_PART, &again), PRO_TK_NO_ERROR);
    EXPECT_NEAR(Volume(again), volume, volume * 1e-12);
}

// The JSON pointer of the first object of the file with the member `key`, "" when there is none.
std::string FirstWith(const nlohmann::json& j, const std::string& key, const std::string& at = "") {
    if (j.is_object() && j.contains(key)) return at + "/" + key;
    std::string found;
    if (j.is_array())
        for (std::size_t i = 0; i < j.size() && found.empty(); ++i)
            found = FirstWith(j[i], key, at + "/" + std::to_string(i));
    if (j.is_object())
        for (auto it = j.begin(); it != j.end() && found.empty(); ++it)
            found = FirstWith(it.value(), key, at + "/" + it.key());
    return found;
}

nlohmann::json Scaled(const nlohmann::json& v, double k) {
    return {k * v[0].get<double>(), k * v[1].get<double>(), k * v[2].get<double>()};
}

// The frame of a sketch or of a fixed datum in a model file has axes of unit length at right angles, as the host
// makes them: a file with a skewed or stretched one is refused. A sketch's frame turned about its normal opens.
TEST_F(BlockTest, AModelFileWithASkewedSketchOrDatumFrameIsRefused) {
    ProMdl block = BuildBlock("block", true);
    const double volume = Volume(block);
    ASSERT_EQ(ProMdlSave(block), PRO_TK_NO_ERROR);
    ProMdlErase(block);
    simhost::ReturnToHost();
    const nlohmann::json saved = nlohmann::json::parse(testsupport::ReadText(dir_ + "/block.prt.1"));
    const std::string section = FirstWith(saved, "section");
    ASSERT_FALSE(section.empty());
    const nlohmann::json::json_pointer sketchFrame(section + "/frame");
    const nlohmann::json::json_pointer datumFrame(FirstWith(saved, "fixedDatums") + "/0/frame");
    const nlohmann::json frame = saved[sketchFrame];
    const double h = std::sqrt(0.5);
    const struct {
        nlohmann::json::json_pointer frame;
        const char* axis;
        nlohmann::json value;
    } skewed[] = {
        {sketchFrame, "z", frame["x"]},             // two axes alike
        {sketchFrame, "x", Scaled(frame["x"], 2)},  // an axis stretched
        {sketchFrame, "y", Scaled(frame["y"], -0.5)},
        {datumFrame, "y", {0, h, h}},  // a datum plane's axes at 45°
    };
    int n = 0;
    for (const auto& c : skewed) {
        nlohmann::json file = saved;
        file[c.frame][c.axis] = c.value;
        const std::string path = dir_ + "/skewed" + std::to_string(++n) + ".prt";
        std::ofstream(path) << file.dump();
        ProMdl opened = nullptr;
        EXPECT_EQ(ProMdlnameRetrieve(W(path).c_str(), PRO_MDLFILE_PART, &opened), PRO_TK_GENERAL_ERROR)
            << c.frame << "/" << c.axis << " = " << c.value;
    }
    nlohmann::json turned = saved;
    turned[sketchFrame]["x"] = frame["y"];
    turned[sketchFrame]["y"] = Scaled(frame["x"], -1);
    turned.erase("built");
    std::ofstream(dir_ + "/turned.prt") << turned.dump();
    ProMdl opened = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "/turned.prt").c_str(), PRO_MDLFILE_PART, &opened), PRO_TK_NO_ERROR);
    EXPECT_GT(Volume(opened), 0);
    ProMdl again = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "/block.prt").c_str(), PRO_MDLFILE_PART, &again), PRO_TK_NO_ERROR);
    EXPECT_NEAR(Volume(again), volume, volume * 1e-12);
}

// A part read back from its file measures as the part that was saved, to the last digit, whether or not it
// was measured before it was saved; a file that holds another solid than the one saved last measures as
// that solid.
TEST_F(BlockTest, RetrievedPartMeasuresAsTheSavedOneToTheLastDigit) {
    auto mass = [](ProMdl m) {
        ProMassProperty mp{};
        EXPECT_EQ(ProSolidMassPropertyGet(m, nullptr, &mp), PRO_TK_NO_ERROR);
        return std::vector<double>{mp.volume, mp.surface_area, mp.center_of_gravity[0], mp.center_of_gravity[1],
                                   mp.center_of_gravity[2]};
    };
    auto reread = [&](ProMdl m, const std::string& name) {
        ProMdlErase(m);
        simhost::ReturnToHost();
        ProMdl again = nullptr;
        EXPECT_EQ(ProMdlnameRetrieve(W(dir_ + "/" + name + ".prt").c_str(), PRO_MDLFILE_PART, &again), PRO_TK_NO_ERROR);
        return again;
    };
    // The reference figures: the same part measured as it was built.
    const std::vector<double> holed = mass(BuildBlock("ref_holed", true));
    const std::vector<double> plain = mass(BuildBlock("ref_plain"));
    ASSERT_NE(holed, plain);

    ProMdl measured = BuildBlock("measured", true);
    EXPECT_EQ(mass(measured), holed);
    ASSERT_EQ(ProMdlSave(measured), PRO_TK_NO_ERROR);
    ProMdl again = reread(measured, "measured");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(mass(again), holed);

    ProMdl unmeasured = BuildBlock("unmeasured", true);
    ASSERT_EQ(ProMdlSave(unmeasured), PRO_TK_NO_ERROR);
    again = reread(unmeasured, "unmeasured");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(mass(again), holed);

    // The plain block's file put in place of the holed block's last saved one.
    ProMdl other = BuildBlock("other");
    ASSERT_EQ(ProMdlSave(other), PRO_TK_NO_ERROR);
    ProMdl replaced = BuildBlock("replaced", true);
    EXPECT_EQ(mass(replaced), holed);
    ASSERT_EQ(ProMdlSave(replaced), PRO_TK_NO_ERROR);
    ProMdlErase(other);
    ProMdlErase(replaced);
    simhost::ReturnToHost();
    std::filesystem::copy_file(dir_ + "/other.prt.1", dir_ + "/replaced.prt.1",
                               std::filesystem::copy_options::overwrite_existing);
    ProMdl read = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "/replaced.prt").c_str(), PRO_MDLFILE_PART, &read), PRO_TK_NO_ERROR);
    EXPECT_EQ(mass(read), plain);
}

// An erasure waits for the host to have control again, or for the host to read a model from its file,
// or for an erase of everything no window shows, which is carried out at once.
TEST_F(BlockTest, QueuedErasuresGoWhenAModelIsReadFromItsFileOrNotDisplayedModelsAreErased) {
    ProMdl a = BuildBlock("qa");
    ProMdl b = BuildBlock("qb");
    ASSERT_EQ(ProMdlSave(a), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProMdlSave(b), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProMdlErase(b), PRO_TK_NO_ERROR);
    simhost::ReturnToHost();
    ASSERT_EQ(simhost::SessionModelCount(), 1);

    // Retrieved while its erasure is queued: the same model stays.
    ASSERT_EQ(ProMdlErase(a), PRO_TK_NO_ERROR);
    ProMdl same = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "/qa.prt").c_str(), PRO_MDLFILE_PART, &same), PRO_TK_NO_ERROR);
    EXPECT_EQ(same, a);
    EXPECT_EQ(simhost::SessionModelCount(), 1);

    // Another model read from its file: the queued erasure is carried out first.
    ASSERT_EQ(ProMdlErase(a), PRO_TK_NO_ERROR);
    EXPECT_EQ(simhost::SessionModelCount(), 1);
    ProMdl fromFile = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "/qb.prt").c_str(), PRO_MDLFILE_PART, &fromFile), PRO_TK_NO_ERROR);
    EXPECT_EQ(simhost::SessionModelCount(), 1);
    ProCharType name[PRO_MDLNAME_SIZE] = {};
    ProMdl stillThere = nullptr;  // gone from the session (its memory may hold the new model by now)
    EXPECT_EQ(ProMdlnameInit(u"qa", PRO_MDL_PART, &stillThere), PRO_TK_E_NOT_FOUND);
    ASSERT_EQ(ProMdlMdlnameGet(fromFile, name), PRO_TK_NO_ERROR);
    EXPECT_EQ(std::u16string(name), u"qb");

    // What no window shows goes at once; a model a window shows stays, even with its erasure queued.
    ProMdl shown = BuildBlock("qc");
    ProMdl hidden = BuildBlock("qd");
    int window = -1;
    ASSERT_EQ(ProObjectwindowMdlnameCreate(u"qc", PRO_MDL_PART, &window), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProMdlErase(hidden), PRO_TK_NO_ERROR);
    ASSERT_EQ(simhost::SessionModelCount(), 3);
    ASSERT_EQ(ProMdlEraseNotDisplayed(), PRO_TK_NO_ERROR);
    EXPECT_EQ(simhost::SessionModelCount(), 1);
    ASSERT_EQ(ProMdlMdlnameGet(shown, name), PRO_TK_NO_ERROR);
    EXPECT_EQ(std::u16string(name), u"qc");
}

// Ids of every feature of the model with its type, in order.
std::vector<std::pair<int, int>> FeatureTypes(ProMdl mdl) {
    std::vector<std::pair<int, int>> out;
    ProSolidFeatVisit(
        mdl,
        [](ProFeature* f, ProError, ProAppData d) -> ProError {
            int type = 0;
            ProFeatureTypeGet(f, &type);
            static_cast<std::vector<std::pair<int, int>>*>(d)->push_back({f->id, type});
            return PRO_TK_NO_ERROR;
        },
        nullptr, &out);
    return out;
}

int FirstOfType(ProMdl mdl, int type) {
    for (const auto& [id, t] : FeatureTypes(mdl))
        if (t == type) return id;
    return 0;
}

// Items of a type a feature's geometry visit names.
std::vector<int> OwnItems(ProMdl mdl, int feature, ProType type) {
    ProFeature f{PRO_FEATURE, feature, mdl};
    std::vector<int> ids;
    ProFeatureGeomitemVisit(
        &f, type,
        [](ProGeomitem* item, ProError, ProAppData d) -> ProError {
            static_cast<std::vector<int>*>(d)->push_back(item->id);
            return PRO_TK_NO_ERROR;
        },
        nullptr, &ids);
    return ids;
}

int FeatureStatus(ProMdl mdl, int feature) {
    ProFeature f{PRO_FEATURE, feature, mdl};
    int status = -1;
    EXPECT_EQ(ProFeatureStatusGet(&f, &status), PRO_TK_NO_ERROR);
    return status;
}

// The part file keeps the built part: reading it back evaluates nothing (an imported part whose source file
// is gone comes back whole), and only a regeneration asked for evaluates the features again, the import from
// the shape it kept.
TEST_F(BlockTest, RetrievedPartComesBackBuiltWithoutReadingItsSources) {
    ProMdl block = BuildBlock("block", true);
    const double v = Volume(block);
    const std::string step = dir_ + "/block.stp";
    ASSERT_EQ(ProIntf3DFileWriteWithDefaultProfile(block, PRO_INTF_EXPORT_STEP, W(step).c_str()), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProDirectoryChange(W(dir_).c_str()), PRO_TK_NO_ERROR);
    ProMdl imported = nullptr;
    ASSERT_EQ(ProIntfimportModelWithOptionsMdlnameCreate(W(step).c_str(), nullptr, PRO_INTF_IMPORT_STEP, PRO_MDL_PART,
                                                         0, u"imported", nullptr, nullptr, &imported),
              PRO_TK_NO_ERROR);
    const int import = FirstOfType(imported, PRO_FEAT_IMPORT);
    ASSERT_NE(import, 0);
    const Topology t = Topo(imported);
    ASSERT_EQ(ProMdlSave(imported), PRO_TK_NO_ERROR);
    ProMdlErase(imported);
    simhost::ReturnToHost();
    std::filesystem::remove(step);

    ProMdl again = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(u"imported", PRO_MDLFILE_PART, &again), PRO_TK_NO_ERROR);
    EXPECT_EQ(FeatureStatus(again, import), PRO_FEAT_ACTIVE);
    EXPECT_NEAR(Volume(again), v, v * 1e-9);
    EXPECT_EQ(Topo(again).faces, t.faces);
    EXPECT_EQ(Topo(again).edges, t.edges);
    EXPECT_EQ(ProSolidRegenerate(again, PRO_REGEN_FORCE_REGEN), PRO_TK_NO_ERROR);
    EXPECT_EQ(FeatureStatus(again, import), PRO_FEAT_ACTIVE);
    EXPECT_NEAR(Volume(again), v, v * 1e-9);
    EXPECT_EQ(Topo(again).faces, t.faces);
}

// A retrieved part answers as before it was erased, and edits of features whose own results the file does
// not keep rebuild it as they rebuild the part that was never saved.
TEST_F(BlockTest, RetrievedPartRegeneratesEditsLikeTheBuiltOne) {
    ProMdl built = BuildBlock("built", true);
    ProMdl saved = BuildBlock("saved", true);
    const int base = FirstOfType(saved, PRO_FEAT_PROTRUSION);
    const int cut = FirstOfType(saved, PRO_FEAT_CUT);
    ASSERT_NE(base, 0);
    ASSERT_NE(cut, 0);
    std::map<std::pair<int, ProType>, std::vector<int>> own;
    for (const auto& [id, type] : FeatureTypes(saved))
        for (ProType t : {PRO_SURFACE, PRO_EDGE, PRO_CURVE}) own[{id, t}] = OwnItems(saved, id, t);
    EXPECT_FALSE((own[{base, PRO_SURFACE}].empty()));
    const Topology t = Topo(saved);
    const double v = Volume(saved);
    ASSERT_EQ(ProMdlSave(saved), PRO_TK_NO_ERROR);
    ProMdlErase(saved);
    simhost::ReturnToHost();
    ProMdl again = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "/saved.prt").c_str(), PRO_MDLFILE_PART, &again), PRO_TK_NO_ERROR);
    EXPECT_NEAR(Volume(again), v, v * 1e-12);
    EXPECT_EQ(Topo(again).faces, t.faces);
    EXPECT_EQ(Topo(again).edges, t.edges);
    for (const auto& [key, ids] : own) EXPECT_EQ(OwnItems(again, key.first, key.second), ids) << key.first;

    // The base's depth 10 -> 15 on both parts: the retrieved one rebuilds from its first feature.
    auto setDepth = [](ProMdl mdl, int feature, double depth) {
        ProFeature f{PRO_FEATURE, feature, mdl};
        std::vector<ProDimension> dims;
        ProFeatureDimensionVisit(
            &f,
            [](ProDimension* d, ProError, ProAppData data) -> ProError {
                static_cast<std::vector<ProDimension>*>(data)->push_back(*d);
                return PRO_TK_NO_ERROR;
            },
            nullptr, &dims);
        ASSERT_EQ(dims.size(), 1u);
        ASSERT_EQ(ProDimensionValueSet(&dims[0], depth), PRO_TK_NO_ERROR);
        ASSERT_EQ(ProSolidRegenerate(mdl, PRO_REGEN_NO_RESOLVE_MODE), PRO_TK_NO_ERROR);
    };
    setDepth(built, FirstOfType(built, PRO_FEAT_PROTRUSION), 15);
    setDepth(again, base, 15);
    const double kPi15 = 15 * 9 * kPi;
    EXPECT_NEAR(Volume(again), 12000 - kPi15, 1e-6);
    EXPECT_NEAR(Volume(built), Volume(again), 1e-9);
    EXPECT_EQ(Topo(again).faces, t.faces) << "faces keep their ids through the rebuild";
    EXPECT_EQ(FeatureStatus(again, cut), PRO_FEAT_ACTIVE);

    // Deleting the cut leaves the deeper block.
    int* ids = nullptr;
    ProArrayAlloc(1, sizeof(int), 1, reinterpret_cast<ProArray*>(&ids));
    ids[0] = cut;
    int* opts = Options(0);
    ASSERT_EQ(ProFeatureWithoptionsDelete(again, ids, opts, 128), PRO_TK_NO_ERROR);
    EXPECT_NEAR(Volume(again), 12000, 1e-6);
    ProArrayFree(reinterpret_cast<ProArray*>(&ids));
    ProArrayFree(reinterpret_cast<ProArray*>(&opts));
}

// A copy of a built part, as built in the session or as read back from its file, takes the part as the session
// holds it: nothing is evaluated again (no cut is made), and it answers as the part does, a failed feature with
// its reason included; it is saved into the current folder and reads back as it was made.
TEST_F(BlockTest, ACopyOfABuiltPartTakesItsStateWithoutEvaluatingIt) {
    const auto cutsMade = [] {
        const simhost::geom::CutCounts made = simhost::geom::CutsMade();
        return made.nearTool + made.wholeSolid;
    };
    for (const bool reopened : {false, true}) {
        SCOPED_TRACE(reopened ? "read back from its file" : "built in the session");
        const std::string name = reopened ? "read_back" : "in_session";
        ProMdl part = BuildBlock(name, true);
        ProElement root = nullptr;
        ProElementAlloc(PRO_E_FEATURE_TREE, &root);
        AddInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_DATUM_SURF);  // a kind this host does not evaluate
        const ProFeature failed = CreatePlain(part, root);
        const std::string failure = simhost::FeatureFailure(part, failed.id);
        ASSERT_NE(failure, "");
        if (reopened) part = SaveAndRetrieve(part, name);
        ASSERT_NE(part, nullptr);
        const std::vector<std::pair<int, int>> features = FeatureTypes(part);
        std::map<std::pair<int, ProType>, std::vector<int>> own;
        for (const auto& [id, type] : features)
            for (ProType t : {PRO_SURFACE, PRO_EDGE, PRO_CURVE}) own[{id, t}] = OwnItems(part, id, t);
        const double volume = Volume(part);
        const Topology topology = Topo(part);

        ASSERT_EQ(ProDirectoryChange(W(dir_ + "/host").c_str()), PRO_TK_NO_ERROR);
        const long cuts = cutsMade();
        ProMdl copy = nullptr;
        ASSERT_EQ(ProMdlnameCopy(part, W(name + "_copy").c_str(), &copy), PRO_TK_NO_ERROR);
        EXPECT_EQ(cutsMade(), cuts);
        EXPECT_TRUE(std::filesystem::exists(dir_ + "/host/" + name + "_copy.prt.1"));
        EXPECT_EQ(FeatureTypes(copy), features);
        for (const auto& [id, type] : features) {
            EXPECT_EQ(FeatureStatus(copy, id), FeatureStatus(part, id)) << id;
            EXPECT_EQ(simhost::FeatureFailure(copy, id), simhost::FeatureFailure(part, id)) << id;
        }
        EXPECT_EQ(simhost::FeatureFailure(copy, failed.id), failure);
        for (const auto& [key, ids] : own) EXPECT_EQ(OwnItems(copy, key.first, key.second), ids) << key.first;
        EXPECT_EQ(Volume(copy), volume);
        EXPECT_EQ(Topo(copy).faces, topology.faces);
        EXPECT_EQ(Topo(copy).edges, topology.edges);

        ProMdl again = SaveAndRetrieve(copy, "host/" + name + "_copy");
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(Volume(again), volume);
        EXPECT_EQ(simhost::FeatureFailure(again, failed.id), failure);
        EXPECT_EQ(cutsMade(), cuts);
    }
}

// A long history keeps only some of its features' results; the others are evaluated again when an edit
// reaches back past them, and still name the items they made.
TEST_F(BlockTest, EditsReachingBackPastDroppedResultsRebuildTheSamePart) {
    ProMdl mdl = BuildBlock("holes");
    ProErrorlist errs;
    std::vector<int> cuts;
    std::map<int, std::vector<int>> madeFaces;
    const int kHoles = 9;
    for (int i = 0; i < kHoles; ++i) {
        const double x = 4 + 4 * i;
        int sk = Sketch(mdl, "TOP", "H" + std::to_string(i), [x](ProSection s) { Circle(s, x, 10, 1); });
        ProFeature c{};
        ASSERT_EQ(Extrude(mdl, sk, true, {PRO_EXT_DEPTH_FROM_ALL, 0, false}, {PRO_EXT_DEPTH_TO_BLIND, 0, true}, -1, &c,
                          &errs),
                  PRO_TK_NO_ERROR);
        cuts.push_back(c.id);
        madeFaces[c.id] = OwnItems(mdl, c.id, PRO_SURFACE);
        EXPECT_EQ(madeFaces[c.id].size(), 2u) << "two half-cylinder walls";
    }
    EXPECT_NEAR(Volume(mdl), 8000 - kHoles * 10 * kPi, 1e-6);
    for (int cut : cuts) EXPECT_EQ(OwnItems(mdl, cut, PRO_SURFACE), madeFaces[cut]) << cut;
    const Topology before = Topo(mdl);

    // The block's depth 10 -> 12: every hole is cut again, with the faces it had.
    ProFeature base{PRO_FEATURE, FirstOfType(mdl, PRO_FEAT_PROTRUSION), mdl};
    std::vector<ProDimension> dims;
    ProFeatureDimensionVisit(
        &base,
        [](ProDimension* d, ProError, ProAppData data) -> ProError {
            static_cast<std::vector<ProDimension>*>(data)->push_back(*d);
            return PRO_TK_NO_ERROR;
        },
        nullptr, &dims);
    ASSERT_EQ(dims.size(), 1u);
    ASSERT_EQ(ProDimensionValueSet(&dims[0], 12), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProSolidRegenerate(mdl, PRO_REGEN_NO_RESOLVE_MODE), PRO_TK_NO_ERROR);
    EXPECT_NEAR(Volume(mdl), 9600 - kHoles * 12 * kPi, 1e-6);
    EXPECT_EQ(Topo(mdl).faces, before.faces);
    for (int cut : cuts) EXPECT_EQ(OwnItems(mdl, cut, PRO_SURFACE), madeFaces[cut]) << cut;

    // Deleting a hole in the middle closes it and leaves the others' faces as they were.
    int* ids = nullptr;
    ProArrayAlloc(1, sizeof(int), 1, reinterpret_cast<ProArray*>(&ids));
    ids[0] = cuts[3];
    int* opts = Options(0);
    ASSERT_EQ(ProFeatureWithoptionsDelete(mdl, ids, opts, 128), PRO_TK_NO_ERROR);
    ProArrayFree(reinterpret_cast<ProArray*>(&ids));
    ProArrayFree(reinterpret_cast<ProArray*>(&opts));
    EXPECT_NEAR(Volume(mdl), 9600 - (kHoles - 1) * 12 * kPi, 1e-6);
    const Topology after = Topo(mdl);
    for (int cut : cuts) {
        if (cut == cuts[3]) continue;
        for (int face : madeFaces[cut]) EXPECT_TRUE(after.faces.count(face)) << cut;
    }
    for (int face : madeFaces[cuts[3]]) EXPECT_FALSE(after.faces.count(face));
}

// Whether or not a feature's result was kept, its own items and those of the others name each face and edge
// of the part once, before and after an edit that evaluates every feature again.
TEST_F(BlockTest, OwnItemsOfTheFeaturesNameEveryItemOfThePartOnce) {
    ProMdl mdl = BuildBlock("own");
    ProErrorlist errs;
    for (int i = 0; i < 7; ++i) {
        const double x = 4 + 5 * i;
        int sk = Sketch(mdl, "TOP", "H" + std::to_string(i), [x](ProSection s) { Circle(s, x, 10, 1); });
        ProFeature c{};
        ASSERT_EQ(Extrude(mdl, sk, true, {PRO_EXT_DEPTH_FROM_ALL, 0, false}, {PRO_EXT_DEPTH_TO_BLIND, 0, true}, -1, &c,
                          &errs),
                  PRO_TK_NO_ERROR);
    }
    auto check = [&](const char* when) {
        std::map<int, int> faceOwner, edgeOwner;
        for (const auto& [id, type] : FeatureTypes(mdl)) {
            if (type == PRO_FEAT_DATUM) continue;  // datum planes are no faces of the part
            for (int face : OwnItems(mdl, id, PRO_SURFACE))
                EXPECT_TRUE(faceOwner.emplace(face, id).second) << when << ": face " << face << " named twice";
            for (int edge : OwnItems(mdl, id, PRO_EDGE))
                EXPECT_TRUE(edgeOwner.emplace(edge, id).second) << when << ": edge " << edge << " named twice";
        }
        const Topology t = Topo(mdl);
        EXPECT_EQ(faceOwner.size(), t.faces.size()) << when;
        EXPECT_EQ(edgeOwner.size(), t.edges.size()) << when;
        for (int face : t.faces) EXPECT_TRUE(faceOwner.count(face)) << when << ": face " << face;
        for (int edge : t.edges) EXPECT_TRUE(edgeOwner.count(edge)) << when << ": edge " << edge;
    };
    check("built");
    ASSERT_EQ(ProSolidRegenerate(mdl, PRO_REGEN_FORCE_REGEN), PRO_TK_NO_ERROR);
    check("regenerated");
}

// Plain and coloured, the export names its product and the file after the model, and reads back whole.
TEST_F(BlockTest, StepExportIsNamedAfterTheModelAndReadsBackWithTheSameVolume) {
    ProMdl mdl = BuildBlock("block", true);
    double v = Volume(mdl);
    for (const bool coloured : {false, true}) {
        SCOPED_TRACE(coloured ? "coloured" : "plain");
        if (coloured) {
            ProModelitem whole{PRO_PART, 0, mdl};
            ProSurfaceAppearanceProps props{};
            ASSERT_EQ(ProMdlVisibleSideAppearancepropsGet(&whole, 0, &props), PRO_TK_NO_ERROR);
            props.color_rgb[0] = 1.0;
            ASSERT_EQ(ProMdlVisibleSideAppearancepropsSet(&whole, 0, &props), PRO_TK_NO_ERROR);
        }
        const std::string step = dir_ + (coloured ? "/coloured.stp" : "/block.stp");
        ASSERT_EQ(ProIntf3DFileWriteWithDefaultProfile(mdl, PRO_INTF_EXPORT_STEP, W(step).c_str()), PRO_TK_NO_ERROR);
        const std::string text = testsupport::ReadText(step);
        EXPECT_EQ(text.find("COLOUR_RGB") != std::string::npos, coloured);
        EXPECT_NE(text.find("FILE_NAME('block',"), std::string::npos) << text.substr(0, 400);
        EXPECT_NE(text.find("PRODUCT('block','block',"), std::string::npos);
        EXPECT_EQ(text.find("Open CASCADE STEP translator"), std::string::npos);
        ProMdl imported = nullptr;
        ASSERT_EQ(ProIntfimportModelWithOptionsMdlnameCreate(
                      W(step).c_str(), nullptr, PRO_INTF_IMPORT_STEP, PRO_MDL_PART, 0,
                      coloured ? u"coloured_step" : u"block_step", nullptr, nullptr, &imported),
                  PRO_TK_NO_ERROR);
        EXPECT_NEAR(Volume(imported), v, v * 1e-9);
        EXPECT_EQ(Topo(imported).faces.size(), 8u);
    }
}

// Appearance records of a model file with values of another kind than the host writes, or by a name that is no
// face id, are not read, as if the file had none: the part opens, answers its appearances, takes new ones and
// exports as STEP, with the colours of the records it could read.
TEST_F(BlockTest, AppearanceRecordsOfAModelFileWithValuesOfAnotherKindAreNotRead) {
    using nlohmann::json;
    ProMdl block = BuildBlock("block");
    const int face = *Topo(block).faces.begin();
    const std::string key = std::to_string(face);
    ProModelitem surface{PRO_SURFACE, face, block};
    ProSurfaceAppearanceProps red{};
    ASSERT_EQ(ProSurfaceSideAppearancepropsGet(&surface, 0, &red), PRO_TK_NO_ERROR);
    red.color_rgb[0] = 1;
    red.color_rgb[1] = 0;
    red.color_rgb[2] = 0.25;  // not a colour of the exchange format's own names, written as one
    ASSERT_EQ(ProSurfaceSideAppearancepropsSet(&surface, 0, &red), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProMdlSave(block), PRO_TK_NO_ERROR);
    ProMdlErase(block);
    simhost::ReturnToHost();
    const json saved = json::parse(testsupport::ReadText(dir_ + "/block.prt.1"));
    const json good = saved.at("extra").at("appearance").at("surfaces").at(key);
    json shortColour = good, textAmbient = good, textHighlight = good;
    shortColour["color"] = {1, 0};
    textAmbient["ambient"] = "x";
    textHighlight["highlight"] = "white";

    const struct {
        const char* what;
        json appearance;
        bool faceRed;
    } cases[] = {
        {"a name that is no face id", {{"surfaces", {{"abc", good}, {key, good}}}}, true},
        {"a face id beyond an int", {{"surfaces", {{"99999999999", good}, {key, good}}}}, true},
        {"records by face in a list", {{"surfaces", json::array({good})}}, false},
        {"a model colour of text", {{"surfaces", {{key, good}}}, {"model", {{"color", "red"}}}}, true},
        {"a colour of two numbers", {{"surfaces", {{key, shortColour}}}}, false},
        {"an ambient of text", {{"surfaces", {{key, textAmbient}}}}, false},
        {"a highlight of text", {{"surfaces", {{key, textHighlight}}}}, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json file = saved;
        file["extra"]["appearance"] = c.appearance;
        const std::string name = "crafted" + std::to_string(++n);
        std::ofstream(dir_ + "/" + name + ".prt") << file.dump();
        ProMdl opened = nullptr;
        ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "/" + name + ".prt").c_str(), PRO_MDLFILE_PART, &opened),
                  PRO_TK_NO_ERROR);
        ProModelitem item{PRO_SURFACE, face, opened};
        ProSurfaceAppearanceProps props{};
        ASSERT_EQ(ProSurfaceSideAppearancepropsGet(&item, 0, &props), PRO_TK_NO_ERROR);
        EXPECT_EQ(props.color_rgb[1] == 0, c.faceRed) << props.color_rgb[1];
        ProModelitem whole{PRO_PART, 0, opened};
        EXPECT_EQ(ProMdlVisibleSideAppearancepropsGet(&whole, 0, &props), PRO_TK_NO_ERROR);
        const std::string step = dir_ + "/" + name + ".stp";
        ASSERT_EQ(ProIntf3DFileWriteWithDefaultProfile(opened, PRO_INTF_EXPORT_STEP, W(step).c_str()), PRO_TK_NO_ERROR);
        EXPECT_EQ(testsupport::ReadText(step).find("COLOUR_RGB") != std::string::npos, c.faceRed);
        EXPECT_EQ(ProSurfaceSideAppearancepropsSet(&item, 0, &red), PRO_TK_NO_ERROR);
        ASSERT_EQ(ProSurfaceSideAppearancepropsGet(&item, 0, &props), PRO_TK_NO_ERROR);
        EXPECT_EQ(props.color_rgb[1], 0);
        ProMdlErase(opened);
        simhost::ReturnToHost();
    }
}

// Each face coloured and read back in turn: the store is never read whole again from the text the host wrote
// itself, nor from the same text in the file the part is opened from, and the saved store is the object of
// every record as written whole, in the order of its keys.
TEST_F(BlockTest, AppearanceRecordsAreReadAndWrittenOneAtATime) {
    using nlohmann::json;
    ProMdl block = BuildBlock("block", true);
    const std::set<int> faces = Topo(block).faces;
    ASSERT_GE(faces.size(), 8u);
    const std::uint64_t before = simhost::AppearanceStoreReadings();
    ProModelitem whole{PRO_PART, 0, block};
    ProSurfaceAppearanceProps props{};
    ASSERT_EQ(ProMdlVisibleSideAppearancepropsGet(&whole, 0, &props), PRO_TK_NO_ERROR);
    props.color_rgb[2] = 0.5;
    ASSERT_EQ(ProMdlVisibleSideAppearancepropsSet(&whole, 0, &props), PRO_TK_NO_ERROR);
    int n = 0;
    for (int face : faces) {
        ProModelitem surface{PRO_SURFACE, face, block};
        ASSERT_EQ(ProSurfaceSideAppearancepropsGet(&surface, 0, &props), PRO_TK_NO_ERROR);
        EXPECT_EQ(props.color_rgb[2], 0.5);  // the whole model's colour until the face has its own
        props.color_rgb[0] = ++n / 100.0;
        ASSERT_EQ(ProSurfaceSideAppearancepropsSet(&surface, 0, &props), PRO_TK_NO_ERROR);
        ASSERT_EQ(ProSurfaceSideAppearancepropsGet(&surface, 0, &props), PRO_TK_NO_ERROR);
        EXPECT_EQ(props.color_rgb[0], n / 100.0);
    }
    EXPECT_EQ(simhost::AppearanceStoreReadings(), before);
    ASSERT_EQ(ProMdlSave(block), PRO_TK_NO_ERROR);
    ProMdlErase(block);
    simhost::ReturnToHost();
    const json saved = json::parse(testsupport::ReadText(dir_ + "/block.prt.1")).at("extra").at("appearance");
    ASSERT_EQ(saved.at("surfaces").size(), faces.size());
    EXPECT_EQ(saved.at("model").at("color"), json({0.7, 0.7, 0.5}));
    n = 0;
    for (int face : faces) EXPECT_EQ(saved["surfaces"][std::to_string(face)]["color"][0], ++n / 100.0);

    ProMdl opened = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "/block.prt").c_str(), PRO_MDLFILE_PART, &opened), PRO_TK_NO_ERROR);
    ProModelitem first{PRO_SURFACE, *faces.begin(), opened};
    for (int k = 0; k < 3; ++k) ASSERT_EQ(ProSurfaceSideAppearancepropsGet(&first, 0, &props), PRO_TK_NO_ERROR);
    EXPECT_EQ(props.color_rgb[0], 0.01);
    EXPECT_EQ(simhost::AppearanceStoreReadings(), before);
}

// Every face coloured in turn, then each again in another colour: the store's text is not put together whole
// from all its records for each colour set, and each face keeps its last colour, in the model, in the saved file
// and in a copy of the model, which is coloured apart from it afterwards.
TEST_F(BlockTest, AppearanceStoreIsNotWrittenWholeForEachColourSet) {
    using nlohmann::json;
    ProMdl block = BuildBlock("block", true);
    const std::set<int> faces = Topo(block).faces;
    ASSERT_GE(faces.size(), 8u);
    const std::uint64_t before = simhost::AppearanceStoreWritings();
    ProSurfaceAppearanceProps props{};
    for (int round = 1; round <= 2; ++round) {
        int n = 0;
        for (int face : faces) {
            ProModelitem surface{PRO_SURFACE, face, block};
            ASSERT_EQ(ProSurfaceSideAppearancepropsGet(&surface, 0, &props), PRO_TK_NO_ERROR);
            EXPECT_EQ(props.color_rgb[1], round == 1 ? 0.7 : 0.1);  // the host's default, then the first round's
            props.color_rgb[0] = ++n / 100.0;
            props.color_rgb[1] = round / 10.0;
            ASSERT_EQ(ProSurfaceSideAppearancepropsSet(&surface, 0, &props), PRO_TK_NO_ERROR);
        }
    }
    EXPECT_LE(simhost::AppearanceStoreWritings() - before, 2u) << 2 * faces.size() << " colours set";

    ProMdl copy = nullptr;
    ProDirectoryChange(W(dir_).c_str());  // the copy is written into the host's current folder
    ASSERT_EQ(ProMdlnameCopy(block, W("block_copy").c_str(), &copy), PRO_TK_NO_ERROR);
    ProModelitem copied{PRO_SURFACE, *faces.begin(), copy}, original{PRO_SURFACE, *faces.begin(), block};
    ASSERT_EQ(ProSurfaceSideAppearancepropsGet(&copied, 0, &props), PRO_TK_NO_ERROR);
    EXPECT_EQ(props.color_rgb[1], 0.2);
    props.color_rgb[2] = 0;
    ASSERT_EQ(ProSurfaceSideAppearancepropsSet(&copied, 0, &props), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProSurfaceSideAppearancepropsGet(&original, 0, &props), PRO_TK_NO_ERROR);
    EXPECT_EQ(props.color_rgb[2], 0.7);
    ASSERT_EQ(ProSurfaceSideAppearancepropsGet(&copied, 0, &props), PRO_TK_NO_ERROR);
    EXPECT_EQ(props.color_rgb[2], 0);

    ASSERT_EQ(ProMdlSave(block), PRO_TK_NO_ERROR);
    ProMdlErase(copy);
    ProMdlErase(block);
    simhost::ReturnToHost();
    const json saved = json::parse(testsupport::ReadText(dir_ + "/block.prt.1")).at("extra").at("appearance");
    ASSERT_EQ(saved.at("surfaces").size(), faces.size());
    int n = 0;
    for (int face : faces) {
        ++n;
        EXPECT_EQ(saved["surfaces"][std::to_string(face)]["color"], json({n / 100.0, 0.2, 0.7})) << face;
    }
}

// Every face of its own colour but the last, which takes the first one's within the exchange format's distance
// between colours: the coloured export finds each face's colour without comparing it with every colour before it,
// and writes the colours as the faces' distinct ones.
TEST_F(BlockTest, ColouredExportFindsEachFacesColourWithoutComparingItWithEveryColour) {
    ProMdl block = BuildBlock("block", true);
    const std::set<int> faces = Topo(block).faces;
    ASSERT_GE(faces.size(), 8u);
    ProSurfaceAppearanceProps props{};
    int n = 0;
    for (int face : faces) {
        ProModelitem surface{PRO_SURFACE, face, block};
        ASSERT_EQ(ProSurfaceSideAppearancepropsGet(&surface, 0, &props), PRO_TK_NO_ERROR);
        const bool last = ++n == static_cast<int>(faces.size());
        const double step = 1.0 / (faces.size() + 1);
        props.color_rgb[0] = last ? step + 1e-7 : n * step;
        props.color_rgb[1] = last ? 0.5 : n % 2 * 0.5;
        props.color_rgb[2] = 0;
        ASSERT_EQ(ProSurfaceSideAppearancepropsSet(&surface, 0, &props), PRO_TK_NO_ERROR);
    }
    const std::size_t before = simhost::geom::ColourEntriesCompared();
    const std::string step = dir_ + "/faces.stp";
    ASSERT_EQ(ProIntf3DFileWriteWithDefaultProfile(block, PRO_INTF_EXPORT_STEP, W(step).c_str()), PRO_TK_NO_ERROR);
    EXPECT_LE(simhost::geom::ColourEntriesCompared() - before, faces.size());
    const std::string text = testsupport::ReadText(step);
    std::size_t colours = 0;
    for (std::size_t at = text.find("COLOUR_RGB("); at != std::string::npos; at = text.find("COLOUR_RGB(", at + 1))
        ++colours;
    EXPECT_EQ(colours, faces.size() - 1);
}

TEST_F(BlockTest, DeletingTheCutRegeneratesTheBlock) {
    int cut = 0;
    ProMdl mdl = BuildBlock("block", true, "mmns_part_solid.prt", &cut);
    int* ids = nullptr;
    ProArrayAlloc(1, sizeof(int), 1, reinterpret_cast<ProArray*>(&ids));
    ids[0] = cut;
    int* opts = Options(0);
    ASSERT_EQ(ProFeatureWithoptionsDelete(mdl, ids, opts, 128), PRO_TK_NO_ERROR);
    EXPECT_NEAR(Volume(mdl), 8000, 1e-6);
    ProFeature gone{};
    EXPECT_EQ(ProFeatureInit(mdl, cut, &gone), PRO_TK_E_NOT_FOUND);
    ProArrayFree(reinterpret_cast<ProArray*>(&ids));
    ProArrayFree(reinterpret_cast<ProArray*>(&opts));
}

struct DepthCase {
    const char* label;
    HostTest::Side from;
    HostTest::Side to;
    double volume;  // of a 10×10 square extruded on FRONT
};

class ExtrudeDepthTest : public HostTest, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(ExtrudeDepthTest, VolumeFollowsTheDepth) {
    const DepthCase& c = GetParam();
    ProMdl mdl = NewPart("depth");
    int sk = Sketch(mdl, "FRONT", "SQ", [](ProSection s) { Rect(s, -5, -5, 5, 5); });
    ProFeature f{};
    ProErrorlist errs;
    ASSERT_EQ(Extrude(mdl, sk, false, c.from, c.to, -1, &f, &errs), PRO_TK_NO_ERROR);
    int status = -1;
    ProFeatureStatusGet(&f, &status);
    EXPECT_EQ(status, PRO_FEAT_ACTIVE) << simhost::FeatureFailure(mdl, f.id);
    double cog[3];
    EXPECT_NEAR(Volume(mdl, cog), c.volume, c.volume * 1e-9);
    ProMassProperty mp;
    ProSolidMassPropertyGet(mdl, nullptr, &mp);
    Pro3dPnt outline[2];
    ASSERT_EQ(ProSolidOutlineGet(mdl, outline), PRO_TK_NO_ERROR);
    EXPECT_NEAR(outline[1][2] - outline[0][2], c.volume / 100, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Depths, ExtrudeDepthTest,
    ::testing::Values(
        DepthCase{"blind", {PRO_EXT_DEPTH_FROM_BLIND, 7, true}, {PRO_EXT_DEPTH_TO_BLIND, 0, true}, 700},
        DepthCase{"two_sides", {PRO_EXT_DEPTH_FROM_BLIND, 7, true}, {PRO_EXT_DEPTH_TO_BLIND, 3, true}, 1000},
        DepthCase{"symmetric", {PRO_EXT_DEPTH_SYMMETRIC, 0, false}, {PRO_EXT_DEPTH_TO_SYMMETRIC, 8, true}, 800}),
    [](const ::testing::TestParamInfo<DepthCase>& i) { return i.param.label; });

class RevolveTest : public HostTest {
protected:
    // A 2×4 rectangle at radius 2..4 on FRONT, revolved about the section's centre line (the y axis).
    ProFeature Revolve(ProMdl mdl, double angle, ProError* st) {
        ProElement root = nullptr;
        ProElementAlloc(PRO_E_FEATURE_TREE, &root);
        AddInt(root, PRO_E_FEATURE_FORM, PRO_REVOLVE);
        AddInt(root, PRO_E_EXT_SURF_CUT_SOLID_TYPE, PRO_FEAT_PROTRUSION);
        AddInt(root, PRO_E_REMOVE_MATERIAL, PRO_REV_MATERIAL_ADD);
        AddInt(root, PRO_E_FEAT_FORM_IS_THIN, 0);
        ProElement ang = Add(root, PRO_E_REV_ANGLE);
        ProElement from = Add(ang, PRO_E_REV_ANGLE_FROM);
        AddInt(from, PRO_E_REV_ANGLE_FROM_TYPE, PRO_REV_ANG_FROM_NONE);
        ProElement to = Add(ang, PRO_E_REV_ANGLE_TO);
        AddInt(to, PRO_E_REV_ANGLE_TO_TYPE, PRO_REV_ANG_TO_VALUE);
        AddDouble(to, PRO_E_REV_ANGLE_TO_VAL, angle);
        AddSketchPlane(mdl, root, "FRONT");
        AddInt(root, PRO_E_STD_DIRECTION, -1);
        AddInt(root, PRO_E_REVOLVE_AXIS_OPT, PRO_REVOLVE_AXIS_FROM_SECTION);
        int id = CreateWithSection(
            mdl, root,
            [](ProSection s) {
                Rect(s, 2, 0, 4, 4);
                Line(s, 0, 0, 0, 1, PRO_2D_CENTER_LINE);
            },
            st);
        return ProFeature{PRO_FEATURE, id, mdl};
    }
};

TEST_F(RevolveTest, FullTurnAndQuarterTurn) {
    const struct {
        double angle;
        double volume;
    } cases[] = {{360, 48 * kPi}, {90, 12 * kPi}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.angle);
        ProMdl mdl = NewPart("rev" + std::to_string(static_cast<int>(c.angle)));
        ProError st = -99;
        ProFeature f = Revolve(mdl, c.angle, &st);
        EXPECT_EQ(st, PRO_TK_NO_ERROR) << simhost::FeatureFailure(mdl, f.id);
        EXPECT_NEAR(Volume(mdl), c.volume, c.volume * 1e-9);
        int type = 0;
        ProFeatureTypeGet(&f, &type);
        EXPECT_EQ(type, PRO_FEAT_PROTRUSION);
    }
}

TEST_F(RevolveTest, SectionWithoutCentreLineLeavesTheFeatureUnregenerated) {
    ProMdl mdl = NewPart("noaxis");
    ProElement root = nullptr;
    ProElementAlloc(PRO_E_FEATURE_TREE, &root);
    AddInt(root, PRO_E_FEATURE_FORM, PRO_REVOLVE);
    AddInt(root, PRO_E_REMOVE_MATERIAL, PRO_REV_MATERIAL_ADD);
    AddSketchPlane(mdl, root, "FRONT");
    AddInt(root, PRO_E_REVOLVE_AXIS_OPT, PRO_REVOLVE_AXIS_FROM_SECTION);
    ProError st = 0;
    int id = CreateWithSection(
        mdl, root, [](ProSection s) { Rect(s, 2, 0, 4, 4); }, &st);
    EXPECT_NE(st, PRO_TK_NO_ERROR);
    ProFeature f{PRO_FEATURE, id, mdl};
    int status = -1;
    ASSERT_EQ(ProFeatureStatusGet(&f, &status), PRO_TK_NO_ERROR);
    EXPECT_EQ(status, PRO_FEAT_UNREGENERATED);
    EXPECT_NE(simhost::FeatureFailure(mdl, id), "");
    EXPECT_EQ(ProSolidRegenerate(mdl, 128), PRO_TK_GENERAL_ERROR);
}

TEST_F(RevolveTest, ExtractedTreeCarriesTheHostsDefaultFullTurn) {
    ProMdl mdl = NewPart("defaults");
    ProElement root = nullptr;
    ProElementAlloc(PRO_E_FEATURE_TREE, &root);
    AddInt(root, PRO_E_FEATURE_FORM, PRO_REVOLVE);
    AddSketchPlane(mdl, root, "FRONT");
    ProSelection msel = ModelSelection(mdl);
    int* opts = Options(PRO_FEAT_CR_INCOMPLETE_FEAT);
    ProFeature f{};
    ProErrorlist errs;
    ASSERT_EQ(ProFeatureWithoptionsCreate(msel, root, opts, 128, &f, &errs), PRO_TK_NO_ERROR);
    ProElement tree = nullptr;
    ASSERT_EQ(ProFeatureElemtreeExtract(&f, nullptr, 0, &tree), PRO_TK_NO_ERROR);
    ProElempath path = nullptr;
    ProElempathAlloc(&path);
    ProElempathItem items[3];
    int ids[3] = {PRO_E_REV_ANGLE, PRO_E_REV_ANGLE_TO, PRO_E_REV_ANGLE_TO_VAL};
    for (int i = 0; i < 3; ++i) {
        items[i].type = PRO_ELEM_PATH_ITEM_TYPE_FEATID;
        items[i].path_item.elem_id = ids[i];
    }
    ProElempathDataSet(path, items, 3);
    ProElement val = nullptr;
    ASSERT_EQ(ProElemtreeElementGet(tree, path, &val), PRO_TK_NO_ERROR);
    double d = 0;
    EXPECT_EQ(ProElementDoubleGet(val, nullptr, &d), PRO_TK_NO_ERROR);
    EXPECT_EQ(d, 360);
    int status = -1;
    ProFeatureStatusGet(&f, &status);
    EXPECT_EQ(status, PRO_FEAT_INACTIVE);  // incomplete until redefined
    ProElempathFree(&path);
    ProFeatureElemtreeFree(&f, tree);
    ProElementFree(&root);
    ProArrayFree(reinterpret_cast<ProArray*>(&opts));
    ProSelectionFree(&msel);
}

TEST_F(HostTest, SketchedCurveBecomesCurveItemsAndSectionFrameIsThePlanes) {
    ProMdl mdl = NewPart("curves");
    ProMatrix loc{};
    int sk = Sketch(mdl, "RIGHT", "CRV", [&](ProSection s) {
        Rect(s, 0, 0, 3, 2);
        Circle(s, 10, 0, 1);
        ASSERT_EQ(ProSectionLocationGet(s, loc), PRO_TK_NO_ERROR);
    });
    // RIGHT is the plane x = 0: the section normal is the world x axis.
    EXPECT_NEAR(loc[2][0], 1, 1e-12);
    EXPECT_NEAR(loc[3][0], 0, 1e-12);
    ProFeature f{PRO_FEATURE, sk, mdl};
    struct Count {
        int curves = 0;
        int composites = 0;
    } count;
    ASSERT_EQ(ProFeatureGeomitemVisit(
                  &f, PRO_CURVE,
                  [](ProGeomitem* item, ProError, ProAppData d) -> ProError {
                      Count* c = static_cast<Count*>(d);
                      ProCurve curve = nullptr;
                      int type = 0;
                      if (ProGeomitemToCurve(item, &curve) == PRO_TK_NO_ERROR &&
                          ProCurveTypeGet(curve, &type) == PRO_TK_NO_ERROR && type == PRO_ENT_CMP_CRV)
                          ++c->composites;
                      else ++c->curves;
                      return PRO_TK_NO_ERROR;
                  },
                  nullptr, &count),
              PRO_TK_NO_ERROR);
    EXPECT_EQ(count.curves, 6);      // four lines and the circle's two halves
    EXPECT_EQ(count.composites, 2);  // one per closed loop
    ProName name;
    ASSERT_EQ(ProModelitemNameGet(&f, name), PRO_TK_NO_ERROR);
    EXPECT_EQ(std::u16string(name), u"CRV");
}

// A part file of the host's format whose one feature's element tree nests `depth` levels below its root, and
// whose extra data nests `extraDepth` levels; with `features` false, it has no feature and keeps a built part of
// none.
std::string PartFileText(int depth, int extraDepth = 0, bool features = true) {
    std::string tree;
    for (int i = 0; i < depth; ++i) tree += R"({"elem":386,"children":[)";
    tree += R"({"elem":387,"int":1100})";
    for (int i = 0; i < depth; ++i) tree += "]}";
    std::string extra = std::string(extraDepth, '[') + std::string(extraDepth, ']');
    return std::string(R"({"format":"simhost-model","formatVersion":1,"type":"part","name":"p","units":"mm",)") +
           (features ? R"("features":[{"id":1,"type":1100,"name":"IMPORT_1","tree":)" + tree + "}]"
                     : R"("features":[],"built":{"features":[],"final":"UVNIMQAAAAAAAAAAjPDPUNLnieI="})") +
           (extraDepth ? R"(,"extra":{"x":)" + extra + "}" : "") + "}";
}

// A model file that cannot be opened safely is refused with its reason on the host's log, without holding the
// host; what can be opened opens without what is broken; the session goes on and builds the next part.
TEST_F(HostTest, AModelFileIsOpenedWithinItsBoundsOrRefusedWithItsReason) {
    const std::string big = dir_ + "/big.prt";
    testsupport::WriteText(big, PartFileText(1));
    ASSERT_EQ(::truncate(big.c_str(), (1ll << 30) + 1), 0);  // holes: no disk taken
    ASSERT_EQ(::symlink("/dev/zero", (dir_ + "/zero.prt.1").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir_ + "/pipe.prt.1").c_str(), 0600), 0);
    const struct {
        const char* name;
        std::string text;     // written as name.prt unless empty
        const char* refusal;  // on the host's log; "" when the file opens
        int features;         // of the opened model
    } cases[] = {
        {"deep_tree", PartFileText(100000), "nested deeper than 512 levels", 0},
        {"deep_extra", PartFileText(1, 100000), "nested deeper than 512 levels", 0},
        {"tree_at_bound", PartFileText(250), "", 1},
        {"tree_past_bound", PartFileText(260), "nested deeper than 512 levels", 0},
        {"built_no_features", PartFileText(0, 0, false), "", 0},
        {"big", "", "big.prt is larger than 1024 MiB", 0},
        {"zero", "", "zero.prt.1 is not a regular file", 0},
        {"pipe", "", "pipe.prt.1 is not a regular file", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_ + "/" + c.name + ".prt";
        if (!c.text.empty()) testsupport::WriteText(path, c.text);
        ProMdl opened = nullptr;
        testing::internal::CaptureStderr();
        const ProError st = ProMdlnameRetrieve(W(path).c_str(), PRO_MDLFILE_PART, &opened);
        const std::string log = testing::internal::GetCapturedStderr();
        if (*c.refusal) {
            EXPECT_NE(st, PRO_TK_NO_ERROR);
            EXPECT_EQ(opened, nullptr);
            EXPECT_NE(log.find("simulated host: model file refused: "), std::string::npos) << log;
            EXPECT_NE(log.find(c.refusal), std::string::npos) << log;
        } else {
            ASSERT_EQ(st, PRO_TK_NO_ERROR) << log;
            EXPECT_EQ(FeatureCount(opened), c.features);
            EXPECT_EQ(log, "");
        }
    }
    EXPECT_NEAR(Volume(BuildBlock("after")), 8000, 1e-6);
}

}  // namespace
