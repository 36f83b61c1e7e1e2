#pragma once

#include "core/wire/projection_packet.h"
#include "send_actions.h"

class QTcpSocket;

namespace lanternix::send {

// Plays the sender's side of the camera stream on a connected socket: sends request, answers
// the offer, trades candidates and decodes what arrives for `view.seconds`, then sends stop.
// Prints the time to the first picture and the number of pictures; returns the exit code (0
// when pictures arrived).
int runCameraView(QTcpSocket& socket, lumora::ProjectionPacketParser& parser,
                  const CameraView& view);

} // namespace lanternix::send
