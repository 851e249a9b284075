/*
 * Implements a GStreamer source element over a descriptor that is already open. The descriptor
 * comes in through the "fd" property or through a URI, both of which write the same field, and it
 * must be set before the element starts, because start() refuses a negative one. GStreamer's base
 * class then drives the reading: getSize() tells it the length, and fill() serves each block at
 * the offset it is given. No read position is kept between calls, so blocks may be asked for in
 * any order.
 */
#include "platform/media/decoder/fd_source.h"

#include "platform/media/decoder/file_reads.h"

#include <gst/base/gstbasesrc.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *scheme = "quivanefd";

struct QuivaneFdSrc
{
    // Must stay first: GObject, like self(), casts between this struct and its base types without
    // moving the address.
    GstBaseSrc parent;
    int fd;
};

struct QuivaneFdSrcClass
{
    GstBaseSrcClass parent;
};

GType quivane_fd_src_get_type();
void quivane_fd_src_uri_init(gpointer iface, gpointer);

G_DEFINE_TYPE_WITH_CODE(QuivaneFdSrc, quivane_fd_src, GST_TYPE_BASE_SRC,
    G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, quivane_fd_src_uri_init))

enum { PropFd = 1 };

GstStaticPadTemplate sourceTemplate = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

QuivaneFdSrc *self(gpointer object)
{
    return reinterpret_cast<QuivaneFdSrc *>(object);
}

void setProperty(GObject *object, guint id, const GValue *value, GParamSpec *paramSpec)
{
    if (id == PropFd) {
        self(object)->fd = g_value_get_int(value);
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, paramSpec);
    }
}

void getProperty(GObject *object, guint id, GValue *value, GParamSpec *paramSpec)
{
    if (id == PropFd) {
        g_value_set_int(value, self(object)->fd);
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, paramSpec);
    }
}

// Each call on the descriptor may wait on a slow disk or share: counted as a read.
gboolean start(GstBaseSrc *source)
{
    const FileReads::Scope reading;
    struct stat st;
    if (self(source)->fd < 0 || ::fstat(self(source)->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        GST_ELEMENT_ERROR(source, RESOURCE, OPEN_READ, ("not a regular file"), (nullptr));
        return FALSE;
    }
    return TRUE;
}

gboolean getSize(GstBaseSrc *source, guint64 *size)
{
    // The size is asked of the descriptor on each call rather than remembered from start().
    const FileReads::Scope reading;
    struct stat st;
    if (::fstat(self(source)->fd, &st) != 0) {
        return FALSE;
    }
    *size = guint64(st.st_size);
    return TRUE;
}

gboolean isSeekable(GstBaseSrc *)
{
    // start() lets only regular files through, and pread() can read those at any offset.
    return TRUE;
}

// Fills the buffer from offset, going on after short reads. With a file of 10000 bytes, offset
// 8192 and length 4096, the first pread() gives 1808 and the second 0, so the buffer is cut to
// 1808 bytes and marked 8192 to 10000. A call at offset 10000 gets nothing and answers end of
// stream.
GstFlowReturn fill(GstBaseSrc *source, guint64 offset, guint length, GstBuffer *buffer)
{
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        return GST_FLOW_ERROR;
    }
    gsize done = 0;
    while (done < length) {
        const FileReads::Scope reading;
        const ssize_t got = ::pread(self(source)->fd, map.data + done, length - done, off_t(offset + done));
        // A signal interrupted the read before it gave a byte: the same range is asked for again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            gst_buffer_unmap(buffer, &map);
            GST_ELEMENT_ERROR(source, RESOURCE, READ, (nullptr), ("%s", std::strerror(errno)));
            return GST_FLOW_ERROR;
        }
        if (got == 0) {
            break;
        }
        done += gsize(got);
    }
    gst_buffer_unmap(buffer, &map);
    // Only an empty block ends the stream; a short last one is still delivered.
    if (done == 0) {
        return GST_FLOW_EOS;
    }
    gst_buffer_resize(buffer, 0, done);
    GST_BUFFER_OFFSET(buffer) = offset;
    GST_BUFFER_OFFSET_END(buffer) = offset + done;
    return GST_FLOW_OK;
}

void quivane_fd_src_class_init(QuivaneFdSrcClass *klass)
{
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = &setProperty;
    objectClass->get_property = &getProperty;
    g_object_class_install_property(objectClass, PropFd,
        g_param_spec_int("fd", "fd", "The descriptor read", -1, G_MAXINT, -1,
            GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

    GstElementClass *elementClass = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(elementClass, "Quivane descriptor source", "Source/File",
        "Reads an open file descriptor by position", "Quivane");
    gst_element_class_add_static_pad_template(elementClass, &sourceTemplate);

    GstBaseSrcClass *sourceClass = GST_BASE_SRC_CLASS(klass);
    sourceClass->start = &start;
    sourceClass->get_size = &getSize;
    sourceClass->is_seekable = &isSeekable;
    sourceClass->fill = &fill;
}

void quivane_fd_src_init(QuivaneFdSrc *source)
{
    // GObject zeroes the instance, and 0 is a valid descriptor, so "none yet" has to be set here.
    source->fd = -1;
    // Makes the offsets and lengths that fill() receives count bytes.
    gst_base_src_set_format(GST_BASE_SRC(source), GST_FORMAT_BYTES);
}

GstURIType uriType(GType)
{
    return GST_URI_SRC;
}

const gchar *const *uriProtocols(GType)
{
    static const gchar *protocols[] = {scheme, nullptr};
    return protocols;
}

gchar *uriGet(GstURIHandler *handler)
{
    return FdSource::uriOf(self(handler)->fd);
}

gboolean uriSet(GstURIHandler *handler, const gchar *uri, GError **error)
{
    const gchar *rest = g_str_has_prefix(uri, "quivanefd://") ? uri + std::strlen("quivanefd://") : nullptr;
    char *end = nullptr;
    const long fd = rest ? std::strtol(rest, &end, 10) : -1;
    if (!rest || end == rest || *end != '\0' || fd < 0 || fd > G_MAXINT) {
        g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_URI, "not a descriptor: %s", uri);
        return FALSE;
    }
    self(handler)->fd = int(fd);
    return TRUE;
}

void quivane_fd_src_uri_init(gpointer iface, gpointer)
{
    auto *handler = static_cast<GstURIHandlerInterface *>(iface);
    handler->get_type = &uriType;
    handler->get_protocols = &uriProtocols;
    handler->get_uri = &uriGet;
    handler->set_uri = &uriSet;
}

} // namespace

namespace FdSource {
bool registerElement()
{
    return gst_element_register(nullptr, "quivanefdsrc", GST_RANK_PRIMARY, quivane_fd_src_get_type());
}

// The string is newly allocated: the caller releases it with g_free().
gchar *uriOf(int fd)
{
    return g_strdup_printf("%s://%d", scheme, fd);
}
}
