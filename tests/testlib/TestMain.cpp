// Every test process runs in a scratch home of its own, so no test can touch
// the real user folders and tests cannot see each other's files.
#include "support/ProcessKeeper.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>

#ifdef LV_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char **argv)
{
    // A keeper of a test's child is this program too: it takes over before any set-up.
    ProcessKeeper::runIfAsked(argc, argv);
    const char *outerTmp = std::getenv("TMPDIR");
    std::string pattern = std::string(outerTmp && *outerTmp ? outerTmp : "/tmp") + "/lv-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return 2;
    const std::filesystem::path root(pattern);
    const auto folder = [&](const char *name) {
        const auto path = root / name;
        std::filesystem::create_directories(path);
        return path.string();
    };
    setenv("HOME", folder("home").c_str(), 1);
    setenv("XDG_DATA_HOME", folder("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", folder("config").c_str(), 1);
    setenv("XDG_CACHE_HOME", folder("cache").c_str(), 1);
    setenv("TMPDIR", folder("tmp").c_str(), 1);
    unsetenv("LANTERNVALE_CODE_HOST");
    // A proxy of the machine's would see, and could change, every test download.
    for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
        unsetenv(name);
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    int result = 0;
    {
        TestApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (!std::getenv("LV_KEEP_TEST_HOME")) {
        std::error_code ignored;
        std::filesystem::permissions(root, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(root, ignored);
    }
    return result;
}
