// The open of a model file on the simulated host, and the insert of a STEP file into it as the plug-in makes one:
// the file as the host saved it in this session against the same model in a file the host did not write (the
// saved text with a blank at its end), turn about, each opened from its file after the model left the session.
// The insert copies the open model into a folder of its own, imports the STEP file into the copy as a feature,
// regenerates and saves the copy. Usage: model_open MODEL.prt [RUNS=20] [STEP]. Prints the median and the fastest
// of each side in milliseconds, and their ratio, for the open and (with a STEP file) for the insert.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/simhost/simhost.h"
#include "platform/toolkit/pro_toolkit.h"

namespace {

std::u16string W(const std::string& s) {
    std::u16string out(s.size() + 1, u'\0');
    ProToolkitNarrowToWide(s.c_str(), &out[0], static_cast<int>(out.size()));
    out.resize(std::char_traits<char16_t>::length(out.c_str()));
    return out;
}

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Milliseconds since `start`.
double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Timed {
    double open = -1, insert = -1;  // negative when the step failed (insert: or was not asked for)
};

// Opens the file and, with a STEP file, inserts it into a copy of the model written into `copies`; erases what
// it opened and made, and answers the milliseconds of each.
Timed TimedOpenAndInsert(const std::string& path, const std::string& step, const std::string& copies, int run) {
    Timed t;
    ProMdl mdl = nullptr;
    auto start = std::chrono::steady_clock::now();
    if (ProMdlFiletypeLoad(W(path).c_str(), PRO_MDLFILE_UNUSED, PRO_B_FALSE, &mdl) != PRO_TK_NO_ERROR || !mdl) return t;
    t.open = Since(start);
    if (!step.empty()) {
        start = std::chrono::steady_clock::now();
        ProPath remembered = {};
        ProDirectoryCurrentGet(remembered);
        ProDirectoryChange(W(copies).c_str());
        ProMdl copy = nullptr;
        ProIntfDataSourcePtr source = nullptr;
        ProFeature feature{};
        const bool inserted = ProMdlnameCopy(mdl, W("copy_" + std::to_string(run)).c_str(), &copy) == PRO_TK_NO_ERROR &&
                              ProIntfDataSourceInit(4, W(step).c_str(), &source) == PRO_TK_NO_ERROR &&
                              ProImportfeatWithProfileCreate(static_cast<ProSolid>(copy), source, nullptr, nullptr, 0,
                                                             &feature) == PRO_TK_NO_ERROR &&
                              ProSolidRegenerate(static_cast<ProSolid>(copy), 0) == PRO_TK_NO_ERROR &&
                              ProMdlSave(copy) == PRO_TK_NO_ERROR;
        ProDirectoryChange(remembered);
        if (inserted) t.insert = Since(start);
        if (copy) ProMdlErase(copy);
    }
    ProMdlErase(mdl);
    simhost::ReturnToHost();
    return t;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Print(const char* what, const std::vector<double>& own, const std::vector<double>& outside) {
    const double a = Median(own), b = Median(outside);
    std::printf("  %-6s saved by the host %9.2f ms (fastest %9.2f), from outside %9.2f ms (fastest %9.2f), %.2fx\n",
                what, a, *std::min_element(own.begin(), own.end()), b,
                *std::min_element(outside.begin(), outside.end()), b / (a > 0 ? a : 0.001));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: model_open MODEL.prt [RUNS] [STEP]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    const std::string step = argc > 3 ? std::filesystem::absolute(argv[3]).string() : std::string();
    char folder[] = "/tmp/model_open_XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string dir = folder;
    simhost::Start();
    simhost::InstallTemplates(dir + "/host");
    // The model in a folder of its own, opened and saved there by the host.
    const std::string source = Read(argv[1]);
    std::string leaf = argv[1];
    leaf = leaf.substr(leaf.rfind('/') == std::string::npos ? 0 : leaf.rfind('/') + 1);
    if (leaf.find('.') != std::string::npos) leaf = leaf.substr(0, leaf.find('.'));
    const std::string given = dir + "/" + leaf + ".prt";
    std::ofstream(given, std::ios::binary) << source;
    ProMdl mdl = nullptr;
    if (ProMdlFiletypeLoad(W(given).c_str(), PRO_MDLFILE_UNUSED, PRO_B_FALSE, &mdl) != PRO_TK_NO_ERROR ||
        ProMdlSave(mdl) != PRO_TK_NO_ERROR) {
        std::fprintf(stderr, "model_open: cannot open and save %s\n", argv[1]);
        return 1;
    }
    ProMdlErase(mdl);
    simhost::ReturnToHost();
    const std::string saved = given + ".1";
    const std::string foreign = dir + "/foreign/" + leaf + ".prt";
    std::filesystem::create_directories(dir + "/foreign");
    std::filesystem::create_directories(dir + "/copies");
    std::ofstream(foreign, std::ios::binary) << Read(saved) << ' ';
    std::vector<double> ownOpen, outsideOpen, ownInsert, outsideInsert;
    // A first round untimed: the STEP file's first read is the session's, not either side's.
    for (int r = -1; r < runs; ++r) {
        const Timed own = TimedOpenAndInsert(saved, step, dir + "/copies", 2 * r + 2);
        const Timed outside = TimedOpenAndInsert(foreign, step, dir + "/copies", 2 * r + 3);
        if (own.open < 0 || outside.open < 0 || (!step.empty() && (own.insert < 0 || outside.insert < 0))) {
            std::fprintf(stderr, "model_open: an open or an insert failed\n");
            return 1;
        }
        if (r < 0) continue;
        ownOpen.push_back(own.open);
        outsideOpen.push_back(outside.open);
        ownInsert.push_back(own.insert);
        outsideInsert.push_back(outside.insert);
    }
    std::printf("%s (%zu bytes), %d runs:\n", leaf.c_str(), source.size(), runs);
    Print("open", ownOpen, outsideOpen);
    if (!step.empty()) Print("insert", ownInsert, outsideInsert);
    std::filesystem::remove_all(dir);
    return 0;
}
