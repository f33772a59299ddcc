/*
 * Drives the model's tree traversal and depth probe and checks which splats they hand to a
 * recording viewer. A test puts a view into OpenGL with applyView, reads it back with viewFromGL,
 * runs traverse, and compares the recorded calls with a reference walk, an intact run or values
 * worked out by hand. The viewer's walk state lasts from one pass to the next, including the group
 * counter that decides when to poll, so tests that depend on polling set that counter first. Later
 * tests cut, corrupt or truncate the data and check that the walk stops early without adding wrong
 * calls.
 */
#include "encoding/format.h"
#include "gl_context.h"
#include "gl_view_readback.h"
#include "lv_fixture.h"
#include "memory_model.h"
#include "recording_viewer.h"
#include "reference_walk.h"
#include "view_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include <unistd.h>

namespace {

// viewFromGL reads the current context, so gl must stay alive for as long as a test walks. Each
// test gets a fresh fixture, so counters and walk state start anew per test but build up between
// walks inside one.
struct Traverse : ::testing::Test {
    OffscreenGL gl;
    RecordingViewer viewer;
    void SetUp() override { ASSERT_TRUE(gl.ok()) << "no off-screen OpenGL context"; }

    // Expects a pass that runs to its end, since traverse returns true when it is cut short. Only
    // the recorded calls are cleared here; a test that compares polls, ends or the group counter
    // over several passes must set those itself.
    std::vector<SplatCall> walk(SplatModel& m) {
        viewer.calls.clear();
        EXPECT_FALSE(m.traverse(viewFromGL(), viewer, viewer.walk));
        return viewer.calls;
    }
    // Starts from the view state that the last traverse left in the viewer, so walk() must run
    // first with the same view. Culling is read from OpenGL at the time of the call, so the view
    // must not be changed in between.
    std::vector<SplatCall> reference(const MemoryModel& mm) {
        ReferenceWalk r{viewer.walk.state};
        r.threshold = mm.model.threshold;
        r.backfaceOn = glIsEnabled(GL_CULL_FACE) != 0;
        for (const auto& f : mm.bytes) r.fragment(f.data());
        return r.calls;
    }
};

// Orders calls field by field so that equal calls end up side by side after sorting. The normal is
// compared by address, which works because equal normals point at the same NormalTable entry.
bool lessCall(const SplatCall& a, const SplatCall& b) {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    if (a.z != b.z) return a.z < b.z;
    if (a.radius != b.radius) return a.radius < b.radius;
    if (a.size != b.size) return a.size < b.size;
    if (a.normal != b.normal) return a.normal < b.normal;
    return a.color < b.color;
}

// Every call of `part` also occurs in `whole` (as a multiset).
bool containedIn(std::vector<SplatCall> part, std::vector<SplatCall> whole) {
    std::sort(part.begin(), part.end(), lessCall);
    std::sort(whole.begin(), whole.end(), lessCall);
    size_t j = 0;
    for (const SplatCall& c : part) {
        while (j < whole.size() && lessCall(whole[j], c)) j++;
        if (j == whole.size() || !(whole[j] == c)) return false;
        // Using up the matched entry makes duplicates count: with part {A, A} and whole {A, B},
        // the first A moves j to 1, the second meets B and the result is false.
        j++;
    }
    return true;
}

}  // namespace

TEST_F(Traverse, ViewParametersComeFromTheMatrices) {
    // The sides differ so that width and height cannot be mixed up: the horizontal projection
    // scale is 1, and 1 * 200 / 2 gives the 100 focal pixels expected below, where the height
    // would give 50.
    glViewport(0, 0, 200, 100);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-1, 1, -1, 1, 1, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Moving the world by (-1, -2, -3) without rotation puts the eye at (1, 2, 3), looking along
    // -z.
    glTranslatef(-1, -2, -3);
    MemoryModel mm;
    // The model is empty, yet the pass still has to fill in the view state that is read next.
    mm.model.traverse(viewFromGL(), viewer, viewer.walk);
    const TraversalState& s = viewer.walk.state;
    EXPECT_EQ(s.eyePoint.x, 1.0f);
    EXPECT_EQ(s.eyePoint.y, 2.0f);
    EXPECT_EQ(s.eyePoint.z, 3.0f);
    EXPECT_EQ(s.viewWidth, 200);
    EXPECT_EQ(s.viewHeight, 100);
    EXPECT_EQ(s.focalPixels, 100.0f);
    // Depth is 3 - z: zero at the eye's z of 3 and growing towards -z.
    const float dp[4] = {0, 0, -1, 3};
    for (int k = 0; k < 4; k++) EXPECT_EQ(s.depthPlane[k], dp[k]);
    // Top, bottom, right, left planes of a 90-degree frustum from (1, 2, 3).
    const float h = (float)std::sqrt(0.5);
    // The normals point into the frustum: one unit ahead of the eye the offset is (0, 0, -1), and
    // its product with (0, -h, -h) is h, above zero.
    const float planes[4][3] = {{0, -h, -h}, {0, h, -h}, {-h, 0, -h}, {h, 0, -h}};
    for (int p = 0; p < 4; p++) {
        for (int k = 0; k < 3; k++) EXPECT_NEAR(s.sidePlanes[p][k], planes[p][k], 1e-6) << p;
        const float* q = s.sidePlanes[p];
        // Each plane must pass through the eye. For the top one, -2h - 3h + q[3] = 0, so q[3] is
        // 5h, about 3.54.
        EXPECT_NEAR(q[0] * 1 + q[1] * 2 + q[2] * 3 + q[3], 0, 1e-5) << "plane " << p << " misses the eye";
    }
}

TEST_F(Traverse, MatchesTheReferenceWalkForEveryViewAndThreshold) {
    MemoryModel mm;
    mm.add(treeFragment(surfaceTree(3000, false, 1)));
    mm.add(treeFragment(surfaceTree(1500, true, 2)));
    mm.add(treeFragment(surfaceTree(3, false, 3)));  // the root's children are leaves
    mm.add(treeFragment(surfaceTree(1, true, 4)));   // no root children at all
    int count;
    const TestView* views = surfaceViews(&count);
    size_t drawnSomewhere = 0;
    for (int i = 0; i < count; i++)
        for (float threshold : {50.0f, 8.0f, 2.5f, 1.0f}) {
            applyView(views[i]);
            mm.model.threshold = threshold;
            // The walk comes before the reference because it writes the state that reference()
            // starts from.
            std::vector<SplatCall> got = walk(mm.model);
            std::vector<SplatCall> want = reference(mm);
            // Fatal on a size mismatch, because the loop below indexes want with got's range. The
            // order of calls is compared too, not just their set.
            ASSERT_EQ(got.size(), want.size()) << views[i].name << " at " << threshold;
            for (size_t k = 0; k < got.size(); k++)
                ASSERT_TRUE(got[k] == want[k]) << views[i].name << " at " << threshold << ", call " << k;
            drawnSomewhere += got.size();
            EXPECT_EQ(viewer.begins, viewer.ends);
        }
    // Two empty lists would also match, so this total proves that the comparisons had splats to
    // work on.
    EXPECT_GT(drawnSomewhere, 10000u);
}

TEST_F(Traverse, CullingFollowsTheFaceCullingSwitch) {
    // Three leaves seen from +z: one faces the eye, one faces away with a
    // narrow cone, one faces away with an unbounded cone.
    MemoryModel mm;
    FixtureTree t;
    t.rootCenter = {0, 0, 0};
    t.rootRadius = 1;
    // Dropping the two low bits leaves the code that the nodes take as normalCode and that indexes
    // NormalTable below; the cone is set separately.
    const int up = encodeNormal({0, 0, 1}) >> 2, down = encodeNormal({0, 0, -1}) >> 2;
    FixtureNode a, b, c;
    a.c = {-0.5f, 0, 0}, b.c = {0, 0, 0}, c.c = {0.5f, 0, 0};
    a.r = b.r = c.r = 0.1f;
    a.normalCode = up, a.cone = 0;
    b.normalCode = down, b.cone = 0;
    c.normalCode = down, c.cone = 3;
    t.rootKids = {a, b, c};
    mm.add(treeFragment(t));
    for (bool cull : {true, false}) {
        applyView({"front", {0, 0, 4}, {0, 0, 0}, 400, 400, cull});
        std::vector<SplatCall> got = walk(mm.model);
        // With culling on, only b goes: it faces away and its narrow cone holds no direction
        // towards the eye. With culling off all three are drawn.
        ASSERT_EQ(got.size(), cull ? 2u : 3u);
        EXPECT_EQ(got[0].normal, &NormalTable[up].x);
        EXPECT_EQ(got.back().normal, &NormalTable[down].x);
        EXPECT_LT(got[0].x, 0.0f);
        // b sits at x = 0 and shares its normal with c, so the positive x is what proves that the
        // last call is c.
        EXPECT_GT(got.back().x, 0.0f);
    }
}

// An empty model must still give the viewer one matched begin and end, reported as a normal
// finish.
TEST_F(Traverse, AModelWithoutTreesDrawsNothing) {
    MemoryModel mm;
    int count;
    applyView(surfaceViews(&count)[0]);
    EXPECT_TRUE(walk(mm.model).empty());
    EXPECT_EQ(viewer.begins, 1);
    EXPECT_EQ(viewer.ends, 1);
    EXPECT_FALSE(viewer.endedAborted);
}

TEST_F(Traverse, ColourFlagAndRecordSizeFollowTheFragments) {
    MemoryModel mm;
    mm.add(treeFragment(surfaceTree(200, false, 3)));
    mm.add(treeFragment(surfaceTree(200, true, 4)));
    applyView({"whole", {0, 0, 3}, {0, 0, 0}, 300, 300, false});
    walk(mm.model);
    // The second walk is the one examined: the first ends on the coloured fragment, and that
    // leftover flag is what begin receives now, although the first fragment drawn has no colour.
    std::vector<SplatCall> calls = walk(mm.model);
    EXPECT_TRUE(viewer.beganWithColor) << "begin gets the flag of the last fragment walked before";
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().color, nullptr);
    EXPECT_NE(calls.back().color, nullptr);
    // The state keeps the record size of the last fragment walked, here the coloured one.
    EXPECT_EQ(viewer.walk.state.recordSize, 6);
}

TEST_F(Traverse, PollsEveryTwoHundredFiftySixGroupsAndAbandonsOnRequest) {
    MemoryModel mm;
    mm.add(treeFragment(surfaceTree(20000, false, 5)));
    mm.add(treeFragment(surfaceTree(500, true, 6)));
    applyView({"half-outside", {1.1, 0.2, 1.6}, {1.1, 0.2, 0}, 640, 480, true});
    mm.model.threshold = 1;
    // The counter runs on across passes; start it where a pass polls at once.
    viewer.walk.state.groupVisitCount = 0x7FFFFF00u;
    // The low byte is zero, so the first group visited polls. The second poll, 256 visits later,
    // falls on 0x80000000, which takes the counter across the sign bit of a 32-bit number.
    const uint32_t before = viewer.walk.state.groupVisitCount;
    std::vector<SplatCall> full = walk(mm.model);
    const uint32_t after = viewer.walk.state.groupVisitCount;
    int expectedPolls = 0;
    // Counts the multiples of 256 from before up to but not including after: 600 visits would give
    // polls at offsets 0, 256 and 512, so 3. Testing with != keeps the loop right even if the
    // counter wraps.
    for (uint32_t v = before; v != after; v++) expectedPolls += (v & 255) == 0;
    EXPECT_EQ(viewer.polls, expectedPolls);
    ASSERT_GE(viewer.polls, 2);

    // The list is built once, before the body resets viewer.polls, so its second value is the last
    // poll of the full walk.
    for (int at : {0, viewer.polls - 1}) {
        viewer.calls.clear();
        viewer.polls = 0;
        // Line up the visit counter so this pass polls where the full one did.
        viewer.walk.state.groupVisitCount = before;
        viewer.abortAtPoll = at;
        EXPECT_TRUE(mm.model.traverse(viewFromGL(), viewer, viewer.walk));
        EXPECT_TRUE(viewer.endedAborted);
        EXPECT_EQ(viewer.polls, at + 1) << "no poll after the abandon";
        // Fatal if not shorter, because std::equal below reads as many entries of full as there
        // are calls. An abandoned pass must be an exact prefix of the full one.
        ASSERT_LT(viewer.calls.size(), full.size());
        EXPECT_TRUE(std::equal(viewer.calls.begin(), viewer.calls.end(), full.begin()));
        // The poll comes before its group is drawn, so stopping at the first poll leaves nothing
        // recorded.
        if (at == 0) {
            EXPECT_TRUE(viewer.calls.empty());
        }
        // The coloured second fragment is never reached.
        for (const SplatCall& c : viewer.calls) EXPECT_EQ(c.color, nullptr);
    }
    // -1 matches no poll, so this pass must run through and also clear the aborted mark left by
    // the previous one.
    viewer.abortAtPoll = -1;
    EXPECT_FALSE(mm.model.traverse(viewFromGL(), viewer, viewer.walk));
    EXPECT_FALSE(viewer.endedAborted);
}

// A model wholly in view and facing the eye is drawn without culling tests,
// but a click must still be able to end the frame.
TEST_F(Traverse, AModelWhollyInViewCanStillBeAbandoned) {
    MemoryModel mm;
    mm.add(treeFragment(surfaceTree(20000, false, 7)));
    applyView({"whole", {0, 0, 6}, {0, 0, 0}, 640, 480, true});
    mm.model.threshold = 1;
    viewer.walk.state.groupVisitCount = 0;
    viewer.polls = 0;
    std::vector<SplatCall> full = walk(mm.model);
    ASSERT_GT(full.size(), 10000u);
    // Counting from 0, the fifth poll falls on visit 1024, so the pass must have counted more than
    // 1024 groups.
    ASSERT_GE(viewer.polls, 5) << "the unculled walk must take part in the time checks";

    viewer.calls.clear();
    viewer.polls = 0;
    viewer.walk.state.groupVisitCount = 0;
    // Polls are numbered from 0, so this stops at the third one, when the counter reaches 512.
    viewer.abortAtPoll = 2;
    EXPECT_TRUE(mm.model.traverse(viewFromGL(), viewer, viewer.walk));
    EXPECT_EQ(viewer.polls, 3);
    EXPECT_LT(viewer.calls.size(), full.size() / 2);
    EXPECT_TRUE(std::equal(viewer.calls.begin(), viewer.calls.end(), full.begin()));
    viewer.abortAtPoll = -1;
}

// A file cut short while it is shown: the walk ends at the first page the
// file no longer has, the drawing method still ends its frame, and the model
// knows its file changed.
TEST_F(Traverse, AFileTruncatedDuringAFrameEndsTheFrame) {
    const std::string path = tempPath("shrinking.lv");
    writeFile(path, treeFragment(surfaceTree(20000, false, 7)));
    SplatModel* m = SplatModel::open(path.c_str());
    ASSERT_NE(m, nullptr);
    applyView({"whole", {0, 0, 6}, {0, 0, 0}, 640, 480, true});
    m->threshold = 1;
    viewer.walk.state.groupVisitCount = 0;
    const size_t full = walk(*m).size();
    ASSERT_GT(full, 10000u);
    // The probe must hit the surface while the file is whole; otherwise the zero expected after
    // the cut would prove nothing.
    EXPECT_NE(m->probeDepth(viewFromGL(), 320, 240, 10.0f, viewer.walk), 0.0f);

    viewer.calls.clear();
    viewer.polls = viewer.ends = 0;
    viewer.walk.state.groupVisitCount = 0;
    // Cutting the file from inside a poll places the loss in the middle of the pass, after some
    // splats have been recorded. An ASSERT in here leaves only the lambda, not the test.
    viewer.onPoll = [&](int poll) {
        if (poll == 1) {
            ASSERT_EQ(truncate(path.c_str(), 0), 0);
        }
    };
    // No abort was requested: a lost file is reported through the same return value and aborted
    // end as an abandoned frame.
    EXPECT_TRUE(m->traverse(viewFromGL(), viewer, viewer.walk));
    // The callback refers to the local path, which the viewer outlives, so it is taken out once
    // the pass is over.
    viewer.onPoll = nullptr;
    EXPECT_TRUE(m->fileChanged);
    EXPECT_EQ(viewer.ends, 1);
    EXPECT_TRUE(viewer.endedAborted);
    EXPECT_GT(viewer.calls.size(), 0u);
    EXPECT_LT(viewer.calls.size(), full);
    EXPECT_EQ(m->probeDepth(viewFromGL(), 320, 240, 10.0f, viewer.walk), 0.0f) << "the probe meets the missing pages too";
    m->release();
    delete m;
    unlink(path.c_str());
}

// Damaged trees: the walk reads nothing outside the fragment (the sanitizer
// build checks that) and draws only what the intact tree would draw.
TEST_F(Traverse, CutFragmentsDrawPartOfTheirTree) {
    const std::vector<uint8_t> whole = treeFragment(surfaceTree(4000, true, 7));
    applyView({"whole", {0, 0, 3}, {0, 0, 0}, 640, 480, false});
    MemoryModel full;
    full.add(whole);
    full.model.threshold = 1;
    const std::vector<SplatCall> all = walk(full.model);
    // The cuts run from a few dozen bytes, through the middle of the tree, to a fragment that
    // lacks only its last four bytes.
    for (size_t cut : {(size_t)40, (size_t)44, (size_t)70, whole.size() / 3, whole.size() * 3 / 4, whole.size() - 4}) {
        std::vector<uint8_t> part(whole.begin(), whole.begin() + cut);
        // The length field is made to agree with the cut, so the fragment looks complete and only
        // the counts and offsets inside the tree lead past its end.
        writeU32BE(&part[LV_LENGTH_OFFSET], (uint32_t)cut);
        MemoryModel mm;
        mm.add(part);
        mm.model.threshold = 1;
        std::vector<SplatCall> got = walk(mm.model);
        EXPECT_LT(got.size(), all.size()) << cut;
        // Compared as a multiset rather than a prefix, so calls may be missing from anywhere in
        // the order, but none may be new or repeated.
        EXPECT_TRUE(containedIn(got, all)) << cut;
    }
}

TEST_F(Traverse, DamagedCountsAndOffsetsStopTheirSubtree) {
    const std::vector<uint8_t> good = treeFragment(surfaceTree(300, false, 8));
    applyView({"whole", {0, 0, 3}, {0, 0, 0}, 640, 480, false});
    MemoryModel ref;
    ref.add(good);
    ref.model.threshold = 1;
    const std::vector<SplatCall> all = walk(ref.model);

    // Each case overwrites the four bytes at `at` with a big-endian value. Where drawsNothing is
    // false, the damaged copy may draw something or nothing, and the test accepts both.
    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
        bool drawsNothing;
    } cases[] = {
        {"five root children", LV_ROOT_CHILDREN_OFFSET, 5, true},
        {"huge root count", LV_ROOT_CHILDREN_OFFSET, 0xFFFFFFFF, true},
        {"root offset past the end", LV_ROOT_GROUP_OFFSET, 0x7FFFFFF0, false},
        {"root offset pointing at itself", LV_ROOT_GROUP_OFFSET, 0, false},
        {"root offset inside the group", LV_ROOT_GROUP_OFFSET, 4, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        writeU32BE(&bad[c.at], c.value);
        MemoryModel mm;
        mm.add(bad);
        // The intact copy follows the damaged one, so a walk that gave up on the whole model would
        // be noticed.
        mm.add(good);
        mm.model.threshold = 1;
        std::vector<SplatCall> got = walk(mm.model);
        // The intact second copy still draws in full after the damaged one.
        ASSERT_GE(got.size(), all.size()) << c.name;
        // Looks only at the last all.size() calls, those of the intact copy; the size check above
        // keeps the start of that range inside got.
        EXPECT_TRUE(std::equal(all.begin(), all.end(), got.end() - all.size())) << c.name;
        if (c.drawsNothing) {
            EXPECT_EQ(got.size(), all.size()) << c.name;
        }
    }
}

TEST_F(Traverse, RandomlyCorruptedTreesNeverReadOutside) {
    const std::vector<uint8_t> good = treeFragment(surfaceTree(2000, true, 9));
    // A fixed seed gives the same damage on every run, so a failing round can be repeated.
    std::mt19937 rng(10);
    for (int round = 0; round < 300; round++) {
        std::vector<uint8_t> bad = good;
        // Runs from 1 to 8 replaced bytes: round 0 gives 1, round 7 gives 8, round 8 gives 1
        // again.
        const int flips = 1 + round % 8;
        for (int i = 0; i < flips; i++) {
            // Damage starts at the root centre, so the bytes before it stay as they were and the
            // walk gets as far as the tree.
            size_t at = LV_ROOT_CENTER_OFFSET + rng() % (bad.size() - LV_ROOT_CENTER_OFFSET);
            bad[at] = (uint8_t)rng();
        }
        MemoryModel mm;
        mm.add(bad);
        mm.model.threshold = round % 2 ? 1.0f : 8.0f;
        // The moduli mix the settings: round 4 takes the whole view with culling, threshold 8 and
        // a probe with 0; round 3 takes the inside view, threshold 1 and a probe with 10.
        applyView(round % 3 ? TestView{"whole", {0, 0, 3}, {0, 0, 0}, 640, 480, round % 2 == 0}
                            : TestView{"inside", {0.1, 0, 0.05}, {0.5, 0.2, -1}, 300, 300, true});
        // The results are ignored on purpose. The test passes if both calls return without a crash
        // or a sanitizer report.
        mm.model.traverse(viewFromGL(), viewer, viewer.walk);
        mm.model.probeDepth(viewFromGL(), 150, 150, round % 4 ? 10.0f : 0.0f, viewer.walk);
    }
}

// The view is a value: with no OpenGL context current, the walk and the
// probe select and find exactly what they do with the same view read back
// from one (culling on and off, views inside and around the surface).
TEST(ViewValue, TheWalkAndTheProbeNeedNoOpenGLContext) {
    // This test does not use the fixture, whose gl member would keep a context alive throughout.
    MemoryModel mm;
    mm.add(treeFragment(surfaceTree(3000, true, 5)));
    RecordingViewer viewer;
    int count;
    const TestView* views = surfaceViews(&count);
    std::vector<View> frameViews;
    std::vector<std::vector<SplatCall>> walked;
    std::vector<float> depths;
    {
        OffscreenGL gl;
        ASSERT_TRUE(gl.ok());
        for (int i = 0; i < count; i++) {
            applyView(views[i]);
            // Views, calls and depths are stored at the same index, so the second loop can replay
            // each view without touching OpenGL.
            frameViews.push_back(viewFromGL());
            viewer.calls.clear();
            EXPECT_FALSE(mm.model.traverse(frameViews.back(), viewer, viewer.walk));
            walked.push_back(viewer.calls);
            depths.push_back(mm.model.probeDepth(frameViews.back(), views[i].width / 2, views[i].height / 2, 0, viewer.walk));
        }
        // Unbinds the context explicitly before gl is destroyed; the check after the block makes
        // sure that none is current.
        OSMesaMakeCurrent(nullptr, nullptr, 0, 0, 0);
    }
    ASSERT_EQ(OSMesaGetCurrentContext(), nullptr);
    int shown = 0;
    for (int i = 0; i < count; i++) {
        viewer.calls.clear();
        EXPECT_FALSE(mm.model.traverse(frameViews[i], viewer, viewer.walk));
        // Counts the views that drew splats and also hit the surface at their centre, so that
        // matching empty results cannot pass for success.
        shown += !walked[i].empty() && depths[i] > 0.0f;
        EXPECT_TRUE(viewer.calls == walked[i]) << views[i].name;
        EXPECT_EQ(mm.model.probeDepth(frameViews[i], views[i].width / 2, views[i].height / 2, 0, viewer.walk), depths[i])
            << views[i].name;
    }
    EXPECT_GE(shown, count / 2) << "most views show the surface";
}
