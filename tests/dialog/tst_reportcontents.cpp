// The report-contents window: what it lists and shows is what the report job sends, byte for
// byte, and a log left out there is not sent.

#include "dialog/crashui.h"
#include "dialog/logview.h"
#include "dispatch/handler.h"
#include "dispatch/pendingstore.h"
#include "dispatch/reportpreviewfactory.h"
#include "platform/textedit.h"
#include "tests/tools/archivecheck.h"
#include "tests/tools/smtpsink.h"
#include "tests/tools/testhost.h"

#include <QAccessible>
#include <QApplication>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

namespace {

// Every name assistive technology is told below the object.
QStringList accessibleNames(QAccessibleInterface* face, int depth = 0)
{
    QStringList names;
    if (!face || depth > 4)
        return names;
    names << face->text(QAccessible::Name);
    for (int i = 0; i < face->childCount(); ++i)
        names << accessibleNames(face->child(i), depth + 1);
    return names;
}

QByteArray entryBytes(const QString& archive, const QString& entry)
{
    QProcess python;
    python.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import sys,zipfile;sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))"),
         archive, entry});
    python.waitForFinished(30000);
    return python.readAllStandardOutput();
}

} // namespace

class tst_ReportContents : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void theButton();
    void receiverShown_data();
    void receiverShown();
    void shownIsSent_data();
    void shownIsSent();
    void confirmedWhileScrubbing();
    void mailsAtAKnownLimit_data();
    void mailsAtAKnownLimit();
};

void tst_ReportContents::initTestCase()
{
    qRegisterMetaType<Message>("Message");
}

void tst_ReportContents::cleanup()
{
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_ReportContents::theButton()
{
    TestHost host;
    crashui plain(host.root.toUtf8(), QStringLiteral("HostApp"), nullptr, Qt::WindowFlags());
    crashui dialog(host.root.toUtf8(), QStringLiteral("HostApp"), nullptr, Qt::WindowFlags());
    dialog.setReportPreview(makeReportPreview(host.info));
    plain.show();
    dialog.show();
    auto* button = dialog.findChild<QPushButton*>(QStringLiteral("contentsButton"));
    QVERIFY(button && button->isVisible());
    QVERIFY(!plain.findChild<QPushButton*>(QStringLiteral("contentsButton"))->isVisibleTo(&plain)); // nothing to show
    // In the free space left of OK, where the progress bar shows while sending; nothing moved.
    const QRect ok = dialog.findChild<QPushButton*>(QStringLiteral("okButton"))->geometry();
    QVERIFY(button->geometry().right() < ok.left() && button->geometry().top() == ok.top());
    QVERIFY(dialog.findChild<QProgressBar*>(QStringLiteral("progressBar"))
                ->geometry()
                .contains(button->geometry().topLeft()));
    QList<QWidget*> before = plain.findChildren<QWidget*>();
    before.removeAll(plain.findChild<QPushButton*>(QStringLiteral("contentsButton")));
    QList<QWidget*> after = dialog.findChildren<QWidget*>();
    after.removeAll(button);
    after.erase(std::remove_if(after.begin(), after.end(), [&](QWidget* w) { return w->window() != &dialog; }),
                after.end());
    QCOMPARE(after.size(), before.size());
    for (int i = 0; i < before.size(); ++i)
        QCOMPARE(after.at(i)->geometry(), before.at(i)->geometry());
    QCOMPARE(dialog.size(), plain.size());
    QCOMPARE(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), QStringLiteral("报告内容"));
    // In the tab chain after the description, before OK.
    plain.close();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    dialog.findChild<Lumo::CTextEdit*>(QStringLiteral("textEdit"))->setFocus();
    QStringList chain;
    for (int i = 0; i < 3; ++i) {
        chain << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(chain, (QStringList{"textEdit", "contentsButton", "okButton"}));
    // Hidden while the progress bar shows.
    QMetaObject::invokeMethod(&dialog, "slot_sendMail");
    QVERIFY(!button->isVisible());
    QMetaObject::invokeMethod(&dialog, "slot_mailSended", Q_ARG(bool, true));
}

void tst_ReportContents::receiverShown_data()
{
    QTest::addColumn<QByteArray>("mailTo"); // empty: not set
    QTest::addColumn<QString>("shown");
    QTest::newRow("the mailbox by default") << QByteArray() << QStringLiteral("bug@example.com");
    QTest::newRow("CRASHUI_MAIL_TO, where the mail goes")
        << QByteArray("crashes@example.org") << QStringLiteral("crashes@example.org");
}

void tst_ReportContents::receiverShown()
{
    QFETCH(QByteArray, mailTo);
    QFETCH(QString, shown);
    ScopedEnv env = pointMailAt(25);
    if (mailTo.isEmpty())
        env.unset("CRASHUI_MAIL_TO");
    else
        env.set("CRASHUI_MAIL_TO", mailTo);
    TestHost host;
    crashui dialog(host.root.toUtf8(), QStringLiteral("HostApp"), nullptr, Qt::WindowFlags());
    dialog.setReportPreview(makeReportPreview(host.info));
    dialog.show();
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("contentsButton")), Qt::LeftButton);
    auto* window = dialog.findChild<QDialog*>(QStringLiteral("reportContents"));
    QVERIFY(window);
    const QString header = window->findChild<QLabel*>(QStringLiteral("mailHeader"))->text();
    QVERIFY2(header.section(QLatin1Char('\n'), 0, 0).endsWith(shown), qPrintable(header));
    window->close();
    dialog.close();
}

void tst_ReportContents::shownIsSent_data()
{
    QTest::addColumn<bool>("leaveOutSvc");
    QTest::addColumn<int>("logMiB"); // 0: a small log
    QTest::newRow("all logs") << false << 0;
    QTest::newRow("a log left out") << true << 0;
    QTest::newRow("log over 10 MB: its last part shown") << false << 11;
}

void tst_ReportContents::shownIsSent()
{
    QFETCH(bool, leaveOutSvc);
    QFETCH(int, logMiB);
    SmtpSink sink;
    QVERIFY2(sink.isRunning(), qPrintable(sink.error()));
    const ScopedEnv env = pointMailAt(sink.port());
    TestHost host;
    const QByteArray lines = "2026-12-09 10:00:02 user bob@example.org from 192.168.1.20\n"
                             "2026-12-09 10:00:03 GET https://bob:hunter2@api.example.com password=Sup3r\n"
                             "2026-12-09 10:00:04 崩溃 at [2001:db8::7]:443\n";
    QByteArray log = lines;
    while (log.size() < logMiB * 1024 * 1024)
        log += lines;
    writeFile(host.info.logFiles.at(0), log);

    crashui dialog(host.root.toUtf8(), QStringLiteral("HostApp"), nullptr, Qt::WindowFlags());
    dialog.setReportPreview(makeReportPreview(host.info));
    QSignalSpy confirmed(&dialog, &crashui::sig_crashInfo);
    dialog.show();
    QTest::keyClicks(dialog.findChild<Lumo::CTextEdit*>(QStringLiteral("textEdit")), QStringLiteral("it broke"));
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("contentsButton")), Qt::LeftButton);
    auto* window = dialog.findChild<QDialog*>(QStringLiteral("reportContents"));
    QVERIFY(window && window->isVisible());
    QVERIFY(!dialog.findChild<QTimer*>(QStringLiteral("countdownTimer"))->isActive());

    QCOMPARE(QAccessible::queryAccessibleInterface(window)->text(QAccessible::Name), QStringLiteral("报告内容"));
    auto* files = window->findChild<QTreeWidget*>(QStringLiteral("fileList"));
    const QStringList names = accessibleNames(QAccessible::queryAccessibleInterface(files));
    for (const char* entry : {"a_b.dmp", "app_b.log", "svc_b.log"})
        QVERIFY2(names.contains(QLatin1String(entry)), qPrintable(names.join(QLatin1Char('|'))));
    QVERIFY(
        window->findChild<QLabel*>(QStringLiteral("mailHeader"))->text().contains(QStringLiteral("bug report : a_b")));
    QVERIFY(window->findChild<QLabel*>(QStringLiteral("dumpNote"))->text().contains(QStringLiteral("a_b.dmp")));
    QCOMPARE(window->findChild<QPlainTextEdit*>(QStringLiteral("descriptionView"))->toPlainText(),
             QStringLiteral("it broke"));
    QCOMPARE(files->topLevelItem(0)->flags() & Qt::ItemIsUserCheckable, Qt::ItemFlags()); // the dump stays in
    if (leaveOutSvc)
        files->topLevelItem(2)->setCheckState(0, Qt::Unchecked);

    files->setCurrentItem(files->topLevelItem(1));
    auto* viewer = window->findChild<LogView*>(QStringLiteral("logViewer"));
    const QByteArray shown = viewer->shownBytes();
    QVERIFY(!shown.contains("bob") && !shown.contains("192.168") && !shown.contains("Sup3r") && !shown.contains("db8"));
    QCOMPARE(viewer->toPlainText().toUtf8(), shown);
    // Every replacement is marked (five in each three lines), those in sight drawn.
    if (logMiB == 0)
        QCOMPARE(viewer->markCount(), 5);
    QTRY_VERIFY(viewer->marksDrawn() > 0);
    QCOMPARE(viewer->shownFrom() > 0, logMiB > 10);
    QCOMPARE(window->findChild<QLabel*>(QStringLiteral("viewerNote"))->text().contains(QStringLiteral("10 MB")),
             logMiB > 10);

    QTest::keyClick(window, Qt::Key_Escape);
    QVERIFY(!window->isVisible());
    QVERIFY(dialog.isVisible());
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("okButton")), Qt::LeftButton);
    QCOMPARE(confirmed.count(), 1);
    const Message msg = confirmed.first().first().value<Message>();
    Handler handler;
    QVERIFY(handler.doMail(msg, host.info));

    QTemporaryDir out;
    const QString attachment = out.filePath(QStringLiteral("a_b.rar"));
    const QJsonObject mail = SmtpSink::parse(sink.mails().first(), attachment);
    const ArchiveCheck check = ArchiveCheck::of(attachment);
    QVERIFY(check.readable);
    const QStringList sent =
        leaveOutSvc ? QStringList{"a_b.dmp", "app_b.log"} : QStringList{"a_b.dmp", "app_b.log", "svc_b.log"};
    QCOMPARE(check.names(), sent);
    // What was shown is what was sent, byte for byte (the end of it, for a log over 10 MB).
    const QByteArray entry = entryBytes(attachment, QStringLiteral("app_b.log"));
    QCOMPARE(entry.size() - viewer->shownFrom(), qint64(shown.size()));
    QVERIFY(entry.endsWith(shown));
    const QString text = mail.value("parts").toArray().at(0).toObject().value("text").toString();
    QVERIFY2(text.contains(QStringLiteral("app_b.log: ")), qPrintable(text));
    QCOMPARE(text.contains(QStringLiteral("Left out by the user: svc_b.log.")), leaveOutSvc);
    dialog.close();
}

// OK at once, before the logs are scrubbed for the window: that scrubbing stops, the report job
// scrubs the logs itself, nothing private is sent and nothing waits.
void tst_ReportContents::confirmedWhileScrubbing()
{
    SmtpSink sink;
    QVERIFY2(sink.isRunning(), qPrintable(sink.error()));
    const ScopedEnv env = pointMailAt(sink.port());
    TestHost host;
    writeFile(host.info.logFiles.at(0), QByteArray("peer 192.168.1.20 password=Sup3r\n").repeated(400000));
    crashui dialog(host.root.toUtf8(), QStringLiteral("HostApp"), nullptr, Qt::WindowFlags());
    QSignalSpy confirmed(&dialog, &crashui::sig_crashInfo);
    dialog.setReportPreview(makeReportPreview(host.info));
    QMetaObject::invokeMethod(&dialog, "slot_confirmClicked");
    QCOMPARE(confirmed.count(), 1);
    Handler handler;
    QVERIFY(handler.doMail(confirmed.first().first().value<Message>(), host.info));
    QTemporaryDir out;
    const QString attachment = out.filePath(QStringLiteral("a_b.rar"));
    SmtpSink::parse(sink.mails().first(), attachment);
    const QByteArray entry = entryBytes(attachment, QStringLiteral("app_b.log"));
    QCOMPARE(entry, QByteArray("peer <ip> password=<secret>\n").repeated(400000));
}

void tst_ReportContents::mailsAtAKnownLimit_data()
{
    QTest::addColumn<qint64>("limit"); // learnt by an earlier report of this host; 0: none
    QTest::addColumn<QString>("says");
    QTest::newRow("no limit known") << qint64(0) << QString();
    QTest::newRow("a 100 KiB limit: 4 mails") << qint64(100 * 1024) << QStringLiteral("最多需要 4 封邮件");
    QTest::newRow("a 10 KiB limit: over the parts allowed") << qint64(10 * 1024) << QStringLiteral("内存映像留在本机");
}

void tst_ReportContents::mailsAtAKnownLimit()
{
    QFETCH(qint64, limit);
    QFETCH(QString, says);
    TestHost host; // a 256 KiB dump
    if (limit > 0) {
        PendingStore store(host.info.dumpDir);
        TestHost earlier;
        const std::unique_ptr<PendingReport> report =
            store.create(earlier.info, QString(), QStringLiteral("bug@example.com"));
        QVERIFY(report);
        report->update().sizeLimit = limit;
        QVERIFY(report->save());
    }
    crashui dialog(host.root.toUtf8(), QStringLiteral("HostApp"), nullptr, Qt::WindowFlags());
    dialog.setReportPreview(makeReportPreview(host.info));
    dialog.show();
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("contentsButton")), Qt::LeftButton);
    const QString total = dialog.findChild<QLabel*>(QStringLiteral("totalSize"))->text();
    QVERIFY2(says.isEmpty() ? !total.contains(QStringLiteral("邮件")) : total.contains(says), qPrintable(total));
    dialog.close();
}

QTEST_MAIN(tst_ReportContents)
#include "tst_reportcontents.moc"
