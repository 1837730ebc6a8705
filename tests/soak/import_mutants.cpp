// The STEP and IGES import against damaged files: one-byte mutants of the exports of a few parts (a block with
// a hole, a turned part with a round, an assembly of both) imported one after the other in this one process,
// which must live through every one of them and still import the undamaged files at the end. Prints, per
// file, how many mutants were imported, how many refused and why, and the time per mutant.
//   import_mutants [--mutants N] [--seconds S] [--seed N] [--keep DIR] [--out DIR]
// --mutants: mutants per file (default 200); --seconds: the import's time bound (default 10); --keep: a copy
// of every mutant whose reader crashed or was stopped goes there. Exit status 0 when the process came through
// and the undamaged files still import, 1 otherwise.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/simhost/geom/geom.h"
#include "platform/simhost/geom/geom_appearance.h"
#include "tests/platform/geom_test_support.h"

namespace g = simhost::geom;
namespace fs = std::filesystem;

namespace {

using geomtest::Line;
using geomtest::PlaneY;

// 40×20×10 with a Ø6 hole through it.
bool Block(g::IdTable& ids, g::Shape& out) {
    g::ExtrudeOp block;
    block.featureId = 1;
    block.section = {PlaneY(),
                     {Line(1, 0, 0, 40, 0), Line(2, 40, 0, 40, 20), Line(3, 40, 20, 0, 20), Line(4, 0, 20, 0, 0)}};
    block.side1 = {g::DepthType::Blind, 10, 0};
    g::Shape b;
    if (!g::Extrude(g::Shape{}, block, ids, b).ok) return false;
    g::ExtrudeOp hole;
    hole.featureId = 2;
    hole.cut = true;
    g::SectionEntity c;
    c.id = 1;
    c.kind = g::EntityKind::Circle;
    c.centre = {20, 10};
    c.radius = 3;
    hole.section = {PlaneY(), {c}};
    hole.side1 = {g::DepthType::ThroughAll, 0, 0};
    return g::Extrude(b, hole, ids, out).ok;
}

// A stepped shaft turned about the z axis, its first circular edge that takes a 1 mm round rounded.
bool Turned(g::IdTable& ids, g::Shape& out) {
    g::RevolveOp turn;
    turn.featureId = 1;
    // On y = 0 the section's x is world x and its y world -z: a profile of radius 10 then 6, 30 long.
    turn.section = {PlaneY(),
                    {Line(1, 0, 0, 10, 0), Line(2, 10, 0, 10, -12), Line(3, 10, -12, 6, -12), Line(4, 6, -12, 6, -30),
                     Line(5, 6, -30, 0, -30), Line(6, 0, -30, 0, 0)}};
    turn.axisStart = {0, 0, 0};
    turn.axisEnd = {0, 0, 1};
    g::Shape shaft;
    if (!g::Revolve(g::Shape{}, turn, ids, shaft).ok) return false;
    for (int edge : shaft.Edges()) {
        g::EdgeData d;
        if (!shaft.EdgeInfo(edge, d).ok || d.type != g::EdgeType::Circle) continue;
        g::RoundOp round;
        round.featureId = 2;
        round.sets.push_back({{edge}, 1.0, true});
        if (g::Round(shaft, round, ids, out).ok) return true;
    }
    return false;
}

struct Tally {
    int mutants = 0, imported = 0, crashed = 0, stopped = 0, refused = 0;
    double seconds = 0, slowest = 0;
};

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool Imports(const std::string& path, g::FileKind kind) {
    g::IdTable ids;
    g::Shape back;
    return g::Import(g::Shape{}, 1, path, kind, ids, back).ok && !back.Faces().empty();
}

}  // namespace

int main(int argc, char** argv) {
    int perFile = 200;
    double bound = 10;
    unsigned seed = 1;
    std::string keep, out = (fs::temp_directory_path() / "import_mutants").string();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--mutants") perFile = std::atoi(value.c_str());
        else if (flag == "--seconds") bound = std::atof(value.c_str());
        else if (flag == "--seed") seed = static_cast<unsigned>(std::atoi(value.c_str()));
        else if (flag == "--keep") keep = value;
        else if (flag == "--out") out = value;
        else return std::fprintf(stderr, "import_mutants: unknown option %s\n", flag.c_str()), 2;
    }
    fs::create_directories(out);
    if (!keep.empty()) fs::create_directories(keep);
    g::IdTable blockIds, turnedIds;
    g::Shape block, turned;
    if (!Block(blockIds, block) || !Turned(turnedIds, turned)) {
        std::fprintf(stderr, "import_mutants: the parts do not build\n");
        return 1;
    }
    struct File {
        std::string name;
        g::FileKind kind;
    };
    const std::vector<File> files = {{"block.stp", g::FileKind::Step},
                                     {"block.igs", g::FileKind::Iges},
                                     {"turned.stp", g::FileKind::Step},
                                     {"turned.igs", g::FileKind::Iges},
                                     {"assembly.stp", g::FileKind::Step}};
    bool written = block.WriteStep(out + "/block.stp", g::LengthUnit::Millimetre, "block").ok &&
                   block.WriteIges(out + "/block.igs", g::LengthUnit::Millimetre).ok &&
                   turned.WriteStep(out + "/turned.stp", g::LengthUnit::Millimetre, "turned").ok &&
                   turned.WriteIges(out + "/turned.igs", g::LengthUnit::Millimetre).ok;
    {
        std::vector<g::StepProduct> products = {{"pair", nullptr, 1}, {"block", &block, 1}, {"turned", &turned, 1}};
        std::vector<g::StepComponent> components(2);
        for (int k = 0; k < 2; ++k) {
            components[k].assembly = 0;
            components[k].product = k + 1;
            for (int a = 0; a < 3; ++a) components[k].placement[a][a] = 1;
            components[k].placement[3][0] = 60.0 * k;
        }
        written =
            written &&
            g::WriteAssemblyStep(products, components, out + "/assembly.stp", g::LengthUnit::Millimetre, nullptr).ok;
    }
    if (!written) {
        std::fprintf(stderr, "import_mutants: the exports cannot be written into %s\n", out.c_str());
        return 1;
    }
    g::SetImportTimeLimit(std::chrono::milliseconds(static_cast<long long>(bound * 1000)));
    std::mt19937 random(seed);
    Tally all;
    std::printf("%-13s %7s %8s %8s %8s %8s %9s %9s\n", "file", "mutants", "imported", "crashed", "stopped", "refused",
                "mean s", "max s");
    for (const File& file : files) {
        std::ifstream in(out + "/" + file.name, std::ios::binary);
        std::stringstream whole;
        whole << in.rdbuf();
        const std::string original = whole.str();
        const std::string mutantPath = out + "/mutant_" + file.name;
        Tally t;
        for (int m = 0; m < perFile; ++m) {
            std::string bytes = original;
            const std::size_t at = std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random);
            char to;
            do to = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
            while (to == bytes[at]);
            bytes[at] = to;
            std::ofstream(mutantPath, std::ios::binary | std::ios::trunc) << bytes;
            g::IdTable ids;
            g::Shape back;
            const auto start = std::chrono::steady_clock::now();
            const g::Status st = g::Import(g::Shape{}, 1, mutantPath, file.kind, ids, back);
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ++t.mutants;
            t.seconds += took;
            t.slowest = std::max(t.slowest, took);
            const bool crashed = !st.ok && Has(st.message, "its reader crashed");
            const bool stopped = !st.ok && Has(st.message, "did not finish");
            if (st.ok) ++t.imported;
            else if (crashed) ++t.crashed;
            else if (stopped) ++t.stopped;
            else ++t.refused;
            if (!keep.empty() && (crashed || stopped)) {
                char name[64];
                std::snprintf(name, sizeof name, "/%s_%zu_%02x_%s", crashed ? "crash" : "stop", at,
                              static_cast<unsigned char>(to), file.name.c_str());
                fs::copy_file(mutantPath, keep + name, fs::copy_options::overwrite_existing);
            }
        }
        std::printf("%-13s %7d %8d %8d %8d %8d %9.3f %9.3f\n", file.name.c_str(), t.mutants, t.imported, t.crashed,
                    t.stopped, t.refused, t.mutants ? t.seconds / t.mutants : 0.0, t.slowest);
        all.mutants += t.mutants;
        all.imported += t.imported;
        all.crashed += t.crashed;
        all.stopped += t.stopped;
        all.refused += t.refused;
        all.seconds += t.seconds;
        all.slowest = std::max(all.slowest, t.slowest);
    }
    std::printf("%-13s %7d %8d %8d %8d %8d %9.3f %9.3f\n", "all", all.mutants, all.imported, all.crashed, all.stopped,
                all.refused, all.mutants ? all.seconds / all.mutants : 0.0, all.slowest);
    std::printf(
        "crashed: the reader's child died of a signal; stopped: it was killed at the %g s bound; both are "
        "refused imports, and this process lived through them\n",
        bound);
    bool whole = true;
    for (const File& file : files) whole = whole && Imports(out + "/" + file.name, file.kind);
    std::printf("the undamaged files import afterwards: %s\n", whole ? "yes" : "NO");
    return whole ? 0 : 1;
}
