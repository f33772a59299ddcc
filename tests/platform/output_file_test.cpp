#include "platform/output_file.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Folder {
    std::string path;
    Folder() {
        char tmpl[] = "/tmp/lumvek_out_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~Folder() {
        std::string cmd = "rm -rf '" + path + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cleanup";
    }
    int entries() const {
        int n = 0;
        DIR* d = opendir(path.c_str());
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.' || (e->d_name[1] && e->d_name[1] != '.');
        closedir(d);
        return n;
    }
    std::string read(const std::string& name) const {
        std::ifstream f(path + "/" + name, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};

TEST(OutputFile, AppearsOnlyWhenCommitted) {
    Folder dir;
    std::string target = dir.path + "/out.lv";
    {
        std::ofstream old(target);
        old << "old";
    }
    OutputFile* f = openOutputFile(target.c_str());
    ASSERT_TRUE(f);
    ASSERT_TRUE(writeOutputFile(f, "new bytes", 9));
    EXPECT_EQ(dir.read("out.lv"), "old");
    ASSERT_TRUE(commitOutputFile(f));
    EXPECT_EQ(dir.read("out.lv"), "new bytes");
    EXPECT_EQ(dir.entries(), 1);

    OutputFile* g = openOutputFile(target.c_str());
    ASSERT_TRUE(g);
    writeOutputFile(g, "partial", 7);
    discardOutputFile(g);
    EXPECT_EQ(dir.read("out.lv"), "new bytes");
    EXPECT_EQ(dir.entries(), 1);

    EXPECT_EQ(openOutputFile((dir.path + "/no/such/folder/x.lv").c_str()), nullptr);
    EXPECT_EQ(openOutputFile(dir.path.c_str()), nullptr);
}

TEST(OutputFile, AKilledWriterLeavesNothing) {
    Folder dir;
    std::string target = dir.path + "/out.lv";
    pid_t pid = fork();
    if (pid == 0) {
        OutputFile* f = openOutputFile(target.c_str());
        if (f) writeOutputFile(f, "half a file", 11);
        raise(SIGKILL);
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(dir.entries(), 0);
}

}  // namespace
