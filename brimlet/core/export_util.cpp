/*
 * Gives a model build its file work and its input checks. Paths come in as UTF-8 and are turned
 * into UTF-16 before a wide file call; a path that does not convert is logged and refused, not
 * opened in some lossy form. Results go back as return values, except that a failed template copy
 * also leaves its reason in the global g_lastWriteFailure, worded by SystemReasonText and
 * SystemErrorTextOf. The parent-folder check builds on EnsureDirectory, and the name-length check
 * on ModelNameFromPath, so a change to either base helper reaches both.
 */
#include "brimlet/core/export_util.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "brimlet/core/export_common.h"
#include "common/control_files.h"
#include "common/deployment_root.h"
#include "common/engine_log.h"
#include "common/pro_str.h"
#include "platform/win32/win32.h"

using nlohmann::json;

namespace {

const char kQ[] = "\"";

// Counts UTF-16 code units, not bytes or characters: a character outside the basic plane counts as
// two. Text that fails the strict conversion is measured through Utf8ToWstring instead, so a
// length always comes back.
std::size_t Utf16Length(const std::string& utf8) {
    std::u16string wide;
    if (TryUtf8ToWstring(utf8, &wide)) return wide.size();
    return Utf8ToWstring(utf8).size();
}

bool IsFolder(const std::u16string& path) {
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so it must be ruled out
    // first or a missing path would pass as a folder.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsBareDrive(const std::string& s) { return s.size() == 2 && s[1] == ':'; }

}  // namespace

// Works depth first and in place. For {"a":null,"b":[null,{"c":null}]} it returns 2 and leaves
// {"b":[null,{}]}: an object emptied this way stays. A root that is itself null is not touched and
// gives 0.
std::size_t StripNullMembers(json& value) {
    std::size_t removed = 0;
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end();) {
            if (it->is_null()) {
                // erase returns the iterator after the removed member, so only the other branch
                // advances it.
                it = value.erase(it);
                ++removed;
            } else {
                removed += StripNullMembers(*it);
                ++it;
            }
        }
    } else if (value.is_array()) {
        for (json& element : value) removed += StripNullMembers(element);
    }
    return removed;
}

void ReadWholeFile(std::string path, std::string* out) {
    if (!out) return;
    std::u16string wide;
    if (!TryUtf8ToWstring(path, &wide)) {
        ZLOG_ERROR("输入路径不是合法 UTF-8，无法打开：%s", path.c_str());
        return;
    }
    // _SH_DENYNO lets the file open while another program holds it for reading or writing, as far
    // as that program's own sharing mode allows.
    FILE* f = _wfsopen(wide.c_str(), u"rb", _SH_DENYNO);
    if (!f) {
        ZLOG_ERROR("文件打开失败（不存在 / 无权限 / 被占用）：%s", path.c_str());
        return;
    }
    std::string text;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        if (size > 0 && std::fseek(f, 0, SEEK_SET) == 0) {
            text.resize(static_cast<std::size_t>(size));
            // The second resize cuts the buffer to the bytes really read, so a short read leaves
            // no trailing zero bytes.
            text.resize(std::fread(&text[0], 1, text.size(), f));
        }
    }
    std::fclose(f);
    if (!text.empty()) *out = std::move(text);
}

std::string ReadRevTreeSkipFile() { return ReadControlTokens(controlfiles::kRevTreeSkip); }

bool CommaListContains(const std::string& list, const std::string& token) {
    if (list.empty()) return false;
    // Commas around both sides make the match cover whole entries: token "a" is not found in
    // "ab,c", because ",a," does not occur in ",ab,c,". Case and blanks count as they stand.
    return ("," + list + ",").find("," + token + ",") != std::string::npos;
}

std::string ModelNameFromPath(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The first dot is used so that a version suffix goes too: "C:\m\gear.prt.3" gives "gear". A
    // name such as ".x.prt" has its first dot at 0 and stays whole.
    const std::size_t dot = name.find('.');
    if (dot != std::string::npos && dot != 0) name.resize(dot);
    return name;
}

bool CheckModelNameLength(const std::string& path, const std::string& label, std::string* error) {
    const std::string name = ModelNameFromPath(path);
    const std::size_t n = Utf16Length(name);
    // The limit itself is still allowed; only a name with more units than kModelNameMax is
    // refused.
    if (n <= kModelNameMax) return true;
    char buffer[512];
    std::snprintf(buffer, sizeof buffer,
                  "%s 名称过长：\"%s\" 共 %zu 个字符，Creo 模型名上限为 %zu 个字符（PRO_NAME_SIZE-1）。超限时 Creo "
                  "无法按此名打开模型，最终会产出一个只有模板、没有任何几何的空 .prt。请缩短名称后重试。",
                  label.c_str(), name.c_str(), n, kModelNameMax);
    if (error) *error = buffer;
    ZLOG_ERROR("%s", buffer);
    return false;
}

std::string g_lastWriteFailure;

ondrel::WrittenTexts g_requestDocumentTexts;

std::string SystemErrorTextOf(unsigned long code) {
    char text[512] = {};
    // IGNORE_INSERTS is needed because system messages may hold placeholders such as %1, for which
    // no arguments are passed here. A failed lookup returns 0 and ends in the same fallback text
    // as code 0.
    const DWORD n = code == ERROR_SUCCESS ? 0
                                          : FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                                           nullptr, code, 0, text, sizeof text, nullptr);
    std::string s(text, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s.empty() ? std::string("宿主没有给出原因") : s;
}

std::string SystemReasonText(unsigned long code) {
    return StringPrintf("%s（GetLastError=%lu）", SystemErrorTextOf(code).c_str(), code);
}

// With failIfExists an existing target makes the copy fail; without it the target is overwritten.
// g_lastWriteFailure is written only when the system refuses the copy: a path that does not
// convert leaves it alone, and success does not clear it.
bool CopyTemplateFile(const std::string& source, const std::string& target, bool failIfExists) {
    std::u16string src, dst;
    if (!TryUtf8ToWstring(source, &src) || !TryUtf8ToWstring(target, &dst)) {
        ZLOG_ERROR("复制模板：路径不是合法 UTF-8（src=%s dst=%s）", source.c_str(), target.c_str());
        return false;
    }
    if (!CopyFileW(src.c_str(), dst.c_str(), failIfExists ? 1 : 0)) {
        // Read at once, before logging or string work can make a system call that replaces the
        // code.
        const unsigned long code = GetLastError();
        ZLOG_ERROR("复制模板失败 GetLastError=%lu：%s -> %s", code, source.c_str(), target.c_str());
        g_lastWriteFailure = StringPrintf("复制模板到 %s 失败：%s", target.c_str(), SystemReasonText(code).c_str());
        return false;
    }
    return true;
}

bool EnsureDirectory(const std::string& folder) {
    if (folder.empty()) return false;
    std::u16string wide;
    if (!TryUtf8ToWstring(folder, &wide)) {
        ZLOG_ERROR("输出目录不是合法 UTF-8：%s", folder.c_str());
        return false;
    }
    if (IsFolder(wide)) return true;
    unsigned long code = ERROR_SUCCESS;  // the system's answer for the folder itself, the last level made
    // Runs one step past the end so that the full path is a prefix as well. "C:\a\b" gives the
    // prefixes "C:", "C:\a" and "C:\a\b"; the first is a bare drive and is skipped, the others are
    // made in that order, parents before children.
    for (std::size_t i = 0; i <= folder.size(); ++i) {
        if (i < folder.size() && folder[i] != '\\' && folder[i] != '/') continue;
        const std::string prefix = folder.substr(0, i);
        if (prefix.empty() || IsBareDrive(prefix)) continue;
        std::u16string part;
        if (!TryUtf8ToWstring(prefix, &part)) continue;
        // Failures are expected here: another process may have made it, or a parent may not be creatable.
        if (!IsFolder(part)) {
            // A successful CreateDirectoryW need not reset the last error, so it is cleared first;
            // otherwise an older code could be taken for this level's answer.
            SetLastError(ERROR_SUCCESS);
            CreateDirectoryW(part.c_str(), nullptr);
            code = GetLastError();
        }
    }
    // The folder's presence decides, not the result of CreateDirectoryW, so a folder that another
    // process made in the meantime counts as success.
    if (IsFolder(wide)) return true;
    // The check above makes a system call of its own and may change the last error, so the saved
    // code is put back for the caller to read.
    SetLastError(code);
    return false;
}

bool EnsureParentDirectory(const std::string& filePath) {
    if (filePath.empty()) return false;
    const std::size_t slash = filePath.find_last_of("\\/");
    if (slash == std::string::npos) return true;
    const std::string folder = filePath.substr(0, slash);
    if (folder.empty() || IsBareDrive(folder)) return true;
    return EnsureDirectory(folder);
}

// The comparison is exact, so an empty or differently cased boolType is refused as unknown. Each
// refusal goes both to the feature warnings and to the log, and false tells the caller to drop the
// whole node.
bool CheckBoolType(const std::string& boolType, const std::string& creoType, const std::string& nodeId) {
    if (boolType == "new" || boolType == "add" || boolType == "remove") return true;
    // An empty creoType passed explicitly gets the same label as the default argument.
    const std::string c = creoType.empty() ? std::string("bool") : creoType;
    if (boolType == "common") {
        PushFeatureWarning(nodeId, c,
                           std::string("boolType=") + kQ + boolType + kQ +
                               "（布尔求交）这一条没有做：它所在的实体没能走通" + kQ + "整条建成临时零件再求交" + kQ +
                               "那条路（具体原因见同一次导出里 creoType=boolCommon 的那条告警，或日志中的 [bool] "
                               "行）。本节点【整条没有建出来】—— 它要交的那个实体会原样留在模型里，不会被切");
        ZLOG_ERROR(
            "[%s] boolType=\"%s\"（求交）在这里没有落地 —— 放弃本节点 id=%s。求交本身可行（PRO_FEAT_GEN_MERGE + "
            "PRO_GEN_MERGE_INT_MATERIAL），是体隔离那条路弃权或失败了，原因见日志里的 [bool] 行。★ "
            "这里【刻意不退化成加材料】：那样会造出多余实体且一路无报错，比缺一个特征危险得多。",
            c.c_str(), boolType.c_str(), nodeId.c_str());
        return false;
    }
    PushFeatureWarning(nodeId, c,
                       std::string("boolType=") + kQ + boolType + kQ +
                           " 不是已知取值（合法值：new/add/remove/common），本节点整条没有建出来");
    ZLOG_ERROR(
        "[%s] boolType=\"%s\" 不是已知取值 —— 放弃本节点 id=%s。合法取值见 common/zelto_schema 的 kBool*：new "
        "/ add / remove / common。",
        c.c_str(), boolType.c_str(), nodeId.c_str());
    return false;
}
