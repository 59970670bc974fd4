#include "store/PostgresMessages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(PostgresMessages, ConnectFailuresAreOutagesOnlyWhenNoAnswerCame) {
    const std::string At = "connection to server at \"db1\" (10.0.0.1), port 5432 failed: ";
    const std::string Socket = "connection to server on socket \"/run/pg/.s.PGSQL.5432\" failed: ";
    struct TCase {
        std::string Message;
        bool Outage;
    };
    const TCase Cases[] = {
        {At + "Connection refused\n\tIs the server running on that host and accepting TCP/IP "
              "connections?\n",
         true},
        {At + "No route to host\n", true},
        {At + "Network is unreachable\n", true},
        {At + "timeout expired\n", true},
        {"could not translate host name \"db1\" to address: Name or service not known\n", true},
        {"could not translate host name \"db1\" to address: Temporary failure in name "
         "resolution\n",
         true},
        {Socket + "No such file or directory\n\tIs the server running locally?\n", true},
        {At + "server closed the connection unexpectedly\n", true},
        {Socket + "FATAL:  the database system is starting up\n", true},
        {Socket + "FATAL:  the database system is shutting down\n", true},
        {Socket + "FATAL:  sorry, too many clients already\n", true},
        {Socket + "FATAL:  database \"line\" does not exist\n", false},
        {Socket + "FATAL:  role \"station\" does not exist\n", false},
        {At + "FATAL:  password authentication failed for user \"station\"\n", false},
        {At + "FATAL:  no pg_hba.conf entry for host \"10.0.0.2\", user \"station\"\n", false},
        {At + "FATAL:  permission denied for database \"line\"\n", false},
        // A server answering in another language still answered.
        {Socket + "FATAL:  Datenbank »line« existiert nicht\n", false},
        // Multiple hosts: one refused outright, the next answered and refused.
        {At + "Connection refused\n" + At + "FATAL:  database \"line\" does not exist\n", false},
        {At + "server does not support SSL, but SSL was required\n", false},
        {At + "SSL error: certificate verify failed\n", false},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Message);
        EXPECT_EQ(ConnectFailureIsOutage(Case.Message), Case.Outage);
    }
}

TEST(PostgresMessages, SqlStatesOfOutages) {
    for (const char* State :
         {"08006", "08001", "57P01", "57P03", "53300", "53100", "40001", "40P01", "55P03", "58030"})
        EXPECT_TRUE(TransientSqlState(State)) << State;
    for (const char* State :
         {"28000", "28P01", "3D000", "42501", "42P01", "23505", "22021", "55000", "0A000"})
        EXPECT_FALSE(TransientSqlState(State)) << State;
}

TEST(PostgresMessages, UriLosesItsPasswordOnly) {
    const std::pair<const char*, const char*> Cases[] = {
        {"postgresql://px80@db1/line", "postgresql://px80@db1/line"},
        {"postgresql://px80:secret@db1/line", "postgresql://px80@db1/line"},
        {"postgresql://px80:@db1:5433/line?sslmode=require",
         "postgresql://px80@db1:5433/line?sslmode=require"},
        {"postgresql://db1/line?password=secret", "postgresql://db1/line"},
        {"postgresql://db1/line?sslmode=require&password=secret&connect_timeout=3",
         "postgresql://db1/line?sslmode=require&connect_timeout=3"},
        {"postgresql://db1/line?passw%6Frd=secret&sslmode=require",
         "postgresql://db1/line?sslmode=require"},
        {"postgresql:///line?host=/run/pg&port=5544", "postgresql:///line?host=/run/pg&port=5544"},
        {"postgresql://h1,h2:5433/line?target_session_attrs=read-write",
         "postgresql://h1,h2:5433/line?target_session_attrs=read-write"},
    };
    for (const auto& [Uri, Shown] : Cases)
        EXPECT_EQ(UriWithoutPassword(Uri), Shown) << Uri;
}

TEST(PostgresMessages, MessageIsOneLineWithoutTheEnvironmentsPassword) {
    ::setenv("PGPASSWORD", "hunter2-env", 1);
    EXPECT_EQ(PostgresMessageLine("connection to server failed: FATAL:  password "
                                  "\"hunter2-env\" rejected\n\tDETAIL:  x\n"),
              "connection to server failed: FATAL: password \"***\" rejected DETAIL: x");
    ::unsetenv("PGPASSWORD");
    EXPECT_EQ(PostgresMessageLine(""), "unknown error");
}

} // namespace
