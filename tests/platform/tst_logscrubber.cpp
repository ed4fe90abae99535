// The log scrubber: each kind of private item, where it sits in a line, what must stay, and both
// encodings a log of this program's users is written in.

#include "platform/logscrubber.h"

#include "tests/tools/testhost.h"

#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

LogScrubber aliceScrubber()
{
    ScrubIdentity identity;
    identity.home = "/home/alice";
    identity.addName("alice", false);
    identity.addName("Alice Example", false);
    identity.addName("张伟", false); // also looked for in GB18030
    identity.addName("alice-laptop", true);
    identity.addName("pc", true); // too short to look for: it would hit ordinary words
    return LogScrubber(identity);
}

QByteArray gb(const QString& text)
{
    return QTextCodec::codecForName("GB18030")->fromUnicode(text);
}

QByteArray scrubbed(const QByteArray& line, std::size_t* count = nullptr,
                    std::vector<LogScrubber::Span>* spans = nullptr)
{
    static const LogScrubber scrubber = aliceScrubber();
    std::string out;
    const std::size_t n = scrubber.scrubLine(line.constData(), static_cast<std::size_t>(line.size()), out, spans);
    if (count)
        *count = n;
    return QByteArray::fromStdString(out);
}

} // namespace

class tst_LogScrubber : public QObject {
    Q_OBJECT
private slots:
    void lines_data();
    void lines();
    void wholeFiles_data();
    void wholeFiles();
    void inParallel_data();
    void inParallel();
};

void tst_LogScrubber::lines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("replacements");

    QTest::newRow("home at line start") << QByteArray("/home/alice/.config/app.ini opened\n")
                                        << QByteArray("~/.config/app.ini opened\n") << 1;
    QTest::newRow("home at line end") << QByteArray("cwd=/home/alice") << QByteArray("cwd=~") << 1;
    QTest::newRow("another home") << QByteArray("/home/alicex/a /srv/home/alice2")
                                  << QByteArray("/home/alicex/a /srv/home/alice2") << 0;
    QTest::newRow("login, any case") << QByteArray("session of alice (Alice) opened\n")
                                     << QByteArray("session of <user> (<user>) opened\n") << 2;
    QTest::newRow("login inside words") << QByteArray("malice alice_x alice2") << QByteArray("malice alice_x alice2")
                                        << 0;
    QTest::newRow("real name") << QByteArray("by Alice Example.") << QByteArray("by <user>.") << 1;
    QTest::newRow("real name, UTF-8 Chinese")
        << QString("用户张伟登录").toUtf8() << QString("用户<user>登录").toUtf8() << 1;
    QTest::newRow("real name, GB18030") << gb("用户张伟登录\r\n") << gb("用户<user>登录\r\n") << 1;
    QTest::newRow("host name") << QByteArray("alice-laptop kernel: x") << QByteArray("<host> kernel: x") << 1;
    QTest::newRow("short host name left") << QByteArray("pc load letter") << QByteArray("pc load letter") << 0;
    QTest::newRow("e-mail at start and end") << QByteArray("bob.smith+x@mail.example.co.uk wrote to alice@example.org")
                                             << QByteArray("<email> wrote to <email>") << 2;
    QTest::newRow("e-mail, GB18030 around") << gb("发给 bob@example.com 了") << gb("发给 <email> 了") << 1;
    // A GB18030 character whose second byte is a letter must not be read as the start of a word.
    QTest::newRow("GB18030 trail byte 'a'") << QByteArray("\x81"
                                                          "alice \x81"
                                                          "a@example.com")
                                            << QByteArray("\x81"
                                                          "alice \x81"
                                                          "a@example.com")
                                            << 0;
    QTest::newRow("systemd unit instance stays")
        << QByteArray("getty@tty1.service started") << QByteArray("getty@tty1.service started") << 0;
    QTest::newRow("IPv4") << QByteArray("peer 192.168.1.20:8080 and 10.0.0.1.")
                          << QByteArray("peer <ip>:8080 and <ip>.") << 2;
    QTest::newRow("IPv4 loopback stays") << QByteArray("listen 127.0.0.1:80 0.0.0.0")
                                         << QByteArray("listen 127.0.0.1:80 0.0.0.0") << 0;
    QTest::newRow("versions stay") << QByteArray("libfoo 1.2.3.4-1 2.36.1.2+dfsg 1.2.3.4.5")
                                   << QByteArray("libfoo 1.2.3.4-1 2.36.1.2+dfsg 1.2.3.4.5") << 0;
    QTest::newRow("IPv6") << QByteArray("[2001:db8::1]:443 fe80::1ff:fe23:4567:890a%eth0 2001:0db8:0:0:0:ff00:42:8329")
                          << QByteArray("[<ip>]:443 <ip>%eth0 <ip>") << 3;
    QTest::newRow("IPv6 loopback and code stay")
        << QByteArray("::1 ::ffff:127.0.0.1 Abc::Def std::string 12:34:56 aa:bb:cc:dd:ee:ff")
        << QByteArray("::1 ::ffff:127.0.0.1 Abc::Def std::string 12:34:56 aa:bb:cc:dd:ee:ff") << 0;
    QTest::newRow("IPv4 in IPv6") << QByteArray("::ffff:192.0.2.1") << QByteArray("<ip>") << 1;
    QTest::newRow("URL credentials") << QByteArray("GET https://bob:hunter2@example.com/x ssh://git@host/r")
                                     << QByteArray("GET https://<user>:<secret>@example.com/x ssh://<user>@host/r")
                                     << 2;
    QTest::newRow("key=value, compound keys")
        << QByteArray("password=hunter2 db_passwd=x1 PWD=abc clientSecret=q&access_key=K9")
        << QByteArray("password=<secret> db_passwd=<secret> PWD=<secret> clientSecret=<secret>&access_key=<secret>")
        << 5;
    QTest::newRow("key: value") << QByteArray("Token: abc123, apikey : zz9; secret:'two words'")
                                << QByteArray("Token: <secret>, apikey : <secret>; secret:'<secret>'") << 3;
    QTest::newRow("JSON") << QByteArray("{\"api_key\": \"ZX\\\"CV\", \"user\": \"bob\", \"TOKEN\":\"t\"}")
                          << QByteArray("{\"api_key\": \"<secret>\", \"user\": \"bob\", \"TOKEN\":\"<secret>\"}") << 2;
    QTest::newRow("keys that are not secrets")
        << QByteArray("tokens=5 max_tokens: 3 password_hash=x pwd= status=ok")
        << QByteArray("tokens=5 max_tokens: 3 password_hash=x pwd= status=ok") << 0;
    QTest::newRow("Authorization header")
        << QByteArray("Authorization: Basic dXNlcjpwYXNz \r\n") << QByteArray("Authorization: <secret> \r\n") << 1;
    QTest::newRow("Bearer") << QByteArray("curl -H 'Bearer eyJhbGciOiJIUzI1NiJ9.e30.x' the bearer of bad news")
                            << QByteArray("curl -H 'Bearer <secret>' the bearer of bad news") << 1;
    QTest::newRow("overlap: secret holds an address")
        << QByteArray("password=alice@example.com") << QByteArray("password=<secret>") << 1;
    QTest::newRow("overlap: name in an address")
        << QByteArray("to alice@alice-laptop.example.com") << QByteArray("to <email>") << 1;
    QTest::newRow("overlap: name in URL credentials")
        << QByteArray("ftp://alice:pw@alice-laptop/") << QByteArray("ftp://<user>:<secret>@<host>/") << 2;
    QTest::newRow("clean line") << QByteArray("2026-12-09 12:00:00 status=ok took 12 ms\n")
                                << QByteArray("2026-12-09 12:00:00 status=ok took 12 ms\n") << 0;
}

void tst_LogScrubber::lines()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, expected);
    QFETCH(int, replacements);
    std::size_t count = 0;
    std::vector<LogScrubber::Span> spans;
    const QByteArray out = scrubbed(line, &count, &spans);
    QCOMPARE(out, expected);
    QCOMPARE(int(count), replacements);
    // Each marked span is a replacement text.
    QCOMPARE(int(spans.size()), replacements);
    for (const LogScrubber::Span& span : spans) {
        const QByteArray marked = out.mid(int(span.offset), int(span.length));
        QVERIFY2(marked == "~" || (marked.startsWith('<') && marked.endsWith('>')), marked.constData());
    }
    // Scrubbing what was scrubbed changes nothing.
    QCOMPARE(scrubbed(out, &count), out);
    QCOMPARE(int(count), 0);
}

void tst_LogScrubber::wholeFiles_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("text");

    const QByteArray line = "GET /x from 192.168.1.2 by alice\n";
    const QByteArray clean = "GET /x from <ip> by <user>\n";
    QTest::newRow("many lines, across blocks") << line.repeated(20000) << clean.repeated(20000) << true;
    QTest::newRow("last line without end") << line + "alice" << clean + "<user>" << true;
    const QByteArray longLine = QByteArray(300 * 1024, 'x') + " alice\n";
    QTest::newRow("line longer than a block") << longLine << QByteArray(300 * 1024, 'x') + " <user>\n" << true;
    QTest::newRow("line longer than the line bound")
        << QByteArray("alice ").repeated(400000) << QByteArray("<user> ").repeated(400000) << true;
    const QByteArray binary = QByteArray("MDMP\0\0alice 192.168.1.2\n", 24) + randomBytes(70000);
    QTest::newRow("not text: as it is") << binary << binary << false;
    QTest::newRow("empty") << QByteArray() << QByteArray() << true;
}

void tst_LogScrubber::wholeFiles()
{
    QFETCH(QByteArray, log);
    QFETCH(QByteArray, expected);
    QFETCH(bool, text);
    QTemporaryDir dir;
    const QString in = writeFile(dir.filePath("in.log"), log);
    const int inFd = ::open(QFile::encodeName(in).constData(), O_RDONLY);
    const int outFd = ::open(QFile::encodeName(dir.filePath("out.log")).constData(), O_WRONLY | O_CREAT, 0600);
    QVERIFY(inFd >= 0 && outFd >= 0);
    const LogScrubber::Result result = aliceScrubber().scrubFile(inFd, static_cast<std::uint64_t>(log.size()), outFd);
    ::close(inFd);
    ::close(outFd);
    QVERIFY(result.ok);
    QCOMPARE(result.text, text);
    QCOMPARE(result.bytesIn, std::uint64_t(log.size()));
    QCOMPARE(result.bytesOut, std::uint64_t(expected.size()));
    QVERIFY(readFile(dir.filePath("out.log")) == expected);
}

void tst_LogScrubber::inParallel_data()
{
    QTest::addColumn<QByteArray>("log");
    const QByteArray lines =
        QByteArray("GET /x from 192.168.1.2 by alice token=abc\n") + "2026-12-09 nothing here at all\n";
    QTest::newRow("9 MB of lines") << lines.repeated(9 * 1024 * 1024 / lines.size());
    // Lines longer than a block where the pieces would be cut.
    const QByteArray longLine = QByteArray(300 * 1024, 'y') + " alice\n";
    QTest::newRow("long lines at the cuts") << (lines.repeated(50000) + longLine).repeated(3);
    QTest::newRow("not text") << QByteArray("\0", 1) + lines.repeated(250000);
}

// Packing scrubs on several threads: the bytes must be those of one pass.
void tst_LogScrubber::inParallel()
{
    QFETCH(QByteArray, log);
    QTemporaryDir dir;
    const QString in = writeFile(dir.filePath("in.log"), log);
    const LogScrubber scrubber = aliceScrubber();
    QByteArray outputs[2];
    LogScrubber::Result results[2];
    for (int k = 0; k < 2; ++k) {
        const QString out = dir.filePath(QString::number(k));
        const int inFd = ::open(QFile::encodeName(in).constData(), O_RDONLY);
        const int outFd = ::open(QFile::encodeName(out).constData(), O_WRONLY | O_CREAT, 0600);
        QVERIFY(inFd >= 0 && outFd >= 0);
        const auto size = static_cast<std::uint64_t>(log.size());
        results[k] =
            k == 0 ? scrubber.scrubFile(inFd, size, outFd) : scrubber.scrubFileInParallel(inFd, size, outFd, 3);
        ::close(inFd);
        ::close(outFd);
        outputs[k] = readFile(out);
    }
    QVERIFY(results[1].ok);
    QCOMPARE(results[1].replacements, results[0].replacements);
    QCOMPARE(results[1].bytesOut, std::uint64_t(outputs[0].size()));
    QVERIFY(outputs[1] == outputs[0]);
}

QTEST_GUILESS_MAIN(tst_LogScrubber)
#include "tst_logscrubber.moc"
