/*
 * Opens a port for real, through the serial comms of a flash object, and reports what happened as
 * findings whose subject is the port's name. It opens the port at 9600 bit/s and tries each speed
 * from 9600 to 115200. It asks Stopped, then returns to 9600 and has the flash thread synchronise
 * with a boot loader. If the port cannot be opened, that is the only finding. Stopped may be
 * empty, which means never stop.
 */
#include "doctor/Doctor.h"

#include "flash/M16CFlash.h"
#include "flash/M16CFlashThread.h"
#include "serial/EventLoopMessageClient.h"
#include "serial/SerialComms.h"

#include <exception>

TProbeFindings ProbePort(const TDoctorPort& Port, const std::function<bool()>& Stopped) {
    TProbeFindings Result;
    const std::string& Device = Port.Device;
    // Every finding of the probe names the port as the operator gave it (Port.Name), not the
    // device path.
    const auto Found = [&Result, &Port](TFindingLevel Level, const std::string& Text,
                                        const std::string& Advice) {
        Result.Findings.push_back({Level, Port.Name, Text, Advice});
    };
    TMessageHost Host;
    auto* Flash = new TM16CFlash(&Host); // the host owns it
    TSerialComms* Comms = Flash->Thread()->Comms();
    Comms->SetPortDevice(Device);
    Comms->SetBaud(cb9600);
    try {
        Comms->Open();
    } catch (const std::exception& Error) {
        Found(TFindingLevel::Fail,
              Device + ": cannot be opened (" + std::string(Error.what()) + ")",
              "see the findings above");
        return Result;
    }
    std::vector<std::string> Refused;
    // Each refused speed is collected and the loop goes on. If 57600 and 115200 fail, one finding
    // reads "the driver refuses 57600, 115200 bit/s".
    for (TCommBaud Baud : {cb9600, cb19200, cb38400, cb57600, cb115200}) {
        try {
            Comms->SetBaud(Baud);
        } catch (const std::exception&) {
            Refused.push_back(std::to_string(BaudRateOf(Baud)));
        }
    }
    if (Refused.empty()) {
        Found(TFindingLevel::Ok, Device + ": speeds 9600 to 115200 bit/s can be set", {});
    } else {
        std::string List;
        for (const std::string& Speed : Refused)
            List += (List.empty() ? "" : ", ") + Speed;
        Found(TFindingLevel::Fail, Device + ": the driver refuses " + List + " bit/s",
              "use another speed with --baud, or another adapter");
    }
    // An empty Stopped is never called. A stop here closes the port and skips the boot loader
    // check.
    if (Stopped && Stopped()) {
        Comms->Close();
        Result.Stopped = true;
        return Result;
    }
    try {
        // The speed loop leaves the port at 115200, so it is set back to 9600 before
        // synchronising.
        Comms->SetBaud(cb9600);
        Flash->Thread()->Synchronise();
        Found(TFindingLevel::Ok, Device + ": a boot loader answers at 9600 bit/s", {});
    } catch (const std::exception&) {
        Found(TFindingLevel::Fail, Device + ": no boot loader answers at 9600 bit/s",
              "check the cable, then start the panel in boot mode (or give the fixture's "
              "--before-lines to flash) and try again");
    }
    Comms->Close();
    // Stopped is asked a second time, so a stop request made during the synchronisation is still
    // reported.
    Result.Stopped = Stopped && Stopped();
    return Result;
}
