#pragma once

// The modem-line interposer for the programs a test starts: pseudo-terminals have no modem
// lines, so the interposer stands in for them and logs each change the programmer makes.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace clitest {

// The programs started while it lives load the interposer for Device's terminal.
class TLineTap {
public:
    TLineTap(const std::string& Device, const std::string& Log) {
        Set("LD_PRELOAD", PX80_LINETAP_PATH);
        Set("PX80_LINETAP_DEVICE", Device);
        Set("PX80_LINETAP_LOG", Log);
        Set("PX80_LINETAP_INPUT", Log + ".input");
        // The interposer is loaded ahead of AddressSanitizer's run-time in a sanitizer build.
        const char* Asan = std::getenv("ASAN_OPTIONS");
        Set("ASAN_OPTIONS", std::string(Asan ? Asan : "") + (Asan && *Asan ? ":" : "") +
                                "verify_asan_link_order=0");
    }
    ~TLineTap() {
        for (auto It = FSaved.rbegin(); It != FSaved.rend(); ++It) {
            if (It->second)
                ::setenv(It->first.c_str(), It->second->c_str(), 1);
            else
                ::unsetenv(It->first.c_str());
        }
    }
    TLineTap(const TLineTap&) = delete;
    TLineTap& operator=(const TLineTap&) = delete;

private:
    void Set(const std::string& Name, const std::string& Value) {
        const char* Old = std::getenv(Name.c_str());
        FSaved.emplace_back(Name, Old ? std::optional<std::string>(Old) : std::nullopt);
        ::setenv(Name.c_str(), Value.c_str(), 1);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

} // namespace clitest
