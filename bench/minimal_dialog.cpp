// The toolkit's floor for the window's memory: a bare dialog with the same kinds of control and a 480 x 360 scaled paint.
//   minimal_dialog   (needs a display; runs until it is killed)
#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/dcbuffer.h>
#include <wx/dialog.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/wx.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr int kWidth = 80;
constexpr int kHeight = 60;
constexpr int kScale = 6;
// A frame of the line: 9841 bytes at 23040 bytes a second.
constexpr int kFrameMs = 427;

// The preview: an 80 x 60 picture, new every frame, painted 6 times as large.
class Preview : public wxWindow {
public:
    explicit Preview(wxWindow* parent)
        : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxSize(kWidth * kScale, kHeight * kScale)),
          m_picture(kWidth, kHeight) {
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        // Enlarged by the toolkit as it paints, unfiltered, from the picture
        // at its own size: no enlarged copy is made or kept.
        Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
            wxPaintDC dc(this);
            wxGraphicsContext* gc = dc.GetGraphicsContext();
            if (gc == nullptr) return;
            gc->SetInterpolationQuality(wxINTERPOLATION_NONE);
            gc->DrawBitmap(wxBitmap(m_picture), 0, 0, kWidth * kScale, kHeight * kScale);
        });
    }
    // A new picture; its lowest and highest value.
    std::pair<int, int> Next() {
        unsigned char* rgb = m_picture.GetData();
        int low = 255;
        int high = 0;
        for (int i = 0; i < kWidth * kHeight; ++i) {
            m_seed = m_seed * 1664525u + 1013904223u;
            const int v = static_cast<int>(m_seed >> 24);
            low = v < low ? v : low;
            high = v > high ? v : high;
            rgb[3 * i] = static_cast<unsigned char>(v);
            rgb[3 * i + 1] = static_cast<unsigned char>(255 - v);
            rgb[3 * i + 2] = static_cast<unsigned char>(v / 2);
        }
        Refresh(false);
        return {low, high};
    }

private:
    wxImage m_picture;
    std::uint32_t m_seed = 1;
};

class Dialog : public wxDialog {
public:
    Dialog() : wxDialog(nullptr, wxID_ANY, "Minimal", wxDefaultPosition, wxDefaultSize) {
        auto* controls = new wxBoxSizer(wxVERTICAL);
        controls->Add(new wxStaticText(this, wxID_ANY, "COM Port#"));
        auto* port = new wxComboBox(this, wxID_ANY, "1", wxDefaultPosition, wxDefaultSize, 0, nullptr, wxCB_SORT);
        for (const char* n : {"1", "2", "3", "4"}) port->Append(n);
        controls->Add(port);
        for (const char* label : {"Open COM Port", "Close COM Port", "Start Preview", "Stop Preview"})
            controls->Add(new wxButton(this, wxID_ANY, label));
        wxImage mark(32, 30);
        mark.SetRGB(wxRect(0, 0, 32, 30), 0, 128, 0);
        controls->Add(new wxStaticBitmap(this, wxID_ANY, wxBitmap(mark)));
        controls->Add(new wxTextCtrl(this, wxID_ANY, "Port opened", wxDefaultPosition, wxSize(150, 60),
                                     wxTE_MULTILINE));
        auto* right = new wxBoxSizer(wxVERTICAL);
        m_minmax = new wxStaticText(this, wxID_ANY, "Max= 0, Min= 0");
        right->Add(m_minmax);
        m_preview = new Preview(this);
        right->Add(m_preview);
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        buttons->Add(new wxButton(this, wxID_OK, "OK"));
        buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"));
        right->Add(buttons);
        auto* all = new wxBoxSizer(wxHORIZONTAL);
        all->Add(controls, 0, wxALL, 8);
        all->Add(right, 0, wxALL, 8);
        SetSizerAndFit(all);
        m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            const auto [low, high] = m_preview->Next();
            m_minmax->SetLabel(wxString::Format("Max= %d, Min= %d", high, low));
        });
        m_timer.Start(kFrameMs);
    }

private:
    wxStaticText* m_minmax;
    Preview* m_preview;
    wxTimer m_timer;
};

class App : public wxApp {
public:
    bool OnInit() override {
        auto* dialog = new Dialog;
        dialog->Show();
        return true;
    }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(App);

int main(int argc, char** argv) {
    // The toolkit set up as the program sets it up: no OpenGL driver loaded
    // to pick the window's visual.
    setenv("GDK_GL", "disable", 0);
    return wxEntry(argc, argv);
}
