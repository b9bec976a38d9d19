// The batch qorvr-web sends the page: whole state every time, the samples
// since the last batch once, bounded per kind.

#include "DeviceBoard.h"
#include "WebOptions.h"

#include "CommandLineCases.h"
#include "JsonValue.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using qorvrtest::JsonValue;

namespace {

// A sample with one integer and no doubles, the shape used here for every counter event.
DeviceBoard::Sample CounterSample(double time, int value)
{
    DeviceBoard::Sample sample;
    sample.time = time;
    sample.integers = {value};
    return sample;
}

JsonValue Parse(const std::string& text)
{
    std::optional<JsonValue> parsed = qorvrtest::ParseJson(text);
    // EXPECT and not ASSERT, because a fatal assertion can only stand in a function returning
    // void; text that fails to parse is reported and an empty value returned.
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(JsonValue{});
}

// Device and kind are positions in the batch's lists, not the numbers given to SetDevice and
// SetKind: device 4 below is found at position 1. The result refers into the batch, which must
// therefore outlive it, and a position out of range throws from at().
const JsonValue& Kind(const JsonValue& batch, size_t device, size_t kind)
{
    return batch.Find("devices")->items.at(device).Find("kinds")->items.at(kind);
}

} // namespace

// Devices and kinds in listing order with their state; samples and latest
// values exact; names with quotes and control characters still parse.
TEST(DeviceBoard, ABatchCarriesEveryDeviceKindAndTheNewSamples)
{
    DeviceBoard board;
    board.SetDevice(0, "Sim\"A\"\n");
    // Counter has the higher reference, 3 against 1, but is added first and so is listed first:
    // the order is that of the calls, not of the references.
    board.SetKind(0, 3, "Counter", 1);
    board.SetKind(0, 1, "Tracker", 1);
    board.SetDevice(4, "SimB");
    board.SetKind(4, 7, "Buttons", 2);
    board.SetKind(9, 8, "Orphan", 1); // no such device: nothing
    // A sample names its kind by reference alone, without the device, so references have to be
    // distinct across devices.
    board.Record(3, CounterSample(10.5, 1));
    board.Record(3, CounterSample(10.75, 2));
    DeviceBoard::Sample pose;
    pose.time = 10.8;
    // The value 1e-300 would become 0 if doubles were written with a fixed number of decimals; it
    // must come back exactly.
    pose.doubles = {0.1, 0.0, 1e-300, 1.0, 0.0, 0.0, 0.0};
    board.Record(1, pose);
    board.Record(99, CounterSample(11.0, 5)); // unknown kind: ignored
    // The loss is reported by device name, whereas SetDevice and SetKind go by number.
    board.SetLost("SimB", true);
    board.SetDropped(3, 12);

    const JsonValue batch = Parse(board.TakeBatch(11.0));
    EXPECT_EQ(11.0, batch.Find("now")->number);
    ASSERT_EQ(2u, batch.Find("devices")->items.size());
    const JsonValue& first = batch.Find("devices")->items[0];
    EXPECT_EQ("Sim\"A\"\n", first.Find("name")->text);
    EXPECT_FALSE(first.Find("lost")->boolean);
    EXPECT_TRUE(batch.Find("devices")->items[1].Find("lost")->boolean);
    const JsonValue& counter = Kind(batch, 0, 0);
    EXPECT_EQ("Counter", counter.Find("kind")->text);
    EXPECT_EQ(3, counter.Find("ref")->number);
    EXPECT_EQ(2, counter.Find("count")->number);
    EXPECT_EQ(12, counter.Find("dropped")->number);
    // The time of the newest sample, 10.75, not the time of the batch, 11.0. A kind without
    // samples has null here, as Buttons shows below.
    EXPECT_EQ(10.75, counter.Find("last")->number);
    EXPECT_EQ(2, counter.Find("ints")->items.at(0).number);
    ASSERT_EQ(2u, counter.Find("samples")->items.size());
    // Each sample is an array with its time first and its list of integers second, so
    // items[1].items[0] is the counter's value.
    EXPECT_EQ(10.5, counter.Find("samples")->items[0].items[0].number);
    EXPECT_EQ(1, counter.Find("samples")->items[0].items[1].items[0].number);
    const JsonValue& tracker = Kind(batch, 0, 1);
    EXPECT_EQ(1e-300, tracker.Find("doubles")->items.at(2).number);
    const JsonValue& buttons = Kind(batch, 1, 0);
    EXPECT_TRUE(buttons.Find("last")->IsNull());
    EXPECT_EQ(2, buttons.Find("number")->number);

    // The next batch has the state again, the samples no more.
    board.Record(3, CounterSample(11.5, 3));
    const JsonValue next = Parse(board.TakeBatch(12.0));
    // The count runs on over the batches, two samples before and one now, while the sample list
    // holds only the new one.
    EXPECT_EQ(3, Kind(next, 0, 0).Find("count")->number);
    ASSERT_EQ(1u, Kind(next, 0, 0).Find("samples")->items.size());
    // Tracker had no new event: its sample list is empty, but its count of 1 is sent again.
    EXPECT_TRUE(Kind(next, 0, 1).Find("samples")->items.empty());
    EXPECT_EQ(1, Kind(next, 0, 1).Find("count")->number);
}

// A burst between two batches keeps only the newest samples (bounded), the
// count all of them; the rate is measured over the last second of batches.
TEST(DeviceBoard, BurstsAreBoundedAndRatesMeasured)
{
    DeviceBoard board;
    board.SetDevice(0, "SimA");
    board.SetKind(0, 3, "Counter", 1);
    // Gives the rate its starting point: a batch at 1.0 with a count of 0.
    board.TakeBatch(1.0);
    // Five times what one batch may carry, so four fifths of the samples have to be left out.
    const int burst = static_cast<int>(DeviceBoard::kMaxSamplesPerBatch) * 5;
    for (int i = 1; i <= burst; ++i)
        board.Record(3, CounterSample(1.0 + i * 0.0001, i));
    const JsonValue batch = Parse(board.TakeBatch(1.5));
    const JsonValue& counter = Kind(batch, 0, 0);
    EXPECT_EQ(burst, counter.Find("count")->number);
    const auto& samples = counter.Find("samples")->items;
    ASSERT_EQ(DeviceBoard::kMaxSamplesPerBatch, samples.size());
    // The values rise from 1 to burst, so finding burst at the end shows that the newest sample
    // was kept.
    EXPECT_EQ(burst, samples.back().items[1].items[0].number);
    // From the batch at 1.0 to the one at 1.5 half a second passes, and the rate covers the whole
    // burst, not just the samples sent.
    EXPECT_DOUBLE_EQ(burst / 0.5, counter.Find("rate")->number);
    // No event for over a second: the rate falls to 0.
    board.TakeBatch(2.0);
    // Nothing has been recorded since the batch at 1.5, so the count is the same at 2.0, 3.1 and
    // 3.2, and the burst is out of the measured second by the last batch.
    board.TakeBatch(3.1);
    EXPECT_EQ(0, Kind(Parse(board.TakeBatch(3.2)), 0, 0).Find("rate")->number);
}

TEST(QorvrWebCommandLine, HelpAndBadOptions)
{
    // Each row holds the arguments, the expected exit status and a text to look for. A malformed
    // option ends with 2; a well-formed one whose value cannot be used, such as a host name to
    // listen on or a page that cannot be read, ends with 1. Port 0 is within the range for
    // --listen but not for --port. In "::1:80" the last colon could belong to the address or
    // precede the port, hence the demand for brackets.
    qorvrtest::ExpectCommandLineOutcomes(
        "qorvr-web", {
                         {{"--help"}, 0, "NO AUTHENTICATION"},
                         {{"--listen"}, 2, "qorvr-web: '--listen' needs a value (see --help)"},
                         {{"--listen", "127.0.0.1"}, 2, "--listen takes ADDR:PORT"},
                         {{"--listen", "::1:80"}, 2, "an IPv6 address goes in brackets"},
                         {{"--listen", "127.0.0.1:65536"}, 2, "the port is a number from 0 to 65535"},
                         {{"--listen", "example.invalid:0"}, 1, "is not a numeric IPv4 or IPv6 address"},
                         {{"--port", "0"}, 2, "qorvr-web: option '--port' takes a port number from 1 to 65535, not '0'"},
                         {{"--bogus"}, 2, "qorvr-web: unknown option '--bogus' (see --help)"},
                         {{"--help"}, 0, "--broker HOST[:PORT]"},
                         {{"--broker", "[::1]:x"}, 2, "--broker takes HOST or HOST:PORT"},
                         {{"--page", "/nonexistent-qorvr"}, 1, "cannot be read (give --page)"},
                     });
}

// --listen parses IPv4, [IPv6] and a port alone.
TEST(QorvrWebCommandLine, ListenAddresses)
{
    struct Case {
        const char* text;
        const char* address;
        int port;
    };
    // The brackets are stripped from the IPv6 address, and localhost comes back as 127.0.0.1.
    for (const Case& c : {Case{"127.0.0.1:7680", "127.0.0.1", 7680}, Case{"[::1]:0", "::1", 0},
                          Case{":9000", "127.0.0.1", 9000}, Case{"localhost:1", "127.0.0.1", 1}}) {
        // The address starts with the value that ":9000" must end with, so that case passes
        // whether the parser writes it or leaves it alone.
        std::string address = "127.0.0.1";
        // No case expects -1, so the parser must have written the port itself.
        int port = -1;
        std::string error;
        ASSERT_TRUE(ParseListenOption(c.text, &address, &port, &error)) << c.text << ": " << error;
        EXPECT_EQ(c.address, address) << c.text;
        EXPECT_EQ(c.port, port) << c.text;
    }
}
