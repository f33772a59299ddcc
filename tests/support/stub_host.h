// The viewer's part in a frame without a viewer, for the tests and
// benchmarks of the traversal and the drawing methods: a FrameHost that
// installs itself as theViewer and never gives a frame up. Derived hosts
// choose the drawing method, or record or count what the traversal hands
// them.
#pragma once
#include "render/frame_host.h"

class StubHost : public FrameHost {
public:
    StubHost() { theViewer = this; }
    virtual ~StubHost() {
        if (theViewer == this) theViewer = nullptr;
    }
    bool pollAbort(float) override { return false; }
};
