#pragma once

#include <QFuture>
#include <QList>
#include <QString>

namespace lumora {

// One camera the settings screen can offer: what the user reads and what the settings keep.
struct CameraDevice {
    QString label;
    QString id;

    friend bool operator==(const CameraDevice&, const CameraDevice&) = default;
};

// Lists the machine's cameras, in the platform's order. Never fails: a platform that cannot
// list them gives an empty list. The future finishes on the caller's thread's event loop.
class CameraDeviceList {
public:
    virtual ~CameraDeviceList() = default;
    virtual QFuture<QList<CameraDevice>> listDevices() = 0;
};

// The video sources that GStreamer's device monitor reports ("Video/Source"), probed on the
// thread pool so that a slow driver never holds up the screen. The id is the device's path
// where it has one (what a capture element opens), otherwise its display name.
class GstCameraDeviceList : public CameraDeviceList {
public:
    QFuture<QList<CameraDevice>> listDevices() override;

    // The probe itself, blocking; for the thread pool and for tests.
    static QList<CameraDevice> probe();
};

} // namespace lumora
