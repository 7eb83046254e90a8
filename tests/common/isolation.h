#pragma once

// The main() of a Qt Test program that runs in private namespaces, and the
// skip of its tests where the kernel refuses them.
//
//     class TestThing : public QObject { ... };
//
//     void TestThing::initTestCase() {
//         TARVELO_SKIP_UNLESS_ISOLATED();
//         ...
//     }
//
//     TARVELO_ISOLATED_TEST_MAIN(TestThing, QCoreApplication, Isolation::Network)
//     #include "tst_thing.moc"
//
// The namespaces are entered first thing in main(), while the process still
// has a single thread (see namespaces.h), and before the application object
// (QCoreApplication, QApplication, or NoApplication for a test that needs
// none) exists; programs the test starts run in them too. A refusal is kept
// as the skip's reason; under CI=true a skip fails the run (tests/CMakeLists.txt,
// tarvelo_skip_policy).

#include <string>

namespace tarvelo::test {

enum class Isolation {
    Network, // a user namespace and an empty network namespace with lo up
    Mount,   // a user namespace and a mount namespace with private mounts
};

// Enters the namespace; false when the kernel refuses it, with the reason kept
// for IsolationProblem() ("no private network namespace: ...").
bool Isolate(Isolation kind);

// Why the test cannot run here; empty when nothing stands in its way.
const std::string& IsolationProblem();
// Keeps a reason of the program's own (a further condition it checks in
// main()); the first reason kept is the one given.
void NoteIsolationProblem(const std::string& why);

// In a network namespace of the test's own: switches the kernel's own echo
// replies, IPv4 and IPv6, off (a host that has gone silent) or back on; false
// with the reason otherwise.
bool KernelEchoOff(bool off, std::string& why);

// For a main() that needs no application object.
struct NoApplication {
    NoApplication(int& /*argc*/, char** /*argv*/) {}
};

} // namespace tarvelo::test

// Skips the current test function (all of them, in initTestCase) when the
// namespaces could not be entered.
#define TARVELO_SKIP_UNLESS_ISOLATED()                                                             \
    do {                                                                                           \
        if (!::tarvelo::test::IsolationProblem().empty())                                          \
            QSKIP(::tarvelo::test::IsolationProblem().c_str());                                    \
    } while (false)

// In a test function: KernelEchoOff, and the function fails when it cannot.
#define TARVELO_ECHO_OFF(off)                                                                      \
    do {                                                                                           \
        std::string echoWhy_;                                                                      \
        QVERIFY2(::tarvelo::test::KernelEchoOff(off, echoWhy_), echoWhy_.c_str());                 \
    } while (false)

#define TARVELO_ISOLATED_TEST_MAIN(TestObject, Application, kind)                                  \
    int main(int argc, char** argv) {                                                              \
        ::tarvelo::test::Isolate(::tarvelo::test::kind);                                           \
        Application app(argc, argv);                                                               \
        TestObject test;                                                                           \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
