// The plug-in shell's roads end to end on the simulated host: documents and files arriving as transfer
// packets, built or imported, brought into the host's windows after a backup, and answered with
// "creo:result".
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/machine_path.h"
#include "quorvane/engine_init.h"
#include "platform/simhost/simhost.h"
#include "platform/toolkit/pro_toolkit.h"
#include "platform/win32/win32_sim.h"
#include "platform/win32/windows.h"
#include "quorvane/build_jobs.h"
#include "quorvane/file_payload.h"
#include "quorvane/model_backup.h"
#include "quorvane/model_insert.h"
#include "quorvane/model_windows.h"
#include "quorvane/output_folders.h"
#include "quorvane/panel_post.h"
#include "quorvane/plugin_log.h"
#include "quorvane/scheduler.h"
#include "quorvane/settings.h"
#include "quorvane/transfer.h"
#include "tests/platform/simhost_test_support.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace ondrel;
using nlohmann::json;

namespace {

// Paths the plug-in makes carry Windows separators; this machine's file system wants '/'.
std::string ReadFile(std::string path) {
    // The path is taken by value, so the caller's string keeps its separators.
    for (char& c : path)
        if (c == '\\') c = '/';
    return testsupport::ReadText(path);
}

// Turns three bytes at a time into four characters of six bits. Missing bytes at the end count as
// zero and their characters are written as '=': "A" is 0x41, so v is 0x410000, the first two
// indexes are both 16, and the result is "QQ==".
std::string Base64(const std::string& bytes) {
    static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Without the cast, bytes from 128 up could be sign-extended and spoil the upper bits of
        // v.
        const std::uint32_t a = static_cast<unsigned char>(bytes[i]);
        const std::uint32_t b = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        const std::uint32_t c = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
        const std::uint32_t v = (a << 16) | (b << 8) | c;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
    }
    return out;
}

// Gives the receiver and the job queue a simulated host, a loaded configuration and a sink for
// what would go to the page. Tests send packets, let virtual time run and read the answers from
// posted_. The logger, settings, job queue and window list are process-wide, so TearDown clears
// them one by one.
class ShellJobs : public simtest::HostTest {
protected:
    void SetUp() override {
        simtest::HostTest::SetUp();
        win32sim::Reset();
        // The fixed local time 2026-01-14 10:20:30 shows up in the names of records, copies and
        // folders, so tests can spell these out as 20260114_102030.
        win32sim::SetVirtualClock(win32sim::VirtualLocalToUnixSeconds(2026, 1, 14, 10, 20, 30) * 1000, 0);
        win32sim::SetReturnToHostHook([] { simhost::ReturnToHost(); });
        env_.emplace_back(new ScopedEnv("LOCALAPPDATA", (dir_ + "/appdata").c_str()));
        env_.emplace_back(new ScopedEnv("ONDREL_WORK_DIR", (dir_ + "/work/").c_str()));
        env_.emplace_back(new ScopedEnv("ONDREL_LOG_DIR", (dir_ + "/logs").c_str()));
        env_.emplace_back(new ScopedEnv("ONDREL_MAX_WINDOWS", nullptr));
        fs::create_directories(dir_ + "/appdata");
        win32sim::SetModuleFileNameOverride(dir_ + "/q/bin/Quorvane.so");
        // Placed after the variables and the module path, so that the GetSettings calls below read
        // these and not an earlier test's.
        ForgetSettings();
        LoggerUnload();
        LoggerInit(GetSettings().logDir);
        EngineInit(GetSettings().logDir);
        InstallBuildJobRecovery();
        SetCurrentPanelSink([this](const std::string& text) { posted_.push_back(text); });
        receiver_.reset(new TransferReceiver());
    }
    void TearDown() override {
        // Comes first because the sink refers to this fixture's posted_; nothing that the later
        // steps post may reach it.
        SetCurrentPanelSink(nullptr);
        SetDroppedTaskHandler(nullptr);
        ForgetJsonJobs();
        ForgetModelWindows();
        ShutdownMainThreadScheduler();
        LoggerUnload();
        ForgetSettings();
        win32sim::SetModuleFileNameOverride("");
        win32sim::UseRealClock();
        // Restores the variables while the base fixture is still up, since their values point into
        // its folder.
        env_.clear();
        simtest::HostTest::TearDown();
    }

    // Hands the packet over as JSON text, the form in which the page's messages arrive.
    TransferResult Send(const json& packet) {
        TransferResult r;
        receiver_->Receive(packet.dump(), r);
        return r;
    }
    // Sends text as a batch of n chunks in the given mode; answers the end message's result.
    TransferResult SendBatch(const std::string& name, const std::vector<std::string>& chunks, const std::string& mode) {
        // The inner data is JSON written as a string inside the outer JSON, so it is encoded
        // twice. The size is the number of chunks, not of bytes, and the indexes start at 0.
        // Answers to the start and data packets are dropped, so a chunk's error shows in the
        // result of the end packet or in the posted messages.
        Send({{"cmd", "transferLargeStart"},
              {"mode", mode},
              {"data", json({{"name", name}, {"size", chunks.size()}}).dump()}});
        for (std::size_t i = 0; i < chunks.size(); ++i)
            Send({{"cmd", "transferLargeData"},
                  {"mode", mode},
                  {"data", json({{"name", name}, {"index", i}, {"data", chunks[i]}}).dump()}});
        return Send({{"cmd", "transferLargeEnd"}, {"mode", mode}, {"data", json({{"name", name}}).dump()}});
    }
    std::vector<json> Results() {
        std::vector<json> out;
        for (const std::string& p : posted_) {
            // Parsing throws on bad input, so a post that is not valid JSON fails the test
            // whatever its type. Posts of other types are passed over, and the order of sending is
            // kept.
            const json j = json::parse(p);
            if (j.value("type", "") == "creo:result") out.push_back(j);
        }
        return out;
    }
    bool WaitForResults(std::size_t n) {
        // The limit is ten minutes of virtual time, and the wait ends as soon as enough results
        // are there.
        return win32sim::RunUntil([&] { return Results().size() >= n; }, 10 * 60 * 1000);
    }
    // Follows the virtual date, because the log has one file per day.
    std::string Log() { return ReadFile(DailyLogPath(GetSettings().logDir)); }
    // Null when there is no current window or when it shows no model.
    ProMdl CurrentModel() {
        int w = -1;
        ProMdl m = nullptr;
        if (ProWindowCurrentGet(&w) != PRO_TK_NO_ERROR || ProWindowMdlGet(w, &m) != PRO_TK_NO_ERROR) return nullptr;
        return m;
    }
    int FeatureCount(ProMdl m) {
        int n = 0;
        // The visit calls back once per feature. The lambda captures nothing, as a plain function
        // pointer demands, and gets the counter through the application data pointer; returning 0
        // lets the visit go on.
        ProSolidFeatVisit(
            static_cast<ProSolid>(m),
            [](ProFeature*, ProError, ProAppData d) -> ProError {
                ++*static_cast<int*>(d);
                return 0;
            },
            nullptr, &n);
        return n;
    }
    std::string BlockDocument() { return ReadFile(std::string(QUORVANE_SOURCE_DIR) + "/examples/block.json"); }

    std::vector<std::unique_ptr<ScopedEnv>> env_;
    std::vector<std::string> posted_;
    std::unique_ptr<TransferReceiver> receiver_;
};

TEST_F(ShellJobs, ADocumentInThreeChunksIsBuiltShownAndAnswered) {
    const std::string doc = BlockDocument();
    // Rounded down, so the last chunk takes the rest: 100 characters would go as 33, 33 and 34.
    // The cuts pay no heed to JSON syntax, which works because the text is joined before it is
    // read.
    const std::size_t third = doc.size() / 3;
    const TransferResult end =
        SendBatch("b1", {doc.substr(0, third), doc.substr(third, third), doc.substr(2 * third)}, "json");
    // The echo acknowledges the transfer and says nothing about the build, whose answer comes
    // later as a creo:result.
    EXPECT_EQ(end.reply, R"({"cmd":"transferLargeEcho","data":"{\"name\":\"b1\"}"})");
    ASSERT_TRUE(WaitForResults(1));
    const json r = Results()[0];
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["source"], "json");
    EXPECT_EQ(r["name"], "b1");
    EXPECT_EQ(r["placement"], "replaceWindow");
    EXPECT_EQ(r["backup"], "");
    EXPECT_EQ(r["message"], "已打开 " + r["model"].get<std::string>());
    // Checked on the parsed message first; the raw text is compared below because a parsed json
    // object sorts its keys and would hide their order.
    EXPECT_EQ(r["engine"]["code"], 0);
    EXPECT_EQ(r["engine"]["kind"], "v2");
    // The exact key order of the message.
    EXPECT_EQ(posted_.back().rfind(
                  "{\"type\":\"creo:result\",\"ok\":true,\"source\":\"json\",\"name\":\"b1\",\"placement\"", 0),
              0u);
    ProMdl shown = CurrentModel();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(ModelNameOf(shown), r["model"].get<std::string>());
    ProMassProperty mass{};
    ASSERT_EQ(ProSolidMassPropertyGet(static_cast<ProSolid>(shown), nullptr, &mass), PRO_TK_NO_ERROR);
    // About 7717.257, which shows that the shown model really has the geometry of the document and
    // not just its name.
    EXPECT_NEAR(mass.volume, 8000 - 90 * M_PI, 1e-3);
    EXPECT_FALSE(JsonBuildRunning());
}

TEST_F(ShellJobs, TwoDocumentsBackToBackBuildOneAfterTheOther) {
    const std::string doc = BlockDocument();
    Send({{"cmd", "transferSingle"}, {"mode", "json"}, {"data", doc}});
    // In text mode the content decides: leading blanks are skipped, and what then looks like a
    // document is built like one sent as json.
    Send({{"cmd", "transferSingle"}, {"mode", "text"}, {"data", "  \n" + doc}});
    Send({{"cmd", "transferSingle"}, {"mode", "json"}, {"data", "[1,2]"}});
    Send({{"cmd", "transferSingle"}, {"mode", "text"}, {"data", "VREL_TEST_REPORT passed=3"}});
    // Two documents and the array are waiting; the test report is not a job and takes no place in
    // the queue.
    EXPECT_EQ(QueuedJsonJobs(), 3u);
    // The payload that is no object is answered in its turn, after the two builds sent before it, with a result
    // that builds nothing; the test report is only logged.
    ASSERT_TRUE(WaitForResults(3));
    std::vector<json> results = Results();
    ASSERT_EQ(results.size(), 3u);
    // "[1,2]" is valid JSON of 5 bytes, but not an object. It waits its turn like a build, so the
    // answers keep the order of sending.
    EXPECT_EQ(results[2]["ok"], false);
    EXPECT_EQ(results[2]["name"], "single");
    EXPECT_EQ(results[2]["message"], "未建模：收到的内容不是 JSON 对象（mode=json，5 字节）");
    // Takes the refused payload away, leaving the two builds for the comparisons below.
    results.pop_back();
    EXPECT_EQ(results[0]["ok"], true);
    EXPECT_EQ(results[1]["ok"], true);
    // The same document twice must not reuse the name of a model already in the session.
    EXPECT_NE(results[0]["model"], results[1]["model"]);
    // The second shows in place of the first: the first model is backed up before it leaves the window.
    EXPECT_NE(results[1]["backup"], "");
    const std::string log = Log();
    const std::size_t firstDone = log.find("json_done ok=1");
    const std::size_t secondStart =
        log.find("json_build_start batch=single", log.find("json_build_start batch=single") + 1);
    ASSERT_NE(firstDone, std::string::npos);
    ASSERT_NE(secondStart, std::string::npos);
    // The second build starts after the first has been reported as done, which is what keeps two
    // builds from working on the session at the same time.
    EXPECT_LT(firstDone, secondStart);
    EXPECT_NE(log.find("ignore non-object payload mode=json bytes=5"), std::string::npos);
    EXPECT_NE(log.find("component=test.report pid="), std::string::npos);
}

TEST_F(ShellJobs, AFailedBuildIsAnsweredAndTheQueueGoesOn) {
    // Opens with a brace and is therefore taken as a document in text mode; the syntax error comes
    // to light in the build and not in the transfer.
    Send({{"cmd", "transferSingle"}, {"mode", "text"}, {"data", "{\"bodies\": oops"}});
    Send({{"cmd", "transferSingle"}, {"mode", "json"}, {"data", BlockDocument()}});
    ASSERT_TRUE(WaitForResults(2));
    const std::vector<json> results = Results();
    EXPECT_EQ(results[0]["ok"], false);
    EXPECT_EQ(results[0]["message"].get<std::string>().rfind("建模失败：", 0), 0u);
    // Empty because nothing was brought into a window.
    EXPECT_EQ(results[0]["placement"], "");
    EXPECT_NE(results[0]["engine"]["code"], 0);
    EXPECT_EQ(results[1]["ok"], true);
}

// A page's document nested a hundred thousand levels deep is taken, answered and refused by the engine's
// reader before anything walks it.
TEST_F(ShellJobs, ADeeplyNestedDocumentIsRefusedWithAResult) {
    // Far beyond the reader's limit of 512 levels. Code that walked such a value recursively could
    // run out of stack, so the refusal has to come while reading.
    const std::size_t depth = 100000;
    std::string doc = R"({"version":2,"bodies":[],"x":)";
    for (std::size_t i = 0; i < depth; ++i) doc += R"({"a":)";
    // One closing brace more than depth, for the outer object, so the text is well formed and its
    // nesting is the sole reason for refusing it.
    doc += "1" + std::string(depth + 1, '}');
    const TransferResult taken = Send({{"cmd", "transferSingle"}, {"mode", "json"}, {"data", doc}});
    // The transfer itself succeeds: the document travels as a string, so its depth does not make
    // the packet deep. The refusal follows as the result of the build.
    EXPECT_EQ(taken.status, TransferResult::kCompleted);
    ASSERT_TRUE(WaitForResults(1));
    const json r = Results()[0];
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["message"], "建模失败：输入不是合法 JSON: 嵌套超过 512 层，拒收");
    EXPECT_EQ(r["engine"]["features"], 0);
}

TEST_F(ShellJobs, ABuildWhoseTaskIsDroppedDoesNotBlockTheQueue) {
    Send({{"cmd", "transferSingle"}, {"mode", "json"}, {"data", BlockDocument()}});
    // The scheduler loses its window and cannot make another: the build's first step is dropped.
    for (HWND w : win32sim::Windows())
        if (win32sim::WindowClassName(w) == u"VrelMainThreadScheduler") DestroyWindow(w);
    win32sim::FailWindowCreation(u"VrelMainThreadScheduler", 1);
    // Called directly because the task that would have called it may have gone with the window.
    // The job leaves the queue, and its first step fails to find a window to be scheduled on.
    RunNextJsonJob();
    // Checked without running the loop: the dropped task is answered within the call, as no later
    // timer could do it.
    ASSERT_EQ(Results().size(), 1u);
    EXPECT_EQ(Results()[0]["ok"], false);
    // Were the build still marked as running, the queue would wait for it for ever.
    EXPECT_FALSE(JsonBuildRunning());
    // The window can be made again: the next document builds.
    Send({{"cmd", "transferSingle"}, {"mode", "json"}, {"data", BlockDocument()}});
    ASSERT_TRUE(WaitForResults(2));
    EXPECT_EQ(Results()[1]["ok"], true);
}

TEST_F(ShellJobs, AStepFileComesInAsANewModelOrIntoACopyOfTheCurrentPart) {
    ProMdl block = BuildBlock("BLOCK", true);
    const std::string stepPath = dir_ + "/block.stp";
    ASSERT_EQ(ProIntf3DFileWriteWithDefaultProfile(static_cast<ProSolid>(block), PRO_INTF_EXPORT_STEP,
                                                   simtest::W(stepPath).c_str()),
              PRO_TK_NO_ERROR);
    const std::string b64 = Base64(ReadFile(stepPath));
    // Half the length rounded down to a multiple of four: 1004 characters are cut at 500. Each
    // chunk is decoded by itself, so a cut inside a group of four would make both halves invalid.
    const std::size_t cut = (b64.size() / 8) * 4;  // chunks cut at whole groups

    // No window: a model of its own, named after the transfer.
    EXPECT_EQ(SendBatch("Gear.STEP", {b64.substr(0, cut), b64.substr(cut)}, "base64").status,
              TransferResult::kCompleted);
    // No waiting here: unlike a build, an import is finished and answered by the time the end
    // packet returns.
    ASSERT_EQ(Results().size(), 1u);
    json r = Results()[0];
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["source"], "file");
    EXPECT_EQ(r["placement"], "replaceWindow");
    // The model takes the transfer's name without its extension. The check is for the beginning
    // alone, so an addition that makes the name unique would pass.
    EXPECT_EQ(r["model"].get<std::string>().rfind("Gear", 0), 0u);
    EXPECT_EQ(r["message"], "已打开 " + r["model"].get<std::string>());
    // Imports do not go through the engine, so the answer has no such member.
    EXPECT_EQ(r.count("engine"), 0u);
    ProMdl imported = CurrentModel();
    ASSERT_NE(imported, nullptr);
    ProMassProperty mass{};
    ASSERT_EQ(ProSolidMassPropertyGet(static_cast<ProSolid>(imported), nullptr, &mass), PRO_TK_NO_ERROR);
    EXPECT_NEAR(mass.volume, 8000 - 90 * M_PI, 1e-2);

    // Now that part is current: the file becomes a feature of a copy, the part itself is left unchanged.
    const int before = FeatureCount(imported);
    EXPECT_EQ(SendBatch("again.stp", {b64}, "base64").status, TransferResult::kCompleted);
    ASSERT_EQ(Results().size(), 2u);
    r = Results()[1];
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["placement"], "insertIntoCopy");
    EXPECT_EQ(r["path"].get<std::string>().substr(r["path"].get<std::string>().size() - 4), ".prt");
    EXPECT_EQ(FeatureCount(imported), before);
    ProMdl copy = CurrentModel();
    // The copy is now in the window. The two checks on the counts belong together: the original
    // has as many features as before, the copy exactly one more.
    ASSERT_NE(copy, imported);
    EXPECT_EQ(FeatureCount(copy), before + 1);
    EXPECT_EQ(ModelNameOf(copy), r["model"].get<std::string>());
    const std::string backup = r["backup"];
    ASSERT_FALSE(backup.empty());
    // The backup path ends in a separator, so the name can be appended directly. The notes begin
    // with a UTF-8 byte order mark and name the model that was saved, the original and not the
    // copy.
    const std::string notes = ReadFile(backup + "说明.txt");
    EXPECT_EQ(notes.rfind("\xEF\xBB\xBFOndrel 在改动之前备份的原文件", 0), 0u);
    EXPECT_NE(notes.find(ModelNameOf(imported)), std::string::npos);
}

// A file the plug-in cannot take in for a reason of the system's: the page gets the step that failed, and the log
// or the answer the system's reason for it.
TEST_F(ShellJobs, AnImportTheSystemRefusesNamesTheSystemsReason) {
    ProMdl block = BuildBlock("BLOCK", true);
    const std::string stepPath = dir_ + "/block.stp";
    ASSERT_EQ(ProIntf3DFileWriteWithDefaultProfile(static_cast<ProSolid>(block), PRO_INTF_EXPORT_STEP,
                                                   simtest::W(stepPath).c_str()),
              PRO_TK_NO_ERROR);
    const std::string b64 = Base64(ReadFile(stepPath));
    // Makes a part current first, because the copy that is to fail below is made just when there
    // is one.
    ASSERT_EQ(SendBatch("Gear.stp", {b64}, "base64").status, TransferResult::kCompleted);
    ASSERT_EQ(Results().size(), 1u);
    ASSERT_EQ(Results()[0]["ok"], true) << Results()[0].dump();

    // The copy of the shown part, "Gear_" and the time, is refused by a full disk: the answer is the copy's
    // status, the log gives the reason after it.
    {
        // The copy is named after the shown part and the time, which at 10:20:30 begins with a 1,
        // so "Gear_1" fits its file. The inner block ends the simulated full disk before the third
        // transfer.
        ScopedEnv full("QUORVANE_WRITE_FULL", "Gear_1");
        SendBatch("again.stp", {b64}, "base64");
    }
    ASSERT_EQ(Results().size(), 2u);
    // The page gets the toolkit's status, and says that nothing was changed; the system's text
    // goes to the log alone.
    EXPECT_EQ(Results()[1]["message"], "复制当前模型失败（ProMdlnameCopy=-1），没有做任何改动");
    EXPECT_NE(Log().find("复制当前模型失败（ProMdlnameCopy=-1），没有做任何改动 —— There is not enough space on the "
                         "disk.（GetLastError=112）"),
              std::string::npos)
        << Log();

    // The received file's own folder cannot be made, a file standing where the imports folder should be: the
    // answer names that folder and its reason.
    const std::string imports = dir_ + "/appdata/Tollmere/Ondrel/imports";
    // The folder exists from the imports above and has to go before a file of the same name can
    // take its place.
    fs::remove_all(imports);
    testsupport::WriteText(imports, "not a folder");
    SendBatch("third.stp", {b64}, "base64");
    ASSERT_EQ(Results().size(), 3u);
    const std::string message = Results()[2]["message"];
    // Each received file gets a folder named by date and time under imports; the rest of the name
    // is left open here.
    EXPECT_EQ(message.rfind("写入文件失败：创建文件夹 " + imports + "/20260114_", 0), 0u) << message;
    EXPECT_NE(message.find(" 失败：The system cannot find the path specified.（GetLastError=3）"), std::string::npos)
        << message;
}

// The first two are refused by their extension, the others by their Base64: a line break inside a
// chunk, three characters instead of a group of four, '=' in the middle of a group, more data
// after the padding, and characters of the URL alphabet. The chunk number in the message starts at
// 0.
TEST_F(ShellJobs, FilesThatCannotBeTakenAreRefusedWithoutWritingAnything) {
    struct Case {
        std::string name;
        std::vector<std::string> chunks;
        const char* message;
    } cases[] = {
        {"plan.dxf", {"QUFB"}, "不支持的文件：plan.dxf（只收 .step/.stp/.igs/.iges/.prt/.asm）"},
        {"noext", {"QUFB"}, "不支持的文件：noext（只收 .step/.stp/.igs/.iges/.prt/.asm）"},
        {"a.stp", {"QUFB", "QU\nFB"}, "Base64 分片 1 解码失败"},
        {"a.stp", {"QUF"}, "Base64 分片 0 解码失败"},
        {"a.stp", {"QU=B"}, "Base64 分片 0 解码失败"},
        {"a.stp", {"QQ==QUFB"}, "Base64 分片 0 解码失败"},
        {"a.stp", {"QU-_"}, "Base64 分片 0 解码失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Results reads from posted_, so without this the count of one would fail from the second
        // case on.
        posted_.clear();
        const TransferResult r = SendBatch(c.name, c.chunks, "base64");
        EXPECT_EQ(r.detail, "transferLargeEnd base64 CAD file data could not be processed");
        EXPECT_EQ(r.name, c.name);
        // Even a refused transfer is answered under its name, so the page can tell which one it
        // was.
        EXPECT_EQ(json::parse(r.reply)["name"], c.name);
        ASSERT_EQ(Results().size(), 1u);
        EXPECT_EQ(Results()[0]["message"], c.message);
        EXPECT_EQ(Results()[0]["ok"], false);
    }
    // A single case that wrote before checking would have left the folder behind.
    EXPECT_FALSE(fs::exists(dir_ + "/appdata/Tollmere/Ondrel/imports")) << "nothing was written";
    std::string bytes;
    // Base64Decode appends to the string: "QUI=" gives "AB", "Qw==" adds "C". That is how chunks
    // are joined into a file.
    EXPECT_TRUE(Base64Decode("QUI=", bytes));
    EXPECT_TRUE(Base64Decode("Qw==", bytes));
    EXPECT_EQ(bytes, "ABC");
    // The version number after the extension is skipped and case is ignored; .iges comes back in
    // its short form.
    EXPECT_EQ(SniffCadFileKind("bracket.PRT.12"), ".prt");
    EXPECT_EQ(SniffCadFileKind("x.Iges"), ".igs");
    EXPECT_EQ(SniffCadFileKind("noext"), "");
}

TEST_F(ShellJobs, ABuildSweepsWhatEndedRunsLeftWhereverThePlugInWrites) {
    const std::string appdata = dir_ + "/appdata/Tollmere/Ondrel/", work = dir_ + "/work/";
    // The first number is the id of the writing process, as the running file below shows. It must
    // not belong to a live process, or the sweep would rightly leave these files alone.
    const std::string ended = ".~writing.2147483000.1";
    // One leftover for each place the plug-in writes to: job records, imports, backups, the output
    // folder of an earlier day, a subfolder of today's, and a claimed name. A sweep that missed a
    // folder, or did not go down into subfolders, leaves one of them standing.
    const std::vector<std::string> left = {appdata + "jobs/20260113_090000_000_block.json" + ended,
                                           appdata + "imports/20260113_090000_000/import.stp" + ended,
                                           work + "备份/20260113_090000_block/block.prt.1" + ended,
                                           work + "生成/20260113/block.prt.1" + ended,
                                           work + "生成/20260114/pair/pin.prt.2" + ended,
                                           // A name a killed run claimed and never wrote.
                                           work + "生成/20260114/block.~claim"};
    for (const std::string& path : left) {
        fs::create_directories(fs::path(path).parent_path());
        testsupport::WriteText(path, "left");
    }
    // A file of a run still going stays.
    const std::string running = work + "生成/20260114/pin.prt.1.~writing." + std::to_string(getpid()) + ".1";
    testsupport::WriteText(running, "being written");
    // A record of a build of the same name in the very millisecond this one starts (the clock stands still but
    // for the scheduler's 10 ms).
    const std::string record = appdata + "jobs/20260114_102030_010_block.json";
    testsupport::WriteText(record, "an earlier record");

    Send({{"cmd", "transferSingle"}, {"mode", "json"}, {"data", BlockDocument()}});
    ASSERT_TRUE(WaitForResults(1));
    EXPECT_EQ(Results()[0]["ok"], true) << Results()[0].dump();
    for (const std::string& path : left) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(running));
    EXPECT_EQ(Results()[0]["model"], "block") << "the claim of a run that ended holds no name";
    EXPECT_EQ(testsupport::ReadText(record), "an earlier record");
    // The earlier record is kept and the new one gets "_2" in its name. It holds the document
    // exactly as it was sent.
    EXPECT_EQ(testsupport::ReadText(appdata + "jobs/20260114_102030_010_block_2.json"), BlockDocument());
}

TEST_F(ShellJobs, ReceivedFilesInOneMillisecondKeepFoldersOfTheirOwn) {
    // The content need not import: what counts is where the received bytes were stored. The
    // virtual clock stands still between the two transfers, so both folders would get the same
    // time in their names.
    const std::string a = Base64("not a step file");
    SendBatch("one.stp", {a}, "base64");
    SendBatch("two.stp", {a}, "base64");
    std::vector<std::string> folders;
    for (const auto& e : fs::directory_iterator(dir_ + "/appdata/Tollmere/Ondrel/imports"))
        folders.push_back(e.path().string());
    ASSERT_EQ(folders.size(), 2u);
    for (const std::string& f : folders) EXPECT_TRUE(fs::exists(f + "/import.stp")) << f;
}

TEST_F(ShellJobs, AReceivedPartNamedLikeASessionModelDoesNotReplaceIt) {
    // Stays in the session for the whole test; the file received below asks for the same name in
    // lower case.
    ProMdl mine = BuildBlock("BRACKET");
    ProMdl other = NewPart("SOURCE");
    const std::string file = dir_ + "/SOURCE.prt";
    // Takes the second part out of the session while its file stays on disk, so the name clash
    // below is with BRACKET alone.
    ProMdlErase(other);
    simhost::ReturnToHost();
    SendBatch("bracket.prt", {Base64(ReadFile(file))}, "base64");
    ASSERT_EQ(Results().size(), 1u);
    EXPECT_EQ(Results()[0]["ok"], false);
    EXPECT_NE(Results()[0]["message"].get<std::string>().find("会话里已有同名模型"), std::string::npos);
    EXPECT_EQ(FeatureCount(mine) > 0, true);
}

TEST_F(ShellJobs, BackupsKeepEveryCopyAndLeaveSessionModelsWhereTheyAre) {
    ProMdl fresh = BuildBlock("FRESH");  // built, never saved into a folder of the user's
    ProCharType origin[PRO_PATH_SIZE] = {};
    // A model may have no origin, and then both calls fail and both zeroed buffers stay empty.
    // Saving a backup could move the origin into the backup folder, after which the user's next
    // save would go there.
    const bool hadOrigin = ProMdlOriginGet(fresh, origin) == PRO_TK_NO_ERROR;
    std::string first, second, error;
    ASSERT_TRUE(BackupCurrentModel(fresh, first, error)) << error;
    ASSERT_TRUE(BackupCurrentModel(fresh, second, error)) << error;
    // The clock did not move between the two calls, so the time alone cannot tell the folders
    // apart.
    EXPECT_NE(first, second) << "two backups in one second";
    ProCharType after[PRO_PATH_SIZE] = {};
    EXPECT_EQ(ProMdlOriginGet(fresh, after) == PRO_TK_NO_ERROR, hadOrigin);
    EXPECT_EQ(std::u16string(after), std::u16string(origin)) << "the model keeps where the session holds it";
    EXPECT_NE(ReadFile(first + "说明.txt").find("FRESH"), std::string::npos);
    // The log line gives the folder in this machine's form.
    EXPECT_NE(Log().find("backup dir=" + MachinePathsIn(first) + " models=1 "), std::string::npos);
}

TEST_F(ShellJobs, TheWindowCapClosesTheOldestUnmodifiedWindowOnly) {
    setenv("ONDREL_MAX_WINDOWS", "3", 1);
    // The settings were read in SetUp, before the variable was set; they must be read again for
    // the cap to count.
    ForgetSettings();
    std::vector<ProMdl> parts = {BuildBlock("P0"), NewPart("P1"), NewPart("P2"), NewPart("P3"), NewPart("P4")};
    std::string error;
    // P0 is modified (built, not saved): the cap never closes its window.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(OpenModelInNewWindow(parts[i], error)) << error;
    // The windows in order of opening, oldest first, kept as a copy because the list changes with
    // the next opening.
    std::deque<int> order = ModelWindowOrder();
    ASSERT_EQ(order.size(), 3u);
    // A fourth window goes over the cap of 3. The oldest, with P0, is passed over as modified, so
    // the next one, with P1, is closed; P0, P2 and P3 remain.
    ASSERT_TRUE(OpenModelInNewWindow(parts[3], error));
    EXPECT_EQ(ModelWindowOrder(), (std::deque<int>{order[0], order[2], ModelWindowOrder().back()}));
    EXPECT_TRUE(simhost::WindowState(order[0]).exists);
    EXPECT_FALSE(simhost::WindowState(order[1]).exists);
    EXPECT_NE(Log().find("window_cap close window=" + std::to_string(order[1]) +
                         " model=P1 ProWindowDelete=0（模型仍在会话中）"),
              std::string::npos);
    // A window the user closed is dropped quietly at the next check.
    ProWindowDelete(order[2]);
    ASSERT_TRUE(OpenModelInNewWindow(parts[4], error));
    EXPECT_EQ(ModelWindowOrder().size(), 3u);
    EXPECT_EQ(ModelWindowOrder().front(), order[0]);
    EXPECT_EQ(simhost::SessionModelCount() >= 5, true) << "closing a window erases nothing";
    // Showing the model of the current window only refits it.
    const std::size_t windows = ModelWindowOrder().size();
    // P4 is already in the current window, so no window is added and none is replaced.
    ASSERT_TRUE(ShowModelReplacingWindow(parts[4], error));
    EXPECT_EQ(ModelWindowOrder().size(), windows);
    unsetenv("ONDREL_MAX_WINDOWS");
}

}  // namespace
