// The window layer's device contexts and images.
#pragma once

#include <memory>

#include "platform/ui/Names.h"

// Device contexts and images.

class CDC {
public:
    CDC() = default;
    explicit CDC(HDC hDC) : m_hDC(hDC) {}
    virtual ~CDC() = default;
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    HDC GetSafeHdc() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON hIcon);

    HDC m_hDC = nullptr;
};

class CWnd;

// Painting inside a paint handler.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* pWnd);
    ~CPaintDC() override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A 24-bit picture the program paints and copies onto a window.
class CImage {
public:
    CImage();
    ~CImage();
    CImage(const CImage&) = delete;
    CImage& operator=(const CImage&) = delete;

    BOOL Create(int nWidth, int nHeight, int nBPP, DWORD dwFlags = 0);
    void Destroy();
    bool IsNull() const;
    int GetWidth() const;
    int GetHeight() const;
    void SetPixel(int x, int y, COLORREF color);
    COLORREF GetPixel(int x, int y) const;
    // The pixels in place, as a DIB section keeps them: row y starts
    // y * GetPitch() bytes from GetBits(), three bytes a pixel (blue, green,
    // red). Null and 0 before Create.
    void* GetBits();
    int GetPitch() const;
    // The whole image onto the rectangle; SRCCOPY is the only operation. Each
    // source pixel becomes an exact block, never a filtered blend.
    BOOL StretchBlt(HDC hDestDC, int xDest, int yDest, int nDestWidth, int nDestHeight,
                    DWORD dwROP = SRCCOPY) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

HINSTANCE AfxGetInstanceHandle();
