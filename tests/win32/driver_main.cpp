// The test driver of LumvekWin32, run under Wine or Windows beside the
// viewer and the probe DLL:
//   LumvekWin32Tests path\to\LumvekWin32.exe [gtest options]
#include "test_models.h"
#include "viewer_session.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s LumvekWin32.exe [gtest options]\n", argv[0]);
        return 2;
    }
    testSetup.viewer = windowsPath(argv[1]);
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::string folder = self;
    folder = folder.substr(0, folder.find_last_of('\\') + 1);
    testSetup.probe = folder + "lumvek_probe.dll";
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    char name[64];
    std::snprintf(name, sizeof name, "lumvek-tests-%lu", (unsigned long)GetCurrentProcessId());
    testSetup.folder = std::string(temp) + name;
    CreateDirectoryA(testSetup.folder.c_str(), nullptr);
    // The dialogs of the tests that look at resources need the trackbar class.
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    const int status = RUN_ALL_TESTS();
    removeTestModels();
    RemoveDirectoryA(testSetup.folder.c_str());
    return status;
}
