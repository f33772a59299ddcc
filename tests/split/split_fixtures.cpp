/*
 * Runs the split and chunk programs through runProgram and turns their results into data a test
 * can compare. splitAndBuild chains the two: it splits a mesh into a folder, takes the chunk names
 * from chunks.txt there, and builds one .lv file per name. prepareMesh goes straight to the mesh
 * stages instead, in the order read, normals, merge, splat sizes, and copies the outcome out of
 * the mesh.
 */
#include "tests/split/split_fixtures.h"

#include <gtest/gtest.h>

#include <sstream>

#include "make/mesh_prep.h"
#include "make/ply_reader.h"
#include "make/worker_pool.h"
#include "split/chunk_build.h"
#include "split/mesh_split.h"

namespace {
int splitEntry(int argc, char** argv) { return lumvekSplit(argc, argv); }
int chunkEntry(int argc, char** argv) { return lumvekChunk(argc, argv); }
}  // namespace

RunResult runSplit(const std::vector<std::string>& args) { return runProgram(splitEntry, "LumvekSplit", args); }
RunResult runChunk(const std::vector<std::string>& args) { return runProgram(chunkEntry, "LumvekChunk", args); }

PreparedMesh prepareMesh(const std::string& ply, int threads, float threshold) {
    PreparedMesh r;
    PlyMesh mesh;
    PlyVertexMarks marks;
    marks.name = "lumvek_halo";
    WorkerPool pool(threads);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // marks.name must be set before this call, since it picks the vertex property to collect.
    bool ok = readPly(ply.c_str(), &mesh, &pool, &marks);
    if (ok) {
        computeNormals(mesh.vertexCount, mesh.vertices, mesh.triangleCount, mesh.triangles, &pool);
        ok = mergeVertices(mesh.vertexCount, mesh.vertices, mesh.triangleCount, mesh.triangles, mesh.hasColors,
                           threshold, &pool, marks.values);
        // Splat sizes are measured on what merging left, so this follows mergeVertices. It also
        // runs when merging failed; ok then drops the result below.
        computeSplatSizes(mesh.vertexCount, mesh.vertices, mesh.triangleCount, mesh.triangles, &pool);
    }
    // Both captures end before the early return, because gtest allows one capture of a stream at a
    // time and the next one would abort.
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    if (!ok) return r;
    r.ok = true;
    r.vertices.assign(mesh.vertices, mesh.vertices + mesh.vertexCount);
    r.triangles.assign(mesh.triangles, mesh.triangles + mesh.triangleCount);
    if (marks.values) r.halo.assign(marks.values, marks.values + mesh.vertexCount);
    r.comments = mesh.comments;
    r.colors = mesh.hasColors;
    return r;
}

std::vector<std::string> listedChunks(const std::string& dir) {
    std::vector<std::string> names;
    std::istringstream in(readFile(dir + "/chunks.txt"));
    for (std::string line; std::getline(in, line);) names.push_back(line);
    return names;
}

bool splitAndBuild(const std::string& ply, const std::string& dir, const std::vector<std::string>& splitArgs,
                   const std::vector<std::string>& chunkArgs, std::vector<std::string>* lvFiles) {
    std::vector<std::string> args = splitArgs;
    args.push_back(ply);
    args.push_back(dir);
    const RunResult s = runSplit(args);
    EXPECT_EQ(s.status, 0) << s.err;
    // The function returns a value, so gtest's ASSERT macros can't be used; EXPECT records the
    // failure and this line stops.
    if (s.status != 0) return false;
    lvFiles->clear();
    for (const std::string& name : listedChunks(dir)) {
        std::vector<std::string> a = chunkArgs;
        // Cuts the four characters of ".ply": "chunk-0000.ply" becomes "chunk-0000.lv" in the same
        // folder.
        const std::string lv = dir + "/" + name.substr(0, name.size() - 4) + ".lv";
        a.push_back(dir + "/" + name);
        a.push_back(lv);
        const RunResult c = runChunk(a);
        EXPECT_EQ(c.status, 0) << name << ": " << c.err;
        if (c.status != 0) return false;
        lvFiles->push_back(lv);
    }
    return true;
}
