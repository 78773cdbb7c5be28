/*
 * Turns a command line into one operation on a SettingsStore and reports it as text plus an exit
 * code of 0 or 1. The longer runRegTool checks the command word, has parseOptions fill an Options,
 * opens the store's key and only then hands both to query, add, remove or password. Mistakes in
 * the options therefore end the run before the store is opened, while the data of a value is
 * parsed later, inside the command. Results go to `out` and errors to `err`, and nothing is
 * remembered between runs.
 */
#include "RegTool.h"

#include "SettingsStore.h"
#include "SystemSettings.h"
#include "UserCache.h"

namespace quill {

namespace {

const QString kKeyName =
    QStringLiteral("HKEY_CURRENT_USER\\") + QString::fromUtf16(kSettingsKeyPath);

const char* const kUsage =
    "Usage:\n"
    "  quillbox-reg query  [KEY] [/v NAME]\n"
    "  quillbox-reg add    [KEY] /v NAME [/t REG_SZ|REG_DWORD|REG_BINARY] [/d DATA] [/f]\n"
    "  quillbox-reg delete [KEY] /v NAME [/f]\n"
    "  quillbox-reg password [KEY] /v N   (user N's password, read from standard input)\n"
    "  quillbox-reg autostart on [ARGUMENTS...] | off | query\n"
    "               (start quillbox with these arguments when the user logs on)\n"
    "KEY: HKCU\\Software\\1C\\User_Quill_Box (the only key; may be left out).\n";

// Accepts the short root by rewriting it: the 5 characters of `HKCU\` go and `HKEY_CURRENT_USER\`
// takes their place. The whole path is then compared, so a subkey or a parent key is refused;
// letter case does not matter.
bool isOurKey(const QString& word) {
    QString key = word;
    if (key.startsWith(QLatin1String("HKCU\\"), Qt::CaseInsensitive))
        key = QStringLiteral("HKEY_CURRENT_USER\\") + key.mid(5);
    return key.compare(kKeyName, Qt::CaseInsensitive) == 0;
}

struct Options {
    QString name;
    // Tells `/v ""` from no /v at all, which an empty `name` could not.
    bool hasName = false;
    QString type = QStringLiteral("REG_SZ");
    QString data;
    bool force = false;
};

// Parses the words after the command; false with a message on a bad word.
bool parseOptions(const QStringList& words, Options& o, QString& error) {
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& w = words[i];
        // Moves `i` onto the argument, so the loop does not read it as an option: in `/d /f` the
        // `/f` becomes the data.
        auto next = [&](QString& into) {
            if (i + 1 >= words.size()) {
                error = QStringLiteral("ERROR: %1 needs an argument.").arg(w);
                return false;
            }
            into = words[++i];
            return true;
        };
        if (w.compare(QLatin1String("/v"), Qt::CaseInsensitive) == 0) {
            if (!next(o.name))
                return false;
            o.hasName = true;
        } else if (w.compare(QLatin1String("/t"), Qt::CaseInsensitive) == 0) {
            if (!next(o.type))
                return false;
            // add compares the type exactly with upper-case names, so `reg_dword` is understood
            // only because of this.
            o.type = o.type.toUpper();
        } else if (w.compare(QLatin1String("/d"), Qt::CaseInsensitive) == 0) {
            if (!next(o.data))
                return false;
        } else if (w.compare(QLatin1String("/f"), Qt::CaseInsensitive) == 0) {
            o.force = true;
        } else if (i == 0 && !w.startsWith(QLatin1Char('/'))) {
            // A bare word is taken as the key in first place only; anywhere else it is a syntax
            // error. It is checked and not stored, since the commands work on one key.
            if (!isOurKey(w)) {
                error = QStringLiteral("ERROR: The only key is %1.").arg(kKeyName);
                return false;
            }
        } else {
            error = QStringLiteral("ERROR: Invalid syntax: %1").arg(w);
            return false;
        }
    }
    return true;
}

// Takes -2147483648 to 4294967295 in decimal, or up to 0xFFFFFFFF after 0x, and leaves `value`
// alone on failure. Parsing in 64 bits lets the range be tested before narrowing: 4294967296 is
// refused instead of wrapping to 0.
bool parseDword(const QString& text, quint32& value) {
    bool ok = false;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        const qulonglong v = text.mid(2).toULongLong(&ok, 16);
        if (ok && v <= 0xFFFFFFFFull)
            value = quint32(v);
        return ok && v <= 0xFFFFFFFFull;
    }
    const qlonglong v = text.toLongLong(&ok, 10);
    if (!ok || v < -2147483648LL || v > 0xFFFFFFFFLL)
        return false;
    // The cast wraps modulo 2^32, so -1 is stored as 4294967295.
    value = quint32(v);
    return true;
}

// White space is dropped, so `01 0A ff` gives three bytes. Empty text succeeds with no bytes,
// which lets add write an empty REG_BINARY when /d is left out.
bool parseHex(const QString& text, QByteArray& bytes) {
    QByteArray digits;
    for (QChar c : text) {
        if (c.isSpace())
            continue;
        if (!isxdigit(c.toLatin1()) || c.unicode() > 0x7F)
            return false;
        digits.append(c.toLatin1());
    }
    // fromHex does not report bad input, so a half byte, as in `123`, has to be refused here.
    if (digits.size() % 2 != 0)
        return false;
    bytes = QByteArray::fromHex(digits);
    return true;
}

// Reads the data afresh by name, with the reader that fits the listed type. A read that gives
// nothing prints as empty data, or as 0x0 for a DWORD, and does not stop the listing. DWORDs come
// out in unpadded lower case (255 is 0xff), bytes in upper case.
QString formatValue(SettingsStore& store, const ValueInfo& info) {
    QString data;
    switch (info.type) {
    case ValueType::String:
        data = store.readString(info.name).value_or(QString());
        break;
    case ValueType::Dword:
        data = QStringLiteral("0x") + QString::number(store.readDword(info.name).value_or(0), 16);
        break;
    case ValueType::Binary:
        data = QString::fromLatin1(
            store.readBinary(info.name).value_or(QByteArray()).toHex().toUpper());
        break;
    case ValueType::None:
        break;
    }
    return QStringLiteral("    ") + info.name + QStringLiteral("    ") + valueTypeName(info.type) +
           QStringLiteral("    ") + data;
}

const char* const kNotFound =
    "ERROR: The system was unable to find the specified registry key or value.";
const char* const kDone = "The operation completed successfully.";

// A named value that is missing is reported before anything goes to `out`, so a failed query
// leaves no key line there. Without /v an empty store still succeeds and prints the key line
// alone.
int query(SettingsStore& store, const Options& o, QTextStream& out, QTextStream& err) {
    QList<ValueInfo> values;
    if (o.hasName) {
        const ValueType type = store.valueType(o.name);
        if (type == ValueType::None) {
            err << kNotFound << '\n';
            return 1;
        }
        // The name as stored (names compare without regard to case).
        for (const ValueInfo& v : store.listValues())
            if (v.name.compare(o.name, Qt::CaseInsensitive) == 0)
                values.append(v);
    } else {
        values = store.listValues();
    }
    out << '\n' << kKeyName << '\n';
    for (const ValueInfo& v : values)
        out << formatValue(store, v) << '\n';
    out << '\n';
    return 0;
}

// The test for an existing value comes first, so without /f it is reported even when the data is
// bad as well. Nothing is written until the data has parsed; a refused call leaves the store as it
// was.
int add(SettingsStore& store, const Options& o, QTextStream& out, QTextStream& err) {
    if (!o.hasName) {
        err << "ERROR: /v NAME is required.\n";
        return 1;
    }
    if (store.valueExists(o.name) && !o.force) {
        err << "ERROR: The value exists; add /f to overwrite it.\n";
        return 1;
    }
    bool written = false;
    if (o.type == QLatin1String("REG_SZ")) {
        written = store.writeString(o.name, o.data);
    } else if (o.type == QLatin1String("REG_DWORD")) {
        quint32 value = 0;
        // Data left out counts as 0; the empty text itself would fail to parse.
        if (!parseDword(o.data.isEmpty() ? QStringLiteral("0") : o.data, value)) {
            err << "ERROR: Invalid REG_DWORD data: " << o.data << '\n';
            return 1;
        }
        written = store.writeDword(o.name, value);
    } else if (o.type == QLatin1String("REG_BINARY")) {
        QByteArray bytes;
        if (!parseHex(o.data, bytes)) {
            err << "ERROR: Invalid REG_BINARY data (hexadecimal digits, an even number).\n";
            return 1;
        }
        written = store.writeBinary(o.name, bytes);
    } else {
        err << "ERROR: Unsupported type " << o.type << " (REG_SZ, REG_DWORD, REG_BINARY).\n";
        return 1;
    }
    if (!written) {
        err << "ERROR: The value could not be written.\n";
        return 1;
    }
    out << kDone << '\n';
    return 0;
}

// Deletes without asking, so /f is accepted by the parser but makes no difference here.
int remove(SettingsStore& store, const Options& o, QTextStream& out, QTextStream& err) {
    if (!o.hasName) {
        err << "ERROR: /v NAME is required.\n";
        return 1;
    }
    if (!store.deleteValue(o.name)) {
        err << kNotFound << '\n';
        return 1;
    }
    out << kDone << '\n';
    return 0;
}

// Stores user N's password the way the service caches it, so that an administrator can
// preset a workstation without the password ever standing on a command line.
int password(SettingsStore& store, const Options& o, QTextStream& in, QTextStream& out,
             QTextStream& err) {
    bool ok = false;
    const int number = o.name.toInt(&ok);
    // kUserSlots is the limit tested while the message spells its number out, so the two have to
    // be changed together.
    if (!o.hasName || !ok || number < 1 || number > kUserSlots) {
        err << "ERROR: /v N must be a user number from 1 to 51.\n";
        return 1;
    }
    const QString text = in.readLine();
    UserCacheBuffer buffer;
    // Encoding comes before beginSave, so a password that is too long ends the command with no
    // save begun.
    if (!EncodeUserCache(buffer, text)) {
        err << "ERROR: a password of more than 100 characters cannot be cached.\n";
        return 1;
    }
    const QString userName = QStringLiteral("User Name %1").arg(number);
    if (!store.beginSave())
        return 1;
    // Only a user without a name gets the default one; presetting a password again keeps the name
    // already stored.
    if (!store.valueExists(userName))
        store.writeString(userName, QStringLiteral("Пользователь %1").arg(number));
    store.writeBinary(QStringLiteral("User Cache Data %1").arg(number), UserCacheToBytes(buffer));
    // Success is printed only after commitSave agrees, not after the writes above.
    if (!store.commitSave()) {
        err << "ERROR: the settings store cannot be written.\n";
        return 1;
    }
    out << kDone << '\n';
    return 0;
}

} // namespace

// Lends the longer version an empty input, so `password` reads an empty line through it. `nothing`
// is declared before `in` because the stream keeps a pointer to it.
int runRegTool(const QStringList& args, SettingsStore& store, QTextStream& out, QTextStream& err) {
    QString nothing;
    QTextStream in(&nothing);
    return runRegTool(args, store, in, out, err);
}

int runRegTool(const QStringList& args, SettingsStore& store, QTextStream& in, QTextStream& out,
               QTextStream& err) {
    // Help that was asked for is a success on `out`; a missing command prints the same text on
    // `err` and returns 1.
    if (args.isEmpty() || args[0] == QLatin1String("/?") || args[0] == QLatin1String("--help")) {
        (args.isEmpty() ? err : out)
            << kUsage << "Settings live in " << systemSettingsStoreWhere() << ".\n";
        return args.isEmpty() ? 1 : 0;
    }
    const QString command = args[0].toLower();
    // A new command needs its name here and a branch below: whatever passes this test without a
    // branch of its own ends in remove.
    if (command != QLatin1String("query") && command != QLatin1String("add") &&
        command != QLatin1String("delete") && command != QLatin1String("password")) {
        err << "ERROR: Invalid command: " << args[0] << '\n' << kUsage;
        return 1;
    }
    Options o;
    QString error;
    if (!parseOptions(args.mid(1), o, error)) {
        err << error << '\n';
        return 1;
    }
    if (!store.openKey()) {
        err << "ERROR: The settings store cannot be opened.\n";
        return 1;
    }
    if (command == QLatin1String("query"))
        return query(store, o, out, err);
    if (command == QLatin1String("add"))
        return add(store, o, out, err);
    if (command == QLatin1String("password"))
        return password(store, o, in, out, err);
    return remove(store, o, out, err);
}

} // namespace quill
