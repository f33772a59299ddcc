/*
 * Joins hierarchy files into one by copying their tree fragments one after another, byte for byte,
 * behind at most one comment fragment. lumvekJoin goes over the inputs twice: checkJoinInput first
 * validates and counts them, and only when all have passed is the output opened and filled. Both
 * passes use walkFragments, which steps from header to header and hands the fragments to a
 * visitor; the visitor's context, a JoinInput or a Copy, carries the results back. Once opened,
 * the output ends in either discardOutputFile or commitOutputFile.
 */
#include "join/join_files.h"

#include "encoding/format.h"
#include "model/fragment_check.h"
#include "platform/output_file.h"
#include "platform/platform.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Fragments are copied through one buffer of this size, so a join of any
// size needs a few MiB.
const size_t kCopyBlock = 4 << 20;

struct Fragment {
    int64_t offset;
    FragmentHeader header;
};

// The context is untyped: countFragment casts it to JoinInput and copyTreeFragment to Copy, so
// visitor and context must be passed as a matching pair.
typedef bool (*FragmentVisitor)(const Fragment& fragment, void* context);

// Reads each fragment header in turn and checks it, as the viewer's open
// does. Stops at the first bad one, its offset in *at, or when visit returns
// false (the visitor keeps its own failure). CHECK_CANNOT_OPEN: a read failed.
FileCheck walkFragments(FileHandle file, int64_t size, FragmentVisitor visit, void* context, int64_t* at) {
    int64_t offset = 0;
    while (offset < size) {
        const uint64_t remaining = (uint64_t)(size - offset);
        uint8_t header[LV_TREE_HEADER_SIZE];
        *at = offset;
        // When less than a header is left, nothing is read, and checkFragmentHeader gets the
        // remaining byte count to judge by.
        if (remaining >= LV_TREE_HEADER_SIZE && !readFileAt(file, offset, header, sizeof header))
            return CHECK_CANNOT_OPEN;
        Fragment f;
        f.offset = offset;
        const FileCheck check = checkFragmentHeader(header, remaining, &f.header);
        if (check != CHECK_OK) return check;
        // A stop by the visitor also comes back as CHECK_OK, so a caller whose visitor can fail
        // must look at the context as well.
        if (!visit(f, context)) return CHECK_OK;
        // Fragments lie end to end, so the length in one header gives the place of the next.
        offset += f.header.length;
    }
    return CHECK_OK;
}

// Adds one fragment to the totals of its file. Only the file's first comment is noted, a negative
// commentAt meaning none so far; later ones are passed over. Returning true throughout makes the
// walk check the whole file.
bool countFragment(const Fragment& f, void* context) {
    JoinInput* in = (JoinInput*)context;
    if (f.header.comment) {
        if (in->commentAt < 0) {
            in->commentAt = f.offset;
            in->commentLength = f.header.length;
        }
    } else {
        in->treeFragments++;
        in->treeBytes += f.header.length;
        in->points += f.header.pointCount;
    }
    return true;
}

std::string reasonAt(const char* path, FileCheck check, int64_t at) {
    std::string text = std::string(path) + ": " + checkReason(check);
    // Relies on the order of the FileCheck values: from CHECK_NO_HEADER on, the message also gives
    // the byte offset.
    if (check >= CHECK_NO_HEADER) {
        char where[48];
        std::snprintf(where, sizeof where, " at byte %" PRId64, at);
        text += where;
    }
    return text;
}

// Opens path and checks its size; NO_FILE with *error set on failure.
FileHandle openInput(const char* path, int64_t* size, std::string* error) {
    FileHandle file = openFileRead(path, FILE_PROBE);
    if (file == NO_FILE) {
        *error = std::string(path) + ": " + checkReason(CHECK_CANNOT_OPEN);
        return NO_FILE;
    }
    // A size that can't be had becomes -1, so checkFileSize deals with both cases. On success the
    // caller owns the open handle.
    if (!fileSize(file, size)) *size = -1;
    const FileCheck check = checkFileSize(*size);
    if (check != CHECK_OK) {
        closeFile(file);
        *error = std::string(path) + ": " + checkReason(check);
        return NO_FILE;
    }
    return file;
}

// What a copy needs, and how it failed. The two flags are kept apart because a failed read is
// blamed on the input and a failed write on the output.
struct Copy {
    FileHandle in;
    OutputFile* out;
    std::vector<uint8_t>* buffer;
    bool readFailed = false;
    bool writeFailed = false;
};

// Copies length bytes from offset in blocks of at most the buffer's size: 10 MiB goes through the
// 4 MiB buffer as 4, 4 and 2. The buffer must not be empty, or the loop would make no progress.
bool copyRange(Copy* c, int64_t offset, uint64_t length) {
    while (length > 0) {
        // Compared in 64 bits first; length is narrowed to size_t only when it is below the
        // buffer's size, so no bits are lost.
        const size_t n = length < c->buffer->size() ? (size_t)length : c->buffer->size();
        if (!readFileAt(c->in, offset, c->buffer->data(), n)) {
            c->readFailed = true;
            return false;
        }
        if (!writeOutputFile(c->out, c->buffer->data(), n)) {
            c->writeFailed = true;
            return false;
        }
        offset += (int64_t)n;
        length -= n;
    }
    return true;
}

// Comments are skipped with true, which keeps the walk going; lumvekJoin has already written the
// one that is kept.
bool copyTreeFragment(const Fragment& f, void* context) {
    if (f.header.comment) return true;
    return copyRange((Copy*)context, f.offset, f.header.length);
}

int usage(const char* program) {
    std::fprintf(stderr, "Usage: %s [-l LIST] out.lv [in.lv...]\n", program);
    return 1;
}

// Appends the lines of the file at listPath to paths, each line a path as
// it stands (a chunk list too long for a command line). False with *error set.
bool readList(const char* listPath, std::vector<std::string>* paths, std::string* error) {
    // Binary mode, with only '\n' ending a line: a carriage return before it would stay in the
    // path.
    FILE* f = std::fopen(listPath, "rb");
    if (!f) {
        *error = std::string(listPath) + ": couldn't open the list (" + std::strerror(errno) + ")";
        return false;
    }
    std::string line;
    long lineNumber = 0;
    bool ok = true;
    for (int c; ok;) {
        c = std::fgetc(f);
        if (c == EOF && line.empty()) break;
        if (c != EOF && c != '\n') {
            line += (char)c;
            continue;
        }
        lineNumber++;
        if (line.empty()) {
            *error = std::string(listPath) + ": line " + std::to_string(lineNumber) + " of the list is empty";
            ok = false;
        }
        paths->push_back(line);
        line.clear();
        if (c == EOF) break;
    }
    // fgetc returns EOF for a read error too, so only ferror tells a cut-off list from a complete
    // one.
    if (ok && std::ferror(f)) {
        *error = std::string(listPath) + ": couldn't read the list (" + std::strerror(errno) + ")";
        ok = false;
    }
    std::fclose(f);
    return ok;
}

}  // namespace

bool checkJoinInput(const char* path, JoinInput* input, std::string* error) {
    *input = JoinInput();
    FileHandle file = openInput(path, &input->size, error);
    if (file == NO_FILE) return false;
    int64_t at = 0;
    const FileCheck check = walkFragments(file, input->size, countFragment, input, &at);
    closeFile(file);
    // The file did open by now, so CHECK_CANNOT_OPEN can only mean a failed read here and gets its
    // own text.
    if (check != CHECK_OK) {
        *error = check == CHECK_CANNOT_OPEN ? std::string(path) + ": couldn't read it" : reasonAt(path, check, at);
        return false;
    }
    return true;
}

int lumvekJoin(int argc, char** argv) {
    const char* program = argc > 0 ? argv[0] : "LumvekJoin";
    const char* listPath = nullptr;
    int first = 1;
    // A lone "-" is taken as a path, and "--" ends the options so that the output's name may begin
    // with a dash. -l needs a value and is accepted once.
    while (first < argc && argv[first][0] == '-' && argv[first][1] != 0) {
        const std::string opt = argv[first];
        if (opt == "--") {
            first++;
            break;
        }
        if (opt != "-l" || first + 1 >= argc || listPath) return usage(program);
        listPath = argv[first + 1];
        first += 2;
    }
    if (first >= argc) return usage(program);
    const char* outPath = argv[first];
    // Inputs named on the command line come first and the list's lines are appended after them;
    // this is the order of the trees in the output. With "-l list out.lv a.lv", first ends at 3
    // and a.lv precedes the list's paths.
    std::vector<std::string> paths(argv + first + 1, argv + argc);
    if (listPath) {
        if (sameFile(listPath, outPath)) {
            std::fprintf(stderr, "The output %s is the list %s; nothing written.\n", outPath, listPath);
            return 1;
        }
        std::string error;
        if (!readList(listPath, &paths, &error)) {
            std::fprintf(stderr, "%s\nNothing written.\n", error.c_str());
            return 1;
        }
    }
    if (paths.empty()) return usage(program);
    const int inputs = (int)paths.size();

    // Every input first: a bad one is named before anything is written.
    std::vector<JoinInput> found((size_t)inputs);
    int commentInput = -1;
    uint64_t trees = 0, points = 0, bytes = 0;
    for (int i = 0; i < inputs; i++) {
        const char* path = paths[(size_t)i].c_str();
        // The output replaces its target by a rename: never an input.
        if (sameFile(path, outPath)) {
            std::fprintf(stderr, "The output %s is the input file %s; nothing written.\n", outPath, path);
            return 1;
        }
        std::string error;
        if (!checkJoinInput(path, &found[(size_t)i], &error)) {
            std::fprintf(stderr, "%s\nNothing written.\n", error.c_str());
            return 1;
        }
        // The first input holding a comment supplies the one for the whole output, whatever its
        // place among the inputs.
        if (commentInput < 0 && found[(size_t)i].commentAt >= 0) commentInput = i;
        trees += found[(size_t)i].treeFragments;
        points += found[(size_t)i].points;
        bytes += found[(size_t)i].treeBytes;
    }
    // Every fragment a file starts needs the room of a tree header, so a
    // short comment with no tree after it is padded with zero bytes (where
    // its text ends anyway) to that size.
    uint64_t commentLength = 0;
    if (commentInput >= 0) {
        commentLength = found[(size_t)commentInput].commentLength;
        if (trees == 0 && commentLength < LV_TREE_HEADER_SIZE) commentLength = LV_TREE_HEADER_SIZE;
        bytes += commentLength;
    }

    OutputFile* out = openOutputFile(outPath);
    if (!out) {
        std::fprintf(stderr, "Couldn't open %s for writing. (%s)\n", outPath, systemReason(errno));
        return 1;
    }
    std::vector<uint8_t> buffer(kCopyBlock);
    std::string failure;
    if (commentInput >= 0) {
        const char* path = paths[(size_t)commentInput].c_str();
        int64_t size = 0;
        // If the input can't be opened now, openInput fills failure, which also keeps the tree
        // loop below from starting.
        Copy c = {openInput(path, &size, &failure), out, &buffer};
        if (c.in != NO_FILE) {
            const JoinInput& in = found[(size_t)commentInput];
            // The lengths differ only when the comment has to be padded; otherwise it is copied
            // unchanged.
            if (commentLength == in.commentLength) {
                if (!copyRange(&c, in.commentAt, in.commentLength) && c.readFailed) failure = std::string(path) + ": couldn't read it";
            } else {
                // The comment fits at the front of this block, since padding is chosen only for
                // one shorter than a tree header; the rest stays zero.
                uint8_t padded[LV_TREE_HEADER_SIZE] = {};
                if (!readFileAt(c.in, in.commentAt, padded, (size_t)in.commentLength)) {
                    failure = std::string(path) + ": couldn't read it";
                } else {
                    // The length stored in the fragment must cover the padding too, because a
                    // reader finds the next fragment by it.
                    writeU32BE(padded + LV_LENGTH_OFFSET, (uint32_t)commentLength);
                    writeOutputFile(out, padded, sizeof padded);
                }
            }
            closeFile(c.in);
        }
    }
    for (int i = 0; failure.empty() && i < inputs; i++) {
        const char* path = paths[(size_t)i].c_str();
        int64_t size = 0;
        Copy c = {openInput(path, &size, &failure), out, &buffer};
        if (c.in == NO_FILE) break;
        int64_t at = 0;
        const FileCheck check = walkFragments(c.in, size, copyTreeFragment, &c, &at);
        closeFile(c.in);
        // A failed write leaves failure empty, so control passes to commitOutputFile below, whose
        // result decides what is reported.
        if (c.writeFailed) break;
        // Checked a moment ago: a file that fails now was changed meanwhile.
        if (c.readFailed || check != CHECK_OK || size != found[(size_t)i].size)
            failure = std::string(path) + ": changed or unreadable while being joined";
    }
    if (!failure.empty()) {
        discardOutputFile(out);
        std::fprintf(stderr, "%s\nNothing written.\n", failure.c_str());
        return 1;
    }
    if (!commitOutputFile(out)) {
        std::fprintf(stderr, "Couldn't write %s. (%s)\n", outPath, systemReason(errno));
        return 1;
    }
    // The totals come from the first pass over the headers; bytes also includes the comment at its
    // padded length.
    std::printf("Joined %d files into %s: %" PRIu64 " tree fragments, %" PRIu64 " points, %" PRIu64 " bytes.\n",
                inputs, outPath, trees, points, bytes);
    return 0;
}
