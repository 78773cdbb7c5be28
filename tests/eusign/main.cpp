/*
 * Runs the test groups one after another under one QCoreApplication, adds up their results and
 * fails when the sum is nonzero.
 */
#include "librarytest.h"

#include <QCoreApplication>

#include <cstdlib>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int failed = 0;
    failed += runKeyTests(argc, argv);
    failed += runSignatureTests(argc, argv);
    failed += runOpensslTests(argc, argv);
    failed += runTrustedTimeTests(argc, argv);
    failed += runLongTermTests(argc, argv);
    return failed ? EXIT_FAILURE : EXIT_SUCCESS;
}
