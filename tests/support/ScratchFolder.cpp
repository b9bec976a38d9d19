// A test's own temporary folder.

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace qorvrtest {

ScratchFolder::ScratchFolder()
{
    std::string pattern = testing::TempDir() + "/qorvr-test-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()))
        _path = name.data();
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
