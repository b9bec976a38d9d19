// qorvr-fuzz-corpus: writes the seed corpus of the harnesses, valid exchanges
// of the protocol, into DIR/<harness>/ (fuzz/corpus is the committed one).

#include "WireTokens.h"
#include "XdfWriter.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using qorvrtest::WireDouble;
using qorvrtest::WireInt;
using qorvrtest::WireString;

namespace {

// One corpus file: name is the file name inside the harness's directory, and bytes is its whole
// content, which may hold NULs.
struct Seed {
    const char* name;
    std::string bytes;
};

// The token reader's input: its program of ops, then the wire.
std::string ReaderInput(std::initializer_list<unsigned char> ops, const std::string& wire)
{
    // The leading byte is the number of ops less one, so four ops give 3. The list must not be
    // empty, as the count would wrap round.
    std::string input(1, static_cast<char>(ops.size() - 1));
    for (unsigned char op : ops)
        input += static_cast<char>(op);
    return input + wire;
}

// Ops of the token reader (see harnesses/token-reader.cpp): the low four bits
// choose the operation, the high four its argument.
enum Op : unsigned char {
    // The sixteen values run from 0 to 15 and fill the low four bits exactly, leaving the high
    // four free for With.
    String1 = 0, String2 = 1, String7 = 2, String64 = 3, String80 = 4, String128 = 5,
    StringNowhere = 6, StringThousands = 7, Int = 8, Double = 9, Receive = 10, Wait = 11,
    Write = 12, Flush = 13, StringSmall = 14, String256 = 15,
};

unsigned char With(Op op, int argument)
{
    // The argument has to be 0 to 15, since higher bits are lost in the cast. Write with 5 gives
    // 12 | 80 = 92, and StringThousands with 15 gives 7 | 240 = 247.
    return static_cast<unsigned char>(op | (argument << 4));
}

std::string Declaration(const std::string& name, const std::string& host, int port)
{
    // The order is the one the broker harness's model reads: the word, the name, the host, then
    // the port.
    return WireString("DAEMON") + WireString(name) + WireString(host) + WireInt(port);
}

std::vector<Seed> TokenReaderSeeds()
{
    // The ops follow the order of the tokens on the wire, except in wrong-type, which asks for an
    // int where a string comes first and so seeds the failing path.
    return {
        {"declaration", ReaderInput({String64, String64, String80, Int}, Declaration("tracker", "localhost", 5001))},
        {"value-record", ReaderInput({Int, Int, Int, Double, Double, Flush},
                                     WireInt(3) + WireInt(42) + WireInt(1) + WireDouble(1.5) + WireDouble(-0.0))},
        {"cut-strings", ReaderInput({String1, String7, String64, StringNowhere},
                                    WireString("ORVIX") + WireString("a name longer than seven") +
                                        WireString("OK") + WireString("dropped"))},
        {"long-string", ReaderInput({With(StringThousands, 15), Int, String2},
                                    WireString(std::string(20000, 'x')) + WireInt(7) + WireString("END_EVENT"))},
        {"receive-wait", ReaderInput({Wait, With(Receive, 3), String64, Wait, Receive},
                                     WireString("PING") + WireString("OK"))},
        {"write-then-read", ReaderInput({With(Write, 1), With(Write, 5), With(Write, 3), Flush, String64, Int},
                                        WireString("OK") + WireInt(-1))},
        {"enumeration", ReaderInput({String64, String64, Int, Int, Int, With(Write, 1), String64},
                                    WireString("EVENT") + WireString("Counter") + WireInt(1) + WireInt(0) +
                                        WireInt(0) + WireString("END_EVENT"))},
        {"wrong-type", ReaderInput({Int, String64, Double}, WireString("x") + WireInt(1))},
    };
}

std::vector<Seed> BrokerClientSeeds()
{
    // These have no leading byte, as the harness feeds its whole input to the broker. The cut
    // declaration's 30 bytes hold the word and the name but end inside the host token, so the
    // model expects no answer at all. For threadstatus, stop and empty-word it expects ERROR; for
    // ping the extra token changes nothing and the answer is OK.
    return {
        {"declaration", Declaration("tracker", "localhost", 5001)},
        {"declaration-numeric", Declaration("tracker", "127.0.0.1", 5002)},
        {"declaration-elsewhere", Declaration("tracker", "192.0.2.1", 5003)},
        {"declaration-cut", Declaration("tracker", "localhost", 5001).substr(0, 30)},
        {"undeclaration", WireString("UN_DAEMON") + WireString("tracker")},
        {"enumeration", WireString("ORVIX")},
        {"ping", WireString("PING") + WireString("extra tokens are drained")},
        {"threadstatus", WireString("THREADSTATUS")},
        {"stop", WireString("STOP")},
        {"empty-word", WireString("")},
    };
}

// The daemon harness's input: whether a kind enumeration comes first, then the client's bytes.
std::string DaemonInput(bool enumerated, const std::string& client)
{
    // Built from a count and a character because a literal "\0" would make an empty string and
    // lose the flag byte.
    return std::string(1, enumerated ? '\1' : '\0') + client;
}

std::vector<Seed> DaemonClientSeeds()
{
    const std::string orvix = WireString("ORVIX");
    // The two stream seeds differ in the flag byte, so START is tried both with and without an
    // enumeration before it. The last two leave out the ORVIX greeting and open directly with a
    // command.
    return {
        {"enumeration", DaemonInput(false, orvix + WireString("EVENT_ENUM") + WireInt(1) + WireInt(2) + WireInt(3))},
        {"stream", DaemonInput(true, orvix + WireString("START") + WireString("OK") + WireString("OK") +
                                         WireString("OK") + WireString("STOP"))},
        {"stream-unenumerated", DaemonInput(false, orvix + WireString("START") + WireString("STOP"))},
        {"ping-command", DaemonInput(true, orvix + WireString("PING"))},
        {"other-command", DaemonInput(true, orvix + WireString("OTHER"))},
        {"broker-probe", DaemonInput(false, WireString("PING"))},
        {"stop-request", DaemonInput(true, WireString("STOP"))},
    };
}

std::vector<Seed> BrokerEnumerationSeeds()
{
    const std::string begin = WireString("BEGIN_BROKER_ENUMERATION");
    const std::string end = WireString("END_BROKER_ENUMERATION");
    const std::string tracker = WireString("tracker") + WireString("localhost") + WireInt(7701);
    const std::string buttons = WireString("buttons") + WireString("machine.example") + WireInt(7702);
    // By the harness's model, empty gives result 1 with no daemons, while cut-short gives result 0
    // but still reports tracker, whose tokens were complete. The 100-character texts exceed the
    // buffers of 64 and 80 bytes, so 63 and 79 characters are kept. In refused the first word is
    // not the opening one, so the result is 0 and the list is empty.
    return {
        {"empty", begin + end},
        {"two-daemons", begin + tracker + buttons + end},
        {"cut-short", begin + tracker + WireString("buttons")},
        {"long-texts", begin + WireString(std::string(100, 'n')) + WireString(std::string(100, 'h')) + WireInt(1) + end},
        {"refused", WireString("ERROR")},
    };
}

// The daemon connection harness's input: the exchange (0 kinds, 1 stream), then the daemon's bytes.
std::string ConnectionInput(bool stream, const std::string& daemon)
{
    return std::string(1, stream ? '\1' : '\0') + daemon;
}

std::vector<Seed> DaemonConnectionSeeds()
{
    const std::string counter = WireInt(1) + WireInt(42);
    const std::string pose = WireInt(2) + WireInt(1);
    // A copy, because stream-cut needs the pose without its values: there the bytes end just where
    // the doubles would begin. The seven doubles added here match the 7 that closes the Pose entry
    // in the kinds seed.
    std::string poseWithDoubles = pose;
    for (double value : {1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0})
        poseWithDoubles += WireDouble(value);
    return {
        {"kinds", ConnectionInput(false, WireString("EVENT") + WireString("Counter") + WireInt(1) + WireInt(0) +
                                             WireInt(0) + WireString("LOSTX") + WireInt(0) + WireInt(0) +
                                             WireInt(0) + WireString("Pose") + WireInt(0) + WireInt(1) +
                                             WireInt(7) + WireString("END_EVENT"))},
        {"kinds-none", ConnectionInput(false, WireString("EVENT") + WireString("END_EVENT"))},
        {"kinds-other-reply", ConnectionInput(false, WireString("NOTHING"))},
        {"kinds-too-many-values", ConnectionInput(false, WireString("EVENT") + WireString("Big") + WireInt(70000) +
                                                             WireInt(0) + WireInt(0))},
        {"stream", ConnectionInput(true, counter + poseWithDoubles + WireInt(3) + counter + WireInt(-1))},
        {"stream-lost-kind", ConnectionInput(true, WireInt(0) + counter)},
        {"stream-cut", ConnectionInput(true, counter + pose)},
    };
}

bool WriteSeeds(const std::filesystem::path& directory, const std::vector<Seed>& seeds)
{
    std::error_code error;
    // The error_code overload keeps a failure from throwing. The code is not looked at, as a
    // missing directory shows up when the first file in it cannot be written.
    std::filesystem::create_directories(directory, error);
    for (const Seed& seed : seeds) {
        std::ofstream out(directory / seed.name, std::ios::binary | std::ios::trunc);
        out.write(seed.bytes.data(), static_cast<std::streamsize>(seed.bytes.size()));
        // Also catches a file that did not open, since writing to such a stream marks it as
        // failed. The first failure ends the run, and files already written stay.
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", (directory / seed.name).c_str());
            return false;
        }
    }
    return true;
}

} // namespace

// A small recording as qorvr-record writes it: two streams, a clock offset,
// a boundary and the footers.
std::string RecordedXdf(const std::filesystem::path& scratch)
{
    xdf::XdfWriter writer;
    std::string error;
    // Without a recording the text is empty, and both XDF seeds are then empty as well.
    if (!writer.Open(scratch.string(), &error))
        return {};
    writer.StreamHeader(1, "<info><name>Sim/Counter#1</name><type>Counter</type><channel_count>1</channel_count>"
                           "<nominal_srate>0</nominal_srate><channel_format>double64</channel_format></info>");
    writer.StreamHeader(2, "<info><name>Sim/Tracker#1</name><type>Tracker</type><channel_count>2</channel_count>"
                           "<nominal_srate>90</nominal_srate><channel_format>double64</channel_format></info>");
    // Each inner list is one sample and has as many values as its stream's channel_count: two
    // samples of one channel here, one sample of two channels next. The footers repeat these
    // counts, 2 and 1, so they must change together.
    writer.Samples(1, {1.0, 1.1}, {{1}, {2}});
    writer.Samples(2, {1.05}, {{0.5, -0.5}});
    writer.ClockOffset(1, 1.2, 0.0);
    writer.Boundary();
    writer.StreamFooter(1, "<info><sample_count>2</sample_count></info>");
    writer.StreamFooter(2, "<info><sample_count>1</sample_count></info>");
    // The writer has to be finished with the file before it is read back and removed.
    writer.Close(&error);
    std::ifstream in(scratch, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(scratch);
    return bytes;
}

std::vector<Seed> XdfReaderSeeds(const std::filesystem::path& root)
{
    const std::string recorded = RecordedXdf(root / "scratch.xdf");
    // The cut seed stops at half the recording's size, wherever that falls in a chunk, so the
    // reader also starts from a file that ends too early.
    return {
        {"recorded", recorded},
        {"cut", recorded.substr(0, recorded.size() / 2)},
    };
}

int main(int argc, char** argv)
{
    // The count is tested first because argv[1] is only there to compare when an argument was
    // given. Asking for help prints to stdout and returns 0; a wrong count prints to stderr and
    // returns 2.
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fprintf(argc == 2 ? stdout : stderr,
                     "Usage: qorvr-fuzz-corpus DIR\n"
                     "Writes the seed corpus of every fuzz harness into DIR/<harness>/.\n");
        return argc == 2 ? 0 : 2;
    }
    std::filesystem::path root = argv[1];
    // The order matters for the last step: XdfReaderSeeds puts its scratch file directly in root,
    // which exists by then because the earlier calls created directories below it. The chain stops
    // at the first failure, so later harnesses then get no seeds.
    bool ok = WriteSeeds(root / "token-reader", TokenReaderSeeds()) &&
              WriteSeeds(root / "broker-client", BrokerClientSeeds()) &&
              WriteSeeds(root / "daemon-client", DaemonClientSeeds()) &&
              WriteSeeds(root / "broker-enumeration", BrokerEnumerationSeeds()) &&
              WriteSeeds(root / "daemon-connection", DaemonConnectionSeeds()) &&
              WriteSeeds(root / "xdf-reader", XdfReaderSeeds(root));
    return ok ? 0 : 1;
}
