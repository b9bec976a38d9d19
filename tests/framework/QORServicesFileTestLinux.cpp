// The services file read as the C library reads it, against the C library
// itself: Linux only, where QORGetServicePort is the C library's answer (on
// Windows it is this very reader on Windows' file).
#include "QORNetwork.h"
#include "QORServicesFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

TEST(QORServicesFile, AnswersAsTheCLibraryDoesForEveryEntryOfEtcServices)
{
    std::ifstream services("/etc/services");
    if (!services)
        GTEST_SKIP() << "no /etc/services";
    std::set<std::string> names;
    for (std::string line; std::getline(services, line);) {
        std::istringstream words(line.substr(0, line.find('#')));
        for (std::string word; words >> word;)
            if (word.find('/') == std::string::npos)
                names.insert(word);
    }
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        for (const char* protocol : {"tcp", "udp", static_cast<const char*>(nullptr)}) {
            SCOPED_TRACE(name + "/" + (protocol ? protocol : "any"));
            std::ifstream again("/etc/services");
            EXPECT_EQ(QORFindServicePort(again, name.c_str(), protocol), QORGetServicePort(name.c_str(), protocol));
        }
    }
}
