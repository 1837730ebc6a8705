/*
 * Checks how the path of the loaded module leads to a deployment root, and how switch files and
 * token files are found below that root. The fixture builds plugin/bin in a temporary folder and
 * overrides the simulated module file name; module folder, root and control paths all follow from
 * that one string. Setting the override again in mid-test therefore redirects the lookups that
 * come after it.
 */
#include "common/deployment_root.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/win32/win32.h"
#include "platform/win32/win32_sim.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class DeploymentRootTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.Dir().empty());
        fs::create_directories(dir_ / "plugin" / "bin");
        win32sim::SetModuleFileNameOverride((dir_ / "plugin" / "bin" / "quorvane.so").string());
    }
    // Without this reset the override would reach tests that run later, among them the one that
    // expects the folder of the running program.
    void TearDown() override { win32sim::SetModuleFileNameOverride(""); }
    void Write(const fs::path& p, const std::string& content) { testsupport::WriteText(p.string(), content); }
    fs::path Root() const { return dir_ / "plugin"; }
    TempFolder folder_{"deployment_root_test"};
    // Members are initialised in order of declaration, so folder_ has to stay above dir_, which
    // reads it.
    fs::path dir_ = folder_.Dir();
};

}  // namespace

TEST(DeploymentRootRuleTest, BinFolderGivesItsParent) {
    // Only a last component that is exactly bin, in any case and after either kind of separator,
    // is cut off: BIN goes, binary and bin2 stay. A bare bin has no parent to give, so it comes
    // back unchanged.
    const struct {
        const char* moduleDir;
        const char* root;
    } cases[] = {{"D:\\apps\\plugin\\bin", "D:\\apps\\plugin"},
                 {"D:\\apps\\plugin\\BIN", "D:\\apps\\plugin"},
                 {"D:\\apps\\plugin\\binary", "D:\\apps\\plugin\\binary"},
                 {"D:\\apps\\bin2", "D:\\apps\\bin2"},
                 {"C:\\bin", "C:"},
                 {"/opt/q/Bin", "/opt/q"},
                 {"bin", "bin"},
                 {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(c.root, DeploymentRootOfModuleDir(c.moduleDir)) << c.moduleDir;
}

TEST(DeploymentRootModuleTest, RealModuleFolderIsTheFolderOfThisProgram) {
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    if (exe.string().size() >= 260) GTEST_SKIP() << "build folder path too long for a 260-byte module path";
    EXPECT_EQ(exe.parent_path().string(), GetPluginModuleDir());
}

TEST_F(DeploymentRootTest, ModulePathsThatDoNotFitGiveAnEmptyRoot) {
    EXPECT_EQ((dir_ / "plugin" / "bin").string(), GetPluginModuleDir());
    EXPECT_EQ(Root().string(), GetDeploymentRoot());
    // Three bytes of drive prefix and 250 letters make 253, so \x.dll brings the path to 259 bytes
    // and \xy.dll to 260. With its terminator the first just fills a 260-byte buffer.
    const std::string folder = "D:\\" + std::string(250, 'p');
    win32sim::SetModuleFileNameOverride(folder + "\\x.dll");  // 258 bytes: fits
    EXPECT_EQ(folder, GetPluginModuleDir());
    win32sim::SetModuleFileNameOverride(folder + "\\xy.dll");  // 259 bytes + terminator: does not fit
    EXPECT_EQ("", GetPluginModuleDir());
    EXPECT_EQ("", GetDeploymentRoot());
    win32sim::SetModuleFileNameOverride("x.dll");  // no separator
    EXPECT_EQ("", GetPluginModuleDir());
}

TEST_F(DeploymentRootTest, PresenceSwitchIsTestedAnewEachTime) {
    const fs::path file = Root() / "zelto_no_offplane_tilt.txt";
    EXPECT_EQ(Root().string() + "\\zelto_no_offplane_tilt.txt",
              ControlFilePath("zelto_no_offplane_tilt.txt", ControlPathForm::DriveRootWhenEmpty));
    for (ControlPathForm form : {ControlPathForm::DriveRootWhenEmpty, ControlPathForm::CurrentDirWhenEmpty}) {
        EXPECT_FALSE(ControlFile("zelto_no_offplane_tilt.txt", form));
        // An empty file is enough, as presence alone turns the switch on. Removing it must show at
        // the very next call, so an answer may not be cached.
        Write(file, "");
        EXPECT_TRUE(ControlFile("zelto_no_offplane_tilt.txt", form));
        fs::remove(file);
        EXPECT_FALSE(ControlFile("zelto_no_offplane_tilt.txt", form));
    }
    fs::create_directory(Root() / "zelto_no_skconstr.txt");
    EXPECT_FALSE(ControlFile("zelto_no_skconstr.txt", ControlPathForm::CurrentDirWhenEmpty));
    // Held by someone who denies reading: off.
    Write(file, "x");
    FILE* held = _fsopen(file.string().c_str(), "r+", _SH_DENYRW);
    ASSERT_NE(nullptr, held);
    EXPECT_FALSE(ControlFile("zelto_no_offplane_tilt.txt", ControlPathForm::DriveRootWhenEmpty));
    std::fclose(held);
    EXPECT_TRUE(ControlFile("zelto_no_offplane_tilt.txt", ControlPathForm::DriveRootWhenEmpty));
}

TEST_F(DeploymentRootTest, EmptyRootLooksInTheCurrentFolderForFormB) {
    // A module name without a separator has no folder, which empties the root and lets the two
    // forms differ: one gives the bare name, the other puts a backslash before it.
    win32sim::SetModuleFileNameOverride("x.dll");
    EXPECT_EQ("zelto_dump_secconstr.txt",
              ControlFilePath("zelto_dump_secconstr.txt", ControlPathForm::CurrentDirWhenEmpty));
    EXPECT_EQ("\\zelto_no_secmap_ortho.txt",
              ControlFilePath("zelto_no_secmap_ortho.txt", ControlPathForm::DriveRootWhenEmpty));
    char old[4096];
    ASSERT_NE(nullptr, getcwd(old, sizeof(old)));
    ASSERT_EQ(0, chdir(dir_.c_str()));
    Write(dir_ / "zelto_dump_secconstr.txt", "");
    Write(dir_ / "zelto_rev_tree_skip.txt", "Round1");
    // Both results are taken while dir_ is the working directory and judged after the change back,
    // since that directory belongs to the whole process.
    const bool on = ControlFile("zelto_dump_secconstr.txt", ControlPathForm::CurrentDirWhenEmpty);
    const std::string tokens = ReadControlTokens("zelto_rev_tree_skip.txt");
    ASSERT_EQ(0, chdir(old));
    EXPECT_TRUE(on);
    EXPECT_EQ("round1", tokens);
}

TEST_F(DeploymentRootTest, TokenFilesDropBlanksAndLowerCase) {
    // Blanks, tabs and line ends are dropped and only commas separate, so names on two lines fuse
    // into one token. Two commas in a row leave an empty token that can be found, while an empty
    // text holds no token at all. Lookups ignore case but match whole tokens.
    const struct {
        const char* content;
        const char* normalized;
        std::vector<const char*> present;
        std::vector<const char*> absent;
    } cases[] = {
        {"SecFrameCol , nocenterline", "secframecol,nocenterline", {"secframecol", "NoCenterLine"}, {"secframe", ""}},
        {"secframecol\r\nnocenterline\n",
         "secframecolnocenterline",
         {"secframecolnocenterline"},
         {"secframecol", "nocenterline"}},
        {"\t round1,,NOSECFRAME\t", "round1,,nosecframe", {"round1", "nosecframe", ""}, {"round"}},
        {"", "", {}, {"", "round1"}},
    };
    for (const auto& c : cases) {
        Write(Root() / "zelto_rev_tree_skip.txt", c.content);
        const std::string tokens = ReadControlTokens("zelto_rev_tree_skip.txt");
        EXPECT_EQ(c.normalized, tokens);
        for (const char* t : c.present) EXPECT_TRUE(ControlTokensContain(tokens, t)) << c.content << " / " << t;
        for (const char* t : c.absent) EXPECT_FALSE(ControlTokensContain(tokens, t)) << c.content << " / " << t;
    }
    fs::remove(Root() / "zelto_rev_tree_skip.txt");
    EXPECT_EQ("", ReadControlTokens("zelto_rev_tree_skip.txt"));
}
