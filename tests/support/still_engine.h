#pragma once

#include "platform/media/media_engine.h"

// An engine that plays nothing and starts no process: for a player whose
// looks or controls alone a test is about.
class StillEngine final : public MediaEngine
{
public:
    using MediaEngine::MediaEngine;

    static MediaEngineFactory factory()
    {
        return [] { return std::make_unique<StillEngine>(); };
    }

    void prepare() override {}
    void open(const QString &, bool) override {}
    void play() override {}
    void pause() override {}
    void stop() override {}
    void close() override {}
    qint64 position() const override { return -1; }
    void seek(qint64) override {}
    void setVolume(int) override {}
    void setMute(bool) override {}
};
