// A split-screen display: a window split into a grid of cells (split modes
// of 1 to 36 cells, with an optional big cell), one channel per cell chosen
// by a 64-bit channel mask, pictures on DirectDraw surfaces and GDI for the
// borders and texts. Besides the pictures it draws per-channel titles,
// status and icon overlays and a free text, keeps one channel selected, can
// give one channel the big cell, zooms and pans inside a single channel,
// and moves to a full-screen window.
//
// The class is abstract: a derived class supplies the DirectDraw object
// (CreateDirectDraw, called by Initial when none was given) and the three
// status surfaces (SetStatusSurface), and drives the display. Storage is
// sized for kMaxChannels channels and kMaxCells cells, so every split mode
// can be laid out.
//
// Locks: drawing (VideoProc, DrawChannel and the state operations), then
// surfaces, then rectangles (layout, borders, cell look-ups); always taken
// in this order. Each is re-entrant.
#pragma once

#include "common/os/oslock.h"
#include "platform/ddraw/ddraw.h"
#include "platform/win/mediatypes.h"

#include <cstdint>
#include <string>
#include <vector>

class CVideoDisplay {
public:
    static constexpr int kMaxChannels = 64;
    static constexpr int kMaxCells = 36;
    static constexpr int kIcons = 8;
    static constexpr int kStatusSurfaces = 3;
    static constexpr int kTitleRects = 6;
    // The colour key of every overlay surface.
    static constexpr COLORREF kColourKey = RGB(128, 128, 128);

    CVideoDisplay();
    virtual ~CVideoDisplay();
    CVideoDisplay(const CVideoDisplay&) = delete;
    CVideoDisplay& operator=(const CVideoDisplay&) = delete;

    // Window, channel count (1 to kMaxChannels) and display area; makes the
    // primary surface with its clipper, the back surface and its copy.
    virtual bool Initial(HWND window, int channelCount, const RECT* rect);
    virtual void Release();
    // FOURCC YUY2 or uncompressed 24/32-bit pictures of the format's size.
    virtual bool SetChannelFormat(int channel, const BITMAPINFOHEADER* format);
    virtual void ClearChannel(int channel);
    // Modes 1, 4, 6, 8, 9, 13, 16, 25, 36; false for any other.
    virtual bool SetSplitMode(int mode, uint64_t mask);
    virtual int GetSplitMode();
    virtual void SetChannelState(int channel, int bit, bool value);
    virtual bool SetChannelIcon(int channel, int icon, bool value);
    virtual void SetChannelText(int channel, const std::string& text);
    // Gives the channel the big cell; the channel that had it.
    virtual int SetBigChannel(int channel);
    virtual void SetNativeSize(bool on);
    // One picture of the channel's format (at least as long as the format
    // says); false when it cannot be shown.
    virtual bool VideoProc(int channel, const BYTE* picture, int length);
    virtual void RedrawAll();
    virtual int GetSelectedChannel();
    // True when the selection did not change.
    virtual bool SelectChannel(int channel);
    virtual int ChannelFromPoint(int x, int y);
    virtual bool EnterFullScreen(HWND window);
    virtual void LeaveFullScreen();
    // Frame mode 0 normal, 2 a frame drawn around the area.
    virtual bool SetWindow(HWND window, const RECT* rect, int frameMode);
    virtual bool SetDisplayRect(const RECT* rect);
    virtual void SetKeepBackSurface(bool on);
    virtual bool RecreateSurfaces();
    virtual void DragZoom(int dx, int dy);
    // Single-channel layout only: 0 the whole picture, above 0 in by a
    // quarter, below 0 out by a third.
    virtual bool Zoom(int step);
    virtual void ResetZoomRect();
    virtual void SetOneToOne(bool on);
    // The picture's size and the shown part of it; true when zoomed.
    virtual bool GetZoom(SIZE* size, RECT* rect);
    virtual int CanUseFourcc(DWORD fourcc);
    virtual void SetBitRateShown(bool on);
    virtual void SetFreeText(const std::string& text);
    virtual bool FormatChanged(int width, int height);
    virtual void RestoreWindowed();
    virtual void AttachWindow(HWND window);
    virtual void LayoutGrid(RECT* cells, int grid, int extraRows, int extraColumns);
    virtual void DrawBorder(int channel, bool selected);
    virtual void DrawChannel(int channel);
    virtual bool CopyYuvToSurface(int channel, const BYTE* picture);
    virtual bool DrawRgbToSurface(int channel, const BYTE* picture);
    virtual bool MakeTitleSurface(int channel);
    // A surface with the text in the 50-pixel font on the light (selected)
    // or dark brush.
    virtual bool MakeTextSurface(const std::string& text, bool selected, IDirectDrawSurface7** out);
    virtual bool MakeBlankSurface();
    virtual bool MakeIconSurface(int icon);
    virtual bool MakeFreeTextSurface();
    virtual bool CreateSurface(IDirectDrawSurface7** out, int width, int height);
    virtual bool Blt(IDirectDrawSurface7* destination, const RECT* destRect, IDirectDrawSurface7* source,
                     const RECT* sourceRect, DWORD flags);
    virtual bool BltCentred(IDirectDrawSurface7* destination, const RECT* destRect, IDirectDrawSurface7* source,
                            const RECT* sourceRect, DWORD flags);
    virtual bool SaveBackSurface();
    virtual bool RestoreBackSurface();

    // Text colours: titles; the free text; status texts; the selected pair
    // (text, background); alarms; the warning pair (text, background).
    void SetTitleColour(COLORREF c) { m_titleColour = c; }
    void SetFreeTextColour(COLORREF c) { m_freeTextColour = c; }
    void SetStatusColour(COLORREF c) { m_statusColour = c; }
    void SetSelectedColours(COLORREF text, COLORREF back) { m_selectedColours[0] = text, m_selectedColours[1] = back; }
    void SetAlarmColour(COLORREF c) { m_alarmColour = c; }
    void SetWarningColours(COLORREF text, COLORREF back) { m_warningColours[0] = text, m_warningColours[1] = back; }
    // The bitmap resource of an icon (-1: none).
    void SetIconResource(int icon, int resource);
    // "8000bps", "15Kbps", "8.00Mbps"; marks the text as shown.
    void SetBitRate(uint32_t bytesPerSecond);
    std::string BitRateText() const { return m_bitRateText; }
    bool BitRateShown() const { return m_bitRateShown; }

    // The channel's cell (empty when it has none).
    RECT CellOf(int channel);
    int BigChannel() const { return m_big; }
    bool IsFullScreen() const { return m_fullScreen; }

protected:
    // Makes the DirectDraw object into m_ddraw; Initial calls it when the
    // derived class has not set one.
    virtual bool CreateDirectDraw() = 0;
    // The status surfaces that state bits 1 to 3 show; the class owns them.
    void SetStatusSurface(int index, IDirectDrawSurface7* surface);

    IDirectDraw7* m_ddraw = nullptr;

private:
    bool validChannel(int channel) const { return channel >= 0 && channel < m_channelCount; }
    int zoomChannel() const;
    RECT pictureRect(int channel) const;
    void releaseSurface(IDirectDrawSurface7*& s);
    void releaseDrawingSurfaces();
    bool makeBackSurfaces();
    HWND drawingWindow() const { return m_fullScreen && m_fullWindow ? m_fullWindow : m_mainWindow; }
    void limitPan();
    // Fills a new overlay surface with the colour key and draws on it.
    template <class F>
    bool drawOn(IDirectDrawSurface7* surface, F draw);

    RECT m_zoom{};
    POINT m_mouseOffset{};
    POINT m_pan{};
    bool m_oneToOne = false;

    IDirectDrawSurface7* m_primary = nullptr;
    IDirectDrawSurface7* m_back = nullptr;
    IDirectDrawSurface7* m_picture[kMaxChannels] = {};
    IDirectDrawSurface7* m_title[kMaxChannels] = {};
    IDirectDrawSurface7* m_text[kMaxChannels] = {};
    IDirectDrawSurface7* m_status[kStatusSurfaces] = {};
    IDirectDrawSurface7* m_blank = nullptr;
    IDirectDrawSurface7* m_frame = nullptr;
    IDirectDrawSurface7* m_icon[kIcons] = {};
    IDirectDrawSurface7* m_freeTextSurface = nullptr;
    IDirectDrawClipper* m_clipper = nullptr;

    HWND m_mainWindow = nullptr;
    HWND m_fullWindow = nullptr;
    RECT m_windowRect{};
    RECT m_savedWindowRect{};
    RECT m_cells[kMaxChannels] = {};
    RECT m_savedCells[kMaxChannels] = {};
    bool m_fullScreen = false;
    int m_frameMode = 0;
    int m_splitMode = 1;
    uint64_t m_mask = 1;
    int m_selected = -1;
    int m_big = -1;
    int m_channelCount = -1;
    uint8_t m_state[kMaxChannels] = {};
    uint8_t m_iconBits[kMaxChannels] = {};
    int m_iconResource[kIcons];
    std::string m_titleText[kMaxChannels];
    RECT m_titleRects[kTitleRects] = {};
    BITMAPINFOHEADER m_format[kMaxChannels] = {};
    RECT m_iconRect{0, 0, 320, 240};
    RECT m_freeTextRect{0, 0, 80, 20};
    CLock m_drawLock;
    CLock m_surfaceLock;
    CLock m_rectLock;
    bool m_keepBack = false;
    bool m_nativeSize = false;
    bool m_ready = false;
    std::vector<uint8_t> m_backCopy;
    HFONT m_font = nullptr;
    HBRUSH m_lightBrush = nullptr;
    HBRUSH m_darkBrush = nullptr;
    COLORREF m_titleColour = RGB(255, 255, 255);
    COLORREF m_freeTextColour = RGB(255, 255, 255);
    COLORREF m_statusColour = RGB(255, 255, 255);
    COLORREF m_selectedColours[2] = {RGB(255, 255, 255), RGB(0, 0, 0)};
    COLORREF m_alarmColour = RGB(0, 255, 0);
    COLORREF m_warningColours[2] = {RGB(0, 0, 0), RGB(255, 255, 0)};
    std::string m_freeText;
    std::string m_bitRateText = "0Kbps";
    uint32_t m_bitRate = 0;
    bool m_bitRateShown = false;
};
