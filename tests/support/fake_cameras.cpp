/*
 * Makes GStreamer list invented cameras by registering a device provider whose probe turns a
 * process-wide list into devices. A FakeCameras object fills that list and its destructor empties
 * it, while the provider itself stays registered. Each probed device keeps its own copy of a
 * launch description, which createElement parses into a bin when the camera is opened, so a device
 * already handed out still opens after the list is cleared. The constructor, the destructor and
 * probe take the same mutex around the list.
 */
#include "support/fake_cameras.h"

#include <gst/gst.h>
#include <mutex>

namespace {

std::mutex g_mutex;
QList<lanternix::test::FakeCamera> g_cameras;

struct FakeCameraDevice {
    GstDevice parent;
    // The element's description.
    gchar* pipeline;
};
struct FakeCameraDeviceClass {
    GstDeviceClass parent_class;
};

G_DEFINE_TYPE(FakeCameraDevice, fake_camera_device, GST_TYPE_DEVICE)

GstElement* createElement(GstDevice* device, const gchar* name) {
    const auto* self = reinterpret_cast<FakeCameraDevice*>(device);
    // TRUE exposes the description's unlinked pads as ghost pads of the bin, so that it links like
    // a single source element.
    GstElement* bin = gst_parse_bin_from_description(self->pipeline, TRUE, nullptr);
    if (bin && name)
        gst_object_set_name(GST_OBJECT(bin), name);
    return bin;
}

void finalizeDevice(GObject* object) {
    g_free(reinterpret_cast<FakeCameraDevice*>(object)->pipeline);
    // The parent class frees what GstDevice itself holds, so this call has to come last.
    G_OBJECT_CLASS(fake_camera_device_parent_class)->finalize(object);
}

void fake_camera_device_class_init(FakeCameraDeviceClass* klass) {
    GST_DEVICE_CLASS(klass)->create_element = &createElement;
    G_OBJECT_CLASS(klass)->finalize = &finalizeDevice;
}

void fake_camera_device_init(FakeCameraDevice* self) {
    self->pipeline = nullptr;
}

struct FakeCameraProvider {
    GstDeviceProvider parent;
};
struct FakeCameraProviderClass {
    GstDeviceProviderClass parent_class;
};

G_DEFINE_TYPE(FakeCameraProvider, fake_camera_provider, GST_TYPE_DEVICE_PROVIDER)

GList* probe(GstDeviceProvider*) {
    std::lock_guard lock(g_mutex);
    GList* devices = nullptr;
    for (const lanternix::test::FakeCamera& camera : g_cameras) {
        GstCaps* caps = gst_caps_from_string(camera.caps.toUtf8().constData());
        GstStructure* properties = gst_structure_new("fake-camera", "device.path", G_TYPE_STRING,
                                                     camera.path.toUtf8().constData(), nullptr);
        // Setting the properties leaves caps and properties owned by this function, which is why
        // both are released below.
        auto* device = static_cast<FakeCameraDevice*>(g_object_new(
            fake_camera_device_get_type(), "display-name", camera.label.toUtf8().constData(),
            "device-class", "Video/Source", "caps", caps, "properties", properties, nullptr));
        // Pattern "ball" with output "! jpegenc" gives "videotestsrc is-live=true pattern=ball !
        // jpegenc"; an empty output leaves the bare source.
        device->pipeline = g_strdup(QStringLiteral("videotestsrc is-live=true pattern=%1 %2")
                                        .arg(camera.pattern, camera.output)
                                        .toUtf8()
                                        .constData());
        gst_caps_unref(caps);
        gst_structure_free(properties);
        devices = g_list_append(devices, device);
    }
    return devices;
}

void fake_camera_provider_class_init(FakeCameraProviderClass* klass) {
    GstDeviceProviderClass* provider = GST_DEVICE_PROVIDER_CLASS(klass);
    provider->probe = &probe;
    gst_device_provider_class_set_static_metadata(provider, "Fake cameras", "Video/Source",
                                                  "Test patterns listed as cameras", "lanternix");
}

void fake_camera_provider_init(FakeCameraProvider*) {}

} // namespace

namespace lanternix::test {

FakeCameras::FakeCameras(const QList<FakeCamera>& cameras) {
    // A static local is initialised once per process, so later objects skip the registration and
    // just replace the list. gst_init has to run before the provider can be registered.
    static const bool registered = [] {
        gst_init(nullptr, nullptr);
        return gst_device_provider_register(nullptr, "lanternixfakecameras", GST_RANK_PRIMARY + 1,
                                            fake_camera_provider_get_type()) != FALSE;
    }();
    Q_UNUSED(registered);
    std::lock_guard lock(g_mutex);
    // Replaces the list instead of adding to it, so two objects alive together do not combine
    // their cameras.
    g_cameras = cameras;
}

FakeCameras::~FakeCameras() {
    std::lock_guard lock(g_mutex);
    g_cameras.clear();
}

} // namespace lanternix::test
