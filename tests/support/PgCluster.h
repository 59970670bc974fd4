#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

// A throwaway PostgreSQL cluster of the test's own: Debian's server binaries (the newest under
// /usr/lib/postgresql/*/bin), a data folder in a temporary folder, listening only on a Unix
// socket there, with trust authentication for its superuser "px80". Run as root, the server
// runs as the unprivileged "postgres" user (else "nobody"), since initdb refuses root. The
// destructor stops it and removes everything; a guard process does the same should the test
// process die first.
//
//   TPgCluster Cluster;
//   if (!Cluster.Running()) GTEST_SKIP() << Cluster.SkipReason();   (binaries missing only)
//
// A failure to start with the binaries present throws std::runtime_error with the server's log.
class TPgCluster {
public:
    TPgCluster();
    ~TPgCluster();
    TPgCluster(const TPgCluster&) = delete;
    TPgCluster& operator=(const TPgCluster&) = delete;

    // Whether the server runs; when the binaries are missing, SkipReason() says so.
    bool Running() const { return FRunning; }
    const std::string& SkipReason() const { return FSkipReason; }

    // Stops the server (fast: connections are cut) and starts it again on the same data.
    void Stop();
    void Start();

    // "postgresql://px80@/DB?host=SOCKETFOLDER&port=N"; User instead of px80 when given.
    std::string Uri(const std::string& Database, const std::string& User = "px80") const;
    std::string SocketFolder() const { return FRoot; }
    int Port() const { return FPort; }

    void CreateDatabase(const std::string& Name);
    // Runs SQL (one or more statements) as px80 in Database; throws std::runtime_error with the
    // server's message when it fails.
    void Exec(const std::string& Sql, const std::string& Database = "postgres");
    // The first column of the first row of Sql's answer ("" for none, NULL as "null").
    std::string Value(const std::string& Sql, const std::string& Database = "postgres");
    // Makes Role (which exists) log in with a password (scram-sha-256) over the socket; other
    // roles stay trusted.
    void RequirePassword(const std::string& Role);

    // The server's log so far (for a failure's message).
    std::string Log() const;

private:
    void Run(const std::vector<std::string>& Arguments, const std::string& What);
    std::string Query(const std::string& Sql, const std::string& Database, bool Answer);
    void StartGuard();
    void WriteConfig();

    std::string FBin;
    std::string FRoot; // the temporary folder: data/, the socket, the logs
    std::string FUser; // who runs the server when this process is root; empty otherwise
    uid_t FUid = 0;
    gid_t FGid = 0;
    int FPort = 0;
    bool FRunning = false;
    std::string FSkipReason;
    int FGuardPipe = -1;
    pid_t FGuard = -1;
};
