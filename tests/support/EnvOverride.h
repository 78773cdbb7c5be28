#pragma once
// Sets an environment variable (or unsets it) for one scope and puts the old state back.
// The time zone is read again both ways, so that TZ can be overridden too.
#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace quill::test {

class EnvOverride {
public:
    EnvOverride(const char* name, const QByteArray& value, bool unset = false)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        if (unset)
            qunsetenv(name);
        else
            qputenv(name, value);
        tzset();
    }
    ~EnvOverride() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
        tzset();
    }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

} // namespace quill::test
