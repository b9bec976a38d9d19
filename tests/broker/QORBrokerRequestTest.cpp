// The broker's request parser: whole or one byte at a time, the same request.
#include "QORBrokerRequest.h"
#include "WireTokens.h"

#include <gtest/gtest.h>

#include <string>

using qorvrtest::WireInt;
using qorvrtest::WireString;
using qorvrtest::WireStringHeader;

namespace {

// The parser's state copied out after feeding, so that both ways of feeding can be compared field
// by field. `used` counts the bytes taken, which is less than the input when the request ended or
// failed early.
struct Parsed {
    QORBrokerRequest::State state;
    std::string word, name, host;
    int port;
    bool nameClean, hostClean;
    size_t used;
};

// Feeding single bytes has to stop once the state leaves Reading, so that `used` ends at the same
// byte as in one large call. "PING" followed by "drained" is 21 bytes long, and both ways take 9.
Parsed Parse(const std::string& bytes, bool byteByByte)
{
    QORBrokerRequest request;
    size_t used = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (byteByByte) {
        for (size_t i = 0; i < bytes.size() && request.GetState() == QORBrokerRequest::Reading; ++i)
            used += request.Feed(data + i, 1);
    } else {
        used = request.Feed(data, bytes.size());
    }
    return {request.GetState(), request.GetWord(), request.GetName(), request.GetHost(), request.GetPort(),
            request.IsNameClean(), request.IsHostClean(), used};
}

} // namespace

TEST(QORBrokerRequest, ParsesTheSameWholeOrOneByteAtATime)
{
    using State = QORBrokerRequest::State;
    const std::string declaration = WireString("DAEMON") + WireString("tracker") + WireString("localhost") + WireInt(5001);
    struct Case {
        std::string bytes;
        State state;
        std::string word, name, host;
        int port;
        bool nameClean;
        size_t used;
    };
    // A string token takes 5 bytes plus its text and an integer token 5, so "UN_DAEMON" and
    // "tracker" make 14 + 12 = 26. A token of the wrong kind fails on its first byte: the string
    // in place of a port gives 11 + 6 + 6 + 1. A length of 65536 fails once its 5-byte header is
    // read, before any text. A cut request is no failure: it stays in Reading with what it has so
    // far.
    const Case cases[] = {
        {declaration + WireString("after"), State::Complete, "DAEMON", "tracker", "localhost", 5001, true,
         declaration.size()},
        {WireString("UN_DAEMON") + WireString("tracker"), State::Complete, "UN_DAEMON", "tracker", "", 0, true, 26},
        {WireString("PING") + WireString("drained"), State::Complete, "PING", "", "", 0, true, 9},
        {WireString(""), State::Complete, "", "", "", 0, true, 5},
        // Kept to the receivers' buffers; the rest is read and dropped.
        {WireString(std::string(100, 'w')), State::Complete, std::string(63, 'w'), "", "", 0, true, 105},
        {WireString("DAEMON") + WireString(std::string(70, 'n')) + WireString(std::string(90, 'h')) + WireInt(1),
         State::Complete, "DAEMON", std::string(63, 'n'), std::string(79, 'h'), 1, true, 11 + 75 + 95 + 5},
        // A NUL or a control byte anywhere, kept or dropped, is noted.
        {WireString("DAEMON") + WireString(std::string("Real\0(fake)", 11)) + WireString("h") + WireInt(1),
         State::Complete, "DAEMON", "Real", "h", 1, false, 11 + 16 + 6 + 5},
        {WireString("UN_DAEMON") + WireString(std::string(70, 'n') + "\n"), State::Complete, "UN_DAEMON",
         std::string(63, 'n'), "", 0, false, 14 + 76},
        // Broken streams fail at once.
        {WireInt(1), State::Failed, "", "", "", 0, true, 1},
        {WireString("DAEMON") + WireString("n") + WireString("h") + WireString("port"), State::Failed, "DAEMON", "n",
         "h", 0, true, 11 + 6 + 6 + 1},
        {WireStringHeader(65536), State::Failed, "", "", "", 0, true, 5},
        {WireString("DAEMON") + WireString("cut"), State::Reading, "DAEMON", "cut", "", 0, true, 19},
    };
    for (const Case& c : cases) {
        for (bool byteByByte : {false, true}) {
            SCOPED_TRACE(qorvrtest::HexBytes(c.bytes.substr(0, 24)) + (byteByByte ? " byte by byte" : " whole"));
            Parsed got = Parse(c.bytes, byteByByte);
            EXPECT_EQ(got.state, c.state);
            EXPECT_EQ(got.word, c.word);
            EXPECT_EQ(got.name, c.name);
            EXPECT_EQ(got.host, c.host);
            EXPECT_EQ(got.port, c.port);
            EXPECT_EQ(got.nameClean, c.nameClean);
            // No case puts a NUL or control byte into the host, so this holds for the whole table.
            EXPECT_TRUE(got.hostClean);
            EXPECT_EQ(got.used, c.used);
        }
    }
}
