#pragma once

#include <thread>

// Reading the font configuration takes a few milliseconds that the window's
// first text would otherwise wait for. Started before the application object,
// it runs on a thread of its own while Qt connects to the display; Qt's own
// start of the configuration later finds it done.
class FontConfigWarmUp
{
public:
    FontConfigWarmUp();
    ~FontConfigWarmUp();

    FontConfigWarmUp(const FontConfigWarmUp &) = delete;
    FontConfigWarmUp &operator=(const FontConfigWarmUp &) = delete;

    // Blocks until the configuration is read. Before the first text is laid out.
    void wait();

private:
    std::thread m_thread;
};
