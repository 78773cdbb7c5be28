#pragma once
// The README's deployment example, the `[signing]` block, as it stands there (the test's
// build names the README as QUILLBOX_README); empty when the README has none.
#include <QFile>
#include <QRegularExpression>
#include <QString>

namespace quill::test {

inline QString readmeSigningExample() {
    QFile readme(QStringLiteral(QUILLBOX_README));
    if (!readme.open(QIODevice::ReadOnly))
        return QString();
    static const QRegularExpression block(QStringLiteral("```ini\\n(\\[signing\\]\\n.*?)```"),
                                          QRegularExpression::DotMatchesEverythingOption);
    return block.match(QString::fromUtf8(readme.readAll())).captured(1);
}

} // namespace quill::test
