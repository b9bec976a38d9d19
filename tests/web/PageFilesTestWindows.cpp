// The page's folder on Windows: a drive letter, backslashes, a separator
// at its end or not.

#include "PageFiles.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using qorvrtest::ScratchFolder;

TEST(PageFilesOnWindows, FoldersTakeDriveLettersAndBackslashes)
{
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.Path().empty());
    for (const char* name : {"index.html", "app.js", "style.css"})
        scratch.WriteFile(name, name);
    std::string folder = scratch.Path();
    std::replace(folder.begin(), folder.end(), '/', '\\');
    ASSERT_EQ(':', folder.at(1)) << folder;
    for (const std::string& given : {folder, folder + "\\", folder + "/"}) {
        PageFiles files;
        std::string error;
        EXPECT_TRUE(files.Load(given, &error)) << given << ": " << error;
    }
    // A file that is not there is named as Windows writes a path.
    PageFiles files;
    std::string error;
    EXPECT_FALSE(files.Load(folder + "\\missing", &error));
    EXPECT_EQ("the page's file " + folder + "\\missing\\index.html cannot be read", error);

    // Beside the program's own folder, from its drive letter on.
    const std::string byDefault = PageFiles::DefaultFolder();
    const std::string tail = "\\..\\share\\qorvr-web";
    ASSERT_GT(byDefault.size(), tail.size() + 2);
    EXPECT_EQ(":\\", byDefault.substr(1, 2)) << byDefault;
    EXPECT_EQ(tail, byDefault.substr(byDefault.size() - tail.size())) << byDefault;
}
