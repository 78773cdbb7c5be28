/*
 * Runs three test objects in turn under one QCoreApplication and ORs their results, so the status
 * is zero only when all three pass.
 */
#include "ChannelTest.h"
#include "ClientTest.h"
#include "ProtocolTest.h"

#include <QCoreApplication>
#include <QTest>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int status = 0;
    {
        ProtocolTest t;
        status |= QTest::qExec(&t, argc, argv);
    }
    {
        ClientTest t;
        status |= QTest::qExec(&t, argc, argv);
    }
    {
        ChannelTest t;
        status |= QTest::qExec(&t, argc, argv);
    }
    return status;
}
