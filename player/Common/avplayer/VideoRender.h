// The render of the playback framework: it owns the display window and the
// channel renders, places the channels with its layout (one channel, or two
// side by side), and in its Direct3D form composes every channel onto the
// back buffer, runs the overlay callbacks on it and presents the result.
//
// Locks: the mutex (re-entrant) covers device creation, the display step
// with its callbacks, and every change of the window, the channels' areas,
// formats and fit modes; it is always taken before the channel list's lock.
// `appendFrame` takes only the list lock (and the channel queue's).
// Callbacks run with the mutex held: they must not wait for another thread
// that uses the render.
#pragma once

#include "common/thread/lockedlist.h"
#include "common/thread/mutex.h"
#include "platform/d3d9/d3d9.h"
#include "player/Common/avplayer/ChannelRender.h"

#include <memory>

namespace kyr {

class VideoRender;

class VideoLayout {
public:
    explicit VideoLayout(VideoRender* render) : m_render(render) {}
    virtual ~VideoLayout() = default;
    // The channel's area in the render's rectangle; false when the layout
    // has no place for it.
    virtual bool computeRect(int channel, RECT* out);
    virtual bool singleRect(int channel, const RECT* area, RECT* out);
    virtual bool splitRect(int channel, const RECT* area, RECT* out);

private:
    VideoRender* m_render;  // not owned
};

class VideoRender {
public:
    using Channel = std::shared_ptr<VideoChannelRender>;

    VideoRender();
    virtual ~VideoRender();
    VideoRender(const VideoRender&) = delete;
    VideoRender& operator=(const VideoRender&) = delete;

    virtual void setShowFit(int mode, int panX, int panY);
    virtual void setShowFit(int mode);
    virtual bool createDevice();
    virtual void removeAllChannels();
    virtual bool supportsFormat(uint32_t fourcc);
    virtual bool setWindow(HWND window, const RECT* rect);
    virtual void clearWindow();
    virtual void getRect(RECT* out);
    virtual int getLayoutKind();
    virtual VideoRender* setLayoutKind(int kind);
    virtual Channel createChannel(int channel);
    virtual Channel findChannel(int channel);
    virtual void setFiveRegionView(bool on);
    virtual void setFiveRegionView(int channel, bool on);
    // Gives an existing channel the new format, or makes the channel with
    // its area, the fit mode and the format.
    virtual bool addChannel(int channel, const BITMAPINFOHEADER* format);
    virtual void removeChannel(int channel);
    virtual bool getChannelRect(int channel, RECT* out);
    // Queues the picture in the channel's render, which then owns it; false
    // (the caller keeps it) without such a channel.
    virtual bool appendFrame(int channel, const _decode_frameInfo* frame);
    virtual void resetDevice();
    virtual void displayFrame();
    // Applied by the next setWindow; -1: none.
    virtual void selectChannel(int channel);

    void setMaxFrames(int n);
    void setRenderCallback(const RenderCallback& callback);
    void setDrawCallback(const DrawCallback& callback);

    unsigned channelCount() { return m_channels.size(); }

protected:
    // Sets every channel's fit under the mutex; the caller pauses after.
    void applyShowFit(int mode, int panX, int panY);

    HWND m_window = nullptr;
    RECT m_rect{};
    int m_selected = -1;
    int m_fitMode = 0;
    int m_frameLimit = 8;
    RenderCallback m_renderCallback;
    DrawCallback m_drawCallback;
    int m_layoutKind = 1;
    LockedList<Channel> m_channels{true};
    std::shared_ptr<VideoLayout> m_layout;
    Mutex m_mutex;
};

class VideoD3DRender : public VideoRender {
public:
    VideoD3DRender();
    ~VideoD3DRender() override;

    bool createDevice() override;
    void removeAllChannels() override;
    bool supportsFormat(uint32_t fourcc) override;
    bool setWindow(HWND window, const RECT* rect) override;
    Channel createChannel(int channel) override;
    void resetDevice() override;
    void displayFrame() override;

    bool hasDevice();

private:
    void releaseDevice();

    IDirect3D9* m_d3d = nullptr;
    IDirect3DDevice9* m_device = nullptr;
    IDirect3DSurface9* m_backBuffer = nullptr;
    D3DDISPLAYMODE m_mode{};
};

}  // namespace kyr
