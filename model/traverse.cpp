// Per-frame level-of-detail walk: frustum and normal-cone culling, stopping
// where a node's projected diameter drops below the threshold, and handing
// every selected node to the current drawing method.
//
// A method that takes splats from several threads (render/splat_driver.h:
// ParallelDrawing) gets a walk on them: the frame's thread walks the top of
// each fragment down to a frontier of subtrees, numbering in drawing order
// the pieces its own splats and the subtrees make; the threads then walk the
// subtrees into their sinks. Only the frame's thread asks the viewer whether
// to give up, at every 256th of its group visits and, once it has no more
// subtrees to take, for every 256 groups the others visit; they stop at the
// next group once it has. A fragment's work budget is shared out in
// portions; should it run out, the frame is walked again on one thread,
// where it runs out at the very node it does there.
//
// The walk keeps its groups on an explicit stack rather than recursing, so
// that a frame on one thread can pause once its slice of time is over and
// go on from the same group later (SplatModel::continueTraverse); a frame on
// several threads runs to its end in its first slice.
//
// Bounded walks check each group's extent once when they enter it, never per
// node. Building with LUMVEK_TRUSTED_TREES drops those checks, and
// LUMVEK_COUNT_NODES counts the records decoded, once per group; both exist
// only for the benchmark.
#include "encoding/vec3.h"
#include "model/splat_model.h"
#include "model/tree_walk.h"
#include "platform/platform.h"
#include "platform/run_threads.h"
#include "render/frame_host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#ifdef LUMVEK_COUNT_NODES
uint64_t nodesVisited = 0;
#define COUNT_NODES(n) (nodesVisited += (uint64_t)(n))
#else
#define COUNT_NODES(n) ((void)0)
#endif

namespace {

// How a walk runs: all on the frame's thread, straight into drawSplat; or,
// on several threads, first the top of the tree on the frame's thread down
// to a frontier of subtrees (FRONTIER), whose walks (SUBTREE) are then shared
// out among the threads.
enum WalkMode { ONE_THREAD, FRONTIER, SUBTREE };

// Constants of one fragment's walk, with this thread's copy of the view,
// kept together so the walk passes one pointer.
struct Walk {
    FragmentSpan span;
    int recordSize;
    bool colors;
    float threshold;
    float threshold23;  // 2.3 x threshold: below it a refined node's children draw at once
    float focal2;       // 2 x focalPixels
    Vec3f eyePoint;
    float depthPlane[4];
    float sidePlanes[4][4];
    DrawSplatFn draw;    // one thread
    void* drawContext;
    WalkBudget* budget;  // bounded walks only
    bool stopped;        // the frame was given up (or, on several threads, ran out of budget)
    // One thread: the slice ends at its first time check this long after
    // sliceStart, and the frame has been walked for priorSeconds before it.
    bool paused;
    float sliceSeconds;
    float priorSeconds;
    int64_t sliceStart;
    int64_t pausedAt;
    // One thread, of a model whose bytes are not all there: where the
    // fragment begins in the file, and the groups found missing.
    const ModelBytes* partial;
    uint64_t fragmentOffset;
    std::vector<struct WantedGroup>* wanted;
    // On several threads:
    SinkDrawFn sinkDraw;
    SplatSink* sink;
    ParallelWalk* parallel;
    FrameHost* host;
    TraversalState* state;
    int fragment;
    int splitLevel;  // the frontier hands over every subtree from this level down
    bool polls;      // the frame's thread, which alone asks the viewer
    uint32_t visits;
};

// A subtree the frontier hands to the threads, and the piece of the frame
// its splats make.
struct WalkTask {
    uint64_t pos;
    Vec3f c;
    float r;
    int count;
    int fragment;
    int depthLevel;
    uint32_t piece;
    bool unculled, backface, frustum;
};

struct FragmentShare {
    FragmentSpan span;
    int recordSize;
    bool colors;
    // The fragment's WalkBudget, which the threads draw on in portions.
    std::atomic<uint64_t> recordsLeft{0};
};

// A child group the walk would have read, and how far its parent is from
// the eye.
struct WantedGroup {
    ByteRange range;
    float distance;
};

// A group on the walk's stack: before it is entered, where it lies and the
// records it holds; after, the next of its records and that record's child
// group, and how many are left.
struct GroupFrame {
    uint64_t pos;
    uint64_t child;
    Vec3f c;  // the parent's sphere
    float r;
    int count;
    int depthLevel;
    bool unculled;  // wholly in view and facing the eye: no culling tests
    bool backface, frustum;
    bool entered;
};

// Groups the walk has entered or is about to, the innermost on top. Deep
// enough for every group a bounded walk enters: a group's depth level is at
// least its place on the stack, and none at MAX_TREE_DEPTH is entered.
struct WalkStack {
    std::unique_ptr<GroupFrame[]> frames{new GroupFrame[MAX_TREE_DEPTH + 1]};
    int size = 0;
    // The top group took its time check in the slice that paused before it.
    bool entryChecked = false;

    void clear() {
        size = 0;
        entryChecked = false;
    }
};

}  // namespace

struct ParallelWalk {
    const ParallelDrawing* drawing;
    float taskSize;  // nodes projected this small or smaller root a task
    std::vector<WalkTask> tasks;
    std::unique_ptr<FragmentShare[]> fragments;
    size_t fragmentRoom = 0;
    uint32_t pieces;
    int workers;
    std::vector<SplatSink*> sinks;
    std::vector<uint32_t> visits;  // per worker but the frame's thread
    std::vector<std::unique_ptr<WalkStack>> stacks;  // per worker
    const Walk* base;              // what every thread's walk starts from
    std::atomic<size_t> nextTask;
    std::atomic<bool> stop, aborted, exhausted;
    std::atomic<uint32_t> visitsDone;  // by the other workers, in steps of 256
    std::atomic<int> busy;             // workers still walking
    std::mutex lock;
    std::condition_variable allDone;
};

namespace {

// A node this many times the threshold across draws about its square in
// splats: enough work to share out, small enough that the threads end
// together and that the frame's thread reaches the frontier soon.
const float TASK_SPAN = 48.0f;
// Levels of the lowest subtrees the frontier hands over, some 100 to 250
// leaves.
const int SUBTREE_LEVELS = 4;
// The largest portion of a fragment's budget a thread takes at once.
const uint64_t BUDGET_PORTION = 4096;

// Squares of the cone factors -0.0625 (code + 1)^2, exact in single precision.
const float kConeFactorSquared[3] = {0.00390625f, 0.0625f, 0.31640625f};

inline const Vec3f& normalOf(const uint8_t* rec) { return NormalTable[recordNormalCode(rec)]; }
inline const float* colorOf(const Walk& w, const uint8_t* rec) {
    return w.colors ? &ColorTable[recordColorCode(rec)].r : nullptr;
}

template <int Mode>
inline void drawNode(const Walk& w, Vec3f c, float r, float size, const uint8_t* rec) {
    if (Mode == ONE_THREAD)
        w.draw(w.drawContext, c.x, c.y, c.z, r, size, &normalOf(rec).x, colorOf(w, rec));
    else
        w.sinkDraw(w.sink, c.x, c.y, c.z, r, size, &normalOf(rec).x, colorOf(w, rec));
}

void stopAll(ParallelWalk& p, bool aborted) {
    if (aborted)
        p.aborted.store(true);
    else
        p.exhausted.store(true);
    p.stop.store(true);
}

// A thread's portion of the fragment's budget is spent: it takes another.
// When the fragment's is spent too, the frame is walked again on one thread,
// where the budget runs out at the very node it runs out at there.
bool takeBudget(Walk& w, int n) {
    ParallelWalk& p = *w.parallel;
    std::atomic<uint64_t>& left = p.fragments[w.fragment].recordsLeft;
    uint64_t have = left.load(std::memory_order_relaxed);
    for (;;) {
        if (have < (uint64_t)n) {
            w.stopped = true;
            stopAll(p, false);
            return false;
        }
        // Smaller portions as the budget shrinks, so that what the threads
        // hold unspent never makes a valid tree's walk run short.
        const uint64_t share = have / (uint64_t)(4 * p.workers);
        const uint64_t take = std::max<uint64_t>((uint64_t)n, std::min(BUDGET_PORTION, share));
        if (left.compare_exchange_weak(have, have - take, std::memory_order_relaxed)) {
            w.budget->recordsLeft += take - (uint64_t)n;
            return true;
        }
    }
}

template <bool Bounded, int Mode>
inline bool charge(Walk& w, int n) {
    if (!Bounded) return true;
    if (Mode == ONE_THREAD) return w.budget->charge(n);
    if (w.budget->recordsLeft >= (uint64_t)n) {
        w.budget->recordsLeft -= (uint64_t)n;
        return true;
    }
    return takeBudget(w, n);
}

// Draws the n records at pos against parent (c, r) with size = radius x proj,
// or the threshold when proj is 0.
template <bool Bounded, int Mode>
void drawLeafGroup(Walk& w, uint64_t pos, int n, Vec3f c, float r, float proj) {
    if (Bounded && (!spanHolds(w.span, pos, (uint64_t)n * w.recordSize) || !charge<Bounded, Mode>(w, n))) return;
    COUNT_NODES(n);
    const uint8_t* rec = w.span.base + pos;
    for (int i = 0; i < n; i++, rec += w.recordSize) {
        Vec3f cc;
        float rr;
        decodeSphere(c, r, recordSphereCode(rec), &cc, &rr);
        drawNode<Mode>(w, cc, rr, proj == 0 ? w.threshold : rr * proj, rec);
    }
}

// Draws the n records of the group at pos (past its offset word) with the
// threshold as their size, without computing their depths.
template <bool Bounded, int Mode>
void drawGroupAtThreshold(Walk& w, uint64_t pos, int n, Vec3f c, float r) {
    if (Bounded && (!spanHolds(w.span, pos, 4 + (uint64_t)n * w.recordSize) || !charge<Bounded, Mode>(w, n)))
        return;
    COUNT_NODES(n);
    const uint8_t* rec = w.span.base + pos + 4;
    for (int i = 0; i < n; i++, rec += w.recordSize) {
        Vec3f cc;
        float rr;
        decodeSphere(c, r, recordSphereCode(rec), &cc, &rr);
        drawNode<Mode>(w, cc, rr, w.threshold, rec);
    }
}

// The time check of every group visit: true when the walk leaves off, given
// up or (one thread) at the end of its slice. The frame's thread asks the
// viewer at every 256th of its visits, with the time of the frame's slices so
// far, and on one thread looks there whether its slice is over; the other
// threads of a parallel walk count their visits and look at the shared stop
// flag.
template <int Mode>
inline bool timeToStop(Walk& w) {
    if (Mode == SUBTREE && !w.polls) {
        if ((++w.visits & 255) == 0) w.parallel->visitsDone.fetch_add(256, std::memory_order_relaxed);
        if (w.parallel->stop.load(std::memory_order_relaxed)) w.stopped = true;
        return w.stopped;
    }
    TraversalState& s = *w.state;
    const uint32_t visit = s.groupVisitCount++;
    if ((visit & 255) == 0) {
        const int64_t now = clockCount();
        const float slice = elapsedSeconds(w.sliceStart, now);
        if (w.host->pollAbort(w.priorSeconds + slice)) {
            w.stopped = true;
            if (Mode != ONE_THREAD) stopAll(*w.parallel, true);
            return true;
        }
        if (Mode == ONE_THREAD && slice >= w.sliceSeconds) {
            w.paused = true;
            w.pausedAt = now;
            return true;
        }
    }
    if (Mode == SUBTREE && w.parallel->stop.load(std::memory_order_relaxed)) w.stopped = true;
    return w.stopped;
}

// Whether the frontier walk leaves the subtree of a node to the threads: a
// node projected small enough, or one whose subtree is a few levels high
// (close by, nodes above the leaves may still be large).
template <int Mode>
inline bool splitsOff(const Walk& w, float depth, float size, int childLevel) {
    return Mode == FRONTIER && ((depth > 0 && size <= w.parallel->taskSize) || childLevel >= w.splitLevel);
}

// Levels below the root group along the first nodes with children: about
// the height of the fragment's tree, which the preprocessor keeps balanced.
template <bool Bounded>
int treeHeight(const FragmentSpan& f, int recordSize, uint32_t rootCount) {
    uint64_t pos = LV_ROOT_GROUP_OFFSET;
    int count = (int)rootCount;
    for (int level = 0; level < MAX_TREE_DEPTH; level++) {
        if (Bounded && !groupWithOffsetFits(f, pos, count, recordSize, level)) return level;
        uint64_t child = firstChildGroup<Bounded>(f, pos, count, recordSize);
        const uint8_t* rec = f.base + pos + 4;
        int i = 0;
        DecodedNode d = {};
        // Leaves before the first node with children move no child group.
        for (; i < count; i++, rec += recordSize) {
            d = decodeNode(rec, {0, 0, 0}, 1);
            if (d.n) break;
        }
        if (i == count) return level + 1;
        if (!d.g) return level + 2;
        pos = child;
        count = d.n;
    }
    return MAX_TREE_DEPTH;
}

// The frontier walk's splats so far form one piece, the subtree the next.
void addTask(Walk& w, bool unculled, uint64_t pos, int n, Vec3f c, float r, bool backface, bool frustum,
             int depthLevel) {
    ParallelWalk& p = *w.parallel;
    p.drawing->endPiece(w.sink, p.pieces++);
    p.tasks.push_back({pos, c, r, n, w.fragment, depthLevel, p.pieces++, unculled, backface, frustum});
}

// Puts a group on the stack, to be entered next. A walk of a trusted tree
// leaves a group that would not fit unvisited.
template <bool Bounded>
inline bool pushGroup(WalkStack& st, uint64_t pos, int count, Vec3f c, float r, int depthLevel, bool unculled,
                      bool backface, bool frustum) {
    if (!Bounded && st.size > MAX_TREE_DEPTH) return false;
    st.frames[st.size++] = {pos, 0, c, r, count, depthLevel, unculled, backface, frustum, false};
    return true;
}

// Whether the bytes of the child group at pos, `size` long, are there. When
// not, it is noted as wanted and its parent, at c, draws as if the threshold
// had stopped the walk there.
inline bool groupArrived(const Walk& w, uint64_t pos, uint64_t size, Vec3f c) {
    const uint64_t at = w.fragmentOffset + pos;
    if (w.partial->holds(at, size)) return true;
    w.wanted->push_back({{at, size}, length3(sub(c, w.eyePoint))});
    return false;
}

inline uint64_t childGroupSize(const Walk& w, const DecodedNode& d) {
    return (uint64_t)d.n * w.recordSize + (d.g ? 4 : 0);
}

// The parent group leaves off after the record before rec, with `left`
// records and the child group `child` still to come.
inline void leaveOff(const Walk& w, GroupFrame& f, const uint8_t* rec, uint64_t child, int left) {
    f.pos = (uint64_t)(rec + w.recordSize - w.span.base);
    f.child = child;
    f.count = left - 1;
}

// The records left in an entered group wholly inside the frustum and facing
// the eye: no culling tests. Returns when the group is done (popped) or a
// child group was put on the stack, which the walk enters next and which
// still takes its turn in the time checks, or a frame of a model wholly in
// view could not be given up while it draws.
template <bool Bounded, int Mode>
inline void unculledRecords(Walk& w, WalkStack& st, GroupFrame& f) {
    const Vec3f pc = f.c;
    const float pr = f.r;
    uint64_t child = f.child;
    const uint8_t* rec = w.span.base + f.pos;
    for (int left = f.count; left > 0; left--, rec += w.recordSize) {
        const DecodedNode d = decodeNode(rec, pc, pr);
        const uint64_t childPos = child;
        child += (uint64_t)d.n * w.recordSize + (d.g ? 4 : 0);
        const float depth = planeValue(w.depthPlane, d.c);
        const float proj = w.focal2 / depth;
        const float size = proj * d.r;
        if (d.n == 0 || size <= w.threshold ||
            (Mode == ONE_THREAD && w.partial && !groupArrived(w, childPos, childGroupSize(w, d), d.c)))
            drawNode<Mode>(w, d.c, d.r, size, rec);
        else if (!d.g)
            drawLeafGroup<Bounded, Mode>(w, childPos, d.n, d.c, d.r, proj);
        else if (size > w.threshold23) {
            if (splitsOff<Mode>(w, depth, size, f.depthLevel + 1)) {
                addTask(w, true, childPos, d.n, d.c, d.r, false, false, f.depthLevel + 1);
            } else {
                const int level = f.depthLevel + 1;
                leaveOff(w, f, rec, child, left);
                if (pushGroup<Bounded>(st, childPos, d.n, d.c, d.r, level, true, false, false)) return;
            }
        } else
            drawGroupAtThreshold<Bounded, Mode>(w, childPos, d.n, d.c, d.r);
    }
    st.size--;
}

// The records left in an entered group that culling still applies to; as
// unculledRecords.
template <bool Bounded, int Mode>
inline void culledRecords(Walk& w, WalkStack& st, GroupFrame& f) {
    const Vec3f pc = f.c;
    const float pr = f.r;
    const bool backfaceTest = f.backface, frustumTest = f.frustum;
    uint64_t child = f.child;
    const uint8_t* rec = w.span.base + f.pos;
    for (int left = f.count; left > 0; left--, rec += w.recordSize) {
        const DecodedNode d = decodeNode(rec, pc, pr);
        const uint64_t childPos = child;
        child += (uint64_t)d.n * w.recordSize + (d.g ? 4 : 0);
        const Vec3f c = d.c;
        const float r = d.r;
        const float depth = planeValue(w.depthPlane, c);

        bool childFrustum = frustumTest;
        if (frustumTest) {
            if (depth <= -r) continue;
            bool inside = depth > r;
            bool culled = false;
            for (int k = 0; k < 4; k++) {
                const float dist = planeValue(w.sidePlanes[k], c);
                if (dist <= -r) {
                    culled = true;
                    break;
                }
                if (dist < r) inside = false;
            }
            if (culled) continue;
            if (inside) childFrustum = false;
        }

        const Vec3f& normal = normalOf(rec);
        float facing = 0;
        bool childBackface = backfaceTest;
        const int cone = recordConeCode(rec);
        if (backfaceTest && cone != 3) {
            const Vec3f v = sub(w.eyePoint, c);
            facing = dot(v, normal);
            const float reach = dot(v, v) * kConeFactorSquared[cone];
            if (facing < -r) {
                const float a = facing + r;
                if (reach < a * a) continue;
            } else if (facing > r) {
                const float a = facing - r;
                if (reach < a * a) childBackface = false;
            }
        }

        const float proj = w.focal2 / depth;
        const float size = proj * r;
        if (d.n == 0 || (depth > 0 && size <= w.threshold) ||
            (Mode == ONE_THREAD && w.partial && !groupArrived(w, childPos, childGroupSize(w, d), c))) {
            if (depth > 0 && facing >= 0) drawNode<Mode>(w, c, r, size, rec);
            continue;
        }
        if (!d.g) {
            drawLeafGroup<Bounded, Mode>(w, childPos, d.n, c, r, proj);
            continue;
        }
        // The child group is walked with culling while either test still
        // applies to it, without once neither does.
        bool unculled = false;
        if ((childFrustum || childBackface) && (size > w.threshold23 || depth <= 0)) {
        } else if (size <= w.threshold23) {
            drawGroupAtThreshold<Bounded, Mode>(w, childPos, d.n, c, r);
            continue;
        } else {
            unculled = true;
        }
        const int level = f.depthLevel + 1;
        if (splitsOff<Mode>(w, depth, size, level)) {
            addTask(w, unculled, childPos, d.n, c, r, childBackface, childFrustum, level);
            continue;
        }
        leaveOff(w, f, rec, child, left);
        if (pushGroup<Bounded>(st, childPos, d.n, c, r, level, unculled, childBackface, childFrustum)) return;
    }
    st.size--;
}

// Walks the groups on the stack until it is empty or the walk leaves off
// (given up, or paused with the top group still to enter).
template <bool Bounded, int Mode>
void walkGroups(Walk& w, WalkStack& st) {
    while (st.size > 0) {
        GroupFrame& f = st.frames[st.size - 1];
        if (!f.entered) {
            if (!st.entryChecked && timeToStop<Mode>(w)) {
                st.entryChecked = w.paused;
                return;
            }
            st.entryChecked = false;
            if (Bounded && (!groupWithOffsetFits(w.span, f.pos, f.count, w.recordSize, f.depthLevel) ||
                            !charge<Bounded, Mode>(w, f.count))) {
                st.size--;
                continue;
            }
            COUNT_NODES(f.count);
            f.child = firstChildGroup<Bounded>(w.span, f.pos, f.count, w.recordSize);
            f.pos += 4;
            f.entered = true;
        }
        if (f.unculled)
            unculledRecords<Bounded, Mode>(w, st, f);
        else
            culledRecords<Bounded, Mode>(w, st, f);
    }
}

}  // namespace

// A frame under way: its walk's constants, and on one thread where the walk
// left off.
struct FrameWalk {
    SplatModel* model;
    FrameHost* host;
    TraversalState* state;
    Walk base;  // set up for the view, not yet walking
    Walk walk;  // the one-thread walk
    WalkStack stack;
    size_t fragment;  // the next fragment to enter
    WalkBudget budget;
    std::vector<WantedGroup> wanted;
    std::vector<ByteRange>* wantedOut;
    bool backfaceTest;
    bool onThreads;
    bool active;  // begun and not yet ended
    bool done;    // walked to its end, given up or found changed
    int slices;
};

namespace {

// The one-thread walk from its start.
void restartOneThreadWalk(FrameWalk& fw) {
    fw.walk = fw.base;
    fw.walk.budget = &fw.budget;
    fw.stack.clear();
    fw.fragment = 0;
}

// The one-thread walk on from where it left off, through the fragment under
// way and those after it, until it is done, given up or paused.
template <bool Bounded>
void walkFragments(FrameWalk& fw) {
    Walk& w = fw.walk;
    const std::vector<const uint8_t*>& fragments = fw.model->treeFragments;
    for (;;) {
        if (fw.stack.size) {
            walkGroups<Bounded, ONE_THREAD>(w, fw.stack);
            if (w.stopped || w.paused) return;
        }
        if (fw.fragment >= fragments.size()) return;
        FragmentRoot root;
        if (!enterFragment<Bounded>(fragments[fw.fragment++], fw.state, &root)) continue;
        w.span = root.span;
        w.recordSize = root.recordSize;
        w.colors = root.colors;
        fw.budget = fragmentBudget(root.span, root.recordSize);
        if (w.partial) {
            w.fragmentOffset = (uint64_t)(root.span.base - w.partial->data());
            if (!groupArrived(w, LV_ROOT_GROUP_OFFSET, groupWithOffsetSize((int)root.childCount, root.recordSize),
                              root.center))
                continue;
        }
        pushGroup<Bounded>(fw.stack, LV_ROOT_GROUP_OFFSET, (int)root.childCount, root.center, root.radius, 0, false,
                           fw.backfaceTest, true);
    }
}

template <bool Bounded>
void walkOnOneThread(void* context) {
    walkFragments<Bounded>(*(FrameWalk*)context);
}

// While the other threads walk their last subtrees, the frame's thread still
// asks the viewer, once for every 256 groups they visit.
void pollWhileOthersWalk(ParallelWalk& p) {
    const Walk& base = *p.base;
    uint32_t polled = p.visitsDone.load(std::memory_order_relaxed);
    std::unique_lock<std::mutex> guard(p.lock);
    while (p.busy.load() > 0) {
        p.allDone.wait_for(guard, std::chrono::microseconds(200));
        const uint32_t done = p.visitsDone.load(std::memory_order_relaxed);
        if (done == polled || p.stop.load()) continue;
        polled = done;
        guard.unlock();
        if (base.host->pollAbort(base.priorSeconds + elapsedSeconds(base.sliceStart, clockCount())))
            stopAll(p, true);
        guard.lock();
    }
}

template <bool Bounded>
void walkTasks(void* context, int worker) {
    ParallelWalk& p = *(ParallelWalk*)context;
    Walk w = *p.base;
    WalkStack& st = *p.stacks[worker];
    w.sink = p.sinks[worker];
    w.polls = worker == 0;
    w.visits = 0;
    p.busy.fetch_add(1);
    for (size_t i; !w.stopped && (i = p.nextTask.fetch_add(1)) < p.tasks.size();) {
        const WalkTask& t = p.tasks[i];
        FragmentShare& f = p.fragments[t.fragment];
        w.span = f.span;
        w.recordSize = f.recordSize;
        w.colors = f.colors;
        w.fragment = t.fragment;
        WalkBudget budget = {0};
        w.budget = &budget;
        st.clear();
        pushGroup<Bounded>(st, t.pos, t.count, t.c, t.r, t.depthLevel, t.unculled, t.backface, t.frustum);
        walkGroups<Bounded, SUBTREE>(w, st);
        if (Bounded) f.recordsLeft.fetch_add(budget.recordsLeft, std::memory_order_relaxed);
        p.drawing->endPiece(w.sink, t.piece);
    }
    if (worker) p.visits[worker] = w.visits;
    if (p.busy.fetch_sub(1) == 1) {
        std::lock_guard<std::mutex> guard(p.lock);
        p.allDone.notify_all();
    }
    if (!worker) pollWhileOthersWalk(p);
}

// The frame on several threads: the frontier walk on this one records the
// top of every fragment and collects the subtrees below, which the threads
// then walk, each into its own sink, piece by piece.
template <bool Bounded>
void walkOnThreads(void* context) {
    FrameWalk& fw = *(FrameWalk*)context;
    ParallelWalk& p = *fw.base.parallel;
    TraversalState& s = *fw.state;
    const size_t fragments = fw.model->treeFragments.size();
    if (p.fragmentRoom < fragments) {
        p.fragments.reset(new FragmentShare[fragments]);
        p.fragmentRoom = fragments;
    }
    p.tasks.clear();
    p.pieces = 0;
    p.workers = p.drawing->threads;
    p.nextTask = 0;
    p.stop = p.aborted = p.exhausted = false;
    p.visitsDone = 0;
    p.busy = 0;
    p.base = &fw.base;

    Walk w = fw.base;
    w.sink = p.drawing->sinkFor(p.drawing->context, 0);
    w.polls = true;
    for (size_t f = 0; f < fragments && !w.stopped; f++) {
        FragmentRoot root;
        FragmentShare& share = p.fragments[f];
        share.recordsLeft = 0;
        if (!enterFragment<Bounded>(fw.model->treeFragments[f], &s, &root)) continue;
        share.span = w.span = root.span;
        share.recordSize = w.recordSize = root.recordSize;
        share.colors = w.colors = root.colors;
        share.recordsLeft = fragmentBudget(root.span, root.recordSize).recordsLeft;
        w.fragment = (int)f;
        w.splitLevel = std::max(1, treeHeight<Bounded>(root.span, root.recordSize, root.childCount) - SUBTREE_LEVELS);
        WalkBudget budget = {0};
        w.budget = &budget;
        fw.stack.clear();
        pushGroup<Bounded>(fw.stack, LV_ROOT_GROUP_OFFSET, (int)root.childCount, root.center, root.radius, 0, false,
                           fw.backfaceTest, true);
        walkGroups<Bounded, FRONTIER>(w, fw.stack);
        share.recordsLeft += budget.recordsLeft;
    }
    p.drawing->endPiece(w.sink, p.pieces++);

    if (!w.stopped && !p.tasks.empty()) {
        const int workers = (int)std::min<size_t>((size_t)p.workers, p.tasks.size());
        p.sinks.resize(workers);
        p.visits.assign(workers, 0);
        while (p.stacks.size() < (size_t)workers) p.stacks.emplace_back(new WalkStack);
        for (int i = 0; i < workers; i++) p.sinks[i] = p.drawing->sinkFor(p.drawing->context, i);
        s.walkThreads = workers;
        runOnThreads(workers, walkTasks<Bounded>, &p);
        // The visits of the other threads count as the frame's.
        for (uint32_t v : p.visits) s.groupVisitCount += v;
    }
    if (p.aborted) {
        s.aborted = true;
        return;
    }
    if (!p.exhausted) {
        p.drawing->finish(p.drawing->context, p.pieces);
        return;
    }
    // A damaged tree whose groups are shared overran its budget: the walk
    // on one thread ends it where the budget runs out.
    p.drawing->discard(p.drawing->context);
    s.walkThreads = 1;
    restartOneThreadWalk(fw);
    fw.walk.sliceSeconds = UNLIMITED_SLICE;
    walkFragments<Bounded>(fw);
    s.aborted = fw.walk.stopped;
}

template <bool Bounded>
void beginModelWalk(SplatModel& model, const View& view, FrameHost& host, WalkContext& walk) {
    if (!walk.frame) walk.frame.reset(new FrameWalk);
    FrameWalk& fw = *walk.frame;
    TraversalState& s = walk.state;
    noteWalkView(view, &s);
    const float* M = view.modelview;
    s.depthPlane[0] = -M[2];
    s.depthPlane[1] = -M[6];
    s.depthPlane[2] = -M[10];
    s.depthPlane[3] = -M[14];

    float q[4][4];
    projectionTimesModelview(view.projection, M, q);
    const int rowOf[4] = {1, 1, 0, 0};
    const float signOf[4] = {-1, 1, -1, 1};  // top, bottom, right, left
    for (int p = 0; p < 4; p++) {
        float* plane = s.sidePlanes[p];
        for (int j = 0; j < 4; j++) plane[j] = q[3][j] + signOf[p] * q[rowOf[p]][j];
        const float scale = 1 / length3({plane[0], plane[1], plane[2]});
        for (int j = 0; j < 4; j++) plane[j] *= scale;
    }

    s.thresholdPixels = model.threshold;
    s.aborted = false;
    s.traversalStart = clockCount();

    host.parallelDrawing = nullptr;
    host.beginDriverFrame(view, s.fragmentHasColors);
    Walk& w = fw.base;
    w = {};
    w.host = &host;
    w.state = &s;
    w.threshold = s.thresholdPixels;
    w.threshold23 = 2.3f * s.thresholdPixels;
    w.focal2 = 2 * s.focalPixels;
    w.eyePoint = s.eyePoint;
    std::memcpy(w.depthPlane, s.depthPlane, sizeof w.depthPlane);
    std::memcpy(w.sidePlanes, s.sidePlanes, sizeof w.sidePlanes);
    // The first slice began with the frame.
    w.sliceSeconds = UNLIMITED_SLICE;
    w.priorSeconds = 0;
    w.sliceStart = s.traversalStart;
    // Drawing methods are chosen once per frame, at beginDriverFrame.
    w.draw = host.drawSplat;
    w.drawContext = host.drawContext;
    // Several threads walk only for a method that takes their splats, and
    // only while its own draw is the one in place: a host that put another
    // there sees every splat, in order.
    // A model still arriving is walked on one thread.
    const ParallelDrawing* parallel = host.parallelDrawing;
    const ModelBytes* bytes = model.bytes.get();
    w.partial = bytes && !bytes->complete() ? bytes : nullptr;
    w.wanted = &fw.wanted;
    fw.wanted.clear();
    fw.wantedOut = &walk.wanted;
    walk.wanted.clear();
    fw.onThreads = !w.partial && parallel && parallel->threads > 1 && w.draw == parallel->sequentialDraw;
    s.walkThreads = 1;
    if (fw.onThreads) {
        if (!walk.parallel) walk.parallel.reset(new ParallelWalk);
        walk.parallel->drawing = parallel;
        walk.parallel->taskSize = TASK_SPAN * s.thresholdPixels;
        w.sinkDraw = parallel->draw;
        w.parallel = walk.parallel.get();
    }
    fw.model = &model;
    fw.host = &host;
    fw.state = &s;
    fw.backfaceTest = view.backfaceCull;
    fw.active = true;
    fw.done = false;
    fw.slices = 0;
    restartOneThreadWalk(fw);
}

// The groups a walk found missing, nearest to the eye first (in the order
// met among equals).
void noteWanted(FrameWalk& fw) {
    if (fw.wanted.empty()) return;
    std::stable_sort(fw.wanted.begin(), fw.wanted.end(),
                     [](const WantedGroup& a, const WantedGroup& b) { return a.distance < b.distance; });
    fw.wantedOut->reserve(fw.wanted.size());
    for (const WantedGroup& g : fw.wanted) fw.wantedOut->push_back(g.range);
}

template <bool Bounded>
bool continueModelWalk(WalkContext& walk, float sliceSeconds) {
    FrameWalk* frame = walk.frame.get();
    if (!frame || !frame->active || frame->done) return true;
    FrameWalk& fw = *frame;
    TraversalState& s = *fw.state;
    Walk& w = fw.onThreads ? fw.base : fw.walk;
    if (fw.slices++ > 0) {
        // Input that came between the slices is judged as if it had come
        // now, at the time the frame has taken so far.
        w.sliceStart = clockCount();
        if (fw.host->pollAbort(w.priorSeconds)) {
            s.aborted = true;
            fw.done = true;
            return true;
        }
    }
    w.sliceSeconds = sliceSeconds;
    w.paused = false;
    bool unchanged;
    if (fw.onThreads) {
        unchanged = runGuardingViews(walkOnThreads<Bounded>, &fw);
    } else {
        unchanged = runGuardingViews(walkOnOneThread<Bounded>, &fw);
        if (unchanged && w.paused) {
            w.priorSeconds += elapsedSeconds(w.sliceStart, w.pausedAt);
            return false;
        }
        s.aborted = w.stopped;
    }
    // A file that shrank under the mapping reads as zeros from the first
    // missing page on: the frame is given up.
    if (!unchanged) {
        fw.model->fileChanged = true;
        s.aborted = true;
    }
    fw.done = true;
    noteWanted(fw);
    return true;
}

}  // namespace

void noteWalkView(const View& view, TraversalState* s) {
    s->eyePoint = eyePosition(view.modelview);
    s->viewWidth = (int32_t)view.viewport[2];
    s->viewHeight = (int32_t)view.viewport[3];
    s->focalPixels = (float)s->viewWidth * view.projection[0] * 0.5f;
}

void deleteParallelWalk(ParallelWalk* p) { delete p; }
void deleteFrameWalk(FrameWalk* f) { delete f; }

void SplatModel::beginTraverse(const View& view, FrameHost& host, WalkContext& walk) {
#ifdef LUMVEK_TRUSTED_TREES
    beginModelWalk<false>(*this, view, host, walk);
#else
    beginModelWalk<true>(*this, view, host, walk);
#endif
}

bool SplatModel::continueTraverse(WalkContext& walk, float sliceSeconds) {
#ifdef LUMVEK_TRUSTED_TREES
    return continueModelWalk<false>(walk, sliceSeconds);
#else
    return continueModelWalk<true>(walk, sliceSeconds);
#endif
}

bool SplatModel::endTraverse(WalkContext& walk) {
    FrameWalk* fw = walk.frame.get();
    if (!fw || !fw->active) return false;
    // A frame ended before its walk was done is given up.
    if (!fw->done) walk.state.aborted = true;
    fw->active = false;
    fw->host->endDriverFrame(walk.state.aborted);
    return walk.state.aborted;
}

bool SplatModel::traverse(const View& view, FrameHost& host, WalkContext& walk) {
    beginTraverse(view, host, walk);
    while (!continueTraverse(walk, UNLIMITED_SLICE)) {
    }
    return endTraverse(walk);
}
