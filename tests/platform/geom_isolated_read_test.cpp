// The reader's child process: what each way of ending in the child answers in the parent, and the shape it
// makes coming back whole.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <BRepGProp.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <GProp_GProps.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>

#include "platform/seh/seh.h"
#include "platform/simhost/geom/geom_internal.h"

namespace g = simhost::geom;

namespace {

TEST(GeomIsolatedRead, EachEndOfTheChildIsAnswered) {
    const struct {
        const char* label;
        std::function<g::Status(TopoDS_Shape&)> read;
        std::string said;
        std::chrono::milliseconds limit{0};  // the time bound; zero for the default
    } cases[] = {
        {"a fault",
         [](TopoDS_Shape&) {
             raise(SIGSEGV);
             return g::Status::Ok();
         },
         "the file x cannot be read: its reader crashed (signal 11"},
        {"an abort",
         [](TopoDS_Shape&) {
             abort();
             return g::Status::Ok();
         },
         "its reader crashed (signal 6"},
        {"a loop that ignores SIGTERM",
         [](TopoDS_Shape&) {
             signal(SIGTERM, SIG_IGN);
             for (;;) pause();
             return g::Status::Ok();
         },
         "the file x cannot be read: its reader did not finish within 0.5 s", std::chrono::milliseconds(500)},
        {"an exit of its own",
         [](TopoDS_Shape&) {
             _exit(7);
             return g::Status::Ok();
         },
         "its reader stopped with exit code 7"},
        {"the reader's refusal", [](TopoDS_Shape&) { return g::Status::Fail("cannot read x"); }, "cannot read x"},
        {"a kernel exception", [](TopoDS_Shape&) -> g::Status { throw Standard_Failure("no such entity"); },
         "the file x cannot be read: kernel failure: no such entity"},
        {"another exception", [](TopoDS_Shape&) -> g::Status { throw std::runtime_error("x"); },
         "its reader stopped with exit code 4"},
        {"no shape", [](TopoDS_Shape&) { return g::Status::Ok(); }, "its reader handed back a damaged shape"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::chrono::milliseconds before = g::SetImportTimeLimit(c.limit);
        TopoDS_Shape out;
        const g::Status st = g::ReadInChild("the file x", "", c.read, out);
        g::SetImportTimeLimit(before);
        EXPECT_FALSE(st.ok);
        EXPECT_NE(st.message.find(c.said), std::string::npos) << st.message;
        EXPECT_TRUE(out.IsNull());
    }
}

// A fault in the child is not the parent's: a guard around the read in the parent sees a normal return.
TEST(GeomIsolatedRead, AGuardOfTheParentDoesNotCatchTheChildsFault) {
    struct Call {
        g::Status st;
    } call;
    const DWORD code = seh::TryExcept(
        [](void* context) {
            TopoDS_Shape out;
            static_cast<Call*>(context)->st = g::ReadInChild(
                "the file x", "",
                [](TopoDS_Shape&) {
                    raise(SIGSEGV);
                    return g::Status::Ok();
                },
                out);
        },
        &call, [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; });
    EXPECT_EQ(code, 0u);
    EXPECT_NE(call.st.message.find("its reader crashed (signal 11"), std::string::npos) << call.st.message;
}

TEST(GeomIsolatedRead, TheShapeComesBackWhole) {
    TopoDS_Shape out;
    const g::Status st = g::ReadInChild(
        "the file x", "",
        [](TopoDS_Shape& shape) {
            shape = BRepPrimAPI_MakeBox(gp_Pnt(1, 2, 3), 4, 5, 6).Shape();
            return g::Status::Ok();
        },
        out);
    ASSERT_TRUE(st.ok) << st.message;
    GProp_GProps props;
    BRepGProp::VolumeProperties(out, props);
    EXPECT_NEAR(props.Mass(), 120, 1e-9);
    EXPECT_NEAR(props.CentreOfMass().X(), 3, 1e-9);
    TopTools_IndexedMapOfShape faces, edges;
    TopExp::MapShapes(out, TopAbs_FACE, faces);
    TopExp::MapShapes(out, TopAbs_EDGE, edges);
    EXPECT_EQ(faces.Extent(), 6);
    EXPECT_EQ(edges.Extent(), 12);  // shared between faces as they were, not one per face
}

// A key answers as its first read did, without a child: the same shape as a copy of its own, or the same failure.
TEST(GeomIsolatedRead, AKeyAnswersAsItsFirstRead) {
    TopoDS_Shape first, second;
    ASSERT_TRUE(g::ReadInChild(
                    "the file x", "box",
                    [](TopoDS_Shape& shape) {
                        shape = BRepPrimAPI_MakeBox(4, 5, 6).Shape();
                        return g::Status::Ok();
                    },
                    first)
                    .ok);
    const auto crash = [](TopoDS_Shape&) {
        raise(SIGSEGV);
        return g::Status::Ok();
    };
    ASSERT_TRUE(g::ReadInChild("the file x", "box", crash, second).ok);
    GProp_GProps props;
    BRepGProp::VolumeProperties(second, props);
    EXPECT_NEAR(props.Mass(), 120, 1e-9);
    EXPECT_NE(first.TShape(), second.TShape());
    EXPECT_FALSE(g::ReadInChild("the file x", "another box", crash, second).ok);

    EXPECT_EQ(g::ReadInChild(
                  "the file y", "refused", [](TopoDS_Shape&) { return g::Status::Fail("no"); }, first)
                  .message,
              "no");
    EXPECT_EQ(g::ReadInChild(
                  "the file y", "refused", [](TopoDS_Shape&) { return g::Status::Ok(); }, first)
                  .message,
              "no");
}

}  // namespace
