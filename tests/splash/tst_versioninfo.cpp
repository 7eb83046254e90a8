// The version data: what the build embeds, how ShowFileVersion reads it, and
// how the reader copes with damaged data.

#include "splash/splash.h"
#include "splash/versioninfo.h"
#include "splash/versionreader.h"
#include "version.h"

#include <QtTest>

#include <cstring>
#include <memory>

using namespace tarvelo;

namespace {

QByteArray ToBytes(const std::vector<uint8_t>& data) {
    return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()));
}

QByteArray Blob(const VersionNode& root) {
    return ToBytes(SerializeVersionNode(root));
}

// Stores each word low byte first, as version data does: 0x04E4 becomes E4 04.
std::vector<uint8_t> Words(std::initializer_list<uint16_t> words) {
    std::vector<uint8_t> bytes;
    for (uint16_t w : words) {
        bytes.push_back(static_cast<uint8_t>(w & 0xFF));
        bytes.push_back(static_cast<uint8_t>(w >> 8));
    }
    return bytes;
}

VersionResource Resource(const std::string& fileVersion) {
    VersionResource r;
    r.FileVersion = {1, 0, 0, 1};
    r.ProductVersion = {1, 0, 0, 1};
    r.Strings = {{"CompanyName", ""}, {"FileVersion", fileVersion}, {"ProductVersion", "1.0.0.0"}};
    return r;
}

// A tree shaped like real version data, for the tests to take apart.
VersionNode Tree(std::vector<VersionNode> strings, std::vector<uint16_t> translation,
                 const char* tableName = "040904E4") {
    std::vector<uint8_t> table;
    // A translation entry is two words, language then code page, so {0x0409, 0x04E4} makes one
    // entry of four bytes. An odd number of words makes an incomplete entry.
    for (uint16_t w : translation) {
        table.push_back(static_cast<uint8_t>(w & 0xFF));
        table.push_back(static_cast<uint8_t>(w >> 8));
    }
    VersionNode root = VersionBinaryNode("VS_VERSION_INFO", FixedFileInfo(Resource("")));
    // The order of the children matters: tests reach StringFileInfo through Children.front() and
    // VarFileInfo through Children.back().
    root.Children.push_back(VersionGroupNode("StringFileInfo", 1,
                                             {VersionGroupNode(tableName, 1, std::move(strings))}));
    root.Children.push_back(
        VersionGroupNode("VarFileInfo", 1, {VersionBinaryNode("Translation", table)}));
    return root;
}

QByteArray Standard() {
    return Blob(VersionInfoTree(Resource("1.0.0.1")));
}

// Version data whose reading fails after the size was given.
class UnreadableReader : public VersionBlobReader {
public:
    using VersionBlobReader::VersionBlobReader;
    bool Read(uint32_t, uint32_t, uint8_t*) override { return false; }
};

QString Text(const VersionValue& value) {
    QString text;
    // Testing at + 1 keeps an odd last byte from being read as half a unit. A text without a
    // terminating zero ends at Size.
    for (size_t at = 0; at + 1 < value.Size; at += 2) {
        const char16_t unit = static_cast<char16_t>(value.Data[at] | (value.Data[at + 1] << 8));
        if (unit == 0)
            break;
        text.append(QChar(unit));
    }
    return text;
}

uint32_t Dword(const VersionValue& value, size_t index) {
    uint32_t result = 0;
    std::memcpy(&result, value.Data + 4 * index, 4); // little-endian machine
    return result;
}

// Looks `path` up in a heap copy of exactly `size` bytes, so that a read past
// the end is caught by the address sanitizer.
struct ExactCopy {
    // The size must not exceed data.size(), or memcpy reads past the source. For size zero one
    // byte is allocated, but Size stays 0, so the lookup is told there is no data.
    explicit ExactCopy(const QByteArray& data, size_t size)
        : Bytes(new uint8_t[size ? size : 1]), Size(size) {
        std::memcpy(Bytes.get(), data.constData(), size);
    }
    bool Find(const char* path, VersionValue& value) const {
        return FindVersionValue(Bytes.get(), Size, path, value);
    }
    // The upper test is <= because a value may end exactly where the copy ends, and an empty one
    // may start there.
    bool Inside(const VersionValue& value) const {
        return value.Data >= Bytes.get() && value.Data + value.Size <= Bytes.get() + Size;
    }
    std::unique_ptr<uint8_t[]> Bytes;
    size_t Size;
};

// everyTruncationIsRejected picks the FileVersion string as Paths[2], so the order must stay.
const char* const Paths[] = {
    "\\",
    "\\VarFileInfo\\Translation",
    "\\StringFileInfo\\040904E4\\FileVersion",
    "\\StringFileInfo\\040904E4\\ProductVersion",
};

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// one it is named after. The first tests read the data behind OwnVersionInfo, the middle ones go
// through TSplash and its labels, and the last ones damage a good blob byte by byte.
class TestVersionInfo : public QObject {
    Q_OBJECT
private slots:
    void embeddedStrings_data();
    void embeddedStrings();
    void embeddedFixedInfoAndTranslation();
    void showFileVersion_data();
    void showFileVersion();
    void labelSizesItselfToTheVersion();
    void lookupPaths_data();
    void lookupPaths();
    void malformedData_data();
    void malformedData();
    void everyTruncationIsRejected();
    void damagedBytesStayInside();
    void oversizedNodeIsRefused();
};

void TestVersionInfo::embeddedStrings_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    const QString product = QStringLiteral("%1.%2.%3.0")
                                .arg(TARVELO_VERSION_MAJOR)
                                .arg(TARVELO_VERSION_MINOR)
                                .arg(TARVELO_VERSION_PATCH);
    QTest::newRow("FileVersion") << "FileVersion" << QStringLiteral(TARVELO_VERSION);
    QTest::newRow("ProductVersion") << "ProductVersion" << product;
    // These strings must be present but empty. embeddedStrings requires QueryValue to succeed, so
    // a missing entry fails even though its text would also be empty.
    for (const char* empty : {"CompanyName", "FileDescription", "InternalName", "LegalCopyright",
                              "LegalTrademarks", "OriginalFilename", "ProductName"})
        QTest::newRow(empty) << empty << QString();
}

void TestVersionInfo::embeddedStrings() {
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(QStringLiteral(TARVELO_VERSION), QStringLiteral("1.0.0.1"));

    VersionInfoReader& reader = OwnVersionInfo();
    uint32_t handle = 0;
    // The calls depend on each other: GetSize gives the byte count, Read fills a buffer of that
    // size, and QueryValue then searches the filled buffer.
    const uint32_t size = reader.GetSize(handle);
    QVERIFY(size > 0);
    std::vector<uint8_t> buffer(size);
    QVERIFY(reader.Read(handle, size, buffer.data()));
    VersionValue value;
    QVERIFY(reader.QueryValue(buffer.data(), size,
                              "\\StringFileInfo\\040904E4\\" + name.toStdString(), value));
    QCOMPARE(Text(value), expected);
}

void TestVersionInfo::embeddedFixedInfoAndTranslation() {
    VersionInfoReader& reader = OwnVersionInfo();
    uint32_t handle = 0;
    const uint32_t size = reader.GetSize(handle);
    std::vector<uint8_t> buffer(size);
    QVERIFY(reader.Read(handle, size, buffer.data()));

    VersionValue fixed;
    QVERIFY(reader.QueryValue(buffer.data(), size, "\\", fixed));
    QCOMPARE(fixed.Size, size_t{52});
    QCOMPARE(Dword(fixed, 0), 0xFEEF04BDu); // signature
    // A version fills two words, with two 16-bit parts in each and the earlier part in the high
    // half: 1.0 is 0x00010000 and 0.1 is 0x00000001.
    QCOMPARE(Dword(fixed, 2), 0x00010000u); // file version 1.0
    QCOMPARE(Dword(fixed, 3), 0x00000001u); // .0.1
    QCOMPARE(Dword(fixed, 4), 0x00010000u); // product version 1.0
    QCOMPARE(Dword(fixed, 5), 0x00000001u); // .0.1
    QCOMPARE(Dword(fixed, 8), 0x00000004u); // 32-bit Windows
    QCOMPARE(Dword(fixed, 9), 0x00000001u); // application

    VersionValue translation;
    QVERIFY(reader.QueryValue(buffer.data(), size, "\\VarFileInfo\\Translation", translation));
    QCOMPARE(translation.Size, size_t{4}); // one entry
    // The bytes 09 04 E4 04 read as one little-endian number have the language 0x0409 in the low
    // half and the code page 0x04E4 in the high half. The table name 040904E4 puts the language
    // first.
    QCOMPARE(Dword(translation, 0), 0x04E40409u);
}

// The rows have three outcomes. Without a usable translation the label keeps its text and the
// result is false. With a translation but no matching FileVersion the label is emptied and the
// result is still false. A FileVersion that is found, even an empty one, gives true.
void TestVersionInfo::showFileVersion_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("unreadable");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("found");

    const QString keep = QStringLiteral("XXXX");
    const VersionNode fileVersion = VersionTextNode("FileVersion", "1.0.0.1");
    const VersionNode company = VersionTextNode("CompanyName", "");

    QTest::newRow("well-formed data") << Standard() << false << "1.0.0.1" << true;
    QTest::newRow("no version data") << QByteArray() << false << keep << false;
    QTest::newRow("cannot be read") << Standard() << true << keep << false;
    QTest::newRow("no FileVersion in the table")
        << Blob(Tree({company}, {0x0409, 0x04E4})) << false << "" << false;
    QTest::newRow("empty FileVersion")
        << Blob(Tree({VersionTextNode("FileVersion", "")}, {0x0409, 0x04E4})) << false << ""
        << true;

    VersionNode noVarFileInfo = Tree({fileVersion}, {0x0409, 0x04E4});
    noVarFileInfo.Children.pop_back();
    QTest::newRow("no VarFileInfo") << Blob(noVarFileInfo) << false << keep << false;
    VersionNode noTranslation = Tree({fileVersion}, {0x0409, 0x04E4});
    noTranslation.Children.back().Children.clear();
    QTest::newRow("no Translation") << Blob(noTranslation) << false << keep << false;
    QTest::newRow("empty translation table")
        << Blob(Tree({fileVersion}, {})) << false << keep << false;
    // One word is two bytes, half of the four an entry needs, so it must count as no translation.
    QTest::newRow("half a translation entry")
        << Blob(Tree({fileVersion}, {0x0409})) << false << keep << false;

    // The table name has to be built from the entry: 0x040C and 0x04B0 lead to 040C04B0. A fixed
    // 040904E4 would miss it.
    QTest::newRow("another translation")
        << Blob(Tree({VersionTextNode("FileVersion", "3.2.1.0")}, {0x040C, 0x04B0}, "040C04B0"))
        << false << "3.2.1.0" << true;
    QTest::newRow("table of another translation")
        << Blob(Tree({fileVersion}, {0x0409, 0x04E4}, "040904B0")) << false << "" << false;

    // Two entries, each with its own table and a different text, so the label tells which one was
    // used.
    VersionNode two =
        Tree({VersionTextNode("FileVersion", "7.7")}, {0x0407, 0x04E4, 0x0409, 0x04E4}, "040704E4");
    two.Children.front().Children.push_back(
        VersionGroupNode("040904E4", 1, {VersionTextNode("FileVersion", "9.9")}));
    QTest::newRow("first translation counts") << Blob(two) << false << "7.7" << true;

    VersionNode unterminated = VersionTextNode("FileVersion", "");
    unterminated.Value = Words({'1', '.', '2'});
    // The value length of a text counts 16-bit units, not bytes: three units are six bytes.
    unterminated.ValueLength = 3;
    QTest::newRow("text without terminating zero")
        << Blob(Tree({company, unterminated}, {0x0409, 0x04E4})) << false << "1.2" << true;
    VersionNode embeddedZero = VersionTextNode("FileVersion", "");
    embeddedZero.Value = Words({'4', '.', '2', 0, 'x', 'y', 0});
    embeddedZero.ValueLength = 7;
    QTest::newRow("text ends at its zero")
        << Blob(Tree({embeddedZero}, {0x0409, 0x04E4})) << false << "4.2" << true;
    // The byte E9 has to widen to U+00E9; sign extension of a negative char would give U+FFE9.
    QTest::newRow("text beyond ASCII")
        << Blob(Tree({VersionTextNode("FileVersion", "2.0 b\xE9ta")}, {0x0409, 0x04E4})) << false
        << QStringLiteral("2.0 b\u00E9ta") << true;

    QTest::newRow("key case differs")
        << Blob(Tree({VersionTextNode("FILEVERSION", "5.5")}, {0x0409, 0x04E4}, "040904e4"))
        << false << "5.5" << true;
    QTest::newRow("cut in half") << Standard().left(Standard().size() / 2) << false << keep
                                 << false;
    // The length 32 is given explicitly because the data contains zeros, which would end a C
    // string. Read as a node, the first two bytes claim 0x5A4D = 23117 bytes.
    QTest::newRow("not version data")
        << QByteArray("MZ\x90\0\x03\0\0\0\x04\0\0\0\xFF\xFF\0\0 some other file", 32) << false
        << keep << false;
}

void TestVersionInfo::showFileVersion() {
    QFETCH(QByteArray, data);
    QFETCH(bool, unreadable);
    QFETCH(QString, label);
    QFETCH(bool, found);

    std::unique_ptr<VersionInfoReader> reader;
    if (unreadable)
        reader = std::make_unique<UnreadableReader>(data);
    else
        reader = std::make_unique<VersionBlobReader>(data);
    // The splash is given the reader by reference, so the reader is declared first and destroyed
    // after it.
    TSplash splash(nullptr, *reader, 96);
    QLabel target(QStringLiteral("XXXX"));
    QCOMPARE(splash.ShowFileVersion(&target), found);
    QCOMPARE(target.text(), label);

    // The same through the window's own display.
    splash.show();
    // For the rows that keep the text, this also requires the splash's own label to start as XXXX.
    QCOMPARE(splash.Version->text(), label);
}

// One text has 1 character, the other 20. The position must be the same for both, while the width
// grows with the text so that neither is clipped.
void TestVersionInfo::labelSizesItselfToTheVersion() {
    VersionBlobReader shortText(Blob(Tree({VersionTextNode("FileVersion", "1")}, {0x409, 0x4E4})));
    VersionBlobReader longText(
        Blob(Tree({VersionTextNode("FileVersion", "10.20.30.40 build 50")}, {0x409, 0x4E4})));
    TSplash narrow(nullptr, shortText, 96);
    TSplash wide(nullptr, longText, 96);
    narrow.show();
    wide.show();
    QCOMPARE(narrow.Version->pos(), QPoint(6, 17));
    QCOMPARE(wide.Version->pos(), QPoint(6, 17));
    QVERIFY(narrow.Version->width() >= narrow.Version->sizeHint().width());
    QVERIFY(wide.Version->width() >= wide.Version->sizeHint().width());
    QVERIFY(wide.Version->width() > narrow.Version->width());
}

// Keys match without regard to case, and empty parts from doubled or trailing separators are
// skipped. A part must match a whole key, so File does not find FileVersion. A group has no text
// of its own but is still found.
void TestVersionInfo::lookupPaths_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("text");
    QTest::newRow("string") << "\\StringFileInfo\\040904E4\\FileVersion" << true << "1.0.0.1";
    QTest::newRow("other case") << "\\stringfileinfo\\040904e4\\fileversion" << true << "1.0.0.1";
    QTest::newRow("doubled separators")
        << "\\\\StringFileInfo\\\\040904E4\\FileVersion\\" << true << "1.0.0.1";
    QTest::newRow("missing string") << "\\StringFileInfo\\040904E4\\Comments" << false << "";
    QTest::newRow("missing table") << "\\StringFileInfo\\041104E4\\FileVersion" << false << "";
    QTest::newRow("below a string") << "\\StringFileInfo\\040904E4\\FileVersion\\x" << false << "";
    QTest::newRow("key prefix only") << "\\StringFileInfo\\040904E4\\File" << false << "";
    QTest::newRow("group") << "\\StringFileInfo" << true << "";
}

void TestVersionInfo::lookupPaths() {
    QFETCH(QString, path);
    QFETCH(bool, found);
    QFETCH(QString, text);
    const QByteArray data = Standard();
    const ExactCopy copy(data, static_cast<size_t>(data.size()));
    VersionValue value;
    QCOMPARE(copy.Find(path.toLatin1().constData(), value), found);
    if (found)
        QCOMPARE(Text(value), text);
}

void TestVersionInfo::malformedData_data() {
    QTest::addColumn<QByteArray>("data");
    const QByteArray good = Standard();
    // Works on a copy of the good data and writes the low byte first. A node starts with its
    // length at offset 0, followed by its value length at offset 2.
    const auto patch16 = [&](int offset, uint16_t value) {
        QByteArray data = good;
        data[offset] = static_cast<char>(value & 0xFF);
        data[offset + 1] = static_cast<char>(value >> 8);
        return data;
    };
    // The root: header at 0, key "VS_VERSION_INFO" and padding up to 40, the
    // fixed information up to 92, then the first child ("StringFileInfo").
    QTest::newRow("shorter than a header") << good.left(4);
    // The header is three words, six bytes, so 4 is too short. With 32 bytes of key and 2 of
    // padding it makes up the 40 bytes mentioned above.
    QTest::newRow("length below the header") << patch16(0, 4);
    QTest::newRow("length beyond the data") << patch16(0, static_cast<uint16_t>(good.size() + 4));
    QTest::newRow("value beyond the node") << patch16(2, 0xFFFF);
    // A loop that moves on by the length of each child would stay on this one forever.
    QTest::newRow("child of length zero") << patch16(92, 0);
    QTest::newRow("child longer than its parent") << patch16(92, 0xFFF0);
    // Twelve bytes hold three header words and three key characters, so the key fills the node to
    // its end and only a bounds check stops the search for its zero.
    QByteArray noZero = ToBytes(Words({12, 0, 0, 'V', 'S', '_'}));
    QTest::newRow("key without its zero") << noZero;
    QTest::newRow("text value beyond the node")
        << Blob(Tree({[] {
                         VersionNode n = VersionTextNode("FileVersion", "1");
                         n.ValueLength = 200;
                         return n;
                     }()},
                     {0x0409, 0x04E4}));
}

void TestVersionInfo::malformedData() {
    QFETCH(QByteArray, data);
    const ExactCopy copy(data, static_cast<size_t>(data.size()));
    // Damage to a child need not affect the value of the root, so some paths may be found; what
    // they return must lie inside the copy.
    for (const char* path : Paths) {
        VersionValue value;
        if (copy.Find(path, value))
            QVERIFY2(copy.Inside(value), path);
    }
    VersionValue fileVersion;
    QVERIFY(!copy.Find("\\StringFileInfo\\040904E4\\FileVersion", fileVersion));

    // The label text is left unchecked: if the translation is still readable the label is emptied,
    // otherwise it keeps XXXX, and which one happens depends on the damage.
    VersionBlobReader reader(data);
    TSplash splash(nullptr, reader, 96);
    QLabel target(QStringLiteral("XXXX"));
    QVERIFY(!splash.ShowFileVersion(&target));
}

void TestVersionInfo::everyTruncationIsRejected() {
    const QByteArray data = Standard();
    // The root records the length of the whole data, so losing even the last byte must make each
    // path fail. Size 0 covers an empty buffer.
    for (int size = 0; size < data.size(); ++size) {
        const ExactCopy copy(data, static_cast<size_t>(size));
        for (const char* path : Paths) {
            VersionValue value;
            QVERIFY2(!copy.Find(path, value), qPrintable(QString::number(size)));
        }
        // A reader that hands out fewer bytes than the data claims.
        VersionBlobReader reader(data.left(size));
        TSplash splash(nullptr, reader, 96);
        QLabel target(QStringLiteral("XXXX"));
        QVERIFY(!splash.ShowFileVersion(&target));
        QCOMPARE(target.text(), QStringLiteral("XXXX"));
    }
    const ExactCopy whole(data, static_cast<size_t>(data.size()));
    VersionValue value;
    QVERIFY(whole.Find(Paths[2], value));
}

void TestVersionInfo::damagedBytesStayInside() {
    const QByteArray good = Standard();
    for (int at = 0; at < good.size(); ++at) {
        // These values make length fields very small or very large: FF in the high byte claims at
        // least 65280 bytes. A lookup may succeed or fail, as long as its value stays inside.
        for (char byte : {'\x00', '\x01', '\x7F', '\xFF'}) {
            QByteArray data = good;
            data[at] = byte;
            const ExactCopy copy(data, static_cast<size_t>(data.size()));
            for (const char* path : Paths) {
                VersionValue value;
                if (copy.Find(path, value))
                    QVERIFY2(copy.Inside(value),
                             qPrintable(QStringLiteral("%1 at %2").arg(path).arg(at)));
            }
        }
    }
}

void TestVersionInfo::oversizedNodeIsRefused() {
    // A 16-bit length cannot describe it; writing it would give wrong data.
    const VersionNode huge = VersionTextNode("Comments", std::string(40000, 'x'));
    // The 40000 characters take 80000 bytes; cut to 16 bits, the length would read 14464. The
    // count of units would still fit, so it is the length in bytes that must be checked.
    QVERIFY_THROWS_EXCEPTION(std::length_error, SerializeVersionNode(Tree({huge}, {0x409, 0x4E4})));
}

// The widgets need an application object, which QTEST_MAIN creates before running the tests.
QTEST_MAIN(TestVersionInfo)
#include "tst_versioninfo.moc"
