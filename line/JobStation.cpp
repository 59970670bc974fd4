/*
 * Opens a station from a job file, refusing with the job file's name on the first bad value.
 * OpenJobStation takes ports, speed, lines and options first, then checks every pinned input,
 * builds the image through PrepareForDownload with the job attached, raises on any problem it
 * reports, and only then sets up unit data. Every refusal raises Exception, so a station comes
 * back complete or not at all.
 */
#include "line/JobStation.h"

#include "core/Exception.h"
#include "image/AddressText.h"
#include "image/SoftwareIds.h"
#include "serial/SerialLine.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace {

[[noreturn]] void Refuse(const TJobFile& File, const std::string& Text) {
    throw Exception(File.FileName + ": " + Text);
}

// An empty problem from JobInputProblem means the input is as the job pins it; any text refuses
// the job.
void CheckInput(const TJobFile& File, const TJobInput& Input) {
    const std::string Problem = JobInputProblem(File, Input);
    if (!Problem.empty())
        Refuse(File, Problem);
}

// The same device under two names would have two slots garble each other's lines.
std::string DeviceOf(const TStationPort& Port) {
    const std::string Device =
        Port.DevicePath.empty() ? TSerialComms::DevicePath(Port.Port) : Port.DevicePath;
    std::error_code Error;
    // weakly_canonical resolves the links that exist, so a link and its target compare equal; on
    // error the name is compared as given.
    const std::filesystem::path Path = std::filesystem::weakly_canonical(Device, Error);
    return Error ? Device : Path.string();
}

// Devices runs parallel to Settings.Ports, which starts empty in a new station, so a duplicate's
// index names the earlier port.
void TakePorts(TJobStation& Station) {
    const TJobFile& File = Station.File;
    if (File.Job.Ports.empty())
        Refuse(File, "the job names no Ports: a station needs at least one");
    std::vector<std::string> Devices;
    for (const std::string& Text : File.Job.Ports) {
        const TStationPort Port = JobPort(File, Text);
        const std::string Device = DeviceOf(Port);
        const auto Same = std::find(Devices.begin(), Devices.end(), Device);
        if (Same != Devices.end())
            Refuse(
                File,
                "ports " +
                    Station.Settings.Ports[static_cast<std::size_t>(Same - Devices.begin())].Name +
                    " and " + Text + " are the same device (" + Device + ")");
        Devices.push_back(Device);
        Station.Settings.Ports.push_back(Port);
    }
}

void TakeLines(TJobStation& Station) {
    const TJob& Job = Station.File.Job;
    TStationSettings& Settings = Station.Settings;
    // An empty PresentLine leaves Settings.PresentLine unset, which the BeforeLines check below
    // relies on.
    if (!Job.PresentLine.empty()) {
        Settings.PresentLine = ParseInputLine(Job.PresentLine);
        if (!Settings.PresentLine)
            Refuse(Station.File, "invalid PresentLine '" + Job.PresentLine + "': cts, dsr or dcd");
    }
    try {
        if (!Job.BeforeLines.empty())
            Settings.BeforeLines = TLineSequence::Parse(Job.BeforeLines);
        if (!Job.AfterLines.empty())
            Settings.AfterLines = TLineSequence::Parse(Job.AfterLines);
    } catch (const std::invalid_argument& Error) {
        Refuse(Station.File, Error.what());
    }
    // A station that resets panels into boot mode would find the same panel answering again
    // after its download: only a presence line tells it from the next.
    if (!Settings.BeforeLines.Empty() && !Settings.PresentLine)
        Refuse(Station.File, "BeforeLines in a station needs PresentLine: a station that resets "
                             "panels into boot mode cannot otherwise tell the same panel from "
                             "the next");
}

// A range job's window and IDs, checked as the command line checks --range and --id.
void TakeRange(const TJobFile& File, TDownload& Download) {
    const auto Range = ParseRange(File.Job.Range);
    // A start above the end is refused like an unparsable range; start equal to end, a one-byte
    // window, passes.
    if (!Range || Range->first > Range->second)
        Refuse(File, "invalid Range '" + File.Job.Range + "': START-END in hexadecimal");
    for (const std::string& ID : File.Job.SoftwareIDs)
        if (!IsSoftwareIDText(ID))
            Refuse(File, "invalid software ID '" + ID +
                             "': seven two-digit hexadecimal numbers joined by '-'");
    Download.IDs = File.Job.SoftwareIDs;
    // Without IDs the range is tried with ErasedDeviceID alone.
    if (Download.IDs.empty())
        Download.IDs = {ErasedDeviceID};
    Download.Ranged = true;
    Download.Start = Range->first;
    Download.End = Range->second;
    Download.FileName = File.Resolve(File.Job.Program.Path);
}

} // namespace

// COM1..COM8 in any case become numbered ports, e.g. "com3" gives Text[3] - '1' = 2; any other
// text must name a device and is kept as its path.
TStationPort JobPort(const TJobFile& File, const std::string& Text) {
    TStationPort Port;
    Port.Name = Text;
    if (Text.size() == 4 && std::toupper(static_cast<unsigned char>(Text[0])) == 'C' &&
        std::toupper(static_cast<unsigned char>(Text[1])) == 'O' &&
        std::toupper(static_cast<unsigned char>(Text[2])) == 'M' && Text[3] >= '1' &&
        Text[3] <= '8') {
        Port.Port = static_cast<TCommPort>(Text[3] - '1');
        return Port;
    }
    if (!TSerialLine::NamesDevice(Text))
        Refuse(File, "invalid port '" + Text + "': COM1..COM8 or a device path");
    Port.DevicePath = Text;
    return Port;
}

// Without Baud the speed follows Fast: 115200 with speed fallback, else 38400; a given Baud never
// falls back.
TJobSpeed JobSpeed(const TJobFile& File) {
    TJobSpeed Speed;
    if (File.Job.Baud.empty()) {
        // The session's default, as on the command line.
        Speed.Baud = File.Job.Fast ? cb115200 : cb38400;
        Speed.SpeedFallback = File.Job.Fast;
        return Speed;
    }
    const auto Baud = ParseBaud(File.Job.Baud);
    if (!Baud)
        Refuse(File, "invalid speed '" + File.Job.Baud + "': 9600, 19200, 38400, 57600 or 115200");
    Speed.Baud = *Baud;
    return Speed;
}

std::unique_ptr<TJobStation> OpenJobStation(const std::string& FileName,
                                            const std::string& FallbackRecordFile,
                                            const std::string& BackupFolder, TLogSink& Log,
                                            TRecordsWriter* Records) {
    // Download.UnitData will point into this station's own UnitData, so the station is handed out
    // by pointer, not moved.
    auto Station = std::make_unique<TJobStation>();
    try {
        Station->File = LoadJob(FileName);
    } catch (const TJobFormatError& Error) {
        throw Exception(Error.Message());
    }
    const TJobFile& File = Station->File;
    const TJob& Job = File.Job;
    TStationSettings& Settings = Station->Settings;
    TDownload& Download = Settings.Download;

    // Everything that can be wrong with the job's values before any file is read.
    TakePorts(*Station);
    const TJobSpeed Speed = JobSpeed(File);
    Settings.Baud = Speed.Baud;
    Download.SpeedFallback = Speed.SpeedFallback;
    Download.Fast = Job.Fast;
    TakeLines(*Station);
    // Erase, program and verify by default; a job without Verify drops only the verify step.
    Download.Options = TFlashOptions{ofErase, ofProgram, ofVerify};
    if (!Job.Verify)
        Download.Options.Exclude(ofVerify);

    // Every input as pinned before the image is built, and the image as pinned after: the
    // program with its languages as File > Open builds it and the IDs of its line of the
    // table, or one plain HEX file over the job's window, tried with its IDs.
    CheckInput(File, Job.Program);
    for (const TJobInput& Language : Job.Languages)
        CheckInput(File, Language);
    TDownloadRequest Request;
    // A range job leaves Request.Files empty: its window and file travel in Download, copied into
    // Request below.
    if (Job.Ranged())
        TakeRange(File, Download);
    else
        Request.Files = JobFiles(File);
    Download.BackupFolder = BackupFolder;
    Download.RecordFile = Job.Record.empty() ? FallbackRecordFile : File.Resolve(Job.Record);
    Download.Records = Records;
    Request.Download = Download;
    Request.Job = &File;
    Station->Prepared = PrepareForDownload(Request, Log);
    const TPreparedDownload& Prepared = *Station->Prepared;
    // PrepareForDownload reports rather than raises; its findings are raised here in the order it
    // meets them.
    if (Prepared.Error)
        std::rethrow_exception(Prepared.Error);
    if (Prepared.UnknownID)
        Refuse(File, UnknownSoftwareIDMessage);
    if (!Prepared.ImageChanged.empty())
        throw Exception(Prepared.ImageChanged);
    // Takes back what the preparation filled in (image, IDs, image files, recorder), which
    // Download lacked until now.
    Download = Prepared.Download;
    try {
        // Unit data is set up only once the image has passed every check.
        Station->UnitData = SetUpUnitData(File, Prepared, Records, DefaultSpoolFile());
    } catch (const TUnitDataSetupError& Error) {
        throw Exception(Error.Message());
    }
    if (Station->UnitData)
        Download.UnitData = &Station->UnitData->Run;
    return Station;
}
