/*
 * Defines the window's texts declared in the header, plus three small helpers: one ends error
 * messages with a full stop, one builds Port menu captions and one turns eight-bit text into UTF-8
 * for display.
 */
#include "window/WindowTexts.h"

const char* const ApplicationTitle = "PX80 Flash Programmer";

// For example, "Port busy" becomes "Port busy.", while "Done!", "Wait," or "End." stay as they
// are, since '!', ',' and '.' do not come after '.'.
std::string ErrorBoxText(const std::string& Message) {
    // Characters compare as unsigned 8-bit codes, so a character above 127 also gets the stop.
    if (!Message.empty() && static_cast<unsigned char>(Message.back()) > '.')
        return Message + ".";
    return Message;
}

const char* const AbortQuestion = "Do you wish to abort the download ?";
const char* const JobErrorCaption = "Job Error";

const char* const OpenDialogCaption = "Select Files...";
const char* const BrowseProgramTitle = "Select Program File";
const char* const AddLanguagesTitle = "Add Language File(s)...";

const char* const InitialisingLine = "Initialising Communications Interface...";
const char* const SynchronisedEnding = "Complete";
const char* const VersionLine = "M16C Flash Version String - ";
const char* const VerifyingIDLine = "Verifying Software ID...";
const char* const IDMatchedEnding = "matched OK";
const char* const ErasingLine = "Erasing flash program area...";
const char* const ErasedEnding = "Erase complete";
const char* const ProgrammingLine = "Programming Flash Device...";
const char* const ProgrammedEnding = "Programming complete";
const char* const VerifyingLine = "Verifying Flash Device...";
const char* const VerifiedEnding = "OK";

std::string PortCaption(int Tag, const std::string& Device, const std::string& DefaultDevice) {
    // Tag 0 gives "COM&1"; a device differing from the default is added after two blanks.
    std::string Caption = "COM&" + std::to_string(Tag + 1);
    if (Device != DefaultDevice)
        Caption += "  " + Device;
    return Caption;
}

std::string Latin1ToUtf8(const std::string& Text) {
    std::string Utf8;
    // Each input byte yields at most two output bytes, so this reservation is never outgrown.
    Utf8.reserve(Text.size() * 2);
    for (char C : Text) {
        const auto Byte = static_cast<unsigned char>(C);
        if (Byte < 0x80) {
            Utf8 += C;
        } else {
            // Only 0x80 to 0xFF reach here, so the lead byte is 0xC2 or 0xC3. For example, 0xE9
            // becomes 0xC3 then 0xA9.
            Utf8 += static_cast<char>(0xC0 | (Byte >> 6));
            Utf8 += static_cast<char>(0x80 | (Byte & 0x3F));
        }
    }
    return Utf8;
}
