// How a test starts tarvelo-driven: the switches that skip its splash and,
// once its window is shown, fill in the four fields and press Start (see
// driven_main.cpp).

#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace tarvelo::test {

// Adds the switches for a test of `destination` (127.0.0.1 unless named) with
// a 1 s delay.
inline void AddDrivenStart(QProcessEnvironment& env, const QString& timeout, const QString& log,
                           const QString& destination = QStringLiteral("127.0.0.1")) {
    env.insert(QStringLiteral("TARVELO_TEST_SKIP_SPLASH"), QStringLiteral("1"));
    env.insert(QStringLiteral("TARVELO_TEST_START"),
               destination + QStringLiteral("|1|") + timeout + QLatin1Char('|') + log);
}

// This process's environment with HOME set, the offscreen platform and the
// switches above.
inline QProcessEnvironment DrivenEnvironment(const QString& home, const QString& timeout,
                                             const QString& log) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    AddDrivenStart(env, timeout, log);
    return env;
}

} // namespace tarvelo::test
