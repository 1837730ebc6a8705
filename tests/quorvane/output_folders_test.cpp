/*
 * Checks where output goes and what models are called there: the choice of root folder, turning
 * text into a usable model name, picking a name not yet taken, and saving a model into a folder.
 * The fixture points the application-data folder into a temporary directory and fixes the clock at
 * 10:20:30 on 14 January 2026, from which the dated folder and the "_102030" suffix in the
 * expected values come. Names chosen by UniqueModelName stay claimed until ReleaseModelNames, so
 * tests release them before expecting the same name again.
 */
#include "quorvane/output_folders.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/simhost/simhost.h"
#include "platform/toolkit/pro_toolkit.h"
#include "platform/win32/win32.h"
#include "platform/win32/win32_sim.h"
#include "platform/win32/win_shell_folders.h"
#include "quorvane/plugin_log.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace ondrel;

namespace {

// Converts UTF-8 to UTF-16 in two calls: the first, without a buffer, returns the length needed
// and the second fills it. The byte count is passed explicitly, so no terminator is counted in the
// result.
std::u16string W(const std::string& s) {
    std::u16string out;
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    out.resize(static_cast<std::size_t>(n));
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &out[0], n);
    return out;
}

void SetEnv(const char16_t* name, const std::string& value) { SetEnvironmentVariableW(name, W(value).c_str()); }
// A null value deletes the variable instead of setting it to an empty one.
void UnsetEnv(const char16_t* name) { SetEnvironmentVariableW(name, nullptr); }

// The local path a returned Windows-style path names here.
fs::path Native(std::string p) {
    for (char& c : p) {
        if (c == '\\') c = '/';
    }
    return fs::path(p);
}

// The name is what matters to the tests; the single byte just makes the file exist. The parent
// folder has to be there already, since a failed open is not reported.
void Touch(const fs::path& p) { std::ofstream(p) << "x"; }

class OutputFolders : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.Dir().empty());
        simhost::Start();
        UnsetEnv(u"ONDREL_WORK_DIR");
        SetEnv(u"LOCALAPPDATA", (dir_ / "appdata").string());
        fs::create_directories(dir_ / "appdata");
        win32sim::SetDesktopFolder("");
        // Expected values in the tests depend on this instant: "20260114" for the day's folder and
        // "102030" for the time suffix.
        win32sim::SetVirtualClock(win32sim::VirtualLocalToUnixSeconds(2026, 1, 14, 10, 20, 30) * 1000, 0);
    }
    void TearDown() override {
        simhost::ResetSession();
        UnsetEnv(u"ONDREL_WORK_DIR");
        UnsetEnv(u"LOCALAPPDATA");
        win32sim::UseDefaultDesktopFolder();
        win32sim::UseRealClock();
        LoggerUnload();
    }
    // A part in the session named `name`, saved in the folder `where`.
    ProMdl MakePart(const std::string& name, const fs::path& where) {
        // Copies a template part under the new name after moving the host into `where`, and leaves
        // the host's current folder there. Failures are EXPECTs because a function that returns a
        // value cannot use ASSERT, so the callers check the result for null.
        std::string templates = simhost::InstallTemplates((dir_ / "host").string());
        ProMdl tmpl = nullptr;
        EXPECT_EQ(ProMdlnameRetrieve(W(templates + "mmns_part_solid.prt").c_str(), PRO_MDLFILE_PART, &tmpl), 0);
        fs::create_directories(where);
        EXPECT_EQ(ProDirectoryChange(W(where.string()).c_str()), 0);
        ProMdl copy = nullptr;
        EXPECT_EQ(ProMdlnameCopy(tmpl, W(name).c_str(), &copy), 0);
        return copy;
    }
    TempFolder folder_{"quorvane-output"};
    // Has to stay below folder_: members are initialised in declaration order, and this one reads
    // the folder's path.
    fs::path dir_ = folder_.Dir();
};

TEST(ModelNames, MakeModelName) {
    const std::string forty(40, 'a');
    // The folder part and known endings are dropped, then unsuitable characters become
    // underscores: "C:\in\Bracket A.prt.3" loses its folder, ".3" and ".prt" and gives
    // "Bracket_A". "a.1.2.3.4.5" loses four endings and the dot that is left becomes an
    // underscore, giving "a_1". The emoji counts as two characters, so with the spaces on both
    // sides it gives four underscores. Input with nothing usable left falls back to "vrel_model".
    struct {
        std::string input;
        std::string name;
    } cases[] = {
        {"C:\\in\\Bracket A.prt.3", "Bracket_A"},
        {"零件-1.stp", "零件-1"},
        {"a.b.prt", "a_b"},
        {"x.step.json", "x"},
        {"model.PRT", "model"},
        {"Part.IGES", "Part"},
        {"a.1.2.3.4.5", "a_1"},
        {"name.txt", "name_txt"},
        {"__-abc", "abc"},
        {"...", "vrel_model"},
        {"   ", "vrel_model"},
        {"", "vrel_model"},
        {"dir/sub\\deep.asm", "deep"},
        {"../../etc/passwd", "passwd"},
        {"C:evil:name", "C_evil_name"},
        {"a*b?c<d>|e\"f", "a_b_c_d__e_f"},
        {forty, std::string(31, 'a')},
        {"\xff\xfe bad", "vrel_model"},
        {"emoji \xF0\x9F\x98\x80 x", "emoji____x"},
        // A name the engine's own files in an output folder start with loses the engine's prefix.
        {"zelto_flush_1_1", "flush_1_1"},
        {"ZELTOTMP3.prt", "TMP3"},
        {"__Zelto_Flush_2.json", "Flush_2"},
        {"zelto-flush", "zelto-flush"},
        {"zelto flush", "flush"},
        {"zeltotmp", "tmp"},
        {"zelto_part", "zelto_part"},
        {"my_zeltotmp", "my_zeltotmp"},
        {"bolt__out.log", "bolt__out_log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(MakeModelName(c.input), c.name);
        std::string why;
        // Ties the two functions together: a name made here must also pass the path check.
        EXPECT_TRUE(CheckModelNameForPath(MakeModelName(c.input), &why)) << why;
    }
}

TEST(ModelNames, CheckModelNameForPath) {
    // These are refused, not repaired. A single dot inside a name is accepted below, but two in a
    // row are not, and the reserved forms are caught in any letter case.
    const char* refused[] = {"",          "a/b",          "a\\b", "..", "x..y", "C:x",
                             "\\root",    "/root",        "a*",   "q?", "\xff", "zelto_flush_1_1",
                             "ZeltoTmp9", "bolt__OUT.log"};
    for (const char* name : refused) {
        std::string why;
        EXPECT_FALSE(CheckModelNameForPath(name, &why)) << name;
        EXPECT_NE(why.find("模型名"), std::string::npos) << name;
    }
    const char* accepted[] = {"part", "零件-1", "a.b", "vrel_model_2"};
    for (const char* name : accepted) {
        // Starts with old text to show that success clears the message.
        std::string why = "stale";
        EXPECT_TRUE(CheckModelNameForPath(name, &why)) << name;
        EXPECT_EQ(why, "");
    }
}

TEST(ModelNames, HostBuffersAreNeverCut) {
    ShellPath path;
    // 259 characters and the terminator fill the 260 places exactly; one more character is
    // refused, not cut short.
    EXPECT_TRUE(CopyToPathBuffer(std::u16string(259, u'p'), path));
    EXPECT_EQ(path[258], u'p');
    EXPECT_EQ(path[259], 0);
    EXPECT_FALSE(CopyToPathBuffer(std::u16string(260, u'p'), path));
    EXPECT_EQ(path[0], 0) << "a value that does not fit leaves the buffer empty";

    ShellModelName name;
    // The same boundary for the shorter model-name buffer: 179 characters fit and 180 do not.
    EXPECT_TRUE(CopyToModelNameBuffer(std::u16string(179, u'n'), name));
    EXPECT_FALSE(CopyToModelNameBuffer(std::u16string(180, u'n'), name));
    EXPECT_TRUE(CopyToModelNameBuffer(u"", name));
    EXPECT_EQ(name[0], 0);
}

TEST_F(OutputFolders, AppDataSubdirs) {
    const std::string base = (dir_ / "appdata").string();
    const std::string jobs = AppDataSubdir("jobs");
    EXPECT_EQ(jobs, base + "\\Tollmere\\Ondrel\\jobs\\");
    EXPECT_TRUE(fs::is_directory(Native(jobs)));

    // Without a usable LOCALAPPDATA the base is C:\Temp, which is never created itself.
    const fs::path cwd = fs::current_path();
    // On a file system without drive letters "C:" would be an ordinary relative folder name, so
    // working inside the temporary directory lets the check below see whether one was created.
    fs::current_path(dir_);
    // Two ways to be unusable: the variable is missing, or its value is 260 characters long.
    for (const std::string& value : {std::string(), std::string(260, 'L')}) {
        if (value.empty()) {
            UnsetEnv(u"LOCALAPPDATA");
        } else {
            SetEnv(u"LOCALAPPDATA", value);
        }
        EXPECT_EQ(AppDataSubdir("output"), "C:\\Temp\\Tollmere\\Ondrel\\output\\");
    }
    EXPECT_FALSE(fs::exists(dir_ / "C:"));
    fs::current_path(cwd);
}

TEST_F(OutputFolders, OutputRootChoosesWorkFolderThenDesktopThenAppData) {
    // No work folder, no desktop: the application-data folder "output".
    const std::string appOutput = (dir_ / "appdata").string() + "\\Tollmere\\Ondrel\\output\\";
    EXPECT_EQ(OutputRoot(), appOutput);
    EXPECT_TRUE(fs::is_directory(Native(appOutput)));

    // The sources are added from the weakest to the strongest and the earlier ones stay set, so
    // each new result shows that the later source wins.
    win32sim::SetDesktopFolder((dir_ / "desk").string());
    EXPECT_EQ(OutputRoot(), (dir_ / "desk").string() + "\\Ondrel\\");
    EXPECT_TRUE(fs::is_directory(dir_ / "desk" / "Ondrel"));

    // The spaces around the value are trimmed, and a backslash is added because the path has no
    // trailing separator.
    SetEnv(u"ONDREL_WORK_DIR", "  " + (dir_ / "work" / "out").string() + " ");
    EXPECT_EQ(OutputRoot(), (dir_ / "work" / "out").string() + "\\");
    EXPECT_TRUE(fs::is_directory(dir_ / "work" / "out"));
    SetEnv(u"ONDREL_WORK_DIR", (dir_ / "w2").string() + "/");
    EXPECT_EQ(OutputRoot(), (dir_ / "w2").string() + "/") << "a trailing '/' is kept as it is";

    // On 14 January 2026 the day's folder is the root + 生成\20260114\ .
    const std::string today = TodayOutputDir();
    EXPECT_EQ(today, (dir_ / "w2").string() + "/生成\\20260114\\");
    EXPECT_TRUE(fs::is_directory(dir_ / "w2" / "生成" / "20260114"));
}

TEST_F(OutputFolders, SmallHelpers) {
    EXPECT_EQ(EnsureTrailingSlash(""), "");
    EXPECT_EQ(EnsureTrailingSlash("D:\\out"), "D:\\out\\");
    EXPECT_EQ(EnsureTrailingSlash("D:\\out\\"), "D:\\out\\");
    EXPECT_EQ(EnsureTrailingSlash("a/"), "a/");
    EXPECT_EQ(FormatLocalTime("%04d-%02d-%02d %02d:%02d:%02d"), "2026-01-14 10:20:30");
    EXPECT_EQ(IntToString(-34), "-34");

    // Both kinds of separator are accepted in one path, and the missing parents are created on the
    // way.
    CreateDirectoryChain((dir_ / "c1").string() + "\\c2/c3\\");
    EXPECT_TRUE(fs::is_directory(dir_ / "c1" / "c2" / "c3"));
    CreateDirectoryChain("ab");  // too short to hold anything past a drive prefix: nothing happens
}

TEST_F(OutputFolders, UniqueModelNameSkipsNamesInTheFolder) {
    const fs::path f = dir_ / "f";
    fs::create_directories(f);
    const std::string folder = f.string() + "/";
    EXPECT_EQ(UniqueModelName(folder, "x"), "x");
    Touch(f / "X.PRT.2");
    EXPECT_EQ(UniqueModelName(folder, "x"), "x_2") << "numbered versions, any letter case";
    Touch(f / "x_2.asm.1");
    fs::create_directories(f / "x_3");
    EXPECT_EQ(UniqueModelName(folder, "x"), "x_4") << "an assembly file and a subfolder take the name too";

    const std::string base31(31, 'b');
    Touch(f / (base31 + ".prt.1"));
    // A name has at most 31 characters, so the base is shortened to make room for the suffix: 29
    // letters plus "_2", and further down 28 letters plus "_10".
    EXPECT_EQ(UniqueModelName(folder, base31), std::string(29, 'b') + "_2");
    // Takes the suffixes 2 to 9, which pushes the next choice to a two-digit one.
    for (int n = 2; n <= 9; ++n) Touch(f / (std::string(29, 'b') + "_" + std::to_string(n) + ".prt.1"));
    EXPECT_EQ(UniqueModelName(folder, base31), std::string(28, 'b') + "_10");

    // A base that would leave the folder is made a plain name first (the names above are written by now).
    ReleaseModelNames();
    // The path is reduced to "x", and files or folders in three forms hold x, x_2 and x_3. Without
    // the release before it, the earlier claim on x_4 would also count.
    EXPECT_EQ(UniqueModelName(folder, "../../x"), "x_4");
    ReleaseModelNames();
}

TEST_F(OutputFolders, AChosenNameIsHeldUntilItsFilesAreWritten) {
    const fs::path f = dir_ / "f";
    fs::create_directories(f);
    const std::string folder = f.string() + "\\";
    EXPECT_EQ(UniqueModelName(folder, "block"), "block");
    // Nothing is written under the name yet: the next choice, which a run beside this one makes alike, must not
    // fall on it; nor on the same name in another letter case.
    EXPECT_EQ(UniqueModelName(folder, "block"), "block_2");
    // The number goes on from the claims made in the other letter case: "block" and "block_2" are
    // held, so 3 is the first free one.
    EXPECT_EQ(UniqueModelName(folder, "BLOCK"), "BLOCK_3");
    // Once released the names are free again, and no trace of the claims is left.
    ReleaseModelNames();
    // An iterator equal to the end iterator means that the folder is empty.
    EXPECT_EQ(fs::directory_iterator(f), fs::directory_iterator());
    EXPECT_EQ(UniqueModelName(folder, "block"), "block");
    ReleaseModelNames();
    // A folder that cannot take a claim leaves the name as the folder's files say.
    EXPECT_EQ(UniqueModelName((dir_ / "missing").string() + "\\", "block"), "block");
}

TEST_F(OutputFolders, SessionModelsTakeTheirNames) {
    ProMdl part = MakePart("gear", dir_ / "elsewhere");
    ASSERT_NE(part, nullptr);
    EXPECT_TRUE(ModelInSession("gear", PRO_MDL_PART));
    EXPECT_FALSE(ModelInSession("gear", PRO_MDL_ASSEMBLY));
    EXPECT_FALSE(ModelInSession("wheel", PRO_MDL_PART));
    EXPECT_TRUE(ModelInSession(std::string(180, 'n'), PRO_MDL_PART)) << "too long to ask: counts as present";
    EXPECT_EQ(ModelNameOf(part), "gear");

    const fs::path f = dir_ / "empty";
    fs::create_directories(f);
    // The folder holds no files, so the "_2" can only come from the model in the session.
    EXPECT_EQ(UniqueModelName(f.string() + "\\", "gear"), "gear_2");
}

TEST_F(OutputFolders, CopyNames) {
    // An ending of an underscore and six digits is taken as an earlier time and replaced; four
    // digits are not, so they stay. Thirty letters are cut to 24, which with the 7 characters of
    // the suffix makes 31. In "_123456" nothing stands before the digits, so the name is kept and
    // the suffix added.
    struct {
        std::string model;
        std::string copy;
    } cases[] = {
        {"PART_101530", "PART_102030"},
        {"PART_1015", "PART_1015_102030"},
        {std::string(30, 'p'), std::string(24, 'p') + "_102030"},
        {"_123456", "_123456_102030"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        ProMdl m = MakePart(c.model, dir_ / ("m" + c.model));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(CopyNameForModel(m), c.copy);
    }
    EXPECT_EQ(CopyNameForModel(nullptr), "_102030") << "a model the host cannot name gives the suffix alone";
}

TEST_F(OutputFolders, SaveModelIntoRestoresTheCurrentFolder) {
    ProMdl part = MakePart("bracket", dir_ / "start");
    ASSERT_NE(part, nullptr);
    // MakePart left the host in the "start" folder, which is the folder that has to be current
    // again after each save.
    ProPath before = {};
    ASSERT_EQ(ProDirectoryCurrentGet(before), 0);
    const fs::path target = dir_ / "target";
    fs::create_directories(target);

    std::string error;
    EXPECT_TRUE(SaveModelInto(part, target.string() + "\\", &error)) << error;
    ProPath after = {};
    ProDirectoryCurrentGet(after);
    EXPECT_EQ(std::u16string(after), std::u16string(before));

    EXPECT_FALSE(SaveModelInto(part, (dir_ / "missing").string(), &error));
    EXPECT_EQ(error, "ProDirectoryChange=-4");

    EXPECT_FALSE(SaveModelInto(part, std::string(260, 'd'), &error));
    EXPECT_EQ(error, "目录路径过长");

    // Makes the next save fail after the host has already moved into the target folder, the case
    // in which the way back could be missed.
    simhost::ScriptStatus("ProMdlSave", 1, PRO_TK_GENERAL_ERROR);
    EXPECT_FALSE(SaveModelInto(part, target.string(), &error));
    EXPECT_EQ(error, "ProMdlSave=-1");
    ProDirectoryCurrentGet(after);
    EXPECT_EQ(std::u16string(after), std::u16string(before)) << "restored after a failed save too";
}

}  // namespace
