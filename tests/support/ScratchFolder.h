#pragma once

// A folder of its own for one test's files, removed with everything in it
// when the object goes.

#include <string>

namespace qorvrtest {

// Made with mkdtemp under the test's temporary folder, so tests running at
// the same time (other cases, other build trees) never share a file.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // Empty when the folder could not be made.
    const std::string& Path() const { return _path; }
    // Writes the text to a file of that name in the folder; its path.
    std::string WriteFile(const std::string& name, const std::string& text) const;

private:
    std::string _path;
};

} // namespace qorvrtest
