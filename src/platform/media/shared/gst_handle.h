#pragma once

#include <gst/gst.h>

#include <memory>

// The one owning holder for a GStreamer reference: each kind gives its
// reference back the way it must, so no path can leak or double-free one.
struct GstReleaser
{
    void operator()(GstMessage *message) const { gst_message_unref(message); }
    void operator()(GstSample *sample) const { gst_sample_unref(sample); }
    void operator()(GstBuffer *buffer) const { gst_buffer_unref(buffer); }
    void operator()(GstCaps *caps) const { gst_caps_unref(caps); }
    void operator()(GstEvent *event) const { gst_event_unref(event); }
    void operator()(GError *error) const { g_error_free(error); }
    void operator()(gchar *text) const { g_free(text); }
    // Elements, buses, pads, app sinks and sources, factories: every GstObject.
    template <typename Object>
    void operator()(Object *object) const
    {
        gst_object_unref(object);
    }
};

template <typename T>
using GstHandle = std::unique_ptr<T, GstReleaser>;

// Takes ownership of a newly made element, sinking its floating reference.
inline GstHandle<GstElement> adoptElement(GstElement *element)
{
    if (element) {
        gst_object_ref_sink(element);
    }
    return GstHandle<GstElement>(element);
}

// A new reference to an object already held elsewhere.
template <typename Object>
GstHandle<Object> newReference(Object *object)
{
    return GstHandle<Object>(object ? static_cast<Object *>(gst_object_ref(object)) : nullptr);
}
