#include "quorvane/model_backup.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "brimlet/core/export_util.h"
#include "brimlet/core/temp_sweep.h"
#include "platform/toolkit/pro_toolkit.h"
#include "platform/win32/find_files.h"
#include "platform/win32/replace_file.h"
#include "platform/win32/win32.h"
#include "platform/win32/win_process.h"
#include "quorvane/output_folders.h"
#include "quorvane/plugin_log.h"
#include "quorvane/settings.h"
#include "quorvane/shell_text.h"

namespace ondrel {

namespace {

const char kNotesHeader[] =
    "Ondrel 在改动之前备份的原文件（文件名与原来一致；装配和组件放在一起，直接打开装配即可）\r\n\r\n";

bool Exists(const std::string& path) { return GetFileAttributesW(Utf8ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// The file name of a path without the host's version number (asm0001.asm.5 -> asm0001.asm).
std::string FileNameWithoutVersion(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot + 1 < name.size() &&
        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dot + 1), name.end(),
                    [](char c) { return c >= '0' && c <= '9'; }))
        name.erase(dot);
    return name;
}

// A folder of its own for every backup, even for two of the same model within one second.
std::string NewBackupFolder(const std::string& base) {
    if (!Exists(base + "\\")) return base + "\\";
    for (int n = 2; n < 1000; ++n) {
        const std::string candidate = base + "_" + std::to_string(n);
        if (!Exists(candidate + "\\")) return candidate + "\\";
    }
    return base + "_999\\";
}

// Deletes the folder (no trailing separator) with everything in it. A link goes as a link: what it leads to stays.
void RemoveFolderTree(const std::string& folder) {
    const std::u16string wide = Utf8ToWide(folder);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    WIN32_FIND_DATAW found;
    HANDLE search = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
                        ? INVALID_HANDLE_VALUE
                        : FindFirstFileW((wide + u"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::u16string name = found.cFileName;
            if (name == u"." || name == u"..") continue;
            const bool folderLink = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                                    (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
            if (folderLink) RemoveDirectoryW((wide + u"\\" + name).c_str());
            else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveFolderTree(folder + "\\" + WideToUtf8(name));
            else DeleteFileW((wide + u"\\" + name).c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(wide.c_str());
}

// The process id of a backup being made, from its folder name "<name>.~writing.<pid>.<n>"; 0 for any other name.
unsigned long PendingBackupPid(const std::string& name) {
    const std::size_t mark = name.rfind(filewrite::kPendingMark);
    if (mark == std::string::npos) return 0;
    const std::string rest = name.substr(mark + std::char_traits<char>::length(filewrite::kPendingMark));
    const std::size_t dot = rest.find('.');
    if (dot == 0 || dot == std::string::npos || dot > 10 || dot + 1 == rest.size() ||
        rest.find_first_not_of("0123456789.") != std::string::npos || rest.find('.', dot + 1) != std::string::npos)
        return 0;
    return std::stoul(rest.substr(0, dot));
}

// Backups that runs killed on the way left half made; a running process's stay.
void SweepUnfinishedBackups(const std::string& backups) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(Utf8ToWide(backups + "*" + filewrite::kPendingMark + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    std::vector<std::string> ended;
    do {
        const std::string name = WideToUtf8(found.cFileName);
        const unsigned long pid = PendingBackupPid(name);
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && pid != 0 && pid != GetCurrentProcessId() &&
            ProcessHasEnded(pid))
            ended.push_back(backups + name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    for (const std::string& folder : ended) {
        RemoveFolderTree(folder);
        Log(kLogInfo, "creo.model", "backup_swept unfinished=" + folder);
    }
}

// A model only in the session is saved as a copy, so that the model itself keeps no file and no folder it
// did not have; the copy leaves the session again. On failure, `error` is the failing call's text and `reason`
// the system's.
bool SaveSessionOnlyCopy(ProMdl model, const std::string& folder, std::string& copyName, std::string& error,
                         std::string& reason) {
    copyName = UniqueModelName(folder, ModelNameOf(model));
    ShellModelName name;
    ShellPath target;
    if (!CopyToModelNameBuffer(Utf8ToWide(copyName), name) || !CopyToPathBuffer(Utf8ToWide(folder), target)) {
        error = "目录路径过长";
        return false;
    }
    ProPath current = {};
    const bool haveCurrent = ProDirectoryCurrentGet(current) == PRO_TK_NO_ERROR;
    ProError st = ProDirectoryChange(target);
    if (st != PRO_TK_NO_ERROR) {
        error = "ProDirectoryChange=" + std::to_string(st);
        return false;
    }
    ProMdl copy = nullptr;
    SetLastError(ERROR_SUCCESS);  // what an earlier call left there is not the copy's reason
    st = ProMdlnameCopy(model, name, &copy);
    const unsigned long copyError = GetLastError();
    if (haveCurrent) ProDirectoryChange(current);
    if (st != PRO_TK_NO_ERROR || copy == nullptr) {
        error = "ProMdlnameCopy=" + std::to_string(st);
        reason = SystemReasonText(copyError);
        return false;
    }
    // The host writes the copy into its current folder; a copy it only holds in memory is saved here.
    ProCharType origin[kShellPathSize] = {};
    ProMdlOriginGet(copy, origin);
    bool saved = origin[0] != 0;
    if (!saved) {
        saved = SaveModelInto(copy, folder, &error);
        if (!saved) reason = SystemReasonText(GetLastError());
    }
    ProMdlErase(copy);
    return saved;
}

}  // namespace

ProError CollectComponentVisit(ProFeature* feature, ProError, ProAppData data) {
    int type = 0;
    if (ProFeatureTypeGet(feature, &type) != PRO_TK_NO_ERROR || type != PRO_FEAT_COMPONENT) return 0;
    ProMdl component = nullptr;
    if (ProAsmcompMdlGet(feature, &component) != PRO_TK_NO_ERROR || component == nullptr) return 0;
    CollectModelTree(component, *static_cast<std::vector<ProMdl>*>(data));
    return 0;
}

void CollectModelTree(ProMdl model, std::vector<ProMdl>& models) {
    if (model == nullptr || std::find(models.begin(), models.end(), model) != models.end()) return;
    models.push_back(model);
    ProMdlType type = -1;
    if (ProMdlTypeGet(model, &type) == PRO_TK_NO_ERROR && type == PRO_MDL_ASSEMBLY)
        ProSolidFeatVisit(static_cast<ProSolid>(model), &CollectComponentVisit, nullptr, &models);
}

// Made aside, under the writer's mark with this process's id, and renamed into place once its notes are in:
// a run killed on the way leaves no folder that looks like a backup, and a later backup clears what it left. A
// backup of nothing is put in place too, with its notes of what failed; the reason of each failed save is logged,
// and that of the first failure when nothing could be backed up.
bool BackupCurrentModel(ProMdl model, std::string& folderOut, std::string& error) {
    static unsigned long pendingCount = 0;
    const std::string backups = OutputRoot() + "备份\\";
    SweepUnfinishedBackups(backups);
    const std::string folder =
        NewBackupFolder(backups + FormatLocalTime("%04d%02d%02d_%02d%02d%02d") + "_" + ModelNameOf(model));
    const std::string finalName = folder.substr(0, folder.size() - 1);
    const std::string pendingName = finalName + filewrite::kPendingMark +
                                    std::to_string(static_cast<unsigned long>(GetCurrentProcessId())) + "." +
                                    std::to_string(++pendingCount);
    const std::string pending = pendingName + "\\";
    CreateDirectoryChain(pending);
    std::vector<ProMdl> models;
    CollectModelTree(model, models);

    std::string notes = kNotesHeader;
    std::string firstFailure;  // the first model that could not be backed up, and why
    int copied = 0, sessionOnly = 0;
    std::set<std::string> usedNames;  // file names taken in the folder itself, ASCII case folded
    for (ProMdl m : models) {
        ProCharType originBuffer[kShellPathSize] = {};
        ProMdlOriginGet(m, originBuffer);
        const std::string origin = WideToUtf8(std::u16string(originBuffer));
        if (!origin.empty() && Exists(origin)) {
            const std::string name = FileNameWithoutVersion(origin);
            // Two sub-models of one file name from different folders: the later goes one level down, so
            // neither replaces the other.
            std::string relative = name;
            for (int n = 2; usedNames.count(LowerAscii(relative)) && n < 1000; ++n)
                relative = "同名_" + std::to_string(n) + "\\" + name;
            usedNames.insert(LowerAscii(relative));
            if (relative != name) CreateDirectoryChain(pending + relative.substr(0, relative.find('\\') + 1));
            if (CopyFileW(Utf8ToWide(origin).c_str(), Utf8ToWide(pending + relative).c_str(), FALSE)) {
                ++copied;
                notes += relative + "  <-  " + origin + "\r\n";
            } else {
                const unsigned long code = GetLastError();
                notes += relative + "  拷贝失败（" + std::to_string(code) + "）：" + origin + "\r\n";
                if (firstFailure.empty())
                    firstFailure = relative + " 拷贝失败：" + SystemReasonText(code) + "：" + origin;
            }
            continue;
        }
        std::string copyName, saveError, reason;
        if (SaveSessionOnlyCopy(m, pending, copyName, saveError, reason)) {
            ++sessionOnly;
            notes += ModelNameOf(m) + "  （原来只在会话里，已存一份）" +
                     (copyName != ModelNameOf(m) ? "  ->  " + copyName : std::string()) + "\r\n";
        } else {
            notes += ModelNameOf(m) + "  （只在会话里，存盘失败：" + saveError + "）\r\n";
            const std::string failure =
                ModelNameOf(m) + " 存盘失败：" + saveError + (reason.empty() ? "" : "，" + reason);
            Log(kLogWarn, "creo.model", "backup_save_failed " + failure);
            if (firstFailure.empty()) firstFailure = failure;
        }
    }
    Log(kLogInfo, "creo.model",
        "backup dir=" + folder + " models=" + std::to_string(models.size()) + " copied=" + std::to_string(copied) +
            " sessionOnly=" + std::to_string(sessionOnly));
    const bool nothing = copied == 0 && sessionOnly == 0;
    if (nothing) Log(kLogWarn, "creo.model", "backup_refused first=" + firstFailure);
    // Notes that cannot be written are done without: the copies are the backup all the same.
    filewrite::WriteBytesReplacing(pending + "说明.txt", "\xEF\xBB\xBF" + notes, nullptr);
    // A backup of nothing is put in place like any other, its notes saying what failed.
    const bool renamed = MoveFileExW(Utf8ToWide(pendingName).c_str(), Utf8ToWide(finalName).c_str(), 0);
    const unsigned long renameError = renamed ? 0 : GetLastError();
    if (!renamed) RemoveFolderTree(pendingName);
    if (nothing) {
        error = "没有可备份的文件";
        return false;
    }
    if (!renamed) {
        error = "备份文件夹换不上去：" + SystemReasonText(renameError) + "：" + folder;
        return false;
    }
    folderOut = folder;
    return true;
}

}  // namespace ondrel
