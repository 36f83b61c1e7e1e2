#pragma once

#include <QString>

namespace lumora {

// libmosquitto's process-wide set-up, done once before the first client is made. The library is
// never torn down: clients may live until the process ends.
void initMosquittoLibrary();

// A readable text for a libmosquitto result code, with the system's text when the code stands for
// errno. Read errno before anything else can change it.
QString mosquittoErrorText(int rc, int savedErrno);

} // namespace lumora
