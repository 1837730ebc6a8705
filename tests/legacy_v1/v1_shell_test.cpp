// The v1 shell builder: the block hollowed, its opening chosen by point or by direction.
#include <gtest/gtest.h>

#include "tests/legacy_v1/legacy_test_support.h"

namespace {

using legacytest::BlockDocument;
using legacytest::LegacyTest;
using nlohmann::json;

using legacytest::P;

TEST_F(LegacyTest, ShellsHollowTheBlockWithTheirOpenings) {
    const double inner = 38.0 * 18 * 9;  // 1 mm walls, the top open
    struct Case {
        const char* name;
        json faces;
        double volume;
    } cases[] = {
        {"by point", {{{"featureId", "e1"}, {"vDir", P(0, 0, 1)}, {"loc", P(20, 10, 10)}}}, 8000 - inner},
        // The direction test takes the face against the direction, however long it is written.
        {"by direction", {{{"featureId", "e1"}, {"vDir", P(0, 0, -0.5)}}}, 8000 - inner},
        {"twice",
         {{{"featureId", "e1"}, {"vDir", P(0, 0, -2)}},
          {{"featureId", "e1"}, {"vDir", P(0, 0, 1)}, {"loc", P(5, 5, 10)}}},
         8000 - inner},
        {"closed", json::array(), 8000 - 38.0 * 18 * 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json document = BlockDocument("shell");
        document["sequences"].push_back(
            {{"id", "sh"}, {"type", "shell"}, {"name", "SH"}, {"thickness", 1}, {"shellFaces", c.faces}});
        const std::string target = Out(std::string("sh_") + std::to_string(&c - cases) + ".prt");
        json report;
        ASSERT_EQ(Run(document, target, &report), 0) << report.dump(1);
        EXPECT_TRUE(report["nodes"].back()["built"].get<bool>());
        EXPECT_NEAR(Measure(target).volume, c.volume, 1e-6);
    }
}

}  // namespace
