#pragma once
// The test classes of this folder, run one after the other by main().
int runKeyAccessTests(int argc, char** argv);
int runKeyLocationTests(int argc, char** argv);
int runLibraryStartTests(int argc, char** argv);
int runOperationTests(int argc, char** argv);
int runSignCommandTests(int argc, char** argv);
int runIntegrationTests(int argc, char** argv);
int runMediaCatalogueTests(int argc, char** argv);
int runSecretsTests(int argc, char** argv);
