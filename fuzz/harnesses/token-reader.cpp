// The token reader against arbitrary bytes: the input's head is a program of
// typed reads (strings into buffers of several sizes, ints, doubles, raw
// receives, waits) and a few writes; its tail is what the peer sends, then
// the peer ends its side. Every result is compared with a small model of the
// framing, so the stream must stay in step while it lives and, once failed,
// stay failed and yield "", 0 and 0.0.
//
// Input: byte 0 gives the program's length (1 to 48 op bytes), the op bytes
// follow, the rest is the wire.

#include "FuzzSupport.h"
#include "QORSockets.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using qorvrfuzz::Check;

namespace {

// Fill value for string buffers before a read: a byte past the NUL that no longer holds it was
// overwritten by the reader.
constexpr unsigned char kUntouched = 0xA5;

using Model = qorvrfuzz::WireModel;
using qorvrfuzz::BigEndian32;

// Drives the socket and the model over the same bytes, one op at a time. Both must consume equally
// much in every op, or all later comparisons are out of step.
class Run {
public:
    Run(QORSockets& socket, Model& model) : _socket(socket), _model(model) {}

    // The low four bits choose the operation, the high four are its argument (0 to 15). For
    // example 0x37 is case 7 with argument 3: a string read into 3001 bytes.
    void Op(uint8_t op)
    {
        int argument = op >> 4;
        switch (op & 15) {
        case 0: StringInto<1>(); break;
        case 1: StringInto<2>(); break;
        case 2: StringInto<7>(); break;
        case 3: StringInto<64>(); break;
        case 4: StringInto<80>(); break;
        case 5: StringInto<128>(); break;
        case 6: StringIntoNothing(); break;
        case 7: StringInto(static_cast<size_t>(argument) * 1000 + 1); break;
        case 8: Int(); break;
        case 9: Double(); break;
        // Asks for 1 to 16 bytes, which is what the buffer in Receive holds.
        case 10: Receive(static_cast<size_t>(argument) + 1); break;
        case 11: Wait(); break;
        case 12: Write(argument); break;
        case 13: Check(_socket.Flush() == (_model.failed ? -1 : 0), "Flush tells whether the stream lives"); break;
        case 14:
            // Argument 0 would mean a buffer of no bytes, where CheckString could not look at
            // buffer[0], so that value serves the over-long write instead.
            if (argument == 0)
                WriteOverLong();
            else
                StringInto(static_cast<size_t>(argument));
            break;
        default: StringInto<256>(); break;
        }
        // Checked after every op, writes included, so a divergence shows at the op that caused it.
        Check(_socket.HasFailed() == (_model.failed ? 1 : 0), "HasFailed agrees with the framing");
    }

private:
    template <size_t N>
    void StringInto()
    {
        char buffer[N];
        std::memset(buffer, kUntouched, N);
        std::string expected;
        int expectedResult = _model.String(N, &expected);
        _socket >> buffer;
        CheckString(buffer, N, expected, expectedResult);
    }

    void StringInto(size_t size)
    {
        std::vector<char> buffer(size, static_cast<char>(kUntouched));
        std::string expected;
        int expectedResult = _model.String(size, &expected);
        Check(_socket.ReadString(buffer.data(), size) == expectedResult, "ReadString result");
        CheckString(buffer.data(), size, expected, expectedResult);
    }

    void StringIntoNothing()
    {
        std::string expected;
        int expectedResult = _model.String(0, &expected);
        Check(_socket.ReadString(nullptr, 0) == expectedResult, "ReadString result without a buffer");
    }

    // A failed read leaves "" (what a cut-off text had put behind the NUL may stay).
    void CheckString(const char* buffer, size_t size, const std::string& expected, int result)
    {
        // The result passed in is the model's; negative means the read had to fail.
        if (result < 0) {
            Check(buffer[0] == '\0', "a failed read leaves an empty string");
            return;
        }
        Check(std::memcmp(buffer, expected.data(), expected.size()) == 0, "string text");
        Check(buffer[expected.size()] == '\0', "string NUL-terminated after its kept text");
        for (size_t i = expected.size() + 1; i < size; ++i)
            Check(static_cast<unsigned char>(buffer[i]) == kUntouched, "nothing written past the text");
    }

    void Int()
    {
        const uint8_t* payload = nullptr;
        // The cast restores the sign: payload FF FF FF FE is expected as -2. A failed read must
        // give 0, and the 12345 set below shows whether the reader stored anything.
        int expected = _model.Fixed('I', 4, &payload) ? static_cast<int32_t>(BigEndian32(payload)) : 0;
        int value = 12345;
        _socket >> value;
        Check(value == expected, "int value");
    }

    void Double()
    {
        const uint8_t* payload = nullptr;
        uint64_t expected = 0;
        if (_model.Fixed('D', 8, &payload))
            expected = (uint64_t{BigEndian32(payload)} << 32) | BigEndian32(payload + 4);
        double value = 1.5;
        _socket >> value;
        // Compared as bits because a NaN is unequal to itself and -0.0 equals 0.0.
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        Check(bits == expected, "double bits");
    }

    void Receive(size_t size)
    {
        char buffer[16];
        int count = -1;
        int result = _socket.Receive(buffer, static_cast<int>(size), &count);
        if (_model.failed || _model.Left() == 0) {
            Check(result != 0 && count == 0, "Receive ends with the stream");
            // Running into the end by a raw receive counts as a failure, so later reads are
            // expected to yield empty values even though no token was cut.
            _model.failed = true;
            return;
        }
        Check(result == 0 && count >= 1 && static_cast<size_t>(count) <= std::min(size, _model.Left()),
              "Receive hands over what comes next");
        Check(std::memcmp(buffer, _model.data + _model.position, static_cast<size_t>(count)) == 0,
              "Receive bytes");
        // A receive may return less than asked, so the model moves by the bytes received: asked
        // for 10 and given 4, the next token starts 4 further on.
        _model.position += static_cast<size_t>(count);
    }

    void Wait()
    {
        int result = _socket.Wait(0);
        if (_model.failed || _model.Left() == 0) {
            Check(result != QORSockets::kReady, "Wait sees no data once over");
            _model.failed = true;
            return;
        }
        Check(result == QORSockets::kReady, "Wait sees the data that came");
    }

    void Write(int argument)
    {
        // Argument 5 gives 5 % 3 = 2 and writes the double 1.25. The model stays as it is, since
        // an ordinary write must neither consume input nor fail the stream.
        switch (argument % 3) {
        case 0: _socket << std::string(static_cast<size_t>(argument), 'w').c_str(); break;
        case 1: _socket << argument; break;
        default: _socket << argument * 0.25; break;
        }
    }

    void WriteOverLong()
    {
        _socket << std::string(QORSockets::kMaxStringLength + 1, 'x').c_str();
        // One character over the limit must fail the whole stream, reads included, even with input
        // left.
        _model.failed = true;
    }

    QORSockets& _socket;
    Model& _model;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qorvrfuzz::PrepareProcess();
    if (size < 1)
        return 0;
    // Bounded by the bytes present: with data[0] = 50 the program wants 50 % 48 + 1 = 3 ops, but
    // an input of 3 bytes leaves 2 and an empty wire.
    size_t programLength = std::min<size_t>(data[0] % 48 + 1, size - 1);
    const uint8_t* program = data + 1;
    const uint8_t* wire = program + programLength;
    size_t wireSize = size - 1 - programLength;

    qorvrfuzz::Pair pair;
    if (!qorvrfuzz::MakeLocalPair(&pair))
        return 0;
    size_t fed = qorvrfuzz::FeedAndEnd(pair.far, wire, wireSize);
    // The model covers only the bytes that were fed, which may be fewer than wireSize. The peer's
    // side has ended before the first op, so reads meet data or the end.
    Model model{wire, fed};
    QORSockets socket(pair.TakeNear());
    Run run(socket, model);
    for (size_t i = 0; i < programLength; ++i)
        run.Op(program[i]);
    return 0;
}
