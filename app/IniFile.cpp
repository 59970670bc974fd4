#include "app/IniFile.h"

#include "core/Exception.h"

#include <QFileInfo>
#include <QSettings>
#include <QString>

std::string SettingsFileName(const std::string& ExecutablePath) {
    // Only the last component can have an extension; a dot in a folder name does not count,
    // nor does the leading dot of a hidden file.
    std::size_t Slash = ExecutablePath.find_last_of('/');
    std::size_t NameStart = Slash == std::string::npos ? 0 : Slash + 1;
    std::size_t Dot = ExecutablePath.find_last_of('.');
    if (Dot != std::string::npos && Dot > NameStart)
        return ExecutablePath.substr(0, Dot) + ".ini";
    return ExecutablePath + ".ini";
}

namespace {

QString Path(const std::string& Section, const std::string& Key) {
    return QString::fromStdString(Section + "/" + Key);
}

} // namespace

TIniFile::TIniFile(const std::string& FileName)
    : FFileName(FileName), FSettings(std::make_unique<QSettings>(QString::fromStdString(FileName),
                                                                 QSettings::IniFormat)) {}

TIniFile::~TIniFile() = default;

int TIniFile::ReadInteger(const std::string& Section, const std::string& Key, int Default) const {
    QVariant Value = FSettings->value(Path(Section, Key));
    // A value with a comma reads back as a list: no integer either.
    if (!Value.isValid() || Value.typeId() != QMetaType::QString)
        return Default;
    bool Ok = false;
    int Number = Value.toString().trimmed().toInt(&Ok, 10);
    return Ok ? Number : Default;
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Key,
                                 const std::string& Default) const {
    QVariant Value = FSettings->value(Path(Section, Key));
    if (!Value.isValid() || Value.typeId() != QMetaType::QString)
        return Default;
    return Value.toString().toStdString();
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Key, int Value) {
    FSettings->setValue(Path(Section, Key), QString::number(Value));
    FSettings->sync();
    if (FSettings->status() != QSettings::NoError)
        throw Exception("Unable to write to " + FFileName);
}
