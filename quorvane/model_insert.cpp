/*
 * Puts a model file on screen without altering the model already there. InsertModel sorts the file
 * by its extension, has the shown model backed up, then takes one of two routes: the file goes
 * into a renamed copy of the shown model, or it is opened as a model of its own. Both routes end
 * in ShowModelReplacingWindow. The steps report failure as false plus an error text, which
 * InsertModel wraps into the message of its result. The backup has to come before any copy, import
 * or display, because the later steps rely on the original already being saved.
 */
#include "quorvane/model_insert.h"

#include <cstdio>

#include "brimlet/core/export_util.h"
#include "platform/toolkit/pro_toolkit.h"
#include "platform/win32/win32.h"
#include "quorvane/model_backup.h"
#include "quorvane/model_windows.h"
#include "quorvane/output_folders.h"
#include "quorvane/plugin_log.h"
#include "quorvane/settings.h"
#include "quorvane/shell_text.h"

namespace ondrel {

namespace {

void Info(const std::string& message) { Log(kLogInfo, "creo.model", message); }
void Error(const std::string& message) { Log(kLogError, "creo.model", message); }

// False for an empty string, so a name ending in a bare dot is not taken to carry a version
// number.
bool AllDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string FileNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The model name a host part or assembly file brings with it: its file name without extension and version.
std::string ModelNameOfFile(const std::string& path) {
    // "C:\in\bracket.prt.12" becomes "bracket.prt.12", loses ".12" because it is all digits, then
    // loses ".prt" and gives "bracket". The result must match the name the session would use, as
    // InsertModel looks it up there.
    std::string name = FileNameOf(path);
    std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && AllDigits(name.substr(dot + 1))) name.erase(dot);
    dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

// A model without a window is left alone, so this can be called on a working copy that is not
// shown yet.
void RefitAndRepaint(ProMdl model) {
    int window = -1;
    if (ProMdlWindowGet(model, &window) == PRO_TK_NO_ERROR && window >= 0) {
        ProWindowRefit(window);
        ProWindowRepaint(window);
    }
}

}  // namespace

// "Gear.PRT.3" is lowered, loses ".3" and yields "prt". A dot in a folder name does no harm: for
// "D:\v1.2\part" the text after the last dot is "2\part", which matches no kind and gives an empty
// result.
std::string FileKindOf(const std::string& path) {
    std::string n = LowerAscii(path);
    std::size_t dot = n.rfind('.');
    if (dot != std::string::npos && AllDigits(n.substr(dot + 1))) n.erase(dot);
    dot = n.rfind('.');
    if (dot == std::string::npos) return std::string();
    const std::string ext = n.substr(dot + 1);
    if (ext == "prt") return "prt";
    if (ext == "asm") return "asm";
    if (ext == "step" || ext == "stp") return "step";
    if (ext == "igs" || ext == "iges") return "iges";
    return std::string();
}

// A text scan, not a parse: it stops at the first assembly usage record or at the second line
// holding a product definition. A file that cannot be opened counts as no assembly.
bool StepLooksLikeAssembly(const std::string& path) {
    // Sharing is not denied, so the scan does not lock out another program that has the file open.
    FILE* file = _wfsopen(Utf8ToWide(path).c_str(), u"rb", _SH_DENYNO);
    if (file == nullptr) return false;
    std::string line;
    int products = 0;
    bool assembly = false;
    int c = 0;
    while (!assembly && c != EOF) {
        c = std::fgetc(file);
        // End of file falls through to the tests below like a line end, so a last line without a
        // newline is examined too.
        if (c != '\n' && c != EOF) {
            line.push_back(static_cast<char>(c));
            continue;
        }
        // The open parenthesis in the second pattern keeps longer entity names such as
        // PRODUCT_DEFINITION_SHAPE from counting. Two matching lines raise products to 1 and then
        // 2, which settles it; two matches on one line count once.
        if (line.find("NEXT_ASSEMBLY_USAGE_OCCURRENCE") != std::string::npos) assembly = true;
        else if (line.find("PRODUCT_DEFINITION(") != std::string::npos && ++products == 2) assembly = true;
        line.clear();
    }
    std::fclose(file);
    return assembly;
}

// Native files are loaded under the name they bring, so name is ignored for them; STEP and IGES
// files are converted into a new model whose name is chosen here. On false, error names the host
// call and its code, or the text that did not fit.
bool OpenOrImportModel(const std::string& path, const std::string& kind, const std::string& name, ProMdl& model,
                       std::string& error) {
    ShellPath widePath;
    if (!CopyToPathBuffer(Utf8ToWide(path), widePath)) {
        error = "路径过长";
        return false;
    }
    if (kind == "prt" || kind == "asm") {
        const ProError st = ProMdlFiletypeLoad(widePath, PRO_MDLFILE_UNUSED, PRO_B_FALSE, &model);
        if (st != PRO_TK_NO_ERROR) {
            error = "ProMdlFiletypeLoad=" + std::to_string(st);
            return false;
        }
        return true;
    }
    // Used only in the failure text below; the import call is the same whichever way the guess
    // falls.
    const bool looksAssembly = kind == "step" && StepLooksLikeAssembly(path);
    // MakeModelName drops the extension, so "housing.step" with an empty name asks for "housing",
    // and UniqueModelName turns that into "housing_2" if the session or today's folder already has
    // it.
    const std::string source = name.empty() ? FileNameOf(path) : name;
    const std::string modelName = UniqueModelName(TodayOutputDir(), MakeModelName(source));
    ShellModelName wideName;
    if (!CopyToModelNameBuffer(Utf8ToWide(modelName), wideName)) {
        error = "模型名过长";
        return false;
    }
    const ProError st = ProIntfimportModelWithOptionsMdlnameCreate(
        widePath, nullptr, kind == "iges" ? PRO_INTF_IMPORT_IGES : PRO_INTF_IMPORT_STEP, PRO_TYPE_UNUSED, 0, wideName,
        nullptr, nullptr, &model);
    if (st != PRO_TK_NO_ERROR) {
        error = "ProIntfimportModelWithOptionsMdlnameCreate(" + kind + "，" + (looksAssembly ? "像装配" : "像零件") +
                ")=" + std::to_string(st);
        return false;
    }
    return true;
}

// Adds the file's geometry to an existing part as one feature. The part is changed in place, so
// InsertModel passes its copy and never the user's model.
bool ImportFileAsFeature(ProMdl part, const std::string& path, const std::string& kind, std::string& error) {
    ShellPath widePath;
    if (!CopyToPathBuffer(Utf8ToWide(path), widePath)) {
        error = "路径过长";
        return false;
    }
    ProIntfDataSourcePtr source = nullptr;
    // Anything but "iges" is treated as STEP here, so the caller must have ruled out the native
    // kinds; InsertModel does so through partCopy.
    ProError st = ProIntfDataSourceInit(kind == "iges" ? 3 : 4, widePath, &source);
    if (st != PRO_TK_NO_ERROR) {
        error = "ProIntfDataSourceInit=" + std::to_string(st);
        return false;
    }
    ProFeature feature{};
    st = ProImportfeatWithProfileCreate(static_cast<ProSolid>(part), source, nullptr, nullptr, 0, &feature);
    if (st != PRO_TK_NO_ERROR) {
        error = "ProImportfeatWithProfileCreate=" + std::to_string(st);
        return false;
    }
    // The order matters: the geometry is rebuilt first, so that the model tree and the refitted
    // view show the new feature.
    ProSolidRegenerate(static_cast<ProSolid>(part), 0);
    ProTreetoolRefresh(part);
    RefitAndRepaint(part);
    return true;
}

bool AssembleComponent(ProMdl assembly, ProMdl component, std::string& error) {
    // The identity matrix puts the component's origin on the assembly's origin with no rotation.
    // No constraints are added here.
    ProMatrix identity = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    ProAsmcomp feature{};
    const ProError st =
        ProAsmcompAssemble(static_cast<ProAssembly>(assembly), static_cast<ProSolid>(component), identity, &feature);
    if (st != PRO_TK_NO_ERROR) {
        error = "ProAsmcompAssemble=" + std::to_string(st);
        return false;
    }
    ProSolidRegenerate(static_cast<ProSolid>(assembly), 0);
    ProTreetoolRefresh(assembly);
    RefitAndRepaint(assembly);
    return true;
}

// Each early return leaves ok false with message set; placement is filled in only on success.
InsertResult InsertModel(const std::string& path, const std::string& modelName, bool builtModel) {
    InsertResult result;
    result.path = path;
    const std::string kind = FileKindOf(path);
    if (kind.empty()) {
        result.message = "不支持的文件类型（只收 .step/.stp/.igs/.iges/.prt/.asm）";
        return result;
    }
    ProMdl current = nullptr;
    ProMdlType currentType = -1;
    int window = -1;
    // current stays non-null only if the window, its model and the model's type could all be read.
    // Otherwise the call goes on as if nothing were shown: no backup, no copy, just opening the
    // file.
    if (ProWindowCurrentGet(&window) == PRO_TK_NO_ERROR && ProWindowMdlGet(window, &current) == PRO_TK_NO_ERROR &&
        current != nullptr) {
        if (ProMdlTypeGet(current, &currentType) != PRO_TK_NO_ERROR) current = nullptr;
    } else {
        current = nullptr;
    }
    const std::string currentName = current ? ModelNameOf(current) : std::string();
    Info("insert kind=" + kind + " json=" + (builtModel ? "1" : "0") + " current=" +
         (current ? currentName + "/" + std::to_string(currentType) : std::string("<无>")) + " path=" + path);

    // A received part or assembly whose name the session already holds would be answered with the session's
    // model (the user's, possibly unsaved) instead of the file's.
    if (!builtModel && (kind == "prt" || kind == "asm")) {
        const std::string fileModel = ModelNameOfFile(path);
        if (ModelInSession(fileModel, kind == "asm" ? PRO_MDL_ASSEMBLY : PRO_MDL_PART)) {
            result.message = "会话里已有同名模型 " + fileModel + "，没有读入收到的文件（原模型没有改动）";
            Error(result.message);
            return result;
        }
    }

    if (current != nullptr) {
        std::string error;
        if (!BackupCurrentModel(current, result.backup, error)) {
            // The folder may have been filled in before the backup failed, and a result must not
            // point to an unfinished backup.
            result.backup.clear();
            result.message = "备份当前模型失败，已取消，没有做任何改动：" + error;
            Error(result.message);
            return result;
        }
    }
    const std::string today = TodayOutputDir();
    // A STEP or IGES file received while a part is shown becomes a feature of a copy of that part;
    // any received file becomes a component when an assembly is shown. A native file over a part,
    // and all build output, goes to the window route at the end.
    const bool partCopy = !builtModel && current && currentType == PRO_MDL_PART && (kind == "step" || kind == "iges");
    const bool assemblyCopy = !builtModel && current && currentType == PRO_MDL_ASSEMBLY;

    if (partCopy || assemblyCopy) {
        // CopyNameForModel swaps an earlier time suffix for the current one, so copying
        // "gear_101500" at 14:03:22 asks for "gear_140322" and suffixes do not pile up over
        // repeated inserts.
        const std::string copyName = UniqueModelName(today, CopyNameForModel(current));
        ShellModelName wideCopy;
        if (!CopyToModelNameBuffer(Utf8ToWide(copyName), wideCopy)) {
            result.message = "副本名过长";
            return result;
        }
        // The working directory belongs to the whole host session, so it is switched to today's
        // folder just for the copy and put back on success and failure alike.
        ProPath remembered = {};
        const bool haveRemembered = ProDirectoryCurrentGet(remembered) == PRO_TK_NO_ERROR;
        ShellPath wideToday;
        if (CopyToPathBuffer(Utf8ToWide(today), wideToday)) ProDirectoryChange(wideToday);
        ProMdl copy = nullptr;
        SetLastError(ERROR_SUCCESS);  // what an earlier call left there is not the copy's reason
        const ProError st = ProMdlnameCopy(current, wideCopy, &copy);
        // Read before the directory is changed back, since that call could overwrite the reason.
        const unsigned long copyError = GetLastError();
        if (haveRemembered) ProDirectoryChange(remembered);
        if (st != PRO_TK_NO_ERROR || copy == nullptr) {
            result.message = "复制当前模型失败（ProMdlnameCopy=" + std::to_string(st) + "），没有做任何改动";
            Error(result.message + " —— " + SystemReasonText(copyError));
            return result;
        }
        std::string error;
        if (partCopy) {
            if (!ImportFileAsFeature(copy, path, kind, error)) {
                result.message =
                    std::string(kind == "iges" ? "IGES" : "STEP") + " 插入失败：" + error + "（原模型没有改动）";
                Error(result.message);
                return result;
            }
        } else {
            ProMdl component = nullptr;
            if (!OpenOrImportModel(path, kind, modelName, component, error)) {
                result.message = "读入 Creo 失败：" + error + "（原模型没有改动）";
                Error(result.message);
                return result;
            }
            // An imported component has no native file yet, while a loaded part or assembly came
            // from one. A failed save is only logged, because the component is in the session and
            // can still be assembled.
            if ((kind == "step" || kind == "iges") && !SaveModelInto(component, today, &error))
                Info("save_imported_failed " + error);
            if (!AssembleComponent(copy, component, error)) {
                result.message = "装进装配失败：" + error + "（原模型没有改动）";
                Error(result.message);
                return result;
            }
        }
        // The copy is shown all the same; the page is told it was not saved, and why.
        SetLastError(ERROR_SUCCESS);
        std::string unsaved;
        if (!SaveModelInto(copy, today, &error)) {
            // SaveModelInto puts the save's own error code back after restoring the directory, so
            // this is the reason for the save and not for a later call.
            unsaved = SystemReasonText(GetLastError());
            Info("save_copy_failed " + error + "，" + unsaved);
        }
        if (!ShowModelReplacingWindow(copy, error)) {
            result.message = "已生成 " + copyName + "，但显示失败：" + error;
            Error(result.message);
            return result;
        }
        result.ok = true;
        result.placement = "insertIntoCopy";
        result.model = copyName;
        result.path = today + copyName + (partCopy ? ".prt" : ".asm");
        result.message = "已插入到副本 " + copyName + "（原模型 " + currentName + " 没有改动，已备份）";
        if (!unsaved.empty()) result.message += "（副本没有保存：" + unsaved + "）";
        return result;
    }

    ProMdl model = nullptr;
    std::string error;
    if (!OpenOrImportModel(path, kind, modelName, model, error)) {
        result.message = "读入 Creo 失败：" + error;
        Error(result.message);
        return result;
    }
    // Read back from the model, because an import may have been given another name than the one
    // requested.
    result.model = ModelNameOf(model);
    if (kind == "step" || kind == "iges") {
        if (SaveModelInto(model, today, &error)) result.path = today + result.model + ".prt";
        else Info("save_imported_failed " + error);
    }
    if (!ShowModelReplacingWindow(model, error)) {
        result.message = "显示失败：" + error;
        Error(result.message);
        return result;
    }
    result.ok = true;
    result.placement = "replaceWindow";
    result.message = current ? "已在当前窗口显示 " + result.model + "（原模型 " + currentName + " 没有改动，已备份）"
                             : "已打开 " + result.model;
    return result;
}

}  // namespace ondrel
