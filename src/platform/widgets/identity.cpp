/*
 * Supplies the program's name as a fixed string and its version numbers from the QUIVANE_VERSION
 * macros.
 */
#include "platform/widgets/identity.h"

#include "version.h"

namespace AppIdentity {
QString title()
{
    return QStringLiteral("quivane");
}

int major()
{
    return QUIVANE_VERSION_MAJOR;
}

int minor()
{
    return QUIVANE_VERSION_MINOR;
}

int revision()
{
    return QUIVANE_VERSION_REVISION;
}
}
