// A small Wayland compositor in the test process, on libwayland-server, speaking the same layer-shell
// description as the overlay: wl_compositor, wl_shm, one wl_output and (unless told otherwise) the layer
// shell. It runs on a thread of its own, logs every layer-surface request, and misbehaves on request: no
// configure, buffers never released, "closed" sent on demand. The overlay reaches it through its seam.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct wl_display;
struct wl_output;
struct wl_event_queue;

class FakeLayerCompositor {
  public:
    struct Options {
        bool layerShell = true;
        bool configure = true;       // answer the first commit with configure
        bool releaseBuffers = true;  // release a buffer once a later commit replaced it
    };
    explicit FakeLayerCompositor(Options options);
    ~FakeLayerCompositor();

    // The client side: a display connected to this compositor and the client's proxy of its one output.
    wl_display* ClientDisplay() const { return client_; }
    wl_output* ClientOutput() const { return clientOutput_; }

    // Requests seen, e.g. "get_layer_surface 3 on-screen-display", "set_size 900 1000",
    // "set_margin 0 0 0 0", "set_input_region empty", "damage 0 0 900 1000",
    // "commit buffer 900x1000 first 0xff3c28c8 sum <Checksum of the buffer, 16 hex digits>", "commit".
    std::vector<std::string> Log();
    int Count(const std::string& prefix);
    // Sends "closed" to every live layer surface.
    void SendClosed();
    void SetOptions(const Options& o);
    // The checksum a "commit buffer" line gives of the committed pixels.
    static uint64_t Checksum(const uint32_t* pixels, int width, int height, int stride);

  private:
    void Run();
    void Post(std::string line);

  public:  // for the protocol callbacks
    struct Impl;
    Impl* impl_;

  private:
    wl_display* client_ = nullptr;
    wl_output* clientOutput_ = nullptr;
    wl_event_queue* clientQueue_ = nullptr;
    std::thread thread_;
};
