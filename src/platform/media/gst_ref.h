#pragma once

#include <gst/gst.h>

#include <memory>

// Owning holders for GStreamer references: each kind gives its reference back
// the way it must, so no path can leak or double-free one.
struct GstReleaser
{
    void operator()(GstElement *element) const { gst_object_unref(element); }
    void operator()(GstBus *bus) const { gst_object_unref(bus); }
    void operator()(GstPad *pad) const { gst_object_unref(pad); }
    void operator()(GstMessage *message) const { gst_message_unref(message); }
    void operator()(GstSample *sample) const { gst_sample_unref(sample); }
    void operator()(GstCaps *caps) const { gst_caps_unref(caps); }
    void operator()(GError *error) const { g_error_free(error); }
    void operator()(gchar *text) const { g_free(text); }
};

template <typename T>
using GstRef = std::unique_ptr<T, GstReleaser>;

// Takes ownership of a newly made element, sinking its floating reference.
inline GstRef<GstElement> adoptElement(GstElement *element)
{
    if (element) {
        gst_object_ref_sink(element);
    }
    return GstRef<GstElement>(element);
}
