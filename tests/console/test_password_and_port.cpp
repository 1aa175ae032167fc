#include <QFileInfo>
#include <QLoggingCategory>
#include <QTest>
#include <QUdpSocket>

#include "console/Startup.h"
#include "console/TForm1.h"
#include "record_store/ConnectDatabase.h"
#include "record_store/Engine.h"
#include "support/Fixtures.h"

// A server's password is never shown (boxes, 关于, the status strip, the debug log) and its
// settings file is its owner's alone; one console per computer.
namespace {

const QString kSecret = QStringLiteral("s3cret-pw");

QStringList g_log;
void Keep(QtMsgType, const QMessageLogContext&, const QString& text) { g_log << text; }

// The debug log of the store, kept while the scope lasts.
struct DebugLog {
    DebugLog() : previous(qInstallMessageHandler(Keep)) {
        g_log.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("cafe.db.debug=true"));
    }
    ~DebugLog() {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previous);
    }
    QtMessageHandler previous;
};

}  // namespace

class PasswordAndPortTest : public QObject {
    Q_OBJECT

  private slots:
    void passwordsAreMasked_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("uri") << "postgresql://cafe:s3cret-pw@192.168.0.2:5432/cafe"
                             << "postgresql://cafe:***@192.168.0.2:5432/cafe";
        QTest::newRow("short scheme, encoded")
            << "postgres://desk:p%40ss/x@server/cafe?sslmode=require"
            << "postgres://desk:***@server/cafe?sslmode=require";
        QTest::newRow("no password") << "postgresql://cafe@host/db" << "postgresql://cafe@host/db";
        QTest::newRow("in the query") << "postgresql://cafe@h/db?password=s3cret-pw&sslmode=require"
                                      << "postgresql://cafe@h/db?password=***&sslmode=require";
        QTest::newRow("key=value") << "host=192.168.0.2 dbname=cafe user=cafe password=s3cret-pw"
                                   << "host=192.168.0.2 dbname=cafe user=cafe password=***";
        QTest::newRow("quoted, any case") << "dbname=cafe PASSWORD = 'se cret\\'pw' user=x"
                                          << "dbname=cafe PASSWORD = *** user=x";
        QTest::newRow("quoted in a message")
            << "无法连接数据库服务器“postgresql://u:s3cret-pw@h/db”：timeout"
            << "无法连接数据库服务器“postgresql://u:***@h/db”：timeout";
        QTest::newRow("a file") << "/srv/cafe/count.db" << "/srv/cafe/count.db";
    }
    void passwordsAreMasked() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(MaskedConnectionText(text), shown);
    }

    void aConnectionThatFailsNeverShowsItsPassword_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("nobody listens") << "postgresql://cafe:s3cret-pw@127.0.0.1:1/cafe";
        QTest::newRow("a port out of range") << "postgresql://cafe:s3cret-pw@127.0.0.1:99999/cafe";
        QTest::newRow("key=value") << "host=127.0.0.1 port=1 dbname=cafe password=s3cret-pw";
    }
    void aConnectionThatFailsNeverShowsItsPassword() {
        QFETCH(QString, text);
        Env env;
        const DebugLog log;
        {  // given on the command line: the box that ends the program
            Desk desk(*env.module, env.seams(text));
            TForm1 form(desk);
            QVERIFY(form.NoDatabase());
        }
        // Named in the setting: the box before the console falls back to count.db.
        QVERIFY(env.settings->writeDatapath(text));
        ConnectDatabase(*env.module, *env.settings, env.prompts, env.chooser);
        const QStringList boxes = env.prompts.take();
        QCOMPARE(boxes.size(), 2);
        for (const QString& box : boxes) QVERIFY2(!box.contains(kSecret), qPrintable(box));
        QVERIFY(!g_log.isEmpty());  // the log was on
        for (const QString& line : g_log) QVERIFY2(!line.contains(kSecret), qPrintable(line));
    }

    void theSettingsFileIsItsOwnersAlone() {
#ifdef Q_OS_WIN
        QSKIP("the registry keeps its own rights");
#endif
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Qinglan/cafe-console.conf"));
        const auto othersMayRead = [&] {
            return bool(QFile::permissions(file) &
                        (QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                         QFileDevice::ReadOther | QFileDevice::WriteOther));
        };
        auto settings = QSettingsStore::forFile(file);
        QVERIFY(settings->writeDatapath(QStringLiteral("postgresql://cafe:s3cret-pw@h/cafe")));
        QVERIFY(!othersMayRead());
        QVERIFY(QFile::permissions(file) & QFileDevice::ReadOwner);
        QVERIFY(QFile::permissions(file) & QFileDevice::WriteOwner);
        // Opened up by someone: the next write of any value closes it again.
        QVERIFY(QFile::setPermissions(file, QFile::permissions(file) | QFileDevice::ReadGroup |
                                                QFileDevice::ReadOther));
        QVERIFY(othersMayRead());
        settings->setValue(QStringLiteral("journalHead/x"), QStringLiteral("1 ab"));
        QVERIFY(!othersMayRead());
        QVERIFY(QFile::setPermissions(file, QFile::permissions(file) | QFileDevice::ReadOther));
        QVERIFY(settings->writeDatapath(QStringLiteral("count.db")));
        QVERIFY(!othersMayRead());
        QCOMPARE(settings->readDatapath(), QStringLiteral("count.db"));
    }

    void aSecondConsoleOnTheSameComputerIsRefused() {
        Env env;
        QCOMPARE(SecondConsoleProblem(*env.desk->NMUDP1), QString());  // the first one
        QUdpSocket taken;
        QVERIFY(taken.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
        Desk second(*env.module, DeskSeams{.prompts = &env.prompts,
                                           .clock = &env.clock,
                                           .settings = env.settings.get(),
                                           .chooser = &env.chooser,
                                           .resolver = &env.resolver,
                                           .remotePort = env.client.port(),
                                           .localPort = taken.localPort()});
        const QString problem = SecondConsoleProblem(*second.NMUDP1);
        QVERIFY(problem.contains(QString::number(taken.localPort())));
        QVERIFY(problem.contains(QStringLiteral("只能运行一个")));
        taken.close();
        Desk later(*env.module, DeskSeams{.prompts = &env.prompts,
                                          .clock = &env.clock,
                                          .settings = env.settings.get(),
                                          .chooser = &env.chooser,
                                          .resolver = &env.resolver,
                                          .remotePort = env.client.port(),
                                          .localPort = second.NMUDP1->LocalPort()});
        QCOMPARE(SecondConsoleProblem(*later.NMUDP1), QString());  // once the first has gone
    }
};

int runPasswordAndPortTest(int argc, char** argv) {
    PasswordAndPortTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_password_and_port.moc"
