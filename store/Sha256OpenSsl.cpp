#include "store/Sha256.h"

#include "core/Exception.h"

#include <openssl/evp.h>

struct TSha256::TState {
    EVP_MD_CTX* Context = nullptr;
    ~TState() { EVP_MD_CTX_free(Context); }
};

TSha256::TSha256() : FState(std::make_unique<TState>()) {
    FState->Context = EVP_MD_CTX_new();
    if (!FState->Context || EVP_DigestInit_ex(FState->Context, EVP_sha256(), nullptr) != 1)
        throw Exception("SHA-256 is not available (libcrypto)");
}

TSha256::~TSha256() = default;

void TSha256::Add(const void* Data, std::size_t Size) {
    if (Size > 0 && EVP_DigestUpdate(FState->Context, Data, Size) != 1)
        throw Exception("SHA-256 failed (libcrypto)");
}

std::string TSha256::HexDigest() {
    unsigned char Digest[EVP_MAX_MD_SIZE];
    unsigned int Size = 0;
    if (EVP_DigestFinal_ex(FState->Context, Digest, &Size) != 1)
        throw Exception("SHA-256 failed (libcrypto)");
    static const char Hex[] = "0123456789abcdef";
    std::string Text;
    for (unsigned int I = 0; I < Size; ++I) {
        Text += Hex[Digest[I] >> 4];
        Text += Hex[Digest[I] & 0xF];
    }
    return Text;
}
