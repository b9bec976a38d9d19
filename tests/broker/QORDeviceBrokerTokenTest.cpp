// The broker's side of the authenticated mode, byte by byte as the wire
// carries it.
#include "BrokerPeers.h"

#include "QORSha256.h"
#include "QORSharedToken.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using brokertest::DirectBroker;
using qorvrtest::RawPeer;
using qorvrtest::WireString;

const char* const kToken = "the-broker-test-token-5c1e";
const char* const kClientNonce = "00112233445566778899aabbccddeeff";

std::string ProofOf(const char* role, const std::string& first, const std::string& second)
{
    const QORSha256::Digest digest =
        QORHmacSha256(kToken, std::string("qorvr-auth-1|") + role + "|" + first + "|" + second);
    return QORToHex(digest.data(), digest.size());
}

// Sends the bytes one at a time: the broker must wait inside a token.
void SendByteByByte(RawPeer& peer, const std::string& bytes)
{
    for (char byte : bytes)
        peer.Send(std::string(1, byte));
}

class BrokerWithToken : public ::testing::Test {
protected:
    void SetUp() override
    {
        QORSharedToken::UseToken(kToken);
        ASSERT_TRUE(_broker.initialized);
        ASSERT_TRUE(_peer.Connect(_broker.port));
    }
    void TearDown() override { QORSharedToken::UseToken(""); }

    // The opening up to the server's proof (checked); the server's nonce.
    std::string Challenge()
    {
        SendByteByByte(_peer, WireString("AUTH") + WireString(kClientNonce));
        EXPECT_EQ("AUTH", _peer.ReadString().value_or("(none)"));
        const std::string serverNonce = _peer.ReadString().value_or("");
        EXPECT_EQ(32u, serverNonce.size());
        EXPECT_EQ(ProofOf("server", kClientNonce, serverNonce), _peer.ReadString().value_or(""));
        return serverNonce;
    }

    DirectBroker _broker;
    RawPeer _peer;
};

TEST_F(BrokerWithToken, AProvenClientsRequestIsServedOnTheSameConnection)
{
    const std::string serverNonce = Challenge();
    SendByteByByte(_peer, WireString(ProofOf("client", serverNonce, kClientNonce)));
    EXPECT_EQ("OK", _peer.ReadString().value_or("(none)"));
    _peer.SendString("ORVIX");
    EXPECT_EQ("BEGIN_BROKER_ENUMERATION", _peer.ReadString().value_or("(none)"));
    EXPECT_EQ("END_BROKER_ENUMERATION", _peer.ReadString().value_or("(none)"));
}

TEST_F(BrokerWithToken, AWrongProofIsAnsweredErrorAndServesNothing)
{
    const std::string serverNonce = Challenge();
    // A proof of the right form made for other nonces (a replay).
    _peer.SendString(ProofOf("client", kClientNonce, serverNonce));
    EXPECT_EQ("ERROR", _peer.ReadString().value_or("(none)"));
    _peer.SendString("ORVIX");
    _peer.ShutdownWrite();
    EXPECT_EQ("", _peer.ReadUntilClosed().value_or("(timed out)"));
}

} // namespace
