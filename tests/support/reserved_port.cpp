#include "reserved_port.h"

#include <QHostAddress>
#include <QTcpServer>

#ifndef Q_OS_WIN
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace korvane::test {

ReservedPort::ReservedPort()
{
#ifndef Q_OS_WIN
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0) {
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        socklen_t len = sizeof addr;
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            m_fd = fd;
            m_port = ntohs(addr.sin_port);
            return;
        }
        ::close(fd);
    }
#endif
    QTcpServer probe;
    if (probe.listen(QHostAddress::LocalHost, 0))
        m_port = probe.serverPort();
}

ReservedPort::~ReservedPort()
{
#ifndef Q_OS_WIN
    if (m_fd >= 0)
        ::close(int(m_fd));
#endif
}

} // namespace korvane::test
