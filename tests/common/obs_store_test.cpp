// The snapshot store client against a real HTTP server on 127.0.0.1.
#include "common/obs_store.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/engine_log.h"
#include "common/obs_bounded_call.h"
#include "platform/win32/win32.h"
#include "platform/win32/win32_sim.h"
#include "tests/support/engine_log_capture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testhttp::HttpConnection;
using testhttp::HttpRequest;
using testhttp::LoopbackHttpServer;

// The fake clock in milliseconds. It is atomic because the store's handler moves it on while the
// code under test, on another thread, may be reading it.
std::atomic<uint64_t> g_nowMs{0};
std::atomic<int> g_varyCount{0};
uint64_t FakeNow() { return g_nowMs.load(); }

const std::string kDownloadPrefix = "/api/zelto-exporter/v1.0/data-converter/file/download?path=";

// Two letters 13 apart alternate, and both move on by one every 97 bytes: index 0 gives 'A', index
// 1 'N', index 97 'O'. Misplaced blocks are thus likely to show in a comparison, which a run of
// one letter would hide.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (i * 13 + i / 97) % 26);
    return s;
}

// The code under test builds Windows paths with backslashes; the host's file functions used by the
// tests need '/'.
std::string Native(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string ReadFile(const std::string& path) { return testsupport::ReadText(Native(path)); }

// Counts matches that do not overlap, as the search resumes behind the last one. `what` must not
// be empty, or the search would never move on.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The store as the tests know it: answers chosen by the address.
void Store(const HttpRequest& req, HttpConnection& c) {
    // A request built with another path or query gets a 400, so a wrong address prefix shows up as
    // a failed download in the tests that expect one.
    if (req.target.compare(0, kDownloadPrefix.size(), kDownloadPrefix) != 0) {
        c.Respond(400, "bad path");
        return;
    }
    const std::string address = req.target.substr(kDownloadPrefix.size());
    // Addresses are compared as they came over the wire, still percent-encoded, and echoed in the
    // body so that a test can tell which answer it got.
    if (address == "ok/part.step" || address == "dir/a%20b%2Bc.step" || address == "x/a%3Ab.step") {
        c.Respond(200, "ISO-10303-21; " + address);
    } else if (address == "ok/big.step") {
        c.Respond(200, Pattern(40000));
    } else if (address == "chunked.step") {
        // Two chunks, of 4 and 6 bytes, which the client must join to "ISO-10303-" without the
        // size lines.
        c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nISO-\r\n6\r\n10303-\r\n0\r\n\r\n");
    } else if (address == "drip.step") {
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n");
        for (int i = 0; i < 20; ++i) {
            c.Send(std::string(1, static_cast<char>('a' + i)));
            c.Wait(20);
        }
    } else if (address == "vary.step") {
        // Each answer has its own bytes, sent in pieces so that concurrent downloads interleave.
        const std::string body(40000, static_cast<char>('A' + g_varyCount++ % 2));
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 40000\r\n\r\n");
        for (size_t at = 0; at < body.size(); at += 10000) {
            c.Send(body.substr(at, 10000));
            c.Wait(5);
        }
    } else if (address == "accepted.step") {
        c.Respond(202, "ISO-10303-21; accepted");
    } else if (address == "created-empty.step") {
        c.Respond(201, "");
    } else if (address == "zero.step") {
        c.Respond(200, "");
    } else if (address == "announced-big.step") {
        // More than the cap announced, then nothing until the test lets go.
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100001\r\n\r\nISO");
        c.Wait(30000);
    } else if (address == "flood.step") {
        // A store pouring out a body of no announced length until the client lets go.
        c.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        const std::string piece(65536, 'F');
        // Send or Wait failing is what ends the loop, so the amount sent depends on when the
        // client closes.
        while (c.Send(piece) && c.Wait(1)) {
        }
    } else if (address == "missing.step") {
        c.Respond(404, "<html>not here</html>");
    } else if (address == "boom.step") {
        c.Respond(500, "<html>store broke</html>");
    } else if (address == "empty.step") {
        c.Send("HTTP/1.1 204 No Content\r\n\r\n");
    } else if (address == "trunc.step") {
        // Announces 5000 bytes and sends 100. The handler then returns, so the body ends before
        // the promised length.
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + Pattern(100));
    } else if (address == "stall.step") {
        // The head and 3 of 100 bytes arrive, then nothing: the client has its status 200 but
        // waits in the middle of the body.
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nISO");
        c.Wait(30000);
    } else if (address == "ok/slow-clock.step") {
        g_nowMs += 11000;  // the document's budget runs out while this one is served
        c.Respond(200, "ISO-10303-21; slow");
    } else {
        c.Respond(404, "unknown");
    }
}

// The store holding back a download that its caller gave up, until the process ends; see FinishHeldDownload.
LoopbackHttpServer* g_heldStore = nullptr;
// Set by the download thread and read by the exit handler. Being constant-initialized and without
// a destructor to run, it can still be used after the program's static objects are destroyed.
std::atomic<bool> g_heldDownloadEnded{false};

// Lets the held download end and waits until it has closed everything it opened. Registered before any static
// object of the program exists, so it runs after all of them have been destroyed.
void FinishHeldDownload() {
    // Stays null unless the death test has left a download behind, so an ordinary run ends without
    // waiting.
    if (!g_heldStore) return;
    // The release must come first: the download is stuck on the store's silence, and waiting for
    // it before letting go would never end.
    g_heldStore->ReleaseStalls();
    while (!g_heldDownloadEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Exit handlers and static destructors run in reverse order of registration, so the earliest
// registration runs last. 101 is the first constructor priority that GCC leaves to programs; lower
// ones are reserved for the implementation.
__attribute__((constructor(101))) void HookTheEndOfTheProcess() { std::atexit(FinishHeldDownload); }

// Gives each test its own folder, which stands in for the module's folder: config.json, logs and
// snapcache all lie under it. Settings, the cache map and the down mark belong to the process, so
// they are reset before and after each test. The clock stands still unless a test or the store
// moves it.
class SnapshotStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root_.empty());
        // The override has to be in place before settings are loaded or the cache is opened,
        // because both are looked up beside the module.
        win32sim::SetModuleFileNameOverride(root_ + "/quorvane.dll");
        ResetSnapshotStoreForTest();
        g_nowMs = 5000000;
        SetSnapshotClock(FakeNow);
        log_.Start(root_ + "/logs", "engine");
    }

    void TearDown() override {
        server.Stop();  // every abandoned download has closed its connection after this
        log_.Stop();
        SetSnapshotClock(nullptr);
        ResetSnapshotStoreForTest();
        win32sim::SetModuleFileNameOverride("");
    }

    void WriteConfig(const std::string& text) { std::ofstream(root_ + "/config.json") << text; }
    void UseStore(uint16_t port, json extra = json::object()) {
        extra["port"] = port;
        WriteConfig(json{{"snapshotStore", extra}}.dump());
    }

    // Joins all log files in directory order, which is unspecified. Tests that cut off an earlier
    // length rely on the log growing at its end.
    std::string Log() {
        std::string all;
        if (!fs::exists(root_ + "/logs")) return all;
        for (const auto& e : fs::directory_iterator(root_ + "/logs")) all += ReadFile(e.path().string());
        return all;
    }

    // Sorted because a directory iterator promises no order. A cache folder that does not exist
    // yet counts as empty.
    std::vector<std::string> CacheFiles() {
        std::vector<std::string> names;
        if (!fs::exists(root_ + "/snapcache")) return names;
        for (const auto& e : fs::directory_iterator(root_ + "/snapcache"))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    static json DocWith(const std::string& address) {
        return json{{"bodies", json::array({json{{"id", "n1"}, {"type", "extrude"}, {"snapshot", address}}})}};
    }

    // The order of these members matters: `root_` is initialized from `folder_`, and the server,
    // declared last, is destroyed first, while the folder still exists.
    TempFolder folder_{"quorvane_obs"};
    std::string root_ = folder_.Dir();
    testsupport::EngineLogCapture log_;
    LoopbackHttpServer server{Store};
};

struct ConfigCase {
    const char* name;
    const char* text;  // null: no config.json
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*check)(const zelto::SnapshotStoreConfig&);
};

TEST_F(SnapshotStoreTest, ReadsEachSettingOnlyWithItsOwnType) {
    // A value of the wrong type leaves its own setting at the default. 4294967296 is 2 to the
    // power of 32 and would become 0 if cut to 32 bits; the expected port is the default 8080. The
    // text "false" does not count as the boolean.
    const ConfigCase cases[] = {
        {"no file", nullptr,
         [](const zelto::SnapshotStoreConfig& c) {
             EXPECT_TRUE(c.enabled);
             EXPECT_EQ(c.host, "127.0.0.1");
             EXPECT_EQ(c.port, 8080);
             EXPECT_EQ(c.basePath, "/api/zelto-exporter/v1.0/data-converter");
             EXPECT_EQ(c.downloadPath, "/file/download");
             EXPECT_EQ(c.fileTimeoutMs, 60000);
             EXPECT_EQ(c.docBudgetSec, 300);
             EXPECT_EQ(c.downCooldownSec, 60);
         }},
        {"float port", R"({"snapshotStore":{"port":9090.5}})",
         [](const zelto::SnapshotStoreConfig& c) { EXPECT_EQ(c.port, 8080); }},
        {"integer port", R"({"snapshotStore":{"port":9090}})",
         [](const zelto::SnapshotStoreConfig& c) { EXPECT_EQ(c.port, 9090); }},
        {"port beyond int32", R"({"snapshotStore":{"port":4294967296}})",
         [](const zelto::SnapshotStoreConfig& c) { EXPECT_EQ(c.port, 8080); }},
        {"enabled as text", R"({"snapshotStore":{"enabled":"false"}})",
         [](const zelto::SnapshotStoreConfig& c) { EXPECT_TRUE(c.enabled); }},
        {"enabled false", R"({"snapshotStore":{"enabled":false}})",
         [](const zelto::SnapshotStoreConfig& c) { EXPECT_FALSE(c.enabled); }},
        {"not an object", R"({"snapshotStore":[1,2]})",
         [](const zelto::SnapshotStoreConfig& c) { EXPECT_EQ(c.port, 8080); }},
        {"every key",
         R"({"snapshotStore":{"enabled":true,"host":"store.local","port":81,"basePath":"/b","uploadPath":"/u",
             "downloadPath":"/d","connectTimeoutMs":100,"fileTimeoutMs":200,"docBudgetSec":7,"retries":1,
             "waitFileMs":9,"downCooldownSec":-11,"unknown":"x"}})",
         [](const zelto::SnapshotStoreConfig& c) {
             EXPECT_EQ(c.host, "store.local");
             EXPECT_EQ(c.port, 81);
             EXPECT_EQ(c.basePath, "/b");
             EXPECT_EQ(c.uploadPath, "/u");
             EXPECT_EQ(c.downloadPath, "/d");
             EXPECT_EQ(c.connectTimeoutMs, 100);
             EXPECT_EQ(c.fileTimeoutMs, 200);
             EXPECT_EQ(c.docBudgetSec, 7);
             EXPECT_EQ(c.retries, 1);
             EXPECT_EQ(c.waitFileMs, 9);
             // Negative numbers are taken as written, not clamped or replaced by the default.
             EXPECT_EQ(c.downCooldownSec, -11);
         }},
        {"host as number", R"({"snapshotStore":{"host":12}})",
         [](const zelto::SnapshotStoreConfig& c) { EXPECT_EQ(c.host, "127.0.0.1"); }},
    };
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Settings are kept once they are loaded, so without the reset each later case would check
        // those of the first. The file is removed as well, since the first case needs it to be
        // absent.
        ResetSnapshotStoreForTest();
        fs::remove(root_ + "/config.json");
        if (c.text) WriteConfig(c.text);
        LoadSnapshotStoreConfig();
        c.check(snapshotStoreConfig);
    }
    // A setting with the wrong type is passed over in silence; the log line about an unreadable
    // section is for files that cannot be parsed.
    EXPECT_EQ(Log().find("读不了"), std::string::npos);
}

TEST_F(SnapshotStoreTest, BrokenConfigSwitchesTheStoreOffForTheProcess) {
    WriteConfig(R"({"snapshotStore": {"port": 81,)");
    LoadSnapshotStoreConfig();
    EXPECT_FALSE(snapshotStoreConfig.enabled);
    // The file is valid now, but neither the second load nor the query below picks it up: the
    // store stays off and the port remains 8080, not 82.
    WriteConfig(R"({"snapshotStore": {"enabled": true, "port": 82}})");
    LoadSnapshotStoreConfig();
    IsSnapshotStoreDown();
    EXPECT_FALSE(snapshotStoreConfig.enabled);
    EXPECT_EQ(snapshotStoreConfig.port, 8080);
    // One line in the log although loading was asked for twice, so a broken file does not fill the
    // log.
    EXPECT_EQ(Count(Log(), "[快照存储] config.json 的 snapshotStore 段读不了，按不启用处理："), 1u);
}

TEST_F(SnapshotStoreTest, DownloadLandsInTheCacheAndRewritesEveryNodeOfTheAddress) {
    UseStore(server.port());
    json doc = {
        {"bodies", json::array({
                       {{"id", "a"}, {"snapshot", "ok/part.step"}},
                       {{"id", "b"}, {"snapshot", "ok/part.step"}},
                       {{"id", "c"}, {"snapshot", "C:\\snap\\c.step"}},
                       {{"id", "d"}, {"snapshot", "\\\\server\\share\\d.step"}},
                       {{"id", "e"}, {"snapshot", "/abs/e.step"}},
                       {{"id", "f"}, {"snapshot", 5}},
                       {{"id", "g"}, {"snapshot", {{"path", "x"}}}},
                       {{"id", "h"}},
                       "not a node",
                   })},
        {"parts", json::array({{{"bodies", json::array({{{"id", "p"}, {"snapshot", "ok/part.step"}}})}}, 3})},
        {"partList", json::array({{{"bodies", json::array({{{"id", "q"}, {"snapshot", "ok/big.step"}}})}}})},
    };
    // Kept to prove that nodes 2 to 8 are untouched: drive, share and absolute paths, a number, an
    // object, a node without a snapshot and an entry that is no object.
    const json original = doc;
    json summary = PrefetchDocumentSnapshots(doc);

    // The cache name is eight hex digits, an underscore and the last part of the address. Changing
    // how the digits are derived breaks this expectation.
    const std::string cached = root_ + "\\snapcache\\12C8980B_part.step";
    EXPECT_EQ(doc["bodies"][0]["snapshot"], cached);
    EXPECT_EQ(doc["bodies"][1]["snapshot"], cached);
    EXPECT_EQ(doc["parts"][0]["bodies"][0]["snapshot"], cached);
    for (int i = 2; i <= 8; ++i) EXPECT_EQ(doc["bodies"][i], original["bodies"][i]) << i;
    EXPECT_EQ(ReadFile(cached), "ISO-10303-21; ok/part.step");
    const std::string big = doc["partList"][0]["bodies"][0]["snapshot"];
    EXPECT_EQ(ReadFile(big), Pattern(40000));
    // Four nodes in three lists name two addresses, so there are two files and, below, two
    // requests: each address is fetched once and its path is written into all its nodes.
    EXPECT_EQ(CacheFiles().size(), 2u);

    // An ASSERT, because the lines below index into the recorded requests.
    ASSERT_EQ(server.RequestCount(), 2);
    EXPECT_EQ(server.Requests()[0].target, kDownloadPrefix + "ok/part.step");
    EXPECT_NE(server.Requests()[0].head.find("User-Agent: zelto-creo-plugin/1.0\r\n"), std::string::npos);
    // "sec" is exactly 0.0 because the fake clock did not move during the downloads.
    EXPECT_EQ(summary, (json{{"addrs", 2}, {"downloaded", 2}, {"dropped", 0}, {"sec", 0.0}}));
    const std::string log = Log();
    EXPECT_NE(log.find("[快照存储] 取回 part.step（整批预算剩 300 s）"), std::string::npos);
    EXPECT_NE(log.find("[快照存储] 取回 part.step 成功，用时 0.0 s"), std::string::npos);
    EXPECT_NE(log.find("[快照存储] 取回快照：地址 2 个，下载 2，取不到而丢弃 0，耗时 0.0 s"), std::string::npos);

    // A later document is served from the process's cache map, even after the file went away.
    fs::remove(Native(cached));
    json second = DocWith("ok/part.step");
    PrefetchDocumentSnapshots(second);
    EXPECT_EQ(second["bodies"][0]["snapshot"], cached);
    EXPECT_EQ(server.RequestCount(), 2);
}

struct OutcomeCase {
    const char* address;
    bool refused;  // the store's port has no listener
    bool downloaded;
    const char* error;  // text of the WARN line; null when downloaded
    // Separates an answer from a broken connection: 404 and 500 show that the store is alive and
    // leave it up, while a refused or cut connection marks it down for later documents.
    bool marksDown;
    std::string content;  // the cached file's bytes when downloaded
};

TEST_F(SnapshotStoreTest, EachAnswerOfTheStoreGivesItsOutcome) {
    // The refused case expects 12029, WinHTTP's code for a failed connect. A body cut short gives
    // 12030, a connection that ended abnormally.
    const uint16_t refused = LoopbackHttpServer::RefusedPort();
    const OutcomeCase cases[] = {
        {"ok/big.step", false, true, nullptr, false, Pattern(40000)},
        {"chunked.step", false, true, nullptr, false, "ISO-10303-"},
        {"drip.step", false, true, nullptr, false, "abcdefghijklmnopqrst"},
        {"missing.step", false, false, "HTTP 404", false, ""},
        {"boom.step", false, false, "HTTP 500", false, ""},
        {"accepted.step", false, true, nullptr, false, "ISO-10303-21; accepted"},
        // A success without a body is an empty snapshot, whichever 2xx it is.
        {"zero.step", false, true, nullptr, false, ""},
        {"created-empty.step", false, true, nullptr, false, ""},
        {"empty.step", false, true, nullptr, false, ""},
        {"trunc.step", false, false, "WinHttpQueryDataAvailable 失败 GetLastError=12030", true, ""},
        {"ok/part.step", true, false, "WinHttpSendRequest 失败 GetLastError=12029", true, ""},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.address);
        // Clears the down mark and the remembered downloads. Without it the case after trunc.step
        // would make no request and would not show its own error.
        ResetSnapshotStoreForTest();
        fs::remove_all(root_ + "/snapcache");
        UseStore(c.refused ? refused : server.port());
        // The log keeps growing over the cases, so its length so far is cut off below and each
        // case sees its own lines.
        const std::string logBefore = Log();

        json doc = DocWith(c.address);
        json summary = PrefetchDocumentSnapshots(doc);
        const std::string log = Log().substr(logBefore.size());

        EXPECT_EQ(summary["downloaded"], c.downloaded ? 1 : 0);
        EXPECT_EQ(summary["dropped"], c.downloaded ? 0 : 1);
        EXPECT_EQ(IsSnapshotStoreDown(), c.marksDown);
        if (c.downloaded) {
            // Stops the test here if the key is missing, since the next line reads it as a path.
            ASSERT_TRUE(doc["bodies"][0].contains("snapshot"));
            EXPECT_EQ(ReadFile(doc["bodies"][0]["snapshot"]), c.content);
            EXPECT_EQ(CacheFiles().size(), 1u);
            EXPECT_EQ(log.find("取不回快照"), std::string::npos);
        } else {
            // The key is removed rather than left with an address that nothing behind this step
            // could open as a file.
            EXPECT_FALSE(doc["bodies"][0].contains("snapshot"));
            // Neither an error page nor a partial body is left where a snapshot is looked for.
            EXPECT_TRUE(CacheFiles().empty());
            EXPECT_NE(
                log.find(std::string("[快照存储] 取不回快照 ") + c.address + "：" + c.error + " —— 该节点按无快照退化"),
                std::string::npos)
                << log;
        }
        if (c.marksDown) {
            // While the store is down, the next document makes no request at all.
            const int requests = server.RequestCount();
            // An address that the server would answer well, so a missing snapshot here comes from
            // the down mark and not from the answer.
            json next = DocWith("ok/part.step");
            PrefetchDocumentSnapshots(next);
            EXPECT_FALSE(next["bodies"][0].contains("snapshot"));
            EXPECT_EQ(server.RequestCount(), requests);
        }
    }
}

TEST_F(SnapshotStoreTest, CooldownEndsStrictlyAfterItsSecondsAcrossTickWrap) {
    UseStore(LoopbackHttpServer::RefusedPort());
    g_nowMs = 4294967000ull;  // 296 ms before a 32-bit millisecond tick would wrap
    EXPECT_FALSE(IsSnapshotStoreDown());
    json doc = DocWith("ok/part.step");
    PrefetchDocumentSnapshots(doc);
    ASSERT_FALSE(doc["bodies"][0].contains("snapshot"));

    // The boundary of the default 60 s cooldown: after 59.999 s the store still counts as down, at
    // exactly 60 s it no longer does. Both times lie beyond the 32-bit range, so a tick cut to 32
    // bits would give a wrong difference.
    g_nowMs = 4294967000ull + 59999;
    EXPECT_TRUE(IsSnapshotStoreDown());
    g_nowMs = 4294967000ull + 60000;
    EXPECT_FALSE(IsSnapshotStoreDown());

    // Once the cooldown is over the store is asked again.
    ResetSnapshotStoreForTest();
    UseStore(server.port());
    // The reset has cleared the failure time, so it is put back by hand. The clock stands at
    // 4295027 s, exactly 60 s after it, and the store may be asked.
    snapshotStoreLastFailureSec = 4294967.0;
    json again = DocWith("ok/part.step");
    PrefetchDocumentSnapshots(again);
    EXPECT_TRUE(again["bodies"][0].contains("snapshot"));
    EXPECT_EQ(server.RequestCount(), 1);
}

TEST_F(SnapshotStoreTest, StalledDownloadIsAbandonedAfterFiveSecondsAndMarksTheStoreDown) {
    UseStore(server.port());
    json doc = DocWith("stall.step");
    // Takes about five seconds of real time. The limit is the caller's wait for the worker, not
    // the fake clock, which stands still, nor the request's own longer time-out.
    json summary = PrefetchDocumentSnapshots(doc);
    EXPECT_FALSE(doc["bodies"][0].contains("snapshot"));
    EXPECT_EQ(summary["dropped"], 1);
    EXPECT_NE(
        Log().find("[快照存储] 取不回快照 stall.step：等 5 s 没回来，判失败（下载线程放生） —— 该节点按无快照退化"),
        std::string::npos);
    EXPECT_TRUE(IsSnapshotStoreDown());

    json next = DocWith("ok/part.step");
    PrefetchDocumentSnapshots(next);
    EXPECT_FALSE(next["bodies"][0].contains("snapshot"));
    // The one request is the stalled one; the second document was turned away by the down mark.
    EXPECT_EQ(server.RequestCount(), 1);

    // The abandoned worker ends when the store lets go; it leaves nothing in the cache. It removes its partial
    // file only after the connection has closed, so give it a moment to get there.
    server.Stop();
    for (int i = 0; i < 500 && !CacheFiles().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(CacheFiles().empty());
}

using SnapshotStoreDeathTest = SnapshotStoreTest;

TEST_F(SnapshotStoreDeathTest, DownloadLeftBehindEndsSafelyWhileTheProcessExits) {
    // The server already runs threads, and a plain fork would copy just the calling one. In this
    // style the child starts the test program afresh and runs this test up to the statement below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in the child. Status 2 means that the download ended within 50 ms and nothing was left
    // behind to test. Otherwise std::exit destroys the static objects and then runs
    // FinishHeldDownload, which frees the worker and waits for it. The fixture is not destroyed by
    // std::exit, so the server behind `g_heldStore` is still there. The status is 0 if the worker
    // finishes without upsetting the shutdown.
    EXPECT_EXIT(
        {
            LoadSnapshotStoreConfig();
            zelto::SnapshotStoreConfig settings = snapshotStoreConfig;
            settings.port = server.port();
            const std::string file = root_ + "\\held.step";
            const zelto::DownloadCancel cancel = std::make_shared<std::atomic<bool>>(false);
            bool ok = false;
            std::string unused;
            std::string error;
            const bool finished = RunBoundedCall(
                50,
                [settings, file, cancel](std::string&, std::string& err) {
                    const bool done = DownloadSnapshotWithSettings(settings, "stall.step", file, err, 0, cancel);
                    // Set after the download has returned, when its handles are closed; setting it
                    // earlier would let the process end in the middle of the clean-up.
                    g_heldDownloadEnded = true;
                    return done;
                },
                ok, unused, error);
            if (finished) _exit(2);
            cancel->store(true);
            // The worker closes its handles only once the program's static objects are gone.
            g_heldStore = &server;
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(SnapshotStoreTest, DisabledStoreDropsAddressesWithoutAsking) {
    UseStore(server.port(), json{{"enabled", false}});
    json doc = DocWith("ok/part.step");
    doc["bodies"].push_back(json{{"id", "local"}, {"snapshot", "D:/x.step"}});
    json summary = PrefetchDocumentSnapshots(doc);
    // Even with the store off the address is taken out of the node, while a drive path, here with
    // forward slashes, is kept as a local file.
    EXPECT_FALSE(doc["bodies"][0].contains("snapshot"));
    EXPECT_EQ(doc["bodies"][1]["snapshot"], "D:/x.step");
    EXPECT_EQ(server.RequestCount(), 0);
    const std::string log = Log();
    EXPECT_NE(log.find("[快照存储] 取回快照：地址 1 个，下载 0，取不到而丢弃 1"), std::string::npos);
    // The summary counts the dropped address, but there is no warning for the single snapshot, as
    // nothing was tried.
    EXPECT_EQ(log.find("取不回快照"), std::string::npos);
}

TEST_F(SnapshotStoreTest, DocumentWithoutStoreAddressesIsLeftAlone) {
    UseStore(server.port());
    json doc = {
        {"bodies",
         json::array({{{"id", "a"}, {"snapshot", "C:\\s.step"}}, {{"id", "b"}, {"snapshot", ""}}, {{"id", "c"}}})}};
    const json original = doc;
    // With no address to fetch, the result is an empty object, not a summary full of zeros, and
    // nothing is logged.
    EXPECT_EQ(PrefetchDocumentSnapshots(doc), json::object());
    EXPECT_EQ(doc, original);
    // The top level must be an object: an array is left as it is, even though its element holds
    // something that looks like an address.
    json notObject = json::array({{{"snapshot", "ok/part.step"}}});
    PrefetchDocumentSnapshots(notObject);
    EXPECT_EQ(notObject[0]["snapshot"], "ok/part.step");
    EXPECT_EQ(server.RequestCount(), 0);
    EXPECT_EQ(Log().find("[快照存储]"), std::string::npos);
    EXPECT_FALSE(fs::exists(root_ + "/snapcache"));
}

TEST_F(SnapshotStoreTest, SpentBudgetStopsFurtherDownloads) {
    // Serving the first snapshot moves the clock by 11 s, past the 10 s budget. That download had
    // already begun and is kept; the second address is dropped without a request.
    UseStore(server.port(), json{{"docBudgetSec", 10}});
    json doc = {{"bodies", json::array({{{"id", "a"}, {"snapshot", "ok/slow-clock.step"}},
                                        {{"id", "b"}, {"snapshot", "ok/part.step"}}})}};
    json summary = PrefetchDocumentSnapshots(doc);
    EXPECT_TRUE(doc["bodies"][0].contains("snapshot"));
    EXPECT_FALSE(doc["bodies"][1].contains("snapshot"));
    EXPECT_EQ(server.RequestCount(), 1);
    EXPECT_EQ(summary["downloaded"], 1);
    EXPECT_EQ(summary["dropped"], 1);
    // The remaining budget is logged before the request starts, so it still shows the full 10 s.
    EXPECT_NE(Log().find("[快照存储] 取回 slow-clock.step（整批预算剩 10 s）"), std::string::npos);
}

TEST_F(SnapshotStoreTest, RequestRespectsTheRemainingBudget) {
    LoadSnapshotStoreConfig();
    zelto::SnapshotStoreConfig settings = snapshotStoreConfig;
    settings.port = server.port();
    const std::string file = root_ + "\\out.step";
    // Starts at -1 so that the 0 expected below proves that the call sets the status even when it
    // sends nothing.
    int32_t status = -1;
    std::string error;

    // The last argument is a deadline on the snapshot clock, not a duration. Half a second ahead
    // is too little to start a request at all.
    EXPECT_FALSE(SnapshotStoreRequest(settings, kDownloadPrefix + "ok/part.step", file, status, error,
                                      SnapshotClockSec() + 0.5));
    EXPECT_EQ(error, "超出整批预算，不再发起请求");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(server.RequestCount(), 0);

    // 1.5 s of budget cuts the 45 s receive time-out: the stalled body fails as a time-out.
    EXPECT_FALSE(
        SnapshotStoreRequest(settings, kDownloadPrefix + "stall.step", file, status, error, SnapshotClockSec() + 1.5));
    // 12002 is WinHTTP's time-out code. The fake clock stands still, so it is the shortened
    // time-out of the request that ends the wait, not a later look at the deadline. The status is
    // 200 because the head had already arrived.
    EXPECT_EQ(error, "WinHttpQueryDataAvailable 失败 GetLastError=12002");
    EXPECT_EQ(status, 200);
    EXPECT_FALSE(IsExistingFile(file));
    // The handler is still holding the connection; this lets it return before the test is torn
    // down.
    server.ReleaseStalls();
}

TEST_F(SnapshotStoreTest, AddressesAreEncodedAndNamedSafely) {
    // Letters, digits, "-._~" and '/' stay, and other bytes become %XX in upper case. Encoding
    // goes by byte: "ü" is two bytes in UTF-8 and gives %C3%BC. The slash has to stay for the
    // address to keep its folders.
    const std::pair<std::string, std::string> encodings[] = {
        {"dir/a b+c.step", "dir/a%20b%2Bc.step"},
        {"AZaz09-._~/", "AZaz09-._~/"},
        {"ü?&=%", "%C3%BC%3F%26%3D%25"},
        {"a\\b", "a%5Cb"},
    };
    for (const auto& e : encodings) EXPECT_EQ(PercentEncode(e.first), e.second) << e.first;

    // Both kinds of slash end a folder name, so what follows the last one is used, and a name
    // without a slash is returned whole.
    EXPECT_EQ(SnapshotCacheFileName("a/b/c.step"), "c.step");
    EXPECT_EQ(SnapshotCacheFileName("a\\b.step"), "b.step");
    EXPECT_EQ(SnapshotCacheFileName("plain.step"), "plain.step");

    UseStore(server.port());
    json doc = {{"bodies", json::array({{{"id", "a"}, {"snapshot", "dir/a b+c.step"}},
                                        {{"id", "b"}, {"snapshot", "x/a:b.step"}}})}};
    PrefetchDocumentSnapshots(doc);
    ASSERT_EQ(server.RequestCount(), 2);
    EXPECT_EQ(server.Requests()[0].target, kDownloadPrefix + "dir/a%20b%2Bc.step");
    EXPECT_EQ(server.Requests()[1].target, kDownloadPrefix + "x/a%3Ab.step");
    // The ':' that Windows reads as a stream separator does not reach the cache file's name.
    std::vector<std::string> names;
    // Cuts off the eight hex digits and keeps the underscore, so the check does not depend on
    // them. The names are sorted again because their old order came from those digits.
    for (const std::string& f : CacheFiles()) names.push_back(f.substr(8));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"_a b+c.step", "_a_b.step"}));
    EXPECT_EQ(SnapshotCacheDir(), root_ + "\\snapcache");
}

// The server gives alternate requests a body of 'A' or 'B' only. A file written by both workers at
// once would hold both letters, even if its size were right.
TEST_F(SnapshotStoreTest, ConcurrentDownloadsOfOneFileNeverMixTheirBytes) {
    LoadSnapshotStoreConfig();
    zelto::SnapshotStoreConfig settings = snapshotStoreConfig;
    settings.port = server.port();
    const std::string file = SnapshotCacheDir() + "\\vary.step";
    for (int round = 0; round < 3; ++round) {
        std::string errors[2];
        bool results[2] = {false, false};
        std::thread workers[2];
        for (int i = 0; i < 2; ++i)
            workers[i] = std::thread(
                [&, i] { results[i] = DownloadSnapshotWithSettings(settings, "vary.step", file, errors[i], 0); });
        for (std::thread& w : workers) w.join();
        // Both downloads must report success: finding that the other one has already put the file
        // in place is no failure. Later rounds also replace a file that exists from the round
        // before.
        EXPECT_TRUE(results[0] && results[1]) << errors[0] << errors[1];
        const std::string content = ReadFile(file);
        ASSERT_EQ(content.size(), 40000u);
        EXPECT_TRUE(content == std::string(40000, 'A') || content == std::string(40000, 'B'));
        // The partial files of both workers are gone as well, leaving just the finished one.
        EXPECT_EQ(CacheFiles(), std::vector<std::string>{"vary.step"});
    }
}

TEST_F(SnapshotStoreTest, BodyOverTheCapIsRefusedAndLeavesNothing) {
    // flood.step announces no length, so the cap must be checked while reading: two pieces of
    // 65536 bytes make 131072, over the limit of 100000. announced-big.step promises 100001, one
    // byte too many.
    UseStore(server.port(), json{{"maxBodyBytes", 100000}});
    json doc = DocWith("flood.step");
    json summary = PrefetchDocumentSnapshots(doc);
    EXPECT_FALSE(doc["bodies"][0].contains("snapshot"));
    EXPECT_EQ(summary["dropped"], 1);
    EXPECT_NE(Log().find("[快照存储] 取不回快照 flood.step：快照超过 100000 字节的上限，不收 —— 该节点按无快照退化"),
              std::string::npos)
        << Log();
    EXPECT_TRUE(CacheFiles().empty());
    // Too large is the snapshot's fault, not the store's: the next snapshot is still asked for.
    EXPECT_FALSE(IsSnapshotStoreDown());
    json next = DocWith("ok/part.step");
    PrefetchDocumentSnapshots(next);
    EXPECT_TRUE(next["bodies"][0].contains("snapshot"));

    // A length announced over the cap is refused with the head, without waiting for the body.
    json announced = DocWith("announced-big.step");
    summary = PrefetchDocumentSnapshots(announced);
    EXPECT_EQ(summary["dropped"], 1);
    EXPECT_NE(Log().find("[快照存储] 取不回快照 announced-big.step：快照超过 100000 字节的上限，不收"),
              std::string::npos)
        << Log();
    // The snapshot that was fetched in between is the one file left; the refused ones leave
    // neither a file nor a partial one.
    EXPECT_EQ(CacheFiles(), std::vector<std::string>{fs::path(Native(next["bodies"][0]["snapshot"])).filename()});
    server.ReleaseStalls();
}

TEST_F(SnapshotStoreTest, CancelledDownloadStopsWritingAndRemovesItsPartialFile) {
    LoadSnapshotStoreConfig();
    zelto::SnapshotStoreConfig settings = snapshotStoreConfig;
    settings.port = server.port();
    const std::string file = SnapshotCacheDir() + "\\flood.step";
    // Shared ownership lets the flag outlive whichever side ends first, which matters when a
    // caller gives up on a download that is still running.
    const zelto::DownloadCancel cancel = std::make_shared<std::atomic<bool>>(false);
    std::string error;
    bool result = true;
    std::thread worker([&] { result = DownloadSnapshotWithSettings(settings, "flood.step", file, error, 0, cancel); });
    // Once the partial file has bytes in it, the caller gives up.
    for (;;) {
        const std::vector<std::string> files = CacheFiles();
        // Waiting for written bytes makes the cancel arrive in the middle of the body, where there
        // is a partial file to remove. Cancelling earlier could pass without having tested that.
        if (!files.empty() && fs::file_size(root_ + "/snapcache/" + files[0]) > 0) break;
        std::this_thread::yield();
    }
    cancel->store(true);
    // `result` and `error` are plain variables written by the worker, so they may be read only
    // after the join.
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(error, "下载已被放弃");
    EXPECT_TRUE(CacheFiles().empty());
}

TEST_F(SnapshotStoreTest, PartialFilesOfEndedProcessesAreSweptWhenTheCacheIsOpened) {
    fs::create_directories(root_ + "/snapcache");
    // A process id that is not running (beyond the kernel's largest), and this process's own.
    const std::string stale = "00000000_a.step.2147483000.1.part";
    // A partial file carries the id of the process that writes it between the cache name and
    // ".part". The sweep uses it to tell a leftover from a download in progress.
    const std::string live = "00000000_b.step." + std::to_string(getpid()) + ".1.part";
    std::ofstream(root_ + "/snapcache/" + stale) << "half";
    std::ofstream(root_ + "/snapcache/" + live) << "half";
    std::ofstream(root_ + "/snapcache/00000000_c.step") << "ISO";
    // Called for its side effect: asking for the cache folder is what sweeps it.
    SnapshotCacheDir();
    // The partial file under this process's id stays, since one of its threads could still be
    // writing it, and so does the finished snapshot.
    EXPECT_EQ(CacheFiles(),
              (std::vector<std::string>{"00000000_b.step." + std::to_string(getpid()) + ".1.part", "00000000_c.step"}));
}

TEST(SnapshotStoreText, ErrorTextNamesTheCallAndTheLastError) {
    // The text is built from the thread's last error, so it has to be made before another call can
    // change that value.
    SetLastError(12029);
    EXPECT_EQ(WinHttpErrorText("WinHttpConnect"), "WinHttpConnect 失败 GetLastError=12029");
}

}  // namespace
