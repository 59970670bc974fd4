/*
 * Links a kept backup's unit value to the restore that finishes its panel. KeptUnitData captures a
 * draw's value for the backup. HeldInDatabase compares the backup's database with the writer's
 * target. HeldValueRun builds a bytes-only run from the backup, and TakeOverHeldValue moves the
 * reservation to the restore's record and wraps it in a draw.
 */
#include "line/UnitDataRestore.h"

#include "image/UnitData.h"
#include "store/BackupStore.h"
#include "store/DatabaseTarget.h"
#include "store/RecordsWriter.h"

TBackupUnitData KeptUnitData(const TUnitDraw& Draw, const TUnitDataRun& Run,
                             const std::string& RecordId) {
    TBackupUnitData Kept;
    // Stored in argument form so that HeldInDatabase can parse it back with ParseDatabaseTarget.
    Kept.Database = DatabaseArgument(Run.Records->Target());
    Kept.Pool = Draw.Value().Pool;
    Kept.Seq = Draw.Value().Seq;
    Kept.Value = Draw.Value().Text;
    Kept.Text = Draw.Text();
    Kept.Address = Run.Definition.Address;
    // The encoded bytes are kept so a restore can place them without knowing the original format.
    Kept.Bytes = EncodeUnitData(Run.Definition.Format, Draw.Value().Text);
    Kept.RecordIds = {RecordId};
    return Kept;
}

bool HeldInDatabase(const TBackupUnitData& Held, const TRecordsWriter* Records) {
    if (!Records)
        return false;
    try {
        // A database string that cannot be parsed counts as another database.
        return Records->Target() == ParseDatabaseTarget(Held.Database);
    } catch (const TDatabaseTargetError&) {
        return false;
    }
}

TUnitDataRun HeldValueRun(const TBackupUnitData& Held, TRecordsWriter* Records,
                          TReservationLog* Log) {
    TUnitDataRun Run;
    Run.Definition.Address = Held.Address;
    // A plain bytes format sized to the stored bytes is enough: the run only places what the
    // backup holds.
    Run.Definition.Format.Kind = TUnitDataFormat::Bytes;
    Run.Definition.Format.Length = static_cast<std::uint32_t>(Held.Bytes.size());
    Run.Definition.Pool = Held.Pool;
    Run.Records = Records;
    Run.Log = Log;
    return Run;
}

std::unique_ptr<TUnitDraw> TakeOverHeldValue(TFileBackup& Backup, const TBackupUnitData& Held,
                                             const TUnitDataRun& HeldRun, const TBinaryImage& Image,
                                             const TReservation& R) {
    // The backup names the new record before the database moves the value.
    Backup.AddUnitDataRecord(R.RecordId);
    // Reassign fails when the value is no longer reserved for the backup's records; null is
    // returned and nothing is drawn.
    if (!HeldRun.Records->Reassign(Held.Pool, Held.Seq, Held.RecordIds, R))
        return nullptr;
    return std::make_unique<TUnitDraw>(
        HeldRun, Image, R, TUnitValue{Held.Pool, Held.Seq, Held.Value}, Held.Text, Held.Bytes);
}

std::string HeldElsewhereText(const TBackupUnitData& Held, const std::string& Json) {
    return "the backup " + Json + " holds the unit data " + Held.Text + " of the pool \"" +
           Held.Pool + "\" in the database " + Held.Database;
}

std::string HeldNoLongerText(const TBackupUnitData& Held, const std::string& Json) {
    return "the unit data " + Held.Text + " of the pool \"" + Held.Pool +
           "\" is no longer reserved for the backup " + Json + ": see 'records pool " + Held.Pool +
           "'";
}
