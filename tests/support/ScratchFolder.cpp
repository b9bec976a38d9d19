// A test's own temporary folder.

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace qorvrtest {

// A new folder of its own under the test's temporary folder, as mkdtemp
// makes one (which Windows lacks): a random name, taken only when new.
ScratchFolder::ScratchFolder()
{
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = testing::TempDir() + "/qorvr-test-" + std::to_string(random());
        std::error_code error;
        if (std::filesystem::create_directory(path, error)) {
            std::filesystem::permissions(path, std::filesystem::perms::owner_all, error);
            _path = path;
            return;
        }
    }
}

ScratchFolder::~ScratchFolder()
{
    if (_path.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
}

std::string ScratchFolder::WriteFile(const std::string& name, const std::string& text) const
{
    std::string path = _path + "/" + name;
    std::ofstream(path) << text;
    return path;
}

} // namespace qorvrtest
