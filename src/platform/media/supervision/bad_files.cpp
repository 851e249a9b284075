/*
 * Counts the strikes of each file by role and answers from the counts whether it is to blame.
 */
#include "platform/media/supervision/bad_files.h"

#include <algorithm>

namespace {
constexpr int strikesToBlame = 2;
} // namespace

bool BadFiles::strike(const MediaProbe::Identity &file, Role role)
{
    Strikes &strikes = m_strikes[file];
    ++(role == Role::Sound ? strikes.sound : strikes.overview);
    return isBlamed(file, role);
}

bool BadFiles::isBlamed(const MediaProbe::Identity &file, Role role) const
{
    const auto found = m_strikes.constFind(file);
    if (found == m_strikes.cend()) {
        return false;
    }
    // The two counts are not added up: sound 1 and overview 1 blame the file for neither role,
    // while sound 2 blames it for both.
    return found->sound >= strikesToBlame || (role == Role::Overview && found->overview >= strikesToBlame);
}

int BadFiles::count() const
{
    return int(std::count_if(m_strikes.cbegin(), m_strikes.cend(), [](const Strikes &strikes) {
        return strikes.sound >= strikesToBlame || strikes.overview >= strikesToBlame;
    }));
}
