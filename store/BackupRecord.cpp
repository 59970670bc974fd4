#include "store/BackupRecord.h"

#include "core/Exception.h"
#include "flash/M16CFlashThread.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>

#include <cstdio>

namespace {

const QString FormatName = QStringLiteral("px80flash-backup");
constexpr int FormatVersion = 1;

QJsonValue TextValue(const std::string& Text) {
    const QByteArray Bytes(Text.data(), static_cast<qsizetype>(Text.size()));
    const QString Decoded = QString::fromUtf8(Bytes);
    if (Decoded.toUtf8() == Bytes)
        return Decoded;
    return QJsonObject{{QStringLiteral("bytes"), QString::fromLatin1(Bytes.toHex())}};
}

std::string TextOf(const QJsonValue& Value, const char* Key) {
    if (Value.isString()) {
        const QByteArray Bytes = Value.toString().toUtf8();
        return std::string(Bytes.constData(), static_cast<std::size_t>(Bytes.size()));
    }
    if (Value.isObject()) {
        const QJsonValue Hex = Value.toObject().value(QStringLiteral("bytes"));
        if (Hex.isString()) {
            const QByteArray Bytes = QByteArray::fromHex(Hex.toString().toLatin1());
            return std::string(Bytes.constData(), static_cast<std::size_t>(Bytes.size()));
        }
    }
    throw Exception(std::string("\"") + Key + "\" is not a text");
}

QString AddressText(std::uint32_t Address) {
    char Text[16];
    std::snprintf(Text, sizeof Text, "0x%05X", Address);
    return QString::fromLatin1(Text);
}

std::uint32_t AddressOf(const QJsonValue& Value, const char* Key) {
    bool Valid = false;
    const QString Text = Value.toString();
    const qulonglong Number =
        Text.startsWith(QStringLiteral("0x")) ? Text.mid(2).toULongLong(&Valid, 16) : 0;
    if (!Valid || Number > 0xFFFFFFFFull)
        throw Exception(std::string("\"") + Key + "\" is not an address");
    return static_cast<std::uint32_t>(Number);
}

const QJsonValue& Require(const QJsonValue& Value, const char* Key) {
    if (Value.isUndefined())
        throw Exception(std::string("\"") + Key + "\" is missing");
    return Value;
}

} // namespace

std::string BackupJsonText(const TBackupInfo& Info) {
    QJsonArray Files;
    for (const std::string& File : Info.ImageFiles)
        Files.append(TextValue(File));
    QJsonArray Blocks;
    for (const TBackupBlock& Block : Info.Blocks)
        Blocks.append(QJsonObject{{QStringLiteral("start"), AddressText(Block.Start)},
                                  {QStringLiteral("end"), AddressText(Block.End)}});
    const QJsonObject Root{
        {QStringLiteral("format"), FormatName},
        {QStringLiteral("version"), FormatVersion},
        {QStringLiteral("time"), TextValue(Info.Time)},
        {QStringLiteral("port"), TextValue(Info.Port)},
        {QStringLiteral("device"), TextValue(Info.Device)},
        {QStringLiteral("speed"), static_cast<qint64>(Info.Speed)},
        {QStringLiteral("bootVersion"), TextValue(Info.BootVersion)},
        {QStringLiteral("acceptedID"), TextValue(Info.AcceptedID)},
        {QStringLiteral("imageFiles"), Files},
        {QStringLiteral("range"),
         QJsonObject{{QStringLiteral("start"), AddressText(Info.RangeStart)},
                     {QStringLiteral("end"), AddressText(Info.RangeEnd)}}},
        {QStringLiteral("blocks"), Blocks},
        {QStringLiteral("sha256"), QString::fromStdString(Info.Sha256)},
    };
    const QByteArray Text = QJsonDocument(Root).toJson(QJsonDocument::Indented);
    return std::string(Text.constData(), static_cast<std::size_t>(Text.size()));
}

void ParseBackupJson(const std::string& Text, TBackupInfo& Info) {
    QJsonParseError Error{};
    const QJsonDocument Document = QJsonDocument::fromJson(
        QByteArray(Text.data(), static_cast<qsizetype>(Text.size())), &Error);
    if (Error.error != QJsonParseError::NoError)
        throw Exception("not valid JSON (" + Error.errorString().toStdString() + " at offset " +
                        std::to_string(Error.offset) + ")");
    if (!Document.isObject())
        throw Exception("not valid JSON (no object)");
    const QJsonObject Root = Document.object();
    if (Root.value(QStringLiteral("format")).toString() != FormatName)
        throw Exception("not a PX80 Flash Programmer backup");
    if (Root.value(QStringLiteral("version")).toInt() != FormatVersion)
        throw Exception("backup format version " +
                        std::to_string(Root.value(QStringLiteral("version")).toInt()) +
                        " is not known");

    Info.Time = TextOf(Require(Root.value(QStringLiteral("time")), "time"), "time");
    Info.Port = TextOf(Require(Root.value(QStringLiteral("port")), "port"), "port");
    Info.Device = TextOf(Require(Root.value(QStringLiteral("device")), "device"), "device");
    const double Speed = Require(Root.value(QStringLiteral("speed")), "speed").toDouble(-1);
    if (Speed < 0 || Speed > 0xFFFFFFFF)
        throw Exception("\"speed\" is not a speed");
    Info.Speed = static_cast<std::uint32_t>(Speed);
    Info.BootVersion =
        TextOf(Require(Root.value(QStringLiteral("bootVersion")), "bootVersion"), "bootVersion");
    Info.AcceptedID =
        TextOf(Require(Root.value(QStringLiteral("acceptedID")), "acceptedID"), "acceptedID");
    Info.ImageFiles.clear();
    const QJsonValue Files = Require(Root.value(QStringLiteral("imageFiles")), "imageFiles");
    if (!Files.isArray())
        throw Exception("\"imageFiles\" is not a list");
    for (const QJsonValue& File : Files.toArray())
        Info.ImageFiles.push_back(TextOf(File, "imageFiles"));
    const QJsonObject Range = Require(Root.value(QStringLiteral("range")), "range").toObject();
    Info.RangeStart = AddressOf(Range.value(QStringLiteral("start")), "range");
    Info.RangeEnd = AddressOf(Range.value(QStringLiteral("end")), "range");
    if (Info.RangeEnd < Info.RangeStart)
        throw Exception("\"range\" ends before it starts");

    // Each saved block must be one of the flash's blocks, in ascending order.
    const auto& Table = TM16CFlashThread::FlashBlockTable;
    Info.Blocks.clear();
    const QJsonValue Blocks = Require(Root.value(QStringLiteral("blocks")), "blocks");
    if (!Blocks.isArray())
        throw Exception("\"blocks\" is not a list");
    for (const QJsonValue& Value : Blocks.toArray()) {
        const QJsonObject Block = Value.toObject();
        const TBackupBlock Saved{AddressOf(Block.value(QStringLiteral("start")), "blocks"),
                                 AddressOf(Block.value(QStringLiteral("end")), "blocks")};
        bool Known = false;
        for (std::size_t I = 0; I + 1 < Table.size(); ++I)
            Known = Known || (Saved.Start == Table[I] && Saved.End == Table[I + 1] - 1);
        if (!Known || (!Info.Blocks.empty() && Saved.Start <= Info.Blocks.back().Start))
            throw Exception("\"blocks\" holds " + AddressText(Saved.Start).toStdString() + ".." +
                            AddressText(Saved.End).toStdString() +
                            ", which is no flash block in order");
        Info.Blocks.push_back(Saved);
    }
    const QString Sha = Require(Root.value(QStringLiteral("sha256")), "sha256").toString();
    Info.Sha256 = Sha.toStdString();
}
