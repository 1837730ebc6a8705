// Helpers for the simulated-host tests: a fresh session with templates in a temporary folder of the test, and
// parts built through toolkit calls only (element trees and sections, as a plug-in would).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "platform/simhost/simhost.h"
#include "platform/toolkit/pro_toolkit.h"
#include "tests/support/temp_folder.h"

namespace simtest {

// Converts a narrow string for the toolkit's wide-character calls. The buffer has one unit more
// than the bytes of `s`, for the terminator, and is then cut at the first null: "TOP" is converted
// in 4 units and returned with 3. An empty string comes back empty.
inline std::u16string W(const std::string& s) {
    std::u16string out(s.size() + 1, u'\0');
    ProToolkitNarrowToWide(s.c_str(), &out[0], static_cast<int>(out.size()));
    out.resize(std::char_traits<char16_t>::length(out.c_str()));
    return out;
}

// The (x, y) of the axes of the model's cylindrical faces of radius r (axes along z), rounded to 1e-6, each
// once (a sketched circle makes two half-cylinders), sorted.
inline std::vector<std::pair<double, double>> CylinderCentres(ProMdl mdl, double r) {
    // The visit action is a lambda without captures, since the toolkit takes a plain function
    // pointer, so the radius sought and the list being built travel through this struct.
    struct Ctx {
        double r;
        std::vector<std::pair<double, double>> out;
    } ctx{r, {}};
    ProSolidSurfaceVisit(
        mdl,
        [](ProSurface s, ProError, ProAppData d) -> ProError {
            Ctx* c = static_cast<Ctx*>(d);
            ProGeomitemdata* data = nullptr;
            // A surface whose data can't be read is passed over. Returning PRO_TK_NO_ERROR keeps
            // the visit going, while another status would end it early and leave later cylinders
            // out.
            if (ProSurfaceDataGet(s, &data) != PRO_TK_NO_ERROR || !data) return PRO_TK_NO_ERROR;
            const ProSurfacedata* sd = data->p_surface_data;
            if (sd->type == PRO_SRF_CYL && std::fabs(sd->radius1 - c->r) < 1e-9) {
                // The x and y of the origin identify an axis only when it runs along z. The
                // absolute value accepts an axis pointing either way; a tilted one fails the test
                // but is still listed.
                EXPECT_NEAR(std::fabs(sd->e3[2]), 1, 1e-9);
                // Rounding makes the exact comparison below work: 20.0000004 becomes 20, so both
                // halves of one hole give the same pair. Adding 0.0 turns a negative zero into
                // plain zero.
                const std::pair<double, double> p{std::round(sd->origin[0] * 1e6) / 1e6 + 0.0,
                                                  std::round(sd->origin[1] * 1e6) / 1e6 + 0.0};
                if (std::find(c->out.begin(), c->out.end(), p) == c->out.end()) c->out.push_back(p);
            }
            // The geometry data was allocated for this surface alone and is released on each pass,
            // whether its radius matched or not.
            ProGeomitemdataFree(&data);
            return PRO_TK_NO_ERROR;
        },
        nullptr, &ctx);
    std::sort(ctx.out.begin(), ctx.out.end());
    return ctx.out;
}

// Fixture with a session and folder of its own for each test. Parts start from a template file in
// NewPart; Sketch then adds a curve feature through CreateWithSection, and Extrude makes a solid
// or a cut from that sketch's id. The helpers mostly report failures with EXPECT and carry on, so
// a test may see several failures from one cause.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder comes first because the templates are installed beneath it. If it has no
        // path, the assertion ends SetUp and the test body is not run, though TearDown still is.
        folder_.emplace("simhost_test");
        ASSERT_FALSE(folder_->Dir().empty());
        dir_ = folder_->Dir();
        simhost::Start();
        templates_ = simhost::InstallTemplates(dir_ + "/host");
    }
    void TearDown() override {
        // The session is reset before the folder object is destroyed, because the session's parts
        // were retrieved from files in that folder.
        simhost::ResetSession();
        folder_.reset();
    }

    // A new part: the template file copied under the part's name and retrieved by its full path.
    ProMdl NewPart(const std::string& name, const std::string& templateFile = "mmns_part_solid.prt") {
        std::string path = dir_ + "/" + name + ".prt";
        // The two names are joined without a separator, so `templates_` has to end in one.
        // Overwriting lets a test use a part name again; without that option an existing file
        // would make the copy throw.
        std::filesystem::copy_file(templates_ + templateFile, path, std::filesystem::copy_options::overwrite_existing);
        ProMdl mdl = nullptr;
        EXPECT_EQ(ProMdlnameRetrieve(W(path).c_str(), PRO_MDLFILE_PART, &mdl), PRO_TK_NO_ERROR);
        return mdl;
    }

    // A 40×20 rectangle on TOP extruded 10 along the plane normal (x in [0, 40], y in [0, 10], z in [-20, 0]);
    // with `hole`, a Ø6 hole cut through all at (20, -10), its feature id in *holeCut.
    ProMdl BuildBlock(const std::string& name, bool hole = false,
                      const std::string& templateFile = "mmns_part_solid.prt", int* holeCut = nullptr) {
        ProMdl mdl = NewPart(name, templateFile);
        // Sketch y runs along model -z on TOP: the sketched corner (40, 20) lies at x = 40, z =
        // -20, and the hole's centre, sketched at (20, 10), lies at x = 20, z = -10.
        int base = Sketch(mdl, "TOP", "BASE_SK", [](ProSection s) { Rect(s, 0, 0, 40, 20); });
        ProFeature f{};
        ProErrorlist errs;
        // The whole depth is on the first side, 10 against 0 on the second, which puts the block
        // in y from 0 to 10.
        EXPECT_EQ(Extrude(mdl, base, false, {PRO_EXT_DEPTH_FROM_BLIND, 10, true}, {PRO_EXT_DEPTH_TO_BLIND, 0, true}, -1,
                          &f, &errs),
                  PRO_TK_NO_ERROR);
        if (hole) {
            int sk = Sketch(mdl, "TOP", "HOLE_SK", [](ProSection s) { Circle(s, 20, 10, 3); });
            ProFeature c{};
            EXPECT_EQ(Extrude(mdl, sk, true, {PRO_EXT_DEPTH_FROM_ALL, 0, false}, {PRO_EXT_DEPTH_TO_BLIND, 0, true}, -1,
                              &c, &errs),
                      PRO_TK_NO_ERROR);
            // Written only when a hole was asked for; otherwise the caller's variable keeps its
            // value.
            if (holeCut) *holeCut = c.id;
        }
        return mdl;
    }

    // Saves the part (kept in the folder as name.prt), erases it, lets the host take the erasure and retrieves
    // it again; null when any step fails.
    ProMdl SaveAndRetrieve(ProMdl mdl, const std::string& name) {
        // `name` must be the one given to NewPart, since the path is built from it again. After
        // the erase the old handle must not be used; callers go on with the returned one.
        ProMdl again = nullptr;
        EXPECT_EQ(ProMdlSave(mdl), PRO_TK_NO_ERROR);
        EXPECT_EQ(ProMdlErase(mdl), PRO_TK_NO_ERROR);
        simhost::ReturnToHost();
        EXPECT_EQ(ProMdlnameRetrieve(W(dir_ + "/" + name + ".prt").c_str(), PRO_MDLFILE_PART, &again), PRO_TK_NO_ERROR);
        return again;
    }

    // Appends a new element directly under `parent`; the null path means the parent itself is the
    // place. The element then belongs to the tree, so callers free only the root.
    static ProElement Add(ProElement parent, int id) {
        ProElement e = nullptr;
        ProElementAlloc(id, &e);
        ProElemtreeElementAdd(parent, nullptr, e);
        return e;
    }
    static ProElement AddInt(ProElement parent, int id, int v) {
        ProElement e = Add(parent, id);
        ProElementIntegerSet(e, v);
        return e;
    }
    static ProElement AddDouble(ProElement parent, int id, double v) {
        ProElement e = Add(parent, id);
        ProElementDoubleSet(e, v);
        return e;
    }

    // Selects the model as a whole, with no assembly path, as the creation calls expect. The
    // caller frees the selection.
    static ProSelection ModelSelection(ProMdl mdl) {
        ProModelitem item;
        ProMdlToModelitem(mdl, &item);
        ProSelection sel = nullptr;
        ProSelectionAlloc(nullptr, &item, &sel);
        return sel;
    }

    // A toolkit array of one option, needed because the creation calls take their options as a
    // ProArray. The caller frees it with ProArrayFree, and may change the entry between calls as
    // CreateWithSection does.
    static int* Options(int v) {
        int* opts = nullptr;
        ProArrayAlloc(1, sizeof(int), 1, reinterpret_cast<ProArray*>(&opts));
        opts[0] = v;
        return opts;
    }

    // The sketch plane compound under PRO_E_STD_SECTION, on the datum plane of that name.
    static void AddSketchPlane(ProMdl mdl, ProElement root, const std::string& plane) {
        ProElement sec = Add(root, PRO_E_STD_SECTION);
        ProElement setup = Add(sec, PRO_E_STD_SEC_SETUP_PLANE);
        ProModelitem item{};
        ProModelitemByNameInit(mdl, PRO_SURFACE, W(plane).c_str(), &item);
        ProSelection sel = nullptr;
        ProReference ref = nullptr;
        // A failure here leaves only this function, not the caller; the plane's name in the
        // message tells which datum was wanted.
        ASSERT_EQ(ProSelectionAlloc(nullptr, &item, &sel), PRO_TK_NO_ERROR) << plane;
        ProSelectionToReference(sel, &ref);
        ProElement p = Add(setup, PRO_E_STD_SEC_PLANE);
        ProElementReferenceSet(p, ref);
        AddInt(setup, PRO_E_STD_SEC_PLANE_VIEW_DIR, 1);
        AddInt(setup, PRO_E_STD_SEC_PLANE_ORIENT_DIR, 1);
        ProReferenceFree(ref);
        ProSelectionFree(&sel);
    }

    // The section held by the sketcher element under PRO_E_STD_SECTION of an extracted feature tree.
    static ProSection SectionOf(ProElement tree) {
        ProElempath path = nullptr;
        ProElempathAlloc(&path);
        // The path is read from the root downwards, so the order of the two items matters: first
        // the section compound, then the sketcher element inside it.
        ProElempathItem items[2];
        items[0].type = items[1].type = PRO_ELEM_PATH_ITEM_TYPE_FEATID;
        items[0].path_item.elem_id = PRO_E_STD_SECTION;
        items[1].path_item.elem_id = PRO_E_SKETCHER;
        ProElempathDataSet(path, items, 2);
        ProElement sk = nullptr;
        EXPECT_EQ(ProElemtreeElementGet(tree, path, &sk), PRO_TK_NO_ERROR);
        ProElempathFree(&path);
        void* value = nullptr;
        EXPECT_EQ(ProElementSpecialvalueGet(sk, nullptr, &value), PRO_TK_NO_ERROR);
        // The section is the value held by the tree's element, not a separate object for the
        // caller to free. It has to be used while the tree is still alive.
        return static_cast<ProSection>(value);
    }

    // A feature created whole from `root` (which it frees), without options.
    static ProFeature CreatePlain(ProMdl mdl, ProElement root) {
        ProSelection msel = ModelSelection(mdl);
        int* opts = Options(0);
        ProFeature f{};
        ProErrorlist errs;
        EXPECT_EQ(ProFeatureWithoptionsCreate(msel, root, opts, 128, &f, &errs), PRO_TK_NO_ERROR);
        ProElementFree(&root);
        ProArrayFree(reinterpret_cast<ProArray*>(&opts));
        ProSelectionFree(&msel);
        return f;
    }

    // Incomplete creation, section taken from the extracted tree, filled, then redefinition.
    static int CreateWithSection(ProMdl mdl, ProElement root, const std::function<void(ProSection)>& fill,
                                 ProError* redefineStatus = nullptr) {
        ProSelection msel = ModelSelection(mdl);
        int* opts = Options(PRO_FEAT_CR_INCOMPLETE_FEAT);
        ProFeature feat{};
        ProErrorlist errs;
        EXPECT_EQ(ProFeatureWithoptionsCreate(msel, root, opts, 128, &feat, &errs), PRO_TK_NO_ERROR);
        // From here on the work is done on the tree extracted from the created feature, whose
        // sketcher element holds the section; the tree the caller built is finished with.
        ProElementFree(&root);
        ProElement tree = nullptr;
        EXPECT_EQ(ProFeatureElemtreeExtract(&feat, nullptr, 0, &tree), PRO_TK_NO_ERROR);
        ProSection section = SectionOf(tree);
        EXPECT_NE(section, nullptr);
        if (section) {
            // The entities are added as given with the intent manager off. It is switched on again
            // before the redefinition takes the section.
            ProSectionIntentManagerModeSet(section, PRO_B_FALSE);
            fill(section);
            ProSectionIntentManagerModeSet(section, PRO_B_TRUE);
        }
        // The same array serves the second call, with the incomplete option replaced so that the
        // redefinition completes the feature.
        opts[0] = PRO_FEAT_CR_NO_OPTS;
        ProError st = ProFeatureWithoptionsRedefine(nullptr, &feat, tree, opts, 128, &errs);
        // A test that expects the redefinition to fail passes a pointer and judges the status
        // itself. Without one, anything but success is a test failure. The feature id is returned
        // in both cases.
        if (redefineStatus) *redefineStatus = st;
        else EXPECT_EQ(st, PRO_TK_NO_ERROR);
        ProFeatureElemtreeFree(&feat, tree);
        ProArrayFree(reinterpret_cast<ProArray*>(&opts));
        ProSelectionFree(&msel);
        return feat.id;
    }

    // Makes a named sketched curve on a datum plane and returns its feature id, which Extrude
    // takes as `sketchId`. CreateWithSection frees the tree built here.
    static int Sketch(ProMdl mdl, const std::string& plane, const std::string& name,
                      const std::function<void(ProSection)>& fill) {
        ProElement root = nullptr;
        ProElementAlloc(PRO_E_FEATURE_TREE, &root);
        AddInt(root, PRO_E_FEATURE_TYPE, PRO_FEAT_CURVE);
        AddInt(root, PRO_E_CURVE_TYPE, 0);
        ProElement n = Add(root, PRO_E_STD_FEATURE_NAME);
        ProElementWstringSet(n, W(name).c_str());
        AddSketchPlane(mdl, root, plane);
        return CreateWithSection(mdl, root, fill);
    }

    // Returns the new entity's id, or -1 if none was assigned. The record starts with its type,
    // which is how the toolkit tells what the generic pointer refers to; `type` allows another
    // kind of line with the same layout.
    static int Line(ProSection s, double x1, double y1, double x2, double y2, int type = PRO_2D_LINE) {
        Pro2dLinedef l{type, {x1, y1}, {x2, y2}};
        int id = -1;
        EXPECT_EQ(ProSectionEntityAdd(s, reinterpret_cast<Pro2dEntdef*>(&l), &id), PRO_TK_NO_ERROR);
        return id;
    }
    // Each side starts at exactly the coordinates where the one before ended, and the last returns
    // to the first corner, so the loop is closed. With x0 < x1 and y0 < y1 it runs
    // counter-clockwise.
    static void Rect(ProSection s, double x0, double y0, double x1, double y1) {
        Line(s, x0, y0, x1, y0);
        Line(s, x1, y0, x1, y1);
        Line(s, x1, y1, x0, y1);
        Line(s, x0, y1, x0, y0);
    }
    static int Circle(ProSection s, double cx, double cy, double r) {
        Pro2dCircledef c{PRO_2D_CIRCLE, {cx, cy}, r};
        int id = -1;
        EXPECT_EQ(ProSectionEntityAdd(s, reinterpret_cast<Pro2dEntdef*>(&c), &id), PRO_TK_NO_ERROR);
        return id;
    }

public:
    // One side of an extrude's depth. With `hasValue` false no value element is added to the tree,
    // as for a through-all side, and `value` is ignored.
    struct Side {
        int type;
        double value;
        bool hasValue;
    };

protected:
    // A sketched extrude: the section is taken from the sketch feature.
    static ProError Extrude(ProMdl mdl, int sketchId, bool cut, Side from, Side to, int direction, ProFeature* out,
                            ProErrorlist* errs) {
        ProElement root = nullptr;
        ProElementAlloc(PRO_E_FEATURE_TREE, &root);
        AddInt(root, PRO_E_FEATURE_TYPE, cut ? PRO_FEAT_CUT : PRO_FEAT_PROTRUSION);
        AddInt(root, PRO_E_FEATURE_FORM, PRO_EXTRUDE);
        AddInt(root, PRO_E_EXT_SURF_CUT_SOLID_TYPE, PRO_FEAT_PROTRUSION);
        AddInt(root, PRO_E_REMOVE_MATERIAL, cut ? PRO_REV_MATERIAL_REMOVE : PRO_REV_MATERIAL_ADD);
        AddInt(root, PRO_E_FEAT_FORM_IS_THIN, 0);
        AddInt(root, PRO_E_STD_DIRECTION, direction);
        // Left empty on purpose: the section comes from the sketch selected in `sections` below.
        Add(root, PRO_E_STD_SECTION);
        ProElement depth = Add(root, PRO_E_STD_EXT_DEPTH);
        ProElement f = Add(depth, PRO_E_EXT_DEPTH_FROM);
        AddInt(f, PRO_E_EXT_DEPTH_FROM_TYPE, from.type);
        if (from.hasValue) AddDouble(f, PRO_E_EXT_DEPTH_FROM_VALUE, from.value);
        ProElement t = Add(depth, PRO_E_EXT_DEPTH_TO);
        AddInt(t, PRO_E_EXT_DEPTH_TO_TYPE, to.type);
        if (to.hasValue) AddDouble(t, PRO_E_EXT_DEPTH_TO_VALUE, to.value);
        ProFeature sketch{PRO_FEATURE, sketchId, mdl};
        ProSelection ssel = nullptr, copy = nullptr;
        ProSelectionAlloc(nullptr, &sketch, &ssel);
        ProSelection* sections = nullptr;
        ProArrayAlloc(1, sizeof(ProSelection), 1, reinterpret_cast<ProArray*>(&sections));
        // The array holds a copy of the selection. Freeing the array doesn't free the selections
        // in it, so the original and the copy are each released further down.
        ProSelectionCopy(ssel, &copy);
        sections[0] = copy;
        ProSelection msel = ModelSelection(mdl);
        int* opts = Options(0);
        ProError st = ProFeatureSketchedWithOptionsCreate(msel, root, opts, sections, 128, out, errs);
        ProElementFree(&root);
        ProSelectionFree(&ssel);
        ProSelectionFree(&copy);
        ProArrayFree(reinterpret_cast<ProArray*>(&sections));
        ProArrayFree(reinterpret_cast<ProArray*>(&opts));
        ProSelectionFree(&msel);
        // The status is returned unchecked so that tests can also ask for extrudes that should
        // fail; everything allocated here has been released by then in either case.
        return st;
    }

    // `cog`, when given, needs room for three doubles. The plain block of BuildBlock gives 40 × 20
    // × 10 = 8000 with its centre at (20, 5, -10); the Ø6 hole takes away π × 9 × 10, leaving
    // about 7717.26.
    static double Volume(ProMdl mdl, double* cog = nullptr) {
        ProMassProperty mp;
        EXPECT_EQ(ProSolidMassPropertyGet(mdl, nullptr, &mp), PRO_TK_NO_ERROR);
        if (cog)
            for (int i = 0; i < 3; ++i) cog[i] = mp.center_of_gravity[i];
        return mp.volume;
    }

    // How many features the solid's feature visit meets: all of them, or those of the type.
    static int FeatureCount(ProMdl mdl, int type = -1) {
        std::pair<int, int> n{type, 0};
        ProSolidFeatVisit(
            static_cast<ProSolid>(mdl),
            [](ProFeature* f, ProError, ProAppData d) -> ProError {
                auto* c = static_cast<std::pair<int, int>*>(d);
                int t = 0;
                // A negative type counts every feature without asking for its type. Otherwise a
                // feature whose type can't be read is not counted.
                if (c->first < 0 || (ProFeatureTypeGet(f, &t) == PRO_TK_NO_ERROR && t == c->first)) ++c->second;
                return PRO_TK_NO_ERROR;
            },
            nullptr, &n);
        return n.second;
    }

    // Ids are kept in sets because neighbouring faces share edges: a plain block's six faces meet
    // 24 edges in all, which leaves 12 distinct ones.
    struct Topology {
        std::set<int> faces;
        std::set<int> edges;
    };
    // Faces through the solid visit, edges through every contour of every face (shared ids count once).
    static Topology Topo(ProMdl mdl) {
        Topology t;
        struct Ctx {
            Topology* t;
            ProSurface s;
        } ctx{&t, nullptr};
        ProSolidSurfaceVisit(
            mdl,
            [](ProSurface s, ProError, ProAppData d) -> ProError {
                Ctx* c = static_cast<Ctx*>(d);
                int id = 0;
                ProSurfaceIdGet(s, &id);
                c->t->faces.insert(id);
                // The edge visit needs the surface as well as the contour, but the contour action
                // receives only the contour, so the current face is stored before its contours are
                // visited.
                c->s = s;
                ProSurfaceContourVisit(
                    s,
                    [](ProContour k, ProError, ProAppData d2) -> ProError {
                        Ctx* c2 = static_cast<Ctx*>(d2);
                        ProContourEdgeVisit(
                            c2->s, k,
                            [](ProEdge e, ProError, ProAppData d3) -> ProError {
                                int eid = 0;
                                ProEdgeIdGet(e, &eid);
                                static_cast<Ctx*>(d3)->t->edges.insert(eid);
                                return PRO_TK_NO_ERROR;
                            },
                            nullptr, d2);
                        return PRO_TK_NO_ERROR;
                    },
                    nullptr, d);
                return PRO_TK_NO_ERROR;
            },
            nullptr, &ctx);
        return t;
    }

    // Path of the test's folder, where NewPart puts its files and SaveAndRetrieve looks for them.
    std::string dir_;
    std::string templates_;

private:
    // Optional so that the folder is made in SetUp and given up in TearDown at a chosen point,
    // after the session reset, rather than with the fixture object.
    std::optional<TempFolder> folder_;
};

}  // namespace simtest
