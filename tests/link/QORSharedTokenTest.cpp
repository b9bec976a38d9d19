// The shared token: which files are taken, and the exchange between peers.
#include "QORSharedToken.h"
#include "TokenFile.h"
#include "QORSocketCalls.h"
#include "QORSockets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

using qorvrtest::TokenFile;

// Two connected ends in one process, so both sides of the exchange run without a listener or a
// port.
struct SocketPair {
    SocketPair()
    {
        int fds[2] = {-1, -1};
        EXPECT_EQ(QORMakeSocketPair(fds), 0);
        client = std::make_unique<QORSockets>(fds[0]);
        server = std::make_unique<QORSockets>(fds[1]);
    }
    std::unique_ptr<QORSockets> client;
    std::unique_ptr<QORSockets> server;
};

const std::string kToken = "a-token-of-enough-length";

TEST(QORSharedToken, OnlyAPrivateFileOfEnoughLengthIsTaken)
{
    struct Case {
        std::string content;
        int mode;
        bool taken;
    };
    // 0640 adds read for the group and 0604 for others; one such bit is enough for a refusal. A
    // final newline is not part of the token: the first two files give the same one. Five
    // characters are too few, 5000 too many.
    const Case cases[] = {
        {kToken + "\n", 0600, true},
        {kToken, 0400, true},
        {kToken, 0640, false},
        {kToken, 0604, false},
        {"short\n", 0600, false},
        {std::string(5000, 'x'), 0600, false},
    };
    for (const Case& c : cases) {
        TokenFile file(c.content, c.mode);
        std::string token;
        std::string error;
        EXPECT_EQ(QORSharedToken::ReadFile(file.path.c_str(), token, error) == 0, c.taken)
            << std::oct << c.mode << " " << c.content.size() << " bytes: " << error;
        if (c.taken)
            EXPECT_EQ(token, kToken);
        else
            EXPECT_NE(error.find(file.path), std::string::npos) << error;
    }
    std::string token;
    std::string error;
    EXPECT_EQ(QORSharedToken::ReadFile(qorvrtest::MissingPath().c_str(), token, error), -1);
    EXPECT_EQ(QORSharedToken::ReadFile(qorvrtest::FolderPath().c_str(), token, error), -1);
}

TEST(QORSharedToken, AFileThatCannotBeUsedLeavesTheModeBrokenNotOff)
{
    // 0644 lets group and others read. Broken differs from Off in what follows: with Off,
    // ProveToServer returns true and the connection goes on without a proof; here it must return
    // false.
    TokenFile file(kToken, 0644);
    std::string error;
    EXPECT_EQ(QORSharedToken::UseFile(file.path.c_str(), error), -1);
    EXPECT_EQ(QORSharedToken::GetMode(), QORSharedToken::Mode::Broken);
    SocketPair pair;
    EXPECT_FALSE(QORSharedToken::ProveToServer(*pair.client));
}

TEST(QORSharedToken, TheEnvironmentNamesTheFile)
{
    TokenFile file(kToken, 0600);
    setenv("QORVRTokenFile", file.path.c_str(), 1);
    EXPECT_EQ(QORSharedToken::GetMode(), QORSharedToken::Mode::On);
}

TEST(QORSharedToken, PeersHoldingTheTokenProveItAndTheClassicExchangeFollows)
{
    QORSharedToken::UseToken(kToken);
    SocketPair pair;
    bool serverSaw = false;
    std::string firstToken;
    std::thread server([&] {
        // The caller reads the first word itself and hands over to CheckClient after it, so
        // CheckClient starts at the client's nonce. The word read next shows that the exchange
        // took exactly its own tokens from the stream.
        char word[64];
        *pair.server >> word;
        if (std::string(word) == QORSharedToken::kAuthWord)
            serverSaw = QORSharedToken::CheckClient(*pair.server);
        *pair.server >> word;
        firstToken = word;
    });
    EXPECT_TRUE(QORSharedToken::ProveToServer(*pair.client));
    *pair.client << "ORVIX";
    // Nothing is read after this write, so the flush has to send the word before join waits for
    // the thread that reads it.
    pair.client->Flush();
    // serverSaw and firstToken are plain variables written by the thread; they may be read only
    // after the join.
    server.join();
    EXPECT_TRUE(serverSaw);
    EXPECT_EQ(firstToken, "ORVIX");
}

TEST(QORSharedToken, AClientWithAWrongProofIsRefused)
{
    QORSharedToken::UseToken(kToken);
    SocketPair pair;
    // Starts as true, so the false expected below can come only from CheckClient.
    bool accepted = true;
    std::thread server([&] {
        char word[64];
        *pair.server >> word;
        accepted = QORSharedToken::CheckClient(*pair.server);
    });
    // The client's side by hand: it sends the word and its nonce, reads the server's word, nonce
    // and proof, then sends 64 zeros as its own proof.
    char word[64];
    char nonce[64];
    char proof[80];
    *pair.client << "AUTH" << "00112233445566778899aabbccddeeff";
    *pair.client >> word >> nonce >> proof;
    *pair.client << std::string(64, '0').c_str();
    *pair.client >> word;
    server.join();
    EXPECT_FALSE(accepted);
    EXPECT_STREQ(word, "ERROR");
}

TEST(QORSharedToken, AServerThatCannotProveTheTokenIsNotTrusted)
{
    QORSharedToken::UseToken(kToken);
    SocketPair pair;
    std::string clientSent;
    std::thread server([&] {
        char word[64];
        char nonce[64];
        *pair.server >> word >> nonce;
        *pair.server << "AUTH" << "00112233445566778899aabbccddeeff" << std::string(64, 'a').c_str();
        pair.server->Flush();
        char next[128];
        // The client gives up without sending its proof.
        *pair.server >> next;
        clientSent = next;
    });
    EXPECT_FALSE(QORSharedToken::ProveToServer(*pair.client));
    // Ends the server's pending read, which then leaves an empty string; a proof sent by the
    // client would show up in clientSent instead.
    pair.client->Close();
    server.join();
    EXPECT_EQ(clientSent, "");
}

TEST(QORSharedToken, AClassicServerRefusesCleanly)
{
    QORSharedToken::UseToken(kToken);
    SocketPair pair;
    std::thread server([&] {
        char word[64];
        *pair.server >> word;
        *pair.server << "ERROR";
        // The thread ends here without another read, so the answer must be pushed out for the
        // client waiting on it.
        pair.server->Flush();
    });
    EXPECT_FALSE(QORSharedToken::ProveToServer(*pair.client));
    server.join();
}

TEST(QORSharedToken, WithNoTokenNothingIsExchanged)
{
    unsetenv("QORVRTokenFile");
    EXPECT_EQ(QORSharedToken::GetMode(), QORSharedToken::Mode::Off);
    SocketPair pair;
    EXPECT_TRUE(QORSharedToken::ProveToServer(*pair.client));
    pair.client->Close();
    // Wait reports the close and not readable data, which shows that ProveToServer returned true
    // without sending a byte.
    EXPECT_EQ(pair.server->Wait(1000), QORSockets::kPeerClosed);
}

} // namespace
