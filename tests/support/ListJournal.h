#pragma once
// A journal that keeps every line, time-stamped or bare, in one list, for tests and fuzz
// targets that look at what was journalled. Single-threaded use only.
#include "Journal.h"

#include <QStringList>

namespace quill::test {

class ListJournal : public quill::Journal {
public:
    void writeJournal(const QString& text) override { lines.append(text); }
    void bareJournal(const QString& text) override { lines.append(text); }
    bool verbose() const override { return verboseOn; }

    QStringList lines;
    bool verboseOn = false;
};

} // namespace quill::test
