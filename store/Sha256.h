#pragma once

#include <cstddef>
#include <memory>
#include <string>

// SHA-256 from the system's own library: OpenSSL's libcrypto on Linux (Sha256OpenSsl.cpp),
// BCrypt on Windows (Sha256Windows.cpp). Raises Exception when the library fails.
class TSha256 {
public:
    TSha256();
    ~TSha256();
    TSha256(const TSha256&) = delete;
    TSha256& operator=(const TSha256&) = delete;

    void Add(const void* Data, std::size_t Size);
    // The digest of everything added, as 64 lower-case hex digits. Ends the hash: add nothing
    // after it.
    std::string HexDigest();

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

// The digest of Data as 64 lower-case hex digits.
inline std::string Sha256Hex(const void* Data, std::size_t Size) {
    TSha256 Hash;
    Hash.Add(Data, Size);
    return Hash.HexDigest();
}
