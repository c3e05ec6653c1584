// A stand-in for albiondata-client. It takes the real client's "-i <targets> -p <target>"
// command line and, in its working folder, writes that command line to args.txt and its
// process id to pid.txt; prints a fixed set of lines (with a blank one, trailing blanks, an
// invalid UTF-8 byte and a line on the error output); posts packet.json, as the real client
// does, to every target of both lists (loopback http ones only; said only for the private
// target); sleeps for the milliseconds in sleep.txt; and ends
// with the code in exit.txt. With ignore_term.txt present it ignores a request to end. The
// text of say.txt, when there is one, goes to the error output after the fixed lines.
#include <QCoreApplication>
#include <QFile>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

#include <csignal>
#include <cstdio>

namespace {

QByteArray read_file(const char* name)
{
    QFile file(QString::fromLatin1(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

void out(FILE* stream, const char* text)
{
    std::fputs(text, stream);
    std::fflush(stream);
}

// One packet, one new connection, like the Go client.
int post(const QUrl& base, const QByteArray& body)
{
    if (base.host() != QLatin1String("127.0.0.1"))
        return -1; // never anywhere but loopback
    QTcpSocket socket;
    socket.connectToHost(base.host(), static_cast<quint16>(base.port(80)));
    if (!socket.waitForConnected(5000))
        return -1;
    QByteArray request = "POST /marketorders.ingest HTTP/1.1\r\n";
    request += "Host: " + base.host().toLatin1() + ':' + QByteArray::number(base.port(80)) + "\r\n";
    request += "User-Agent: Go-http-client/1.1\r\n";
    request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "Content-Type: application/json\r\nAccept-Encoding: gzip\r\n\r\n";
    request += body;
    socket.write(request);
    socket.waitForBytesWritten(5000);
    QByteArray reply;
    while (socket.waitForReadyRead(5000))
        reply += socket.readAll();
    reply += socket.readAll();
    const qsizetype space = reply.indexOf(' ');
    return space > 0 ? reply.mid(space + 1, 3).toInt() : -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (QFile::exists(QStringLiteral("ignore_term.txt")))
        std::signal(SIGTERM, SIG_IGN);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    {
        QFile file(QStringLiteral("args.txt"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(args.join(u'\n').toUtf8());
    }
    {
        QFile file(QStringLiteral("pid.txt"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QByteArray::number(QCoreApplication::applicationPid()));
    }

    out(stdout, "fake client up\n");
    out(stdout, "  trailing blanks   \r\n");
    out(stdout, "\n   \n");
    out(stdout, "bad \xff byte\n");
    out(stderr, "on stderr\n");
    if (const QByteArray say = read_file("say.txt"); !say.isEmpty())
        out(stderr, QByteArray(say + "\n").constData());

    const qsizetype p = args.indexOf(QStringLiteral("-p"));
    const qsizetype i = args.indexOf(QStringLiteral("-i"));
    const QByteArray packet = read_file("packet.json");
    if (i >= 0 && i + 1 < args.size() && !packet.isEmpty()) {
        for (const QString& target : args.at(i + 1).split(u',', Qt::SkipEmptyParts)) {
            const QUrl url(target);
            if (url.scheme() == QLatin1String("http"))
                post(url, packet);
        }
    }
    if (p >= 0 && p + 1 < args.size() && !packet.isEmpty()) {
        const int status = post(QUrl(args.at(p + 1)), packet);
        out(stdout, QByteArray("posted " + QByteArray::number(status) + "\n").constData());
    }

    const int sleep_ms = read_file("sleep.txt").toInt();
    if (sleep_ms > 0)
        QThread::msleep(static_cast<unsigned long>(sleep_ms));
    out(stdout, "bye");
    return read_file("exit.txt").toInt();
}
