// Files that replace their target in one step.
#include "platform/win32/replace_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(ReplaceFile, NewBytesReplaceTheOldAndNothingStaysBeside) {
    TempFolder folder("quorvane-replace");
    const std::string target = folder.Write("model.prt.1", "old");
    std::string error;
    ASSERT_TRUE(filewrite::WriteBytesReplacing(target, "new bytes", &error)) << error;
    EXPECT_EQ(testsupport::ReadText(target), "new bytes");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Dir()), fs::directory_iterator()), 1);
}

TEST(ReplaceFile, AFailedWriteKeepsTheOldFileAndSaysWhyAndWhere) {
    TempFolder folder("quorvane-replace");
    const std::string target = folder.Write("keep.stp", "old");
    std::string error;
    // The writer fails half-way, after leaving some bytes.
    EXPECT_FALSE(filewrite::WriteReplacing(
        target,
        [](const std::string& temp, std::string*) {
            std::ofstream(temp) << "half";
            errno = ENOSPC;
            return false;
        },
        &error));
    EXPECT_EQ(testsupport::ReadText(target), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Dir()), fs::directory_iterator()), 1);
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    EXPECT_NE(error.find(target), std::string::npos) << error;

    // A folder that is a regular file cannot take a file, even for a privileged user.
    const std::string notAFolder = folder.Write("plain", "x");
    EXPECT_FALSE(filewrite::WriteBytesReplacing(notAFolder + "/model.prt.1", "bytes", &error));
    EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
    EXPECT_NE(error.find(notAFolder + "/model.prt.1"), std::string::npos) << error;

    // An empty result never takes a file's place.
    EXPECT_FALSE(filewrite::WriteBytesReplacing(target, "", &error));
    EXPECT_EQ(testsupport::ReadText(target), "old");
}

TEST(ReplaceFile, OnlyFilesOfEndedProcessesAreSwept) {
    TempFolder folder("quorvane-replace");
    const std::string mark = filewrite::kPendingMark;
    folder.Write("a.prt.1" + mark + "2147483000.1", "left by a killed run");
    folder.Write("b.prt.1" + mark + std::to_string(getpid()) + ".1", "being written now");
    folder.Write("c.prt.1", "a model");
    EXPECT_EQ(filewrite::SweepAbandonedWrites(folder.Dir()), 1);
    EXPECT_FALSE(fs::exists(folder.Dir() + "/a.prt.1" + mark + "2147483000.1"));
    EXPECT_TRUE(fs::exists(folder.Dir() + "/b.prt.1" + mark + std::to_string(getpid()) + ".1"));
    EXPECT_TRUE(fs::exists(folder.Dir() + "/c.prt.1"));
}

}  // namespace
