// STEP and IGES files damaged by one byte, on which the kernel's readers crash or never finish: each import is
// refused with a message naming the file, this process lives on, and an undamaged file imports after them.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/simhost/geom/geom.h"
#include "tests/platform/geom_test_support.h"
#include "tests/support/temp_folder.h"

namespace g = simhost::geom;

namespace {

// Restores the import's time bound when the test ends.
class ImportTimeLimit {
public:
    explicit ImportTimeLimit(std::chrono::milliseconds limit) : before_(g::SetImportTimeLimit(limit)) {}
    ~ImportTimeLimit() { g::SetImportTimeLimit(before_); }

private:
    std::chrono::milliseconds before_;
};

TEST(GeomImportDamage, EachDamagedFileIsRefusedAndAnUndamagedOneImportsAfter) {
    const struct {
        const char* file;
        g::FileKind kind;
        const char* said;                    // in the refusal, besides the file's path
        std::chrono::milliseconds limit{0};  // the import's time bound; zero for the default
    } cases[] = {
        // A direction whose closing parenthesis is gone: the transfer meets a null direction.
        {"step_direction_unclosed.stp", g::FileKind::Step, "its reader crashed"},
        // A vector whose direction is an entity that is not there.
        {"block_reference_to_nothing.stp", g::FileKind::Step, "cannot be read"},
        // A point of an entity type that does not exist.
        {"block_entity_misnamed.stp", g::FileKind::Step, "cannot be read"},
        // A directory entry whose parameter pointer holds a letter.
        {"block_directory_pointer.igs", g::FileKind::Iges, "cannot be read"},
        // A directory the reader goes round for good: stopped at the bound.
        {"iges_endless_read.igs", g::FileKind::Iges, "did not finish within 2 s", std::chrono::seconds(2)},
    };
    g::IdTable ids;
    g::Shape block;
    ASSERT_TRUE(g::Extrude(g::Shape{}, geomtest::BlockOp(), ids, block).ok);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = std::string(QUORVANE_FIXTURES) + "/exchange/" + c.file;
        const ImportTimeLimit bound(c.limit);
        g::Shape out = block;
        const g::Status st = g::Import(block, 7, path, c.kind, ids, out);
        EXPECT_FALSE(st.ok);
        EXPECT_NE(st.message.find(path), std::string::npos) << st.message;
        EXPECT_NE(st.message.find(c.said), std::string::npos) << st.message;
        EXPECT_EQ(out.Faces(), block.Faces());
    }

    TempFolder folder("geom_import_damage");
    ASSERT_FALSE(folder.Dir().empty());
    for (g::FileKind kind : {g::FileKind::Step, g::FileKind::Iges}) {
        const std::string path = folder.Dir() + (kind == g::FileKind::Step ? "/block.stp" : "/block.igs");
        ASSERT_TRUE((kind == g::FileKind::Step ? block.WriteStep(path, g::LengthUnit::Millimetre, "block")
                                               : block.WriteIges(path, g::LengthUnit::Millimetre))
                        .ok);
        g::IdTable ids2;
        g::Shape back;
        const g::Status st = g::Import(g::Shape{}, 7, path, kind, ids2, back);
        ASSERT_TRUE(st.ok) << st.message;
        g::MassProps m;
        ASSERT_TRUE(back.MassProperties(m).ok);
        EXPECT_NEAR(m.volume, 40 * 20 * 10, 1e-6 * 8000);
        EXPECT_EQ(back.Faces().size(), 6u);
        // Imported twice into one part: two blocks of faces of their own.
        g::Shape twice;
        ASSERT_TRUE(g::Import(back, 8, path, kind, ids2, twice).ok);
        EXPECT_EQ(twice.Faces().size(), 12u);
        ASSERT_TRUE(twice.MassProperties(m).ok);
        EXPECT_NEAR(m.volume, 2 * 40 * 20 * 10, 1e-6 * 16000);
    }
    // The same path holding other contents is read again.
    const std::string path = folder.Dir() + "/block.stp";
    std::filesystem::copy_file(std::string(QUORVANE_FIXTURES) + "/exchange/step_direction_unclosed.stp", path,
                               std::filesystem::copy_options::overwrite_existing);
    g::IdTable ids2;
    g::Shape back;
    EXPECT_FALSE(g::Import(g::Shape{}, 7, path, g::FileKind::Step, ids2, back).ok);
}

// A read stopped by its time bound is not the file's answer: with the bound back, the same file imports. The
// reader's reason is in the host's log.
TEST(GeomImportDamage, AReadStoppedByItsBoundIsReadAgain) {
    TempFolder folder("geom_import_late");
    ASSERT_FALSE(folder.Dir().empty());
    g::IdTable ids;
    g::Shape block;
    ASSERT_TRUE(g::Extrude(g::Shape{}, geomtest::BlockOp(), ids, block).ok);
    const std::string path = folder.Dir() + "/late.stp";
    ASSERT_TRUE(block.WriteStep(path, g::LengthUnit::Millimetre, "late").ok);
    g::Shape out;
    {
        const ImportTimeLimit bound(std::chrono::milliseconds(1));
        testing::internal::CaptureStderr();
        const g::Status st = g::Import(g::Shape{}, 7, path, g::FileKind::Step, ids, out);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_FALSE(st.ok);
        EXPECT_NE(log.find(path + " cannot be read: its reader did not finish within 0.001 s"), std::string::npos)
            << log;
    }
    const g::Status st = g::Import(g::Shape{}, 7, path, g::FileKind::Step, ids, out);
    ASSERT_TRUE(st.ok) << st.message;
    EXPECT_EQ(out.Faces().size(), 6u);
}

// What is not a regular file is not read: a device, a pipe or a folder is refused before any reader starts.
TEST(GeomImportDamage, WhatIsNotARegularFileIsRefusedAtOnce) {
    TempFolder folder("geom_import_special");
    ASSERT_FALSE(folder.Dir().empty());
    const std::string pipe = folder.Dir() + "/pipe.stp";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Were any of them read, the read would end only at this bound.
    const ImportTimeLimit bound(std::chrono::seconds(2));
    for (const std::string& path : {std::string("/dev/zero"), pipe, folder.Dir()}) {
        SCOPED_TRACE(path);
        g::IdTable ids;
        g::Shape out;
        const g::Status st = g::Import(g::Shape{}, 7, path, g::FileKind::Step, ids, out);
        EXPECT_FALSE(st.ok);
        EXPECT_EQ(st.message, "the STEP file " + path + " cannot be read: it is not a regular file");
    }
}

}  // namespace
