// The legacy engine's tests: a fresh host session with templates, the plug-in module placed in a temp folder
// (so the engine's log and control files lie there), v1 documents written to files and run as the pipeline
// runs them, and the built models read back through the toolkit.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "legacy_v1/v1_engine.h"
#include "legacy_v1/v1_log.h"
#include "legacy_v1/v1_state.h"
#include "platform/win32/win32_sim.h"
#include "tests/platform/simhost_test_support.h"
#include "tests/support/files.h"

namespace legacytest {

// Points of a document, as the legacy language writes them.
inline nlohmann::json P(double x, double y) { return {{"x", x}, {"y", y}}; }
// The third coordinate makes this a point in space; the two overloads differ only in whether the z
// key is there at all.
inline nlohmann::json P(double x, double y, double z) { return {{"x", x}, {"y", y}, {"z", z}}; }

namespace fs = std::filesystem;

using testsupport::ReadText;

// A frame of 16 numbers: x axis, y axis, normal, origin.
inline nlohmann::json Frame(double ox, double oy, double oz, const double x[3] = nullptr, const double y[3] = nullptr,
                            const double n[3] = nullptr) {
    // Each axis falls back to the world axis on its own, so a caller can turn one and leave the
    // others null. Nothing here normalises the axes or makes them perpendicular: the caller's
    // numbers go into the document as given.
    static const double ex[3] = {1, 0, 0}, ey[3] = {0, 1, 0}, ez[3] = {0, 0, 1};
    if (!x) x = ex;
    if (!y) y = ey;
    if (!n) n = ez;
    // Each axis takes three numbers and a closing 0, and the origin takes the last row with a
    // closing 1, so the origin lies at indices 12 to 14.
    return nlohmann::json::array({x[0], x[1], x[2], 0, y[0], y[1], y[2], 0, n[0], n[1], n[2], 0, ox, oy, oz, 1});
}

// Each line starts where the one before it ends and the last returns to the first point, so the
// loop is closed: 0, 0, 40, 20 runs (0,0), (40,0), (40,20), (0,20) and back to (0,0).
inline nlohmann::json Rectangle(double x0, double y0, double x1, double y1) {
    return nlohmann::json::array({{{"type", "line"}, {"x1", x0}, {"y1", y0}, {"x2", x1}, {"y2", y0}},
                                  {{"type", "line"}, {"x1", x1}, {"y1", y0}, {"x2", x1}, {"y2", y1}},
                                  {{"type", "line"}, {"x1", x1}, {"y1", y1}, {"x2", x0}, {"y2", y1}},
                                  {{"type", "line"}, {"x1", x0}, {"y1", y1}, {"x2", x0}, {"y2", y0}}});
}

inline nlohmann::json V1Sketch(const std::string& id, const nlohmann::json& frame, const nlohmann::json& geometries) {
    return {{"id", id}, {"type", "sketch"}, {"name", id}, {"matrix", frame}, {"geometries", geometries}};
}

// The sketch's id goes into a list of one, and the node's name is its id.
inline nlohmann::json V1Extrude(const std::string& id, const std::string& sketch, double n1, double n2 = 0,
                                const std::string& boolType = "add") {
    return {{"id", id},       {"type", "extrude"}, {"name", id}, {"sketches", {sketch}}, {"boolType", boolType},
            {"n1Height", n1}, {"n2Height", n2}};
}

// A 40×20×10 block on FRONT: x 0..40, y 0..20, z 0..10.
inline nlohmann::json BlockDocument(const std::string& name = "block") {
    return {{"name", name},
            {"sequences", {V1Sketch("s1", Frame(0, 0, 0), Rectangle(0, 0, 40, 20)), V1Extrude("e1", "s1", 10)}}};
}

// The defaults stand for a model that could not be opened: an error status, no volume and a box of
// zeros, so a comparison with a real solid fails without a check of the status.
struct Mass {
    ProError status = PRO_TK_GENERAL_ERROR;
    double volume = 0;
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
};

// The engine keeps its log, switches and name maps in globals, so the fixture resets them on both
// sides of a test.
class LegacyTest : public simtest::HostTest {
protected:
    void SetUp() override {
        simtest::HostTest::SetUp();
        // The engine's logs and control files are looked for in plugin/, one level above this bin
        // folder. The override has to be in place before a run writes its log.
        win32sim::SetModuleFileNameOverride(dir_ + "/plugin/bin/quorvane.so");
        fs::create_directories(dir_ + "/plugin/bin");
        fs::create_directories(dir_ + "/out");
        V1CloseLog();
        V1SetKeepModelsInSession(false);
        V1SetPumpCallback(nullptr);
        V1SetAcceptUnmeasuredVolume(false);
        V1ResetState();
    }
    // The log is closed while the module override and the test's folder still stand; the base
    // class is torn down last.
    void TearDown() override {
        V1SetAcceptUnmeasuredVolume(false);
        V1ResetState();
        V1CloseLog();
        win32sim::SetModuleFileNameOverride("");
        simtest::HostTest::TearDown();
    }

    std::string Template() const { return templates_ + "mmns_part_solid.prt"; }
    std::string Out(const std::string& leaf) const { return dir_ + "/out/" + leaf; }

    std::string WriteDocument(const nlohmann::json& document, const std::string& leaf = "doc.json") {
        return testsupport::WriteText(dir_ + "/" + leaf, document.dump());
    }

    // Runs the engine on the document into target; the report it left there (null when none).
    int Run(const nlohmann::json& document, const std::string& target, nlohmann::json* report = nullptr) {
        // A later run in the same test writes over doc.json, so only the target keeps the outputs
        // of two runs apart.
        const int result = V1RunRequest(Template(), target, WriteDocument(document));
        if (report) {
            // The report's name is the whole target name with a suffix, as in
            // ring.prt.report.json. It is read whatever the result was, so a failed assertion can
            // print it.
            const std::string text = ReadText(target + ".report.json");
            *report = text.empty() ? nlohmann::json() : nlohmann::json::parse(text);
        }
        return result;
    }

    // The temporary stream closes at the end of the statement, so the file is complete before the
    // engine can look for it.
    void TouchControlFile(const std::string& name) { std::ofstream(dir_ + "/plugin/" + name) << "on"; }

    std::string EngineLog() const { return testsupport::ReadFolder(dir_ + "/plugin/logs"); }

    // A failed open returns the defaults of Mass; a failed outline leaves just the box at zero.
    Mass Measure(const std::string& path, int type = PRO_MDLFILE_PART) {
        Mass mass;
        ProMdl model = nullptr;
        if (ProMdlnameRetrieve(simtest::W(path).c_str(), type, &model) != PRO_TK_NO_ERROR) return mass;
        ProMassProperty props{};
        mass.status = ProSolidMassPropertyGet(model, nullptr, &props);
        mass.volume = props.volume;
        Pro3dPnt outline[2];
        if (ProSolidOutlineGet(model, outline) == PRO_TK_NO_ERROR)
            for (int k = 0; k < 3; ++k) {
                mass.lo[k] = outline[0][k];
                mass.hi[k] = outline[1][k];
            }
        return mass;
    }
};

// EXPECT rather than ASSERT lets all three axes be compared, so one failure shows every bound that
// is off.
inline void ExpectBox(const Mass& mass, const double lo[3], const double hi[3]) {
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(mass.lo[k], lo[k], 1e-6) << "axis " << k;
        EXPECT_NEAR(mass.hi[k], hi[k], 1e-6) << "axis " << k;
    }
}

}  // namespace legacytest
