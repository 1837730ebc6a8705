// quorvane: the command-line runner. Starts the simulated host and the engine as the plug-in start-up does,
// hands a document to the build entry as the panel would, runs the host's message loop until the build is
// delivered, prints the reply record and a one-line summary, and leaves the model and its STEP export.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "brimlet/core/export_util.h"
#include "brimlet/core/geom_audit.h"
#include "brimlet/pipeline/entry.h"
#include "brimlet/pipeline/part.h"
#include "common/control_files.h"
#include "common/deployment_root.h"
#include "common/json_util.h"
#include "common/machine_path.h"
#include "common/pro_str.h"
#include "platform/simhost/simhost.h"
#include "platform/toolkit/pro_toolkit.h"
#include "platform/win32/win32_sim.h"
#include "platform/win32/windows.h"
#include "quorvane/engine_init.h"
#include "quorvane/plugin_log.h"
#include "quorvane/scheduler.h"
#include "tools/input_file.h"
#include "tools/option_args.h"

namespace fs = std::filesystem;

namespace {

const char kUsage[] =
    "usage: quorvane build DOC.json|- [--out DIR] [--template mm|inch|PART_TEMPLATE] [--root DIR] [--options JSON]\n"
    "                      [--asm-template mm|inch|ASM_TEMPLATE] [--control FILE]... [--] DOC.json|-\n"
    "       quorvane --help | --version\n"
    "  DOC.json         the document, or - to read it from standard input; the options come before or after it,\n"
    "                   and -- ends them (what follows it is the document, whatever its name).\n"
    "                   The model is named by the document's \"name\", else after its file (vrel_model for a\n"
    "                   document on standard input)\n"
    "  --out DIR        output folder (default out): the model, its STEP export, the logs, the job files and\n"
    "                   the run's temporary folder (tmp)\n"
    "  --template T     part template: mm or inch (the host's shipped templates) or a template file the host\n"
    "                   opens as a part\n"
    "  --asm-template T assembly template of an assembly document: mm or inch (the host's shipped templates)\n"
    "                   or a template file beside the document or the part template; default: the one that\n"
    "                   goes with the part template\n"
    "  --root DIR       the plug-in's installation root (control files, config.json, udf_seeds, the legacy log);\n"
    "                   the plug-in module is taken to live in DIR/bin\n"
    "  --options JSON   the request's options, e.g. {\"unitTarget\": \"in\"}\n"
    "  --control FILE   switches a control file on for this run only (in a root of its own under the output\n"
    "                   folder that sees the installation root's files), e.g. v1_dump_stl.txt (the legacy\n"
    "                   engine's STL beside the part); repeatable. FILE is one of the control files the\n"
    "                   engines read: the usage on a name that is none lists them\n"
    "Every option also takes the form --option=VALUE. Standard output carries the reply record (JSON) alone;\n"
    "the summary line (features, faces, the model's length unit, volume, box, verdict, STEP file, the nodes and\n"
    "components whose geometry was lost, an assembly's parts that were not built) goes to standard error.\n"
    "exit status: 0 when the build succeeded and its STEP export was written, 1 when the build failed,\n"
    "2 for arguments, an input document or an output folder that cannot be used, 3 when the model was built\n"
    "but its STEP export (or that of one of an assembly's parts) could not be written\n";

struct Arguments {
    bool help = false;
    bool version = false;
    std::string document;
    std::string outDir = "out";
    std::string templateName;  // "mm", "inch", a path, or empty for the engine's own search
    // "mm", "inch", a path, or empty for the one beside the part template.
    std::string asmTemplateName;
    std::string root;
    nlohmann::json options;
    std::vector<std::string> controls;  // control files switched on for this run
};

// Exit status 2 with the reason for arguments that cannot be used. The options come before or after the document.
bool ParseArguments(int argc, char** argv, Arguments* args, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--") break;
        if (flag == "--help" || flag == "-h") {
            args->help = true;
            return true;
        }
        if (flag == "--version") {
            args->version = true;
            return true;
        }
    }
    if (argc < 2 || std::string(argv[1]) != "build") {
        *error = "expected: build DOC.json";
        return false;
    }
    static const char* const kOptions[] = {"--out", "--template", "--asm-template", "--root", "--options", "--control"};
    bool haveDocument = false;
    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--" && !optionsEnded) {
            optionsEnded = true;
            continue;
        }
        // "-" alone is the document read from standard input; any other argument that is no option is the document.
        if (!haveDocument && (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-')) {
            args->document = arg;
            haveDocument = true;
            continue;
        }
        if (optionsEnded) {
            *error = "unexpected argument " + arg;
            return false;
        }
        std::string flag;
        std::string value;
        if (!ReadOption(argc, argv, &i, kOptions, &flag, &value, error)) return false;
        if (flag == "--out") {
            if (value.empty()) {
                *error = "--out needs a folder";
                return false;
            }
            args->outDir = value;
        } else if (flag == "--template") {
            std::error_code ec;
            if (value != "mm" && value != "inch" && !fs::is_regular_file(value, ec)) {
                *error = "--template " + value + " is neither mm, inch nor a template file";
                return false;
            }
            args->templateName = value == "mm" || value == "inch" ? value : fs::absolute(value).string();
        } else if (flag == "--asm-template") {
            std::error_code ec;
            if (value != "mm" && value != "inch" && !fs::is_regular_file(value, ec)) {
                *error = "--asm-template " + value + " is neither mm, inch nor a template file";
                return false;
            }
            args->asmTemplateName = value == "mm" || value == "inch" ? value : fs::absolute(value).string();
        } else if (flag == "--root") {
            std::error_code ec;
            if (!fs::is_directory(value, ec)) {
                *error = "--root " + value + " is not a folder";
                return false;
            }
            args->root = fs::absolute(value).lexically_normal().string();
        } else if (flag == "--options") {
            // Read as a document is: a repeated key would silently replace the first.
            zelto::ParsedJsonText parsed = zelto::ParseJsonDocumentText(value);
            if (!parsed.ok) {
                *error = "--options is not JSON: " + parsed.error;
                return false;
            }
            args->options = std::move(parsed.value);
            if (!args->options.is_object()) {
                *error = "--options must be a JSON object";
                return false;
            }
        } else if (flag == "--control") {
            if (value.empty() || value == "." || value == ".." || value.find_first_of("/\\") != std::string::npos) {
                *error = "--control takes a file name, not a path";
                return false;
            }
            if (std::find_if(std::begin(controlfiles::kAll), std::end(controlfiles::kAll),
                             [&](const char* name) { return value == name; }) == std::end(controlfiles::kAll)) {
                *error = "--control " + value + " is no control file the engines read, which are";
                for (const char* name : controlfiles::kAll)
                    *error += std::string(name == controlfiles::kAll[0] ? " " : ", ") + name;
                return false;
            }
            args->controls.push_back(value);
        } else {
            *error = "unknown option " + flag;
            return false;
        }
    }
    if (!haveDocument) {
        *error = "expected: build DOC.json";
        return false;
    }
    return true;
}

// A run's own deployment root, removed with everything in it (its links, never what they lead to) when the run
// ends.
struct RunRoot {
    std::string path;
    ~RunRoot() {
        if (path.empty()) return;
        std::error_code ec;
        fs::remove_all(path, ec);
        fs::remove(fs::path(path).parent_path(), ec);  // only when no other run's root is left beside it
    }
};

// Roots that runs now ended left in the folder, each named by its run's process id. A folder that a link has
// replaced leads to another program's files, and is not gone through; a root that is a link goes as a link.
void SweepEndedRunRoots(const std::string& folder) {
    std::error_code ec;
    if (fs::is_symlink(folder, ec)) return;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.size() > 10 || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const long long pid = std::stoll(name);
        if (pid == getpid() || pid > 0x7fffffffLL) continue;
        // Only an id that no process has any more counts as ended.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        std::error_code removed;
        fs::remove_all(entry.path(), removed);
    }
}

// A root of its own for one run at path: every entry of the installation root seen through a link, and the
// control files switched on beside them (one the root already has stays the root's). The folders the engines
// write into in the root ("logs", "snapcache") are made there first, so that what the run writes stays there.
bool MakeRunRoot(const std::string& root, const std::string& path, const std::vector<std::string>& controls,
                 std::string* reason) {
    std::error_code ec;
    for (const char* folder : {"logs", "snapcache"}) fs::create_directory(root + "/" + folder, ec);
    fs::create_directories(path, ec);
    if (ec) {
        *reason = ec.message();
        return false;
    }
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        fs::create_symlink(entry.path(), fs::path(path) / entry.path().filename(), ec);
        if (ec) {
            *reason = entry.path().string() + ": " + ec.message();
            return false;
        }
    }
    if (ec) {
        *reason = root + ": " + ec.message();
        return false;
    }
    for (const std::string& name : controls) {
        if (fs::exists(fs::path(path) / name, ec)) continue;
        std::ofstream(fs::path(path) / name) << "on\n";
    }
    return true;
}

// The engine writes host paths with backslash separators; printed, a path is in this machine's own form.
std::string NativePath(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

// Whether a file can be made in the folder: a probe file is created and removed again.
bool FolderWritable(const std::string& folder, std::string* reason) {
    const std::string probe = folder + "/.quorvane-probe-" + std::to_string(getpid());
    std::FILE* file = std::fopen(probe.c_str(), "wb");
    if (file == nullptr) {
        *reason = std::strerror(errno);
        return false;
    }
    std::fclose(file);
    std::remove(probe.c_str());
    return true;
}

std::string NativePathsIn(const std::string& text) { return ondrel::MachinePathsIn(text); }

// Every text of a reply with its paths in this machine's form; the texts taken from the request's documents stay
// as written.
nlohmann::json NativePathsIn(nlohmann::json value) {
    if (value.is_string())
        return g_requestDocumentTexts.Holds(value.get_ref<const std::string&>())
                   ? value
                   : nlohmann::json(ondrel::MachinePathsIn(value.get<std::string>()));
    if (value.is_structured())
        for (auto& member : value) member = NativePathsIn(std::move(member));
    return value;
}

nlohmann::json WarningToJson(const FeatureWarning& warning) {
    return {{"featId", warning.featId},
            {"featName", warning.featName},
            {"creoType", warning.creoType},
            {"reason", warning.reason},
            {"level", warning.level},
            {"kind", WarningKindName(warning.kind)},
            {"geometryLoss", IsGeometryLoss(warning)}};
}

nlohmann::json ReplyToJson(const zelto::Response& reply) {
    nlohmann::json warnings = nlohmann::json::array();
    for (const FeatureWarning& warning : reply.warnings) warnings.push_back(WarningToJson(warning));
    nlohmann::json out = {{"code", reply.code},
                          {"message", reply.message},
                          {"outputPath", reply.outputPath},
                          {"stat", {{"features", reply.features}, {"skipped", reply.skipped}}},
                          {"warnings", warnings}};
    if (reply.extra.is_object())
        for (auto it = reply.extra.begin(); it != reply.extra.end(); ++it) out[it.key()] = it.value();
    return out;
}

// Features, faces and volume of the built part, read back from the host, and its STEP export.
// The STEP file beside a model: its path with ".prt" or ".asm" replaced by ".stp".
std::string WriteStepBeside(ProSolid solid, const std::string& modelPath) {
    std::string stepPath = modelPath;
    for (const char* extension : {".prt", ".asm"}) {
        const std::size_t dot = stepPath.rfind(extension);
        if (dot != std::string::npos && dot + 4 == stepPath.size()) stepPath.erase(dot);
    }
    stepPath += ".stp";
    ProCharType stepName[PRO_PATH_SIZE] = {};
    if (!Utf8ToProPath(stepPath, stepName)) return "step: path too long";
    // The host names a system's refusal in the thread's last error; an error left there by an earlier call is not
    // the export's.
    SetLastError(ERROR_SUCCESS);
    const ProError written = ProIntf3DFileWriteWithDefaultProfile(solid, PRO_INTF_EXPORT_STEP, stepName);
    const unsigned long code = GetLastError();
    if (written == PRO_TK_NO_ERROR) return "step=" + NativePath(stepPath);
    const std::string failed = "step: export failed (" + std::to_string(written) + "): ";
    const std::string folder = fs::path(NativePath(stepPath)).parent_path().string();
    if (code == ERROR_SUCCESS) {
        // Nothing refused by the system: a model without a solid has nothing to export.
        const bool assembly = modelPath.size() > 4 && modelPath.compare(modelPath.size() - 4, 4, ".asm") == 0;
        if (CountSolidSurfaces(solid) <= 0) return failed + (assembly ? "the assembly" : "the part") + " has no solid";
        return failed + "the host gave no reason, folder " + folder;
    }
    // As a failed save, the system's reason and the folder.
    return failed + SystemErrorTextOf(code) + " (GetLastError=" + std::to_string(code) + "), folder " + folder;
}

// Each part an assembly export built gets its own STEP file beside its model; the notes of those that failed.
std::vector<std::string> WritePartSteps(const nlohmann::json& files) {
    std::vector<std::string> failed;
    if (!files.is_array()) return failed;
    for (const nlohmann::json& entry : files) {
        if (!entry.is_object() || entry.value("kind", "") != "part" || entry.value("code", -1) != 0) continue;
        const std::string path = entry.value("output", "");
        ProCharType name[PRO_MDLNAME_SIZE] = {};
        ProMdl part = nullptr;
        if (path.empty() || !Utf8ToProMdlName(path, name) || ProMdlnameRetrieve(name, PRO_MDLFILE_PART, &part) != 0) {
            failed.push_back(NativePath(path) + ": the part cannot be opened");
            continue;
        }
        const std::string note = WriteStepBeside(static_cast<ProSolid>(part), path);
        if (note.rfind("step=", 0) != 0) failed.push_back(NativePath(path) + ": " + note);
        ProMdlErase(part);
    }
    return failed;
}

// Whether the host opens the file as a model of the kind a template of it is (a part, or an assembly); the reason
// when it does not. The model opened is erased again.
bool OpensAsTemplate(const std::string& path, bool assembly, std::string* reason) {
    ProCharType name[PRO_PATH_SIZE] = {};
    if (!Utf8ToProPath(path, name)) {
        *reason = "the path is too long for the host";
        return false;
    }
    ProMdl model = nullptr;
    const ProError loaded =
        ProMdlFiletypeLoad(name, assembly ? PRO_MDLFILE_ASSEMBLY : PRO_MDLFILE_PART, PRO_B_FALSE, &model);
    if (loaded != PRO_TK_NO_ERROR || model == nullptr) {
        *reason = std::string("the host cannot open it as ") + (assembly ? "an assembly" : "a part") +
                  " (ProMdlFiletypeLoad=" + std::to_string(loaded) + ")";
        return false;
    }
    ProMdlErase(model);
    simhost::ReturnToHost();  // the erasure takes effect before the build starts
    return true;
}

// The model's length unit as the host names it ("mm", "in"); empty when the host does not say.
std::string LengthUnitOf(ProMdl model) {
    ProUnitsystem system{};
    ProUnititem unit{};
    if (ProMdlPrincipalunitsystemGet(model, &system) != PRO_TK_NO_ERROR ||
        ProUnitsystemUnitGet(&system, PRO_UNITTYPE_LENGTH, &unit) != PRO_TK_NO_ERROR)
        return std::string();
    return WideCStrToUtf8(unit.name);
}

// The summary line of a built model; *stepWritten tells whether its STEP export was written.
std::string SummariseModel(const std::string& modelPath, const nlohmann::json& verdict, bool* stepWritten) {
    *stepWritten = false;
    ProCharType name[PRO_MDLNAME_SIZE] = {};
    if (!Utf8ToProMdlName(modelPath, name)) return "model: path cannot be handed to the host";
    ProMdl model = nullptr;
    const bool assembly = modelPath.size() > 4 && modelPath.compare(modelPath.size() - 4, 4, ".asm") == 0;
    const ProError retrieved = ProMdlnameRetrieve(name, assembly ? PRO_MDLFILE_ASSEMBLY : PRO_MDLFILE_PART, &model);
    if (retrieved != PRO_TK_NO_ERROR || model == nullptr)
        return "model: cannot be opened (ProMdlnameRetrieve=" + std::to_string(retrieved) + ")";
    ProSolid solid = static_cast<ProSolid>(model);
    const std::string unit = LengthUnitOf(model);
    const int features = CountFeatures(solid);
    const int faces = CountSolidSurfaces(solid);
    ProMassProperty mass{};
    const ProError massStatus = ProSolidMassPropertyGet(solid, nullptr, &mass);
    Pro3dPnt outline[2] = {};
    // The solid's own box: the sketches' and datum curves' extent is not the part's.
    ProSolidOutlExclTypes curves[] = {PRO_OUTL_EXC_ALL_CRVS};
    const ProError outlineStatus = ProSolidOutlineCompute(solid, nullptr, curves, 1, outline);

    const std::string stepNote = WriteStepBeside(solid, modelPath);
    *stepWritten = stepNote.rfind("step=", 0) == 0;
    if (assembly) ProMdlEraseAll(model);
    else ProMdlErase(model);

    std::ostringstream line;
    // The volume and the box are in the model's own unit.
    line << "features=" << features << " faces=" << faces;
    if (!unit.empty()) line << " unit=" << unit;
    line << " volume=";
    if (massStatus == PRO_TK_NO_ERROR) line << FormatNumberShortest(mass.volume);
    else line << "n/a";
    if (outlineStatus == PRO_TK_NO_ERROR) {
        line << " box=[" << FormatNumberShortest(outline[0][0]) << "," << FormatNumberShortest(outline[0][1]) << ","
             << FormatNumberShortest(outline[0][2]) << "]..[" << FormatNumberShortest(outline[1][0]) << ","
             << FormatNumberShortest(outline[1][1]) << "," << FormatNumberShortest(outline[1][2]) << "]";
    }
    std::string grade = "none";
    if (verdict.is_object()) {
        for (const char* key : {"verdict", "grade", "level"}) {
            const auto it = verdict.find(key);
            if (it != verdict.end() && it->is_string()) {
                grade = it->get<std::string>();
                break;
            }
        }
    }
    line << " verdict=" << grade << " " << stepNote;
    return line.str();
}

// The nodes and components a build left without their geometry, by name, for the summary line: "A, B".
std::string GeometryLost(const std::vector<FeatureWarning>& warnings) {
    std::string names;
    for (const FeatureWarning& warning : warnings) {
        if (!IsGeometryLoss(warning)) continue;
        if (!names.empty()) names += ", ";
        names += warning.featName.empty() ? "(unnamed " + warning.creoType + ")" : warning.featName;
    }
    return names;
}

// An assembly's parts that were not built, each with its first reason (a missing part document names its file):
// "block: 读不到零件文档（不存在 / 为空）: /work/block.json".
std::vector<std::string> PartsNotBuilt(const nlohmann::json& extra) {
    std::vector<std::string> parts;
    if (!extra.is_object() || !extra.contains("files") || !extra["files"].is_array()) return parts;
    for (const nlohmann::json& entry : extra["files"]) {
        if (!entry.is_object() || entry.value("kind", "") != "part" || entry.value("code", 0) == 0) continue;
        std::string reason = "code " + std::to_string(entry.value("code", 0));
        const auto warnings = entry.find("warnings");
        if (warnings != entry.end() && warnings->is_array() && !warnings->empty() && warnings->front().is_object() &&
            warnings->front().contains("reason") && warnings->front()["reason"].is_string())
            reason = warnings->front()["reason"].get<std::string>();
        const std::string name = entry.contains("name") && entry["name"].is_string() ? entry["name"].get<std::string>()
                                                                                     : entry.value("id", "");
        parts.push_back(name + ": " + NativePathsIn(reason));
    }
    return parts;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    std::string error;
    if (!ParseArguments(argc, argv, &args, &error)) {
        std::fprintf(stderr, "quorvane: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    if (args.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args.version) {
        std::printf("quorvane %s\n", QUORVANE_VERSION);
        return 0;
    }
    // "-" is the document on standard input: a script's generated document, named by itself or "vrel_model".
    const bool fromInput = args.document == "-";
    std::string text;
    std::string unread;
    if (fromInput ? !ReadStandardInput(&text, &unread) : !ReadWholeFile(args.document, &text, &unread)) {
        std::fprintf(stderr, "quorvane: cannot read %s: %s\n",
                     fromInput ? "standard input" : OneLineText(args.document).c_str(), unread.c_str());
        return 2;
    }

    std::error_code ec;
    std::string out;
    if (!AbsoluteOutputFolder("quorvane", args.outDir, &out)) return 2;
    // The output folder and the user folders below it must be there and writable before anything is built.
    for (const std::string& folder : {out, out + "/appdata", out + "/tmp"}) {
        std::string reason;
        fs::create_directories(folder, ec);
        if (ec) reason = ec.message();
        else if (!fs::is_directory(folder, ec)) reason = "not a folder";
        else if (!FolderWritable(folder, &reason)) reason = "cannot be written: " + reason;
        if (!reason.empty()) {
            std::fprintf(stderr, "quorvane: cannot use the output folder %s: %s\n", OneLineText(folder).c_str(),
                         reason.c_str());
            return 2;
        }
    }
    // Everything the plug-in would write under the user's folders, and in the temporary folder, goes below the
    // output folder.
    setenv("ONDREL_WORK_DIR", out.c_str(), 1);
    setenv("LOCALAPPDATA", (out + "/appdata").c_str(), 1);
    setenv("TMP", (out + "/tmp").c_str(), 1);

    // The deployment root is the module's folder, or its parent when that is "bin".
    const std::string module = fs::path(argv[0]).filename().string();
    if (!args.root.empty()) win32sim::SetModuleFileNameOverride(args.root + "/bin/" + module);
    // Control files asked for on the command line are switched on in a root of this run's own; the
    // installation root, which every run of it shares, is never changed.
    SweepEndedRunRoots(out + "/roots");
    RunRoot runRoot;
    if (!args.controls.empty()) {
        std::string reason;
        runRoot.path = out + "/roots/" + std::to_string(getpid());
        if (!MakeRunRoot(NativePath(GetDeploymentRoot()), runRoot.path, args.controls, &reason)) {
            std::fprintf(stderr, "quorvane: cannot switch the control files on in %s: %s\n",
                         OneLineText(runRoot.path).c_str(), reason.c_str());
            return 2;
        }
        win32sim::SetModuleFileNameOverride(runRoot.path + "/bin/" + module);
    }

    simhost::Start();
    const std::string templates = simhost::InstallTemplates(out + "/host");
    win32sim::SetReturnToHostHook(&simhost::ReturnToHost);
    // A template file the host cannot open would fail the build without a word of the file.
    for (const auto& [option, path, assembly] : {std::make_tuple("--template", args.templateName, false),
                                                 std::make_tuple("--asm-template", args.asmTemplateName, true)}) {
        std::string reason;
        if (path.empty() || path == "mm" || path == "inch" || OpensAsTemplate(path, assembly, &reason)) continue;
        std::fprintf(stderr, "quorvane: %s %s is no %s template: %s\n", option, OneLineText(path).c_str(),
                     assembly ? "assembly" : "part", reason.c_str());
        return 2;
    }
    const std::string logDir = out + "/logs";
    ondrel::LoggerInit(logDir);
    EngineInit(logDir);

    bool delivered = false;
    ondrel::EngineBuildResult result;
    BuildRequestExtras extras;
    if (args.templateName == "mm") extras.templatePath = templates + "mmns_part_solid.prt";
    else if (args.templateName == "inch") extras.templatePath = templates + "inlbs_part_solid.prt";
    else extras.templatePath = args.templateName;
    if (args.asmTemplateName == "mm") extras.asmTemplatePath = templates + "mmns_asm_design.asm";
    else if (args.asmTemplateName == "inch") extras.asmTemplatePath = templates + "inlbs_asm_design.asm";
    else extras.asmTemplatePath = args.asmTemplateName;
    extras.options = args.options;
    // External part documents of an assembly are read beside the document the user named (in the working folder
    // for one on standard input). The model is named by the document, else after its file.
    const fs::path documentDir = fromInput ? fs::current_path(ec) : fs::absolute(args.document).parent_path();
    extras.documentDir = documentDir.lexically_normal().string();
    const std::string batch = fromInput ? std::string() : fs::path(args.document).stem().string();
    StartEngineBuildWith(text, batch, extras, [&](const ondrel::EngineBuildResult& r) {
        result = r;
        delivered = true;
    });
    win32sim::RunUntil([&] { return delivered; }, 10 * 60 * 1000);
    if (!delivered) {
        std::fprintf(stderr, "quorvane: the build was never delivered\n");
        return 1;
    }

    const zelto::Response& reply = LastFinishedReply();
    nlohmann::json printed = ReplyToJson(reply);
    printed["kind"] = result.kind;
    printed["ok"] = result.ok;
    if (printed["outputPath"].get<std::string>().empty()) printed["outputPath"] = result.outputPath;
    printed["outputPath"] = NativePath(printed["outputPath"].get<std::string>());
    printed = NativePathsIn(printed);
    // Text the engine did not make valid is shown with U+FFFD rather than failing the whole reply.
    std::cout << printed.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
    // The summary is for the person watching; standard output stays one JSON document for scripts.
    int status = result.ok ? 0 : 1;
    if (result.ok) {
        const nlohmann::json verdict =
            reply.extra.is_object() ? reply.extra.value("geometryVerdict", nlohmann::json()) : nlohmann::json();
        std::vector<std::string> partStepsFailed;
        if (reply.extra.is_object() && reply.extra.contains("files"))
            partStepsFailed = WritePartSteps(reply.extra["files"]);
        bool stepWritten = false;
        std::string line = NativePathsIn(SummariseModel(result.outputPath, verdict, &stepWritten));
        // The nodes and components lost are named as the document wrote them.
        const std::string lost = GeometryLost(reply.warnings);
        if (!lost.empty()) line += "; geometry lost: " + lost;
        for (const std::string& failed : partStepsFailed) line += "; part step not written: " + NativePathsIn(failed);
        for (const std::string& part : PartsNotBuilt(reply.extra)) line += "; part not built: " + part;
        if (!stepWritten || !partStepsFailed.empty()) status = 3;
        std::cerr << "summary: " << OneLineText(ValidUtf8(line)) << std::endl;
    } else {
        std::string line = "build failed (code " + std::to_string(result.code) + "): " + NativePathsIn(result.message);
        for (const std::string& part : PartsNotBuilt(reply.extra)) line += "; part not built: " + part;
        std::cerr << "summary: " << OneLineText(ValidUtf8(line)) << std::endl;
    }
    ondrel::ShutdownMainThreadScheduler();
    if (result.unusableInput) return 2;
    return status;
}
