#include "store/DatabaseTarget.h"

#include "tests/core/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

struct TTargetCase {
    std::string Value;
    TDatabaseKind Kind;
    std::string Location; // expected Location; for a refused value, a part of the message
    bool Refused = false;
};

const std::string Cwd = std::filesystem::current_path().string();

TEST(DatabaseTarget, ValuesAreReadOrRefusedWithTheReason) {
    const TTargetCase Cases[] = {
        {"off", TDatabaseKind::Off, ""},
        {"OFF", TDatabaseKind::Off, ""},
        {"Off", TDatabaseKind::Off, ""},
        {"sqlite:/var/px80/records.db", TDatabaseKind::Sqlite, "/var/px80/records.db"},
        {"sqlite:line/records.db", TDatabaseKind::Sqlite, Cwd + "/line/records.db"},
        {"sqlite:./a/../records.db", TDatabaseKind::Sqlite, Cwd + "/records.db"},
        {"postgresql://px80@db1/line", TDatabaseKind::Postgres, "postgresql://px80@db1/line"},
        {"postgres://db1:5433/line", TDatabaseKind::Postgres, "postgres://db1:5433/line"},
        {"postgresql://px80@db1/line?sslmode=verify-full&sslrootcert=/etc/px80/ca.pem",
         TDatabaseKind::Postgres,
         "postgresql://px80@db1/line?sslmode=verify-full&sslrootcert=/etc/px80/ca.pem"},
        {"postgresql://px80@/line?host=/run/pg&port=5544", TDatabaseKind::Postgres,
         "postgresql://px80@/line?host=/run/pg&port=5544"},
        {"postgresql://px80@db1/line?passfile=/etc/px80/pgpass", TDatabaseKind::Postgres,
         "postgresql://px80@db1/line?passfile=/etc/px80/pgpass"},
        {"postgresql://px80@db1/line?service=line3", TDatabaseKind::Postgres,
         "postgresql://px80@db1/line?service=line3"},
        // Passwords, in every form libpq would take one.
        {"postgresql://px80:secret@db1/line", {}, "must not hold a password", true},
        {"postgresql://px80:@db1/line", {}, "must not hold a password", true},
        {"postgresql://px80@db1/line?password=secret", {}, "must not hold a password", true},
        {"postgresql://db1/line?sslmode=require&password=secret&connect_timeout=3",
         {},
         "must not hold a password",
         true},
        {"postgresql://db1/line?passw%6Frd=secret", {}, "must not hold a password", true},
        {"postgres://px80:secret@[::1/line", {}, "must not hold a password", true},
        // Malformed: libpq's reason.
        {"postgresql://db1/line?nosuchoption=1", {}, "nosuchoption", true},
        {"postgresql://db1/line?sslmode", {}, "sslmode", true},
        {"postgresql://[::1/line", {}, "]", true},
        {"postgresql://db1/li%zzne", {}, "percent", true},
        // Neither.
        {"", {}, "sqlite:PATH", true},
        {"sqlite:", {}, "sqlite:PATH", true},
        {"records.db", {}, "sqlite:PATH", true},
        {"mysql://px80:secret@db1/line", {}, "postgresql://", true},
        {"host=db1 dbname=line", {}, "postgresql://", true},
    };
    for (const TTargetCase& Case : Cases) {
        SCOPED_TRACE(Case.Value);
        if (!Case.Refused) {
            const TDatabaseTarget Target = ParseDatabaseTarget(Case.Value);
            EXPECT_EQ(Target.Kind, Case.Kind);
            EXPECT_EQ(Target.Location, Case.Location);
            continue;
        }
        try {
            ParseDatabaseTarget(Case.Value);
            ADD_FAILURE() << "accepted";
        } catch (const TDatabaseTargetError& Error) {
            const std::string Message = Error.what();
            EXPECT_NE(Message.find(Case.Location), std::string::npos) << Message;
            EXPECT_EQ(Message.find("secret"), std::string::npos) << Message;
            EXPECT_EQ(Message.find('\n'), std::string::npos) << Message;
        }
    }
}

TEST(DatabaseTarget, PasswordMessageSaysWhereTheyComeFrom) {
    try {
        ParseDatabaseTarget("postgresql://px80:secret@db1/line?sslmode=require");
        FAIL() << "accepted";
    } catch (const TDatabaseTargetError& Error) {
        EXPECT_STREQ(Error.what(), "database postgresql://px80@db1/line?sslmode=require must not "
                                   "hold a password: use ~/.pgpass, PGPASSFILE or PGSERVICE");
    }
}

// XDG_STATE_HOME pointed at a folder of the test's own for its lifetime.
class TStateHome {
public:
    TStateHome() {
        if (const char* Old = std::getenv("XDG_STATE_HOME"))
            FOld = Old;
        ::setenv("XDG_STATE_HOME", FFolder.Path().c_str(), 1);
    }
    ~TStateHome() {
        if (FOld)
            ::setenv("XDG_STATE_HOME", FOld->c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
    }
    std::string Path() const { return FFolder.Path(); }

private:
    TTempFolder FFolder;
    std::optional<std::string> FOld;
};

TEST(DatabaseTarget, DefaultsLiveInTheStateFolder) {
    const TStateHome State;
    const TDatabaseTarget Default = DefaultDatabase();
    EXPECT_EQ(Default.Kind, TDatabaseKind::Sqlite);
    EXPECT_EQ(Default.Location, State.Path() + "/px80flash/records.db");
    EXPECT_EQ(DefaultSpoolFile(), State.Path() + "/px80flash/spool.db");
}

TEST(DatabaseTarget, CommandLineWinsThenJobThenSettings) {
    const TStateHome State;
    const TDatabaseTarget Default = DefaultDatabase();
    const TDatabaseTarget Off{};
    const TDatabaseTarget Cli{TDatabaseKind::Postgres, "postgresql://cli/db"};
    const TDatabaseTarget Job{TDatabaseKind::Postgres, "postgresql://job/db"};
    const TDatabaseTarget Settings{TDatabaseKind::Sqlite, "/settings.db"};
    using O = std::optional<std::string>;
    const O C = "postgresql://cli/db", J = "postgresql://job/db", S = "sqlite:/settings.db";
    struct TCase {
        TDatabaseChoice Choice;
        TDatabaseTarget Expected;
    };
    const TCase Cases[] = {
        {{false, {}, {}, {}}, Default}, {{false, C, J, S}, Cli},
        {{false, {}, J, S}, Job},       {{false, {}, {}, S}, Settings},
        {{true, C, J, S}, Off},         {{true, {}, {}, {}}, Off},
        {{false, "off", J, S}, Off},    {{false, {}, "OFF", S}, Off},
        {{false, {}, {}, "off"}, Off},  {{false, C, "off", "off"}, Cli},
        {{false, {}, J, "off"}, Job},   {{false, {}, "", S}, Settings},
        {{false, {}, "", ""}, Default},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(testing::Message()
                     << Case.Choice.NoDatabase << " " << Case.Choice.CommandLine.value_or("-")
                     << " " << Case.Choice.Job.value_or("-") << " "
                     << Case.Choice.Settings.value_or("-"));
        EXPECT_EQ(ChooseDatabase(Case.Choice), Case.Expected);
    }
    // A value that names nothing usable is an error at its own level, not a fall-through.
    EXPECT_THROW(ChooseDatabase({false, "postgresql://u:pw@h/db", J, S}), TDatabaseTargetError);
    EXPECT_THROW(ChooseDatabase({false, {}, "nonsense", S}), TDatabaseTargetError);
    EXPECT_THROW(ChooseDatabase({false, "", J, S}), TDatabaseTargetError);
    EXPECT_EQ(ChooseDatabase({true, "nonsense", J, S}), Off);
}

} // namespace
