// The page's files, read from their folder into memory and found by URL path.

#include "PageFiles.h"

#include <fstream>
#include <sstream>

namespace {

// Load goes through a fixed table of names, reads each file whole and stores it through Put under
// a slash and its name; Find then answers from that map alone. A required file that cannot be read
// ends the load, an optional one is passed over.
struct KnownFile {
    const char* name;
    const char* contentType;
    bool required;
};

// uPlot comes from the npm package vendored into the build tree.
const KnownFile kKnownFiles[] = {
    {"index.html", "text/html; charset=utf-8", true},
    {"app.js", "text/javascript; charset=utf-8", true},
    {"style.css", "text/css; charset=utf-8", true},
    {"uPlot.iife.min.js", "text/javascript; charset=utf-8", false},
    {"uPlot.min.css", "text/css; charset=utf-8", false},
    {"LICENSE.uPlot", "text/plain; charset=utf-8", false},
};

bool ReadWhole(const std::string& path, std::string* text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    *text = buffer.str();
    // An empty file still counts as read: inserting no characters sets the fail bit of buffer, not
    // of in.
    return static_cast<bool>(in) || in.eof();
}

} // namespace

bool PageFiles::Load(const std::string& folder, std::string* error)
{
    for (const KnownFile& known : kKnownFiles) {
        std::string body;
        const std::string path = PathInFolder(folder, known.name);
        if (!ReadWhole(path, &body)) {
            if (known.required) {
                *error = "the page's file " + path + " cannot be read";
                return false;
            }
            continue;
        }
        Put(std::string("/") + known.name, known.contentType, body);
    }
    return true;
}

void PageFiles::Put(const std::string& urlPath, const std::string& contentType, const std::string& body)
{
    _files[urlPath] = File{contentType, body};
}

const PageFiles::File* PageFiles::Find(const std::string& target) const
{
    // "/app.js?v=2" is cut at index 7 to "/app.js"; without a question mark find gives npos and
    // substr keeps the whole target.
    std::string path = target.substr(0, target.find('?'));
    if (path == "/")
        path = "/index.html";
    auto found = _files.find(path);
    return found == _files.end() ? nullptr : &found->second;
}

bool PageFiles::HasCharts() const
{
    return _files.count("/uPlot.iife.min.js") > 0;
}
