#include "split/mesh_split.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "encoding/format.h"
#include "make/lumvek_make.h"
#include "make/ply_reader.h"
#include "make/text_match.h"
#include "make/worker_pool.h"
#include "platform/file_system.h"
#include "platform/memory_room.h"
#include "platform/output_file.h"
#include "platform/platform.h"
#include "split/kd_cells.h"
#include "split/point_split.h"

#ifdef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#endif

namespace {

const int kMostChunks = 65535;
const int64_t kDefaultPerChunk = 4000000;
const int64_t kDefaultMemoryMiB = 2048;
const int64_t kLeastMemoryMiB = 16;
const size_t kReadBlock = 4 << 20;
const size_t kWriteBlock = 1 << 20;
const size_t kMostSpillBlock = 4 << 20;
const size_t kLeastSpillBlock = 4 << 10;
const size_t kQueuedBlocks = 4;
const size_t kFaceBytes = 13;

// Each chunk spills three streams: its own vertices (input index, then the
// record), its triangles (three input indices) and the halo vertices its
// triangles name (input index, repeats allowed).
enum Stream { OWN, FACES, HALO, STREAMS };

void progress(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// Parses a whole decimal number within [lo, hi].
bool parseCount(const char* text, long long lo, long long hi, long long* value) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || *end != 0 || errno != 0 || v < lo || v > hi) return false;
    *value = v;
    return true;
}

// Sequential reader of the input's body in large blocks; a record is
// always whole at buffer + pos.
struct InputReader {
    std::FILE* file = nullptr;
    std::vector<uint8_t> buffer;
    size_t pos = 0, end = 0;

    ~InputReader() {
        if (file) std::fclose(file);
    }
    bool need(size_t k) {
        if (end - pos >= k) return true;
        if (k > buffer.size()) buffer.resize(k);
        std::memmove(buffer.data(), buffer.data() + pos, end - pos);
        end -= pos;
        pos = 0;
        while (end < k) {
            const size_t got = std::fread(buffer.data() + end, 1, buffer.size() - end, file);
            if (got == 0) return false;
            end += got;
        }
        return true;
    }
    // Whole records available now, at most limit; 0 at the end of the file.
    size_t records(size_t size, size_t limit) {
        if (!need(size)) return 0;
        const size_t n = (end - pos) / size;
        return n < limit ? n : limit;
    }
    bool restartAt(int64_t offset) {
        pos = end = 0;
        return seekFile(file, offset);
    }
    bool atEnd() { return pos == end && std::fgetc(file) == EOF; }
};

struct SpillBlock {
    int file;
    int64_t offset;
    size_t bytes;
    const uint8_t* held;  // the block in memory, or null: in the file at offset
};

// One scratch file and the thread that writes its queued blocks in order.
struct SpillFile {
    std::FILE* file = nullptr;
    std::string path;
    int64_t size = 0;  // bytes queued so far
    std::thread writer;
    struct Queued {
        std::vector<uint8_t> bytes;
        size_t n;
        int kind;
    };
    std::deque<Queued> queued;
    bool ok = true;
};

// The streams of all chunks: each stream fills a buffer of its own, which
// goes out as a block when full. Blocks never split an entry, and a
// stream's blocks are listed in order. The first blocks, up to a budget,
// stay in memory: a mesh that fits never goes through a file. The others
// go to scratch files in turn, each written on a thread of its own (the
// system copies into one file one write at a time), so that the passes
// over the input need not wait; at most a few blocks wait their turn.
struct Spill {
    std::vector<SpillFile> files;
    size_t nextFile = 0;
    size_t blockBytes = 0;
    size_t heldBudget = 0, heldBytes = 0;
    std::vector<std::vector<uint8_t>> held;
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<size_t> used;
    std::vector<std::vector<SpillBlock>> blocks;

    std::mutex lock;
    std::condition_variable changed;
    // Written buffers for reuse, by kind: a stream's buffer, or a pass
    // block's. A pass block given a stream's larger buffer would keep it,
    // and every block of a pass would come to hold one.
    enum { STREAM_BUFFER, PASS_BUFFER };
    std::vector<std::vector<uint8_t>> spare[2];
    bool closing = false;

    ~Spill() { close(); }
    void stopWriters() {
        {
            std::lock_guard<std::mutex> hold(lock);
            closing = true;
        }
        changed.notify_all();
        for (SpillFile& f : files)
            if (f.writer.joinable()) f.writer.join();
    }
    // Closing drops a file's cached pages, which takes as long as writing
    // them: the files go side by side.
    void close() {
        stopWriters();
        std::vector<std::thread> closers;
        for (SpillFile& f : files)
            closers.emplace_back([&f] {
                if (f.file) std::fclose(f.file);
                f.file = nullptr;
                if (!f.path.empty()) std::remove(f.path.c_str());
                f.path.clear();
            });
        for (std::thread& t : closers) t.join();
        files.clear();
        std::vector<std::vector<uint8_t>>().swap(held);
    }
    bool open(const std::string& name, int streams, size_t block, int fileCount) {
        failWritesPastSizeLimits();
        files.resize((size_t)fileCount);
        for (int i = 0; i < fileCount; i++) {
            SpillFile& f = files[(size_t)i];
            f.path = i == 0 ? name : name + std::to_string(i);
            f.file = std::fopen(f.path.c_str(), "w+b");
            if (!f.file) return false;
            // Where an open file may lose its name it goes at once, so that a
            // killed run leaves nothing; elsewhere close() removes it.
            if (std::remove(f.path.c_str()) == 0) f.path.clear();
        }
        blockBytes = block;
        buffers.resize((size_t)streams);
        used.assign((size_t)streams, 0);
        blocks.resize((size_t)streams);
        for (SpillFile& f : files) f.writer = std::thread([this, &f] { writeQueued(&f); });
        return true;
    }
    void writeQueued(SpillFile* f) {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            changed.wait(hold, [this, f] { return !f->queued.empty() || closing; });
            if (f->queued.empty()) return;
            SpillFile::Queued& item = f->queued.front();
            hold.unlock();
            const bool wrote = std::fwrite(item.bytes.data(), 1, item.n, f->file) == item.n;
            hold.lock();
            f->ok = f->ok && wrote;
            spare[item.kind].push_back(std::move(item.bytes));
            f->queued.pop_front();
            changed.notify_all();
        }
    }
    // Queues n bytes of buf for the next file; where they will be. Blocks
    // go out in the order they are queued, so their places are known now.
    std::pair<int, int64_t> queue(std::vector<uint8_t>* buf, size_t n, int kind) {
        const size_t i = nextFile;
        nextFile = (nextFile + 1) % files.size();
        SpillFile& f = files[i];
        const int64_t at = f.size;
        f.size += (int64_t)n;
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&f] { return f.queued.size() < kQueuedBlocks; });
        f.queued.push_back({std::move(*buf), n, kind});
        buf->clear();
        if (!spare[kind].empty()) {
            *buf = std::move(spare[kind].back());
            spare[kind].pop_back();
        }
        hold.unlock();
        changed.notify_all();
        return {(int)i, at};
    }
    uint8_t* room(size_t stream, size_t n) {
        if (used[stream] + n > blockBytes) flush(stream);
        std::vector<uint8_t>& b = buffers[stream];
        if (b.size() < blockBytes) b.resize(blockBytes);
        uint8_t* p = b.data() + used[stream];
        used[stream] += n;
        return p;
    }
    void flush(size_t stream) {
        const size_t n = used[stream];
        if (n == 0) return;
        used[stream] = 0;
        if (heldBytes + buffers[stream].size() <= heldBudget) {
            heldBytes += buffers[stream].size();
            held.push_back(std::move(buffers[stream]));
            buffers[stream].clear();
            blocks[stream].push_back({0, 0, n, held.back().data()});
            return;
        }
        const std::pair<int, int64_t> at = queue(&buffers[stream], n, STREAM_BUFFER);
        blocks[stream].push_back({at.first, at.second, n, nullptr});
    }
    // Takes a pass's block of entries by stream (piece k from at[k] to
    // at[k + 1], to stream streamOf(k)): large pieces stay where they are,
    // in memory while the budget allows, else the whole block goes to a
    // file as it is; small pieces are copied into their streams' buffers.
    template <class StreamOf>
    void take(std::vector<uint8_t>* out, const std::vector<size_t>& at, size_t entrySizes, const size_t* entry,
              StreamOf streamOf) {
        const bool keep = heldBytes + out->size() <= heldBudget;
        bool large = false;
        for (size_t k = 0; k + 1 < at.size(); k++) {
            const size_t n = at[k + 1] - at[k], stream = streamOf(k);
            if (n == 0) continue;
            if (n < kLeastSpillBlock) {
                append(stream, out->data() + at[k], n, entry[k % entrySizes]);
                continue;
            }
            // What the stream holds so far comes before the piece.
            flush(stream);
            large = true;
            if (keep) blocks[stream].push_back({0, 0, n, out->data() + at[k]});
        }
        if (!large) return;
        if (keep) {
            heldBytes += out->size();
            held.push_back(std::move(*out));
            out->clear();
            return;
        }
        const std::pair<int, int64_t> place = queue(out, at.back(), PASS_BUFFER);
        for (size_t k = 0; k + 1 < at.size(); k++) {
            const size_t n = at[k + 1] - at[k];
            if (n >= kLeastSpillBlock) blocks[streamOf(k)].push_back({place.first, place.second + (int64_t)at[k], n, nullptr});
        }
    }
    // n bytes of whole entries of entry bytes each.
    void append(size_t stream, const uint8_t* p, size_t n, size_t entry) {
        while (n > 0) {
            size_t fits = (blockBytes - used[stream]) / entry * entry;
            if (fits == 0) {
                flush(stream);
                fits = blockBytes / entry * entry;
            }
            const size_t k = n < fits ? n : fits;
            std::memcpy(room(stream, k), p, k);
            p += k;
            n -= k;
        }
    }
    // Writes out every buffer and frees them all.
    bool finish() {
        for (size_t s = 0; s < buffers.size(); s++) flush(s);
        stopWriters();
        std::vector<std::vector<uint8_t>>().swap(buffers);
        for (std::vector<std::vector<uint8_t>>& pool : spare) std::vector<std::vector<uint8_t>>().swap(pool);
        bool ok = true;
        for (SpillFile& f : files) ok = ok && f.ok && std::fflush(f.file) == 0;
        return ok;
    }
    // Once finished, on any thread: the block's bytes, in memory or read
    // into *to; null on a read error.
    const uint8_t* read(const SpillBlock& b, std::vector<uint8_t>* to) const {
        if (b.held) return b.held;
        if (to->size() < b.bytes) to->resize(b.bytes);
        return readFileAt(files[(size_t)b.file].file, b.offset, to->data(), b.bytes) ? to->data() : nullptr;
    }
};

inline void putU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint32_t getU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Positions of a sorted list of distinct vertex indices, found in constant
// time: a table gives, per run of 2^shift indices, where the run starts in
// the list; a short search within the run finishes.
struct SortedIndex {
    const uint32_t* list = nullptr;
    size_t count = 0;
    int shift = 0;
    std::vector<uint32_t> start;

    void build(const std::vector<uint32_t>& sorted, uint32_t indexLimit) {
        list = sorted.data();
        count = sorted.size();
        shift = 0;
        while (((uint64_t)indexLimit >> shift) > 2 * count + 1) shift++;
        const size_t runs = ((size_t)indexLimit >> shift) + 2;
        start.assign(runs, 0);
        size_t at = 0;
        for (size_t r = 0; r < runs; r++) {
            while (at < count && ((size_t)list[at] >> shift) < r) at++;
            start[r] = (uint32_t)at;
        }
    }
    // The position of v, which the list holds. A run holds about one entry:
    // a step or two forward beats a binary search's unpredictable branches.
    uint32_t find(uint32_t v) const {
        const size_t r = (size_t)v >> shift;
        uint32_t lo = start[r];
        const uint32_t hi = start[r + 1];
        if (hi - lo > 8) return (uint32_t)(std::lower_bound(list + lo, list + hi, v) - list);
        while (list[lo] < v) lo++;
        return lo;
    }
};

// A chunk file's bytes on their way out, in large writes.
struct ChunkOutput {
    OutputFile* file;
    std::vector<uint8_t> buffer;
    size_t used = 0;
    bool ok = true;

    uint8_t* room(size_t n) {
        if (used + n > buffer.size()) flush();
        if (n > buffer.size()) buffer.resize(n);
        uint8_t* p = buffer.data() + used;
        used += n;
        return p;
    }
    void flush() {
        if (ok && used) ok = writeOutputFile(file, buffer.data(), used);
        used = 0;
    }
};

// One block of a pass over fixed-size records, decoded on a thread: its
// input, and its entries grouped by stream (stream k from at[k] to at[k + 1]
// in out; the pass numbers its streams).
struct PassBlock {
    std::vector<uint8_t> input, out;
    std::vector<size_t> at, fill;
    std::vector<Vec3f> sample;
    size_t first = 0, count = 0;
    size_t done = 0;  // faces: the leading triangles decoded
    bool read = true, bad = false;
};

struct Split {
    const char* inPath = nullptr;
    std::string outDir;
    int chunks = 0;
    int64_t perChunk = kDefaultPerChunk;
    int64_t memory = 0;  // the bound besides the vertex map; 0 until chosen

    PlyLayout layout;
    std::string comments;
    int64_t bodyStart = 0, bodySize = 0;
    size_t recordSize = 0;
    InputReader in;
    KdCells cells;
    std::vector<uint8_t> map8;
    std::vector<uint16_t> map16;
    std::vector<int64_t> ownCount, faceCount;
    int64_t triangles = 0;
    Spill spill;
    WorkerPool* pool = nullptr;
    std::vector<PassBlock> passBlocks[2];
    std::vector<std::string> written;  // chunk files made so far
    std::FILE* report = nullptr;       // -r: each chunk's name once it is complete
    std::mutex reportLock;
    const char* reportPath = nullptr;
    int reportError = 0;  // errno of the report's first failed write

    int chunkOf(size_t v) const { return chunks > 256 ? map16[v] : map8[v]; }
    std::string chunkName(int c) const {
        size_t digits = 4;
        for (int k = chunks - 1; k >= 10000; k /= 10) digits++;
        std::string number = std::to_string(c);
        if (number.size() < digits) number.insert(0, digits - number.size(), '0');
        return "chunk-" + number + ".ply";
    }
    std::string inside(const std::string& name) const { return outDir + "/" + name; }
    bool fail(const char* what) {
        std::fprintf(stderr, "%s: %s\n", inPath, what);
        return false;
    }
};

bool readHeader(Split* s) {
    MakeReport report = printedMakeReport();
    s->in.file = openPlyHeader(s->inPath, &s->layout, &s->comments, &report);
    if (!s->in.file) return false;
    FileHandle probe = openFileRead(s->inPath, FILE_PROBE);
    int64_t size = -1;
    const bool sized = probe != NO_FILE && fileSize(probe, &size);
    if (probe != NO_FILE) closeFile(probe);
    s->bodyStart = tellFile(s->in.file);
    if (!sized || s->bodyStart < 0) return s->fail("not a regular file (the split reads it more than once)");
    s->bodySize = size - s->bodyStart;
    s->recordSize = s->layout.vertexSize();
    s->in.buffer.resize(kReadBlock > s->recordSize ? kReadBlock : s->recordSize);
    if ((double)s->layout.vertexCount * (double)s->recordSize > (double)s->bodySize)
        return s->fail("the file ends inside the vertices");
    if (s->chunks == 0) {
        const int64_t k = ((int64_t)s->layout.vertexCount + s->perChunk - 1) / s->perChunk;
        if (k > kMostChunks) return s->fail("more than 65535 chunks at this many vertices a chunk");
        s->chunks = k < 1 ? 1 : (int)k;
    }
    return true;
}

// Records [0, n) of size bytes each from offset on, in blocks of per records:
// each round decodes blocks on the pool's threads while one of them hands
// the previous round's blocks to take in input order, so the outputs come
// out as from one pass in order. take returns false to end the pass.
template <class Decode, class Take>
bool inBlocks(Split* s, int64_t offset, size_t n, size_t size, size_t per, const Decode& decode, const Take& take) {
    const int threads = s->pool->threads();
    const size_t round = threads > 1 ? 4 * (size_t)threads : 1;
    // The blocks stay from pass to pass: fresh buffers would cost the
    // system's page faults every time.
    std::vector<PassBlock>* sets = s->passBlocks;
    sets[0].resize(round);
    sets[1].resize(round);
    size_t pending = 0, first = 0;
    bool going = true, read = true;
    for (int r = 0; going && (first < n || pending > 0); r++) {
        std::vector<PassBlock>& now = sets[r & 1];
        std::vector<PassBlock>& before = sets[(r + 1) & 1];
        const size_t count = first < n ? std::min(round, (n - first + per - 1) / per) : 0;
        const size_t from = first;
        runTasks(s->pool, (int)count + 1, [&](int i) {
            if (i == 0) {
                for (size_t k = 0; k < pending && going; k++) {
                    read = before[k].read;
                    going = read && take(before[k]);
                }
                return;
            }
            PassBlock& b = now[(size_t)i - 1];
            b.first = from + per * (size_t)(i - 1);
            b.count = std::min(per, n - b.first);
            b.input.resize(b.count * size);
            b.read = readFileAt(s->in.file, offset + (int64_t)(b.first * size), b.input.data(), b.input.size());
            if (b.read) decode(&b);
        });
        pending = count;
        first += count * per;
    }
    return read || s->fail("read error in the input");
}

// Records a block of a pass may hold: the blocks of two rounds share a
// quarter of the memory bound, at bytes a record in and out.
size_t blockRecords(const Split* s, size_t bytes) {
    const size_t blocks = s->pool->threads() > 1 ? 8 * (size_t)s->pool->threads() : 2;
    const size_t fit = (size_t)(s->memory / 4) / blocks / bytes;
    return std::max<size_t>(1024, std::min<size_t>(fit, 1 << 16));
}

// Lays out a block's streams after their byte counts in at[1..]: at[k] is
// where stream k starts and fill[k] where its next entry goes.
void layOut(PassBlock* b) {
    for (size_t k = 1; k < b->at.size(); k++) b->at[k] += b->at[k - 1];
    b->out.resize(b->at.back());
    b->fill.assign(b->at.begin(), b->at.end());
}

inline bool finite3(const uint8_t* p, Vec3f* v) {
    *v = {readF32BE(p), readF32BE(p + 4), readF32BE(p + 8)};
    return std::isfinite(v->x) && std::isfinite(v->y) && std::isfinite(v->z);
}

// The positions of a pseudo-random share of the vertices, finite ones only,
// then the cells. Every k-th vertex would not do: a mesh that lists its
// vertices in pairs (inside, outside) gives a sample of one side.
bool cutSpace(Split* s) {
    progress("Sampling positions... ");
    const size_t n = (size_t)s->layout.vertexCount;
    // A million positions place the cuts well; many chunks take more. The
    // sample depends on the input and the chunk count only, never on -M, so
    // that the chunks are the same bytes on every machine.
    const size_t most = kdSampleBound(s->chunks);
    // A vertex is taken when its scrambled index is below the bound.
    const uint64_t bound = n <= most ? (uint64_t)1 << 32 : ((uint64_t)most << 32) / n;
    std::vector<Vec3f> sample;
    sample.reserve(std::min(n, most + most / 16 + 1024));
    const size_t size = s->recordSize;
    const auto decode = [&](PassBlock* b) {
        b->sample.clear();
        const uint8_t* p = b->input.data();
        for (size_t k = 0; k < b->count; k++) {
            Vec3f v;
            if (scramble((uint32_t)(b->first + k)) < bound && finite3(p + k * size, &v)) b->sample.push_back(v);
        }
    };
    const auto take = [&](PassBlock& b) {
        sample.insert(sample.end(), b.sample.begin(), b.sample.end());
        return true;
    };
    if (!inBlocks(s, s->bodyStart, n, size, blockRecords(s, size + sizeof(Vec3f)), decode, take)) return false;
    char text[96];
    std::snprintf(text, sizeof text, "%zu... Cutting space into %d chunks... ", sample.size(), s->chunks);
    progress(text);
    buildKdCells(&sample, s->chunks, &s->cells);
    progress("Done.\n");
    return true;
}

// Each vertex's chunk, and its record into that chunk's own stream.
template <class Cell>
bool sortVertices(Split* s, std::vector<Cell>* map) {
    progress("Sorting vertices into chunks... ");
    const size_t size = s->recordSize, entry = 4 + size;
    const size_t n = (size_t)s->layout.vertexCount, chunks = (size_t)s->chunks;
    map->resize(n);
    Cell* cell = map->data();
    // Stream k of a block: chunk k's own vertices.
    const auto decode = [&](PassBlock* b) {
        b->at.assign(chunks + 1, 0);
        const uint8_t* p = b->input.data();
        Cell* to = cell + b->first;
        for (size_t k = 0; k < b->count; k++, p += size) {
            const float c[3] = {readF32BE(p), readF32BE(p + 4), readF32BE(p + 8)};
            const int chunk = cellOf(s->cells, c);
            to[k] = (Cell)chunk;
            b->at[(size_t)chunk + 1] += entry;
        }
        layOut(b);
        p = b->input.data();
        for (size_t k = 0; k < b->count; k++, p += size) {
            uint8_t* o = b->out.data() + b->fill[to[k]];
            b->fill[to[k]] += entry;
            putU32(o, (uint32_t)(b->first + k));
            std::memcpy(o + 4, p, size);
        }
    };
    const auto take = [&](PassBlock& b) {
        for (size_t c = 0; c < chunks; c++) s->ownCount[c] += (int64_t)((b.at[c + 1] - b.at[c]) / entry);
        s->spill.take(&b.out, b.at, 1, &entry, [](size_t k) { return k * STREAMS + OWN; });
        return true;
    };
    if (!inBlocks(s, s->bodyStart, n, size, blockRecords(s, size + entry), decode, take)) return false;
    if (!s->in.restartAt(s->bodyStart + (int64_t)n * (int64_t)size)) return s->fail("the file ends inside the vertices");
    progress("Done.\n");
    return true;
}

// The triangles of the faces or strips, each to every chunk among its
// corners' chunks, with the corners other chunks own as that chunk's halo.
template <class Cell>
struct TriangleSorter {
    Split* s;
    const Cell* cell;
    std::vector<uint32_t> lastHalo;  // per chunk, to skip the commonest repeat

    void add(uint32_t a, uint32_t b, uint32_t c) {
        const int ca = cell[a], cb = cell[b], cc = cell[c];
        s->triangles++;
        // Most triangles lie inside one chunk and have no halo.
        if (ca == cb && cb == cc) {
            uint8_t* o = s->spill.room((size_t)ca * STREAMS + FACES, 12);
            putU32(o, a);
            putU32(o + 4, b);
            putU32(o + 8, c);
            s->faceCount[(size_t)ca]++;
            return;
        }
        const uint32_t v[3] = {a, b, c};
        to(ca, v, ca, cb, cc);
        if (cb != ca) to(cb, v, ca, cb, cc);
        if (cc != ca && cc != cb) to(cc, v, ca, cb, cc);
    }
    void to(int chunk, const uint32_t* v, int ca, int cb, int cc) {
        Spill& sp = s->spill;
        uint8_t* o = sp.room((size_t)chunk * STREAMS + FACES, 12);
        putU32(o, v[0]);
        putU32(o + 4, v[1]);
        putU32(o + 8, v[2]);
        s->faceCount[(size_t)chunk]++;
        const int owner[3] = {ca, cb, cc};
        for (int k = 0; k < 3; k++) {
            if (owner[k] == chunk || lastHalo[(size_t)chunk] == v[k]) continue;
            lastHalo[(size_t)chunk] = v[k];
            putU32(sp.room((size_t)chunk * STREAMS + HALO, 4), v[k]);
        }
    }
};

// The leading run of triangles of the face list, in blocks on threads;
// *next: the first face left for the general path (a polygon, or the end of
// the file's bytes). Block stream 2c: chunk c's triangles, 2c + 1 its halo.
template <class Cell>
bool sortLeadingTriangles(Split* s, const Cell* cell, int* next) {
    const int64_t at = s->bodyStart + (int64_t)s->layout.vertexCount * (int64_t)s->recordSize;
    const int64_t inFile = (s->bodySize - (at - s->bodyStart)) / (int64_t)kFaceBytes;
    const size_t n = (size_t)std::max<int64_t>(0, std::min<int64_t>(s->layout.faceCount, inFile));
    const uint32_t limit = (uint32_t)s->layout.vertexCount;
    const size_t chunks = (size_t)s->chunks;
    *next = 0;
    // Each corner in another chunk than the triangle's copy adds itself to
    // that copy's halo.
    const auto visit = [cell](const uint8_t* p, auto&& to) {
        const uint32_t v[3] = {readU32BE(p + 1), readU32BE(p + 5), readU32BE(p + 9)};
        const int c[3] = {cell[v[0]], cell[v[1]], cell[v[2]]};
        if (c[0] == c[1] && c[1] == c[2]) {
            to(c[0], v, c, true);
            return;
        }
        to(c[0], v, c, false);
        if (c[1] != c[0]) to(c[1], v, c, false);
        if (c[2] != c[0] && c[2] != c[1]) to(c[2], v, c, false);
    };
    const auto decode = [&](PassBlock* b) {
        b->at.assign(2 * chunks + 1, 0);
        b->done = b->count;
        b->bad = false;
        const uint8_t* p = b->input.data();
        for (size_t k = 0; k < b->count; k++, p += kFaceBytes) {
            if (p[0] != 3) {
                b->done = k;
                break;
            }
            if (readU32BE(p + 1) >= limit || readU32BE(p + 5) >= limit || readU32BE(p + 9) >= limit) {
                b->done = k;
                b->bad = true;
                break;
            }
            visit(p, [b](int chunk, const uint32_t*, const int* c, bool inside) {
                b->at[2 * (size_t)chunk + 1] += 12;
                if (!inside)
                    for (int j = 0; j < 3; j++) b->at[2 * (size_t)chunk + 2] += c[j] != chunk ? 4 : 0;
            });
        }
        layOut(b);
        p = b->input.data();
        for (size_t k = 0; k < b->done; k++, p += kFaceBytes)
            visit(p, [b](int chunk, const uint32_t* v, const int* c, bool inside) {
                uint8_t* o = b->out.data() + b->fill[2 * (size_t)chunk];
                b->fill[2 * (size_t)chunk] += 12;
                putU32(o, v[0]);
                putU32(o + 4, v[1]);
                putU32(o + 8, v[2]);
                if (inside) return;
                for (int j = 0; j < 3; j++) {
                    if (c[j] == chunk) continue;
                    putU32(b->out.data() + b->fill[2 * (size_t)chunk + 1], v[j]);
                    b->fill[2 * (size_t)chunk + 1] += 4;
                }
            });
    };
    bool bad = false;
    size_t end = n;
    const size_t entries[2] = {12, 4};
    const auto take = [&](PassBlock& b) {
        for (size_t c = 0; c < chunks; c++) s->faceCount[c] += (int64_t)((b.at[2 * c + 1] - b.at[2 * c]) / 12);
        s->spill.take(&b.out, b.at, 2, entries, [](size_t k) { return k / 2 * STREAMS + (k % 2 ? HALO : FACES); });
        s->triangles += (int64_t)b.done;
        bad = b.bad;
        if (b.done < b.count) end = b.first + b.done;
        return b.done == b.count;
    };
    if (!inBlocks(s, at, n, kFaceBytes, blockRecords(s, kFaceBytes + 60), decode, take)) return false;
    if (bad) return s->fail("a face names a vertex that does not exist");
    *next = (int)end;
    if (!s->in.restartAt(at + (int64_t)end * (int64_t)kFaceBytes)) return s->fail("the file ends inside the faces");
    return true;
}

template <class Cell>
bool sortFaces(Split* s, const Cell* cell) {
    TriangleSorter<Cell> t = {s, cell, std::vector<uint32_t>((size_t)s->chunks, 0xFFFFFFFFu)};
    InputReader& in = s->in;
    const uint32_t limit = (uint32_t)s->layout.vertexCount;
    const int declared = s->layout.faceCount;
    char text[64];
    std::snprintf(text, sizeof text, "Sorting %d faces into chunks... ", declared);
    progress(text);
    int first = 0;
    if (!sortLeadingTriangles(s, cell, &first)) return false;
    for (int face = first; face < declared; face++) {
        // The common case first: the triangles that stand whole in the block.
        size_t whole = (in.end - in.pos) / kFaceBytes;
        if (whole > (size_t)(declared - face)) whole = (size_t)(declared - face);
        const uint8_t* p = in.buffer.data() + in.pos;
        size_t done = 0;
        for (; done < whole && p[0] == 3; done++, p += kFaceBytes) {
            const uint32_t a = readU32BE(p + 1), b = readU32BE(p + 5), c = readU32BE(p + 9);
            if (a >= limit || b >= limit || c >= limit) return s->fail("a face names a vertex that does not exist");
            t.add(a, b, c);
        }
        in.pos += done * kFaceBytes;
        face += (int)done;
        if (face == declared) break;
        // One face by the general path.
        if (!in.need(1)) return s->fail("the file ends inside the faces");
        const int corners = in.buffer[in.pos];
        if (corners == 3 && in.need(kFaceBytes)) {
            p = in.buffer.data() + in.pos;
            const uint32_t a = readU32BE(p + 1), b = readU32BE(p + 5), c = readU32BE(p + 9);
            if (a >= limit || b >= limit || c >= limit) return s->fail("a face names a vertex that does not exist");
            t.add(a, b, c);
            in.pos += kFaceBytes;
            continue;
        }
        if (corners != 3) std::fprintf(stderr, "Non-triangle found in mesh.\n");
        if (!in.need(1 + (size_t)corners * 4)) return s->fail("the file ends inside the faces");
        p = in.buffer.data() + in.pos + 1;
        for (int k = 0; k < corners; k++)
            if (readU32BE(p + 4 * k) >= limit) return s->fail("a face names a vertex that does not exist");
        // A polygon becomes the fan (i0, ik, ik+1).
        for (int k = 1; k + 1 < corners; k++) t.add(readU32BE(p), readU32BE(p + 4 * k), readU32BE(p + 4 * k + 4));
        in.pos += 1 + (size_t)corners * 4;
    }
    if (s->triangles > INT_MAX) return s->fail("more triangles than a mesh may have");
    progress("Done.\n");
    return true;
}

// One triangle for every entry that ends a run of three or more; all of a
// strip's triangles get the same orientation.
template <class Cell>
bool sortStrips(Split* s, const Cell* cell) {
    TriangleSorter<Cell> t = {s, cell, std::vector<uint32_t>((size_t)s->chunks, 0xFFFFFFFFu)};
    InputReader& in = s->in;
    progress("Sorting triangle strips into chunks... ");
    if (!in.need(4)) return s->fail("the file ends inside the strips");
    const int32_t n = (int32_t)readU32BE(in.buffer.data() + in.pos);
    in.pos += 4;
    if (n < 0 || (int64_t)n * 4 > s->bodySize) return s->fail("the file ends inside the strips");
    // Fewer than four entries give no triangle.
    const bool unpack = n >= 4;
    const int32_t nv = s->layout.vertexCount;
    int32_t e2 = -1, e1 = -1;
    int run = 0;
    for (int32_t i = 0; i < n;) {
        const size_t avail = in.records(4, (size_t)(n - i));
        if (avail == 0) return s->fail("the file ends inside the strips");
        const uint8_t* p = in.buffer.data() + in.pos;
        for (size_t k = 0; k < avail; k++, i++, p += 4) {
            const int32_t e = (int32_t)readU32BE(p);
            if (e < -1 || e >= nv) return s->fail("a strip names a vertex that does not exist");
            run = e == -1 ? 0 : run + 1;
            if (run >= 3 && unpack) {
                if (run & 1)
                    t.add((uint32_t)e2, (uint32_t)e1, (uint32_t)e);
                else
                    t.add((uint32_t)e1, (uint32_t)e2, (uint32_t)e);
            }
            e2 = e1;
            e1 = e;
        }
        in.pos += avail * 4;
    }
    progress("Done.\n");
    return true;
}

template <class Cell>
bool sortMesh(Split* s, std::vector<Cell>* map) {
    if (!sortVertices(s, map)) return false;
    bool ok = true;
    if (s->layout.mode == PLY_FACES) ok = sortFaces(s, map->data());
    if (s->layout.mode == PLY_STRIPS) ok = sortStrips(s, map->data());
    if (!ok) return false;
    if (!s->in.atEnd()) std::fprintf(stderr, "Warning: ignored excess garbage at end of ply file.\n");
    return true;
}

std::string chunkHeader(const Split* s, int64_t vertices, int64_t faces) {
    std::string h = "ply\nformat binary_big_endian 1.0\n" + s->layout.commentLines;
    h += "element vertex " + std::to_string(vertices) + "\n";
    h += "property float x\nproperty float y\nproperty float z\n" + s->layout.extraProperties;
    h += "property uchar lumvek_halo\n";
    h += "element face " + std::to_string(faces) + "\n";
    h += "property list uchar int vertex_indices\nend_header\n";
    return h;
}

// The halo records, read at their places in the input (few, and in file
// order).
bool copyHalo(Split* s, const std::vector<uint32_t>& halo, ChunkOutput* out) {
    const size_t size = s->recordSize;
    const int64_t vertexBytes = (int64_t)s->layout.vertexCount * (int64_t)size;
    std::vector<uint8_t> window(std::max(kWriteBlock, size));
    int64_t from = -1, to = -1;  // window's range of body bytes
    for (uint32_t v : halo) {
        const int64_t at = (int64_t)v * (int64_t)size;
        if (at < from || at + (int64_t)size > to) {
            from = at;
            to = std::min(at + (int64_t)window.size(), vertexBytes);
            const size_t n = (size_t)(to - from);
            if (!readFileAt(s->in.file, s->bodyStart + from, window.data(), n))
                return s->fail("read error while copying halo vertices");
        }
        uint8_t* o = out->room(size + 1);
        std::memcpy(o, window.data() + (at - from), size);
        o[size] = 1;
    }
    return true;
}


// Assembles chunk c; *summary: its line of the progress report.
// Puts a written file in its place, or removes it when a write failed.
bool finishOutput(OutputFile* file, bool written, const std::string& path) {
    if (written && commitOutputFile(file)) return true;
    if (!written) discardOutputFile(file);
    std::fprintf(stderr, "Couldn't write %s (is the disk full?) (%s)\n", path.c_str(), systemReason(errno));
    return false;
}

bool writeChunk(Split* s, int c, std::vector<uint8_t>* block, std::string* summary) {
    const std::string name = s->chunkName(c), path = s->inside(name);
    const size_t own = (size_t)s->ownCount[(size_t)c], size = s->recordSize;
    const std::vector<SpillBlock>* blocks = &s->spill.blocks[(size_t)c * STREAMS];

    std::vector<uint32_t> halo;
    for (const SpillBlock& b : blocks[HALO]) {
        const uint8_t* p = s->spill.read(b, block);
        if (!p) return s->fail("read error in the split's scratch file");
        for (size_t k = 0; k < b.bytes; k += 4) halo.push_back(getU32(p + k));
    }
    std::sort(halo.begin(), halo.end());
    halo.erase(std::unique(halo.begin(), halo.end()), halo.end());
    if ((int64_t)own + (int64_t)halo.size() > INT_MAX || s->faceCount[(size_t)c] > INT_MAX)
        return s->fail(("chunk " + name + " is too large for a mesh; use more chunks").c_str());
    if ((int64_t)(own + halo.size()) * 12 > s->memory)
        return s->fail(("chunk " + name + " needs more memory than -M allows; use more chunks").c_str());

    char text[160];
    std::snprintf(text, sizeof text, " %s: %zu vertices, %zu halo, %lld faces\n", name.c_str(), own, halo.size(),
                  (long long)s->faceCount[(size_t)c]);
    *summary = text;
    OutputFile* file = openOutputFile(path.c_str());
    if (!file) {
        std::fprintf(stderr, "Couldn't open %s for writing. (%s)\n", path.c_str(), systemReason(errno));
        return false;
    }
    ChunkOutput out = {file, std::vector<uint8_t>(kWriteBlock)};
    const std::string header = chunkHeader(s, (int64_t)(own + halo.size()), s->faceCount[(size_t)c]);
    std::memcpy(out.room(header.size()), header.data(), header.size());

    std::vector<uint32_t> ownIndex;
    ownIndex.reserve(own);
    bool ok = true;
    for (const SpillBlock& b : blocks[OWN]) {
        const uint8_t* p = s->spill.read(b, block);
        if (!(ok = p != nullptr)) break;
        for (size_t k = 0; k < b.bytes; k += 4 + size) {
            ownIndex.push_back(getU32(p + k));
            uint8_t* o = out.room(size + 1);
            std::memcpy(o, p + k + 4, size);
            o[size] = 0;
        }
    }
    ok = ok && copyHalo(s, halo, &out);
    SortedIndex ownAt, haloAt;
    ownAt.build(ownIndex, (uint32_t)s->layout.vertexCount);
    haloAt.build(halo, (uint32_t)s->layout.vertexCount);
    for (size_t bi = 0; ok && bi < blocks[FACES].size(); bi++) {
        const SpillBlock& b = blocks[FACES][bi];
        const uint8_t* p = s->spill.read(b, block);
        if (!(ok = p != nullptr)) break;
        for (size_t k = 0; k < b.bytes; k += 12) {
            uint8_t* o = out.room(kFaceBytes);
            o[0] = 3;
            for (int j = 0; j < 3; j++) {
                const uint32_t v = getU32(p + k + 4 * (size_t)j);
                const uint32_t local = s->chunkOf(v) == c ? ownAt.find(v) : (uint32_t)own + haloAt.find(v);
                writeU32BE(o + 1 + 4 * j, local);
            }
        }
    }
    if (!ok) {
        discardOutputFile(file);
        return s->fail("read error in the split's scratch file");
    }
    out.flush();
    return finishOutput(file, out.ok, path);
}

// The chunks side by side, as many at a time as threads and memory allow:
// each holds up to about 24 bytes an own vertex (its index lists, and what
// the allocator keeps of them) and its blocks while assembled.
bool writeChunks(Split* s) {
    int64_t largest = 0;
    for (int64_t n : s->ownCount) largest = std::max(largest, n);
    const int64_t fit = (s->memory - (int64_t)s->spill.heldBytes) / (24 * largest + (int64_t)(s->spill.blockBytes + kWriteBlock) * 2);
    const int threads = (int)std::max<int64_t>(1, std::min<int64_t>(threadCountFromEnvironment(), fit));
    char text[64];
    std::snprintf(text, sizeof text, "Writing %d chunks... ", s->chunks);
    progress(text);
    std::vector<std::string> summaries((size_t)s->chunks);
    std::vector<char> done((size_t)s->chunks, 0);
    WorkerPool pool(threads);
    runTasks(&pool, s->chunks, [&](int c) {
        std::vector<uint8_t> block;
        done[(size_t)c] = writeChunk(s, c, &block, &summaries[(size_t)c]);
        if (!done[(size_t)c] || !s->report) return;
        // A job may start on the chunk now, while later ones are written.
        std::lock_guard<std::mutex> hold(s->reportLock);
        errno = 0;
        if ((std::fprintf(s->report, "%s\n", s->chunkName(c).c_str()) < 0 || std::fflush(s->report) != 0) &&
            s->reportError == 0)
            s->reportError = errno ? errno : EIO;
    });
    bool all = true;
    for (int c = 0; c < s->chunks; c++) {
        if (done[(size_t)c]) s->written.push_back(s->inside(s->chunkName(c)));
        all = all && done[(size_t)c];
    }
    if (!all) return false;
    progress("Done.\n");
    for (const std::string& line : summaries) std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    return true;
}

// Jobs wait on the report: a split whose report failed has failed, before
// its list says it is done.
bool closeReport(Split* s) {
    if (!s->report) return true;
    errno = 0;
    if (std::fclose(s->report) != 0 && s->reportError == 0) s->reportError = errno ? errno : EIO;
    s->report = nullptr;
    if (s->reportError == 0) return true;
    std::fprintf(stderr, "Couldn't write %s. (%s)\n", s->reportPath, systemReason(s->reportError));
    return false;
}

bool writeList(Split* s) {
    const std::string path = s->inside("chunks.txt");
    std::string text;
    for (int c = 0; c < s->chunks; c++) text += s->chunkName(c) + "\n";
    OutputFile* file = openOutputFile(path.c_str());
    if (!file) {
        std::fprintf(stderr, "Couldn't open %s for writing. (%s)\n", path.c_str(), systemReason(errno));
        return false;
    }
    return finishOutput(file, writeOutputFile(file, text.data(), text.size()), path);
}

// What separates folders in a path: a backslash too on Windows only, where
// it is one; elsewhere it is part of a name.
#ifdef _WIN32
const char* const kFolderSeparators = "/\\";
#else
const char* const kFolderSeparators = "/";
#endif

// The folder and any missing folders above it.
bool makeFolders(const std::string& path) {
    for (size_t at = path.find_first_of(kFolderSeparators, 1); at != std::string::npos;
         at = path.find_first_of(kFolderSeparators, at + 1))
        makeFolder(path.substr(0, at).c_str());
    return makeFolder(path.c_str());
}

// The default bound: 2 GiB, or less where the address-space limit or the
// physical memory leave less room. What the split holds besides the bound
// comes off first: the vertex map, the sample and each thread's stack
// (reserved address space even where unused). Half the physical memory is
// left to the system and its cache of the files the split writes.
int64_t defaultMemory(const Split* s) {
    const int64_t mib = (int64_t)1 << 20;
    const MemoryRoom room = memoryRoom();
    const int threads = threadCountFromEnvironment();
    // An arena of its own for a thread reserves 64 MiB at once: under a
    // limit a few would take the room of the allocations themselves.
    if (room.addressSpaceLimited) limitAllocatorArenas(1);
    const int64_t n = s->layout.vertexCount;
    const int64_t map = n * (s->chunks > 256 ? 2 : 1);
    const int64_t most = (int64_t)kdSampleBound(s->chunks);
    const int64_t sample = std::min(n, most + most / 16 + 1024) * (int64_t)sizeof(Vec3f);
    // The main thread, two pools and up to four scratch writers; the small
    // things (the cut, the per-chunk lists, buffers of the streams) and
    // what the allocator keeps aside.
    const int64_t stacks = (2 * threads + 5) * (int64_t)room.threadStack;
    const int64_t slack = 32 * mib + (int64_t)s->chunks * 256;
    int64_t bound = kDefaultMemoryMiB * mib;
    if (room.addressSpaceLeft < (uint64_t)INT64_MAX) {
        const int64_t left = (int64_t)room.addressSpaceLeft - map - sample - stacks - slack;
        bound = std::min(bound, left);
    }
    if (room.physical > 0) bound = std::min(bound, (int64_t)(room.physical / 2) - map - sample);
    return std::max(bound / mib, kLeastMemoryMiB) * mib;
}

// The scratch files' names: the first, then the others numbered.
std::string scratchName(const Split* s, int i) {
    const std::string first = s->inside(".chunks.spill");
    return i == 0 ? first : first + std::to_string(i);
}

const int kMostScratchFiles = 4;

// True when a file the split would write is the input, however spelt; says so.
bool writesOverInput(const Split* s) {
    std::vector<std::string> outputs = {s->inside("chunks.txt")};
    for (int i = 0; i < kMostScratchFiles; i++) outputs.push_back(scratchName(s, i));
    for (int c = 0; c < s->chunks; c++) outputs.push_back(s->inside(s->chunkName(c)));
    for (const std::string& out : outputs)
        if (sameFile(s->inPath, out.c_str())) {
            std::fprintf(stderr, "The output %s is the input file; nothing written.\n", out.c_str());
            return true;
        }
    return false;
}

bool run(Split* s) {
    if (!readHeader(s)) return false;
    if (writesOverInput(s)) return false;
    if (s->memory == 0) s->memory = defaultMemory(s);
    if (!makeFolders(s->outDir)) {
        std::fprintf(stderr, "Couldn't make the folder %s\n", s->outDir.c_str());
        return false;
    }
    // The list appears last: while it is missing the split is not done.
    const std::string list = s->inside("chunks.txt");
    std::remove(list.c_str());
    const size_t streams = (size_t)s->chunks * STREAMS;
    size_t block = (size_t)(s->memory / 2) / streams;
    block = std::max(std::min(block, kMostSpillBlock), std::max(kLeastSpillBlock, 4 + s->recordSize));
    // A quarter of the bound each: blocks held in memory, and the blocks
    // of the passes on threads; the stream buffers take the other half.
    s->spill.heldBudget = (size_t)(s->memory / 4);
    const int scratchFiles = std::max(1, std::min(kMostScratchFiles, threadCountFromEnvironment() / 2));
    if (!s->spill.open(scratchName(s, 0), (int)streams, block, scratchFiles)) {
        std::fprintf(stderr, "Couldn't make the scratch file %s\n", scratchName(s, 0).c_str());
        return false;
    }
    s->ownCount.assign((size_t)s->chunks, 0);
    s->faceCount.assign((size_t)s->chunks, 0);
    WorkerPool pool(threadCountFromEnvironment());
    s->pool = &pool;
    const bool sorted = cutSpace(s) && (s->chunks > 256 ? sortMesh(s, &s->map16) : sortMesh(s, &s->map8));
    s->pool = nullptr;
    for (std::vector<PassBlock>& set : s->passBlocks) std::vector<PassBlock>().swap(set);
    if (!sorted) return false;
    if (s->layout.vertexCount < 4) {
        std::fprintf(stderr, "Ummm...  That's an awfully small mesh you've got there...\n");
        return false;
    }
    if (s->triangles < 4) {
        std::fprintf(stderr, "Ummm... I need a *mesh* as input.  That means triangles 'n stuff...\n");
        return false;
    }
    if (!s->spill.finish()) {
        std::fprintf(stderr, "Couldn't write the scratch file in %s (is the disk full?)\n", s->outDir.c_str());
        return false;
    }
    if (!writeChunks(s)) return false;
    s->spill.close();
    if (!closeReport(s)) return false;
    return writeList(s);
}

// Whether the file begins as a PLY file does.
bool startsLikePly(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char magic[4] = {0, 0, 0, 0};
    const size_t n = std::fread(magic, 1, 4, f);
    std::fclose(f);
    return n == 4 && std::memcmp(magic, "ply", 3) == 0 && (magic[3] == '\n' || magic[3] == '\r');
}

}  // namespace

int lumvekSplit(int argc, char** argv) {
#ifdef _WIN32
    _fmode = _O_BINARY;
#endif
    std::printf("This is LumvekSplit version %s.\n", "1.0");
    std::fflush(stdout);
    Split s;
    int i = 1;
    bool usage = false, pointOptions = false;
    const char* report = nullptr;
    PointSplitJob points;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != 0; i++) {
        long long v = 0;
        const std::string opt = argv[i];
        const int took = parsePointOption(argc, argv, i, "--neighbours", &points.points);
        if (took < 0) return 1;
        if (took > 0) {
            pointOptions = true;
            i += took - 1;
            continue;
        }
        if (i + 1 >= argc) {
            usage = true;
            break;
        }
        if (opt == "-r")
            report = argv[i + 1];
        else if (opt == "-k" && parseCount(argv[i + 1], 1, kMostChunks, &v))
            s.chunks = (int)v;
        else if (opt == "-n" && parseCount(argv[i + 1], 1, INT_MAX, &v))
            s.perChunk = v;
        else if (opt == "-M" && parseCount(argv[i + 1], 16, (long long)1 << 40, &v))
            s.memory = v << 20;
        else if (opt == "--halo" && parseDecimalFloat(argv[i + 1], &points.haloText) && points.haloText > 0)
            pointOptions = true;
        else
            usage = true;
        i++;
    }
    // Point files: told so by a point option, or named so and not PLY files
    // (a mesh is one PLY file, whatever its name).
    bool laz = false;
    for (int j = i; j + 1 < argc; j++) {
        const PointFormat f = pointFormatOfName(argv[j], &laz);
        if ((laz || (f != POINTS_BY_NAME && f != POINTS_PLY)) && !startsLikePly(argv[j])) pointOptions = true;
    }
    if (usage || argc - i < 2 || (argc - i > 2 && !pointOptions)) {
        std::fprintf(stderr,
                     "Usage: %s [-k CHUNKS] [-n VERTICES_PER_CHUNK] [-M MEMORY_MIB] [-r FILE] in.ply outdir\n"
                     "       %s [-k CHUNKS] [-n POINTS_PER_CHUNK] [-r FILE] [point options] points... outdir\n"
                     "  -k: chunks, 1 to 65535 (default: enough for the per-chunk budget)\n"
                     "  -n: vertices (points) a chunk (default 4000000)\n"
                     "  -M: memory in MiB besides 1 or 2 bytes a vertex, at least 16 (default 2048, or what the\n"
                     "      address-space limit and half the physical memory leave)\n"
                     "  -r: write each chunk's name on a line of FILE as soon as the chunk is complete\n"
                     "Point files (LAS, PLY, XYZ/TXT/CSV, PTS) are split when named so, when several are given or\n"
                     "when a point option says so:\n"
                     "  --from las|ply|xyz|txt|csv|pts, --columns x,y,z,..., --intensity, --normals keep|estimate,\n"
                     "  --orient auto|up|sensor X,Y,Z, --neighbours N: as LumvekPoints takes them (its -k)\n"
                     "  --halo WIDTH: how far around its cell a chunk takes other chunks' points (default: from\n"
                     "      the points' spacing)\n",
                     argv[0], argv[0]);
        return 1;
    }
    if (pointOptions) {
        for (int j = i; j + 1 < argc; j++) points.inputs.push_back(argv[j]);
        points.outDir = argv[argc - 1];
        while (points.outDir.size() > 1 && std::strchr(kFolderSeparators, points.outDir.back())) points.outDir.pop_back();
        points.chunks = s.chunks;
        points.perChunk = s.perChunk;
        points.halo = points.haloText;
        points.reportPath = report;
        for (const char* in : points.inputs)
            if (report && sameFile(report, in)) {
                std::fprintf(stderr, "The output %s is the input file; nothing written.\n", report);
                return 1;
            }
        if (!makeFolders(points.outDir)) {
            std::fprintf(stderr, "Couldn't make the folder %s\n", points.outDir.c_str());
            return 1;
        }
        if (splitPoints(points)) return 0;
        std::fprintf(stderr, "Couldn't split %s%s; no chunks written.\n", points.inputs[0], points.inputs.size() > 1 ? " and the other inputs" : "");
        return 1;
    }
    s.inPath = argv[i];
    s.outDir = argv[i + 1];
    while (s.outDir.size() > 1 && std::strchr(kFolderSeparators, s.outDir.back())) s.outDir.pop_back();
    if (report && sameFile(report, s.inPath)) {
        std::fprintf(stderr, "The output %s is the input file; nothing written.\n", report);
        return 1;
    }
    if (report && !(s.report = std::fopen(report, "w"))) {
        std::fprintf(stderr, "Couldn't open %s for writing. (%s)\n", report, systemReason(errno));
        return 1;
    }
    s.reportPath = report;
    const bool split = run(&s);
    if (s.report) std::fclose(s.report);
    if (split) return 0;
    s.spill.close();
    for (const std::string& path : s.written) std::remove(path.c_str());
    std::fprintf(stderr, "Couldn't split %s; no chunks written.\n", s.inPath);
    return 1;
}
