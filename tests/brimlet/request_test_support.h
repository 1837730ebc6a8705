// Shared by the builder tests that go through the whole export: documents built by the part driver from the
// export request (or the driver's own entry) with the plug-in module deployed in the test's folder, and the
// saved part measured afresh.
#pragma once

#include <string>

#include "brimlet/pipeline/entry.h"
#include "brimlet/pipeline/part.h"
#include "tests/brimlet/profile_builder_test_support.h"
#include "tests/support/engine_request.h"

namespace buildertest {

class RequestTest : public DeployedBuilderTest {
protected:
    // The export request for a document of the bodies, saved as out/job<n>.prt (kept in target_), with `request`
    // as the request's JSON; what it leaves pending is dropped and control returns to the host. The reply.
    zelto::Response Export(const json& bodies, const json& request = nullptr,
                           const std::string& templateFile = "mmns_part_solid.prt") {
        const std::string name = "job" + std::to_string(jobs_++);
        target_ = dir_ + "/out/" + name + ".prt";
        zelto::Response reply = testsupport::SendExportRequest(Doc(bodies), dir_ + "/" + name + ".json", target_,
                                                               templates_ + templateFile, request);
        TakePendingContinuation();
        simhost::ReturnToHost();
        return reply;
    }

    // The saved part of the last export: its volume in cubic millimetres, 0 without a solid.
    double SavedVolume() { return testsupport::SavedVolumeMm3(target_); }

    std::string target_;
    int jobs_ = 0;
};

}  // namespace buildertest
