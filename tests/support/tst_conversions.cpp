/*
 * Checks how StrToInt and StrToFloat read texts, which ones they refuse and with what message.
 * Each _data slot fills a table whose rows hold a text, the expected value and the expected error,
 * and the slot of the same name runs one row at a time. ErrorOf turns a thrown EConvertError into
 * a string, so success and failure are compared the same way. The last test stands apart: it
 * switches the numeric locale of the whole process and has to put it back.
 */
#include "support/conversions.h"
#include "support/exception.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cfloat>
#include <clocale>
#include <cstdlib>

using tarvelo::EConvertError;
using tarvelo::StrToFloat;
using tarvelo::StrToInt;

namespace {

const QChar Dot = QLatin1Char('.');
const QChar Comma = QLatin1Char(',');

// The message of the EConvertError `call` throws, or a null string.
template <typename Call> QString ErrorOf(Call call) {
    try {
        call();
    } catch (const EConvertError& e) {
        return QString::fromStdString(e.what());
    }
    return QString();
}

} // namespace

class TestConversions : public QObject {
    Q_OBJECT

private slots:
    void strToInt_data();
    void strToInt();
    void strToFloat_data();
    void strToFloat();
    void strToFloatIgnoresCLocale();
};

// A null `error` means the text converts to `value`.
void TestConversions::strToInt_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("error");

    auto ok = [](const char* name, const QString& text, int value) {
        QTest::newRow(name) << text << value << QString();
    };
    // The message must quote the text unchanged, blanks and tabs included. The value 0 only fills
    // the column; strToInt does not look at it when an error is expected.
    auto bad = [](const char* name, const QString& text) {
        QTest::newRow(name) << text << 0
                            << QStringLiteral("'%1' is not a valid integer value").arg(text);
    };

    ok("0", "0", 0);
    ok("05", "05", 5);
    ok("-1", "-1", -1);
    ok("+3", "+3", 3);
    ok("leading blank", " 7", 7);
    ok("leading blanks and sign", "  -12", -12);
    // Hexadecimal digits follow $, x or 0x, with the x in either case, and a sign comes before the
    // prefix.
    ok("$A", "$A", 10);
    ok("x1F", "x1F", 31);
    ok("X lower digits", "Xff", 255);
    ok("0X1f", "0X1f", 31);
    ok("0x10", "0x10", 16);
    ok("-$A", "-$A", -10);
    ok("+0xff", "+0xff", 255);
    // Hexadecimal digits give the 32-bit pattern, so eight F are -1, and the minus sign in
    // -$FFFFFFFF turns that into 1. Decimal does not wrap: 2147483648 is an error.
    ok("$FFFFFFFF", "$FFFFFFFF", -1);
    ok("$80000000", "$80000000", INT32_MIN);
    ok("$7FFFFFFF", "$7FFFFFFF", INT32_MAX);
    ok("-$FFFFFFFF", "-$FFFFFFFF", 1);
    ok("hex leading zeros", "$000000000001", 1);
    ok("2147483647", "2147483647", INT32_MAX);
    // The digits alone exceed INT32_MAX by one, so the sign has to be considered before the range
    // is checked.
    ok("-2147483648", "-2147483648", INT32_MIN);
    ok("decimal leading zeros", "000000000000042", 42);

    bad("empty", "");
    bad("blank", " ");
    // Blanks are accepted in front only; StrToFloat takes them at the end as well.
    bad("trailing blank", "7 ");
    bad("inner blank", "1 2");
    bad("blank after sign", "- 1");
    bad("tab", "\t7");
    bad("sign only", "-");
    bad("two signs", "+-1");
    bad("abc", "abc");
    bad(".", ".");
    bad(".5", ".5");
    bad("1.0", "1.0");
    bad("1e2", "1e2");
    bad("9e9", "9e9");
    bad("2147483648", "2147483648");
    bad("-2147483649", "-2147483649");
    bad("20 digits", "99999999999999999999");
    bad("$ alone", "$");
    bad("0x alone", "0x");
    bad("x alone", "x");
    bad("$100000000", "$100000000");
    bad("$G", "$G");
    bad("hex digits without prefix", "1F");
    bad("sign after prefix", "$-1");
    bad("two prefixes", "0x$1");
    bad("h suffix", "0Ah");
    // Unicode classes these two as decimal digits, so a parser relying on QChar::isDigit would let
    // them through.
    bad("arabic-indic digit", QString(QChar(0x0663)));
    bad("fullwidth digit", QString(QChar(0xFF17)));
}

void TestConversions::strToInt() {
    QFETCH(QString, text);
    QFETCH(int, value);
    QFETCH(QString, error);
    if (error.isNull()) {
        int32_t got = 0;
        QCOMPARE(ErrorOf([&] { got = StrToInt(text); }), QString());
        QCOMPARE(got, value);
    } else {
        QCOMPARE(ErrorOf([&] { StrToInt(text); }), error);
    }
}

void TestConversions::strToFloat_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("error");

    auto ok = [](const char* name, const QString& text, QChar sep, double value) {
        QTest::newRow(name) << text << sep << value << QString();
    };
    auto bad = [](const char* name, const QString& text, QChar sep) {
        QTest::newRow(name) << text << sep << 0.0
                            << QStringLiteral("'%1' is not a valid floating point value").arg(text);
    };

    ok("0", "0", Dot, 0.0);
    ok("05", "05", Dot, 5.0);
    ok("-1", "-1", Dot, -1.0);
    ok("+3", "+3", Dot, 3.0);
    ok("leading blank", " 7", Dot, 7.0);
    ok("trailing blank", "7 ", Dot, 7.0);
    ok("blanks around", " 1.5 ", Dot, 1.5);
    // A separator without digits reads as zero, with or without a sign, but cannot carry an
    // exponent: .e5 is refused below.
    ok("lone separator", ".", Dot, 0.0);
    ok("lone separator with sign", "-.", Dot, 0.0);
    ok("lone separator with plus", "+.", Dot, 0.0);
    ok(".5", ".5", Dot, 0.5);
    // The comparison is exact, so the fraction cannot be summed up carelessly: 7 * 0.1 is
    // 0.7000000000000001, not 0.7.
    ok(".7", ".7", Dot, 0.7);
    ok(".9", ".9", Dot, 0.9);
    ok("trailing separator", "5.", Dot, 5.0);
    ok("-.25", "-.25", Dot, -0.25);
    ok("1e2", "1e2", Dot, 100.0);
    ok("1E2", "1E2", Dot, 100.0);
    ok("1e+2", "1e+2", Dot, 100.0);
    ok("1e-2", "1e-2", Dot, 0.01);
    ok("2.5e3", "2.5e3", Dot, 2500.0);
    ok(".5e1", ".5e1", Dot, 5.0);
    ok("9e9", "9e9", Dot, 9e9);
    ok("largest double", "1.7976931348623157e308", Dot, DBL_MAX);
    ok("long exponent", "1e000000000000000000002", Dot, 100.0);
    // The exponent does not fit in 64 bits, yet zero times any power is zero. With the digit 1 the
    // same exponent is an error.
    ok("zero with huge exponent", "0e99999999999999999999", Dot, 0.0);
    ok("underflow reads as zero", "1e-400", Dot, 0.0);
    // The value is 1e-324, less than half of the smallest double, about 4.9e-324, so it rounds to
    // zero.
    ok("underflow from fraction", "0.0001e-320", Dot, 0.0);
    ok("comma separator", "1,5", Comma, 1.5);
    ok("lone comma separator", ",", Comma, 0.0);
    ok("arabic separator", QStringLiteral("1") + QChar(0x066B) + QStringLiteral("5"), QChar(0x066B),
       1.5);

    bad("empty", "", Dot);
    bad("blanks only", "   ", Dot);
    bad("sign only", "-", Dot);
    bad("abc", "abc", Dot);
    bad("$A", "$A", Dot);
    bad("x1F", "x1F", Dot);
    bad("1e", "1e", Dot);
    bad("1e+", "1e+", Dot);
    bad("e5", "e5", Dot);
    bad("separator then exponent", ".e5", Dot);
    bad("two separators", "1.2.3", Dot);
    bad("fraction exponent", "1e2.5", Dot);
    bad("inner blank", "1 5", Dot);
    bad("tab", "\t1", Dot);
    bad("two signs", "--1", Dot);
    bad("comma with dot separator", "1,5", Dot);
    bad("dot with comma separator", "1.5", Comma);
    bad("lone dot with comma separator", ".", Comma);
    // The C function strtod accepts nan, inf and hexadecimal floats, so a conversion built on it
    // has to refuse them itself.
    bad("nan", "nan", Dot);
    bad("inf", "inf", Dot);
    bad("hexadecimal float", "0x1p3", Dot);
    bad("overflow", "1e400", Dot);
    bad("negative overflow", "-1e400", Dot);
    bad("just past the largest double", "1.7976931348623159e308", Dot);
    bad("huge exponent", "1e99999999999999999999", Dot);
    // The exponent 301 is in range by itself, but nine digits before it make about 1.2e309.
    bad("many digits then overflow", "123456789e301", Dot);
    bad("arabic-indic digit", QString(QChar(0x0663)), Dot);
}

void TestConversions::strToFloat() {
    QFETCH(QString, text);
    QFETCH(QChar, separator);
    QFETCH(double, value);
    QFETCH(QString, error);
    if (error.isNull()) {
        double got = -1.0;
        QCOMPARE(ErrorOf([&] { got = StrToFloat(text, separator); }), QString());
        // Exact: the nearest double, not merely close to it.
        QVERIFY2(got == value, qPrintable(QString::number(got, 'g', 17)));
    } else {
        QCOMPARE(ErrorOf([&] { StrToFloat(text, separator); }), error);
    }
}

// The C library's numeric locale (which a GUI application takes from the
// environment) must not change how texts are read.
void TestConversions::strToFloatIgnoresCLocale() {
    // With a null locale setlocale only reports the current name. The name is copied because later
    // calls may overwrite the returned string.
    const char* const old = std::setlocale(LC_NUMERIC, nullptr);
    const QByteArray saved = old ? QByteArray(old) : QByteArray("C");

    QTemporaryDir dir;
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        // Not installed: build it where only this process looks.
        QVERIFY(dir.isValid());
        const int rc = QProcess::execute(QStringLiteral("localedef"),
                                         {QStringLiteral("-i"), QStringLiteral("de_DE"),
                                          QStringLiteral("-f"), QStringLiteral("UTF-8"),
                                          dir.filePath(QStringLiteral("de_DE.UTF-8"))});
        if (rc != 0) {
            QSKIP("no de_DE locale and localedef cannot make one");
        }
        // The C library searches LOCPATH for locales, so it must be set before the second attempt.
        // QSKIP leaves the function, which is why the variable is removed before it.
        qputenv("LOCPATH", QFile::encodeName(dir.path()));
        if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
            qunsetenv("LOCPATH");
            QSKIP("de_DE locale unavailable");
        }
    }
    const char point = std::localeconv()->decimal_point[0];
    double dot = 0.0;
    double comma = 0.0;
    // Under a locale with a decimal comma, strtod would stop at the dot and read 1.
    const QString dotError = ErrorOf([&] { dot = StrToFloat(QStringLiteral("1.5"), Dot); });
    const QString commaError = ErrorOf([&] { comma = StrToFloat(QStringLiteral("2,5"), Comma); });

    // Restored before the comparisons: a failing QCOMPARE returns at once and would leave the
    // changed locale to whatever runs next.
    std::setlocale(LC_NUMERIC, saved.constData());
    qunsetenv("LOCPATH");

    // Confirms that the locale really had a decimal comma; without that the results below would
    // prove nothing.
    QCOMPARE(point, ',');
    QCOMPARE(dotError, QString());
    QCOMPARE(dot, 1.5);
    QCOMPARE(commaError, QString());
    QCOMPARE(comma, 2.5);
}

QTEST_GUILESS_MAIN(TestConversions)
#include "tst_conversions.moc"
