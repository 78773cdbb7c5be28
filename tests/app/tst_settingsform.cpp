// The settings and users controllers on real controls and the real store.
#include <QApplication>
#include <QTest>

#include <memory>
#include <vector>

// The suites come from factory functions and run one after another under a single QApplication.
std::unique_ptr<QObject> makeSettingsControllerTests();
std::unique_ptr<QObject> makeSettingsEditingTests();
std::unique_ptr<QObject> makeUsersTests();

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::vector<std::unique_ptr<QObject>> suites;
    suites.push_back(makeSettingsControllerTests());
    suites.push_back(makeSettingsEditingTests());
    suites.push_back(makeUsersTests());
    int failed = 0;
    for (const auto& suite : suites)
        failed += QTest::qExec(suite.get(), argc, argv);
    // A process status keeps only its low eight bits on Unix, where 256 failures would read as
    // success.
    return failed == 0 ? 0 : 1;
}
