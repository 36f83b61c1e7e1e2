/*
 * Asks GStreamer's device monitor for video sources and turns each one into a label and an id.
 * listDevices() hands probe() to the thread pool; probe() starts GStreamer if nothing has yet,
 * keeps a monitor running just long enough to read its devices, then releases it. If GStreamer or
 * the monitor cannot start, the result is a log line and an empty list.
 */
#include "services/camera_devices.h"

#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>
#include <gst/gst.h>

namespace lumora {

namespace {

Q_LOGGING_CATEGORY(lcCameraDevices, "lanternix.camera")

QString takeString(gchar* text) {
    const QString result = text ? QString::fromUtf8(text) : QString();
    g_free(text);
    return result;
}

// Where a capture element finds the device: the path the provider names, else the display name.
QString deviceId(GstDevice* device) {
    GstStructure* props = gst_device_get_properties(device);
    QString id;
    if (props) {
        for (const char* key : {"api.v4l2.path", "device.path", "object.path"}) {
            if (const gchar* value = gst_structure_get_string(props, key)) {
                // The value belongs to `props`, so it is copied before the structure is freed. The
                // first key present wins, even over later ones.
                id = QString::fromUtf8(value);
                break;
            }
        }
        gst_structure_free(props);
    }
    // An empty path counts as none, and the display name stands in.
    return id.isEmpty() ? takeString(gst_device_get_display_name(device)) : id;
}

} // namespace

QList<CameraDevice> GstCameraDeviceList::probe() {
    GError* error = nullptr;
    if (!gst_is_initialized() && !gst_init_check(nullptr, nullptr, &error)) {
        qCWarning(lcCameraDevices).noquote()
            << "cameras cannot be listed:" << (error ? error->message : "GStreamer did not start");
        g_clear_error(&error);
        return {};
    }
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    QList<CameraDevice> devices;
    if (gst_device_monitor_start(monitor)) {
        GList* list = gst_device_monitor_get_devices(monitor);
        for (GList* item = list; item; item = item->next) {
            auto* device = GST_DEVICE(item->data);
            devices.append({takeString(gst_device_get_display_name(device)), deviceId(device)});
        }
        // The list holds a reference to each device, so both are released here.
        g_list_free_full(list, gst_object_unref);
        gst_device_monitor_stop(monitor);
    } else {
        qCInfo(lcCameraDevices) << "no camera provider could be started";
    }
    gst_object_unref(monitor);
    return devices;
}

QFuture<QList<CameraDevice>> GstCameraDeviceList::listDevices() {
    return QtConcurrent::run(&GstCameraDeviceList::probe);
}

} // namespace lumora
