// PNG on Windows: the system's own encoder (the Windows Imaging Component), into memory; the file is written whole afterwards.
#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include "files/OutputFile.h"

namespace {

// Releases a COM interface at the end of its scope.
template <typename T>
struct Held {
    T* p = nullptr;
    ~Held() {
        if (p != nullptr) p->Release();
    }
    T** operator&() { return &p; }
    T* operator->() const { return p; }
};

// COM for this thread for as long as the encoding takes. A thread that has
// it already, in either model, keeps its own.
struct ComForThread {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ~ComForThread() {
        if (SUCCEEDED(hr)) CoUninitialize();
    }
    bool Usable() const { return SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE; }
};

// The encoder's order is blue, green, red.
void ToBgr(const unsigned char* rgb, int width, std::vector<unsigned char>& bgr) {
    bgr.resize(static_cast<std::size_t>(width) * 3);
    for (std::size_t i = 0; i < bgr.size(); i += 3) {
        bgr[i] = rgb[i + 2];
        bgr[i + 1] = rgb[i + 1];
        bgr[i + 2] = rgb[i];
    }
}

// The PNG into `stream`; false when any step of the encoder fails.
bool EncodeInto(IStream* stream, const std::vector<const unsigned char*>& rows, int width) {
    Held<IWICImagingFactory> factory;
    Held<IWICBitmapEncoder> encoder;
    Held<IWICBitmapFrameEncode> frame;
    Held<IPropertyBag2> options;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory))) ||
        FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) ||
        FAILED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) ||
        FAILED(encoder->CreateNewFrame(&frame, &options)))
        return false;
    // The "up" filter makes each repeated row of a scaled picture all zeros,
    // as on POSIX; an encoder that does not know the option keeps its own.
    PROPBAG2 name{};
    name.pstrName = const_cast<LPOLESTR>(L"FilterOption");
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_UI1;
    value.bVal = WICPngFilterUp;
    options->Write(1, &name, &value);

    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    const UINT height = static_cast<UINT>(rows.size());
    if (FAILED(frame->Initialize(options.p)) || FAILED(frame->SetSize(static_cast<UINT>(width), height)) ||
        FAILED(frame->SetPixelFormat(&format)) || !IsEqualGUID(format, GUID_WICPixelFormat24bppBGR))
        return false;
    // Row by row: each distinct row converted once, repeated rows passed again.
    std::vector<unsigned char> bgr;
    const unsigned char* converted = nullptr;
    const UINT stride = static_cast<UINT>(width) * 3;
    for (const unsigned char* row : rows) {
        if (row != converted) {
            ToBgr(row, width, bgr);
            converted = row;
        }
        if (FAILED(frame->WritePixels(1, stride, stride, bgr.data()))) return false;
    }
    return SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
}

}  // namespace

bool EncodePng(std::vector<unsigned char>& png, const std::vector<const unsigned char*>& rows, int width,
               std::string& why) {
    ComForThread com;
    Held<IStream> stream;
    HGLOBAL memory = nullptr;
    if (!com.Usable() || FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) || !EncodeInto(stream.p, rows, width) ||
        FAILED(GetHGlobalFromStream(stream.p, &memory))) {
        why = "cannot encode the picture";
        return false;
    }
    STATSTG stat{};
    if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) {
        why = "cannot encode the picture";
        return false;
    }
    const auto size = static_cast<std::size_t>(stat.cbSize.QuadPart);
    const auto* bytes = static_cast<const unsigned char*>(GlobalLock(memory));
    if (bytes == nullptr) {
        why = "cannot encode the picture";
        return false;
    }
    png.assign(bytes, bytes + size);
    GlobalUnlock(memory);
    return true;
}
