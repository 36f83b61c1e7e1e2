#pragma once

#include <QString>

namespace lumora {

// One camera the settings screen can offer: what the user reads and what the settings keep. The
// camera service lists them (CameraService::listDevices) with the same ids it opens.
struct CameraDevice {
    QString label;
    QString id;

    friend bool operator==(const CameraDevice&, const CameraDevice&) = default;
};

} // namespace lumora
