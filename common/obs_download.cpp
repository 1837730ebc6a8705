// One snapshot download: a plain HTTP GET through WinHTTP into a temporary file that replaces the cache file
// only when the whole body of a successful answer has arrived.
#include <atomic>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "common/engine_log.h"
#include "common/obs_snapshot_file.h"
#include "common/obs_store.h"
#include "common/pro_str.h"
#include "platform/http/winhttp.h"
#include "platform/win32/find_files.h"
#include "platform/win32/win32.h"

namespace {

// Upper bound for the send and receive timeouts of a request: the default fileTimeoutMs of 60000
// is cut to 45000.
constexpr int32_t kTransferTimeoutCapMs = 45000;
constexpr DWORD kReadPiece = 16384;

std::atomic<unsigned long long> g_tempCounter{0};

// Empty input and text that cannot be converted both come back as an empty string, so a caller
// cannot tell them apart.
std::u16string ToWide(const std::string& utf8) {
    std::u16string wide;
    if (utf8.empty() || !TryUtf8ToWstring(utf8, &wide)) return std::u16string();
    return wide;
}

// Closes whatever WinHTTP handles were opened, on every path.
struct HttpHandles {
    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;
    // Handles are closed in the reverse of their opening order, the request before the connection
    // and session it was made from.
    ~HttpHandles() {
        if (request) WinHttpCloseHandle(request);
        if (connection) WinHttpCloseHandle(connection);
        if (session) WinHttpCloseHandle(session);
    }
};

// A name beside the cache file that no other download, in this process or another, writes.
std::string TempFileFor(const std::string& localFile) {
    // The counter keeps parallel downloads of one process apart, the process id those of different
    // processes. SweepStalePartFiles reads the id back from between the last two dots before
    // ".part", so both must change together. Lying in the cache file's own folder, the file can
    // take its place by a plain rename.
    return localFile + StringPrintf(".%ld.%llu.part", static_cast<long>(getpid()), ++g_tempCounter);
}

// A null flag means that the download cannot be cancelled.
bool Cancelled(const zelto::DownloadCancel& cancel) { return cancel && cancel->load(); }

// True when the answer announces a body longer than cap.
bool AnnouncesMoreThan(HINTERNET request, int64_t cap) {
    // An answer without a Content-Length makes the query fail and counts as not too long;
    // TransferBody then enforces the cap while it counts. The cast of cap keeps its value because
    // SnapshotByteCap never returns a negative number.
    uint64_t length = 0;
    DWORD size = sizeof(length);
    return WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER64,
                               WINHTTP_HEADER_NAME_BY_INDEX, &length, &size, WINHTTP_NO_HEADER_INDEX) &&
           length > static_cast<uint64_t>(cap);
}

// Copies the body into the file. False with error set when a call fails, the file cannot be written, the body
// grows past the cap or the caller gave up.
bool TransferBody(HINTERNET request, FILE* file, const std::string& localFile, int64_t cap,
                  const zelto::DownloadCancel& cancel, std::string& error) {
    char buffer[kReadPiece];
    int64_t bytes = 0;
    for (;;) {
        if (Cancelled(cancel)) {
            error = "下载已被放弃";
            return false;
        }
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, &available)) {
            error = WinHttpErrorText("WinHttpQueryDataAvailable");
            return false;
        }
        if (available == 0) return true;
        DWORD delivered = 0;
        // Takes the announced bytes in pieces of at most kReadPiece: 40000 available bytes arrive
        // as 16384, 16384 and 7232 if each read is filled. A short read just makes another round.
        while (delivered < available) {
            DWORD want = available - delivered;
            if (want > kReadPiece) want = kReadPiece;
            DWORD got = 0;
            if (!WinHttpReadData(request, buffer, want, &got)) {
                error = WinHttpErrorText("WinHttpReadData");
                return false;
            }
            // An early end of this batch is no error if something was delivered: the outer loop
            // asks again how much is available.
            if (got == 0) break;
            // Checked again after the read, which may have blocked for long, so a piece that
            // arrives after the caller gave up is not written.
            if (Cancelled(cancel)) {
                error = "下载已被放弃";
                return false;
            }
            // Tested before the write, so the file never holds more than cap bytes. With cap 100
            // and 90 bytes written, a piece of 10 still passes and one of 11 is refused.
            if (bytes + got > cap) {
                error = SnapshotOverCapText(cap);
                return false;
            }
            bytes += got;
            if (std::fwrite(buffer, 1, got, file) != got) {
                error = "写不了下载落地文件: " + localFile;
                return false;
            }
            delivered += got;
        }
        // Bytes were announced but none came: the body cannot make progress, so the download ends.
        if (delivered == 0) {
            error = WinHttpErrorText("WinHttpReadData");
            return false;
        }
    }
}

}  // namespace

std::string PercentEncode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The unsigned type matters: a byte such as 0xE4 held in a signed char would give a negative
    // index into hex. Here it becomes "%E4", a space "%20" and a backslash "%5C".
    for (unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

// Call it directly after the failed call, before another one changes the last error.
// PrefetchDocumentSnapshots looks for the word "GetLastError" in the error text to recognise a
// transport failure and start the cooldown, so the wording is part of the behaviour.
std::string WinHttpErrorText(const char* name) {
    const unsigned long code = GetLastError();
    char text[160];
    std::snprintf(text, sizeof(text), "%s 失败 GetLastError=%lu", name ? name : "", code);
    return text;
}

bool IsExistingFile(const std::string& path) {
    const std::u16string wide = ToWide(path);
    const DWORD attrs = GetFileAttributesW(wide.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool SnapshotStoreRequest(const zelto::SnapshotStoreConfig& settings, const std::string& path,
                          const std::string& localFile, int32_t& status, std::string& error, double deadline,
                          const zelto::DownloadCancel& cancel) {
    // Stays 0 until a status code is read. If that query fails, the body is still transferred, but
    // 0 is not a 2xx status and the result is the error "HTTP 0".
    status = 0;
    int32_t transferMs =
        settings.fileTimeoutMs > kTransferTimeoutCapMs ? kTransferTimeoutCapMs : settings.fileTimeoutMs;
    if (deadline > 0) {
        // With less than one second left, no handle is opened at all. That text lacks
        // "GetLastError", so an exhausted budget does not mark the store as down.
        const double remainingMs = (deadline - SnapshotClockSec()) * 1000.0;
        if (remainingMs < 1000.0) {
            error = "超出整批预算，不再发起请求";
            return false;
        }
        // Shrinks the timeout to what the deadline leaves: with 3 s to go, 45000 becomes 3000, and
        // connectMs below follows from 5000 to 3000.
        if (transferMs > remainingMs) transferMs = static_cast<int32_t>(remainingMs);
    }
    const int32_t connectMs = settings.connectTimeoutMs < transferMs ? settings.connectTimeoutMs : transferMs;

    HttpHandles h;
    h.session = WinHttpOpen(u"zelto-creo-plugin/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
    if (!h.session) {
        error = WinHttpErrorText("WinHttpOpen");
        return false;
    }
    WinHttpSetTimeouts(h.session, settings.connectTimeoutMs, settings.connectTimeoutMs, settings.fileTimeoutMs,
                       settings.fileTimeoutMs);

    const std::u16string host = ToWide(settings.host);
    h.connection = WinHttpConnect(h.session, host.c_str(), static_cast<INTERNET_PORT>(settings.port), 0);
    if (!h.connection) {
        error = WinHttpErrorText("WinHttpConnect");
        return false;
    }
    const std::u16string target = ToWide(path);
    h.request = WinHttpOpenRequest(h.connection, u"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                   WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
    if (!h.request) {
        error = WinHttpErrorText("WinHttpOpenRequest");
        return false;
    }
    // The request gets the shortened values in place of the session's, in the order resolve,
    // connect, send, receive. They limit single steps; a long body is ended by the cap or the
    // cancel flag.
    WinHttpSetTimeouts(h.request, connectMs, connectMs, transferMs, transferMs);

    if (!WinHttpSendRequest(h.request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
        error = WinHttpErrorText("WinHttpSendRequest");
        return false;
    }
    if (!WinHttpReceiveResponse(h.request, nullptr)) {
        error = WinHttpErrorText("WinHttpReceiveResponse");
        return false;
    }
    DWORD code = 0;
    DWORD size = sizeof(code);
    if (WinHttpQueryHeaders(h.request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
        status = static_cast<int32_t>(code);
    const int64_t cap = SnapshotByteCap(settings);
    // Refused before a byte of it is written.
    if (AnnouncesMoreThan(h.request, cap)) {
        error = SnapshotOverCapText(cap);
        return false;
    }

    const std::string tempFile = TempFileFor(localFile);
    FILE* file = _fsopen(tempFile.c_str(), "wb", _SH_DENYWR);
    if (!file) {
        error = "写不了下载落地文件: " + localFile;
        return false;
    }
    bool transferred = TransferBody(h.request, file, localFile, cap, cancel, error);
    // fclose stands first in the condition so that it runs after a failed transfer too. It flushes
    // buffered data and can therefore be the first to report a full disk; the transferred test
    // keeps an earlier error text from being overwritten. The file must be closed before it is
    // renamed or deleted below.
    if (std::fclose(file) != 0 && transferred) {
        transferred = false;
        error = "写不了下载落地文件: " + localFile;
    }

    const std::u16string tempWide = ToWide(tempFile);
    const bool success = status >= 200 && status <= 299;
    // Every success takes the cache file's place, an empty body as an empty file.
    if (transferred && success) {
        const std::u16string localWide = ToWide(localFile);
        if (!MoveFileExW(tempWide.c_str(), localWide.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            DeleteFileW(tempWide.c_str());
            error = "写不了下载落地文件: " + localFile;
            return false;
        }
    } else {
        // An error page or a truncated body never takes the cache file's place.
        DeleteFileW(tempWide.c_str());
    }
    // A broken transfer is reported ahead of the status, so a 404 whose body breaks off yields the
    // transfer error, not "HTTP 404".
    if (!transferred) return false;
    if (!success) {
        error = StringPrintf("HTTP %d", status);
        return false;
    }
    return true;
}

bool DownloadSnapshotWithSettings(const zelto::SnapshotStoreConfig& settings, const std::string& address,
                                  const std::string& localFile, std::string& error, double deadline,
                                  const zelto::DownloadCancel& cancel) {
    // The whole address travels as one query value; PercentEncode leaves its '/' as they are.
    const std::string path = settings.basePath + settings.downloadPath + "?path=" + PercentEncode(address);
    int32_t status = 0;
    if (!SnapshotStoreRequest(settings, path, localFile, status, error, deadline, cancel)) return false;
    // The move has already succeeded here; this covers a file that is nevertheless not found under
    // its name.
    if (!IsExistingFile(localFile)) {
        error = "回了 200 但没落下文件";
        return false;
    }
    return true;
}

// Reads the shared settings and passes no cancel flag, so a caller cannot call this transfer off.
bool DownloadSnapshot(const std::string& address, const std::string& localFile, std::string& error, double deadline) {
    LoadSnapshotStoreConfig();
    return DownloadSnapshotWithSettings(snapshotStoreConfig, address, localFile, error, deadline);
}
