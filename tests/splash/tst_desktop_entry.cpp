// The application icon, the desktop entry and the metainfo that `cmake
// --install` puts into a desktop's application menu and software centre.

#include "splash/appicon.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarvelo;

// QtTest calls the private slots in the order declared and runs iconFiles once for each row of
// iconFiles_data. The first two tests look at the icon itself; install runs the real CMake install
// step into a temporary prefix and reads back what landed there.
class TestDesktopEntry : public QObject {
    Q_OBJECT
private slots:
    void iconFiles_data();
    void iconFiles();
    void applicationIcon();
    void install();
};

// The first path is a Qt resource and the other two are files in the source tree, so a failing row
// tells which copy is broken.
void TestDesktopEntry::iconFiles_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("compiled in") << ":/tarvelo/tarvelo.png";
    QTest::newRow("PNG for the desktop") << TARVELO_SOURCE_DIR "/app/resources/tarvelo.png";
    QTest::newRow("ICO for Windows") << TARVELO_SOURCE_DIR "/app/resources/tarvelo.ico";
}

void TestDesktopEntry::iconFiles() {
    QFETCH(QString, path);
    // QImage is null both for a missing file and for a format that no installed image plugin
    // reads, so the ICO row also depends on Qt's ICO support.
    const QImage icon(path);
    QVERIFY2(!icon.isNull(), qPrintable(path));
    QCOMPARE(icon.size(), QSize(32, 32));
    // Sixteen colours at most (transparency aside), and a picture rather than
    // a blank square.
    QSet<QRgb> colours;
    // The fixed bound of 32 relies on the size check above. Only fully opaque pixels are counted,
    // so soft edges do not add to the number of colours.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            if (qAlpha(icon.pixel(x, y)) == 255)
                colours.insert(icon.pixel(x, y));
    QVERIFY2(colours.size() <= 16, qPrintable(QString::number(colours.size())));
    QVERIFY(colours.size() >= 4);
}

void TestDesktopEntry::applicationIcon() {
    const QIcon icon = ApplicationIcon();
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.pixmap(QSize(32, 32)).size(), QSize(32, 32));
}

void TestDesktopEntry::install() {
    // Blanks and shell characters in the prefix must survive into Exec.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The prefix is a directory below the temporary one, so the whole installed tree goes when dir
    // is destroyed. The arguments reach cmake as a list with no shell between, so "$HOME" arrives
    // literally.
    const QString prefix = dir.filePath(QStringLiteral("my apps $HOME;x"));
    QProcess cmake;
    // Errors and normal output share one channel, so the single readAll() below shows both when
    // the install fails.
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral(TARVELO_CMAKE_COMMAND),
                {QStringLiteral("--install"), QStringLiteral(TARVELO_BINARY_DIR),
                 QStringLiteral("--component"), QStringLiteral("window"),
                 QStringLiteral("--prefix"), prefix});
    QVERIFY(cmake.waitForFinished(60000));
    // The exit code means something only after a normal exit, hence the status is tested first.
    QVERIFY2(cmake.exitStatus() == QProcess::NormalExit && cmake.exitCode() == 0,
             cmake.readAll().constData());

    const QString icons = prefix + QStringLiteral("/share/icons/hicolor/");
    // A missing file gives a null image of size 0 by 0, so this one comparison covers both
    // presence and size.
    QCOMPARE(QImage(icons + QStringLiteral("32x32/apps/tarvelo.png")).size(), QSize(32, 32));
    QVERIFY(QFile::exists(icons + QStringLiteral("scalable/apps/tarvelo.svg")));

    const QString id = QStringLiteral("io.github.tarvelo.Tarvelo");
    const QString entryPath =
        prefix + QStringLiteral("/share/applications/") + id + QStringLiteral(".desktop");
    QFile file(entryPath);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QMap<QString, QString> entry;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QStringLiteral("[Desktop Entry]"));
    // Each line is split at its first "=", so a value may contain more of them. "Type=Application"
    // has it at 4, giving "Type" and "Application". Group headers and blank lines have none (-1)
    // and are passed over.
    for (const QString& line : lines) {
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals > 0)
            entry.insert(line.left(equals), line.mid(equals + 1));
    }
    QCOMPARE(entry.value(QStringLiteral("Type")), QStringLiteral("Application"));
    QCOMPARE(entry.value(QStringLiteral("Name")), QStringLiteral("Tarvelo"));
    QCOMPARE(entry.value(QStringLiteral("Icon")), QStringLiteral("tarvelo"));
    QCOMPARE(entry.value(QStringLiteral("Terminal")), QStringLiteral("false"));
    // TryExec holds the bare path: the quoting and escaping expected in Exec below do not apply
    // here.
    QCOMPARE(entry.value(QStringLiteral("TryExec")), prefix + QStringLiteral("/bin/tarvelo"));
    // One quoted argument; inside the quotes "$" is escaped, and the escaping
    // backslash is itself doubled in the file.
    QString quoted = prefix + QStringLiteral("/bin/tarvelo");
    // The C++ literal stands for two backslashes and a dollar sign, so "$HOME" is expected as
    // "\\$HOME". Both backslashes remain because the file is read here as raw text.
    quoted.replace(QLatin1Char('$'), QStringLiteral("\\\\$"));
    QCOMPARE(entry.value(QStringLiteral("Exec")), QLatin1Char('"') + quoted + QLatin1Char('"'));

    const QString validator =
        QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        QSKIP("desktop-file-validate is not installed (package desktop-file-utils)");
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(validator, {entryPath});
    QVERIFY(validate.waitForFinished(60000));
    const QByteArray report = validate.readAll();
    // Any output counts as a failure, so a mere warning from the validator fails the test even
    // with exit code 0.
    QVERIFY2(validate.exitCode() == 0 && report.trimmed().isEmpty(), report.constData());

    // The metainfo names the entry and passes AppStream's validator.
    const QString metainfo =
        prefix + QStringLiteral("/share/metainfo/") + id + QStringLiteral(".metainfo.xml");
    QFile metainfoFile(metainfo);
    QVERIFY(metainfoFile.open(QIODevice::ReadOnly));
    const QByteArray metainfoText = metainfoFile.readAll();
    QVERIFY(metainfoText.contains("<id>" + id.toUtf8() + "</id>"));
    // The launchable is the file name of the entry, suffix included. It is built from the same id
    // as entryPath, so renaming one without the other fails here.
    QVERIFY(metainfoText.contains("<launchable type=\"desktop-id\">" + id.toUtf8() +
                                  ".desktop</launchable>"));
    const QString appstream = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
    if (appstream.isEmpty())
        QSKIP("appstreamcli is not installed (package appstream)");
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    // With --no-net the validator does not try to reach the web addresses in the metainfo, so the
    // result does not depend on a connection.
    check.start(appstream, {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo});
    QVERIFY(check.waitForFinished(60000));
    QVERIFY2(check.exitCode() == 0, check.readAll().constData());
}

QTEST_MAIN(TestDesktopEntry)
#include "tst_desktop_entry.moc"
