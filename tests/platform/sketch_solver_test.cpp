// The sketcher's solver: intent-manager constraints, creation statuses, dimensions and re-solving.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <set>
#include <utility>
#include <vector>

#include "platform/simhost/sketch_solver.h"
#include "platform/simhost/sketch_solver_records.h"
#include "platform/toolkit/pro_types.h"
#include "platform/math_constants.h"

namespace {

using simhost::SketchEntity;
using simhost::SketchRef;
using simhost::SketchSolver;
enum { WHOLE = 1, START = 2, END = 3, CENTER = 4 };

SketchEntity Line(int id, double x1, double y1, double x2, double y2, int type = 2) {
    SketchEntity e;
    e.id = id;
    e.type = type;
    e.x1 = x1;
    e.y1 = y1;
    e.x2 = x2;
    e.y2 = y2;
    return e;
}

SketchEntity Arc(int id, double cx, double cy, double r, double a1, double a2) {
    SketchEntity e;
    e.id = id;
    e.type = 4;
    e.cx = cx;
    e.cy = cy;
    e.radius = r;
    e.startAngle = a1;
    e.endAngle = a2;
    return e;
}

SketchEntity Circle(int id, double cx, double cy, double r) {
    SketchEntity e;
    e.id = id;
    e.type = 5;
    e.cx = cx;
    e.cy = cy;
    e.radius = r;
    return e;
}

SketchEntity Point(int id, double x, double y) {
    SketchEntity e;
    e.id = id;
    e.type = 1;
    e.x1 = x;
    e.y1 = y;
    return e;
}

// A 40 x 20 rectangle drawn counter-clockwise from the origin, ids 10..13 (bottom, right, top, left).
void Rectangle(SketchSolver& s, double w = 40, double h = 20) {
    s.SetEntity(Line(10, 0, 0, w, 0));
    s.SetEntity(Line(11, w, 0, w, h));
    s.SetEntity(Line(12, w, h, 0, h));
    s.SetEntity(Line(13, 0, h, 0, 0));
}

std::multiset<int> Types(const SketchSolver& s) {
    std::multiset<int> t;
    for (const auto& kv : s.Constraints()) t.insert(kv.second.type);
    return t;
}

// Every stored constraint holds on the current geometry.
void ExpectAllHold(const SketchSolver& s, double tol = 1e-9) {
    for (const auto& kv : s.Constraints()) {
        double r = -1;
        ASSERT_EQ(s.Residual(kv.second.type, kv.second.refs, &r), 0) << "constraint " << kv.first;
        EXPECT_LE(r, tol) << "constraint " << kv.first << " type " << kv.second.type;
    }
    for (const auto& kv : s.Dimensions()) {
        double v = 0;
        ASSERT_EQ(s.Measure(kv.second.type, kv.second.refs, &v), 0);
        EXPECT_NEAR(v, kv.second.value, tol) << "dimension " << kv.first;
    }
}

double Length(const SketchEntity& e) { return std::hypot(e.x2 - e.x1, e.y2 - e.y1); }

TEST(SketchSolverTest, RectangleGetsCoincidentHorizontalAndVertical) {
    SketchSolver s;
    Rectangle(s);
    EXPECT_EQ(s.AutoConstraints(), 8);
    EXPECT_EQ(Types(s), (std::multiset<int>{0, 0, 0, 0, 1, 1, 2, 2}));
    std::set<std::pair<int, int>> corners;
    for (const auto& kv : s.Constraints()) {
        EXPECT_TRUE(kv.second.automatic);
        if (kv.second.type == 0) {
            ASSERT_EQ(kv.second.refs.size(), 2u);
            corners.insert({kv.second.refs[0].entity, kv.second.refs[1].entity});
        }
        int first = kv.second.refs[0].entity;
        if (kv.second.type == 1) {
            EXPECT_TRUE(first == 10 || first == 12);
        } else if (kv.second.type == 2) {
            EXPECT_TRUE(first == 11 || first == 13);
        }
    }
    EXPECT_EQ(corners, (std::set<std::pair<int, int>>{{10, 13}, {10, 11}, {11, 12}, {12, 13}}));
    // Ids are handed out from 0 in order; a second pass finds nothing new.
    EXPECT_EQ(s.ConstraintIds(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(s.AutoConstraints(), 0);
    ExpectAllHold(s);
}

TEST(SketchSolverTest, CreationStatuses) {
    SketchSolver s;
    Rectangle(s);
    s.SetEntity(Line(20, 20, -5, 20, 25, 3));  // vertical centre line x = 20
    s.SetEntity(Point(30, 10, 5));
    s.SetEntity(Point(31, 30, 5));
    s.AutoConstraints();
    size_t before = s.Constraints().size();

    struct Case {
        const char* what;
        int type;
        std::vector<SketchRef> refs;
        int status;
        bool newId;
    };
    const Case cases[] = {
        {"horizontal the intent manager made", 1, {{10, WHOLE}}, -5, false},
        {"corner coincidence, references reversed", 0, {{11, START}, {10, END}}, -5, false},
        {"symmetry axis first", 14, {{20, WHOLE}, {30, WHOLE}, {31, WHOLE}}, -18, false},
        {"symmetry points first", 14, {{30, WHOLE}, {31, WHOLE}, {20, WHOLE}}, 0, true},
        {"symmetry again", 14, {{31, CENTER}, {30, CENTER}, {20, WHOLE}}, -5, false},
        {"horizontal on an arc-less point", 1, {{30, WHOLE}}, -3, false},
        {"unknown entity", 0, {{99, START}, {10, START}}, -3, false},
        {"parallel with one reference", 7, {{10, WHOLE}}, -3, false},
        {"tangent of two lines", 4, {{10, WHOLE}, {11, WHOLE}}, -3, false},
    };
    for (const Case& c : cases) {
        simhost::SketchAnswer a = s.AddConstraint(c.type, c.refs);
        EXPECT_EQ(a.status, c.status) << c.what;
        EXPECT_EQ(a.id >= 0, c.newId) << c.what;
    }
    EXPECT_EQ(s.Constraints().size(), before + 1);
    // A point entity's reference is stored as its centre.
    const simhost::SketchConstraint* sym = s.Constraint(s.ConstraintIds().back());
    ASSERT_NE(sym, nullptr);
    EXPECT_EQ(sym->type, 14);
    EXPECT_EQ(sym->refs[0].sense, CENTER);
    EXPECT_EQ(sym->refs[2].sense, WHOLE);
    ExpectAllHold(s);
}

TEST(SketchSolverTest, IntentManagerSnapsOnlyWithinTheEpsilon) {
    // End points 1e-7 apart are one point and a rise of 1e-7 is level; 1e-4 is neither, and stays as drawn.
    SketchSolver s;
    s.SetEpsilon(1e-6);
    s.SetEntity(Line(1, 0, 0, 10, 1e-7));
    s.SetEntity(Line(2, 10, 1e-7 + 1e-7, 20, 1e-4));
    s.SetEntity(Line(3, 20.0001, 1e-4, 30, 5));
    EXPECT_EQ(s.AutoConstraints(), 2);
    EXPECT_EQ(Types(s), (std::multiset<int>{0, 1}));
    EXPECT_EQ(s.Entity(2)->y2, 1e-4);
    EXPECT_EQ(s.Entity(3)->x1, 20.0001);
    ExpectAllHold(s);
}

TEST(SketchSolverTest, PointEntityOnACornerIsTiedToIt) {
    SketchSolver s;
    s.SetEntity(Line(1, 0, 0, 10, 0));
    s.SetEntity(Line(2, 10, 0, 10, 5));
    s.SetEntity(Point(3, 10, 0));
    s.SetEntity(Point(4, 3, 3));        // lies on nothing
    EXPECT_EQ(s.AutoConstraints(), 4);  // two coincidences at the corner, one horizontal, one vertical
    int withPoint = 0;
    for (const auto& kv : s.Constraints()) {
        for (const SketchRef& r : kv.second.refs) {
            EXPECT_NE(r.entity, 4);
            if (r.entity == 3) {
                EXPECT_EQ(r.sense, CENTER);
                ++withPoint;
            }
        }
    }
    EXPECT_EQ(withPoint, 1);
    // Asked with WHOLE, the same coincidence is found as the stored CENTER one.
    const simhost::SketchConstraint* c = nullptr;
    for (const auto& kv : s.Constraints())
        if (kv.second.refs[0].entity == 3 || kv.second.refs.back().entity == 3) c = &kv.second;
    ASSERT_NE(c, nullptr);
    SketchRef other = c->refs[0].entity == 3 ? c->refs[1] : c->refs[0];
    EXPECT_EQ(s.AddConstraint(0, {{3, WHOLE}, other}).status, -5);
}

TEST(SketchSolverTest, ImpliedConstraintGetsNoId) {
    // Three lines meeting at one point: the intent manager chains the ends; the third pairing is implied.
    SketchSolver s;
    s.SetEntity(Line(1, 0, 0, 10, 0));
    s.SetEntity(Line(2, 0, 0, 3, 7));
    s.SetEntity(Line(3, 0, 0, -4, 6));
    s.AutoConstraints();
    std::vector<int> ids = s.ConstraintIds();
    simhost::SketchAnswer a = s.AddConstraint(0, {{1, START}, {3, START}});
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.id, -1);
    EXPECT_EQ(s.ConstraintIds(), ids);
    // An implied horizontal pair of points on a line that is horizontal by a user constraint is implied too.
    SketchSolver t;
    t.SetEntity(Line(1, 0, 0, 10, 0));
    simhost::SketchAnswer h = t.AddConstraint(1, {{1, WHOLE}});
    ASSERT_EQ(h.status, 0);
    ASSERT_GE(h.id, 0);
    simhost::SketchAnswer p = t.AddConstraint(30, {{1, START}, {1, END}});
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.id, -1);
}

TEST(SketchSolverTest, RedundantAutomaticConstraintIsDropped) {
    SketchSolver s;
    Rectangle(s);
    s.AutoConstraints();
    int horizontals = static_cast<int>(Types(s).count(1));
    // Top parallel to bottom follows from the two automatic horizontals: one of them gives way.
    simhost::SketchAnswer a = s.AddConstraint(7, {{10, WHOLE}, {12, WHOLE}});
    EXPECT_EQ(a.status, 0);
    EXPECT_GE(a.id, 0);
    ASSERT_EQ(a.dropped.size(), 1u);
    EXPECT_EQ(s.Constraint(a.dropped[0]), nullptr);
    EXPECT_EQ(static_cast<int>(Types(s).count(1)), horizontals - 1);
    EXPECT_EQ(s.Constraint(a.id)->type, 7);
    ExpectAllHold(s);
}

TEST(SketchSolverTest, ConflictWithUserConstraintsIsRefused) {
    SketchSolver s;
    s.SetEntity(Line(1, 0, 0, 10, 0));
    s.SetEntity(Line(2, 0, 0, 0, 10));
    ASSERT_GE(s.AddDimension(6, {{1, START}, {1, END}}, 5, 3).id, 0);
    ASSERT_GE(s.AddDimension(6, {{2, START}, {2, END}}, 5, 3).id, 0);
    ASSERT_GE(s.AddConstraint(0, {{1, START}, {2, START}}).id, 0);
    // The same distance once more would over-dimension the section.
    simhost::SketchAnswer d = s.AddDimension(6, {{1, END}, {1, START}}, 0, 0);
    EXPECT_EQ(d.status, -8);
    EXPECT_EQ(d.id, -1);
    // Equal lengths of 10 and 10 hold; equal to a line of another fixed length cannot.
    s.SetEntity(Line(3, 20, 0, 25, 0));
    ASSERT_GE(s.AddDimension(6, {{3, START}, {3, END}}, 0, 0).id, 0);
    simhost::SketchAnswer e = s.AddConstraint(8, {{1, WHOLE}, {3, WHOLE}});
    EXPECT_EQ(e.status, -8);
    EXPECT_EQ(e.id, -1);
    ExpectAllHold(s);
}

TEST(SketchSolverTest, DimensionsAreMeasuredFromTheGeometry) {
    SketchSolver s;
    Rectangle(s);
    s.SetEntity(Line(14, 0, 0, 10, 10 * std::tan(30 * kPi / 180)));
    s.SetEntity(Circle(15, 60, 10, 4));
    SketchEntity ell;
    ell.id = 16;
    ell.type = 12;
    ell.cx = 80;
    ell.cy = 0;
    ell.rx = 6;
    ell.ry = 2.5;
    s.SetEntity(ell);
    s.SetEntity(Point(17, 15, 30));
    struct Case {
        int type;
        std::vector<SketchRef> refs;
        double value;
    };
    const Case cases[] = {
        {6, {{10, START}, {10, END}}, 40},
        {7, {{11, END}, {13, END}}, 40},  // horizontal distance, right to left
        {8, {{13, END}, {13, START}}, 20},
        {2, {{17, WHOLE}, {12, WHOLE}}, 10},
        {2, {{12, WHOLE}, {17, WHOLE}}, 10},  // line first is taken as well
        {5, {{10, WHOLE}, {12, WHOLE}}, 20},
        {3, {{15, WHOLE}}, 4},
        {12, {{10, WHOLE}, {14, WHOLE}}, 30},
        {12, {{12, WHOLE}, {14, WHOLE}}, 150},
        {26, {{14, START}, {14, END}}, 30},
        {26, {{12, START}, {12, END}}, 180},
        {19, {{16, WHOLE}}, 6},
        {20, {{16, WHOLE}}, 2.5},
    };
    for (const Case& c : cases) {
        SketchSolver t = s;
        simhost::SketchAnswer a = t.AddDimension(c.type, c.refs, 0, 0);
        EXPECT_EQ(a.status, 0) << "type " << c.type;
        EXPECT_GE(a.id, 0) << "type " << c.type;
        EXPECT_NEAR(a.value, c.value, 1e-9) << "type " << c.type;
        double v = 0;
        EXPECT_EQ(t.DimensionValue(a.id, &v), 0);
        EXPECT_NEAR(v, c.value, 1e-9);
        // Made from the geometry, the dimension moves nothing.
        EXPECT_TRUE(t.Solve().moved.empty()) << "type " << c.type;
    }
    const Case refused[] = {
        {3, {{10, WHOLE}}, 0},                // radius of a line
        {12, {{10, WHOLE}, {12, WHOLE}}, 0},  // angle of parallel lines
        {19, {{15, WHOLE}}, 0},               // x radius of a circle
        {26, {{14, START}, {10, END}}, 0},    // angle of one line from two lines' ends
    };
    for (const Case& c : refused) EXPECT_EQ(s.AddDimension(c.type, c.refs, 0, 0).status, -3) << "type " << c.type;
}

TEST(SketchSolverTest, ChangedDimensionMovesTheRectangle) {
    SketchSolver s;
    Rectangle(s);
    s.AutoConstraints();
    simhost::SketchAnswer w = s.AddDimension(6, {{10, START}, {10, END}}, 20, -3);
    simhost::SketchAnswer h = s.AddDimension(8, {{13, END}, {13, START}}, -3, 10);
    ASSERT_EQ(w.status, 0);
    ASSERT_EQ(h.status, 0);
    EXPECT_EQ(s.SetDimensionValue(w.id, 55), 0);
    simhost::SolveReport r = s.Solve();
    ASSERT_EQ(r.status, 0);
    EXPECT_NEAR(Length(*s.Entity(10)), 55, 1e-9);
    EXPECT_NEAR(Length(*s.Entity(12)), 55, 1e-9);
    EXPECT_NEAR(Length(*s.Entity(11)), 20, 1e-9);
    // The corner on the section origin stays; the right side moves out.
    EXPECT_NEAR(s.Entity(10)->x1, 0, 1e-9);
    EXPECT_NEAR(s.Entity(10)->y1, 0, 1e-9);
    EXPECT_NEAR(s.Entity(11)->x1, 55, 1e-9);
    EXPECT_NEAR(s.Entity(11)->y2, 20, 1e-9);
    EXPECT_NEAR(s.Entity(13)->y1, 20, 1e-9);
    EXPECT_EQ(r.moved, (std::vector<int>{10, 11, 12}));
    ExpectAllHold(s);
    double v = 0;
    EXPECT_EQ(s.DimensionValue(w.id, &v), 0);
    EXPECT_EQ(v, 55);
    EXPECT_EQ(s.SetDimensionValue(w.id, -1), -3);
    EXPECT_EQ(s.SetDimensionValue(999, 1), -4);
}

TEST(SketchSolverTest, SlotKeepsTangencyAndEqualRadii) {
    // Two lines and two half circles of radius 5: the intent manager ties ends, tangency and radii.
    SketchSolver s;
    s.SetEntity(Line(1, 0, 0, 30, 0));
    s.SetEntity(Arc(2, 30, 5, 5, -kPi / 2, kPi / 2));
    s.SetEntity(Line(3, 30, 10, 0, 10));
    s.SetEntity(Arc(4, 0, 5, 5, kPi / 2, 3 * kPi / 2));
    s.AutoConstraints();
    std::multiset<int> t = Types(s);
    EXPECT_EQ(t.count(0), 4u);
    EXPECT_EQ(t.count(1), 2u);
    EXPECT_EQ(t.count(4), 4u);
    // Both radii are half the distance of the tangent lines already: equal radii would be implied.
    EXPECT_EQ(t.count(6), 0u);
    simhost::SketchAnswer r = s.AddDimension(3, {{2, WHOLE}}, 0, 0);
    ASSERT_EQ(r.status, 0);
    EXPECT_NEAR(r.value, 5, 1e-12);
    ASSERT_EQ(s.SetDimensionValue(r.id, 8), 0);
    ASSERT_EQ(s.Solve().status, 0);
    EXPECT_NEAR(s.Entity(2)->radius, 8, 1e-9);
    EXPECT_NEAR(s.Entity(4)->radius, 8, 1e-9);
    EXPECT_NEAR(std::fabs(s.Entity(3)->y1 - s.Entity(1)->y1), 16, 1e-9);
    ExpectAllHold(s);
}

TEST(SketchSolverTest, TangentCircleFollowsItsRadius) {
    SketchSolver s;
    s.SetEntity(Line(1, -10, 0, 10, 0));
    s.SetEntity(Circle(2, 0, 5, 5));
    s.SetEntity(Circle(3, 9, 5, 4));
    ASSERT_GE(s.AddConstraint(1, {{1, WHOLE}}).id, 0);
    simhost::SketchAnswer a = s.AddConstraint(4, {{2, WHOLE}, {1, WHOLE}});
    EXPECT_EQ(a.status, 0);
    EXPECT_GE(a.id, 0);
    EXPECT_EQ(s.AddConstraint(4, {{1, START}, {2, WHOLE}}).status, -5);
    simhost::SketchAnswer b = s.AddConstraint(4, {{2, WHOLE}, {3, WHOLE}});
    EXPECT_EQ(b.status, 0);
    EXPECT_GE(b.id, 0);
    simhost::SketchAnswer r = s.AddDimension(3, {{2, WHOLE}}, 0, 0);
    ASSERT_EQ(s.SetDimensionValue(r.id, 7), 0);
    ASSERT_EQ(s.Solve().status, 0);
    EXPECT_NEAR(s.Entity(2)->radius, 7, 1e-9);
    ExpectAllHold(s);
}

TEST(SketchSolverTest, UnsolvableChangeFailsAndKeepsTheGeometry) {
    // A 3-4-5 triangle with its three sides dimensioned (the third gives its right angle up): a side longer
    // than the other two together cannot close.
    SketchSolver s;
    s.SetEntity(Line(1, 0, 0, 4, 0));
    s.SetEntity(Line(2, 4, 0, 4, 3));
    s.SetEntity(Line(3, 4, 3, 0, 0));
    s.AutoConstraints();
    std::vector<int> dims;
    for (int id : {1, 2, 3}) {
        simhost::SketchAnswer d = s.AddDimension(6, {{id, START}, {id, END}}, 0, 0);
        ASSERT_EQ(d.status, 0) << id;
        EXPECT_EQ(d.dropped.size(), id == 3 ? 1u : 0u) << id;
        dims.push_back(d.id);
    }
    EXPECT_EQ(Types(s).count(1) + Types(s).count(2), 1u);
    auto before = s.Entities();
    ASSERT_EQ(s.SetDimensionValue(dims[2], 20), 0);
    simhost::SolveReport r = s.Solve();
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.slvsResult, 0);
    for (const auto& kv : before) {
        EXPECT_EQ(s.Entity(kv.first)->x1, kv.second.x1);
        EXPECT_EQ(s.Entity(kv.first)->y2, kv.second.y2);
    }
    // Back to a closing value, the section solves again.
    ASSERT_EQ(s.SetDimensionValue(dims[2], 6), 0);
    EXPECT_EQ(s.Solve().status, 0);
    ExpectAllHold(s);
}

TEST(SketchSolverTest, SameInputGivesSameIdsAndGeometry) {
    auto build = [] {
        SketchSolver s;
        Rectangle(s, 30, 12);
        s.SetEntity(Arc(20, 15, 12, 4, 0, kPi));
        s.AutoConstraints();
        s.AddConstraint(7, {{10, WHOLE}, {12, WHOLE}});
        simhost::SketchAnswer d = s.AddDimension(6, {{10, START}, {10, END}}, 0, 0);
        s.SetDimensionValue(d.id, 44);
        s.Solve();
        return s;
    };
    SketchSolver a = build(), b = build();
    ASSERT_EQ(a.ConstraintIds(), b.ConstraintIds());
    for (int id : a.ConstraintIds()) {
        EXPECT_EQ(a.Constraint(id)->type, b.Constraint(id)->type);
        ASSERT_EQ(a.Constraint(id)->refs.size(), b.Constraint(id)->refs.size());
        for (size_t i = 0; i < a.Constraint(id)->refs.size(); ++i) {
            EXPECT_EQ(a.Constraint(id)->refs[i].entity, b.Constraint(id)->refs[i].entity);
            EXPECT_EQ(a.Constraint(id)->refs[i].sense, b.Constraint(id)->refs[i].sense);
        }
    }
    for (const auto& kv : a.Entities()) {
        const SketchEntity& e = *b.Entity(kv.first);
        EXPECT_EQ(kv.second.x1, e.x1);
        EXPECT_EQ(kv.second.y2, e.y2);
        EXPECT_EQ(kv.second.radius, e.radius);
    }
    EXPECT_NEAR(Length(*a.Entity(10)), 44, 1e-9);
}

// A 20 x 10 rectangle with a circle resting on its top side and an equal one beside it.
void RestingCircle(SketchSolver& s) {
    s.SetEpsilon(1e-4);
    s.SetEntity(Line(0, 0, 0, 20, 0));
    s.SetEntity(Line(1, 20, 0, 20, 10));
    s.SetEntity(Line(2, 20, 10, 0, 10));
    s.SetEntity(Line(3, 0, 10, 0, 0));
    s.SetEntity(Circle(4, 10, 15, 5));
    s.SetEntity(Circle(5, 35, 15, 5));
    s.AutoConstraints();
}

TEST(SketchSolverTest, SatisfiedConstraintsLeaveTheGeometryWhereItIs) {
    SketchSolver s;
    RestingCircle(s);
    const std::map<int, SketchEntity> drawn = s.Entities();
    simhost::SketchAnswer par = s.AddConstraint(7, {{0, WHOLE}, {2, WHOLE}});
    simhost::SketchAnswer tan = s.AddConstraint(4, {{4, WHOLE}, {2, WHOLE}});
    ASSERT_EQ(par.status, 0);
    ASSERT_GE(par.id, 0);
    ASSERT_EQ(tan.status, 0);
    ASSERT_GE(tan.id, 0);
    EXPECT_TRUE(par.moved.empty());
    EXPECT_TRUE(tan.moved.empty());
    // The next dimension measures the length as drawn, and making it moves nothing either.
    simhost::SketchAnswer len = s.AddDimension(6, {{0, START}, {0, END}}, 10, -3);
    ASSERT_EQ(len.status, 0);
    EXPECT_EQ(len.value, 20);
    EXPECT_TRUE(len.moved.empty());
    EXPECT_TRUE(s.Solve().moved.empty());
    for (const auto& [id, e] : drawn) {
        const SketchEntity& now = *s.Entity(id);
        EXPECT_EQ(now.x1, e.x1) << id;
        EXPECT_EQ(now.y1, e.y1) << id;
        EXPECT_EQ(now.x2, e.x2) << id;
        EXPECT_EQ(now.y2, e.y2) << id;
        EXPECT_EQ(now.cx, e.cx) << id;
        EXPECT_EQ(now.cy, e.cy) << id;
        EXPECT_EQ(now.radius, e.radius) << id;
    }
    // A changed dimension still drives the section, tangency and all.
    ASSERT_EQ(s.SetDimensionValue(len.id, 30), 0);
    ASSERT_EQ(s.Solve().status, 0);
    EXPECT_NEAR(Length(*s.Entity(0)), 30, 1e-9);
    ExpectAllHold(s, 1e-7);
}

TEST(SketchSolverTest, AnUnsatisfiedConstraintReportsWhatItPulled) {
    SketchSolver s;
    s.SetEntity(Line(1, 0, 0, 10, 0));
    s.SetEntity(Line(2, 0, 5, 10, 6));
    simhost::SketchAnswer a = s.AddConstraint(7, {{1, WHOLE}, {2, WHOLE}});
    ASSERT_EQ(a.status, 0);
    ASSERT_GE(a.id, 0);
    EXPECT_FALSE(a.moved.empty());
    ExpectAllHold(s);
}

TEST(SketchSolverTest, RemovingAnEntityTakesItsConstraintsAlong) {
    SketchSolver s;
    Rectangle(s);
    s.AutoConstraints();
    s.AddDimension(6, {{10, START}, {10, END}}, 0, 0);
    s.RemoveEntity(10);
    for (const auto& kv : s.Constraints())
        for (const SketchRef& r : kv.second.refs) EXPECT_NE(r.entity, 10);
    EXPECT_TRUE(s.Dimensions().empty());
    EXPECT_EQ(s.DeleteConstraint(999), -4);
    EXPECT_EQ(s.Solve().status, 0);
}

// The work SolveSpace was handed while f ran.
template <class F>
simhost::SolveWork WorkOf(F f) {
    const simhost::SolveWork before = SketchSolver::Work();
    f();
    const simhost::SolveWork after = SketchSolver::Work();
    return {after.systems - before.systems,
            after.unknowns - before.unknowns,
            after.toldByCount - before.toldByCount,
            after.scratchBlocks - before.scratchBlocks,
            after.scratchReleases - before.scratchReleases,
            after.ties - before.ties};
}

// A plate edge (ids 10..13) with n slots along it: two lines and two half circles of radius 1 each.
void Slots(SketchSolver& s, int n) {
    Rectangle(s, 10 * n, 10);
    for (int i = 0; i < n; ++i) {
        const double cx = 5 + 10 * i, cy = 5;
        const int id = 100 + 4 * i;
        s.SetEntity(Line(id, cx - 3, cy + 1, cx + 3, cy + 1));
        s.SetEntity(Arc(id + 1, cx + 3, cy, 1, -kPi / 2, kPi / 2));
        s.SetEntity(Line(id + 2, cx + 3, cy - 1, cx - 3, cy - 1));
        s.SetEntity(Arc(id + 3, cx - 3, cy, 1, kPi / 2, 3 * kPi / 2));
    }
}

TEST(SketchSolverTest, TheSolversTemporaryMemoryIsTheHostsGivenBackAtTheEndOfEverySystem) {
    // The library takes the blocks of each system's expressions from the host and gives them all back when it is
    // done; the sketch is solved as ever: its slot settled, every constraint holding.
    SketchSolver s;
    Slots(s, 1);
    const simhost::SolveWork w = WorkOf([&] { EXPECT_GT(s.AutoConstraints(), 0); });
    ASSERT_GT(w.systems, 0u);
    EXPECT_GT(w.scratchBlocks, 100 * w.systems);
    EXPECT_EQ(w.scratchReleases, w.systems);
    ExpectAllHold(s);
}

// A plate edge with n circles of one radius in it.
void Circles(SketchSolver& s, int n) {
    Rectangle(s, 10 * n, 10);
    for (int i = 0; i < n; ++i) s.SetEntity(Circle(100 + i, 5 + 10 * i, 5, 2));
}

// A regular polygon of n edges, closed end to end.
void Polygon(SketchSolver& s, int n) {
    auto corner = [n](int i) { return std::make_pair(50 * std::cos(2 * kPi * i / n), 50 * std::sin(2 * kPi * i / n)); };
    for (int i = 0; i < n; ++i) {
        auto [x1, y1] = corner(i);
        auto [x2, y2] = corner((i + 1) % n);
        s.SetEntity(Line(100 + i, x1, y1, x2, y2));
    }
}

TEST(SketchSolverTest, TheIntentManagersWorkGrowsWithTheProfilesNotTheirSquare) {
    struct Case {
        const char* name;
        void (*draw)(SketchSolver&, int);
        int n;
        // The constraints the intent manager keeps at size n, by type (coincident, horizontal, vertical,
        // tangent, equal radii).
        std::map<int, int> (*kept)(int);
    };
    const Case cases[] = {
        // A slot's two arcs are half its line spacing apart: the second equal radius of each is implied.
        {"slots", Slots, 4,
         [](int n) {
             return std::map<int, int>{{0, 4 + 4 * n}, {1, 2 + 2 * n}, {2, 2}, {4, 4 * n}, {6, n - 1}};
         }},
        {"circles", Circles, 5,
         [](int n) {
             return std::map<int, int>{{0, 4}, {1, 2}, {2, 2}, {6, n - 1}};
         }},
        {"polygon", Polygon, 12,
         [](int n) {
             return std::map<int, int>{{0, n}};
         }},
    };
    for (const Case& c : cases) {
        simhost::SolveWork work[2];
        for (int k = 0; k < 2; ++k) {
            const int n = c.n * (k == 0 ? 1 : 4);
            SketchSolver s;
            c.draw(s, n);
            work[k] = WorkOf([&] { s.AutoConstraints(); });
            std::map<int, int> kept;
            for (int t : Types(s)) ++kept[t];
            EXPECT_EQ(kept, c.kept(n)) << c.name << " " << n;
            ExpectAllHold(s);
            // Everything holds as snapped: a solve has nothing to do.
            EXPECT_EQ(WorkOf([&] { EXPECT_EQ(s.Solve().status, 0); }).systems, 0u) << c.name;
        }
        // Four times the profiles, four times the work (with a margin for the first of each kind).
        EXPECT_LE(work[1].systems, 5 * work[0].systems) << c.name;
        EXPECT_LE(work[1].unknowns, 5 * work[0].unknowns) << c.name;
    }
}

TEST(SketchSolverTest, ANeighbourhoodHeldRigidByItsSurroundingsIsNotHandedToTheSolver) {
    // Each slot's arcs and lines are fixed by their neighbours: the intent manager's tests of small
    // neighbourhoods with the rest known have more equations than unknowns there.
    for (int n : {2, 4}) {
        SketchSolver s;
        Slots(s, n);
        const simhost::SolveWork work = WorkOf([&] { s.AutoConstraints(); });
        std::map<int, int> kept;
        for (int t : Types(s)) ++kept[t];
        EXPECT_EQ(kept, (std::map<int, int>{{0, 4 + 4 * n}, {1, 2 + 2 * n}, {2, 2}, {4, 4 * n}, {6, n - 1}})) << n;
        ExpectAllHold(s);
        // Two such neighbourhoods at least for each slot's arcs, in each test and in the landing after it;
        // what is left for the solver stays below what it was handed when each went to it.
        EXPECT_GE(work.toldByCount, 8u * n) << n;
        EXPECT_LE(work.systems, 30u + 45u * n) << n;
    }
}

TEST(SketchSolverTest, ATestOfAnEntityNothingAroundItHoldsIsNotHandedToTheSolver) {
    // The intent manager's test of each constraint, then its landing: where an entity of the constraint is
    // held by nothing in the neighbourhood tried, nothing there can imply it, and only the landing is solved.
    struct Case {
        const char* name;
        void (*draw)(SketchSolver&);
        std::map<int, int> kept;  // by type: coincident, horizontal, vertical, tangent, equal radii
        uint64_t systems;
    };
    const Case cases[] = {
        {"two circles of one radius",
         [](SketchSolver& s) {
             s.SetEntity(Circle(1, 0, 0, 2));
             s.SetEntity(Circle(2, 10, 0, 2));
         },
         {{6, 1}},
         1},
        {"a lone horizontal line", [](SketchSolver& s) { s.SetEntity(Line(1, 0, 0, 10, 0)); }, {{1, 1}}, 1},
        // An equal radius joins arcs of two slots: the two alone hold nothing on either.
        {"slots",
         [](SketchSolver& s) { Slots(s, 3); },
         {{0, 4 + 4 * 3}, {1, 2 + 2 * 3}, {2, 2}, {4, 4 * 3}, {6, 3 - 1}},
         140},
    };
    for (const Case& c : cases) {
        SketchSolver s;
        c.draw(s);
        const simhost::SolveWork work = WorkOf([&] { s.AutoConstraints(); });
        std::map<int, int> kept;
        for (int t : Types(s)) ++kept[t];
        EXPECT_EQ(kept, c.kept) << c.name;
        ExpectAllHold(s);
        EXPECT_EQ(work.systems, c.systems) << c.name;
    }
}

TEST(SketchSolverTest, EachDimensionIsLandedOnItsOwnLine) {
    simhost::SolveWork work[2];
    for (int k = 0; k < 2; ++k) {
        const int n = k == 0 ? 5 : 20;
        SketchSolver s;
        Rectangle(s, 10 * n, 10);
        s.AutoConstraints();
        for (int i = 0; i < n; ++i) {
            SketchEntity e = Line(100 + i, 10 * i + 2.5, 5, 10 * i + 7.5, 5);
            e.construction = true;
            s.SetEntity(e);
        }
        work[k] = WorkOf([&] {
            for (int i = 0; i < n; ++i) {
                simhost::SketchAnswer d = s.AddDimension(6, {{100 + i, START}, {100 + i, END}}, 0, 0);
                EXPECT_EQ(d.status, 0);
                EXPECT_EQ(d.value, 5);
                EXPECT_TRUE(d.moved.empty());
            }
        });
        EXPECT_EQ(s.Dimensions().size(), static_cast<size_t>(n));
    }
    EXPECT_LE(work[1].unknowns, 5 * work[0].unknowns);
}

TEST(SketchSolverTest, LinesMadeParallelToOneEdgeAreEachTestedOnTheirOwn) {
    // Level construction lines made parallel to the plate's bottom edge, one by one: each takes the place of its
    // line's own horizontal, and its test reads the edge (tied to every line before it) where it is.
    simhost::SolveWork work[2], last[2];
    for (int k = 0; k < 2; ++k) {
        const int n = k == 0 ? 10 : 40;
        SketchSolver s;
        Rectangle(s, 10 * n, 10);
        for (int i = 0; i < n; ++i) {
            SketchEntity e = Line(100 + i, 10 * i + 2.5, 5, 10 * i + 7.5, 5);
            e.construction = true;
            s.SetEntity(e);
        }
        s.AutoConstraints();
        std::map<int, int> level;  // line -> its horizontal
        for (const auto& kv : s.Constraints())
            if (kv.second.type == 1) level[kv.second.refs[0].entity] = kv.first;
        work[k] = WorkOf([&] {
            for (int i = 0; i < n; ++i) {
                simhost::SketchAnswer a;
                const simhost::SolveWork one = WorkOf([&] { a = s.AddConstraint(7, {{10, WHOLE}, {100 + i, WHOLE}}); });
                if (i == n - 1) last[k] = one;
                EXPECT_EQ(a.status, 0);
                EXPECT_GE(a.id, 0);
                EXPECT_EQ(a.dropped, (std::vector<int>{level.at(100 + i)})) << i;
                EXPECT_TRUE(a.moved.empty());
            }
        });
        ExpectAllHold(s);
    }
    EXPECT_LE(work[1].systems, 5 * work[0].systems);
    EXPECT_LE(work[1].unknowns, 5 * work[0].unknowns);
    // The last line's landing, beside an edge tied to ten lines or to forty, reads the same ties and solves the
    // same systems: nothing of it looks at the other lines.
    EXPECT_EQ(last[1].ties, last[0].ties);
    EXPECT_EQ(last[1].systems, last[0].systems);
    EXPECT_EQ(last[1].unknowns, last[0].unknowns);
}

TEST(SketchSolverTest, AChangedDimensionSolvesOnlyTheProfileItDrives) {
    // Two rectangles that share nothing, or the first alone: the same change costs the same.
    simhost::SolveWork work[2];
    for (int k = 0; k < 2; ++k) {
        SketchSolver s;
        Rectangle(s);
        if (k == 1) {
            s.SetEntity(Line(20, 100, 0, 140, 0));
            s.SetEntity(Line(21, 140, 0, 140, 20));
            s.SetEntity(Line(22, 140, 20, 100, 20));
            s.SetEntity(Line(23, 100, 20, 100, 0));
        }
        s.AutoConstraints();
        simhost::SketchAnswer w = s.AddDimension(6, {{10, START}, {10, END}}, 20, -3);
        ASSERT_EQ(w.status, 0);
        if (k == 1) {
            ASSERT_EQ(s.AddDimension(6, {{20, START}, {20, END}}, 120, -3).status, 0);
        }
        const std::map<int, SketchEntity> drawn = s.Entities();
        ASSERT_EQ(s.SetDimensionValue(w.id, 55), 0);
        simhost::SolveReport r;
        work[k] = WorkOf([&] { r = s.Solve(); });
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.moved, (std::vector<int>{10, 11, 12}));
        EXPECT_NEAR(Length(*s.Entity(10)), 55, 1e-9);
        for (int id = 20; id < 24 && k == 1; ++id) {
            EXPECT_EQ(s.Entity(id)->x1, drawn.at(id).x1) << id;
            EXPECT_EQ(s.Entity(id)->y2, drawn.at(id).y2) << id;
        }
        ExpectAllHold(s);
    }
    EXPECT_EQ(work[1].systems, 1u);
    EXPECT_EQ(work[1].unknowns, work[0].unknowns);
}

TEST(SketchSolverTest, ASolveBlamesEveryConstraintThatMakesItRedundantHoweverLongTheSearch) {
    // A polygon of many edges whose first edge carries its length twice (as a model read back may): moved to a
    // new length, it solves with a rank short by one, and the constraints to blame are the two lengths, found
    // only after every other constraint of the polygon was tried, which takes the library many milliseconds.
    SketchSolver s;
    Polygon(s, 120);
    s.AutoConstraints();
    simhost::SketchAnswer a = s.AddDimension(6, {{100, START}, {100, END}}, 0, 0);
    ASSERT_EQ(a.status, 0);
    simhost::SketchDimension twice = *s.Dimension(a.id);
    twice.id = a.id + 1;
    s.Restore(twice);
    ASSERT_EQ(s.SetDimensionValue(a.id, 3), 0);
    ASSERT_EQ(s.SetDimensionValue(twice.id, 3), 0);
    for (int run = 0; run < 3; ++run) {
        simhost::SolveReport r = s.Solve();
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.failedDimensions, (std::vector<int>{a.id, twice.id})) << run;
    }
}

TEST(SketchSolverTest, AConstraintImpliedOnlyThroughAutomaticOnesIsStoredInTheirPlace) {
    // A rectangle drawn exactly with a length on its top: its sides' equal length follows from the automatic
    // verticals, horizontals and corners. The newest automatic constraint on a side gives way to it; the two
    // sides then still hold it to first order, which the solver refuses, and the top's level gives way too.
    // The same on every run.
    for (int run = 0; run < 5; ++run) {
        SketchSolver s;
        Rectangle(s);
        s.AutoConstraints();
        ASSERT_EQ(s.AddDimension(6, {{12, START}, {12, END}}, 20, 25).status, 0);
        std::map<std::pair<int, int>, int> own;  // (type, entity) -> id
        for (const auto& kv : s.Constraints())
            if (kv.second.refs.size() == 1) own[{kv.second.type, kv.second.refs[0].entity}] = kv.first;
        simhost::SketchAnswer e = s.AddConstraint(8, {{11, WHOLE}, {13, WHOLE}});
        EXPECT_EQ(e.status, 0);
        ASSERT_GE(e.id, 0) << run;
        EXPECT_EQ(e.dropped, (std::vector<int>{own.at({1, 12}), own.at({2, 13})}));
        EXPECT_EQ(s.Constraint(e.id)->type, 8);
        ExpectAllHold(s);
    }
}

// Random sections of the kinds users draw, each made at a random place and size.
struct RandomSection {
    std::mt19937 rng;
    int next = 1;
    explicit RandomSection(unsigned seed) : rng(seed) {}
    double Uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    // A polygon of 3 to 6 corners on a circle, one edge level.
    void Polygon(SketchSolver& s, double cx, double cy) {
        const int n = 3 + Pick(4);
        const double r = Uniform(5, 20);
        std::vector<std::pair<double, double>> p;
        for (int i = 0; i < n; ++i) {
            const double a = 2 * kPi * (i + Uniform(-0.3, 0.3)) / n;
            p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
        }
        p[1].second = p[0].second;
        for (int i = 0; i < n; ++i) {
            const auto [x1, y1] = p[i];
            const auto [x2, y2] = p[(i + 1) % n];
            s.SetEntity(Line(next++, x1, y1, x2, y2));
        }
    }
    // A level slot: two lines and two half circles.
    void Slot(SketchSolver& s, double cx, double cy) {
        const double h = Uniform(3, 10), r = Uniform(1, 4);
        s.SetEntity(Line(next++, cx - h, cy + r, cx + h, cy + r));
        s.SetEntity(Arc(next++, cx + h, cy, r, -kPi / 2, kPi / 2));
        s.SetEntity(Line(next++, cx + h, cy - r, cx - h, cy - r));
        s.SetEntity(Arc(next++, cx - h, cy, r, kPi / 2, 3 * kPi / 2));
    }
    // A rectangle with its corners rounded by quarter circles of one radius.
    void RoundedRectangle(SketchSolver& s, double cx, double cy) {
        const double w = Uniform(6, 15), h = Uniform(6, 15), r = Uniform(1, 3);
        const double x0 = cx - w, x1 = cx + w, y0 = cy - h, y1 = cy + h;
        s.SetEntity(Line(next++, x0 + r, y0, x1 - r, y0));
        s.SetEntity(Arc(next++, x1 - r, y0 + r, r, -kPi / 2, 0));
        s.SetEntity(Line(next++, x1, y0 + r, x1, y1 - r));
        s.SetEntity(Arc(next++, x1 - r, y1 - r, r, 0, kPi / 2));
        s.SetEntity(Line(next++, x1 - r, y1, x0 + r, y1));
        s.SetEntity(Arc(next++, x0 + r, y1 - r, r, kPi / 2, kPi));
        s.SetEntity(Line(next++, x0, y1 - r, x0, y0 + r));
        s.SetEntity(Arc(next++, x0 + r, y0 + r, r, kPi, 3 * kPi / 2));
    }
    // One to three circles, two of them of one radius.
    void Circles(SketchSolver& s, double cx, double cy) {
        const int n = 1 + Pick(3);
        const double r = Uniform(1, 5);
        for (int i = 0; i < n; ++i) s.SetEntity(Circle(next++, cx + 12 * i, cy, i == 2 ? r + 1 : r));
    }
    // A ring of three or four arcs of one circle, each meeting the next smoothly.
    void Ring(SketchSolver& s, double cx, double cy) {
        const int n = 3 + Pick(2);
        const double r = Uniform(4, 12), a0 = Uniform(0, kPi);
        for (int i = 0; i < n; ++i)
            s.SetEntity(Arc(next++, cx, cy, r, a0 + 2 * kPi * i / n, a0 + 2 * kPi * (i + 1) / n));
    }
    // A section of two or three such shapes side by side.
    void Draw(SketchSolver& s) {
        const int n = 2 + Pick(2);
        for (int i = 0; i < n; ++i) {
            const double cx = 60 * i + Uniform(-5, 5), cy = Uniform(-5, 5);
            switch (Pick(5)) {
                case 0: Polygon(s, cx, cy); break;
                case 1: Slot(s, cx, cy); break;
                case 2: RoundedRectangle(s, cx, cy); break;
                case 3: Circles(s, cx, cy); break;
                default: Ring(s, cx, cy); break;
            }
        }
    }
};

// Everything a solver answers and holds: constraints with their types, references and kinds, dimensions with
// their values, the geometry (to 1e-7).
std::string StateOf(const SketchSolver& s) {
    std::ostringstream o;
    for (const auto& [id, c] : s.Constraints()) {
        o << "c" << id << ":" << c.type << (c.automatic ? "a" : "u");
        for (const SketchRef& r : c.refs) o << "," << r.entity << "." << r.sense;
        o << " ";
    }
    for (const auto& [id, d] : s.Dimensions())
        o << "d" << id << ":" << d.type << "=" << std::lround(d.value * 1e7) << " ";
    for (const auto& [id, e] : s.Entities())
        for (double v : {e.x1, e.y1, e.x2, e.y2, e.cx, e.cy, e.radius, e.startAngle, e.endAngle})
            o << std::lround(v * 1e7) << " ";
    return o.str();
}

// What a landing answers (what it moved, down to the last bit, is the section's state after it).
std::string AnswerOf(const simhost::SketchAnswer& a) {
    std::ostringstream o;
    o << a.status << " id " << a.id << " value " << std::lround(a.value * 1e7) << " dropped";
    for (int id : a.dropped) o << " " << id;
    return o.str();
}

TEST(SketchSolverTest, NeighbourhoodsAnswerAsTheWholeSectionOnRandomSections) {
    // The intent manager's constraints, then user constraints and dimensions on random entities, landed in
    // growing neighbourhoods and in the whole connected part: the same answers, the same section after each.
    int landed = 0, dropped = 0, refused = 0;
    for (unsigned seed = 11; seed <= 20; ++seed) {
        SketchSolver local, whole;
        whole.SetNeighbourhoods(false);
        RandomSection draw(seed);
        draw.Draw(local);
        RandomSection again(seed);
        again.Draw(whole);
        ASSERT_EQ(local.AutoConstraints(), whole.AutoConstraints()) << "seed " << seed;
        ASSERT_EQ(StateOf(local), StateOf(whole)) << "seed " << seed;
        std::vector<int> lines, curves;
        for (const auto& [id, e] : local.Entities()) (e.type == 2 ? lines : curves).push_back(id);
        for (int step = 0; step < 6; ++step) {
            auto any = [&](const std::vector<int>& from) { return from[draw.Pick(static_cast<int>(from.size()))]; };
            const bool dimension = draw.Pick(3) == 0;
            simhost::SketchAnswer a, b;
            if (dimension) {
                const bool length = !lines.empty() && (curves.empty() || draw.Pick(2) == 0);
                const int e = length ? any(lines) : any(curves);
                const int type = length ? 6 : 3;
                const std::vector<SketchRef> refs =
                    length ? std::vector<SketchRef>{{e, START}, {e, END}} : std::vector<SketchRef>{{e, WHOLE}};
                a = local.AddDimension(type, refs, 0, 0);
                b = whole.AddDimension(type, refs, 0, 0);
            } else {
                int type = 0;
                std::vector<SketchRef> refs;
                switch (lines.size() >= 2 ? draw.Pick(5) : 4) {
                    case 0: type = 7; break;
                    case 1: type = 5; break;
                    case 2: type = 8; break;
                    case 3: type = 1; break;
                    default: type = curves.size() >= 2 ? 6 : 1; break;
                }
                if (type == 1 && lines.empty()) continue;
                if (type == 1) refs = {{any(lines), WHOLE}};
                else if (type == 6) refs = {{any(curves), WHOLE}, {any(curves), WHOLE}};
                else refs = {{any(lines), WHOLE}, {any(lines), WHOLE}};
                a = local.AddConstraint(type, refs);
                b = whole.AddConstraint(type, refs);
            }
            ASSERT_EQ(AnswerOf(a), AnswerOf(b)) << "seed " << seed << " step " << step;
            ASSERT_EQ(StateOf(local), StateOf(whole)) << "seed " << seed << " step " << step;
            landed += a.id >= 0;
            dropped += !a.dropped.empty();
            refused += a.status == -8;
        }
    }
    // The sections met every road of a landing.
    EXPECT_GE(landed, 10);
    EXPECT_GE(dropped, 2);
    EXPECT_GE(refused, 2);
}

}  // namespace

namespace {

TEST(SketchSolverTest, RecordsCarryTheSolvedGeometryBack) {
    Pro2dLinedef lines[4] = {};
    const double ends[4][4] = {{0, 0, 40, 0}, {40, 0, 40, 20}, {40, 20, 0, 20}, {0, 20, 0, 0}};
    SketchSolver s;
    for (int i = 0; i < 4; ++i) {
        lines[i].type = PRO_2D_LINE;
        lines[i].end1[0] = ends[i][0];
        lines[i].end1[1] = ends[i][1];
        lines[i].end2[0] = ends[i][2];
        lines[i].end2[1] = ends[i][3];
        s.SetEntity(simhost::SketchEntityFromRecord(i, reinterpret_cast<Pro2dEntdef*>(&lines[i]), false));
    }
    Pro2dArcdef arc = {};
    arc.type = PRO_2D_ARC;
    arc.center[0] = 20;
    arc.center[1] = 20;
    arc.radius = 5;
    arc.start_angle = 0;
    arc.end_angle = kPi;
    s.SetEntity(simhost::SketchEntityFromRecord(9, reinterpret_cast<Pro2dEntdef*>(&arc), true));
    EXPECT_TRUE(s.Entity(9)->construction);
    s.AutoConstraints();
    simhost::SketchAnswer w = s.AddDimension(6, {{0, START}, {0, END}}, 0, 0);
    simhost::SketchAnswer r = s.AddDimension(3, {{9, WHOLE}}, 0, 0);
    ASSERT_EQ(s.SetDimensionValue(w.id, 30), 0);
    ASSERT_EQ(s.SetDimensionValue(r.id, 6), 0);
    simhost::SolveReport rep = s.Solve();
    ASSERT_EQ(rep.status, 0);
    for (int id : rep.moved) {
        if (id == 9) {
            ASSERT_TRUE(simhost::SketchEntityToRecord(*s.Entity(id), reinterpret_cast<Pro2dEntdef*>(&arc)));
        } else {
            ASSERT_TRUE(simhost::SketchEntityToRecord(*s.Entity(id), reinterpret_cast<Pro2dEntdef*>(&lines[id])));
        }
    }
    EXPECT_NEAR(std::hypot(lines[0].end2[0] - lines[0].end1[0], lines[0].end2[1] - lines[0].end1[1]), 30, 1e-9);
    EXPECT_NEAR(lines[1].end1[0], lines[0].end2[0], 1e-12);
    EXPECT_NEAR(arc.radius, 6, 1e-9);
    EXPECT_NEAR(arc.end_angle - arc.start_angle, kPi, 1e-9);
    // A record of another type is not overwritten.
    EXPECT_FALSE(simhost::SketchEntityToRecord(*s.Entity(9), reinterpret_cast<Pro2dEntdef*>(&lines[0])));
}

}  // namespace
