/*
 * Wraps libmosquitto's one-time set-up and its error texts for the MQTT clients.
 */
#include "services/mosquitto_library.h"

#include <cstring>
#include <mosquitto.h>
#include <mutex>

namespace lumora {

void initMosquittoLibrary() {
    static std::once_flag once;
    // call_once makes concurrent first callers wait until the set-up has finished.
    std::call_once(once, [] { mosquitto_lib_init(); });
}

QString mosquittoErrorText(int rc, int savedErrno) {
    if (rc == MOSQ_ERR_ERRNO && savedErrno != 0)
        return QString::fromLocal8Bit(std::strerror(savedErrno));
    return QString::fromUtf8(mosquitto_strerror(rc));
}

} // namespace lumora
