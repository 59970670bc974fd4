// m16c-bootsim as a separate process: path on the first line, options, signals, --save.

#include "HostLine.h"
#include "TempDir.h"

#include "image/BinaryImage.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

class TBootSim {
public:
    // ErrorFile: where its standard error goes (empty: where the test's goes).
    explicit TBootSim(const std::vector<std::string>& Arguments,
                      const std::string& ErrorFile = std::string()) {
        int Out[2];
        if (::pipe(Out) != 0)
            throw std::runtime_error("pipe failed");
        FPid = ::fork();
        if (FPid == 0) {
            ::dup2(Out[1], STDOUT_FILENO);
            if (!ErrorFile.empty()) {
                const int Error = ::open(ErrorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (Error < 0)
                    ::_exit(126);
                ::dup2(Error, STDERR_FILENO);
                ::close(Error);
            }
            ::close(Out[0]);
            ::close(Out[1]);
            std::vector<char*> Argv;
            std::string Program = M16C_BOOTSIM_PATH;
            Argv.push_back(Program.data());
            std::vector<std::string> Copy = Arguments;
            for (std::string& Argument : Copy)
                Argv.push_back(Argument.data());
            Argv.push_back(nullptr);
            ::execv(Program.c_str(), Argv.data());
            ::_exit(127);
        }
        ::close(Out[1]);
        FOut = ::fdopen(Out[0], "r");
    }
    ~TBootSim() {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            Wait();
        }
        if (FOut)
            std::fclose(FOut);
    }
    std::string FirstLine() {
        char Line[256] = {};
        if (!std::fgets(Line, sizeof(Line), FOut))
            return "";
        std::string Text = Line;
        if (!Text.empty() && Text.back() == '\n')
            Text.pop_back();
        return Text;
    }
    std::vector<std::string> Lines(int Count) {
        std::vector<std::string> Result;
        for (int i = 0; i < Count; ++i)
            Result.push_back(FirstLine());
        return Result;
    }
    void Signal(int Number) { ::kill(FPid, Number); }
    int Wait() {
        int Status = 0;
        ::waitpid(FPid, &Status, 0);
        FPid = -1;
        return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    }

private:
    pid_t FPid = -1;
    std::FILE* FOut = nullptr;
};

TEST(BootSimProgram, ServesAPanelAndSavesItsFlashOnSigterm) {
    TTempDir Dir;
    std::string Save = Dir.Path() + "/final.hex";
    std::string Log = Dir.Path() + "/line.log";
    std::string Link = Dir.Path() + "/ttyPANEL";
    TBootSim Sim({"--id", "A3-5C-19-2E-00-07-00", "--version", "PX80", "--busy-scale", "0",
                  "--save", Save, "--log", Log, "--link", Link});
    std::string Path = Sim.FirstLine();
    ASSERT_FALSE(Path.empty());
    {
        THostLine Host(Link);
        ASSERT_EQ(Host.Exchange({0xB0}, 1), Bytes{0xB0});
        ASSERT_EQ(Host.Exchange({0xB4}, 1), Bytes{0xB4});
        Host.SetSpeed(115200);
        EXPECT_EQ(Host.Exchange({0xFB}, 8), (Bytes{'P', 'X', '8', '0', 0, 0, 0, 0}));
        Host.Write({0xF5, 0xDF, 0xFF, 0x0F, 0x07, 0xA3, 0x5C, 0x19, 0x2E, 0x00, 0x07, 0x00});
        EXPECT_EQ(Host.Exchange({0x70}, 2), (Bytes{0x80, 0x0C}));
        Bytes Program{0x41, 0x00, 0x0D};
        for (int i = 0; i < 256; ++i)
            Program.push_back(static_cast<std::uint8_t>(i));
        Host.Write(Program);
        EXPECT_EQ(Host.Exchange({0x70}, 2), (Bytes{0x80, 0x0C}));
    }
    Sim.Signal(SIGTERM);
    EXPECT_EQ(Sim.Wait(), 0);

    TBinaryImage Saved(0xA0000, 0x60000);
    Saved.LoadFromHexFile(Save);
    EXPECT_EQ(Saved.ByteAt(0xD0000), 0x00);
    EXPECT_EQ(Saved.ByteAt(0xD00FF), 0xFF);
    EXPECT_EQ(Saved.ByteAt(0xD007F), 0x7F);
    EXPECT_EQ(Saved.ByteAt(0xFFFDF), 0xA3);
    EXPECT_EQ(Saved.ByteAt(0xFFFFB), 0x00);
    EXPECT_EQ(Saved.ByteAt(0xFFFFC), 0xFF);

    struct stat Info {};
    EXPECT_NE(::lstat(Link.c_str(), &Info), 0);
    std::ifstream File(Log);
    std::stringstream Text;
    Text << File.rdbuf();
    EXPECT_NE(Text.str().find("panel->host B4"), std::string::npos);
}

TEST(BootSimProgram, StartsFromImageAndRestartsOnSigusr1) {
    TTempDir Dir;
    std::string Image = Dir.Path() + "/in.hex";
    {
        std::ofstream File(Image);
        File << ":02000004000AF0\n:0400000001020304F2\n:00000001FF\n";
    }
    TBootSim Sim({"--image", Image, "--need-zeros"});
    std::string Path = Sim.FirstLine();
    ASSERT_FALSE(Path.empty());
    THostLine Host(Path);
    EXPECT_TRUE(Host.Exchange({0xB0}, 1, 150ms).empty());
    EXPECT_EQ(Host.Exchange(Bytes(16, 0x00), 1), Bytes{0xB0});
    ASSERT_EQ(Host.Exchange({0xB2}, 1), Bytes{0xB2});
    Host.SetSpeed(38400);
    Host.Write({0xF5, 0xDF, 0xFF, 0x0F, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    Bytes Page = Host.Exchange({0xFF, 0x00, 0x0A}, 256);
    ASSERT_EQ(Page.size(), 256u);
    EXPECT_EQ(Bytes(Page.begin(), Page.begin() + 5), (Bytes{1, 2, 3, 4, 0xFF}));

    Sim.Signal(SIGUSR1);
    Host.SetSpeed(9600);
    Bytes Reply;
    // The restart is asynchronous: keep knocking until the panel answers at 9600 again.
    for (int i = 0; i < 20 && Reply.empty(); ++i)
        Reply = Host.Exchange(Bytes(16, 0x00), 1, 100ms);
    EXPECT_EQ(Reply, Bytes{0xB0});
    Sim.Signal(SIGINT);
    EXPECT_EQ(Sim.Wait(), 0);
}

TEST(BootSimProgram, FreshResetSplitTopPanelThatAnswersWhileBusy) {
    TTempDir Dir;
    std::string Image = Dir.Path() + "/in.hex";
    {
        std::ofstream File(Image);
        File << ":02000004000FEB\n"
                ":01DF0000011F\n" // 0xFDF00
                ":01E00000021D\n" // 0xFE000
                ":01F00000030C\n" // 0xFF000
                ":00000001FF\n";
    }
    // 4 KB erase: 0.5 s.
    TBootSim Sim({"--image", Image, "--fresh-reset", "--busy-status", "answer", "--layout",
                  "split-top", "--erase-time", "8000000"});
    std::string Path = Sim.FirstLine();
    ASSERT_FALSE(Path.empty());
    THostLine Host(Path);
    EXPECT_TRUE(Host.Exchange({0xB0}, 1, 150ms).empty());
    EXPECT_TRUE(Host.Exchange(Bytes(16, 0x00), 1, 150ms).empty());
    ASSERT_EQ(Host.Exchange({0xB0}, 1), Bytes{0xB0});
    Host.Write({0xF5, 0xDF, 0xFF, 0x0F, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    Host.Write({0x50, 0x75, 0x20, 0xE0, 0x0F, 0xD0});
    EXPECT_EQ(Host.Exchange({0x70}, 2), (Bytes{0x00, 0x0C}));
    Bytes Status;
    for (int i = 0; i < 200 && (Status.empty() || !(Status[0] & 0x80)); ++i) {
        std::this_thread::sleep_for(20ms);
        Status = Host.Exchange({0x70}, 2);
    }
    EXPECT_EQ(Status, (Bytes{0x80, 0x0C}));
    for (auto [Page, First] : {std::pair{0xFDF00, 0x01}, {0xFE000, 0xFF}, {0xFF000, 0x03}}) {
        SCOPED_TRACE(Page);
        Bytes Read = Host.Exchange(
            {0xFF, static_cast<std::uint8_t>(Page >> 8), static_cast<std::uint8_t>(Page >> 16)},
            256);
        ASSERT_EQ(Read.size(), 256u);
        EXPECT_EQ(Read[0], First);
    }
    Sim.Signal(SIGTERM);
    EXPECT_EQ(Sim.Wait(), 0);
}

std::string ReadText(const std::string& FileName) {
    std::ifstream File(FileName);
    std::stringstream Text;
    Text << File.rdbuf();
    return Text.str();
}

bool Exists(const std::string& Path) {
    struct stat Info {};
    return ::lstat(Path.c_str(), &Info) == 0;
}

Bytes PageProgram(std::uint32_t Page, std::uint8_t Value) {
    Bytes Command(3 + 256, Value);
    Command[0] = 0x41;
    Command[1] = static_cast<std::uint8_t>(Page >> 8);
    Command[2] = static_cast<std::uint8_t>(Page >> 16);
    return Command;
}

TEST(BootSimProgram, ServesIndependentPanelsWithTheirOwnLinksFilesAndFault) {
    TTempDir Dir;
    std::string Prefix = Dir.Path() + "/ttyPX";
    TBootSim Sim({"--count", "3", "--link-prefix", Prefix, "--fault-panel", "2", "--refuse-ids",
                  "--busy-scale", "0", "--save", Dir.Path() + "/out.hex", "--log",
                  Dir.Path() + "/line.log"});
    std::vector<std::string> Paths = Sim.Lines(3);
    std::vector<std::unique_ptr<THostLine>> Hosts;
    for (int K = 1; K <= 3; ++K) {
        SCOPED_TRACE(K);
        ASSERT_FALSE(Paths[K - 1].empty());
        char Target[256] = {};
        ASSERT_GT(::readlink((Prefix + std::to_string(K)).c_str(), Target, sizeof(Target) - 1), 0);
        EXPECT_EQ(std::string(Target), Paths[K - 1]);
        Hosts.push_back(std::make_unique<THostLine>(Prefix + std::to_string(K)));
    }
    EXPECT_NE(Paths[0], Paths[1]);
    EXPECT_NE(Paths[1], Paths[2]);

    // Only panel 1 switches to 38400; the others still synchronise at 9600 on their own.
    ASSERT_EQ(Hosts[0]->Exchange({0xB0}, 1), Bytes{0xB0});
    ASSERT_EQ(Hosts[0]->Exchange({0xB2}, 1), Bytes{0xB2});
    Hosts[0]->SetSpeed(38400);
    ASSERT_EQ(Hosts[1]->Exchange({0xB0}, 1), Bytes{0xB0});
    ASSERT_EQ(Hosts[2]->Exchange({0xB0}, 1), Bytes{0xB0});

    // The fault (every ID refused) is panel 2's alone.
    const Bytes ErasedIDCheck{0xF5, 0xDF, 0xFF, 0x0F, 0x07, 0xFF,
                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes Srd1[] = {{0x80, 0x0C}, {0x80, 0x04}, {0x80, 0x0C}};
    for (int K = 0; K < 3; ++K) {
        SCOPED_TRACE(K + 1);
        Hosts[K]->Write(ErasedIDCheck);
        EXPECT_EQ(Hosts[K]->Exchange({0x70}, 2), Srd1[K]);
    }
    Hosts[0]->Write(PageProgram(0xB0000, 0x11));
    Hosts[2]->Write(PageProgram(0xA0000, 0x33));
    EXPECT_EQ(Hosts[0]->Exchange({0x70}, 2), (Bytes{0x80, 0x0C}));
    EXPECT_EQ(Hosts[2]->Exchange({0x70}, 2), (Bytes{0x80, 0x0C}));

    // SIGUSR1 restarts every CPU: at 9600 again, the ID check forgotten.
    Sim.Signal(SIGUSR1);
    Hosts[0]->SetSpeed(9600);
    for (int K = 0; K < 3; ++K) {
        SCOPED_TRACE(K + 1);
        Bytes Status;
        for (int i = 0; i < 20 && Status != Bytes{0x80, 0x00}; ++i) {
            Hosts[K]->Exchange({0xB0}, 1, 100ms);
            Status = Hosts[K]->Exchange({0x70}, 2, 100ms);
        }
        EXPECT_EQ(Status, (Bytes{0x80, 0x00}));
    }
    Hosts.clear();
    Sim.Signal(SIGTERM);
    EXPECT_EQ(Sim.Wait(), 0);

    const std::uint8_t At[3][2] = {{0xFF, 0x11}, {0xFF, 0xFF}, {0x33, 0xFF}}; // A0000, B0000
    for (int K = 1; K <= 3; ++K) {
        SCOPED_TRACE(K);
        EXPECT_FALSE(Exists(Prefix + std::to_string(K)));
        TBinaryImage Saved(0xA0000, 0x60000);
        Saved.LoadFromHexFile(Dir.Path() + "/out-" + std::to_string(K) + ".hex");
        EXPECT_EQ(Saved.ByteAt(0xA0000), At[K - 1][0]);
        EXPECT_EQ(Saved.ByteAt(0xB0000), At[K - 1][1]);
        std::string Log = ReadText(Dir.Path() + "/line-" + std::to_string(K) + ".log");
        EXPECT_NE(Log.find("host->panel F5"), std::string::npos);
        EXPECT_EQ(Log.find("panel->host B2") != std::string::npos, K == 1);
    }
    EXPECT_FALSE(Exists(Dir.Path() + "/out.hex"));
    EXPECT_FALSE(Exists(Dir.Path() + "/line.log"));
}

TEST(BootSimProgram, CountOfOneStillNumbersItsFiles) {
    TTempDir Dir;
    TBootSim Sim(
        {"--count", "1", "--save", Dir.Path() + "/flash.hex", "--log", Dir.Path() + "/trace"});
    ASSERT_FALSE(Sim.FirstLine().empty());
    Sim.Signal(SIGINT);
    EXPECT_EQ(Sim.Wait(), 0);
    EXPECT_TRUE(Exists(Dir.Path() + "/flash-1.hex"));
    EXPECT_TRUE(Exists(Dir.Path() + "/trace-1"));
    EXPECT_FALSE(Exists(Dir.Path() + "/flash.hex"));
}

TEST(BootSimProgram, RejectsBadArguments) {
    struct TCase {
        std::vector<std::string> Arguments;
        int Exit;
    };
    const TCase Cases[] = {
        {{"--help"}, 0},
        {{"--id", "A3-5C"}, 1},
        {{"--program-error", "A0010"}, 1},
        {{"--half-program", "A0010"}, 1},
        {{"--half-program", "A0100", "--help"}, 0},
        {{"--hang-up-after", "x"}, 1},
        {{"--image", "/nonexistent/file.hex"}, 1},
        {{"--frobnicate"}, 1},
        {{"stray"}, 1},
        {{"--busy-status", "maybe"}, 1},
        {{"--busy-input", "queue"}, 1},
        {{"--layout", "wide"}, 1},
        {{"--fresh-reset", "--need-zeros"}, 1},
        {{"--busy-scale", "inf"}, 1},
        {{"--erase-time", "-5"}, 1},
        {{"--count", "0"}, 1},
        {{"--count", "257"}, 1},
        {{"--link-prefix", "/nonexistent/p"}, 1},
        {{"--fault-panel", "1"}, 1},
        {{"--count", "3", "--fault-panel", "4"}, 1},
        {{"--count", "3", "--fault-panel", "0"}, 1},
        {{"--count", "2", "--link", "/nonexistent/p"}, 1},
        {{"--count", "2", "--link-prefix", "/nonexistent/dir/p"}, 1},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Arguments[0]);
        TBootSim Sim(Case.Arguments);
        EXPECT_EQ(Sim.Wait(), Case.Exit);
    }
}

} // namespace

namespace {

// Writes Line to the control FIFO at Path.
void Control(const std::string& Path, const std::string& Line) {
    std::ofstream Fifo(Path);
    Fifo << Line << "\n" << std::flush;
}

// Waits until Condition holds, up to a few seconds; the FIFO's commands take effect on the
// program's own time.
template <typename F> bool Eventually(F Condition) {
    for (int i = 0; i < 250; ++i) {
        if (Condition())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return Condition();
}

} // namespace

// The control FIFO changes panels while the program serves: taken off, put on blank or with a
// file, restarted, unplugged and plugged back behind the same link. A malformed line changes
// nothing.
TEST(BootSimProgram, ControlFifoPutsPanelsOnAndTakesThemOff) {
    TTempDir Dir;
    const std::string Prefix = Dir.Path() + "/slot";
    const std::string Fifo = Dir.Path() + "/control";
    const std::string Save = Dir.Path() + "/final.hex";
    const std::string Held = Dir.Path() + "/held.hex";
    // 0xD0000 as an extended linear address record and one data byte.
    {
        std::ofstream File(Held);
        File << ":02000004000DED\n:010000005AA5\n:00000001FF\n";
    }
    TBootSim Sim({"--count", "2", "--link-prefix", Prefix, "--control", Fifo, "--busy-scale", "0",
                  "--save", Save});
    Sim.Lines(2);
    struct stat Info {};
    ASSERT_EQ(::stat(Fifo.c_str(), &Info), 0);
    EXPECT_TRUE(S_ISFIFO(Info.st_mode));

    THostLine Second(Prefix + "2");
    EXPECT_EQ(Second.Exchange({0xB0}, 1), Bytes{0xB0});
    Control(Fifo, "remove 2");
    Control(Fifo, "frobnicate 2");
    Control(Fifo, "insert 9");
    EXPECT_TRUE(Eventually([&] { return Second.Exchange({0xB0}, 1, 100ms).empty(); }));
    Control(Fifo, "insert 2 " + Held);
    EXPECT_TRUE(Eventually([&] { return Second.Exchange({0xB0}, 1, 100ms) == Bytes{0xB0}; }));

    {
        THostLine First(Prefix + "1");
        ASSERT_EQ(First.Exchange({0xB0}, 1), Bytes{0xB0});
        ASSERT_EQ(First.Exchange({0xB4}, 1), Bytes{0xB4});
        First.SetSpeed(115200);
        Control(Fifo, "restart 1");
        First.SetSpeed(9600);
        EXPECT_TRUE(Eventually([&] { return First.Exchange({0xB0}, 1, 100ms) == Bytes{0xB0}; }));
        Control(Fifo, "unplug 1");
        EXPECT_TRUE(Eventually([&] { return !Exists(Prefix + "1"); }));
        First.Read(1, 100ms);
        EXPECT_TRUE(First.HungUp());
    }
    Control(Fifo, "plug 1");
    EXPECT_FALSE(Sim.FirstLine().empty()); // the new terminal's path
    ASSERT_TRUE(Eventually([&] { return Exists(Prefix + "1"); }));
    THostLine Again(Prefix + "1");
    EXPECT_EQ(Again.Exchange({0xB0}, 1), Bytes{0xB0});

    Sim.Signal(SIGTERM);
    EXPECT_EQ(Sim.Wait(), 0);
    EXPECT_FALSE(Exists(Fifo));
    TBinaryImage Saved(0xA0000, 0x60000);
    Saved.LoadFromHexFile(Dir.Path() + "/final-2.hex");
    EXPECT_EQ(Saved.ByteAt(0xD0000), 0x5A);
    EXPECT_EQ(Saved.ByteAt(0xD0001), 0xFF);
}

// Each command on the FIFO is acknowledged on standard error once it has taken effect, a
// malformed line by its error, in the order they came.
TEST(BootSimProgram, ControlFifoAcknowledgesEachCommand) {
    TTempDir Dir;
    const std::string Fifo = Dir.Path() + "/control";
    const std::string Errors = Dir.Path() + "/stderr";
    TBootSim Sim({"--count", "2", "--link-prefix", Dir.Path() + "/slot", "--control", Fifo,
                  "--busy-scale", "0"},
                 Errors);
    Sim.Lines(2);
    for (const char* Line :
         {"remove 2", "frobnicate 2", "insert 2", "restart 1", "unplug 1", "plug 1"})
        Control(Fifo, Line);
    const std::string Expected =
        "m16c-bootsim: control: remove done\n"
        "m16c-bootsim: control: unknown command 'frobnicate' (remove, insert, restart, unplug, "
        "plug): frobnicate 2\n"
        "m16c-bootsim: control: insert done\n"
        "m16c-bootsim: control: restart done\n"
        "m16c-bootsim: control: unplug done\n"
        "m16c-bootsim: control: plug done\n";
    // Its other lines (the links it made) stay apart.
    const auto ControlLines = [&Errors] {
        std::istringstream Text(ReadText(Errors));
        std::string Lines;
        for (std::string Line; std::getline(Text, Line);)
            if (Line.rfind("m16c-bootsim: control: ", 0) == 0)
                Lines += Line + "\n";
        return Lines;
    };
    EXPECT_TRUE(Eventually([&] { return ControlLines().size() >= Expected.size(); }));
    EXPECT_EQ(ControlLines(), Expected);
    Sim.Signal(SIGTERM);
    EXPECT_EQ(Sim.Wait(), 0);
}
