#pragma once

#include "store/RecordRow.h"

#include <cstddef>
#include <optional>
#include <string>

class TRecordsDatabase;

// Records that wait for their database: a SQLite file in the state folder. A record is on the
// disk before Add returns, and leaves the spool only once its database has committed it, so
// nothing is lost whenever the program stops. Each waiting record keeps the name of the
// database it is for, and is only ever sent there. Several processes may share one spool.
// Raises TDatabaseError (RecordsDatabase.h) when the file cannot be opened or written.
class TRecordSpool {
public:
    explicit TRecordSpool(std::string FileName);
    ~TRecordSpool();
    TRecordSpool(const TRecordSpool&) = delete;
    TRecordSpool& operator=(const TRecordSpool&) = delete;

    const std::string& FileName() const { return FFileName; }

    // Keeps Row for the database named Database (TDatabaseTarget::Name()).
    void Add(const std::string& Database, const TRecordRow& Row);
    // The waiting record whose record_id is RecordId, if any.
    std::optional<TRecordRow> Find(const std::string& RecordId);
    // How many records wait for Database.
    std::size_t Count(const std::string& Database);
    // Sends the records waiting for Database to it in the order they came, each removed once
    // stored (or found stored already); stops at the first failure and raises it, the rest
    // still waiting. Returns how many were sent.
    std::size_t SendTo(TRecordsDatabase& Database);

private:
    struct TConnection;
    std::string FFileName;
    TConnection* FConnection = nullptr; // opened on first use
};
