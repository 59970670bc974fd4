/*
 * Draws each icon as a rounded square with centred text, first into a monochrome mask and then
 * into a colour bitmap on one memory DC, and joins the two with CreateIconIndirect. The public
 * functions differ only in colours and text. Every GDI object made here, the two bitmaps included,
 * is deleted before returning; only the icon goes to the caller.
 */
#include "winapp/Icons.h"

namespace {

HICON DrawIcon(int Size, COLORREF Back, COLORREF Fore, const wchar_t* Text) {
    HDC Screen = GetDC(nullptr);
    HDC Dc = CreateCompatibleDC(Screen);
    HBITMAP Colour = CreateCompatibleBitmap(Screen, Size, Size);
    HBITMAP Mask = CreateBitmap(Size, Size, 1, 1, nullptr);
    ReleaseDC(nullptr, Screen);

    // Corner ellipse is 5/16 of the side: Size 32 gives 10.
    const int Round = Size * 5 / 16;
    RECT All{0, 0, Size, Size};

    // The mask: black where the picture is, white where the screen shows through.
    HGDIOBJ Old = SelectObject(Dc, Mask);
    FillRect(Dc, &All, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SelectObject(Dc, GetStockObject(BLACK_BRUSH));
    SelectObject(Dc, GetStockObject(BLACK_PEN));
    RoundRect(Dc, 1, 1, Size - 1, Size - 1, Round, Round);

    // The picture, black outside the mask's shape.
    SelectObject(Dc, Colour);
    FillRect(Dc, &All, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    HBRUSH Brush = CreateSolidBrush(Back);
    HPEN Pen = CreatePen(PS_SOLID, 1, Fore);
    SelectObject(Dc, Brush);
    SelectObject(Dc, Pen);
    RoundRect(Dc, 1, 1, Size - 1, Size - 1, Round, Round);
    // A negative height asks for character height: Size 32 gives -12.
    HFONT Font = CreateFontW(-Size * 3 / 8, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                             DEFAULT_PITCH, L"Tahoma");
    HGDIOBJ OldFont = SelectObject(Dc, Font);
    SetBkMode(Dc, TRANSPARENT);
    SetTextColor(Dc, Fore);
    DrawTextW(Dc, Text, -1, &All, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(Dc, OldFont);
    // Puts back the DC's original bitmap, so neither bitmap is still selected when it goes to
    // CreateIconIndirect.
    SelectObject(Dc, Old);
    DeleteObject(Font);
    DeleteObject(Brush);
    DeleteObject(Pen);
    DeleteDC(Dc);

    ICONINFO Info{};
    Info.fIcon = TRUE;
    Info.hbmMask = Mask;
    Info.hbmColor = Colour;
    HICON Icon = CreateIconIndirect(&Info);
    // CreateIconIndirect copies the bitmaps, so these can be freed at once.
    DeleteObject(Mask);
    DeleteObject(Colour);
    return Icon;
}

} // namespace

HICON MakeCompanyLogo(int Size) {
    return DrawIcon(Size, RGB(0, 60, 130), RGB(255, 255, 255), L"PX");
}

HICON MakeApplicationIcon(int Size) {
    return DrawIcon(Size, RGB(240, 200, 40), RGB(0, 0, 0), L"80");
}
