#include "sim/PanelControl.h"

#include "core/Exception.h"
#include "image/BinaryImage.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* CommandName(TControlCommand::TKind Kind) {
    switch (Kind) {
    case TControlCommand::Remove:
        return "remove";
    case TControlCommand::Insert:
        return "insert";
    case TControlCommand::Restart:
        return "restart";
    case TControlCommand::Unplug:
        return "unplug";
    case TControlCommand::Plug:
        return "plug";
    }
    return "?";
}

} // namespace

TControlCommand ParseControlCommand(const std::string& Line, int Panels) {
    std::istringstream Words(Line);
    std::string Verb;
    std::string Number;
    Words >> Verb >> Number;
    TControlCommand Command;
    if (Verb == "remove")
        Command.Kind = TControlCommand::Remove;
    else if (Verb == "insert")
        Command.Kind = TControlCommand::Insert;
    else if (Verb == "restart")
        Command.Kind = TControlCommand::Restart;
    else if (Verb == "unplug")
        Command.Kind = TControlCommand::Unplug;
    else if (Verb == "plug")
        Command.Kind = TControlCommand::Plug;
    else
        throw Exception("unknown command '" + Verb + "' (remove, insert, restart, unplug, plug)");
    const bool Digits = !Number.empty() && Number.size() <= 3 &&
                        Number.find_first_not_of("0123456789") == std::string::npos;
    const int Panel = Digits ? std::stoi(Number) : 0;
    if (Panel < 1 || Panel > Panels)
        throw Exception("'" + Verb + "' needs a panel from 1 to " + std::to_string(Panels));
    Command.Panel = Panel;
    std::string Rest;
    std::getline(Words, Rest);
    const auto First = Rest.find_first_not_of(" \t");
    Rest = First == std::string::npos ? std::string() : Rest.substr(First);
    while (!Rest.empty() && (Rest.back() == ' ' || Rest.back() == '\t' || Rest.back() == '\r'))
        Rest.pop_back();
    if (!Rest.empty() && Command.Kind != TControlCommand::Insert)
        throw Exception("'" + Verb + "' takes only a panel number");
    Command.FileName = Rest;
    return Command;
}

TPanelControl::TPanelControl(std::string Path,
                             std::vector<std::unique_ptr<TSimulatedPanel>>& Panels,
                             std::mutex& Lock)
    : FPath(std::move(Path)), FPanels(Panels), FLock(Lock) {
    struct stat Info {};
    // A FIFO left by an earlier run is taken over; anything else there is not ours to remove.
    if (::lstat(FPath.c_str(), &Info) == 0 && S_ISFIFO(Info.st_mode))
        ::unlink(FPath.c_str());
    if (::mkfifo(FPath.c_str(), 0600) != 0)
        throw Exception("Cannot create the FIFO " + FPath + ": " + std::strerror(errno));
    // Read and write: the FIFO never reports an end when a writer closes it.
    FFifo = ::open(FPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    int Pipe[2];
    if (FFifo < 0 || ::pipe2(Pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        const std::string Message = std::strerror(errno);
        if (FFifo >= 0)
            ::close(FFifo);
        ::unlink(FPath.c_str());
        throw Exception("Cannot open the FIFO " + FPath + ": " + Message);
    }
    FWakeRead = Pipe[0];
    FWakeWrite = Pipe[1];
    FThread = std::thread([this] { Run(); });
}

TPanelControl::~TPanelControl() {
    char Byte = 0;
    [[maybe_unused]] auto Written = ::write(FWakeWrite, &Byte, 1);
    FThread.join();
    ::close(FFifo);
    ::close(FWakeRead);
    ::close(FWakeWrite);
    ::unlink(FPath.c_str());
}

void TPanelControl::Run() {
    std::string Pending;
    for (;;) {
        pollfd Fds[2] = {{FWakeRead, POLLIN, 0}, {FFifo, POLLIN, 0}};
        if (::poll(Fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (Fds[0].revents & POLLIN)
            return;
        char Buffer[512];
        const ssize_t Got = ::read(FFifo, Buffer, sizeof Buffer);
        if (Got <= 0)
            continue;
        Pending.append(Buffer, static_cast<std::size_t>(Got));
        for (std::size_t End; (End = Pending.find('\n')) != std::string::npos;) {
            const std::string Line = Pending.substr(0, End);
            Pending.erase(0, End + 1);
            if (Line.find_first_not_of(" \t\r") != std::string::npos)
                Execute(Line);
        }
    }
}

void TPanelControl::Execute(const std::string& Line) {
    try {
        const TControlCommand Command = ParseControlCommand(Line, static_cast<int>(FPanels.size()));
        std::unique_ptr<TBinaryImage> Image;
        if (Command.Kind == TControlCommand::Insert && !Command.FileName.empty()) {
            Image = std::make_unique<TBinaryImage>(TM16CDevice::FlashStart, TM16CDevice::FlashSize);
            Image->LoadFromHexFile(Command.FileName);
        }
        std::lock_guard Guard(FLock);
        TSimulatedPanel& Panel = *FPanels[static_cast<std::size_t>(Command.Panel - 1)];
        switch (Command.Kind) {
        case TControlCommand::Remove:
            Panel.Remove();
            break;
        case TControlCommand::Insert:
            Panel.Insert(Image.get());
            break;
        case TControlCommand::Restart:
            Panel.Reset();
            break;
        case TControlCommand::Unplug:
            Panel.Unplug();
            break;
        case TControlCommand::Plug:
            if (!Panel.Running()) {
                Panel.Plug();
                std::cout << Panel.SlavePath() << "\n" << std::flush;
            }
            break;
        }
        // Whoever drives the panels sees that the command has taken effect.
        std::cerr << "m16c-bootsim: control: " << CommandName(Command.Kind) << " done\n"
                  << std::flush;
    } catch (const std::exception& Error) {
        std::cerr << "m16c-bootsim: control: " << Error.what() << ": " << Line << "\n";
    }
}
