// The settings tests: the store and its recovery, the password cache and the settings value with
// its table, and the administrator's policies.
#include <QCoreApplication>
#include <QTest>

#include <memory>
#include <vector>

std::unique_ptr<QObject> makeStoreContractTests();
std::unique_ptr<QObject> makeStoreTests();
std::unique_ptr<QObject> makeStoreRecoveryTests();
std::unique_ptr<QObject> makeUserCacheTests();
std::unique_ptr<QObject> makeServiceSettingsTests();
std::unique_ptr<QObject> makePolicyTests();

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<std::unique_ptr<QObject>> suites;
    suites.push_back(makeStoreContractTests());
    suites.push_back(makeStoreTests());
    suites.push_back(makeStoreRecoveryTests());
    suites.push_back(makeUserCacheTests());
    suites.push_back(makeServiceSettingsTests());
    suites.push_back(makePolicyTests());
    int failed = 0;
    for (const auto& suite : suites)
        failed += QTest::qExec(suite.get(), argc, argv);
    return failed == 0 ? 0 : 1;
}
