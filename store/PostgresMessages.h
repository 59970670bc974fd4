#pragma once

#include <string>

// How the PostgreSQL records database names itself in messages, and how it tells a server
// that did not answer from one that answered and refused.

// Uri without any password: "user:secret@" becomes "user@", "password=" parameters are left out.
std::string UriWithoutPassword(const std::string& Uri);

// A message of libpq or the server as one line, never holding the password that libpq took
// from the environment (PGPASSWORD).
std::string PostgresMessageLine(const std::string& Text);

// Replaces every From in Text with To.
void ReplaceText(std::string& Text, const std::string& From, const std::string& To);

// Whether a connection that failed (libpq's PQerrorMessage) failed for want of an answer: no
// route, a time-out, a name that does not resolve, no server on the port or socket, a server
// starting, stopping or full. Otherwise the server answered and refused.
bool ConnectFailureIsOutage(const std::string& Message);

// Whether a statement's SQLSTATE means the server cannot take it now rather than that it
// refuses it.
bool TransientSqlState(const std::string& State);
