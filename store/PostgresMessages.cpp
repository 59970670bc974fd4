#include "store/PostgresMessages.h"

#include "core/HexDigit.h"
#include "store/DatabaseTarget.h"
#include "store/PostgresRecords.h"

#include <libpq-fe.h>
#include <netdb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

std::string PercentDecoded(std::string_view Text) {
    std::string Out;
    for (std::size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] == '%' && I + 2 < Text.size() && HexDigitValue(Text[I + 1]) >= 0 &&
            HexDigitValue(Text[I + 2]) >= 0) {
            Out += static_cast<char>(HexDigitValue(Text[I + 1]) * 16 + HexDigitValue(Text[I + 2]));
            I += 2;
        } else {
            Out += Text[I];
        }
    }
    return Out;
}

[[noreturn]] void ThrowPasswordInUri(const std::string& Uri) {
    throw TDatabaseTargetError("database " + UriWithoutPassword(Uri) +
                               " must not hold a password: use ~/.pgpass, PGPASSFILE or PGSERVICE");
}

bool Contains(const std::string& Text, const char* Part) {
    return Part && *Part && Text.find(Part) != std::string::npos;
}

// Whether a failed connection's message says the server never answered: the system's own
// reasons (in the language the process uses, and in English), and libpq's.
bool NetworkFailureText(const std::string& Message) {
    for (const int Error : {ECONNREFUSED, ENOENT, ETIMEDOUT, EHOSTUNREACH, ENETUNREACH, ENETDOWN,
                            EHOSTDOWN, ECONNRESET, ECONNABORTED, EPIPE, EADDRNOTAVAIL})
        if (Contains(Message, std::strerror(Error)))
            return true;
    for (const int Error : {
             EAI_NONAME,
             EAI_AGAIN,
             EAI_FAIL,
#ifdef EAI_NODATA
             EAI_NODATA,
#endif
#ifdef EAI_ADDRFAMILY
             EAI_ADDRFAMILY,
#endif
         })
        if (Contains(Message, gai_strerror(Error)))
            return true;
    for (const char* Text :
         {"Connection refused", "No such file or directory", "timed out", "No route to host",
          "Network is unreachable", "Connection reset", "Broken pipe",
          "could not translate host name", "timeout expired",
          "server closed the connection unexpectedly", "no connection to the server",
          "SSL SYSCALL error", "Name or service not known", "Temporary failure in name resolution"})
        if (Contains(Message, Text))
            return true;
    return false;
}

// The server's own refusals that only mean "not now": it is starting, stopping or full.
bool ServerBusyText(const std::string& Message) {
    for (const char* Text :
         {"the database system is starting up", "the database system is shutting down",
          "the database system is in recovery mode", "not yet accepting connections",
          "too many clients already", "remaining connection slots are reserved",
          "terminating connection due to administrator command"})
        if (Contains(Message, Text))
            return true;
    return false;
}

// Whether the message holds the server's own answer: libpq writes it as "SEVERITY:  text", with
// two spaces, in every language.
bool ServerAnswered(const std::string& Message) {
    const auto Mark = Message.find(":  ");
    return Mark != std::string::npos && Mark > 0 && Message[Mark - 1] != ' ';
}

} // namespace

// The URI without any password: "user:secret@" becomes "user@", and "password=" parameters are
// left out. Reads the URI as libpq does: the user part ends at the first '@' before any '/'.
std::string UriWithoutPassword(const std::string& Uri) {
    const auto SchemeEnd = Uri.find("://");
    if (SchemeEnd == std::string::npos)
        return Uri;
    const std::size_t AuthorityStart = SchemeEnd + 3;
    std::string Out = Uri.substr(0, AuthorityStart);
    std::size_t Pos = AuthorityStart;
    const auto At = Uri.find_first_of("@/", AuthorityStart);
    if (At != std::string::npos && Uri[At] == '@') {
        const std::string UserInfo = Uri.substr(AuthorityStart, At - AuthorityStart);
        Out += UserInfo.substr(0, UserInfo.find(':')) + "@";
        Pos = At + 1;
    }
    const auto Query = Uri.find('?', Pos);
    if (Query == std::string::npos)
        return Out + Uri.substr(Pos);
    Out += Uri.substr(Pos, Query - Pos);
    std::string Kept;
    std::size_t Start = Query + 1;
    while (Start <= Uri.size()) {
        auto End = Uri.find('&', Start);
        if (End == std::string::npos)
            End = Uri.size();
        const std::string Parameter = Uri.substr(Start, End - Start);
        if (PercentDecoded(Parameter.substr(0, Parameter.find('='))) != "password")
            Kept += (Kept.empty() ? "" : "&") + Parameter;
        Start = End + 1;
    }
    return Kept.empty() ? Out : Out + "?" + Kept;
}

void ReplaceText(std::string& Text, const std::string& From, const std::string& To) {
    if (From.empty())
        return;
    for (auto Pos = Text.find(From); Pos != std::string::npos;
         Pos = Text.find(From, Pos + To.size()))
        Text.replace(Pos, From.size(), To);
}

// A message of libpq or the server as one line: its lines joined, "FATAL:  x" as "FATAL: x", and
// never the password that libpq took from the environment.
std::string PostgresMessageLine(const std::string& Text) {
    std::string Out;
    std::size_t Start = 0;
    while (Start < Text.size()) {
        auto End = Text.find('\n', Start);
        if (End == std::string::npos)
            End = Text.size();
        std::string Line = Text.substr(Start, End - Start);
        const auto First = Line.find_first_not_of(" \t\r");
        const auto Last = Line.find_last_not_of(" \t\r");
        if (First != std::string::npos)
            Out += (Out.empty() ? "" : " ") + Line.substr(First, Last - First + 1);
        Start = End + 1;
    }
    ReplaceText(Out, ":  ", ": ");
    if (const char* Password = std::getenv("PGPASSWORD"); Password && std::strlen(Password) >= 3)
        ReplaceText(Out, Password, "***");
    return Out.empty() ? "unknown error" : Out;
}

// A statement's SQLSTATE classes that mean the server cannot take it now, not that it refuses:
// connection exceptions, transaction rollbacks, insufficient resources, operator intervention,
// lock not available, system errors.
bool TransientSqlState(const std::string& State) {
    const std::string Class = State.substr(0, 2);
    return Class == "08" || Class == "40" || Class == "53" || Class == "57" || Class == "58" ||
           State == "55P03";
}

bool ConnectFailureIsOutage(const std::string& Message) {
    if (ServerAnswered(Message))
        return ServerBusyText(Message);
    return NetworkFailureText(Message);
}

void CheckPostgresUri(const std::string& Uri) {
    if (UriWithoutPassword(Uri) != Uri)
        ThrowPasswordInUri(Uri);
    char* Error = nullptr;
    PQconninfoOption* Options = PQconninfoParse(Uri.c_str(), &Error);
    if (!Options) {
        std::string Reason = Error ? Error : "out of memory";
        PQfreemem(Error);
        ReplaceText(Reason, Uri, UriWithoutPassword(Uri));
        throw TDatabaseTargetError("database " + UriWithoutPassword(Uri) + ": " +
                                   PostgresMessageLine(Reason));
    }
    bool Password = false;
    for (const PQconninfoOption* Option = Options; Option->keyword; ++Option)
        if (std::strcmp(Option->keyword, "password") == 0 && Option->val)
            Password = true;
    PQconninfoFree(Options);
    if (Password)
        ThrowPasswordInUri(Uri);
}
