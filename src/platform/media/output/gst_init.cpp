/*
 * Remembers the outcome of the one attempt to start GStreamer, so a failure is logged once and not
 * retried.
 */
#include "platform/media/output/gst_init.h"

#include "platform/media/shared/gst_handle.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcGst, "quivane.media", QtWarningMsg)
}

bool gstInitialize()
{
    // Threads that call at the same time wait here for the first.
    static const bool initialized = [] {
        GError *rawError = nullptr;
        const bool ok = gst_init_check(nullptr, nullptr, &rawError);
        GstHandle<GError> error(rawError);
        if (!ok) {
            qCWarning(lcGst) << "GStreamer cannot start:" << (error ? error->message : "");
        }
        return ok;
    }();
    return initialized;
}
