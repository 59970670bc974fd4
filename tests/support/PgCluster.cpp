/*
 * Runs a private PostgreSQL server for a test and sends it SQL. The constructor finds the newest
 * installed server, makes a temporary folder, starts a guard process, runs initdb and points
 * postgresql.conf at an included file. It then writes that file and starts the server, retrying on
 * fresh random ports. Every external command goes through Run, which forks, appends its output to
 * commands.log and, as root, switches to an unprivileged user. SQL goes through Query with a new
 * libpq connection per call, and the destructor stops the server, removes the folder and lets the
 * guard end.
 */
#include "tests/support/PgCluster.h"

#include <libpq-fe.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// The role initdb makes the superuser; with trust authentication it connects without a password.
const char* const Superuser = "px80";

// The newest Debian server's bin folder, or empty.
std::string FindServerBin() {
    std::error_code Error;
    std::string Best;
    long BestVersion = -1;
    for (const auto& Entry : fs::directory_iterator("/usr/lib/postgresql", Error)) {
        const std::string Name = Entry.path().filename().string();
        char* End = nullptr;
        const long Version = std::strtol(Name.c_str(), &End, 10);
        const fs::path Bin = Entry.path() / "bin";
        // End equal to the start means strtol parsed no digits, as for a name like "common"; a
        // version no higher than the best so far is skipped before any access checks.
        if (End == Name.c_str() || Version <= BestVersion)
            continue;
        if (::access((Bin / "initdb").c_str(), X_OK) != 0 ||
            ::access((Bin / "pg_ctl").c_str(), X_OK) != 0 ||
            ::access((Bin / "postgres").c_str(), X_OK) != 0)
            continue;
        Best = Bin.string();
        BestVersion = Version;
    }
    return Best;
}

// The whole file as bytes, used for configuration and log files.
std::string ReadText(const std::string& Name) {
    std::ifstream File(Name, std::ios::binary);
    std::stringstream Text;
    Text << File.rdbuf();
    return Text.str();
}

// A value in postgresql.conf's single quotes.
std::string Quoted(const std::string& Text) {
    std::string Out = "'";
    for (const char C : Text)
        Out += C == '\'' ? std::string("''") : std::string(1, C);
    return Out + "'";
}

// Keeps letters, digits and -._~/ and turns every other byte into %XX, so a space becomes %20;
// this lets the socket folder path sit in the URI's host= parameter.
std::string PercentEncoded(const std::string& Text) {
    static const char Hex[] = "0123456789ABCDEF";
    std::string Out;
    for (const char C : Text) {
        const auto Byte = static_cast<unsigned char>(C);
        if (std::isalnum(Byte) || std::strchr("-._~/", C))
            Out += C;
        else
            Out += std::string("%") + Hex[Byte >> 4] + Hex[Byte & 15];
    }
    return Out;
}

} // namespace

TPgCluster::TPgCluster() {
    FBin = FindServerBin();
    // Missing binaries are not an error: the object stays not Running with a reason, and no folder
    // is made, so the destructor finds nothing to remove.
    if (FBin.empty()) {
        FSkipReason = "the PostgreSQL server binaries (initdb, pg_ctl, postgres) are not under "
                      "/usr/lib/postgresql/*/bin: install Debian's postgresql package";
        return;
    }
    // mkdtemp replaces the six X's in place, so Template ends up naming the folder it created.
    std::string Template = (fs::temp_directory_path() / "px80-pg-XXXXXX").string();
    if (!::mkdtemp(Template.data()))
        throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    FRoot = Template;
    if (::geteuid() == 0) {
        // initdb and the server refuse root: they run as an unprivileged user that owns the
        // temporary folder.
        const passwd* User = ::getpwnam("postgres");
        // Falls back to nobody when there is no postgres account.
        if (!User)
            User = ::getpwnam("nobody");
        if (!User)
            throw std::runtime_error("no unprivileged user (postgres, nobody) to run the server");
        FUser = User->pw_name;
        FUid = User->pw_uid;
        FGid = User->pw_gid;
        // The unprivileged user must own the folder to create data/, the socket and the logs in
        // it.
        if (::chown(FRoot.c_str(), FUid, FGid) != 0)
            throw std::runtime_error("chown " + FRoot + ": " + std::strerror(errno));
    }
    // The guard starts before initdb so that a crash during setup is still cleaned up. It must
    // come after FUid and FGid are set, because the guard switches to them as well.
    StartGuard();
    // initdb creates data/ with px80 as superuser and trust authentication; --no-sync skips
    // waiting for the files to be flushed to disk.
    Run({FBin + "/initdb", "-D", FRoot + "/data", "-U", Superuser, "--auth=trust", "-E", "UTF8",
         "--no-locale", "--no-sync"},
        "initdb");
    {
        // Appended at the end, the include makes px80.conf's settings win over earlier ones, and
        // WriteConfig can rewrite that file for each port attempt without touching postgresql.conf
        // again.
        std::ofstream Config(FRoot + "/data/postgresql.conf", std::ios::app);
        Config << "\ninclude 'px80.conf'\n";
    }
    std::mt19937 Random(std::random_device{}());
    std::uniform_int_distribution<int> Ports(20000, 59999);
    // Tries up to five random ports in 20000–59999. A failed start, such as one on a port already
    // in use, picks another, and the fifth failure rethrows Run's error with the logs.
    for (int Attempt = 1;; ++Attempt) {
        FPort = Ports(Random);
        WriteConfig();
        try {
            Start();
            break;
        } catch (const std::runtime_error&) {
            if (Attempt == 5)
                throw;
        }
    }
}

// Errors from Stop are swallowed and remove_all takes an error code, so the destructor never
// throws.
TPgCluster::~TPgCluster() {
    if (FRunning) {
        try {
            Stop();
        } catch (const std::exception&) {
        }
    }
    if (!FRoot.empty()) {
        std::error_code Ignored;
        fs::remove_all(FRoot, Ignored);
    }
    // Closing the write end gives the guard's read end-of-file. The folder is already gone by
    // then, so the guard's test fails and it just exits, and waitpid reaps it.
    if (FGuardPipe >= 0)
        ::close(FGuardPipe);
    if (FGuard > 0)
        ::waitpid(FGuard, nullptr, 0);
}

// Truncates and rewrites the file on each call. An empty listen_addresses turns off TCP, so the
// only way in is the Unix socket in FRoot, whose file name the port still selects.
void TPgCluster::WriteConfig() {
    std::ofstream Config(FRoot + "/data/px80.conf", std::ios::trunc);
    Config << "listen_addresses = ''\n"
           << "unix_socket_directories = " << Quoted(FRoot) << "\n"
           << "port = " << FPort << "\n"
           << "fsync = off\n"
           << "full_page_writes = off\n"
           << "shared_buffers = 16MB\n"
           << "max_connections = 60\n"
           << "dynamic_shared_memory_type = mmap\n"
           << "autovacuum = off\n";
    // The stream's error flags persist, so this one check covers both the open and every write
    // above.
    if (!Config)
        throw std::runtime_error("cannot write " + FRoot + "/data/px80.conf");
}

// -w waits up to 60 s until the server accepts connections. FRunning is set only after success, so
// a throw leaves it false.
void TPgCluster::Start() {
    Run({FBin + "/pg_ctl", "start", "-D", FRoot + "/data", "-l", FRoot + "/server.log", "-w", "-t",
         "60"},
        "pg_ctl start");
    FRunning = true;
}

// Fast mode cuts open connections instead of waiting for them to finish.
void TPgCluster::Stop() {
    Run({FBin + "/pg_ctl", "stop", "-D", FRoot + "/data", "-m", "fast", "-w", "-t", "60"},
        "pg_ctl stop");
    FRunning = false;
}

// The pointers in Argv stay valid while Arguments lives, and the trailing null ends the list as
// execv requires.
void TPgCluster::Run(const std::vector<std::string>& Arguments, const std::string& What) {
    std::vector<char*> Argv;
    for (const std::string& Argument : Arguments)
        Argv.push_back(const_cast<char*>(Argument.c_str()));
    Argv.push_back(nullptr);
    const std::string LogName = FRoot + "/commands.log";
    // O_APPEND keeps every command's output in one growing log. O_CLOEXEC keeps the descriptor out
    // of exec'd programs, which still get it as stdout and stderr through dup2.
    const int LogFd = ::open(LogName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (LogFd < 0)
        throw std::runtime_error("cannot write " + LogName + ": " + std::strerror(errno));
    const bool Switch = !FUser.empty();
    const pid_t Child = ::fork();
    // The child exits with 126 when chdir or the user switch fails and 127 when execv fails, so
    // the parent sees a failure either way. setgroups and setgid must come before setuid, since a
    // process no longer root cannot call them.
    if (Child == 0) {
        ::dup2(LogFd, 1);
        ::dup2(LogFd, 2);
        if (::chdir(FRoot.c_str()) != 0)
            ::_exit(126);
        if (Switch && (::setgroups(0, nullptr) != 0 || ::setgid(FGid) != 0 || ::setuid(FUid) != 0))
            ::_exit(126);
        ::execv(Argv[0], Argv.data());
        ::_exit(127);
    }
    ::close(LogFd);
    // LogFd is closed before the fork failure is checked, so it is not leaked on that path either.
    if (Child < 0)
        throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
    int Status = 0;
    // waitpid is retried when a signal interrupts it.
    while (::waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal or a nonzero exit throws with commands.log followed by server.log.
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
        throw std::runtime_error(What + " failed:\n" + ReadText(LogName) + Log());
}

// A process that waits for this one to end: when the test dies without its destructor, the
// pipe closes, and it stops the server at once and removes the folder.
void TPgCluster::StartGuard() {
    // O_CLOEXEC keeps the write end out of children started later by Run; otherwise they would
    // hold the pipe open after this process died.
    int Pipe[2];
    if (::pipe2(Pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    // The script gets pg_ctl, the data folder and the root as $1–$3 (the "sh" after it is $0), so
    // the paths arrive as arguments, not as script text. read returns only when the pipe closes,
    // since nothing writes to it, and immediate mode stops the server without waiting.
    const std::string Script =
        "read -r _ignored; if [ -d \"$2\" ]; then \"$1\" stop -D \"$2\" -m immediate -w "
        ">\"$3/guard.log\" 2>&1; rm -rf \"$3\"; fi";
    const std::string PgCtl = FBin + "/pg_ctl";
    const std::string Data = FRoot + "/data";
    const bool Switch = !FUser.empty();
    const pid_t Child = ::fork();
    // setsid puts the guard in its own session, away from signals sent to the test's process
    // group. Its stdin becomes the pipe's read end.
    if (Child == 0) {
        ::setsid();
        ::dup2(Pipe[0], 0);
        if (Switch && (::setgroups(0, nullptr) != 0 || ::setgid(FGid) != 0 || ::setuid(FUid) != 0))
            ::_exit(126);
        ::execl("/bin/sh", "sh", "-c", Script.c_str(), "sh", PgCtl.c_str(), Data.c_str(),
                FRoot.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(Pipe[0]);
    if (Child < 0) {
        ::close(Pipe[1]);
        throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
    }
    // These two are what the destructor closes and waits for.
    FGuard = Child;
    FGuardPipe = Pipe[1];
}

std::string TPgCluster::Uri(const std::string& Database, const std::string& User) const {
    return "postgresql://" + User + "@/" + Database + "?host=" + PercentEncoded(FRoot) +
           "&port=" + std::to_string(FPort);
}

// Runs in the default postgres database; the double quotes keep the name's case.
void TPgCluster::CreateDatabase(const std::string& Name) {
    Exec("CREATE DATABASE \"" + Name + "\"");
}

void TPgCluster::Exec(const std::string& Sql, const std::string& Database) {
    Query(Sql, Database, false);
}

std::string TPgCluster::Value(const std::string& Sql, const std::string& Database) {
    return Query(Sql, Database, true);
}

// Opens one connection per call, always finishing it, and clears the result before throwing so
// neither is held. With Answer set, only the first column of the first row is kept: NULL becomes
// "null", and no rows give "".
std::string TPgCluster::Query(const std::string& Sql, const std::string& Database, bool Answer) {
    PGconn* Conn = PQconnectdb(Uri(Database).c_str());
    std::string Error;
    std::string Value;
    if (PQstatus(Conn) != CONNECTION_OK) {
        Error = PQerrorMessage(Conn);
    } else {
        PGresult* Result = PQexec(Conn, Sql.c_str());
        const ExecStatusType Status = PQresultStatus(Result);
        // With several statements, PQexec reports the status of the last one.
        if (Status != PGRES_COMMAND_OK && Status != PGRES_TUPLES_OK)
            Error = PQresultErrorMessage(Result);
        else if (Answer && PQntuples(Result) > 0 && PQnfields(Result) > 0)
            Value = PQgetisnull(Result, 0, 0) ? "null" : PQgetvalue(Result, 0, 0);
        PQclear(Result);
    }
    PQfinish(Conn);
    if (!Error.empty())
        throw std::runtime_error("SQL failed: " + Sql + ": " + Error);
    return Value;
}

// The new rule goes first because pg_hba.conf is matched top-down and the first matching line
// wins, so it takes over Role from the trust lines below it.
void TPgCluster::RequirePassword(const std::string& Role) {
    const std::string Hba = FRoot + "/data/pg_hba.conf";
    const std::string Rules = ReadText(Hba);
    {
        std::ofstream File(Hba, std::ios::trunc);
        File << "local all " << Role << " scram-sha-256\n" << Rules;
        if (!File)
            throw std::runtime_error("cannot write " + Hba);
    }
    Exec("SELECT pg_reload_conf()");
    // The server reads the rules again on its own time: wait until Role is no longer trusted.
    for (int Attempt = 0; Attempt < 100; ++Attempt) {
        PGconn* Conn = PQconnectdb(Uri("postgres", Role).c_str());
        const bool Trusted = PQstatus(Conn) == CONNECTION_OK;
        PQfinish(Conn);
        if (!Trusted)
            return;
        ::usleep(50000);
    }
    throw std::runtime_error("the server still trusts " + Role);
}

// The server log pg_ctl start writes through -l.
std::string TPgCluster::Log() const {
    return ReadText(FRoot + "/server.log");
}
