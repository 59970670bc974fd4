#include "store/Sha256.h"

#include "core/Exception.h"

#include <windows.h>

#include <bcrypt.h>

namespace {

bool Succeeded(NTSTATUS Status) {
    return Status >= 0;
}

} // namespace

struct TSha256::TState {
    BCRYPT_ALG_HANDLE Algorithm = nullptr;
    BCRYPT_HASH_HANDLE Hash = nullptr;
    ~TState() {
        if (Hash)
            ::BCryptDestroyHash(Hash);
        if (Algorithm)
            ::BCryptCloseAlgorithmProvider(Algorithm, 0);
    }
};

TSha256::TSha256() : FState(std::make_unique<TState>()) {
    if (!Succeeded(::BCryptOpenAlgorithmProvider(&FState->Algorithm, BCRYPT_SHA256_ALGORITHM,
                                                 nullptr, 0)) ||
        !Succeeded(::BCryptCreateHash(FState->Algorithm, &FState->Hash, nullptr, 0, nullptr, 0, 0)))
        throw Exception("SHA-256 is not available (BCrypt)");
}

TSha256::~TSha256() = default;

void TSha256::Add(const void* Data, std::size_t Size) {
    // BCryptHashData takes at most 4 GiB a call.
    auto* Bytes = static_cast<PUCHAR>(const_cast<void*>(Data));
    while (Size > 0) {
        const ULONG Part = Size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(Size);
        if (!Succeeded(::BCryptHashData(FState->Hash, Bytes, Part, 0)))
            throw Exception("SHA-256 failed (BCrypt)");
        Bytes += Part;
        Size -= Part;
    }
}

std::string TSha256::HexDigest() {
    UCHAR Digest[32];
    if (!Succeeded(::BCryptFinishHash(FState->Hash, Digest, sizeof Digest, 0)))
        throw Exception("SHA-256 failed (BCrypt)");
    static const char Hex[] = "0123456789abcdef";
    std::string Text;
    for (const UCHAR Byte : Digest) {
        Text += Hex[Byte >> 4];
        Text += Hex[Byte & 0xF];
    }
    return Text;
}
