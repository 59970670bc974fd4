#pragma once

#include <string>

// The presence contacts of simulated fixtures. Pseudo-terminals have no modem lines, so this
// process answers the modem-line requests (TIOCMGET, TIOCMBIS, TIOCMBIC, TIOCMSET) itself for
// every terminal that an attached link leads to: the input lines read as the contact is (DSR,
// CTS and DCD all closed or all open), the output lines are taken and kept. Every other request,
// and every other terminal, goes to the system. A link that leads nowhere (an adapter pulled)
// is not answered for: its requests fail as the system fails them.
namespace shiftcontacts {

// Answers for the terminal behind Link from now on, its contact open.
void Attach(const std::string& Link);
void SetClosed(const std::string& Link, bool Closed);

} // namespace shiftcontacts
