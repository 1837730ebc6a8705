// A backup of the current model is made aside and put in place with its notes: a backup the disk refuses keeps its
// folder and its notes of what failed, a notes file that cannot be written cancels nothing, and a backup killed on
// the way leaves nothing that looks like a backup.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/simhost/simhost.h"
#include "platform/toolkit/pro_toolkit.h"
#include "quorvane/model_backup.h"
#include "quorvane/plugin_log.h"
#include "quorvane/settings.h"
#include "tests/platform/simhost_test_support.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class ModelBackupTest : public simtest::HostTest {
protected:
    void SetUp() override {
        simtest::HostTest::SetUp();
        work_.emplace_back(new ScopedEnv("ONDREL_WORK_DIR", (dir_ + "/work/").c_str()));
        work_.emplace_back(new ScopedEnv("ONDREL_LOG_DIR", (dir_ + "/logs").c_str()));
        ondrel::ForgetSettings();
        ondrel::LoggerUnload();
        ondrel::LoggerInit(ondrel::GetSettings().logDir);
    }
    void TearDown() override {
        ondrel::LoggerUnload();
        work_.clear();
        ondrel::ForgetSettings();
        simtest::HostTest::TearDown();
    }

    std::string Log() {
        std::string path = ondrel::DailyLogPath(ondrel::GetSettings().logDir);
        for (char& c : path)
            if (c == '\\') c = '/';
        return testsupport::ReadText(path);
    }

    // The folders below 备份, by name.
    std::vector<std::string> Backups() {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir_ + "/work/备份", ec)) names.push_back(e.path().filename());
        return names;
    }

    std::vector<std::unique_ptr<ScopedEnv>> work_;
};

TEST_F(ModelBackupTest, ARefusedBackupKeepsItsFolderAndNotesAndEndsWithNothingToBackUp) {
    ProMdl saved = NewPart("SAVED");           // copied from its file
    ProMdl sessionOnly = NewPart("ONLYHERE");  // its file is gone: saved from the session
    fs::remove(dir_ + "/ONLYHERE.prt");
    const struct {
        const char* label;
        ProMdl model;
        const char* full;   // what the disk refuses to take
        const char* notes;  // a line of the notes file, or null when there is none
    } cases[] = {
        {"a copy, the whole disk full", saved, "备份", nullptr},
        {"a session model, the whole disk full", sessionOnly, "备份", nullptr},
        {"the copy refused, the notes written", saved, "SAVED.prt", "SAVED.prt  拷贝失败（112）："},
        // The system's reason goes to the log, not into the notes.
        {"the session model's save refused, the notes written", sessionOnly, ".prt",
         "ONLYHERE  （只在会话里，存盘失败：ProMdlnameCopy=-1）\r\n"},
    };
    std::size_t made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string folder, error;
        {
            ScopedEnv full("QUORVANE_WRITE_FULL", c.full);
            EXPECT_FALSE(ondrel::BackupCurrentModel(c.model, folder, error));
        }
        EXPECT_EQ(error, "没有可备份的文件");
        EXPECT_EQ(folder, "");
        // The folder is in place under its own name, as a backup that was made.
        const std::vector<std::string> backups = Backups();
        ASSERT_EQ(backups.size(), ++made);
        std::string newest;
        for (const std::string& name : backups) {
            EXPECT_EQ(name.find(".~writing."), std::string::npos) << name;
            if (name.find(c.model == saved ? "SAVED" : "ONLYHERE") != std::string::npos)
                newest = std::max(newest, name);
        }
        const fs::path notes = fs::path(dir_ + "/work/备份") / newest / "说明.txt";
        if (c.notes) {
            const std::string text = testsupport::ReadText(notes);
            EXPECT_NE(text.find(std::string("\r\n\r\n") + c.notes), std::string::npos) << text;
        } else {
            EXPECT_FALSE(fs::exists(notes));
        }
        // The system's reason of the first failure is in the log.
        const std::string log = Log();
        const std::size_t line = log.rfind("backup_refused first=");
        ASSERT_NE(line, std::string::npos);
        EXPECT_NE(log.find("There is not enough space on the disk.（GetLastError=112）", line), std::string::npos)
            << log.substr(line);
    }
}

// A backup that copies the assembly but cannot save its component that was only in the session is made, and the
// log gives the system's reason of that save.
TEST_F(ModelBackupTest, ASessionModelsFailedSaveInABackupMadeIsLoggedWithItsReason) {
    ProMdl component = NewPart("ONLYHERE");
    fs::remove(dir_ + "/ONLYHERE.prt");
    fs::copy_file(templates_ + "mmns_asm_design.asm", dir_ + "/TOP.asm");
    ProMdl assembly = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(simtest::W(dir_ + "/TOP.asm").c_str(), PRO_MDLFILE_ASSEMBLY, &assembly),
              PRO_TK_NO_ERROR);
    ProMatrix at = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    ProAsmcomp placed{};
    ASSERT_EQ(ProAsmcompAssemble(static_cast<ProAssembly>(assembly), static_cast<ProSolid>(component), at, &placed),
              PRO_TK_NO_ERROR);
    std::string folder, error;
    {
        ScopedEnv full("QUORVANE_WRITE_FULL", "ONLYHERE");
        ASSERT_TRUE(ondrel::BackupCurrentModel(assembly, folder, error)) << error;
    }
    std::replace(folder.begin(), folder.end(), '\\', '/');
    EXPECT_TRUE(fs::is_regular_file(folder + "TOP.asm")) << folder;
    const std::string log = Log();
    EXPECT_NE(log.find("backup_save_failed ONLYHERE 存盘失败：ProMdlnameCopy=-1，There is not enough space on the "
                       "disk.（GetLastError=112）"),
              std::string::npos)
        << log;
}

// The notes cannot be written: the copies are the backup all the same.
TEST_F(ModelBackupTest, NotesThatCannotBeWrittenCancelNothing) {
    ProMdl block = NewPart("BLOCK");
    ScopedEnv full("QUORVANE_WRITE_FULL", "说明.txt");
    std::string folder, error;
    ASSERT_TRUE(ondrel::BackupCurrentModel(block, folder, error)) << error;
    EXPECT_EQ(error, "");
    const std::vector<std::string> backups = Backups();
    ASSERT_EQ(backups.size(), 1u);
    const fs::path made = fs::path(dir_ + "/work/备份") / backups[0];
    EXPECT_TRUE(fs::is_regular_file(made / "BLOCK.prt"));
    EXPECT_FALSE(fs::exists(made / "说明.txt"));
}

TEST_F(ModelBackupTest, AKilledBackupLeavesNoBackupThatLooksMadeAndTheNextOneClearsIt) {
    ProMdl block = NewPart("BLOCK");
    // Killed once the model is copied, before its notes are in place.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("QUORVANE_WRITE_KILL", "说明.txt", 1);
        std::string folder, error;
        ondrel::BackupCurrentModel(block, folder, error);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    for (const std::string& name : Backups()) EXPECT_NE(name.find(".~writing."), std::string::npos) << name;

    std::string folder, error;
    ASSERT_TRUE(ondrel::BackupCurrentModel(block, folder, error)) << error;
    const std::vector<std::string> backups = Backups();
    ASSERT_EQ(backups.size(), 1u);
    const fs::path made = fs::path(dir_ + "/work/备份") / backups[0];
    EXPECT_TRUE(fs::is_regular_file(made / "说明.txt"));
    EXPECT_TRUE(fs::is_regular_file(made / "BLOCK.prt"));
}

TEST_F(ModelBackupTest, AKilledBackupsLinksGoAsLinks) {
    ProMdl block = NewPart("BLOCK");
    TempFolder elsewhere("quorvane-elsewhere");
    elsewhere.Write("inside/kept.prt", "another program's");
    elsewhere.Write("kept.txt", "another program's");
    // Left by a killed run: a backup half made that holds links, and a link under a half-made backup's name.
    const std::string backups = dir_ + "/work/备份/";
    fs::create_directories(backups + "20260101_A.~writing.2147483000.1");
    fs::create_directory_symlink(elsewhere.Dir(), backups + "20260101_A.~writing.2147483000.1/folder");
    fs::create_symlink(elsewhere.Path() + "kept.txt", backups + "20260101_A.~writing.2147483000.1/说明.txt");
    fs::create_directory_symlink(elsewhere.Path() + "inside", backups + "20260101_B.~writing.2147483000.2");

    std::string folder, error;
    ASSERT_TRUE(ondrel::BackupCurrentModel(block, folder, error)) << error;
    const std::vector<std::string> left = Backups();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].find(".~writing."), std::string::npos) << left[0];
    EXPECT_TRUE(fs::is_regular_file(elsewhere.Path() + "inside/kept.prt"));
    EXPECT_TRUE(fs::is_regular_file(elsewhere.Path() + "kept.txt"));
}

}  // namespace
