// Model files from outside against the host: mutants of model files the host saved (a byte changed anywhere, or
// a value of its tree, its kept shapes or its components replaced by another), each opened from its file in this
// one process, which must live through every one of them and still open the files it was given at the end.
// Prints, per file, how many mutants opened, how many were refused and why, and the time per mutant.
//   model_mutants [--mutants N] [--seconds S] [--seed N] [--keep DIR] FILE.prt|FILE.asm ...
// The files are model files the host saved (e.g. those `quorvane build examples/assembly.json` leaves), an
// assembly's parts where its components name them. --mutants: mutants per file (default 200); --seconds: the
// bound of one open (default 10); --keep: a copy of every mutant whose open crashed or ran out of time goes
// there. Exit status 0 when the process came through and the given files still open, 1 otherwise.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/simhost/geom/geom.h"
#include "platform/simhost/simhost.h"
#include "platform/toolkit/pro_toolkit.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::u16string W(const std::string& s) {
    std::u16string out(s.size() + 1, u'\0');
    ProToolkitNarrowToWide(s.c_str(), &out[0], static_cast<int>(out.size()));
    out.resize(std::char_traits<char16_t>::length(out.c_str()));
    return out;
}

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every value of the tree, by its place.
void Values(json& j, std::vector<json*>& out) {
    out.push_back(&j);
    if (j.is_structured())
        for (json& member : j) Values(member, out);
}

// A value in place of another: one of the kinds a damaged or crafted file holds.
json Replacement(std::mt19937& rng, const json& was) {
    const json kinds[] = {0,
                          -1,
                          1,
                          2147483647,
                          -2147483648LL,
                          1e308,
                          -1e308,
                          1e-320,
                          nullptr,
                          "",
                          "x",
                          true,
                          json::array(),
                          json::object(),
                          json::array({1, 2}),
                          was.is_number() ? json(was.get<double>() * -1000.0) : json(0)};
    return kinds[rng() % (sizeof kinds / sizeof kinds[0])];
}

std::string Mutant(const std::string& text, std::mt19937& rng) {
    if (rng() % 3 == 0) {
        std::string m = text;
        m[rng() % m.size()] = static_cast<char>(rng() % 256);
        return m;
    }
    json tree = json::parse(text, nullptr, false);
    if (tree.is_discarded()) return text;
    std::vector<json*> values;
    Values(tree, values);
    for (unsigned k = 1 + rng() % 3; k > 0; --k) {
        json& v = *values[1 + rng() % (values.size() - 1)];
        if (v.is_string() && v.get_ref<const std::string&>().size() > 64 && rng() % 2) {
            // A kept shape or another long text: one character of it changed.
            std::string s = v.get<std::string>();
            s[rng() % s.size()] = "AZaz09+/="[rng() % 9];
            v = s;
        } else {
            v = Replacement(rng, v);
        }
        values.clear();
        Values(tree, values);
    }
    return tree.dump();
}

// ".asm" or ".prt", from the file's name with or without its version.
std::string KindOf(const std::string& file) { return file.find(".asm") != std::string::npos ? ".asm" : ".prt"; }

}  // namespace

int main(int argc, char** argv) {
    int mutants = 200;
    double seconds = 10;
    unsigned seed = 1;
    std::string keep;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--mutants" && i + 1 < argc) mutants = std::atoi(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
        else if (a == "--seed" && i + 1 < argc) seed = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (a == "--keep" && i + 1 < argc) keep = argv[++i];
        else files.push_back(a);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: model_mutants [--mutants N] [--seconds S] [--seed N] [--keep DIR] FILE...\n");
        return 2;
    }
    char folder[] = "/tmp/model_mutants_XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const fs::path work = folder;
    simhost::Start();
    simhost::InstallTemplates((work / "host").string());
    simhost::geom::SetImportTimeLimit(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
    // What the host says of each open goes to a log of the run, read after each open.
    const fs::path log = work / "host.log";
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int savedErr = dup(2);
    dup2(logFd, 2);
    std::mt19937 rng(seed);
    bool ok = true;
    int n = 0;
    for (const std::string& file : files) {
        const std::string text = Read(file);
        const std::string ext = KindOf(file);
        std::map<std::string, int> said;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < mutants; ++i) {
            const fs::path path = work / ("m" + std::to_string(n++) + ext);
            std::ofstream(path, std::ios::binary) << Mutant(text, rng);
            const auto before = fs::file_size(log);
            ProMdl mdl = nullptr;
            const ProError st = ProMdlFiletypeLoad(W(path.string()).c_str(), PRO_MDLFILE_UNUSED, PRO_B_FALSE, &mdl);
            std::string lines = Read(log).substr(before);
            std::string why = st == PRO_TK_NO_ERROR ? "opened" : "refused, status " + std::to_string(st);
            for (const char* reason : {"its reader crashed", "did not finish", "was killed", "stopped with exit code"})
                if (lines.find(reason) != std::string::npos) {
                    why = std::string("refused: ") + reason;
                    if (!keep.empty()) fs::copy_file(path, fs::path(keep) / path.filename());
                }
            ++said[why];
            if (st == PRO_TK_NO_ERROR) ProMdlErase(mdl);
            simhost::ReturnToHost();
            fs::remove(path);
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / mutants;
        std::string summary;
        for (const auto& kv : said) summary += "  " + kv.first + ": " + std::to_string(kv.second) + "\n";
        dprintf(savedErr, "%s: %d mutants, %.1f ms each\n%s", file.c_str(), mutants, ms, summary.c_str());
    }
    // The given files open still, each from a copy of its own.
    for (const std::string& file : files) {
        const fs::path copy = work / ("again" + std::to_string(n++) + KindOf(file));
        fs::copy_file(file, copy);
        ProMdl mdl = nullptr;
        const ProError st = ProMdlFiletypeLoad(W(copy.string()).c_str(), PRO_MDLFILE_UNUSED, PRO_B_FALSE, &mdl);
        if (st != PRO_TK_NO_ERROR) {
            dprintf(savedErr, "%s does not open after the mutants: %d\n", file.c_str(), st);
            ok = false;
        }
    }
    dup2(savedErr, 2);
    fs::remove_all(work);
    std::printf("%s\n", ok ? "came through" : "failed");
    return ok ? 0 : 1;
}
