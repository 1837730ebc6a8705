// A stored state that this process did not write is read back through a child process: a record of the
// file's own, made in another process, comes back whole, and one sealed as well as ours whose B-rep bytes
// send the kernel's reader away (it asks for many gigabytes and goes on filling them) is broken.
#include <string>

#include <gtest/gtest.h>

#include "platform/simhost/geom/geom.h"
#include "tests/support/files.h"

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

}  // namespace
