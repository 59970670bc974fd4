#pragma once

#include "image/BinaryImage.h"
#include "image/LanguageMerge.h"
#include "job/Job.h"
#include "serial/SerialComms.h"

#include <memory>
#include <string>
#include <vector>

// A job opened in the main window: one port, no range, every input as the job pins it. What
// the window takes from it instead of its menus.
struct TWindowJob {
    TJobFile File;
    std::unique_ptr<TBinaryImage> Image;
    std::vector<std::string> Program; // the program file, then the language files, resolved
    std::vector<std::string> IDs;     // of the image's line of the supported-ID table
    TCommPort Port = spCOM1;
    std::string Device; // a device path of the job's own; empty: the COMn mapping
    TCommBaud Baud = cb38400;
    bool SpeedFallback = false; // Fast without Baud: 115200, else 57600
    bool Verify = true;
    bool Fast = false;
    std::string RecordFile; // the job's Record, resolved; empty when it has none
};

// Reads and checks the job FileName for the main window, building its image with the
// "Reading" lines in Log. Raises Exception with the text of the box that refuses it: a
// malformed job, one for the station window (several ports, or a range), an input that is
// missing or differs from its hash (naming the file and both hashes), an image that differs,
// or an image whose ID is not supported.
std::unique_ptr<TWindowJob> OpenWindowJob(const std::string& FileName, TLogSink& Log);
