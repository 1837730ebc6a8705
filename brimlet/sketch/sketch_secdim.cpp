/*
 * Creates dimensions in a host section from constraint records, compares the host's measured
 * values with the declared ones, and later ties the dimensions to part-level relations. Landing
 * queues an entry per sketch for each dimension whose section id was found; binding takes that
 * queue, translates section ids to part ids, renames the dimensions and registers their
 * expressions. All constraints of a sketch must therefore be landed before it is bound, and
 * binding needs a section for which the host can supply the id table. Measured values are never
 * forced onto the geometry; a mismatch just keeps the dimension out of the relations.
 */
#include "brimlet/sketch/sketch_secdim.h"

#include <algorithm>
#include <cmath>

#include "brimlet/core/export_common.h"
#include "brimlet/core/relations.h"
#include "common/control_files.h"
#include "common/deployment_root.h"
#include "common/engine_log.h"
#include "common/pro_str.h"
#include "platform/toolkit/pro_toolkit.h"

namespace zelto {

// Process-wide queue from sketch id to landed dimensions, in landing order. Binding removes a
// sketch's entry; sketches that are never bound stay until the registry is cleared.
std::map<std::string, std::vector<SketchDimEntry>> SketchDimRegistry;

void ClearSketchDimRegistry() { SketchDimRegistry.clear(); }

bool SectionDimensionLandingEnabled() {
    // The switch is negative: a true result from ControlFile turns landing off.
    return !ControlFile(controlfiles::kNoSkconstrSecdim, ControlPathForm::CurrentDirWhenEmpty);
}

// The two output lists run in parallel: entities[i] belongs to pointTypes[i]. On false both are
// empty and dimType is untouched. The failure text may be null.
bool SectionDimensionSpec(const SketchConstraintCheck& record, const std::vector<SectionRefPair>& pairs, int* dimType,
                          std::vector<int>* entities, std::vector<int>* pointTypes, std::string* failure) {
    entities->clear();
    pointTypes->clear();
    const std::string& name = record.constraintName;
    const std::size_t n = pairs.size();
    auto add = [&](int entity, int pointType) {
        entities->push_back(entity);
        pointTypes->push_back(pointType);
    };
    if (n == 2 && name == "ppDist") {
        *dimType = 6;
        add(pairs[0].entity, pairs[0].pointType);
        add(pairs[1].entity, pairs[1].pointType);
    } else if (n == 2 && name == "plDist") {
        *dimType = 2;
        add(pairs[0].entity, pairs[0].pointType);
        add(pairs[1].entity, PRO_ENT_WHOLE);
    } else if (n == 2 && (name == "llDist" || name == "llAngle")) {
        *dimType = name == "llDist" ? 5 : 12;
        add(pairs[0].entity, PRO_ENT_WHOLE);
        add(pairs[1].entity, PRO_ENT_WHOLE);
    } else if (n == 2 && (name == "pphDist" || name == "ppvDist")) {
        *dimType = name == "pphDist" ? 7 : 8;
        // A negative value means the points lie in the opposite order, so the references are
        // swapped: -5 from A to B is created as 5 from B to A. The later check compares
        // magnitudes, which fits this.
        const bool reverse = record.hasValue && record.value < 0;
        const SectionRefPair& a = reverse ? pairs[1] : pairs[0];
        const SectionRefPair& b = reverse ? pairs[0] : pairs[1];
        add(a.entity, a.pointType);
        add(b.entity, b.pointType);
    } else if (n == 1 && name == "lAngle") {
        *dimType = 26;
        // The single line supplies both references, its start and its end, so this case also has
        // two entries and gets the reversed retry when landing.
        add(pairs[0].entity, PRO_ENT_START);
        add(pairs[0].entity, PRO_ENT_END);
    } else if (n == 1 && (name == "radius" || name == "radiusX" || name == "radiusY")) {
        *dimType = name == "radius" ? 3 : name == "radiusX" ? 19 : 20;
        add(pairs[0].entity, PRO_ENT_WHOLE);
    } else {
        // Unknown names and wrong reference counts both arrive here, for example radius with two
        // pairs.
        if (failure)
            *failure = "尺寸约束 " + name + " 的引用个数与 DSL §5.3 的元数对不上（有 " + std::to_string(n) + " 个）";
        return false;
    }
    return true;
}

// A null section or a failed read gives an empty set, which looks the same as a section without
// dimensions.
std::set<int> SectionDimensionIdSet(ProSection section) {
    std::set<int> out;
    int* ids = nullptr;
    int n = 0;
    if (section && ProSecdimIdsGet(section, &ids, &n) == PRO_TK_NO_ERROR && ids)
        for (int i = 0; i < n; ++i) out.insert(ids[i]);
    // The array belongs to the caller and is freed outside the success test, so it is released
    // whatever the status was.
    if (ids) ProArrayFree(reinterpret_cast<ProArray*>(&ids));
    return out;
}

namespace {

// The vectors are copies, so the Toolkit call gets writable arrays while the caller's lists stay
// as built for a second attempt.
int CreateDimension(ProSection section, std::vector<int> entities, std::vector<int> pointTypes, int dimType,
                    Pro2dPnt place, int* dimId) {
    *dimId = -1;
    return ProSecdimCreate(section, entities.data(), pointTypes.data(), static_cast<int>(entities.size()), dimType,
                           place, dimId);
}

}  // namespace

// The returned word tells how far it got. After "unsupported", "failed" and "no-id" nothing is
// registered; "supplement", "value-mismatch" and "landed" mean the dimension exists and has a
// registry entry. The detail pointer is required, known may be null.
std::string LandSectionDimension(ProSection section, const SketchConstraintCheck& record,
                                 const std::vector<SectionRefPair>& pairs, const std::string& sketchId,
                                 std::string* detail, std::set<int>* known) {
    if (!record.driving) {
        *detail =
            "driving:false 是参考尺寸，Creo 没有把一条尺寸设成参考的 API（ProDimensionIsDriving 是只读的，ProDimension:1717）——建成驱动尺寸会凭空多锁一个自由度，所以不建";
        return "unsupported";
    }
    int dimType = 0;
    std::vector<int> entities, pointTypes;
    std::string failure;
    if (!SectionDimensionSpec(record, pairs, &dimType, &entities, &pointTypes, &failure)) {
        *detail = failure;
        return "unsupported";
    }

    // Beside the referenced entities, so the dimension text does not sit on the geometry.
    double sx = 0, sy = 0;
    int taken = 0;
    // Averages one point per reference: the midpoint for points and lines, the centre otherwise. A
    // line from (0,0) to (10,0) and a circle centred at (5,4) average to (5,2), which places the
    // text at (8,5). Unreadable entities are left out; if none can be read, the place is the
    // origin.
    for (int ent : entities) {
        SectionEntityGeom g;
        if (!ReadSectionEntityGeom(section, ent, &g)) continue;
        if (g.type == PRO_2D_POINT || g.type == PRO_2D_LINE || g.type == PRO_2D_CENTER_LINE) {
            sx += (g.start[0] + g.end[0]) / 2;
            sy += (g.start[1] + g.end[1]) / 2;
        } else {
            sx += g.center[0];
            sy += g.center[1];
        }
        ++taken;
    }
    Pro2dPnt place = {0, 0};
    if (taken > 0) {
        place[0] = sx / taken + 3.0;
        place[1] = sy / taken + 3.0;
    }

    std::set<int> read;
    // The caller's set saves a table read per constraint, but it must belong to this same section.
    // An empty one is filled here, before the creation, since new ids are recognised by comparison
    // with it.
    std::set<int>& before = known ? *known : read;
    if (before.empty()) before = SectionDimensionIdSet(section);
    int returned = -1;
    int status = CreateDimension(section, entities, pointTypes, dimType, place, &returned);
    bool reversed = false;
    // Some reference orders may be refused, so a pair is tried once more the other way round. Both
    // lists are reversed together to keep each point type with its entity.
    if (status != PRO_TK_NO_ERROR && entities.size() == 2) {
        std::vector<int> e2(entities.rbegin(), entities.rend()), p2(pointTypes.rbegin(), pointTypes.rend());
        status = CreateDimension(section, e2, p2, dimType, place, &returned);
        reversed = status == PRO_TK_NO_ERROR;
    }
    // The id the host gave is the new one when the table holds it now and did not before; only otherwise is the
    // whole table read for the id it gained.
    int sd = -1;
    // The value read into this variable is not used; the status alone shows that the id exists.
    double probe = 0;
    if (status == PRO_TK_NO_ERROR && returned >= 0 && !before.count(returned) &&
        ProSecdimValueGet(section, returned, &probe) == PRO_TK_NO_ERROR) {
        sd = returned;
        if (known) known->insert(sd);
    } else {
        // The set is sorted, so the lowest new id is taken: {1,2} before and {1,2,5} after give 5.
        const std::set<int> after = SectionDimensionIdSet(section);
        for (int id : after)
            if (!before.count(id)) {
                sd = id;
                break;
            }
        if (known) *known = after;
    }
    // Failure is handled after the refresh above, so the caller's set matches the table even when
    // the creation failed.
    if (status != PRO_TK_NO_ERROR) {
        *detail = StringPrintf("ProSecdimCreate=%d（dim_type=%d，%zu 个引用；两种引用顺序都试过）", status, dimType,
                               entities.size());
        return "failed";
    }
    if (sd < 0) {
        if (returned >= 0 && !before.count(returned)) sd = returned;
        if (sd < 0) {
            *detail = StringPrintf(
                "ProSecdimCreate 回 0（r_dim_id=%d），但截面尺寸 id 表一条没多 —— 按本仓库的纪律，这算【没落地】，不许拿返回值当数",
                returned);
            return "no-id";
        }
    }

    double measured = 0;
    const int valueStatus = ProSecdimValueGet(section, sd, &measured);
    const double declared = record.value;
    // Relative tolerance with a floor: a declared 500 allows 5e-4, a declared 10 allows 1e-4.
    const double tol = std::max(std::fabs(declared) * 1e-6, 1e-4);
    const bool isAngle = record.constraintName == "llAngle" || record.constraintName == "lAngle";
    // Signs are dropped because direction was already expressed by the reference order. A record
    // without a value cannot agree.
    const bool valueAgrees = valueStatus == PRO_TK_NO_ERROR && record.hasValue &&
                             std::fabs(std::fabs(measured) - std::fabs(declared)) <= tol;
    bool supplement = false;
    if (!valueAgrees && valueStatus == PRO_TK_NO_ERROR && record.hasValue && isAngle) {
        // With 60 declared and 120 measured, the supplement is 120 and matches. This is tried
        // after the direct comparison fails, so 90 against 90 counts as plain agreement.
        const double supp = 180.0 - std::fabs(declared);
        const double tolS = std::max(std::fabs(supp) * 1e-6, 1e-4);
        supplement = std::fabs(std::fabs(measured) - supp) <= tolS;
    }
    // Registered before the outcome is sorted out, so mismatched dimensions still get their name
    // when bound; the stored flag keeps them out of the relations.
    SketchDimRegistry[sketchId].push_back({sd, record.id, record.expression, isAngle, declared, measured, valueAgrees});

    const char* reversedNote = reversed ? "，引用顺序取的是【反序】" : "";
    if (supplement) {
        *detail = StringPrintf(
            "尺寸建出来了（截面尺寸 sd=%d%s），量得 %.6g，DSL 声明 %.6g —— 两者是**补角**（和为 180）。Creo 的 LINES_ANGLE 在两条直线之间有两个夹角，选哪个取决于两线的首尾方向，而 DSL §5.3 细则 17 明说不提供取补角开关，两个数又都在 (0,180) 值域内 —— 这条通道本身分不出来。★ 没有偷偷把数字翻过来：翻了之后挂在这条尺寸上的关系式一驱动，几何就会被拉到另一个角度",
            sd, reversedNote, measured, declared);
        return "supplement";
    }
    if (!valueAgrees) {
        *detail = StringPrintf(
            "尺寸建出来了（截面尺寸 sd=%d%s），但【量出来的值与 DSL 声明的对不上】：Creo 量得 %.6g（ValueGet=%d），DSL 写的是 %.6g。★ 没有调 ProSecdimValueSet 把几何掰过去 —— 几何一致是第一判据。这条对不上本身是信号：这张草图重建出来的坐标与上游声明不符",
            sd, reversedNote, measured, valueStatus, declared);
        return "value-mismatch";
    }
    *detail = StringPrintf("截面尺寸 sd=%d，量得 %.6g%s", sd, measured, reversed ? "（引用顺序取的是反序）" : "");
    return "landed";
}

// ---- binding to part dimensions ----

void BindSketchDimensions(ProSection section, ProMdl model, const std::string& sketchId) {
    auto found = SketchDimRegistry.find(sketchId);
    if (found == SketchDimRegistry.end() || found->second.empty()) return;
    // Copied because the erase below destroys the original vector. The entry goes before the null
    // checks, so a call with a null section or model also uses up the queue and a repeat does
    // nothing.
    const std::vector<SketchDimEntry> entries = found->second;
    SketchDimRegistry.erase(found);
    if (!section || !model) return;

    int* sdIds = nullptr;
    int* dIds = nullptr;
    int pairs = 0;
    const ProError st = ProSectionDimensionIdsGet(section, &sdIds, &dIds, &pairs);
    std::map<int, int> table;
    // Equal indexes belong together: section ids {3,4} with part ids {12,13} give table[3]=12 and
    // table[4]=13. The pairs are copied out before the arrays are freed.
    for (int k = 0; k < pairs; ++k) table[sdIds ? sdIds[k] : -1] = dIds ? dIds[k] : -1;
    if (sdIds) ProArrayFree(reinterpret_cast<ProArray*>(&sdIds));
    if (dIds) ProArrayFree(reinterpret_cast<ProArray*>(&dIds));

    // Without the table no entry can be matched, so the whole sketch is given up with one note.
    if (st != PRO_TK_NO_ERROR) {
        const std::string text = StringPrintf(
            "草图 %s 落定后 ProSectionDimensionIdsGet=%d —— 拿不到「截面尺寸 sd# -> 零件尺寸 d#」的对应表，本草图的 %zu "
            "条尺寸约束因此接不进关系式：它们在产出里是【固定尺寸】，不被参数驱动",
            sketchId.c_str(), st, entries.size());
        PushSketchNote(sketchId, text);
        ZLOG_ERROR("[secdim] %s", text.c_str());
        return;
    }

    int named = 0, bound = 0, unbound = 0;
    std::string unboundList;
    for (const SketchDimEntry& e : entries) {
        auto it = table.find(e.sdId);
        // A negative part id is treated like a missing one.
        if (it == table.end() || it->second < 0) {
            ++unbound;
            unboundList += StringPrintf("%s(sd=%d 没有对应的 d#) ", e.name.c_str(), e.sdId);
            continue;
        }
        const int dId = it->second;
        // The host's default name, d12 for id 12, stays in use unless the rename below is
        // confirmed.
        const std::string defaultSymbol = StringPrintf("d%d", dId);
        std::string symbol = defaultSymbol;
        ProDimension dim{};
        ProCharType wide[PRO_NAME_SIZE] = {0};
        // A name that does not convert skips the rename without a log line and keeps the default
        // symbol.
        if (ProModelitemInit(model, dId, PRO_DIMENSION, &dim) == PRO_TK_NO_ERROR && Utf8ToProName(e.name, wide)) {
            const ProError set = ProDimensionSymbolSet(&dim, wide);
            if (set != PRO_TK_NO_ERROR) {
                ZLOG_WARN(
                    "[secdim] 草图 %s 的尺寸 %s 改符号名失败 ProDimensionSymbolSet=%d（-6=NO_CHANGE 多半是重名）——沿用 %s",
                    sketchId.c_str(), e.name.c_str(), set, defaultSymbol.c_str());
            } else {
                ProCharType back[PRO_NAME_SIZE] = {0};
                const bool read = ProDimensionSymbolGet(&dim, back) == PRO_TK_NO_ERROR;
                // A success status is not enough: the new name is adopted when the symbol read
                // back is exactly equal, so the relation uses a name the model has. A difference
                // in letter case also counts as not renamed.
                if (read && WideCStrToUtf8(back) == e.name) {
                    symbol = e.name;
                    ++named;
                } else {
                    ZLOG_WARN(
                        "[secdim] 草图 %s 的尺寸 %s：ProDimensionSymbolSet **回了 0 但符号没真改上去**（回读对不上）—— "
                        "沿用 %s。最常见的原因是这个 id 里有 Creo 符号名不收的字符（例如冒号）。DSL §4 "
                        "说尺寸约束的 id 就是变量名，改不上去就等于这条尺寸接不进参数系统",
                        sketchId.c_str(), e.name.c_str(), defaultSymbol.c_str());
                }
            }
        }
        // No expression means nothing to drive: the dimension keeps its value and is not counted
        // as unbound.
        if (e.expr.empty()) continue;
        // A relation here would pull the geometry to another shape; an angle measured as 120 but
        // declared as 60 would be driven to the wrong side.
        if (!e.valueAgrees) {
            ++unbound;
            unboundList +=
                StringPrintf("%s(值对不上 量得%.6g/声明%.6g，不绑关系式) ", e.name.c_str(), e.measured, e.declared);
            continue;
        }
        // The symbol is settled by now, either the confirmed name or the d# default, so the
        // relation can refer to it.
        RegisterSketchDimRelation(symbol, e.expr, e.isAngle, sketchId + "." + e.name);
        ++bound;
    }
    ZLOG_INFO(
        "[secdim] 草图 %s：%zu 条尺寸约束落定后 sd#->d# 对应表 %d 对；改成 DSL 变量名 %d 条、挂上关系式 %d 条、接不上 %d 条 %s",
        sketchId.c_str(), entries.size(), pairs, named, bound, unbound, unboundList.c_str());
    // Counts entries without a part id, even those that had no expression, and entries held back
    // for their value.
    if (unbound > 0) {
        PushSketchNote(
            sketchId,
            StringPrintf(
                "草图 %s 有 %d 条尺寸约束没能接进零件级参数系统（%s）——它们在产出里是固定尺寸，改参数不会驱动它们",
                sketchId.c_str(), unbound, unboundList.c_str()));
    }
}

}  // namespace zelto
