// Where qorvr-web finds its page: share/qorvr-web beside the program's
// folder, or the folder it is given, with the page's own files required.

#include "PageFiles.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <string>

using qorvrtest::ScratchFolder;

// The test program is in the build's bin/, as qorvr-web is.
TEST(PageFiles, TheDefaultFolderHoldsTheBuildsPage)
{
    PageFiles files;
    std::string error;
    ASSERT_TRUE(files.Load(PageFiles::DefaultFolder(), &error)) << error;
    ASSERT_NE(nullptr, files.Find("/"));
    EXPECT_NE(std::string::npos, files.Find("/")->body.find("<title>qorvr-web</title>"));
}

// The page's three files are required, the charting library is not.
TEST(PageFiles, AFolderWithoutThePageIsRefusedWithTheFileItLacks)
{
    ScratchFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    folder.WriteFile("index.html", "<p>page</p>");
    PageFiles files;
    std::string error;
    EXPECT_FALSE(files.Load(folder.Path(), &error));
    EXPECT_NE(std::string::npos, error.find("app.js cannot be read")) << error;
    folder.WriteFile("app.js", "// script");
    folder.WriteFile("style.css", "p {}");
    EXPECT_TRUE(files.Load(folder.Path(), &error)) << error;
    EXPECT_FALSE(files.HasCharts());
    EXPECT_EQ("// script", files.Find("/app.js")->body);
}
