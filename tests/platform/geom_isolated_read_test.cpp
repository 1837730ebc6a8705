// The reader's child process: what each way of ending in the child answers in the parent, and the shape it
// makes coming back whole.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <BRepGProp.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <GProp_GProps.hxx>
#include <Standard_Failure.hxx>
#include <Standard_OutOfMemory.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>

#include "platform/seh/seh.h"
#include "platform/simhost/geom/geom_internal.h"
#include "tests/support/under_sanitizer.h"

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
        {"no memory left", [](TopoDS_Shape&) -> g::Status { throw std::bad_alloc(); },
         "the file x cannot be read: its reader ran out of memory"},
        {"no memory left to the kernel", [](TopoDS_Shape&) -> g::Status { throw Standard_OutOfMemory("x"); },
         "the file x cannot be read: its reader ran out of memory"},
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

// Only what the reader decided about its input is kept for the key; an end that belongs to the moment is read
// again.
TEST(GeomIsolatedRead, OnlyTheReadersOwnVerdictIsKept) {
    const struct {
        const char* label;
        std::function<g::Status(TopoDS_Shape&)> read;
        std::chrono::milliseconds limit{0};
        bool kept = false;
    } cases[] = {
        {"not finished in time",
         [](TopoDS_Shape&) {
             for (;;) pause();
             return g::Status::Ok();
         },
         std::chrono::milliseconds(1)},
        {"killed from outside",
         [](TopoDS_Shape&) {
             raise(SIGKILL);
             return g::Status::Ok();
         }},
        {"ended without a hand-back",
         [](TopoDS_Shape&) {
             _exit(0);
             return g::Status::Ok();
         }},
        {"handed back no shape", [](TopoDS_Shape&) { return g::Status::Ok(); }},
        {"crashed",
         [](TopoDS_Shape&) {
             raise(SIGSEGV);
             return g::Status::Ok();
         },
         std::chrono::milliseconds(0), true},
        {"refused", [](TopoDS_Shape&) { return g::Status::Fail("no"); }, std::chrono::milliseconds(0), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string key = std::string("moment:") + c.label;
        const std::chrono::milliseconds before = g::SetImportTimeLimit(c.limit);
        TopoDS_Shape out;
        const g::Status first = g::ReadInChild("the file x", key, c.read, out);
        g::SetImportTimeLimit(before);
        ASSERT_FALSE(first.ok);
        const g::Status second = g::ReadInChild(
            "the file x", key,
            [](TopoDS_Shape& shape) {
                shape = BRepPrimAPI_MakeBox(4, 5, 6).Shape();
                return g::Status::Ok();
            },
            out);
        if (c.kept) {
            EXPECT_EQ(second.message, first.message);
        } else {
            EXPECT_TRUE(second.ok) << second.message;
            EXPECT_FALSE(out.IsNull());
        }
    }
}

// The child's address space is bounded in proportion to its input: a reader that asks for far more than any
// file of that size needs is refused the memory instead of taking the machine's.
TEST(GeomIsolatedRead, TheChildHasAMemoryLimitOfItsOwn) {
    if (QUORVANE_UNDER_SANITIZER) GTEST_SKIP() << "the sanitizers' shadow memory leaves no room for the bound";
    const auto reserve = [](std::size_t bytes) {
        return [bytes](TopoDS_Shape& shape) {
            void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (p == MAP_FAILED) return g::Status::Fail("no memory");
            shape = BRepPrimAPI_MakeBox(1, 1, 1).Shape();
            return g::Status::Ok();
        };
    };
    TopoDS_Shape out;
    EXPECT_EQ(g::ReadInChild("the file x", "", reserve(std::size_t{1} << 40), out, 1 << 20).message, "no memory");
    EXPECT_TRUE(g::ReadInChild("the file x", "", reserve(std::size_t{256} << 20), out, 1 << 20).ok);
}

// A child of the host's bounded work that brings in more input may grow by what a reader of that input needs.
TEST(GeomIsolatedRead, AWorkChildsMemoryGrowsWithTheInputItBringsIn) {
    if (QUORVANE_UNDER_SANITIZER) GTEST_SKIP() << "the sanitizers' shadow memory leaves no room for the bound";
    const auto work = [](std::uint64_t more) {
        return [more](std::string& handBack) {
            g::AllowWorkChildInput(more);
            void* p = mmap(nullptr, std::size_t{3} << 30, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            handBack = p == MAP_FAILED ? "no memory" : "mapped";
            return g::Status::Ok();
        };
    };
    for (const auto& [more, answer] :
         {std::pair<std::uint64_t, const char*>{0, "no memory"}, {std::uint64_t{96} << 20, "mapped"}}) {
        std::string handedBack;
        ASSERT_TRUE(g::RunInChild("the work", work(more), handedBack, 1 << 20).ok);
        EXPECT_EQ(handedBack, answer) << more;
    }
}

// The bound on one read follows the size of the file, unless it is set.
TEST(GeomIsolatedRead, TheTimeBoundFollowsTheFilesSize) {
    using std::chrono::seconds;
    EXPECT_LE(g::ImportTimeLimit(22 * 1024), seconds(15));
    EXPECT_GE(g::ImportTimeLimit(22 * 1024), seconds(5));
    EXPECT_GE(g::ImportTimeLimit(100 << 20), seconds(60));
    EXPECT_LE(g::ImportTimeLimit(100 << 20), seconds(600));
    const std::chrono::milliseconds before = g::SetImportTimeLimit(std::chrono::milliseconds(1500));
    EXPECT_EQ(g::ImportTimeLimit(100 << 20), std::chrono::milliseconds(1500));
    g::SetImportTimeLimit(before);
    EXPECT_GE(g::ImportTimeLimit(100 << 20), seconds(60));
}

// A stop of the host (its signal handler ends the waits) ends the wait for a reader at once, and every later one.
TEST(GeomIsolatedRead, AStopOfTheHostEndsTheWait) {
    EXPECT_EXIT(
        {
            signal(SIGUSR1, [](int) { g::EndImportWaits(); });
            g::SetImportTimeLimit(std::chrono::minutes(10));
            TopoDS_Shape out;
            const auto stopsTheHost = [](TopoDS_Shape&) {
                kill(getppid(), SIGUSR1);
                for (;;) pause();
                return g::Status::Ok();
            };
            const g::Status st = g::ReadInChild("the file x", "stop", stopsTheHost, out);
            const g::Status later = g::ReadInChild("the file x", "stop", stopsTheHost, out);
            const bool stopped = st.message.find("the host is stopping") != std::string::npos && !later.ok;
            std::fprintf(stderr, "%s\n", st.message.c_str());
            _exit(stopped ? 0 : 1);
        },
        testing::ExitedWithCode(0), "the file x cannot be read: its reader was ended, the host is stopping");
}

// A work that goes by steps in a bounded child: it may run past the bound as long as each step comes within it,
// up to twenty times the bound in all; what it hands back comes back whole, and a crash is a reader's crash.
TEST(GeomIsolatedRead, AWorkByStepsRunsWhileItsStepsComeWithinTheBound) {
    using Clock = std::chrono::steady_clock;
    // Steps every 10 ms for `stepping`, then nothing for `silent`; hands back "done".
    const auto work = [](std::chrono::milliseconds stepping, std::chrono::milliseconds silent) {
        return [stepping, silent](std::string& handBack) {
            const Clock::time_point start = Clock::now();
            while (Clock::now() - start < stepping) {
                g::NoteStep();
                usleep(10000);
            }
            const Clock::time_point quiet = Clock::now();
            while (Clock::now() - quiet < silent) usleep(10000);
            handBack = g::InWorkChild() ? "done" : "not in the child";
            return g::Status::Ok();
        };
    };
    using ms = std::chrono::milliseconds;
    const struct {
        const char* label;
        std::function<g::Status(std::string&)> work;
        std::string said;  // empty: Ok, handing back "done"
        ms allowed{0};     // what the child is allowed in all; zero for twenty times the bound
        std::string handedBack = "done";
    } cases[] = {
        {"steps for five times the bound", work(ms(500), ms(0)), ""},
        {"steps for longer than it is allowed in all", work(ms(500), ms(0)),
         "the work x cannot be read: its reader did not finish within 0.3 s", ms(300)},
        {"steps, allowed less than a step's bound", work(ms(0), ms(200)),
         "the work x cannot be read: its reader did not finish within 0.05 s", ms(50)},
        {"the kernel's memory ran out on the way",
         [](std::string& handBack) {
             const g::Status failed = g::KernelFailure(Standard_OutOfMemory("x"));
             handBack = !failed.ok && g::WorkChildRanOutOfMemory() ? "said" : "not said";
             return g::Status::Ok();
         },
         "", ms(0), "said"},
        {"steps, then none for longer than the bound", work(ms(200), ms(2000)),
         "the work x cannot be read: its reader did not finish a step within 0.1 s"},
        {"no step at all", work(ms(0), ms(2000)), "the work x cannot be read: its reader did not finish within 0.1 s"},
        {"steps beyond twenty times the bound", work(ms(4000), ms(0)),
         "the work x cannot be read: its reader did not finish within 2 s"},
        {"a fault",
         [](std::string&) {
             raise(SIGSEGV);
             return g::Status::Ok();
         },
         "the work x cannot be read: its reader crashed (signal 11"},
        {"its own failure", [](std::string&) { return g::Status::Fail("cannot do x"); }, "cannot do x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::chrono::milliseconds before = g::SetImportTimeLimit(ms(100));
        std::string handedBack;
        const g::Status st = g::RunInChild("the work x", c.work, handedBack, 0, c.allowed);
        g::SetImportTimeLimit(before);
        if (c.said.empty()) {
            EXPECT_TRUE(st.ok) << st.message;
            EXPECT_EQ(handedBack, c.handedBack);
        } else {
            EXPECT_FALSE(st.ok);
            EXPECT_EQ(st.message.compare(0, c.said.size(), c.said), 0) << st.message;
        }
    }
    EXPECT_FALSE(g::InWorkChild());
    EXPECT_FALSE(g::WorkChildRanOutOfMemory());
}

}  // namespace
