// Assemblies in the simulated host: components placed at a matrix add their part's solid, read back their
// transform, survive save and retrieval, follow the part's unit, and go with their assembly when erased.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/simhost/geom/geom.h"
#include "tests/platform/simhost_test_support.h"
#include "tests/support/files.h"

namespace {

using simtest::W;

class AssemblyHostTest : public simtest::HostTest {
protected:
    ProMdl NewAssembly(const std::string& name) {
        const std::string path = dir_ + "/" + name + ".asm";
        std::filesystem::copy_file(templates_ + "mmns_asm_design.asm", path,
                                   std::filesystem::copy_options::overwrite_existing);
        ProMdl mdl = nullptr;
        EXPECT_EQ(ProMdlnameRetrieve(W(path).c_str(), PRO_MDLFILE_ASSEMBLY, &mdl), PRO_TK_NO_ERROR);
        return mdl;
    }
    static void Placement(ProMatrix m, double angleDeg, double x, double y, double z) {
        const double a = angleDeg * M_PI / 180;
        const double rows[4][4] = {
            {std::cos(a), std::sin(a), 0, 0}, {-std::sin(a), std::cos(a), 0, 0}, {0, 0, 1, 0}, {x, y, z, 1}};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) m[r][c] = rows[r][c];
    }
    // A row of n components of the part, 50 apart along x.
    std::vector<ProAsmcomp> Row(ProMdl assembly, ProMdl part, int n) {
        std::vector<ProAsmcomp> row(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) {
            ProMatrix at{};
            Placement(at, 0, 50.0 * k, 0, 0);
            EXPECT_EQ(ProAsmcompAssemble(assembly, part, at, &row[static_cast<size_t>(k)]), PRO_TK_NO_ERROR) << k;
        }
        return row;
    }
    // The planar face of the part whose outward normal is n and which passes through p.
    static ProModelitem PlaneFace(ProMdl part, std::array<double, 3> n, std::array<double, 3> p) {
        struct Search {
            std::array<double, 3> n, p;
            int id = -1;
        } search{n, p};
        ProSolidSurfaceVisit(
            static_cast<ProSolid>(part),
            [](ProSurface surface, ProError, ProAppData data) -> ProError {
                auto* s = static_cast<Search*>(data);
                ProGeomitemdata* gd = nullptr;
                if (ProSurfaceDataGet(surface, &gd) != PRO_TK_NO_ERROR) return PRO_TK_NO_ERROR;
                const ProSurfacedata& sd = *gd->p_surface_data;
                const double sign = sd.orient == -1 ? -1 : 1;
                double dot = 0, off = 0;
                for (int i = 0; i < 3; ++i) {
                    dot += sign * sd.e3[i] * s->n[i];
                    off += (s->p[i] - sd.origin[i]) * sd.e3[i];
                }
                if (sd.type == PRO_SRF_PLANE && dot > 0.999 && std::fabs(off) < 1e-9) ProSurfaceIdGet(surface, &s->id);
                ProGeomitemdataFree(&gd);
                return PRO_TK_NO_ERROR;
            },
            nullptr, &search);
        EXPECT_GE(search.id, 0);
        return ProModelitem{PRO_SURFACE, search.id, part};
    }
    static ProAsmcompconstraint Constraint(int type, ProSelection onAssembly, ProSelection onComponent,
                                           double offset = 0) {
        ProAsmcompconstraint c = nullptr;
        ProAsmcompconstraintAlloc(&c);
        ProAsmcompconstraintTypeSet(c, type);
        ProAsmcompconstraintAsmreferenceSet(c, onAssembly, 1);
        ProAsmcompconstraintCompreferenceSet(c, onComponent, 1);
        ProAsmcompconstraintOffsetSet(c, offset);
        // The constraint keeps its own copy of what the selections name; the selections end here.
        ProSelectionFree(&onAssembly);
        ProSelectionFree(&onComponent);
        return c;
    }
    // Sets the component's one constraint: its top face (z = 0 of the part) to the top face of the component that
    // `first` leads to, of the given type.
    static ProError TopFaceOnFirst(ProMdl part, ProAsmcomppath& first, ProAsmcomp& component, int type) {
        ProModelitem face = PlaneFace(part, {0, 0, 1}, {0, 0, 0});
        ProSelection onFirst = nullptr, onComponent = nullptr;
        EXPECT_EQ(ProSelectionAlloc(&first, &face, &onFirst), PRO_TK_NO_ERROR);
        EXPECT_EQ(ProSelectionAlloc(nullptr, &face, &onComponent), PRO_TK_NO_ERROR);
        ProAsmcompconstraint* set = nullptr;
        ProArrayAlloc(0, sizeof(ProAsmcompconstraint), 1, reinterpret_cast<ProArray*>(&set));
        ProAsmcompconstraint flush = Constraint(type, onFirst, onComponent);
        ProArrayObjectAdd(reinterpret_cast<ProArray*>(&set), -1, 1, &flush);
        const ProError status = ProAsmcompConstraintsSet(nullptr, &component, set);
        ProAsmcompconstraintArrayFree(set);
        return status;
    }
    static int SurfaceCount(ProMdl m) {
        int count = 0;
        ProSolidSurfaceVisit(
            static_cast<ProSolid>(m),
            [](ProSurface, ProError, ProAppData data) -> ProError {
                ++*static_cast<int*>(data);
                return PRO_TK_NO_ERROR;
            },
            nullptr, &count);
        return count;
    }
    static double Volume(ProMdl m) {
        ProMassProperty mass{};
        EXPECT_EQ(ProSolidMassPropertyGet(static_cast<ProSolid>(m), nullptr, &mass), PRO_TK_NO_ERROR);
        return mass.volume;
    }
};

TEST_F(AssemblyHostTest, ComponentsPlaceTheirPartsAndReadBackTheirTransform) {
    ProMdl block = BuildBlock("block");  // 40×20×10
    ASSERT_EQ(ProMdlSave(block), PRO_TK_NO_ERROR);
    ProMdl inch = BuildBlock("inch_block", false, "inlbs_part_solid.prt");  // 40×20×10 inches
    ASSERT_EQ(ProMdlSave(inch), PRO_TK_NO_ERROR);
    ProMdl assembly = NewAssembly("top");

    ProMatrix at{};
    Placement(at, 90, 100, 0, 0);
    ProAsmcomp first{}, second{}, third{};
    ASSERT_EQ(ProAsmcompAssemble(assembly, block, at, &first), PRO_TK_NO_ERROR);
    Placement(at, 0, 0, 0, 0);
    ASSERT_EQ(ProAsmcompAssemble(assembly, block, at, &second), PRO_TK_NO_ERROR);
    Placement(at, 0, 0, 0, 500);
    ASSERT_EQ(ProAsmcompAssemble(assembly, inch, at, &third), PRO_TK_NO_ERROR);
    EXPECT_NEAR(Volume(assembly), 2 * 8000 + 8000 * std::pow(25.4, 3), 1e-3);

    // The rotated one spans x 80..100 (its y turned onto -x) and y 0..40.
    ProAsmcomppath path{};
    ProIdTable members = {first.id};
    ASSERT_EQ(ProAsmcomppathInit(static_cast<ProSolid>(assembly), members, 1, &path), PRO_TK_NO_ERROR);
    ProMatrix back{};
    ASSERT_EQ(ProAsmcomppathTrfGet(&path, PRO_B_TRUE, back), PRO_TK_NO_ERROR);
    EXPECT_NEAR(back[0][1], 1, 1e-12);
    EXPECT_NEAR(back[3][0], 100, 1e-12);
    ProMdl placed = nullptr;
    ASSERT_EQ(ProAsmcompMdlGet(&first, &placed), PRO_TK_NO_ERROR);
    EXPECT_EQ(placed, block);

    // A matrix that is not a rotation is refused and leaves nothing behind.
    ProMatrix skew{};
    Placement(skew, 0, 0, 0, 0);
    skew[0][0] = 2;
    ProAsmcomp refused{};
    EXPECT_NE(ProAsmcompAssemble(assembly, block, skew, &refused), PRO_TK_NO_ERROR);

    // Suppressing a component takes its solid out; saved and read again the assembly is the same.
    int ids[1] = {second.id};
    int options[1] = {0};
    ASSERT_EQ(ProFeatureWithoptionsSuppress(static_cast<ProSolid>(assembly), ids, options, 128), PRO_TK_NO_ERROR);
    const double suppressedVolume = Volume(assembly);
    EXPECT_NEAR(suppressedVolume, 8000 + 8000 * std::pow(25.4, 3), 1e-3);
    ASSERT_EQ(ProMdlSave(assembly), PRO_TK_NO_ERROR);

    // Erasing all takes the assembly and the models it places out of the session; reading it again brings
    // them back from their files.
    ASSERT_EQ(ProMdlEraseAll(assembly), PRO_TK_NO_ERROR);
    simhost::ReturnToHost();
    EXPECT_EQ(simhost::SessionModelCount(), 0);
    ProMdl again = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "/top.asm").c_str(), PRO_MDLFILE_ASSEMBLY, &again), PRO_TK_NO_ERROR);
    EXPECT_NEAR(Volume(again), suppressedVolume, 1e-3);
    EXPECT_EQ(simhost::SessionModelCount(), 3);

    // With its placed models gone from the session and its own erasure queued, the assembly still
    // regenerates: bringing its models back from their files does not carry out its erasure under it.
    ProMdl other = BuildBlock("other");
    ASSERT_EQ(ProMdlSave(other), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProMdlErase(other), PRO_TK_NO_ERROR);
    simhost::ReturnToHost();
    ProMdl* parts = nullptr;
    ASSERT_EQ(ProSessionMdlList(PRO_MDL_PART, &parts), PRO_TK_NO_ERROR);
    int count = 0;
    ProArraySizeGet(parts, &count);
    for (int i = 0; i < count; ++i) ProMdlErase(parts[i]);
    ProArrayFree(reinterpret_cast<ProArray*>(&parts));
    ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "/other.prt").c_str(), PRO_MDLFILE_PART, &other), PRO_TK_NO_ERROR);
    EXPECT_EQ(simhost::SessionModelCount(), 2);  // the assembly and the part read again
    ASSERT_EQ(ProMdlErase(again), PRO_TK_NO_ERROR);
    EXPECT_EQ(ProSolidRegenerate(static_cast<ProSolid>(again), PRO_REGEN_FORCE_REGEN), PRO_TK_NO_ERROR);
    EXPECT_NEAR(Volume(again), suppressedVolume, 1e-3);
    simhost::ReturnToHost();
    ProCharType name[PRO_MDLNAME_SIZE] = {};
    EXPECT_EQ(ProMdlMdlnameGet(again, name), PRO_TK_BAD_INPUTS);
}

// Each component placed, and each one the host places again as it opens the saved assembly, names its own faces
// and edges: those placed before it are not collected and named again.
TEST_F(AssemblyHostTest, EachComponentPlacedNamesItsOwnFacesAndEdgesOnly) {
    ProMdl block = BuildBlock("holed", true);  // 40×20×10 less a Ø6 hole through it
    ASSERT_EQ(ProMdlSave(block), PRO_TK_NO_ERROR);
    const double blockVolume = Volume(block);
    const int blockFaces = SurfaceCount(block);
    ProMdl assembly = NewAssembly("row");
    constexpr int kComponents = 16;
    const simhost::geom::FinishCounts before = simhost::geom::FinishesMade();
    for (int k = 0; k < kComponents; ++k) {
        ProMatrix at{};
        Placement(at, k % 2 ? 90 : 0, 50.0 * k, 0, 0);
        ProAsmcomp placed{};
        ASSERT_EQ(ProAsmcompAssemble(assembly, block, at, &placed), PRO_TK_NO_ERROR) << k;
    }
    const simhost::geom::FinishCounts assembled = simhost::geom::FinishesMade();
    ASSERT_EQ(SurfaceCount(assembly), kComponents * blockFaces);
    EXPECT_LE(assembled.facesCollected - before.facesCollected, kComponents * blockFaces);
    const double volume = Volume(assembly);
    EXPECT_NEAR(volume, kComponents * blockVolume, 1e-6 * volume);
    ASSERT_EQ(ProMdlSave(assembly), PRO_TK_NO_ERROR);
    const long edgesPlaced = assembled.edgesNamed - before.edgesNamed;

    ASSERT_EQ(ProMdlEraseAll(assembly), PRO_TK_NO_ERROR);
    simhost::ReturnToHost();
    ProMdl again = nullptr;
    const simhost::geom::FinishCounts opening = simhost::geom::FinishesMade();
    ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "/row.asm").c_str(), PRO_MDLFILE_ASSEMBLY, &again), PRO_TK_NO_ERROR);
    EXPECT_EQ(Volume(again), volume);
    const simhost::geom::FinishCounts opened = simhost::geom::FinishesMade();
    // The part is opened from its file as it was saved; the assembly's components are placed again.
    EXPECT_LE(opened.facesCollected - opening.facesCollected, (kComponents + 2) * blockFaces);
    EXPECT_LE(opened.edgesNamed - opening.edgesNamed, edgesPlaced + 2 * edgesPlaced / kComponents);
}

// A component placed shares the tables of the assembly's state before it rather than copying them, though that
// state is kept for the next edit: the entries copied over a row of placements stay a few times those the row
// names in all, not a copy of the whole assembly at each one. The state before, read where the last component
// is suppressed, still holds its own faces alone, and states made from it after the later one hold theirs.
TEST_F(AssemblyHostTest, EachComponentPlacedCopiesNoTableOfTheAssemblyBeforeIt) {
    ProMdl block = BuildBlock("holed", true);  // 40×20×10 less a Ø6 hole through it
    ASSERT_EQ(ProMdlSave(block), PRO_TK_NO_ERROR);
    const double blockVolume = Volume(block);
    const int blockFaces = SurfaceCount(block);
    ProMdl assembly = NewAssembly("shared");
    constexpr int kComponents = 48;
    const simhost::geom::FinishCounts before = simhost::geom::FinishesMade();
    std::vector<ProAsmcomp> row = Row(assembly, block, kComponents);
    const simhost::geom::FinishCounts placed = simhost::geom::FinishesMade();
    const long entries = placed.facesCollected - before.facesCollected + placed.edgesNamed - before.edgesNamed;
    EXPECT_LE(placed.entriesCopied - before.entriesCopied, 8 * entries);

    struct Case {
        const char* edit;
        std::function<ProError()> apply;
        int components;  // placed and active after it
    };
    int last[1] = {row.back().id};
    int options[1] = {0};
    ProAsmcomp added{};
    const Case cases[] = {
        {"the last one suppressed",
         [&] { return ProFeatureWithoptionsSuppress(static_cast<ProSolid>(assembly), last, options, 128); },
         kComponents - 1},
        {"one more placed after it",
         [&] {
             ProMatrix at{};
             Placement(at, 90, 0, 100, 0);
             return ProAsmcompAssemble(assembly, block, at, &added);
         },
         kComponents},
        {"the last one resumed",
         [&] { return ProFeatureWithoptionsResume(static_cast<ProSolid>(assembly), last, options, 128); },
         kComponents + 1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.apply(), PRO_TK_NO_ERROR) << c.edit;
        EXPECT_EQ(SurfaceCount(assembly), c.components * blockFaces) << c.edit;
        EXPECT_NEAR(Volume(assembly), c.components * blockVolume, 1e-6 * c.components * blockVolume) << c.edit;
    }
}

// The components an assembly retrieves from one folder list it once, while it stands as it was listed; a
// version saved there later is the one the next open takes.
TEST_F(AssemblyHostTest, ComponentsRetrievedFromOneFolderListItOnce) {
    const std::string folder = dir_ + "/parts";
    std::filesystem::create_directories(folder);
    ProMdl assembly = NewAssembly("shelf");
    constexpr int kParts = 6;
    for (int k = 0; k < kParts; ++k) {
        const std::string name = "p" + std::to_string(k);
        ProMdl part = BuildBlock(name, k == 3);
        ASSERT_EQ(ProMdlSave(part), PRO_TK_NO_ERROR);
        std::filesystem::rename(dir_ + "/" + name + ".prt.1", folder + "/" + name + ".prt.1");
        ASSERT_EQ(ProMdlErase(part), PRO_TK_NO_ERROR);
        simhost::ReturnToHost();
        ASSERT_EQ(ProMdlnameRetrieve(W(folder + "/" + name + ".prt").c_str(), PRO_MDLFILE_PART, &part),
                  PRO_TK_NO_ERROR);
        ProMatrix at{};
        Placement(at, 0, 50.0 * k, 0, 0);
        ProAsmcomp placed{};
        ASSERT_EQ(ProAsmcompAssemble(assembly, part, at, &placed), PRO_TK_NO_ERROR) << k;
    }
    const double volume = Volume(assembly);
    ASSERT_EQ(ProMdlSave(assembly), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProMdlEraseAll(assembly), PRO_TK_NO_ERROR);
    simhost::ReturnToHost();
    // The folder as one written a while ago.
    const timespec past[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), past, 0), 0);

    const long before = simhost::FolderListings();
    ProMdl again = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "/shelf.asm").c_str(), PRO_MDLFILE_ASSEMBLY, &again), PRO_TK_NO_ERROR);
    EXPECT_NEAR(Volume(again), volume, 1e-6 * volume);
    EXPECT_EQ(simhost::SessionModelCount(), kParts + 1);
    EXPECT_LE(simhost::FolderListings() - before, 2);  // the assembly's folder and the parts' one

    // A later version of the holed part, without its hole, is the one placed at the next open.
    ProMdl holed = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(W(folder + "/p3.prt").c_str(), PRO_MDLFILE_PART, &holed), PRO_TK_NO_ERROR);
    const double holedVolume = Volume(holed);
    ASSERT_EQ(ProMdlEraseAll(again), PRO_TK_NO_ERROR);
    simhost::ReturnToHost();
    ProMdl plain = BuildBlock("p3");
    const double plainVolume = Volume(plain);
    ASSERT_GT(plainVolume, holedVolume);
    ASSERT_EQ(ProMdlSave(plain), PRO_TK_NO_ERROR);
    std::filesystem::copy_file(dir_ + "/p3.prt.1", folder + "/p3.prt.2");
    ASSERT_EQ(ProMdlEraseAll(plain), PRO_TK_NO_ERROR);
    simhost::ReturnToHost();
    ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "/shelf.asm").c_str(), PRO_MDLFILE_ASSEMBLY, &again), PRO_TK_NO_ERROR);
    EXPECT_NEAR(Volume(again), volume - holedVolume + plainVolume, 1e-6 * volume);
}

// Models saved one after another into one folder, and opened from it again, list the folder once: the host's own
// writes keep what it knows of the folder current. A version someone else puts there, in another case, is seen at
// the next save, and a version removed is not taken for one still there.
TEST_F(AssemblyHostTest, SavesIntoOneFolderListItOnceAndSeeOthersFiles) {
    constexpr int kParts = 12;
    std::vector<ProMdl> parts;
    for (int k = 0; k < kParts; ++k) parts.push_back(BuildBlock("s" + std::to_string(k)));
    const long before = simhost::FolderListings();
    for (ProMdl part : parts) {
        ASSERT_EQ(ProMdlSave(part), PRO_TK_NO_ERROR);
        ASSERT_EQ(ProMdlSave(part), PRO_TK_NO_ERROR);
    }
    for (int k = 0; k < kParts; ++k) {
        ASSERT_EQ(ProMdlErase(parts[k]), PRO_TK_NO_ERROR);
        simhost::ReturnToHost();
        ProMdl again = nullptr;
        ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "/s" + std::to_string(k) + ".prt").c_str(), PRO_MDLFILE_PART, &again),
                  PRO_TK_NO_ERROR);
        parts[k] = again;
    }
    EXPECT_LE(simhost::FolderListings() - before, 1);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/s7.prt.2"));

    std::filesystem::copy_file(dir_ + "/s3.prt.2", dir_ + "/S3.PRT.9");
    ASSERT_EQ(ProMdlSave(parts[3]), PRO_TK_NO_ERROR);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/s3.prt.10"));
    std::filesystem::remove(dir_ + "/s5.prt.2");
    ASSERT_EQ(ProMdlSave(parts[5]), PRO_TK_NO_ERROR);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/s5.prt.2"));
    for (ProMdl part : parts) ProMdlErase(part);
    simhost::ReturnToHost();
}

// An assembly of many parts of their own finds each component's model among the session's models without
// looking through all of them: as the components are placed, as the assembly is opened again with its parts
// from their files, and as it is erased with them. The models looked at stay proportional to the components.
TEST_F(AssemblyHostTest, EachComponentsModelIsFoundWithoutLookingThroughTheWholeSession) {
    const std::string folder = dir_ + "/parts";
    std::filesystem::create_directories(folder);
    ProMdl block = BuildBlock("block");
    ASSERT_EQ(ProMdlSave(block), PRO_TK_NO_ERROR);
    const double blockVolume = Volume(block);
    ASSERT_EQ(ProMdlEraseAll(block), PRO_TK_NO_ERROR);
    simhost::ReturnToHost();
    ProMdl assembly = NewAssembly("many");
    constexpr int kParts = 40;
    const long placing = simhost::SessionModelsExamined();
    for (int k = 0; k < kParts; ++k) {
        const std::string file = folder + "/p" + std::to_string(k) + ".prt";
        std::filesystem::copy_file(dir_ + "/block.prt.1", file + ".1");
        ProMdl part = nullptr;
        ASSERT_EQ(ProMdlnameRetrieve(W(file).c_str(), PRO_MDLFILE_PART, &part), PRO_TK_NO_ERROR);
        ProMatrix at{};
        Placement(at, 0, 50.0 * k, 0, 0);
        ProAsmcomp placed{};
        ASSERT_EQ(ProAsmcompAssemble(assembly, part, at, &placed), PRO_TK_NO_ERROR) << k;
    }
    EXPECT_LE(simhost::SessionModelsExamined() - placing, 4 * kParts);
    const double volume = Volume(assembly);
    EXPECT_NEAR(volume, kParts * blockVolume, 1e-6 * volume);
    ASSERT_EQ(ProMdlSave(assembly), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProMdlEraseAll(assembly), PRO_TK_NO_ERROR);
    simhost::ReturnToHost();
    ASSERT_EQ(simhost::SessionModelCount(), 0);

    const long opening = simhost::SessionModelsExamined();
    const simhost::geom::FinishCounts before = simhost::geom::FinishesMade();
    ProMdl again = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "/many.asm").c_str(), PRO_MDLFILE_ASSEMBLY, &again), PRO_TK_NO_ERROR);
    EXPECT_EQ(Volume(again), volume);
    // Evaluated from the first component on, each state before hands its tables to the next but for the few the
    // assembly keeps: the entries copied stay a few times those of the whole assembly, not one whole copy for
    // every component.
    const simhost::geom::FinishCounts opened = simhost::geom::FinishesMade();
    const long entries = opened.facesCollected - before.facesCollected + opened.edgesNamed - before.edgesNamed;
    EXPECT_LE(opened.entriesCopied - before.entriesCopied, 10 * entries);
    EXPECT_EQ(simhost::SessionModelCount(), kParts + 1);
    ProMdl last = nullptr;
    EXPECT_EQ(ProMdlnameInit(W("P" + std::to_string(kParts - 1)).c_str(), PRO_MDL_PART, &last), PRO_TK_NO_ERROR);
    EXPECT_NE(last, nullptr);
    ASSERT_EQ(ProMdlEraseAll(again), PRO_TK_NO_ERROR);
    simhost::ReturnToHost();
    EXPECT_EQ(simhost::SessionModelCount(), 0);
    EXPECT_LE(simhost::SessionModelsExamined() - opening, 4 * kParts);
}

// A component placed beyond the geometry's reach is refused, assembled so or read so from a file: its feature
// fails with the reason, and the rest of the assembly stands and exports.
TEST_F(AssemblyHostTest, AComponentPlacedBeyondTheGeometrysReachFailsAndTheRestStands) {
    ProMdl block = BuildBlock("block");  // 40×20×10
    ASSERT_EQ(ProMdlSave(block), PRO_TK_NO_ERROR);
    ProMdl assembly = NewAssembly("far");
    ProMatrix at{};
    for (const double far : {1e200, -3e100}) {
        Placement(at, 0, 0, 0, far);
        ProAsmcomp refused{};
        EXPECT_NE(ProAsmcompAssemble(assembly, block, at, &refused), PRO_TK_NO_ERROR) << far;
    }
    ProAsmcomp distant{}, near{};
    Placement(at, 0, 1e6, 0, 0);
    ASSERT_EQ(ProAsmcompAssemble(assembly, block, at, &distant), PRO_TK_NO_ERROR);
    Placement(at, 0, 0, 0, 0);
    ASSERT_EQ(ProAsmcompAssemble(assembly, block, at, &near), PRO_TK_NO_ERROR);
    EXPECT_NEAR(Volume(assembly), 2 * 8000, 1e-3);
    ASSERT_EQ(ProMdlSave(assembly), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProMdlEraseAll(assembly), PRO_TK_NO_ERROR);
    simhost::ReturnToHost();

    nlohmann::json file = nlohmann::json::parse(testsupport::ReadText(dir_ + "/far.asm.1"));
    int crafted = 0;
    for (nlohmann::json& f : file.at("features"))
        if (f.value("id", 0) == distant.id) {
            f.at("component").at("placement")[12] = 1e200;  // the origin's x
            ++crafted;
        }
    ASSERT_EQ(crafted, 1);
    std::ofstream(dir_ + "/crafted.asm") << file.dump();
    ProMdl opened = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "/crafted.asm").c_str(), PRO_MDLFILE_ASSEMBLY, &opened), PRO_TK_NO_ERROR);
    EXPECT_EQ(simhost::FeatureFailure(opened, distant.id), "the placement's origin is beyond the geometry's reach");
    EXPECT_EQ(simhost::FeatureFailure(opened, near.id), "");
    EXPECT_NEAR(Volume(opened), 8000, 1e-3);
    EXPECT_EQ(ProIntf3DFileWriteWithDefaultProfile(opened, PRO_INTF_EXPORT_STEP, W(dir_ + "/crafted.stp").c_str()),
              PRO_TK_NO_ERROR);
}

// The assembly's STEP export is a tree of products named after the models, and reads back as the assembly's solid.
TEST_F(AssemblyHostTest, StepExportNamesTheAssemblyAndEachPartAfterTheirModels) {
    ProMdl block = BuildBlock("block");
    ProMdl inch = BuildBlock("inch_block", false, "inlbs_part_solid.prt");
    ProMdl assembly = NewAssembly("top");
    ProMatrix at{};
    ProAsmcomp placed{};
    Placement(at, 90, 100, 0, 0);
    ASSERT_EQ(ProAsmcompAssemble(assembly, block, at, &placed), PRO_TK_NO_ERROR);
    Placement(at, 0, 0, 0, 0);
    ASSERT_EQ(ProAsmcompAssemble(assembly, block, at, &placed), PRO_TK_NO_ERROR);
    Placement(at, 0, 0, 0, 500);
    ASSERT_EQ(ProAsmcompAssemble(assembly, inch, at, &placed), PRO_TK_NO_ERROR);
    const double v = Volume(assembly);

    const std::string step = dir_ + "/top.stp";
    ASSERT_EQ(ProIntf3DFileWriteWithDefaultProfile(assembly, PRO_INTF_EXPORT_STEP, W(step).c_str()), PRO_TK_NO_ERROR);
    const std::string text = testsupport::ReadText(step);
    EXPECT_NE(text.find("FILE_NAME('top',"), std::string::npos) << text.substr(0, 400);
    for (const char* product :
         {"PRODUCT('top','top',", "PRODUCT('block','block',", "PRODUCT('inch_block','inch_block',"})
        EXPECT_NE(text.find(product), std::string::npos) << product;
    EXPECT_EQ(text.find("Open CASCADE STEP translator"), std::string::npos);
    // The block is one product placed twice.
    EXPECT_EQ(text.find("PRODUCT('block'", text.find("PRODUCT('block'") + 1), std::string::npos);

    ProMdl imported = nullptr;
    ASSERT_EQ(ProIntfimportModelWithOptionsMdlnameCreate(W(step).c_str(), nullptr, PRO_INTF_IMPORT_STEP, PRO_MDL_PART,
                                                         0, u"top_step", nullptr, nullptr, &imported),
              PRO_TK_NO_ERROR);
    EXPECT_NEAR(Volume(imported), v, v * 1e-9);
    // Each part where its component put it, the inch block in millimetres: the same box as the assembly.
    Pro3dPnt box[2], back[2];
    ASSERT_EQ(ProSolidOutlineGet(static_cast<ProSolid>(assembly), box), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProSolidOutlineGet(static_cast<ProSolid>(imported), back), PRO_TK_NO_ERROR);
    for (int corner = 0; corner < 2; ++corner)
        for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(back[corner][axis], box[corner][axis], 1e-6);
}

// Components placing the same part are named after it, all alike: the name stays taken while any of them
// holds it, and is free to one of them once it is the only one.
TEST_F(AssemblyHostTest, ANameHeldByMoreThanOneComponentStaysTakenUntilOneIsLeft) {
    ProMdl block = BuildBlock("block");
    ASSERT_EQ(ProMdlSave(block), PRO_TK_NO_ERROR);
    ProMdl assembly = NewAssembly("alike");
    ProMatrix at{};
    ProAsmcomp comps[3] = {};
    for (int k = 0; k < 3; ++k) {
        Placement(at, 0, 50.0 * k, 0, 0);
        ASSERT_EQ(ProAsmcompAssemble(assembly, block, at, &comps[k]), PRO_TK_NO_ERROR);
    }
    ProName held;
    ASSERT_EQ(ProModelitemNameGet(&comps[0], held), PRO_TK_NO_ERROR);
    const std::u16string name = held;
    const int kRename = 0, kDelete = 1;
    const struct {
        int action;
        int comp;
        std::u16string to;
        ProError status;
    } steps[] = {
        {kRename, 2, u"OTHER", PRO_TK_NO_ERROR},  // two still hold the part's name
        {kRename, 2, name, PRO_TK_E_FOUND},      {kDelete, 0, u"", PRO_TK_NO_ERROR},
        {kRename, 2, name, PRO_TK_E_FOUND},   // the second still holds it
        {kRename, 1, name, PRO_TK_NO_ERROR},  // its own name
        {kDelete, 1, u"", PRO_TK_NO_ERROR},      {kRename, 2, name, PRO_TK_NO_ERROR},
    };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        const auto& s = steps[i];
        if (s.action == kDelete) {
            int id = comps[s.comp].id;
            ASSERT_EQ(ProFeatureDelete(static_cast<ProSolid>(assembly), &id, 1, nullptr, 0), PRO_TK_NO_ERROR)
                << "step " << i;
            continue;
        }
        EXPECT_EQ(ProModelitemNameSet(&comps[s.comp], s.to.c_str()), s.status) << "step " << i;
    }
    EXPECT_NEAR(Volume(assembly), 8000, 1e-3);
}

TEST_F(AssemblyHostTest, AModelTheHostHoldsOnToStaysThroughEveryErase) {
    ProMdl block = BuildBlock("held");
    simhost::RefuseErase(block, true);
    EXPECT_NE(ProMdlErase(block), PRO_TK_NO_ERROR);
    EXPECT_EQ(ProMdlEraseNotDisplayed(), PRO_TK_NO_ERROR);
    simhost::ReturnToHost();
    EXPECT_EQ(simhost::SessionModelCount(), 1);
    simhost::RefuseErase(block, false);
    EXPECT_EQ(ProMdlErase(block), PRO_TK_NO_ERROR);
    simhost::ReturnToHost();
    EXPECT_EQ(simhost::SessionModelCount(), 0);
}

TEST_F(AssemblyHostTest, ConstraintsMoveAComponentOnlyAsFarAsTheyDemand) {
    ProMdl block = BuildBlock("cube");  // x 0..40, y 0..10, z -20..0 (the block extrudes along TOP's normal)
    ASSERT_EQ(ProMdlSave(block), PRO_TK_NO_ERROR);
    ProMdl assembly = NewAssembly("stack");
    ProMatrix at{};
    ProAsmcomp base{}, top{};
    Placement(at, 0, 0, 0, 0);
    ASSERT_EQ(ProAsmcompAssemble(assembly, block, at, &base), PRO_TK_NO_ERROR);
    Placement(at, 15, 5, 30, 3);  // turned and off to the side
    ASSERT_EQ(ProAsmcompAssemble(assembly, block, at, &top), PRO_TK_NO_ERROR);

    ProAsmcomppath basePath{};
    ProIdTable members = {base.id};
    ASSERT_EQ(ProAsmcomppathInit(static_cast<ProSolid>(assembly), members, 1, &basePath), PRO_TK_NO_ERROR);
    auto onBase = [&](std::array<double, 3> n, std::array<double, 3> p) {
        ProModelitem face = PlaneFace(block, n, p);
        ProSelection s = nullptr;
        EXPECT_EQ(ProSelectionAlloc(&basePath, &face, &s), PRO_TK_NO_ERROR);
        return s;
    };
    auto onTop = [&](std::array<double, 3> n, std::array<double, 3> p) {
        ProModelitem face = PlaneFace(block, n, p);
        ProSelection s = nullptr;
        EXPECT_EQ(ProSelectionAlloc(nullptr, &face, &s), PRO_TK_NO_ERROR);
        return s;
    };
    // The top block's bottom on the base's top, their left and front faces flush: it lands at y 10..20.
    ProAsmcompconstraint* set = nullptr;
    ProArrayAlloc(0, sizeof(ProAsmcompconstraint), 1, reinterpret_cast<ProArray*>(&set));
    ProAsmcompconstraint items[] = {Constraint(0, onBase({0, 1, 0}, {0, 10, 0}), onTop({0, -1, 0}, {0, 0, 0})),
                                    Constraint(2, onBase({-1, 0, 0}, {0, 0, 0}), onTop({-1, 0, 0}, {0, 0, 0})),
                                    Constraint(2, onBase({0, 0, 1}, {0, 0, 0}), onTop({0, 0, 1}, {0, 0, 0}))};
    for (ProAsmcompconstraint& c : items) ProArrayObjectAdd(reinterpret_cast<ProArray*>(&set), -1, 1, &c);
    ASSERT_EQ(ProAsmcompConstraintsSet(nullptr, &top, set), PRO_TK_NO_ERROR);
    ProAsmcompconstraintArrayFree(set);

    ProAsmcomppath topPath{};
    members[0] = top.id;
    ASSERT_EQ(ProAsmcomppathInit(static_cast<ProSolid>(assembly), members, 1, &topPath), PRO_TK_NO_ERROR);
    ProMatrix placed{};
    ASSERT_EQ(ProAsmcomppathTrfGet(&topPath, PRO_B_TRUE, placed), PRO_TK_NO_ERROR);
    const double expected[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 10, 0, 1}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(placed[r][c], expected[r][c], 1e-7) << r << "," << c;
    Pro3dPnt box[2];
    ASSERT_EQ(ProSolidOutlineGet(static_cast<ProSolid>(assembly), box), PRO_TK_NO_ERROR);
    EXPECT_NEAR(box[1][1], 20, 1e-6);
    // Regenerating the whole assembly leaves a component whose constraints hold where it is.
    ASSERT_EQ(ProSolidRegenerate(static_cast<ProSolid>(assembly), 128), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProAsmcomppathTrfGet(&topPath, PRO_B_TRUE, placed), PRO_TK_NO_ERROR);
    EXPECT_NEAR(placed[3][1], 10, 1e-7);

    // Saved and read again, the assembly keeps its constraints: moving the base moves the top block with it.
    ASSERT_EQ(ProMdlSave(assembly), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProMdlEraseAll(assembly), PRO_TK_NO_ERROR);
    simhost::ReturnToHost();
    ProMdl again = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "/stack.asm").c_str(), PRO_MDLFILE_ASSEMBLY, &again), PRO_TK_NO_ERROR);
    ProAsmcomp baseAgain{PRO_FEATURE, base.id, again}, topAgain{PRO_FEATURE, top.id, again};
    Placement(at, 0, 0, 0, 7);
    ASSERT_EQ(ProAsmcompPositionSet(nullptr, &baseAgain, at), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProSolidRegenerate(static_cast<ProSolid>(again), 128), PRO_TK_NO_ERROR);
    ProAsmcomppath againPath{};
    ASSERT_EQ(ProAsmcomppathInit(static_cast<ProSolid>(again), members, 1, &againPath), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProAsmcomppathTrfGet(&againPath, PRO_B_TRUE, placed), PRO_TK_NO_ERROR);
    EXPECT_NEAR(placed[3][2], 7, 1e-7);
    EXPECT_NEAR(placed[3][1], 10, 1e-7);
    Placement(at, 0, 0, 0, 0);
    ASSERT_EQ(ProAsmcompPositionSet(nullptr, &baseAgain, at), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProSolidRegenerate(static_cast<ProSolid>(again), 128), PRO_TK_NO_ERROR);
    assembly = again;
    top = topAgain;
    topPath = againPath;
    // The erase took the part with the assembly: its faces are picked on the part read back with it.
    ASSERT_EQ(ProAsmcompMdlGet(&baseAgain, &block), PRO_TK_NO_ERROR);

    // Faces that face the same way cannot mate: refused, the component stays.
    ProArrayAlloc(0, sizeof(ProAsmcompconstraint), 1, reinterpret_cast<ProArray*>(&set));
    ProAsmcompconstraint refused = Constraint(5, onBase({0, 1, 0}, {0, 10, 0}), onTop({-1, 0, 0}, {0, 0, 0}));
    ProAsmcompconstraint contradiction = Constraint(2, onBase({0, 1, 0}, {0, 10, 0}), onTop({0, 1, 0}, {0, 10, 0}));
    ProArrayObjectAdd(reinterpret_cast<ProArray*>(&set), -1, 1, &refused);
    ProArrayObjectAdd(reinterpret_cast<ProArray*>(&set), -1, 1, &contradiction);
    EXPECT_NE(ProAsmcompConstraintsSet(nullptr, &top, set), PRO_TK_NO_ERROR);
    ProAsmcompconstraintArrayFree(set);
    ASSERT_EQ(ProAsmcomppathTrfGet(&topPath, PRO_B_TRUE, placed), PRO_TK_NO_ERROR);
    EXPECT_NEAR(placed[3][1], 10, 1e-7);

    // Without constraints a position set puts it anywhere, and it stays there through a regeneration.
    ASSERT_EQ(ProAsmcompAllConstrRemove(&top), PRO_TK_NO_ERROR);
    Placement(at, 0, 100, 0, 0);
    ASSERT_EQ(ProAsmcompPositionSet(nullptr, &top, at), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProAsmcompRegenerate(&top, PRO_B_FALSE), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProAsmcomppathTrfGet(&topPath, PRO_B_TRUE, placed), PRO_TK_NO_ERROR);
    EXPECT_NEAR(placed[3][0], 100, 1e-12);
}

// An edit that leaves every component where it stood places none again: constraints that hold where the component
// stands, a position set where it is, a regeneration of the component. One that moves a component places it again,
// and the geometry follows it.
TEST_F(AssemblyHostTest, AnEditThatMovesNoComponentPlacesNoComponentAgain) {
    ProMdl block = BuildBlock("brick");  // x 0..40, y 0..10, z -20..0
    ASSERT_EQ(ProMdlSave(block), PRO_TK_NO_ERROR);
    const double blockVolume = Volume(block);
    ProMdl assembly = NewAssembly("row");
    constexpr int kComponents = 8;
    std::vector<ProAsmcomp> row = Row(assembly, block, kComponents);
    ProAsmcomppath firstPath{};
    ProIdTable members = {row[0].id};
    ASSERT_EQ(ProAsmcomppathInit(static_cast<ProSolid>(assembly), members, 1, &firstPath), PRO_TK_NO_ERROR);
    // The component's top face flush with the first one's (align, as it stands already) or against it (mate,
    // which turns it over).
    auto onTopOfFirst = [&](ProAsmcomp& component, int type) {
        return TopFaceOnFirst(block, firstPath, component, type);
    };
    auto flushTop = [&](ProAsmcomp& component) { return onTopOfFirst(component, 2); };
    auto positionAt = [&](ProAsmcomp& component, double x, double y) {
        ProMatrix at{};
        Placement(at, 0, x, y, 0);
        return ProAsmcompPositionSet(nullptr, &component, at);
    };
    struct Case {
        const char* edit;
        std::function<ProError()> apply;
        long fewest, most;  // components placed again
        double yMax, zMax;  // the assembly's outline after it
    };
    const Case cases[] = {
        {"constraints that hold", [&] { return flushTop(row[1]); }, 0, 0, 10, 0},
        {"more constraints that hold", [&] { return flushTop(row[2]); }, 0, 0, 10, 0},
        {"a position set where it stands", [&] { return positionAt(row[3], 150, 0); }, 0, 0, 10, 0},
        {"a constrained component's own regeneration", [&] { return ProAsmcompRegenerate(&row[2], PRO_B_FALSE); }, 0, 0,
         10, 0},
        // The moved one and the one after it, and at most those since the last state the assembly kept.
        {"a position set that moves it", [&] { return positionAt(row[6], 300, 5); }, 2, kComponents, 15, 0},
        {"constraints that hold after a move", [&] { return flushTop(row[4]); }, 0, 0, 15, 0},
        {"constraints that turn it over", [&] { return onTopOfFirst(row[5], 0); }, 3, kComponents, 15, 20},
        // Its constraints turn it over again from there: it stays where it stood.
        {"a position set its constraints undo", [&] { return positionAt(row[5], 250, 0); }, 0, 0, 15, 20},
    };
    // Counted with the reads of the assembly after the edit, which place what the edit left to be placed.
    for (const Case& c : cases) {
        const long before = simhost::geom::ComponentsPlaced();
        ASSERT_EQ(c.apply(), PRO_TK_NO_ERROR) << c.edit;
        Pro3dPnt box[2];
        ASSERT_EQ(ProSolidOutlineGet(static_cast<ProSolid>(assembly), box), PRO_TK_NO_ERROR);
        EXPECT_NEAR(box[1][1], c.yMax, 1e-9) << c.edit;
        EXPECT_NEAR(box[1][2], c.zMax, 1e-9) << c.edit;
        EXPECT_NEAR(box[1][0], 50.0 * (kComponents - 1) + 40, 1e-9) << c.edit;
        EXPECT_NEAR(Volume(assembly), kComponents * blockVolume, 1e-6 * blockVolume) << c.edit;
        const long placed = simhost::geom::ComponentsPlaced() - before;
        EXPECT_GE(placed, c.fewest) << c.edit;
        EXPECT_LE(placed, c.most) << c.edit;
    }
}

// Constraints that hold, given to the components of a row one after another, are each checked on what a
// regeneration from their component would evaluate again, not on every feature after it: the features the checks
// look at stay a few for each component, however long the row, and none is placed again. One that turns its
// component over after them still moves it.
TEST_F(AssemblyHostTest, ConstraintsThatHoldAreCheckedOnTheirOwnComponentNotTheRowAfterIt) {
    ProMdl block = BuildBlock("stud");  // x 0..40, y 0..10, z -20..0
    ASSERT_EQ(ProMdlSave(block), PRO_TK_NO_ERROR);
    const double blockVolume = Volume(block);
    ProMdl assembly = NewAssembly("studs");
    constexpr int kComponents = 40;
    std::vector<ProAsmcomp> row = Row(assembly, block, kComponents);
    ProAsmcomppath firstPath{};
    ProIdTable members = {row[0].id};
    ASSERT_EQ(ProAsmcomppathInit(static_cast<ProSolid>(assembly), members, 1, &firstPath), PRO_TK_NO_ERROR);
    auto onTopOfFirst = [&](ProAsmcomp& component, int type) {
        return TopFaceOnFirst(block, firstPath, component, type);
    };
    const long placedBefore = simhost::geom::ComponentsPlaced();
    const long lookedBefore = simhost::StandingChecksLookedAt();
    for (int k = 1; k < kComponents; ++k) ASSERT_EQ(onTopOfFirst(row[static_cast<size_t>(k)], 2), PRO_TK_NO_ERROR) << k;
    EXPECT_LE(simhost::StandingChecksLookedAt() - lookedBefore, 5 * kComponents);
    EXPECT_EQ(simhost::geom::ComponentsPlaced() - placedBefore, 0);
    // Turned over against the first one's top face, the component in the middle stands on it.
    ASSERT_EQ(onTopOfFirst(row[kComponents / 2], 0), PRO_TK_NO_ERROR);
    Pro3dPnt box[2];
    ASSERT_EQ(ProSolidOutlineGet(static_cast<ProSolid>(assembly), box), PRO_TK_NO_ERROR);
    EXPECT_NEAR(box[1][2], 20, 1e-9);
    EXPECT_NEAR(Volume(assembly), kComponents * blockVolume, 1e-6 * blockVolume);
}

// Moves of components one after another place each component moved, and the components after the last one moved
// once, when the assembly is next read: a move of the last component places it alone, and a move there and back
// of every component in turn (as constraints tried one after another do) places each twice, not the rest each
// time. The assembly and every component read as they would after a regeneration to the end at every move.
TEST_F(AssemblyHostTest, ComponentsMovedOneAfterAnotherArePlacedOnceEach) {
    ProMdl block = BuildBlock("slab");  // x 0..40, y 0..10, z -20..0
    ASSERT_EQ(ProMdlSave(block), PRO_TK_NO_ERROR);
    const double blockVolume = Volume(block);
    ProMdl assembly = NewAssembly("line");
    constexpr int kComponents = 12;
    std::vector<ProAsmcomp> row = Row(assembly, block, kComponents);
    auto positionAt = [&](int k, double y) {
        ProMatrix at{};
        Placement(at, 0, 50.0 * k, y, 0);
        return ProAsmcompPositionSet(nullptr, &row[k], at);
    };
    // Where the component stands, read from its path.
    auto yOf = [&](int k) {
        ProAsmcomppath path{};
        ProIdTable members = {row[k].id};
        ProMatrix placed{};
        EXPECT_EQ(ProAsmcomppathInit(static_cast<ProSolid>(assembly), members, 1, &path), PRO_TK_NO_ERROR);
        EXPECT_EQ(ProAsmcomppathTrfGet(&path, PRO_B_TRUE, placed), PRO_TK_NO_ERROR);
        return placed[3][1];
    };
    auto thereAndBack = [&](int k) -> ProError {
        if (positionAt(k, 7) != PRO_TK_NO_ERROR || yOf(k) != 7) return PRO_TK_GENERAL_ERROR;
        if (positionAt(k, 0) != PRO_TK_NO_ERROR) return PRO_TK_GENERAL_ERROR;
        return ProAsmcompRegenerate(&row[k], PRO_B_FALSE);
    };
    constexpr int kLast = kComponents - 1, kMiddle = kComponents / 2;
    struct Case {
        const char* edit;
        std::function<ProError()> apply;
        long fewest, most;  // components placed, with the reads of the assembly after it
        double yMax;        // the assembly's outline after it
    };
    const Case cases[] = {
        {"the last component moved", [&] { return positionAt(kLast, 3); }, 1, 1, 13},
        // The moved one and those after it, and at most those since the last state the assembly kept.
        {"a component in the middle moved", [&] { return positionAt(kMiddle, 5); }, kComponents - kMiddle, kComponents,
         15},
        {"every component moved there and back in turn",
         [&]() -> ProError {
             for (int k = 0; k < kComponents; ++k)
                 if (thereAndBack(k) != PRO_TK_NO_ERROR) return PRO_TK_GENERAL_ERROR;
             return PRO_TK_NO_ERROR;
         },
         2 * kComponents, 2 * kComponents + 2, 10},
        {"the first component moved there and back", [&] { return thereAndBack(0); }, kComponents + 1, 2 * kComponents,
         10},
    };
    for (const Case& c : cases) {
        const long before = simhost::geom::ComponentsPlaced();
        ASSERT_EQ(c.apply(), PRO_TK_NO_ERROR) << c.edit;
        Pro3dPnt box[2];
        ASSERT_EQ(ProSolidOutlineGet(static_cast<ProSolid>(assembly), box), PRO_TK_NO_ERROR);
        EXPECT_NEAR(box[1][1], c.yMax, 1e-9) << c.edit;
        EXPECT_NEAR(box[1][0], 50.0 * kLast + 40, 1e-9) << c.edit;
        EXPECT_NEAR(Volume(assembly), kComponents * blockVolume, 1e-6 * blockVolume) << c.edit;
        const long placed = simhost::geom::ComponentsPlaced() - before;
        EXPECT_GE(placed, c.fewest) << c.edit;
        EXPECT_LE(placed, c.most) << c.edit;
    }
    for (int k = 0; k < kComponents; ++k) EXPECT_EQ(yOf(k), 0) << k;
}

// A component given constraints while it waits to be placed again after an earlier move follows what they name
// when that moves, as a regeneration to the end at every move would have it.
TEST_F(AssemblyHostTest, AComponentConstrainedWhileItWaitsFollowsWhatItIsConstrainedTo) {
    ProMdl block = BuildBlock("tile");  // x 0..40, y 0..10, z -20..0
    ASSERT_EQ(ProMdlSave(block), PRO_TK_NO_ERROR);
    ProMdl assembly = NewAssembly("stack");
    std::vector<ProAsmcomp> row(6);
    auto positionAt = [&](int k, double y, double z) {
        ProMatrix at{};
        Placement(at, 0, 50.0 * k, y, z);
        return ProAsmcompPositionSet(nullptr, &row[k], at);
    };
    auto pathOf = [&](int k) {
        ProAsmcomppath path{};
        ProIdTable members = {row[k].id};
        EXPECT_EQ(ProAsmcomppathInit(static_cast<ProSolid>(assembly), members, 1, &path), PRO_TK_NO_ERROR);
        return path;
    };
    row = Row(assembly, block, static_cast<int>(row.size()));
    // The fifth one's top flush with the third one's, where it stands already, set while it waits.
    ProAsmcomppath third = pathOf(2);
    ProModelitem top = PlaneFace(block, {0, 0, 1}, {0, 0, 0});
    ProSelection onThird = nullptr, onFifth = nullptr;
    ASSERT_EQ(ProSelectionAlloc(&third, &top, &onThird), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProSelectionAlloc(nullptr, &top, &onFifth), PRO_TK_NO_ERROR);
    ProAsmcompconstraint* set = nullptr;
    ProArrayAlloc(0, sizeof(ProAsmcompconstraint), 1, reinterpret_cast<ProArray*>(&set));
    ProAsmcompconstraint flush = Constraint(2, onThird, onFifth);
    ProArrayObjectAdd(reinterpret_cast<ProArray*>(&set), -1, 1, &flush);
    ASSERT_EQ(positionAt(1, 3, 0), PRO_TK_NO_ERROR);  // the components after it wait
    ASSERT_EQ(ProAsmcompConstraintsSet(nullptr, &row[4], set), PRO_TK_NO_ERROR);
    ProAsmcompconstraintArrayFree(set);
    ASSERT_EQ(positionAt(2, 0, 4), PRO_TK_NO_ERROR);
    ProAsmcomppath fifth = pathOf(4);
    ProMatrix placed{};
    ASSERT_EQ(ProAsmcomppathTrfGet(&fifth, PRO_B_TRUE, placed), PRO_TK_NO_ERROR);
    EXPECT_NEAR(placed[3][2], 4, 1e-9);
    EXPECT_NEAR(placed[3][0], 200, 1e-9);
    Pro3dPnt box[2];
    ASSERT_EQ(ProSolidOutlineGet(static_cast<ProSolid>(assembly), box), PRO_TK_NO_ERROR);
    EXPECT_NEAR(box[1][2], 4, 1e-9);
    EXPECT_NEAR(box[1][1], 13, 1e-9);
}

// An assembly file of the host's format, its components placing the models named (by name, or by file when
// given) at the identity.
struct Placed {
    Placed(std::string n, std::string t = "assembly", std::string f = "")
        : name(std::move(n)), type(std::move(t)), file(std::move(f)) {}
    std::string name;
    std::string type;
    std::string file;
};
std::string AssemblyFileText(const std::string& name, const std::vector<Placed>& components) {
    nlohmann::json features = nlohmann::json::array();
    int id = 0;
    for (const Placed& p : components) {
        nlohmann::json component{
            {"name", p.name}, {"type", p.type}, {"placement", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};
        if (!p.file.empty()) component["file"] = p.file;
        features.push_back(
            {{"id", ++id}, {"type", PRO_FEAT_COMPONENT}, {"name", "C" + std::to_string(id)}, {"component", component}});
    }
    return nlohmann::json{
        {"format", "simhost-model"}, {"formatVersion", 1}, {"type", "assembly"}, {"name", name}, {"units", "mm"},
        {"features", features}}
        .dump();
}

ProMdl InSession(const std::string& name, ProMdlType type = PRO_MDL_ASSEMBLY) {
    ProMdl m = nullptr;
    ProMdlnameInit(W(name).c_str(), type, &m);
    return m;
}

// An assembly of one component, the part `part` that its file names as `file`, written at `path` and opened from
// there; null when the host does not open it.
ProMdl OpenHolderOf(const std::string& path, const std::string& part, const std::string& file) {
    testsupport::WriteText(path, AssemblyFileText(std::filesystem::path(path).stem().string(), {{part, "part", file}}));
    ProMdl holder = nullptr;
    return ProMdlnameRetrieve(W(path).c_str(), PRO_MDLFILE_ASSEMBLY, &holder) == PRO_TK_NO_ERROR ? holder : nullptr;
}

// A component that would place an assembly inside itself, directly or through others, is refused with its
// reason: the assembly opens without it, and so does every assembly on the way.
TEST_F(AssemblyHostTest, AComponentPlacingAnAssemblyBeingPlacedIsRefused) {
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::vector<Placed>>> files;  // the first is opened
        const char* refused;                                             // the assembly whose component is refused
        const char* places;                                              // the model that component places
    } cases[] = {
        {"itself by name", {{"self", {{"self"}}}}, "self", "self"},
        {"itself by its file", {{"byfile", {{"other", "assembly", "@/byfile.asm"}}}}, "byfile", "other"},
        {"each other", {{"pa", {{"pb"}}}, {"pb", {{"pa"}}}}, "pb", "pa"},
        {"a round of three", {{"r1", {{"r2"}}}, {"r2", {{"r3"}}}, {"r3", {{"r1"}}}}, "r3", "r1"},
    };
    ASSERT_EQ(ProDirectoryChange(W(dir_).c_str()), PRO_TK_NO_ERROR);  // where components are looked up by name
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& file : c.files) {
            std::vector<Placed> components = file.second;
            for (Placed& p : components)
                if (!p.file.empty() && p.file[0] == '@') p.file = dir_ + p.file.substr(1);
            testsupport::WriteText(dir_ + "/" + file.first + ".asm", AssemblyFileText(file.first, components));
        }
        ProMdl opened = nullptr;
        ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "/" + c.files[0].first + ".asm").c_str(), PRO_MDLFILE_ASSEMBLY, &opened),
                  PRO_TK_NO_ERROR);
        ProMdl refused = InSession(c.refused);
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(simhost::FeatureFailure(refused, 1), std::string("the component's model ") + c.places +
                                                           " cannot be placed: the assembly " + c.files[0].first +
                                                           " is being placed already: an assembly cannot place itself");
        for (const auto& file : c.files) {
            ProMdl m = InSession(file.first);
            ASSERT_NE(m, nullptr) << file.first;
            if (m != refused) {
                EXPECT_EQ(simhost::FeatureFailure(m, 1), "") << file.first;
            }
        }
    }

    // An assembly in the session regenerated: a component brought in from its file that places it is refused.
    testsupport::WriteText(dir_ + "/outer.asm", AssemblyFileText("outer", {{"inner"}}));
    testsupport::WriteText(dir_ + "/inner.asm", AssemblyFileText("inner", {}));
    ProMdl outer = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "/outer.asm").c_str(), PRO_MDLFILE_ASSEMBLY, &outer), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProMdlErase(InSession("inner")), PRO_TK_NO_ERROR);
    simhost::ReturnToHost();
    ASSERT_EQ(InSession("inner"), nullptr);
    testsupport::WriteText(dir_ + "/inner.asm", AssemblyFileText("inner", {{"outer"}}));
    EXPECT_EQ(ProSolidRegenerate(static_cast<ProSolid>(outer), PRO_REGEN_FORCE_REGEN), PRO_TK_NO_ERROR);
    ASSERT_NE(InSession("inner"), nullptr);
    EXPECT_EQ(simhost::FeatureFailure(InSession("inner"), 1),
              "the component's model outer cannot be placed: the assembly outer is being placed already: an "
              "assembly cannot place itself");
    EXPECT_EQ(simhost::FeatureFailure(outer, 1), "");
    // The inner one regenerated in its turn: the outer one it would place places it.
    EXPECT_NE(ProSolidRegenerate(static_cast<ProSolid>(InSession("inner")), PRO_REGEN_FORCE_REGEN), PRO_TK_NO_ERROR);
    EXPECT_EQ(simhost::FeatureFailure(InSession("inner"), 1),
              "the component's model outer cannot be placed: outer places inner: an assembly cannot place itself");
    EXPECT_EQ(ProSolidRegenerate(static_cast<ProSolid>(outer), PRO_REGEN_FORCE_REGEN), PRO_TK_NO_ERROR);
    EXPECT_EQ(simhost::FeatureFailure(outer, 1), "");

    // An assembly of the session places a model that left it; that model opened again from a file that places the
    // assembly: the session does not hold it yet while it is evaluated, and its component is refused all the same.
    testsupport::WriteText(dir_ + "/later.asm", AssemblyFileText("later", {}));
    testsupport::WriteText(dir_ + "/holder.asm", AssemblyFileText("holder", {{"later"}}));
    ProMdl holder = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "/holder.asm").c_str(), PRO_MDLFILE_ASSEMBLY, &holder), PRO_TK_NO_ERROR);
    ASSERT_EQ(ProMdlErase(InSession("later")), PRO_TK_NO_ERROR);
    simhost::ReturnToHost();
    ASSERT_EQ(InSession("later"), nullptr);
    testsupport::WriteText(dir_ + "/later.asm", AssemblyFileText("later", {{"holder"}}));
    ProMdl later = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "/later.asm").c_str(), PRO_MDLFILE_ASSEMBLY, &later), PRO_TK_NO_ERROR);
    EXPECT_EQ(simhost::FeatureFailure(later, 1),
              "the component's model holder cannot be placed: holder places later: an assembly cannot place itself");
}

// Assemblies brought in from their files for their components nest to a bound: the component past it is refused.
TEST_F(AssemblyHostTest, AssembliesNestNoDeeperThanTheirBound) {
    ASSERT_EQ(ProDirectoryChange(W(dir_).c_str()), PRO_TK_NO_ERROR);
    const int levels = 70;
    for (int i = 0; i < levels; ++i) {
        const std::string name = "n" + std::to_string(i);
        std::vector<Placed> components;
        if (i + 1 < levels) components.push_back({"n" + std::to_string(i + 1)});
        testsupport::WriteText(dir_ + "/" + name + ".asm", AssemblyFileText(name, components));
    }
    ProMdl top = nullptr;
    ASSERT_EQ(ProMdlnameRetrieve(W(dir_ + "/n0.asm").c_str(), PRO_MDLFILE_ASSEMBLY, &top), PRO_TK_NO_ERROR);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(simhost::FeatureFailure(InSession("n" + std::to_string(i)), 1), "") << i;
    EXPECT_EQ(simhost::FeatureFailure(InSession("n64"), 1), "assemblies nested deeper than 64 levels");
    EXPECT_EQ(InSession("n65"), nullptr);
}

// A component's file is read only where the host allows: a regular file below the folders a model file may read,
// within the bound of a model file. Any other is a missing component with its reason, and nothing of it is read.
TEST_F(AssemblyHostTest, AComponentsFileIsReadOnlyBelowTheFoldersAndWithinItsBound) {
    namespace fs = std::filesystem;
    fs::create_directories(dir_ + "/allowed");
    fs::create_directories(dir_ + "/outside");
    ProMdl block = BuildBlock("block");
    ASSERT_EQ(ProMdlSave(block), PRO_TK_NO_ERROR);
    const std::string saved = dir_ + "/block.prt.1";
    for (const char* copy : {"allowed/in.prt", "outside/out.prt", "outside/away.prt", "allowed/big.prt"})
        fs::copy_file(saved, dir_ + "/" + copy);
    ASSERT_EQ(::truncate((dir_ + "/allowed/big.prt").c_str(), (1ll << 30) + 1), 0);
    fs::create_symlink(dir_ + "/outside/away.prt", dir_ + "/allowed/away.prt");
    fs::create_symlink("/dev/zero", dir_ + "/allowed/zero.prt.1");
    ASSERT_EQ(::mkfifo((dir_ + "/allowed/pipe.prt.1").c_str(), 0600), 0);
    simhost::SetImportFolders({dir_ + "/allowed"});

    const struct {
        const char* file;     // the component's file, below the test's folder
        const char* failure;  // of the component; "" when it is placed
    } cases[] = {
        {"allowed/in.prt", ""},
        {"outside/out.prt", "outside/out.prt lies outside the folders a model file may read"},
        {"allowed/away.prt", "allowed/away.prt lies outside the folders a model file may read"},
        {"allowed/zero.prt", "allowed/zero.prt.1 is not a regular file"},
        {"allowed/pipe.prt", "allowed/pipe.prt.1 is not a regular file"},
        {"allowed/big.prt", "allowed/big.prt is larger than 1024 MiB"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string part = fs::path(c.file).stem().string();
        const std::string name = "holder" + std::to_string(++n);
        const ProMdl holder = OpenHolderOf(dir_ + "/" + name + ".asm", part, dir_ + "/" + c.file);
        ASSERT_NE(holder, nullptr);
        const std::string failure = simhost::FeatureFailure(holder, 1);
        if (*c.failure) {
            EXPECT_EQ(failure, "the component's model " + part + " cannot be placed: " + dir_ + "/" + c.failure);
            EXPECT_EQ(InSession(part, PRO_MDL_PART), nullptr);
        } else {
            EXPECT_EQ(failure, "");
            EXPECT_NEAR(Volume(holder), 8000, 1e-6);
        }
    }
    simhost::SetImportFolders({});
}

// A component named by its name alone is looked up on the host's search path: its working folder and the folder
// of the assembly being opened, wherever they lie (a user's folder, the paths the file recorded naming another
// machine's). A name that holds a path is a path the file names, read only below the folders. A component that
// is missing is said on the host's log with its assembly and its reason.
TEST_F(AssemblyHostTest, AComponentNamedByItsNameIsFoundOnTheHostsSearchPath) {
    namespace fs = std::filesystem;
    for (const char* folder : {"out", "user", "asm", "outside"}) fs::create_directories(dir_ + "/" + folder);
    ProMdl block = BuildBlock("block");
    ASSERT_EQ(ProMdlSave(block), PRO_TK_NO_ERROR);
    for (const char* copy : {"user/inwork.prt", "asm/beside.prt", "outside/away.prt"})
        fs::copy_file(dir_ + "/block.prt.1", dir_ + "/" + copy);
    simhost::SetImportFolders({dir_ + "/out"});
    ASSERT_EQ(ProDirectoryChange(W(dir_ + "/user").c_str()), PRO_TK_NO_ERROR);
    const std::string away = dir_ + "/outside/away";
    const struct {
        std::string name, file;
        std::string failure;  // "" when it is placed
    } cases[] = {
        {"inwork", "/home/colleague/cad/inwork.prt", ""},
        {"beside", "", ""},
        {away, "", away + ".prt lies outside the folders a model file may read"},
        {"nowhere", "", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "holder" + std::to_string(++n);
        testing::internal::CaptureStderr();
        const ProMdl holder = OpenHolderOf(dir_ + "/asm/" + name + ".asm", c.name, c.file);
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_NE(holder, nullptr);
        const std::string failure = simhost::FeatureFailure(holder, 1);
        if (c.name == "nowhere") {
            EXPECT_EQ(failure, "the component's model nowhere cannot be found");
            EXPECT_EQ(said, "simulated host: component missing: " + name + ": C1: " + failure + "\n");
        } else if (!c.failure.empty()) {
            EXPECT_EQ(failure, "the component's model " + c.name + " cannot be placed: " + c.failure);
            EXPECT_EQ(said, "simulated host: component missing: " + name + ": C1: " + failure + "\n");
        } else {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(said, "");
            EXPECT_NEAR(Volume(holder), 8000, 1e-6);
        }
    }
    simhost::SetImportFolders({});
}

// The folders the plug-in writes its models into, and the folders directly in them, are the host's own wherever
// a link puts them (the models on another disk); any other link, a file's among them, still leads outside.
TEST_F(AssemblyHostTest, TheModelFoldersAreTheHostsOwnWhereverALinkPutsThem) {
    namespace fs = std::filesystem;
    for (const char* folder : {"out", "disk", "disk2", "outside/day", "elsewhere/a"})
        fs::create_directories(dir_ + "/" + folder);
    fs::create_directories(dir_ + "/disk/day/pair");
    fs::create_directory_symlink(dir_ + "/disk", dir_ + "/out/models");
    fs::create_directory_symlink(dir_ + "/disk2", dir_ + "/out/models/linked_day");
    fs::create_directory_symlink(dir_ + "/elsewhere", dir_ + "/out/other");
    fs::create_directory_symlink(dir_ + "/outside/day", dir_ + "/disk/day/pair/deeper");
    ProMdl block = BuildBlock("block");
    ASSERT_EQ(ProMdlSave(block), PRO_TK_NO_ERROR);
    for (const char* copy :
         {"disk/day/pair/p1.prt", "disk2/p2.prt", "elsewhere/a/p3.prt", "outside/day/p4.prt", "outside/p5.prt"})
        fs::copy_file(dir_ + "/block.prt.1", dir_ + "/" + copy);
    fs::create_symlink(dir_ + "/outside/p5.prt", dir_ + "/disk/day/pair/p5.prt");
    simhost::SetImportFolders({dir_ + "/out"}, {dir_ + "/out/models"});
    const struct {
        const char* file;  // the component's file, below the output folder
        bool placed;
    } cases[] = {
        {"models/day/pair/p1.prt", true},         {"models/linked_day/p2.prt", true}, {"other/a/p3.prt", false},
        {"models/day/pair/deeper/p4.prt", false}, {"models/day/pair/p5.prt", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string part = fs::path(c.file).stem().string();
        const std::string name = "holder" + std::to_string(++n);
        const ProMdl holder = OpenHolderOf(dir_ + "/" + name + ".asm", part, dir_ + "/out/" + c.file);
        ASSERT_NE(holder, nullptr);
        if (c.placed) {
            EXPECT_EQ(simhost::FeatureFailure(holder, 1), "");
            EXPECT_NEAR(Volume(holder), 8000, 1e-6);
        } else {
            EXPECT_EQ(simhost::FeatureFailure(holder, 1), "the component's model " + part +
                                                              " cannot be placed: " + dir_ + "/out/" + c.file +
                                                              " lies outside the folders a model file may read");
        }
    }
    simhost::SetImportFolders({});
}

}  // namespace
