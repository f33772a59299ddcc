// The viewer's part in a frame without a viewer, for the tests and
// benchmarks of the traversal and the drawing methods: a FrameHost that
// never gives a frame up. Derived hosts choose the drawing method, or record
// or count what the traversal hands them.
#pragma once
#include "render/frame_host.h"

class StubHost : public FrameHost {
public:
    StubHost() = default;
    virtual ~StubHost() = default;
    bool pollAbort(float) override { return false; }
};
