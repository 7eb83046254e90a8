#pragma once

#include <QString>
#include <QtTest/QTest>

// A skip that the test expects where it runs, with the reason. Elsewhere the
// same as QSKIP; under CI (CI=true), where every other skip fails the run, it
// prints the reason and ends the test function as passed. For test functions
// only: initTestCase must not go on as if nothing were missing.
#define TARVELO_EXPECTED_SKIP(why)                                                                 \
    do {                                                                                           \
        const QString tarveloSkipWhy = (why);                                                      \
        if (qEnvironmentVariable("CI") == QLatin1String("true")) {                                 \
            qInfo("expected skip: %s", qPrintable(tarveloSkipWhy));                                \
            return;                                                                                \
        }                                                                                          \
        QSKIP(qPrintable(tarveloSkipWhy));                                                         \
    } while (false)
