// The reader against Intel HEX written by tools no one here wrote: srec_cat (srecord) and
// objcopy (binutils), with extended linear (04) and extended segment (02) addressing. Random
// images go out as binary, come back as HEX and must load byte for byte equal.
#include "TestFiles.h"
#include "image/BinaryImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <sys/wait.h>
#include <vector>

using namespace px80test;

namespace {

// Every cell in Expected starts as this value, so any address that no chunk covers must still be
// unwritten after the load, not zero or 0xFF.
constexpr std::int32_t Unwritten = TBinaryImage::UnwrittenCell;

// Runs Command through the shell; returns its exit status and puts its output in Output.
int RunTool(const std::string& Command, std::string& Output) {
    // Output is cleared first, so it holds only this command's output, with stderr merged in by
    // "2>&1" so a tool's error text appears in the assertion message.
    Output.clear();
    FILE* Pipe = ::popen((Command + " 2>&1").c_str(), "r");
    if (!Pipe)
        return -1;
    char Chunk[4096];
    std::size_t Got;
    // Appends only the Got bytes of each read, since the last read is usually shorter than Chunk;
    // the loop ends when fread returns 0 at end of the pipe.
    while ((Got = std::fread(Chunk, 1, sizeof Chunk, Pipe)) > 0)
        Output.append(Chunk, Got);
    const int Status = ::pclose(Pipe);
    // A process that did not exit normally, for example one killed by a signal, gives -1, which no
    // real exit status (0..255) can be; a failed popen gives -1 too.
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// Formats as "0x" plus upper-case hex digits, e.g. 0xA0000 gives "0xA0000"; the text goes both
// into the tools' command lines and into failure messages. The 16 bytes hold the longest result,
// "0xFFFFFFFF" and its terminator.
std::string HexNumber(std::uint32_t Value) {
    char Text[16];
    std::snprintf(Text, sizeof Text, "0x%X", Value);
    return Text;
}

// One run of bytes at an absolute address. Each chunk is written as its own binary input and
// compared cell by cell after the HEX load.
struct TChunk {
    std::uint32_t Address;
    TBytes Data;
};

// Up to Count non-overlapping chunks of random bytes (0xFF included) inside Start..Start+Size.
std::vector<TChunk> RandomChunks(std::mt19937& Random, std::uint32_t Start, std::uint32_t Size,
                                 int Count, std::uint32_t MaxLength) {
    std::vector<TChunk> Chunks;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Used;
    // Count is a number of tries, not of chunks: a try that overlaps an earlier chunk is dropped.
    // The first try never overlaps, so Count >= 1 yields at least one chunk.
    for (int n = 0; n < Count; ++n) {
        // MaxLength must not exceed Size, so that Size - Length below stays non-negative. The
        // address is then drawn so that the chunk ends at or before Start + Size.
        const std::uint32_t Length =
            std::uniform_int_distribution<std::uint32_t>(1, MaxLength)(Random);
        const std::uint32_t Address =
            Start + std::uniform_int_distribution<std::uint32_t>(0, Size - Length)(Random);
        const bool Overlaps = std::any_of(Used.begin(), Used.end(), [&](const auto& U) {
            // Half-open intervals [Address, Address+Length) and [first, second) overlap only when
            // each starts before the other ends. Adjacent chunks, e.g. one ending at 0xA0010 and
            // one starting there, are allowed.
            return Address < U.second && U.first < Address + Length;
        });
        if (Overlaps)
            continue;
        Used.emplace_back(Address, Address + Length);
        TChunk Chunk{Address, TBytes(Length)};
        std::uniform_int_distribution<int> Byte(0, 255);
        for (auto& b : Chunk.Data)
            b = static_cast<std::uint8_t>(Random() % 7 == 0 ? 0xFF : Byte(Random));
        Chunks.push_back(std::move(Chunk));
    }
    return Chunks;
}

// Loads HexFile into an image Start/Size and compares every cell with the chunks.
void ExpectSameAs(const std::string& HexFile, std::uint32_t Start, std::uint32_t Size,
                  const std::vector<TChunk>& Chunks, const std::string& What) {
    TBinaryImage Image(Start, Size);
    ASSERT_NO_THROW(Image.LoadFromHexFile(HexFile)) << What;
    std::vector<std::int32_t> Expected(Size, Unwritten);
    // Highest starts at Start, the value expected when no chunk raises it.
    std::uint32_t Highest = Start;
    for (const auto& Chunk : Chunks) {
        for (std::size_t i = 0; i < Chunk.Data.size(); ++i)
            Expected[Chunk.Address - Start + i] = Chunk.Data[i];
        // A chunk's last byte is Address + size - 1; the seed-0 chunk at 0xA0000 with 0x60000
        // bytes gives 0xFFFFF.
        Highest = std::max<std::uint32_t>(
            Highest, Chunk.Address + static_cast<std::uint32_t>(Chunk.Data.size()) - 1);
    }
    std::size_t Differences = 0;
    // Every differing cell is counted for the final check, but only the first five are reported,
    // so a badly shifted load does not print thousands of lines.
    for (std::uint32_t i = 0; i < Size; ++i)
        if (Image.Cell(Start + i) != Expected[i] && ++Differences <= 5)
            ADD_FAILURE() << What << ": cell " << HexNumber(Start + i) << " is "
                          << Image.Cell(Start + i) << ", expected " << Expected[i];
    EXPECT_EQ(Differences, 0u) << What;
    EXPECT_EQ(Image.HighestAddress(), Highest) << What;
}

bool HasLine(const std::string& HexFile, const std::string& Prefix) {
    std::string Output;
    // grep -q exits 0 only if some line starts with Prefix. For ":02000004" that is an Intel HEX
    // record with two data bytes, address 0000 and record type 04.
    return RunTool("grep -q '^" + Prefix + "' '" + HexFile + "'", Output) == 0;
}

// Pairs an srec_cat address-length option with the extended-address record the output must
// contain.
struct TSrecCase {
    const char* Addressing;
    const char* ExtendedPrefix; // the record the file must contain
};

class SrecCat : public ::testing::TestWithParam<int> {};

TEST_P(SrecCat, RandomImagesLoadByteForByte) {
    std::string Output;
    // A missing srec_cat makes the test fail rather than be skipped.
    ASSERT_EQ(RunTool("srec_cat -VERSion", Output), 0) << "srec_cat (Debian srecord) is needed";
    const TSrecCase Cases[] = {{"-address-length=4", ":02000004"},
                               {"-address-length=3", ":02000002"}};
    const int Seed = GetParam();
    // Random is seeded from the parameter only, so each seed rebuilds the same image and any
    // failure can be repeated.
    std::mt19937 Random(static_cast<unsigned>(Seed));
    // Seed 0: the whole program range in one piece; others: scattered pieces, some long.
    const std::vector<TChunk> Chunks =
        Seed == 0
            ? std::vector<TChunk>{{0xA0000, TBytes(0x60000)}}
            : RandomChunks(Random, 0xA0000, 0x60000, 1 + Seed % 9, Seed % 3 ? 0x3000 : 0x18000);
    // Filled copies Chunks; only for seed 0 are its zero bytes replaced by random ones. For other
    // seeds RandomChunks already filled the data, so Filled equals Chunks. Seed 3 is an example of
    // the case-by-case sizing: 1 + 3 % 9 = 4 tries with chunks up to 0x18000 bytes, because 3 % 3
    // is 0.
    std::vector<TChunk> Filled = Chunks;
    if (Seed == 0)
        for (std::size_t i = 0; i < Filled[0].Data.size(); ++i)
            Filled[0].Data[i] = static_cast<std::uint8_t>(Random());
    const int RecordLengths[] = {16, 32, 255, 1, 64};
    for (const auto& Case : Cases) {
        TTempDir Dir;
        std::string Command = "srec_cat";
        for (std::size_t n = 0; n < Filled.size(); ++n) {
            const std::string Bin = Dir.Write("c" + std::to_string(n) + ".bin", Filled[n].Data);
            Command += " '" + Bin + "' -binary -offset " + HexNumber(Filled[n].Address);
        }
        // The record length follows Seed % 5, e.g. seed 7 gives 255 and seed 8 gives 1, so the
        // reader sees both the shortest and the longest data records.
        const int Obs = RecordLengths[Seed % 5];
        const std::string Hex = Dir.File("out.hex");
        Command += " -o '" + Hex + "' -intel " + Case.Addressing + " -obs=" + std::to_string(Obs);
        ASSERT_EQ(RunTool(Command, Output), 0) << Command << "\n" << Output;
        EXPECT_TRUE(HasLine(Hex, Case.ExtendedPrefix)) << Command;
        ExpectSameAs(Hex, 0xA0000, 0x60000, Filled,
                     std::string("srec_cat ") + Case.Addressing + " seed " + std::to_string(Seed));
    }
}

// Seeds 0 to 15; seed 0 is the single full-range image.
INSTANTIATE_TEST_SUITE_P(Seeds, SrecCat, ::testing::Range(0, 16));

class Objcopy : public ::testing::TestWithParam<int> {};

TEST_P(Objcopy, RandomBlobsLoadByteForByte) {
    std::string Output;
    ASSERT_EQ(RunTool("objcopy --version", Output), 0) << "objcopy (binutils) is needed";
    struct TCase {
        const char* Name;
        std::uint32_t Start, Size; // the image
        const char* ExtendedPrefix;
    };
    // Below 1 MiB objcopy writes extended segment records, above it extended linear ones.
    const TCase Cases[] = {{"segment", 0xA0000, 0x60000, ":02000002"},
                           {"linear", 0x1F0000, 0x40000, ":02000004"}};
    const int Seed = GetParam();
    for (const auto& Case : Cases) {
        // The generator is restarted for each case, so the segment and linear cases of one seed
        // draw the same sequence of numbers.
        std::mt19937 Random(static_cast<unsigned>(Seed * 31 + 7));
        std::vector<TChunk> Chunks;
        if (Seed == 0) {
            Chunks.push_back({Case.Start, TBytes(Case.Size)});
            for (auto& b : Chunks[0].Data)
                b = static_cast<std::uint8_t>(Random());
        } else {
            // A single try on an empty list never overlaps, so exactly one chunk exists and
            // Chunks[0] below is always valid; objcopy converts that one blob.
            Chunks = RandomChunks(Random, Case.Start, Case.Size, 1, 0x28000);
        }
        TTempDir Dir;
        const std::string Bin = Dir.Write("blob.bin", Chunks[0].Data);
        const std::string Hex = Dir.File("blob.hex");
        // --change-addresses moves the blob from address 0 to the chunk's address, which decides
        // whether objcopy emits 02 or 04 records.
        const std::string Command = "objcopy -I binary -O ihex --change-addresses " +
                                    HexNumber(Chunks[0].Address) + " '" + Bin + "' '" + Hex + "'";
        ASSERT_EQ(RunTool(Command, Output), 0) << Command << "\n" << Output;
        EXPECT_TRUE(HasLine(Hex, Case.ExtendedPrefix)) << Command;
        ExpectSameAs(Hex, Case.Start, Case.Size, Chunks,
                     std::string("objcopy ") + Case.Name + " seed " + std::to_string(Seed));
    }
}

// Seeds 0 to 7; seed 0 fills each case's whole window.
INSTANTIATE_TEST_SUITE_P(Seeds, Objcopy, ::testing::Range(0, 8));

} // namespace
