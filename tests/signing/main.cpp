#include "TestSuites.h"

#include <QCoreApplication>

#include <cstdlib>

int main(int argc, char** argv) {
    // Dates and times in the signer's text follow the regional formats; the tests expect
    // the neutral ones.
    qputenv("LC_ALL", "C.UTF-8");
    qputenv("QUILLBOX_CODEPAGE", "WINDOWS-1251");
    QCoreApplication app(argc, argv);
    int failed = 0;
    failed += runKeyAccessTests(argc, argv);
    failed += runKeyLocationTests(argc, argv);
    failed += runLibraryStartTests(argc, argv);
    failed += runOperationTests(argc, argv);
    failed += runSignCommandTests(argc, argv);
    failed += runIntegrationTests(argc, argv);
    failed += runMediaCatalogueTests(argc, argv);
    failed += runSecretsTests(argc, argv);
    return failed ? EXIT_FAILURE : EXIT_SUCCESS;
}
