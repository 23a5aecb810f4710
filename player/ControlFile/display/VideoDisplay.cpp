/*
 * Shows video channels in a window through DirectDraw. Initial builds the shared surfaces,
 * SetSplitMode gives the channels of a mask their cells, and VideoProc copies each picture into
 * its channel's surface and has DrawChannel compose the cell. There the picture or a blank, then
 * title, icons and messages, go to the back surface, and the finished cell is copied to the
 * screen. Overlays are painted on a colour key that the blits leave out. Three locks guard the
 * shared state, taken in the order draw, surface, rectangle; nested calls take them again, so they
 * must be re-entrant.
 */
#include "player/ControlFile/display/VideoDisplay.h"

#include "platform/win/widetext.h"

#include <QImage>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr DWORD kFourccYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');
// The title is drawn once at each of these heights, stacked in one surface 124 pixels high, and
// DrawChannel picks the strip that suits the cell.
constexpr int kTitleHeights[CVideoDisplay::kTitleRects] = {30, 26, 20, 18, 16, 14};
constexpr int kBlankSide = 100;
constexpr COLORREF kBlankColour = RGB(30, 25, 20);

int widthOf(const RECT& r) { return r.right - r.left; }
int heightOf(const RECT& r) { return r.bottom - r.top; }
// An all-zero rectangle counts as empty, which is how a channel without a cell and a grid cell
// covered by the big one are marked.
bool isEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// mode is the number of visible cells, grid the cells along one side, and bigCell the index of the
// enlarged cell's upper left grid cell, or -1 when all cells are equal.
struct SplitLayout {
    int mode, grid, bigCell;
};
constexpr SplitLayout kLayouts[] = {{1, 1, -1}, {4, 2, -1}, {6, 3, 0},  {8, 4, 0},  {9, 3, -1},
                                    {13, 4, 5}, {16, 4, -1}, {25, 5, -1}, {36, 6, -1}};

// Returns -1 for an empty mask, so callers must check before using the result as an index.
int lowestChannel(uint64_t mask) {
    for (int c = 0; c < 64; ++c)
        if (mask & (uint64_t(1) << c)) return c;
    return -1;
}

}  // namespace

CVideoDisplay::CVideoDisplay() {
    // -1 means that no resource is assigned, and MakeIconSurface refuses such an icon.
    std::fill(std::begin(m_iconResource), std::end(m_iconResource), -1);
    m_font = CreateFontW(50, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                         DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, nullptr);
    // This brush paints in the colour key, so whatever it fills is transparent in a keyed blit.
    m_lightBrush = CreateSolidBrush(kColourKey);
    m_darkBrush = CreateSolidBrush(kBlankColour);
}

CVideoDisplay::~CVideoDisplay() {
    // The qualified name runs this class's own Release; the derived part of the object is already
    // destroyed here.
    CVideoDisplay::Release();
    DeleteObject(m_font);
    DeleteObject(m_lightBrush);
    DeleteObject(m_darkBrush);
}

// Takes the pointer by reference and clears it, so a null surface is accepted and a second release
// does nothing.
void CVideoDisplay::releaseSurface(IDirectDrawSurface7*& s) {
    if (s) s->Release();
    s = nullptr;
}

// Drops only what depends on the screen and the window. The DirectDraw object and the channels'
// pictures stay, so RecreateSurfaces can rebuild around them.
void CVideoDisplay::releaseDrawingSurfaces() {
    releaseSurface(m_back);
    if (m_clipper) m_clipper->Release();
    m_clipper = nullptr;
    releaseSurface(m_primary);
}

// Surfaces go before the DirectDraw object that made them. Formats and title texts stay, but with
// m_ddraw null SetChannelFormat and CreateSurface fail until Initial runs again, and
// EnterFullScreen refuses until a format is set.
void CVideoDisplay::Release() {
    CScopeLock d(&m_drawLock);
    CScopeLock s(&m_surfaceLock);
    for (int c = 0; c < kMaxChannels; ++c) {
        releaseSurface(m_picture[c]);
        releaseSurface(m_title[c]);
        releaseSurface(m_text[c]);
    }
    for (auto& st : m_status) releaseSurface(st);
    for (auto& icon : m_icon) releaseSurface(icon);
    releaseSurface(m_blank);
    releaseSurface(m_frame);
    releaseSurface(m_freeTextSurface);
    releaseDrawingSurfaces();
    if (m_ddraw) m_ddraw->Release();
    m_ddraw = nullptr;
    m_ready = false;
}

// Takes over the caller's reference in every case: a surface with an index out of range is
// released at once. DrawChannel shows 0 and 1 over a blank channel and 2 over a picture.
void CVideoDisplay::SetStatusSurface(int index, IDirectDrawSurface7* surface) {
    if (index < 0 || index >= kStatusSurfaces) {
        if (surface) surface->Release();
        return;
    }
    CScopeLock s(&m_surfaceLock);
    releaseSurface(m_status[index]);
    m_status[index] = surface;
}

// Makes the primary surface, its clipper and the back surface. A failure midway leaves what was
// made so far in the members, so the caller must release it, as Initial and RecreateSurfaces do.
bool CVideoDisplay::makeBackSurfaces() {
    if (!m_ddraw) return false;
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    if (m_ddraw->CreateSurface(&desc, &m_primary, nullptr) != DD_OK) return false;
    if (m_ddraw->CreateClipper(0, &m_clipper, nullptr) != DD_OK) return false;
    // The clipper confines blits on the primary surface to the visible part of the window; without
    // it they would paint over other windows.
    if (m_clipper->SetHWnd(0, drawingWindow()) != DD_OK || m_primary->SetClipper(m_clipper) != DD_OK) return false;
    DDSURFACEDESC2 mode{};
    mode.dwSize = sizeof mode;
    if (m_ddraw->GetDisplayMode(&mode) != DD_OK) return false;
    // The back surface is as large as the desktop, not the window, so a resize or full screen
    // needs no new one.
    DDSURFACEDESC2 back{};
    back.dwSize = sizeof back;
    back.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    back.dwWidth = mode.dwWidth;
    back.dwHeight = mode.dwHeight;
    back.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY;
    // Video memory is tried first; when it is refused, the same surface is asked for in system
    // memory.
    if (m_ddraw->CreateSurface(&back, &m_back, nullptr) != DD_OK) {
        back.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
        if (m_ddraw->CreateSurface(&back, &m_back, nullptr) != DD_OK) return false;
    }
    DDSURFACEDESC2 got{};
    got.dwSize = sizeof got;
    if (m_back->GetSurfaceDesc(&got) != DD_OK) return false;
    // Sized by the pitch the driver really gave, which can be more than width times bytes per
    // pixel, so SaveBackSurface can copy whole rows with their padding.
    m_backCopy.assign(static_cast<size_t>(got.lPitch) * got.dwHeight, 0);
    return true;
}

// Prepares the surfaces but lays out no cells: until SetSplitMode is called the rectangle is only
// stored. The rectangle is in the window's client coordinates.
bool CVideoDisplay::Initial(HWND window, int channelCount, const RECT* rect) {
    if (!rect || channelCount < 1 || channelCount > kMaxChannels) return false;
    CScopeLock d(&m_drawLock);
    CScopeLock s(&m_surfaceLock);
    m_channelCount = channelCount;
    m_mainWindow = window;
    m_windowRect = *rect;
    int top = 0;
    // Stacks the strips without gaps: they span 0 to 30, 30 to 56, 56 to 76, 76 to 94, 94 to 110
    // and 110 to 124, each as wide as the rectangle.
    for (int i = 0; i < kTitleRects; ++i) {
        m_titleRects[i] = RECT{0, top, widthOf(*rect), top + kTitleHeights[i]};
        top += kTitleHeights[i];
    }
    if (!m_ddraw && !CreateDirectDraw()) return false;
    // The normal level shares the screen with other programs and leaves the display mode alone.
    // Any failure from here on undoes everything, the DirectDraw object included.
    if (!m_ddraw || m_ddraw->SetCooperativeLevel(window, DDSCL_NORMAL) != DD_OK || !makeBackSurfaces()) {
        Release();
        return false;
    }
    m_oneToOne = false;
    std::fill(std::begin(m_iconResource), std::end(m_iconResource), -1);
    return true;
}

// Rebuilds the screen-bound surfaces while pictures, titles and layout stay. After a failure there
// is no primary surface, and DrawChannel then returns at once instead of drawing.
bool CVideoDisplay::RecreateSurfaces() {
    CScopeLock d(&m_drawLock);
    CScopeLock s(&m_surfaceLock);
    releaseDrawingSurfaces();
    if (makeBackSurfaces()) return true;
    releaseDrawingSurfaces();
    return false;
}

bool CVideoDisplay::SetChannelFormat(int channel, const BITMAPINFOHEADER* format) {
    // A negative height is allowed, as it marks a top-down bitmap; its absolute value sizes the
    // surface.
    if (!validChannel(channel) || !format || format->biWidth <= 0 || format->biHeight == 0) return false;
    CScopeLock d(&m_drawLock);
    CScopeLock s(&m_surfaceLock);
    if (!m_ddraw) return false;
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    desc.dwWidth = static_cast<DWORD>(format->biWidth);
    desc.dwHeight = static_cast<DWORD>(std::abs(format->biHeight));
    // Values 0 to 3 are the classic bitmap compressions; a larger one is taken as a FOURCC and
    // becomes the surface's pixel format. An RGB surface gets no pixel format and so takes that of
    // the desktop.
    if (format->biCompression > 3) {
        desc.dwFlags |= DDSD_PIXELFORMAT;
        desc.ddpfPixelFormat.dwSize = sizeof desc.ddpfPixelFormat;
        desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
        desc.ddpfPixelFormat.dwFourCC = format->biCompression;
    } else if (format->biCompression != BI_RGB || (format->biBitCount != 24 && format->biBitCount != 32)) {
        // Compressed RGB, and 8 or 16 bits: no surface can show them.
        return false;
    }
    // The old surface is dropped only once the format has been accepted, so a refused format
    // leaves the channel as it was. A surface that cannot be created leaves the channel without a
    // picture.
    releaseSurface(m_picture[channel]);
    if (m_ddraw->CreateSurface(&desc, &m_picture[channel], nullptr) != DD_OK) {
        m_picture[channel] = nullptr;
        return false;
    }
    m_format[channel] = *format;
    // The zoom rectangle is measured in picture pixels, so one kept from the old size could lie
    // outside the new picture.
    ResetZoomRect();
    m_ready = true;
    return true;
}

// Draws nothing itself: the screen changes at the channel's next draw. The format and the title
// text stay, so the next picture passed to VideoProc rebuilds both surfaces.
void CVideoDisplay::ClearChannel(int channel) {
    if (!validChannel(channel)) return;
    CScopeLock d(&m_drawLock);
    CScopeLock s(&m_surfaceLock);
    // Assigning the whole byte also clears the message and free-text bits, not just sets the blank
    // one.
    m_state[channel] = 1;  // blank
    m_iconBits[channel] = 0;
    releaseSurface(m_picture[channel]);
    releaseSurface(m_title[channel]);
    releaseSurface(m_text[channel]);
}

// Hands out the pixels left over by the division, one to each of the first rows and columns, so
// the cells fill the area without gaps. A height of 1082 in 4 rows gives 270 and 2 over: the rows
// become 0 to 271, 271 to 542, 542 to 812 and 812 to 1082.
void CVideoDisplay::LayoutGrid(RECT* cells, int grid, int extraRows, int extraColumns) {
    for (int r = 0; r < grid; ++r)
        for (int c = 0; c < grid; ++c) {
            RECT& cell = cells[r * grid + c];
            cell.top += std::min(r, extraRows);
            cell.bottom += std::min(r + 1, extraRows);
            cell.left += std::min(c, extraColumns);
            cell.right += std::min(c + 1, extraColumns);
        }
}

// Lays out the grid, merges the big cell if the mode has one, and deals the cells to the mask's
// channels in ascending order. An unknown mode changes nothing and returns false.
bool CVideoDisplay::SetSplitMode(int mode, uint64_t mask) {
    const SplitLayout* layout = nullptr;
    for (const SplitLayout& l : kLayouts)
        if (l.mode == mode) layout = &l;
    if (!layout) return false;
    CScopeLock d(&m_drawLock);
    CScopeLock r(&m_rectLock);
    // Compared before m_mask is overwritten. The zoom survives only when a single channel is shown
    // and it is the same lowest channel as before.
    const bool resetZoom = mode != 1 || lowestChannel(mask) != lowestChannel(m_mask);
    m_splitMode = mode;
    m_mask = mask;
    const int grid = layout->grid;
    const RECT area = m_windowRect;
    const int cw = widthOf(area) / grid;
    const int ch = heightOf(area) / grid;
    RECT cells[kMaxCells] = {};
    for (int row = 0; row < grid; ++row)
        for (int col = 0; col < grid; ++col)
            cells[row * grid + col] = RECT{area.left + col * cw, area.top + row * ch, area.left + (col + 1) * cw,
                                           area.top + (row + 1) * ch};
    LayoutGrid(cells, grid, heightOf(area) % grid, widthOf(area) % grid);
    int bigCell = -1;
    if (layout->bigCell >= 0) {
        // A big cell of k by k replaces k squared small ones, so the mode is grid squared minus k
        // squared plus 1. Mode 6 in a grid of 3 gives the root of 4, so k is 2; mode 8 in a grid
        // of 4 gives the root of 9, so k is 3.
        const int k = static_cast<int>(std::lround(std::sqrt(double(grid * grid - mode + 1))));
        bigCell = layout->bigCell;
        const int r0 = bigCell / grid, c0 = bigCell % grid;
        // The lower right cell of the block. In mode 13 the big cell 5 is row 1, column 1, and
        // with k of 2 the corner is row 2, column 2, cell 10.
        const RECT corner = cells[(r0 + k - 1) * grid + (c0 + k - 1)];
        RECT& big = cells[bigCell];
        big.right = corner.right;
        big.bottom = corner.bottom;
        for (int i = 0; i < grid * grid; ++i) {
            if (i == bigCell) continue;
            const RECT& o = cells[i];
            // Cells under the big one are emptied, and the dealing below passes over them. In mode
            // 13 these are 6, 9 and 10.
            if (o.left < big.right && big.left < o.right && o.top < big.bottom && big.top < o.bottom) cells[i] = RECT{};
        }
    }
    // Channels outside the mask must end with an empty cell, which keeps them from being drawn and
    // from being hit by ChannelFromPoint.
    for (RECT& c : m_cells) c = RECT{};
    m_big = -1;
    int next = 0;
    for (int channel = 0; channel < m_channelCount; ++channel) {
        if (!(mask & (uint64_t(1) << channel))) continue;
        while (next < grid * grid && isEmpty(cells[next])) ++next;
        // With more channels in the mask than cells, the highest ones get none.
        if (next >= grid * grid) break;
        // The big channel follows from the order of dealing: the first one of the mask in modes 6
        // and 8, but the sixth in mode 13, where five cells come before the big one.
        if (next == bigCell) m_big = channel;
        m_cells[channel] = cells[next++];
        DrawBorder(channel, channel == m_selected);
    }
    // After the layout: a one-to-one zoom takes the size of the new cell.
    if (resetZoom) ResetZoomRect();
    return true;
}

int CVideoDisplay::GetSplitMode() { return m_splitMode; }

RECT CVideoDisplay::CellOf(int channel) {
    if (!validChannel(channel)) return RECT{};
    CScopeLock r(&m_rectLock);
    return m_cells[channel];
}

// Bit 0 blanks the channel, bit 1 shows a status surface over the picture, bits 2 and 3 show one
// over the blank, and bit 5 shows the free text. The channel is redrawn at once.
void CVideoDisplay::SetChannelState(int channel, int bit, bool value) {
    if (!validChannel(channel) || bit < 0 || bit > 7) return;
    CScopeLock d(&m_drawLock);
    const uint8_t b = uint8_t(1u << bit);
    m_state[channel] = value ? (m_state[channel] | b) : (m_state[channel] & ~b);
    if (bit == 0 && !m_blank) MakeBlankSurface();
    // Messages 2 and 3 are drawn only on a blank channel, so setting one blanks it too. Clearing
    // the message does not lift the blank; the next good picture does.
    if ((bit == 2 || bit == 3) && value) m_state[channel] |= 1;
    if (bit == 5 && value) MakeFreeTextSurface();
    DrawChannel(channel);
}

bool CVideoDisplay::SetChannelIcon(int channel, int icon, bool value) {
    if (!validChannel(channel) || icon < 0 || icon >= kIcons) return false;
    CScopeLock d(&m_drawLock);
    const uint8_t b = uint8_t(1u << icon);
    m_iconBits[channel] = value ? (m_iconBits[channel] | b) : (m_iconBits[channel] & ~b);
    // Icon surfaces are made on first use and shared by all channels. If that fails, the bit stays
    // set, and DrawChannel skips an icon that has no surface.
    if (value && !m_icon[icon] && !MakeIconSurface(icon)) return false;
    DrawChannel(channel);
    return true;
}

// Only drops the old title surface; VideoProc makes the new one with the next picture, so no title
// is drawn until then.
void CVideoDisplay::SetChannelText(int channel, const std::string& text) {
    if (!validChannel(channel)) return;
    CScopeLock d(&m_drawLock);
    CScopeLock s(&m_surfaceLock);
    m_titleText[channel] = text;
    releaseSurface(m_title[channel]);
}

// Swaps the cells of the old and the new big channel, so the rest of the layout stays put. Returns
// the previous big channel, and does only that when the channel is not valid.
int CVideoDisplay::SetBigChannel(int channel) {
    const int old = m_big;
    if (!validChannel(channel)) return old;
    {
        CScopeLock d(&m_drawLock);
        CScopeLock r(&m_rectLock);
        if (old >= 0 && old != channel) std::swap(m_cells[channel], m_cells[old]);
        m_big = channel;
    }
    RedrawAll();
    return old;
}

void CVideoDisplay::SetNativeSize(bool on) {
    CScopeLock d(&m_drawLock);
    ResetZoomRect();
    m_nativeSize = on;
}

// Takes one picture from memory to the screen. The draw lock is held from the copy to the draw, so
// no other picture can replace this one in between; the surface lock is let go and taken again by
// DrawChannel in the usual order.
bool CVideoDisplay::VideoProc(int channel, const BYTE* picture, int length) {
    if (!validChannel(channel) || !picture) return false;
    CScopeLock d(&m_drawLock);
    {
        CScopeLock s(&m_surfaceLock);
        // A copy, because SetChannelFormat writes to m_format while it reads the format passed to
        // it.
        const BITMAPINFOHEADER f = m_format[channel];
        // The surface is missing after ClearChannel or a failed creation and is then rebuilt from
        // the stored format.
        if (!m_picture[channel] && !SetChannelFormat(channel, &f)) return false;
        const int64_t rows = std::abs(int64_t(f.biHeight));
        bool ok = false;
        if (f.biCompression > 3) {
            // A picture shorter than its format is not read past its end.
            if (int64_t(length) < rows * 2 * f.biWidth) return false;
            ok = CopyYuvToSurface(channel, picture);
        } else if (f.biCompression == BI_RGB) {
            // Bitmap rows are padded to a multiple of 4 bytes: 350 pixels of 24 bits take 1050
            // bytes and a stride of 1052. The 64-bit arithmetic keeps large sizes from
            // overflowing.
            const int64_t stride = (int64_t(f.biWidth) * (f.biBitCount / 8) + 3) & ~int64_t(3);
            if (int64_t(length) < rows * stride) return false;
            ok = DrawRgbToSurface(channel, picture);
        }
        if (!ok) return false;
        if (!m_title[channel] && !m_titleText[channel].empty()) MakeTitleSurface(channel);
    }
    // The blank is lifted only after a good copy, so a picture that is refused leaves the channel
    // as it was.
    m_state[channel] &= ~uint8_t(1);
    DrawChannel(channel);
    return true;
}

// Borders reach outside their cells and touch those of their neighbours, so the selected one is
// drawn last to stay whole. In full screen the selection is not marked.
void CVideoDisplay::RedrawAll() {
    CScopeLock d(&m_drawLock);
    for (int c = 0; c < m_channelCount; ++c) {
        if (isEmpty(CellOf(c))) continue;
        DrawBorder(c, false);
        DrawChannel(c);
    }
    if (!m_fullScreen && validChannel(m_selected)) DrawBorder(m_selected, true);
}

int CVideoDisplay::GetSelectedChannel() { return m_selected; }

// Returns true when the channel was selected already and false when the selection moved. A channel
// that is not valid only removes the old mark.
bool CVideoDisplay::SelectChannel(int channel) {
    CScopeLock r(&m_rectLock);
    if (channel == m_selected) return true;
    const int old = m_selected;
    m_selected = channel;
    if (validChannel(old)) DrawBorder(old, false);
    if (validChannel(channel)) DrawBorder(channel, true);
    return false;
}

int CVideoDisplay::ChannelFromPoint(int x, int y) {
    CScopeLock r(&m_rectLock);
    for (int c = 0; c < m_channelCount; ++c) {
        const RECT& cell = m_cells[c];
        // The right and bottom edges belong to the next cell, so a point on a shared edge hits one
        // channel only.
        if (!isEmpty(cell) && x >= cell.left && x < cell.right && y >= cell.top && y < cell.bottom) return c;
    }
    return -1;
}

// Saves the windowed layout and lays out the same mode and mask over the whole screen. It needs a
// channel that has had a format, and returns false otherwise.
bool CVideoDisplay::EnterFullScreen(HWND window) {
    if (!m_ready || !window) return false;
    CScopeLock d(&m_drawLock);
    {
        CScopeLock r(&m_rectLock);
        m_savedWindowRect = m_windowRect;
        std::copy(std::begin(m_cells), std::end(m_cells), std::begin(m_savedCells));
        // The window covers the screen; showing it there is its owner's.
        m_windowRect = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }
    // SetSplitMode chooses the big channel anew from the mask, so a choice made through
    // SetBigChannel is remembered here and swapped back in afterwards.
    const int big = m_big;
    SetSplitMode(m_splitMode, m_mask);
    if (big >= 0 && big != m_big) {
        CScopeLock r(&m_rectLock);
        if (m_big >= 0) std::swap(m_cells[big], m_cells[m_big]);
        m_big = big;
    }
    AttachWindow(window);
    return true;
}

void CVideoDisplay::LeaveFullScreen() {
    CScopeLock d(&m_drawLock);
    {
        CScopeLock r(&m_rectLock);
        m_windowRect = m_savedWindowRect;
    }
    RestoreWindowed();
    RedrawAll();
}

// Copies the saved cells back instead of laying them out again, so swaps made before full screen
// are kept. The clipper must return to the main window as well, or drawing would stay clipped to
// the full-screen one.
void CVideoDisplay::RestoreWindowed() {
    CScopeLock d(&m_drawLock);
    CScopeLock r(&m_rectLock);
    std::copy(std::begin(m_savedCells), std::end(m_savedCells), std::begin(m_cells));
    m_fullScreen = false;
    m_fullWindow = nullptr;
    if (m_clipper) m_clipper->SetHWnd(0, m_mainWindow);
}

// The flag, the window and the clipper change together under the draw lock, since DrawChannel
// takes its screen origin from the flag while its output is clipped to the clipper's window.
void CVideoDisplay::AttachWindow(HWND window) {
    {
        CScopeLock d(&m_drawLock);
        m_fullScreen = true;
        m_fullWindow = window;
        if (m_clipper) m_clipper->SetHWnd(0, window);
    }
    RedrawAll();
}

bool CVideoDisplay::SetWindow(HWND window, const RECT* rect, int frameMode) {
    if (!rect) return false;
    CScopeLock d(&m_drawLock);
    {
        CScopeLock s(&m_surfaceLock);
        CScopeLock r(&m_rectLock);
        m_mainWindow = window;
        m_windowRect = *rect;
        m_frameMode = frameMode;
        releaseSurface(m_frame);
        // Rectangles of 4 pixels or less leave no room for the frame surface. DrawChannel
        // stretches it over the cell.
        if (frameMode == 2 && widthOf(*rect) > 4 && heightOf(*rect) > 4 &&
            CreateSurface(&m_frame, widthOf(*rect) - 4, heightOf(*rect) - 4)) {
            // A 4-pixel frame; the inside shows the picture through the key.
            drawOn(m_frame, [&](HDC dc, int w, int h) {
                const RECT sides[4] = {{0, 0, w, 4}, {0, h - 4, w, h}, {0, 0, 4, h}, {w - 4, 0, w, h}};
                for (const RECT& side : sides) FillRect(dc, &side, m_darkBrush);
            });
        }
        // In full screen the clipper stays with the full-screen window; RestoreWindowed attaches
        // the window stored here later.
        if (m_clipper && !m_fullScreen) m_clipper->SetHWnd(0, window);
    }
    return SetSplitMode(m_splitMode, m_mask);
}

// Refused in a frame mode other than 0, where the frame surface was sized by SetWindow for the old
// rectangle.
bool CVideoDisplay::SetDisplayRect(const RECT* rect) {
    if (!rect || m_frameMode != 0) return false;
    CScopeLock d(&m_drawLock);
    {
        CScopeLock r(&m_rectLock);
        m_windowRect = *rect;
    }
    const bool ok = SetSplitMode(m_splitMode, m_mask);
    // The same single channel keeps its zoom through SetSplitMode, but a one-to-one zoom depends
    // on the cell's size, so it is worked out again here.
    ResetZoomRect();
    return ok;
}

void CVideoDisplay::SetKeepBackSurface(bool on) { m_keepBack = on; }

// Zoom and pan follow the lowest channel of the mask. Channel 0 stands in for an empty mask, so
// the result can always be used as an index.
int CVideoDisplay::zoomChannel() const {
    const int c = lowestChannel(m_mask);
    return c >= 0 && c < kMaxChannels ? c : 0;
}

RECT CVideoDisplay::pictureRect(int channel) const {
    return RECT{0, 0, m_format[channel].biWidth, std::abs(m_format[channel].biHeight)};
}

// Keeps the zoom rectangle moved by the pan inside the picture. With a picture 704 wide and a zoom
// from 88 to 616, the horizontal pan is held between -88 and 88.
void CVideoDisplay::limitPan() {
    const RECT pic = pictureRect(zoomChannel());
    m_pan.x = std::max(-m_zoom.left, std::min(m_pan.x, LONG(pic.right - m_zoom.right)));
    m_pan.y = std::max(-m_zoom.top, std::min(m_pan.y, LONG(pic.bottom - m_zoom.bottom)));
}

// Shows the whole picture or, one to one, its centred part of the cell's size. A picture of 1920
// by 1080 in a cell of 960 by 540 gives 480, 270 to 1440, 810. A cell larger than the picture, or
// an empty one, leaves the whole picture.
void CVideoDisplay::ResetZoomRect() {
    const int channel = zoomChannel();
    const RECT pic = pictureRect(channel);
    m_zoom = pic;
    if (m_oneToOne) {
        const RECT cell = m_cells[channel];
        const LONG w = std::min(LONG(widthOf(cell)), pic.right);
        const LONG h = std::min(LONG(heightOf(cell)), pic.bottom);
        if (w > 0 && h > 0) {
            m_zoom.left = (pic.right - w) / 2;
            m_zoom.top = (pic.bottom - h) / 2;
            m_zoom.right = m_zoom.left + w;
            m_zoom.bottom = m_zoom.top + h;
        }
    }
    m_pan = POINT{0, 0};
    m_mouseOffset = POINT{0, 0};
}

void CVideoDisplay::SetOneToOne(bool on) {
    const bool old = m_oneToOne;
    m_oneToOne = on;
    // With the mode off before and after, nothing is reset, so a zoom chosen by the user survives.
    if (on || old) ResetZoomRect();
}

// The offset is kept in screen pixels and the pan in picture pixels. With a zoom 352 wide in a
// cell 704 wide, a drag of 10 pixels pans by 5.
void CVideoDisplay::DragZoom(int dx, int dy) {
    CScopeLock d(&m_drawLock);
    const RECT cell = m_cells[zoomChannel()];
    if (isEmpty(cell) || isEmpty(m_zoom)) return;
    m_mouseOffset.x += dx;
    m_mouseOffset.y += dy;
    // The movement in picture pixels: the cell shows the zoom rectangle.
    m_pan.x = LONG(int64_t(m_mouseOffset.x) * widthOf(m_zoom) / widthOf(cell));
    m_pan.y = LONG(int64_t(m_mouseOffset.y) * heightOf(m_zoom) / heightOf(cell));
    limitPan();
    // Taken back from the limited pan, so dragging past the picture's edge builds up no distance
    // that would have to be dragged back first.
    m_mouseOffset.x = LONG(int64_t(m_pan.x) * widthOf(cell) / widthOf(m_zoom));
    m_mouseOffset.y = LONG(int64_t(m_pan.y) * heightOf(cell) / heightOf(m_zoom));
}

// A positive step shows three quarters of the current width and height, a negative one four
// thirds, and 0 the whole picture. Returns false outside the single-channel layout and when the
// limit is reached.
bool CVideoDisplay::Zoom(int step) {
    if (m_splitMode != 1) return false;
    CScopeLock d(&m_drawLock);
    const RECT pic = pictureRect(zoomChannel());
    const LONG w = widthOf(m_zoom), h = heightOf(m_zoom);
    if (step == 0) {
        m_zoom = pic;
    } else if (step > 0) {
        if (w < 4 || h < 4) return false;
        // An eighth is cut from each side, so the centre stays: a zoom of 704 by 576 at 0, 0
        // becomes 528 by 432 at 88, 72.
        const LONG left = m_zoom.left + w / 8, top = m_zoom.top + h / 8;
        m_zoom = RECT{left, top, left + w * 3 / 4, top + h * 3 / 4};
    } else {
        if (w >= pic.right || h >= pic.bottom) return false;
        const LONG nw = w * 4 / 3, nh = h * 4 / 3;
        if (nw > pic.right || nh > pic.bottom) {
            m_zoom = pic;
        } else {
            // The growth is a third of the size, so a sixth goes to each side. From 528 at 88 this
            // gives 704 at 0, undoing the step above.
            LONG left = std::max(0L, long(m_zoom.left - w / 6));
            LONG top = std::max(0L, long(m_zoom.top - h / 6));
            // Kept inside the picture.
            left = std::min(left, LONG(pic.right - nw));
            top = std::min(top, LONG(pic.bottom - nh));
            m_zoom = RECT{left, top, left + nw, top + nh};
        }
    }
    // The pan is kept over a zoom step, but its range changes: at the whole picture it is 0 to 0,
    // so a pan left from a closer zoom disappears here.
    limitPan();
    const RECT cell = m_cells[zoomChannel()];
    if (!isEmpty(cell) && !isEmpty(m_zoom)) {
        // The ratio of cell to zoom has changed, so the drag offset is converted again; otherwise
        // the next drag would start with a jump.
        m_mouseOffset.x = LONG(int64_t(m_pan.x) * widthOf(cell) / widthOf(m_zoom));
        m_mouseOffset.y = LONG(int64_t(m_pan.y) * heightOf(cell) / heightOf(m_zoom));
    }
    return true;
}

// Both outputs may be null. Returns true when the part shown, pan included, is not exactly the
// whole picture.
bool CVideoDisplay::GetZoom(SIZE* size, RECT* rect) {
    const RECT pic = pictureRect(zoomChannel());
    if (size) *size = SIZE{pic.right, pic.bottom};
    const RECT shown{m_zoom.left + m_pan.x, m_zoom.top + m_pan.y, m_zoom.right + m_pan.x, m_zoom.bottom + m_pan.y};
    if (rect) *rect = shown;
    return shown.left != pic.left || shown.top != pic.top || shown.right != pic.right || shown.bottom != pic.bottom;
}

// Tests by creating a small surface in the format and releasing it, so the answer is what the
// driver really does. Returns 0 before Initial as well.
int CVideoDisplay::CanUseFourcc(DWORD fourcc) {
    if (!m_ddraw) return 0;
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    desc.dwWidth = desc.dwHeight = 100;
    desc.ddpfPixelFormat.dwSize = sizeof desc.ddpfPixelFormat;
    desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
    desc.ddpfPixelFormat.dwFourCC = fourcc;
    IDirectDrawSurface7* test = nullptr;
    if (m_ddraw->CreateSurface(&desc, &test, nullptr) != DD_OK || !test) return 0;
    test->Release();
    return 1;
}

void CVideoDisplay::SetBitRateShown(bool on) { m_bitRateShown = on; }

// The text is stored even when its surface cannot be made yet; setting state bit 5 makes it later.
// It appears at the next draw of a channel with that bit.
void CVideoDisplay::SetFreeText(const std::string& text) {
    CScopeLock d(&m_drawLock);
    m_freeText = text;
    MakeFreeTextSurface();
}

bool CVideoDisplay::FormatChanged(int width, int height) {
    return width != m_format[0].biWidth || height != m_format[0].biHeight;
}

// Drops the cached surface, so the icon is not drawn until SetChannelIcon switches it on again and
// builds it from the new resource. A negative resource means none.
void CVideoDisplay::SetIconResource(int icon, int resource) {
    if (icon < 0 || icon >= kIcons) return;
    CScopeLock s(&m_surfaceLock);
    m_iconResource[icon] = resource;
    releaseSurface(m_icon[icon]);
}

// Takes bytes and writes bits, with 1024 as the step. Dividing by 128 is times 8 over 1024: 32000
// bytes give 250Kbps, and 1048576 give 8.00Mbps. Setting a rate also turns its display on.
void CVideoDisplay::SetBitRate(uint32_t bytes) {
    char text[32];
    if (bytes >= 1048576u)
        std::snprintf(text, sizeof text, "%.2lfMbps", double(bytes) * 8 / 1048576.0);
    else if (bytes < 1024u)
        std::snprintf(text, sizeof text, "%ubps", bytes * 8);
    else
        std::snprintf(text, sizeof text, "%uKbps", bytes / 128);
    m_bitRate = bytes;
    m_bitRateText = text;
    m_bitRateShown = true;
}

// Draws with GDI straight into the window, one pixel outside the cell, and not through the back
// surface.
void CVideoDisplay::DrawBorder(int channel, bool selected) {
    if (!validChannel(channel)) return;
    CScopeLock r(&m_rectLock);
    const RECT cell = m_cells[channel];
    if (isEmpty(cell)) return;
    const HWND window = drawingWindow();
    HDC dc = GetDC(window);
    if (!dc) return;
    HPEN pen = CreatePen(PS_SOLID, 2, selected ? RGB(255, 0, 0) : RGB(90, 90, 90));
    HGDIOBJ old = SelectObject(dc, pen);
    const RECT b{cell.left - 1, cell.top - 1, cell.right + 1, cell.bottom + 1};
    MoveToEx(dc, b.left, b.top, nullptr);
    LineTo(dc, b.right, b.top);
    LineTo(dc, b.right, b.bottom);
    LineTo(dc, b.left, b.bottom);
    LineTo(dc, b.left, b.top);
    // The pen must leave the device context before it is deleted, as GDI does not delete an object
    // that is still selected.
    SelectObject(dc, old);
    DeleteObject(pen);
    ReleaseDC(window, dc);
}

// Composes one cell and brings it to the screen. It takes all three locks because it reads
// surfaces, state and layout together. A channel without a cell, or without a picture while not
// blank, is left as it is on the screen.
void CVideoDisplay::DrawChannel(int channel) {
    if (!validChannel(channel)) return;
    CScopeLock d(&m_drawLock);
    CScopeLock s(&m_surfaceLock);
    CScopeLock r(&m_rectLock);
    if (!m_primary) return;
    RECT cell = m_cells[channel];
    if (isEmpty(cell)) return;
    // Restoring a lost surface brings back its memory but not its contents, so these are refilled
    // from the copy made after the last draw.
    if (m_keepBack && m_back && m_back->IsLost() != DD_OK && m_back->Restore() == DD_OK) RestoreBackSurface();
    IDirectDrawSurface7* target = m_back ? m_back : m_primary;
    if (m_state[channel] & 1) {
        if (m_blank) Blt(target, &cell, m_blank, nullptr, DDBLT_WAIT);
        // When both message bits are set, the first one wins.
        if ((m_state[channel] & 4) && m_status[0])
            BltCentred(target, &cell, m_status[0], nullptr, DDBLT_WAIT | DDBLT_KEYSRC);
        else if ((m_state[channel] & 8) && m_status[1])
            BltCentred(target, &cell, m_status[1], nullptr, DDBLT_WAIT | DDBLT_KEYSRC);
    } else if (m_picture[channel]) {
        RECT shown = cell;
        const RECT pic = pictureRect(channel);
        // The zoom and pan belong to the single-channel layout; in a grid
        // every cell shows its whole picture.
        RECT src = pic;
        if (m_splitMode == 1) {
            src = RECT{m_zoom.left + m_pan.x, m_zoom.top + m_pan.y, m_zoom.right + m_pan.x, m_zoom.bottom + m_pan.y};
            if (m_nativeSize) {
                // A picture smaller than the cell is centred at its own size: 352 pixels in a cell
                // of 704 leave 176 on each side. A larger one is scaled down to the cell as usual.
                const LONG dx = (widthOf(cell) - pic.right) / 2, dy = (heightOf(cell) - pic.bottom) / 2;
                if (dx > 0) shown.left += dx, shown.right -= dx;
                if (dy > 0) shown.top += dy, shown.bottom -= dy;
            }
        }
        if (!Blt(target, &shown, m_picture[channel], &src, DDBLT_WAIT) && !m_back) return;
        const DWORD keyed = DDBLT_WAIT | DDBLT_KEYSRC;
        if (m_title[channel] && m_frameMode == 0) {
            // The strips run from tallest to lowest, and the first one under a tenth of the cell's
            // height is taken. A cell 288 high allows less than 28, so the strip of 26 is used;
            // very low cells fall back to the 14-pixel strip.
            RECT t = m_titleRects[kTitleRects - 1];
            for (const RECT& candidate : m_titleRects)
                if (heightOf(candidate) < heightOf(cell) / 10) {
                    t = candidate;
                    break;
                }
            t.right = std::min(t.right, LONG(t.left + widthOf(cell)));
            // The target is exactly as large as the strip cut to the cell's width, so the text is
            // cropped and not squeezed.
            const RECT at{cell.left, cell.top, cell.left + widthOf(t), cell.top + heightOf(t)};
            if (at.bottom <= cell.bottom) Blt(target, &at, m_title[channel], &t, keyed);
        }
        if (m_frameMode == 2 && m_frame) Blt(target, &cell, m_frame, nullptr, keyed);
        if ((m_state[channel] & 2) && m_status[2]) BltCentred(target, &cell, m_status[2], nullptr, keyed);
        if ((m_state[channel] & 32) && m_freeTextSurface) {
            const RECT at{cell.left, cell.top, cell.left + widthOf(m_freeTextRect), cell.top + heightOf(m_freeTextRect)};
            // The text keeps its size and is left out when the cell cannot hold all of it, since
            // it would run into the neighbouring cell.
            if (at.right <= cell.right && at.bottom <= cell.bottom) Blt(target, &at, m_freeTextSurface, nullptr, keyed);
        }
        for (int i = 0; i < kIcons; ++i) {
            if (!(m_iconBits[channel] & (1u << i)) || !m_icon[i]) continue;
            // Each icon uses the same rectangle in the lower right corner, so with several bits
            // set a higher number is drawn over a lower one.
            const RECT at{cell.right - widthOf(m_iconRect), cell.bottom - heightOf(m_iconRect), cell.right, cell.bottom};
            if (at.left >= cell.left && at.top >= cell.top) Blt(target, &at, m_icon[i], &m_iconRect, keyed);
        }
    } else {
        return;
    }
    if (!m_back) return;
    if (m_keepBack) SaveBackSurface();
    // The back surface uses client coordinates, the primary one screen coordinates. With the
    // client area at 200, 100, a cell at 10, 10 goes to 210, 110. The full-screen window starts at
    // 0, 0 and needs no shift.
    POINT origin{0, 0};
    if (!m_fullScreen) ClientToScreen(m_mainWindow, &origin);
    const RECT onScreen{cell.left + origin.x, cell.top + origin.y, cell.right + origin.x, cell.bottom + origin.y};
    // The cell reaches the screen in one copy after all overlays are in place, so no half-drawn
    // state is visible.
    Blt(m_primary, &onScreen, m_back, &cell, DDBLT_WAIT);
}

// Expects packed pictures of 2 bytes per pixel without row padding. VideoProc has already checked
// the length, and this method relies on that.
bool CVideoDisplay::CopyYuvToSurface(int channel, const BYTE* picture) {
    IDirectDrawSurface7* s = m_picture[channel];
    if (!s || !picture) return false;
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    HRESULT hr = s->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr);
    // A lost surface is restored and locked once more; its old contents do not matter because they
    // are overwritten.
    if (hr == DDERR_SURFACELOST && s->Restore() == DD_OK) hr = s->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr);
    if (hr != DD_OK || !desc.lpSurface) return false;
    const BITMAPINFOHEADER& f = m_format[channel];
    const size_t row = size_t(f.biWidth) * 2;
    const int rows = std::min<int>(std::abs(f.biHeight), int(desc.dwHeight));
    // Copied row by row because the surface's pitch may be larger than the 2 bytes per pixel of
    // the source; a single copy would shear the picture.
    for (int y = 0; y < rows; ++y)
        std::memcpy(static_cast<BYTE*>(desc.lpSurface) + size_t(y) * desc.lPitch, picture + size_t(y) * row, row);
    s->Unlock(nullptr);
    return true;
}

bool CVideoDisplay::DrawRgbToSurface(int channel, const BYTE* picture) {
    IDirectDrawSurface7* s = m_picture[channel];
    if (!s || !picture) return false;
    HDC dc = nullptr;
    HRESULT hr = s->GetDC(&dc);
    if (hr == DDERR_SURFACELOST && s->Restore() == DD_OK) hr = s->GetDC(&dc);
    if (hr != DD_OK) return false;
    const BITMAPINFOHEADER& f = m_format[channel];
    // BITMAPINFO has room for one colour entry only, while bit fields need three masks directly
    // after the header.
    struct {
        BITMAPINFOHEADER header;
        DWORD masks[3];
    } info{};
    info.header = f;
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    // Bit fields describe 32-bit pixels only; 24-bit ones are plain RGB.
    info.header.biCompression = f.biBitCount == 32 ? BI_BITFIELDS : BI_RGB;
    info.masks[0] = 0xFF0000;
    info.masks[1] = 0xFF00;
    info.masks[2] = 0xFF;
    // The size passed is positive, while the header keeps the sign of the height, which tells GDI
    // whether the rows run from the top or the bottom.
    const int h = std::abs(f.biHeight);
    const int drawn = StretchDIBits(dc, 0, 0, f.biWidth, h, 0, 0, f.biWidth, h, picture,
                                    reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, SRCCOPY);
    s->ReleaseDC(dc);
    return drawn > 0;
}

// Fills the surface with the colour key before calling draw, so whatever draw leaves unpainted is
// transparent. The device context is released before returning, because the surface cannot be
// blitted while it is out. Returns false when draw was not run.
template <class F>
bool CVideoDisplay::drawOn(IDirectDrawSurface7* surface, F draw) {
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    if (!surface || surface->GetSurfaceDesc(&desc) != DD_OK) return false;
    HDC dc = nullptr;
    if (surface->GetDC(&dc) != DD_OK) return false;
    const RECT all{0, 0, LONG(desc.dwWidth), LONG(desc.dwHeight)};
    FillRect(dc, &all, m_lightBrush);
    draw(dc, int(desc.dwWidth), int(desc.dwHeight));
    surface->ReleaseDC(dc);
    return true;
}

// Writes the same text into all six strips in one go, so a change of the cell's size needs no new
// surface.
bool CVideoDisplay::MakeTitleSurface(int channel) {
    if (!validChannel(channel)) return false;
    CScopeLock s(&m_surfaceLock);
    releaseSurface(m_title[channel]);
    const int width = widthOf(m_titleRects[0]);
    const int height = m_titleRects[kTitleRects - 1].bottom;
    if (width <= 0 || !CreateSurface(&m_title[channel], width, height)) return false;
    const std::wstring text = platform::Utf8ToWide(m_titleText[channel]);
    return drawOn(m_title[channel], [&](HDC dc, int, int) {
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, m_titleColour);
        for (const RECT& r : m_titleRects) {
            // The font is 4 pixels lower than its strip, for example 26 in the strip of 30, which
            // keeps the text from reaching the strip below.
            HFONT font = CreateFontW(heightOf(r) - 4, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, nullptr);
            HGDIOBJ old = SelectObject(dc, font);
            TextOutW(dc, r.left, r.top, text.c_str(), static_cast<int>(text.size()));
            SelectObject(dc, old);
            DeleteObject(font);
        }
    });
}

// Makes a surface just large enough for the text; the caller owns it. A selected text stands on
// the colour key and so has a transparent ground, the other on an opaque dark one.
bool CVideoDisplay::MakeTextSurface(const std::string& text, bool selected, IDirectDrawSurface7** out) {
    if (!out || !m_primary) return false;
    *out = nullptr;
    const std::wstring wide = platform::Utf8ToWide(text);
    // Measured on a scratch surface with the 50-pixel font.
    IDirectDrawSurface7* scratch = nullptr;
    // The text's size must be known before its surface can be created, so a 1 by 1 surface lends
    // its device context for the measuring.
    if (!CreateSurface(&scratch, 1, 1)) return false;
    SIZE size{};
    HDC dc = nullptr;
    if (scratch->GetDC(&dc) == DD_OK) {
        HGDIOBJ old = SelectObject(dc, m_font);
        GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
        SelectObject(dc, old);
        scratch->ReleaseDC(dc);
    }
    scratch->Release();
    // A text without extent, such as an empty one, gets no surface.
    if (size.cx <= 0 || size.cy <= 0 || !CreateSurface(out, size.cx, size.cy)) return false;
    return drawOn(*out, [&](HDC d, int w, int h) {
        const RECT all{0, 0, w, h};
        FillRect(d, &all, selected ? m_lightBrush : m_darkBrush);
        HGDIOBJ old = SelectObject(d, m_font);
        SetBkMode(d, TRANSPARENT);
        SetTextColor(d, selected ? m_selectedColours[0] : m_statusColour);
        TextOutW(d, 0, 0, wide.c_str(), static_cast<int>(wide.size()));
        SelectObject(d, old);
    });
}

// One plain surface serves all channels, since its single colour can be stretched over a cell of
// any size.
bool CVideoDisplay::MakeBlankSurface() {
    CScopeLock s(&m_surfaceLock);
    releaseSurface(m_blank);
    if (!CreateSurface(&m_blank, kBlankSide, kBlankSide)) return false;
    return drawOn(m_blank, [&](HDC dc, int w, int h) {
        const RECT all{0, 0, w, h};
        FillRect(dc, &all, m_darkBrush);
    });
}

bool CVideoDisplay::MakeIconSurface(int icon) {
    if (icon < 0 || icon >= kIcons || m_iconResource[icon] < 0) return false;
    // Icons are bitmaps among the program's Qt resources.
    QImage bitmap(QString(":/display/icon%1.png").arg(m_iconResource[icon]));
    // Checked before the old surface is released, so a missing resource leaves the current icon in
    // place.
    if (bitmap.isNull()) return false;
    // Matches the 32-bit header below; rows of 4-byte pixels also need no padding.
    bitmap = bitmap.convertToFormat(QImage::Format_RGB32);
    CScopeLock s(&m_surfaceLock);
    releaseSurface(m_icon[icon]);
    if (!CreateSurface(&m_icon[icon], widthOf(m_iconRect), heightOf(m_iconRect))) return false;
    return drawOn(m_icon[icon], [&](HDC dc, int w, int h) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = bitmap.width();
        info.bmiHeader.biHeight = -bitmap.height();  // top-down
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        // A bitmap smaller than the icon rectangle sits in its lower right corner, and the rest
        // stays transparent.
        const int bw = std::min(bitmap.width(), w), bh = std::min(bitmap.height(), h);
        StretchDIBits(dc, w - bw, h - bh, bw, bh, 0, 0, bw, bh, bitmap.constBits(), &info, DIB_RGB_COLORS, SRCCOPY);
    });
}

// The surface has the fixed size of m_freeTextRect, so a longer text is cut at its edge.
bool CVideoDisplay::MakeFreeTextSurface() {
    CScopeLock s(&m_surfaceLock);
    releaseSurface(m_freeTextSurface);
    if (!m_primary || !CreateSurface(&m_freeTextSurface, widthOf(m_freeTextRect), heightOf(m_freeTextRect)))
        return false;
    const std::wstring text = platform::Utf8ToWide(m_freeText);
    return drawOn(m_freeTextSurface, [&](HDC dc, int, int) {
        HFONT font = CreateFontW(20, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                 CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, nullptr);
        HGDIOBJ old = SelectObject(dc, font);
        SetTextColor(dc, m_freeTextColour);
        SetBkMode(dc, TRANSPARENT);
        TextOutW(dc, 0, 0, text.c_str(), static_cast<int>(text.size()));
        SelectObject(dc, old);
        DeleteObject(font);
    });
}

// Makes an offscreen surface in system memory with the colour key set as its source key, which is
// what keyed blits from it rely on. On failure the output is null, so releasing it later does
// nothing.
bool CVideoDisplay::CreateSurface(IDirectDrawSurface7** out, int width, int height) {
    if (!out || !m_ddraw || width <= 0 || height <= 0) return false;
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_CKSRCBLT;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
    desc.dwWidth = static_cast<DWORD>(width);
    desc.dwHeight = static_cast<DWORD>(height);
    // The key as an X8R8G8B8 pixel.
    const DWORD key = (kColourKey & 0xFF) << 16 | (kColourKey & 0xFF00) | ((kColourKey >> 16) & 0xFF);
    desc.ddckCKSrcBlt.dwColorSpaceLowValue = desc.ddckCKSrcBlt.dwColorSpaceHighValue = key;
    *out = nullptr;
    if (m_ddraw->CreateSurface(&desc, out, nullptr) != DD_OK) {
        *out = nullptr;
        return false;
    }
    return true;
}

// Repeats while a surface is busy. A lost surface is restored once, both sides together, and a
// second loss ends the call with false. A null surface also gives false, so callers need not check
// for it.
bool CVideoDisplay::Blt(IDirectDrawSurface7* destination, const RECT* destRect, IDirectDrawSurface7* source,
                        const RECT* sourceRect, DWORD flags) {
    if (!destination || !source) return false;
    bool restored = false;
    for (;;) {
        const HRESULT hr = destination->Blt(destRect, source, sourceRect, flags, nullptr);
        if (hr == DD_OK) return true;
        if (hr == DDERR_SURFACELOST && !restored) {
            restored = true;
            destination->Restore();
            source->Restore();
            continue;
        }
        if (hr == DDERR_WASSTILLDRAWING || hr == DDERR_SURFACEBUSY) continue;
        return false;
    }
}

bool CVideoDisplay::BltCentred(IDirectDrawSurface7* destination, const RECT* destRect, IDirectDrawSurface7* source,
                               const RECT* sourceRect, DWORD flags) {
    if (!destRect || !source) return false;
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    if (source->GetSurfaceDesc(&desc) != DD_OK) return false;
    const RECT from = sourceRect ? *sourceRect : RECT{0, 0, LONG(desc.dwWidth), LONG(desc.dwHeight)};
    if (isEmpty(from)) return false;
    // The result is 40 percent of the target's width, with the height following the source's
    // proportions. A source of 200 by 100 in a target of 500 by 400 is drawn 200 by 100, from 150,
    // 150 to 350, 250.
    const LONG w = LONG(widthOf(*destRect) * 0.4);
    const LONG h = LONG(int64_t(w) * heightOf(from) / widthOf(from));
    const LONG cx = destRect->left + widthOf(*destRect) / 2, cy = destRect->top + heightOf(*destRect) / 2;
    const RECT to{cx - w / 2, cy - h / 2, cx - w / 2 + w, cy - h / 2 + h};
    // In a very narrow target the width rounds down to 0, and nothing is drawn.
    if (isEmpty(to)) return false;
    return Blt(destination, &to, source, &from, flags);
}

// Copies the whole back surface, not just one cell, because a restored surface has lost the other
// channels' cells too.
bool CVideoDisplay::SaveBackSurface() {
    if (!m_back) return false;
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    if (m_back->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr) != DD_OK) return false;
    // The smaller of the two sizes is used, so a pitch that differs from the one at creation
    // cannot carry the copy past either end.
    const size_t bytes = std::min(m_backCopy.size(), size_t(desc.lPitch) * desc.dwHeight);
    std::memcpy(m_backCopy.data(), desc.lpSurface, bytes);
    m_back->Unlock(nullptr);
    return true;
}

// The counterpart of SaveBackSurface. It must run after the surface's own Restore has succeeded,
// as a lost surface cannot be locked.
bool CVideoDisplay::RestoreBackSurface() {
    if (!m_back) return false;
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    if (m_back->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr) != DD_OK) return false;
    const size_t bytes = std::min(m_backCopy.size(), size_t(desc.lPitch) * desc.dwHeight);
    std::memcpy(desc.lpSurface, m_backCopy.data(), bytes);
    m_back->Unlock(nullptr);
    return true;
}
