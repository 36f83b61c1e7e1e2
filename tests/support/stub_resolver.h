#pragma once

#include <QMap>
#include <QString>

namespace lanternix::test {

// While it exists, GLib's default resolver (the one GStreamer's ICE agent asks, the system's
// otherwise) knows only these names, each with one address: a stand-in for the multicast DNS
// that resolves a browser's "….local" candidates on a real network. Literal addresses resolve
// as always; any other name is not found.
class StubResolver {
public:
    explicit StubResolver(const QMap<QString, QString>& addresses);
    ~StubResolver();
    StubResolver(const StubResolver&) = delete;
    StubResolver& operator=(const StubResolver&) = delete;

    // How many lookups it answered, found or not.
    static int lookups();

private:
    void* m_previous;
};

} // namespace lanternix::test
