// Converter benchmark: makes a grid mesh (1 and 5 million vertices by
// default, or -n N), writes it in every input variant, converts each in a
// child process and prints the read and write seconds, the input's MB/s
// (of the read, and of the whole conversion), and the peak resident memory
// against the size of the output arrays. The files are read from the page
// cache: they were just written.
//
//   convert_bench [--dir D] [-n vertices]...
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "convert/lumvek_convert.h"
#include "convert/ply_output.h"
#include "platform/output_file.h"
#include "tools/genmesh.h"
#include "tools/mesh_variants.h"

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The process's own high-water mark: unlike getrusage's, it starts afresh at exec.
double peakResidentKiB() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    double kib = 0;
    while (f && std::fgets(line, sizeof line, f))
        if (!std::strncmp(line, "VmHWM:", 6)) kib = std::atof(line + 6);
    if (f) std::fclose(f);
    return kib;
}

bool toOutput(void* context, const void* data, size_t size) {
    return writeOutputFile((OutputFile*)context, data, size);
}

// The conversion of one file, in a process of its own so that its peak
// memory is its own.
int convertHere(const std::string& label, const std::string& in, const std::string& out) {
    struct stat st;
    if (stat(in.c_str(), &st) != 0) return 1;
    {
        MeshFormat format = MeshFormat::Ply;
        meshFormatOfPath(in.c_str(), &format);
        auto start = std::chrono::steady_clock::now();
        Input input;
        std::string error;
        ReadReport report;
        report.name = in.c_str();
        Mesh mesh;
        if (!openInput(&input, in.c_str(), &error) || !readMesh(&input, format, &report, &mesh)) {
            std::fprintf(stderr, "%s: %s%s\n", label.c_str(), error.c_str(), report.error.c_str());
            return 1;
        }
        closeInput(&input);
        double read = seconds(start);
        start = std::chrono::steady_clock::now();
        OutputFile* file = openOutputFile(out.c_str());
        if (!file || !writeSubsetPly(mesh, {toOutput, file}, &error) || !commitOutputFile(file)) return 1;
        double write = seconds(start);
        const double peak = peakResidentKiB();
        const double mb = (double)st.st_size / 1e6;
        const double arrays = (double)mesh.vertexCount * (mesh.colors ? 15 : 12) + (double)mesh.triangleCount * 12;
        std::printf(
            "%-16s %8.1f MB  read %6.3f s %7.0f MB/s  write %6.3f s  whole %7.0f MB/s  peak %6.0f MB "
            "(output arrays %5.0f MB, %.2fx)\n",
            label.c_str(), mb, read, mb / read, write, mb / (read + write), peak / 1024.0, arrays / 1e6,
            peak * 1024.0 / arrays);
        std::fflush(stdout);
        freeMesh(&mesh);
    }
    return 0;
}

void convertOne(const char* self, const std::string& label, const std::string& in, const std::string& out) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        execl(self, self, "--one", label.c_str(), in.c_str(), out.c_str(), (char*)nullptr);
        _exit(1);
    }
    int status;
    waitpid(pid, &status, 0);
}

// The generated file read back as a mesh, to write the variants from.
bool loadMesh(const std::string& path, Mesh* mesh) {
    Input input;
    std::string error;
    ReadReport report;
    report.name = path.c_str();
    bool ok = openInput(&input, path.c_str(), &error) && readMesh(&input, MeshFormat::Ply, &report, mesh);
    closeInput(&input);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = "/tmp";
    std::vector<long long> sizes;
    if (argc == 5 && !std::strcmp(argv[1], "--one")) return convertHere(argv[2], argv[3], argv[4]);
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--dir") && i + 1 < argc)
            dir = argv[++i];
        else if (!std::strcmp(argv[i], "-n") && i + 1 < argc)
            sizes.push_back(std::atoll(argv[++i]));
    }
    if (sizes.empty()) sizes = {1000000, 5000000};
    char self[4096];
    ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
    if (selfLength <= 0) return 1;
    self[selfLength] = 0;
    for (long long n : sizes) {
        const std::string base = dir + "/lumvek_convert_bench_" + std::to_string(n);
        GenMeshOptions o;
        o.vertices = n;
        if (writeGridMesh((base + ".ply").c_str(), o) < 0) {
            std::fprintf(stderr, "Couldn't write %s.ply\n", base.c_str());
            return 1;
        }
        Mesh mesh;
        if (!loadMesh(base + ".ply", &mesh)) return 1;
        std::printf("%lld vertices asked, %zu vertices and %zu triangles made:\n", n, mesh.vertexCount,
                    mesh.triangleCount);
        std::vector<std::string> made = {base + ".ply"};
        for (MeshVariant v : kMeshVariants) {
            made.push_back(base + "." + meshVariantSuffix(v));
            if (!writeMeshVariant(made.back().c_str(), mesh, v)) return 1;
        }
        freeMesh(&mesh);
        convertOne(self, "subset.ply", made[0], base + ".out.ply");
        for (size_t i = 1; i < made.size(); i++) {
            convertOne(self, meshVariantSuffix(kMeshVariants[i - 1]), made[i], base + ".out.ply");
        }
        for (const std::string& f : made) unlink(f.c_str());
        unlink((base + ".out.ply").c_str());
    }
    return 0;
}
