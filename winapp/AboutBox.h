#pragma once

#include <string>
#include <vector>

#include <windows.h>

// The about box ("About..."): the company's logo, the application's icon, and company, product,
// part number, version and copyright from the program's own version information (string table
// 080904E4), read once when the box is made.
class TAboutBox {
public:
    explicit TAboutBox(HINSTANCE Instance);
    ~TAboutBox();
    TAboutBox(const TAboutBox&) = delete;
    TAboutBox& operator=(const TAboutBox&) = delete;

    // Reads the version block (FormCreate); raises "Unable to read version information".
    void FormCreate();
    // Centred over Owner (top first), shown modally.
    void Show(HWND Owner);
    // A key's text from the block; empty when it is not there.
    std::string GetVersionInfo(const std::string& Key) const;

private:
    static INT_PTR CALLBACK DialogProc(HWND Window, UINT Message, WPARAM W, LPARAM L);
    void FormShow(HWND Window);

    HINSTANCE FInstance;
    HWND FOwner = nullptr;
    std::vector<unsigned char> FVersionBuffer;
    HICON FLogo = nullptr;
    HICON FIcon = nullptr;
};
