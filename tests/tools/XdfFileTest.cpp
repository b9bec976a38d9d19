// The XDF reader and writer: round trips, other programs' formats, and
// damaged files.
#include "XdfReader.h"
#include "XdfWriter.h"
#include "XdfXml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <unistd.h>

namespace {

// Builds XDF bytes by hand, as another program would write them.
class Bytes {
public:
    Bytes() { _bytes = "XDF:"; }

    // The argument's type sets the width: Put(uint8_t(4)) adds one byte, where Put(4) would add
    // the four of an int. The bytes go in the machine's own order, which is XDF's little-endian
    // order only on a little-endian host.
    template <typename T>
    Bytes& Put(T value)
    {
        char raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        _bytes.append(raw, sizeof(T));
        return *this;
    }

    Bytes& Chunk(uint16_t tag, const std::string& content)
    {
        // The length counts the tag's two bytes and the content, but not itself or the size byte
        // before it. The 23 bytes of content in GoodFile's Samples chunk give a length of 25 and a
        // chunk of 30 bytes in all.
        Put(uint8_t(4)).Put(uint32_t(content.size() + 2)).Put(tag);
        _bytes += content;
        // The end of this chunk is the start of the next, so entry i is also the offset of chunk i
        // + 1; the tests on damaged files rely on that.
        _offsets.push_back(_bytes.size());
        return *this;
    }

    Bytes& FileHeader() { return Chunk(xdf::kFileHeader, "<?xml version=\"1.0\"?><info><version>1.0</version></info>"); }

    Bytes& StreamHeader(uint32_t id, const std::string& inner)
    {
        return Chunk(xdf::kStreamHeader, Raw(id) + "<?xml version=\"1.0\"?><info>" + inner + "</info>");
    }

    Bytes& Footer(uint32_t id)
    {
        return Chunk(xdf::kStreamFooter, Raw(id) + "<info><sample_count>1</sample_count></info>");
    }

    // Gives a value's bytes as a string, zero bytes included, so that a chunk's content can be
    // joined with + before Chunk measures it.
    template <typename T>
    static std::string Raw(T value)
    {
        return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
    }

    const std::string& Text() const { return _bytes; }
    // The offsets where each chunk ends.
    const std::vector<size_t>& ChunkEnds() const { return _offsets; }

private:
    std::string _bytes;
    std::vector<size_t> _offsets;
};

std::string TempPath()
{
    return "/tmp/qorvr-xdf-test-" + std::to_string(getpid()) + ".xdf";
}

TEST(XdfFile, WhatTheWriterWritesReadsBackExactly)
{
    const std::string path = TempPath();
    xdf::XdfWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(path, &error)) << error;
    writer.StreamHeader(1, "<info><name>Sim/Counter#1</name><type>Counter</type><channel_count>2</channel_count>"
                           "<nominal_srate>0</nominal_srate><channel_format>double64</channel_format></info>");
    const double big = 9007199254740992.0; // 2^53, still exact
    writer.Samples(1, {1.5, 2.25}, {{1, -0.0}, {big, std::nan("")}});
    writer.ClockOffset(1, 2.0, 0.0);
    writer.Boundary();
    writer.StreamFooter(1, "<info><sample_count>2</sample_count></info>");
    ASSERT_TRUE(writer.Close(&error)) << error;

    xdf::File file;
    xdf::ReadError readError;
    ASSERT_TRUE(xdf::ReadXdfFile(path, false, &file, &readError)) << readError.message;
    // Removed before the checks on its content, so that a failing ASSERT below, which ends the
    // test at once, leaves no file behind.
    unlink(path.c_str());
    ASSERT_EQ(file.streams.size(), 1u);
    const xdf::Stream& stream = file.streams[0];
    EXPECT_EQ(stream.name, "Sim/Counter#1");
    EXPECT_EQ(stream.type, "Counter");
    EXPECT_EQ(stream.channelCount, 2);
    EXPECT_TRUE(stream.hasFooter);
    ASSERT_EQ(stream.samples.size(), 2u);
    EXPECT_EQ(stream.samples[0].stamp, 1.5);
    EXPECT_EQ(stream.samples[1].stamp, 2.25);
    // -0.0 == 0.0 is true and a NaN equals nothing, itself included, so these two values need
    // signbit and isnan where the others are compared directly.
    EXPECT_TRUE(std::signbit(stream.samples[0].values[1]));
    EXPECT_EQ(stream.samples[1].values[0], big);
    EXPECT_TRUE(std::isnan(stream.samples[1].values[1]));
    EXPECT_TRUE(file.notes.empty());
}

TEST(XdfFile, AnUnwritablePathIsAnError)
{
    xdf::XdfWriter writer;
    std::string error;
    EXPECT_FALSE(writer.Open("/nonexistent-folder/x.xdf", &error));
    EXPECT_NE(error.find("/nonexistent-folder/x.xdf"), std::string::npos) << error;
}

TEST(XdfFile, AFullDiskIsAnErrorNotAShortFile)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full on this machine";
    xdf::XdfWriter writer;
    std::string error;
    // Opening /dev/full succeeds and writing to it fails with ENOSPC, so Open can report this only
    // if it has already pushed bytes through to the file and checked the result.
    EXPECT_FALSE(writer.Open("/dev/full", &error));
    EXPECT_NE(error.find("No space"), std::string::npos) << error;
}

TEST(XdfFile, EveryNumericFormatAndStringsOfOtherProgramsAreRead)
{
    struct Case {
        const char* format;
        std::string value;
        double expected;
    };
    // The larger integers need the width of their formats: -30000 does not fit in 8 bits,
    // 2000000000 not in 16 and -5000000000 not in 32. Each value is exact as a double, so
    // EXPECT_EQ can compare them.
    const Case cases[] = {
        {"int8", Bytes::Raw(int8_t(-7)), -7},
        {"int16", Bytes::Raw(int16_t(-30000)), -30000},
        {"int32", Bytes::Raw(int32_t(2000000000)), 2000000000},
        {"int64", Bytes::Raw(int64_t(-5000000000LL)), -5000000000.0},
        {"float32", Bytes::Raw(0.5f), 0.5},
        {"double64", Bytes::Raw(0.1), 0.1},
    };
    for (const Case& c : cases) {
        Bytes bytes;
        bytes.FileHeader().StreamHeader(7, std::string("<channel_count>1</channel_count><channel_format>") +
                                               c.format + "</channel_format>");
        // Stream id 7, then a sample count of 1 held in one byte, then the sample: 8 for an
        // eight-byte stamp, the stamp 3.0 and the raw value.
        bytes.Chunk(xdf::kSamples, Bytes::Raw(uint32_t(7)) + Bytes::Raw(uint8_t(1)) + Bytes::Raw(uint8_t(1)) +
                                       Bytes::Raw(uint8_t(8)) + Bytes::Raw(3.0) + c.value);
        xdf::File file;
        xdf::ReadError error;
        ASSERT_TRUE(xdf::ReadXdf(bytes.Text(), false, &file, &error)) << c.format << ": " << error.message;
        ASSERT_EQ(file.streams.at(0).samples.size(), 1u) << c.format;
        EXPECT_EQ(file.streams[0].samples[0].values.at(0), c.expected) << c.format;
        EXPECT_EQ(file.streams[0].type, "") << c.format;
    }
    Bytes strings;
    strings.FileHeader().StreamHeader(2, "<type>Markers</type><channel_count>1</channel_count>"
                                         "<channel_format>string</channel_format>");
    // A string value carries its own length: one byte for the size of the length, then 5, then the
    // five letters.
    strings.Chunk(xdf::kSamples, Bytes::Raw(uint32_t(2)) + Bytes::Raw(uint8_t(1)) + Bytes::Raw(uint8_t(1)) +
                                     Bytes::Raw(uint8_t(8)) + Bytes::Raw(1.0) + Bytes::Raw(uint8_t(1)) +
                                     Bytes::Raw(uint8_t(5)) + "start");
    xdf::File file;
    xdf::ReadError error;
    ASSERT_TRUE(xdf::ReadXdf(strings.Text(), false, &file, &error)) << error.message;
    EXPECT_EQ(file.streams.at(0).samples.at(0).strings.at(0), "start");
}

TEST(XdfFile, ASampleWithoutItsOwnStampComesOnePeriodAfterThePreviousOne)
{
    Bytes bytes;
    bytes.FileHeader().StreamHeader(1, "<channel_count>1</channel_count><nominal_srate>100</nominal_srate>"
                                       "<channel_format>int16</channel_format>");
    // Only the first of the three samples has a stamp (8, then 10.0); the 0 before each of the
    // others says that none follows. At 100 samples a second the period is 0.01, so they come at
    // 10.01 and 10.02.
    bytes.Chunk(xdf::kSamples, Bytes::Raw(uint32_t(1)) + Bytes::Raw(uint8_t(1)) + Bytes::Raw(uint8_t(3)) +
                                   Bytes::Raw(uint8_t(8)) + Bytes::Raw(10.0) + Bytes::Raw(int16_t(1)) +
                                   Bytes::Raw(uint8_t(0)) + Bytes::Raw(int16_t(2)) + Bytes::Raw(uint8_t(0)) +
                                   Bytes::Raw(int16_t(3)));
    xdf::File file;
    xdf::ReadError error;
    ASSERT_TRUE(xdf::ReadXdf(bytes.Text(), false, &file, &error)) << error.message;
    const auto& samples = file.streams.at(0).samples;
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_DOUBLE_EQ(samples[1].stamp, 10.01);
    EXPECT_DOUBLE_EQ(samples[2].stamp, 10.02);
}

TEST(XdfFile, StreamsThatCannotBeServedAreMarkedNotFatal)
{
    Bytes bytes;
    // Stream 1 has a negative channel count and stream 2 a format XDF does not have. The Samples
    // chunk for stream 1, with zero samples, shows that a chunk for an unusable stream does not
    // stop the read either.
    bytes.FileHeader()
        .StreamHeader(1, "<channel_count>-3</channel_count><channel_format>double64</channel_format>")
        .StreamHeader(2, "<channel_count>1</channel_count><channel_format>complex</channel_format>")
        .Chunk(xdf::kSamples, Bytes::Raw(uint32_t(1)) + Bytes::Raw(uint8_t(1)) + Bytes::Raw(uint8_t(0)));
    xdf::File file;
    xdf::ReadError error;
    ASSERT_TRUE(xdf::ReadXdf(bytes.Text(), false, &file, &error)) << error.message;
    ASSERT_EQ(file.streams.size(), 2u);
    EXPECT_NE(file.streams[0].unusable.find("channel_count"), std::string::npos);
    EXPECT_NE(file.streams[1].unusable.find("complex"), std::string::npos);
}

// A good file of two streams, to damage in every way the table below says.
Bytes GoodFile()
{
    // One stream, id 1, with a single sample of 42.0 at 1.0. The chunks are FileHeader,
    // StreamHeader, Samples and StreamFooter, so ChunkEnds()[0] is where the StreamHeader starts,
    // [1] where the Samples chunk starts and [2] where the footer starts.
    Bytes bytes;
    bytes.FileHeader().StreamHeader(1, "<channel_count>1</channel_count><channel_format>double64</channel_format>");
    bytes.Chunk(xdf::kSamples, Bytes::Raw(uint32_t(1)) + Bytes::Raw(uint8_t(1)) + Bytes::Raw(uint8_t(1)) +
                                   Bytes::Raw(uint8_t(8)) + Bytes::Raw(1.0) + Bytes::Raw(42.0));
    bytes.Footer(1);
    return bytes;
}

TEST(XdfFile, AFileCutAtAChunkBoundaryIsReadUpToItWithANote)
{
    const Bytes good = GoodFile();
    for (size_t end : good.ChunkEnds()) {
        xdf::File file;
        xdf::ReadError error;
        EXPECT_TRUE(xdf::ReadXdf(good.Text().substr(0, end), false, &file, &error)) << end << ": " << error.message;
    }
    xdf::File file;
    xdf::ReadError error;
    // Cut after the Samples chunk, the stream has its data but no footer, which gives the one
    // note.
    ASSERT_TRUE(xdf::ReadXdf(good.Text().substr(0, good.ChunkEnds()[2]), false, &file, &error));
    ASSERT_EQ(file.notes.size(), 1u);
    EXPECT_NE(file.notes[0].find("no StreamFooter"), std::string::npos);
}

TEST(XdfFile, DamagedFilesGiveAClearErrorNamingTheChunk)
{
    const Bytes good = GoodFile();
    const std::string& text = good.Text();
    const size_t samplesAt = good.ChunkEnds()[1];
    struct Case {
        const char* what;
        std::string bytes;
        uint64_t offset;
        const char* says;
    };
    std::string pastEnd = text;
    // This is the length's lowest byte, just after the size byte: 25 becomes 112, while only 79
    // bytes follow the length field.
    pastEnd[samplesAt + 1] = char(0x70); // the Samples chunk's length, far too large
    std::string badXml = text;
    // The search starts at the StreamHeader chunk to pass over the FileHeader's own closing tag.
    // The new tag is one byte shorter and the chunk's length is not adjusted, so the error has to
    // come from this chunk's XML, before a later chunk is reached.
    badXml.replace(badXml.find("</info>", good.ChunkEnds()[0]), 7, "</inf>");
    std::string tooMany = text;
    // The terms skip the size byte, the length, the tag, the stream id and the count's own size
    // byte. The count goes from 1 to 200, while 17 bytes are left for samples.
    tooMany[samplesAt + 1 + 4 + 2 + 4 + 1] = char(200); // NumSamples
    Bytes noHeader;
    noHeader.FileHeader().Chunk(xdf::kSamples, Bytes::Raw(uint32_t(9)) + Bytes::Raw(uint8_t(1)) + Bytes::Raw(uint8_t(0)));
    Bytes badLengthSize;
    badLengthSize.FileHeader();
    // The explicit length of 3 keeps the zero bytes, at which a plain literal would end.
    std::string badSize = badLengthSize.Text() + std::string("\x03\x00\x00", 3);
    // Apart from the 0 for a wrong magic, each offset is the start of the chunk at fault, not the
    // byte where reading stopped: a cut nine bytes into the Samples chunk is still reported at
    // samplesAt. Without a FileHeader it is 4, just past the magic.
    const Case cases[] = {
        {"not XDF", "XDX:" + text.substr(4), 0, "not an XDF file"},
        {"cut inside a chunk", text.substr(0, samplesAt + 9), samplesAt, "runs past the end"},
        {"a length past the end", pastEnd, samplesAt, "runs past the end"},
        {"bad XML", badXml, good.ChunkEnds()[0], "bad XML"},
        {"more samples than bytes", tooMany, samplesAt, "more than its"},
        {"a stream with no header", noHeader.Text(), noHeader.ChunkEnds()[0], "no StreamHeader"},
        {"a length of size 3", badSize, badLengthSize.ChunkEnds()[0], "size other than 1, 4 or 8"},
        {"no FileHeader first", "XDF:" + text.substr(good.ChunkEnds()[0]), 4, "not a FileHeader"},
    };
    for (const Case& c : cases) {
        xdf::File file;
        xdf::ReadError error;
        EXPECT_FALSE(xdf::ReadXdf(c.bytes, false, &file, &error)) << c.what;
        EXPECT_EQ(error.offset, c.offset) << c.what << ": " << error.message;
        EXPECT_NE(error.message.find(c.says), std::string::npos) << c.what << ": " << error.message;
        EXPECT_NE(error.message.find("offset " + std::to_string(c.offset)), std::string::npos) << error.message;
    }
}

TEST(XdfFile, SalvageKeepsWhatComesBeforeTheDamage)
{
    const Bytes good = GoodFile();
    // Five bytes of the footer chunk remain, its size byte and its length, with the tag and
    // content gone.
    const std::string cut = good.Text().substr(0, good.ChunkEnds()[2] + 5);
    xdf::File file;
    xdf::ReadError error;
    EXPECT_FALSE(xdf::ReadXdf(cut, false, &file, &error));
    ASSERT_TRUE(xdf::ReadXdf(cut, true, &file, &error));
    // A salvaged read that returns true is still expected to come with a message, which lets a
    // caller tell a partial read from a whole one.
    EXPECT_FALSE(error.message.empty());
    ASSERT_EQ(file.streams.size(), 1u);
    EXPECT_EQ(file.streams[0].samples.size(), 1u);
}

TEST(XdfXml, ParsesWhatDescriptionsHoldAndRefusesWhatIsNotWellFormed)
{
    xdf::XmlElement root;
    std::string error;
    ASSERT_TRUE(xdf::ParseXml("<?xml version=\"1.0\"?><!-- c --><info a=\"1\"><name>A &amp; B&#65;</name>"
                              "<desc><channels><channel><label>x</label></channel></channels></desc><e/></info>",
                              &root, &error))
        << error;
    // The named entity for an ampersand and the numeric reference 65, a capital A, are both
    // decoded.
    EXPECT_EQ(root.ChildText("name"), "A & BA");
    EXPECT_EQ(root.Child("desc")->Child("channels")->Child("channel")->ChildText("label"), "x");
    for (const char* bad : {"<info>", "<info></infos>", "<a><b></a></b>", "<info>&bogus;</info>", "text",
                            "<a x=1></a>", "<a></a><b></b>"})
        EXPECT_FALSE(xdf::ParseXml(bad, &root, &error)) << bad;
    std::string deep;
    for (int i = 0; i < 100; ++i)
        deep += "<a>";
    EXPECT_FALSE(xdf::ParseXml(deep, &root, &error));
    // XML 1.0 cannot hold the control character 1 even as a reference, so it becomes a question
    // mark and does not survive a round trip.
    EXPECT_EQ(xdf::XmlEscape("<a&\"b'>\x01"), "&lt;a&amp;&quot;b&apos;&gt;?");
}

} // namespace
