#pragma once

#include <QStringList>
#include <functional>
#include <optional>

#include "platform/files/file_failures.h"
#include "platform/files/folder_listing.h"

// What each platform gives the folder listing (folder_listing_posix.cpp).
namespace FolderListing::Native {
// Appends the names FolderListing::read() gives to names, calling batch (when
// given) every so many names; why the folder cannot be listed otherwise.
std::optional<FileFailures::Cause> read(const QString &folder, Kind kind,
    const std::function<bool(const QString &)> &keep, QStringList *names, const std::function<void()> &batch = {});
}
