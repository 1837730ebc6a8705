// Snapshot store settings and the prefetch of a document's store addresses into the local cache.
#include "common/obs_store.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <set>
#include <vector>

#include "common/deployment_root.h"
#include "common/engine_log.h"
#include "common/obs_bounded_call.h"
#include "common/pro_str.h"
#include "platform/win32/find_files.h"
#include "platform/win32/win32.h"

using nlohmann::json;

zelto::SnapshotStoreConfig snapshotStoreConfig;
// Far in the past, so that no cooldown is running at the start. With 0 here, a clock reading below
// the default 60 s would look like a recent failure.
double snapshotStoreLastFailureSec = -1000000000.0;
// Failures are not recorded, so an address that could not be had is tried again for the next
// document.
std::map<std::string, std::string> snapshotCacheByAddress;

namespace {

// How long the UI thread waits for one download. It is shorter than the request's own timeouts can
// be, so a worker may outlive the wait.
constexpr int32_t kDownloadWaitMs = 5000;

std::atomic<bool> g_configLoaded{false};
// Empty until SnapshotCacheDir has run its one-time setup.
std::string g_cacheDir;
// Atomic because download workers read the clock as well, when they work out the time left to
// their deadline.
std::atomic<SnapshotClockFn> g_clock{nullptr};

uint64_t SystemClockMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Integers only, and only those an int32 holds; anything else leaves the field as it is.
void ReadInt(const json& store, const char* key, int32_t& field) {
    auto it = store.find(key);
    if (it == store.end() || !it->is_number_integer()) return;
    // The JSON library stores non-negative integers as unsigned. They are compared as such because
    // 18446744073709551615 read as int64_t would turn into -1 and pass the range check below.
    if (it->is_number_unsigned()) {
        const uint64_t v = it->get<uint64_t>();
        if (v <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) field = static_cast<int32_t>(v);
        return;
    }
    const int64_t v = it->get<int64_t>();
    if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
        field = static_cast<int32_t>(v);
}

// A missing key or a value of another type keeps the default; an empty string does replace it.
void ReadText(const json& store, const char* key, std::string& field) {
    auto it = store.find(key);
    if (it != store.end() && it->is_string()) field = it->get<std::string>();
}

bool ReadWholeFile(const std::string& path, std::string& content) {
    FILE* f = _fsopen(path.c_str(), "rb", _SH_DENYNO);
    if (!f) return false;
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) content.append(buf, n);
    std::fclose(f);
    return true;
}

// Tells paths of this machine from store addresses: "C:\a.x", "\\host\a.x" and "/tmp/a.x" are
// local, "docs/a.x" is a store address. Local paths are left alone by the prefetch.
bool IsLocalSnapshotPath(const std::string& text) {
    return (text.size() >= 2 && text[1] == ':') || (!text.empty() && (text[0] == '\\' || text[0] == '/'));
}

std::string SnapshotText(const json& node) {
    auto it = node.find("snapshot");
    if (it == node.end() || !it->is_string()) return std::string();
    return it->get<std::string>();
}

// The pointers lead into the caller's document, so no "bodies" array may grow or shrink while they
// are in use. PrefetchDocumentSnapshots only changes a key inside the nodes.
void CollectBodies(json& holder, std::vector<json*>& nodes) {
    auto it = holder.find("bodies");
    if (it == holder.end() || !it->is_array()) return;
    for (json& node : *it)
        if (node.is_object()) nodes.push_back(&node);
}

// "bodies", then the "bodies" of every element of "parts", then of "partList".
std::vector<json*> CollectNodes(json& document) {
    std::vector<json*> nodes;
    CollectBodies(document, nodes);
    for (const char* list : {"parts", "partList"}) {
        auto it = document.find(list);
        if (it == document.end() || !it->is_array()) continue;
        for (json& part : *it)
            if (part.is_object()) CollectBodies(part, nodes);
    }
    return nodes;
}

// The 64-bit FNV-1a hash: each byte is XORed in before the multiplication, which wraps modulo
// 2^64. It does not vary between runs, so an address keeps its cache file name and a new download
// replaces the old file.
uint64_t Fnv1a64(const std::string& bytes) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// The address's last component as a file name: characters that Windows gives a meaning in a path (stream
// separator, wildcards, device syntax) or refuses in a name become '_', so a document cannot aim the
// download at anything but a plain file of the cache folder.
std::string SafeCacheName(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Slashes need no entry here, because SnapshotCacheFileName has already cut the name after
        // the last one.
        if (u < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*') c = '_';
    }
    return out;
}

std::string CacheFileOf(const std::string& address) {
    const uint32_t low = static_cast<uint32_t>(Fnv1a64(address) & 0xFFFFFFFFu);
    // The eight hex digits come from the whole address, so "a/x.dat" and "b/x.dat", which share
    // their last component, get separate names.
    return SnapshotCacheDir() + "\\" + StringPrintf("%08X_", low) + SafeCacheName(SnapshotCacheFileName(address));
}

// A download's partial file is named "<cache file>.<process id>.<counter>.part". Those of processes that no
// longer run were cut off by the end of their process and are never finished: they go.
void SweepStalePartFiles(const std::string& folder) {
    std::u16string wideFolder;
    if (!TryUtf8ToWstring(folder, &wideFolder) || wideFolder.empty()) return;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((wideFolder + u"\\*.part").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    int swept = 0;
    do {
        // A continue in this do-while still evaluates the condition, so FindNextFileW moves on to
        // the next entry.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::string name = WideCStrToUtf8(found.cFileName);
        if (name.size() <= 5) continue;
        const std::string stem = name.substr(0, name.size() - 5);  // without ".part"
        const size_t counterDot = stem.rfind('.');
        if (counterDot == std::string::npos || counterDot == 0) continue;
        // For "1234ABCD_x.dat.4711.3.part" the stem ends in ".4711.3": counterDot is the dot
        // before 3, pidDot the one before 4711, and pidText becomes "4711".
        const size_t pidDot = stem.rfind('.', counterDot - 1);
        if (pidDot == std::string::npos) continue;
        const std::string pidText = stem.substr(pidDot + 1, counterDot - pidDot - 1);
        // At most ten digits and nothing else, so std::stoll can neither throw nor overflow.
        if (pidText.empty() || pidText.size() > 10 || pidText.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long long pid = std::stoll(pidText);
        // Zero and negative ids would address process groups in kill, and an id beyond pid_t would
        // be cut. This process's own files are skipped since their downloads may still be running.
        if (pid <= 0 || pid > std::numeric_limits<pid_t>::max() || pid == getpid()) continue;
        // Signal 0 delivers nothing and only tests whether the process exists. Failing with
        // anything but ESRCH, such as EPERM for another user's process, does not prove that it has
        // ended, so the file stays.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        if (DeleteFileW((wideFolder + u"\\" + found.cFileName).c_str())) ++swept;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    if (swept > 0) ZLOG_INFO("[快照存储] 清掉 %d 个已结束进程留下的半截下载", swept);
}

}  // namespace

void SetSnapshotClock(SnapshotClockFn clock) { g_clock.store(clock); }

uint64_t SnapshotClockMs() {
    // Loaded once into a local, so a clock reset between the test and the call cannot lead to a
    // call through null.
    SnapshotClockFn clock = g_clock.load();
    return clock ? clock() : SystemClockMs();
}

double SnapshotClockSec() { return static_cast<double>(SnapshotClockMs()) / 1000.0; }

void LoadSnapshotStoreConfig() {
    // The flag is set before anything is read, so a missing root or file also counts as loaded:
    // the defaults stay and no later call tries again.
    if (g_configLoaded.exchange(true)) return;
    const std::string root = GetDeploymentRoot();
    if (root.empty()) return;
    std::string text;
    if (!ReadWholeFile(root + "\\config.json", text)) return;
    try {
        // Text that is not valid JSON throws and ends in the catch, which disables the store. A
        // valid file without a "snapshotStore" object just keeps the defaults, with the store
        // enabled.
        const json doc = json::parse(text);
        if (!doc.is_object()) return;
        auto it = doc.find("snapshotStore");
        if (it == doc.end() || !it->is_object()) return;
        const json& store = *it;
        zelto::SnapshotStoreConfig& c = snapshotStoreConfig;
        auto enabled = store.find("enabled");
        if (enabled != store.end() && enabled->is_boolean()) c.enabled = enabled->get<bool>();
        ReadText(store, "host", c.host);
        ReadInt(store, "port", c.port);
        ReadText(store, "basePath", c.basePath);
        ReadText(store, "uploadPath", c.uploadPath);
        ReadText(store, "downloadPath", c.downloadPath);
        ReadInt(store, "connectTimeoutMs", c.connectTimeoutMs);
        ReadInt(store, "fileTimeoutMs", c.fileTimeoutMs);
        ReadInt(store, "docBudgetSec", c.docBudgetSec);
        ReadInt(store, "retries", c.retries);
        ReadInt(store, "waitFileMs", c.waitFileMs);
        ReadInt(store, "downCooldownSec", c.downCooldownSec);
        ReadInt(store, "maxBodyBytes", c.maxBodyBytes);
    } catch (const std::exception& e) {
        ZLOG_WARN("[快照存储] config.json 的 snapshotStore 段读不了，按不启用处理：%s", e.what());
        snapshotStoreConfig.enabled = false;
    }
}

bool IsSnapshotStoreDown() {
    LoadSnapshotStoreConfig();
    // With a cooldown of 60 and a failure at second 100, the store is down up to but not including
    // second 160. A cooldown of 0 never holds it down.
    return snapshotStoreConfig.downCooldownSec > (SnapshotClockSec() - snapshotStoreLastFailureSec);
}

std::string SnapshotCacheDir() {
    if (g_cacheDir.empty()) {
        const std::string root = GetDeploymentRoot();
        g_cacheDir = (root.empty() ? std::string(".") : root) + "\\snapcache";
        // The result is ignored because the call also fails when the folder already exists.
        CreateDirectoryA(g_cacheDir.c_str(), nullptr);
        SweepStalePartFiles(g_cacheDir);
    }
    return g_cacheDir;
}

// "a/b\c.dat" gives "c.dat"; an address that ends in a separator gives an empty name.
std::string SnapshotCacheFileName(const std::string& address) {
    const size_t cut = address.find_last_of("\\/");
    return cut == std::string::npos ? address : address.substr(cut + 1);
}

// Works in three passes: collect the distinct store addresses, download those not yet cached one
// after the other, then rewrite the nodes. Since the last pass goes over nodes and not addresses,
// several nodes with one address share a single download.
json PrefetchDocumentSnapshots(json& document) {
    json summary = json::object();
    if (!document.is_object()) return summary;
    std::vector<json*> nodes = CollectNodes(document);

    std::vector<std::string> addresses;
    std::set<std::string> seen;
    for (json* node : nodes) {
        const std::string text = SnapshotText(*node);
        if (text.empty() || IsLocalSnapshotPath(text)) continue;
        // The set filters duplicates while the vector keeps the order of first appearance, which
        // decides who is served before the budget runs out.
        if (seen.insert(text).second) addresses.push_back(text);
    }
    if (addresses.empty()) return summary;

    const double start = SnapshotClockSec();
    LoadSnapshotStoreConfig();
    // The worker gets a copy of this copy, so it touches no shared settings even when it outlives
    // the wait.
    const zelto::SnapshotStoreConfig settings = snapshotStoreConfig;

    std::set<std::string> dropped;
    int downloads = 0;
    for (const std::string& address : addresses) {
        if (snapshotCacheByAddress.count(address)) continue;
        const double elapsed = SnapshotClockSec() - start;
        // Asked anew for each address: once a download times out, the following ones are dropped
        // at once during the cooldown. With the defaults, ten addresses on a dead store cost one
        // wait of 5 s instead of ten.
        if (!settings.enabled || IsSnapshotStoreDown() || elapsed > settings.docBudgetSec) {
            dropped.insert(address);
            continue;
        }
        const std::string cacheFile = CacheFileOf(address);
        ZLOG_INFO("[快照存储] 取回 %s（整批预算剩 %.0f s）", SnapshotCacheFileName(address).c_str(),
                  settings.docBudgetSec - elapsed);

        const double began = SnapshotClockSec();
        const double deadline = start + settings.docBudgetSec;
        bool ok = false;
        std::string unused;
        std::string error;
        const zelto::DownloadCancel cancel = std::make_shared<std::atomic<bool>>(false);
        const bool finished = RunBoundedCall(
            kDownloadWaitMs,
            [settings, address, cacheFile, deadline, cancel](std::string&, std::string& err) {
                return DownloadSnapshotWithSettings(settings, address, cacheFile, err, deadline, cancel);
            },
            ok, unused, error);
        // A download left behind writes no more: it drops its partial file at its next piece.
        if (!finished) cancel->store(true);

        if (finished && ok) {
            ZLOG_INFO("[快照存储] 取回 %s 成功，用时 %.1f s", SnapshotCacheFileName(address).c_str(),
                      SnapshotClockSec() - began);
            snapshotCacheByAddress[address] = cacheFile;
            ++downloads;
            continue;
        }
        if (!finished) {
            // The outputs of RunBoundedCall are untouched in this case, so the text is made here.
            // A timeout counts as a transport failure and starts the cooldown.
            error = StringPrintf("等 %.0f s 没回来，判失败（下载线程放生）", kDownloadWaitMs / 1000.0);
            snapshotStoreLastFailureSec = SnapshotClockSec();
        } else if (error.find("GetLastError") != std::string::npos) {
            snapshotStoreLastFailureSec = SnapshotClockSec();
        }
        dropped.insert(address);
        // The finished text goes through "%s" so that a percent sign in an address is not read as
        // a format directive.
        ZLOG_WARN("%s", ("[快照存储] 取不回快照 " + address + "：" + error + " —— 该节点按无快照退化").c_str());
    }

    int removed = 0;
    for (json* node : nodes) {
        const std::string text = SnapshotText(*node);
        if (text.empty() || IsLocalSnapshotPath(text)) continue;
        auto cached = snapshotCacheByAddress.find(text);
        if (cached != snapshotCacheByAddress.end()) {
            (*node)["snapshot"] = cached->second;
        } else if (dropped.count(text)) {
            node->erase("snapshot");
            ++removed;
        }
    }

    const double seconds = SnapshotClockSec() - start;
    ZLOG_INFO("[快照存储] 取回快照：地址 %d 个，下载 %d，取不到而丢弃 %d，耗时 %.1f s",
              static_cast<int>(addresses.size()), downloads, removed, seconds);
    // Counts distinct addresses, while "dropped" counts nodes: one failed address named by two
    // nodes gives addrs 1 and dropped 2. Addresses already cached count here but not in
    // "downloaded".
    summary["addrs"] = addresses.size();
    summary["downloaded"] = downloads;
    summary["dropped"] = removed;
    summary["sec"] = seconds;
    return summary;
}

// A clock installed by SetSnapshotClock stays in place, and files in the cache folder are not
// deleted.
void ResetSnapshotStoreForTest() {
    snapshotStoreConfig = zelto::SnapshotStoreConfig();
    snapshotStoreLastFailureSec = -1000000000.0;
    snapshotCacheByAddress.clear();
    g_cacheDir.clear();
    g_configLoaded.store(false);
}
