// Every test of the engine runs with the shell's services handed in, as the plug-in does at start-up.
#include <gtest/gtest.h>

#include "quorvane/engine_init.h"

namespace {

class ShellServicesEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ProvideShellServices(); }
};

const ::testing::Environment* const kShellServices =
    ::testing::AddGlobalTestEnvironment(new ShellServicesEnvironment);

}  // namespace
