// The reopen of a model file on the simulated host: the file as the host saved it in this session against the
// same model in a file the host did not write (the saved text with a blank at its end), turn about, each opened
// from its file after the model left the session. Usage: model_open MODEL.prt [RUNS=20]. Prints the median and
// the fastest of each side in milliseconds, and their ratio.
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

// Opens the file, erases the model again and answers the milliseconds of the open; negative when it failed.
double TimedOpen(const std::string& path) {
    ProMdl mdl = nullptr;
    const auto start = std::chrono::steady_clock::now();
    const ProError st = ProMdlFiletypeLoad(W(path).c_str(), PRO_MDLFILE_UNUSED, PRO_B_FALSE, &mdl);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (st != PRO_TK_NO_ERROR || !mdl) return -1;
    ProMdlErase(mdl);
    simhost::ReturnToHost();
    return ms;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: model_open MODEL.prt [RUNS]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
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
    std::ofstream(foreign, std::ios::binary) << Read(saved) << ' ';
    std::vector<double> own, outside;
    for (int r = 0; r < runs; ++r) {
        own.push_back(TimedOpen(saved));
        outside.push_back(TimedOpen(foreign));
        if (own.back() < 0 || outside.back() < 0) {
            std::fprintf(stderr, "model_open: an open failed\n");
            return 1;
        }
    }
    const double a = Median(own), b = Median(outside);
    std::printf(
        "%s (%zu bytes), %d runs: saved by the host %.2f ms (fastest %.2f), from outside %.2f ms (fastest "
        "%.2f), %.2fx\n",
        leaf.c_str(), source.size(), runs, a, *std::min_element(own.begin(), own.end()), b,
        *std::min_element(outside.begin(), outside.end()), b / (a > 0 ? a : 0.001));
    std::filesystem::remove_all(dir);
    return 0;
}
