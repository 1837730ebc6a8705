// Every test of the engine runs with the shell's services handed in, as the plug-in does at start-up, and
// starts from the engine's empty process-wide state, whatever the test before it left behind.
#include <gtest/gtest.h>

#include "brimlet/core/export_common.h"
#include "quorvane/engine_init.h"

namespace {

class ShellServicesEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ProvideShellServices(); }
};

class EngineStateReset : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { ResetEngineState(); }
};

const ::testing::Environment* const kShellServices = ::testing::AddGlobalTestEnvironment(new ShellServicesEnvironment);

// Registered before main runs the tests; the listener list takes ownership.
const bool kEngineStateReset = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new EngineStateReset);
    return true;
}();

}  // namespace
