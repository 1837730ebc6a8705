// A model file of the host's own format as a received one meets it: the bytes are written into the host's
// current folder, beside two fixed parts that an assembly can place, and opened as the plug-in opens a received
// part or assembly, through the host's load of a file. The open parses the file, restores what it keeps built
// (the kept final solid, kept import shapes), brings in the components from their files and regenerates what
// is not kept. A model that opens is then used as the plug-in uses one: regenerated in full, measured, exported
// as STEP, saved, erased and opened again from the file the host wrote, which must open. At the end of every
// input the session is empty again and the folder holds only the fixed parts.
// Besides libFuzzer's own changes of bytes, which mostly leave text that is no JSON, half of the changes are made
// to the file's values: a number, a flag, a text, a list or an object changed, or a value put in another's place,
// so that what follows the parse (the restore and the regeneration of changed element trees) is reached.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_util.h"
#include "common/pro_str.h"
#include "platform/simhost/simhost.h"
#include "platform/toolkit/pro_toolkit.h"
#include "tests/fuzz/fuzz_support.h"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;

void CollectValues(json& j, std::vector<json*>& values) {
    values.push_back(&j);
    if (j.is_structured())
        for (json& member : j) CollectValues(member, values);
}

// One change of one value of the file.
void ChangeValue(json& value, const std::vector<json*>& values, std::minstd_rand& rng) {
    const auto pick = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    if (pick(8) == 0) {  // another value of the file in its place (a copy: it may be the value's own member)
        const json other = *values[pick(values.size())];
        value = other;
        return;
    }
    if (value.is_number()) {
        const double n = value.get<double>();
        const double edges[] = {0,      -1,     1,     2,     -n,
                                n * 2,  n / 2,  n + 1, n - 1, 1e308,
                                -1e308, 1e-300, 3e9,   0.5,   static_cast<double>(pick(1300))};
        const double to = edges[pick(sizeof edges / sizeof edges[0])];
        if (value.is_number_float() || !(std::abs(to) < 1e18) || to != std::floor(to)) value = to;
        else value = static_cast<long long>(to);
    } else if (value.is_boolean()) {
        value = !value.get<bool>();
    } else if (value.is_string()) {
        // The names of the models the folder holds, the input's own among them.
        const std::string texts[] = {"", "x", value.get<std::string>() + value.get<std::string>(), "received", "block"};
        value = texts[pick(5)];
    } else if (value.is_array() && !value.empty()) {
        const std::size_t k = pick(value.size());
        switch (pick(4)) {
            case 0: value.erase(k); break;
            case 1: value.insert(value.begin() + static_cast<std::ptrdiff_t>(k), json(value[k])); break;
            case 2: std::swap(value[k], value[pick(value.size())]); break;
            default: value = json::array(); break;
        }
    } else if (value.is_object() && !value.empty()) {
        auto it = value.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(pick(value.size())));
        value.erase(it);
    } else {
        value = pick(2) ? json(0) : json::array();
    }
}

// The host's current folder, with the parts an assembly places ("block" and "pin", as the assembly among the
// seeds places them) copied into it from the source tree.
const std::string& Folder() {
    static const std::string folder = [] {
        const std::string root = fuzzsupport::ScratchRoot();
        simhost::Start();
        simhost::InstallTemplates(root + "/host");
        const std::string dir = root + "/models";
        fs::create_directories(dir);
        for (const char* part : {"block.prt", "pin.prt"}) {
            fs::copy_file(std::string(QUORVANE_FUZZ_MODEL_PARTS) + "/" + part, dir + "/" + part,
                          fs::copy_options::overwrite_existing);
            std::ifstream in(dir + "/" + part, std::ios::binary);
            simhost::NoteWrittenModelFile(std::string(std::istreambuf_iterator<char>(in), {}));
        }
        fuzzsupport::Require(ProDirectoryChange(Utf8ToWstring(dir).c_str()) == PRO_TK_NO_ERROR, "no current folder",
                             dir);
        return dir;
    }();
    return folder;
}

// The open of a received file, as the plug-in asks for it. It runs in this process, so that the reader's own
// checks are what is fuzzed and their coverage is seen: the host opens a file from outside in a bounded child
// first, which would take a crash of its reader for a refusal, so every file of the fuzzer's is made known to the
// host as one it wrote itself (NoteWrittenModelFile, where each is written).
ProError OpenReceived(const std::string& path, ProMdl* model) {
    return ProMdlFiletypeLoad(Utf8ToWstring(path).c_str(), PRO_MDLFILE_UNUSED, PRO_B_FALSE, model);
}

// Every model leaves the session (what the erasure waits for is carried out at once).
void EraseAll() {
    ProMdlEraseNotDisplayed();
    simhost::ReturnToHost();
}

// What an input wrote or had the host write beside the fixed parts goes.
void RemoveReceivedFiles() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Folder(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name != "block.prt" && name != "pin.prt") fs::remove_all(entry.path(), ec);
    }
}

void UseModel(ProMdl model, bool keptBuilt) {
    ProSolid solid = static_cast<ProSolid>(model);
    // A file that keeps its part built is not evaluated when it opens: its features are evaluated here.
    if (keptBuilt) ProSolidRegenerate(solid, PRO_REGEN_FORCE_REGEN);
    ProMassProperty mass{};
    ProSolidMassPropertyGet(solid, nullptr, &mass);
    Pro3dPnt outline[2];
    ProSolidOutlineGet(solid, outline);
    ProIntf3DFileWriteWithDefaultProfile(solid, PRO_INTF_EXPORT_STEP,
                                         Utf8ToWstring(Folder() + "/received.stp").c_str());
    if (ProMdlSave(model) != PRO_TK_NO_ERROR) return;
    ProCharType saved[PRO_PATH_SIZE] = {};
    fuzzsupport::Require(ProMdlOriginGet(model, saved) == PRO_TK_NO_ERROR, "a saved model has no file");
    EraseAll();
    ProMdl reopened = nullptr;
    const ProError st = OpenReceived(WideCStrToUtf8(saved), &reopened);
    fuzzsupport::Require(st == PRO_TK_NO_ERROR, "a model file the host wrote does not open",
                         WideCStrToUtf8(saved) + ": " + std::to_string(st));
}

}  // namespace

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed) {
    std::minstd_rand rng(seed);
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (rng() % 2 || zelto::JsonTextNestingDepth(text) > zelto::kMaxJsonNesting)
        return LLVMFuzzerMutate(data, size, maxSize);
    json file = json::parse(text, nullptr, false);
    if (file.is_discarded()) return LLVMFuzzerMutate(data, size, maxSize);
    std::vector<json*> values;
    // One to three changes; the values are collected again after each, as a change may remove some.
    for (unsigned changes = 1 + rng() % 3; changes > 0; --changes) {
        values.clear();
        CollectValues(file, values);
        ChangeValue(*values[rng() % values.size()], values, rng);
    }
    const std::string changed = file.dump(-1, ' ', false, json::error_handler_t::replace);
    if (changed.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, changed.data(), changed.size());
    return changed.size();
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The file's name says what it holds, as a received file's does; a part's file cannot open an assembly.
    const bool assembly = text.find("\"assembly\"") != std::string::npos;
    const std::string path = Folder() + (assembly ? "/received.asm" : "/received.prt");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        fuzzsupport::Require(static_cast<bool>(out), "the input cannot be written", path);
    }
    simhost::NoteWrittenModelFile(text);
    ProMdl model = nullptr;
    if (OpenReceived(path, &model) == PRO_TK_NO_ERROR) UseModel(model, text.find("\"built\"") != std::string::npos);
    EraseAll();
    fuzzsupport::Require(simhost::SessionModelCount() == 0, "models stay in the session after every erasure",
                         std::to_string(simhost::SessionModelCount()));
    RemoveReceivedFiles();
    fuzzsupport::EndOfInput();
    return 0;
}
