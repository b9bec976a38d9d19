// The host's connection to one daemon, reading the daemon's side: the input
// is everything a scripted daemon of the harness sends before it ends its
// side, either to the kind enumeration or to the value stream. The connection
// connects by itself and runs its own thread; the kinds and records it hands
// to its owner, its result and every byte it writes must be those the
// protocol gives for the daemon's tokens.
//
// Input: bit 0 of byte 0 chooses the exchange. For the stream a valid
// enumeration comes first (Counter 1/0/0, Pose 0/1/7, LOSTSIGNAL 0/0/0,
// Empty 0/0/0: references 1, 2, 0, 3); the rest is the daemon's bytes.

#include "FuzzSupport.h"
#include "QORDaemonConnection.h"
#include "WireTokens.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using qorvrtest::WireInt;
using qorvrtest::WireString;

namespace {

constexpr int kLostNumber = 99;

struct Kind {
    std::string name;
    int reference;
    int number;
    int counts[3];
    bool operator==(const Kind&) const = default;
};

struct Delivered {
    int number;
    std::vector<int> integers;
    std::vector<int> booleans;
    std::vector<uint64_t> doubleBits;
    bool operator==(const Delivered&) const = default;
};

// What the owner sees, and what the connection wrote after its greeting.
struct Outcome {
    int result = 0;
    std::vector<std::string> named; // the kind callback's names, after "LOST"
    std::vector<Kind> kinds;        // newest first, as the connection keeps them
    std::vector<Delivered> records; // a lost report is a record of the lost number without values
    std::string written;
    bool operator==(const Outcome&) const = default;
};

int NameKind(void* owner, const char* name)
{
    auto* outcome = static_cast<Outcome*>(owner);
    // Asked once, at construction: "LOST..." kinds of a daemon are not named.
    if (std::strcmp(name, "LOST") == 0)
        return kLostNumber;
    outcome->named.push_back(name);
    return 100 + static_cast<int>(outcome->named.size());
}

void TakeRecord(void* owner, int number, int* integers, int nbIntegers, int* booleans, int nbBooleans,
                double* doubles, int nbDoubles)
{
    Delivered record{number, {}, {}, {}};
    record.integers.assign(integers, integers + nbIntegers);
    record.booleans.assign(booleans, booleans + nbBooleans);
    for (int i = 0; i < nbDoubles; ++i) {
        uint64_t bits;
        std::memcpy(&bits, &doubles[i], sizeof bits);
        record.doubleBits.push_back(bits);
    }
    static_cast<Outcome*>(owner)->records.push_back(record);
}

std::vector<Kind> KindsOf(const QORDaemonConnection& connection)
{
    std::vector<Kind> kinds;
    for (const QORDaemonEventKind* kind = connection.GetKinds(); kind; kind = kind->next)
        kinds.push_back({kind->name, kind->reference, kind->number, {kind->nbIntegers, kind->nbBooleans, kind->nbDoubles}});
    return kinds;
}

// The kind enumeration as the protocol reads it; references start after lastReference.
Outcome ExpectedEnumeration(const uint8_t* data, size_t size, int lastReference, std::vector<Kind> kinds,
                            std::vector<std::string> named)
{
    qorvrfuzz::WireModel daemon{data, size};
    Outcome expected;
    expected.kinds = std::move(kinds);
    expected.named = std::move(named);
    std::string reply = daemon.Word(64);
    if (daemon.failed)
        return expected;
    expected.result = 1;
    if (reply != "EVENT")
        return expected;
    for (;;) {
        std::string name = daemon.Word(64);
        if (daemon.failed || name == "END_EVENT") {
            expected.result = daemon.failed ? 0 : 1;
            return expected;
        }
        int counts[3];
        for (int& count : counts)
            count = daemon.Int();
        bool valid = !daemon.failed;
        for (int count : counts)
            valid = valid && count >= 0 && count <= QORDaemonConnection::MaxValuesPerArray;
        if (!valid) {
            expected.result = 0;
            return expected;
        }
        bool lost = name.compare(0, 4, "LOST") == 0;
        int reference = lost ? 0 : ++lastReference;
        int number = kLostNumber;
        if (!lost) {
            expected.named.push_back(name);
            number = 100 + static_cast<int>(expected.named.size());
        }
        expected.written += WireInt(reference);
        expected.kinds.insert(expected.kinds.begin(), {name, reference, number, {counts[0], counts[1], counts[2]}});
    }
}

// The value stream as the protocol reads it, with those kinds (newest first).
Outcome ExpectedStream(const uint8_t* data, size_t size, const Outcome& enumerated)
{
    Outcome expected = enumerated;
    expected.written.clear();
    std::map<int, const Kind*> byReference;
    for (auto kind = enumerated.kinds.rbegin(); kind != enumerated.kinds.rend(); ++kind)
        byReference[kind->reference] = &*kind; // the newest of a reference wins
    qorvrfuzz::WireModel daemon{data, size};
    for (;;) {
        int reference = daemon.Int();
        if (daemon.failed)
            break;
        auto found = byReference.find(reference);
        if (found == byReference.end()) {
            expected.written += WireString("STOP");
            break;
        }
        const Kind& kind = *found->second;
        Delivered record{kind.number, {}, {}, {}};
        for (int i = 0; i < kind.counts[0]; ++i)
            record.integers.push_back(daemon.Int());
        for (int i = 0; i < kind.counts[1]; ++i)
            record.booleans.push_back(daemon.Int());
        for (int i = 0; i < kind.counts[2]; ++i) {
            const uint8_t* payload = nullptr;
            uint64_t bits = 0;
            if (daemon.Fixed('D', 8, &payload))
                bits = (uint64_t{qorvrfuzz::BigEndian32(payload)} << 32) | qorvrfuzz::BigEndian32(payload + 4);
            record.doubleBits.push_back(bits);
        }
        if (daemon.failed)
            break;
        expected.records.push_back(record);
        expected.written += WireString("OK");
    }
    expected.records.push_back({kLostNumber, {}, {}, {}}); // the end the host did not ask for
    return expected;
}

std::string Describe(const Outcome& outcome)
{
    std::string text = "result " + std::to_string(outcome.result) + ", kinds";
    for (const Kind& kind : outcome.kinds)
        text += " [" + qorvrtest::HexBytes(kind.name) + " r" + std::to_string(kind.reference) + " n" +
                std::to_string(kind.number) + " " + std::to_string(kind.counts[0]) + "/" +
                std::to_string(kind.counts[1]) + "/" + std::to_string(kind.counts[2]) + "]";
    text += ", " + std::to_string(outcome.records.size()) + " records";
    for (const Delivered& record : outcome.records)
        text += " n" + std::to_string(record.number) + ":" + std::to_string(record.integers.size()) + "/" +
                std::to_string(record.booleans.size()) + "/" + std::to_string(record.doubleBits.size());
    return text + ", wrote " + qorvrtest::HexBytes(outcome.written);
}

void CheckOutcome(const Outcome& got, const Outcome& expected)
{
    if (!(got == expected))
        std::fprintf(stderr, "got      %s\nexpected %s\n", Describe(got).c_str(), Describe(expected).c_str());
    qorvrfuzz::Check(got == expected, "the connection reads the daemon as the protocol says");
}

const std::string kEnumerationGreeting = WireString("ORVIX") + WireString("EVENT_ENUM");

int Enumerate(qorvrtest::RawListener& daemon, QORDaemonConnection& connection, Outcome& outcome,
              const std::string& bytes)
{
    qorvrfuzz::ScriptedServer server(daemon, kEnumerationGreeting,
                                     reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    int result = connection.Enumerate();
    qorvrfuzz::Check(server.Finish(&outcome.written), "the connection asks for the kinds");
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qorvrfuzz::PrepareProcess();
    static qorvrtest::RawListener daemon;
    qorvrfuzz::Check(daemon.IsListening(), "a listener for the scripted daemon");
    if (size < 1)
        return 0;
    const bool stream = (data[0] & 1) != 0;
    const std::string wire(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto* bytes = reinterpret_cast<const uint8_t*>(wire.data());

    Outcome got;
    QORDaemonConnection connection(&got, daemon.GetPort(), "localhost", NameKind, TakeRecord);
    if (!stream) {
        got.result = Enumerate(daemon, connection, got, wire);
        got.kinds = KindsOf(connection);
        CheckOutcome(got, ExpectedEnumeration(bytes, wire.size(), 0, {}, {}));
        return 0;
    }

    const std::string kinds = WireString("EVENT") + WireString("Counter") + WireInt(1) + WireInt(0) + WireInt(0) +
                              WireString("Pose") + WireInt(0) + WireInt(1) + WireInt(7) + WireString("LOSTSIGNAL") +
                              WireInt(0) + WireInt(0) + WireInt(0) + WireString("Empty") + WireInt(0) + WireInt(0) +
                              WireInt(0) + WireString("END_EVENT");
    got.result = Enumerate(daemon, connection, got, kinds);
    got.kinds = KindsOf(connection);
    const Outcome enumerated = got;
    CheckOutcome(enumerated, ExpectedEnumeration(reinterpret_cast<const uint8_t*>(kinds.data()), kinds.size(), 0, {}, {}));

    {
        qorvrfuzz::ScriptedServer server(daemon, WireString("ORVIX") + WireString("START"), bytes, wire.size());
        connection.StartStreaming();
        qorvrfuzz::Check(server.Finish(&got.written), "the connection asks for the stream");
        connection.StopAndJoin();
    }
    CheckOutcome(got, ExpectedStream(bytes, wire.size(), enumerated));
    return 0;
}
