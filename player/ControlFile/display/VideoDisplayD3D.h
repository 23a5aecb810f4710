// Draws decoded pictures into a window with Direct3D 9.
//
// One windowed device on the window, one off-screen surface in the picture's
// own format (YUY2 from every decoder) shared by all channels, and up to 37
// channel slots, each with a picture format, a rectangle in the window's
// client area and eight state bits (bit 0: blank, the channel shows only the
// background). A picture is copied into the surface, stretched (nearest
// pixel) over the whole back buffer, optionally overlaid with a mark text,
// and presented into the channel's rectangle; a border is drawn around the
// rectangle in the window itself.
//
// Threads: drawing runs on the playback's timer thread; SetFullRect,
// RedrawBlankChannels and the state calls also come from the GUI thread.
// Locks, always taken in this order: the device lock (Direct3D objects,
// formats, state bits), the rectangle lock (rectangles and the drawing of a
// channel), the mark lock (mark flag and text). All three are re-entrant.
#pragma once

#include "common/os/oslock.h"
#include "platform/d3d9/d3d9.h"
#include "platform/win/mediatypes.h"

#include <atomic>
#include <cstdint>

class CVideoDisplayD3D {
public:
    static constexpr int kMaxChannels = 37;
    static constexpr D3DCOLOR kBackground = 0xFF1E1914;  // red 30, green 25, blue 20
    static constexpr int kMarkChars = 16;

    CVideoDisplayD3D();
    ~CVideoDisplayD3D();
    CVideoDisplayD3D(const CVideoDisplayD3D&) = delete;
    CVideoDisplayD3D& operator=(const CVideoDisplayD3D&) = delete;

    // Makes the device on the window, retrying every 500 ms: after 10
    // counted retries (counted only while some window has the foreground)
    // it gives up with false.
    bool Initial(HWND window, int channelCount, int left, int top, int right, int bottom);
    // Releases the surface, the back buffer, the device and Direct3D.
    void Release();
    // Draws one tightly packed picture of the channel's format; `length` is
    // the picture's size in bytes. False, and nothing is drawn, without a
    // device or surface, or when the picture is shorter than its format.
    bool VideoProc(int channel, const BYTE* picture, int length);
    // Stores the format and makes a new picture surface for it. False for
    // compressions 1 to 3, uncompressed formats other than 8, 16, 24 or 32
    // bits, or when the surface cannot be made.
    bool SetChannelFormat(int channel, const BITMAPINFOHEADER* format);
    // True when both sizes are non-zero and either differs from channel 0's
    // format.
    bool NeedsNewSurface(int width, int height);
    // Sets or clears one state bit (0 to 7); bit 0 also clears the whole
    // window to the background first. Then draws the channel.
    void SetChannelState(int channel, int bit, bool value);
    // Clears every state bit, then blanks the channel.
    void ClearChannel(int channel);
    // Empties every channel rectangle, gives channel 0 the full rectangle
    // and draws its border. The arguments are not read.
    bool ResetChannels(int count, uint64_t channelMask);
    void SetFullRect(int left, int top, int right, int bottom);
    void RedrawBlankChannels();
    void ShowMark(bool show);
    // Keeps at most 16 characters; null clears the text.
    void SetMarkText(const char* text);
    // Rebuilds a lost device (0 when it was not lost or is rebuilt).
    HRESULT RecreateDevice();

private:
    void ClearBackground();
    bool CopyToSurface(int channel, const BYTE* picture);
    void DrawChannel(int channel);
    bool GetSourceRect(int channel, RECT* source);
    void DrawBorder(int channel, bool selected);
    int DrawMarkText();
    D3DPRESENT_PARAMETERS PresentParameters(UINT interval) const;
    void ReleaseDeviceObjects();

    IDirect3D9* m_d3d = nullptr;
    IDirect3DDevice9* m_device = nullptr;
    IDirect3DSurface9* m_surface = nullptr;
    IDirect3DSurface9* m_backBuffer = nullptr;
    DWORD m_behaviourFlags = 0;
    CLock m_deviceLock;
    std::atomic<int> m_deviceLost{0};
    int m_channelCount = -1;
    BITMAPINFOHEADER m_formats[kMaxChannels];
    RECT m_rects[kMaxChannels];
    uint8_t m_states[kMaxChannels];
    CLock m_rectLock;
    UINT m_modeWidth = 0;
    UINT m_modeHeight = 0;
    HWND m_window = nullptr;
    RECT m_fullRect{};
    CLock m_markLock;
    bool m_showMark = false;
    char m_markText[kMarkChars + 1];
};
