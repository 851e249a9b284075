#pragma once

#include <stdexcept>
#include <string>

#include <QString>

// A refusal of the file system or of a device, raised where the caller traps it.
class PlatformError : public std::runtime_error
{
public:
    explicit PlatformError(const QString &what)
        : std::runtime_error(what.toStdString())
    {
    }
};

// A call to a share that has not answered in time: it may still be made
// later, its answer unheard.
class SilentShare : public PlatformError
{
public:
    using PlatformError::PlatformError;
};
