#pragma once
// The manual's deployment example, the `[signing]` block of docs/trust-services.md, as it
// stands there (the test's build names the page as QUILLBOX_TRUST_DOC); empty when it has none.
#include <QFile>
#include <QRegularExpression>
#include <QString>

namespace quill::test {

inline QString manualSigningExample() {
    QFile page(QStringLiteral(QUILLBOX_TRUST_DOC));
    if (!page.open(QIODevice::ReadOnly))
        return QString();
    static const QRegularExpression block(QStringLiteral("```ini\\n(\\[signing\\]\\n.*?)```"),
                                          QRegularExpression::DotMatchesEverythingOption);
    return block.match(QString::fromUtf8(page.readAll())).captured(1);
}

} // namespace quill::test
