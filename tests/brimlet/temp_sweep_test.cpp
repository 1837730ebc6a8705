// The sweep of a build's by-products in its output folder.
#include "brimlet/core/temp_sweep.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/replace_file.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a folder of its own, where files are made by name and the sweep's effect is read
// back as a list.
class TempSweepTest : public ::testing::Test {
protected:
    // Stops the test when the folder could not be made. With an empty dir_, Touch would write to
    // the root of the file system.
    void SetUp() override { ASSERT_FALSE(folder_.Dir().empty()); }

    // The folder part of `relative` has to exist already: ofstream does not create folders, and
    // its failure is not reported here.
    void Touch(const std::string& relative) { std::ofstream(dir_ + "/" + relative) << "x"; }

    // Goes through subfolders and lists the folders themselves too, as paths relative to dir_.
    // Sorting is needed because directory iteration has no fixed order.
    std::vector<std::string> Remaining() {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir_))
            names.push_back(fs::relative(e.path(), dir_).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempFolder folder_{"quorvane_sweep"};
    // Initialised from folder_, so it has to stay declared after it: members are initialised in
    // the order of declaration.
    std::string dir_ = folder_.Dir();
};

// The names are chosen at the borders of the patterns, so that widening or narrowing one of them
// moves a name from one list to the other.
TEST_F(TempSweepTest, DeletesExactlyTheByProductFilesOfTheFolder) {
    // Shows that the variable part of a name may be empty ("__out.log", "zelto_flush_.prt"), that
    // a version number may follow a log or a zeltotmp part, and that case does not matter.
    const std::vector<std::string> swept = {
        "a__out.log", "trail__out.log.1",        "__out.log",          "zelto_flush_1.prt", "zelto_flush_.prt",
        "zeltotmp",   "zeltotmp_f2l_n1_1.prt.3", "ZELTOTMP_UPPER.PRT", "zeltotmp__out.log",  // matches two patterns,
                                                                                             // goes once
    };
    // Each of these misses a pattern by little: a prefix before "zeltotmp", a version number after
    // a flush part, a missing underscore, or a name one letter short.
    const std::vector<std::string> kept = {
        "part.prt", "my_zeltotmp.prt", "zelto_flush_1.prt.2", "zelto_flush.prt", "out.log", "a_out.log", "zeltotm",
    };
    for (const std::string& n : swept) Touch(n);
    for (const std::string& n : kept) Touch(n);
    // A folder whose name matches is left alone, and so is what lies in it, although the inner
    // file would match as well. The sweep takes files of one level.
    fs::create_directory(dir_ + "/zeltotmp_folder");
    Touch("zeltotmp_folder/zeltotmp_inner.prt");
    fs::create_directory(dir_ + "/sub");
    Touch("sub/a__out.log");

    // The count has to equal the 9 names, so a file that fits two patterns must not be counted
    // twice.
    EXPECT_EQ(SweepTempFiles(dir_), static_cast<int32_t>(swept.size()));

    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {"sub", "sub/a__out.log", "zeltotmp_folder", "zeltotmp_folder/zeltotmp_inner.prt"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Remaining(), expected);

    // A second sweep finds nothing to do, which shows that the first one's count stood for files
    // that really went.
    EXPECT_EQ(SweepTempFiles(dir_), 0);
}

TEST_F(TempSweepTest, BackslashFolderAndMissingFoldersDeleteNothingElse) {
    Touch("zeltotmp_a.prt");
    std::string windowsStyle = dir_;
    std::replace(windowsStyle.begin(), windowsStyle.end(), '/', '\\');
    // The folder is accepted with Windows separators, and the file in it is found and deleted.
    EXPECT_EQ(SweepTempFiles(windowsStyle), 1);
    EXPECT_EQ(SweepTempFiles(""), 0);
    EXPECT_EQ(SweepTempFiles(dir_ + "/no_such_folder"), 0);
    // These two bytes are not valid UTF-8. The sweep has to return 0 for such a path and must not
    // throw.
    EXPECT_EQ(SweepTempFiles(std::string("\xff\xfe")), 0);
}

// The names in the linked folder fit the sweep's patterns on purpose: a deletion that followed one
// of the links would show as a missing file.
TEST_F(TempSweepTest, ALinkIsRemovedAsALinkAndNothingIsDeletedThroughOne) {
    TempFolder elsewhere("quorvane_elsewhere");
    // Already in sorted order, because the list is compared with a sorted listing at the end; '1'
    // sorts before '_'.
    const std::vector<std::string> theirs = {"zelto_flush_2147483000_1.prt", "zeltotmp1.prt", "zeltotmp_target.prt"};
    for (const std::string& name : theirs) elsewhere.Write(name, "another program's");
    // The flush folder of the temporary folder, and entries of the output folder, are links to that folder.
    fs::create_directories(dir_ + "/tmp");
    fs::create_directory_symlink(elsewhere.Dir(), dir_ + "/tmp/zelto_flush");
    // Points the temporary folder into the test's own, so the sweep meets the zelto_flush link
    // made above and not the machine's real temporary files.
    const ScopedEnv tmp("TMP", (dir_ + "/tmp").c_str());
    fs::create_directories(dir_ + "/out");
    fs::create_symlink(elsewhere.Path() + "zeltotmp_target.prt", dir_ + "/out/zeltotmp_link.prt");
    fs::create_directory_symlink(elsewhere.Dir(), dir_ + "/out/zeltotmp_folder");

    EXPECT_EQ(SweepLeftoversBeforeBuild(dir_ + "/out"), 1);  // the link to a file, as a link
    // symlink_status looks at the link itself. A plain exists() would follow it and answer for the
    // target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ + "/out/zeltotmp_link.prt")));
    EXPECT_TRUE(fs::is_symlink(dir_ + "/out/zeltotmp_folder"));
    EXPECT_TRUE(fs::is_symlink(dir_ + "/tmp/zelto_flush"));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(elsewhere.Dir())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, theirs);
}

// A link on the way to the build's own folder must not stop the sweep, unlike a link found inside
// that folder. The same files are laid out twice, once behind a linked folder and once below one.
TEST_F(TempSweepTest, TheByProductsGoFromTheFolderABuildWritesIntoHoweverALinkLeadsThere) {
    // The build's folder is a link, or the folder holding it is: the engine's own by-products go from it, one
    // level; what ended runs left there, and everything below it, stays.
    const std::string ended = std::string(filewrite::kPendingMark) + "2147483000.1";
    const std::vector<std::string> byProducts = {"zeltotmp_f2l_a_1.prt", "zelto_flush_2147483000_1.prt",
                                                 "bolt__out.log"};
    const std::vector<std::string> kept = {"block.prt",   "block.prt.1",     "dead.prt",
                                           "dead.~claim", "old.stp" + ended, "sub/zeltotmp_inner.prt"};  // sorted
    struct Case {
        const char* label;
        const char* linked;  // the link, relative to the test's folder
        const char* folder;  // the build's folder, relative to the test's folder
        const char* within;  // the build's folder in the link's target
    } cases[] = {{"the folder itself", "out", "out", ""},
                 {"the folder holding it", "gen", "gen/20260114", "20260114/"}};
    // Keeps the part of the sweep that looks at the temporary folder inside the test's folder, so
    // the machine's files cannot change the count.
    const ScopedEnv tmp("TMP", (dir_ + "/tmp").c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new target for each case, so nothing left by the first can be counted in the second.
        TempFolder elsewhere("quorvane_elsewhere");
        for (const std::string& name : byProducts) elsewhere.Write(c.within + name, "a by-product");
        for (const std::string& name : kept) elsewhere.Write(c.within + name, "another program's");
        const std::string target = elsewhere.Path() + c.within;
        fs::create_directory_symlink(elsewhere.Dir(), dir_ + "/" + c.linked);
        // Counts the three by-products. The files of `kept` are outside the count even where their
        // names look temporary, as sub/zeltotmp_inner.prt does one level down.
        EXPECT_EQ(SweepLeftoversBeforeBuild(dir_ + "/" + c.folder), static_cast<int32_t>(byProducts.size()));
        // Read through the real folder and not through the link, and with subfolders, so that a
        // loss below the first level would be seen.
        std::vector<std::string> left;
        for (const auto& e : fs::recursive_directory_iterator(target))
            if (!e.is_directory()) left.push_back(fs::relative(e.path(), target).string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, kept);
        // Removes the link; its target is left to `elsewhere`.
        fs::remove(dir_ + "/" + c.linked);
    }
}

// In both cases the claim itself goes. What was written under the claimed name goes with it when
// it is just the part file; when a numbered version lies beside it, both files stay.
TEST_F(TempSweepTest, TheSweepBeforeABuildTakesAnEndedRunsClaimWithWhatItCopiedUnderTheNameOrLeavesBoth) {
    const ScopedEnv tmp("TMP", (dir_ + "/tmp").c_str());
    const std::string claim = std::string("block") + filewrite::kClaimMark;
    struct Case {
        const char* label;
        std::vector<std::string> made;  // written under the claimed name by a run that ended
        std::vector<std::string> left;  // afterwards, every file
    } cases[] = {
        {"its template copy", {"block.prt"}, {}},
        {"beside a saved version", {"block.prt", "block.prt.1"}, {"block.prt", "block.prt.1"}},
    };
    // Each case works in its own folder, out0 and out1, so the claims on "block" do not meet.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.label);
        const std::string out = dir_ + "/out" + std::to_string(i);
        fs::create_directories(out);
        // The claim has to come from a process that has ended, and the test's own is still
        // running. A child makes the claim and the files, then ends.
        const pid_t child = fork();
        if (child == 0) {
            // Ends as a killed run ends: its claim and its files stay.
            bool ok = filewrite::ClaimName(out + "/block");
            std::string error;
            // Stops at the first failure; the exit status then reports it to the parent, since a
            // failed expectation in the child would not reach the test's result.
            for (const std::string& file : c.made)
                ok = ok && filewrite::WriteBytesReplacing(out + "/" + file, "a model", &error);
            // _exit runs no destructors and no exit handlers. An ordinary exit could clear up the
            // claim or run the test program's own shutdown a second time.
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        // Waits until the child has ended and is reaped; before that its claim could still count
        // as a running one.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // Makes sure there is a claim to sweep. Otherwise the empty folder expected in the first
        // case could come from a claim that was not written.
        ASSERT_TRUE(fs::exists(out + "/" + claim));
        SweepLeftoversBeforeBuild(out);
        // Lists whatever is in the folder, so a claim left behind would also break the comparison.
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(out)) left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.left);
    }
}

}  // namespace
