// A stored state that this process did not write is read back through a child process: a record of the
// file's own, made in another process, comes back whole, and one sealed as well as ours whose B-rep bytes
// send the kernel's reader away (it asks for many gigabytes and goes on filling them) is broken.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <BRepAdaptor_Curve.hxx>
#include <BRep_Builder.hxx>
#include <Geom_Surface.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Datum3D.hxx>
#include <TopLoc_Location.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Iterator.hxx>
#include <gp_Ax1.hxx>
#include <gp_Ax2.hxx>
#include <TopoDS_Compound.hxx>
#include <functional>
#include <gp_Dir.hxx>
#include <gp_Pnt.hxx>
#include <gp_Trsf.hxx>
#include <gp_Vec.hxx>

#include "platform/simhost/geom/geom.h"
#include "platform/simhost/geom/geom_internal.h"
#include "tests/platform/geom_test_support.h"
#include "tests/support/files.h"
#include "tests/support/stored_brep.h"
#include "tests/support/stored_record.h"

namespace g = simhost::geom;

namespace {

std::string Record(const std::string& name) {
    std::string text = testsupport::ReadText(std::string(QUORVANE_FIXTURES) + "/part/" + name);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The 40×20×10 block, saved by another process.
TEST(GeomStoredShape, ARecordWrittenElsewhereReadsBackWhole) {
    const std::string text = Record("block_stored.txt");
    g::Shape read;
    ASSERT_TRUE(g::Shape::Load(text, read).ok);
    g::MassProps mass;
    ASSERT_TRUE(read.MassProperties(mass).ok);
    EXPECT_NEAR(mass.volume, 8000, 1e-6);
    EXPECT_EQ(read.Faces().size(), 6u);
    std::string again;
    ASSERT_TRUE(read.Save(again).ok);
    EXPECT_EQ(again, text);
}

TEST(GeomStoredShape, ARecordTheKernelsReaderRunsAwayOnIsBroken) {
    g::Shape read;
    const g::Status st = g::Shape::Load(Record("block_stored_runaway.txt"), read);
    EXPECT_FALSE(st.ok);
    EXPECT_EQ(st.message, "the stored shape is broken");
    EXPECT_TRUE(read.Faces().empty());
    EXPECT_TRUE(g::Shape::Load(Record("block_stored.txt"), read).ok);
    EXPECT_EQ(read.Faces().size(), 6u);
}

// A record sealed as ours whose B-rep the kernel's reader takes whole but whose numbers make the host's own
// use of the shape (its copy, its mass properties) fault or never end: the shape is tried in the reader's
// child before it is handed back, and the record is broken.
TEST(GeomStoredShape, ARecordWhoseShapeIsNotSafeToUseIsBroken) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* label;
        double from, to;
    } cases[] = {
        {"a direction made -inf", -1.0, -inf},
        {"a coordinate made +inf", 40.0, inf},
        {"a coordinate made NaN", 20.0, std::numeric_limits<double>::quiet_NaN()},
        {"a coordinate made the most negative number", 20.0, -std::numeric_limits<double>::max()},
        {"a coordinate beyond the kernel's infinite", 10.0, 1e101},
        {"a tolerance larger than the part", 1e-7, 1e4},
    };
    const std::string whole = Record("block_stored.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        g::Shape read;
        const g::Status st = g::Shape::Load(testsupport::EditedRecord(whole, c.from, c.to), read);
        EXPECT_FALSE(st.ok);
        EXPECT_EQ(st.message, "the stored shape is broken");
        EXPECT_FALSE(st.momentary);
        EXPECT_TRUE(read.Faces().empty());
    }
    g::Shape read;
    ASSERT_TRUE(g::Shape::Load(whole, read).ok);
    g::MassProps mass;
    ASSERT_TRUE(read.MassProperties(mass).ok);
    EXPECT_NEAR(mass.volume, 8000, 1e-6);
}

// The record with the faces of its B-rep (the first, or all) left without their surface, sealed again: a record
// from outside can hold such faces, which no reader makes.
std::string WithoutSurfaces(const std::string& text, bool all) {
    return testsupport::RewrittenRecord(text, [all](TopoDS_Shape& shape) {
        BRep_Builder builder;
        for (TopExp_Explorer f(shape, TopAbs_FACE); f.More(); f.Next()) {
            builder.UpdateFace(TopoDS::Face(f.Current()), Handle(Geom_Surface)(), TopLoc_Location(), 1e-7);
            if (!all) break;
        }
    });
}

// A location scaling by 10 raised to `power`: one datum, written as it is given, with its power.
TopLoc_Location TenTo(int power) {
    gp_Trsf ten;
    ten.SetScaleFactor(10);
    return TopLoc_Location(new TopLoc_Datum3D(ten)).Powered(power);
}

// A location moving by `step` along x, raised to `power`.
TopLoc_Location Moved(double step, int power) {
    gp_Trsf move;
    move.SetTranslation(gp_Vec(step, 0, 0));
    return TopLoc_Location(new TopLoc_Datum3D(move)).Powered(power);
}

// Every edge of the bodies of `all` (or every one on a circle) given the range [from, to].
void SetRanges(TopoDS_Shape& all, double from, double to, bool circles = false) {
    BRep_Builder b;
    TopTools_IndexedMapOfShape edges;
    TopExp::MapShapes(TopoDS_Iterator(all).Value(), TopAbs_EDGE, edges);
    for (int i = 1; i <= edges.Extent(); ++i) {
        const TopoDS_Edge& e = TopoDS::Edge(edges(i));
        if (!circles || BRepAdaptor_Curve(e).GetType() == GeomAbs_Circle) b.Range(e, from, to);
    }
}

std::string WithRanges(const std::string& text, double from, double to, bool circles = false) {
    return testsupport::RewrittenRecord(text,
                                        [from, to, circles](TopoDS_Shape& all) { SetRanges(all, from, to, circles); });
}

// The record of a disk 10 across and 10 thick, as the host saves it.
std::string Disk() {
    g::ExtrudeOp op;
    op.featureId = 1;
    op.section = {geomtest::PlaneY(0), {geomtest::CircleEntity(1, 0, 0, 5)}};
    op.side1 = {g::DepthType::Blind, 10, 0};
    g::IdTable ids;
    g::Shape disk;
    std::string text;
    EXPECT_TRUE(g::Extrude(g::Shape{}, op, ids, disk).ok);
    EXPECT_TRUE(disk.Save(text).ok);
    return text;
}

// A record's numbers are the kernel's as placed, its locations composed: each datum of a location and the power
// it is raised to are short of the kernel's infinite, and what they place goes past it, or is scaled, which the
// kernel's algorithms do not take from a location (they measure another part). An edge whose range runs far past
// its vertices, or round its circle many times, measures as geometry the part does not have (and the measure of
// such an arc was undefined). Such records are broken; one moved and turned within range comes back placed.
// The locations are those the host takes: the bodies' and each table entry's, not the record's own.
TEST(GeomStoredShape, ARecordWhoseGeometryAsPlacedLeavesTheKernelsRangeIsBroken) {
    const std::string whole = Record("block_stored.txt");
    const struct {
        const char* label;
        std::string record;
    } cases[] = {
        {"bodies and tables placed by 10^100", testsupport::PlacedRecord(whole, TenTo(100))},
        {"bodies and tables placed by 10^101", testsupport::PlacedRecord(whole, TenTo(101))},
        {"bodies and tables placed by 10^50 twice over",
         testsupport::PlacedRecord(testsupport::PlacedRecord(whole, TenTo(50)), TenTo(50))},
        {"bodies and tables placed by 10^3", testsupport::PlacedRecord(whole, TenTo(3))},
        {"bodies and tables placed by 10^-90", testsupport::PlacedRecord(whole, TenTo(-90))},
        {"bodies and tables moved by 1e99 101 times", testsupport::PlacedRecord(whole, Moved(1e99, 101))},
        {"every edge's range [-1e90, 1e90]", WithRanges(whole, -1e90, 1e90)},
        {"every edge's range [-1e3, 1e3]", WithRanges(whole, -1e3, 1e3)},
        {"every edge's range reversed", WithRanges(whole, 1, 0)},
        {"a disk's arcs round their circles 1e90 times", WithRanges(Disk(), -1e90, 1e90, true)},
        {"a disk's arcs round their circles twice", WithRanges(Disk(), 0, 4 * M_PI, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        g::Shape read;
        const g::Status st = g::Shape::Load(c.record, read);
        EXPECT_FALSE(st.ok);
        EXPECT_EQ(st.message, "the stored shape is broken");
        EXPECT_FALSE(st.momentary);
        EXPECT_TRUE(read.Faces().empty());
    }
    g::Shape read;
    g::MassProps mass;
    gp_Trsf turn;
    turn.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)), 0.5);
    for (const TopLoc_Location& at : {Moved(1e3, 1000), TopLoc_Location(turn) * Moved(1e6, 1)}) {
        ASSERT_TRUE(g::Shape::Load(testsupport::PlacedRecord(whole, at), read).ok);
        ASSERT_TRUE(read.MassProperties(mass).ok);
        EXPECT_NEAR(mass.volume, 8000, 1e-6);
    }
    // The record's own location is none of the shape's: the host takes the bodies and the tables without it.
    ASSERT_TRUE(
        g::Shape::Load(testsupport::RewrittenRecord(whole, [](TopoDS_Shape& all) { all.Location(TenTo(100), false); }),
                       read)
            .ok);
    ASSERT_TRUE(read.MassProperties(mass).ok);
    EXPECT_NEAR(mass.volume, 8000, 1e-6);
    ASSERT_TRUE(g::Shape::Load(testsupport::PlacedRecord(Disk(), TopLoc_Location(turn)), read).ok);
    ASSERT_TRUE(read.MassProperties(mass).ok);
    EXPECT_NEAR(mass.volume, 250 * M_PI, 1e-6);
}

// The record with the compound of its bodies changed by `change`, its tables as they were.
std::string WithBodies(const std::string& text, const std::function<void(TopoDS_Shape& bodies)>& change) {
    return testsupport::RewrittenRecord(text, [&change](TopoDS_Shape& all) {
        std::vector<TopoDS_Shape> parts;
        for (TopoDS_Iterator it(all, false, false); it.More(); it.Next()) parts.push_back(it.Value());
        change(parts[0]);
        BRep_Builder b;
        TopoDS_Compound whole;
        b.MakeCompound(whole);
        for (const TopoDS_Shape& p : parts) b.Add(whole, p);
        all = whole;
    });
}

// The first shell of the bodies, free to change.
TopoDS_Shape FirstShell(const TopoDS_Shape& bodies) {
    TopoDS_Shape shell = TopExp_Explorer(bodies, TopAbs_SHELL).Current();
    shell.Free(true);
    return shell;
}

// Records that read whole, within the kernel's range, but whose measure is not the part's: a body turned inside out
// (reversed, or mirrored by its location), a face its shell holds again, a shell said to be closed that is open,
// edges said to be degenerated that have a length, a part moved so far that the kernel's precision does not reach
// it. Each is broken, with its reason.
TEST(GeomStoredShape, ARecordWhoseMeasureIsNotThePartsIsBrokenWithItsReason) {
    const std::string whole = Record("block_stored.txt");
    gp_Trsf mirror;
    mirror.SetMirror(gp_Ax2(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)));
    const std::string negative = "a body bounds no volume or a negative one";
    const std::string degenerated = "an edge said to be degenerated has a length";
    const struct {
        const char* label;
        std::string record;
        std::string why;
    } cases[] = {
        {"the bodies reversed", WithBodies(whole, [](TopoDS_Shape& bodies) { bodies.Reverse(); }), negative},
        {"the bodies and tables mirrored", testsupport::PlacedRecord(whole, TopLoc_Location(mirror)), negative},
        {"a face held twice by its shell",
         WithBodies(whole,
                    [](TopoDS_Shape& bodies) {
                        TopoDS_Shape shell = FirstShell(bodies);
                        BRep_Builder().Add(shell, TopExp_Explorer(shell, TopAbs_FACE).Current());
                    }),
         "a shell holds one of its faces more than once"},
        {"a face taken from a closed shell",
         WithBodies(whole,
                    [](TopoDS_Shape& bodies) {
                        TopoDS_Shape shell = FirstShell(bodies);
                        BRep_Builder().Remove(shell, TopoDS_Iterator(shell).Value());
                        shell.Closed(true);
                    }),
         "a shell said to be closed is open"},
        {"every edge said to be degenerated",
         WithBodies(whole,
                    [](TopoDS_Shape& bodies) {
                        for (TopExp_Explorer e(bodies, TopAbs_EDGE); e.More(); e.Next())
                            BRep_Builder().Degenerated(TopoDS::Edge(e.Current()), true);
                    }),
         degenerated},
        {"a disk's circles said to be degenerated",
         WithBodies(Disk(),
                    [](TopoDS_Shape& bodies) {
                        for (TopExp_Explorer e(bodies, TopAbs_EDGE); e.More(); e.Next())
                            if (BRepAdaptor_Curve(TopoDS::Edge(e.Current())).GetType() == GeomAbs_Circle)
                                BRep_Builder().Degenerated(TopoDS::Edge(e.Current()), true);
                    }),
         degenerated},
        {"the bodies and tables moved by 1e30 three times", testsupport::PlacedRecord(whole, Moved(1e30, 3)),
         "it lies farther from the origin than the kernel's precision reaches"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        g::Shape read;
        const g::Status st = g::Shape::Load(c.record, read);
        EXPECT_FALSE(st.ok);
        EXPECT_EQ(st.message, "the stored shape is broken: " + c.why);
        EXPECT_FALSE(st.momentary);
        EXPECT_TRUE(read.Faces().empty());
    }
}

// The measure of a part whose arcs go round their circles as often as their range says is defined, whatever the
// range: a face bounded by such arcs is measured by the kernel's integration, not in pieces of the arcs.
TEST(GeomStoredShape, AnArcRoundItsCircleAnyNumberOfTimesMeasures) {
    for (const double turns : {2.0, 1e9, 1e90}) {
        SCOPED_TRACE(turns);
        testsupport::RewrittenRecord(Disk(), [turns](TopoDS_Shape& all) {
            SetRanges(all, 0, 2 * M_PI * turns, true);
            const g::MassProps mass = g::Measure(TopoDS_Iterator(all).Value());
            EXPECT_TRUE(std::isfinite(mass.volume) && std::isfinite(mass.area));
        });
    }
}

// A face without its surface is no face the host can work on: measured, its part has a volume it does not have
// (none at all when every face lost its surface).
TEST(GeomStoredShape, ARecordWithAFaceWithoutItsSurfaceIsBroken) {
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "every face" : "one face");
        g::Shape read;
        const g::Status st = g::Shape::Load(WithoutSurfaces(Record("block_stored.txt"), all), read);
        EXPECT_FALSE(st.ok);
        EXPECT_EQ(st.message, "the stored shape is broken");
        EXPECT_TRUE(read.Faces().empty());
    }
}

// A record whose shape the kernel's validity check refuses but whose numbers and tables hold (a vertex moved off
// its edges, as a file of another system may place one): it comes back as it was stored, and saves as it was.
TEST(GeomStoredShape, AShapeTheValidityCheckRefusesComesBackAsStored) {
    const std::string moved = testsupport::EditedRecord(Record("block_stored.txt"), 40.0, 41.0);
    g::Shape read;
    ASSERT_TRUE(g::Shape::Load(moved, read).ok);
    EXPECT_EQ(read.Faces().size(), 6u);
    g::MassProps mass;
    ASSERT_TRUE(read.MassProperties(mass).ok);
    EXPECT_GT(mass.volume, 0);
    std::string again;
    ASSERT_TRUE(read.Save(again).ok);
    EXPECT_EQ(again, moved);
}

// A record whose read did not come to the reader's verdict (here the host's stop ended it) is not broken: the
// failure is momentary.
TEST(GeomStoredShape, AReadEndedByTheMomentIsNoVerdict) {
    EXPECT_EXIT(
        {
            // A tolerance of its own: a record this process has not read before.
            const std::string record = testsupport::EditedRecord(Record("block_stored.txt"), 1e-7, 2e-7, 3);
            g::EndImportWaits();
            g::Shape read;
            const g::Status st = g::Shape::Load(record, read);
            std::fprintf(stderr, "%s\n", st.message.c_str());
            _exit(!st.ok && st.momentary ? 0 : 1);
        },
        testing::ExitedWithCode(0), "the stored shape cannot be read: its reader was ended, the host is stopping");
}

// The shapes a child of the host's bounded work read come back with it: the host then reads those records as the
// child did, without a child of its own (here none can start, the host stopping). A refusal does not come back:
// the host asks its own reader again (here its stop ends that read, for the moment).
TEST(GeomStoredShape, TheShapesAWorkChildsReadersReadAreTheHostsOwn) {
    EXPECT_EXIT(
        {
            const std::string good = testsupport::EditedRecord(Record("block_stored.txt"), 1e-7, 3e-7, 3);
            const std::string broken = testsupport::EditedRecord(Record("block_stored.txt"), 1e-7, 1e300, 3);
            std::string answers;
            const g::Status worked = g::RunInChild(
                "the work",
                [&](std::string& handBack) {
                    g::Shape read;
                    const bool ok = g::Shape::Load(good, read).ok && !g::Shape::Load(broken, read).ok;
                    handBack = g::ChildAnswers();
                    return ok ? g::Status::Ok() : g::Status::Fail("the child's reads went wrong");
                },
                answers, good.size());
            g::TakeChildAnswers(answers + "\x01");  // what follows the shapes is left
            g::EndImportWaits();
            g::Shape read;
            const g::Status first = g::Shape::Load(good, read);
            const g::Status second = g::Shape::Load(broken, read);
            std::fprintf(stderr, "%s|%s|%s\n", worked.message.c_str(), first.message.c_str(), second.message.c_str());
            _exit(worked.ok && first.ok && !second.ok && second.momentary ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        "\\|\\|the stored shape cannot be read: its reader was ended, the host is stopping");
}

// The shapes a work's child wrote itself (a part it built, as its model's text keeps it) come back with it too,
// however many and however large the reader's store of answers is: the host reads every one of them without a
// child of its own (here none can start, the host stopping) until it forgets them.
TEST(GeomStoredShape, TheShapesAWorkChildWroteComeBackEveryOne) {
    EXPECT_EXIT(
        {
            constexpr int kShapes = 70;  // more than the reader's store keeps
            const std::string block = testsupport::EditedRecord(Record("block_stored.txt"), 1e-7, 4e-7, 3);
            std::string handedBack;
            const g::Status worked = g::RunInChild(
                "the work",
                [&](std::string& handBack) {
                    g::Shape read;
                    if (!g::Shape::Load(block, read).ok) return g::Status::Fail("the block cannot be read");
                    // The block placed further along each time: records this process never read.
                    for (int i = 0; i < kShapes; ++i) {
                        double placement[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {100.0 * i, 0, 0, 1}};
                        g::IdTable ids;
                        g::Shape placed;
                        std::string text;
                        if (!g::AddPlaced(g::Shape(), read, placement, 1, 1, ids, placed).ok || !placed.Save(text).ok)
                            return g::Status::Fail("the block cannot be placed");
                        handBack += text + "\n";
                    }
                    handBack += g::ChildAnswers();
                    return g::Status::Ok();
                },
                handedBack, block.size());
            std::vector<std::string> written;
            std::size_t at = 0;
            for (int i = 0; i < kShapes && worked.ok; ++i) {
                const std::size_t end = handedBack.find('\n', at);
                written.push_back(handedBack.substr(at, end - at));
                at = end + 1;
            }
            g::TakeChildAnswers(handedBack.substr(std::min(at, handedBack.size())));
            g::EndImportWaits();
            int read = 0;
            for (const std::string& text : written) {
                g::Shape shape;
                g::MassProps mass;
                if (g::Shape::Load(text, shape).ok && shape.MassProperties(mass).ok &&
                    std::fabs(mass.volume - 8000) < 1e-6)
                    ++read;
            }
            g::ForgetChildAnswers();
            g::Shape again;
            const g::Status forgotten = g::Shape::Load(written.front(), again);
            std::fprintf(stderr, "%s|%d|%s\n", worked.message.c_str(), read, forgotten.message.c_str());
            _exit(worked.ok && read == kShapes && !forgotten.ok ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        "^\\|70\\|the stored shape cannot be read: its reader was ended, the host is stopping");
}

}  // namespace
