// Mutants of the shapes a model file keeps: in each, one number of the kernel's B-rep of a kept shape (a part's
// "built"."final" or an import's "importShape") is edited and the record sealed again as the host seals it, so
// that the host takes it for a record it could have written. Writes DIR/mutant_NNN.prt, one file per mutant,
// and prints one line per mutant: its file, the shape, the byte offset, the number before and after.
//   stored_shape_mutants --model FILE --shape final|import --out DIR [--mutants N] [--seed N] [--without-built]
// --shape: which kept shape is edited (import: the first feature's "importShape" that has one); --without-built:
// the mutants leave out the part's "built" record, so that the host evaluates the import's kept shape when it
// opens them. Exit status 0 when the mutants are written, 2 on bad arguments, 1 when the model keeps no such
// shape.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/stored_record.h"

namespace {

// The record's layout: "QSH1", present (8 bytes), has-solid (8 bytes), the B-rep's length (8 bytes), the B-rep.
constexpr size_t kBrepAt = 4 + 8 + 8 + 8;

// Offsets of the B-rep where 8 bytes read as a double of a part's size: finite, zero or of magnitude between
// 1e-9 and 1e9, skipping the text of the B-rep's header.
std::vector<size_t> NumberOffsets(const std::string& record, size_t brepSize) {
    std::vector<size_t> at;
    const size_t end = kBrepAt + brepSize;
    for (size_t i = kBrepAt + 64; i + 8 <= end; ++i) {
        double v = 0;
        std::memcpy(&v, record.data() + i, sizeof v);
        if (!std::isfinite(v)) continue;
        const double a = std::fabs(v);
        if ((a >= 1e-9 && a <= 1e9) || (v == 0 && i % 8 == 0)) at.push_back(i);
    }
    return at;
}

double Edited(double v, std::mt19937& random) {
    const double inf = std::numeric_limits<double>::infinity();
    switch (std::uniform_int_distribution<int>(0, 11)(random)) {
        case 0: return inf;
        case 1: return -inf;
        case 2: return std::numeric_limits<double>::quiet_NaN();
        case 3: return std::numeric_limits<double>::max();
        case 4: return -std::numeric_limits<double>::max() * 0.9;
        case 5: return -v;
        case 6: return v * 1e10;
        case 7: return v * 1e-10;
        case 8: return 0.0;
        case 9: return v + 1;
        case 10: return v * (1 + 1e-3);
        default: return std::numeric_limits<double>::denorm_min();
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string model, shape, out;
    int mutants = 100;
    unsigned seed = 1;
    bool withoutBuilt = false;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--without-built") {
            withoutBuilt = true;
            continue;
        }
        if (i + 1 >= argc) return std::fprintf(stderr, "stored_shape_mutants: %s wants a value\n", argv[i]), 2;
        const std::string value = argv[++i];
        if (flag == "--model") model = value;
        else if (flag == "--shape") shape = value;
        else if (flag == "--out") out = value;
        else if (flag == "--mutants") mutants = std::atoi(value.c_str());
        else if (flag == "--seed") seed = static_cast<unsigned>(std::atoi(value.c_str()));
        else return std::fprintf(stderr, "stored_shape_mutants: unknown option %s\n", flag.c_str()), 2;
    }
    if (model.empty() || out.empty() || (shape != "final" && shape != "import"))
        return std::fprintf(stderr, "stored_shape_mutants: --model, --shape final|import and --out are wanted\n"), 2;
    std::ifstream in(model, std::ios::binary);
    std::stringstream whole;
    whole << in.rdbuf();
    nlohmann::json saved;
    try {
        saved = nlohmann::json::parse(whole.str());
    } catch (const std::exception& e) {
        return std::fprintf(stderr, "stored_shape_mutants: %s: %s\n", model.c_str(), e.what()), 2;
    }
    if (withoutBuilt) saved.erase("built");
    // Where the kept shape's text is in the tree.
    nlohmann::json::json_pointer where;
    if (shape == "final") {
        if (saved.contains("built") && saved["built"].contains("final"))
            where = nlohmann::json::json_pointer("/built/final");
    } else {
        for (size_t k = 0; k < saved["features"].size() && where.empty(); ++k)
            if (saved["features"][k].contains("importShape"))
                where = nlohmann::json::json_pointer("/features/" + std::to_string(k) + "/importShape");
    }
    std::string record;
    if (where.empty() || (record = testsupport::FromBase64(saved[where].get<std::string>())).empty() ||
        record.size() < kBrepAt + 8)
        return std::fprintf(stderr, "stored_shape_mutants: %s keeps no %s shape\n", model.c_str(), shape.c_str()), 1;
    record.resize(record.size() - 8);  // the seal
    int64_t brepSize = 0;
    std::memcpy(&brepSize, record.data() + kBrepAt - 8, sizeof brepSize);
    if (brepSize <= 0 || static_cast<uint64_t>(brepSize) > record.size() - kBrepAt)
        return std::fprintf(stderr, "stored_shape_mutants: the kept shape of %s is not a record\n", model.c_str()), 1;
    const std::vector<size_t> offsets = NumberOffsets(record, static_cast<size_t>(brepSize));
    if (offsets.empty()) return std::fprintf(stderr, "stored_shape_mutants: no number found\n"), 1;
    std::filesystem::create_directories(out);
    std::mt19937 random(seed);
    for (int m = 0; m < mutants; ++m) {
        std::string bytes = record;
        const size_t at = offsets[std::uniform_int_distribution<size_t>(0, offsets.size() - 1)(random)];
        double before = 0;
        std::memcpy(&before, bytes.data() + at, sizeof before);
        const double after = Edited(before, random);
        std::memcpy(&bytes[at], &after, sizeof after);
        const uint64_t h = testsupport::Checksum(bytes);
        bytes.append(reinterpret_cast<const char*>(&h), sizeof h);
        nlohmann::json mutant = saved;
        mutant[where] = testsupport::Base64(bytes);
        char name[32];
        std::snprintf(name, sizeof name, "/mutant_%03d.prt", m);
        std::ofstream(out + name, std::ios::binary | std::ios::trunc) << mutant.dump(1);
        std::printf("%s %s %zu %.17g %.17g\n", name + 1, shape.c_str(), at - kBrepAt, before, after);
    }
    return 0;
}
