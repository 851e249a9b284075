#pragma once

#include "platform/media/probe/media_probe.h"

#include <QHash>

// The files that ended a decoder process by a fault of their own, remembered
// for the run and shared by the sound's and the overviews' supervisors. A
// file is to blame only the second time: the first, it is tried again in a
// fresh process. A file that a sound decoder cannot survive gets no overview
// either; one that only the overviews' process could not survive still
// sounds: the sound is decoded only as far as it is heard, a picture's file
// by another pipeline, and the sandbox holds what a crash does.
class BadFiles
{
public:
    enum class Role { Sound, Overview };

    // A process of role died of its own fault while it decoded file; true
    // when the file is now to blame.
    bool strike(const MediaProbe::Identity &file, Role role);
    bool isBlamed(const MediaProbe::Identity &file, Role role) const;
    // Files to blame, for either role.
    int count() const;

private:
    struct Strikes
    {
        int sound = 0;
        int overview = 0;
    };
    QHash<MediaProbe::Identity, Strikes> m_strikes;
};
