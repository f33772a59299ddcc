// Reading LAZ: the compression VLR, the chunk table, and the chunks decoded
// on all threads a batch at a time, handed on in file order.
#include "points/laz_reader.h"

#include <cstring>
#include <memory>

#include "make/worker_pool.h"
#include "platform/file_system.h"
#include "platform/thread_count.h"
#include "points/las_records.h"

namespace {

// Even a point that repeats the one before costs the coder over 1/1500 of
// a byte (its models never give a symbol all the range); a chunk said to
// hold more points than this is damaged, and would have the reader make
// room for points that aren't there.
const uint64_t kMostPointsAByte = 2048;

// Sets the reason and returns false, so a caller can fail in a single return statement. The
// pointer is written without a check and must not be null.
bool failWhy(std::string* why, const std::string& text) {
    *why = text;
    return false;
}

}  // namespace

const char* lazItemName(uint16_t type) {
    switch (type) {
        case LAZ_ITEM_BYTE: return "BYTE";
        case 1: return "SHORT";
        case 2: return "INT";
        case 3: return "LONG";
        case 4: return "FLOAT";
        case 5: return "DOUBLE";
        case LAZ_ITEM_POINT10: return "POINT10";
        case LAZ_ITEM_GPSTIME11: return "GPSTIME11";
        case LAZ_ITEM_RGB12: return "RGB12";
        case LAZ_ITEM_WAVEPACKET13: return "WAVEPACKET13";
        case LAZ_ITEM_POINT14: return "POINT14";
        case LAZ_ITEM_RGB14: return "RGB14";
        case LAZ_ITEM_RGBNIR14: return "RGBNIR14";
        case LAZ_ITEM_WAVEPACKET14: return "WAVEPACKET14";
        case LAZ_ITEM_BYTE14: return "BYTE14";
        default: return "unknown";
    }
}

// The sum fits 32 bits for any parsed description: at most 65535 items of at most 65535 bytes make
// 4294836225, just below 2^32.
uint32_t LazInfo::recordBytes() const {
    uint32_t n = 0;
    for (const LazItem& item : items) n += item.size;
    return n;
}

// Reads 34 fixed bytes, then 6 bytes an item. The result is built in a local and copied to *info
// only once every check has passed, so a failure leaves *info as it was.
bool parseLazInfo(const uint8_t* d, size_t size, LazInfo* info, std::string* why) {
    if (size < 34) return failWhy(why, "its LAZ description is cut short");
    LazInfo r;
    r.compressor = loadLe16(d);
    r.coder = loadLe16(d + 2);
    r.versionMajor = d[4];
    r.versionMinor = d[5];
    r.revision = loadLe16(d + 6);
    r.options = loadLe32(d + 8);
    r.chunkSize = loadLe32(d + 12);
    r.specialEvlrCount = (int64_t)loadLe64(d + 16);
    r.specialEvlrOffset = (int64_t)loadLe64(d + 24);
    const uint32_t count = loadLe16(d + 32);
    // The item count comes from the data, so the length is checked again before the loop reads by
    // it: 3 items need 34 + 18 = 52 bytes. Bytes past the items are ignored.
    if (size < 34 + 6 * (size_t)count) return failWhy(why, "its LAZ description is cut short");
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t* p = d + 34 + 6 * i;
        LazItem item;
        item.type = loadLe16(p);
        item.size = loadLe16(p + 2);
        item.version = loadLe16(p + 4);
        r.items.push_back(item);
    }
    if (r.compressor < LAZ_POINTWISE || r.compressor > LAZ_LAYERED_CHUNKED)
        return failWhy(why, "its LAZ compressor " + std::to_string(r.compressor) + " is not known (1 to 3 are)");
    if (r.coder != 0) return failWhy(why, "its LAZ coder " + std::to_string(r.coder) + " is not known (0 is)");
    // decodeLazChunkTable divides by the chunk size, so 0 must stop here. A pointwise stream has
    // no chunk table and may leave it 0.
    if (r.compressor != LAZ_POINTWISE && r.chunkSize == 0) return failWhy(why, "its LAZ chunk size is 0");
    *info = r;
    return true;
}

// Turns the table's differences into absolute chunks that lie back to back from firstOffset, none
// reaching past end. firstOffset must not exceed end. On failure *chunks may hold the entries
// accepted so far.
bool decodeLazChunkTable(const uint8_t* data, size_t size, uint32_t count, uint32_t chunkSize, uint64_t firstOffset,
                         uint64_t total, uint64_t end, std::vector<LazChunk>* chunks, std::string* why) {
    chunks->clear();
    const bool variable = chunkSize == kLazVariableChunks;
    if (!variable) {
        // Division rounded up: 120000 points in chunks of 50000 give 2 and a remainder, so 3
        // chunks. Testing the remainder avoids adding chunkSize - 1 to total, which could
        // overflow.
        const uint64_t needed = total / chunkSize + (total % chunkSize != 0);
        if (count != needed)
            return failWhy(why, "its chunk table lists " + std::to_string(count) + " chunks where " +
                                    std::to_string(total) + " points in chunks of " + std::to_string(chunkSize) +
                                    " take " + std::to_string(needed));
    }
    if (count == 0) return true;
    // Each entry is coded as its difference from the one before: point
    // counts in context 0, byte counts in context 1.
    LazDecoder d;
    d.start(data, data + size);
    LazIntegerCoder coder;
    coder.setup(32, 2);
    chunks->reserve(count);
    int32_t lastPoints = 0, lastBytes = 0;
    uint64_t offset = firstOffset, points = 0;
    for (uint32_t i = 0; i < count; i++) {
        LazChunk c;
        if (variable) {
            lastPoints = coder.decode(d, lastPoints, 0);
            c.points = (uint32_t)lastPoints;
        } else {
            // Fixed chunks store no point counts: all but the last are full and the last takes the
            // rest, 120000 - 50000 * 2 = 20000. The cast keeps the product in 64 bits.
            c.points = i + 1 < count ? chunkSize : total - (uint64_t)chunkSize * (count - 1);
        }
        lastBytes = coder.decode(d, lastBytes, 1);
        // Tested before the decoded values are used, since a decoder that ran out of bytes still
        // returns numbers.
        if (d.damaged) return failWhy(why, "its chunk table is cut short");
        c.offset = offset;
        c.bytes = (uint32_t)lastBytes;
        const std::string which = "chunk " + std::to_string(i + 1) + " of " + std::to_string(count);
        // The signed test catches zero and negative sizes, which would look huge as unsigned.
        // Comparing with end - offset can't wrap, because every chunk accepted so far ended at or
        // before end.
        if (lastBytes <= 0 || c.bytes > end - offset)
            return failWhy(why, "its chunk table puts " + which + " outside the file's points");
        // A chunk of 10 bytes may claim up to 20480 points. total - points can't wrap either, as
        // each accepted count was at most what remained.
        if (c.points == 0 || c.points > kMostPointsAByte * c.bytes || c.points > total - points)
            return failWhy(why, "its chunk table gives " + which + " " + std::to_string(c.points) +
                                    " points, more than the file holds");
        offset += c.bytes;
        points += c.points;
        chunks->push_back(c);
    }
    // Fixed chunks add up by construction. Variable ones can still fall short of the total here;
    // too many points were already refused in the loop.
    if (points != total)
        return failWhy(why, "its chunk table counts " + std::to_string(points) + " points, the header " +
                                std::to_string(total));
    return true;
}

// Works from the outside in: the compression VLR gives the items and the compressor, and the
// compressor decides how the chunks are found. No point is decoded here. On failure *layout may be
// partly filled.
bool readLazLayout(std::FILE* file, const char* path, const LasHeader& header, LazLayout* layout, std::string* error) {
    int64_t fileSize = -1;
    // The size stays -1 when the seek fails, so the next test covers a failed seek and a failed
    // tell alike.
    if (std::fseek(file, 0, SEEK_END) == 0) fileSize = tellFile(file);
    if (fileSize < 0) return failRead(error, "%s: couldn't read it.", path);
    const uint64_t size = (uint64_t)fileSize;

    // The compression VLR among the VLRs between the header and the points.
    if (header.pointOffset > size) return failRead(error, "%s: the file ends before its points start.", path);
    std::vector<uint8_t> vlrs(header.pointOffset - header.headerSize);
    if (!readFileAt(file, header.headerSize, vlrs.data(), vlrs.size()))
        return failRead(error, "%s: the file ends before its points start.", path);
    LazInfo& info = layout->info;
    bool found = false;
    std::string why;
    // A VLR is a 54-byte header, with the user at byte 2, the record number at 18 and the body's
    // length at 20, followed by its body. The walk ends at the header's count or when no whole
    // header is left.
    for (size_t at = 0, n = 0; n < header.vlrCount && at + 54 <= vlrs.size(); n++) {
        const uint8_t* v = vlrs.data() + at;
        const size_t length = loadLe16(v + 20);
        // A body that would run into the points ends the search, and the file is then reported as
        // having no description.
        if (at + 54 + length > vlrs.size()) break;
        // The user field is 16 bytes and need not end in a zero, so the comparison is bounded to
        // the field.
        if (std::strncmp((const char*)v + 2, kLazVlrUser, 16) == 0 && loadLe16(v + 18) == kLazVlrRecord) {
            if (!parseLazInfo(v + 54, length, &info, &why)) return failRead(error, "%s: %s.", path, why.c_str());
            found = true;
            break;
        }
        at += 54 + length;
    }
    if (!found) return failRead(error, "%s: it is marked compressed (LAZ) but has no LAZ description.", path);
    const uint32_t recordBytes = info.recordBytes();
    // Chunks are decoded with the items' record size, while readLazPoints builds its sink from the
    // header. If the two differed, records would be read at the wrong places.
    if (recordBytes != header.recordLength)
        return failRead(error, "%s: its LAZ items make records of %u bytes, the header says %u.", path, recordBytes,
                        (unsigned)header.recordLength);

    // Where the chunks lie.
    std::vector<LazChunk>& chunks = layout->chunks;
    chunks.clear();
    if (info.compressor == LAZ_POINTWISE) {
        // One stream up to the extended VLRs or the end of the file.
        uint64_t end = size;
        // The extended VLRs bound the stream only when they lie after the points' start and inside
        // the file; otherwise it runs to the end of the file. So end is never below pointOffset.
        if (header.evlrOffset > header.pointOffset && header.evlrOffset < end) end = header.evlrOffset;
        if (header.count > 0) {
            const uint64_t bytes = end - header.pointOffset;
            // The extra 1 stands for the first record, which the decoder hands out on its own
            // before the rest: 1000 bytes allow 2048001 points.
            if (header.count > kMostPointsAByte * bytes + 1)
                return failRead(error, "%s: the file ends before the %llu points its header counts.", path,
                                (unsigned long long)header.count);
            // The whole stream becomes a single chunk. With no points the list stays empty, and
            // decodeLazChunks then returns at once.
            chunks.push_back(LazChunk{header.pointOffset, bytes, header.count});
        }
    } else {
        uint8_t word[8];
        if (!readFileAt(file, header.pointOffset, word, 8))
            return failRead(error, "%s: the file ends before its points start.", path);
        // The 8 bytes at the points' start hold the position of the chunk table, so the first
        // chunk begins 8 bytes later.
        int64_t tableAt = (int64_t)loadLe64(word);
        // A writer that couldn't seek back put the table's place at the end.
        if (tableAt == -1) {
            if (size < 8 || !readFileAt(file, fileSize - 8, word, 8)) return failRead(error, "%s: couldn't read it.", path);
            tableAt = (int64_t)loadLe64(word);
        }
        const uint64_t first = (uint64_t)header.pointOffset + 8;
        // The signed comparison comes first, so that a negative position is refused before the
        // cast makes it huge. size - 8 can't wrap, since 8 bytes were just read from the file.
        if (tableAt < (int64_t)first || (uint64_t)tableAt > size - 8)
            return failRead(error, "%s: its chunk table at byte %lld lies outside the file (%llu bytes).", path,
                            (long long)tableAt, (unsigned long long)size);
        if (!readFileAt(file, tableAt, word, 8)) return failRead(error, "%s: couldn't read it.", path);
        const uint32_t version = loadLe32(word), count = loadLe32(word + 4);
        if (version != 0) return failRead(error, "%s: its chunk table's version %u is not known (0 is).", path, version);
        // Every chunk takes a byte at least, every entry fewer than 12.
        if (count > (uint64_t)tableAt - first)
            return failRead(error, "%s: its chunk table lists %u chunks, more than the file holds.", path, count);
        const uint64_t rest = size - (uint64_t)tableAt - 8;
        // An upper bound on what the entries take, 52 bytes for 3 chunks. The read is cut to what
        // the file has left, and a table that turns out too short is found while decoding.
        const uint64_t want = 16 + 12 * (uint64_t)count;
        std::vector<uint8_t> table((size_t)(rest < want ? rest : want));
        if (!readFileAt(file, tableAt + 8, table.data(), table.size())) return failRead(error, "%s: couldn't read it.", path);
        // The table's own position is passed as the end, so no chunk may overlap the table.
        if (!decodeLazChunkTable(table.data(), table.size(), count, info.chunkSize, first, header.count, (uint64_t)tableAt,
                                 &chunks, &why))
            return failRead(error, "%s: %s.", path, why.c_str());
    }
    return true;
}

// Calls take on the calling thread only, in file order. The buffers are reused, so the pointer
// take gets is good only during the call. When this returns false, take may already have had
// earlier records.
bool decodeLazChunks(std::FILE* file, const char* path, const LazLayout& layout, int threads, const LazRecordsTake& take,
                     std::string* error) {
    const LazInfo& info = layout.info;
    const std::vector<LazChunk>& chunks = layout.chunks;
    if (chunks.empty()) return true;
    const uint32_t recordBytes = info.recordBytes();
    const bool layered = info.compressor == LAZ_LAYERED_CHUNKED;
    std::string why;
    if (info.compressor == LAZ_POINTWISE) {
        // One stream, decoded in pieces on this thread so that only a
        // piece's records are held; it may have other bytes after it.
        const LazChunk& c = chunks[0];
        std::vector<uint8_t> stream((size_t)c.bytes);
        if (!readFileAt(file, (int64_t)c.offset, stream.data(), stream.size()))
            return failRead(error, "%s: couldn't read it.", path);
        LazChunkDecoder decoder;
        if (!decoder.setup(info, &why)) return failRead(error, "%s: %s.", path, why.c_str());
        const uint64_t piece = 65536;
        std::vector<uint8_t> records((size_t)((c.points < piece ? c.points : piece) * recordBytes));
        // Starting yields the first record by itself, so the count below begins at 1. 100000
        // points are handed on as 1, 65536 and 34463.
        if (!decoder.start(stream.data(), stream.size(), records.data(), &why))
            return failRead(error, "%s: its points: %s.", path, why.c_str());
        take(records.data(), 1);
        for (uint64_t done = 1; done < c.points;) {
            const uint64_t n = c.points - done < piece ? c.points - done : piece;
            // Goes on from where the last piece stopped and overwrites the same buffer. Damage is
            // tested before take sees the piece.
            decoder.more(records.data(), n);
            if (decoder.damaged())
                return failRead(error, "%s: its points from %llu: the stream is cut short or damaged.", path,
                                (unsigned long long)done + 1);
            take(records.data(), n);
            done += n;
        }
        if (!decoder.end(false, &why)) return failRead(error, "%s: its points: %s.", path, why.c_str());
        return true;
    }

    // Batches of twice as many chunks as threads: every thread stays busy
    // while only a batch's records are held.
    if (threads <= 0) threads = threadCountFromEnvironment();
    WorkerPool pool(threads);
    // 8 threads and 100 chunks give batches of 16. The batch is never larger than the chunk list,
    // so no decoder is made that would stay idle.
    const size_t batch = chunks.size() < (size_t)threads * 2 ? chunks.size() : (size_t)threads * 2;
    // One decoder a chunk of the batch, reused from batch to batch.
    std::vector<std::unique_ptr<LazChunkDecoder>> decoders;
    std::vector<std::unique_ptr<LazLayeredDecoder>> layeredDecoders;
    for (size_t i = 0; i < batch; i++) {
        // Only the list for the compressor in use is filled; the other stays empty. All setup
        // happens here, before any task runs, so an unsupported item fails before a chunk is read.
        const bool set = layered ? (layeredDecoders.emplace_back(new LazLayeredDecoder),
                                    layeredDecoders.back()->setup(info.items.data(), info.items.size(), &why))
                                 : (decoders.emplace_back(new LazChunkDecoder), decoders.back()->setup(info, &why));
        if (!set) return failRead(error, "%s: %s.", path, why.c_str());
    }
    std::vector<std::vector<uint8_t>> records(batch);
    std::vector<std::string> whys(batch);
    // Chars rather than bools: vector<bool> packs its flags into shared words, and tasks setting
    // neighbouring flags would race.
    std::vector<char> ok(batch);
    std::vector<uint8_t> packed;
    const size_t total = chunks.size();
    for (size_t first = 0; first < total; first += batch) {
        const size_t n = total - first < batch ? total - first : batch;
        const uint64_t base = chunks[first].offset;
        // The chunks are contiguous, so one read from the first one's offset to the last one's end
        // covers the batch.
        const uint64_t span = chunks[first + n - 1].offset + chunks[first + n - 1].bytes - base;
        packed.resize((size_t)span);
        if (!readFileAt(file, (int64_t)base, packed.data(), packed.size()))
            return failRead(error, "%s: the file ends in chunk %zu of %zu.", path, first + 1, total);
        // Task t touches only slot t of the decoders, records, flags and reasons, and shares the
        // packed bytes read-only, so no locks are needed. All tasks must be done before the loop
        // below reads the slots.
        runTasks(&pool, (int)n, [&](int t) {
            const LazChunk& c = chunks[first + t];
            std::vector<uint8_t>& out = records[t];
            // Buffers only grow, so after a shorter chunk the tail holds old records; the chunk's
            // own point count tells take where to stop.
            if (out.size() < c.points * recordBytes) out.resize((size_t)(c.points * recordBytes));
            const uint8_t* bytes = packed.data() + (c.offset - base);
            ok[t] = layered ? layeredDecoders[t]->decode(bytes, (size_t)c.bytes, c.points, out.data(), &whys[t])
                            : decoders[t]->decode(bytes, (size_t)c.bytes, c.points, out.data(), &whys[t]);
        });
        // Going through the batch in order names the earliest damaged chunk, whichever task failed
        // first, and hands on the chunks before it.
        for (size_t t = 0; t < n; t++) {
            if (!ok[t]) return failRead(error, "%s: chunk %zu of %zu: %s.", path, first + t + 1, total, whys[t].c_str());
            take(records[t].data(), chunks[first + t].points);
        }
    }
    return true;
}

bool readLazRecords(std::FILE* file, const char* path, const LasHeader& header, int threads, const LazRecordsTake& take,
                    std::string* error) {
    LazLayout layout;
    return readLazLayout(file, path, header, &layout, error) && decodeLazChunks(file, path, layout, threads, take, error);
}

// Reads both kinds of file: uncompressed ones go to readLasPoints, compressed ones through the
// layout and the chunks into a sink, which needs begin, then the records, then finish.
bool readLazPoints(std::FILE* file, const char* path, const PointReadOptions& options, PointCloud* cloud,
                   std::string* error) {
    LasHeader h;
    {
        BlockReader in(file);
        if (!readLasHeader(in, path, &h, error)) return false;
    }
    if (!h.compressed) {
        // Reading the header moved the file's position, and readLasPoints is to start from the
        // beginning.
        if (!seekFile(file, 0)) return failRead(error, "%s: couldn't read it.", path);
        return readLasPoints(file, path, cloud, error, options.threads);
    }
    // The layout is checked before room is made for the points it holds.
    LazLayout layout;
    if (!readLazLayout(file, path, h, &layout, error)) return false;
    LasRecordSink sink(h, cloud);
    if (!sink.begin(error, path)) return false;
    if (!decodeLazChunks(file, path, layout, options.threads,
                         [&](const uint8_t* r, uint64_t n) { sink.add(r, (size_t)n); }, error))
        return false;
    return sink.finish(error, path);
}
