#pragma once

#include <QList>
#include <QString>

namespace lanternix::test {

// A camera that GStreamer's device monitor lists ("Video/Source") and that opens as a test
// pattern: the cameras of a computer that has none, for the real stack's tests.
struct FakeCamera {
    QString label;
    // What the device reports as its path: the id the settings keep.
    QString path;
    // videotestsrc's pattern, so that a test can tell the cameras apart by their picture.
    QString pattern;
    // The formats the device lists, as GStreamer caps.
    QString caps = QStringLiteral("video/x-raw");
    // What follows the pattern in the element the camera opens as ("! jpegenc" for a camera
    // that delivers JPEG alone).
    QString output = {};
};

// While it exists, GStreamer's device monitor lists these cameras first (their provider is
// registered once per process); afterwards none of them.
class FakeCameras {
public:
    explicit FakeCameras(const QList<FakeCamera>& cameras);
    ~FakeCameras();
    FakeCameras(const FakeCameras&) = delete;
    FakeCameras& operator=(const FakeCameras&) = delete;
};

} // namespace lanternix::test
