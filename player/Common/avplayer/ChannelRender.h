// A channel render shows one video channel of the playback framework in its
// area of the window: it queues the channel's decoded pictures, keeps the
// one on show, and works out where and how large it is shown (four fit
// modes and a five-region view). The Direct3D form copies each picture into
// an off-screen YUY2 surface and stretches it onto the render's back buffer.
//
// Fit modes: 0 automatic (square pictures keep their aspect ratio, others
// are stretched), 1 stretch to the area, 2 keep the aspect ratio, 3 one
// picture pixel per window pixel, a centred crop moved by the pan offsets.
//
// Threads: `appendFrame` from the decode thread (the queue has its own
// lock); everything else from the display thread or from the caller's
// threads through the render, which holds its mutex for all of them.
#pragma once

#include "common/thread/lockedlist.h"
#include "platform/d3d9/d3d9.h"
#include "player/Common/avplayer/FrameworkDecoder.h"

#include <atomic>
#include <functional>
#include <memory>

namespace kyr {

using DrawCallback = std::function<void(int channel, HDC dc, const RECT* rect)>;
using RenderCallback = std::function<void(HDC dc, const RECT* rect)>;

class VideoChannelRender {
public:
    explicit VideoChannelRender(int channel);
    virtual ~VideoChannelRender();
    VideoChannelRender(const VideoChannelRender&) = delete;
    VideoChannelRender& operator=(const VideoChannelRender&) = delete;

    virtual bool getDisplayRect(RECT* out);
    virtual bool setFormat(const BITMAPINFOHEADER* format);
    virtual void close();
    // Frees every queued picture and the one on show.
    virtual void clearFrames();
    virtual bool setRect(HWND window, const RECT* area);
    virtual void clearRect();
    virtual void drawFrame(const BYTE* data, int length);
    // Draws the next queued picture, or the one on show again.
    virtual void showNextFrame();
    virtual void computeLayout();
    virtual void computeFiveRegions();
    // Fit mode and pan offsets, then a pause of 10 ms on the calling thread.
    virtual void setShowFit(int mode, int panX, int panY);
    // Fit mode without pan, logged, then a pause of 100 ms.
    virtual void setShowFit(int mode);

    // The same without the pause and the log line: the render sets its
    // channels under its mutex and pauses once after releasing it.
    void applyShowFit(int mode, int panX, int panY);

    // Drops the oldest picture when more than the limit are queued, then
    // queues the record, which from then on owns its payload. False (the
    // caller keeps the payload) for a record without one.
    bool appendFrame(const _decode_frameInfo* frame);
    // Takes the next queued picture as the one on show; the one on show.
    std::shared_ptr<_decode_frameInfo> nextFrame();
    void releaseCurrentFrame();

    int channel() const { return m_channel; }
    void setQueueLimit(int n) { m_limit = n; }
    unsigned queuedFrames() { return m_frames.size(); }
    void setDrawCallback(const DrawCallback& callback) { m_drawCallback = callback; }
    void setFiveRegionView(bool on) { m_fiveRegionView = on ? 1 : 0; }
    bool fiveRegionView() const { return m_fiveRegionView != 0; }
    // The five regions as last computed (picture and window coordinates).
    void fiveRegions(RECT sources[5], RECT targets[5]) const;
    RECT sourceRect() const { return m_source; }

protected:
    // The display rectangle of fit modes 1, 2 and 3.
    void stretchRect();
    void aspectRect();
    void oneToOneRect();

    int m_channel;
    BITMAPINFOHEADER m_format{};
    HWND m_window = nullptr;
    RECT m_area{};
    int m_areaWidth = 0;
    int m_areaHeight = 0;
    int m_fitMode = 0;
    RECT m_display{};
    RECT m_source{};
    uint8_t m_layoutValid = 0;
    LockedList<_decode_frameInfo> m_frames{true};
    std::atomic<int> m_limit{8};
    std::shared_ptr<_decode_frameInfo> m_current;
    DrawCallback m_drawCallback;
    uint8_t m_fiveRegionView = 0;
    RECT m_fiveSources[5]{};
    RECT m_fiveTargets[5]{};
    uint8_t m_fiveValid = 0;
    int m_panX = 0;
    int m_panY = 0;
};

class VideoD3DChannelRender : public VideoChannelRender {
public:
    VideoD3DChannelRender(int channel, IDirect3DDevice9* device);
    ~VideoD3DChannelRender() override;

    // Only YUY2 pictures are taken: the copy into the surface moves two
    // bytes per pixel. Makes the surface of the picture's size.
    bool setFormat(const BITMAPINFOHEADER* format) override;
    void clearFrames() override;
    void drawFrame(const BYTE* data, int length) override;

    void setDevice(IDirect3DDevice9* device) { m_device = device; }
    // Drops the surface (made on a device that is going); the next
    // drawFrame makes it again from the kept format.
    void releaseSurface();
    // Stretches the picture on show onto `target` (inside the render's scene).
    void presentTo(IDirect3DSurface9* target);

private:
    IDirect3DDevice9* m_device;  // the render's, not owned
    IDirect3DSurface9* m_surface = nullptr;
};

}  // namespace kyr
