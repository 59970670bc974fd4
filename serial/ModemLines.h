#pragma once

// Every modem line of a port at one moment: the four inputs the far end drives and the two
// outputs this end drives.
struct TModemLines {
    bool Cts = false;
    bool Dsr = false;
    bool Dcd = false;
    bool Ri = false;
    bool Dtr = false;
    bool Rts = false;

    bool operator==(const TModemLines&) const = default;
};
