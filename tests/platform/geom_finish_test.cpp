// How a state is finished from the one before: the kernel's tables behind the ids. A lookup given a hint answers
// as one without, and a state that only adds datum curves shares what is known of its faces with the state it
// was made from, which stays as it was.
#include <vector>

#include <gtest/gtest.h>

#include <BRepBndLib.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <TopExp_Explorer.hxx>

#include "platform/simhost/geom/geom_internal.h"
#include "tests/platform/geom_test_support.h"

namespace g = simhost::geom;
using geomtest::Line;
using geomtest::RectLoop;

namespace {

TEST(ShapeIndexMap, AHintedLookupAnswersAsAPlainOne) {
    g::ShapeIndexMap map;
    std::vector<TopoDS_Shape> faces;
    for (TopExp_Explorer ex(BRepPrimAPI_MakeBox(1, 2, 3).Shape(), TopAbs_FACE); ex.More(); ex.Next()) {
        faces.push_back(ex.Current());
        map.Add(ex.Current());
    }
    ASSERT_EQ(map.Extent(), 6);
    const TopoDS_Shape other = BRepPrimAPI_MakeBox(1, 1, 1).Shape();
    // Right hints, wrong ones, hints out of range and a shape the map lacks.
    for (int hint : {-1, 0, 1, 2, 3, 6, 7, 100}) {
        SCOPED_TRACE(hint);
        for (size_t k = 0; k < faces.size(); ++k) {
            EXPECT_EQ(map.FindIndex(faces[k], hint), static_cast<int>(k) + 1);
            EXPECT_EQ(map.FindIndex(faces[k].Reversed(), hint), static_cast<int>(k) + 1);
        }
        EXPECT_EQ(map.FindIndex(other, hint), 0);
    }
}

// The 40×10×20 block (x 0..40, y 0..10, z -20..0).
g::Shape Block(g::IdTable& ids) {
    g::ExtrudeOp base;
    base.featureId = 1;
    base.section = {geomtest::PlaneY(0), RectLoop(0, 0, 40, 20)};
    base.side1 = {g::DepthType::Blind, 10, 0};
    g::Shape part;
    EXPECT_TRUE(g::Extrude(g::Shape{}, base, ids, part).ok);
    return part;
}

TEST(FinishState, CurvesAddedShareTheFacesFactsAndLeaveTheStateBeforeAsItWas) {
    g::IdTable ids;
    const g::Shape block = Block(ids);
    ASSERT_TRUE(block.impl_);
    const int faces = block.impl_->faces.Extent();
    ASSERT_EQ(faces, 6);
    for (int i = 1; i <= faces; ++i) block.impl_->FaceBox(i);
    const std::vector<int> facesBefore = block.Faces(), edgesBefore = block.Edges();
    const std::vector<g::ItemRef> itemsBefore = block.ItemsOfFeature(1);

    g::Section curves{geomtest::PlaneY(0), {Line(1, 50, 0, 60, 0), Line(2, 60, 0, 60, 5)}};
    g::Shape withCurves;
    ASSERT_TRUE(g::AddCurves(block, 2, curves, ids, withCurves).ok);
    ASSERT_TRUE(withCurves.impl_);
    EXPECT_EQ(withCurves.impl_->facts, block.impl_->facts);
    EXPECT_EQ(withCurves.Faces(), facesBefore);
    EXPECT_EQ(withCurves.Edges(), edgesBefore);
    EXPECT_EQ(withCurves.Curves().size(), 2u);
    for (int i = 1; i <= faces; ++i) {
        const Bnd_Box& a = withCurves.impl_->FaceBox(i);
        Bnd_Box fresh;
        BRepBndLib::Add(withCurves.impl_->faces.FindKey(i), fresh);
        ASSERT_FALSE(a.IsVoid()) << i;
        EXPECT_EQ(a.CornerMin().Distance(fresh.CornerMin()), 0) << i;
        EXPECT_EQ(a.CornerMax().Distance(fresh.CornerMax()), 0) << i;
    }

    // The state the curves were added to is unchanged: no curves, the same items.
    EXPECT_TRUE(block.Curves().empty());
    EXPECT_EQ(block.Faces(), facesBefore);
    EXPECT_EQ(block.Edges(), edgesBefore);
    EXPECT_EQ(block.ItemsOfFeature(1).size(), itemsBefore.size());
    EXPECT_TRUE(block.ItemsOfFeature(2).empty());
    EXPECT_EQ(withCurves.ItemsOfFeature(2).size(), 2u);

    // A cut after the curves names its faces and edges as one straight after the block does.
    g::ExtrudeOp cut;
    cut.featureId = 3;
    cut.section = {geomtest::PlaneY(10), {geomtest::CircleEntity(1, 20, 10, 3)}};
    cut.cut = true;
    cut.flip = true;
    cut.side1 = {g::DepthType::ThroughAll};
    g::IdTable ids2 = ids;
    g::Shape afterCurves, afterBlock;
    ASSERT_TRUE(g::Extrude(withCurves, cut, ids, afterCurves).ok);
    ASSERT_TRUE(g::Extrude(block, cut, ids2, afterBlock).ok);
    EXPECT_EQ(afterCurves.Faces(), afterBlock.Faces());
    EXPECT_EQ(afterCurves.Edges(), afterBlock.Edges());
    EXPECT_NE(afterCurves.impl_->facts, withCurves.impl_->facts);
}

}  // namespace
