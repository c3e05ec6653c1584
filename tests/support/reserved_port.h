#pragma once

#include <QtGlobal>

namespace korvane::test {

// A loopback port that nothing else on the machine can take while this object lives, for code
// under test that binds a port it is told: a socket bound to port 0 (and never listening)
// holds it, and the code binds the same port beside it with SO_REUSEADDR, which Linux allows
// while the holder does not listen. A listener on the port (a test's "busy port") still makes
// the code's bind fail. Windows has no such sharing: there the port is found free and the
// holder let go at once, as before.
class ReservedPort final {
    Q_DISABLE_COPY_MOVE(ReservedPort)
public:
    ReservedPort();
    ~ReservedPort();

    quint16 port() const { return m_port; }

private:
    qintptr m_fd = -1;
    quint16 m_port = 0;
};

} // namespace korvane::test
