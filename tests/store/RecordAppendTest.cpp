// Appending record lines: whole lines from several processes at once, and failures that say
// which file could not be written, without hanging and without a SIGPIPE.

#include "RecordTestSupport.h"

#include "store/DownloadRecord.h"
#include "store/RecordAppend.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace recordtest;

namespace {

// A long line of writer K, number N: far longer than a pipe's atomic 4 KiB.
std::string LongLine(int Writer, int Number) {
    TDownloadRecord R;
    R.Host = "writer" + std::to_string(Writer);
    R.ErrorText = std::string(20000, static_cast<char>('a' + Writer));
    R.PagesProgrammed = static_cast<std::uint32_t>(Number);
    return DownloadRecordLine(R);
}

} // namespace

// Two processes append 500 long lines each to one file at the same moment: every line is
// whole and each writer's lines keep their order.
TEST(RecordAppend, ConcurrentWritersNeverInterleave) {
    TTempFolder Folder;
    const std::string File = Folder.Path("records.jsonl");
    constexpr int Writers = 2;
    constexpr int Count = 500;

    int Go[2];
    ASSERT_EQ(::pipe(Go), 0);
    std::vector<pid_t> Children;
    for (int Writer = 0; Writer < Writers; ++Writer) {
        const pid_t Child = ::fork();
        ASSERT_GE(Child, 0);
        if (Child == 0) {
            ::close(Go[1]);
            char Byte;
            if (::read(Go[0], &Byte, 1) != 0) // released together when the pipe closes
                ::_exit(3);
            try {
                for (int Number = 0; Number < Count; ++Number)
                    AppendRecordLine(File, LongLine(Writer, Number));
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(0);
        }
        Children.push_back(Child);
    }
    ::close(Go[0]);
    ::close(Go[1]);
    for (pid_t Child : Children) {
        int Status = 0;
        ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
        EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
    }

    const std::vector<std::string> Lines = FileLines(File);
    ASSERT_EQ(Lines.size(), std::size_t(Writers * Count));
    std::vector<int> Next(Writers, 0);
    for (const std::string& Line : Lines) {
        const nlohmann::json O = ParseLine(Line);
        const std::string Host = O.at("host").get<std::string>();
        ASSERT_EQ(Host.substr(0, 6), "writer") << Line.substr(0, 100);
        const int Writer = std::stoi(Host.substr(6));
        ASSERT_TRUE(Writer >= 0 && Writer < Writers);
        EXPECT_EQ(O.at("pages_programmed"), Next[Writer]++);
        EXPECT_EQ(O.at("error_text"), std::string(20000, static_cast<char>('a' + Writer)));
    }
    EXPECT_EQ(Next, std::vector<int>(Writers, Count));
}

TEST(RecordAppend, AppendsToWhatIsThere) {
    TTempFolder Folder;
    const std::string File = Folder.Path("records.jsonl");
    { std::ofstream(File, std::ios::binary) << "{\"earlier\":1}\n"; }
    AppendRecordLine(File, "{\"later\":2}\n");
    EXPECT_EQ(ReadFile(File), "{\"earlier\":1}\n{\"later\":2}\n");
}

// A crash elsewhere left the last line cut short: the next record starts a line of its own
// and is whole.
TEST(RecordAppend, LastLineCutShortGetsTheNextRecordOnItsOwnLine) {
    TTempFolder Folder;
    const std::string File = Folder.Path("records.jsonl");
    { std::ofstream(File, std::ios::binary) << "{\"earlier\":1}\n{\"cut\":"; }
    AppendRecordLine(File, "{\"later\":2}\n");
    AppendRecordLine(File, "{\"last\":3}\n");
    EXPECT_EQ(ReadFile(File), "{\"earlier\":1}\n{\"cut\":\n{\"later\":2}\n{\"last\":3}\n");
}

// Each failure names the file as every file failure of the program does, with the system's
// reason for a caller that explains it; none of them waits or leaves a file behind.
TEST(RecordAppend, FailuresNameTheFile) {
    TTempFolder Folder;
    const std::string Fifo = Folder.Path("nobody-reads");
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    struct TCase {
        std::string File;
        int ErrorNumber;
    };
    const std::vector<TCase> Cases = {
        {Folder.Path("missing/records.jsonl"), ENOENT}, // the folder is not made
        {Folder.Path(""), EISDIR},                      // a folder
        {Fifo, ENXIO},                                  // a pipe nobody reads: no waiting
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.File);
        try {
            AppendRecordLine(Case.File, "{}\n");
            ADD_FAILURE() << "no failure";
        } catch (const TRecordWriteError& Error) {
            EXPECT_EQ(Error.Message(), "Unable to write to " + Case.File);
            EXPECT_EQ(Error.ErrorNumber(), Case.ErrorNumber);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(Folder.Path("missing")));
}

// A reader that goes away mid-line (a log piped into a program that quit) is a failure of the
// write; the SIGPIPE it raises must not end a program that may be flashing other panels.
TEST(RecordAppend, ReaderGoneIsAFailureNotASignal) {
    TTempFolder Folder;
    const std::string Fifo = Folder.Path("reader");
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    const int Reader = ::open(Fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(Reader, 0);
    ASSERT_EQ(::fcntl(Reader, F_SETFL, 0), 0); // reads wait from here on
    // The reader takes a little of the line, then goes away while the writer waits for room.
    std::thread Gone([Reader] {
        char Buffer[16];
        (void)!::read(Reader, Buffer, sizeof Buffer);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::close(Reader);
    });
    const std::string Line = std::string(1 << 20, 'x') + "\n"; // more than the pipe holds
    int ErrorNumber = 0;
    try {
        AppendRecordLine(Fifo, Line);
    } catch (const TRecordWriteError& Error) {
        ErrorNumber = Error.ErrorNumber();
    }
    Gone.join();
    EXPECT_EQ(ErrorNumber, EPIPE);
    sigset_t Pending;
    sigemptyset(&Pending);
    ASSERT_EQ(::sigpending(&Pending), 0);
    EXPECT_EQ(::sigismember(&Pending, SIGPIPE), 0);
}
