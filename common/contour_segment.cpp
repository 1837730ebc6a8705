/*
 * Turns JSON sketch entities into segments, locates and intersects points on lines and arcs, and
 * cuts overshooting ends so that a contour joins end to end. A segment keeps a pointer to its JSON
 * entity, and the trim keeps pointers into the segment vector, so neither may move while a trim
 * runs. TrimContour drives the work: it sorts segments into trimmable ones and curves, gathers
 * contact positions on each line and arc, picks the span between two contacts and checks the
 * result. The entities are changed only in the last step, so a refused trim leaves the JSON as it
 * was.
 */
#include "common/contour_segment.h"

#include <algorithm>
#include <cmath>
#include "platform/math_constants.h"

namespace zelto {

namespace {

using nlohmann::json;
Point2 Sub(const Point2& a, const Point2& b) { return {a.x - b.x, a.y - b.y}; }
double Dot(const Point2& a, const Point2& b) { return a.x * b.x + a.y * b.y; }
double Cross(const Point2& a, const Point2& b) { return a.x * b.y - a.y * b.x; }
double Dist(const Point2& a, const Point2& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Closed segments are excluded even when they carry ends, as a spline that returns to its first
// point does.
bool Usable(const ContourSegment& s) { return s.hasEnds && s.kind != ContourSegmentKind::Closed; }

// A missing type gives an empty string, but a type that is not a string makes get throw.
std::string TypeOf(const json& entity) {
    auto it = entity.find("type");
    if (it == entity.end()) return std::string();
    return it->get<std::string>();
}

}  // namespace

// out is written only on success, so a caller's default survives a missing or non-numeric value.
bool ReadJsonNumber(const json& obj, const std::string& key, double& out) {
    if (!obj.is_object()) return false;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return false;
    out = it->get<double>();
    return true;
}

namespace {

// Accepts both [x, y] and {"x": .., "y": ..}. isArray may be null; otherwise it reports the form
// found, so that a later write can use the same one.
bool ReadPointValue(const json& v, Point2& out, bool* isArray) {
    if (v.is_array()) {
        if (v.size() < 2 || !v[0].is_number() || !v[1].is_number()) return false;
        out = {v[0].get<double>(), v[1].get<double>()};
        if (isArray) *isArray = true;
        return true;
    }
    if (v.is_object()) {
        double x = 0.0, y = 0.0;
        if (!ReadJsonNumber(v, "x", x) || !ReadJsonNumber(v, "y", y)) return false;
        out = {x, y};
        if (isArray) *isArray = false;
        return true;
    }
    return false;
}

}  // namespace

bool ReadContourPoint(const json& obj, const std::string& key, Point2& out, bool* isArray) {
    if (!obj.is_object()) return false;
    auto it = obj.find(key);
    return it != obj.end() && ReadPointValue(*it, out, isArray);
}

void WriteContourPoint(json& obj, const std::string& key, const Point2& p, bool asArray) {
    if (asArray) {
        obj[key] = json::array({p.x, p.y});
    } else {
        obj[key] = json{{"x", p.x}, {"y", p.y}};
    }
}

// A construction value that is missing or not boolean counts as solid; only an explicit true
// excludes the entity.
bool IsSolidProfileEntity(const json& v) {
    if (!v.is_object()) return false;
    if (TypeOf(v) == "vertex") return false;
    auto c = v.find("construction");
    return !(c != v.end() && c->is_boolean() && c->get<bool>());
}

bool HasSuppressedFlag(const json& v) {
    if (!v.is_object()) return false;
    auto s = v.find("suppressed");
    return s != v.end() && s->is_boolean() && s->get<bool>();
}

// False means a non-object, a line without four numbers or without length, or an arc without
// usable points or radius. The id and entity pointer are set even then. True does not promise
// ends: a closed shape or an unreadable curve also returns true, so callers have to look at kind
// and hasEnds.
bool ReadContourSegment(json& entity, const std::string& id, ContourSegment& seg) {
    seg.id = id;
    seg.entity = &entity;
    if (!entity.is_object()) return false;
    const std::string type = TypeOf(entity);
    if (type == "line") {
        double x1, y1, x2, y2;
        if (!ReadJsonNumber(entity, "x1", x1) || !ReadJsonNumber(entity, "y1", y1) ||
            !ReadJsonNumber(entity, "x2", x2) || !ReadJsonNumber(entity, "y2", y2))
            return false;
        seg.start = {x1, y1};
        seg.end = {x2, y2};
        seg.kind = ContourSegmentKind::Line;
        seg.hasEnds = true;
        seg.length = Dist(seg.start, seg.end);
        // A zero-length line is refused because LocateOnSegment divides by the squared length.
        return seg.length > 0.0;
    }
    if (type == "arc") {
        bool startIsArray = true;
        if (!ReadContourPoint(entity, "center", seg.centre) ||
            !ReadContourPoint(entity, "start", seg.start, &startIsArray) || !ReadContourPoint(entity, "end", seg.end))
            return false;
        seg.startIsArray = startIsArray;
        double r = 0.0;
        // A missing or non-positive radius is replaced by the distance from centre to start.
        // Writing the test as !(r > 0.0) also catches NaN.
        if (!ReadJsonNumber(entity, "radius", r) || !(r > 0.0)) {
            r = Dist(seg.start, seg.centre);
            if (!(r > 0.0)) return false;
        }
        seg.radius = r;
        // Coinciding ends mean a full circle, which has no end to trim. The limit scales with the
        // radius: at radius 50 the ends must be within 5e-11.
        if (r * 1e-12 >= Dist(seg.start, seg.end)) {
            seg.kind = ContourSegmentKind::Closed;
            return true;
        }
        bool clockwise = false;
        // A true sweep flag means clockwise, and a missing one means counter-clockwise.
        if (entity.contains("sweep")) clockwise = entity.at("sweep").get<bool>();
        seg.startAngle = std::atan2(seg.start.y - seg.centre.y, seg.start.x - seg.centre.x);
        const double endAngle = std::atan2(seg.end.y - seg.centre.y, seg.end.x - seg.centre.x);
        double sweep = endAngle - seg.startAngle;
        // The raw angle difference is brought to the sign of the travel direction, at most one
        // turn. From 90 to 0 degrees the difference is -90: clockwise keeps -90, counter-clockwise
        // turns it into 270.
        if (!clockwise) {
            while (sweep <= 0.0) sweep += kTwoPi;
            while (sweep > kTwoPi) sweep -= kTwoPi;
        } else {
            while (sweep >= 0.0) sweep -= kTwoPi;
            while (sweep < -kTwoPi) sweep += kTwoPi;
        }
        seg.sweepAngle = sweep;
        seg.kind = ContourSegmentKind::Arc;
        seg.hasEnds = true;
        // Arc length, so that positions and tolerances on arcs are in the same unit as on lines.
        seg.length = std::fabs(sweep) * r;
        return true;
    }
    if (type == "circle" || type == "ellipse") {
        seg.kind = ContourSegmentKind::Closed;
        return true;
    }
    // Every remaining type lands here. Its ends are the first and last control points; if those
    // can't be read, the segment stays without ends and SplitTrimCandidates rules the trim out.
    seg.kind = ContourSegmentKind::OpenCurve;
    auto cp = entity.find("controlPoints");
    if (cp != entity.end() && cp->is_array() && cp->size() >= 2) {
        Point2 first, last;
        if (ReadPointValue(cp->front(), first, nullptr) && ReadPointValue(cp->back(), last, nullptr)) {
            seg.start = first;
            seg.end = last;
            seg.hasEnds = true;
            // The added 1.0 keeps the limit above zero for a curve starting at the origin; a start
            // at (3, 4) gives 8e-12.
            if (Dist(first, last) <= (std::fabs(first.y) + std::fabs(first.x) + 1.0) * 1e-12)
                seg.kind = ContourSegmentKind::Closed;
        }
    }
    return true;
}

// Only for lines and arcs. The distance is to the infinite line or the full circle, so a small
// distance alone does not put p on the segment; callers must also compare along with 0 and the
// length. On a line, along may be negative; on an arc, a point just before the start comes out
// near a full turn instead.
void LocateOnSegment(const ContourSegment& seg, const Point2& p, double& along, double& distance) {
    if (seg.kind == ContourSegmentKind::Line) {
        const Point2 d = Sub(seg.end, seg.start);
        const double t = Dot(Sub(p, seg.start), d) / Dot(d, d);
        along = t * seg.length;
        distance = Dist(p, {seg.start.x + t * d.x, seg.start.y + t * d.y});
        return;
    }
    distance = std::fabs(Dist(p, seg.centre) - seg.radius);
    const double a = std::atan2(p.y - seg.centre.y, p.x - seg.centre.x);
    // Measured in the direction of travel. On a clockwise arc of radius 10 starting at 90 degrees,
    // a point at 30 degrees has delta 60 degrees and lies about 10.47 along.
    double delta = seg.sweepAngle > 0.0 ? a - seg.startAngle : seg.startAngle - a;
    delta = std::fmod(delta, kTwoPi);
    // fmod keeps the sign of its first argument, so a negative remainder still needs one turn
    // added.
    if (delta < 0.0) delta += kTwoPi;
    along = seg.radius * delta;
}

// Puts start + t * d into the circle equation and solves the quadratic for t. t is not limited to
// 0..1, so the caller has to filter the points. For a line from (-5, 3) to (5, 3) and radius 5
// about the origin, disc is 6400, t is 0.1 and 0.9, and the points are (-4, 3) and (4, 3).
void IntersectLineCircle(std::vector<Point2>& points, const ContourSegment& line, const ContourSegment& circle) {
    const Point2 d = Sub(line.end, line.start);
    const Point2 f = Sub(line.start, circle.centre);
    const double k2 = Dot(d, d);
    const double k1 = 2.0 * Dot(f, d);
    const double k0 = Dot(f, f) - circle.radius * circle.radius;
    double disc = k1 * k1 - 4.0 * k2 * k0;
    // Rounding can push the discriminant of a tangent slightly below zero; the allowance is
    // relative to k1 squared, which has the same scale.
    if (disc < 0.0) {
        if (disc > -1e-12 * k1 * k1) disc = 0.0;  // a touching line
        else return;
    }
    const double w = std::sqrt(disc);
    const double t1 = (-k1 - w) / (2.0 * k2);
    const double t2 = (w - k1) / (2.0 * k2);
    points.push_back({line.start.x + t1 * d.x, line.start.y + t1 * d.y});
    points.push_back({line.start.x + t2 * d.x, line.start.y + t2 * d.y});
}

// Candidates come from the infinite lines and full circles and are then filtered to those inside
// both segments by more than tol. Segments that merely meet at an end therefore give no
// intersection, and neither does a closed or open curve.
std::vector<Point2> IntersectContourSegments(const ContourSegment& a, const ContourSegment& b, double tol) {
    using K = ContourSegmentKind;
    std::vector<Point2> cand;
    if (a.kind == K::Line && b.kind == K::Line) {
        const Point2 da = Sub(a.end, a.start), db = Sub(b.end, b.start);
        const double den = Cross(da, db);
        // den is the product of the lengths times the sine of the angle between them, so this
        // rejects parallel and collinear lines whatever their size.
        if (std::fabs(den) <= 1e-12 * a.length * b.length) return {};
        const double t = Cross(Sub(b.start, a.start), db) / den;
        cand.push_back({a.start.x + t * da.x, a.start.y + t * da.y});
    } else if (a.kind == K::Line && b.kind == K::Arc) {
        IntersectLineCircle(cand, a, b);
    } else if (a.kind == K::Arc && b.kind == K::Line) {
        IntersectLineCircle(cand, b, a);
    } else if (a.kind == K::Arc && b.kind == K::Arc) {
        const Point2 cc = Sub(b.centre, a.centre);
        const double D = std::hypot(cc.x, cc.y);
        // Concentric circles, circles too far apart and circles one inside the other have no
        // crossing; tol lets nearly touching ones through to the filter below.
        if (D <= 1e-12 || a.radius + b.radius + tol < D || D < std::fabs(a.radius - b.radius) - tol) return {};
        // m is the distance from a's centre along the centre line to the common chord, h half the
        // chord. Two radii of 5 with centres 8 apart give m = 4 and h = 3.
        const double m = (D * D + a.radius * a.radius - b.radius * b.radius) / (2.0 * D);
        const double h2 = a.radius * a.radius - m * m;
        const double h = h2 > 0.0 ? std::sqrt(h2) : 0.0;
        const Point2 u = {cc.x / D, cc.y / D};
        const Point2 base = {a.centre.x + m * u.x, a.centre.y + m * u.y};
        cand.push_back({base.x + h * -u.y, base.y + h * u.x});
        if (h > 0.0) cand.push_back({base.x - h * -u.y, base.y - h * u.x});
    } else {
        return {};
    }
    std::vector<Point2> kept;
    for (const Point2& p : cand) {
        double pa, da, pb, db;
        LocateOnSegment(a, p, pa, da);
        LocateOnSegment(b, p, pb, db);
        if (da <= tol && db <= tol && tol < pa && pa < a.length - tol && tol < pb && pb < b.length - tol)
            kept.push_back(p);
    }
    return kept;
}

// Tests the ends against the infinite line through p and q, not the stretch between them. For an
// arc it says nothing about the middle. Coinciding p and q define no line and give false.
bool BothEndsOnLine(const ContourSegment& seg, const Point2& p, const Point2& q, double tol) {
    const double len = Dist(p, q);
    if (len < 1e-12) return false;
    const Point2 u = {(q.x - p.x) / len, (q.y - p.y) / len};
    auto off = [&](const Point2& x) { return std::fabs((x.x - p.x) * u.y - (x.y - p.y) * u.x); };
    return off(seg.start) <= tol && off(seg.end) <= tol;
}

namespace {

// pos is the length along the owning segment from its start, the value that ChooseKeptSpans sorts
// by.
struct Contact {
    double pos;
    Point2 pt;
};

// Working state of one line or arc. The steps before ChooseKeptSpans add contacts and set joined;
// that function then fills in the new ends and trim flags.
struct Candidate {
    ContourSegment* seg;
    bool joined[2] = {false, false};  // start, end
    std::vector<Contact> contacts;
    Point2 newStart, newEnd;
    bool trimStart = false, trimEnd = false;
};

const char* kSplineReason = "轮廓里的样条端点没有与相邻图元相接（或读不出首末点），出头裁断只支持直线与圆弧";

// self is recognised by address, so it must point into segs; a copy would match its own ends.
bool JoinedWithAnyEnd(const Point2& p, const std::vector<ContourSegment>& segs, const ContourSegment* self,
                      double tol) {
    for (const ContourSegment& o : segs) {
        if (&o == self || !Usable(o)) continue;
        if (Dist(p, o.start) <= tol || Dist(p, o.end) <= tol) return true;
    }
    return false;
}

// The lines and arcs as trim candidates, and the open curves with ends. True when a curve without ends, or one
// whose ends meet nothing, rules the trim out.
bool SplitTrimCandidates(std::vector<ContourSegment>& segments, double tol, std::vector<Candidate>& cands,
                         std::vector<const ContourSegment*>& curves) {
    using K = ContourSegmentKind;
    bool curveFlag = false;
    for (ContourSegment& s : segments) {
        if (s.kind == K::Line || s.kind == K::Arc) {
            Candidate c;
            c.seg = &s;
            cands.push_back(c);
        } else if (s.kind == K::OpenCurve) {
            // Curves are never cut, so they are only checked for ends that already meet something
            // and later counted as neighbours.
            if (s.hasEnds) curves.push_back(&s);
            else curveFlag = true;
        }
    }
    for (const ContourSegment* c : curves) {
        if (!JoinedWithAnyEnd(c->start, segments, c, tol) || !JoinedWithAnyEnd(c->end, segments, c, tol))
            curveFlag = true;
    }
    return curveFlag;
}

// Each candidate's ends that meet another end become contacts. True when some end is free.
bool MarkJoinedEnds(std::vector<Candidate>& cands, const std::vector<ContourSegment>& segments, double tol) {
    bool anyFree = false;
    for (Candidate& c : cands) {
        const ContourSegment& s = *c.seg;
        if (JoinedWithAnyEnd(s.start, segments, &s, tol)) {
            c.joined[0] = true;
            c.contacts.push_back({0.0, s.start});
        } else {
            anyFree = true;
        }
        if (JoinedWithAnyEnd(s.end, segments, &s, tol)) {
            c.joined[1] = true;
            c.contacts.push_back({s.length, s.end});
        } else {
            anyFree = true;
        }
    }
    return anyFree;
}

// A free end lying inside exactly one other line or arc is a T-junction. False (with the reason) when one lies on
// several.
bool JoinTJunctions(std::vector<Candidate>& cands, double tol, std::string& reason) {
    // The segment that is hit gets a contact at the hit position, where it may be cut; the free
    // end gets one at its own end, so it stays full there. If a line from 0 to 100 has a free end
    // at 100 and another line starts on it at 90, the contact at 90 later removes the last 10.
    for (size_t i = 0; i < cands.size(); ++i) {
        for (int side = 0; side < 2; ++side) {
            if (cands[i].joined[side]) continue;
            const ContourSegment& s = *cands[i].seg;
            const Point2 p = side == 0 ? s.start : s.end;
            size_t hit = cands.size();
            double hitPos = 0.0;
            int hits = 0;
            for (size_t j = 0; j < cands.size(); ++j) {
                if (j == i) continue;
                double pos, dist;
                LocateOnSegment(*cands[j].seg, p, pos, dist);
                // A hit within tol of the other segment's end is not a T-junction but an
                // end-to-end joint, which MarkJoinedEnds has handled.
                if (dist <= tol && tol < pos && pos < cands[j].seg->length - tol) {
                    ++hits;
                    hit = j;
                    hitPos = pos;
                }
            }
            if (hits > 1) {
                reason = "图元 " + s.id + " 的自由端同时压在多条图元上，T 形接头不唯一";
                return false;
            }
            if (hits == 1) {
                cands[hit].contacts.push_back({hitPos, p});
                cands[i].contacts.push_back({side == 0 ? 0.0 : s.length, p});
                cands[i].joined[side] = true;
            }
        }
    }
    return true;
}

// Two overshooting ends that cross each other; all four ends count as joined afterwards.
void JoinCrossingOvershoots(std::vector<Candidate>& cands, double tol) {
    for (size_t i = 0; i < cands.size(); ++i) {
        for (size_t j = i + 1; j < cands.size(); ++j) {
            auto hasFree = [](const Candidate& c) { return !c.joined[0] || !c.joined[1]; };
            // The flags are read afresh for each pair, so a candidate settled by an earlier
            // crossing takes part in no further one, and the order of the candidates matters.
            if (!hasFree(cands[i]) || !hasFree(cands[j])) continue;
            const std::vector<Point2> pts = IntersectContourSegments(*cands[i].seg, *cands[j].seg, tol);
            // With two crossings it is unclear which one is the corner, so the pair is left as it
            // is.
            if (pts.size() != 1) continue;
            for (Candidate* c : {&cands[i], &cands[j]}) {
                double pos, dist;
                // Lines (0,0)-(105,0) and (100,-5)-(100,50) cross at (100,0), which is position
                // 100 on the first and 5 on the second; each then loses a stub of 5.
                LocateOnSegment(*c->seg, pts[0], pos, dist);
                c->contacts.push_back({pos, pts[0]});
                c->joined[0] = c->joined[1] = true;
            }
        }
    }
}

// The span each candidate keeps: between its exactly two distinct contacts. False (with the reason) for a
// candidate with fewer (an open contour) or more (a branch).
bool ChooseKeptSpans(std::vector<Candidate>& cands, double tol, std::string& reason) {
    for (Candidate& c : cands) {
        const ContourSegment& s = *c.seg;
        std::stable_sort(c.contacts.begin(), c.contacts.end(),
                         [](const Contact& a, const Contact& b) { return a.pos < b.pos; });
        std::vector<Contact> kept;
        for (const Contact& ct : c.contacts) {
            // Contacts within tol of the last kept one are the same joint, as when several ends
            // meet at one corner. The lowest position stands for the group.
            if (kept.empty() || ct.pos > kept.back().pos + tol) kept.push_back(ct);
        }
        if (kept.size() < 2) {
            const char* side = (!c.joined[0] && !c.joined[1]) ? "两" : (!c.joined[0] ? "起点" : "终点");
            reason = "图元 " + s.id + " 只有 " + std::to_string(kept.size()) + " 个接点（" + side +
                     "端既不与别的端点相接、也不落在别的图元上）—— 轮廓真的开口";
            return false;
        }
        if (kept.size() > 2) {
            reason =
                "图元 " + s.id + " 上有 " + std::to_string(kept.size()) + " 个接点（分叉，要恰好 2 个才能确定保留段）";
            return false;
        }
        // An end within tol of its contact keeps its exact coordinates, so segments that need no
        // cut are not shifted by rounding.
        c.trimStart = kept[0].pos > tol;
        c.trimEnd = kept[1].pos < s.length - tol;
        c.newStart = c.trimStart ? kept[0].pt : s.start;
        c.newEnd = c.trimEnd ? kept[1].pt : s.end;
    }
    return true;
}

// Every new end must meet exactly one other end, or the trim would not join end to end. False (with the reason)
// when one does not.
bool NewEndsMeetOnce(const std::vector<Candidate>& cands, const std::vector<const ContourSegment*>& curves, double tol,
                     std::string& reason) {
    // Works on the new ends, because cutting one segment can take away the end its neighbour
    // relied on. Three segments ending at one corner give a count of 2 for each and are refused.
    for (size_t i = 0; i < cands.size(); ++i) {
        for (int side = 0; side < 2; ++side) {
            const Point2 p = side == 0 ? cands[i].newStart : cands[i].newEnd;
            int count = 0;
            for (size_t j = 0; j < cands.size(); ++j) {
                if (j == i) continue;
                if (Dist(p, cands[j].newStart) <= tol) ++count;
                if (Dist(p, cands[j].newEnd) <= tol) ++count;
            }
            for (const ContourSegment* cv : curves) {
                if (Dist(p, cv->start) <= tol) ++count;
                if (Dist(p, cv->end) <= tol) ++count;
            }
            if (count != 1) {
                reason = "裁断后图元 " + cands[i].seg->id + " 的" + (side == 0 ? "起点" : "终点") + "与 " +
                         std::to_string(count) + " 个端点相接（应为 1）—— 不改";
                return false;
            }
        }
    }
    return true;
}

// The trimmed ends written into the entities and recorded. Answers how many entities were trimmed.
int WriteTrimmedEnds(std::vector<Candidate>& cands, TrimmedEndMap& trimmed) {
    // Only the end coordinates change. An arc's centre, radius and sweep flag still hold, since
    // the new ends lie on the same circle. The segments themselves keep their old ends and
    // lengths, so they no longer match the entities afterwards.
    int n = 0;
    for (Candidate& c : cands) {
        if (!c.trimStart && !c.trimEnd) continue;
        ContourSegment& s = *c.seg;
        json& e = *s.entity;
        if (s.kind == ContourSegmentKind::Line) {
            e["x1"] = c.newStart.x;
            e["y1"] = c.newStart.y;
            e["x2"] = c.newEnd.x;
            e["y2"] = c.newEnd.y;
        } else {
            // Both ends are written in the form the start was read in.
            WriteContourPoint(e, "start", c.newStart, s.startIsArray);
            WriteContourPoint(e, "end", c.newEnd, s.startIsArray);
        }
        trimmed[s.id] = TrimmedEnds{c.trimStart, c.trimEnd};
        ++n;
    }
    return n;
}

}  // namespace

// Returns -1 with a reason when the trim is refused, 0 when no line or arc has a free end, else
// the number of entities changed. Entries are added to trimmed without clearing it first.
int TrimContour(std::vector<ContourSegment>& segments, double tol, std::string& reason, TrimmedEndMap& trimmed) {
    std::vector<Candidate> cands;
    std::vector<const ContourSegment*> curves;
    const bool curveFlag = SplitTrimCandidates(segments, tol, cands, curves);
    const bool anyFree = MarkJoinedEnds(cands, segments, tol);
    // A loose curve is refused even when every line and arc is already joined.
    if (!anyFree || curveFlag) {
        if (curveFlag) {
            reason = kSplineReason;
            return -1;
        }
        return 0;
    }
    // T-junctions go first: they mark their free ends as joined, which leaves fewer ends to be
    // taken for crossing overshoots.
    if (!JoinTJunctions(cands, tol, reason)) return -1;
    JoinCrossingOvershoots(cands, tol);
    if (!ChooseKeptSpans(cands, tol, reason) || !NewEndsMeetOnce(cands, curves, tol, reason)) return -1;
    return WriteTrimmedEnds(cands, trimmed);
}

}  // namespace zelto
