// The section probe of sketched features (what the host's section holds: entities, constraints, dimensions),
// and the experiments of the probe's control file.
#include "brimlet/sketch/sketch_constraints.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>

#include "brimlet/core/export_common.h"
#include "brimlet/core/unit_binding.h"
#include "brimlet/core/v2_ingest.h"
#include "brimlet/sketch/sketch_secdim.h"
#include "common/control_files.h"
#include "common/deployment_root.h"
#include "common/engine_log.h"
#include "common/json_util.h"
#include "common/tk_util.h"
#include "common/v2_doc.h"
#include "platform/toolkit/pro_toolkit.h"

using nlohmann::json;

namespace zelto {

namespace {

// Serves only the "ents" listing. A code without a case here, such as 9 or 14, prints as "?",
// which is also what the listing prints for an entity it could not read.
const char* EntityTypeName(int type) {
    switch (type) {
        case 1: return "POINT";
        case 2: return "LINE";
        case 3: return "CENTER_LINE";
        case 4: return "ARC";
        case 5: return "CIRCLE";
        case 6: return "COORD_SYS";
        case 7: return "POLYLINE";
        case 8: return "SPLINE";
        case 10: return "CONSTR_CIRCLE";
        case 11: return "BLEND_VERTEX";
        case 12: return "ELLIPSE";
        case 13: return "CONIC";
        case 15: return "B_SPLINE";
        default: return "?";
    }
}

// Copies the host's array into a vector, so callers have nothing to free. The result is empty both
// for an empty section and for a failed call; only *status tells the two apart.
std::vector<int> EntityIds(ProSection section, ProError* status) {
    std::vector<int> out;
    int* ids = nullptr;
    int n = 0;
    *status = ProSectionEntityIdsGet(section, &ids, &n);
    if (*status == PRO_TK_NO_ERROR && ids) out.assign(ids, ids + n);
    FreeIntArray(ids);
    return out;
}

// Adds the entity and leaves it in the section. The construction flag can only be set after the
// add, because it needs the id the add returns; set and get stay at -1 when their calls were not
// made. The tag only picks the wording of the log line.
void ProbeAddConstruction(ProSection section, const std::string& sketchId, const char* tag, Pro2dEntdef* def,
                          bool setFlag) {
    int id = -1;
    const ProError add = ProSectionEntityAdd(section, def, &id);
    int set = -1, get = -1;
    ProBoolean flag = 0;
    if (add == PRO_TK_NO_ERROR) {
        if (setFlag) set = ProSectionEntityConstructionSet(section, id, PRO_B_TRUE);
        get = ProSectionEntityIsConstruction(section, id, &flag);
    }
    // This wording leaves out ConstructionSet because the mkcline caller passes setFlag as false.
    if (std::string(tag) == "mkcline")
        ZLOG_WARN("[probe:mkcline] %s EntityAdd(CENTER_LINE)=%d id=%d IsConstruction(get=%d)=%d", sketchId.c_str(), add,
                  id, get, flag);
    else if (std::string(tag) == "mkcirc")
        ZLOG_WARN("[probe:mkcirc] %s EntityAdd(CIRCLE)=%d id=%d ConstructionSet=%d IsConstruction(get=%d)=%d",
                  sketchId.c_str(), add, id, set, get, flag);
    else
        ZLOG_WARN("[probe:mkconstr] %s EntityAdd=%d id=%d ConstructionSet=%d IsConstruction(get=%d)=%d",
                  sketchId.c_str(), add, id, set, get, flag);
}

}  // namespace

// Answers -1 for a null section or a failed call, so 0 really means a section without constraints.
int CountSectionConstraints(ProSection section) {
    if (!section) return -1;
    int* ids = nullptr;
    int n = 0;
    const ProError st = ProSectionConstraintsIdsGet(section, &ids, &n);
    FreeIntArray(ids);
    return st == PRO_TK_NO_ERROR ? n : -1;
}

// Changes nothing in the section. Each constraint is listed with its references as entity/sense
// pairs, and one that cannot be read still gets its line, with an empty list and the failing
// status.
void DumpSectionConstraints(ProSection section, const std::string& tag, const std::string& sketchId) {
    int* ids = nullptr;
    int n = -1;
    const ProError st = ProSectionConstraintsIdsGet(section, &ids, &n);
    ZLOG_WARN("[probe:%s] %s IdsGet=%d 共 %d 条", tag.c_str(), sketchId.c_str(), st, n);
    if (st == PRO_TK_NO_ERROR && ids) {
        for (int i = 0; i < n; ++i) {
            // Declared inside the loop so that a failed read cannot log the values or free the
            // arrays of the constraint before it.
            int type = -1, status = 1, refs = 0;
            int* ents = nullptr;
            int* senses = nullptr;
            const ProError get = ProSectionConstraintsGet(section, ids[i], &type, &status, &refs, &ents, &senses);
            std::string list;
            if (get == PRO_TK_NO_ERROR)
                for (int k = 0; k < refs; ++k) {
                    if (k) list += ", ";
                    // The two arrays run in parallel: sense k belongs to entity k. A missing array
                    // prints as -1.
                    list += StringPrintf("ent=%d/sense=%d", ents ? ents[k] : -1, senses ? senses[k] : -1);
                }
            ZLOG_WARN("[probe:%s]   id=%d type=%d status=%d { %s } get=%d", tag.c_str(), ids[i], type, status,
                      list.c_str(), get);
            FreeIntArray(ents);
            FreeIntArray(senses);
        }
    }
    // Freed only after the loop, which reads the ids from this array.
    FreeIntArray(ids);
}

// Tries one constraint between two lines of the section and logs what really changed, not just the
// returned status: the constraint ids before and after, a read-back by the returned id, and how
// far the lines' start points moved. A constraint that gets created stays in the section.
void ProbeConstraintCreate(ProSection section, const std::string& sketchId, const std::string& tag, int type, int p1,
                           int p2, bool toolkitArray) {
    ProError listed = PRO_TK_NO_ERROR;
    const std::vector<int> ids = EntityIds(section, &listed);
    if (listed != PRO_TK_NO_ERROR || ids.size() < 2) {
        ZLOG_WARN("[probe:%s] %s 图元不足（%d），跳过", tag.c_str(), sketchId.c_str(), static_cast<int>(ids.size()));
        return;
    }
    std::vector<int> lines;
    for (int id : ids) {
        Pro2dEntdef* ent = nullptr;
        // Centre lines have a type of their own and are not counted; a construction line added as
        // PRO_2D_LINE is.
        if (ProSectionEntityGet(section, id, &ent) == PRO_TK_NO_ERROR && ent && ent->type == PRO_2D_LINE)
            lines.push_back(id);
    }
    if (lines.size() < 2) {
        ZLOG_WARN("[probe:%s] %s 找不到两条普通直线，跳过", tag.c_str(), sketchId.c_str());
        return;
    }
    const int e1 = lines[0], e2 = lines.size() >= 3 ? lines[2] : lines[1];
    SectionEntityGeom g1, g2;
    ReadSectionEntityGeom(section, e1, &g1);
    ReadSectionEntityGeom(section, e2, &g2);
    const double b1[2] = {g1.start[0], g1.start[1]}, b2[2] = {g2.start[0], g2.start[1]};
    // Has to be read before the create call, since new and vanished constraints are found by
    // comparing this set with the one read afterwards.
    const std::set<int> before = SectionConstraintIdSet(section);

    ProSelection s1 = nullptr, s2 = nullptr;
    // A reference to the whole line is picked at its end point, any other at its start. The
    // callers here pass only PRO_ENT_START or PRO_ENT_WHOLE.
    Pro2dPnt pick1 = {p1 == PRO_ENT_WHOLE ? g1.end[0] : g1.start[0], p1 == PRO_ENT_WHOLE ? g1.end[1] : g1.start[1]};
    Pro2dPnt pick2 = {p2 == PRO_ENT_WHOLE ? g2.end[0] : g2.start[0], p2 == PRO_ENT_WHOLE ? g2.end[1] : g2.start[1]};
    const ProError sel1 = ProSectionEntityGetSelected(section, e1, p1, pick1, -1, &s1);
    const ProError sel2 = ProSectionEntityGetSelected(section, e2, p2, pick2, -1, &s2);
    // Starting values that show up in the log: created stays -1 when a selection failed and
    // nothing was tried, and cid stays -12345 unless the host wrote an id.
    int created = -1, cid = -12345, readBack = -1;
    if (sel1 == PRO_TK_NO_ERROR && sel2 == PRO_TK_NO_ERROR) {
        // Both branches pass the same two selections and differ only in the memory that holds
        // them, a ProArray or a plain stack array, so "arr" and "newpt" test that one difference.
        if (toolkitArray) {
            ProSelection* arr = nullptr;
            // Two elements of 8 bytes, the size of a ProSelection pointer in a 64-bit build;
            // another pointer size would need another value here.
            if (ProArrayAlloc(2, 8, 1, reinterpret_cast<ProArray*>(&arr)) != PRO_TK_NO_ERROR || !arr) {
                ZLOG_WARN("[probe:%s] ProArrayAlloc 失败", tag.c_str());
            } else {
                arr[0] = s1;
                arr[1] = s2;
                created = ProSectionConstraintCreate(section, arr, 2, type, &cid);
            }
            if (arr) ProArrayFree(reinterpret_cast<ProArray*>(&arr));
        } else {
            ProSelection plain[2] = {s1, s2};
            created = ProSectionConstraintCreate(section, plain, 2, type, &cid);
        }
    }
    if (created == PRO_TK_NO_ERROR) {
        int t = -1, st = 1, n = 0;
        int* ents = nullptr;
        int* senses = nullptr;
        // Only the status is of interest: it tells whether the id handed back can be looked up.
        // The arrays are freed unread.
        readBack = ProSectionConstraintsGet(section, cid, &t, &st, &n, &ents, &senses);
        FreeIntArray(ents);
        FreeIntArray(senses);
    }
    // Comparing whole sets also catches a constraint that appeared under an id other than cid, and
    // existing ones that disappeared during the create.
    const std::set<int> after = SectionConstraintIdSet(section);
    std::string fresh, vanished;
    for (int id : after)
        if (!before.count(id)) fresh += (fresh.empty() ? "" : " ") + DescribeSectionConstraint(section, id);
    // Listed by number only, as these constraints are no longer in the section to be described.
    for (int id : before)
        if (!after.count(id)) vanished += (vanished.empty() ? "" : " ") + std::to_string(id);
    SectionEntityGeom a1, a2;
    const bool r1 = ReadSectionEntityGeom(section, e1, &a1), r2 = ReadSectionEntityGeom(section, e2, &a2);
    const double n1[2] = {r1 ? a1.start[0] : 0, r1 ? a1.start[1] : 0},
                 n2[2] = {r2 ? a2.start[0] : 0, r2 ? a2.start[1] : 0};
    // Sum of the absolute x and y changes of both start points, not a distance: one start going
    // from (0,0) to (3,4) adds 7. End points are left out, so a line that turns about its start
    // adds 0.
    const double moved =
        std::fabs(n1[0] - b1[0]) + std::fabs(n1[1] - b1[1]) + std::fabs(n2[0] - b2[0]) + std::fabs(n2[1] - b2[1]);
    ZLOG_WARN(
        "[probe:%s] %s type=%d(ent %d sense %d, ent %d sense %d) GetSelected=%d/%d Create=%d cid=%d | 按 cid 回查=%d | 条数 %d -> %d | 新出现的 id: [%s] | 消失的 id: [%s] | 起点 (%.4f,%.4f)->(%.4f,%.4f) 与 (%.4f,%.4f)->(%.4f,%.4f) 位移和=%.6g",
        tag.c_str(), sketchId.c_str(), type, e1, p1, e2, p2, sel1, sel2, created, cid, readBack,
        static_cast<int>(before.size()), static_cast<int>(after.size()), fresh.empty() ? "无" : fresh.c_str(),
        vanished.empty() ? "无" : vanished.c_str(), b1[0], b1[1], n1[0], n1[1], b2[0], b2[1], n2[0], n2[1], moved);
    // Reached whether or not the create was tried, so a selection is released even when the other
    // one failed.
    if (s1) ProSelectionFree(&s1);
    if (s2) ProSelectionFree(&s2);
}

// Runs the experiments named in tokens, in the order of the code and not of the text. They share
// one section, so later ones see what earlier ones left: the line added by "mkconstr" counts as a
// line for "newpt", "arr" and "redun" and can change which pair they use.
void RunSectionConstraintProbe(ProSection section, const std::string& sketchId, const std::string& tokens) {
    if (!section) return;
    ProBoolean im = 0;
    const ProError imStatus = ProSectionIntentManagerModeGet(section, &im);
    ZLOG_WARN("[probe] 草图 %s：IntentManagerModeGet=%d IM=%d，本次 token=[%s]", sketchId.c_str(), imStatus, im,
              tokens.c_str());
    // A plain substring search without word boundaries: "model" would switch on "del".
    auto on = [&](const char* token) { return tokens.find(token) != std::string::npos; };
    if (on("ents")) {
        ProError st = PRO_TK_NO_ERROR;
        const std::vector<int> ids = EntityIds(section, &st);
        std::string list;
        for (int id : ids) {
            Pro2dEntdef* ent = nullptr;
            const bool read = ProSectionEntityGet(section, id, &ent) == PRO_TK_NO_ERROR && ent;
            ProBoolean constr = 0;
            const bool isConstr =
                ProSectionEntityIsConstruction(section, id, &constr) == PRO_TK_NO_ERROR && constr == 1;
            if (!list.empty()) list += ", ";
            list += StringPrintf("%d:%s%s", id, read ? EntityTypeName(ent->type) : "?", isConstr ? "(constr)" : "");
        }
        ZLOG_WARN("[probe:ents] %s EntityIdsGet=%d 共 %d 个 { %s }", sketchId.c_str(), st, static_cast<int>(ids.size()),
                  list.c_str());
        DumpSectionConstraints(section, "ents", sketchId);
    }
    if (on("del")) {
        int* ids = nullptr;
        int n = 0;
        // The n > 0 test guards ids[n - 1]; without constraints the experiment ends silently.
        if (ProSectionConstraintsIdsGet(section, &ids, &n) == PRO_TK_NO_ERROR && ids && n > 0) {
            const int last = ids[n - 1];
            const int countBefore = CountSectionConstraints(section);
            const ProError st = ProSectionConstraintDelete(section, last);
            const int countAfter = CountSectionConstraints(section);
            ZLOG_WARN("[probe:del] %s 删 id=%d -> ProSectionConstraintDelete=%d，条数 %d -> %d。%s", sketchId.c_str(),
                      last, st, countBefore, countAfter,
                      countAfter == countBefore - 1 ? "**删得掉** -> section 对约束是可写的，问题在 create 这一侧"
                                                    : "**删不掉** -> 这个 section 不接受约束编辑，此路不通");
        }
        FreeIntArray(ids);
    }
    // Counts the constraints before, between and after the two mode switches, to show whether the
    // mode alone changes the count. It ends with the mode set to on, whatever it was at the start.
    if (on("imoff")) {
        const int c1 = CountSectionConstraints(section);
        const ProError off = ProSectionIntentManagerModeSet(section, PRO_B_FALSE);
        const int c2 = CountSectionConstraints(section);
        const ProError back = ProSectionIntentManagerModeSet(section, PRO_B_TRUE);
        const int c3 = CountSectionConstraints(section);
        ZLOG_WARN("[probe:imoff] %s 条数 IM_ON=%d -> IM_OFF(set=%d)=%d -> IM_ON(set=%d)=%d", sketchId.c_str(), c1, off,
                  c2, back, c3);
    }
    if (on("secdim")) {
        ProError st = PRO_TK_NO_ERROR;
        const std::vector<int> ids = EntityIds(section, &st);
        if (st == PRO_TK_NO_ERROR && !ids.empty()) {
            int* dims = nullptr;
            int n = 0;
            const ProError beforeSt = ProSecdimIdsGet(section, &dims, &n);
            std::set<int> before;
            // The old ids are copied out because dims is reused for the second listing, where they
            // serve to pick out the new dimensions.
            if (beforeSt == PRO_TK_NO_ERROR && dims) before.insert(dims, dims + n);
            FreeIntArray(dims);
            ZLOG_WARN("[probe:secdim] %s 建前 ProSecdimIdsGet=%d 共 %d 条", sketchId.c_str(), beforeSt, n);
            // The same entity is given twice, once by its start and once by its end, so the
            // dimension spans the entity's own two ends. It is simply the first one listed, of
            // whatever type.
            int ents[2] = {ids[0], ids[0]};
            int types[2] = {PRO_ENT_START, PRO_ENT_END};
            Pro2dPnt place = {5.0, -8.0};
            int dimId = -12345;
            const ProError created = ProSecdimCreate(section, ents, types, 2, 6, place, &dimId);
            int m = 0;
            const ProError afterSt = ProSecdimIdsGet(section, &dims, &m);
            std::string fresh;
            if (afterSt == PRO_TK_NO_ERROR && dims)
                for (int i = 0; i < m; ++i) {
                    if (before.count(dims[i])) continue;
                    double value = 0;
                    const ProError vs = ProSecdimValueGet(section, dims[i], &value);
                    fresh += StringPrintf("id=%d(值get=%d %.6g) ", dims[i], vs, value);
                }
            FreeIntArray(dims);
            ZLOG_WARN(
                "[probe:secdim] %s ProSecdimCreate(PNT_PNT, ent %d 起->终)=%d r_dim_id=%d | 建后 IdsGet=%d 共 %d 条 | 新出现: [%s]",
                sketchId.c_str(), ids[0], created, dimId, afterSt, m, fresh.empty() ? "无" : fresh.c_str());
        }
    }
    if (on("mkconstr")) {
        Pro2dLinedef l{PRO_2D_LINE, {-5, -5}, {25, 25}};
        ProbeAddConstruction(section, sketchId, "mkconstr", reinterpret_cast<Pro2dEntdef*>(&l), true);
    }
    if (on("mkcline")) {
        // Same end points as the "mkconstr" line but with the centre line type and no flag set, so
        // the log shows whether the host counts a centre line as construction by itself.
        Pro2dLinedef l{PRO_2D_CENTER_LINE, {-5, -5}, {25, 25}};
        ProbeAddConstruction(section, sketchId, "mkcline", reinterpret_cast<Pro2dEntdef*>(&l), false);
    }
    if (on("mkcirc")) {
        Pro2dCircledef c{PRO_2D_CIRCLE, {10, 10}, 3};
        ProbeAddConstruction(section, sketchId, "mkcirc", reinterpret_cast<Pro2dEntdef*>(&c), true);
    }
    if (on("newpt")) ProbeConstraintCreate(section, sketchId, "newpt", 0, PRO_ENT_START, PRO_ENT_START, false);
    // Same arguments as "newpt" apart from the array form. When both are on, this one runs on a
    // section that may already hold the constraint "newpt" made.
    if (on("arr")) ProbeConstraintCreate(section, sketchId, "arr", 0, PRO_ENT_START, PRO_ENT_START, true);
    if (on("redun")) ProbeConstraintCreate(section, sketchId, "redun", 7, PRO_ENT_WHOLE, PRO_ENT_WHOLE, false);
}

// Entry point driven by the control file, which is opened anew on each call, so edits take effect
// at the next section. Without the file nothing happens; an empty file still logs the Intent
// Manager mode but starts no experiment.
void ProbeSectionConstraints(ProSection section, const std::string& sketchId) {
    if (!section) return;
    std::ifstream in(ControlFilePath(controlfiles::kProbeSecconstr, ControlPathForm::CurrentDirWhenEmpty),
                     std::ios::binary);
    if (!in) return;
    std::ostringstream text;
    text << in.rdbuf();
    RunSectionConstraintProbe(section, sketchId, text.str());
}

}  // namespace zelto
