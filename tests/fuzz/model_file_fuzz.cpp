// A model file of the host's own format as a received one meets it: the bytes are written into the host's
// current folder, beside two fixed parts that an assembly can place, and opened as the plug-in opens a received
// part or assembly, through the host's load of a file. The open parses the file, restores what it keeps built
// (the kept final solid, kept import shapes), brings in the components from their files and regenerates what
// is not kept. A model that opens is then used as the plug-in uses one: regenerated in full, measured, exported
// as STEP, saved, erased and opened again from the file the host wrote, which must open. At the end of every
// input the session is empty again and the folder holds only the fixed parts.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/pro_str.h"
#include "platform/simhost/simhost.h"
#include "platform/toolkit/pro_toolkit.h"
#include "tests/fuzz/fuzz_support.h"

namespace fs = std::filesystem;

namespace {

std::u16string W(const std::string& s) {
    std::u16string out;
    TryUtf8ToWstring(s, &out);
    return out;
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
        for (const char* part : {"block.prt", "pin.prt"})
            fs::copy_file(std::string(QUORVANE_FUZZ_MODEL_PARTS) + "/" + part, dir + "/" + part,
                          fs::copy_options::overwrite_existing);
        fuzzsupport::Require(ProDirectoryChange(W(dir).c_str()) == PRO_TK_NO_ERROR, "no current folder", dir);
        return dir;
    }();
    return folder;
}

// The open of a received file, as the plug-in asks for it. It runs in this process, so that the reader's own
// checks are what is fuzzed and their coverage is seen.
ProError OpenReceived(const std::string& path, ProMdl* model) {
    return ProMdlFiletypeLoad(W(path).c_str(), PRO_MDLFILE_UNUSED, PRO_B_FALSE, model);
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
    ProIntf3DFileWriteWithDefaultProfile(solid, PRO_INTF_EXPORT_STEP, W(Folder() + "/received.stp").c_str());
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
    ProMdl model = nullptr;
    if (OpenReceived(path, &model) == PRO_TK_NO_ERROR) UseModel(model, text.find("\"built\"") != std::string::npos);
    EraseAll();
    fuzzsupport::Require(simhost::SessionModelCount() == 0, "models stay in the session after every erasure",
                         std::to_string(simhost::SessionModelCount()));
    RemoveReceivedFiles();
    fuzzsupport::EndOfInput();
    return 0;
}
