// Feature patterns of the simulated host (the pattern kind). A pattern is led by a solid feature: the leader
// keeps the pattern's tree, and every other place of the pattern is a member feature, appended after the features
// when the pattern is made (so the references come before it), that repeats the leader's tree moved to its
// place: along one or two directions, turned about an axis, or carried along a curve (keeping its orientation).
// Members are evaluated, saved and retrieved like every other feature; the counts, spacings and angles live in
// the pattern tree and are not dimensions.
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/simhost/host_api.h"
#include "platform/math_constants.h"

namespace simhost {
namespace {

const std::int64_t kMaxPlaces = 10000;  // members beyond this are refused, not attempted

// One direction of a direction-driven pattern: its reference compound, spacing, flag and count elements.
struct DirectionElements {
    int refs, spacing, flip, count;
};
const DirectionElements kDirections[2] = {
    {PRO_E_PAT_DIR1_REFS, PRO_E_PAT_DIR1_SPACING, PRO_E_PAT_DIR1_FLIP, PRO_E_PAT_DIR1_COUNT},
    {PRO_E_PAT_DIR2_REFS, PRO_E_PAT_DIR2_SPACING, PRO_E_PAT_DIR2_FLIP, PRO_E_PAT_DIR2_COUNT},
};

// A direction flag: 0 along the reference, 1 against it; absent counts as 0.
bool ReadFlag(const ProElementHandle* e, int& flag) {
    flag = 0;
    if (!e) return true;
    if (e->kind != ValueKind::Int || (e->i != 0 && e->i != 1)) return false;
    flag = e->i;
    return true;
}

ProError ReadDirection(Model& m, const ProElementHandle* dirs, int k, PatternPlaces& out, std::string& why) {
    const DirectionElements& el = kDirections[k];
    const std::string which = "direction " + std::to_string(k + 1);
    const ProElementHandle* dc = FindPath(dirs, {el.refs, PRO_E_DIR_COMPOUND});
    const ProElementHandle* ref = dc ? FindChild(dc, PRO_E_DIR_REFERENCE) : nullptr;
    if (!ref || ref->kind != ValueKind::Reference) {
        why = which + " has no reference";
        return PRO_TK_BAD_INPUTS;
    }
    geom::Vec3 point, dir;
    if (!AxisOfReference(m, ref->ref, point, dir) || geom::Length(dir) < 1e-12) {
        why = which + ": the reference is not an axis of the part";
        return PRO_TK_BAD_INPUTS;
    }
    int flip = 0, again = 0;
    const ProElementHandle* flipAgain = FindChild(dirs, el.flip);
    if (!ReadFlag(FindChild(dc, PRO_E_DIR_FLIP), flip) || !ReadFlag(flipAgain, again) || (flipAgain && again != flip)) {
        why = which + ": the direction flag must be 0 or 1, the same in both places";
        return PRO_TK_BAD_INPUTS;
    }
    const ProElementHandle* spacing = FindChild(dirs, el.spacing);
    if (!spacing || spacing->kind != ValueKind::Double || !std::isfinite(spacing->d)) {
        why = which + " has no spacing";
        return PRO_TK_BAD_INPUTS;
    }
    const ProElementHandle* count = FindChild(dirs, el.count);
    if (!count || count->kind != ValueKind::Int || count->i < 1) {
        why = which + ": the count must be at least 1";
        return PRO_TK_BAD_INPUTS;
    }
    out.count[k] = count->i;
    out.step[k] = geom::Normalized(dir) * (flip ? -spacing->d : spacing->d);
    return PRO_TK_NO_ERROR;
}
ProError ReadAxisPattern(Model& m, const ProElementHandle* root, PatternPlaces& out, std::string& why) {
    const ProElementHandle* axis = FindChild(root, PRO_E_PAT_AXIS);
    const ProElementHandle* ref = axis ? FindChild(axis, PRO_E_PAT_AXIS_REF) : nullptr;
    if (!ref || ref->kind != ValueKind::Reference || !AxisOfReference(m, ref->ref, out.axisPoint, out.axisDir) ||
        geom::Length(out.axisDir) < 1e-12) {
        why = "the axis pattern's reference is not an axis of the part";
        return PRO_TK_BAD_INPUTS;
    }
    out.axisDir = geom::Normalized(out.axisDir);
    double increment = 0;
    if (!DoubleAt(axis, {PRO_E_PAT_AXIS_INCREMENT}, increment) || !std::isfinite(increment)) {
        why = "the axis pattern has no angular increment";
        return PRO_TK_BAD_INPUTS;
    }
    // Flag 1 turns the right-handed way about the axis, 0 the other way.
    int flip = 1;
    IntAt(axis, {PRO_E_AXIS_PAT_DIR1_FLIP}, flip);
    if (flip != 0 && flip != 1) {
        why = "the axis pattern's direction flag must be 0 or 1";
        return PRO_TK_BAD_INPUTS;
    }
    out.increment = flip ? increment : -increment;
    int count = 0;
    if (!IntAt(axis, {PRO_E_PAT_DIR1_COUNT}, count) || count < 1) {
        why = "the axis pattern's count must be at least 1";
        return PRO_TK_BAD_INPUTS;
    }
    out.count[0] = count;
    return PRO_TK_NO_ERROR;
}

// The places along the path: equal lengths from its start, the last at its end (a closed path shares its end
// with its start, so the places divide it evenly).
ProError ReadCurvePattern(Model& m, const geom::Shape& shape, const ProElementHandle* root, PatternPlaces& out,
                          std::string& why) {
    const ProElementHandle* ref = FindPath(root, {PRO_E_STD_SECTION, PRO_E_SEC_USE_SKETCH});
    int count = 0;
    if (!IntAt(root, {PRO_E_PAT_CURVE, PRO_E_PAT_CURVE_COUNT}, count) || count < 1) {
        why = "the curve pattern's count must be at least 1";
        return PRO_TK_BAD_INPUTS;
    }
    if (!ref || ref->kind != ValueKind::Reference || (ref->ref.owner && ref->ref.owner != &m) ||
        (ref->ref.type != PRO_CURVE && ref->ref.type != PRO_EDGE)) {
        why = "the curve pattern's path is not a curve or edge of the part";
        return PRO_TK_BAD_INPUTS;
    }
    auto at = [&](double t, geom::Vec3& p) {
        geom::CurveEval ev;
        geom::Status st =
            ref->ref.type == PRO_CURVE ? shape.CurveEvalAt(ref->ref.id, t, ev) : shape.EdgeEval(ref->ref.id, t, ev);
        p = ev.point;
        return st.ok;
    };
    geom::Vec3 start, end;
    if (!at(0, start) || !at(1, end)) {
        why = "the curve pattern's path is not in the part";
        return PRO_TK_BAD_INPUTS;
    }
    const bool closed = geom::Length(end - start) < 1e-9;
    out.count[0] = count;
    out.stations.clear();
    for (int k = 0; k < count; ++k) {
        const double t = count == 1 ? 0 : closed ? double(k) / count : double(k) / (count - 1);
        geom::Vec3 p;
        at(t, p);
        out.stations.push_back(p - start);
    }
    return PRO_TK_NO_ERROR;
}

bool IsRepeatableSolid(const Feature& f) {
    const FeatureKind* kind = KindOf(f);
    return kind && kind->repeatable;
}

}  // namespace

ProError ReadPatternTree(Model& m, const geom::Shape& shape, const ProElementHandle* root, PatternPlaces& out,
                         std::string& why) {
    out = PatternPlaces();
    if (!root || root->elemId != PRO_E_PATTERN_ROOT) {
        why = "not a pattern tree";
        return PRO_TK_BAD_INPUTS;
    }
    int type = 0;
    if (!IntAt(root, {PRO_E_PAT_TYPE}, type)) {
        why = "the pattern tree has no pattern type";
        return PRO_TK_BAD_INPUTS;
    }
    out.type = type;
    ProError kindStatus = PRO_TK_NO_ERROR;
    if (type == PRO_PAT_AXIS) kindStatus = ReadAxisPattern(m, root, out, why);
    else if (type == PRO_PAT_CURVE) kindStatus = ReadCurvePattern(m, shape, root, out, why);
    if (type == PRO_PAT_AXIS || type == PRO_PAT_CURVE) {
        if (kindStatus == PRO_TK_NO_ERROR && out.count[0] > kMaxPlaces) {
            why = "the pattern has more than " + std::to_string(kMaxPlaces) + " places";
            return PRO_TK_BAD_INPUTS;
        }
        return kindStatus;
    }
    if (type != PRO_PAT_DIRECTION) {
        why = "unknown pattern type " + std::to_string(type);
        return PRO_TK_BAD_INPUTS;
    }
    const ProElementHandle* dirs = FindChild(root, PRO_E_PAT_DIRECTIONS);
    if (!dirs) {
        why = "the pattern tree has no directions";
        return PRO_TK_BAD_INPUTS;
    }
    ProError st = ReadDirection(m, dirs, 0, out, why);
    if (st == PRO_TK_NO_ERROR && FindChild(dirs, PRO_E_PAT_DIR2_REFS)) st = ReadDirection(m, dirs, 1, out, why);
    if (st != PRO_TK_NO_ERROR) return st;
    if (static_cast<std::int64_t>(out.count[0]) * out.count[1] > kMaxPlaces) {
        why = "the pattern has more than " + std::to_string(kMaxPlaces) + " places";
        return PRO_TK_BAD_INPUTS;
    }
    return PRO_TK_NO_ERROR;
}

// Where a member of a pattern goes, from its leader's pattern tree as it stands now.
bool MemberPlacement(Model& m, const Feature& member, const geom::Shape& prev, FeaturePlace& at, std::string& why) {
    const Feature* leader = m.FindFeature(member.patternLeader);
    if (!leader || !leader->patternTree) {
        why = "the pattern's leader has no pattern";
        return false;
    }
    PatternPlaces places;
    if (ReadPatternTree(m, prev, leader->patternTree.get(), places, why) != PRO_TK_NO_ERROR) return false;
    const int i = member.patternIndex[0], j = member.patternIndex[1];
    if (i < 0 || j < 0 || i >= places.count[0] || j >= places.count[1]) {
        why = "the member lies outside its pattern";
        return false;
    }
    at.featureId = member.id;
    if (places.type == PRO_PAT_AXIS) {
        at.angleDeg = places.increment * i;
        at.axisPoint = places.axisPoint;
        at.axisDir = places.axisDir;
    } else if (places.type == PRO_PAT_CURVE) {
        at.shift = places.stations[i];
    } else {
        at.shift = places.step[0] * i + places.step[1] * j;
    }
    return true;
}

// A pattern member: its leader's solid feature again, at the member's place in the pattern.
bool EvalPatternMember(Model& m, Feature& f, const geom::Shape& prev, geom::Shape& out, EvalError& err) {
    Feature* leader = m.FindFeature(f.patternLeader);
    if (!leader) {
        err = {"the pattern's leader is not in the part", PRO_E_PATTERN_ROOT};
        return false;
    }
    if (leader->Status() != PRO_FEAT_ACTIVE) {
        err = {"the pattern's leader did not regenerate", PRO_E_PATTERN_ROOT};
        return false;
    }
    FeaturePlace at;
    std::string why;
    if (!MemberPlacement(m, f, prev, at, why)) {
        err = {why, PRO_E_PATTERN_ROOT};
        return false;
    }
    const FeatureKind* kind = KindOf(*leader);
    if (kind && kind->repeatable && kind->evaluate) return kind->evaluate(m, *leader, at, prev, out, err);
    err = {"the pattern's leader is not a solid feature this host repeats", PRO_E_PATTERN_ROOT};
    return false;
}

geom::Vec3 FeaturePlace::Direction(const geom::Vec3& v) const {
    if (angleDeg == 0) return v;
    const geom::Vec3 k = geom::Normalized(axisDir);
    const double a = angleDeg * kPi / 180, c = std::cos(a), s = std::sin(a);
    return v * c + geom::Cross(k, v) * s + k * (geom::Dot(k, v) * (1 - c));
}

geom::Vec3 FeaturePlace::Point(const geom::Vec3& p) const { return axisPoint + Direction(p - axisPoint) + shift; }

geom::Frame FeaturePlace::FrameOf(const geom::Frame& f) const {
    return {Point(f.origin), Direction(f.x), Direction(f.y), Direction(f.z)};
}

namespace tk {

ProError ProPatternCreate(ProFeature* leader, ProPatternClass patternClass, ProElement tree) {
    Model* m = leader && leader->type == PRO_FEATURE ? ToModel(leader->owner) : nullptr;
    Feature* f = m ? m->FindFeature(leader->id) : nullptr;
    if (!f || !tree || patternClass != PRO_FEAT_PATTERN) return PRO_TK_BAD_INPUTS;
    // Only a regenerated solid feature that is in no pattern yet leads one.
    if (f->fixedDatum || !IsRepeatableSolid(*f) || f->patternLeader || f->patternTree || f->Status() != PRO_FEAT_ACTIVE)
        return PRO_TK_BAD_INPUTS;
    PatternPlaces places;
    std::string why;
    ProError st = ReadPatternTree(*m, m->Final(), tree, places, why);
    if (st != PRO_TK_NO_ERROR) return st;

    f->patternTree.reset(CloneTree(tree, false));
    f->Tied();
    const size_t first = m->features.size();
    for (int j = 0; j < places.count[1]; ++j)
        for (int i = 0; i < places.count[0]; ++i) {
            if (i == 0 && j == 0) continue;  // the leader's own place
            auto member = std::make_unique<Feature>();
            member->id = m->NewId();
            member->type = f->type;
            member->form = f->form;
            member->patternLeader = f->id;
            member->patternIndex[0] = i;
            member->patternIndex[1] = j;
            member->SetName(DefaultFeatureName(*m, *member));
            f->patternMembers.push_back(member->id);
            m->features.push_back(std::move(member));
        }
    m->modified = true;
    // Members that cannot be evaluated stay, unregenerated.
    return Regenerate(*m, first) ? PRO_TK_NO_ERROR : PRO_TK_GENERAL_ERROR;
}

// The pattern a feature leads, or the one it is a member of.
ProError ProFeaturePatternGet(ProFeature* feature, ProPatternClass patternClass, ProPattern* pattern) {
    Model* m = feature && feature->type == PRO_FEATURE ? ToModel(feature->owner) : nullptr;
    Feature* f = m ? m->FindFeature(feature->id) : nullptr;
    if (!f || !pattern || patternClass != PRO_FEAT_PATTERN) return PRO_TK_BAD_INPUTS;
    Feature* leader = f->patternLeader ? m->FindFeature(f->patternLeader) : f;
    if (!leader || !leader->patternTree) return PRO_TK_E_NOT_FOUND;
    pattern->leader = ProFeature{PRO_FEATURE, leader->id, feature->owner};
    pattern->pattern_class = patternClass;
    return PRO_TK_NO_ERROR;
}

// Every feature of the pattern, the leader first; a toolkit array the caller frees.
ProError ProPatternMembersGet(ProPattern* pattern, ProFeature** members) {
    Model* m = pattern ? ToModel(pattern->leader.owner) : nullptr;
    Feature* leader = m ? m->FindFeature(pattern->leader.id) : nullptr;
    if (!leader || !members) return PRO_TK_BAD_INPUTS;
    if (!leader->patternTree) return PRO_TK_E_NOT_FOUND;
    std::vector<ProFeature> all = {ProFeature{PRO_FEATURE, leader->id, pattern->leader.owner}};
    for (int id : leader->patternMembers) all.push_back(ProFeature{PRO_FEATURE, id, pattern->leader.owner});
    *members = MakeArray(all);
    return PRO_TK_NO_ERROR;
}

}  // namespace tk
}  // namespace simhost
