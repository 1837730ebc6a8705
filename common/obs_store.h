// Snapshot store client: settings from "config.json", prefetch of a document's store addresses into the
// local "snapcache" folder, and the one HTTP GET of a snapshot.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace zelto {

// Settings of the snapshot store; the key of each in the "snapshotStore" object is the field's name.
struct SnapshotStoreConfig {
    bool enabled = true;
    std::string host = "127.0.0.1";  // the only built-in endpoint is this machine
    int32_t port = 8080;
    std::string basePath = "/api/zelto-exporter/v1.0/data-converter";
    std::string uploadPath = "/file/upload";
    std::string downloadPath = "/file/download";
    int32_t connectTimeoutMs = 5000;
    int32_t fileTimeoutMs = 60000;
    int32_t docBudgetSec = 300;
    int32_t retries = 3;
    int32_t waitFileMs = 5000;
    int32_t downCooldownSec = 60;
    // The largest body taken from the store; a larger one is refused as a failed download.
    int32_t maxBodyBytes = 256 * 1024 * 1024;
};

// Raised by the waiting caller when it stops waiting for a download: the worker then stops writing and
// removes its partial file.
using DownloadCancel = std::shared_ptr<std::atomic<bool>>;

}  // namespace zelto

// Process-wide settings, loaded once by LoadSnapshotStoreConfig.
extern zelto::SnapshotStoreConfig snapshotStoreConfig;
// Time of the last transport failure, seconds on the snapshot clock. [UI thread only]
extern double snapshotStoreLastFailureSec;
// Store address -> local cache file of every successful download of the process. [UI thread only]
extern std::map<std::string, std::string> snapshotCacheByAddress;

// Loads the "snapshotStore" settings from the deployment root's "config.json" on the first call; later calls
// return at once. [UI thread for the first call; any thread afterwards]
void LoadSnapshotStoreConfig();

// True while the store counts as down after a transport failure. [UI thread]
bool IsSnapshotStoreDown();

// Fetches every store address named by the document's nodes into the snapshot cache and rewrites each node's
// "snapshot" to the cached file, or removes it when it could not be had. Blocks at most 5 s per download.
// Returns a summary {"addrs", "downloaded", "dropped", "sec"} (empty object when nothing was to be fetched);
// never throws for a malformed document. [UI thread]
nlohmann::json PrefetchDocumentSnapshots(nlohmann::json& document);

// The cache folder (deployment root + "\snapcache"), created on first use. [UI thread]
std::string SnapshotCacheDir();

// The last path component of an address (after its last '\' or '/'), or the whole address.
std::string SnapshotCacheFileName(const std::string& address);

// One snapshot into localFile. deadline: seconds on the snapshot clock, <= 0 for none. Logs nothing.
// [download worker thread]
bool DownloadSnapshot(const std::string& address, const std::string& localFile, std::string& error, double deadline);

// The same with the caller's copy of the settings, so that a worker that outlives its wait reads nothing
// shared; cancel (may be null) ends the transfer when it is raised. [any thread]
bool DownloadSnapshotWithSettings(const zelto::SnapshotStoreConfig& settings, const std::string& address,
                                  const std::string& localFile, std::string& error, double deadline,
                                  const zelto::DownloadCancel& cancel = nullptr);

// One GET of path into localFile; status receives the HTTP status (0 when none was read). Any 2xx answer
// replaces localFile, one without a body by an empty file; a body announced or grown over settings.maxBodyBytes,
// a raised cancel or a failed transfer leaves localFile as it was and no partial file behind. [any thread]
bool SnapshotStoreRequest(const zelto::SnapshotStoreConfig& settings, const std::string& path,
                          const std::string& localFile, int32_t& status, std::string& error, double deadline,
                          const zelto::DownloadCancel& cancel = nullptr);

// Percent-encodes every byte except A-Z a-z 0-9 - . _ ~ and '/'.
std::string PercentEncode(const std::string& text);

// "<name> 失败 GetLastError=<n>" with the calling thread's last error.
std::string WinHttpErrorText(const char* name);

// True when the path names an existing file (not a folder).
bool IsExistingFile(const std::string& path);

// The snapshot clock: milliseconds of a 64-bit monotonic tick count since system start. Tests may replace
// it (nullptr restores the system's); the function must be callable from any thread.
using SnapshotClockFn = uint64_t (*)();
void SetSnapshotClock(SnapshotClockFn clock);
uint64_t SnapshotClockMs();
double SnapshotClockSec();

// Forgets the loaded settings, the cache map, the cache folder and the last failure, as at process start.
// For tests only.
void ResetSnapshotStoreForTest();
