// The administrator's policies: values checked against the table (a bad one refused whole),
// policy.ini by the deployment file's grammar, a save that leaves the user's own value
// underneath, the places the deployment file is looked for, and the administrative
// template that must list what the table lists.
#include "DeploymentFile.h"
#include "EnvOverride.h"
#include "Policy.h"
#include "StoreTools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

// Feeds hand-made policies, as registry-typed values or as ini text, through policiesFrom and
// checks what comes into force, what is refused and how the result lies over a ServiceSettings and
// a saved store. Files are written into a temporary directory, and environment variables steer the
// functions that look for files themselves. The last tests take policyTable() as the truth and
// compare the shipped template, its language resources and the administration page with it, so a
// change to the table has to be made in those files too. The metatype declaration lets the
// data-driven test carry RawPolicy lists in a column.
Q_DECLARE_METATYPE(quill::RawPolicy)

using namespace quill;
using quill::test::EnvOverride;
using quilltest::openStore;

namespace {

// Returns void because QVERIFY leaves its function with a bare return. The QFile closes at the end
// of the call, so the text is on disk before the caller has it read.
void writeFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// What a template says of one policy: its value's name, type and range.
struct TemplateRow {
    // The defaults matter to the comparison with the table: a text element sets no range, so a
    // string policy normally compares as 0 to 0.
    ValueType type = ValueType::None;
    quint32 min = 0, max = 0;
    QString key;
    QString policyClass;
    // Compares all five fields, so a difference in the registry key or the class fails a policy
    // just as a wrong type or range does.
    bool operator==(const TemplateRow&) const = default;
};

// The template's policies by their value's name; an empty map when the file is not a
// well-formed PolicyDefinitions document.
QMap<QString, TemplateRow> readTemplate(const QString& path) {
    // An element outside this namespace makes readTemplate give up with an empty map, wherever in
    // the file it stands.
    const QString ns = QStringLiteral("http://schemas.microsoft.com/GroupPolicy/2006/07/"
                                      "PolicyDefinitions");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QXmlStreamReader xml(&file);
    QMap<QString, TemplateRow> rows;
    // Outlives the loop's turns on purpose: decimal and text elements carry no key or class of
    // their own and copy them from the policy element read last. End tags are not followed.
    TemplateRow policy;
    QString policyValue;
    bool rootSeen = false;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.namespaceUri() != ns)
            return {};
        // Reads from the element the reader stands on now; an absent attribute comes back as an
        // empty string, which the tests on valueName below rely on.
        const auto attr = [&](const char* name) {
            return xml.attributes().value(QLatin1String(name)).toString();
        };
        const QStringView tag = xml.name();
        if (!rootSeen) {
            if (tag != QLatin1String("policyDefinitions"))
                return {};
            rootSeen = true;
        } else if (tag == QLatin1String("policy")) {
            // Start afresh, or the switch range 0 to 1 of one policy would carry over into the
            // elements of the next.
            policy = TemplateRow{};
            policy.key = attr("key");
            policy.policyClass = attr("class");
            policyValue = attr("valueName");
            // A switch: enabled writes 1, disabled 0.
            if (!policyValue.isEmpty()) {
                // A valueName on the policy element itself means the policy is a plain on/off
                // value. Policies without one get their rows from the elements inside them.
                policy.type = ValueType::Dword;
                policy.max = 1;
                rows.insert(policyValue, policy);
            }
        } else if (tag == QLatin1String("decimal") && !attr("valueName").isEmpty()) {
            // Only a decimal with a valueName describes a value to be entered; one without it,
            // such as the number inside an enabledValue, is passed over.
            TemplateRow row = policy;
            row.type = ValueType::Dword;
            // A missing minValue or maxValue reads as 0, since toUInt gives 0 for empty text.
            row.min = attr("minValue").toUInt();
            row.max = attr("maxValue").toUInt();
            rows.insert(attr("valueName"), row);
        } else if (tag == QLatin1String("text")) {
            TemplateRow row = policy;
            row.type = ValueType::String;
            rows.insert(attr("valueName"), row);
        }
    }
    // The reader also stops at a syntax error, so rows gathered up to that point are thrown away
    // rather than returned as a shorter template.
    return xml.hasError() ? QMap<QString, TemplateRow>() : rows;
}

} // namespace

// Qt Test calls the private slots by name: init before each test function and data row, and a slot
// ending in _data to fill the rows of its namesake.
class TestPolicy : public QObject {
    Q_OBJECT
private slots:
    // Replacing the pointer deletes the previous directory, so no test sees files left by another.
    void init() { dir = std::make_unique<QTemporaryDir>(); }

    void valuesCheckedAgainstTheTable_data() {
        QTest::addColumn<QList<RawPolicy>>("raw");
        QTest::addColumn<QStringList>("inForce");
        QTest::addColumn<int>("refused");
        const auto dword = [](const char* name, quint32 v) {
            return RawPolicy{QString::fromLatin1(name), QVariant(v)};
        };
        const auto sz = [](const char* name, const QString& v) {
            return RawPolicy{QString::fromLatin1(name), QVariant(v)};
        };
        // The third field marks the value as ini text. With it "443" is accepted for a number; the
        // same kind of string without it, as from sz, is refused for its type.
        const auto ini = [](const char* name, const char* v) {
            return RawPolicy{QString::fromLatin1(name), QString::fromUtf8(v), true};
        };
        // "shared mode" comes back as "Shared Mode": names match without regard to case and are
        // reported in the table's spelling. The expected order also differs from the order of
        // input, which shows that inForce does not simply follow the source.
        QTest::newRow("registry types")
            << QList<RawPolicy>{dword("HTTP Server Port", 8080), dword("shared mode", 1),
                                sz("Exchange Catalog 1", QStringLiteral("D:\\обмен")),
                                dword("Developer Mode Allowed", 0)}
            << QStringList{QStringLiteral("HTTP Server Port=8080"), QStringLiteral("Shared Mode=1"),
                           QStringLiteral("Developer Mode Allowed=0"),
                           QStringLiteral("Exchange Catalog 1=D:\\обмен")}
            << 0;
        // Eight values but six refusals. "HTTP Server Port" comes three times and its first value,
        // a string, decides: it is refused once, and the later 9090 and 0 are neither used nor
        // counted.
        QTest::newRow("wrong types and ranges")
            << QList<RawPolicy>{sz("HTTP Server Port", QStringLiteral("8080")),
                                dword("Proxy server name", 7),
                                dword("Shared Mode", 2),
                                dword("HTTP Server Port", 9090),
                                dword("HTTP Server Port", 0),
                                RawPolicy{QStringLiteral("Use Proxy Server"), QByteArray("\1")},
                                dword("Response Timeout", 0),
                                dword("No Such Policy", 1)}
            << QStringList() << 6;
        // The three refusals are -5, "yes" and 99999999999, which is beyond the 4294967295 a
        // 32-bit value can hold.
        QTest::newRow("text of policy.ini")
            << QList<RawPolicy>{ini("HTTP Server Port", "443"),
                                ini("Check Interval", "-5"),
                                ini("File Exchange activated", "yes"),
                                ini("Use Proxy Server", "1"),
                                ini("Proxy server port", "3128"),
                                ini("Server Error Interval", "99999999999")}
            << QStringList{QStringLiteral("HTTP Server Port=443"),
                           QStringLiteral("Use Proxy Server=1"),
                           QStringLiteral("Proxy server port=3128")}
            << 3;
    }
    void valuesCheckedAgainstTheTable() {
        QFETCH(QList<RawPolicy>, raw);
        QFETCH(QStringList, inForce);
        QFETCH(int, refused);
        const Policies p = policiesFrom(raw);
        QCOMPARE(p.inForce, inForce);
        // Counted apart from the names in force, so a value dropped without being reported would
        // fail here.
        QCOMPARE(p.refused.size(), refused);
        // A refused value sets nothing: only the names in force have an effect.
        QCOMPARE(p.httpServerPort.has_value(), inForce.join(',').contains("HTTP Server Port"));
        QCOMPARE(p.sharedMode.has_value(), inForce.join(',').contains("Shared Mode"));
        QCOMPARE(p.inForceLine().isEmpty(), inForce.isEmpty());
    }

    void effectsOfThePolicyOnlyValues() {
        const Policies p = policiesFrom(
            {{QStringLiteral("HTTP Server Port"), QVariant(quint32(8080))},
             {QStringLiteral("Shared Mode"), QVariant(quint32(0))},
             {QStringLiteral("Deployment File"), QStringLiteral("\\\\server\\share\\q.ini")},
             {QStringLiteral("Developer Mode Allowed"), QVariant(quint32(1))},
             {QStringLiteral("File Exchange activated"), QVariant(quint32(1))},
             {QStringLiteral("Check Interval"), QVariant(quint32(7000))}});
        QCOMPARE(p.httpServerPort, std::optional<quint16>(8080));
        QCOMPARE(p.sharedMode, std::optional<bool>(false));
        QCOMPARE(p.deploymentFile, QStringLiteral("\\\\server\\share\\q.ini"));
        QVERIFY(!p.developerModeLocked);
        // Just two of the six values are ordinary settings; the other four reach their own fields
        // of Policies. The keys come out sorted, not in the order given.
        QCOMPARE(p.settings.keys(), (QStringList{setting::CheckInterval, setting::FileExchange}));
        ServiceSettings v;
        // applyPolicies touches only the settings in the list it is given and returns those it
        // changed. File exchange belongs to the later list and the check interval to the earlier
        // one, so each call applies one of the two.
        QCOMPARE(applyPolicies(p, settingsReadAfterCommandLine(), v),
                 QStringList{setting::FileExchange});
        QVERIFY(v.fileExchange);
        QCOMPARE(v.checkInterval, 5000); // not among the names asked for
        QCOMPARE(applyPolicies(p, settingsReadBeforeCommandLine(), v),
                 QStringList{setting::CheckInterval});
        QCOMPARE(v.checkInterval, 7000);
    }

    // The machine's source comes first, and its value decides even when refused.
    void firstSourceWins() {
        const Policies p =
            policiesFrom({{QStringLiteral("Check Interval"), QStringLiteral("text")},
                          {QStringLiteral("CHECK INTERVAL"), QVariant(quint32(1000))},
                          {QStringLiteral("Proxy server name"), QStringLiteral("machine")},
                          {QStringLiteral("Proxy server name"), QStringLiteral("user")}});
        // The text value for "Check Interval" is refused and still uses up the name, so 1000 under
        // the other spelling neither takes effect nor adds a second refusal.
        QCOMPARE(p.refused.size(), 1);
        QVERIFY(!p.sets(setting::CheckInterval));
        QCOMPARE(p.settings.value(setting::ProxyName).toString(), QStringLiteral("machine"));
    }

    void policyIniSectionByTheDeploymentGrammar() {
        const QString path = dir->filePath(QStringLiteral("policy.ini"));
        // Only two lines should count: "Check Interval" stands in another section and "Shared
        // Mode" is commented out. An unquoted semicolon starts a comment, so the port reads as
        // 8443, while the one inside quotes stays part of the path.
        writeFile(path, "; example\r\n[servers]\r\nCheck Interval=1\r\n[Policy]\r\n"
                        "http server port = 8443 ; the port\r\n"
                        "Exchange Catalog 1=\"/srv/обмен ; x\"\r\n# Shared Mode=1\r\n");
        const QList<RawPolicy> raw = policiesInIniFile(path);
        QCOMPARE(raw.size(), 2);
        const Policies p = policiesFrom(raw);
        QCOMPARE(p.httpServerPort, std::optional<quint16>(8443));
        QCOMPARE(p.settings.value(setting::ExchangeCatalog).toString(),
                 QStringLiteral("/srv/обмен ; x"));
        QVERIFY(!p.sharedMode);
        QVERIFY(policiesInIniFile(dir->filePath(QStringLiteral("none.ini"))).isEmpty());

        EnvOverride named("QUILLBOX_POLICY", QFile::encodeName(path));
        QCOMPARE(readPolicies().inForce, p.inForce);
    }

    // A save leaves a policy's value alone, so the user's own comes back without the policy.
    void theUsersValueStaysUnderneath() {
        const QString db = dir->filePath(QStringLiteral("settings.db"));
        ServiceSettings mine;
        mine.exchangeCatalog = QStringLiteral("/home/u/обмен");
        mine.fileExchange = false;
        {
            // Each block gives up its store before the file is opened again, so the next store
            // reads what was committed and not what an earlier one held in memory.
            auto store = openStore(db);
            QVERIFY(store && store->beginSave());
            saveServiceSettings(*store, settingsSaved(), mine);
            QVERIFY(store->commitSave());
        }
        const Policies p =
            policiesFrom({{QStringLiteral("Exchange Catalog 1"), QStringLiteral("/srv/policy")},
                          {QStringLiteral("File Exchange activated"), QVariant(quint32(1))}});
        ServiceSettings shown;
        {
            auto store = openStore(db);
            QVERIFY(store);
            loadServiceSettings(*store, settingsReadBeforeCommandLine(), shown);
            // Must follow the load, which would otherwise put the stored values back over the
            // policy's.
            applyPolicies(p, settingsReadBeforeCommandLine(), shown);
            QCOMPARE(shown.exchangeCatalog, QStringLiteral("/srv/policy"));
            // The value shown now holds "/srv/policy" and an enabled exchange. Saving it under the
            // full list of names would write both over the user's own, so the policy's names are
            // taken out first.
            const QStringList saved = withoutPolicies(p, settingsSaved());
            QVERIFY(!saved.contains(setting::ExchangeCatalog));
            QVERIFY(!saved.contains(setting::FileExchange));
            QVERIFY(store->beginSave());
            saveServiceSettings(*store, saved, shown);
            QVERIFY(store->commitSave());
        }
        auto store = openStore(db);
        QCOMPARE(store->readString(setting::ExchangeCatalog), mine.exchangeCatalog);
        // The user's false is stored as 0; a 1 here would mean that the policy's value had been
        // saved.
        QCOMPARE(store->readDword(setting::FileExchange), 0u);
    }

    void deploymentFileSearchOrder() {
        const QString policyFile = dir->filePath(QStringLiteral("policy-named.ini"));
        const QString envFile = dir->filePath(QStringLiteral("env.ini"));
        const QString systemFile = dir->filePath(QStringLiteral("system.ini"));
        const QString beside = dir->filePath(QStringLiteral("beside.ini"));
        // Each file holds its own base name as its value, so the value read back tells which file
        // was used.
        for (const QString& f : {policyFile, envFile, systemFile, beside})
            writeFile(f, "[servers]\nnormal1=" + QFileInfo(f).baseName().toUtf8() + "\n");
        const QString missing = dir->filePath(QStringLiteral("missing.ini"));
        struct Case {
            DeploymentSearch search;
            QString path;
            bool trouble;
        };
        // The first two places are named by someone, the last two are customary. A customary file
        // that is missing is passed over in silence, even when both are; a named one that is
        // missing, or is a directory, ends the search with an empty path and a message.
        const Case cases[] = {
            {{policyFile, envFile, systemFile, beside}, policyFile, false},
            {{QString(), envFile, systemFile, beside}, envFile, false},
            {{QString(), QString(), systemFile, beside}, systemFile, false},
            {{QString(), QString(), missing, beside}, beside, false},
            {{QString(), QString(), missing, missing}, QString(), false},
            // A named file that cannot be read: the defaults, not the next place.
            {{missing, envFile, systemFile, beside}, QString(), true},
            {{QString(), dir->path(), systemFile, beside}, QString(), true},
        };
        for (const Case& c : cases) {
            const DeploymentFile d = DeploymentFile::read(c.search);
            QCOMPARE(d.path, c.path);
            QCOMPARE(!d.trouble.isEmpty(), c.trouble);
            if (c.trouble)
                QVERIFY(d.trouble.contains(QStringLiteral("по умолчанию")));
            if (!c.path.isEmpty())
                QCOMPARE(d.value(QStringLiteral("normal1")).toString(),
                         QFileInfo(c.path).baseName());
        }
    }

    // The program's own search: the policy beats the environment, and the library is told.
    void deploymentFileOfThisProgram() {
        const QString etc = dir->filePath(QStringLiteral("etc"));
        QVERIFY(QDir().mkpath(etc));
        writeFile(etc + QStringLiteral("/deployment.ini"), "[servers]\nnormal1=system\n");
        const QString policyIni = etc + QStringLiteral("/policy.ini");
        // Makes the temporary directory the system one, so both deployment.ini and policy.ini are
        // looked for there.
        EnvOverride sysconf("QUILLBOX_SYSCONFDIR", QFile::encodeName(etc));
        EnvOverride noPolicy("QUILLBOX_POLICY", QByteArray(), true);
        EnvOverride noEnv("QUILLBOX_DEPLOYMENT", QByteArray(), true);
        QCOMPARE(DeploymentFile::read().value(QStringLiteral("normal1")).toString(),
                 QStringLiteral("system"));
        // Reading has a side effect: the path chosen is left in the environment, in native
        // separators.
        QCOMPARE(qEnvironmentVariable("QUILLBOX_DEPLOYMENT"),
                 QDir::toNativeSeparators(etc + QStringLiteral("/deployment.ini")));

        // This file is never created. The policy names it while the environment names a readable
        // one, so falling back to the environment would show up as a path that is not empty.
        const QString unc = dir->filePath(QStringLiteral("share/quillbox.ini"));
        writeFile(policyIni, "[policy]\nDeployment File=" + unc.toUtf8() + "\n");
        qputenv("QUILLBOX_DEPLOYMENT", QFile::encodeName(etc + QStringLiteral("/deployment.ini")));
        const DeploymentFile d = DeploymentFile::read();
        QVERIFY(d.path.isEmpty());
        QVERIFY(d.trouble.contains(unc));
        // The policy's path replaces the variable even though the file could not be read.
        QCOMPARE(qEnvironmentVariable("QUILLBOX_DEPLOYMENT"), unc);
    }

    // Every policy of the table is in the template under the same value name, type, range
    // and key, and the template has no other.
    void templateListsTheTable() {
        const QMap<QString, TemplateRow> admx =
            readTemplate(QStringLiteral(QUILLBOX_POLICY_TEMPLATES "/quillbox.admx"));
        QVERIFY(!admx.isEmpty());
        QMap<QString, TemplateRow> table;
        for (const PolicyRow& row : policyTable())
            table.insert(row.name,
                         TemplateRow{row.type, row.min, row.max, QString::fromUtf16(kPolicyKeyPath),
                                     QStringLiteral("Both")});
        // Comparing the names first gives both directions, and it means that the lookups below
        // never fall back on a default row.
        QCOMPARE(admx.keys(), table.keys());
        for (auto it = table.cbegin(); it != table.cend(); ++it)
            QVERIFY2(admx.value(it.key()) == *it, qPrintable(it.key()));
    }

    // Each language's resources name every string and presentation the template uses.
    void languagesCoverTheTemplate() {
        QFile admxFile(QStringLiteral(QUILLBOX_POLICY_TEMPLATES "/quillbox.admx"));
        QVERIFY(admxFile.open(QIODevice::ReadOnly));
        const QString admx = QString::fromUtf8(admxFile.readAll());
        QSet<QString> used;
        // Turns a reference such as $(string.Name) into "string.Name", the same form that is built
        // below from an element's tag and id.
        static const QRegularExpression ref(
            QStringLiteral("\\$\\((string|presentation)\\.(\\w+)\\)"));
        for (auto m = ref.globalMatch(admx); m.hasNext();) {
            const auto match = m.next();
            used.insert(match.captured(1) + QLatin1Char('.') + match.captured(2));
        }
        // Guards against an expression that matches little or nothing: there must be more distinct
        // references than policies.
        QVERIFY(used.size() > policyTable().size());
        for (const char* lang : {"en-US", "ru-RU"}) {
            QFile file(QStringLiteral(QUILLBOX_POLICY_TEMPLATES "/%1/quillbox.adml")
                           .arg(QLatin1String(lang)));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QXmlStreamReader xml(&file);
            QSet<QString> defined;
            while (!xml.atEnd())
                if (xml.readNext() == QXmlStreamReader::StartElement &&
                    (xml.name() == QLatin1String("string") ||
                     xml.name() == QLatin1String("presentation")))
                    defined.insert(xml.name().toString() + QLatin1Char('.') +
                                   xml.attributes().value(QLatin1String("id")).toString());
            QVERIFY2(!xml.hasError(), lang);
            // Equality of sets works both ways, so a string that the template no longer uses fails
            // as well as a missing one.
            QCOMPARE(defined, used);
        }
    }

    // The administration page's table names each policy with its type, and no other.
    void administrationPageListsTheTable() {
        QFile page(QStringLiteral(QUILLBOX_ADMINISTRATION_PAGE));
        QVERIFY(page.open(QIODevice::ReadOnly));
        QStringList documented;
        // A line starting "| `Shared Mode` | REG_DWORD |" gives "Shared Mode REG_DWORD". Lines of
        // any other shape are skipped, so a row formatted differently counts as missing.
        static const QRegularExpression row(QStringLiteral("^\\| `([^`]+)` \\| (REG_\\w+) \\|"));
        for (const QString& line : QString::fromUtf8(page.readAll()).split(QLatin1Char('\n')))
            if (const auto m = row.match(line); m.hasMatch())
                documented << m.captured(1) + QLatin1Char(' ') + m.captured(2);
        QStringList table;
        for (const PolicyRow& r : policyTable())
            table << r.name + QLatin1Char(' ') + valueTypeName(r.type);
        // Compares lists, not sets: the page must keep the table's order and name each policy
        // once.
        QCOMPARE(documented, table);
    }

private:
    std::unique_ptr<QTemporaryDir> dir;
};

// Keeps the class private to this source; the caller gets a plain QObject, owns it and hands it to
// QTest::qExec.
std::unique_ptr<QObject> makePolicyTests() {
    return std::make_unique<TestPolicy>();
}

#include "tst_policy.moc"
