#include "quorvane/file_payload.h"

#include <cstdio>

#include <openssl/evp.h>

#include "brimlet/core/export_util.h"
#include "platform/win32/replace_file.h"
#include "platform/win32/win32.h"
#include "quorvane/build_jobs.h"
#include "quorvane/model_insert.h"
#include "quorvane/output_folders.h"
#include "quorvane/plugin_log.h"
#include "quorvane/settings.h"

namespace ondrel {

namespace {

bool InAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Refuses what the standard form does not allow; the decoder itself is lenient about blanks.
bool StrictBase64(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const char c2 = text[i + 2], c3 = text[i + 3];
        if (!InAlphabet(text[i]) || !InAlphabet(text[i + 1])) return false;
        if (c2 == '=' && c3 != '=') return false;
        if ((c2 == '=' || c3 == '=') && !last) return false;
        if ((c2 != '=' && !InAlphabet(c2)) || (c3 != '=' && !InAlphabet(c3))) return false;
    }
    return true;
}

void Fail(const std::string& name, const std::string& message) {
    Log(kLogError, "transfer", message);
    InsertResult failed;
    failed.message = message;
    SendCreoResult("file", name, failed, WebMessage());
}

bool PathExists(const std::string& path) {
    return GetFileAttributesW(Utf8ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

bool Base64Decode(const std::string& text, std::string& out) {
    if (!StrictBase64(text)) return false;
    std::string bytes(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&bytes[0]),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return false;
    // The decoder answers whole groups; the padding stands for bytes that are not there.
    std::size_t keep = static_cast<std::size_t>(n);
    if (text[text.size() - 1] == '=') --keep;
    if (text[text.size() - 2] == '=') --keep;
    out.append(bytes, 0, keep);
    return true;
}

std::string SniffCadFileKind(const std::string& fileName) {
    std::string n = fileName;
    for (char& c : n)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::size_t dot = n.rfind('.');
    if (dot != std::string::npos && dot + 1 < n.size() &&
        n.find_first_not_of("0123456789", dot + 1) == std::string::npos)
        n.erase(dot);
    dot = n.rfind('.');
    if (dot == std::string::npos) return std::string();
    const std::string ext = n.substr(dot + 1);
    if (ext == "prt") return ".prt";
    if (ext == "asm") return ".asm";
    if (ext == "step" || ext == "stp") return ".stp";
    if (ext == "igs" || ext == "iges") return ".igs";
    return std::string();
}

bool OnFilePayload(const std::string& name, const std::vector<std::string>& chunks) {
    const std::string kind = SniffCadFileKind(name);
    if (kind.empty() || chunks.empty()) {
        Fail(name, "不支持的文件：" + name + "（只收 .step/.stp/.igs/.iges/.prt/.asm）");
        return false;
    }
    std::string bytes;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (!Base64Decode(chunks[i], bytes)) {
            Fail(name, "Base64 分片 " + std::to_string(i) + " 解码失败");
            return false;
        }
    }
    // Runs that were killed leave files half-way and names claimed; this import must neither keep nor avoid them.
    const int swept = SweepAbandonedRuns();
    if (swept > 0) Log(kLogInfo, "transfer", "swept_abandoned n=" + std::to_string(swept));
    SYSTEMTIME t{};
    GetLocalTime(&t);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d_%03d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond, t.wMilliseconds);
    // Two files in the same millisecond, in this run or a run beside it, get folders of their own: a folder is
    // taken by creating it, which only one can.
    const std::string base = AppDataSubdir("imports") + stamp;
    std::string folder = base + "\\";
    bool made = false;
    unsigned long madeError = ERROR_SUCCESS;
    for (int n = 2;; ++n) {
        made = CreateDirectoryW(Utf8ToWide(folder).c_str(), nullptr);
        madeError = made ? ERROR_SUCCESS : GetLastError();
        if (made || !PathExists(folder) || n >= 1000) break;
        folder = base + "_" + std::to_string(n) + "\\";
    }
    // A folder the system will not make is named with the system's reason, not by the file that cannot go in it.
    if (!made && !PathExists(folder)) {
        Fail(name, "写入文件失败：创建文件夹 " + folder + " 失败：" + SystemReasonText(madeError));
        return false;
    }
    const std::string model = MakeModelName(name);
    const std::string path = folder + ((kind == ".stp" || kind == ".igs") ? std::string("import") : model) + kind;
    std::string writeError;
    if (!filewrite::WriteBytesReplacing(path, bytes, &writeError)) {
        Fail(name, "写入文件失败：" + writeError);
        return false;
    }
    Log(kLogInfo, "transfer", "file_ready name=" + name + " bytes=" + std::to_string(bytes.size()) + " path=" + path);
    const InsertResult result = InsertModel(path, model, false);
    // The names of the new model, the copy and the backup are held by their files now.
    ReleaseModelNames();
    Log(kLogInfo, "transfer", std::string("file_done ok=") + (result.ok ? "1" : "0") + " " + result.message);
    SendCreoResult("file", name, result, WebMessage());
    return result.ok;
}

}  // namespace ondrel
