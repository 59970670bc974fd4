#include "store/BackupRecord.h"

#include "core/Exception.h"
#include "flash/M16CFlashThread.h"
#include "store/Utf8Text.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

// The file as written before: keys in alphabetical order (nlohmann::json keeps them sorted),
// four spaces of indentation, whole numbers as integers, a line break at the end.

namespace {

using Json = nlohmann::json;

const char* const FormatName = "px80flash-backup";
constexpr int FormatVersion = 1;

Json TextValue(const std::string& Text) {
    if (IsValidUtf8(Text))
        return Text;
    static const char Hex[] = "0123456789abcdef";
    std::string Digits;
    for (const char C : Text) {
        Digits += Hex[static_cast<unsigned char>(C) >> 4];
        Digits += Hex[static_cast<unsigned char>(C) & 0xF];
    }
    return Json{{"bytes", Digits}};
}

// The bytes of hex digits (either case); none when Digits are not pairs of hex digits.
std::optional<std::string> BytesOfHex(const std::string& Digits) {
    if (Digits.size() % 2 != 0)
        return std::nullopt;
    std::string Bytes;
    for (std::size_t I = 0; I < Digits.size(); I += 2) {
        unsigned Byte = 0;
        const char* End = Digits.data() + I + 2;
        const auto [Stop, Error] = std::from_chars(Digits.data() + I, End, Byte, 16);
        if (Error != std::errc() || Stop != End)
            return std::nullopt;
        Bytes += static_cast<char>(Byte);
    }
    return Bytes;
}

std::string TextOf(const Json& Value, const char* Key) {
    if (Value.is_string())
        return Value.get<std::string>();
    if (Value.is_object()) {
        const auto Hex = Value.find("bytes");
        if (Hex != Value.end() && Hex->is_string())
            if (const std::optional<std::string> Bytes = BytesOfHex(Hex->get<std::string>()))
                return *Bytes;
    }
    throw Exception(std::string("\"") + Key + "\" is not a text");
}

std::string AddressText(std::uint32_t Address) {
    char Text[16];
    std::snprintf(Text, sizeof Text, "0x%05X", Address);
    return Text;
}

// Member Key of Object; null when Object is no object or lacks it.
Json MemberOf(const Json& Object, const char* Key) {
    if (!Object.is_object())
        return Json();
    const auto Found = Object.find(Key);
    return Found == Object.end() ? Json() : *Found;
}

std::uint32_t AddressOf(const Json& Value, const char* Key) {
    const std::string Text = Value.is_string() ? Value.get<std::string>() : std::string();
    std::uint64_t Number = 0;
    const char* End = Text.data() + Text.size();
    const bool Valid = Text.size() > 2 && Text.compare(0, 2, "0x") == 0 && [&] {
        const auto [Stop, Error] = std::from_chars(Text.data() + 2, End, Number, 16);
        return Error == std::errc() && Stop == End;
    }();
    if (!Valid || Number > 0xFFFFFFFFull)
        throw Exception(std::string("\"") + Key + "\" is not an address");
    return static_cast<std::uint32_t>(Number);
}

const Json& Require(const Json& Root, const char* Key) {
    const auto Found = Root.find(Key);
    if (Found == Root.end())
        throw Exception(std::string("\"") + Key + "\" is missing");
    return *Found;
}

// A whole number that fits an int, else 0.
int IntOf(const Json& Value) {
    if (!Value.is_number())
        return 0;
    const double Number = Value.get<double>();
    if (Number != std::floor(Number) || Number < std::numeric_limits<int>::min() ||
        Number > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(Number);
}

} // namespace

std::string BackupJsonText(const TBackupInfo& Info) {
    Json Files = Json::array();
    for (const std::string& File : Info.ImageFiles)
        Files.push_back(TextValue(File));
    Json Blocks = Json::array();
    for (const TBackupBlock& Block : Info.Blocks)
        Blocks.push_back({{"start", AddressText(Block.Start)}, {"end", AddressText(Block.End)}});
    const Json Root{
        {"format", FormatName},
        {"version", FormatVersion},
        {"time", TextValue(Info.Time)},
        {"port", TextValue(Info.Port)},
        {"device", TextValue(Info.Device)},
        {"speed", Info.Speed},
        {"bootVersion", TextValue(Info.BootVersion)},
        {"acceptedID", TextValue(Info.AcceptedID)},
        {"imageFiles", Files},
        {"range", {{"start", AddressText(Info.RangeStart)}, {"end", AddressText(Info.RangeEnd)}}},
        {"blocks", Blocks},
        {"sha256", TextValue(Info.Sha256)},
    };
    if (Info.UnitData) {
        const TBackupUnitData& U = *Info.UnitData;
        static const char Hex[] = "0123456789ABCDEF";
        std::string Bytes;
        for (const std::uint8_t Byte : U.Bytes) {
            Bytes += Hex[Byte >> 4];
            Bytes += Hex[Byte & 0xF];
        }
        Json Records = Json::array();
        for (const std::string& Id : U.RecordIds)
            Records.push_back(Id);
        Json WithUnit = Root;
        WithUnit["unitData"] = {{"database", TextValue(U.Database)},
                                {"pool", TextValue(U.Pool)},
                                {"seq", U.Seq},
                                {"value", TextValue(U.Value)},
                                {"text", TextValue(U.Text)},
                                {"address", AddressText(U.Address)},
                                {"bytes", Bytes},
                                {"recordIds", Records}};
        return WithUnit.dump(4) + "\n";
    }
    return Root.dump(4) + "\n";
}

void ParseBackupJson(const std::string& Text, TBackupInfo& Info) {
    Json Root;
    try {
        Root = Json::parse(Text);
    } catch (const Json::parse_error& E) {
        // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
        std::string Reason = E.what();
        const std::size_t Tag = Reason.find("] ");
        if (Tag != std::string::npos)
            Reason.erase(0, Tag + 2);
        throw Exception("not valid JSON (" + Reason + ")");
    }
    if (!Root.is_object())
        throw Exception("not valid JSON (no object)");
    const Json Format = MemberOf(Root, "format");
    if (!Format.is_string() || Format.get<std::string>() != FormatName)
        throw Exception("not a PX80 Flash Programmer backup");
    const int Version = IntOf(MemberOf(Root, "version"));
    if (Version != FormatVersion)
        throw Exception("backup format version " + std::to_string(Version) + " is not known");

    Info.Time = TextOf(Require(Root, "time"), "time");
    Info.Port = TextOf(Require(Root, "port"), "port");
    Info.Device = TextOf(Require(Root, "device"), "device");
    const Json& SpeedValue = Require(Root, "speed");
    const double Speed = SpeedValue.is_number() ? SpeedValue.get<double>() : -1;
    if (Speed < 0 || Speed > 0xFFFFFFFF)
        throw Exception("\"speed\" is not a speed");
    Info.Speed = static_cast<std::uint32_t>(Speed);
    Info.BootVersion = TextOf(Require(Root, "bootVersion"), "bootVersion");
    Info.AcceptedID = TextOf(Require(Root, "acceptedID"), "acceptedID");
    Info.ImageFiles.clear();
    const Json& Files = Require(Root, "imageFiles");
    if (!Files.is_array())
        throw Exception("\"imageFiles\" is not a list");
    for (const Json& File : Files)
        Info.ImageFiles.push_back(TextOf(File, "imageFiles"));
    const Json& Range = Require(Root, "range");
    Info.RangeStart = AddressOf(MemberOf(Range, "start"), "range");
    Info.RangeEnd = AddressOf(MemberOf(Range, "end"), "range");
    if (Info.RangeEnd < Info.RangeStart)
        throw Exception("\"range\" ends before it starts");

    // Each saved block must be one of the flash's blocks, in ascending order.
    const auto& Table = TM16CFlashThread::FlashBlockTable;
    Info.Blocks.clear();
    const Json& Blocks = Require(Root, "blocks");
    if (!Blocks.is_array())
        throw Exception("\"blocks\" is not a list");
    for (const Json& Block : Blocks) {
        const TBackupBlock Saved{AddressOf(MemberOf(Block, "start"), "blocks"),
                                 AddressOf(MemberOf(Block, "end"), "blocks")};
        bool Known = false;
        for (std::size_t I = 0; I + 1 < Table.size(); ++I)
            Known = Known || (Saved.Start == Table[I] && Saved.End == Table[I + 1] - 1);
        if (!Known || (!Info.Blocks.empty() && Saved.Start <= Info.Blocks.back().Start))
            throw Exception("\"blocks\" holds " + AddressText(Saved.Start) + ".." +
                            AddressText(Saved.End) + ", which is no flash block in order");
        Info.Blocks.push_back(Saved);
    }
    // Not a text: the digest check then fails.
    const Json& Sha = Require(Root, "sha256");
    Info.Sha256 = Sha.is_string() ? Sha.get<std::string>() : std::string();

    // Backups of downloads without unit data, and those made before it existed, have none.
    Info.UnitData.reset();
    const Json Unit = MemberOf(Root, "unitData");
    if (Unit.is_null())
        return;
    if (!Unit.is_object())
        throw Exception("\"unitData\" is not an object");
    TBackupUnitData U;
    U.Database = TextOf(Require(Unit, "database"), "unitData.database");
    U.Pool = TextOf(Require(Unit, "pool"), "unitData.pool");
    const Json& Seq = Require(Unit, "seq");
    if (!Seq.is_number_integer())
        throw Exception("\"unitData.seq\" is not a whole number");
    U.Seq = Seq.get<std::int64_t>();
    U.Value = TextOf(Require(Unit, "value"), "unitData.value");
    U.Text = TextOf(Require(Unit, "text"), "unitData.text");
    U.Address = AddressOf(Require(Unit, "address"), "unitData.address");
    const std::optional<std::string> Bytes =
        BytesOfHex(TextOf(Require(Unit, "bytes"), "unitData.bytes"));
    if (!Bytes || Bytes->empty())
        throw Exception("\"unitData.bytes\" is not hex bytes");
    U.Bytes.assign(Bytes->begin(), Bytes->end());
    const Json& Records = Require(Unit, "recordIds");
    if (!Records.is_array() || Records.empty())
        throw Exception("\"unitData.recordIds\" is not a list of records");
    for (const Json& Id : Records)
        U.RecordIds.push_back(TextOf(Id, "unitData.recordIds"));
    Info.UnitData = std::move(U);
}
