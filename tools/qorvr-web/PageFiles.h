#pragma once

// The files of the page, read once at start into memory and served by name.

#include <map>
#include <string>

// Only the names listed here are ever served, so no request path reaches the
// file system: a URL is a key of this table, never a path.
class PageFiles {
public:
    struct File {
        std::string contentType;
        std::string body;
    };

    // Reads every known file present in the folder; false (with a message)
    // when the page itself (index.html, app.js, style.css) is not there. The
    // charting library may be absent: the page then shows no plots.
    bool Load(const std::string& folder, std::string* error);
    // share/qorvr-web beside the folder of the running program (its bin/),
    // in a build tree as installed; relative when that folder is unknown.
    static std::string DefaultFolder();
    // Adds or replaces a file (for tests).
    void Put(const std::string& urlPath, const std::string& contentType, const std::string& body);

    // The file for a request target ("/" is the page), null when unknown.
    // A query string ("?x") is ignored.
    const File* Find(const std::string& target) const;
    bool HasCharts() const;

private:
    // The folder's file of that name, with the platform's separator
    // (PageFilesLinux.cpp, PageFilesWindows.cpp).
    static std::string PathInFolder(const std::string& folder, const char* name);

    std::map<std::string, File> _files;
};
