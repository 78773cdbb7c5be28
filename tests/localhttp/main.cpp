#include <QCoreApplication>

int runRequestValuesTest(int argc, char** argv);
int runEndpointTest(int argc, char** argv);
int runConnectionTest(int argc, char** argv);
int runRoadTest(int argc, char** argv);
int runHostileClientTest(int argc, char** argv);
int runWebGuardTest(int argc, char** argv);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int status = 0;
    status |= runRequestValuesTest(argc, argv);
    status |= runEndpointTest(argc, argv);
    status |= runConnectionTest(argc, argv);
    status |= runHostileClientTest(argc, argv);
    status |= runWebGuardTest(argc, argv);
    status |= runRoadTest(argc, argv);
    return status;
}
