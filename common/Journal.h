#pragma once
#include <QString>

namespace quill {

// The one log of the program. Implementations are safe to call from any thread and keep
// lines in the order they were produced.
class Journal {
public:
    virtual ~Journal() = default;
    // A time-stamped entry (with the cap check).
    virtual void writeJournal(const QString& text) = 0;
    // A bare line: the text alone, no time stamp, no cap check.
    virtual void bareJournal(const QString& text) = 0;
    // Verbose mode ("Verbose" check box) is on.
    virtual bool verbose() const = 0;

    void verboseJournal(const QString& text) {
        if (verbose())
            writeJournal(text);
    }
    void verboseBare(const QString& text) {
        if (verbose())
            bareJournal(text);
    }
};

} // namespace quill
