// A backup of the current model is made whole or not at all: a disk that refuses it is named and leaves no
// backup folder, and a backup killed on the way leaves nothing that looks like a backup.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/simhost/simhost.h"
#include "platform/toolkit/pro_toolkit.h"
#include "quorvane/model_backup.h"
#include "quorvane/settings.h"
#include "tests/platform/simhost_test_support.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class ModelBackupTest : public simtest::HostTest {
protected:
    void SetUp() override {
        simtest::HostTest::SetUp();
        work_.emplace_back(new ScopedEnv("ONDREL_WORK_DIR", (dir_ + "/work/").c_str()));
        ondrel::ForgetSettings();
    }
    void TearDown() override {
        work_.clear();
        simtest::HostTest::TearDown();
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

TEST_F(ModelBackupTest, ADiskThatRefusesTheBackupIsNamedAndLeavesNoFolder) {
    ProMdl saved = NewPart("SAVED");           // copied from its file
    ProMdl sessionOnly = NewPart("ONLYHERE");  // its file is gone: saved from the session
    fs::remove(dir_ + "/ONLYHERE.prt");
    for (ProMdl model : {saved, sessionOnly}) {
        ScopedEnv full("QUORVANE_WRITE_FULL", "备份");
        std::string folder, error;
        EXPECT_FALSE(ondrel::BackupCurrentModel(model, folder, error));
        EXPECT_EQ(error.rfind("没有可备份的文件", 0), 0u) << error;
        EXPECT_NE(error.find("There is not enough space on the disk."), std::string::npos) << error;
        EXPECT_EQ(Backups(), std::vector<std::string>());
    }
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
