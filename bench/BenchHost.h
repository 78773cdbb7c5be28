#pragma once
// The tests' host as the benchmarks use it: journal lines and message lines go nowhere, so
// that the figures show the road alone; an error report is printed.
#include "Journal.h"
#include "TestHost.h"

#include <cstdio>

namespace quill::bench {

class QuietJournal : public Journal {
public:
    void writeJournal(const QString&) override {}
    void bareJournal(const QString&) override {}
    bool verbose() const override { return false; }
};

class BenchHost : public TestHost {
public:
    BenchHost() : TestHost(quiet_) {}
    void setMessageLine(const QString&, bool) override {}
    void returnErrorMessageToServer(const QString& text, quint32) override {
        std::fprintf(stderr, "error report: %s\n", qPrintable(text));
    }

private:
    QuietJournal quiet_;
};

} // namespace quill::bench
